// The VM object of a VM the host services manage: what its constructor builds, the signals it
// forwards, the dialog-manager fallback and the ways it deletes itself.
#include <memory>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiFeatures.h"
#include "cuiHostFixture.h"
#include "cuiMksScreenMgr.h"
#include "cuiMksWindowMgr.h"
#include "cuiReplayMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "gmorelProperty.h"

namespace {

using ombrix::test::TestDlgMgr;

class CuiVMConstructTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
    }
    void TearDown() override
    {
        vm.reset();
        cui::Features::Get().recordReplay = false;
        CuiHostModelTest::TearDown();
    }
    void Open() { vm = std::make_unique<cui::VM>(params); }
    // A node of the VM's tree set as the host services would.
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }

    TestDlgMgr dialogs;
    std::string vmRoot;
    cui::VMConstructParams params;
    std::unique_ptr<cui::VM> vm;
};

TEST_F(CuiVMConstructTest, ALocalVMGetsItsLocalAspects)
{
    Open();
    EXPECT_NE(nullptr, vm->GetKoru());
    EXPECT_NE(nullptr, vm->GetCrypto());
    EXPECT_EQ(nullptr, vm->GetTicketing());
    EXPECT_NE(nullptr, vm->GetMKSScreenMgr());
    EXPECT_NE(nullptr, vm->GetMKSWindowMgr());
    EXPECT_NE(nullptr, vm->GetStatus());
    EXPECT_NE(nullptr, vm->GetPower());
    EXPECT_NE(nullptr, vm->GetGuest());
    EXPECT_NE(nullptr, vm->GetSnapshots());
    EXPECT_NE(nullptr, vm->GetSnapshotTree());
    EXPECT_NE(nullptr, vm->GetMsgMgr());
    EXPECT_NE(nullptr, vm->GetRemoteDeviceMgr());
    ASSERT_NE(nullptr, vm->GetDeviceMgr());
    EXPECT_EQ(vm.get(), vm->GetDeviceMgr()->GetVM());
    // The record/replay switch is off.
    EXPECT_EQ(nullptr, vm->GetReplayMgr());
    EXPECT_EQ(utf::string("~"), vm->GetMovieFolder());
    EXPECT_FALSE(vm->GetStartPaused());
    EXPECT_EQ(1, vm->GetUiSetting());
    EXPECT_TRUE(vm->GetUiFlag());
    EXPECT_EQ(&dialogs, vm->GetDlgMgr());
    EXPECT_EQ(0u, vm->GetHandle().Get());
    // The status knows the configuration.
    EXPECT_FALSE(vm->GetCfgPath().empty());
}

TEST_F(CuiVMConstructTest, TheRecordReplaySwitchGivesAReplayManager)
{
    cui::Features::Get().recordReplay = true;
    Open();
    EXPECT_NE(nullptr, vm->GetReplayMgr());
}

// The manager works only for a VM of the local connection; on any other it is inert and its
// state stays live. Either way the VM's power availability follows its changed signal.
TEST_F(CuiVMConstructTest, TheReplayManagerWorksOnlyOnTheLocalConnection)
{
    cui::Features::Get().recordReplay = true;
    cui::Cnx other;
    const struct {
        const char *name;
        cui::Cnx *cnx;
        bool available;
    } cases[] = {
        {"no connection", nullptr, true},
        {"local connection", cui::GetLocalCnx(), true},
        {"another connection", &other, false},
    };
    for (const auto &c : cases) {
        params.cnx = c.cnx;
        Open();
        cui::ReplayMgr *mgr = vm->GetReplayMgr();
        ASSERT_NE(nullptr, mgr) << c.name;
        EXPECT_EQ(c.available, mgr->IsAvailable()) << c.name;
        int powerUpdates = 0;
        vm->stateChanged.connect([&] { powerUpdates++; });
        mgr->SetState(cui::ReplayMgr::STATE_RECORDING, true);
        EXPECT_EQ(c.available ? 1 : 0, mgr->GetState()) << c.name;
        EXPECT_EQ(1, powerUpdates) << c.name;
        vm.reset();
    }
}

