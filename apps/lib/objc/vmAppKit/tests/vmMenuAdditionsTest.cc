// Menus: removing items by the position of a tag, popping and moving items.
#include <gtest/gtest.h>

#include "carbonProcesses.h"
#include "foundationValues.h"
#include "vmMenuAdditions.h"

namespace {

using Tags = std::vector<int>;

// A menu of items tagged 1 to n, titled "Item <tag>"; autoreleased.
NSMenu *Tagged(int n)
{
    // The caller needs a pool in place, and the menu lives until that pool is drained.
    auto *menu = static_cast<NSMenu *>((new NSMenu)->initWithTitle("M")->autorelease());
    for (int tag = 1; tag <= n; tag++) {
        auto *item = (new NSMenuItem)->initWithTitle("Item " + std::to_string(tag), nullptr, "");
        item->setTag(tag);
        menu->addItem(item);
        // The menu holds its own reference by now, so it becomes the sole owner of the item.
        item->release();
    }
    return menu;
}

Tags TagsOf(const NSMenu *menu)
{
    Tags tags;
    for (const NSMenuItem *item : menu->itemArray()) {
        tags.push_back(item->tag());
    }
    return tags;
}

TEST(VMMenuAdditionsTest, RemovingByTagKeepsTheItemsOnTheOtherSide)
{
    NSAutoreleasePool pool;
    // The two removals treat the tagged item differently: "after 2" removes item 2 along with item
    // 3, while "before 2" keeps it. A tag that is not in the menu removes nothing.
    const struct {
        const char *name;
        bool after;
        int tag;
        Tags left;
    } cases[] = {
        {"after 2", true, 2, {1}},
        {"before 2", false, 2, {2, 3}},
        {"after 1", true, 1, {}},
        {"before 3", false, 3, {3}},
        {"after a missing tag", true, 7, {1, 2, 3}},
        {"before a missing tag", false, 7, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        // The removal changes the menu, so a row cannot reuse the one before it.
        NSMenu *menu = Tagged(3);
        if (c.after) {
            NSMenuVMAppKitAdditions::removeMenuItemsAfterTag(menu, c.tag);
        } else {
            NSMenuVMAppKitAdditions::removeMenuItemsBeforeTag(menu, c.tag);
        }
        EXPECT_EQ(c.left, TagsOf(menu)) << c.name;
    }
}

TEST(VMMenuAdditionsTest, PoppedAndMovedItemsStayAlive)
{
    NSAutoreleasePool pool;
    NSMenu *menu = Tagged(2);
    NSMenuItem *first = NSMenuVMAppKitAdditions::pop(menu);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("Item 1", first->title());  // alive after the menu let it go
    EXPECT_EQ(Tags{2}, TagsOf(menu));

    NSMenu *other = Tagged(3);
    NSMenuVMAppKitAdditions::addItemsFromMenu(menu, other);
    // Moved items are appended in their old order, and equal tags may stand side by side. A later
    // lookup by tag 2 would then have two candidates.
    EXPECT_EQ((Tags{2, 1, 2, 3}), TagsOf(menu));
    EXPECT_TRUE(NSMenuVMAppKitAdditions::empty(other));
    EXPECT_EQ("Item 3", menu->itemArray().back()->title());

    NSMenuVMAppKitAdditions::removeAllItems(menu);
    EXPECT_TRUE(NSMenuVMAppKitAdditions::empty(menu));
    // Popping an empty menu answers null, which lets a caller loop until nothing is left.
    EXPECT_EQ(nullptr, NSMenuVMAppKitAdditions::pop(menu));
}

TEST(VMMenuAdditionsTest, TitlesCompareWithoutCase)
{
    NSAutoreleasePool pool;
    NSMenu *menu = Tagged(2);
    NSMenuItem *a = menu->itemArray()[0];
    NSMenuItem *b = menu->itemArray()[1];
    b->setTitle("item 1");
    EXPECT_EQ(0, NSMenuItemVMAppKitAdditions::caseInsensitiveTitleCompare(a, b));
    b->setTitle("ITEM 2");
    // A comparison by bytes would give the opposite sign, because the small t of "Item 1" sorts
    // after the capital T of "ITEM 2". Just the sign is checked, not the size of the result.
    EXPECT_LT(NSMenuItemVMAppKitAdditions::caseInsensitiveTitleCompare(a, b), 0);
    EXPECT_GT(NSMenuItemVMAppKitAdditions::caseInsensitiveTitleCompare(b, a), 0);
}

}  // namespace

namespace {

// Takes "act:" and answers validateUserInterfaceItem: with `allow`.
class Validator : public NSObject {
public:
    // The class record is a function static, built at the first call and shared by all instances.
    // Its method table gives a selector, a type encoding and a body; "v" returns nothing and "c"
    // returns a char, the BOOL of the validation answer.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMMenuAdditionsTestValidator", &NSObject::Class(),
            {{"act:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }},
             {"validateUserInterfaceItem:", "c@:@", [](id self, NSInvocation &) {
                  return NSArgument::Integer(static_cast<Validator *>(self)->allow);
              }}});
        return info;
    }
    // Without this override the object would report its base class, and the two selectors would
    // not be found on it.
    const NSClassInfo &classInfo() const override { return Class(); }
    bool allow = true;
};

TEST(VMMenuAdditionsTest, AButtonIsEnabledWhenItsTargetTakesAndAllowsTheAction)
{
    NSAutoreleasePool pool;
    Validator validator;
    auto *button = static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 9, 9)));
    const struct {
        const char *name;
        const char *action;
        bool allow, enabled;
    } cases[] = {
        {"taken and allowed", "act:", true, true},
        {"taken, refused", "act:", false, false},
        {"not taken", "other:", true, false},
    };
    for (const auto &c : cases) {
        button->setTarget(&validator);
        button->setAction(sel_registerName(c.action));
        validator.allow = c.allow;
        // The button starts in the opposite state, so a validation that did nothing would fail in
        // each row.
        button->setEnabled(!c.enabled);
        // Two conditions count: the target must implement the action, and then its validation must
        // allow it. In the "other:" row the validator would say yes, yet the button ends up
        // disabled because the action is not implemented.
        NSButtonVMAppKitAdditions::doValidation(button);
        EXPECT_EQ(c.enabled, button->isEnabled()) << c.name;
    }
    button->release();
}

