// The policy files of a roaming managed VM go back from its local copy to the master copy.
#include <gtest/gtest.h>

#include <string>

#include "file.h"
#include "policyInt.h"
#include "preference.h"
#include "roamingSession.h"
#include "roamingVM.h"
#include "snapshot.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

class PolicyRoamingCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Snapshot_Init(FALSE);
        Preference_Init();
        Preference_SetFromString(("pref.roamingVM.cacheDir=" + cache.path()).c_str(), TRUE);
        device.write("vm.vmpl", "policy on the device");
    }
    void TearDown() override { Snapshot_Exit(); }

    std::string Master(bool roaming)
    {
        return device.write("vm.rux", std::string("config.version = \"8\"\n"
                                                  "policy.vm.managedVM = \"TRUE\"\n") +
                                          (roaming ? "roamingVM.enabled = \"TRUE\"\n"
                                                     "roamingVM.cacheId = \"c1\"\n"
                                                   : ""));
    }

    TempDir device;
    TempDir cache;
};

TEST_F(PolicyRoamingCommitTest, TheLocalPolicyFilesReplaceTheMasters)
{
    std::string master = Master(true);
    RoamingVMInfo *info = NULL;
    ASSERT_TRUE(SNAPSHOT_IS_SUCCESS(Snapshot_InitRoamingVMCache(master.c_str(), FALSE, &info)));
    ASSERT_NE(nullptr, info);
    ASSERT_TRUE(SNAPSHOT_IS_SUCCESS(Snapshot_SessionShadow(info, 4, NULL, NULL)));
    Snapshot_FreeRoamingVMInfo(info);
    cache.write("c1/vm.vmpl", "policy saved locally");
    cache.write("c1/koru.dat", "state saved locally");

    EXPECT_EQ(0, PolicyCommitPolicyFiles(master.c_str()));
    EXPECT_EQ("policy saved locally", ReadFile(device.file("vm.vmpl")));
    EXPECT_EQ("state saved locally", ReadFile(device.file("koru.dat")));
}

TEST_F(PolicyRoamingCommitTest, AVMThatDoesNotRoamHasNothingToCommit)
{
    std::string master = Master(false);
    EXPECT_EQ(0, PolicyCommitPolicyFiles(master.c_str()));
    EXPECT_EQ("policy on the device", ReadFile(device.file("vm.vmpl")));
    EXPECT_FALSE(File_Exists(device.file("koru.dat").c_str()));
}

}  // namespace
