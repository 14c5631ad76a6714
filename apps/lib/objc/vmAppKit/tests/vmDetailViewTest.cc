// The detail view and its container: the picture area, the two columns and their margins,
// the buttons' column and the container's height, with and without a superview.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitImage.h"
#include "appKitTextServer.h"
#include "appKitWindow.h"
#include "vmDetailView.h"

namespace {

// Serves label and value pairs to the views under test. The row index is checked by at(), so a
// view that asks for a row beyond rowCount() makes the test fail with an exception.
class Rows : public VMDetailViewDataSource {
public:
    Rows(std::vector<std::pair<std::string, std::string>> rows) : rows_(std::move(rows)) {}
    int rowCount() override { return static_cast<int>(rows_.size()); }
    std::string labelForRow(int row) override { return rows_.at(row).first; }
    NSCell *valueCellForRow(int row) override
    {
        NSCell *cell = (new NSTextFieldCell)->initTextCell(rows_.at(row).second);
        // The caller does not own the cell; it lives until the fixture's pool is drained.
        cell->autorelease();
        return cell;
    }

private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

// Measures a text apart from the view: the small system font, bold for labels and regular for
// values, with a width limit so large that no line wraps.
CGFloat SmallWidth(const std::string &text, bool bold)
{
    CGFloat size = NSFont::systemFontSizeForControlSize(NSSmallControlSize);
    return NSTextMeasure(text, bold ? NSFont::boldSystemFontOfSize(size)
                                    : NSFont::systemFontOfSize(size),
                         1e9)
        .width;
}

class VMDetailViewTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Objects go in the order they were made, so a container can come before the view that
        // holds it. Each view is therefore taken out of its superview before its reference is
        // given up.
        for (NSObject *o : owned) {
            if (auto *v = dynamic_cast<NSView *>(o)) {
                v->removeFromSuperview();
            }
            o->release();
        }
    }
    template <class T>
    T *Own(T *o)
    {
        // Takes over the reference that new gave; a test must not release the object itself.
        owned.push_back(o);
        return o;
    }
    VMDetailContainer *Container(CGFloat width, Rows *rows)
    {
        auto *c = Own((new VMDetailContainer)->initWithFrame(NSMakeRect(0, 0, width, 200)));
        c->setDataSource(rows);
        return c;
    }
    Rows *Data(std::vector<std::pair<std::string, std::string>> rows)
    {
        return Own(new Rows(std::move(rows)));
    }
    // Declared before the list, so it is destroyed after it, and autoreleased cells last through
    // TearDown.
    NSAutoreleasePool pool;
    std::vector<NSObject *> owned;
};

TEST_F(VMDetailViewTest, PictureArea)
{
    // The inner width is 300 - 16 = 284 and a picture gets at most 284 - 30 = 254. The 1000 by 500
    // image is scaled to 254 by 127, and 50 more makes the area 177 high; the 100 by 50 one keeps
    // its size and gives 100. An image with a width or height that is 0 or NaN counts as none,
    // which leaves the bare 50.
    struct Case {
        NSSize image;  // 0 wide: no image
        CGFloat width, height, detailY;
    } cases[] = {
        {{0, 0}, 0, 50, 50},                // no image
        {{1000, 500}, 254, 177, 177},       // wide: W - 30, ratio kept (W = 300 - 16)
        {{100, 50}, 100, 100, 100},         // narrow: its own width
        {{0, 40}, 0, 50, 50},               // 0 wide
        {{std::nan(""), 40}, 0, 50, 50},    // NaN wide
        {{40, std::nan("")}, 0, 50, 50},    // NaN high
    };
    for (const Case &c : cases) {
        VMDetailContainer *box = Container(300, Data({{"Name", "x"}}));
        // Only the {0, 0} row leaves the image unset. The other odd sizes really are passed to
        // setImage.
        if (c.image.width != 0 || c.image.height != 0) {
            NSImage *image = Own((new NSImage)->initWithSize(c.image));
            box->setImage(image);
        }
        NSRect iv = box->imageView()->frame();
        EXPECT_DOUBLE_EQ(iv.size.width, c.width) << c.image.width;
        EXPECT_DOUBLE_EQ(iv.size.height, c.height) << c.image.width;
        // The picture is centred in the 284: one 254 wide starts at 15.
        EXPECT_DOUBLE_EQ(iv.origin.x, (284 - c.width) * 0.5);
        EXPECT_DOUBLE_EQ(box->detailView()->frame().origin.y, c.detailY);
        EXPECT_DOUBLE_EQ(box->detailView()->frame().size.width, 284);
    }
}

