// The Applications category on a running VM against the stand-in's scripted guest: the texts
// by guest family, pinned rows reordered by a drop reaching the stored list in that order,
// drops that are refused, pinning through the sheet, unpinning and clearing the recent
// applications, and turning host-to-guest opening off, which waits for its save and holds
// other changes of it and the window meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitApplication.h"
#include "appKitDrag.h"
#include "appKitPasteboard.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiGuestAppList.h"
#include "duiGuestAppMgr.h"
#include "foundationUserDefaults.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategoryApplications.h"
#include "kxVMSettingsEditorApplications.h"
#include "logCapture.h"
#include "kxVMStartMenuShortcutFieldEditor.h"
#include "scriptedUser.h"
#include "vmLibraryEntries.h"
#include "vmStartMenuHotKey.h"
#include "vmStartMenuManager.h"
#include "vmipcPrefs.h"

namespace {

using ombrix::test::kSettingsDevices;
using Strings = std::vector<std::string>;

const char kSeamwork[] = "ombrix.test.guestState1=guest/caps/seamworkFeatures/seamwork=1";
const char kUuidLine[] = "uuid.bios = \"56 4d 00 11 22 33 44 55-66 77 88 99 aa bb cc dd\"\n";

// Keeps the last can-close answer it was sent.
class CloseAnswer : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXApplicationsTestCloseAnswer", &NSObject::Class(),
            {{"shouldClose:contextInfo:", "v@:c^v", [](id self, NSInvocation &inv) {
                  static_cast<CloseAnswer *>(self)->answer = (int)inv.arguments()[0].integer;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int answer = -1;
};

class KXVMSettingsCategoryApplicationsTest : public ombrix::test::SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        ClearStored();
    }
    void TearDown() override
    {
        Close();
        if (startMenu != nullptr) {
            startMenu->disconnect();
            startMenu->release();
            library->release();
        }
        ClearStored();
        SettingsTest::TearDown();
    }
    static void ClearStored()
    {
        for (const char *key : {"pinnedApps", "frequentlyUsedApps"}) {
            VMPrefsSetObjectForKey(key, nullptr);
        }
    }
    void Close()
    {
        if (category == nullptr) {
            return;
        }
        category->closeView();
        category->release();
        category = nullptr;
        window->close();
        window->release();
        document->setVm(nullptr);
        document->release();
    }
    // A running VM whose guest offers the applications to pin, shown in the category.
    void Show(const std::string &cfgLines, const std::vector<std::string> &switches = {},
              const std::string &name = "vm1")
    {
        Close();
        std::vector<std::string> all = switches;
        all.push_back(kSeamwork);
        ASSERT_NO_FATAL_FAILURE(
            Open(std::string(kSettingsDevices) + kUuidLine + cfgLines, all, name));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_TRUE(RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSeamwork(); }));
        list = vm->guestAppMgr()->guestAppList();
        uuid = TextOrNil(vm->vmUUID());
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategoryApplications *>(
            KXVMSettingsCategoryCreate("APPLICATIONS", document, nullptr));
        ASSERT_NE(nullptr, category);
        category->setStartMenuManager(startMenu);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 480, 420), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        editor = dynamic_cast<KXVMSettingsEditorApplications *>(category->settingsEditor());
        ASSERT_NE(nullptr, editor);
    }
    // Five pinnable applications, pinned in order.
    void ShowFivePinned()
    {
        ASSERT_NO_FATAL_FAILURE(Show("", {"ombrix.test.ghiMenu1=VMGuestAllHandlers:A,B,C,D,E"}));
        bool done = false;
        vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
            cui::GuestAppMgr::appsToPublish,
            [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); }, [&] { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
        NSMutableArray *uris = NSMutableArray::array();
        for (const char *name : {"A", "B", "C", "D", "E"}) {
            uris->addObject(String(std::string("/menu/") + name));
        }
        list->setPinnedApps(uris);
        ASSERT_EQ(5, editor->pinnedAppsTableView()->numberOfRows());
    }
    // What the user defaults hold for this VM, read without the list; "(none)" without any.
    Strings Stored(const char *key)
    {
        NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
        NSDictionary *domain =
            VMIsMainApplication()
                ? nullptr
                : defaults->persistentDomainForName(VMMainApplicationBundleIdentifier);
        auto *all = dynamic_cast<NSDictionary *>(static_cast<NSObject *>(
            domain != nullptr ? domain->objectForKey(key) : defaults->objectForKey(key)));
        auto *uris =
            all != nullptr ? dynamic_cast<NSArray *>(all->objectForKey(uuid.c_str())) : nullptr;
        if (uris == nullptr) {
            return {"(none)"};
        }
        Strings strings;
        for (CFIndex i = 0; i < uris->count(); i++) {
            strings.push_back(TextOrNil(dynamic_cast<NSString *>(uris->objectAtIndex(i))));
        }
        return strings;
    }
    // The names the table shows, top to bottom.
    Strings Rows(NSTableView *table)
    {
        Strings names;
        NSTableColumn *column = table->tableColumnWithIdentifier("name");
        for (long row = 0; row < table->numberOfRows(); row++) {
            names.push_back(
                TextOrNil(dynamic_cast<NSString *>(table->objectValueForCell(column, row))));
        }
        return names;
    }
    int CanClose()
    {
        auto *answer = new CloseAnswer;
        category->canCloseViewWithDelegate(answer, sel_registerName("shouldClose:contextInfo:"),
                                           nullptr);
        const int result = answer->answer;
        answer->release();
        return result;
    }
    // Where in the window a drag over the table proposes the drop: between rows, above the
    // row (past the last row: below them all), or onto the row's middle.
    static NSPoint DropPoint(NSTableView *table, long row, int dropOperation)
    {
        const CGFloat top = row * table->rowHeight();
        return table->convertPointToBase(NSMakePoint(
            40, dropOperation == NSTableViewDropOn ? top + table->rowHeight() / 2 : top + 2));
    }
    std::string Rux(const std::string &key)
    {
        auto rux = SettingsTest::Rux();
        auto it = rux.find(key);
        return it != rux.end() ? it->second : "(none)";
    }

    DUIDocument *document = nullptr;
    VMLibraryEntries *library = nullptr;
    VMStartMenuManager *startMenu = nullptr;
    KXVMSettingsCategoryApplications *category = nullptr;
    KXVMSettingsEditorApplications *editor = nullptr;
    NSWindow *window = nullptr;
    DUIGuestAppList *list = nullptr;
    std::string uuid;
    ScriptedUser user;
};

