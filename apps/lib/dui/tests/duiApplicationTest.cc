// The application object in an application process of its own (each case a child started by
// the harness from a fresh process, with this class as the principal class, which a process
// takes once): events offered to the current document before the standard dispatch, the
// hidden chord that creates and opens the sample VM, attention requests, exceptions escaping
// a handler, quitting with a pending close and the menus it delegates.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appHarness.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "cfLocale.h"
#include "cuiHostMgr.h"
#include "cuiHostSettings.h"
#include "cuiLocalHost.h"
#include "duiApplication.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "vmAboutWindowController.h"

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// All four modifiers together. The tests clear one at a time with & ~ to get the near misses.
constexpr unsigned kChord = NSEventModifierFlagShift | NSEventModifierFlagControl |
                            NSEventModifierFlagOption | NSEventModifierFlagCommand;

// A document that answers handleEvent: as told and reports each offer.
class OfferedDocument : public NSDocument {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiApplicationTestDocument", &NSDocument::Class(),
            {{"handleEvent:", "c@:@", [](id self, NSInvocation &inv) {
                  // The event is the single argument of handleEvent:. Its type is reported as a
                  // number: 10 is a key-down, 11 a key-up and 14 a system-defined event.
                  auto *event = static_cast<NSEvent *>(inv.arguments()[0].object);
                  AppReport("document " + std::to_string(event->type()));
                  return NSArgument::Integer(static_cast<OfferedDocument *>(self)->handles);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The answer to handleEvent:. True ends the event's way at the document, false lets it go on
    // to the standard dispatch.
    bool handles = false;
};

// The key window's first responder: reports the key events the standard dispatch brings,
// and throws when told.
class KeyResponder : public NSResponder {
public:
    void keyDown(NSEvent *event) override { heard("keyDown", event); }
    void keyUp(NSEvent *event) override { heard("keyUp", event); }
    // NSResponder answers false by default, and this object has to be the first responder to hear
    // the keys.
    bool acceptsFirstResponder() override { return true; }
    // What the next key event throws. It holds for one event only, since heard() resets it.
    enum class Throw { None, Standard, Other } throws = Throw::None;

private:
    void heard(const char *what, NSEvent *event)
    {
        // Reported before any throw, so the script shows that the event arrived even when the
        // handler then fails.
        AppReport(std::string("responder ") + what + " " + event->characters());
        Throw now = throws;
        // Reset before throwing, as nothing after the throw would run. The following event is then
        // handled normally without the test having to clear the field.
        throws = Throw::None;
        if (now == Throw::Standard) {
            throw std::runtime_error("the handler broke");
        }
        if (now == Throw::Other) {
            // Takes the other path in the application's handling: an exception that it does not
            // log with a message text, unlike the runtime_error above.
            throw NSException("NSInternalInconsistencyException", "not a standard one");
        }
    }
};

// The target of a menu item: reports its action.
class ItemTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiApplicationTestItemTarget", &NSObject::Class(),
                                      {{"hit:", "v@:@", [](id, NSInvocation &) {
                                            // This line in the script is the proof that the menu
                                            // item fired; the sender is ignored.
                                            AppReport("item performed");
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

void Launch()
{
    NSApp->finishLaunching();
}

// A main and key window whose controller's document is document (nil: none), its first
// responder the returned one.
KeyResponder *KeyWindowFor(NSDocument *document)
{
    // Neither the window nor the responder is released here. They have to last for the rest of the
    // script, and the child process ends after it.
    auto *window = (new NSWindow)
                       ->initWithContentRect({{0, 0}, {100, 100}}, NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    // Without a document the window gets no controller either, so there is no document to offer
    // events to and they go straight on.
    if (document != nullptr) {
        auto *controller = (new NSWindowController)->initWithWindow(window);
        controller->setDocument(document);
    }
    // Key and main are separate roles: key events go to the key window, while the current document
    // is found through the main one.
    window->makeKeyAndOrderFront(nullptr);
    window->makeMainWindow();
    auto *responder = new KeyResponder;
    window->makeFirstResponder(responder);
    return responder;
}

// The defaults, code 9 and "v", are the key of the chord. The window number is read from the key
// window at each call, so KeyWindowFor must have run first; without a key window there is nothing
// to read it from.
NSEvent *Key(int type, unsigned flags, unsigned short code = 9, const char *characters = "v")
{
    return NSEvent::keyEvent(type, flags, NSApp->keyWindow()->windowNumber(), characters, code);
}

// Reports the sounds played since those already reported.
void ReportSounds(const AppKitRecorder &recorder, size_t &reported)
{
    // The recorder returns the whole list each time, and reported is the caller's position in it.
    // With two sounds in the list and reported at 1, only the second is written and reported
    // becomes 2. Use one counter per recorder.
    const std::vector<std::string> sounds = recorder.sounds();
    for (; reported < sounds.size(); reported++) {
        AppReport("sound " + sounds[reported]);
    }
}

// The script's own events: the launch's delegate lines left out.
std::vector<std::string> Script(const AppRun &run)
{
    std::vector<std::string> events;
    for (const std::string &e : run.events) {
        // rfind with position 0 matches at the start only, so this is a test for a prefix. Other
        // delegate lines, such as "delegate shouldTerminate", stay in.
        if (e.rfind("delegate willFinishLaunching", 0) != 0 &&
            e.rfind("delegate didFinishLaunching", 0) != 0) {
            events.push_back(e);
        }
    }
    return events;
}

class DUIApplicationTest : public ::testing::Test {
protected:
    DUIApplicationTest()
    {
        // The result of install() becomes the first line of each script, which is why the expected
        // lists below begin with "installed". A "too late" there means that the class was not
        // taken.
        app.beforeChain = [] { AppReport(DUIApplication::install() ? "installed" : "too late"); };
    }
    AppHarness app;
};

TEST_F(DUIApplicationTest, ADocumentThatHandlesAnEventKeepsItFromTheStandardDispatch)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            // Checks that NSApp really is a DUIApplication; with a plain NSApplication the rest of
            // the script would test the wrong object.
            AppReport(dynamic_cast<DUIApplication *>(NSApp) != nullptr ? "principal" : "plain");
            auto *document = new OfferedDocument;
            KeyWindowFor(document);
            // The first key is handled and gives "document 10" alone. The second is declined and
            // gives "document 10" followed by "responder keyDown b".
            document->handles = true;
            NSApp->sendEvent(Key(NSEventTypeKeyDown, 0, 0, "a"));
            document->handles = false;
            NSApp->sendEvent(Key(NSEventTypeKeyDown, 0, 0, "b"));
            // The chord is the document's while it handles it.
            document->handles = true;
            // Only "document 11" is expected: while the document handles the event, the chord does
            // not reach the application's own handling.
            NSApp->sendEvent(Key(NSEventTypeKeyUp, kChord));
            // The eject key goes to the eject handling, with and without Option, never to the
            // document; other system-defined events do.
            for (unsigned flags : {0u, unsigned(NSEventModifierFlagOption)}) {
                NSApp->sendEvent(NSEvent::otherEvent(NSEventTypeSystemDefined, {0, 0}, flags,
                                                     NSApp->keyWindow()->windowNumber(), 10, 0, 0));
            }
            // Same type, another subtype: this one is offered to the document and gives "document
            // 14".
            NSApp->sendEvent(NSEvent::otherEvent(NSEventTypeSystemDefined, {0, 0}, 0,
                                                 NSApp->keyWindow()->windowNumber(), 7, 0, 0));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "principal", "document 10", "document 10",
                                            "responder keyDown b", "document 11", "document 14"}),
                  Script(run));
    });
}

TEST_F(DUIApplicationTest, TheChordWithoutAModifierGoesTheNormalWay)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            AppKitRecorder recorder;
            KeyWindowFor(nullptr);
            // Each round drops one modifier and sends the key both down and up. Both must reach
            // the responder, which makes 4 x 2 = 8 lines.
            for (unsigned missing : {NSEventModifierFlagShift, NSEventModifierFlagControl,
                                     NSEventModifierFlagOption, NSEventModifierFlagCommand}) {
                NSApp->sendEvent(Key(NSEventTypeKeyDown, kChord & ~missing));
                NSApp->sendEvent(Key(NSEventTypeKeyUp, kChord & ~missing));
            }
            // Another key with all four.
            NSApp->sendEvent(Key(NSEventTypeKeyUp, kChord, 8, "c"));
            size_t reported = 0;
            // The expected script has no "sound" line, so a near miss that set off the chord would
            // show up here as an extra one.
            ReportSounds(recorder, reported);
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        std::vector<std::string> expected = {"installed"};
        for (int i = 0; i < 4; i++) {
            expected.push_back("responder keyDown v");
            expected.push_back("responder keyUp v");
        }
        expected.push_back("responder keyUp c");
        EXPECT_EQ(expected, Script(run));
    });
}

