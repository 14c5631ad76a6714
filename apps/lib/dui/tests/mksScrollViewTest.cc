// The guest-screen scroll view: "fitGuestChanged" once per live resize and only for whole
// point changes otherwise, scrollers hidden while resizing, and a centring clip view.
#include <gtest/gtest.h>

#include "foundationNotificationCenter.h"
#include "mksScrollView.h"
#include "scriptedUser.h"
#include "vmCenterClipView.h"

namespace {

// The notification centre calls observers by selector, so the class registers "fitChanged:" with a
// handler that adds one to posts. The notification itself is not looked at.
class FitCounter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Built once, on the first call. The encoding "v@:@" means no result, then self, the
        // selector and one object argument.
        static const NSClassInfo info("MKSScrollTestCounter", &NSObject::Class(),
                                      {{"fitChanged:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<FitCounter *>(self)->posts++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int posts = 0;
};
NS_REGISTER_CLASS(FitCounter);

class MKSScrollViewTest : public testing::Test {
protected:
    // Builds the view as a loaded nib would have it, document view included, before awakeFromNib
    // runs. The counter is attached last, so nothing posted during the set-up is counted.
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 640, 480), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        scroll = new MKSScrollView;
        scroll->initWithFrame(NSMakeRect(0, 0, 640, 480));
        // The resize tests change only the window, so the scroll view has to follow its superview
        // in both directions.
        scroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        scroll->setBackgroundColor(NSColor::colorWithCalibratedWhite(0, 1));
        document = (new NSView)->initWithFrame(NSMakeRect(0, 0, 100, 100));
        scroll->setDocumentView(document);
        window->contentView()->addSubview(scroll);
        scroll->awakeFromNib();
        NSNotificationCenter::defaultCenter()->addObserver(
            &counter, sel_registerName("fitChanged:"), kMKSScrollViewFitGuestChanged, scroll);
    }
    void TearDown() override
    {
        // The centre does not own its observers, so the counter is taken out before the fixture
        // destroys it.
        NSNotificationCenter::defaultCenter()->removeObserver(&counter);
        document->release();
        scroll->release();
        window->release();
    }
    // Declared first and so destroyed last: what is autoreleased during a test outlives the other
    // members.
    NSAutoreleasePool pool;
    ScriptedUser user;
    FitCounter counter;
    NSWindow *window = nullptr;
    MKSScrollView *scroll = nullptr;
    NSView *document = nullptr;
};

TEST_F(MKSScrollViewTest, AwakeInstallsCentringClipView)
{
    auto *clip = dynamic_cast<VMCenterClipView *>(scroll->contentView());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->documentView(), document);
    EXPECT_EQ(document->superview(), clip);
    EXPECT_TRUE(clip->backgroundColor()->isEqual(scroll->backgroundColor()));
    EXPECT_EQ(clip->frame(), NSMakeRect(0, 0, 640, 480));
    EXPECT_EQ(scroll->lineScroll(), 1);
    // A 100-point screen in 640 × 480 sits in the middle.
    EXPECT_EQ(clip->offset(), NSMakePoint(270, 190));
    // The origin is the negated offset, (640 - 100) / 2 = 270 and (480 - 100) / 2 = 190, which
    // puts the document's own origin 270 points in and 190 along.
    EXPECT_EQ(clip->bounds().origin, NSMakePoint(-270, -190));
}

TEST_F(MKSScrollViewTest, LiveResizePostsOnceAtItsEndWithoutScrollers)
{
    // Both are switched on first, so that finding them off during the resize and on again
    // afterwards means something.
    scroll->setHasHorizontalScroller(true);
    scroll->setHasVerticalScroller(true);
    window->beginLiveResize();
    for (CGFloat w : {700.0, 720.5, 900.0}) {
        window->setFrame(NSMakeRect(0, 0, w, 500), true);
        EXPECT_FALSE(scroll->hasHorizontalScroller());
        EXPECT_FALSE(scroll->hasVerticalScroller());
    }
    EXPECT_EQ(scroll->frame().size, NSMakeSize(900, 500)) << "the scroll view follows the window";
    EXPECT_EQ(counter.posts, 0);
    window->endLiveResize();
    EXPECT_EQ(counter.posts, 1);
    EXPECT_TRUE(scroll->hasHorizontalScroller());
    EXPECT_TRUE(scroll->hasVerticalScroller());

    // The counter is not reset, so a second whole resize takes it from 1 to 2.
    user.liveResize(window, {NSMakeSize(400, 300)});
    EXPECT_EQ(counter.posts, 2);
}

TEST_F(MKSScrollViewTest, ProgrammaticResizePostsForWholePointChanges)
{
    // The expected counts follow from cutting sizes to whole points, with negatives taken as 0. A
    // height of 479.99 becomes 479 and differs from 480, so it posts, while 480.9 stays 480 and
    // does not. From -1 to 1 the width goes from 0 to 1.
    struct Case {
        const char *name;
        NSSize from, to;
        int posts;
    } cases[] = {
        {"fractions only", {640, 480}, {640.4, 480.9}, 0},
        {"one point wider", {640, 480}, {641, 480}, 1},
        {"one point lower", {640, 480}, {640, 479.99}, 1},
        {"the same size", {640, 480}, {640, 480}, 0},
        {"negative widths count as 0", {-5, 480}, {0.5, 480}, 0},
        {"negative sizes count as 0", {0, 0}, {-3, -7}, 0},
        {"from negative to 1", {-1, -1}, {1, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This step may post too, as the case before left another size, so the counter is cleared
        // only after it.
        scroll->setFrameSize(c.from);
        counter.posts = 0;
        scroll->setFrameSize(c.to);
        EXPECT_EQ(counter.posts, c.posts);
    }
}

}  // namespace