TEST_F(VMDetailViewTest, Columns)
{
    struct Case {
        CGFloat width;
        std::vector<std::pair<std::string, std::string>> rows;
    } cases[] = {
        {400, {{"Operating system", "ab"}, {"Memory", "1 GB"}}},      // labels wider
        {400, {{"OS", "a long value text here"}, {"Disk", "64 GB"}}},  // values wider
        {60, {{"Operating system", "a long value text here"}}},        // narrow: margin 10
    };
    for (const Case &c : cases) {
        VMDetailView *view = Own((new VMDetailView)->initWithFrame(NSMakeRect(0, 0, c.width, 100)));
        view->setDataSource(Data(c.rows));
        view->reloadData();
        CGFloat label = 0, value = 0;
        for (const auto &[l, v] : c.rows) {
            label = std::max(label, SmallWidth(l, true));
            value = std::max(value, SmallWidth(v, false));
        }
        EXPECT_DOUBLE_EQ(view->maxLabelWidth(), label);
        // The value column is never narrower than the label column, even when all the values are
        // short.
        EXPECT_DOUBLE_EQ(view->maxValueWidth(), std::max(value, label));
        EXPECT_DOUBLE_EQ(view->minimumWidth(), label + 128);
        // Both columns and the gap of 8 are centred as one block, but never closer than 10 to the
        // left edge. At a width of 60 the centred position would be negative, so the 10 applies.
        CGFloat x0 = std::max<CGFloat>(10, (c.width - (8 + label + view->maxValueWidth())) * 0.5);
        EXPECT_DOUBLE_EQ(view->labelColumnX(), x0);
        ASSERT_EQ(view->valueRects().size(), c.rows.size());
        CGFloat y = 0;
        // Value cells reach to 10 before the right edge, whatever their text needs. Rows follow
        // each other from 0 without gaps, so the sum of their heights is the minimum height.
        for (const NSRect &r : view->valueRects()) {
            EXPECT_DOUBLE_EQ(r.origin.x, x0 + label + 8);
            EXPECT_DOUBLE_EQ(r.size.width, c.width - (x0 + label + 8) - 10);
            EXPECT_DOUBLE_EQ(r.origin.y, y);
            y += r.size.height;
        }
        EXPECT_DOUBLE_EQ(view->minimumHeight(), y);
    }
}

// A line as a window server that draws text gives it: narrower than the fixed metric, its
// bold glyphs wider than its regular ones.
CGFloat ServerWidth(const char *text, CGFloat, bool bold)
{
    return CGFloat(strlen(text)) * (bold ? 6 : 5);
}

struct DrawnText {
    std::string text;
    bool bold;
    NSRect rect;
};
// Global because the drawing callback is a plain function with no argument through which a test
// could pass its own list.
std::vector<DrawnText> drawnTexts;

void HearText(cairo_t *, const char *text, const AppKitTextRun *, size_t, CGFloat, bool bold,
              NSRect rect, bool, bool, int)
{
    drawnTexts.push_back({text, bold, rect});
}

// Where the window server draws text, the columns are measured as it draws, each label in the
// bold font: every label drawn in bold ends the column gap before the values, the widest at
// the column's left edge.
TEST_F(VMDetailViewTest, LabelsAreMeasuredAsTheWindowServerDrawsThemInBold)
{
    // Must be in place before the view loads its rows, so that measuring goes through ServerWidth
    // and drawing through HearText.
    const ombrix::test::ScopedTextServer server(HearText, ServerWidth);
    // The list outlives a single run of the test, so texts from an earlier run are dropped first.
    drawnTexts.clear();
    auto window = NSAdopt((new NSWindow)
                              ->initWithContentRect(NSMakeRect(0, 0, 400, 100),
                                                    NSWindowStyleMaskTitled,
                                                    NSBackingStoreBuffered, false));
    // The adopting pointer gives up the window's reference; if close() released it too, it would
    // be released twice.
    window->setReleasedWhenClosed(false);
    VMDetailView *view = Own((new VMDetailView)->initWithFrame(NSMakeRect(0, 0, 400, 100)));
    window->contentView()->addSubview(view);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Operating system", "Windows XP"}, {"Memory", "512 MB"}, {"Hard disk", "a much longer value text"}};
    view->setDataSource(Data(rows));
    view->reloadData();
    // "Operating system" has 16 characters at 6 each in bold, 96 in all; the longest value has 24
    // at 5 each, 120. Measured in the regular font the label column would be 80, too narrow for
    // what is drawn.
    EXPECT_DOUBLE_EQ(16 * 6, view->maxLabelWidth());
    EXPECT_DOUBLE_EQ(24 * 5, view->maxValueWidth());
    // The pixels only give the drawing somewhere to go; the checks use the texts that HearText
    // recorded.
    std::vector<uint32> pixels(400 * 100, 0);
    const AppKitSurface surface{400, 100, 400, pixels.data()};
    AppKit_DrawWindow(window->windowNumber(), NSMakeRect(0, 0, 400, 100), &surface);
    const CGFloat values = view->valueRects().at(0).origin.x;
    EXPECT_DOUBLE_EQ(view->labelColumnX() + view->maxLabelWidth() + 8, values);
    size_t labels = 0;
    for (const DrawnText &drawn : drawnTexts) {
        for (const auto &[label, value] : rows) {
            if (drawn.text != label) {
                continue;
            }
            SCOPED_TRACE(label);
            labels++;
            EXPECT_TRUE(drawn.bold);
            // Labels are aligned at the right: each ends 8 before the values. "Memory" is 36 wide
            // and so starts 60 to the right of "Operating system", which fills the column.
            EXPECT_DOUBLE_EQ(values - 8, drawn.rect.origin.x + ServerWidth(label.c_str(), 0, true));
        }
    }
    // Without this count the test would pass if no label had been drawn at all.
    EXPECT_EQ(rows.size(), labels);
    view->removeFromSuperview();
    window->close();
}

