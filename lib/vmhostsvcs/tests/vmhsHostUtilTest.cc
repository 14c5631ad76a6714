#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fileLock.h"
#include "hostinfo.h"
#include "koruInt.h"
#include "vmhsFixture.h"

namespace {

// Far below the file lock's wait.
const VmTimeType kAnswerGapUs = 500 * 1000;

class VMHSHostUtilTest : public VMHSTest {
protected:
    std::string VMFile(const std::string &name)
    {
        return home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n");
    }
    std::string Manage(const std::vector<std::pair<std::string, std::string>> &inputs)
    {
        std::string cmd = Command(hostRoot + "util/vm/", "manageVM", inputs);
        EXPECT_TRUE(Await([&] { return Finished(cmd); }));
        return cmd;
    }
    // Workers may wait for a file lock: the main loop turns until they are done.
    bool Await(const std::function<bool()> &done)
    {
        for (int round = 0; round < 20 && !RunUntil(done); round++) {
        }
        return done();
    }
    std::string Out(const std::string &cmd, const std::string &name)
    {
        return Get(cmd + "op/manageVM/out/" + name);
    }
    std::string ErrCode(const std::string &cmd) { return Get(cmd + "status/error/errCode"); }
    void ManageTwiceAtOnce()
    {
        std::string file = VMFile("a");
        std::string one = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", file}});
        std::string two = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", file}});
        // When each answer was seen, on the loop's clock.
        VmTimeType seen[2] = {0, 0};
        ASSERT_TRUE(Await([&] {
            const std::string *cmds[] = {&one, &two};
            for (int i = 0; i < 2; i++) {
                if (seen[i] == 0 && Finished(*cmds[i])) {
                    seen[i] = Hostinfo_SystemTimerUS();
                }
            }
            return seen[0] != 0 && seen[1] != 0;
        }));
        // The later one answers once the first has made the record, not when a wait of its own
        // (the file lock's 2500 ms) runs out.
        EXPECT_LT(std::llabs(seen[1] - seen[0]), kAnswerGapUs);
        EXPECT_EQ("done", Get(one + "status")) << Get(one + "status/error/errMsg");
        EXPECT_EQ("done", Get(two + "status")) << Get(two + "status/error/errMsg");
        EXPECT_EQ(Out(one, "vmPath"), Out(two, "vmPath"));
        EXPECT_EQ(1u, Records());
    }
    size_t Records()
    {
        SyncRecMutex_Lock(&state->vmLock);
        size_t count = state->vms.size();
        SyncRecMutex_Unlock(&state->vmLock);
        return count;
    }
};

TEST_F(VMHSHostUtilTest, PrinterOpsAreNotImplemented)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string cmd = Command(hostRoot + "util/printer/", "enumPrinters");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_EQ("-3", ErrCode(cmd));
    EXPECT_EQ("Not implemented", Get(cmd + "status/error/errMsg"));
}

TEST_F(VMHSHostUtilTest, ManagesAVMOnce)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("a");
    std::string first = Manage({{"cfgPath", file}});
    ASSERT_EQ("done", Get(first + "status")) << Get(first + "status/error/errMsg");
    std::string root = Out(first, "vmPath");
    EXPECT_EQ(0u, root.find("/vm/#"));
    EXPECT_EQ("none", Out(first, "nextStep"));
    EXPECT_EQ(file, Get(root + "cfgPath"));
    EXPECT_EQ(1u, Records());

    std::string again = Manage({{"cfgPath", file}});
    EXPECT_EQ("done", Get(again + "status"));
    EXPECT_EQ(root, Out(again, "vmPath"));
    EXPECT_EQ("none", Out(again, "nextStep"));
    EXPECT_EQ(1u, Records());
}

// A managed VM whose policy cannot be read fails the command with its text and leaves no
// record; the host services go on.
TEST_F(VMHSHostUtilTest, AManagedVMWithoutAReadablePolicyIsRefused)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("m");
    home.dir().write("vms/m/m.vmpl", "not a policy\n");
    std::string cmd = Manage({{"cfgPath", file}});
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_NE("-3", Get(cmd + "status/error/errCode"));
    EXPECT_EQ(0u, Records());
    std::string plain = Manage({{"cfgPath", VMFile("a")}});
    EXPECT_EQ("done", Get(plain + "status"));
    KORUResetState();  // the current managed VM is process-wide
}