// The check boxes and the example speak of the guest's family; an unknown guest gets the
// general texts.
TEST_F(KXVMSettingsCategoryApplicationsTest, TextsFollowTheGuestsFamily)
{
    const struct {
        const char *guestOS;
        const char *hostToGuest;
        const char *guestToHost;
        const char *example;
    } cases[] = {
        {"winXPPro", "Open your Mac files and web links using Windows applications",
         "Open your Windows files and web links using Mac applications",
         "For example, open Word documents using Windows Office."},
        {"ubuntu", "Open your Mac files and web links using Linux applications",
         "Open your Linux files and web links using Mac applications",
         "For example, open Word documents using Linux Open Office."},
        {"solaris10", "Open your Mac files and web links using guest applications",
         "Open your guest files and web links using Mac applications",
         "For example, open Word documents using your virtual machine."},
        {"darwin10", "Open your Mac files and web links using guest applications",
         "Open your guest files and web links using Mac applications",
         "For example, open Word documents using your virtual machine."},
        {"noSuchGuest", "Open your Mac files and web links using guest applications",
         "Open your guest files and web links using Mac applications",
         "For example, open Word documents using your virtual machine."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.guestOS);
        ombrix::test::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(
            Show(std::string("guestOS = \"") + c.guestOS + "\"\n", {}, c.guestOS));
        EXPECT_EQ(c.hostToGuest, editor->allowOpenHostToGuestCheckbox()->title());
        EXPECT_EQ(c.guestToHost, editor->allowOpenGuestToHostCheckbox()->title());
        EXPECT_EQ(c.example, editor->allowOpenHostToGuestExampleTextField()->stringValue());
    }
    EXPECT_EQ("Applications", category->name());
    EXPECT_EQ("prefs-default-apps", category->icon());
    EXPECT_EQ("Menu disabled", category->status());
    EXPECT_EQ(nullptr, category->vmItem());
}

