// Transforms between rects, border colours and the image-drawing bracket.
#include <gtest/gtest.h>

#include <limits>

#include "appKitDrawing.h"
#include "vmDrawingAdditions.h"
#include "vmImageAdditions.h"
#include "vmLayout.h"

namespace {

using Transforms = NSAffineTransformVMAppKitAdditions;

// The plain transform scales each axis on its own and then moves the origin: 200 / 100 = 2 across
// and 200 / 50 = 4 up. The corner (110, 60) lies (100, 50) from the bounds' origin and so lands on
// (200, 200).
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
    // The grown bounds start at (10, -15), so the old corner (10, 10) is 25 above their lower edge
    // and lands at y = 25 × 2 = 50. Sizes take the scale without the move.
    EXPECT_EQ(NSMakePoint(0, 50), kept->transformPoint(NSMakePoint(10, 10)));
    EXPECT_EQ(NSMakeSize(200, 100), kept->transformSize(NSMakeSize(100, 50)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A side of zero has no finite scale onto the frame, and a NaN in either rect would spread
    // into every mapped point. Both cases give an empty optional, so callers must test it before
    // use.
    EXPECT_FALSE(Transforms::transformFromBounds(NSMakeRect(0, 0, 0, 5), frame).has_value());
    EXPECT_FALSE(Transforms::transformFromBounds(bounds, NSMakeRect(nan, 0, 5, 5)).has_value());
}

TEST(VMDrawingAdditionsTest, BordersAreLighterOutsideTheMainWindow)
{
    NSAutoreleasePool pool;
    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    // The view was never put in a window, so it cannot be in the main one and gets the lighter set
    // of colours.
    EXPECT_TRUE(NSColorVMAppKitAdditions::shouldDrawSecondaryHighlightForView(view));
    EXPECT_TRUE(NSColorVMAppKitAdditions::darkBorderForView(view)->isEqual(
        NSColor::colorWithCalibratedWhite(0.529, 1)));
    EXPECT_TRUE(NSColorVMAppKitAdditions::semiDarkBorderForView(view)->isEqual(
        NSColor::colorWithCalibratedWhite(0.933, 1)));
    EXPECT_EQ(0.25, NSColorVMAppKitAdditions::blackWithAlpha(0.25)->alphaComponent());
    EXPECT_EQ(1, NSColorVMAppKitAdditions::whiteWithAlpha(0.5)->redComponent());
    auto *child = (new NSView)->initWithFrame(NSMakeRect(0, 0, 1, 1));
    view->addSubview(child);
    // The superview holds its own reference to the child, so the test gives up the one from `new`
    // here, and removing the subview then frees the child.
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
    // The starting value must differ from High, or neither the change made by the begin call nor
    // the restoring by the end call would show.
    context->setImageInterpolation(NSImageInterpolationLow);
    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 10, 10));
    // The begin call returns the interpolation it replaced. The caller keeps that number and hands
    // it back to the matching end call, as nothing here shows the view remembering it.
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

namespace {

using Paths = NSBezierPathVMAppKitAdditions;

// A clear 20 x 20 bitmap of format 0 with a current context drawing opaque black; the
// context stops being current (and is flushed) when the canvas goes.
struct Canvas {
    // The canvas takes no ownership of the autoreleased bitmap and context, so a pool must be open
    // around it and outlive it. The context is made current here because paths fill and stroke
    // into the current context.
    Canvas()
    {
        bitmap = NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 20, 20, 0, 0);
        context = NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap);
        NSGraphicsContext::setCurrentContext(context);
        context->setColor(NSColor::colorWithCalibratedWhite(0, 1));
    }
    ~Canvas() { NSGraphicsContext::setCurrentContext(nullptr); }
    // The alpha at a bottom-up pixel, after flushing.
    int alphaAt(int x, int y)
    {
        context->flushGraphics();
        // Rows are stored from the top down, so bottom-up y = 0 is row 19. In format 0 the alpha
        // is the last of a pixel's four bytes, hence the 3.
        return bitmap->bitmapBytes()[(19 - y) * bitmap->bytesPerRow() + x * 4 + 3];
    }
    // The pointer goes straight into the bitmap's memory: it stays valid while the bitmap lives,
    // and later drawing shows through it.
    const unsigned char *pixelAt(int x, int y)
    {
        context->flushGraphics();
        return bitmap->bitmapBytes() + (19 - y) * bitmap->bytesPerRow() + x * 4;
    }
    NSBitmapImageRep *bitmap;
    NSGraphicsContext *context;
};