// Kept as the product has it: the chord creates "Vudedud Azir" in the default VM folder and
// opens it powered on, one more VM for every key-up.
TEST_F(DUIApplicationTest, TheChordKeyUpPlaysTheSoundAndOpensANewSampleVMPoweredOn)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            AppKitRecorder recorder;
            KeyWindowFor(nullptr);
            // The default folder is stored as "~/Virtual Machines.localized".
            AppReport(cui::GetLocalHost()->GetHostSettings()->GetDefaultVMPath().c_str());
            // The setting keeps the "~" as text, so the real path is put together from HOME. It is
            // also the prefix cut off the document paths below.
            const std::string folder = std::string(getenv("HOME")) + "/Virtual Machines.localized";
            mkdir(folder.c_str(), 0755);
            DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();

            // The key-down of the chord is swallowed: the expected script has no responder line
            // for it, no sound and still 0 documents. The work is done on key-up.
            NSApp->sendEvent(Key(NSEventTypeKeyDown, kChord));
            size_t reported = 0;
            ReportSounds(recorder, reported);
            AppReport(std::to_string(documents->documents().size()) + " documents");
            for (size_t n = 1; n <= 2; n++) {
                NSApp->sendEvent(Key(NSEventTypeKeyUp, kChord));
                // Read before the run loop turns, so the sound has to be played within sendEvent
                // itself, while the document opens later.
                ReportSounds(recorder, reported);
                // Opening is asynchronous. Waiting for exactly n documents before the next key-up
                // keeps the two creations apart and their order fixed.
                bool opened = RunLoopUntil([&] { return documents->documents().size() == n; }, 400);
                AppReport(opened ? "opened " + std::to_string(n) : "not opened");

                // Ends the script early. The "not opened" line already makes the comparison fail,
                // and the steps below need both documents.
                if (!opened) {
                    return;
                }
            }
            for (NSDocument *each : documents->documents()) {
                auto *document = dynamic_cast<DUIDocument *>(each);
                // The VM may not be there yet when the document is already listed, so null is
                // treated as "wait on" rather than as a failure.
                bool on = document != nullptr && RunLoopUntil([&] {
                              return document->vm() != nullptr && document->vm()->powerState() == 1;
                          });
                // Cutting off the folder leaves the part after it with its slash, as in "/Vudedud
                // Azir.ombrixvm". The second VM shows " 2" because the first already has the plain
                // name.
                AppReport(
                    (on ? "powered on " : "not powered on ") +
                    std::string(each->fileURL() != nullptr ? each->fileURL()->UTF8String() : "")
                        .substr(folder.size()));
            }
            // A VM process left running would outlive the child.
            for (NSDocument *each : documents->documents()) {
                DUIVM *vm = static_cast<DUIDocument *>(each)->vm();
                vm->setPowerState(2, false);
                // Waits for the new state and for the end of the transition, so that the child
                // does not exit halfway through a shutdown.
                RunLoopUntil(
                    [&] { return vm->powerState() == 2 && !vm->isPowerStateTransitioning(); });
            }
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      "installed", "~/Virtual Machines.localized", "0 documents", "sound Sosumi",
                      "opened 1", "sound Sosumi", "opened 2", "powered on /Vudedud Azir.ombrixvm",
                      "powered on /Vudedud Azir 2.ombrixvm"}),
                  Script(run))
            << Dump(run);
    });
}

