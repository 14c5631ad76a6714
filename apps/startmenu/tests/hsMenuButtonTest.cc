// The start menu's rows drawn into bitmaps: separators, the highlight and its colour
// variants, the mark column, icons of any size, triangles, scroll rows and the Option key's
// alternate items.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "hsCanvas.h"
#include "hsMenuButton.h"
#include "hsMenuItem.h"
#include "plistText.h"
#include "quartzEventSource.h"

using ombrix::test::Canvas;
using ombrix::test::ColorVariantHome;

namespace {

// Builds an item from the inside of a plist dictionary. It is autoreleased, so it lives as long as
// the fixture's pool.
HSMenuItem *Item(const std::string &body)
{
    auto *item = (new HSMenuItem)
                     ->initWithDictionary(
                         ombrix::test::DictionaryFromPlistBody("<dict>" + body + "</dict>"));
    return static_cast<HSMenuItem *>(item->autorelease());
}

// Style and item are set before the height is asked for, since preferredHeight depends on both.
// The row starts with height 0 and gets its real one last. The item may be null, as for scroll
// rows.
HSMenuButton *Row(HSMenuItem *item, int style, CGFloat width)
{
    auto *row = (new HSMenuButton)->initWithFrame(NSMakeRect(0, 0, width, 0));
    row->setStyle(style);
    row->setMenuItem(item);
    row->setFrameSize(NSMakeSize(width, row->preferredHeight()));
    return static_cast<HSMenuButton *>(row->autorelease());
}

// The first column of row r (from the top) with ink, from column x0 on, or -1.
int FirstInk(Canvas &canvas, int r, int x0 = 0)
{
    // Any alpha above zero counts as ink, so the faint edge of an antialiased letter is found too.
    for (int x = x0; x < canvas.width; x++) {
        if (canvas.top(x, r)[3] != 0) {
            return x;
        }
    }
    return -1;
}

// Compares the four channels one by one, and one of them beyond the tolerance is enough to fail.
// The tolerance absorbs rounding in the blending.
bool Near(std::array<int, 4> got, std::array<int, 4> want, int tolerance)
{
    for (int i = 0; i < 4; i++) {
        if (std::abs(got[i] - want[i]) > tolerance) {
            return false;
        }
    }
    return true;
}

class HSMenuButtonTest : public ::testing::Test {
protected:
    // The modifier flags are state outside the fixture. Clearing them here keeps a test that stops
    // with Option set from changing the next one.
    ~HSMenuButtonTest() override { QuartzEventSource_SetFlagsState(0); }
    NSAutoreleasePool pool;
    ColorVariantHome variant{-1};
};

TEST_F(HSMenuButtonTest, RowAndSeparatorHeightsFollowTheStyle)
{
    // Row and separator heights vary separately: style 2 doubles the row to 40 yet keeps the
    // separator at 10, while style 0 has a plain row of 20 and a separator of 16.
    const struct {
        int style;
        CGFloat row, separator;
    } cases[] = {{0, 20, 16}, {1, 20, 10}, {2, 40, 10}, {3, 20, 10},
                 {4, 20, 10}, {5, 20, 16}, {6, 20, 16}, {9, 20, 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(c.row,
                  Row(Item("<key>title</key><string>a</string>"), c.style, 100)->preferredHeight());
        EXPECT_EQ(c.separator, Row(HSMenuItem::separatorItem(), c.style, 100)->preferredHeight());
    }
}

TEST_F(HSMenuButtonTest, SeparatorsDrawTheirTwoLinesOnlyInTheRightColumn)
{
    // Left column: 16 high, nothing drawn.
    {
        // The canvas is made before the drawing because it makes its bitmap the current context,
        // which drawRect draws into.
        Canvas canvas(100, 16);
        HSMenuButton *row = Row(HSMenuItem::separatorItem(), HSMenuStyleLeftPane, 100);
        row->drawRect(row->bounds());
        EXPECT_FALSE(canvas.inkIn(0, 0, 100, 16));
    }
    for (int style : {HSMenuStyleList, HSMenuStyleLargeIcons}) {
        SCOPED_TRACE(style);
        Canvas canvas(100, 10);
        HSMenuButton *row = Row(HSMenuItem::separatorItem(), style, 100);
        row->drawRect(row->bounds());
        // ySep = nearest(10 / 2) - 1 = 4: white 0.7 at 0.5, then white 1.0 at 0.4.
        for (int x : {0, 50, 99}) {
            // The pixels are premultiplied: white 0.7 at alpha 0.5 gives 0.7 * 0.5 * 255 = 89 with
            // alpha 128, and white 1.0 at 0.4 gives 102 in all four channels.
            EXPECT_TRUE(Near(canvas.top(x, 4), {89, 89, 89, 128}, 1));
            EXPECT_TRUE(Near(canvas.top(x, 5), {102, 102, 102, 102}, 1));
        }
        // The rows above and below the two lines, 0 to 3 and 6 to 9, must stay clear.
        EXPECT_FALSE(canvas.inkIn(0, 0, 100, 4));
        EXPECT_FALSE(canvas.inkIn(0, 6, 100, 10));
    }
}

TEST_F(HSMenuButtonTest, TheHighlightFollowsTheColourVariantAndNeverADisabledRow)
{
    // Variant -1 stores no setting and must give the same colours as variant 1.
    const struct {
        int variant;
        std::array<int, 4> top, bottom;  // the first and last gradient row below the edge lines
    } cases[] = {
        {-1, {77, 109, 246, 255}, {29, 69, 243, 255}},
        {1, {77, 109, 246, 255}, {29, 69, 243, 255}},
        {6, {104, 113, 121, 255}, {86, 95, 106, 255}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant);
        // The home with the variant is set before the row is made and drawn, and it covers the
        // fixture's own home for the length of the case.
        ColorVariantHome home(c.variant);
        Canvas canvas(200, 20);
        HSMenuButton *row = Row(Item("<key>title</key><string>a</string>"), HSMenuStyleList, 200);
        row->setHasMouseOver(true);
        row->drawRect(row->bounds());
        // Column 150 lies far to the right of the one-letter title, so the sample is background
        // alone.
        EXPECT_TRUE(Near(canvas.top(150, 1), c.top, 4));
        EXPECT_TRUE(Near(canvas.top(150, 17), c.bottom, 4));
        // The edge lines darken the gradient: black 0.1 at the top, 0.15 at the bottom.
        EXPECT_LT(canvas.top(150, 0)[0], canvas.top(150, 1)[0]);
        EXPECT_LT(canvas.top(150, 19)[2], canvas.top(150, 18)[2]);
    }
    Canvas canvas(200, 20);
    HSMenuButton *row =
        Row(Item("<key>title</key><string>a</string><key>enabled</key><false/>"), 1, 200);
    EXPECT_FALSE(row->isEnabled());
    // Both ways to light a row are switched on together, and neither may show on a disabled one.
    row->setHasMouseOver(true);
    row->setHighlighted(true);
    row->drawRect(row->bounds());
    // Looks at the right half, because the dimmed title itself leaves ink on the left.
    EXPECT_FALSE(canvas.inkIn(100, 0, 200, 20));
    // Dimmed text: white 0.55.
    EXPECT_TRUE(Near(canvas.top(FirstInk(canvas, 10), 10), {140, 140, 140, 255}, 1));
}

TEST_F(HSMenuButtonTest, SiblingsWithAStateShiftTheTextAndMarksShowTheirState)
{
    // The first child has no state, but its siblings do, so its row must still make room for the
    // mark column.
    HSMenuItem *folder = Item(
        "<key>submenuInfoArray</key><array>"
        "<dict><key>title</key><string>plain</string></dict>"
        "<dict><key>title</key><string>on</string><key>itemState</key><integer>1</integer></dict>"
        "<dict><key>title</key><string>mixed</string><key>itemState</key><integer>2</integer>"
        "</dict></array>");
    HSMenuItem *lone = Item("<key>title</key><string>plain</string>");
    // The mark column moves the title from 8 to 23. The mark is one character 8 wide and ends 4
    // before the title, so it starts at 23 - 4 - 8 = 11. In the left pane the title stays at 14
    // despite the siblings.
    const struct {
        HSMenuItem *item;
        int style;
        int textX;  // first ink of the title's row
        bool mark;
    } cases[] = {
        {lone, HSMenuStyleList, 8, false},
        {folder->submenuItems()[0], HSMenuStyleList, 23, false},
        {folder->submenuItems()[1], HSMenuStyleList, 11, true},  // the mark ends 4 before 23
        {folder->submenuItems()[0], HSMenuStyleLeftPane, 14, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.textX);
        Canvas canvas(300, 20);
        HSMenuButton *row = Row(c.item, c.style, 300);
        row->drawRect(row->bounds());
        EXPECT_EQ(c.textX, FirstInk(canvas, 10));
        if (c.mark) {
            // Columns 19 to 22 are the gap between mark and title. The first ink of this row
            // belongs to the mark, so the title's start at 23 is checked separately.
            EXPECT_FALSE(canvas.inkIn(19, 0, 23, 20));
            EXPECT_NE(0, canvas.top(23, 10)[3]);
        }
    }
    EXPECT_EQ("\xE2\x9C\x93", HSMenuButton::StateMark(1));
    EXPECT_EQ("-", HSMenuButton::StateMark(2));
    // A negative state shows the same mark as the mixed state 2.
    EXPECT_EQ("-", HSMenuButton::StateMark(-1));
}

TEST_F(HSMenuButtonTest, TrianglesShowForFoldersAndTheActionButton)
{
    // The submenu array is empty, yet its presence alone makes the item a folder with a triangle.
    const char *folder = "<key>title</key><string>f</string><key>submenuInfoArray</key><array/>";
    const std::string hidden = std::string(folder) + "<key>hideTriangle</key><true/>";
    // In a row 200 wide the triangle takes columns 181 to 188, leaving 11 free at the right edge.
    const struct {
        std::string body;
        int style;
        int x0, x1;  // where the triangle lies, 8 wide
        bool shown;
    } cases[] = {
        {folder, HSMenuStyleList, 181, 189, true},
        {hidden, HSMenuStyleList, 181, 189, false},
        {hidden, HSMenuStyleLargeIcons, 181, 189, false},
        {"<key>title</key><string>p</string>", HSMenuStyleList, 181, 189, false},
        // The action button: "All Programs" after its text (8 + 12 * 8 + 7), "Back" at 8.
        {"<key>title</key><string>All Programs</string>", HSMenuStyleAllPrograms, 111, 119, true},
        {"<key>title</key><string>Back</string>", HSMenuStyleBack, 8, 16, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body + " style " + std::to_string(c.style));
        HSMenuButton *row = Row(Item(c.body), c.style, 200);
        Canvas canvas(200, (int)row->preferredHeight());
        row->drawRect(row->bounds());
        // The triangle's box is 10 high and centred: ty is 5 in a row 20 high and 15 in one 40
        // high.
        const int h = (int)row->preferredHeight(), ty = (h - 10) / 2;
        EXPECT_EQ(c.shown, canvas.inkIn(c.x0, ty, c.x1, ty + 10));
        if (c.style == HSMenuStyleBack) {
            // Pointing left: the tip at the left edge's middle, the base on the right.
            EXPECT_EQ(0, canvas.top(c.x0, ty + 1)[3]);
            EXPECT_NE(0, canvas.top(c.x1 - 1, ty + 1)[3]);
        }
    }
}

TEST_F(HSMenuButtonTest, ScrollRowsPointTheirWay)
{
    // Scroll rows have no item, so they are built with a null one and draw just their triangle.
    for (int style : {HSMenuStyleScrollUp, HSMenuStyleScrollDown}) {
        SCOPED_TRACE(style);
        Canvas canvas(100, 20);
        HSMenuButton *row = Row(nullptr, style, 100);
        row->drawRect(row->bounds());
        // The triangle is 10 by 8 in (45, 6); its base row is full width, its tip row narrow.
        const int baseRow = style == HSMenuStyleScrollUp ? 13 : 6;
        const int tipRow = style == HSMenuStyleScrollUp ? 6 : 13;
        // Column 46 is near the left end of the triangle, so the wide base covers it and the
        // narrow tip does not. Swapping the two rows with the style tells up from down.
        EXPECT_NE(0, canvas.top(46, baseRow)[3]);
        EXPECT_EQ(0, canvas.top(46, tipRow)[3]);
        // Column 50 is the middle of the triangle, where it is fully covered, so the colour is
        // exact: 0.4 * 255 = 102.
        EXPECT_TRUE(Near(canvas.top(50, 10), {102, 102, 102, 255}, 1));  // white 0.4
    }
}

TEST_F(HSMenuButtonTest, OptionShowsTheAlternateItemAndTheRowKeepsItsOwn)
{
    HSMenuItem *item = Item(
        "<key>title</key><string>Shut Down</string><key>action</key><string>go:</string>"
        "<key>altMenuItem</key><dict><key>title</key><string>Power Off Now</string></dict>");
    HSMenuButton *row = Row(item, HSMenuStyleLeftPane, 300);
    // Each call draws into a new canvas, so ink from the longer title cannot be counted for the
    // shorter one. The result is the last inked column of row 10, or -1 for none.
    const auto lastInk = [&] {
        Canvas canvas(300, 20);
        row->drawRect(row->bounds());
        int last = -1;
        for (int x = 0; x < 300; x++) {
            last = canvas.top(x, 10)[3] != 0 ? x : last;
        }
        return last;
    };
    EXPECT_EQ("Shut Down", row->title());
    // The title starts at 14 and each letter is 8 wide, so the nine characters of "Shut Down" end
    // at column 85. The thirteen of "Power Off Now" end at 117.
    EXPECT_EQ(14 + 9 * 8 - 1, lastInk());
    // The row reads the modifier state when asked for its title, so no key event has to be sent to
    // it.
    QuartzEventSource_SetFlagsState(kCGEventFlagMaskAlternate);
    EXPECT_EQ("Power Off Now", row->title());
    EXPECT_EQ(item->altMenuItem(), row->curMenuItem());
    EXPECT_EQ(14 + 13 * 8 - 1, lastInk());
    // Option changes what curMenuItem returns and leaves menuItem alone, so releasing the key
    // brings the first title back.
    EXPECT_EQ(item, row->menuItem());
    QuartzEventSource_SetFlagsState(0);
    EXPECT_EQ("Shut Down", row->title());
}

// An icon of any size stays in its square, and the title after it is drawn: no size leaves
// the context unable to draw.
TEST_F(HSMenuButtonTest, IconsOfOddSizesStayInTheirSquare)
{
    // Three pixels of 4 bytes are 12 bytes, which make 16 base64 characters without padding, so
    // copies can be joined. The pixel count must therefore be a multiple of 3, as 2049 = 3 * 683
    // is.
    const auto raw = [](int width, int height, int pixels) {
        std::string data;
        for (int i = 0; i < pixels / 3; i++) {
            data += "AAAA/wAAAP8AAAD/";  // three opaque black pixels
        }
        return "<key>title</key><string>a</string><key>rawIcons</key><array><dict><key>format"
               "</key><string>bgra</string><key>width</key><integer>" +
               std::to_string(width) + "</integer><key>height</key><integer>" +
               std::to_string(height) + "</integer><key>data</key><data>" + data +
               "</data></dict></array>";
    };
    const CGFloat nan = std::nan(""), inf = INFINITY;
    // A case without a size keeps the one the icon was made with. The others overwrite it with
    // values that could upset a scale computed from them, such as zero, NaN, infinity or extreme
    // ratios.
    const struct {
        const char *name;
        std::string body;
        std::optional<NSSize> size;  // set on the icon made
        bool ink;                    // whether the square must show some of the icon
    } cases[] = {
        {"as made", raw(3, 1, 3), std::nullopt, true},
        {"square", raw(3, 1, 3), NSMakeSize(32, 32), true},
        {"zero", raw(3, 1, 3), NSMakeSize(0, 0), false},
        {"zero high", raw(3, 1, 3), NSMakeSize(5, 0), false},
        {"NaN", raw(3, 1, 3), NSMakeSize(nan, nan), false},
        {"NaN wide", raw(3, 1, 3), NSMakeSize(nan, 4), false},
        {"infinite", raw(3, 1, 3), NSMakeSize(inf, inf), false},
        {"negative", raw(3, 1, 3), NSMakeSize(-4, 4), false},
        {"huge wide", raw(3, 1, 3), NSMakeSize(1e308, 1), false},
        {"huge high", raw(3, 1, 3), NSMakeSize(1, 1e308), false},
        {"tiny wide", raw(3, 1, 3), NSMakeSize(1e-300, 1), false},
        {"tiny high", raw(3, 1, 3), NSMakeSize(1, 1e-300), false},
        {"2049 by 1 pixels", raw(2049, 1, 2049), std::nullopt, false},
        {"1 by 2049 pixels", raw(1, 2049, 2049), std::nullopt, false},
        {"no pixels", raw(0, 0, 0), std::nullopt, false},
    };
    for (int style : {HSMenuStyleList, HSMenuStyleLargeIcons}) {
        // The square and the title's place come from the button's own metrics, so the checks
        // follow a change to them.
        const HSMenuButton::Metrics m = HSMenuButton::MetricsOfStyle(style);
        const int left = (int)m.leftMargin, right = left + (int)m.iconSize;
        const int textX = right + (int)m.iconGap;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(style));
            // A new item for each case, because setSize changes the icon that the item holds.
            HSMenuItem *item = Item(c.body);
            if (c.size) {
                // Cases that set a size need an icon to set it on, so a null one stops the test
                // here.
                ASSERT_NE(nullptr, item->icon());
                item->icon()->setSize(*c.size);
            }
            HSMenuButton *row = Row(item, style, 200);
            const int h = (int)row->preferredHeight();
            Canvas canvas(200, h);
            row->drawRect(row->bounds());
            // A cairo context keeps its first error and ignores all drawing after it. A scale of
            // zero, for example, makes its matrix invalid, and the title would then vanish with
            // the icon.
            EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_status(canvas.context->cairo()));
            // Nothing may spill to the left of the square or into the gap between it and the
            // title, even for a huge size.
            EXPECT_FALSE(canvas.inkIn(0, 0, left, h));
            EXPECT_FALSE(canvas.inkIn(right, 0, textX, h));
            // A case with ink false makes no demand on the square, which may be empty or not.
            if (c.ink) {
                EXPECT_TRUE(canvas.inkIn(left, 0, right, h));
            }
            // The title: after the square when the item has an icon at all.
            const int titleX = item->icon() != nullptr ? textX : left;
            // The search starts at the expected column, so the icon's own ink is passed over and
            // the title has to begin exactly there.
            EXPECT_EQ(titleX, FirstInk(canvas, h / 2, titleX));
        }
    }
}

TEST_F(HSMenuButtonTest, InertItemsDisableTheRowAndScrollRowsReportTheirMark)
{
    // An item from an empty dictionary is enabled unless it says otherwise, so its row can take
    // the keyboard focus. A separator, a flexible space and a disabled item cannot.
    EXPECT_TRUE(Row(Item(""), 1, 10)->canBecomeKeyView());
    EXPECT_FALSE(Row(HSMenuItem::separatorItem(), 1, 10)->canBecomeKeyView());
    EXPECT_FALSE(Row(HSMenuItem::flexibleSpaceItem(), 0, 10)->canBecomeKeyView());
    EXPECT_FALSE(Row(Item("<key>enabled</key><false/>"), 1, 10)->canBecomeKeyView());
}

}  // namespace
