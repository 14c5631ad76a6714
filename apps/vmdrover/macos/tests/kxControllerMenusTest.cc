// The application controller's menus on the main menu the main interface installs: the VM
// menu's rebuilt tail, the View menu's key equivalents, the Windows menu's library item and
// the dock menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitMenu.h"
#include "appKitResponder.h"
#include "duiApplication.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "kxController.h"
#include "kxMainMenu.h"
#include "kxDocumentDelegate.h"
#include "kxVMFullScreenTitleBarController.h"
#include "ftbMenuButton.h"
#include "library/kxLibraryWindowController.h"
#include "spotlightQuery.h"

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// The target of the test's View menu items: it implements the enabled item's action only.
class ViewTarget : public NSObject {
public:
    // The table names kxTestToggle: and leaves out kxTestNobody:, so an item with the second
    // action has a target that cannot perform it. The key equivalent test depends on that
    // difference, so a new entry here can turn its disabled item into an enabled one.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXControllerMenusTestViewTarget", &NSObject::Class(),
                                      {{"kxTestToggle:", "v@:@", [](id, NSInvocation &) {
                                            // The action does nothing because the test compares
                                            // the selector it gets back and does not send it.
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// The delegate and the menus have to be in place before finishLaunching(), so that the launch runs
// with a controller that already has its main menu. The controller is not released here, and the
// tests use it until their run ends.
KXController *LaunchWithMainMenu()
{
    // The search root is the directory in which each test writes "nothing/.keep", so a query
    // started by the launch has no virtual machine to find there. HOME must be set, since a
    // std::string cannot be built from a null pointer.
    MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
    auto *own = new KXController;
    // The cast is unchecked, so the application's delegate must already be a DUIController. The
    // new controller becomes that object's delegate, not the application's own.
    static_cast<DUIController *>(NSApp->delegate())->setDelegate(own);
    KXInstallMainMenu(NSApp, own);
    NSApp->finishLaunching();
    return own;
}

// Flattens a menu to one comparable line: items are joined by a bar, a separator becomes "-", and
// a tag other than 0 follows as "#tag". A separator tagged 100 after an item "A" gives "A|-#100".
// Submenus are not entered, so Snapshots is a single entry, and an empty menu gives an empty
// string.
std::string Titles(NSMenu *menu)
{
    std::string text;
    for (NSMenuItem *item : menu->itemArray()) {
        text += (text.empty() ? "" : "|") +
                (item->isSeparatorItem() ? std::string("-") : item->title()) +
                (item->tag() != 0 ? "#" + std::to_string(item->tag()) : "");
    }
    return text;
}

// Each pass launches in a fresh harness, and the preference is written before the run so that the
// launch reads it. The pass with the feature on writes no preference and so checks the default as
// well.
TEST(KXControllerMenusTest, LaunchSetsTheMenusUpAndTheVMMenuEndsBeforeTheDeviceItems)
{
    // With no document the power items keep their titles for a VM that is off.
    const std::string kVMMenu =
        "Virtual machine is off|-|Start Up|Restart|Shut Down|-|Settings...|Snapshots|-|"
        "Send Key#1001|Send Ctrl-Alt-Del";
    // The title-bar settings item stays only while the feature is on (the default).
    for (bool titleBar : {true, false}) {
        AppHarness app;
        app.writeHome("nothing/.keep", "");
        if (!titleBar) {
            app.writeHome("Library/Preferences/Ombrix Halvar/preferences",
                          "halvar.showFullScreenTitleBar = \"FALSE\"\n");
        }
        AppRun run = app.run([](ScriptedAppDelegate *) {
            KXController *own = LaunchWithMainMenu();
            AppReport("view [" + Titles(own->viewMenu()) + "]");
            AppReport(own->viewMenu()->delegate() == own ? "view delegate" : "no view delegate");
            NSMenu *vm = own->vmMenu();
            // What a VM's device items left behind is dropped on every rebuild, never doubled.
            NSMenuItem *separator = NSMenuItem::separatorItem();
            // The tag marks where the device items begin. The stale item added after it has no tag
            // of its own, so the rebuild can only recognise it by its place behind this separator.
            separator->setTag(KXVMMenuDeviceItemsTag);
            vm->addItem(separator);
            auto *stale = (new NSMenuItem)->initWithTitle("CD/DVD", nullptr, "");
            vm->addItem(stale);
            // The menu holds its own reference to an added item, so the one from new is given
            // back. The separator came from a factory method and is not owned here.
            stale->release();
            // No update() comes between adding the leftovers and this line, so the expected text
            // requires vmMenu() itself to rebuild the tail. The next step goes through update() on
            // the pointer taken earlier, which is the way an opening menu takes.
            AppReport("vm " + Titles(own->vmMenu()));
            vm->update();
            AppReport("vm again " + Titles(vm));
        });
        // The exit status is checked first, so a launch that died shows its dump instead of a
        // puzzling difference between two lists.
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{
                      titleBar ? "view [Full Screen Title Bar#1002]" : "view []", "view delegate",
                      "vm " + kVMMenu, "vm again " + kVMMenu}),
                  Reported(run))
            << titleBar;
    }
}

// The first two cases match and the others each break one condition. With 0x100 added, the flags
// that count are still command and control, equal to the item's mask. With shift added they are
// three modifiers against two, and the answer is no, so the comparison is for equality and not for
// containment.
TEST(KXControllerMenusTest, ViewMenuKeyEquivalentsMatchTheKeyAndExactModifiersOfAnEnabledItem)
{
    AppHarness app;
    app.writeHome("nothing/.keep", "");
    AppRun run = app.run([](ScriptedAppDelegate *) {
        KXController *own = LaunchWithMainMenu();
        NSMenu *view = own->viewMenu();
        auto *target = new ViewTarget;
        // The item is released once the menu holds it. The target is set explicitly, so whether an
        // item is enabled depends on what ViewTarget implements and not on the responder chain.
        auto add = [&](const char *title, const char *action, const char *key, unsigned mask) {
            auto *item = (new NSMenuItem)->initWithTitle(title, sel_registerName(action), key);
            item->setTarget(target);
            item->setKeyEquivalentModifierMask(mask);
            view->addItem(item);
            item->release();
        };
        const unsigned cmd = NSEventModifierFlagCommand, ctrl = NSEventModifierFlagControl;
        add("Toggle", "kxTestToggle:", "f", cmd | ctrl);
        // The "disabled item" case sends exactly this key and mask, so only the missing action can
        // make its answer NO.
        add("Nobody", "kxTestNobody:", "g", cmd);
        struct Case {
            const char *name;
            NSMenu *menu;
            int type;
            unsigned flags;
            const char *characters;
        } cases[] = {
            {"exact", view, NSEventTypeKeyDown, cmd | ctrl, "f"},
            // The low, device-dependent bits are ignored.
            {"device bits", view, NSEventTypeKeyDown, cmd | ctrl | 0x100, "f"},
            {"shift added", view, NSEventTypeKeyDown, cmd | ctrl | NSEventModifierFlagShift, "f"},
            {"control missing", view, NSEventTypeKeyDown, cmd, "f"},
            {"disabled item", view, NSEventTypeKeyDown, cmd, "g"},
            {"two characters", view, NSEventTypeKeyDown, cmd | ctrl, "ff"},
            {"key up", view, NSEventTypeKeyUp, cmd | ctrl, "f"},
            {"another menu", own->vmMenu(), NSEventTypeKeyDown, cmd | ctrl, "f"},
        };
        for (const Case &c : cases) {
            NSEvent *event = NSEvent::keyEvent(c.type, c.flags, 0, c.characters, 3);
            // Both results are reset for each case, so a match from an earlier case cannot be
            // mistaken for one from this case.
            id found = nullptr;
            SEL action = nullptr;
            bool has = own->menuHasKeyEquivalent(c.menu, event, &found, &action);
            // The selector is added only when the target is right as well, so a match with a wrong
            // target ends after "YES " and fails the comparison. The space after NO is part of the
            // expected text.
            AppReport(std::string(c.name) + " " + (has ? "YES " : "NO ") +
                      (has && found == target ? sel_getName(action) : ""));
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "exact YES kxTestToggle:", "device bits YES kxTestToggle:", "shift added NO ",
                  "control missing NO ", "disabled item NO ", "two characters NO ", "key up NO ",
                  "another menu NO "}),
              Reported(run));
}

// The Windows menu's own update (as it opens) reaches the controller through the
// application object, which rebuilds what follows the library item.
TEST(KXControllerMenusTest, TheLibraryItemIsCheckedWhileTheLibraryIsMainAndTheDockMenuShowsIt)
{
    AppHarness app;
    app.writeHome("nothing/.keep", "");
    // The hook installs the application object that passes the Windows menu's update on to the
    // controller.
    app.beforeChain = [] { DUIApplication::install(); };
    AppRun run = app.run([](ScriptedAppDelegate *) {
        KXController *own = LaunchWithMainMenu();
        NSMenu *windows = NSApp->windowsMenu();
        // The pointer is kept across the updates below, which works because a rebuild replaces
        // what follows the library item and leaves the item itself alone.
        NSMenuItem *library = windows->itemWithAction(sel_registerName("showVMLibrary:"));
        auto *other = (new NSWindow)
                          ->initWithContentRect(NSMakeRect(0, 0, 100, 100),
                                                NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                                false);
        // A plain window is made main first, so the item is seen unchecked while another window is
        // main and not merely while there is none.
        other->makeKeyAndOrderFront(nullptr);
        // The check mark is read after an update each time, since opening the menu is what brings
        // it up to date.
        windows->update();
        AppReport("other main: " + std::to_string(library->state()));
        auto *items = dynamic_cast<NSArray *>(own->dockMenuItems());
        AppReport("dock items " + std::to_string(items->count()));
        auto *dock = dynamic_cast<NSMenuItem *>(items->objectAtIndex(0));
        AppReport(std::string("dock item ") + sel_getName(dock->action()) + " " +
                  (dock->target() == own ? "to the controller" : "elsewhere"));
        // Sends the action and target that the dock item carries, with the item as sender, so the
        // library opening proves that the pair works and not only that the names are right.
        NSApp->sendAction(dock->action(), dock->target(), dock);
        windows->update();
        AppReport(std::string("library ") +
                  (KXLibraryWindowController::isVisible() ? "shown" : "hidden"));
        AppReport("library main: " + std::to_string(library->state()));
        AppReport("menu: " + Titles(windows));
        // Without a library item there is nothing to copy.
        windows->removeItemAtIndex(0);
        // The library item was the menu's only entry, so index 0 removed it. The result is then an
        // empty array, not null, and the library pointer must not be used from here on.
        AppReport("without it " + std::to_string(
                                      dynamic_cast<NSArray *>(own->dockMenuItems())->count()));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"other main: 0", "dock items 1",
                                        "dock item showVMLibraryFromDock: to the controller",
                                        "library shown", "library main: 1",
                                        "menu: Virtual Machine Library#100", "without it 0"}),
              Reported(run));
}

TEST(KXControllerMenusTest, TheCurrentVMsDeviceItemsFollowTheSeparatorOnceHoweverOftenItOpens)
{
    AppHarness app;
    app.writeHome("nothing/.keep", "");
    const std::string rux = app.writeHome(
        "Virtual Machines/vm1.ombrixvm/vm1.rux",
        "config.version = \"8\"\ndisplayName = \"vm1\"\n"
        "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-image\"\n"
        "ide1:0.fileName = \"disc.iso\"\nethernet0.present = \"TRUE\"\n");
    // Cuts the path at its last slash: ".../vm1.ombrixvm/vm1.rux" becomes ".../vm1.ombrixvm", the
    // bundle directory that is opened as the document.
    const std::string bundle = rux.substr(0, rux.rfind('/'));
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXController *own = LaunchWithMainMenu();
        auto *document = dynamic_cast<DUIDocument *>(
            DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
                NSString::stringWithUTF8String(bundle.c_str()), false, false, nullptr));
        // The virtual machine may arrive only after the run loop has turned. The null test comes
        // first so that a failed open is not dereferenced while waiting.
        ombrix::test::RunLoopUntil([&] { return document != nullptr && document->vm() != nullptr; },
                                   1200);
        // Its window is the main one, so it is the menu's current document.
        NSWindow *window = (new NSWindow)
                               ->initWithContentRect(NSMakeRect(0, 0, 640, 480),
                                                     NSWindowStyleMaskTitled,
                                                     NSBackingStoreBuffered, false);
        auto *controller = new NSWindowController;
        controller->initWithWindow(window);
        // The controller joins the document before the window is shown and made main, so the
        // window already belongs to the document when it becomes the main one.
        document->addWindowController(controller);
        controller->showWindow(nullptr);
        window->makeKeyAndOrderFront(nullptr);
        AppReport(document->delegate() != nullptr ? "delegate" : "no delegate");
        // The device items, from the separator on; validation retitles the power items.
        auto devices = [](const std::string &titles) {
            // find() returns npos when there is no tagged separator, and the minimum turns that
            // into the text's length, so substr() gives an empty string instead of throwing. Two
            // menus without device items would therefore compare as the same, which the separator
            // line reported below rules out.
            return titles.substr(std::min(titles.size(), titles.find("|-#100|")));
        };
        const std::string first = Titles(own->vmMenu());
        own->vmMenu()->update();
        const std::string again = Titles(own->vmMenu());
        AppReport(devices(first) == devices(again) ? "same"
                                                   : "first " + first + " again " + again);
        // This line is not compared; it serves as the message when the separator check fails.
        AppReport(std::to_string(std::count(first.begin(), first.end(), '#')) + " tags in " +
                  first);
        // The bar after the tag requires at least one item behind the separator, and the text
        // before it requires the separator to follow the fixed items directly.
        AppReport(first.find("|Send Key#1001|Send Ctrl-Alt-Del|-#100|") != std::string::npos
                      ? "separator"
                      : "no separator");
        document->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    std::vector<std::string> lines = Reported(run);
    // The count is asserted before the lines are indexed.
    ASSERT_EQ(4u, lines.size()) << Dump(run);
    EXPECT_EQ("delegate", lines[0]);
    EXPECT_EQ("same", lines[1]);
    EXPECT_EQ("separator", lines[3]) << lines[2];
}

