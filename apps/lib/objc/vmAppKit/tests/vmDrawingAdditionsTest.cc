// Transforms between rects, border colours and the image-drawing bracket.
#include <gtest/gtest.h>

#include <limits>

#include "appKitDrawing.h"
#include "vmDrawingAdditions.h"
#include "vmImageAdditions.h"

namespace {

using Transforms = NSAffineTransformVMAppKitAdditions;

TEST(VMDrawingAdditionsTest, TransformsMapBoundsOntoFrames)
{
    const NSRect bounds = NSMakeRect(10, 10, 100, 50);
    const NSRect frame = NSMakeRect(0, 0, 200, 200);
    std::optional<NSAffineTransform> plain = Transforms::transformFromBounds(bounds, frame);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(NSMakePoint(0, 0), plain->transformPoint(NSMakePoint(10, 10)));
    EXPECT_EQ(NSMakePoint(200, 200), plain->transformPoint(NSMakePoint(110, 60)));
    // Kept aspect: the bounds grow to 100 x 100 around their centre, so 2 : 1 each way.
    std::optional<NSAffineTransform> kept =
        Transforms::transformConservingAspectFromBounds(bounds, frame);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(NSMakePoint(0, 50), kept->transformPoint(NSMakePoint(10, 10)));
    EXPECT_EQ(NSMakeSize(200, 100), kept->transformSize(NSMakeSize(100, 50)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Transforms::transformFromBounds(NSMakeRect(0, 0, 0, 5), frame).has_value());
    EXPECT_FALSE(Transforms::transformFromBounds(bounds, NSMakeRect(nan, 0, 5, 5)).has_value());
}

TEST(VMDrawingAdditionsTest, BordersAreLighterOutsideTheMainWindow)
{
    NSAutoreleasePool pool;
    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    EXPECT_TRUE(NSColorVMAppKitAdditions::shouldDrawSecondaryHighlightForView(view));
    EXPECT_TRUE(NSColorVMAppKitAdditions::darkBorderForView(view)->isEqual(
        NSColor::colorWithCalibratedWhite(0.529, 1)));
    EXPECT_TRUE(NSColorVMAppKitAdditions::semiDarkBorderForView(view)->isEqual(
        NSColor::colorWithCalibratedWhite(0.933, 1)));
    EXPECT_EQ(0.25, NSColorVMAppKitAdditions::blackWithAlpha(0.25)->alphaComponent());
    EXPECT_EQ(1, NSColorVMAppKitAdditions::whiteWithAlpha(0.5)->redComponent());
    auto *child = (new NSView)->initWithFrame(NSMakeRect(0, 0, 1, 1));
    view->addSubview(child);
    child->release();
    VMRemoveAllSubviews(view);
    EXPECT_TRUE(view->subviews().empty());
    view->release();
}

TEST(VMDrawingAdditionsTest, TheImageBracketSetsHighInterpolationAndRestoresTheOldOne)
{
    NSAutoreleasePool pool;
    NSBitmapImageRep *bitmap =
        NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 2, 2, 0, 0);
    NSGraphicsContext *context = NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
    NSGraphicsContext::setCurrentContext(context);
    context->setImageInterpolation(NSImageInterpolationLow);
    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    const int old = VMBeginImageDrawing(view);
    EXPECT_EQ(NSImageInterpolationLow, old);
    EXPECT_EQ(NSImageInterpolationHigh, context->imageInterpolation());
    EXPECT_TRUE(context->shouldAntialias());
    VMEndImageDrawing(view, old);
    EXPECT_EQ(NSImageInterpolationLow, context->imageInterpolation());
    NSGraphicsContext::setCurrentContext(nullptr);
    EXPECT_EQ(0, VMBeginImageDrawing(view));  // no context: nothing to set
    VMEndImageDrawing(view, 0);
    view->release();
}

}  // namespace
