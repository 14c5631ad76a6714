// The progress list: rows stacked from the top with alternating colours, the list as high
// as its rows, removal and growth re-laying the rows below.
#include <gtest/gtest.h>

#include <vector>

#include "duiProgressView.h"

namespace {

class Row : public NSView {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "ProgressTestRow", &NSView::Class(),
            {{"setBackgroundColor:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *row = static_cast<Row *>(self);
                  NSRetain(inv.arguments()[0].object);
                  NSRelease(row->color);
                  row->color = static_cast<NSColor *>(inv.arguments()[0].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSColor *color = nullptr;

protected:
    ~Row() override { NSRelease(color); }
};

class DUIProgressViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        list = new DUIProgressView;
        list->initWithFrame(NSMakeRect(10, 20, 300, 55));
        list->awakeFromNib();
    }
    void TearDown() override
    {
        for (Row *row : rows) {
            row->release();
        }
        list->release();
    }
    Row *AddRow(CGFloat height)
    {
        auto *row = static_cast<Row *>((new Row)->initWithFrame(NSMakeRect(5, 5, 280, height)));
        row->setAutoresizingMask(NSViewWidthSizable);
        rows.push_back(row);
        list->addSubview(row);
        return row;
    }
    void ExpectRows(const std::vector<Row *> &shown, const std::vector<CGFloat> &ys)
    {
        ASSERT_EQ(list->rows().size(), shown.size());
        NSColor *blue = DUIProgressView::alternatingRowColor();
        for (size_t i = 0; i < shown.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(list->rows()[i], shown[i]);
            EXPECT_EQ(shown[i]->frame().origin, NSMakePoint(0, ys[i]));
            EXPECT_EQ(shown[i]->frame().size.width, 280) << "rows keep their width";
            ASSERT_NE(shown[i]->color, nullptr);
            EXPECT_TRUE(shown[i]->color->isEqual(i % 2 ? blue : NSColor::whiteColor()));
        }
    }
    NSAutoreleasePool pool;
    DUIProgressView *list = nullptr;
    std::vector<Row *> rows;
};

TEST_F(DUIProgressViewTest, RowsStackWithAlternatingColours)
{
    EXPECT_TRUE(list->isFlipped());
    Row *a = AddRow(40), *b = AddRow(60), *c = AddRow(40);
    ExpectRows({a, b, c}, {0, 40, 100});
    EXPECT_EQ(list->frame(), NSMakeRect(10, 20, 300, 140)) << "origin and width stay";
    NSColor *blue = DUIProgressView::alternatingRowColor();
    EXPECT_DOUBLE_EQ(blue->redComponent(), 0.922);
    EXPECT_DOUBLE_EQ(blue->greenComponent(), 0.953);
    EXPECT_DOUBLE_EQ(blue->blueComponent(), 0.996);

    b->removeFromSuperview();
    ExpectRows({a, c}, {0, 40});
    EXPECT_EQ(list->frame().size.height, 80);
}

TEST_F(DUIProgressViewTest, GrowingRowPushesTheRowsBelow)
{
    Row *a = AddRow(40), *b = AddRow(60), *c = AddRow(40);
    a->setFrameSize(NSMakeSize(280, 70));
    list->performSelector(sel_registerName("doLayoutForProgressViewController:"), nullptr);
    ExpectRows({a, b, c}, {0, 70, 130});
    EXPECT_EQ(list->frame().size.height, 170);

    // Resizing the list does not stretch its rows.
    list->setFrameSize(NSMakeSize(500, 170));
    EXPECT_EQ(a->frame().size.width, 280);
}

TEST_F(DUIProgressViewTest, EmptyListHasNoHeight)
{
    Row *only = AddRow(40);
    EXPECT_EQ(list->frame().size.height, 40);
    only->removeFromSuperview();
    EXPECT_TRUE(list->rows().empty());
    EXPECT_EQ(list->frame().size.height, 0);
}

}  // namespace
