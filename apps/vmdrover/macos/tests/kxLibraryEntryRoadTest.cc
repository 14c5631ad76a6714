// The road of one request from the library, in an application process of its own whose VMs
// the VM process stand-in runs: the library opens its entries' documents in the background
// without a window, play powers the VM on through its document, and the play image and Start
// Up in the menu follow the power action; a first run finds the VM folder's bundles and opens
// them, each entry then showing its VM's state and its play button, which the user can press;
// the library action controller answers for the library only while its window is main.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "kxLibraryAppFixture.h"
#include "appKitControls.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiVM.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxController.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryEntryViewController.h"
#include "library/kxLibraryWindowController.h"
#include "spotlightQuery.h"
#include "vmRolloverButton.h"

namespace {

using namespace kxLibraryTest;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// The entry view's play button (it sends onPlay:) and its progress button (it sends nothing);
// the info view's toolbar has buttons of its own.
void EntryButtons(NSView *view, NSButton **play, NSButton **progress)
{
    for (NSView *subview : view->subviews()) {
        if (auto *button = dynamic_cast<VMRolloverButton *>(subview)) {
            if (button->action() == sel_registerName("onPlay:")) {
                *play = button;
            } else if (button->action() == nullptr) {
                *progress = button;
            }
        }
        EntryButtons(subview, play, progress);
    }
}

// What the entry view shows of its two power buttons.
std::string Buttons(KXLibraryEntryViewController *controller)
{
    NSButton *play = nullptr, *progress = nullptr;
    EntryButtons(controller->view(), &play, &progress);
    if (play == nullptr || progress == nullptr) {
        return "buttons missing";
    }
    return std::string("play ") + (play->isHidden() ? "hidden" : "shown") +
           (play->isEnabled() ? " enabled" : " disabled") + ", progress " +
           (progress->isHidden() ? "hidden" : "shown");
}

NSButton *PlayButton(KXLibraryEntryViewController *controller)
{
    NSButton *play = nullptr, *progress = nullptr;
    EntryButtons(controller->view(), &play, &progress);
    return play;
}

class KXLibraryEntryRoadTest : public KXLibraryAppTest {};

TEST_F(KXLibraryEntryRoadTest, PlayOpensThenPowersOnAndTheImagesAndStartUpFollow)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *entry = LaunchWithLibrary({vm1, vm2});
        if (entry == nullptr) {
            return;
        }
        KXLibraryEntryViewController *row =
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 1);
        NSHolder<KXLibraryEntryViewController> keep(row);
        AppReport(std::string("image ") + row->playButtonImageName());

        // Nobody presses anything: the library opens the document in the background.
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 1200);
        AppReport("opened state " + std::to_string(PowerState(entry)) + " windows " +
                  std::to_string(entry->document() != nullptr
                                     ? entry->document()->windowControllers().size()
                                     : 99));

        KXLibraryWindowController *library = KXLibraryWindowController::instance();
        library->window()->makeKeyAndOrderFront(nullptr);
        library->window()->makeMainWindow();
        library->selectEntry(entry);
        DUIActionController *chain =
            DUIDocumentController::sharedDocumentController()->actionController();
        DUIAction *toggle = DUIActionMake(sel_registerName("vmTogglePowerOnSuspend:"), nullptr, 0);
        AppReport(std::string("main ") + (library->window()->isMainWindow() ? "yes" : "no") +
                  " menu " + Text(chain->menuTitleForAction(toggle)) + " enabled " +
                  (chain->enabledStateForAction(toggle) ? "yes" : "no"));

        row->onPlay(nullptr);
        RunLoopUntil([entry] { return PowerState(entry) == kOn; }, 1200);
        AppReport("state " + std::to_string(PowerState(entry)) + " image " +
                  row->playButtonImageName() + " action " +
                  std::to_string(row->currentPowerAction()));

        // The menu's toggle through the chain: the library window's entry suspends.
        // Suspending is offered once the powered-on VM allows it.
        RunLoopUntil([row] { return row->isCurrentPowerActionEnabled(); }, 1200);
        library->window()->makeMainWindow();
        toggle->performOnTarget(chain);
        RunLoopUntil([entry] { return PowerState(entry) == kSuspended; }, 1200);
        AppReport("state " + std::to_string(PowerState(entry)) + " image " +
                  row->playButtonImageName() + " hands " +
                  std::to_string(row->powerStateForLibraryAction()));
        RunLoopUntil([row] { return row->isCurrentPowerActionEnabled(); }, 1200);
        row->onPlay(nullptr);
        RunLoopUntil([entry] { return PowerState(entry) == kOn; }, 1200);
        AppReport("resumed " + std::to_string(PowerState(entry)));
        PowerOff(entry);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"image library-play", "opened state 2 windows 0",
                                        "main yes menu Start Up enabled yes",
                                        "state 1 image library-pause action 3",
                                        "state 3 image library-play hands 4", "resumed 1"}),
              Reported(run));
}

