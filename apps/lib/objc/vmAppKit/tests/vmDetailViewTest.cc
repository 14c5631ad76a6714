// The detail view and its container: the picture area, the two columns and their margins,
// the buttons' column and the container's height, with and without a superview.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitWindow.h"
#include "vmDetailView.h"

namespace {

class Rows : public VMDetailViewDataSource {
public:
    Rows(std::vector<std::pair<std::string, std::string>> rows) : rows_(std::move(rows)) {}
    int rowCount() override { return static_cast<int>(rows_.size()); }
    std::string labelForRow(int row) override { return rows_.at(row).first; }
    NSCell *valueCellForRow(int row) override
    {
        NSCell *cell = (new NSTextFieldCell)->initTextCell(rows_.at(row).second);
        cell->autorelease();
        return cell;
    }

private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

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
    NSAutoreleasePool pool;
    std::vector<NSObject *> owned;
};

TEST_F(VMDetailViewTest, PictureArea)
{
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
        if (c.image.width != 0 || c.image.height != 0) {
            NSImage *image = Own((new NSImage)->initWithSize(c.image));
            box->setImage(image);
        }
        NSRect iv = box->imageView()->frame();
        EXPECT_DOUBLE_EQ(iv.size.width, c.width) << c.image.width;
        EXPECT_DOUBLE_EQ(iv.size.height, c.height) << c.image.width;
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
        EXPECT_DOUBLE_EQ(view->maxValueWidth(), std::max(value, label));
        EXPECT_DOUBLE_EQ(view->minimumWidth(), label + 128);
        CGFloat x0 = std::max<CGFloat>(10, (c.width - (8 + label + view->maxValueWidth())) * 0.5);
        EXPECT_DOUBLE_EQ(view->labelColumnX(), x0);
        ASSERT_EQ(view->valueRects().size(), c.rows.size());
        CGFloat y = 0;
        for (const NSRect &r : view->valueRects()) {
            EXPECT_DOUBLE_EQ(r.origin.x, x0 + label + 8);
            EXPECT_DOUBLE_EQ(r.size.width, c.width - (x0 + label + 8) - 10);
            EXPECT_DOUBLE_EQ(r.origin.y, y);
            y += r.size.height;
        }
        EXPECT_DOUBLE_EQ(view->minimumHeight(), y);
    }
}

TEST_F(VMDetailViewTest, NoRows)
{
    VMDetailContainer *box = Container(300, Data({}));
    EXPECT_DOUBLE_EQ(box->detailView()->minimumHeight(), 0);
    EXPECT_DOUBLE_EQ(box->minimumWidth(), 128);
}

TEST_F(VMDetailViewTest, ButtonsAndHeightOnlyWithASuperview)
{
    VMDetailContainer *box = Container(300, Data({{"Name", "x"}, {"Memory", "2 GB"}}));
    NSButtonCell *ok = Own(static_cast<NSButtonCell *>((new NSButtonCell)->initTextCell("Finish")));
    NSButtonCell *more =
        Own(static_cast<NSButtonCell *>((new NSButtonCell)->initTextCell("Show more details")));
    box->setCells({ok, more});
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
    holder->addSubview(box);
    NSRect m = box->buttonMatrix()->frame();
    EXPECT_FALSE(m == matrixBefore);
    CGFloat detail = box->detailView()->minimumHeight();
    EXPECT_DOUBLE_EQ(m.size.width, more->cellSize().width + 10);
    EXPECT_DOUBLE_EQ(m.size.height, 2 * more->cellSize().height + 10);
    EXPECT_DOUBLE_EQ(m.origin.x, (300 - m.size.width) * 0.5);
    EXPECT_DOUBLE_EQ(m.origin.y, detail + 50 + 10);
    EXPECT_DOUBLE_EQ(box->frame().size.height, 10 + 50 + detail + m.size.height);

    // In a tall superview: the superview's height.
    NSView *tall = Own((new NSView)->initWithFrame(NSMakeRect(0, 0, 300, 900)));
    box->removeFromSuperview();
    tall->addSubview(box);
    EXPECT_DOUBLE_EQ(box->frame().size.height, 900);
}

}  // namespace
