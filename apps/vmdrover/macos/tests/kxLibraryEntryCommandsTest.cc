// The commands of an own VM's entry in an application process of its own: the favourite VM
// kept in "VMDefaultVM", its buttons following a change and deleting the favourite clearing
// it; deleting an entry with and without the Trash; the guest OS menu, its confirmation and
// the change reaching the ".rux"; the Getting Started item and the Import item of the context
// menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "kxLibraryAppFixture.h"
#include "library/kxLibraryBootCampEntry.h"
#include "library/kxLibraryEntryViewController.h"
#include "scriptedUser.h"
#include "testSupport.h"

namespace {

using namespace kxLibraryTest;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

// The two bracketed words keep a missing key and a value of another type apart from any text, so
// an expected line can't pass for the wrong reason.
std::string FavoriteDefault()
{
    id value = NSUserDefaults::standardUserDefaults()->objectForKey("VMDefaultVM");
    auto *path = dynamic_cast<NSString *>(value);
    return value == nullptr ? "(absent)" : path != nullptr ? Text(path) : "(not a string)";
}

// Goes depth first through the view's descendants and tells the button by its action, because its
// title changes with the state. sel_registerName gives the same selector for the same name, so
// comparing with == is enough. The view passed in is not tested itself, and null means that no
// descendant sends onFavoriteVM:.
NSButton *FavoriteButton(NSView *view)
{
    for (NSView *subview : view->subviews()) {
        auto *button = dynamic_cast<NSButton *>(subview);
        if (button != nullptr && button->action() == sel_registerName("onFavoriteVM:")) {
            return button;
        }
        if (NSButton *inner = FavoriteButton(subview)) {
            return inner;
        }
    }
    return nullptr;
}

// "on"/"off" by the favourite button's title, and whether it is enabled.
std::string Favorite(KXLibraryEntryViewController *controller)
{
    NSButton *button = FavoriteButton(controller->view());
    if (button == nullptr) {
        return "no button";
    }
    // When neither title matches, the title itself is reported, so a failing comparison shows the
    // text that was found.
    const bool on = button->title() == "Do not open when Ombrix Halvar starts";
    const bool off = button->title() == "Open when Ombrix Halvar starts";
    return std::string(on    ? "on"
                       : off ? "off"
                             : button->title()) +
           (button->isEnabled() ? " enabled" : " disabled");
}

// The actions of the menu's items in order, "-" for a separator.
std::string Actions(NSMenu *menu)
{
    // The words stand in for a crash: a missing menu shows up as a difference in the expected
    // lines.
    if (menu == nullptr) {
        return "no menu";
    }
    std::string out;
    for (NSMenuItem *item : menu->itemArray()) {
        out += out.empty() ? "" : " ";
        // A "?" marks an item that is no separator and has no action, for instance one that only
        // opens a submenu.
        out += item->isSeparatorItem() ? "-" : item->action() ? sel_getName(item->action()) : "?";
    }
    return out;
}

// The toolbar's item identifiers in their order, with a space between them. AppKit's own spacers
// count as well, as the NSToolbarFlexibleSpaceItem in the expected texts shows.
std::string Identifiers(KXLibraryEntryViewController *controller)
{
    if (controller->infoViewToolbar() == nullptr) {
        return "no toolbar";
    }
    std::string out;
    for (const std::string &id : controller->infoViewToolbar()->itemIdentifiers()) {
        out += (out.empty() ? "" : " ") + id;
    }
    return out;
}

// The guest OS items of the menu (family submenus) with their keys.
std::vector<NSMenuItem *> GuestItems(NSMenu *menu)
{
    std::vector<NSMenuItem *> items;
    // The empty vectors stand in for a null menu and for a family without a submenu, so both
    // simply add nothing. Only the second level is collected; submenus further down are not
    // entered.
    for (NSMenuItem *family : menu != nullptr ? menu->itemArray() : std::vector<NSMenuItem *>()) {
        for (NSMenuItem *item : family->submenu() != nullptr ? family->submenu()->itemArray()
                                                             : std::vector<NSMenuItem *>()) {
            items.push_back(item);
        }
    }
    return items;
}

// The key, such as winxppro, is the item's represented object and is what the ".rux" holds after
// guestOS; the title is the name shown to the user. Tests that compare with the file need the key,
// those that read the alert need the title.
std::string Key(NSMenuItem *item)
{
    return Text(dynamic_cast<NSString *>(item->representedObject()));
}

// Lists the keys of all items whose state is 1, which is AppKit's "on". If a change left the old
// item checked beside the new one, the result would be two keys and would not equal the single one
// expected.
std::string Checked(NSMenu *menu)
{
    std::string out;
    for (NSMenuItem *item : GuestItems(menu)) {
        if (item->state() == 1) {
            out += (out.empty() ? "" : " ") + Key(item);
        }
    }
    return out.empty() ? "none" : out;
}

// Opening goes on in the run loop after openDocument returns, so the tests poll this. A VM that is
// opened but not running reads as kOff.
bool Opened(VMLibraryEntry *entry)
{
    return PowerState(entry) == kOff;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class KXLibraryEntryCommandsTest : public KXLibraryAppTest {};

// The lambda runs in the application's process, so it makes no gtest checks. It reports lines, and
// the test compares them in order once the process has ended. A line left out or added therefore
// fails the test just as a wrong one does.
TEST_F(KXLibraryEntryCommandsTest, TheFavouriteFollowsVMDefaultVMAndDeletingClearsIt)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2"), vm3 = MakeVM("vm3");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *e1 = LaunchWithLibrary({vm1, vm2, vm3});
        VMLibraryEntry *e2 = Entry(vm2);
        // Returning here leaves the later lines unreported, so the comparison at the end fails
        // without a null entry being used.
        if (e1 == nullptr || e2 == nullptr) {
            return;
        }
        // Two controllers side by side show whether a button follows a change made through the
        // other one.
        KXLibraryEntryViewController *c1 =
            KXLibraryEntryViewController::viewControllerWithEntry(e1, 1);
        KXLibraryEntryViewController *c2 =
            KXLibraryEntryViewController::viewControllerWithEntry(e2, 1);
        NSHolder<KXLibraryEntryViewController> keep1(c1), keep2(c2);
        AppReport("unopened: " + Favorite(c1));
        e1->openDocument();
        e2->openDocument();
        // Both documents must be open before the buttons are read again: until then the favourite
        // button is disabled, as the "unopened" line expects.
        RunLoopUntil([&] { return Opened(e1) && Opened(e2); }, 1200);
        AppReport("opened: " + Favorite(c1) + ", " + Favorite(c2));

        // The action is called directly with no sender. It stores the path of vm1's bundle, and
        // only vm1's button turns on.
        c1->onFavoriteVM(nullptr);
        AppReport("vm1 chosen: " + FavoriteDefault() + " " + Favorite(c1) + ", " + Favorite(c2));
        // The default holds one path, so choosing vm2 replaces vm1. The button of c1 must go off
        // although nothing was called on c1.
        c2->onFavoriteVM(nullptr);
        AppReport("vm2 chosen: " + FavoriteDefault() + " " + Favorite(c1) + ", " + Favorite(c2));
        // The same action works as a toggle: vm2 is the favourite already, so this call clears it.
        c2->onFavoriteVM(nullptr);
        AppReport("vm2 cleared: " + FavoriteDefault() + " " + Favorite(c2));

        // The favourite is deleted from the library only: the favourite goes, the files stay.
        c2->onFavoriteVM(nullptr);
        // The call before this one made vm2 the favourite again, since the toggle above had
        // cleared it; without that there would be nothing for the deletion to clear. Passing false
        // leaves the bundle on disk, which the look at vm2.rux confirms.
        c2->deleteEntry(false);
        // The entry is looked up by its path each time, and e2 is not used after the deletion.
        RunLoopUntil([&] { return Entry(vm2) == nullptr; }, 1200);
        AppReport(std::string("vm2 deleted: ") + (Entry(vm2) == nullptr ? "gone" : "listed") +
                  " favourite " + FavoriteDefault() + " rux " +
                  (access((vm2 + "/vm2.rux").c_str(), F_OK) == 0 ? "kept" : "missing"));
    });
    // The exit status comes first: if the process failed, its dumped output says more than a list
    // of missing lines.
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "unopened: off disabled", "opened: off enabled, off enabled",
                  "vm1 chosen: " + vm1 + " on enabled, off enabled",
                  "vm2 chosen: " + vm2 + " off enabled, on enabled", "vm2 cleared:  off enabled",
                  "vm2 deleted: gone favourite  rux kept"}),
              Reported(run));
}

