// The library's status bar and its buttons drawn into bitmaps: the bar's light left edge, the
// buttons' dark right edge, the pressed darkening a point past the title's frame, and the
// etched title of a disabled button where the platform has no background styles; the
// button's new cell keeps what the old one had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "appKitAttributedString.h"
#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "library/kxLibraryStatusBar.h"
#include "testSupport.h"

namespace {

// A bitmap filled with grey 128 that the test draws into, read by view coordinates
// (y grows upwards).
class Canvas {
public:
    Canvas(int width, int height)
        : bitmap_(NSBitmapImageRep::imageRepWithPixels(
              width, height, std::vector<unsigned char>(width * height * 4)))
    {
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap_));
        NSRectFillWithColor(NSMakeRect(0, 0, width, height),
                            NSColor::colorWithCalibratedWhite(128.0 / 255, 1));
    }
    ~Canvas() { NSGraphicsContext::setCurrentContext(nullptr); }
    // The red channel of the pixel (the colours are greys); drawing ends at the first read,
    // which lets the bitmap take what was drawn.
    int grey(int x, int y)
    {
        NSGraphicsContext::setCurrentContext(nullptr);
        return bitmap_
            ->bitmapBytes()[(bitmap_->pixelsHigh() - 1 - y) * bitmap_->bytesPerRow() + x * 4];
    }

private:
    NSBitmapImageRep *bitmap_;
};

// Out of any window, the borders are the secondary ones: dark 0.529 (135), semi-dark 0.933
// (238).
const int kDark = 135, kSemiDark = 238, kBackground = 128;

TEST(KXLibraryStatusBarTest, TheBarsLeftEdgeIsLightBelowItsTopRow)
{
    NSAutoreleasePool pool;
    auto *bar = static_cast<KXLibraryStatusBar *>(
        (new KXLibraryStatusBar)->initWithFrame(NSMakeRect(0, 0, 200, 22)));
    const struct {
        const char *name;
        NSRect dirty;
        int edge;  // at (0, 10)
    } cases[] = {
        {"the whole bar", NSMakeRect(0, 0, 200, 22), kSemiDark},
        {"a rect touching the edge", NSMakeRect(0, 5, 4, 4), kSemiDark},
        {"a rect away from it", NSMakeRect(50, 0, 20, 22), kBackground},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(200, 22);
        bar->drawRect(c.dirty);
        EXPECT_EQ(c.edge, canvas.grey(0, 10));
        EXPECT_EQ(c.edge, canvas.grey(0, 0));
        EXPECT_EQ(kBackground, canvas.grey(0, 21));  // the top row is left alone
        EXPECT_EQ(kBackground, canvas.grey(1, 10));
    }
    bar->release();
}

KXLibraryStatusBarButton *MakeButton(const char *title, bool enabled)
{
    auto *button = static_cast<KXLibraryStatusBarButton *>(
        (new KXLibraryStatusBarButton)->initWithFrame(NSMakeRect(0, 0, 60, 22)));
    button->setTitle(title);
    button->setBordered(false);
    button->setEnabled(enabled);
    button->cell()->setBezelStyle(NSShadowlessSquareBezelStyle);
    return button;
}

TEST(KXLibraryStatusBarTest, TheButtonsNewCellKeepsTheOldOnesStateAndHighlightsNothing)
{
    NSAutoreleasePool pool;
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        KXLibraryStatusBarButton *button = MakeButton("Add", enabled);
        button->setAction(sel_registerName("onAdd:"));
        button->cell()->setHighlightsBy(NSPushInCellMask);
        button->awakeFromNib();
        NSButtonCell *cell = button->cell();
        ASSERT_NE(nullptr, dynamic_cast<KXLibraryStatusBarButtonCell *>(cell));
        EXPECT_EQ("Add", cell->title());
        EXPECT_EQ(NSShadowlessSquareBezelStyle, cell->bezelStyle());
        EXPECT_FALSE(cell->isBordered());
        EXPECT_EQ(enabled, cell->isEnabled());
        EXPECT_EQ(0u, cell->highlightsBy());
        EXPECT_EQ(NSBackgroundStyleRaised, cell->backgroundStyle());
        EXPECT_EQ(sel_registerName("onAdd:"), button->action());
        button->release();
    }
}

