/*
 * Checks the life of a host state: start-up, managing and unmanaging VMs, process arguments, busy
 * markers and shut-down. StartWith from the base fixture creates state, ctx and hostRoot, which
 * most tests need before any other call. VMHS_ManageVM enters a record in state->vms under the
 * root path it returns. VMHS_UnmanageVM leaves the release to a sweep on the main loop, so tests
 * turn the loop before they look for its effects. Tests that shut the host down themselves set
 * state to NULL, as the pointer must not be used afterwards.
 */
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dudovmcfg.h"
#include "file.h"
#include "fileLock.h"
#include "logCapture.h"
#include "preference.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::LogCapture;
using ombrix::test::ScopedEnv;
using ombrix::test::TakeString;

// Numbering starts at 0, so Args(3) gives "-s0", "-s1" and "-s2", and the last of 100 is "-s99".
std::vector<std::string> Args(size_t count)
{
    std::vector<std::string> args;
    for (size_t i = 0; i < count; i++) {
        args.push_back("-s" + std::to_string(i));
    }
    return args;
}

// The pointers borrow from args, which must outlive the result. The closing NULL is the only mark
// of the end, so an empty list becomes an array holding just NULL.
std::vector<const char *> Argv(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(NULL);
    return argv;
}

class VMHSStateTest : public VMHSTest {
protected:
    std::string VMFile(const std::string &name)
    {
        return home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n");
    }
};

TEST_F(VMHSStateTest, RestrictedStartPublishesTheHostTree)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    // A single-user host has this fixed root, whatever its host id is.
    EXPECT_EQ("/host2/#_client/", hostRoot);
    EXPECT_EQ("1", Get("/appdata/Ombrix/VMHS/singleUser"));
    for (const char *cap : {"editSettings", "newVM", "snapshot", "sharedFolders",
                            "defaultCDROMRaw", "deleteVM"}) {
        EXPECT_EQ("1", Get(hostRoot + "remoteCaps/" + cap)) << cap;
    }
    EXPECT_EQ(TakeString(VMHS_GetHostId(state)), Get(hostRoot + "uuid"));
    // Restricted: no product identity and no hot-fix tree.
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, (hostRoot + "setup/product/name").c_str()));
    EXPECT_NE(DUDO_S_OK, Dudo_CheckSchemaPath(ctx, "/hotfix/#a/"));
}

// The GUI's flags: everything of the restricted start and the product, the hot-fix tree and
// the user's files.
TEST_F(VMHSStateTest, FullStartPublishesTheProduct)
{
    // This test brings the preference library up itself, and the Preference_Exit at the end pairs
    // with it.
    Preference_IDontWantPoll();
    Preference_Init();
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_EXTRA);
    EXPECT_EQ("/host2/#_client/", hostRoot);
    EXPECT_EQ("trestle", Get(hostRoot + "setup/product/type"));
    EXPECT_EQ("6", Get(hostRoot + "setup/product/uiVersion"));
    EXPECT_EQ(DUDO_S_OK, Dudo_CheckSchemaPath(ctx, "/hotfix/#a/"));
    EXPECT_EQ("1", Get(hostRoot + "remoteCaps/deleteVM"));
    Preference_Exit();
}

TEST_F(VMHSStateTest, TheHostRootFollowsTheHostIdOutsideSingleUser)
{
    // Without the single-user flag the root is computed from the host id, so the expected path is
    // built from that id in the same way.
    StartWith(VMHS_FLAG_RESTRICTED);
    char *id = VMHS_GetHostId(state);
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, DudoVmCfg_GetHost2Root(id, root));
    // The id string belongs to the caller and is no longer needed once the root is computed.
    free(id);
    EXPECT_EQ(root, hostRoot);
    EXPECT_NE("/host2/#_client/", hostRoot);
}

TEST_F(VMHSStateTest, ManagingTwiceKeepsOneRecord)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    // DUDO_S_FALSE is the answer for a VM that is managed already: no error, and no second record.
    EXPECT_EQ(DUDO_S_FALSE, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    EXPECT_EQ(1u, state->vms.size());
    EXPECT_EQ("offline", Get(std::string(root) + "vmstate"));
    // The record holds the full path of the file, so the expected value goes through File_FullPath
    // too.
    EXPECT_EQ(TakeString(File_FullPath(file.c_str())), Get(std::string(root) + "cfgPath"));
    char again[DUDO_PATH_BUF_SIZE];
    // The root can be found again from the file alone and must match the one that managing
    // returned.
    ASSERT_EQ(DUDO_S_OK, VMHSGetVMRoot(state, file.c_str(), again));
    EXPECT_STREQ(root, again);
}