// Two manageVM commands for one VM at once both succeed and leave one record.
TEST_F(VMHSHostUtilTest, ConcurrentManagersLeaveOneRecord)
{
    // Without file locks the race is decided by the record table alone.
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    ManageTwiceAtOnce();
}

TEST_F(VMHSHostUtilTest, ConcurrentManagersDoNotTakeTheirOwnLockForAnotherUsers)
{
    // The later one waits for the first one's end, not for the lock the first one's record
    // holds.
    StartWith(VMHS_FLAG_SINGLE_USER);
    ManageTwiceAtOnce();
}

// The first one's failure ends its claim on the VM too: the second one is not left waiting,
// and fails the same way.
TEST_F(VMHSHostUtilTest, ConcurrentManagersOfAMissingFileBothFail)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = home.path() + "/vms/none/none.rux";
    std::string one = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", file}});
    std::string two = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", file}});
    ASSERT_TRUE(Await([&] { return Finished(one) && Finished(two); }));
    EXPECT_EQ("-44", ErrCode(one));
    EXPECT_EQ("-44", ErrCode(two));
    EXPECT_EQ(0u, Records());
}

TEST_F(VMHSHostUtilTest, RefusedInputs)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string empty = Manage({{"cfgPath", ""}});
    EXPECT_EQ("-6", ErrCode(empty));
    EXPECT_EQ("none", Out(empty, "nextStep"));

    std::string badCache = Manage({{"cfgPath", VMFile("b")}, {"exportedKeyCache", "garbage"}});
    EXPECT_EQ("-1", ErrCode(badCache));

    std::string missing = Manage({{"cfgPath", home.path() + "/vms/none/none.rux"}});
    EXPECT_EQ("-44", ErrCode(missing));
    EXPECT_NE(std::string::npos,
              Get(missing + "status/error/errMsg").find("cannot be found"));
    EXPECT_EQ(0u, Records());
}

TEST_F(VMHSHostUtilTest, AFileLockedByAnotherProcessIsInUse)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("a");
    LockHeldElsewhere holder(file);
    ASSERT_TRUE(holder.held());
    std::string cmd = Manage({{"cfgPath", file}});
    EXPECT_EQ("-60", ErrCode(cmd));
    EXPECT_EQ(0u, Records());
}

// A private mount namespace keeps the read-only bind mount to this test process.
TEST_F(VMHSHostUtilTest, AReadOnlyVolumeIsManagedWithAReadOnlyLock)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("ro");
    std::string dir = home.path() + "/vms/ro";
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount(dir.c_str(), dir.c_str(), NULL, MS_BIND, NULL) != 0) {
        GTEST_SKIP() << "no mount namespace: " << strerror(errno);
    }
    ASSERT_EQ(0, mount(NULL, dir.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL));
    std::string cmd = Manage({{"cfgPath", file}});
    EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_EQ(1u, Records());
    umount(dir.c_str());
}

TEST(VMHSLockError, MessagesPerErrno)
{
    struct Case {
        int err;
        const char *locked;
        DudoRet code;
        const char *id;  // NULL: no message
    } cases[] = {
        {0, "/", DUDO_E_VM_IN_USE, NULL},
        {ENAMETOOLONG, "/", DUDO_E_PATH_TOO_LONG, NULL},
        {EACCES, "/", DUDO_E_MESSAGE, "msg.vmhs.vmPermissionsProblems"},
        {EROFS, "/", DUDO_E_MESSAGE, "msg.vmhs.vmPermissionsProblems"},
        {ENOENT, "/no/such/file.rux", DUDO_E_MESSAGE, "msg.vmhs.vmComponentMissing"},
        {ENOENT, "/", DUDO_E_MESSAGE, "msg.vmhs.vmMiscProblems"},
        {EIO, "/", DUDO_E_MESSAGE, "msg.vmhs.vmMiscProblems"},
    };
    for (const Case &c : cases) {
        char *text = NULL;
        DudoRet code = DUDO_S_OK;
        VMHSLockErrorMessage(c.err, c.locked, "as/written.rux", &text, &code);
        EXPECT_EQ(c.code, code) << c.err;
        if (c.id == NULL) {
            EXPECT_EQ(nullptr, text) << c.err;
        } else {
            ASSERT_NE(nullptr, text) << c.err;
            EXPECT_EQ(0u, std::string(text).find(std::string("@&!*@*@(") + c.id + ")"));
            EXPECT_NE(std::string::npos, std::string(text).find("as/written.rux"));
        }
        free(text);
    }
}


