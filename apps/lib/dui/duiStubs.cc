#include "duiStubs.h"

#include "appKitApplication.h"
#include "duiController.h"
#include "foundationValues.h"
#include "vm_assert.h"
#include "vmLocalization.h"

namespace {

const char *TextOf(NSString *text)
{
    return text != nullptr ? text->UTF8String().c_str() : nullptr;
}

}  // namespace

void DUIInitLibraries(NSString *logDirectory, NSString *briefName)
{
    NSAutoreleasePool pool;
    DUIController::initLowLevel(TextOf(logDirectory), TextOf(briefName));
    VMInitLocalization();
    DUIController::initDUDO();
    DUIController::initDefaultPreferences();
    DUIController::initVMClient();
    DUIController::initCastrel();
}

void DUIRunWithoutNib(id applicationDelegate, NSString *logDirectory, NSString *briefName)
{
    NSAutoreleasePool pool;
    NSApplication *application = NSApplication::sharedApplication();
    DUIInitLibraries(logDirectory, briefName);
    auto *controller = new DUIController;  // never released
    application->setDelegate(controller);
    controller->setDelegate(applicationDelegate);
}

void DUIStubWaitCallback(uintptr_t *)
{
    Panic("NOT_REACHED %s:%d\n", "apps/lib/dui/duiStubs", __LINE__);
}
