// The Sharing category on a VM the host services manage: the status and controls with sharing
// off, the four user-folder switches written to the ".rux" as shares of the user's folders, and
// drops on the folder list: a folder becomes a share, a file (alone or beside a folder) is
// refused, a path that no longer exists is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitPasteboard.h"
#include "appKitTableView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiVMSharedFolders.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsCategorySharing.h"

namespace {

namespace fs = std::filesystem;
using ombrix::test::kSettingsDevices;
using RuxEntries = ombrix::test::RuxEntries;

const char kSharingOn[] =
    "isolation.tools.hgfs.disable = \"FALSE\"\n"
    "hgfs.mapRootShare = \"TRUE\"\n"
    "hgfs.linkRootShare = \"TRUE\"\n";
constexpr int kDropAbove = 1, kDropOn = 0;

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
    void WaitForTheChange(int generation)
    {
        ASSERT_TRUE(
            RunUntil([&] { return Generation() > generation && !category->isCommitPending(); }));
    }

    DUIDocument *document = nullptr;
    KXVMSettingsCategorySharing *category = nullptr;
    NSWindow *window = nullptr;
    NSPasteboard *pasteboard = nullptr;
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
    Drag({Folder("Docs")});
    EXPECT_EQ(NSDragOperationNone, category->validateDrop(pasteboard, 0, kDropAbove));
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
        int operation;
        int expected;
    } cases[] = {
        {"a folder", {folder}, kDropAbove, NSDragOperationCopy},
        {"a folder on a row", {folder}, kDropOn, NSDragOperationNone},
        {"a file", {file}, kDropAbove, NSDragOperationNone},
        {"a folder and a file", {folder, file}, kDropAbove, NSDragOperationNone},
        {"a folder and a gone path", {folder, gone}, kDropAbove, NSDragOperationCopy},
        {"nothing", {}, kDropAbove, NSDragOperationNone},
    };
    for (const Case &c : cases) {
        Drag(c.paths);
        EXPECT_EQ(c.expected, category->validateDrop(pasteboard, 0, c.operation)) << c.what;
    }
    // Without file names on the pasteboard nothing is taken.
    pasteboard->declareTypes({"public.utf8-plain-text"}, nullptr);
    EXPECT_EQ(NSDragOperationNone, category->validateDrop(pasteboard, 0, kDropAbove));
    EXPECT_FALSE(category->acceptDrop(pasteboard, 0, kDropAbove));
}

// A dropped folder is stored as a share and listed; the status counts it.
TEST_F(KXVMSettingsCategorySharingTest, ADroppedFolderBecomesAShare)
{
    Show(kSharingOn);
    const std::string folder = Folder("Projects");
    Drag({folder});
    ASSERT_EQ(NSDragOperationCopy, category->validateDrop(pasteboard, 0, kDropAbove));
    const int generation = Generation();
    ASSERT_TRUE(category->acceptDrop(pasteboard, 0, kDropAbove));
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
    EXPECT_EQ(
        folder,
        table->objectValueForCell(table->tableColumnWithIdentifier("path"), 0)->description());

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
// another share may not end its edit; an edit while another change applies is ignored.
TEST_F(KXVMSettingsCategorySharingTest, CellEditsAreSavedOneAtATime)
{
    Show(kSharingOn);
    const std::string a = Folder("Alpha"), b = Folder("Beta");
    Drag({a, b});
    int generation = Generation();
    ASSERT_TRUE(category->acceptDrop(pasteboard, 0, kDropAbove));
    WaitForTheChange(generation);
    ASSERT_TRUE(RunUntil([&] { return category->sharedFolders()->customCount() == 2; }));
    NSTableView *table = category->sharedFoldersTableView();
    NSTableColumn *permission = table->tableColumnWithIdentifier("permission");
    NSTableColumn *name = table->tableColumnWithIdentifier("name");
    ASSERT_EQ("Alpha", table->objectValueForCell(name, 0)->description());

    struct Case {
        const char *text;
        bool may;
    } names[] = {{"", false}, {"Beta", false}, {"Gamma", true}};
    for (const Case &c : names) {
        EXPECT_EQ(c.may, category->nameShouldEndEditing(0, String(c.text))) << c.text;
    }
    EXPECT_EQ("Alpha", table->objectValueForCell(name, 0)->description()) << "tries are undone";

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

    generation = Generation();
    category->setObjectValue(String("Gamma"), name, 0);
    WaitForTheChange(generation);
    EXPECT_TRUE(RunUntil([&] { return stored("Gamma") == "FALSE"; }));
    EXPECT_EQ("(none)", stored("Alpha"));
}

}  // namespace
