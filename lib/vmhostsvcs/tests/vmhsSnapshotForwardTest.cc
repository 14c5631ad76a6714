// Snapshot commands of a running VM, forwarded to the VM process stand-in, which works on the
// VM's files through the snapshot library.
#include <sys/stat.h>

#include <string>

#include "file.h"
#include "testSupport.h"
#include "vmhsFixture.h"

namespace {

using ombrix::test::ScopedEnv;

class VMHSSnapshotForwardTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER); }

    // Brings the VM online in a fixed order: configuration file, managing, switch, power-on. The
    // switch is set before the VM process starts. A failed ASSERT in here leaves only this helper,
    // and the calling test goes on.
    void ManageAndPowerOn(const char *switchArg = NULL,
                          const std::string &cfgText = "config.version = \"8\"\n")
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", cfgText);
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_LE(0, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root));
        vmRoot = root;
        if (switchArg != NULL) {
            ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, {switchArg}));
        }
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        // The command's "done" and the VM's "online" are published separately, so both are awaited
        // before a test sends a snapshot command.
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    void TearDown() override
    {
        // The power-off needs the host's command table, so it comes before the base class's
        // TearDown. An empty root means the VM was never managed.
        if (!vmRoot.empty() && Get(vmRoot + "vmstate") == "online") {
            std::string off = Command(vmRoot, "powerOff");
            RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; });
        }
        VMHSTest::TearDown();
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it covers
    // the whole life of the host.
    ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string cfgPath;
    std::string vmRoot;
};

TEST_F(VMHSSnapshotForwardTest, ATakeOfARunningVMIsTheVMProcesssAndShowsInTheTree)
{
    ManageAndPowerOn();
    std::string take = Command(vmRoot, "createSnapshot", {{"displayName", "while running"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(take); }));
    EXPECT_EQ("done", Get(take + "status")) << Get(take + "status/error/errMsg");
    EXPECT_EQ("1", Get(take + "op/createSnapshot/out/snapshotUID"));
    std::string tree = Get(vmRoot + "snapshot/top");
    // snapshot/top holds the path of a tree element, ending in a slash, so a key name can be
    // appended directly. The path is checked first because the next read depends on it.
    ASSERT_EQ(0u, tree.find(vmRoot + "snapshot/tree/#")) << tree;
    EXPECT_EQ("while running", Get(tree + "displayName"));
}

TEST_F(VMHSSnapshotForwardTest, ACancelReachesTheVMProcess)
{
    ManageAndPowerOn("ombrix.test.snapshotHold=1");
    std::string consolidate = Command(vmRoot, "snapshotConsolidate");
    ASSERT_TRUE(RunUntil([&] { return Get(consolidate + "status") == "inProgress"; }));
    // atoi gives 0 for an empty string, so a missing percentage fails here as well.
    EXPECT_LE(50, atoi(Get(consolidate + "status/inProgress/percentDone").c_str()));
    // The client writes cancel on its own command element; the host has to carry it to the VM
    // process, and the command then ends with -48 instead of "done".
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (consolidate + "cancel").c_str(), TRUE));
    ASSERT_TRUE(RunUntil([&] { return Finished(consolidate); }));
    EXPECT_EQ("-48", Get(consolidate + "status/error/errCode"));
}

// The VM process works on the VM's disks through the disk library, which it starts itself.
TEST_F(VMHSSnapshotForwardTest, ATakeOfARunningVMWithADiskMakesItsDelta)
{
    std::string disk = home.dir().file("vms/vm1/vm1.vmdk");
    // The folders are made by hand because the disk is created before ManageAndPowerOn writes the
    // configuration beside it.
    ASSERT_EQ(0, mkdir(home.dir().file("vms").c_str(), 0755));
    ASSERT_EQ(0, mkdir(home.dir().file("vms/vm1").c_str(), 0755));
    ombrix::test::RunTool("qemu-img create -q -f vmdk -o subformat=monolithicSparse '" + disk +
                          "' 4M");
    ManageAndPowerOn(NULL,
                     "config.version = \"8\"\nscsi0.present = \"TRUE\"\n"
                     "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"vm1.vmdk\"\n");
    std::string take = Command(vmRoot, "createSnapshot", {{"displayName", "with a disk"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(take); }));
    ASSERT_EQ("done", Get(take + "status")) << Get(take + "status/error/errMsg");
    // The take rewrites the configuration to name the new delta instead of vm1.vmdk, so the file
    // is read again from disk.
    std::string cfg = ombrix::test::ReadFile(cfgPath);
    EXPECT_NE(std::string::npos, cfg.find("vm1-000001.vmdk")) << cfg;
    EXPECT_TRUE(File_Exists(home.dir().file("vms/vm1/vm1-000001.vmdk").c_str()));
}

// A suspend leaves its state file recorded in the configuration: the host shows the VM
// suspended once its process has gone, and a power-on resumes from it.
TEST_F(VMHSSnapshotForwardTest, ASuspendedVMShowsSuspendedAndResumes)
{
    ManageAndPowerOn();
    std::string suspend = Command(vmRoot, "suspend");
    ASSERT_TRUE(RunUntil([&] { return Finished(suspend); }));
    ASSERT_EQ("done", Get(suspend + "status")) << Get(suspend + "status/error/errMsg");
    // The suspend command can be done before the process has gone, and the suspended state is
    // expected only after that.
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    EXPECT_EQ("suspended", Get(vmRoot + "rux/execState/val"));
    EXPECT_NE(std::string::npos,
              ombrix::test::ReadFile(cfgPath).find("checkpoint.vmState = \"vm1.vmss\""));
    EXPECT_TRUE(File_Exists(home.dir().file("vms/vm1/vm1.vmss").c_str()));

    std::string on = Command(vmRoot, "powerOn");
    ASSERT_TRUE(RunUntil([&] { return Finished(on); }));
    ASSERT_EQ("done", Get(on + "status")) << Get(on + "status/error/errMsg");
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    std::string off = Command(vmRoot, "powerOff");
    ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; }));
    EXPECT_EQ("poweredOff", Get(vmRoot + "rux/execState/val"));
    // The resume uses up the state file: after the next power-off the VM is plainly off, with
    // nothing left to resume from.
    EXPECT_FALSE(File_Exists(home.dir().file("vms/vm1/vm1.vmss").c_str()));
}

// The VM process's failure reaches the client in the catalogue's words.
TEST_F(VMHSSnapshotForwardTest, AFailureInTheVMProcessIsLocalised)
{
    // No gone.vmdk is ever created. The power-on still succeeds, so the take is the first step to
    // fail on it.
    ManageAndPowerOn(NULL,
                     "config.version = \"8\"\nscsi0.present = \"TRUE\"\n"
                     "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"gone.vmdk\"\n");
    std::string take = Command(vmRoot, "createSnapshot", {{"displayName", "no disk"}});
    ASSERT_TRUE(RunUntil([&] { return Finished(take); }));
    EXPECT_EQ("-44", Get(take + "status/error/errCode"));
    std::string message = Get(take + "status/error/errMsg");
    EXPECT_NE("", message);
    EXPECT_EQ(std::string::npos, message.find("@&!*@*@")) << message;
}

}  // namespace
