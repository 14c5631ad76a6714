// The VM object's own members on a VM the host services manage: the edit lock, the paths and
// versions read from its configuration, the console link and the companions made on first use.
#include <memory>
#include <string>

#include "cuiApplianceView.h"
#include "cuiCopyPaste.h"
#include "cuiDnD.h"
#include "cuiDnDFileTransfer.h"
#include "cuiGuestAppMgr.h"
#include "cuiHost.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiHostMgr.h"
#include "cuiMks.h"
#include "cuiNotificationAreaMgr.h"
#include "cuiPolicyState.h"
#include "cuiTestSeamworkMgr.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "cuiVMBackgroundJobMgrDUDO.h"
#include "logCapture.h"

namespace {

// Counts the managers it makes and can supply a Seamwork manager, as the UI's VM does.
class CountingVM : public cui::VM {
public:
    using cui::VM::VM;

    // The count rises on each creation, so a test can tell a manager that is kept from one made
    // anew on every GetGuestAppMgr call.
    cui::GuestAppMgr *CreateGuestAppMgr() override
    {
        guestAppMgrsMade++;
        return cui::VM::CreateGuestAppMgr();
    }
    // Null until a test fills seamwork; callers get a plain pointer and the VM object keeps
    // ownership.
    cui::SeamworkMgr *GetSeamworkMgr() override { return seamwork.get(); }

    int guestAppMgrsMade = 0;
    // As a member of the derived class it is destroyed before the cui::VM base, so the VM a
    // manager points to still partly exists when the manager goes.
    std::unique_ptr<cui::SeamworkMgr> seamwork;
};

class SwitchableSeamworkMgr : public ombrix::test::TestSeamworkMgr {
public:
    using TestSeamworkMgr::TestSeamworkMgr;
    void SetOn(bool on) { SetOnFlag(on); }
};

class CuiVMMembersTest : public CuiHostModelTest {
protected:
    // Without the reset the VM would live until the fixture object is destroyed, which is after
    // the base TearDown has run.
    void TearDown() override
    {
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    // Each configuration in a file of its own: the host services keep managing the earlier ones.
    void Open(const std::string &cfgText = "config.version = \"8\"\n")
    {
        // The counter goes up first, so the first Open of a test writes vms/vm1/vm1.rux and the
        // second vms/vm2/vm2.rux.
        std::string name = "vm" + std::to_string(++opened);
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux", cfgText);
        char rootPath[DUDO_PATH_BUF_SIZE];
        // A failed ASSERT leaves only this helper, with vm not replaced, so callers wrap Open in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        // The new VM is built before the assignment frees an old one, so a test that opens twice
        // resets vm first to keep the two from overlapping.
        vm = std::make_unique<CountingVM>(params);
    }
    // The relative path is appended as it stands: vmRoot already ends in a slash, so rel must not
    // begin with one.
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }

    // Declared before vm and so destroyed after it, because the VM is given a pointer to it.
    ombrix::test::TestDlgMgr dialogs;
    int opened = 0;
    std::string cfgPath;
    std::string vmRoot;
    std::unique_ptr<CountingVM> vm;
};

TEST_F(CuiVMMembersTest, EditLocksAreCountedAndAReleaseWithoutOneIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(0u, vm->GetEditLockCount());
    // Two acquires and one release must leave 1, which a plain locked flag could not tell from
    // unlocked.
    vm->AcquireEditLock();
    vm->AcquireEditLock();
    vm->ReleaseEditLock();
    EXPECT_EQ(1u, vm->GetEditLockCount());
    vm->ReleaseEditLock();
    // Made after the balanced releases, so that only the surplus one runs under the capture.
    ombrix::test::LogCapture log;
    vm->ReleaseEditLock();
    EXPECT_EQ(0u, vm->GetEditLockCount());
    EXPECT_TRUE(log.contains("released without an edit lock")) << log.text();
    // A count that had slipped to -1 and was merely reported as 0 would come back as 0 here, not
    // 1.
    vm->AcquireEditLock();
    EXPECT_EQ(1u, vm->GetEditLockCount());
}

TEST_F(CuiVMMembersTest, PathsComeFromTheConfigurationFile)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(utf::string("vm1"), vm->GetCfgBaseName());
    // Cutting at the last slash drops the slash too, so a file at /x/vms/vm1/vm1.rux must give
    // /x/vms/vm1 as the default path.
    std::string folder = cfgPath.substr(0, cfgPath.rfind('/'));
    EXPECT_EQ(utf::string(folder.c_str()), vm->GetDefaultPath());
}