// A roaming VM in the user's default roaming cache: its master file with the given sessions
// and its shadow in the cache; the master's path.
std::string WriteRoamingVM(const ombrix::test::SandboxHome &home, const std::string &sessions,
                           std::string *shadow)
{
    const std::string cache = "Library/Preferences/Ombrix Halvar/roamcache";
    // The folder c1 matches the roamingVM.cacheId written below. The quotes are needed because the
    // cache path contains a space.
    EXPECT_EQ(0, system(("mkdir -p '" + home.path() + "/" + cache + "/c1'").c_str()));
    const std::string roaming = "config.version = \"8\"\nroamingVM.enabled = \"TRUE\"\n"
                                "roamingVM.cacheId = \"c1\"\n";
    // Only the master carries the session lines. The shadow has the same cache id and points back
    // to the master through roamingVM.parent.
    std::string master = home.dir().write("device/vm.rux", roaming + sessions);
    *shadow = home.dir().write(cache + "/c1/vm.rux", roaming +
                                                         "roamingVM.shadow = \"TRUE\"\n"
                                                         "roamingVM.parent = \"" +
                                                         master + "\"\n");
    return master;
}

// Managed through the call as through the manageVM command: the record is the local shadow's
// and keeps the roaming session; a session held by another host refuses the VM with the
// library's text.
TEST_F(VMHSStateTest, ARoamingVMIsManagedThroughItsShadow)
{
    // Started without the restricted flag, because a restricted host sets up no roaming cache.
    StartWith(VMHS_FLAG_SINGLE_USER);
    // The order of the cases matters: the accepted VM stays managed while the refused one is
    // tried, with its files rewritten in place.
    struct Case {
        const char *sessions;
        DudoRet result;
    } cases[] = {
        {"roamingVM.session.count = \"0\"\n", DUDO_S_OK},
        {"roamingVM.session.count = \"1\"\nroamingVM.session.0.host = \"far\"\n"
         "roamingVM.session.0.id = \"x\"\n",
         DUDO_E_MESSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sessions);
        std::string shadow;
        std::string master = WriteRoamingVM(home, c.sessions, &shadow);
        char root[DUDO_PATH_BUF_SIZE] = "";
        ASSERT_EQ(c.result, VMHS_ManageVM(state, master.c_str(), 0, 0, NULL, root));
        // Holds for both cases: the first adds the record, and the refusal in the second neither
        // adds one nor removes it.
        EXPECT_EQ(1u, state->vms.size());
        if (c.result != DUDO_S_OK) {
            ASSERT_NE(nullptr, VMHS_GetErrorText(state));
            EXPECT_STRNE("", VMHS_GetErrorText(state));
            continue;
        }
        // The root must be the one that belongs to the shadow's path, although the call was given
        // the master's.
        char shadowRoot[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHSGetVMRoot(state, shadow.c_str(), shadowRoot));
        EXPECT_STREQ(shadowRoot, root);
        EXPECT_EQ(shadow, Get(std::string(root) + "cfgPath"));
        // Checked with count first, since indexing a missing key would insert an empty entry and
        // the next line would follow a null pointer.
        ASSERT_EQ(1u, state->vms.count(root));
        EXPECT_NE(nullptr, state->vms[root]->roaming);
    }
}

// A restricted host sets up no roaming cache: the VM is managed by the file given.
TEST_F(VMHSStateTest, ARestrictedHostManagesARoamingVMByItsOwnFile)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string shadow;
    std::string master = WriteRoamingVM(home, "roamingVM.session.count = \"0\"\n", &shadow);
    char root[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, master.c_str(), 0, 0, NULL, root));
    // The shadow exists on disk here as well, yet the record names the master.
    EXPECT_EQ(TakeString(File_FullPath(master.c_str())), Get(std::string(root) + "cfgPath"));
    ASSERT_EQ(1u, state->vms.count(root));
    EXPECT_EQ(nullptr, state->vms[root]->roaming);
}

