/*
 * Tests the snapshot commands at two levels: how a snapshot library error becomes a result code
 * and a message, and the rule that a VM takes one snapshot command at a time. The fixture manages
 * one minimal VM and hands command paths straight to the dispatcher, so a refusal can be read as
 * soon as the call returns. Two pieces of state decide whether a command is taken: the VM's
 * pending command path and its busy marker, and either one alone is enough to refuse.
 */
#include <string>

#include "snapshot.h"
#include "vmhsFixture.h"
#include "vmhsVMCb.h"

namespace {

TEST(VMHSSnapshotError, FormatsTheLibrarysErrors)
{
    struct Case {
        uint32 type;
        // The disk library rows with a size pack two values: (16 << 8) | 13 puts 13 in the low
        // byte and 16 above it.
        int32 extra;
        // A failure passed in as result comes back unchanged and without a message; with DUDO_S_OK
        // the type and extra decide.
        DudoRet result, expected;
        const char *contains;  // NULL: no message
    } cases[] = {
        {SNAPSHOTERR_SUCCESS, 0, DUDO_S_OK, DUDO_S_OK, NULL},
        {SNAPSHOTERR_DISKLIB, 33, DUDO_S_OK, DUDO_E_CANCELLED, NULL},
        {SNAPSHOTERR_FILEIO, 1, DUDO_S_OK, DUDO_E_CANCELLED, NULL},
        {SNAPSHOTERR_FILEIO, 4, DUDO_S_OK, DUDO_E_VM_IN_USE, NULL},
        {SNAPSHOTERR_NOTFOUND, 0, DUDO_E_INVALID_ARG, DUDO_E_INVALID_ARG, NULL},
        {SNAPSHOTERR_DISKLIB, (16 << 8) | 13, DUDO_S_OK, DUDO_E_MESSAGE, "not enough space"},
        {SNAPSHOTERR_LOCKED, 0, DUDO_S_OK, DUDO_E_MESSAGE, "One or more disks are in use"},
        {SNAPSHOTERR_NOTFOUND, 0, DUDO_S_OK, DUDO_E_MESSAGE, "prefix 7: "},
    };
    for (const Case &c : cases) {
        // Reset for each row, because a message that is already there is kept and would hide the
        // row's own.
        char *message = NULL;
        EXPECT_EQ(c.expected, VMHSSnapshotFormatError(c.type, c.extra, c.result, &message,
                                                      "prefix %d: ", 7))
            << c.type << "/" << c.extra;
        if (c.contains == NULL) {
            EXPECT_EQ(nullptr, message) << c.type << "/" << c.extra;
        } else {
            // Must stop here on NULL, since building a std::string from it is undefined.
            ASSERT_NE(nullptr, message) << c.type << "/" << c.extra;
            EXPECT_NE(std::string::npos, std::string(message).find(c.contains)) << message;
        }
        // The caller owns the message; rows without one free NULL, which does nothing.
        free(message);
    }
    // 16 units of 64 KiB: one mebibyte.
    char *message = NULL;
    // The prefix is empty, so the "1" looked for below has to come from the library's text.
    VMHSSnapshotFormatError(SNAPSHOTERR_DISKLIB, (16 << 8) | 13, DUDO_S_OK, &message, "%s", "");
    ASSERT_NE(nullptr, message);
    EXPECT_NE(std::string::npos, std::string(message).find("1")) << message;
    free(message);
    // A message made before is kept.
    message = strdup("kept");
    EXPECT_EQ(DUDO_E_MESSAGE,
              VMHSSnapshotFormatError(SNAPSHOTERR_LOCKED, 0, DUDO_E_MESSAGE, &message, "%s", ""));
    EXPECT_STREQ("kept", message);
    free(message);
}

class VMHSSnapshotCmdTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
        std::string file = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, buf));
        root = buf;
        vm = VMHSFindVM(state, root.c_str());
        ASSERT_NE(nullptr, vm);
    }
    // Gives the op path of a new command element, the form the dispatcher takes. The op key itself
    // is not written, so the test's own call is what runs the command.
    std::string OpPath(const std::string &op)
    {
        return NewCmd(root) + "op/" + op + "/";
    }
    std::string root;
    VMHSVM *vm = NULL;
};

TEST_F(VMHSSnapshotCmdTest, OneCommandPerVM)
{
    // A pending command refuses the next one and stays pending.
    std::string pending = OpPath("createSnapshot");
    vm->snapshotCmdPath = strdup(pending.c_str());
    std::string second = OpPath("removeSnapshot");
    VMHSSnapshotCmd(ctx, second.c_str(), vm);
    // Cutting at "op/" turns the op path back into the command element, where the status lives.
    std::string cmd = second.substr(0, second.find("op/"));
    EXPECT_EQ("-44", Get(cmd + "status/error/errCode"));
    EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find("already in progress"));
    EXPECT_STREQ(pending.c_str(), vm->snapshotCmdPath);

    // Completing it frees the VM for the next command.
    VMHSSnapshotComplete(ctx, vm, DUDO_S_OK, NULL);
    EXPECT_EQ(nullptr, vm->snapshotCmdPath);
    // No path was passed to the completion: it finds the command to mark through the VM's pending
    // path.
    EXPECT_EQ("done", Get(pending.substr(0, pending.find("op/")) + "status"));
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root.c_str()));  // not busy

    // A busy marker of another command refuses as well.
    std::string other = NewCmd(root);
    // The pending path is NULL by now, so the refusal below can come only from this marker.
    ASSERT_EQ(DUDO_S_OK, VMHSSetBusy(ctx, root.c_str(), other.c_str(), TRUE));
    std::string third = OpPath("goLive");
    VMHSSnapshotCmd(ctx, third.c_str(), vm);
    EXPECT_EQ("-44", Get(third.substr(0, third.find("op/")) + "status/error/errCode"));
    EXPECT_EQ(nullptr, vm->snapshotCmdPath);
}

TEST_F(VMHSSnapshotCmdTest, AnOpOutsideTheTableIsNotImplemented)
{
    std::string op = OpPath("powerOn");  // a VM op, not a snapshot one
    VMHSSnapshotCmd(ctx, op.c_str(), vm);
    std::string cmd = op.substr(0, op.find("op/"));
    EXPECT_EQ("-3", Get(cmd + "status/error/errCode"));
    // A refused op leaves neither a pending path nor a busy marker, or the VM would refuse later
    // commands too.
    EXPECT_EQ(nullptr, vm->snapshotCmdPath);
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root.c_str()));  // not busy
}

}  // namespace