TEST_F(CuiVMMembersTest, ConfigurationVersionIsOldBelowTheHostsDefault)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    int hostDefault = 0;
    // The default is asked of the host, so the cases move with it; only the fixed case 4 needs it
    // to be above 4.
    cui::GetLocalHost()->GetHostInfo()->GetDefaultConfigVersion(&hostDefault, nullptr, false);
    struct Case {
        int version;
        bool old;
    };
    // The comparison is strict: with a default of 8, say, versions 7 and 4 are old while 8 and 9
    // are not.
    for (Case c : {Case{hostDefault - 1, true}, Case{hostDefault, false}, Case{4, true},
                   Case{hostDefault + 1, false}}) {
        SCOPED_TRACE(c.version);
        // The version is set in the database and not in the file, so one VM object goes through
        // all the cases without being opened again.
        ASSERT_NO_FATAL_FAILURE(SetNode("rux/cfgVersion/", std::to_string(c.version)));
        // The status learns the version from the VM's tree.
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() == c.version; }));
        EXPECT_EQ(c.old, vm->IsConfigVersionOld());
    }
}

TEST_F(CuiVMMembersTest, FlagsReadFromTheConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Open("config.version = \"8\"\nskipAntivirusCheck = \"TRUE\"\n"));
    EXPECT_TRUE(vm->GetSkipAntivirusCheck());
    // Not in a team: no team is looked up.
    EXPECT_EQ(nullptr, vm->GetTeam());
    EXPECT_FALSE(vm->IsRoamingVMFullyShadowed());
    // A snapshot tree without checkpoints has no undo points.
    EXPECT_FALSE(vm->HasUndoPoints());
    // Nothing has queried replay compatibility yet.
    EXPECT_FALSE(vm->IsReplayCompatible());
    EXPECT_TRUE(vm->GetReplayIncompatibilities().empty());
    vm.reset();
    // The second configuration lacks the key altogether, and a missing key must read as false.
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_FALSE(vm->GetSkipAntivirusCheck());
}

TEST_F(CuiVMMembersTest, CompanionsAreMadeOnceAndFreedWithTheVM)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    cui::dnd::DnD *dnd = vm->GetDnD();
    ASSERT_NE(nullptr, dnd);
    // The VM's root path is what ties this companion to its VM; the manager checks below compare
    // the VM pointer instead.
    EXPECT_EQ(utf::string(vmRoot.c_str()), dnd->GetDUDOPath());
    EXPECT_EQ(dnd, vm->GetDnD());
    cui::dnd::CopyPaste *copyPaste = vm->GetCopyPaste();
    ASSERT_NE(nullptr, copyPaste);
    EXPECT_EQ(cui::dnd::CopyPaste::kNoProtocol, copyPaste->GetState());  // no guest tools
    EXPECT_EQ(copyPaste, vm->GetCopyPaste());
    DnDFileTransfer *transfer = vm->GetDnDFileTransfer();
    ASSERT_NE(nullptr, transfer);
    EXPECT_FALSE(transfer->IsTransferring());  // the VM's own node
    EXPECT_EQ(transfer, vm->GetDnDFileTransfer());

    cui::GuestAppMgr *apps = vm->GetGuestAppMgr();
    ASSERT_NE(nullptr, apps);
    EXPECT_EQ(apps, vm->GetGuestAppMgr());
    // Equal pointers alone could also come from a second manager made at the address of a freed
    // first one; the count rules that out.
    EXPECT_EQ(1, vm->guestAppMgrsMade);
    EXPECT_EQ(vm.get(), apps->GetVM());

    cui::NotificationAreaMgr *area = vm->GetNotificationAreaMgr();
    ASSERT_NE(nullptr, area);
    EXPECT_EQ(area, vm->GetNotificationAreaMgr());
    EXPECT_EQ(vm.get(), area->GetVM());
    cui::ApplianceView *view = vm->GetApplianceView();
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(view, vm->GetApplianceView());
    cui::VMBackgroundJobMgr *jobs = vm->GetBackgroundJobMgr();
    // The cast gives null both for a missing manager and for one of another class, so this one
    // check covers both.
    EXPECT_NE(nullptr, dynamic_cast<cui::VMBackgroundJobMgrDUDO *>(jobs));
    EXPECT_EQ(jobs, vm->GetBackgroundJobMgr());
    cui::policy::PolicyState *policy = vm->GetPolicyState();
    ASSERT_NE(nullptr, policy);
    EXPECT_EQ(utf::string(vmRoot.c_str()), policy->GetVMPath());
    EXPECT_EQ(policy, vm->GetPolicyState());
    // Unlike the getters above, asking for the movie makes nothing.
    EXPECT_EQ(nullptr, vm->GetMovie());
    // The leak checker sees whether the VM frees all of them.
    vm.reset();
}