TEST_F(DUIApplicationTest, ACriticalAttentionRequestIsMadeInformational)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            AppKitRecorder recorder;
            // The returned number identifies the request. 1 and then 2 show that the changed
            // request still goes through and returns its own number.
            AppReport("number " + std::to_string(NSApp->requestUserAttention(NSCriticalRequest)));
            AppReport("number " +
                      std::to_string(NSApp->requestUserAttention(NSInformationalRequest)));
            // NSCriticalRequest is 0 and NSInformationalRequest is 10, so two entries of 10 mean
            // that the first was changed on its way and the second left alone.
            for (int type : recorder.attentionRequests()) {
                AppReport("request " + std::to_string(type));
            }
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "number 1", "number 2", "request 10",
                                            "request 10"}),
                  Script(run));
    });
}

TEST_F(DUIApplicationTest, AnExceptionInAHandlerIsLoggedAndTheNextEventHandled)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            KeyResponder *responder = KeyWindowFor(nullptr);
            // A std::exception and a different kind of exception are tried in turn, since each has
            // its own log text. The third key has no throw set and shows that the dispatch still
            // works.
            responder->throws = KeyResponder::Throw::Standard;
            NSApp->sendEvent(Key(NSEventTypeKeyDown, 0, 0, "a"));
            responder->throws = KeyResponder::Throw::Other;
            NSApp->sendEvent(Key(NSEventTypeKeyDown, 0, 0, "b"));
            NSApp->sendEvent(Key(NSEventTypeKeyDown, 0, 0, "c"));
            AppReport("alive");
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "responder keyDown a",
                                            "responder keyDown b", "responder keyDown c", "alive"}),
                  Script(run));
        // The message may land in the log or on standard error, so both are searched as one text.
        const std::string logged = run.log + run.standardError;
        // This text ends with the message of the exception, "the handler broke", and a full stop.
        // The other one is fixed, as there is no message to add.
        EXPECT_NE(std::string::npos,
                  logged.find("-[DUIApplication(NSApplication) sendEvent:]: Error: Unhandled "
                              "exception the handler broke."))
            << logged;
        EXPECT_NE(std::string::npos, logged.find("-[DUIApplication(NSApplication) sendEvent:]: "
                                                 "Error: unhandled exception. Ignoring"))
            << logged;
    });
}

