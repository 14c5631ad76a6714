// The application's own controller in an application process of its own, its VMs run by the
// VM process stand-in: what opens at launch (quiet launch, favourite, the only VM, the
// library window), the VMs reopened after a restart, the library's stored list, and the
// helper launched again at quit as the start-menu setting asks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appleEvents.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxController.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryWindowController.h"
#include "spotlightQuery.h"
#include "vmStartMenuManager.h"

using ns::String;

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

// The VM's power states as the VM reports them.
enum { kPoweredOn = 1 };

using ns::Text;

// Gives the last component without its extension: /h/vm1.ombrixvm has its last slash at 2 and its
// last dot at 6, so 3 characters from index 3 make vm1. The last dot must lie after the last
// slash.
std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return path.substr(slash + 1, path.rfind('.') - slash - 1);
}

// A VM window as far as the controller looks at one: visible, powering its VM down on close.
class VMWindowStandIn : public NSWindowController {
public:
    static const NSClassInfo &Class()
    {
        // Declares one method without arguments that answers 1, so closing the window asks for the
        // VM to be powered down.
        static const NSClassInfo info("KXControllerLaunchTestVMWindow",
                                      &NSWindowController::Class(),
                                      {{"shouldPowerDownVMOnClose", "c@:", [](id, NSInvocation &) {
                                            return NSArgument::Integer(1);
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

void GiveVMWindow(NSDocument *document)
{
    // The controller gets its window before it joins the document, and showing it makes the window
    // visible. Of the two VMs in the restart test, just the one treated this way is remembered.
    NSWindow *window = (new NSWindow)
                           ->initWithContentRect(NSMakeRect(0, 0, 640, 480),
                                                 NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                                 false);
    auto *controller = new VMWindowStandIn;
    controller->initWithWindow(window);
    document->addWindowController(controller);
    controller->showWindow(nullptr);
}

// The open documents' names, in order, each with " on" when its VM is powered on.
std::string OpenDocuments()
{
    // Serves both as a report and as a condition to wait for. With vm2 running and vm1 open but
    // off, in that order, the text is "documents [vm2 on vm1]".
    std::string text;
    for (NSDocument *document : DUIDocumentController::sharedDocumentController()->documents()) {
        auto *d = dynamic_cast<DUIDocument *>(document);
        text += (text.empty() ? "" : " ") + NameOf(Text(document->fileURL()));
        // A document of another kind, or one whose VM is not there, is listed by name alone.
        if (d != nullptr && d->vm() != nullptr && d->vm()->powerState() == kPoweredOn) {
            text += " on";
        }
    }
    return "documents [" + text + "]";
}

void ReportLibrary()
{
    KXController *own = KXController::sharedController();
    AppReport(std::string("library ") +
              (KXLibraryWindowController::isVisible() ? "shown" : "hidden"));
    // -1 stands for a controller without a library, to tell it from a library with 0 entries.
    AppReport("entries " + std::to_string(own->libraryEntries() != nullptr
                                              ? own->libraryEntries()->numberOfEntries()
                                              : -1));
}

// The VMs of the home, each a bundle the VM process stand-in runs.
class KXControllerLaunchTest : public ::testing::Test {
protected:
    std::string MakeVM(const std::string &name) { return MakeVMIn(app, name); }
    // Takes the harness as a parameter because some tests make a new one for each case and do not
    // use the fixture's.
    static std::string MakeVMIn(AppHarness &harness, const std::string &name)
    {
        const std::string rux = harness.writeHome(
            "Virtual Machines/" + name + ".ombrixvm/" + name + ".rux",
            "config.version = \"8\"\ndisplayName = \"" + name + "\"\n");
        // Returns the bundle folder, not the configuration inside it: the path up to the last
        // slash, ending in vm1.ombrixvm for vm1. The library records and the defaults hold this
        // path.
        return rux.substr(0, rux.rfind('/'));
    }

    // Makes the controller the application's own, with the library's records and defaults
    // set first, then launches. Spotlight finds nothing here.
    void Launch(const std::vector<std::string> &library,
                const std::function<void(NSUserDefaults *)> &defaults = nullptr)
    {
        MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
        NSUserDefaults *d = NSUserDefaults::standardUserDefaults();
        // An empty list writes nothing, so a list stored by an earlier run of the same harness
        // stays. The restart test relies on this in its second launch.
        if (!library.empty()) {
            NSMutableArray *records = NSMutableArray::array();
            for (const std::string &path : library) {
                NSMutableDictionary *record = NSMutableDictionary::dictionary();
                record->setObject(String(path), "path");
                record->setObject(String(NameOf(path)), "name");
                record->setObject(String("uuid-" + NameOf(path)), "uuid");
                // A key for the save test, which checks that it is still in the record after the
                // library has been changed and stored.
                record->setObject(String("kept"), "color");
                records->addObject(record);
            }
            d->setObject(records, VMFavoritesListDefaults2);
        }
        if (defaults) {
            defaults(d);
        }
        // Comes after the defaults, since the launch decides from them what to open. The opening
        // goes on afterwards, so tests turn the run loop before they look.
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        NSApp->finishLaunching();
    }

    // Powers the VMs off again, so that no VM process outlives the run.
    static void PowerOff()
    {
        for (NSDocument *document :
             DUIDocumentController::sharedDocumentController()->documents()) {
            auto *d = dynamic_cast<DUIDocument *>(document);
            if (d != nullptr && d->vm() != nullptr && d->vm()->powerState() == kPoweredOn) {
                // The action is sent to the document as a user's command would be. The VM goes off
                // later, and may be gone from the document by then, so the wait tests for null
                // first.
                DUIActionMake(sel_registerName("vmPowerOff:"), nullptr, 0)->performOnTarget(d);
                RunLoopUntil([d] { return d->vm() == nullptr || d->vm()->powerState() != kPoweredOn; });
            }
        }
    }

    AppHarness app;
};

TEST_F(KXControllerLaunchTest, QuietLaunchOpensNothingButMakesTheLibrary)
{
    const std::string vm1 = MakeVM("vm1");
    // Builds the open-application event with the quiet flag in its property data, before the
    // application starts, so that it is there when the launch looks for it. 17 is the length of
    // the bundle identifier without its final zero.
    app.beforeChain = [] {
        AppleEvent launch;
        AEBuildAppleEvent(kCoreEventClass, kAEOpenApplication, typeApplicationBundleID,
                          "com.ombrix.halvar", 17, kAutoGenerateReturnID, kAnyTransactionID,
                          &launch, nullptr, "");
        AERecord record;
        AECreateList(nullptr, 0, true, &record);
        Boolean quiet = true;
        AEPutKeyPtr(&record, AE_FOUR_CHAR('R', 'f', 'P', 'A'), typeBoolean, &quiet, sizeof quiet);
        AEPutParamDesc(&launch, keyAEPropData, &record);
        AEDisposeDesc(&record);
        AppleEvents_SetLaunchEvent(&launch);
        AEDisposeDesc(&launch);
    };
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // vm1 is also made the favourite, which a normal launch would open and power on. That
        // gives the quiet launch something to hold back.
        Launch({vm1}, [&](NSUserDefaults *d) { d->setObject(String(vm1), "VMDefaultVM"); });
        // The condition is never true, so the loop runs to its limit. That nothing opens cannot be
        // waited for; it can only be given time to happen.
        RunLoopUntil([] { return false; }, 20);
        AppReport(OpenDocuments());
        ReportLibrary();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"documents []", "library hidden", "entries 1"}),
              Reported(run));
}

TEST_F(KXControllerLaunchTest, TheFavouriteOpensPoweredOnAndTheLibraryShowsItWithoutAWindow)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // The library lists vm1 first, but the favourite opens during the launch, so vm2 comes
        // first among the documents.
        Launch({vm1, vm2}, [&](NSUserDefaults *d) { d->setObject(String(vm2), "VMDefaultVM"); });
        // The favourite powered on, the other opened by the library in the background.
        bool on = RunLoopUntil([] { return OpenDocuments() == "documents [vm2 on vm1]"; }, 1200);
        // On a timeout the line holds the actual documents in place of the two words.
        AppReport(on ? "powered on" : OpenDocuments());
        RunLoopUntil([] { return KXLibraryWindowController::isVisible(); }, 200);
        ReportLibrary();
        // The name is reported only for a single selected document; otherwise the line gives their
        // number.
        const auto &selected = KXLibraryWindowController::instance()->selectedDocuments();
        AppReport("selected " + (selected.size() == 1 ? NameOf(Text(selected[0]->fileURL()))
                                                      : std::to_string(selected.size())));
        PowerOff();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"powered on", "library shown", "entries 2",
                                        "selected vm2"}),
              Reported(run));
}

