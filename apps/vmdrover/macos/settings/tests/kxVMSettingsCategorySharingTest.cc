// The Sharing category on a VM the host services manage: the status and controls with sharing
// off, the four user-folder switches written to the ".rux" as shares of the user's folders, and
// file names dragged onto the folder list by the scripted user: a folder dropped between rows
// becomes a share shown by its name, icon and tool tip, a file (alone or beside a folder) or a
// drop onto a row is refused, a path that no longer exists is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitPasteboard.h"
#include "appKitTableView.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMSharedFolders.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategorySharing.h"
#include "scriptedUser.h"

namespace {

namespace fs = std::filesystem;
using ombrix::test::kSettingsDevices;
using RuxEntries = ombrix::test::RuxEntries;

const char kSharingOn[] =
    "isolation.tools.hgfs.disable = \"FALSE\"\n"
    "hgfs.mapRootShare = \"TRUE\"\n"
    "hgfs.linkRootShare = \"TRUE\"\n";

class KXVMSettingsCategorySharingTest : public ombrix::test::SettingsTest {
protected:
    void Show(const std::string &more)
    {
        Open(kSettingsDevices + more);
        document = new DUIDocument;
        document->setVm(vm);
        category = static_cast<KXVMSettingsCategorySharing *>(
            KXVMSettingsCategoryCreate("SHARING", document, nullptr));
        ASSERT_NE(nullptr, category);
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 560, 360), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->contentView()->addSubview(category->view());
        pasteboard = NSPasteboard::pasteboardWithName("kxSharingTestDrag");
    }
    void TearDown() override
    {
        if (category != nullptr) {
            category->closeView();
            category->release();
            window->close();
            window->release();
            document->setVm(nullptr);
            document->release();
        }
        SettingsTest::TearDown();
    }
    std::string Folder(const std::string &rel)
    {
        std::string path = home.dir().file(rel);
        fs::create_directories(path);
        return path;
    }
    std::string File(const std::string &rel)
    {
        home.dir().write(rel, "x");
        return home.dir().file(rel);
    }
    void Drag(const std::vector<std::string> &paths)
    {
        NSMutableArray *list = NSMutableArray::array();
        for (const std::string &p : paths) {
            list->addObject(String(p));
        }
        pasteboard->declareTypes({NSFilenamesPboardType}, nullptr);
        pasteboard->setPropertyList(list, NSFilenamesPboardType);
    }
    // The ".rux" keys of the share whose host path is the path, without their prefix.
    RuxEntries StoredFor(const std::string &hostPath)
    {
        RuxEntries rux = Rux();
        for (const auto &[key, value] : rux) {
            const std::string suffix = ".hostPath";
            if (value != hostPath || key.size() <= suffix.size() ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string prefix = key.substr(0, key.size() - suffix.size() + 1);
            RuxEntries folder;
            for (const auto &[k, v] : rux) {
                if (k.compare(0, prefix.size(), prefix) == 0) {
                    folder[k.substr(prefix.size())] = v;
                }
            }
            return folder;
        }
        return {};
    }
    // Carries the file names over the folder list, between rows below the last one or onto
    // the middle of the first row, and answers the operation the list takes them with.
    NSDragOperation DragOver(const std::vector<std::string> &paths, int dropOperation)
    {
        Drag(paths);
        NSTableView *table = category->sharedFoldersTableView();
        const NSPoint at = dropOperation == NSTableViewDropOn
                               ? NSMakePoint(200, table->rowHeight() / 2)
                               : NSMakePoint(200, table->bounds().size.height - 4);
        return user.dragEnter(table, pasteboard, table->convertPointToBase(at));
    }
    void WaitForTheChange(int generation)
    {
        ASSERT_TRUE(
            RunUntil([&] { return Generation() > generation && !category->isCommitPending(); }));
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategorySharing *category = nullptr;
    NSWindow *window = nullptr;
    NSPasteboard *pasteboard = nullptr;
    ScriptedUser user;
};

// With sharing off the status says so, the controls are off and drops are refused.
TEST_F(KXVMSettingsCategorySharingTest, SharingOffDisablesTheList)
{
    Show("isolation.tools.hgfs.disable = \"TRUE\"\n");
    ASSERT_NE(nullptr, category->sharedFolders());
    ASSERT_FALSE(category->sharedFolders()->alwaysConnected());
    EXPECT_EQ("Disabled", category->status());
    EXPECT_FALSE(category->addButton()->isEnabled());
    EXPECT_FALSE(category->removeButton()->isEnabled());
    EXPECT_FALSE(category->sharedFoldersTableView()->isEnabled());
    EXPECT_EQ(NSDragOperationNone, DragOver({Folder("Docs")}, NSTableViewDropAbove));
    EXPECT_FALSE(user.dragDrop());
}

// Which drops the list takes.
TEST_F(KXVMSettingsCategorySharingTest, OnlyFoldersMayBeDropped)
{
    Show(kSharingOn);
    ASSERT_TRUE(category->sharedFolders()->alwaysConnected());
    EXPECT_EQ("Sharing", category->name());
    EXPECT_EQ("0 shared folders", category->status());
    EXPECT_TRUE(category->addButton()->isEnabled());
    EXPECT_FALSE(category->removeButton()->isEnabled()) << "nothing selected";
    const std::string folder = Folder("Docs"), file = File("notes.txt");
    const std::string gone = home.dir().file("gone");
    struct Case {
        const char *what;
        std::vector<std::string> paths;
        unsigned expected;
    } cases[] = {
        {"a folder", {folder}, NSDragOperationCopy},
        {"a file", {file}, NSDragOperationNone},
        {"a folder and a file", {folder, file}, NSDragOperationNone},
        {"a folder and a gone path", {folder, gone}, NSDragOperationCopy},
        {"nothing", {}, NSDragOperationNone},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, DragOver(c.paths, NSTableViewDropAbove)) << c.what;
        user.dragExit();
    }
    // Without file names on the pasteboard nothing is taken.
    NSTableView *table = category->sharedFoldersTableView();
    pasteboard->declareTypes({"public.utf8-plain-text"}, nullptr);
    pasteboard->setString(String("/tmp"), "public.utf8-plain-text");
    EXPECT_EQ(NSDragOperationNone,
              user.dragEnter(table, pasteboard, table->convertPointToBase(NSMakePoint(200, 150))));
    EXPECT_FALSE(user.dragDrop());
    EXPECT_FALSE(category->isCommitPending());
}

// A dropped folder is stored as a share and listed; the status counts it.
TEST_F(KXVMSettingsCategorySharingTest, ADroppedFolderBecomesAShare)
{
    Show(kSharingOn);
    const std::string folder = Folder("Projects");
    ASSERT_EQ(NSDragOperationCopy, DragOver({folder}, NSTableViewDropAbove));
    const int generation = Generation();
    ASSERT_TRUE(user.dragDrop());
    EXPECT_TRUE(category->isCommitPending());
    EXPECT_FALSE(category->addButton()->isEnabled()) << "while the change is applied";
    WaitForTheChange(generation);
    ASSERT_TRUE(RunUntil([&] { return category->sharedFolders()->customCount() == 1; }));
    // Stored with the path written from the home folder or in full.
    RuxEntries share = StoredFor("~/Projects");
    if (share.empty()) {
        share = StoredFor(folder);
    }
    EXPECT_EQ("Projects", share["guestName"]);
    EXPECT_EQ("TRUE", share["enabled"]);
    EXPECT_EQ("1 shared folder", category->status());
    NSTableView *table = category->sharedFoldersTableView();
    EXPECT_EQ(1, table->numberOfRows());
    EXPECT_EQ(
        "Projects",
        table->objectValueForCell(table->tableColumnWithIdentifier("name"), 0)->description());
    // The path column shows the folder's display name with its icon; its tool tip is the path.
    std::vector<NSTableColumn *> columns = table->tableColumns();
    const long path =
        std::find(columns.begin(), columns.end(), table->tableColumnWithIdentifier("path")) -
        columns.begin();
    NSCell *cell = table->preparedCellAtColumn(path, 0);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ("Projects", cell->title());
    EXPECT_EQ(folder, cell->toolTip());
    ASSERT_NE(nullptr, cell->image());
    EXPECT_EQ(16, cell->image()->size().width);
    EXPECT_EQ(16, cell->image()->size().height);
    EXPECT_TRUE(cell->isEnabled());
    // A folder dropped onto the row rather than between rows is refused.
    EXPECT_EQ(NSDragOperationNone, DragOver({Folder("Other")}, NSTableViewDropOn));
    EXPECT_FALSE(user.dragDrop());

    // Removed without a question.
    table->selectRowIndexes({0}, false);
    category->tableViewSelectionDidChange();
    ASSERT_TRUE(category->removeButton()->isEnabled());
    const int before = Generation();
    category->onRemoveSharedFolder(nullptr);
    WaitForTheChange(before);
    EXPECT_TRUE(StoredFor("~/Projects").empty());
    EXPECT_TRUE(StoredFor(folder).empty());
}

// Each switch shares the user's folder of its kind, and turned off again removes it.
TEST_F(KXVMSettingsCategorySharingTest, TheFourSwitchesMapTheUserFolders)
{
    Show(kSharingOn);
    const struct {
        int kind;
        const char *folder;
        const char *key;
    } cases[] = {
        {KXVMUserFolderDesktop, "Desktop", "desktopUserFolderMappingExists"},
        {KXVMUserFolderDocuments, "Documents", "documentsUserFolderMappingExists"},
        {KXVMUserFolderMusic, "Music", "musicUserFolderMappingExists"},
        {KXVMUserFolderPictures, "Pictures", "picturesUserFolderMappingExists"},
    };
    for (const auto &c : cases) {
        Folder(c.folder);
        NSButton *button = category->userFolderSwitch(c.kind);
        ASSERT_NE(nullptr, button) << c.folder;
        EXPECT_EQ(0, button->state()) << c.folder;
        const int generation = Generation();
        button->performClick();
        WaitForTheChange(generation);
        ASSERT_TRUE(RunUntil([&] { return category->isUserFolderMappingExisting(c.kind); }))
            << c.folder;
        RuxEntries share = StoredFor(home.dir().file(c.folder));
        EXPECT_FALSE(share.empty()) << c.folder;
        EXPECT_EQ(0u, share["shareTags"].find("auto,")) << c.folder;
        auto *value = dynamic_cast<NSNumber *>(category->valueForKey(c.key));
        ASSERT_NE(nullptr, value) << c.key;
        EXPECT_TRUE(value->boolValue()) << c.key;
    }
    // The status counts the user's own folders only.
    EXPECT_EQ("0 shared folders", category->status());
    const int generation = Generation();
    category->setValueForKey(NSNumber::numberWithBool(false), "musicUserFolderMappingExists");
    WaitForTheChange(generation);
    ASSERT_TRUE(
        RunUntil([&] { return !category->isUserFolderMappingExisting(KXVMUserFolderMusic); }));
    EXPECT_TRUE(StoredFor(home.dir().file("Music")).empty());
    EXPECT_FALSE(StoredFor(home.dir().file("Pictures")).empty());
}

}  // namespace