// With the Trash the entry's document closes, the entry goes, then the bundle moves into the
// home's Trash; the controller that asked may be dropped meanwhile.
TEST_F(KXLibraryEntryCommandsTest, DeletingWithTheTrashClosesTheDocumentAndMovesTheBundle)
{
    // The second VM is the one that must stay, so its document should be the only one left open.
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // Without this variable the Trash lies in ".local/share" under the home, where the test
        // looks for it. An inherited value would send the bundle elsewhere and the wait below
        // would run out.
        unsetenv("XDG_DATA_HOME");
        VMLibraryEntry *e1 = LaunchWithLibrary({vm1, vm2});
        if (e1 == nullptr) {
            return;
        }
        // The library opens both documents in the background.
        RunLoopUntil([&] { return Opened(e1) && Opened(Entry(vm2)); }, 1200);
        {
            // The controller's holder goes before the pool, as locals are destroyed in reverse
            // order, and the pool then drops what was autoreleased. Both happen at the end of this
            // block, while the deletion is still under way.
            NSAutoreleasePool pool;
            NSHolder<KXLibraryEntryViewController> c1(
                KXLibraryEntryViewController::viewControllerWithEntry(e1, 1));
            // Makes vm1 the favourite first, so that the later report can show that deleting with
            // the Trash clears it too.
            c1->onFavoriteVM(nullptr);
            c1->deleteEntry(true);
            // Read before the run loop turns again: the entry is still listed, so deleteEntry only
            // starts the work.
            AppReport(std::string("at once ") + (Entry(vm1) == nullptr ? "gone" : "listed"));
            c1->closeViewController();
        }
        const std::string trashed = std::string(getenv("HOME")) + "/.local/share/Trash";
        // The bundle's arrival is the last step, so once it is there the entry and its document
        // must be gone as well.
        RunLoopUntil([&] { return access((trashed + "/files/vm1.ombrixvm").c_str(), F_OK) == 0; },
                     1200);
        std::string documents;
        for (NSDocument *d : NSDocumentController::sharedDocumentController()->documents()) {
            const std::string url = Text(d->fileURL());
            // Keeps the part after the last slash, so a URL ending in "/vm2.ombrixvm" is listed as
            // "vm2.ombrixvm".
            documents += " " + url.substr(url.rfind('/') + 1);
        }
        AppReport(std::string(Entry(vm1) == nullptr ? "gone" : "listed") + ", documents" +
                  documents + ", favourite '" + FavoriteDefault() + "'");
        AppReport(
            std::string("bundle ") + (access(vm1.c_str(), F_OK) == 0 ? "stays" : "moved") +
            ", trashed rux " +
            (access((trashed + "/files/vm1.ombrixvm/vm1.rux").c_str(), F_OK) == 0 ? "yes" : "no"));
        const std::string info = ombrix::test::ReadFile(trashed + "/info/vm1.ombrixvm.trashinfo");
        // The deletion date differs from run to run, so the text is cut before it. What remains
        // has a line break in it and is expected as two lines, "[Trash Info]" and the path, in
        // which the space of "Virtual Machines" is written as %20.
        AppReport(info.substr(0, info.find("\nDeletionDate=")));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"at once listed", "gone, documents vm2.ombrixvm, favourite ''",
                                  "bundle moved, trashed rux yes", "[Trash Info]",
                                  "Path=" + app.home() + "/Virtual%20Machines/vm1.ombrixvm"}),
        Reported(run));
}

