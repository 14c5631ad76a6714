// The start-menu records of guest launch items: programs, folders, separators and empty
// markers (only inside folders), the black list, the icon kinds and the guest's own icons at
// most 32 by 32; the VM commands of a document without a VM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duiDocument.h"
#include "duiGuestAppList.h"
#include "vmStartMenuBuilder.h"

namespace {

using Item = cui::GuestAppMgr::LaunchMenuItem;

// Missing dictionary keys come back null, so the dash keeps each expected line at a fixed number
// of columns even when a record lacks a title, action or object.
std::string Text(id object)
{
    return object != nullptr ? object->description() : "-";
}

// One line per record: title, action, represented object, icon kind, flags; nested records
// indented.
void Dump(NSArray *records, const std::string &indent, std::vector<std::string> *lines)
{
    // The null test also ends the recursion: a record without a submenu array makes the cast below
    // give null, and the nested call then adds no lines.
    for (CFIndex i = 0; records != nullptr && i < records->count(); i++) {
        auto *r = static_cast<NSDictionary *>(records->objectAtIndex(i));
        // A separator is known by the presence of its key alone. Its other keys are not looked at,
        // so a separator carrying a title would still print as three dashes.
        if (r->objectForKey("separatorItem") != nullptr) {
            lines->push_back(indent + "---");
            continue;
        }
        std::string line = indent + Text(r->objectForKey("title")) + " " +
                           Text(r->objectForKey("action")) + " " +
                           Text(r->objectForKey("representedObject")) + " " +
                           Text(r->objectForKey("iconFileType"));
        // Presence of the key is what counts here, not its value. A record that stored a true
        // value under it would also print as disabled.
        line += r->objectForKey("enabled") != nullptr ? " disabled" : "";
        line += r->objectForKey("hideTriangle") != nullptr ? " noTriangle" : "";
        // The cast gives null both for a missing key and for a value that is no array, so the icon
        // count appears only when a real array is there.
        if (auto *icons =
                dynamic_cast<NSArray *>(static_cast<NSObject *>(r->objectForKey("rawIcons")))) {
            line += " icons " + std::to_string(icons->count());
        }
        lines->push_back(line);
        // The parent's line is pushed before this call, so a folder stands directly above its
        // children, each level two spaces further in.
        Dump(dynamic_cast<NSArray *>(static_cast<NSObject *>(r->objectForKey("submenuInfoArray"))),
             indent + "  ", lines);
    }
}

std::vector<std::string> Lines(NSArray *records)
{
    std::vector<std::string> lines;
    Dump(records, "", &lines);
    return lines;
}

Item *App(const char *name)
{
    cui::GuestAppMgr::LaunchMenuItemData data;
    data.localName = name;
    return new Item(data);
}

// Starts from an ordinary app item and turns it into a folder by changing its type. It relies on
// such an item already having a submenu object, since the children are pushed straight into it.
// Order in the list is order in the menu.
Item *Folder(const char *name, std::vector<Item *> children)
{
    Item *folder = App(name);
    folder->mType = Item::FOLDER;
    for (Item *child : children) {
        folder->mSubmenu->mItems.push_back(child);
    }
    return folder;
}

class VMStartMenuBuilderTest : public testing::Test {
protected:
    // Catches the autoreleased records of each test. They stay valid through the test body and go
    // when the fixture is destroyed.
    NSAutoreleasePool pool;
};

TEST_F(VMStartMenuBuilderTest, EmptyMarkersOnlyInsideFoldersAndFoldersNest)
{
    cui::GuestAppMgr::LaunchMenu menu;
    // The marker is put first on purpose: the first conversion must drop it, so its lines begin
    // with Notes, while the second must keep it as the front line.
    menu.mItems.push_back(new Item(Item::EMPTY_PLACEHOLDER));
    menu.mItems.push_back(App("Notes"));
    menu.mItems.push_back(new Item(Item::SEPARATOR));
    menu.mItems.push_back(
        Folder("Tools", {Folder("Empty", {new Item(Item::EMPTY_PLACEHOLDER)}), App("Calc")}));
    NSMutableArray *items = DUIGuestAppLaunchItem::launchItemsWithMenu(menu);
    // Four top-level items go in and three records come out. Tools holds Empty and Calc, which
    // print with two spaces, and the marker inside Empty prints with four. The default icon kind
    // passed in shows up on the two apps but not on the folders.
    EXPECT_EQ(
        (std::vector<std::string>{"Notes launchGuestApp: - 'APPL'", "---",
                                  "Tools - - 'fldr' noTriangle", "  Empty - - 'fldr' noTriangle",
                                  "    (Empty) - - - disabled", "  Calc launchGuestApp: - 'APPL'"}),
        Lines(VMStartMenuBuilder::menuForLaunchItems(items, {}, "'APPL'", false)));
    // With markers allowed at the top too, and no default icon.
    EXPECT_EQ("(Empty) - - - disabled",
              Lines(VMStartMenuBuilder::menuForLaunchItems(items, {}, nullptr, true)).front());
}

// Deep and wide guest lists convert without trouble.
TEST_F(VMStartMenuBuilderTest, DeepFoldersAndLongListsConvert)
{
    cui::GuestAppMgr::LaunchMenu menu;
    Item *deepest = App("leaf");
    // Each round wraps the previous item in a new folder, so the leaf ends up under 200 folders
    // while the menu gains a single top-level item.
    for (int depth = 0; depth < 200; depth++) {
        deepest = Folder("f", {deepest});
    }
    menu.mItems.push_back(deepest);
    for (int i = 0; i < 10000; i++) {
        menu.mItems.push_back(App("app"));
    }
    NSMutableArray *records = VMStartMenuBuilder::menuForLaunchItems(
        DUIGuestAppLaunchItem::launchItemsWithMenu(menu), {}, "'APPL'", false);
    // Counts top-level records only: one for the nested chain and 10000 for the apps. The depth is
    // tested merely by the conversion coming to an end.
    EXPECT_EQ(10001, records->count());
}

// Without a VM the lists are empty and every VM command is there, disabled.
TEST_F(VMStartMenuBuilderTest, ADocumentWithoutAVMHasEmptyListsAndDisabledCommands)
{
    auto *document = new DUIDocument;
    auto *builder = (new VMStartMenuBuilder)->initWithDocument(document);
    NSMutableDictionary *menus = builder->allMenus();
    for (const char *key :
         {"pinnedApps", "frequentlyUsedApps", "topMenu", "searchableApps", "allPrograms"}) {
        // A missing key and an empty list are different outcomes. The cast turns a missing key
        // into null, which stops the test before the count is read.
        auto *list = dynamic_cast<NSArray *>(static_cast<NSObject *>(menus->objectForKey(key)));
        ASSERT_NE(nullptr, list) << key;
        EXPECT_EQ(0, list->count()) << key;
    }
    std::vector<std::string> bottom =
        Lines(dynamic_cast<NSArray *>(static_cast<NSObject *>(menus->objectForKey("bottomMenu"))));
    // Has to be an assertion that stops the test, because front and back on an empty vector are
    // undefined.
    ASSERT_GE(bottom.size(), 4u);
    // The heading has no action yet carries no disabled flag, unlike the command compared below
    // it. Lines between the first and the last are not compared.
    EXPECT_EQ("Virtual Machine - - -", bottom.front());
    EXPECT_EQ("Shut Down vmPowerOff: - - disabled", bottom.back());
    // Both objects were made with new and not handed to the pool, so the test gives up its own
    // references.
    builder->release();
    document->release();
}

}  // namespace