// A client's hints request: the hints are written to the preferences file and read back;
// a file that cannot be written leaves the writer's text in the request.
class VMHSHintsTest : public VMHSTest {
protected:
    std::string Request(Bool hideAll)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char element[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/user/hintsState/"));
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, element));
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_SetBool(ctx, (std::string(element) + "val/hideAll").c_str(), hideAll));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "new", element));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        Dudo_SetCurrentPath(ctx, "/");
        EXPECT_TRUE(RunUntil([&] { return Dudo_IsUnset(ctx, "/user/hintsState/new") == 1; }));
        return element;
    }
};

TEST_F(VMHSHintsTest, ARequestIsWrittenOrFailsWithTheWritersText)
{
    // A plain file where the preferences folder belongs.
    std::string blocker = home.dir().write("Library/Preferences", "");
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string failed = Request(TRUE);
    EXPECT_EQ("error", Get(failed + "status"));
    EXPECT_NE(std::string::npos, Get(failed + "status/error/text").find("Cannot create folder"))
        << Get(failed + "status/error/text");
    EXPECT_EQ("0", Get("/user/hintsState/val/hideAll"));

    ASSERT_EQ(0, unlink(blocker.c_str()));
    std::string written = Request(TRUE);
    EXPECT_EQ("done", Get(written + "status")) << Get(written + "status/error/text");
    EXPECT_EQ("1", Get("/user/hintsState/val/hideAll"));
}

TEST_F(VMHSHostUtilTest, ARoamingVMIsManagedThroughItsShadow)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    // The shadows live in the user's default roaming cache.
    const std::string cache = "Library/Preferences/Ombrix Halvar/roamcache";
    ASSERT_EQ(0, system(("mkdir -p '" + home.path() + "/" + cache + "/c1'").c_str()));
    const std::string roaming = "config.version = \"8\"\nroamingVM.enabled = \"TRUE\"\n"
                                "roamingVM.cacheId = \"c1\"\n";
    struct Case {
        const char *sessions;
        const char *code;  // "" for done
    } cases[] = {
        {"roamingVM.session.count = \"0\"\n", ""},
        {"roamingVM.session.count = \"1\"\nroamingVM.session.0.host = \"far\"\n"
         "roamingVM.session.0.id = \"x\"\n",
         "-61"},
    };
    std::string vmRoot;
    for (const Case &c : cases) {
        std::string master = home.dir().write("device/vm.rux", roaming + c.sessions);
        std::string shadow = home.dir().write(
            cache + "/c1/vm.rux", roaming + "roamingVM.shadow = \"TRUE\"\nroamingVM.parent = \"" +
                                     master + "\"\n");
        std::string cmd = Manage({{"cfgPath", master}});
        if (c.code[0] == '\0') {
            ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
            EXPECT_EQ(shadow, Get(Out(cmd, "vmPath") + "cfgPath"));
            vmRoot = Out(cmd, "vmPath");
        } else {
            EXPECT_EQ(c.code, ErrCode(cmd));
            EXPECT_NE("", Get(cmd + "status/error/errMsg"));
        }
    }
    EXPECT_EQ(1u, Records());
    // The record keeps the session: the roaming commands get past their checks.
    std::string cmd = Command(vmRoot, "discardRoamingVMCache");
    ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
    EXPECT_NE("-6", ErrCode(cmd)) << Get(cmd + "status/error/errMsg");
    int32 busy = 0;
    Dudo_GetArrayCount(ctx, (vmRoot + "vmhsBusy/#").c_str(), &busy);
    EXPECT_EQ(0, busy);
}

}  // namespace
