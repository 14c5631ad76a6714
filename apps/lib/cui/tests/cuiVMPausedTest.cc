// The pause state of a running VM through the automation library: the VM process answers pause
// and unpause with the paused event, which sets the VM's state word that GetIsPaused reads.
#include <signal.h>
#include <stdio.h>

#include "castrelVMRecordReplay.h"
#include "cuiVMMgrOpenedFixture.h"
#include "cuiVMPower.h"

namespace {

using castrel_test::InChild;

bool JobDone(QuibHandle job)
{
    Bool done = FALSE;
    return QuibJob_CheckCompletion(job, &done) != QUIB_OK || done;
}

class CuiVMPausedTest : public CuiVMMgrRunningTest {
protected:
    // Pauses or unpauses the VM and waits for the request to complete; its error.
    QuibError Request(cui::VM *vm, bool pause)
    {
        QuibHandle handle = vm->GetHandle().Get();
        QuibHandle job = pause ? QuibVM_Pause(handle, 0, 0, NULL, NULL)
                               : QuibVM_Unpause(handle, 0, 0, NULL, NULL);
        CHILD_CHECK(job != 0);
        CHILD_CHECK(RunUntil([&] { return JobDone(job); }));
        QuibError err = QuibJob_GetError(job);
        Quib_ReleaseHandle(job);
        return err;
    }
};

TEST_F(CuiVMPausedTest, PauseAndUnpauseReachGetIsPausedAndThePausedSignal)
{
    InChild([this] {
        PowerOnManaged();
        ConnectAutomation();
        Outcome outcome;
        OpenAndWait(outcome);
        cui::VM *vm = outcome.vm;
        CHILD_CHECK(vm->GetHandle().Get() != 0);
        CHILD_CHECK(!vm->GetIsPaused());
        int changes = 0;
        vm->pausedChanged.connect([&] { changes++; });

        // The event comes ahead of the reply on one socket, so once a request completes any
        // event it caused has been handled. A repeat leaves the state and sends none.
        struct Step {
            const char *name;
            bool pause;
            bool paused;
            int changes;
        } steps[] = {
            {"pause", true, true, 1},
            {"pause again", true, true, 1},
            {"unpause", false, false, 2},
            {"unpause again", false, false, 2},
        };
        for (const Step &step : steps) {
            QuibError err = Request(vm, step.pause);
            if (err != QUIB_OK || vm->GetIsPaused() != step.paused || changes != step.changes) {
                fprintf(stderr, "%s: error %d, paused %d, changes %d\n", step.name, (int)err,
                        (int)vm->GetIsPaused(), changes);
            }
            CHILD_CHECK(err == QUIB_OK);
            CHILD_CHECK(vm->GetIsPaused() == step.paused);
            CHILD_CHECK(changes == step.changes);
        }
    });
}

// A paused VM is resumed first; the suspend then goes on with the VM running.
TEST_F(CuiVMPausedTest, APowerOperationOfAPausedVMUnpausesItFirst)
{
    InChild([this] {
        PowerOnManaged();
        ConnectAutomation();
        Outcome outcome;
        OpenAndWait(outcome);
        cui::VM *vm = outcome.vm;
        CHILD_CHECK(Request(vm, true) == QUIB_OK && vm->GetIsPaused());
        std::vector<bool> pausedAtChange;
        vm->pausedChanged.connect([&] { pausedAtChange.push_back(vm->GetIsPaused()); });
        int done = 0;
        int aborted = 0;
        vm->PowerOp(
            cui::VMPower::OP_SUSPEND, 0, [&](bool, const cui::Error &) { aborted++; },
            [&] { done++; });
        CHILD_CHECK(RunUntil([&] { return done + aborted > 0; }));
        CHILD_CHECK(done == 1 && aborted == 0);
        CHILD_CHECK(pausedAtChange == std::vector<bool>{false});
        std::string log = home.path() + "/vms/vm1/ombrix.log";
        CHILD_CHECK(RunUntil([&] { return FileHasLine(log, "power request suspended"); }));
    });
}

// A pause whose VM object is closed before the VM process, stopped meanwhile, is killed: the
// failure reaches the caller without the VM object.
TEST_F(CuiVMPausedTest, APauseFailingAfterTheVMIsClosedStillAnswers)
{
    InChild([this] {
        PowerOnManaged();
        ConnectAutomation();
        Outcome outcome;
        OpenAndWait(outcome);
        int pid = 0;
        for (const std::string &line : ReadLines(home.path() + "/vms/vm1/ombrix.log")) {
            if (sscanf(line.c_str(), "process %d", &pid) == 1) {
                break;
            }
        }
        CHILD_CHECK(pid > 0);
        CHILD_CHECK(kill(pid, SIGSTOP) == 0);
        int done = 0;
        int aborted = 0;
        outcome.vm->SetIsPaused(
            true, [&](bool, const cui::Error &) { aborted++; }, [&] { done++; });
        delete outcome.vm;
        CHILD_CHECK(kill(pid, SIGKILL) == 0);
        CHILD_CHECK(RunUntil([&] { return done + aborted > 0; }));
        CHILD_CHECK(aborted == 1 && done == 0);
    });
}

}  // namespace