// Unmanaged and managed again before the sweep runs, the VM keeps its record.
TEST_F(VMHSStateTest, ManagingBeforeTheSweepTakesTheRecordBack)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    // Keeps the record's address, to compare after the sweep whether the same record is still in
    // place.
    VMHSVM *record = state->vms.at(root);
    EXPECT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, root, TRUE));
    EXPECT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    // Gives the sweep asked for by the unmanage call its turn; without this wait the checks below
    // would pass before it could do harm.
    AwaitSweep();
    ASSERT_EQ(1u, state->vms.size());
    EXPECT_EQ(record, state->vms.at(root));
    EXPECT_EQ("offline", Get(std::string(root) + "vmstate"));
}

TEST_F(VMHSStateTest, TheSweepReleasesAnUnmanagedVM)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    // A root that is not managed gives DUDO_S_FALSE and leaves the managed VM alone.
    EXPECT_EQ(DUDO_S_FALSE, VMHS_UnmanageVM(state, "/vm/#0000000000000000/", TRUE));
    EXPECT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, root, TRUE));
    // The record goes only when the main loop runs the sweep, so the loop is turned until the map
    // is empty.
    ASSERT_TRUE(RunUntil([&] { return state->vms.empty(); }));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, (std::string(root) + "vmstate").c_str()));
}

// A single-user host holds a managed VM's configuration locked until the sweep releases it.
TEST_F(VMHSStateTest, TheConfigurationFileIsLockedWhileManaged)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    int err = 0;
    EXPECT_TRUE(FileLock_IsLocked(file.c_str(), &err));
    ASSERT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, root, TRUE));
    // The lock is given up with the record, not by the unmanage call, so the test waits for the
    // sweep before it looks at the lock.
    ASSERT_TRUE(RunUntil([&] { return state->vms.empty(); }));
    EXPECT_FALSE(FileLock_IsLocked(file.c_str(), &err));
}

// Shutting down with a VM still managed releases its configuration's lock.
TEST_F(VMHSStateTest, ShutdownReleasesTheLocksOfManagedVMs)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    int err = 0;
    // Makes sure there is a lock to release; otherwise the last check would prove nothing.
    ASSERT_TRUE(FileLock_IsLocked(file.c_str(), &err));
    // With FALSE the shut-down is complete on return, so the lock is checked without turning the
    // loop.
    VMHS_Shutdown(state, FALSE);
    state = NULL;
    EXPECT_FALSE(FileLock_IsLocked(file.c_str(), &err));
}

TEST_F(VMHSStateTest, AFileLockedElsewhereIsInUse)
{
    StartWith(VMHS_FLAG_SINGLE_USER);
    std::string file = VMFile("a");
    LockHeldElsewhere holder(file);
    // The refusal below means something only if the other holder really has the lock.
    ASSERT_TRUE(holder.held());
    char root[DUDO_PATH_BUF_SIZE];
    // The refused VM must not leave a half-made record behind.
    EXPECT_EQ(DUDO_E_VM_IN_USE, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    EXPECT_TRUE(state->vms.empty());
}

// One hundred arguments are accepted and 101 are refused. An empty list is accepted but stored as
// no list at all, so the getter returns NULL for it.
TEST_F(VMHSStateTest, ProcessArgumentsAreLimitedToOneHundred)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    const struct {
        size_t count;
        DudoRet ret;
        bool kept;
    } cases[] = {{100, DUDO_S_OK, true}, {101, DUDO_E_INVALID_ARG, false}, {0, DUDO_S_OK, false}};
    for (const auto &c : cases) {
        std::vector<std::string> args = Args(c.count);
        std::vector<const char *> argv = Argv(args);
        // Stores three arguments before each case, so a NULL afterwards shows that the old list
        // was dropped. That holds for the refused 101 as well: a refusal does not keep the earlier
        // arguments.
        ASSERT_EQ(DUDO_S_OK, VMHS_SetVMProcessArgs(state, Argv(Args(3)).data()));
        EXPECT_EQ(c.ret, VMHS_SetVMProcessArgs(state, argv.data())) << c.count;
        const char *const *kept = VMHS_GetVMProcessArgs(state);
        EXPECT_EQ(c.kept, kept != NULL) << c.count;
        if (c.kept) {
            // With 100 arguments the last sits at index 99 and the closing NULL at index 100.
            EXPECT_STREQ("-s99", kept[99]);
            EXPECT_EQ(nullptr, kept[100]);
        }
    }
    ASSERT_EQ(DUDO_S_OK, VMHS_SetVMProcessArgs(state, NULL));
    EXPECT_EQ(nullptr, VMHS_GetVMProcessArgs(state));
}

