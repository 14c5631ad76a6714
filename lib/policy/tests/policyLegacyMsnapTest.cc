// Converting first-release configurations written by the test from undoable disks to the
// snapshot form; the disks are made by qemu-img.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "dictionary.h"
#include "diskLib.h"
#include "file.h"
#include "logCapture.h"
#include "policyLegacy.h"
#include "snapshot.h"
#include "testSupport.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

// The tests meet in one file, vm.rux in dir_: a test writes it, Upgrade converts it in place and
// Value reads it back from disk. A check therefore sees what was saved, not what the converter
// held in memory.
class PolicyLegacyMsnapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    // Loads the file anew on each call, so a value read after Upgrade is the converted one. A
    // missing entry comes back as "<unset>", which lets a test expect that an entry was removed.
    // The text is copied into out before it is freed.
    std::string Value(const std::string &name)
    {
        Dictionary *dict = Dictionary_Create();
        EXPECT_TRUE(Dictionary_Load(dict, dir_.file("vm.rux").c_str(), 0));
        char *value = Dict_GetString(dict, "<unset>", "%s", name.c_str());
        std::string out = value;
        free(value);
        Dictionary_Free(dict);
        return out;
    }
    // The snapshot's id comes back through uid; -1 means that the conversion made no snapshot.
    PolicyError Upgrade(int *uid) { return PolicyLegacyUpgradeToMSNAP(dir_.file("vm.rux").c_str(), NULL, uid); }

    TempDir dir_;
};

