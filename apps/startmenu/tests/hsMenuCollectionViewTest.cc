// A start-menu column: its rows and scroll rows, scrolling by steps and by hovering on the
// test clock, folders expanding in place, the flexible row, and inputs out of the ordinary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "hsCanvas.h"
#include "hsMenuCollectionView.h"
#include "plistText.h"

namespace {

// Builds columns of generated items, drives them through layout, scrolling, folder expansion and
// hovering, and compares what they then show. Shown() turns a laid-out column into one
// comma-separated string, so many expectations read as a picture of the column from top to bottom.
// Setters such as setMenuItems and setExpandedMenuItem are normally followed by performLayout
// before the rows are read, because the rows and the scroll index are brought up to date there.
// The helpers hand out autoreleased objects, which live until the fixture's pool goes away after
// the test body. Positions count from the bottom edge: in a column 200 high with rows of 20, the
// top row has y 180 and the bottom one 0.
HSMenuItem *Item(const std::string &title)
{
    auto *item = (new HSMenuItem)->init();
    item->setTitle(NSString::stringWithUTF8String(title.c_str()));
    return static_cast<HSMenuItem *>(item->autorelease());
}

// Titles run from "item 0" to "item n-1" and start over with each call, so two calls give equal
// titles on distinct items. n = 0 gives an empty list.
std::vector<HSMenuItem *> Items(int n)
{
    std::vector<HSMenuItem *> items;
    for (int i = 0; i < n; i++) {
        items.push_back(Item("item " + std::to_string(i)));
    }
    return items;
}

// The column comes back without items and without a layout. At 20 points a row, a height of 200
// has room for ten rows, the scroll rows included.
HSMenuCollectionView *Column(CGFloat height, int style, bool disallow)
{
    auto *column = static_cast<HSMenuCollectionView *>(
        (new HSMenuCollectionView)->initWithFrame(NSMakeRect(0, 0, 200, height)));
    column->setStyle(style);
    column->setDisallowScrolling(disallow);
    return static_cast<HSMenuCollectionView *>(column->autorelease());
}

// The shown rows top down: an item's title, "^" and "v" for the scroll rows, "-" for a
// separator, "~" for the flexible space; indented by "." per level.
std::string Shown(HSMenuCollectionView *column)
{
    std::string text;
    for (HSMenuButton *row : column->menuButtons()) {
        // Hidden rows stay in menuButtons(), so they have to be skipped here for the text to show
        // what is visible.
        if (row->isHidden()) {
            continue;
        }
        // The scroll rows are recognised by identity first, so they are not asked for their
        // menuItem() here.
        std::string name = row == column->scrollUpMenuButton()     ? "^"
                           : row == column->scrollDownMenuButton() ? "v"
                           : row->menuItem()->isSeparator()        ? "-"
                           : row->menuItem()->isFlexibleSpace()    ? "~"
                                                                   : row->title();
        // One dot per level goes before the name: a row titled "c" two folders down reads "..c".
        text += (text.empty() ? "" : ",") + std::string(row->indentation(), '.') + name;
    }
    return text;
}

// The pool is a member, so it outlives the test body and keeps the autoreleased items and columns
// valid throughout it.
class HSMenuCollectionViewTest : public ::testing::Test {
protected:
    NSAutoreleasePool pool;
};

TEST_F(HSMenuCollectionViewTest, ScrollRowsAppearOnlyWhenAllowedAndNeeded)
{
    // Disallowed: the rows below the bottom edge stay hidden.
    HSMenuCollectionView *fixed = Column(200, HSMenuStyleList, true);
    fixed->setMenuItems(Items(30));
    fixed->performLayout();
    EXPECT_FALSE(fixed->scrollDown());
    EXPECT_EQ("item 0,item 1,item 2,item 3,item 4,item 5,item 6,item 7,item 8,item 9",
              Shown(fixed));
    // A button exists for each of the 30 items although ten are shown; the others are merely
    // hidden.
    EXPECT_EQ(30u, fixed->menuButtons().size());
    // Allowed, but all rows fit.
    HSMenuCollectionView *fitting = Column(200, HSMenuStyleList, false);
    fitting->setMenuItems(Items(5));
    fitting->performLayout();
    EXPECT_FALSE(fitting->scrollDown());
    EXPECT_FALSE(fitting->scrollUp());
    EXPECT_EQ("item 0,item 1,item 2,item 3,item 4", Shown(fitting));
}

TEST_F(HSMenuCollectionViewTest, ThirtyRowsInRoomForTenScrollByOneStepAndBack)
{
    HSMenuCollectionView *column = Column(200, HSMenuStyleList, false);
    column->setMenuItems(Items(30));
    column->performLayout();
    // The scroll-down row takes one of the ten places, which leaves nine for items 0 to 8.
    EXPECT_EQ("item 0,item 1,item 2,item 3,item 4,item 5,item 6,item 7,item 8,v", Shown(column));
    EXPECT_EQ(0, column->scrollDownMenuButton()->frame().origin.y);
    EXPECT_EQ(20, column->findButtonForMenuItem(column->menuItems()[8])->frame().origin.y);
    ASSERT_TRUE(column->scrollDown());
    // The first step moves the index by two. The scroll-up row now takes the top place, so
    // bringing item 9 in at the bottom pushes out both item 0 and item 1. Later steps move by one.
    EXPECT_EQ(2, column->scrollIndex());
    EXPECT_EQ("^,item 2,item 3,item 4,item 5,item 6,item 7,item 8,item 9,v", Shown(column));
    EXPECT_EQ(180, column->scrollUpMenuButton()->frame().origin.y);
    ASSERT_TRUE(column->scrollDown());
    EXPECT_EQ(3, column->scrollIndex());
    ASSERT_TRUE(column->scrollUp());
    EXPECT_EQ(2, column->scrollIndex());
    ASSERT_TRUE(column->scrollUp());
    // From 2 the way back skips index 1: there the scroll-up row would stand in the place of item
    // 0 alone, so the column goes straight to 0.
    EXPECT_EQ(0, column->scrollIndex());
    EXPECT_FALSE(column->scrollUp());
    // To the end: the last row shows and the scroll-down row is gone.
    EXPECT_NE(nullptr, column->scrollItemToVisible(column->menuItems()[29]));
    EXPECT_FALSE(column->scrollDown());
    EXPECT_EQ("^,item 21,item 22,item 23,item 24,item 25,item 26,item 27,item 28,item 29",
              Shown(column));
    // And back to the top.
    EXPECT_NE(nullptr, column->scrollItemToVisible(column->menuItems()[0]));
    EXPECT_EQ(0, column->scrollIndex());
    // An item that is not in the column gives null instead of a row.
    EXPECT_EQ(nullptr, column->scrollItemToVisible(Item("elsewhere")));
}

TEST_F(HSMenuCollectionViewTest, RebuildingKeepsTheIndexWithinTheRows)
{
    const struct {
        int rows;
        bool disallow;
        // The index expected after a column at index 2 gets new rows. With 30 rows it stays 2,
        // with two rows it drops to the last one, 1, and with one row or none it is 0. Disallowing
        // scrolling puts it back to 0 even though the 30 rows do not fit.
        int index;
    } cases[] = {{30, false, 2}, {2, false, 1}, {1, false, 0}, {30, true, 0}, {0, false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        HSMenuCollectionView *column = Column(200, HSMenuStyleList, false);
        column->setMenuItems(Items(30));
        column->performLayout();
        ASSERT_TRUE(column->scrollDown());
        column->setDisallowScrolling(c.disallow);
        column->setMenuItems(Items(c.rows));
        // New items only mark the column for layout; the index is checked after performLayout has
        // corrected it.
        EXPECT_TRUE(column->needsLayout());
        column->performLayout();
        EXPECT_EQ(c.index, column->scrollIndex());
    }
}

TEST_F(HSMenuCollectionViewTest, FoldersExpandInPlaceAndCollapseToTheirParent)
{
    NSDictionary *dict = ombrix::test::DictionaryFromPlistBody(
        "<dict><key>title</key><string>A</string><key>submenuInfoArray</key><array>"
        "<dict><key>title</key><string>B</string><key>submenuInfoArray</key><array>"
        "<dict><key>title</key><string>c</string></dict></array></dict>"
        "<dict><key>title</key><string>d</string></dict></array></dict>");
    auto *folder =
        static_cast<HSMenuItem *>((new HSMenuItem)->initWithDictionary(dict)->autorelease());
    HSMenuItem *inner = folder->submenuItems()[0];
    HSMenuCollectionView *column = Column(200, HSMenuStyleList, false);
    column->setShowTopSeparator(true);
    column->setMenuItems({folder, Item("e")});
    column->performLayout();
    EXPECT_EQ("-,A,e", Shown(column));
    column->setExpandedMenuItem(folder);
    column->performLayout();
    EXPECT_EQ("-,A,.B,.d,e", Shown(column));
    // Expanding the inner folder keeps the outer one open, since the folders above the expanded
    // item belong to the path shown.
    column->setExpandedMenuItem(inner);
    column->performLayout();
    EXPECT_EQ("-,A,.B,..c,.d,e", Shown(column));
    // Collapsing a folder means expanding its parent: B closes while A, which holds it, stays
    // open.
    column->setExpandedMenuItem(inner->parent());
    column->performLayout();
    EXPECT_EQ("-,A,.B,.d,e", Shown(column));
}

TEST_F(HSMenuCollectionViewTest, TheFlexibleRowTakesTheSpareHeight)
{
    HSMenuCollectionView *column = Column(200, HSMenuStyleLeftPane, true);
    std::vector<HSMenuItem *> items = Items(2);
    items.push_back(HSMenuItem::flexibleSpaceItem());
    for (HSMenuItem *item : Items(2)) {
        items.push_back(item);
    }
    column->setMenuItems(items);
    column->performLayout();
    EXPECT_EQ("item 0,item 1,~,item 0,item 1", Shown(column));
    std::vector<HSMenuButton *> rows = column->menuButtons();
    EXPECT_EQ(0, rows.back()->frame().origin.y);
    // Four rows of 20 use 80 of the 200 points, so the flexible row gets the remaining 120.
    EXPECT_EQ(120, rows[2]->frame().size.height);
    EXPECT_EQ(180, rows[0]->frame().origin.y);
    // Without a flexible row the rows keep their heights (no share of the spare height).
    column->setMenuItems(Items(3));
    column->performLayout();
    for (HSMenuButton *row : column->menuButtons()) {
        EXPECT_EQ(20, row->frame().size.height);
    }
    // Three rows of 20 fill from the top, so the last one starts at 200 - 60 = 140 and the space
    // below stays empty.
    EXPECT_EQ(140, column->menuButtons().back()->frame().origin.y);
}

TEST_F(HSMenuCollectionViewTest, HoveringOverAScrollRowScrollsEveryFiftiethOfASecond)
{
    CFTestClockInstall(5000);
    {
        HSMenuCollectionView *column = Column(200, HSMenuStyleList, false);
        column->setMenuItems(Items(14));
        column->performLayout();
        // Both scroll rows are fetched once and used after several steps, so the column must keep
        // the same two buttons while it scrolls.
        HSMenuButton *down = column->scrollDownMenuButton();
        HSMenuButton *up = column->scrollUpMenuButton();
        down->setHasMouseOver(true);
        ASSERT_NE(nullptr, column->scrollTimer());
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.05);
        EXPECT_EQ(2, column->scrollIndex());
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.1);
        // Two more steps, 2 to 3 to 4. The end is at 5, where the scroll-up row and items 5 to 13
        // fill the ten places, so the timer is still running here.
        EXPECT_EQ(4, column->scrollIndex());
        // Onto the scroll-up row: the direction reverses at once.
        down->setHasMouseOver(false);
        EXPECT_EQ(nullptr, column->scrollTimer());
        up->setHasMouseOver(true);
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.05);
        EXPECT_EQ(3, column->scrollIndex());
        // A wheel turn delays the next step by a second.
        column->setDelayedScrollTimerFireDate(CFAbsoluteTimeGetCurrent() + 1);
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.5);
        EXPECT_EQ(3, column->scrollIndex());
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.5);
        EXPECT_EQ(2, column->scrollIndex());
        // At the top the timer stops.
        CFTestClockAdvance(kCFRunLoopDefaultMode, 0.2);
        // 0.2 seconds allow four steps, but one is enough: from 2 the column goes straight to 0.
        EXPECT_EQ(0, column->scrollIndex());
        EXPECT_EQ(nullptr, column->scrollTimer());
        // Down to the end, where it stops too.
        up->setHasMouseOver(false);
        down->setHasMouseOver(true);
        CFTestClockAdvance(kCFRunLoopDefaultMode, 1);
        EXPECT_EQ(nullptr, column->scrollTimer());
        // At the end the scroll-down row is taken out of the column, not just hidden.
        EXPECT_EQ(nullptr, column->scrollDownMenuButton()->superview());
        EXPECT_NE(nullptr, column->findButtonForMenuItem(column->menuItems()[13]));
        EXPECT_FALSE(column->findButtonForMenuItem(column->menuItems()[13])->isHidden());
    }
    CFTestClockRemove();
}

