// The per-VM template commands: switching the template features on and off, and converting a
// VM into a template.
#include <unistd.h>

#include <string>

#include "testSupport.h"
#include "vmhsFixture.h"
#include "vmhsVMCb.h"

namespace {

using ombrix::test::ReadFile;

class VMHSManagedCmdTest : public VMHSTest {
protected:
    // Takes the extra configuration lines as an argument because the file has to be complete
    // before VMHS_ManageVM is given it. vmRoot, which the commands are sent to, is set only from
    // here on.
    void Manage(const std::string &extra = "")
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        cfgPath = home.dir().write("vms/v/v.rux",
                                   "config.version = \"8\"\n"
                                   "virtualHW.version = \"7\"\n" +
                                       extra);
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root));
        vmRoot = root;
    }
    // Returns the command's path whether it ended in "done" or "error", so callers must check its
    // status. The wait uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string Run(const std::string &op,
                    const std::vector<std::pair<std::string, std::string>> &inputs = {})
    {
        std::string cmd = Command(vmRoot, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    bool Exists(const std::string &rel) { return access(home.dir().file(rel).c_str(), F_OK) == 0; }

    std::string cfgPath, vmRoot;
};

TEST_F(VMHSManagedCmdTest, TemplateFeaturesGoOnAndOff)
{
    Manage();
    std::string cmd = Run("enableKORU", {{"enable", "1"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    std::string text = ReadFile(cfgPath);
    EXPECT_NE(std::string::npos, text.find("policy.vm.managedVMTemplate = \"TRUE\"")) << text;
    EXPECT_NE(std::string::npos, text.find("policy.vm.managedVM = \"FALSE\"")) << text;
    std::string id = Get(vmRoot + "rux/cfgState/val/policy/vm/mvmtid");
    EXPECT_FALSE(id.empty());
    // The policy file takes its name from the configuration, v.rux giving v.vmpl; the others have
    // fixed names. The same list is checked again after switching off, so a file added to one list
    // belongs in the other too.
    for (const char *file : {"vms/v/v.vmpl", "vms/v/host.vmpl", "vms/v/koruMaster.dat",
                             "vms/v/koru.dat", "vms/v/KORU Resources"}) {
        EXPECT_TRUE(Exists(file)) << file;
    }
    // The id was generated by the command; the configuration and the policy must carry the same
    // one.
    EXPECT_EQ(id, Get(vmRoot + "mvmt/policy/policyState/val/header/support/mvmtid"));

    cmd = Run("enableKORU", {{"enable", "0"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    text = ReadFile(cfgPath);
    // Switching off treats the two entries differently: the template mark stays in the file as
    // FALSE, while the id is removed altogether.
    EXPECT_NE(std::string::npos, text.find("policy.vm.managedVMTemplate = \"FALSE\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("policy.vm.mvmtid"));
    for (const char *file : {"vms/v/v.vmpl", "vms/v/host.vmpl", "vms/v/koruMaster.dat",
                             "vms/v/koru.dat", "vms/v/KORU Resources"}) {
        EXPECT_FALSE(Exists(file)) << file;
    }
}

TEST_F(VMHSManagedCmdTest, AVMWithoutTemplateFilesSwitchesOffCleanly)
{
    // The folder holds nothing but v.rux, so the clean-up finds none of the files it would delete,
    // and that is no error.
    Manage();
    std::string cmd = Run("enableKORU", {{"enable", "0"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    EXPECT_NE(std::string::npos, ReadFile(cfgPath).find("policy.vm.managedVMTemplate = \"FALSE\""));
}

TEST_F(VMHSManagedCmdTest, ATeamMemberIsNeverMadeATemplate)
{
    Manage("inVMTeam = \"TRUE\"\n");
    for (const char *op : {"convertToMVMT", "enableKORU"}) {
        // enableKORU needs its input to mean switching on; convertToMVMT is sent without any, so
        // its refusal does not hang on a policy server choice.
        std::string cmd = strcmp(op, "enableKORU") == 0 ? Run(op, {{"enable", "1"}}) : Run(op);
        ASSERT_EQ("error", Get(cmd + "status")) << op;
        EXPECT_EQ("-1", Get(cmd + "status/error/errCode")) << op;
        EXPECT_NE(std::string::npos, Get(cmd + "status/error/errMsg").find("part of a team"))
            << Get(cmd + "status/error/errMsg");
    }
    // The refusal comes without leaving any of these files behind.
    EXPECT_FALSE(Exists("vms/v/v.vmpl"));
    EXPECT_FALSE(Exists("vms/v/koru.dat"));
}

// Without a policy server the VM becomes a template locally and its file is renamed.
TEST_F(VMHSManagedCmdTest, ConversionWithoutServerRenamesTheConfiguration)
{
    Manage();
    std::string cmd =
        Run("convertToMVMT", {{"policy/policyState/val/header/policyServer/useServer", "0"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    // v.rux becomes v.ruxa. cfgPath still holds the old name, so the text has to be read through
    // the new path.
    std::string renamed = home.dir().file("vms/v/v.ruxa");
    ASSERT_EQ(0, access(renamed.c_str(), F_OK));
    EXPECT_NE(0, access(cfgPath.c_str(), F_OK));
    std::string text = ReadFile(renamed);
    EXPECT_NE(std::string::npos, text.find("policy.vm.managedVMTemplate = \"TRUE\"")) << text;
    // The configuration written by the test has no such entry; the conversion adds it.
    EXPECT_NE(std::string::npos, text.find("isolation.tools.dnd.disable = \"TRUE\"")) << text;
    EXPECT_TRUE(Exists("vms/v/KORU Resources"));
    EXPECT_TRUE(Exists("vms/v/v.vmpl"));
}

// A policy server asked for without a host name fails, and what was made is removed.
TEST_F(VMHSManagedCmdTest, AFailedConversionCleansUp)
{
    Manage();
    std::string cmd =
        Run("convertToMVMT", {{"policy/policyState/val/header/policyServer/useServer", "1"}});
    ASSERT_EQ("error", Get(cmd + "status"));
    for (const char *file : {"vms/v/v.vmpl", "vms/v/host.vmpl", "vms/v/koru.dat"}) {
        EXPECT_FALSE(Exists(file)) << file;
    }
    // The configuration is still there under its old name, so the VM remains usable as it was
    // before the attempt.
    EXPECT_TRUE(Exists("vms/v/v.rux"));
}

// A VM without a policy cannot be unlocked: a command error, and the host services go on.
TEST_F(VMHSManagedCmdTest, UnlockWithoutAnAuthenticationKindIsACommandError)
{
    Manage();
    std::string cmd = Run("unlockMVM");
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("-6", Get(cmd + "status/error/errCode"));
    // Sending a second command after the failed one shows that the host services still answer.
    // Each of the two commands has its own error code for the missing policy.
    cmd = Run("setupMVM");
    EXPECT_EQ("error", Get(cmd + "status"));
    EXPECT_EQ("-43", Get(cmd + "status/error/errCode"));
}

// The key cache goes only to the attached VM process: a request written into the tree of a VM
// without one gets no answer, even with a public key. A password confirmation written after
// it shows when the host services have seen both.
TEST_F(VMHSManagedCmdTest, AKeyCacheRequestWithoutTheVMProcessGetsNothing)
{
    Manage();
    VMHSVM *vm = VMHSFindVM(state, vmRoot.c_str());
    ASSERT_NE(nullptr, vm);
    std::string base = vmRoot + "rux/security/";
    // The key and the toggle are committed together, so the host services cannot see the request
    // without its public key, and a missing key cannot be the reason for the silence.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "publicKey").c_str(), "some public key"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "keyLocatorCacheRequest/toggle").c_str(), "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    // No change was started, so the flag is set by hand, and before the toggle is written: its
    // clearing is the signal that the wait below looks for.
    vm->pendingPwdChange = TRUE;
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "passwordChangeComplete/toggle").c_str(), "1"));
    ASSERT_TRUE(RunUntil([&] { return !vm->pendingPwdChange; }));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (base + "keyLocatorCacheRequest/data").c_str()));
}

// A confirmed password change ends the pending change and wipes the pending password.
TEST_F(VMHSManagedCmdTest, APasswordChangeIsCompletedByTheToggle)
{
    Manage();
    VMHSVM *vm = VMHSFindVM(state, vmRoot.c_str());
    ASSERT_NE(nullptr, vm);
    vm->pendingPwdChange = TRUE;
    // Something has to be there for the wipe to be visible; an empty value would pass the check
    // below without any wiping.
    vm->pendingPwdKeys = "new password";
    std::string base = vmRoot + "rux/security/passwordChangeComplete/";
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    // The outcome goes in with the toggle in one transaction, so both are there when the toggle is
    // noticed. The toggle is what ends the pending change: the test above writes it without an
    // outcome and the change ends as well.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "succeeded").c_str(), "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "toggle").c_str(), "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    ASSERT_TRUE(RunUntil([&] { return !vm->pendingPwdChange; }));
    EXPECT_TRUE(vm->pendingPwdKeys.empty());
    // The host services unset the toggle once they have handled it.
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (base + "toggle").c_str()));
}

// Progress of the policy engine and of the re-encryption: percent written, cancel honoured,
// and a step that cannot be cancelled stops offering it.
TEST_F(VMHSManagedCmdTest, ProgressAndCancel)
{
    Manage();
    // The command node is made but no operation is started; the callbacks are called directly, as
    // a running unlock would call them.
    std::string cmd = NewCmd(vmRoot);
    std::string op = cmd + "op/unlockMVM/";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "allowCancel").c_str(), "1"));
    // Holds a pointer into op, which must therefore stay alive and unchanged as long as progress
    // is used. The callbacks get the operation's path, yet the percentage appears two levels up,
    // in the command's own status.
    VMHSProgress progress = {ctx, op.c_str()};
    EXPECT_TRUE(VMHSVMMVMHelperProgressCb(&progress, "working", 40));
    EXPECT_EQ("40", Get(cmd + "status/inProgress/percentDone"));
    EXPECT_EQ("working", Get(cmd + "status/inProgress/statusMessage"));
    EXPECT_TRUE(VMHSVMEncryptorReencryptProgressFunc(&progress, 50, FALSE));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "cancel").c_str(), "1"));
    // TRUE means go on and FALSE means stop. A call with neither message nor percentage still
    // notices the cancel.
    EXPECT_FALSE(VMHSVMMVMHelperProgressCb(&progress, NULL, -1));
    EXPECT_FALSE(VMHSVMEncryptorReencryptProgressFunc(&progress, 60, FALSE));
    // With cancel still at "1", the 60 percent step is told to stop, but this one passes TRUE for
    // a step that cannot be cancelled: it goes on and sets allowCancel to "0". From then on the
    // cancel no longer counts, so the 80 percent step goes on too, although it passes FALSE like
    // the one at 60.
    EXPECT_TRUE(VMHSVMEncryptorReencryptProgressFunc(&progress, 70, TRUE));
    EXPECT_EQ("0", Get(cmd + "allowCancel"));
    EXPECT_TRUE(VMHSVMEncryptorReencryptProgressFunc(&progress, 80, FALSE));
}

}  // namespace