TEST(KXLibraryStatusBarTest, AButtonEndsInADarkLineAtItsRightEdge)
{
    NSAutoreleasePool pool;
    KXLibraryStatusBarButton *button = MakeButton("", true);
    button->awakeFromNib();
    Canvas canvas(60, 22);
    button->drawRect(button->bounds());
    for (int y : {0, 11, 21}) {
        EXPECT_EQ(kDark, canvas.grey(59, y)) << y;
        EXPECT_EQ(kBackground, canvas.grey(58, y)) << y;
    }
    button->release();
}

// A cell of a platform without background styles: the title is centred by hand.
class EtchedCell : public KXLibraryStatusBarButtonCell {
public:
    bool hasBackgroundStyles() const override { return false; }
};

// "ab" in a 40 x 20 frame at (10, 0): its boxes are the font's advance wide and a line high,
// centred; white at 0.7 over grey 128 is 217; the disabled colour, black at 0.25, over grey is
// 96 and over that white 163.
TEST(KXLibraryStatusBarTest, ADisabledTitleIsDrawnOverAWhiteCopyOnePointHigher)
{
    NSAutoreleasePool pool;
    auto *cell = new EtchedCell;
    cell->initTextCell("ab");
    cell->setEnabled(false);
    const CGFloat advance = cell->font()->advance(), line = cell->font()->lineHeight();
    const NSRect frame = NSMakeRect(10, 0, 40, 20);
    const int x = (int)std::round(10 + (40 - 2 * advance) * 0.5);
    const int y = (int)std::round((20 - line) * 0.5);
    const int top = y + (int)line;  // the first row above the title's boxes
    Canvas canvas(60, 22);
    const NSRect drawn = cell->drawTitle(cell->attributedTitle(), frame, nullptr);
    EXPECT_TRUE(NSEqualRects(frame, drawn));
    const struct {
        const char *name;
        int x, y, grey;
    } pixels[] = {
        {"the white copy's top row", x, top, 217},
        {"both, inside", x, y + 1, 163},
        {"the title's bottom row", x, y, 96},
        {"below the title", x, y - 1, kBackground},
        {"left of the title", x - 1, y + 1, kBackground},
        {"the second letter's end", x + (int)(2 * advance) - 1, y, 96},
        {"right of the title", x + (int)(2 * advance), y, kBackground},
    };
    for (const auto &p : pixels) {
        EXPECT_EQ(p.grey, canvas.grey(p.x, p.y)) << p.name;
    }
    cell->release();
}

// Pressed, the frame widened by a point on each side darkens by black at 0.25 (96 over grey).
TEST(KXLibraryStatusBarTest, APressedTitleDarkensItsFrameAPointWider)
{
    NSAutoreleasePool pool;
    auto *cell = new KXLibraryStatusBarButtonCell;
    cell->initTextCell("");
    cell->setHighlighted(true);
    Canvas canvas(60, 22);
    cell->drawTitle(cell->attributedTitle(), NSMakeRect(10, 2, 40, 18), nullptr);
    const struct {
        int x, y, grey;
    } pixels[] = {{9, 10, 96},           {8, 10, kBackground}, {50, 10, 96},
                  {51, 10, kBackground}, {30, 2, 96},          {30, 1, kBackground}};
    for (const auto &p : pixels) {
        EXPECT_EQ(p.grey, canvas.grey(p.x, p.y)) << p.x << "," << p.y;
    }
    cell->setHighlighted(false);
    Canvas plain(60, 22);
    cell->drawTitle(cell->attributedTitle(), NSMakeRect(10, 2, 40, 18), nullptr);
    EXPECT_EQ(kBackground, plain.grey(9, 10));
    cell->release();
}

TEST(KXLibraryStatusBarTest, TitleInColorRecoloursACopyOnly)
{
    NSAutoreleasePool pool;
    auto *title = (new NSAttributedString)->initWithString("Add");
    title->addAttribute(NSForegroundColorAttributeName, NSColor::controlTextColor(), 0, 1);
    NSColor *red = NSColor::colorWithCalibratedRed(1, 0, 0, 1);
    NSAttributedString *copy = KXLibraryStatusBarButtonCell::titleInColor(title, red);
    EXPECT_EQ("Add", copy->string());
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(red, copy->attribute(NSForegroundColorAttributeName, i)) << i;
    }
    EXPECT_EQ(NSColor::controlTextColor(), title->attribute(NSForegroundColorAttributeName, 0));
    EXPECT_EQ(nullptr, title->attribute(NSForegroundColorAttributeName, 1));
    title->release();
}

}  // namespace