// A first run without a stored library finds the two bundles of the VM folder; with nothing
// pressed, the library opens both documents in the background, without a window, and each
// row shows its VM's state instead of "Loading"; the info view's play button then powers the
// VM on.
TEST_F(KXLibraryEntryRoadTest, AFirstRunOpensTheFoundVMsInTheBackgroundAndPlayPowersOn)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/Virtual Machines"});
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        NSApp->finishLaunching();
        RunLoopUntil([] { return KXLibraryWindowController::isVisible(); }, 200);
        RunLoopUntil([&] { return Entry(vm1) != nullptr && Entry(vm2) != nullptr; }, 1200);
        VMLibraryEntry *first = Entry(vm1), *second = Entry(vm2);
        if (first == nullptr || second == nullptr) {
            AppReport("the search found no entries");
            return;
        }
        if (!RunLoopUntil([&] { return PowerState(first) == kOff && PowerState(second) == kOff; },
                          1200)) {
            AppReport("not opened in the background: states " + std::to_string(PowerState(first)) +
                      " " + std::to_string(PowerState(second)));
            return;
        }
        KXLibraryWindowController *library = KXLibraryWindowController::instance();
        for (VMLibraryEntry *entry : {first, second}) {
            KXLibraryEntryViewController *row = nullptr;
            for (KXLibraryEntryViewControllerProtocol *shown : library->entryViewControllers()) {
                auto *candidate = dynamic_cast<KXLibraryEntryViewController *>(shown);
                if (candidate != nullptr && candidate->libraryEntry() == entry) {
                    row = candidate;
                }
            }
            AppReport(Text(entry->url()).substr(Text(entry->url()).rfind('/') + 1) + " state " +
                      std::to_string(PowerState(entry)) + " windows " +
                      std::to_string(entry->document() != nullptr
                                         ? entry->document()->windowControllers().size()
                                         : 99) +
                      " status " + (row != nullptr ? row->statusField()->stringValue() : "no row"));
        }
        library->selectEntry(first);
        auto *info = dynamic_cast<KXLibraryEntryViewController *>(library->infoViewController());
        RunLoopUntil([info] { return PlayButton(info)->isEnabled(); }, 1200);
        AppReport(Buttons(info));
        AppReport(std::string("pressed ") + (PlayButton(info)->performClick() ? "yes" : "no"));
        RunLoopUntil([first] { return PowerState(first) == kOn; }, 1200);
        AppReport("state " + std::to_string(PowerState(first)));
        PowerOff(first);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"vm1.ombrixvm state 2 windows 0 status Powered off",
                                  "vm2.ombrixvm state 2 windows 0 status Powered off",
                                  "play shown enabled, progress hidden", "pressed yes", "state 1"}),
        Reported(run));
}

TEST_F(KXLibraryEntryRoadTest, SuspendingDisabledShowsStopAndPowersOff)
{
    const std::string vm1 = MakeVM("vm1", "suspend.disabled = \"TRUE\"\n"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *entry = LaunchWithLibrary({vm1, vm2});
        if (entry == nullptr) {
            return;
        }
        KXLibraryEntryViewController *row =
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 1);
        NSHolder<KXLibraryEntryViewController> keep(row);
        row->onPlay(nullptr);
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 1200);
        row->onPlay(nullptr);
        RunLoopUntil([entry] { return PowerState(entry) == kOn; }, 1200);
        AppReport(std::string("image ") + row->playButtonImageName());
        // Double-clicking a running VM only brings its windows forward.
        row->onDoubleAction(nullptr);
        RunLoopUntil([] { return false; }, 20);
        AppReport("after double click " + std::to_string(PowerState(entry)));
        row->onPlay(nullptr);
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 1200);
        AppReport("state " + std::to_string(PowerState(entry)));
        PowerOff(entry);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"image library-stop", "after double click 1", "state 2"}),
              Reported(run));
}

// With another window main, the chain's head hands every question down and performs no
// power-on itself.
TEST_F(KXLibraryEntryRoadTest, WithAnotherWindowMainTheLibraryAnswersNothing)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *entry = LaunchWithLibrary({vm1, vm2});
        if (entry == nullptr) {
            return;
        }
        entry->openDocument();
        RunLoopUntil([entry] { return PowerState(entry) == kOff; }, 1200);
        KXLibraryWindowController::instance()->selectEntry(entry);
        NSWindow *other =
            (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
        other->makeKeyAndOrderFront(nullptr);
        other->makeMainWindow();
        DUIActionController *chain =
            DUIDocumentController::sharedDocumentController()->actionController();
        DUIAction *on = DUIActionMake(sel_registerName("vmPowerOn:"), nullptr, 0);
        AppReport(std::string("enabled ") + (chain->enabledStateForAction(on) ? "yes" : "no"));
        on->performOnTarget(chain);
        RunLoopUntil([] { return false; }, 50);
        AppReport("state " + std::to_string(PowerState(entry)));
        other->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    ASSERT_EQ(2u, reported.size()) << Dump(run);
    EXPECT_EQ("enabled no", reported[0]);
    EXPECT_EQ("state 2", reported[1]);
}

}  // namespace