TEST_F(CuiVMMembersTest, TheFullscreenManagerIsHeldWeakly)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(nullptr, vm->GetFullscreenMgr());
    auto mgr =
        std::make_unique<cui::FullscreenMgr>(std::vector<cui::Rect>{{0, 0, 800, 600}}, false);
    // The VM gets a plain pointer, and ownership stays with the test's unique_ptr.
    vm->SetFullscreenMgr(mgr.get());
    EXPECT_EQ(mgr.get(), vm->GetFullscreenMgr());
    // Nobody tells the VM to let go here: the manager's own end must clear the pointer, or the
    // getter would return a dangling address.
    mgr.reset();
    EXPECT_EQ(nullptr, vm->GetFullscreenMgr());
}

TEST_F(CuiVMMembersTest, SeamworkFollowsTheManagerTheSubclassSupplies)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_FALSE(vm->IsInSeamwork());
    auto seamwork = std::make_unique<SwitchableSeamworkMgr>(vm.get());
    // Kept because the move empties the local pointer, and the member it moves into has the base
    // type, which does not offer SetOn.
    SwitchableSeamworkMgr *mgr = seamwork.get();
    vm->seamwork = std::move(seamwork);
    // Having a manager is not enough; it must also be switched on.
    EXPECT_FALSE(vm->IsInSeamwork());
    mgr->SetOn(true);
    EXPECT_TRUE(vm->IsInSeamwork());
    // The qualified call skips the override and shows that the base class supplies no manager of
    // its own.
    EXPECT_EQ(nullptr, vm->cui::VM::GetSeamworkMgr());
}

TEST_F(CuiVMMembersTest, AttachingAConsoleForwardsItsSignalsAndDetachesTheOneBefore)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    std::string events;
    // Each slot appends its own word, so the string shows the order of the signals and how often
    // each came.
    vm->stateChanged.connect([&] { events += "state "; });
    vm->hotKeysChanged.connect([&] { events += "hotKeys "; });
    vm->statusMessageChanged.connect([&] { events += "message "; });
    vm->mksChanged.connect([&] { events += "mks "; });

    auto first = std::make_unique<cui::MKS>(nullptr, vm.get());
    EXPECT_EQ(utf::string((vmRoot + "mks/").c_str()), first->GetDUDOPath());
    vm->SetMKS(first.get());
    // Attaching announces everything a console can affect, once each, since listeners may hold
    // values from before it.
    EXPECT_EQ("state hotKeys message mks ", events);
    EXPECT_EQ(first.get(), vm->GetMKS());
    events.clear();
    // Grab state and window state both arrive as a message change, which is why four signals give
    // three different words.
    first->canGrabChanged.emit();
    first->hotKeyPrefixChanged.emit();
    first->grabStateChanged.emit();
    first->windowStateChanged.emit();
    EXPECT_EQ("state hotKeys message message ", events);

    auto second = std::make_unique<cui::MKS>(nullptr, vm.get());
    events.clear();
    vm->SetMKS(second.get());
    // The leading "mks" comes from detaching the first console; the other four are the same
    // sequence as a first attach.
    EXPECT_EQ("mks state hotKeys message mks ", events);
    events.clear();
    // The replaced console is still alive, so silence here proves that its signals were
    // disconnected.
    first->canGrabChanged.emit();
    EXPECT_EQ("", events);

    // Not the attached one: nothing changes.
    vm->ClearMKS(first.get());
    first.reset();
    EXPECT_EQ("", events);
    EXPECT_EQ(second.get(), vm->GetMKS());
    // The console's end detaches it.
    second.reset();
    // Detaching reports only the changed console, without the state, hot key and message signals
    // that attaching adds.
    EXPECT_EQ("mks ", events);
    EXPECT_EQ(nullptr, vm->GetMKS());
}

}  // namespace