TEST_F(KXControllerLaunchTest, WithoutFavouriteTheOnlyVMOpensElseTheLibrary)
{
    struct Case {
        int vms;
        const char *documents;
        const char *library;
    } cases[] = {
        {0, "documents []", "library shown"},
        {1, "documents [vm0]", "library hidden"},
        // The library opens its VMs' documents in the background, without windows.
        {2, "documents [vm0 vm1]", "library shown"},
    };
    for (const Case &c : cases) {
        // A new harness has a home of its own, so the library stored for one case does not reach
        // the next.
        AppHarness harness;
        std::vector<std::string> vms;
        for (int i = 0; i < c.vms; i++) {
            vms.push_back(MakeVMIn(harness, "vm" + std::to_string(i)));
        }
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch(vms);
            // Without VMs the expected text holds from the start, so the wait after this one would
            // end before the launch had done anything. The fixed wait first gives unwanted
            // documents time to appear.
            RunLoopUntil([&] { return false; }, 20);
            RunLoopUntil([&] { return OpenDocuments() == c.documents; }, 1200);
            AppReport(OpenDocuments());
            AppReport(std::string("library ") +
                      (KXLibraryWindowController::isVisible() ? "shown" : "hidden"));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{c.documents, c.library}), Reported(run)) << c.vms;
    }
}

