// The main application: the libraries' start-up chain, then the application object with the
// main interface (the application controller and this program's own controller as its
// delegate). The files named on the command line open at launch, as the system hands them
// over. The process's Apple-event inbox takes what other programs of the user send, the quit
// among them; it is opened first, and a second start while one runs hands that one its files
// and ends. "--help" prints the usage.
// "--road FOLDER" plays the headless road (kxHeadlessRoad.h) from the library window once
// launched, writing its files to FOLDER; on a display the windows are the user's instead and
// the program runs until it is quit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitDisplayServer.h"
#include "appleEvents.h"
#include "carbonProcesses.h"
#include "cfRunLoop.h"
#include "duiApplication.h"
#include "duiController.h"
#include "duiHost.h"
#include "duiStubs.h"
#include "foundationFileManager.h"
#include "foundationUserDefaults.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "kxController.h"
#include "kxHeadlessRoad.h"
#include "kxMainMenu.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryEntryViewController.h"
#include "library/kxLibraryWindowController.h"
#include "log.h"
#include "unicode.h"
#include "utilMisc.h"
#include "vmExceptionHandler.h"
#include "vmipcLogPaths.h"

namespace {

const char kBundleIdentifier[] = "com.ombrix.halvar";

// What the main interface file instantiates and connects.
void LoadMainInterface(NSApplication *application)
{
    auto *controller = new DUIController;  // the application's delegate, never released
    auto *own = new KXController;          // its delegate, never released
    application->setDelegate(controller);
    controller->setDelegate(own);
    KXInstallMainMenu(application, own);
}

// The library window as the road sees it.
class RoadLibrary : public KXRoadLibrary {
public:
    NSWindow *window() override
    {
        return KXLibraryWindowController::isVisible()
                   ? KXLibraryWindowController::instance()->window()
                   : nullptr;
    }

    std::vector<std::string> entryNames() override
    {
        std::vector<std::string> names;
        if (KXLibraryEntries *library = entries()) {
            for (const NSHolder<VMLibraryEntry> &entry : library->libraryEntries()) {
                NSString *name = entry->name() != nullptr ? entry->name() : entry->cachedName();
                names.push_back(ns::Text(name));
            }
        }
        return names;
    }

    bool isSearching() override
    {
        KXLibraryEntries *library = entries();
        return library != nullptr && library->isSearching();
    }

    NSError *entryError(size_t index) override
    {
        KXLibraryEntries *library = entries();
        return library != nullptr && index < library->libraryEntries().size()
                   ? library->libraryEntries()[index]->error()
                   : nullptr;
    }

    bool selectEntry(size_t index) override
    {
        KXLibraryEntries *library = entries();
        if (library == nullptr || window() == nullptr ||
            index >= library->libraryEntries().size()) {
            return false;
        }
        KXLibraryWindowController *window = KXLibraryWindowController::instance();
        VMLibraryEntry *entry = library->libraryEntries()[index].get();
        window->selectEntry(entry);
        KXLibraryEntryViewControllerProtocol *info = window->infoViewController();
        return info != nullptr && info->libraryEntry() == entry;
    }

private:
    static KXLibraryEntries *entries()
    {
        KXController *own = KXController::sharedController();
        return own != nullptr ? own->libraryEntries() : nullptr;
    }
};

const char kUsage[] =
    "Usage: ombrix-halvar [--road FOLDER] [FILE...]\n"
    "Starts Ombrix Halvar with its virtual machine library and opens the files given (VM\n"
    "bundles, configurations, disks). One copy runs for each user: while one runs, a second\n"
    "start hands it the files and ends.\n"
    "\n"
    "  --road FOLDER  without a display, plays the headless road from the library window's\n"
    "                 play button to the quit, printing a line a step; the console's picture\n"
    "                 goes to FOLDER. On a display the windows show and nothing is played.\n"
    "  --help         prints this text.\n"
    "\n"
    "The program uses HOME and OMBRIX_ROOT (default /); scripts/run-main starts it on a\n"
    "demo home.\n";

}  // namespace

#if defined(__SANITIZE_THREAD__)
// Built for the thread checker: cairo and GLib, which it does not instrument, reuse their own
// objects across threads through atomics it cannot see; what they do inside themselves is not
// checked, every access of ours still is.
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char **argv)
{
    std::string roadFolder;
    std::vector<const char *> args =
        NSApplication_ReadOptions(argc, argv, kUsage, {{"road", &roadFolder}});
    {
        NSAutoreleasePool pool;
        if (geteuid() != getuid() && seteuid(getuid()) != 0) {
            return 1;
        }
        // Before anything is logged or changed: a copy that runs already takes the files.
        const int inbox = NSApplication_OpenInboxOrHandOver(
            kBundleIdentifier, "ombrix-halvar",
            NSApplication_FileArguments((int)args.size(), args.data()));
        Unicode_Init(argc, &argv, nullptr);
        Util_BumpNoFds(nullptr, nullptr);
        xmlInitParser();
        VMExceptionHandlerInstall(true);
        NSBundle_SetMainBundleIdentifier(kBundleIdentifier);
        // In the user's process table, where the start menu and the Helper look for it.
        Carbon_RegisterApplication(0, kBundleIdentifier,
                                   ns::Text(NSBundle::mainBundle()->bundlePath()).c_str(), false,
                                   false);
        char *logs = VMLogsDirectoryPath();
        DUIInitLibraries(NSString::stringWithUTF8String(logs),
                         NSString::stringWithUTF8String("vmhalvar"));
        free(logs);
        if (inbox != noErr) {
            Log("%s: No inbox for Apple events (error %d)\n", "main", (int)inbox);
        }
        // The layout mapping files the bundle ships go into the host's library folder where
        // it lacks them, as on a first run.
        DUIInstallShippedKeyMappings();
    }
    AppKit_OfferDisplayServer();
    const bool windowed = AppKit_Backend() != AppKit_HeadlessBackend();
    DUIApplication::install();
    NSApplicationSetMainInterface(LoadMainInterface);
    if (!roadFolder.empty() && windowed) {
        printf("The windows are on display %s; the run ends when Ombrix Halvar quits.\n",
               getenv("DISPLAY"));
        fflush(stdout);
    } else if (!roadFolder.empty()) {
        static RoadLibrary library;
        KXHeadlessRoad::install(roadFolder, &library);
    }
    return NSApplicationMain((int)args.size(), args.data());
}
