// A VM's cached power-operation state, busy test and button texts, on a VM the host services
// manage, with the VM process's nodes set as the process would.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cuiLocalVMFixture.h"
#include "logCapture.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"

namespace {

using cui::VM;

// Checks how a VM object turns its power state, a pending request and its busy sources into button
// states, capabilities and texts. The tests write the nodes and then wait in RunUntil, because the
// object recomputes its cached values only when a change reaches it through the loop. UI busy
// calls are the exception: they act on the object directly and are checked at once. States that
// may pass quickly are caught by taking a snapshot at each signal and searching the snapshots
// afterwards.
const int kOff = VM::ACTION_UNAVAILABLE, kAvail = VM::ACTION_AVAILABLE, kPend = VM::ACTION_PENDING,
          kCur = VM::ACTION_CURRENT;

class CuiVMPowerOpStateTest : public CuiLocalVMTest {
protected:
    // What the UI reads off the VM at one moment.
    struct Shown {
        int on, off, suspend;
        bool canReset, poweredOn, active, busy;
        // Compares whole snapshots, so values that were right at different moments do not add up
        // to a match.
        bool operator==(const Shown &) const = default;
        // Used for the failure message: the three action states as numbers, followed by the flags
        // that are true.
        std::string Text() const
        {
            return std::to_string(on) + std::to_string(off) + std::to_string(suspend) +
                   (canReset ? " reset" : "") + (poweredOn ? " on" : "") +
                   (active ? " active" : "") + (busy ? " busy" : "");
        }
    };
    // busy: GetBusy with mask, or with every source for an empty mask.
    Shown Show(unsigned mask)
    {
        // The mask decides what busy means in a snapshot. A case with mask 0 asks about all
        // sources and expects none; a case with its own mask asks about that source alone and
        // expects it to be busy.
        return {vm->GetPowerOnActionState(),
                vm->GetPowerOffActionState(),
                vm->GetSuspendActionState(),
                vm->CanReset(),
                vm->IsPoweredOn(),
                vm->IsActive(),
                vm->GetBusy(mask != 0 ? mask : 0x1f, false)};
    }
    // Turns the node's text into the state the power back-end should reach; a text other than the
    // two named counts as off.
    static int Reported(const std::string &state)
    {
        return state == "poweredOn"   ? cui::VMPower::STATE_ON
               : state == "suspended" ? cui::VMPower::STATE_SUSPENDED
                                      : cui::VMPower::STATE_OFF;
    }
};

TEST_F(CuiVMPowerOpStateTest, TheActionStatesFollowPowerStateRequestsAndBusySources)
{
    struct Case {
        const char *name;
        const char *state;      // "rux/execState/val"
        const char *requested;  // the value of a request; null: none
        bool dudoBusy;          // "status" reads "busy"
        bool vmhsJob;           // an element of "vmhsBusy/#"
        int cuiBusy;            // BeginCuiBusy calls
        bool suspendDisabled;
        int on, off, suspend;
        bool canReset, poweredOn, active;
        unsigned busyMask;  // GetBusy with this mask is true
    };
    // kOff means that the action is unavailable, not that the VM is off. For example, with the
    // state poweredOn and a request for poweredOff, power-off is kPend and the other two actions
    // are kOff; the VM no longer counts as powered on or resettable, but it is active.
    const Case cases[] = {
        {"off", "poweredOff", nullptr, false, false, 0, false, kAvail, kCur, kOff, false, false,
         false, 0},
        {"suspended", "suspended", nullptr, false, false, 0, false, kAvail, kOff, kCur, false,
         false, false, 0},
        {"on", "poweredOn", nullptr, false, false, 0, false, kCur, kAvail, kAvail, true, true, true,
         0},
        {"power-on pending from off", "poweredOff", "poweredOn", false, false, 0, false, kPend,
         kOff, kOff, false, false, true, VM::BUSY_POWER},
        {"power-off pending from on", "poweredOn", "poweredOff", false, false, 0, false, kOff,
         kPend, kOff, false, false, true, VM::BUSY_POWER},
        {"suspend pending", "poweredOn", "suspended", false, false, 0, false, kOff, kOff, kPend,
         false, false, true, VM::BUSY_POWER},
        {"off with a host-services job", "poweredOff", nullptr, false, true, 0, false, kOff, kCur,
         kOff, false, false, false, VM::BUSY_VMHS},
        {"on while the UI is busy", "poweredOn", nullptr, false, false, 1, false, kCur, kOff, kOff,
         false, true, true, VM::BUSY_CUI},
        {"on while the process is busy", "poweredOn", nullptr, true, false, 0, false, kCur, kOff,
         kOff, false, true, true, VM::BUSY_DUDO},
        {"on with suspend disabled", "poweredOn", nullptr, false, false, 0, true, kCur, kAvail,
         kOff, true, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh VM, so nodes, requests and busy counts of the case before do not
        // carry over. The calls pair up with the SetUp before the test and the TearDown after it.
        TearDown();
        SetUp();
        // Read at the next recomputation, which the power state brings.
        if (c.suspendDisabled) {
            ASSERT_EQ(DUDO_S_OK, SetNode("rux/cfgState/val/suspendDisabled", "1"));
        }
        ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", c.state));
        // The starting state has to arrive before recording begins, or a request could be judged
        // against the state before it.
        ASSERT_TRUE(RunUntil([&] { return vm->GetPower()->GetState() == Reported(c.state); }));
        // A pending request lasts only until the host services answer it: every state the
        // VM shows is recorded and the expected one looked for among them.
        std::vector<Shown> shown;
        auto record = [&] { shown.push_back(Show(c.busyMask)); };
        vm->stateChanged.connect(record);
        vm->activeChanged.connect(record);
        // Cases that change nothing further may bring no signal, so the present state is recorded
        // by hand.
        record();
        if (c.requested != nullptr) {
            Request(c.requested);
        }
        if (c.dudoBusy) {
            ASSERT_EQ(DUDO_S_OK, SetNode("status", "busy"));
        }
        if (c.vmhsJob) {
            ASSERT_EQ(DUDO_S_OK, SetNode("vmhsBusy/#1/cmdName", "test"));
        }
        for (int i = 0; i < c.cuiBusy; i++) {
            vm->BeginCuiBusy();
        }
        // The last member, busy, is expected exactly when the case names a mask.
        const Shown expected{c.on,        c.off,    c.suspend,      c.canReset,
                             c.poweredOn, c.active, c.busyMask != 0};
        auto seen = [&] { return std::find(shown.begin(), shown.end(), expected) != shown.end(); };
        EXPECT_TRUE(RunUntil(seen))
            << "last shown: " << (shown.empty() ? "none" : shown.back().Text());
        // An empty mask asks about no source, so the answer is false even in the cases where the
        // VM is busy.
        EXPECT_FALSE(vm->GetBusy(0, false));
    }
}

// A VM whose power back-end reports no state it knows.
class StatelessVM : public VM {
public:
    StatelessVM() : VM("/vm/#none/") {}
    using VM::UpdatePowerOpState;
};

TEST_F(CuiVMPowerOpStateTest, APowerStateOutsideOneToThreeMakesEveryOperationUnavailable)
{
    StatelessVM stateless;
    // The recomputation is called directly, through the name the subclass makes public, instead of
    // being waited for.
    stateless.UpdatePowerOpState();
    EXPECT_EQ(kOff, stateless.GetPowerOnActionState());
    EXPECT_EQ(kOff, stateless.GetPowerOffActionState());
    EXPECT_EQ(kOff, stateless.GetSuspendActionState());
    EXPECT_FALSE(stateless.CanReset());
    EXPECT_FALSE(stateless.IsPoweredOn());
    // The off and suspended VMs in the table above are inactive, whereas a VM in an unknown state
    // counts as active.
    EXPECT_TRUE(stateless.IsActive());
}

TEST_F(CuiVMPowerOpStateTest, StartingAPowerOperationFromOffMakesTheVMActive)
{
    ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", "poweredOff"));
    // Power-off being the current action means that the VM has settled as off, which the inactive
    // check after it relies on.
    ASSERT_TRUE(RunUntil([&] { return vm->GetPowerOffActionState() == kCur; }));
    EXPECT_FALSE(vm->IsActive());
    int activeChanges = 0;
    vm->activeChanged.connect([&] { activeChanges++; });
    Request("poweredOn");
    ASSERT_TRUE(RunUntil([&] { return vm->GetPowerOnActionState() == kPend; }));
    // The request alone makes the VM active, before the process reports that it is on, and the
    // signal comes once for it.
    EXPECT_TRUE(vm->IsActive());
    EXPECT_EQ(1, activeChanges);
}

TEST_F(CuiVMPowerOpStateTest, TheUIBusyCountNeverGoesBelowZero)
{
    int changes = 0;
    vm->stateChanged.connect([&] { changes++; });
    ombrix::test::LogCapture log;
    // An end without a begin leaves the count at zero and sends no signal, but it is logged.
    vm->EndCuiBusy();
    EXPECT_EQ(0u, vm->GetCuiBusyCount());
    EXPECT_EQ(0, changes);
    EXPECT_NE(std::string::npos, log.text().find("EndCuiBusy"));
    vm->BeginCuiBusy();
    EXPECT_TRUE(vm->GetBusy(VM::BUSY_CUI, false));
    vm->EndCuiBusy();
    EXPECT_FALSE(vm->GetBusy(VM::BUSY_CUI, false));
    // The unmatched end sent none, so all four signals come from the begin and end pair after it.
    EXPECT_EQ(4, changes);
}

TEST_F(CuiVMPowerOpStateTest, TheBusySourceFoundIsLogged)
{
    vm->BeginCuiBusy();
    ombrix::test::LogCapture log;
    // Two sources are asked about and only the UI is busy, so the log names the one that was
    // found.
    EXPECT_TRUE(vm->GetBusy(VM::BUSY_DUDO | VM::BUSY_CUI, true));
    EXPECT_NE(std::string::npos, log.text().find("VM::GetBusy - BUSY_CUI\n"));
    // The UI is still busy, but a source outside the mask does not count.
    EXPECT_FALSE(vm->GetBusy(VM::BUSY_DUDO, true));
    vm->EndCuiBusy();
}

TEST_F(CuiVMPowerOpStateTest, ButtonTextsFollowTheConfiguredPowerTypeAndTheSuspendState)
{
    ASSERT_EQ(DUDO_S_OK, SetNode("rux/cfgState/val/powerType/powerOff", "soft"));
    ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", "suspended"));
    // Resume texts depend on the suspended state, so the table is checked only after the VM has
    // taken it up.
    ASSERT_TRUE(RunUntil([&] { return vm->GetSuspendActionState() == kCur; }));
    struct Case {
        VM *vm;
        int op, option;
        const char *tooltip, *label;
    };
    VM *v = vm.get();
    // Option 2 takes the configured type and option 3 the opposite one. The VM is configured as
    // soft, so its power-off reads "Shut Down" with 2 and "Power Off" with 3. Operations 0 and 6
    // lie outside the known range and give empty texts.
    const Case cases[] = {
        // Without a VM, options 2 and 3 resolve against "hard" and 1 never reads as resume.
        {nullptr, 1, 2, "Power on this virtual machine", "Power On"},
        {nullptr, 1, 3, "Start up this guest operating system", "Start Up"},
        {nullptr, 4, 0, "Resume this virtual machine", "Resume"},
        {nullptr, 2, 1, "Shut down this guest operating system", "Shut Down"},
        {nullptr, 3, 0, "Suspend this virtual machine", "Suspend"},
        {nullptr, 5, 1, "Restart this guest operating system", "Restart"},
        {nullptr, 5, 0, "Reset this virtual machine", "Reset"},
        {nullptr, 0, 0, "", ""},
        {nullptr, 6, 0, "", ""},
        // A suspended VM's power-on is a resume.
        {v, 1, 0, "Resume this virtual machine", "Resume"},
        {v, 2, 2, "Shut down this guest operating system", "Shut Down"},
        {v, 2, 3, "Power off this virtual machine", "Power Off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vm ? "vm " : "") << c.op << " " << c.option);
        EXPECT_EQ(c.tooltip, std::string(VM::GetPowerOpTooltip(c.vm, c.op, c.option).c_str()));
        EXPECT_EQ(c.label, std::string(VM::GetPowerOpShortLabel(c.vm, c.op, c.option).c_str()));
    }
    // 1 is the soft type and 0 the hard one: configured as soft, option 2 gives 1 and option 3
    // gives 0. Options 0 and 7 come back unchanged.
    EXPECT_EQ(1, VM::ResolvePowerType(v, 2, 2));
    EXPECT_EQ(0, VM::ResolvePowerType(v, 2, 3));
    EXPECT_EQ(0, VM::ResolvePowerType(nullptr, 2, 0));
    EXPECT_EQ(7, VM::ResolvePowerType(nullptr, 2, 7));
}

TEST_F(CuiVMPowerOpStateTest, CapabilitiesFollowThePowerStateAndTheBusySources)
{
    ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", "poweredOff"));
    ASSERT_TRUE(RunUntil([&] { return vm->GetPowerOffActionState() == kCur; }));
    EXPECT_TRUE(vm->IsIdleAndServerReady());
    EXPECT_FALSE(vm->CanToggleToolsInstall());
    EXPECT_FALSE(vm->CanStartMovie());
    // No console is attached.
    EXPECT_FALSE(vm->CanSendCtrlAltDel());
    EXPECT_FALSE(vm->CanUseConsole());
    // The VM stays off, so what differs from the idle checks above is the host-services job.
    ASSERT_EQ(DUDO_S_OK, SetNode("vmhsBusy/#1/cmdName", "test"));
    ASSERT_TRUE(RunUntil([&] { return vm->GetBusy(VM::BUSY_VMHS, false); }));
    EXPECT_FALSE(vm->IsIdleAndServerReady());
    EXPECT_FALSE(vm->CanDeleteVM());
    EXPECT_FALSE(vm->CanUpgradeVirtualHW());
    ASSERT_EQ(DUDO_S_OK, SetNode("rux/execState/val", "poweredOn"));
    ASSERT_EQ(DUDO_S_OK, UnsetNode("vmhsBusy/#1"));
    // The two changes reach the VM separately, so both are awaited before the capabilities are
    // read.
    ASSERT_TRUE(RunUntil([&] { return vm->IsPoweredOn() && !vm->GetBusy(VM::BUSY_VMHS, false); }));
    EXPECT_TRUE(vm->CanToggleToolsInstall());
    // The job is gone again, so the VM being on is what now differs from the idle VM at the start.
    EXPECT_FALSE(vm->CanUnregister());
    EXPECT_FALSE(vm->CanDeleteVM());
}

}  // namespace
