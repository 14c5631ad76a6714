// The power aspect of a VM on a remote server: state, availability and transitions follow the
// managed object; operations are the server's calls.
#include <gtest/gtest.h>

#include "cuiProgressMgr.h"
#include "cuiRemoteVMFixture.h"
#include "cuiVMPowerQOR.h"
#include "logCapture.h"

namespace {

using namespace remotevm;
using cui::VMPower;
using ombrix::test::LogCapture;

// How one operation ended.
struct Outcome {
    bool done = false;
    bool aborted = false;
    bool cancelled = false;
    std::string message;
    bool Ended() const { return done || aborted; }
    cui::DoneSlot Done()
    {
        return [this] { done = true; };
    }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted = true;
            cancelled = c;
            message = e.what();
        };
    }
};

class CuiVMPowerQORTest : public RemoteVMTest {
protected:
    VMPower &Power()
    {
        if (vm.GetPower() == nullptr) {
            vm.SetPower(std::make_unique<cui::VMPowerQOR>(server.Wrapped(), &vm));
        }
        return *vm.GetPower();
    }
    // The calls the server got, by name.
    int Calls(const char *call) { return gmorel_test_count_calls(server.vm, call); }
    size_t Progresses() { return vm.GetProgressMgr()->GetProgresses().size(); }

    ServerVM server;
    TestVM vm;
};

TEST_F(CuiVMPowerQORTest, DisabledMethodsTakeTheirOperationsAway)
{
    struct Case {
        std::vector<std::string> disabled;
        bool on, off, reset, suspend;
    } cases[] = {
        {{}, true, true, true, true},
        {{"ResetVM_Task"}, true, true, false, true},
        {{"PowerOnVM_Task", "SuspendVM_Task", "RebootGuest"}, false, true, true, false},
        {{"PowerOffVM_Task", "PowerOnVM_Task", "ResetVM_Task", "SuspendVM_Task"},
         false,
         false,
         false,
         false},
    };
    VMPower &power = Power();
    EXPECT_TRUE(power.CanPowerOn() && power.CanPowerOff() && power.CanReset() &&
                power.CanSuspend());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disabled.size());
        SetTexts(server.vm, "disabledMethod", c.disabled);
        EXPECT_EQ(c.on, power.CanPowerOn());
        EXPECT_EQ(c.off, power.CanPowerOff());
        EXPECT_EQ(c.reset, power.CanReset());
        EXPECT_EQ(c.suspend, power.CanSuspend());
    }
}

TEST_F(CuiVMPowerQORTest, TheStateFollowsTheRunTimeAndStoppingIsReportedOnlyAtRest)
{
    g_object_set(server.vm, "runtime", nullptr, nullptr);
    VMPower &power = Power();
    EXPECT_EQ(VMPower::STATE_OFF, power.GetState());
    int *changes = Count(power.stateChanged);
    int *stopped = Count(power.closeRequested);

    GObject *runtime = New(tessel_qor_virtual_machine_runtime_info_get_type());
    g_object_set(runtime, "powerState", 1, nullptr);
    SetTaking(server.vm, "runtime", runtime);
    EXPECT_EQ(VMPower::STATE_ON, power.GetState());
    EXPECT_EQ(1, *changes);
    EXPECT_EQ(0u, scheduler->Pending());

    g_object_set(runtime, "powerState", 0, nullptr);
    EXPECT_EQ(2, *changes);
    EXPECT_EQ(0, *stopped);
    ASSERT_TRUE(RunUntil([&] { return *stopped == 1; }));

    // Suspended with a power task still running: no stop.
    g_object_set(runtime, "powerState", 1, nullptr);
    server.SetTasks({NewTask("task-7-qor.VirtualMachine.suspend-1", 1)});
    g_object_set(runtime, "powerState", 2, nullptr);
    EXPECT_EQ(VMPower::STATE_SUSPENDED, power.GetState());
    EXPECT_EQ(4, *changes);
    EXPECT_EQ(0u, scheduler->Pending());

    // A state outside the table is logged and changes nothing.
    LogCapture log;
    g_object_set(runtime, "powerState", 7, nullptr);
    EXPECT_EQ(VMPower::STATE_SUSPENDED, power.GetState());
    EXPECT_EQ(4, *changes);
    EXPECT_TRUE(log.contains("power state 7")) << log.text();
}

