// The Applications settings' table rows from guest application list entries: which entries
// give rows, folders opened at any depth, and the row's 16 × 16 icon from the guest's own
// icons or the generic application icon.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "cuiGuestApp.h"
#include "cuiGuestAppMgr.h"
#include "duiGuestAppList.h"
#include "foundationValues.h"
#include "kxVMApplicationsRows.h"
#include "vmImageAdditions.h"

namespace {

using Item = cui::GuestAppMgr::LaunchMenuItem;

// One solid icon, blue, green, red, alpha bytes.
cui::GuestApp::Icon SolidIcon(int width, int height, std::vector<uint8> bgra)
{
    // The size agrees with the data as long as four bytes are passed: a 16 × 16 icon has 16 * 16 *
    // 4 = 1024 bytes. The malformed case below breaks just this agreement.
    cui::GuestApp::Icon icon;
    icon.width = width;
    icon.height = height;
    icon.size = (uint32)(width * height * 4);
    for (int i = 0; i < width * height; i++) {
        icon.data.insert(icon.data.end(), bgra.begin(), bgra.end());
    }
    return icon;
}

class KXVMApplicationsRowsTest : public ::testing::Test {
protected:
    // An application entry of the menu; owned by the menu.
    Item *App(cui::GuestAppMgr::LaunchMenu *menu, const std::string &uri, const std::string &name,
              cui::GuestApp::IconList icons = {})
    {
        apps.push_back(std::make_unique<cui::GuestApp>(nullptr, utf::string(uri.c_str()),
                                                       utf::string(name.c_str()), icons,
                                                       utf::string(), false, 0));
        auto *item = new Item(cui::GuestAppMgr::LaunchMenuItemData{});
        // A plain pointer: the menu owns the item, but the application stays with the fixture's
        // list.
        item->mApp = apps.back().get();
        menu->mItems.push_back(item);
        return item;
    }
    Item *Folder(cui::GuestAppMgr::LaunchMenu *menu, const std::string &name)
    {
        // A folder item comes with its submenu, so a test can pass mSubmenu straight on to App()
        // or to another Folder().
        auto *item = new Item(Item::FOLDER);
        item->mData.localName = utf::string(name.c_str());
        menu->mItems.push_back(item);
        return item;
    }
    static NSMutableArray *Rows(const cui::GuestAppMgr::LaunchMenu &menu)
    {
        // The menu is first turned into launch items, and the rows are then appended to the array.
        // The array is autoreleased, so a test needn't release it.
        NSMutableArray *rows = NSMutableArray::array();
        KXVMApplicationsAddRows(DUIGuestAppLaunchItem::launchItemsWithMenu(menu), rows);
        return rows;
    }
    static std::string Text(NSDictionary *row, const char *key)
    {
        // "(none)" keeps a missing value, or one that is no string, apart from an empty string.
        auto *s = NSDictionary::objectOfClassForKey<NSString>(row, key);
        return s != nullptr ? s->UTF8String() : "(none)";
    }

