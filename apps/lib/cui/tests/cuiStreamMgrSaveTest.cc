// The streaming settings saved through the VM's own editable and the host services: the
// configuration file holds the new values, and streamChanged follows the save.
#include <signal.h>

#include <memory>
#include <string>

#include "cuiRunningVMFixture.h"
#include "cuiStreamMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"

namespace {

class CuiStreamMgrSaveTest : public CuiRunningVMTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiRunningVMTest::SetUp();
    }
    void TearDown() override
    {
        vm.reset();
        CuiRunningVMTest::TearDown();
    }

    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<cui::VM> vm;
};

TEST_F(CuiStreamMgrSaveTest, KeepingAndPersistingReachTheConfigurationFile)
{
    ManageVM({},
             "config.baseUrl = \"http://server.example/vms/machine.rux\"\n"
             "stream.deleteAtPowerOff = \"TRUE\"\n");
    cui::VMConstructParams params;
    params.dudoPath = vmRoot.c_str();
    params.dlgMgr = &dialogs;
    vm = std::make_unique<cui::VM>(params);
    ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    cui::StreamMgr *mgr = vm->GetStreamMgr();
    // Only the end of a save emits from here on: the VM's own changes no longer reach the
    // manager.
    vm->devicesChanged.clear();
    vm->powerStateChanged.clear();
    int changes = 0;
    mgr->streamChanged.connect([&] { changes++; });
    ASSERT_FALSE(mgr->IsKept());

    int before = changes;
    mgr->SetPersistReadCaches(true);
    ASSERT_TRUE(RunUntil([&] { return changes > before; }));
    EXPECT_TRUE(mgr->IsKept());
    EXPECT_TRUE(mgr->GetPersistReadCaches());
    EXPECT_TRUE(FileHasLine(cfgPath, "stream.persistReadCaches = \"TRUE\"")) << cfgPath;
    EXPECT_FALSE(FileHasLine(cfgPath, "stream.deleteAtPowerOff = \"TRUE\""));

    before = changes;
    mgr->SetKept(false);
    ASSERT_TRUE(RunUntil([&] { return changes > before; }));
    EXPECT_FALSE(mgr->IsKept());
    EXPECT_TRUE(FileHasLine(cfgPath, "stream.deleteAtPowerOff = \"TRUE\""));
}

}  // namespace