TEST_F(VMDetailViewTest, NoRows)
{
    VMDetailContainer *box = Container(300, Data({}));
    EXPECT_DOUBLE_EQ(box->detailView()->minimumHeight(), 0);
    // With no rows the label width is 0, and the fixed 128 is all that is left of the minimum.
    EXPECT_DOUBLE_EQ(box->minimumWidth(), 128);
}

TEST_F(VMDetailViewTest, ButtonsAndHeightOnlyWithASuperview)
{
    VMDetailContainer *box = Container(300, Data({{"Name", "x"}, {"Memory", "2 GB"}}));
    NSButtonCell *ok = Own(static_cast<NSButtonCell *>((new NSButtonCell)->initTextCell("Finish")));
    NSButtonCell *more =
        Own(static_cast<NSButtonCell *>((new NSButtonCell)->initTextCell("Show more details")));
    box->setCells({ok, more});
    // Kept to show that the buttons are placed only once there is a superview: until then the
    // cells are set and styled, but the matrix frame stays as it was.
    NSRect matrixBefore = box->buttonMatrix()->frame();
    EXPECT_DOUBLE_EQ(box->frame().size.height, 200);  // no superview: left alone
    EXPECT_EQ(box->buttonMatrix()->numberOfRows(), 2);
    EXPECT_EQ(box->buttonMatrix()->numberOfColumns(), 1);
    EXPECT_EQ(box->buttonMatrix()->cellAtRow(1, 0), more);
    EXPECT_EQ(ok->bezelStyle(), NSRoundRectBezelStyle);
    EXPECT_EQ(ok->controlSize(), NSSmallControlSize);

    // In a short superview: the container grows to fit (its own resize re-enters the layout,
    // which is ignored).
    NSView *holder = Own((new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 100)));
    // Adding the container to a superview is what starts the layout; no other call is made before
    // the frames are read.
    holder->addSubview(box);
    NSRect m = box->buttonMatrix()->frame();
    EXPECT_FALSE(m == matrixBefore);
    CGFloat detail = box->detailView()->minimumHeight();
    // The column is as wide as its widest cell, "Show more details", plus 10, and as high as its
    // two cells plus 10.
    EXPECT_DOUBLE_EQ(m.size.width, more->cellSize().width + 10);
    EXPECT_DOUBLE_EQ(m.size.height, 2 * more->cellSize().height + 10);
    EXPECT_DOUBLE_EQ(m.origin.x, (300 - m.size.width) * 0.5);
    // From the top: 50 for the picture area without an image, the rows, then a gap of 10 before
    // the buttons. The container's height is the sum of these and the matrix, which is more than
    // the superview's 100.
    EXPECT_DOUBLE_EQ(m.origin.y, detail + 50 + 10);
    EXPECT_DOUBLE_EQ(box->frame().size.height, 10 + 50 + detail + m.size.height);

    // In a tall superview: the superview's height.
    NSView *tall = Own((new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 900)));
    box->removeFromSuperview();
    tall->addSubview(box);
    // The content needs less than 900 here, so the superview's height decides; the container takes
    // the larger of the two.
    EXPECT_DOUBLE_EQ(box->frame().size.height, 900);
}

}  // namespace