    NSAutoreleasePool pool;
    // Owns the applications that the menu items point to. The vector may move its unique_ptrs as
    // it grows, but the applications stay where they are, so earlier items remain valid. The menus
    // are locals of the tests and are gone before this list is.
    std::vector<std::unique_ptr<cui::GuestApp>> apps;
};

// Folders are walked depth first at their own place in the menu, so Paint and Calculator come
// between Notepad and Word. Folders give no row themselves, and an empty one leaves no trace.
TEST_F(KXVMApplicationsRowsTest, OnlyApplicationsWithANameAndAPathGiveRowsFoldersOpened)
{
    cui::GuestAppMgr::LaunchMenu menu;
    App(&menu, "x-guest://notepad", "Notepad");
    App(&menu, "x-guest://nameless", "");
    App(&menu, "", "Pathless");
    menu.mItems.push_back(new Item(Item::SEPARATOR));
    menu.mItems.push_back(new Item(Item::EMPTY_PLACEHOLDER));
    Item *tools = Folder(&menu, "Tools");
    App(tools->mSubmenu, "x-guest://paint", "Paint");
    Item *deeper = Folder(tools->mSubmenu, "Deeper");
    App(deeper->mSubmenu, "x-guest://calc", "Calculator");
    Folder(&menu, "Empty");
    App(&menu, "x-guest://word", "Word");

    NSMutableArray *rows = Rows(menu);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Notepad", "x-guest://notepad"},
        {"Paint", "x-guest://paint"},
        {"Calculator", "x-guest://calc"},
        {"Word", "x-guest://word"},
    };
    // Has to be an ASSERT, since the loop below indexes the rows by the expected count.
    ASSERT_EQ((CFIndex)expected.size(), rows->count());
    for (size_t i = 0; i < expected.size(); i++) {
        auto *row = dynamic_cast<NSDictionary *>(rows->objectAtIndex((CFIndex)i));
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(expected[i].first, Text(row, "name")) << i;
        EXPECT_EQ(expected[i].second, Text(row, "execPath")) << i;
    }
}

TEST_F(KXVMApplicationsRowsTest, TheIconIsSixteenSquareFromTheGuestsIconsOrTheGenericOne)
{
    struct Case {
        const char *name;
        cui::GuestApp::IconList icons;
        bool guestColour;  // the pixel at the centre is the guest icon's red
    };
    // The bytes 0, 0, 255, 255 are opaque red. The 8 × 4 icon still has to cover the centre pixel,
    // while a 32 × 32 icon alone isn't scaled down and gives way to the generic one. The malformed
    // icon claims 16 × 16 but holds 10 bytes instead of 1024.
    const std::vector<Case> cases = {
        {"a 16 × 16 icon", {SolidIcon(16, 16, {0, 0, 255, 255})}, true},
        {"a wide small icon kept in shape", {SolidIcon(8, 4, {0, 0, 255, 255})}, true},
        {"only a larger icon", {SolidIcon(32, 32, {0, 0, 255, 255})}, false},
        {"a malformed icon",
         {[] {
             cui::GuestApp::Icon icon = SolidIcon(16, 16, {0, 0, 255, 255});
             icon.data.resize(10);
             return icon;
         }()},
         false},
        {"no icons", {}, false},
    };
    for (const Case &c : cases) {
        cui::GuestAppMgr::LaunchMenu menu;
        App(&menu, "x-guest://app", "App", c.icons);
        NSMutableArray *rows = Rows(menu);
        ASSERT_EQ(1, rows->count()) << c.name;
        auto *row = static_cast<NSDictionary *>(rows->objectAtIndex(0));
        auto *icon = NSDictionary::objectOfClassForKey<NSImage>(row, "icon");
        ASSERT_NE(nullptr, icon) << c.name;
        NSBitmapImageRep *bitmap = NSImageVMAppKitAdditions::bitmapImageRep(icon);
        ASSERT_NE(nullptr, bitmap) << c.name;
        EXPECT_EQ(16u, bitmap->pixelsWide()) << c.name;
        EXPECT_EQ(16u, bitmap->pixelsHigh()) << c.name;
        // The pixel in row 8, column 8, at four bytes a pixel. Using bytesPerRow and not 16 * 4
        // allows for padding at the end of a row.
        const unsigned char *centre = bitmap->bitmapBytes() + 8 * bitmap->bytesPerRow() + 8 * 4;
        // The bitmap has red first where the guest's icon has blue first, so 0, 0, 255, 255 is
        // expected back as about 255, 0, 0, 255. The limits leave room for small shifts from
        // drawing.
        const bool red = centre[0] > 200 && centre[1] < 50 && centre[2] < 50 && centre[3] > 200;
        EXPECT_EQ(c.guestColour, red) << c.name;
    }
}

}  // namespace