TEST_F(KXLibraryEntryCommandsTest, AnotherGuestOSIsAskedForAndReachesTheRuxOnlyAfterChange)
{
    // The extra line fixes the guest OS at the start, so the tests below can name the checked key.
    const std::string vm1 = MakeVM("vm1", "guestOS = \"winxppro\"\n"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *e1 = LaunchWithLibrary({vm1, vm2});
        if (e1 == nullptr) {
            return;
        }
        // This test takes the pane from the library window itself, not a controller of its own,
        // because the confirmation is later looked for as a sheet on that window.
        KXLibraryWindowController *library = KXLibraryWindowController::instance();
        library->selectEntry(e1);
        auto *info = dynamic_cast<KXLibraryEntryViewController *>(library->infoViewController());
        if (info == nullptr) {
            AppReport("no entry pane");
            return;
        }
        // Before the document opens there is no guest OS menu, which is why the menu is fetched
        // only after the wait.
        AppReport("unopened menu " + std::string(info->guestOSMenu() ? "yes" : "nil"));
        e1->openDocument();
        RunLoopUntil([&] { return Opened(e1); }, 1200);
        NSMenu *menu = info->guestOSField()->menu();
        // The event goes straight to the field, and the menu shown last is then compared with the
        // field's own by pointer.
        info->guestOSField()->rightMouseDown(
            NSEvent::mouseEvent(NSEventTypeRightMouseDown, NSMakePoint(1, 1), 0, 0, 1));
        AppReport(
            std::string("right click shows ") +
            (menu != nullptr && NSMenu::lastContextMenu().menu == menu ? "the menu" : "nothing") +
            ", checked " + Checked(menu));
        NSMenuItem *current = nullptr, *other = nullptr;
        for (NSMenuItem *item : GuestItems(menu)) {
            if (Key(item) == "winxppro") {
                current = item;
            } else if (other == nullptr && item->title() != "") {
                other = item;
            }
        }
        if (current == nullptr || other == nullptr) {
            AppReport("items missing");
            return;
        }
        // Both items are passed to the controller again further down, so they are held until the
        // end. The key and the names are copied as strings now, because the comparisons come after
        // the change.
        NSHolder<NSMenuItem> keepCurrent(current), keepOther(other);
        const std::string otherKey = Key(other), otherName = other->title();
        const std::string oldName = Text(e1->document()->vm()->guestOSName());

        ScriptedUser user;
        info->onGuestOSMenu(current);
        // The condition is never true, so the run loop uses up its whole limit and an unwanted
        // alert would have time to appear. Choosing the OS that is already set must ask nothing.
        RunLoopUntil([] { return false; }, 10);
        AppReport("same: " + std::to_string(user.unanswered().size()) + " alerts");

        // Unanswered, the sheet stays up and shows its texts; Do Not Change keeps the OS.
        info->onGuestOSMenu(other);
        RunLoopUntil([&] { return !user.unanswered().empty(); }, 200);
        const std::string line = user.unanswered().empty() ? "" : user.unanswered().back();
        // The new name must stand in the question and the old one in the sentence about going
        // back, so swapped names fail. On a mismatch the whole text is reported.
        AppReport(std::string("texts ") +
                  (line.find("operating system to \"" + otherName + "\"?") != std::string::npos &&
                           line.find("back to \"" + oldName + "\".") != std::string::npos
                       ? "name both OSes"
                       : line));
        NSWindow *sheet = library->window()->attachedSheet();
        if (sheet == nullptr) {
            AppReport("no sheet");
            return;
        }
        // 1000 is AppKit's NSAlertFirstButtonReturn, so this ends the sheet as a click on its
        // first button would.
        NSApp->endSheet(sheet, 1000);
        // Again waits out the limit, so that a change made in spite of the answer would have shown
        // itself before the key is read.
        RunLoopUntil([] { return false; }, 50);
        AppReport("kept " + Text(e1->document()->vm()->guestOS()));

        // The answer has to be in place before the menu action brings up the alert; this one
        // agrees to the change.
        user.answerAlert(1);
        info->onGuestOSMenu(other);
        const std::string rux = vm1 + "/vm1.rux";
        const std::string wanted = "guestOS = \"" + otherKey + "\"";
        // The file is read anew at each poll, since the change reaches it some time after the
        // answer. Finding the key there proves more than asking the VM would.
        RunLoopUntil([&] { return ombrix::test::ReadFile(rux).find(wanted) != std::string::npos; },
                     1200);
        AppReport(std::string("rux ") +
                  (ombrix::test::ReadFile(rux).find(wanted) != std::string::npos ? "changed"
                                                                                 : "unchanged"));
        // The field is asked for its menu each time in place of the pointer fetched earlier, so a
        // menu put in its place is seen too.
        RunLoopUntil([&] { return Checked(info->guestOSField()->menu()) == otherKey; }, 200);
        AppReport(Checked(info->guestOSField()->menu()) == otherKey
                      ? "menu follows"
                      : "menu checks " + Checked(info->guestOSField()->menu()));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{
            "unopened menu nil", "right click shows the menu, checked winxppro", "same: 0 alerts",
            "texts name both OSes", "kept winxppro", "rux changed", "menu follows"}),
        Reported(run));
}

