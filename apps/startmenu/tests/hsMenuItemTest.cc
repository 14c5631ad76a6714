// Start-menu items built from item dictionaries as the server sends them.
#include <gtest/gtest.h>

#include <string>

#include "appKitImage.h"
#include "hsMenuItem.h"
#include "plistText.h"

namespace {

// Builds items from property-list text and checks what they made of it: their fields, the record
// they send for their action, their place in the folder tree and their icon. Dict() parses the
// text and Item() makes an autoreleased item from it, while Fields() and Sent() flatten an item
// into strings that the case tables can compare. Keys that are missing and keys whose value has
// the wrong type lead to the same defaults.
NSDictionary *Dict(const std::string &body)
{
    return ombrix::test::DictionaryFromPlistBody(body);
}

// The item belongs to the fixture's pool, so callers keep it without releasing it. The text must
// be a single <dict> element.
HSMenuItem *Item(const std::string &body)
{
    auto *item = new HSMenuItem;
    item->initWithDictionary(Dict(body));
    item->autorelease();
    return item;
}

// "action=..,tag=..,representedObject=.." of the item's action record, keys in that order.
std::string Sent(const HSMenuItem *item)
{
    NSMutableDictionary *info = item->sendActionInfo();
    std::string text;
    // Going through a fixed list of keys makes the order of the text independent of the
    // dictionary's own order.
    for (const char *key : {"action", "tag", "representedObject"}) {
        // A key that is absent leaves no trace in the text, while a key with an empty value still
        // gives "key=". That is how the cases tell a missing action or tag from an empty
        // represented object.
        if (id value = info->objectForKey(key)) {
            text += std::string(text.empty() ? "" : ",") + key + "=" + value->description();
        }
    }
    return text;
}

// The item's fields: title, enabled, state, separator, triangle hidden, folder children.
std::string Fields(const HSMenuItem *item)
{
    std::string text = "title=" + item->title()->UTF8String();
    text += item->enabled() ? " enabled" : " disabled";
    text += " state=" + std::to_string(item->itemState());
    text += item->isSeparator() ? " separator" : "";
    text += item->hideTriangle() ? " noTriangle" : "";
    // A null submenu marks an ordinary item. An empty folder has a submenu with no children and
    // reads "folder(0)".
    if (item->submenu() != nullptr) {
        text += " folder(" + std::to_string(item->submenu()->count()) + ")";
    }
    return text;
}

class HSMenuItemTest : public ::testing::Test {
protected:
    NSAutoreleasePool pool;
};

TEST_F(HSMenuItemTest, TheDictionaryGivesTheFieldsAndTheActionRecord)
{
    // Wrong types are dropped field by field: the text "7" is no tag, and the text "NO" does not
    // disable the item. A number does serve as a flag, as hideTriangle with the integer 1 shows.
    // representedObject is the exception that takes other kinds of value, so the number 12 is
    // returned unchanged.
    const struct {
        const char *name;
        std::string body;
        std::string fields;
        std::string sent;
    } cases[] = {
        {"empty", "<dict/>", "title= enabled state=0", "representedObject="},
        {"a program",
         "<dict><key>action</key><string>launchGuestApp:</string><key>tag</key><integer>7"
         "</integer><key>representedObject</key><string>C:\\notepad.exe</string><key>title"
         "</key><string>Notepad</string></dict>",
         "title=Notepad enabled state=0",
         "action=launchGuestApp:,tag=7,representedObject=C:\\notepad.exe"},
        {"disabled, checked",
         "<dict><key>enabled</key><false/><key>itemState</key><integer>1"
         "</integer></dict>",
         "title= disabled state=1", "representedObject="},
        {"mixed state, separator, no triangle",
         "<dict><key>itemState</key><integer>-1</integer><key>separatorItem</key><true/>"
         "<key>hideTriangle</key><integer>1</integer></dict>",
         "title= enabled state=-1 separator noTriangle", "representedObject="},
        {"an empty folder", "<dict><key>submenuInfoArray</key><array/></dict>",
         "title= enabled state=0 folder(0)", "representedObject="},
        {"values of the wrong types count as absent",
         "<dict><key>action</key><integer>3</integer><key>tag</key><string>7</string><key>title"
         "</key><array/><key>enabled</key><string>NO</string><key>itemState</key><dict/><key>"
         "separatorItem</key><string>YES</string><key>submenuInfoArray</key><string>x</string>"
         "<key>altMenuItem</key><array/><key>rawIcons</key><dict/></dict>",
         "title= enabled state=0", "representedObject="},
        {"a represented object of another kind goes back as it came",
         "<dict><key>representedObject</key><integer>12</integer></dict>", "title= enabled state=0",
         "representedObject=12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HSMenuItem *item = Item(c.body);
        EXPECT_EQ(c.fields, Fields(item));
        EXPECT_EQ(c.sent, Sent(item));
        // No case has a usable alternate, since the one that names altMenuItem gives an array, so
        // null is expected throughout.
        EXPECT_EQ(nullptr, item->altMenuItem());
        EXPECT_FALSE(item->isFlexibleSpace());
    }
}

TEST_F(HSMenuItemTest, FoldersFormATreeAndTheAlternateHasNoParent)
{
    HSMenuItem *root = Item(
        "<dict><key>title</key><string>Programs</string><key>submenuInfoArray</key><array>"
        "<dict><key>title</key><string>b</string></dict>"
        "<dict><key>title</key><string>Accessories</string><key>submenuInfoArray</key><array>"
        "<dict><key>title</key><string>Paint</string><key>itemState</key><integer>2</integer>"
        "</dict></array></dict>"
        "<string>not an item</string></array>"
        "<key>altMenuItem</key><dict><key>title</key><string>Alt</string></dict></dict>");
    std::vector<HSMenuItem *> children = root->submenuItems();
    // The string entry keeps its place as an item with default fields, so the children's indexes
    // match the array's.
    ASSERT_EQ(3u, children.size());
    EXPECT_EQ("b", children[0]->title()->UTF8String());
    EXPECT_EQ("", children[2]->title()->UTF8String());  // not a dictionary: the defaults
    for (HSMenuItem *child : children) {
        EXPECT_EQ(root, child->parent());
    }
    // at() throws on an empty list, which fails the test instead of reading past the end.
    HSMenuItem *paint = children[1]->submenuItems().at(0);
    EXPECT_EQ(children[1], paint->parent());
    // An item counts as its own child here, and the search goes down through the levels: Paint is
    // two below the root.
    EXPECT_TRUE(root->hasChildItem(root));
    EXPECT_TRUE(root->hasChildItem(paint));
    EXPECT_FALSE(paint->hasChildItem(root));
    EXPECT_FALSE(root->hasChildItem(Item("<dict/>")));
    // Only direct children count for the checkmark. Paint has state 2, so its folder reports one,
    // but the root above that folder does not.
    EXPECT_FALSE(root->submenuHasCheckmark());
    EXPECT_TRUE(children[1]->submenuHasCheckmark());
    ASSERT_NE(nullptr, root->altMenuItem());
    EXPECT_EQ("Alt", root->altMenuItem()->title()->UTF8String());
    EXPECT_EQ(nullptr, root->altMenuItem()->parent());

    // The All Programs item keeps its children's parents.
    auto *all = (new HSMenuItem)->initWithSubmenu(children);
    EXPECT_EQ("", all->title()->UTF8String());
    EXPECT_EQ(3, (int)all->submenuItems().size());
    EXPECT_EQ(root, children[0]->parent());
    // This item was made without autorelease, so it is released by hand. The children are compared
    // after this and must outlive it.
    all->release();

    EXPECT_EQ(-1, children[1]->titleCompare(children[0]));  // "Accessories" < "b"
    // Equal apart from case gives 0, so "PAINT" and "Paint" sort as the same title.
    EXPECT_EQ(0, Item("<dict><key>title</key><string>PAINT</string></dict>")->titleCompare(paint));
    EXPECT_TRUE(HSMenuItem::separatorItem()->isSeparator());
    EXPECT_TRUE(HSMenuItem::flexibleSpaceItem()->isFlexibleSpace());
}

// The icon comes from the raw icons before the file type, is made once and is flipped;
// records that are not usable leave an image without representations.
TEST_F(HSMenuItemTest, TheIconIsMadeOnceFromTheRawIconsFirst)
{
    // One pixel of four bytes, matching its width and height: the usable record.
    const std::string pixel =
        "<dict><key>format</key><string>bgra</string><key>width</key>"
        "<integer>1</integer><key>height</key><integer>1</integer><key>"
        "data</key><data>AAAA/w==</data></dict>";
    // Two by two pixels need 16 bytes, but the data is the same four as above, so the record is
    // refused.
    const std::string shortData =
        "<dict><key>format</key><string>bgra</string><key>width</key>"
        "<integer>2</integer><key>height</key><integer>2</integer>"
        "<key>data</key><data>AAAA/w==</data></dict>";
    // Size and data agree here; the format alone makes the record unusable.
    const std::string rgba =
        "<dict><key>format</key><string>rgba</string><key>width</key>"
        "<integer>1</integer><key>height</key><integer>1</integer><key>"
        "data</key><data>AAAA/w==</data></dict>";
    const struct {
        const char *name;
        std::string body;
        bool hasIcon;
        // The number of representations tells where the icon came from: a file type gives 6, one
        // raw record gives 1. The case with both sources expects 1, so the raw icons win.
        size_t reps;
    } cases[] = {
        {"raw icons and a file type",
         "<dict><key>rawIcons</key><array>" + pixel +
             "</array><key>iconFileType</key><string>'docu'</string></dict>",
         true, 1},
        {"a file type", "<dict><key>iconFileType</key><string>'docu'</string></dict>", true, 6},
        {"an extension", "<dict><key>iconFileType</key><string>txt</string></dict>", true, 6},
        {"unusable records",
         "<dict><key>rawIcons</key><array>" + shortData + rgba +
             "<string>x</string></array></dict>",
         false, 0},
        {"an empty file type", "<dict><key>iconFileType</key><string></string></dict>", false, 0},
        {"neither", "<dict/>", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HSMenuItem *item = Item(c.body);
        NSImage *icon = item->icon();
        if (!c.hasIcon) {
            // Both no image and an image without representations count as having no icon.
            EXPECT_TRUE(icon == nullptr || icon->representations().empty());
            continue;
        }
        ASSERT_NE(nullptr, icon);
        EXPECT_TRUE(icon->isFlipped());
        EXPECT_EQ(c.reps, icon->representations().size());
        // The raw records are gone once the image has been made, so this has to come after the
        // call of icon().
        EXPECT_EQ(nullptr, item->rawIcons());
        // The second call must return the very same image, not an equal one.
        EXPECT_EQ(icon, item->icon());
    }
}

}  // namespace