TEST_F(CuiVMPowerQORTest, TheFirstPowerTaskIsFollowedUntilItEnds)
{
    GObject *shutdown = NewTask("haTask-1-qor.VirtualMachine.shutdownGuest-11", 1);
    GObject *powerOn = NewTask("haTask-2-qor.VirtualMachine.powerOn-12", 0);
    server.SetTasks({NewTask("haTask-0-qor.VirtualMachine.rename-10", 1), g_object_ref(shutdown),
                     g_object_ref(powerOn)});
    VMPower &power = Power();
    int *transitions = Count(power.requestedStateChanged);
    EXPECT_EQ(VMPower::STATE_OFF, power.GetRequestedState());
    EXPECT_TRUE(power.IsChanging());

    // Changes of the list are not looked at while a task is followed.
    server.SetTasks({g_object_ref(powerOn)});
    EXPECT_EQ(VMPower::STATE_OFF, power.GetRequestedState());

    // Its end clears the transition and picks up the next one.
    SetTaskState(shutdown, 2);
    EXPECT_EQ(2, *transitions);
    EXPECT_EQ(VMPower::STATE_ON, power.GetRequestedState());
    EXPECT_TRUE(power.IsChanging());

    // An unknown task state is logged; a failed task ends the transition as well.
    LogCapture log;
    SetTaskState(powerOn, 9);
    EXPECT_TRUE(power.IsChanging());
    EXPECT_TRUE(log.contains("task state 9")) << log.text();
    SetTaskState(powerOn, 3);
    EXPECT_FALSE(power.IsChanging());
    EXPECT_EQ(3, *transitions);
    g_object_unref(shutdown);
    g_object_unref(powerOn);
}

TEST_F(CuiVMPowerQORTest, ATaskFoundFinishedIsDroppedSilently)
{
    server.SetTasks({NewTask("haTask-3-qor.VirtualMachine.reset-13", 2)});
    VMPower &power = Power();
    EXPECT_FALSE(power.IsChanging());
    EXPECT_EQ(VMPower::STATE_ON, power.GetRequestedState());
    int *transitions = Count(power.requestedStateChanged);
    server.SetTasks({NewTask("haTask-4-qor.VirtualMachine.standbyGuest-14", 0)});
    EXPECT_TRUE(power.IsChanging());
    EXPECT_EQ(VMPower::STATE_SUSPENDED, power.GetRequestedState());
    EXPECT_EQ(1, *transitions);
}

