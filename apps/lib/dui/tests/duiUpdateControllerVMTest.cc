// An update's installation with VMs the host services manage and the VM process stand-in
// runs: once the user confirms, the running VMs are suspended (or powered off) before the
// update installs, and one that cannot be powered down cancels it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "duiDocumentController.h"
#include "duiUpdateController.h"
#include "duiUpdateTestSupport.h"
#include "duiUpdateWindowController.h"
#include "duiVM.h"
#include "logCapture.h"
#include "preference.h"
#include "sysctl.h"
#include "vmDocumentHome.h"

using duiUpdateTest::Delegate;
using duiUpdateTest::ServedRepository;

namespace {

const char kApplication[] = "com.ombrix.halvar.application";

class DuiUpdateControllerVMTest : public VMDocumentTest {};

// Follows one VM through a whole successful update. Power state 1 is running here and 3 is
// suspended, so the VM must still be at 1 while the window waits and at 3 once the delegate has
// heard "done".
TEST_F(DuiUpdateControllerVMTest, ConfirmingSuspendsTheRunningVMFirst)
{
    // The body runs in a child process, so the driver state, process table and shared controllers
    // it changes end with the child. Returning 0 is its report of success.
    const int status = ombrix::test::RunInChild([&] {
        NSAutoreleasePool childPool;
        ombrix::test::LogCapture log;
        // Left empty: no process of the host can count as a running VM or application during the
        // test.
        duiUpdateTest::ProcessTable processes;
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        ServedRepository repository(home.path());
        CHILD_REQUIRE(repository.started());
        // The repository serves only the tools bulletin when constructed; the product's has to be
        // added for 3.1.0 to be there to download.
        repository.Serve(std::string(duiUpdateTest::kToolsBulletin) + "," +
                         duiUpdateTest::kProductBulletin);
        repository.SetReceipt(kApplication, "2.0.1.77");
        StartDocument("up", {}, "");
        CompleteOpen(document);
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        vm->setPowerState(1, false);
        CHILD_REQUIRE(Reaches(1));
        DUIUpdateController *controller = new DUIUpdateController;
        DUIUpdateWindowController *window = DUIUpdateController::updateWindow();
        window->updateRemindLater();
        Delegate delegate;
        controller->installUpdate(NSString::stringWithUTF8String("3.1.0"), 4242, &delegate,
                                  sel_registerName("aborted:"), sel_registerName("done:"),
                                  NSMutableDictionary::dictionary());
        // Downloaded, the installation waits for the user.
        CHILD_REQUIRE(Wait([&] {
            // The window is shared, so its state alone does not tell whose prompt it shows; the
            // target ties the prompt to this controller.
            return window->state() == DUIUpdateWindowController::StateConfirming &&
                   window->prompt().target == controller->trackableProxy();
        }));
        // Nothing is powered down before the user confirms.
        Passes(10);
        CHILD_REQUIRE(vm->powerState() == 1);
        // Stands in for the user's click: the prompt's own selector goes to the prompt's own
        // target, the controller's proxy.
        NSSend(window->prompt().target, window->prompt().doneSelector);
        CHILD_REQUIRE(controller->isInstallInProgress());
        CHILD_REQUIRE(Wait([&] { return !delegate.ends.empty(); }));
        CHILD_REQUIRE(Wait([&] { return !vm->isPowerStateTransitioning(); }));
        // Gives a second, unwanted callback time to arrive before the exact comparison with a
        // single "done".
        Passes(20);
        CHILD_REQUIRE(delegate.ends == std::vector<std::string>{"done"});
        CHILD_REQUIRE(vm->powerState() == 3);
        CHILD_REQUIRE(log.count(ServedRepository::kMade) == 1 &&
                      repository.Receipt(kApplication) == "3.1.0.4242");
        CHILD_REQUIRE(!controller->isInstallInProgress());
        CHILD_REQUIRE(log.count(": Suspending \"up\" at path ") == 1);
        controller->release();
        DUIDocumentController::sharedDocumentController()->removeDocument(document);
        LeaveNothingRunning();
        fflush(nullptr);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

// "off" refuses to power down while "up" suspends normally. The refusal must end the installation
// exactly once, and the end of the other VM's suspend must neither revive it nor report again.
TEST_F(DuiUpdateControllerVMTest, AVMThatFailsToPowerDownCancelsOnceAndTheOtherChangesNothing)
{
    const int status = ombrix::test::RunInChild([&] {
        NSAutoreleasePool childPool;
        ombrix::test::LogCapture log;
        duiUpdateTest::ProcessTable processes;
        Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
        ServedRepository repository(home.path());
        CHILD_REQUIRE(repository.started());
        repository.Serve(std::string(duiUpdateTest::kToolsBulletin) + "," +
                         duiUpdateTest::kProductBulletin);
        repository.SetReceipt(kApplication, "2.0.1.77");
        // "off" cannot be suspended and refuses its power-off; "up" suspends.
        StartDocument("off", {"ombrix.test.revertInUse=1"}, "suspend.disabled = \"TRUE\"\n");
        CompleteOpen(document);
        // The next StartDocument replaces vm, document and bundle, so the first VM's are kept for
        // the checks and the cleanup.
        DUIVM *refusing = vm;
        DUIDocument *refusingDocument = document;
        Bundle refusingBundle = bundle;
        StartDocument("up", {}, "");
        CompleteOpen(document);
        DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
        documents->addDocument(refusingDocument);
        documents->addDocument(document);
        for (DUIVM *each : {refusing, vm}) {
            each->setPowerState(1, false);
        }
        // Both VMs must be settled as well as at state 1, or the update would meet one still in
        // transition.
        CHILD_REQUIRE(Wait([&] {
            return refusing->powerState() == 1 && vm->powerState() == 1 &&
                   !refusing->isPowerStateTransitioning() && !vm->isPowerStateTransitioning();
        }));
        // Confirms that the configuration line took effect; otherwise "off" could be suspended and
        // its refusal to power off would never be reached.
        CHILD_REQUIRE(refusing->isSuspendDisabled());
        DUIUpdateController *controller = new DUIUpdateController;
        DUIUpdateWindowController *window = DUIUpdateController::updateWindow();
        Delegate delegate;
        controller->installUpdate(NSString::stringWithUTF8String("3.1.0"), 4242, &delegate,
                                  sel_registerName("aborted:"), sel_registerName("done:"),
                                  NSMutableDictionary::dictionary());
        CHILD_REQUIRE(Wait([&] {
            return window->state() == DUIUpdateWindowController::StateConfirming &&
                   window->prompt().target == controller->trackableProxy();
        }));
        // The VM model asks before it powers "off" off; the user agrees.
        dialogs.Script({{0}});
        // The scripted answer has to be in place before this send, which starts the powering down
        // that asks the question.
        NSSend(window->prompt().target, window->prompt().doneSelector);
        CHILD_REQUIRE(Wait([&] { return !delegate.ends.empty(); }));
        // The cancellation can reach the delegate while "up" is still suspending, so the VMs are
        // waited for separately.
        CHILD_REQUIRE(Wait([&] {
            return !vm->isPowerStateTransitioning() && !refusing->isPowerStateTransitioning();
        }));
        // The other VM's later state change leads to nothing.
        Passes(40);
        // Only the VM model's question went to the VM's dialogs: the refusal is shown once,
        // by the update controller.
        CHILD_REQUIRE(dialogs.dialogs().size() == 1 && dialogs.dialogs()[0]->kind == "squestion");
        // Delegate writes "cancelled: " only when the abort's context carries a true cancelled
        // flag, and "failed: " otherwise. Comparing the whole vector also rules out a second
        // ending.
        CHILD_REQUIRE(delegate.ends ==
                      std::vector<std::string>{"cancelled: User canceled download"});
        CHILD_REQUIRE(log.count(": failed to power down ") == 1);
        CHILD_REQUIRE(log.count(": Powering off \"off\" at path ") == 1);
        CHILD_REQUIRE(log.count(": Suspending \"up\" at path ") == 1);
        // The unchanged receipt shows that the downloaded package was never installed.
        CHILD_REQUIRE(log.count(ServedRepository::kMade) == 1 &&
                      repository.Receipt(kApplication) == "2.0.1.77");
        // Cancelling does not resume a VM already suspended for the update: "up" stays at 3, while
        // "off" is still running at 1.
        CHILD_REQUIRE(vm->powerState() == 3);
        CHILD_REQUIRE(refusing->powerState() == 1);
        CHILD_REQUIRE(!controller->isInstallInProgress() && !controller->isUpdateInProgress());
        controller->release();
        documents->removeDocument(document);
        documents->removeDocument(refusingDocument);
        LeaveNothingRunning();
        // LeaveNothingRunning works on the fixture's current VM, so the first one is put back and
        // the cleanup runs again for it.
        vm = refusing;
        bundle = refusingBundle;
        LeaveNothingRunning();
        fflush(nullptr);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

}  // namespace