// The title-bar settings submenu is filled as it opens: with the feature on and no document,
// from a title bar of no VM (the show modes, disabled); each document's delegate holds a
// title bar exactly while the feature is on. The title bar's menu buttons copy the VM, View
// and Windows menus as they open.
TEST(KXControllerMenusTest, TheTitleBarSettingsMenuAndTheTitleBarsMenusFollowTheApplications)
{
    for (bool titleBar : {true, false}) {
        AppHarness app;
        app.writeHome("nothing/.keep", "");
        if (!titleBar) {
            app.writeHome("Library/Preferences/Ombrix Halvar/preferences",
                          "halvar.showFullScreenTitleBar = \"FALSE\"\n");
        }
        AppRun run = app.run([](ScriptedAppDelegate *) {
            KXController *own = LaunchWithMainMenu();
            // With the feature off the View menu has no item with this tag, so that pass reports
            // nothing from this block.
            NSMenuItem *item = own->viewMenu()->itemWithTag(KXViewMenuFullScreenTitleBarTag);
            if (item != nullptr) {
                NSMenu *settings = item->submenu();
                AppReport(own->isFullScreenTitleBarMenu(settings) ? "settings menu"
                                                                  : "not settings menu");
                AppReport(own->isFullScreenTitleBarMenu(own->viewMenu()) ? "view is"
                                                                         : "view is not");
                settings->update();
                settings->update();  // refilled, never doubled
                int enabled = 0;
                for (NSMenuItem *i : settings->itemArray()) {
                    enabled += i->isEnabled();
                }
                AppReport(std::to_string(settings->itemArray().size()) + " items, " +
                          std::to_string(enabled) + " enabled");
            }
            auto *document = new DUIDocument;
            auto *delegate = dynamic_cast<KXDocumentDelegate *>(document->delegate());
            // The document is made directly and has no virtual machine, so the title bar depends
            // on the preference alone.
            KXVMFullScreenTitleBarController *bar =
                delegate != nullptr ? delegate->fullScreenTitleBarController() : nullptr;
            AppReport(bar != nullptr ? "title bar" : "no title bar");
            if (bar != nullptr) {
                bar->createFullScreenWindowController();
                // The order of the buttons here is the order of the expected lines.
                for (FTBMenuButton *button :
                     {bar->windowsMenuButton(), bar->vmMenuButton(), bar->viewMenuButton()}) {
                    button->menu()->update();
                    AppReport(button->title() + ": " + Titles(button->menu()));
                }
                auto *other = (new NSMenu)->initWithTitle("");
                auto *stale = (new NSMenuItem)->initWithTitle("stale", nullptr, "");
                other->addItem(stale);
                stale->release();
                // This menu belongs to none of the buttons. It is emptied and gets nothing in
                // return, so the stale title is gone and the line ends after "other: ".
                bar->menuNeedsUpdate(other);
                AppReport("other: " + Titles(other));
                other->release();
            }
            document->close();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        const std::vector<std::string> on = {
            "settings menu",
            "view is not",
            "3 items, 0 enabled",
            "title bar",
            "Window: Virtual Machine Library#100",
            "Virtual Machine: Virtual machine is off|-|Start Up|Restart|Shut Down|-|"
            "Settings...|Snapshots|-|Send Key#1001|Send Ctrl-Alt-Del",
            "View: Full Screen Title Bar#1002",
            "other: ",
        };
        EXPECT_EQ(titleBar ? on : std::vector<std::string>{"no title bar"}, Reported(run))
            << Dump(run);
    }
}

}  // namespace