TEST_F(VMHSStateTest, VMArgumentsNeedAManagedVM)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string file = VMFile("a");
    // Three hundred entries are well over the argument limit, which shows that the limit of 100
    // does not apply to the environment.
    std::vector<std::string> env = Args(300);
    // The file exists but is not managed yet, so there is no record to hold the arguments, and the
    // answer is DUDO_S_FALSE.
    EXPECT_EQ(DUDO_S_FALSE, VMHS_SetVMArgs(state, file.c_str(), NULL, NULL));
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    VMHSVM *vm = state->vms.at(root);
    EXPECT_EQ(DUDO_S_OK,
              VMHS_SetVMArgs(state, file.c_str(), Argv(env).data(), Argv(Args(100)).data()));
    EXPECT_STREQ("-s299", vm->vmEnv[299]);
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              VMHS_SetVMArgs(state, file.c_str(), Argv(env).data(), Argv(Args(101)).data()));
    // One argument too many clears both lists, including the environment that was accepted before
    // and is valid in this call too.
    EXPECT_EQ(nullptr, vm->vmArgs);
    EXPECT_EQ(nullptr, vm->vmEnv);
}

// VMHSCheckBusy answers DUDO_S_OK while a marker is set and DUDO_S_FALSE when there is none, so
// success means busy. A marker is set and removed with the same command path.
TEST_F(VMHSStateTest, BusyMarkersComeAndGo)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    std::string cmdPath = std::string(root) + "cmd/##1/op/powerOn/";
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root));
    ASSERT_EQ(DUDO_S_OK, VMHSSetBusy(ctx, root, cmdPath.c_str(), TRUE));
    EXPECT_EQ(DUDO_S_OK, VMHSCheckBusy(ctx, root));
    ASSERT_EQ(DUDO_S_OK, VMHSSetBusy(ctx, root, cmdPath.c_str(), FALSE));
    EXPECT_EQ(DUDO_S_FALSE, VMHSCheckBusy(ctx, root));
}

// A deferred shut-down returns at once; the next main-loop turn frees the state.
TEST_F(VMHSStateTest, DeferredShutdownFreesOnTheLoop)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string file = VMFile("a");
    char root[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, file.c_str(), 0, 0, NULL, root));
    // The state cannot be looked at once it is shut down, so the database's callback count serves
    // as the sign that it has gone. It must be above zero here, or it could never fall below the
    // starting value.
    int32 before = Dudo_CountDbCallbacks(db);
    ASSERT_GT(before, 0) << "the managed VM and the host registered no callbacks";
    VMHS_Shutdown(state, TRUE);
    state = NULL;
    // The VM's and the host's contexts go with the state; the sanitizer checks the rest.
    ASSERT_TRUE(RunUntil([&] { return Dudo_CountDbCallbacks(db) < before; }));
    // One more pass of the loop: a registration left behind would run on the freed state.
    AwaitLoopPass();
}

// Start-up is called directly instead of through StartWith, because it is meant to fail; the test
// therefore sets up db and poll itself. The failure must leave no state and no policy on the
// database.
TEST_F(VMHSStateTest, AMissingSecurityPolicyFileFailsStartUp)
{
    ombrix::test::TempDir dir;
    // The folder exists but the file in it is never created, so opening it must fail.
    std::string missing = dir.file("nowhere.policy");
    Preference_IDontWantPoll();
    Preference_Init();
    // The preference has to be in place before VMHSStartUp, which takes the policy file's name
    // from it.
    Preference_SetFromString(("secpolicy.fileName=" + missing).c_str(), TRUE);
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    poll = MainPoll();
    // Capturing starts before start-up, as the reason for the failure is looked for in the log.
    LogCapture log;
    char *error = NULL;
    EXPECT_EQ(DUDO_E_FAIL, VMHSStartUp(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &state, &error));
    EXPECT_EQ(nullptr, state);
    EXPECT_EQ(nullptr, Dudo_GetSecPolicy(db));
    EXPECT_NE(std::string::npos, log.text().find("could not open security policy file"));
    Preference_Exit();
}

}  // namespace
