// The height a library screenshot asks for: its own when the height is fixed, else the width
// over the preferred aspect, 1.6 without one.
#include <gtest/gtest.h>

#include "library/kxLibraryScreenshotView.h"

namespace {

TEST(KXLibraryScreenshotViewTest, TheHeightFollowsTheWidthAndThePreferredAspect)
{
    NSAutoreleasePool pool;
    const struct {
        unsigned mask;
        NSSize preferred;
        CGFloat height;
    } cases[] = {
        {NSViewHeightSizable, NSMakeSize(0, 0), 200},
        {NSViewHeightSizable, NSMakeSize(640, 480), 240},
        {NSViewHeightSizable | NSViewWidthSizable, NSMakeSize(1280, 720), 180},
        {NSViewWidthSizable, NSMakeSize(640, 480), 90},
        {NSViewNotSizable, NSMakeSize(0, 0), 90},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        auto *view = (new KXLibraryScreenshotView)->initWithFrame(NSMakeRect(0, 0, 320, 90));
        EXPECT_TRUE(view->useStackedLayout());
        EXPECT_TRUE(view->hasShadow());
        view->setAutoresizingMask(c.mask);
        view->setPreferredSize(c.preferred);
        EXPECT_EQ(c.height, view->preferredHeight());
        view->release();
    }
}

}  // namespace