// Rows dragged within the pinned table and dropped on it between rows move there together, in
// their old order; the stored list takes the new order and the moved rows stay selected. Over
// a row's middle the table refuses them.
TEST_F(KXVMSettingsCategoryApplicationsTest, ADropReordersThePinnedListAsStored)
{
    ASSERT_NO_FATAL_FAILURE(ShowFivePinned());
    const struct {
        const char *name;
        std::set<long> rows;
        long dropRow;
        Strings stored;
        std::set<long> selected;
    } cases[] = {
        {"three rows to the end",
         {0, 2, 3},
         5,
         {"/menu/B", "/menu/E", "/menu/A", "/menu/C", "/menu/D"},
         {2, 3, 4}},
        {"the last row to the top",
         {4},
         0,
         {"/menu/D", "/menu/B", "/menu/E", "/menu/A", "/menu/C"},
         {0}},
        {"two rows into the middle",
         {0, 4},
         3,
         {"/menu/B", "/menu/E", "/menu/D", "/menu/C", "/menu/A"},
         {2, 3}},
    };
    NSTableView *table = editor->pinnedAppsTableView();
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxApplicationsTestDrag");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(editor->writeRowsToPasteboard(table, c.rows, pasteboard));
        const long onto = std::min(c.dropRow, 4L);
        EXPECT_EQ(NSDragOperationNone,
                  user.dragEnter(table, pasteboard, DropPoint(table, onto, NSTableViewDropOn),
                                 table, NSDragOperationMove));
        EXPECT_EQ(NSDragOperationMove,
                  user.dragMove(DropPoint(table, c.dropRow, NSTableViewDropAbove)));
        ASSERT_TRUE(user.dragDrop());
        EXPECT_EQ(c.stored, Stored("pinnedApps"));
        Strings names;
        for (const std::string &uri : c.stored) {
            names.push_back(uri.substr(uri.rfind('/') + 1));
        }
        EXPECT_EQ(names, Rows(table));
        EXPECT_EQ(c.selected, table->selectedRowIndexes());
        EXPECT_TRUE(editor->removePinnedAppButton()->isEnabled());
    }
}

