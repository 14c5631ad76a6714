// Snapshot commands of a running VM, forwarded to the VM process stand-in, which works on the
// VM's files through the snapshot library.
#include <string>

#include "vmhsFixture.h"

namespace {

using ombrix::test::ScopedEnv;

class VMHSSnapshotForwardTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER); }

    void ManageAndPowerOn(const char *switchArg = NULL)
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_LE(0, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root));
        vmRoot = root;
        if (switchArg != NULL) {
            ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, {switchArg}));
        }
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    void TearDown() override
    {
        if (!vmRoot.empty() && Get(vmRoot + "vmstate") == "online") {
            std::string off = Command(vmRoot, "powerOff");
            RunUntil([&] { return Get(vmRoot + "vmstate") == "offline"; });
        }
        VMHSTest::TearDown();
    }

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
    ASSERT_EQ(0u, tree.find(vmRoot + "snapshot/tree/#")) << tree;
    EXPECT_EQ("while running", Get(tree + "displayName"));
}

TEST_F(VMHSSnapshotForwardTest, ACancelReachesTheVMProcess)
{
    ManageAndPowerOn("ombrix.test.snapshotHold=1");
    std::string consolidate = Command(vmRoot, "snapshotConsolidate");
    ASSERT_TRUE(RunUntil([&] { return Get(consolidate + "status") == "inProgress"; }));
    EXPECT_LE(50, atoi(Get(consolidate + "status/inProgress/percentDone").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (consolidate + "cancel").c_str(), TRUE));
    ASSERT_TRUE(RunUntil([&] { return Finished(consolidate); }));
    EXPECT_EQ("-48", Get(consolidate + "status/error/errCode"));
}

}  // namespace
