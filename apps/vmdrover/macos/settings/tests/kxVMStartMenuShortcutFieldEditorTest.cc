// The start-menu shortcut's field editor in a launched application: which key presses become
// the application's start-menu shortcut, Tab alone ending the editing with its movement, and
// key equivalents taken.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitApplication.h"
#include "appKitResponder.h"
#include "appKitWindow.h"
#include "duiController.h"
#include "foundationNotificationCenter.h"
#include "kxController.h"
#include "kxMainMenu.h"
#include "kxVMStartMenuShortcutFieldEditor.h"
#include "spotlightQuery.h"
#include "vmStartMenuHotKey.h"
#include "vmStartMenuManager.h"

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// Hears how the editing ended.
class EditingEnd : public NSTextViewDelegate {
public:
    // Keeps the movement the editing ended with; the test reads it after the key has been sent.
    void textDidEndEditing(NSNotification *note) override
    {
        auto *movement = NSDictionary::objectOfClassForKey<NSNumber>(
            static_cast<NSDictionary *>(note->userInfo()), "NSTextMovement");
        // A note without a movement gives -1, so it still differs from the 0 of an editor that
        // sent no note.
        ended = movement != nullptr ? movement->intValue() : -1;
    }
    int ended = 0;
};

// Writes the manager's shortcut as text the test can compare: the names of the modifiers set, in
// the table's order, then the key code. Option and Command with key code 40 give
// "option+command+40"; a null shortcut gives "none".
std::string Shortcut(VMStartMenuManager *manager)
{
    VMStartMenuHotKey *key = manager->startMenuShortcut();
    if (key == nullptr) {
        return "none";
    }
    std::string text;
    const std::pair<unsigned, const char *> names[] = {
        {NSEventModifierFlagShift, "shift+"},
        {NSEventModifierFlagControl, "control+"},
        {NSEventModifierFlagOption, "option+"},
        {NSEventModifierFlagCommand, "command+"},
    };
    for (const auto &n : names) {
        text += (key->modifiers() & n.first) != 0 ? n.second : "";
    }
    return text + std::to_string(key->keyCode());
}

TEST(KXVMStartMenuShortcutFieldEditorTest, KeyPressesBecomeTheShortcutTabAloneMovesOn)
{
    const unsigned shift = NSEventModifierFlagShift, control = NSEventModifierFlagControl,
                   option = NSEventModifierFlagOption, command = NSEventModifierFlagCommand;
    struct Case {
        const char *name;
        unsigned modifiers;
        const char *characters;
        unsigned short keyCode;
        bool equivalent;  // sent as a key equivalent instead of a key press
    };
    // Key codes: Tab 48, K 40, Space 49, F5 96.
    static const Case cases[] = {
        {"Tab", 0, "\t", 48, false},
        {"Shift-Tab", shift, "\t", 48, false},
        {"K", 0, "k", 40, false},
        {"Shift-K", shift, "K", 40, false},
        {"Control-Tab", control, "\t", 48, false},
        {"Option-Command-K", option | command, "k", 40, false},
        {"F5", 0, "", 96, false},
        {"Control-Space equivalent", control, " ", 49, true},
        {"K equivalent", 0, "k", 40, true},
    };
    AppHarness app;
    // Writing the empty file makes the folder exist, for use as the search root below.
    app.writeHome("nothing/.keep", "");
    // The lambda captures nothing: it can read the case table because that is static, and its
    // results come back only through AppReport.
    AppRun run = app.run([](ScriptedAppDelegate *) {
        MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
        auto *own = new KXController;
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(own);
        KXInstallMainMenu(NSApp, own);
        NSApp->finishLaunching();
        VMStartMenuManager *manager = KXController::sharedController()->startMenuManager();
        // Without a manager there is nothing to edit; the lone report then fails the comparison
        // below and shows why.
        if (manager == nullptr) {
            AppReport("no manager");
            return;
        }
        auto *window =
            (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, 200, 100), 0, NSBackingStoreBuffered, false);
        auto *editor = (new KXVMStartMenuShortcutFieldEditor)->initWithStartMenuManager(manager);
        window->contentView()->addSubview(editor);
        for (const Case &c : cases) {
            // Each case starts without a shortcut. Otherwise "K equivalent", which sets none,
            // would report the control+49 left by the case before it.
            manager->setStartMenuShortcut(nullptr);
            EditingEnd end;
            editor->setDelegate(&end);
            // A case that set a shortcut has taken the focus from the editor, so it is given back
            // before the next key.
            window->makeFirstResponder(editor);
            NSEvent *event = NSEvent::keyEvent(NSEventTypeKeyDown, c.modifiers,
                                               window->windowNumber(), c.characters, c.keyCode);
            std::string line = c.name;
            if (c.equivalent) {
                // Being taken and setting a shortcut are separate results: plain K as an
                // equivalent is taken, yet the shortcut stays "none".
                line += editor->performKeyEquivalent(event) ? ": taken" : ": passed";
            } else {
                editor->keyDown(event);
            }
            line += ", " + Shortcut(manager);
            // A movement of 0 adds nothing, whether no note came or the note carried 0; the -1 of
            // a note without a movement reads "other movement".
            line += end.ended == NSTabTextMovement       ? ", moved on"
                    : end.ended == NSBacktabTextMovement ? ", moved back"
                    : end.ended != 0                     ? ", other movement"
                                                         : "";
            // Focus is checked apart from the note. Tab reports its movement while the editor
            // stays first responder; Control-Tab sets control+48 and the editor loses the focus.
            line += window->firstResponder() == editor ? "" : ", editing ended";
            // The delegate lives on this pass's stack, so the editor must let go of it before the
            // pass ends.
            editor->setDelegate(nullptr);
            AppReport(line);
        }
        editor->release();
        window->close();
    });
    EXPECT_EQ(run.exitStatus, 0) << Dump(run) << run.standardError;
    // One line per case, in the table's order; a case added there needs its line at the same place
    // here.
    EXPECT_EQ(Reported(run), (std::vector<std::string>{
                                 "Tab, none, moved on",
                                 "Shift-Tab, none",
                                 "K, none",
                                 "Shift-K, none",
                                 "Control-Tab, control+48, editing ended",
                                 "Option-Command-K, option+command+40, editing ended",
                                 "F5, 96, editing ended",
                                 "Control-Space equivalent: taken, control+49, editing ended",
                                 "K equivalent: taken, none",
                             }))
        << run.standardError;
}

}  // namespace
