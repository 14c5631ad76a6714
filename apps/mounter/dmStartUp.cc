#include "dmStartUp.h"

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "carbonProcesses.h"
#include "dmDiskMounter.h"
#include "dmThreadIdentity.h"
#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "launchServices.h"

const char DiskMounterBundleIdentifier[] = "com.ombrix.halvar.DiskMounter";

void DiskMounter_RegisterWithLaunchServices(const char *bundlePath)
{
    LaunchServices_RegisterApplication(DiskMounterBundleIdentifier, bundlePath);
    for (const char *extension : {"vmdk", "ombrixvm"}) {
        LaunchServices_RegisterDocumentExtension(extension, DiskMounterBundleIdentifier);
    }
}

int DiskMounterMain(int argc, char **argv)
{
    {
        NSAutoreleasePool pool;
        NSBundle_SetMainBundleIdentifier(DiskMounterBundleIdentifier);
        VThreadBase_Install();
        NSString *bundle = NSBundle::mainBundle()->bundlePath();
        const std::string bundlePath = bundle != nullptr ? bundle->UTF8String() : "";
        Carbon_RegisterApplication(0, DiskMounterBundleIdentifier, bundlePath.c_str(), false,
                                   false);
        DiskMounter_RegisterWithLaunchServices(bundlePath.c_str());
        NSApplication::sharedApplication();
        DiskMounter *mounter = (new DiskMounter)->init();
        if (mounter == nullptr) {
            return 1;
        }
        NSApp->setDelegate(mounter);  // never released: it lives as long as the process
    }
    return NSApplicationMain(argc, const_cast<const char **>(argv));
}
