/*
 * Builds the application's main menu in code and hands it to the application object. Item and
 * Submenu do the repeated work: both create an object, give it to its parent menu and answer a
 * plain pointer, so the menu tree owns what is built. A command either names the controller as its
 * target or has none, in which case AppKit looks for a taker along the responder chain. Some menus
 * are left empty and get a tag, by which they can be found and filled later.
 */
#include "kxMainMenu.h"

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "duiLocalized.h"
#include "kxController.h"

namespace {

std::string Text(const char *localizable)
{
    return DUILocalizedString(localizable)->UTF8String();
}

// Appends a new item to the menu and answers it. The local holder gives up its reference on
// return, so the pointer stays valid through the menu's own reference, as long as the item is in
// the menu. A null action makes an item that sends nothing, as the title of a submenu needs.
NSMenuItem *Item(NSMenu *menu, const char *title, const char *action, const char *key,
                 id target = nullptr)
{
    auto item =
        NSAdopt((new NSMenuItem)
                    ->initWithTitle(Text(title),
                                    action != nullptr ? sel_registerName(action) : nullptr, key));
    item->setTarget(target);
    menu->addItem(item.get());
    return item.get();
}

// A new item of the main menu with a new submenu of that title; the submenu.
NSMenu *Submenu(NSMenu *mainMenu, const char *title, int tag)
{
    // The tag goes on the item in the main menu and not on the submenu, so a search by tag starts
    // at the main menu and then asks the item for its submenu.
    NSMenuItem *item = Item(mainMenu, title, nullptr, "");
    item->setTag(tag);
    auto menu = NSAdopt((new NSMenu)->initWithTitle(item->title()));
    item->setSubmenu(menu.get());
    return menu.get();
}

}  // namespace

void KXInstallMainMenu(NSApplication *application, KXController *controller)
{
    auto mainMenu = NSAdopt((new NSMenu)->initWithTitle(""));
    NSMenu *app = Submenu(mainMenu.get(), "@&!*@*@(menu.halvar.app)Ombrix Halvar", 0);
    Item(app, "@&!*@*@(menu.halvar.app.feedback)Send Feedback...", "sendFeedback:", "", controller);
    Item(app, "@&!*@*@(menu.halvar.app.preferences)Preferences...", "showPrefs:", ",", controller);
    app->addItem(NSMenuItem::separatorItem());
    // Quit has no target: terminate: travels along the responder chain, which reaches the
    // application object.
    Item(app, "@&!*@*@(menu.halvar.app.quit)Quit Ombrix Halvar", "terminate:", "q");

    NSMenu *file = Submenu(mainMenu.get(), "@&!*@*@(menu.halvar.file)File", 0);
    Item(file, "@&!*@*@(menu.halvar.file.new)New...", "showNewVMWizard:", "n", controller);
    Item(file, "@&!*@*@(menu.halvar.file.import)Import...", "importDocument:", "", controller);

    // The VM menu's commands go to the current document along the responder chain, which
    // validates them and gives each its title for the VM's state.
    NSMenu *vm =
        Submenu(mainMenu.get(), "@&!*@*@(menu.halvar.vm)Virtual Machine", KXMainMenuVMMenuTag);
    Item(vm, "@&!*@*@(msg.dui.menuItem.offPowerStatus.other)Virtual machine is off",
         "currentPowerState:", "");
    vm->addItem(NSMenuItem::separatorItem());
    Item(vm, "@&!*@*@(msg.dui.label.power.startSoft.titleCase)Start Up", "vmTogglePowerOnSuspend:",
         "");
    Item(vm, "@&!*@*@(msg.dui.label.power.resetSoft.titleCase)Restart", "vmPowerReset:", "");
    Item(vm, "@&!*@*@(msg.dui.label.power.stopSoft.titleCase)Shut Down", "vmPowerOff:", "");
    vm->addItem(NSMenuItem::separatorItem());
    Item(vm, "@&!*@*@(msg.halvar.menuItem.settings)Settings...", "showVMSettings:", "");
    // The item has no action of its own; it opens the submenu attached below, whose commands have
    // no target either and take the same route as the rest of the VM menu.
    NSMenuItem *snapshotsItem =
        Item(vm, "@&!*@*@(msg.halvar.menuItem.snapshotsMenuTitle)Snapshots", nullptr, "");
    auto snapshots = NSAdopt((new NSMenu)->initWithTitle(snapshotsItem->title()));
    snapshotsItem->setSubmenu(snapshots.get());
    Item(snapshots.get(), "@&!*@*@(msg.halvar.menuItem.showSnapshots)Snapshots...",
         "showSnapshots:", "");
    Item(snapshots.get(), "@&!*@*@(msg.halvar.menuItem.showRollback)Rollback...",
         "showRollback:", "");
    Item(snapshots.get(), "@&!*@*@(msg.halvar.menuItem.takeSnapshot)Take Snapshot...",
         "takeSnapshot:", "");
    Item(snapshots.get(), "@&!*@*@(msg.halvar.menuItem.revertToSnapshot)Revert To Snapshot...",
         "revertToParentSnapshot:", "");
    vm->addItem(NSMenuItem::separatorItem());
    // Added without an action or a submenu; the tag is what lets later code find the item.
    Item(vm, "@&!*@*@(menu.halvar.vm.sendKey)Send Key", nullptr, "")->setTag(KXVMMenuSendKeyTag);
    Item(vm, "@&!*@*@(msg.dui.menuItem.sendCtrlAltDel)Send Ctrl-Alt-Del", "sendCtrlAltDel:", "");

    NSMenu *view = Submenu(mainMenu.get(), "@&!*@*@(menu.halvar.view)View", KXMainMenuViewMenuTag);
    NSMenuItem *titleBar =
        Item(view, "@&!*@*@(menu.halvar.view.titleBar)Full Screen Title Bar", nullptr, "");
    titleBar->setTag(KXViewMenuFullScreenTitleBarTag);
    auto titleBarMenu = NSAdopt((new NSMenu)->initWithTitle(titleBar->title()));
    titleBar->setSubmenu(titleBarMenu.get());

    NSMenu *windows = Submenu(mainMenu.get(), "@&!*@*@(menu.halvar.window)Window", 0);
    NSMenuItem *library =
        Item(windows, "@&!*@*@(menu.halvar.window.library)Virtual Machine Library",
             "showVMLibrary:", "l", controller);
    // The key equivalent is a lower-case l, so Shift has to be named in the mask, and setting the
    // mask replaces the default of Command alone. The shortcut is Shift-Command-L.
    library->setKeyEquivalentModifierMask(NSEventModifierFlagCommand | NSEventModifierFlagShift);
    // The documents and their windows follow the library item, rebuilt by the application
    // object each time the menu opens.
    library->setTag(KXWindowsMenuDocumentsTag);

    NSMenu *help = Submenu(mainMenu.get(), "@&!*@*@(menu.halvar.help)Help", 0);
    Item(help, "@&!*@*@(menu.halvar.help.support)Collect Support Information...",
         "runSupportScript:", "", controller);
    help->addItem(NSMenuItem::separatorItem());
    Item(help, "@&!*@*@(menu.halvar.help.eula)License Agreement", "showEULA:", "", controller);
    Item(help, "@&!*@*@(menu.halvar.help.licenses)Open Source Licenses",
         "showOpenSourceLicenses:", "", controller);

    // The application keeps the main menu, and through it the Windows menu, so both outlive the
    // local holder.
    application->setMainMenu(mainMenu.get());
    application->setWindowsMenu(windows);
}