// The sample pixels lie wholly inside or wholly outside a shape, so antialiasing cannot blur the
// expected 255 or 0. With radius 6 the nearest point of corner pixel (0, 0) is still 5 × 1.41 =
// 7.07 from the arc's centre (6, 6), so the pixel stays clear.
TEST(VMBezierPathTest, ShapesCoverTheirInsideOnly)
{
    NSAutoreleasePool pool;
    const struct {
        const char *name;
        NSBezierPath *path;
        std::vector<std::pair<int, int>> inside, outside;  // bottom-up pixels
    } cases[] = {
        {"round rect",
         Paths::bezierPathWithRoundRect(NSMakeRect(0, 0, 20, 20), 6),
         {{10, 10}, {0, 10}, {10, 19}},
         {{0, 0}, {19, 19}, {0, 19}}},
        {"arrow up",
         Paths::arrowInRect(NSMakeRect(0, 0, 20, 20), 0),
         {{10, 17}, {1, 1}, {18, 1}},
         {{1, 18}, {18, 18}}},
        {"arrow down",
         Paths::arrowInRect(NSMakeRect(0, 0, 20, 20), 1),
         {{10, 2}, {1, 18}},
         {{1, 1}, {18, 1}}},
        {"arrow left",
         Paths::arrowInRect(NSMakeRect(0, 0, 20, 20), 2),
         {{2, 10}, {18, 1}},
         {{1, 1}, {1, 18}}},
        {"arrow right",
         Paths::arrowInRect(NSMakeRect(0, 0, 20, 20), 3),
         {{17, 10}, {1, 18}},
         {{18, 1}, {18, 18}}},
    };
    for (const auto &c : cases) {
        // Each shape gets a fresh canvas, otherwise pixels left by the previous shape would break
        // the outside checks.
        Canvas canvas;
        c.path->fill();
        for (const auto &p : c.inside) {
            EXPECT_EQ(255, canvas.alphaAt(p.first, p.second))
                << c.name << " " << p.first << "," << p.second;
        }
        for (const auto &p : c.outside) {
            EXPECT_EQ(0, canvas.alphaAt(p.first, p.second))
                << c.name << " " << p.first << "," << p.second;
        }
    }
    // Directions run from 0 to 3; another number gives an empty path, not a null one, so the
    // result can still be filled.
    EXPECT_TRUE(Paths::arrowInRect(NSMakeRect(0, 0, 20, 20), 4)->isEmpty());
    // The apex of an upward arrow in an odd width rounds to a whole point.
    EXPECT_EQ(NSMakePoint(6, 9),
              Paths::arrowInRect(NSMakeRect(1, 1, 9, 8), 0)->elements()[1].point);
}

TEST(VMBezierPathTest, TheXIsTwoDiagonalsOfACentredSquare)
{
    NSAutoreleasePool pool;
    // The s is half of the shorter side. The square's side is 2 × 5 × 0.7071 = 7.07, which makes
    // each diagonal 10 long, the height of the rect.
    NSBezierPath *x = Paths::xSymbolInRect(NSMakeRect(0, 0, 20, 10), 1);  // s = 5
    ASSERT_EQ(4u, x->elements().size());
    EXPECT_EQ(NSBezierPath::Move, x->elements()[0].kind);
    EXPECT_EQ(NSBezierPath::Move, x->elements()[2].kind);
    EXPECT_NEAR(5 * 0.35, x->lineWidth(), 1e-9);
    const CGFloat side = 2 * 5 * 0.70710677;
    const NSRect square = VMCenterSizeInRect(NSMakeRect(0, 0, 20, 10), side, side);
    EXPECT_EQ(NSMakePoint(square.origin.x, square.origin.y + side), x->elements()[0].point);
    EXPECT_EQ(NSMakePoint(square.origin.x + side, square.origin.y), x->elements()[1].point);
}

TEST(VMBezierPathTest, AnInsideStrokeStaysWithinThePathAndTheRect)
{
    NSAutoreleasePool pool;
    Canvas canvas;
    NSBezierPath *box = Paths::bezierPathWithRoundRect(NSMakeRect(4, 4, 12, 12), 0);
    box->setLineWidth(2);
    // A normal stroke of width 2 would straddle the edge at x = 4 and paint columns 3 and 4. The
    // inside stroke paints columns 4 and 5, and the rect cuts it off at y = 10.
    Paths::strokeInsideWithinRect(box, NSMakeRect(0, 0, 20, 10));
    // The path must come back with its own line width, as the second stroke below relies on it
    // still being 2.
    EXPECT_EQ(2, box->lineWidth());
    EXPECT_EQ(255, canvas.alphaAt(4, 6));  // the inner two pixels of the left side
    EXPECT_EQ(255, canvas.alphaAt(5, 6));
    EXPECT_EQ(0, canvas.alphaAt(3, 6));   // outside the path
    EXPECT_EQ(0, canvas.alphaAt(6, 6));   // inside, past the stroke
    EXPECT_EQ(0, canvas.alphaAt(4, 12));  // above the rect
    Paths::strokeInside(box);
    EXPECT_EQ(255, canvas.alphaAt(4, 12));
    EXPECT_EQ(0, canvas.alphaAt(3, 12));
}

TEST(VMBezierPathTest, TheGradientRunsFromTheBottomColourToTheTopOne)
{
    NSAutoreleasePool pool;
    Canvas canvas;
    // The rect covers rows 5 to 14. The centre of row 5 is 0.5 / 10 = 5% of the way up, so red is
    // about 242 and blue about 13; row 14 mirrors that. Row 10 is at 55%, which puts the two about
    // 26 apart, within the 40 allowed.
    Paths::linearGradientFill(NSMakeRect(0, 5, 20, 10), NSColor::colorWithCalibratedRed(1, 0, 0, 1),
                              NSColor::colorWithCalibratedRed(0, 0, 1, 1));
    EXPECT_EQ(0, canvas.alphaAt(10, 2));   // below the rect
    EXPECT_EQ(0, canvas.alphaAt(10, 17));  // above it
    const unsigned char *bottom = canvas.pixelAt(10, 5);
    EXPECT_GT(bottom[0], 220);
    EXPECT_LT(bottom[2], 35);
    const unsigned char *top = canvas.pixelAt(10, 14);
    EXPECT_LT(top[0], 35);
    EXPECT_GT(top[2], 220);
    const unsigned char *middle = canvas.pixelAt(10, 10);
    EXPECT_NEAR(middle[0], middle[2], 40);
}

}  // namespace