TEST_F(DUIApplicationTest, TerminateWithAPendingCloseDoesNothing)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
            // Makes the notification that all document windows are closed appear in the script as
            // a "posted" line, so its place relative to the delegate calls can be checked.
            ombrix::test::ReportClosesOfAll();
            documents->setDocumentClosePending(true);
            // Has to return without any effect: not even shouldTerminate is asked, so "terminate
            // asked" directly follows "installed".
            NSApp->terminate(nullptr);
            AppReport("terminate asked");
            documents->setDocumentClosePending(false);
            NSApp->terminate(nullptr);
            // The condition is never true, so this only gives the run loop time. The process is
            // expected to end by then, which is why "not reached" is missing from the list below.
            RunLoopUntil([] { return false; }, 100);
            AppReport("not reached");
        });
        EXPECT_EQ(0, run.exitStatus) << Dump(run);
        // Only the second terminate closes all.
        EXPECT_EQ(
            (std::vector<std::string>{
                "installed", "terminate asked",
                std::string("posted ") + DUIDocumentControllerAllDocumentsWindowsClosedNotification,
                "delegate shouldTerminate", "delegate willTerminate"}),
            Script(run))
            << Dump(run);
    });
}

// Cmd-W performs the Window menu's item unless the application delegates that menu.
TEST_F(DUIApplicationTest, DelegatedMenusAreNeverSearchedForKeyEquivalents)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            auto *menu = (new NSMenu)->initWithTitle("Window");
            // A menu item's key equivalent has Command as its default modifier, so "w" here means
            // Cmd-W.
            auto *item = (new NSMenuItem)->initWithTitle("Hit", sel_registerName("hit:"), "w");
            item->setTarget(new ItemTarget);
            menu->addItem(item);
            NSApp->setWindowsMenu(menu);
            // Needed only because Key() takes its window number from the key window.
            KeyWindowFor(nullptr);
            NSEvent *cmdW = Key(NSEventTypeKeyDown, NSEventModifierFlagCommand, 13, "w");
            // A menu with a delegate lets it answer for key equivalents. The application has to
            // answer that there is none, so the item stays unperformed.
            menu->setDelegate(NSApp);
            AppReport(menu->performKeyEquivalent(cmdW) ? "delegated performed"
                                                       : "delegated skipped");
            // The counter-check: the same menu and the same event do perform the item once the
            // delegate is gone, so the first result was not due to a mismatched key.
            menu->setDelegate(nullptr);
            AppReport(menu->performKeyEquivalent(cmdW) ? "plain performed" : "plain skipped");
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "delegated skipped", "item performed",
                                            "plain performed"}),
                  Script(run));
    });
}

