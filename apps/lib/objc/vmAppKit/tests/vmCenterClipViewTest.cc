// The centring clip view: a small document centred, a large one kept inside and anchored
// at its top-left across resizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vmCenterClipView.h"

namespace {

// Every test here works on a clip of 300 by 200, and the expected offsets and limits below are
// derived from that size.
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
        // The fixture owns the reference that Show() made. A test that releases a document itself
        // sets the pointer to null, so that it is not released a second time here.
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
    // Half the spare room on each axis: (300 - 100) / 2 = 100 and (200 - 50) / 2 = 75. The bounds
    // origin is the same point negated, since the clip starts that far outside the document.
    EXPECT_EQ(clip->offset(), NSMakePoint(100, 75));
    EXPECT_EQ(clip->bounds().origin, NSMakePoint(-100, -75));
}

TEST_F(VMCenterClipViewTest, ScrollingStaysInsideLargeDocument)
{
    Show(500, 200);
    // The largest scroll is 500 - 300 = 200, so 250 is held at 200 and -20 at 0. A point inside
    // the range loses its fraction: 120.7 becomes 120.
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
    // The offset's y counts from the top: origin y = document height - clip height + offset y.
    // Scrolled to 150 that is 150 = 400 - 200 + y, so y is -50. With the clip 260 high the origin
    // becomes 140 - 50 = 90 and the same top line stays in view.
    NSPoint anchor = clip->offset();
    clip->setFrame(NSMakeRect(0, 0, 350, 260));
    EXPECT_EQ(clip->offset(), anchor);
    EXPECT_EQ(clip->bounds().origin, NSMakePoint(100, 400 - 260 + anchor.y));
}

TEST_F(VMCenterClipViewTest, TheDocumentChangingSizeKeepsTheAnchor)
{
    Show(500, 400);
    clip->scrollToPoint(NSMakePoint(100, 150));
    NSPoint anchor = clip->offset();
    // The standard handling would clamp the bounds; the stored offset wins.
    document->setFrameSize(NSMakeSize(600, 500));
    EXPECT_EQ(clip->offset(), anchor);
    // With the offset still -50 the origin is 300 - 50 = 250: it rises by the 100 the document
    // grew, so the top-left stays put.
    EXPECT_EQ(clip->bounds().origin, NSMakePoint(100, 500 - 200 + anchor.y));
    // Shrunk below the clip, it is centred.
    document->setFrameSize(NSMakeSize(100, 50));
    EXPECT_EQ(clip->offset(), NSMakePoint(100, 75));
}

TEST_F(VMCenterClipViewTest, OddSizesGiveWholeSaturatedOffsets)
{
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const CGFloat huge = std::ldexp(1.0, 31);
    // A negative size is centred like any other, (300 + 40) / 2 = 170, while NaN gives 0. The
    // document 2^31 wide scrolls to its true end, 2^31 - 300; the one four times as wide would
    // pass -2^31 and is held there.
    struct Case {
        NSSize doc;
        CGFloat proposedX;
        NSPoint offset;
    } cases[] = {
        {{0, 0}, 0, {150, 100}},
        {{-40, -10}, 0, {170, 105}},
        {{nan, nan}, 5, {0, 0}},
        {{huge, huge}, -huge, {0, 200 - huge}},
        {{huge, huge}, huge, {-(huge - 300), 200 - huge}},
        {{huge * 4, 10}, huge * 4, {-huge, 95}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc.width);
        Show(c.doc.width, c.doc.height);
        clip->scrollToPoint(NSMakePoint(c.proposedX, 0));
        EXPECT_EQ(clip->offset().x, c.offset.x);
        EXPECT_EQ(clip->offset().y, c.offset.y);
        NSRelease(document);
        document = nullptr;
    }
}

TEST(VMPinnedClipView, AShortDocumentStaysAtTheTop)
{
    // A short document is pinned by a negative origin, 50 - 200 = -150, which leaves the spare
    // room below it. With pinCentered the x is (100 - 300) / 2 = -100, otherwise 0. The large
    // document keeps its scrolled y of 30.
    struct Case {
        bool centered;
        NSSize doc;
        NSPoint origin;
    } cases[] = {
        {false, {300, 50}, {0, 50 - 200}},
        {true, {100, 50}, {-100, 50 - 200}},
        {false, {100, 50}, {0, 50 - 200}},
        {false, {500, 400}, {0, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc.width);
        auto *clip = new VMPinnedClipView;
        clip->initWithFrame(NSMakeRect(0, 0, 300, 200));
        clip->setPinCentered(c.centered);
        NSView *doc = (new NSView)->initWithFrame(NSMakeRect(0, 0, c.doc.width, c.doc.height));
        clip->setDocumentView(doc);
        clip->scrollToPoint(NSMakePoint(70, 30));
        // Only the 500 wide document has room to scroll sideways, up to 200, so only there is the
        // proposed 70 checked.
        if (c.doc.width > 300) {
            EXPECT_EQ(clip->bounds().origin.x, 70);
        }
        // A frame change scrolls back to the left edge (or the centre).
        clip->setFrame(NSMakeRect(0, 0, 300, 200));
        EXPECT_EQ(clip->bounds().origin, c.origin);
        doc->release();
        clip->release();
    }
}

TEST(VMCenteringView, TheLastSubviewIsCentredNeverNegative)
{
    // The position is rounded to a whole number: (200 - 51) / 2 = 74.5 gives 75. A subview larger
    // than the view would get a negative position and is put at 0. The axes are separate: a NaN
    // width gives x 0 while y is still (100 - 10) / 2 = 45.
    struct Case {
        NSSize view, sub;
        NSPoint at;
    } cases[] = {
        {{300, 200}, {100, 51}, {100, 75}},
        {{50, 40}, {100, 60}, {0, 0}},
        {{0, 0}, {10, 10}, {0, 0}},
        {{std::numeric_limits<CGFloat>::quiet_NaN(), 100}, {10, 10}, {0, 45}},
    };
    for (const Case &c : cases) {
        auto *view = new VMCenteringView;
        view->initWithFrame(NSMakeRect(0, 0, 10, 10));
        NSView *first = (new NSView)->initWithFrame(NSMakeRect(1, 2, 3, 4));
        NSView *sub = (new NSView)->initWithFrame(NSMakeRect(0, 0, c.sub.width, c.sub.height));
        view->addSubview(first);
        view->addSubview(sub);
        // The resize comes after both subviews were added, so the layout it causes has to choose
        // between them: the last one moves and the first keeps its frame.
        view->setFrameSize(c.view);
        EXPECT_EQ(sub->frame(), NSMakeRect(c.at.x, c.at.y, c.sub.width, c.sub.height));
        EXPECT_EQ(first->frame(), NSMakeRect(1, 2, 3, 4));
        first->release();
        sub->release();
        view->release();
    }
}

}  // namespace