TEST_F(KXControllerLaunchTest, AVMWhoseWindowWasOpenAtQuitReopensOffAfterARestart)
{
    const std::string shown = MakeVM("shown"), closed = MakeVM("closed");
    AppRun first = app.run([&](ScriptedAppDelegate *) {
        Launch({shown, closed});
        DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
        // Both documents are opened without a window of their own. The window given to the first
        // below is the single difference between them at quit.
        NSDocument *withWindow =
            documents->openDocumentWithContentsOfURL(String(shown), false, false, nullptr);
        documents->openDocumentWithContentsOfURL(String(closed), false, false, nullptr);
        GiveVMWindow(withWindow);
        AppReport(OpenDocuments());
        // Quit as the quit event does: every document closes, then the application ends.
        DUIController::sharedController()->closeDocumentsForApplicationTermination();
        // Closing goes on after the call, so the application is told to end only when no document
        // is left or the time is up.
        RunLoopUntil([documents] { return !documents->hasDocuments(); }, 600);
        NSApp->terminate(nullptr);
        RunLoopUntil([] { return false; }, 600);
        // Reached only if terminate did not end the process. The extra line then makes the
        // comparison below fail.
        AppReport("did not quit");
    });
    ASSERT_EQ(0, first.exitStatus) << Dump(first);
    EXPECT_EQ((std::vector<std::string>{"documents [shown closed]"}), Reported(first))
        << Dump(first);
    // The same harness runs again, so this process finds the defaults that the first one stored.
    AppRun second = app.run([&](ScriptedAppDelegate *) {
        // Read before the launch, so the lines show what the quit stored, whatever the launch then
        // does with the key.
        auto *paths = dynamic_cast<NSArray *>(
            NSUserDefaults::standardUserDefaults()->objectForKey(KXRestartDocumentPathsKey));
        for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
            AppReport("restart " +
                      NameOf(Text(dynamic_cast<NSString *>(paths->objectAtIndex(i)))));
        }
        Launch({});
        RunLoopUntil([] { return false; }, 40);
        // Neither name has " on" after it: the VM comes back open but not powered on.
        RunLoopUntil([] { return OpenDocuments() == "documents [shown closed]"; }, 1200);
        AppReport(OpenDocuments());
        AppReport(std::string("library ") +
                  (KXLibraryWindowController::isVisible() ? "shown" : "hidden"));
    });
    ASSERT_EQ(0, second.exitStatus) << Dump(second);
    // The first launch showed the library (two VMs, none opened), still up at quit: it shows
    // again, beside the VM that reopened, and opens the other in the background.
    EXPECT_EQ(
        (std::vector<std::string>{"restart shown", "documents [shown closed]", "library shown"}),
        Reported(second));
}