// Drags that did not begin in the pinned table, that do not carry its rows, or that land on
// another table, change nothing.
TEST_F(KXVMSettingsCategoryApplicationsTest, ForeignDragsAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(ShowFivePinned());
    NSTableView *table = editor->pinnedAppsTableView();
    NSTableView *other = editor->appListTableView();
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxApplicationsTestForeign");
    EXPECT_FALSE(editor->writeRowsToPasteboard(other, {0}, pasteboard));
    ASSERT_TRUE(editor->writeRowsToPasteboard(table, {0, 1}, pasteboard));
    const Strings before = Stored("pinnedApps");

    const NSPoint end = DropPoint(table, 5, NSTableViewDropAbove);
    // The rows' type lets the drag over the table, but rows not from the table are not taken.
    EXPECT_EQ(NSDragOperationMove,
              user.dragEnter(table, pasteboard, end, nullptr, NSDragOperationMove));
    EXPECT_FALSE(user.dragDrop());
    // A copy is not a move.
    EXPECT_EQ(NSDragOperationNone,
              user.dragEnter(table, pasteboard, end, table, NSDragOperationCopy));
    EXPECT_FALSE(user.dragDrop());
    EXPECT_EQ(NSDragOperationNone,
              user.dragEnter(other, pasteboard, DropPoint(other, 0, NSTableViewDropAbove), table,
                             NSDragOperationMove));
    EXPECT_FALSE(user.dragDrop());

    NSPasteboard *plain = NSPasteboard::pasteboardWithName("kxApplicationsTestPlain");
    plain->declareTypes({NSStringPboardType}, nullptr);
    plain->setString(String("0"), NSStringPboardType);
    EXPECT_EQ(NSDragOperationNone, user.dragEnter(table, plain, end, table, NSDragOperationMove));
    EXPECT_FALSE(user.dragDrop());
    EXPECT_EQ(before, Stored("pinnedApps"));
    EXPECT_EQ(Strings({"A", "B", "C", "D", "E"}), Rows(table));
    // The same rows from the table are taken.
    EXPECT_EQ(NSDragOperationMove,
              user.dragEnter(table, pasteboard, end, table, NSDragOperationMove));
    user.dragExit();
}

// The sheet offers the pinnable applications by name; Add pins the selected ones in row
// order, the minus button unpins the selected rows, and clearing empties the recent list.
TEST_F(KXVMSettingsCategoryApplicationsTest, PinUnpinAndClearRecent)
{
    ASSERT_NO_FATAL_FAILURE(
        Show("", {"ombrix.test.ghiMenu1=VMGuestAllHandlers:Word,calc,Paint,+Tools",
                  "ombrix.test.ghiMenu2=VMGuestAllHandlers/Tools:Zip"}));
    bool done = false;
    vm->guestAppMgr()->adaptedGuestAppMgr()->RefreshList(
        cui::GuestAppMgr::appsToPublish,
        [&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); }, [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(Strings{}, Rows(editor->pinnedAppsTableView()));
    EXPECT_FALSE(editor->removePinnedAppButton()->isEnabled());

    editor->addPinnedApplication(nullptr);
    EXPECT_EQ((Strings{"calc", "Paint", "Word", "Zip"}), Rows(editor->appListTableView()));
    EXPECT_FALSE(editor->appListAddButton()->isEnabled());
    editor->appListTableView()->selectRowIndexes({3, 0, 2}, false);
    editor->tableViewSelectionDidChange();
    EXPECT_TRUE(editor->appListAddButton()->isEnabled());
    editor->appListWindowAdd(nullptr);
    EXPECT_EQ((Strings{"/menu/calc", "/menu/Word", "/menu/Zip"}), Stored("pinnedApps"));
    EXPECT_EQ((Strings{"calc", "Word", "Zip"}), Rows(editor->pinnedAppsTableView()));
    EXPECT_FALSE(editor->commitPending());

    editor->pinnedAppsTableView()->selectRowIndexes({0, 2}, false);
    editor->removePinnedApplication(nullptr);
    EXPECT_EQ((Strings{"/menu/Word"}), Stored("pinnedApps"));
    EXPECT_EQ((Strings{"Word"}), Rows(editor->pinnedAppsTableView()));

    list->addFrequentlyUsedApp(String("/menu/Paint"));
    ASSERT_EQ((Strings{"/menu/Paint"}), Stored("frequentlyUsedApps"));
    editor->clearRecentApplications(nullptr);
    EXPECT_EQ(Strings{}, Stored("frequentlyUsedApps"));
}

// Turning host-to-guest opening on does not wait; turning it off waits for the save, and
// meanwhile another change of it is logged and dropped and the window may not leave the
// category.
TEST_F(KXVMSettingsCategoryApplicationsTest, TurningHostToGuestOffWaitsForItsSave)
{
    ASSERT_NO_FATAL_FAILURE(Show("proxyApps.publishToHost = \"FALSE\"\n"));
    ASSERT_FALSE(editor->allowOpenHostToGuest());
    editor->setAllowOpenHostToGuest(true);
    EXPECT_FALSE(editor->commitPending());
    ASSERT_TRUE(RunUntil([&] { return editor->allowOpenHostToGuest(); }));
    EXPECT_EQ("TRUE", Rux("proxyApps.publishToHost"));
    EXPECT_EQ(1, CanClose());

    ombrix::test::LogCapture log;
    editor->setAllowOpenHostToGuest(false);
    EXPECT_TRUE(editor->commitPending());
    EXPECT_EQ(0, CanClose());
    editor->setAllowOpenHostToGuest(true);
    EXPECT_EQ(1u, log.count("-[KXVMSettingsEditorApplications setAllowOpenHostToGuest:]: Trying "
                            "to change the value while a commit is pending, ignoring."));
    // Saves reach the configuration in order: the change dropped above would have come last.
    ASSERT_TRUE(RunUntil([&] { return !editor->commitPending(); }));
    EXPECT_EQ("FALSE", Rux("proxyApps.publishToHost"));
    ASSERT_TRUE(RunUntil([&] { return !editor->allowOpenHostToGuest(); }));
    EXPECT_EQ(0, editor->allowOpenHostToGuestCheckbox()->state());
    EXPECT_EQ(1, CanClose());
}

// Counts the announcements of a key.
class KeyWatcher : public NSObject {
public:
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        changes += keyPath == key;
    }
    std::string key;
    int changes = 0;
};