// The controllers are made before the documents open, so the VM's arrival brings the item.
TEST_F(KXLibraryEntryCommandsTest, GettingStartedIsOfferedOnlyForAVMWithReadmeFiles)
{
    const std::string vm1 =
        MakeVM("vm1", "readme.numFiles = \"1\"\nreadme0.fileName = \"readme.txt\"\n");
    const std::string vm2 = MakeVM("vm2");
    // The configuration only names the file; this puts it into vm1's bundle, so that the name
    // leads to something.
    app.writeHome("Virtual Machines/vm1.ombrixvm/readme.txt", "Read me\n");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *e1 = LaunchWithLibrary({vm1, vm2});
        VMLibraryEntry *e2 = Entry(vm2);
        if (e1 == nullptr || e2 == nullptr) {
            return;
        }
        NSHolder<KXLibraryEntryViewController> c1(
            KXLibraryEntryViewController::viewControllerWithEntry(e1, 0));
        NSHolder<KXLibraryEntryViewController> c2(
            KXLibraryEntryViewController::viewControllerWithEntry(e2, 0));
        // Before opening, the two places differ: the toolbar lacks the Getting Started item, while
        // the context menu already has its action.
        AppReport("unopened: " + Identifiers(c1.get()) + " | " + Actions(c1->contextMenu()));
        e1->openDocument();
        e2->openDocument();
        RunLoopUntil([&] { return Opened(e1) && Opened(e2); }, 1200);
        // Once the VMs are known, vm1's toolbar gains the item and vm2's context menu loses it, so
        // each controller is checked for the change that the other doesn't show.
        for (KXLibraryEntryViewController *c : {c1.get(), c2.get()}) {
            AppReport(Identifiers(c) + " | " + Actions(c->contextMenu()));
        }
        NSToolbarItem *readme = c1->infoViewToolbar()->itemWithIdentifier("toolbar-show-readme");
        NSMenuItem *menuItem =
            c1->contextMenu()->itemWithAction(sel_registerName("onShowReadmeFiles:"));
        // A toolbar item carries its enabled state, whereas the menu item is put to the
        // controller's validateMenuItem, as AppKit does when a menu opens.
        AppReport(
            std::string("item ") +
            (readme != nullptr && readme->isEnabled() ? "enabled" : "not enabled") + ", menu " +
            (menuItem != nullptr && c1->validateMenuItem(menuItem) ? "enabled" : "not enabled"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::string own =
        "toolbar-power-on toolbar-settings NSToolbarFlexibleSpaceItem toolbar-delete";
    const std::string readme =
        "toolbar-power-on toolbar-settings toolbar-show-readme NSToolbarFlexibleSpaceItem "
        "toolbar-delete";
    // The part that both context menus share; the expected lines add onShowReadmeFiles: where it
    // is offered.
    const std::string menu = "onPlay: onShowSettings: onShowWindow: - onFavoriteVM:";
    EXPECT_EQ((std::vector<std::string>{"unopened: " + own + " | " + menu + " onShowReadmeFiles:",
                                        readme + " | " + menu + " onShowReadmeFiles:",
                                        own + " | " + menu, "item enabled, menu enabled"}),
              Reported(run));
}

// The context menu of an own VM drops the Import item with the separator after it; a Boot
// Camp partition's keeps both (and has no Getting Started files), and its toolbar offers
// Import where the own VM's does not.
TEST_F(KXLibraryEntryCommandsTest, ABootCampEntryKeepsItsImportItem)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *own = LaunchWithLibrary({vm1, vm2});
        if (own == nullptr) {
            return;
        }
        // This entry is made directly and is not among the VMs given to the library. The test
        // creates no bundle at that path, so the menu and toolbar must come from the kind of entry
        // alone.
        NSHolder<VMLibraryEntry> bootCamp(
            KXLibraryBootCampEntry::alloc()->initWithURL(String(app.home() + "/disk2s3.ombrixvm")));
        // Both entries go through the same steps, with one controller for the context menu and
        // another for the toolbar of the info pane.
        for (VMLibraryEntry *entry : {own, bootCamp.get()}) {
            // The view of the info pane: the Boot Camp entry has no import under way, so no
            // import view stands in for it.
            NSHolder<KXLibraryEntryViewController> row(
                KXLibraryEntryViewController::viewControllerWithEntry(entry, 1));
            NSHolder<KXLibraryEntryViewController> info(
                KXLibraryEntryViewController::viewControllerWithEntry(entry, "kxLibraryInfoView"));
            AppReport(Actions(row->contextMenu()) + " | " + Identifiers(info.get()));
            // Each controller is closed before its holder lets go of it at the end of the pass.
            row->closeViewController();
            info->closeViewController();
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "onPlay: onShowSettings: onShowWindow: - onFavoriteVM: onShowReadmeFiles: | "
                  "toolbar-power-on toolbar-settings NSToolbarFlexibleSpaceItem toolbar-delete",
                  "onPlay: onShowSettings: onShowWindow: - onImportVM: - onFavoriteVM: | "
                  "toolbar-power-on toolbar-settings toolbar-import NSToolbarFlexibleSpaceItem "
                  "toolbar-delete"}),
              Reported(run));
}