TEST_F(PolicyLegacyMsnapTest, UndoableDisksContinueOnTheirRedoLogs)
{
    // The base disk must exist before the redo log that names it as backing file. The ending after
    // "REDO_" returns in the converted name: a.vmdk.REDO_x1 becomes a-x1.vmdk.
    RunTool("cd '" + dir_.path() + "' && qemu-img create -q -f vmdk a.vmdk 1M && "
            "qemu-img create -q -f vmdk -b a.vmdk -F vmdk a.vmdk.REDO_x1 && "
            "qemu-img create -q -f vmdk d.vmdk 1M");
    dir_.write("nvram", "firmware");
    dir_.write("vm.vmss", "old suspend");
    dir_.write("vm.rux", "config.version = \"7\"\nvirtualHW.version = \"3\"\n"
                         "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.vmdk\"\n"
                         "ide0:0.mode = \"undoable\"\nide0:0.redo = \"a.vmdk.REDO_x1\"\n"
                         "scsi0.present = \"TRUE\"\nscsi0:3.present = \"TRUE\"\n"
                         "scsi0:3.fileName = \"d.vmdk\"\nscsi0:3.mode = \"non-persistent\"\n"
                         "undopoint.protected = \"TRUE\"\nundopoint.action = \"keep\"\n");
    // Starts at 0 so that the -1 below must have been written by the call.
    int uid = 0;
    ASSERT_EQ(POLICY_ERROR_NONE, Upgrade(&uid));
    EXPECT_EQ(-1, uid);
    const struct {
        const char *name;
        const char *value;
    } expected[] = {
        {"config.version", "8"},
        {"ide0:0.fileName", "a-x1.vmdk"},
        {"ide0:0.mode", "persistent"},
        {"ide0:0.redo", "<unset>"},
        {"ide0:0.deviceType", "disk"},
        {"scsi0:3.mode", "independent-nonpersistent"},
        {"nvram", "vm.nvram"},
        {"snapshot.protected", "TRUE"},
        {"snapshot.action", "keep"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(e.value, Value(e.name)) << e.name;
    }
    EXPECT_TRUE(File_Exists(dir_.file("a-x1.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(dir_.file("a.vmdk.REDO_x1").c_str()));
    EXPECT_EQ("firmware", ReadFile(dir_.file("vm.nvram")));
    EXPECT_FALSE(File_Exists(dir_.file("nvram").c_str()));
    EXPECT_FALSE(File_Exists(dir_.file("vm.vmss").c_str()));
    // The redo log reads through to its base disk.
    RunTool("qemu-img info --backing-chain '" + dir_.file("a-x1.vmdk") + "' >/dev/null");

    // A converted configuration is left alone.
    std::string converted = ReadFile(dir_.file("vm.rux"));
    // Capturing starts after the first conversion, so the message below can only come from the
    // second call.
    LogCapture log;
    ASSERT_EQ(POLICY_ERROR_NONE, Upgrade(&uid));
    EXPECT_EQ(converted, ReadFile(dir_.file("vm.rux")));
    EXPECT_TRUE(log.contains("PolicyLegacyUpgradeToMSNAP: Already in MSNAP config version.\n"));
}

TEST_F(PolicyLegacyMsnapTest, AnUndoPointBecomesTheFirstSnapshot)
{
    Snapshot_Init(FALSE);
    // Each write lands in a different file: 0x11 in the first 64k of the base, 0x22 in the second
    // 64k of the redo log. Reading both through a-x1.vmdk at the end shows that the renamed log
    // still finds its base.
    RunTool("cd '" + dir_.path() + "' && qemu-img create -q -f vmdk a.vmdk 1M && "
            "qemu-io -f vmdk -c 'write -P 0x11 0 64k' a.vmdk >/dev/null && "
            "qemu-img create -q -f vmdk -b a.vmdk -F vmdk a.vmdk.REDO_x1 && "
            "qemu-io -f vmdk -c 'write -P 0x22 64k 64k' a.vmdk.REDO_x1 >/dev/null");
    // The undo point and the current configuration differ only in the redo line: the saved one
    // runs straight on a.vmdk, the current one on the log above it.
    const std::string config = "config.version = \"7\"\nvirtualHW.version = \"3\"\n"
                               "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.vmdk\"\n"
                               "ide0:0.mode = \"undoable\"\n";
    dir_.write("vm.rux", config + "ide0:0.redo = \"a.vmdk.REDO_x1\"\n");
    dir_.write("vm.rux.sav", config);  // the undo point
    // The two texts differ so that the check on vm.nvram can tell which one was kept.
    dir_.write("nvram", "firmware now");
    dir_.write("nvram.sav", "firmware then");
    int uid = -1;
    ASSERT_EQ(POLICY_ERROR_NONE, Upgrade(&uid));
    EXPECT_NE(-1, uid);
    EXPECT_EQ("a-x1.vmdk", Value("ide0:0.fileName"));
    EXPECT_EQ("persistent", Value("ide0:0.mode"));
    EXPECT_EQ("8", Value("config.version"));
    EXPECT_TRUE(File_Exists(dir_.file("vm.vmsd").c_str()));
    EXPECT_EQ("firmware now", ReadFile(dir_.file("vm.nvram")));
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
        names.insert(entry.path().filename().string());
    }
    for (const char *gone : {"vm.rux.sav", "vm.rux.sav.rux", "nvram.sav", "nvram"}) {
        EXPECT_EQ(0u, names.count(gone)) << gone;
    }
    // Only the base disk and the redo log remain: the snapshot's own new disk is deleted.
    size_t disks = 0;
    for (const std::string &name : names) {
        // The length test comes first because size() - 5 would wrap around for a shorter name. For
        // "a-x1.vmdk", nine characters, the comparison starts at 4; the result counts as 0 or 1.
        disks += name.size() > 5 && name.compare(name.size() - 5, 5, ".vmdk") == 0;
    }
    EXPECT_EQ(2u, disks);
    // The current disk still reads both writes through its base.
    RunTool("qemu-io -f vmdk -c 'read -P 0x11 0 64k' -c 'read -P 0x22 64k 64k' '" +
            dir_.file("a-x1.vmdk") + "' >/dev/null");
    Snapshot_Exit();
}

TEST_F(PolicyLegacyMsnapTest, UnreadableConfigurations)
{
    int uid = 0;
    LogCapture log;
    // No vm.rux was written in this test, so loading it fails; a NULL path is turned down as a bad
    // argument instead.
    EXPECT_EQ(POLICY_ERROR_FILE_FAILURE, Upgrade(&uid));
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyLegacyUpgradeToMSNAP(NULL, NULL, &uid));
}

}  // namespace