TEST_F(KXControllerLaunchTest, TheLibraryKeepsItsOrderNamesAndUnknownKeysThroughASave)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2"), vm3 = MakeVM("vm3");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({vm2, vm1});
        KXLibraryEntries *store = KXController::sharedController()->libraryEntries();
        // -1 appends, which gives vm2, vm1, vm3. Moving index 2 to 0 then gives vm3, vm2, vm1, the
        // order expected below.
        store->addEntriesFromURLs({String(vm3)}, -1);
        store->moveEntriesAtIndexes({2}, 0);
        // Reads the stored defaults and not the library object, so the check covers what the save
        // wrote.
        auto *records = dynamic_cast<NSArray *>(
            NSUserDefaults::standardUserDefaults()->objectForKey(VMFavoritesListDefaults2));
        for (CFIndex i = 0; records != nullptr && i < records->count(); i++) {
            auto *record = dynamic_cast<NSDictionary *>(records->objectAtIndex(i));
            // A key that is not in the record gives an empty text. vm3 was added without a uuid or
            // a color, so its line ends in two spaces.
            auto field = [&](const char *key) {
                return Text(dynamic_cast<NSString *>(record->objectForKey(key)));
            };
            AppReport(NameOf(field("path")) + " " + field("name") + " " + field("uuid") + " " +
                      field("color"));
        }
        AppReport(store->entryAtIndex(0)->classInfo().name());
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"vm3 vm3  ", "vm2 vm2 uuid-vm2 kept",
                                        "vm1 vm1 uuid-vm1 kept", "KXLibraryEntry"}),
              Reported(run));
}

TEST_F(KXControllerLaunchTest, TheHelperIsLaunchedAgainAtQuitOnlyWhenTheStartMenuShowsAlone)
{
    // showStartMenu3: 0 never, 1 also without the application, 2 only from it.
    for (int show : {0, 1, 2}) {
        AppHarness harness;
        const std::string marker = harness.home() + "/helper-launched";
        const std::string folder = harness.home() + "/vm-executable";
        harness.writeHome("vm-executable/Ombrix Halvar Helper.app/Contents/MacOS/Ombrix Halvar Helper",
                          "#!/bin/sh\necho \"$@\" > '" + marker + "'\n");
        // The script needs the execute permission to be launched as a program.
        chmod((folder + "/Ombrix Halvar Helper.app/Contents/MacOS/Ombrix Halvar Helper").c_str(),
              0755);
        harness.beforeChain = [&] {
            // The helper lies beside the VM executable.
            const std::string rux = folder + "/ombrix-rux";
            if (symlink(OMBRIX_RUX, rux.c_str()) == 0) {
                setenv("OMBRIX_RUX_FULLPATH", rux.c_str(), 1);
            }
        };
        AppRun run = harness.run([&](ScriptedAppDelegate *) {
            Launch({});
            KXController::sharedController()->startMenuManager()->setShouldShowStartMenu(show);
            NSApp->terminate(nullptr);
            RunLoopUntil([] { return false; }, 600);
            AppReport("did not quit");
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_FALSE(run.heard("did not quit")) << Dump(run);
        // Launched without waiting for it: give it a moment to write its mark.
        struct stat st;
        bool launched = false;
        // Waits up to 5 seconds (100 times 50 ms) where a launch is expected and stops at the
        // first sign of it. Where none is expected, 1 second has to pass without a mark.
        for (int i = 0; i < (show == 1 ? 100 : 20) && !launched; i++) {
            // The shell creates the marker before echo writes to it, so the file's existence alone
            // would be too early a sign.
            launched = stat(marker.c_str(), &st) == 0 && st.st_size > 0;
            usleep(50 * 1000);
        }
        EXPECT_EQ(show == 1, launched) << show;
    }
}

}  // namespace