namespace {

// Cell edits: the permission and the name are saved at once; a name that is empty or taken by
// another share may not end its edit in the table; an edit while another change applies is
// ignored.
TEST_F(KXVMSettingsCategorySharingTest, CellEditsAreSavedOneAtATime)
{
    Show(kSharingOn);
    const std::string a = Folder("Alpha"), b = Folder("Beta");
    ASSERT_EQ(NSDragOperationCopy, DragOver({a, b}, NSTableViewDropAbove));
    int generation = Generation();
    ASSERT_TRUE(user.dragDrop());
    WaitForTheChange(generation);
    ASSERT_TRUE(RunUntil([&] { return category->sharedFolders()->customCount() == 2; }));
    NSTableView *table = category->sharedFoldersTableView();
    NSTableColumn *permission = table->tableColumnWithIdentifier("permission");
    NSTableColumn *name = table->tableColumnWithIdentifier("name");
    ASSERT_EQ("Alpha", table->objectValueForCell(name, 0)->description());

    generation = Generation();
    category->setObjectValue(NSNumber::numberWithInt(1), permission, 0);
    EXPECT_TRUE(category->isCommitPending());
    // Ignored while the first change applies.
    category->setObjectValue(NSNumber::numberWithInt(1), permission, 1);
    WaitForTheChange(generation);
    ASSERT_TRUE(RunUntil(
        [&] { return !category->sharedFolders()->customSharedFolderAtIndex(0)->writable(); }));
    auto stored = [&](const std::string &guestName) {
        RuxEntries rux = Rux();
        for (const auto &[key, value] : rux) {
            const std::string suffix = ".guestName";
            if (value == guestName && key.size() > suffix.size() &&
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return rux[key.substr(0, key.size() - suffix.size()) + ".writeAccess"];
            }
        }
        return std::string("(none)");
    };
    EXPECT_EQ("FALSE", stored("Alpha"));
    EXPECT_EQ("TRUE", stored("Beta"));

    // The name is edited in place: a name its validation rejects (empty, or another share's)
    // keeps the field editor open; an accepted one ends the edit and is saved.
    const std::vector<NSTableColumn *> columns = table->tableColumns();
    table->editColumn(std::find(columns.begin(), columns.end(), name) - columns.begin(), 0);
    NSTextView *editor = table->currentEditor();
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ("Alpha", editor->string());
    for (const char *refused : {"", "Beta"}) {
        editor->setString(refused);
        editor->endEditingWithMovement(NSReturnTextMovement);
        EXPECT_EQ(0, table->editedRow()) << refused;
        EXPECT_EQ(editor, table->currentEditor()) << refused;
    }
    EXPECT_EQ("Alpha", table->objectValueForCell(name, 0)->description()) << "tries are undone";
    generation = Generation();
    editor->setString("Gamma");
    editor->endEditingWithMovement(NSReturnTextMovement);
    EXPECT_EQ(-1, table->editedRow());
    EXPECT_EQ(nullptr, table->currentEditor());
    WaitForTheChange(generation);
    EXPECT_TRUE(RunUntil([&] { return stored("Gamma") == "FALSE"; }));
    EXPECT_EQ("(none)", stored("Alpha"));
}

}  // namespace
