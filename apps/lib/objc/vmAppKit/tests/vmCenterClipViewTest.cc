// The centring clip view: a small document centred, a large one kept inside and anchored
// at its top-left across resizes.
#include <gtest/gtest.h>

#include "vmCenterClipView.h"

namespace {

class VMCenterClipViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        clip = new VMCenterClipView;
        clip->initWithFrame(NSMakeRect(0, 0, 300, 200));
    }
    void TearDown() override
    {
        clip->release();
        NSRelease(document);
    }
    void Show(CGFloat width, CGFloat height)
    {
        document = (new NSView)->initWithFrame(NSMakeRect(0, 0, width, height));
        clip->setDocumentView(document);
    }
    VMCenterClipView *clip = nullptr;
    NSView *document = nullptr;
};

TEST_F(VMCenterClipViewTest, SmallDocumentIsCentred)
{
    Show(100, 50);
    EXPECT_EQ(clip->offset(), NSMakePoint(100, 75));
    EXPECT_EQ(clip->bounds().origin, NSMakePoint(-100, -75));
}

TEST_F(VMCenterClipViewTest, ScrollingStaysInsideLargeDocument)
{
    Show(500, 200);
    struct Case {
        CGFloat proposed, held;
    } cases[] = {{250, 200}, {-20, 0}, {120.7, 120}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(clip->constrainScrollPoint(NSMakePoint(c.proposed, 0)).x, c.held);
    }
}

TEST_F(VMCenterClipViewTest, GrowingKeepsTheTopLeftAnchor)
{
    Show(500, 400);
    clip->scrollToPoint(NSMakePoint(100, 150));
    NSPoint anchor = clip->offset();
    clip->setFrame(NSMakeRect(0, 0, 350, 260));
    EXPECT_EQ(clip->offset(), anchor);
    EXPECT_EQ(clip->bounds().origin, NSMakePoint(100, 400 - 260 + anchor.y));
}

}  // namespace
