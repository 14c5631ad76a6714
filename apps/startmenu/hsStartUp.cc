#include "hsStartUp.h"

#include "appKitApplication.h"
#include "carbonProcesses.h"
#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "hsController.h"
#include "hsLog.h"
#include "vmExceptionHandler.h"
#include "vmipcPrefs.h"

int StartMenuBaseStartUp(const char *, int)
{
    return -1;
}

void StartMenuBaseShutDown(void) {}

void StartMenuStartUp(void)
{
    NSAutoreleasePool pool;
    NSBundle_SetMainBundleIdentifier(VMStartMenuBundleIdentifier);
    StartMenuLogInstall();
    (void)StartMenuBaseStartUp("gui", 5);
    StartMenuLogRotate();
    NSString *bundle = NSBundle::mainBundle()->bundlePath();
    Carbon_RegisterApplication(0, VMStartMenuBundleIdentifier,
                               bundle != nullptr ? bundle->UTF8String().c_str() : "", true, false);
    VMExceptionHandlerInstall(true);
    HSInstallApplicationDelegate();
}

void HSInstallApplicationDelegate(void)
{
    NSApplication::sharedApplication();
    NSApp->setDelegate(new HSController);  // never released: it lives as long as the process
}