// What the About window shows: its controller (by the order it was made in; each one seen is
// kept, so that a new one cannot take an old one's address), the icon's pixel size, and
// whether the window is on screen.
std::string AboutState(std::vector<VMAboutWindowController *> &seen)
{
    VMAboutWindowController *about = VMAboutWindowController::instance();
    if (about == nullptr) {
        return "no about";
    }
    // The position in seen serves as the controller's name: the first one found is 0, and a
    // different controller later is 1. Pass the same vector through the whole script.
    if (std::find(seen.begin(), seen.end(), about) == seen.end()) {
        seen.push_back(about);
        about->retain();
    }
    // A missing image view and a view without an image both come out as "none".
    NSImage *icon =
        about->applicationIcon() != nullptr ? about->applicationIcon()->image() : nullptr;
    const std::string size = icon == nullptr ? "none"
                                             : std::to_string(int(icon->size().width)) + "x" +
                                                   std::to_string(int(icon->size().height));
    return "about " + std::to_string(std::find(seen.begin(), seen.end(), about) - seen.begin()) +
           " icon " + size + (about->window()->isVisible() ? " shown" : " hidden");
}

// The About command as a menu item sends it to the application.
void SendAboutCommand()
{
    // The selector is sent by name, as the menu would do it, with nil for the options. If NSApp
    // did not answer it, no window would come up and the state would stay "no about".
    NSSendIfAnswered(NSApp,
                     "orderFrontStandardAboutPanelWithOptions:", {NSArgument::Object(nullptr)});
}

TEST_F(DUIApplicationTest, TheAboutCommandShowsOneWindowWithTheApplicationIcon)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            // Has to come before the first About command, because the icon is kept once it is
            // loaded.
            CFBundleSetMainBundleResourcesForTesting(DUI_RESOURCE_DIR);
            std::vector<VMAboutWindowController *> seen;
            AppReport(AboutState(seen));
            SendAboutCommand();
            AppReport(AboutState(seen));
            // Ordering out only hides the window. The controller stays, so the next command shows
            // "about 0" again.
            VMAboutWindowController::instance()->window()->orderOut(nullptr);
            SendAboutCommand();
            AppReport(AboutState(seen));
            // A close, unlike ordering out, ends the controller: instance() is null afterwards and
            // the next command makes number 1.
            VMAboutWindowController::instance()->window()->performClose(nullptr);
            AppReport(AboutState(seen));
            // A new window after the close, with the same icon image.
            SendAboutCommand();
            AppReport(AboutState(seen));
            // Pointer comparison: the new window uses the shared image, not a second one read from
            // the resources.
            AppReport(VMAboutWindowController::instance()->applicationIcon()->image() ==
                              DUIApplication::aboutBoxApplicationIcon()
                          ? "same image"
                          : "another image");
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "no about", "about 0 icon 128x128 shown",
                                            "about 0 icon 128x128 shown", "no about",
                                            "about 1 icon 128x128 shown", "same image"}),
                  Script(run));
    });
}

TEST_F(DUIApplicationTest, TheAboutWindowShowsWithoutAnIconWhenTheImageIsMissing)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            Launch();
            // Points the resources at a folder without the icon. This relies on the fresh process,
            // since an icon loaded earlier would still be in use and hide the missing file.
            CFBundleSetMainBundleResourcesForTesting(getenv("HOME"));
            std::vector<VMAboutWindowController *> seen;
            SendAboutCommand();
            AppReport(AboutState(seen));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "about 0 icon none shown"}), Script(run));
    });
}

// Two threads asking first get the one image, read once.
TEST_F(DUIApplicationTest, TheAboutIconIsLoadedOnceUnderConcurrentFirstUse)
{
    ombrix::test::InFreshProcess([&] {
        AppRun run = app.run([](ScriptedAppDelegate *) {
            // There is no Launch() here: the icon is asked for through a static method before the
            // application has finished launching.
            CFBundleSetMainBundleResourcesForTesting(DUI_RESOURCE_DIR);
            // Each thread writes its own slot, and the slots are read only after both joins, so
            // the test itself needs no lock.
            NSImage *got[2] = {nullptr, nullptr};
            std::thread first([&] { got[0] = DUIApplication::aboutBoxApplicationIcon(); });
            std::thread second([&] { got[1] = DUIApplication::aboutBoxApplicationIcon(); });
            first.join();
            second.join();
            // The null check matters: two failed loads would also compare equal and pass for one
            // image.
            AppReport(got[0] != nullptr && got[0] == got[1] ? "one image" : "two images");
            // Kept: a later change of the resources does not reload it.
            CFBundleSetMainBundleResourcesForTesting(getenv("HOME"));
            // The new folder has no icon, so a second read could not return this same pointer.
            AppReport(DUIApplication::aboutBoxApplicationIcon() == got[0] ? "kept" : "reloaded");
            AppReport(std::to_string(int(got[0]->size().width)));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"installed", "one image", "kept", "128"}), Script(run));
    });
}

}  // namespace
