/*
 * Runs the start-up steps from one table and, for a process without a nib, puts a DUIController
 * between the application and the caller's delegate. The application object is created before the
 * steps run.
 */
#include "duiStubs.h"

#include <functional>

#include "appKitApplication.h"
#include "duiController.h"
#include "foundationValues.h"
#include "log.h"
#include "vm_assert.h"
#include "vmLocalization.h"

namespace {

const char *TextOf(NSString *text)
{
    // A null string stays null and is handed on to initLowLevel as such.
    return text != nullptr ? text->UTF8String().c_str() : nullptr;
}

}  // namespace

void DUIInitLibraries(NSString *logDirectory, NSString *briefName)
{
    NSAutoreleasePool pool;
    const char *folder = TextOf(logDirectory);
    const char *brief = TextOf(briefName);
    // In this order; the log exists from the first step on.
    const struct {
        const char *name;
        std::function<void()> run;
    } steps[] = {
        {"low-level libraries and log", [&] { DUIController::initLowLevel(folder, brief); }},
        {"localisation", [] { VMInitLocalization(); }},
        {"DUDO", [] { DUIController::initDUDO(); }},
        {"default preferences", [] { DUIController::initDefaultPreferences(); }},
        {"VM client", [] { DUIController::initVMClient(); }},
        {"automation host", [] { DUIController::initCastrel(); }},
    };
    int n = 1;
    for (const auto &step : steps) {
        step.run();
        // Logged once the step has returned, so the last such line names the last step completed.
        Log("Start-up %d: %s\n", n++, step.name);
    }
}

void DUIRunWithoutNib(id applicationDelegate, NSString *logDirectory, NSString *briefName)
{
    NSAutoreleasePool pool;
    NSApplication *application = NSApplication::sharedApplication();
    DUIInitLibraries(logDirectory, briefName);
    // The application does not own its delegate, so this reference keeps the controller alive for
    // the whole run.
    auto *controller = new DUIController;  // never released
    application->setDelegate(controller);
    controller->setDelegate(applicationDelegate);
}

void DUIStubWaitCallback(uintptr_t *)
{
    Panic("NOT_REACHED %s:%d\n", "apps/lib/dui/duiStubs", __LINE__);
}