TEST(VMMenuAdditionsTest, AnItemWithAnIconShowsItAtSixteenPoints)
{
    NSAutoreleasePool pool;
    auto *icon =
        static_cast<NSImage *>((new NSImage)->initWithSize(NSMakeSize(64, 64))->autorelease());
    id represented = NSString::stringWithUTF8String("device/ide0:0");
    // The new item is passed in as the receiver, and the caller owns the result, hence the release
    // at the end.
    NSMenuItem *item = NSMenuItemVMAppKitAdditions::initWithTitle(
        new NSMenuItem, "CD/DVD", sel_registerName("act:"), nullptr, icon, represented);
    EXPECT_EQ("CD/DVD", item->title());
    EXPECT_EQ("", item->keyEquivalent());
    EXPECT_EQ(icon, item->image());
    // The icon object itself is resized from 64 to 16 points, with no copy made, so anyone else
    // who holds the same image sees the new size.
    EXPECT_EQ(NSMakeSize(16, 16), icon->size());
    EXPECT_EQ(represented, item->representedObject());
    item->release();
}

// Each menu answers its own Carbon menu, the same one every time, whose marks are its items'.
TEST(VMMenuAdditionsTest, AMenuAnswersItsOwnCarbonMenu)
{
    NSAutoreleasePool pool;
    NSMenu *two = Tagged(2), *one = Tagged(1);
    MenuRef carbon = NSMenuVMAppKitAdditions::menuRef(two);
    ASSERT_NE(nullptr, carbon);
    // A fresh Carbon menu per call would lose the marks set through an earlier one.
    EXPECT_EQ(carbon, NSMenuVMAppKitAdditions::menuRef(two));
    EXPECT_NE(carbon, NSMenuVMAppKitAdditions::menuRef(one));
    EXPECT_EQ(nullptr, NSMenuVMAppKitAdditions::menuRef(nullptr));
    // Carbon counts items from 1, so item 1 is itemArray()[0] below.
    ASSERT_EQ(noErr, SetItemMark(carbon, 1, 0x13));
    CharParameter mark = 0;
    ASSERT_EQ(noErr, GetItemMark(carbon, 1, &mark));
    EXPECT_EQ(0x13, mark);
    // The mark is stored with the item itself and can be read from either side.
    EXPECT_EQ(0x13, two->itemArray()[0]->carbonMark());
    // Item 99 is past the end of a menu of two and is refused with an error.
    EXPECT_EQ(paramErr, SetItemMark(carbon, 99, 0x13));
}

}  // namespace