TEST_F(HSMenuCollectionViewTest, TheNearestEnabledRowToAHeight)
{
    HSMenuCollectionView *column = Column(200, HSMenuStyleList, true);
    std::vector<HSMenuItem *> items = Items(4);
    items[1]->setEnabled(false);
    column->setMenuItems(items);
    column->performLayout();
    // Centres: 190, (170 disabled), 150, 130; a centre at y itself does not count.
    const struct {
        CGFloat y;
        // At 175 row 0 wins with a distance of 15 against 25 for row 2, as the disabled row at 170
        // is passed over. At 140 rows 2 and 3 are both 10 away and the lower one is taken. At 150
        // the row centred there is left out, so row 3, 20 away, beats row 0, 40 away.
        int row;
    } cases[] = {{195, 0}, {175, 0}, {165, 2}, {140, 3}, {150, 3}, {-50, 3}, {1000, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(column->menuButtons()[c.row], column->findValidKeyViewNearYPos(c.y));
    }
    // The rows form the key-view loop, ending at the column's own next key view.
    NSView *after = (new NSView)->initWithFrame(NSRect{});
    after->autorelease();  // outlives the column, which links to it
    column->setNextKeyView(after);
    // The column's next key view must be set before this call, which links the last row to it.
    column->updateKeyViewLoop();
    // nextValidKeyView skips the disabled row 1, whereas nextKeyView below reads the plain link.
    EXPECT_EQ(column->menuButtons()[2], column->menuButtons()[0]->nextValidKeyView());
    EXPECT_EQ(after, column->menuButtons()[3]->nextKeyView());
}

TEST_F(HSMenuCollectionViewTest, OddInputsLayOutWithoutHarm)
{
    // Ten thousand rows, scrolled a good way down.
    HSMenuCollectionView *many = Column(200, HSMenuStyleList, false);
    many->setMenuItems(Items(10000));
    many->performLayout();
    EXPECT_NE(nullptr, many->scrollItemToVisible(many->menuItems()[300]));
    // Folders 64 deep, expanded at the bottom.
    HSMenuItem *leaf = Item("leaf");
    HSMenuItem *deep = leaf;
    for (int i = 0; i < 64; i++) {
        HSMenuItem *folder = Item("f");
        NSMutableArray *children = NSMutableArray::array();
        children->addObject(deep);
        folder->setSubmenu(children);
        // The parent link is set by hand next to the submenu; the column needs it to find the
        // folders that lead to the leaf.
        deep->setParent(folder);
        deep = folder;
    }
    HSMenuCollectionView *nested = Column(200, HSMenuStyleList, false);
    nested->setMenuItems({deep});
    nested->setExpandedMenuItem(leaf);
    // There is no performLayout before this, so scrollItemToVisible has to bring the rows up to
    // date itself. 64 folders and the leaf make at least 65 rows.
    HSMenuButton *shown = nested->scrollItemToVisible(leaf);
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(64, shown->indentation());
    EXPECT_GE(nested->menuButtons().size(), 65u);
    {
        ombrix::test::Canvas canvas(200, 20);
        shown->drawRect(shown->bounds());
    }
    // Sizes that are no sizes.
    for (CGFloat h : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        SCOPED_TRACE(h);
        HSMenuCollectionView *odd = Column(h, HSMenuStyleList, false);
        odd->setMenuItems(Items(50));
        odd->performLayout();
        odd->scrollDown();
        odd->scrollUp();
        odd->scrollItemToVisible(odd->menuItems()[49]);
    }
}

}  // namespace
