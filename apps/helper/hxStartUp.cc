#include "hxStartUp.h"

#include <stdlib.h>

#include "appKitApplication.h"
#include "carbonProcesses.h"
#include "duiApplication.h"
#include "duiStubs.h"
#include "duiViewController.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "hxController.h"
#include "hxOptions.h"
#include "log.h"
#include "unicode.h"
#include "utilMisc.h"
#include "vmExceptionHandler.h"
#include "vmipcLogPaths.h"

void HelperStartUp(int argc, char **argv)
{
    NSAutoreleasePool pool;
    HelperDropPrivileges();
    NSBundle_SetMainBundleIdentifier(DUIHelperApplicationBundleIdentifier);
    Unicode_Init(argc, &argv, nullptr);
    HelperParseOptions(argc, argv);
    // Before the log opens: a Helper that runs already takes the files.
    const int inbox = NSApplication_OpenInboxOrHandOver(DUIHelperApplicationBundleIdentifier,
                                                        "ombrix-halvarHelper",
                                                        NSApplication_FileArguments(argc, argv));
    Util_BumpNoFds(nullptr, nullptr);
    // In the user's process table, so that the start menu and the main application find it.
    Carbon_RegisterApplication(0, DUIHelperApplicationBundleIdentifier, HelperBundlePath().c_str(),
                               false, true);
    VMExceptionHandlerInstall(true);
    auto *controller = new HXController;  // the controller's delegate, never released
    DUIApplication::install();
    char *logs = VMLogsDirectoryPath();
    DUIRunWithoutNib(controller, logs != nullptr ? NSString::stringWithUTF8String(logs) : nullptr,
                     NSString::stringWithUTF8String("halvarHelper"));
    free(logs);
    if (inbox != noErr) {
        Log("%s: No inbox for Apple events (error %d)\n", "HelperStartUp", (int)inbox);
    }
}