// The start menu's switch and shortcut are the start-menu manager's: the status follows the
// switch, choosing a listed shortcut sets it and the field shows it, and typing in the
// shortcut field, and only there, goes through the shortcut field editor.
TEST_F(KXVMSettingsCategoryApplicationsTest, TheStartMenuSettingsAreTheManagers)
{
    library = (new VMLibraryEntries)->init();
    startMenu = (new VMStartMenuManager)->initWithLibraryEntries(library);
    startMenu->setShouldShowStartMenu(0);
    ASSERT_NO_FATAL_FAILURE(Show(""));
    auto *watcher = new KeyWatcher;
    watcher->key = "status";
    category->addObserver(watcher, "status");
    EXPECT_EQ("Menu disabled", category->status());
    EXPECT_FALSE(editor->showStartMenu());
    editor->setShowStartMenu(true);
    EXPECT_EQ(1, startMenu->shouldShowStartMenu());
    EXPECT_EQ("Menu enabled", category->status());
    EXPECT_EQ(1, watcher->changes);
    category->removeObserver(watcher, "status");
    watcher->release();

    KXKeyboardShortcutComboBox *combo = editor->shortcutComboBox();
    const auto &shortcuts = VMStartMenuManager::predefinedStartMenuShortcuts();
    ASSERT_EQ((long)shortcuts.size(), combo->numberOfItems());
    for (size_t i = 0; i < shortcuts.size(); i++) {
        EXPECT_EQ(shortcuts[i]->displayString(), TextOrNil(combo->itemObjectValueAtIndex((long)i)))
            << i;
    }
    combo->chooseItemAtIndex(2);
    ASSERT_NE(nullptr, startMenu->startMenuShortcut());
    EXPECT_EQ(shortcuts[2]->displayString(), startMenu->startMenuShortcut()->displayString());
    EXPECT_EQ(shortcuts[2]->displayString(), combo->stringValue());

    id fieldEditor = category->fieldEditorForObject(combo);
    EXPECT_NE(nullptr, dynamic_cast<KXVMStartMenuShortcutFieldEditor *>(
                           static_cast<NSObject *>(fieldEditor)));
    EXPECT_EQ(fieldEditor, category->fieldEditorForObject(combo));
    EXPECT_EQ(nullptr, category->fieldEditorForObject(editor->allowOpenHostToGuestCheckbox()));
}

}  // namespace
