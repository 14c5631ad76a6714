// The application's Preferences... command in a launched application: the window opens on
// the General pane, whose check boxes show the application preferences and change them.
// Each case starts from a fresh process: a process launches its application once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "appHarness.h"
#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "duiController.h"
#include "duiPrefs.h"
#include "kxController.h"
#include "kxMainMenu.h"
#include "kxPrefsWindowController.h"
#include "scriptedUser.h"
#include "spotlightQuery.h"

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

TEST(KXGeneralPrefsPaneTest, ThePreferencesCommandOpensTheGeneralPaneOnThePreferences)
{
    // Checks inside the launched application are sent out as AppReport lines, and the expectations
    // after the run compare them, in order, with the full list.
    ombrix::test::InFreshProcess([&] {
        AppHarness app;
        // Writing a placeholder file creates the folder that the metadata search is confined to
        // below, so the run does not depend on what the machine holds.
        app.writeHome("nothing/.keep", "");
        AppRun run = app.run([](ScriptedAppDelegate *) {
            MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
            auto *own = new KXController;
            // The cast relies on the harness installing a DUIController as the application
            // delegate; the KXController is attached behind it before finishLaunching, so it is in
            // place during launch.
            static_cast<DUIController *>(NSApp->delegate())->setDelegate(own);
            KXInstallMainMenu(NSApp, own);
            NSApp->finishLaunching();
            NSMenu *appMenu = NSApp->mainMenu()->itemArray().front()->submenu();
            ScriptedUser user;
            // The command is found by its action, so a changed menu title does not break the test.
            if (!user.chooseMenuItemWithAction(appMenu, sel_registerName("showPrefs:"))) {
                AppReport("no command");
                return;
            }
            KXPrefsWindowController *prefs = KXPrefsWindowController::instance();
            if (prefs == nullptr || !prefs->window()->isVisible()) {
                AppReport("no window");
                return;
            }
            NSWindow *window = prefs->window();
            // The title names the selected pane, and a toolbar with one item per pane class shows
            // that no pane was left out.
            AppReport(window->title() +
                      (window->toolbar()->items().size() == KXPrefsPaneClasses().size()
                           ? ", every pane"
                           : ", panes missing"));
            DUIPrefs *shared = DUIPrefs::sharedPrefs();
            // Pairing each title with a getter lets one loop check both boxes against the live
            // preferences.
            const struct {
                const char *title;
                bool (DUIPrefs::*get)() const;
            } boxes[] = {
                {"Confirm before quitting", &DUIPrefs::confirmQuit},
                {"Check for updates automatically", &DUIPrefs::shouldCheckWebForUpdates},
            };
            for (const auto &b : boxes) {
                NSButton *box = nullptr;
                // The boxes are looked for only among the direct children of the content view's
                // first subview; of several with the same title the last would win.
                for (NSView *v : window->contentView()->subviews().front()->subviews()) {
                    auto *button = dynamic_cast<NSButton *>(v);
                    box = button != nullptr && button->title() == b.title ? button : box;
                }
                if (box == nullptr) {
                    AppReport(std::string("no box ") + b.title);
                    continue;
                }
                // Both values are read before the click, so "shown" judges the state the pane
                // opened with.
                const bool before = (shared->*b.get)();
                const bool shown = box->state() == 1;
                box->performClick();
                // The preferences tree takes the change through the run loop.
                user.runUntil([&] { return (shared->*b.get)() != before; }, 100);
                const bool after = (shared->*b.get)();
                // "changed" needs the preference to flip and the box to agree with it. With a
                // preference that starts true, the click must leave the getter false and the box
                // state other than 1.
                AppReport(std::string(b.title) + (shown == before ? ": shown" : ": not shown") +
                          (after != before && (box->state() == 1) == after ? ", changed"
                                                                           : ", unchanged"));
            }
        });
        EXPECT_EQ(run.exitStatus, 0) << Dump(run) << run.standardError;
        EXPECT_EQ(Reported(run), (std::vector<std::string>{
                                     "General, every pane",
                                     "Confirm before quitting: shown, changed",
                                     "Check for updates automatically: shown, changed",
                                 }))
            << run.standardError;
    });
}

}  // namespace