TEST_F(CuiVMConstructTest, ARemoteVMWithoutAServerSessionIsRefused)
{
    GObject *object = static_cast<GObject *>(g_object_new(G_TYPE_OBJECT, NULL));
    params.remoteVM = gmorel::Wrap(object);
    g_object_unref(object);
    ASSERT_TRUE(params.remoteVM);
    try {
        Open();
        FAIL() << "a remote VM was built";
    } catch (const cui::Error &e) {
        EXPECT_STREQ("Null pointer dereference", e.what());
    }
}

TEST_F(CuiVMConstructTest, AVMTheDatabaseDoesNotKnowFailsToOpen)
{
    params.dudoPath = "/nowhere/#0/";
    EXPECT_THROW(Open(), dudo::Error);
}

TEST_F(CuiVMConstructTest, TheVMForwardsItsBackEndsChanges)
{
    Open();
    const struct {
        const char *node;
        const char *value;
        sigc::signal<void> cui::VM::*signal;
    } cases[] = {
        {"rux/cfgState/val/vnc/enabled", "1", &cui::VM::vncChanged},
        {"rux/cfgState/val/vnc/enabled", "0", &cui::VM::stateChanged},
        {"rux/cfgState/val/dev/#new/key", "floppy1", &cui::VM::devicesChanged},
        {"rux/cfgState/val/annotation", "text", &cui::VM::stateChanged},
    };
    for (const auto &c : cases) {
        int emitted = 0;
        sigc::connection watch = ((*vm).*c.signal).connect([&] { emitted++; });
        SetNode(c.node, c.value);
        EXPECT_TRUE(RunUntil([&] { return emitted > 0; })) << c.node << " " << c.value;
        watch.disconnect();
    }
}

TEST_F(CuiVMConstructTest, ATemporaryDialogManagerGivesWayToTheDefault)
{
    Open();
    TestDlgMgr sheet;
    vm->SetDlgMgr(&sheet);
    EXPECT_EQ(&sheet, vm->GetDlgMgr());
    sheet.invalidated.emit();
    EXPECT_EQ(&dialogs, vm->GetDlgMgr());
    // Back on the default, the temporary one is no longer followed.
    TestDlgMgr other;
    vm->SetDlgMgr(&other);
    vm->SetDlgMgr(&dialogs);
    other.invalidated.emit();
    EXPECT_EQ(&dialogs, vm->GetDlgMgr());
}

TEST_F(CuiVMConstructTest, AGoneDefaultDialogManagerLeavesNone)
{
    auto owned = std::make_unique<TestDlgMgr>();
    params.dlgMgr = owned.get();
    Open();
    TestDlgMgr sheet;
    vm->SetDlgMgr(&sheet);
    owned.reset();
    sheet.invalidated.emit();
    EXPECT_EQ(nullptr, vm->GetDlgMgr());
    vm->SetDlgMgr(nullptr);
    EXPECT_EQ(nullptr, vm->GetDlgMgr());
}

// Self-deleting VMs: what the destroyed slots saw.
struct Ending {
    std::vector<std::string> order;
    bool hadStatus = false;
};

TEST_F(CuiVMConstructTest, AClearedConfigurationVersionDeletesTheVM)
{
    cui::VM *self = new cui::VM(params);
    Ending ending;
    self->destroyed.connect([&] {
        ending.order.push_back("destroyed");
        ending.hadStatus = self->GetStatus() != nullptr;
    });
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (vmRoot + "rux/cfgVersion").c_str()));
    ASSERT_TRUE(RunUntil([&] { return !ending.order.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"destroyed"}, ending.order);
    EXPECT_TRUE(ending.hadStatus);
}

TEST_F(CuiVMConstructTest, AGoneConnectionDeletesItsVMs)
{
    auto cnx = std::make_unique<cui::Cnx>();
    params.cnx = cnx.get();
    Ending first, second;
    cui::VM *a = new cui::VM(params);
    cui::VM *b = new cui::VM(params);
    a->destroyed.connect([&] {
        first.order.push_back("a");
        first.hadStatus = a->GetStatus() != nullptr;
    });
    b->destroyed.connect([&] { second.order.push_back("b"); });
    EXPECT_EQ(cnx.get(), a->GetCnx());
    cnx.reset();
    EXPECT_EQ(std::vector<std::string>{"a"}, first.order);
    EXPECT_TRUE(first.hadStatus);
    EXPECT_EQ(std::vector<std::string>{"b"}, second.order);
}

}  // namespace