TEST_F(CuiVMPowerQORTest, OperationsCallTheServerAndHardOnesShowABlockingProgress)
{
    struct Case {
        int op, option;
        const char *call;
        const char *text;  // none: no progress
    } cases[] = {
        {VMPower::OP_POWER_ON, VMPower::OPTION_HARD, "powerOn", "Powering on..."},
        {VMPower::OP_POWER_ON, VMPower::OPTION_SOFT, "powerOn", "Powering on..."},
        {VMPower::OP_POWER_OFF, VMPower::OPTION_HARD, "powerOff", "Powering off..."},
        {VMPower::OP_POWER_OFF, VMPower::OPTION_SOFT, "shutdownGuest", nullptr},
        {VMPower::OP_SUSPEND, VMPower::OPTION_HARD, "suspend", "Suspending..."},
        {VMPower::OP_SUSPEND, VMPower::OPTION_SOFT, "standbyGuest", nullptr},
        {VMPower::OP_RESET, VMPower::OPTION_HARD, "reset", "Resetting..."},
        {VMPower::OP_RESET, VMPower::OPTION_SOFT, "rebootGuest", nullptr},
    };
    VMPower &power = Power();
    vm.GetProgressMgr()->progressAdded.connect(
        [](const cui::progress::Progress::Ref &p) { EXPECT_TRUE(p->IsBlocking()); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        int before = Calls(c.call);
        std::vector<std::string> texts;
        sigc::connection added = vm.GetProgressMgr()->progressAdded.connect(
            [&](const cui::progress::Progress::Ref &p) { texts.push_back(p->GetText().c_str()); });
        Outcome outcome;
        power.DoPowerOp(c.op, c.option, false, outcome.Abort(), outcome.Done());
        ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        added.disconnect();
        EXPECT_TRUE(outcome.done) << outcome.message;
        EXPECT_EQ(before + 1, Calls(c.call));
        EXPECT_EQ(c.text != nullptr ? std::vector<std::string>{c.text} : std::vector<std::string>{},
                  texts);
    }
    // Done progresses leave the manager; neither the state nor the transition moved.
    EXPECT_EQ(0u, Progresses());
    EXPECT_EQ(VMPower::STATE_OFF, power.GetState());
    EXPECT_FALSE(power.IsChanging());
}

TEST_F(CuiVMPowerQORTest, ARefusedPowerOnAbortsWithTheServersMessageAndStops)
{
    VMPower &power = Power();
    int *stopped = Count(power.closeRequested);
    gmorel_test_fail_next(server.vm, "powerOn", "The host has not enough memory.", FALSE);
    Outcome outcome;
    power.DoPowerOp(VMPower::OP_POWER_ON, VMPower::OPTION_HARD, false, outcome.Abort(),
                    outcome.Done());
    ASSERT_TRUE(RunUntil([&] { return outcome.Ended() && *stopped == 1; }));
    EXPECT_TRUE(outcome.aborted);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ("The host has not enough memory.", outcome.message);

    gmorel_test_fail_next(server.vm, "powerOff", "Cancelled.", TRUE);
    Outcome cancelled;
    power.DoPowerOp(VMPower::OP_POWER_OFF, VMPower::OPTION_HARD, false, cancelled.Abort(),
                    cancelled.Done());
    ASSERT_TRUE(RunUntil([&] { return cancelled.Ended(); }));
    EXPECT_TRUE(cancelled.cancelled);
}

TEST_F(CuiVMPowerQORTest, OperationsWithoutAServerCounterpartAbortAtOnce)
{
    struct Case {
        const char *name;
        int op, option;
        bool paused;
    } cases[] = {
        {"start paused", VMPower::OP_POWER_ON, VMPower::OPTION_HARD, true},
        {"resume", VMPower::OP_RESUME, VMPower::OPTION_HARD, false},
        {"fast suspend", VMPower::OP_FAST_SUSPEND, VMPower::OPTION_SOFT, false},
        {"softness 2", VMPower::OP_POWER_OFF, 2, false},
        {"softness -1", VMPower::OP_RESET, -1, false},
        {"operation 9", 9, VMPower::OPTION_HARD, false},
    };
    VMPower &power = Power();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        power.DoPowerOp(c.op, c.option, c.paused, outcome.Abort(), outcome.Done());
        EXPECT_TRUE(outcome.aborted);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_NE("", outcome.message);
    }
    for (const char *call : {"powerOn", "powerOff", "reset", "suspend", "shutdownGuest"}) {
        EXPECT_EQ(0, Calls(call)) << call;
    }
    Outcome screenshot;
    power.GetScreenshot(screenshot.Abort(), [](const std::vector<cui::Screenshot> &) {
        ADD_FAILURE() << "no screenshots here";
    });
    EXPECT_TRUE(screenshot.aborted);
    EXPECT_DEATH(power.SetPowerOptions({}, {}), "NOT_IMPLEMENTED .*cuiVMPowerQOR");
}

}  // namespace