// The settings window's head, laid into its strip of 560 x 100 points, holds all its views
// within it, from the top down.
TEST_F(KXLibraryEntryCommandsTest, TheSettingsWindowsHeadKeepsItsViewsWithinItsStrip)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        VMLibraryEntry *entry = LaunchWithLibrary({vm1, vm2});
        if (entry == nullptr) {
            return;
        }
        NSHolder<KXLibraryEntryViewController> head(
            KXLibraryEntryViewController::viewControllerWithEntry(entry,
                                                                  "kxVMSettingsBrowserInfoView"));
        NSView *view = head->view();
        // The size is set before any frame is read, because the positions of the parts depend on
        // it.
        view->setFrame(NSMakeRect(0, 0, 560, 100));
        std::string outside;
        for (NSView *part : view->subviews()) {
            // A part lies inside exactly when cutting it to the bounds changes nothing. One at x
            // 540 with a width of 40 would be cut to 20 at the edge of 560 and be reported with
            // its frame. Only the direct subviews are looked at.
            if (!NSEqualRects(NSIntersectionRect(view->bounds(), part->frame()), part->frame())) {
                outside += " " + NSStringFromRect(part->frame());
            }
        }
        AppReport(outside.empty() ? "all inside" : "outside:" + outside);
        // The cast drops any fraction, so a position of 78.5 would also read as 78.
        AppReport("name at " + std::to_string(int(head->nameField()->frame().origin.y)));
        head->closeViewController();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"all inside", "name at 78"}), Reported(run));
}

}  // namespace
