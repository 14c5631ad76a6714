/*
 * Checks the life of a Dock tile drawing: begun, filled, shown when ended, then replaced by the
 * normal tile.
 */
#include <gtest/gtest.h>

#include "carbonDockTile.h"
#include "carbonProcesses.h"

namespace {

TEST(CarbonDockTile, ADrawingShowsWhenEndedUntilTheNormalTileReturns)
{
    // The tile is shared by the whole process, so the case starts from the normal one and compares
    // the shown count with its value at the start.
    RestoreApplicationDockTileImage();
    const uint64_t before = DockTileShownCount();
    CGContextRef context = BeginCGContextForApplicationDockTile();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->width, kDockTileSize);
    EXPECT_EQ(BeginCGContextForApplicationDockTile(), nullptr);  // one at a time
    context->pixels[0] = 0xff102030;
    // Pixels written so far are not shown until the drawing ends.
    EXPECT_TRUE(DockTileIsNormal());
    EndCGContextForApplicationDockTile(context);
    EXPECT_FALSE(DockTileIsNormal());
    EXPECT_EQ(DockTileShownCount(), before + 1);
    EXPECT_EQ(DockTileShownPixels()[0], 0xff102030u);
    EXPECT_EQ(RestoreApplicationDockTileImage(), noErr);
    EXPECT_TRUE(DockTileIsNormal());
    EXPECT_EQ(DockTileShownPixels()[0], 0u);

    // A drawing layer's state is ended before the pixels go.
    context = BeginCGContextForApplicationDockTile();
    ASSERT_NE(context, nullptr);
    // Static because a lambda without captures can still set it, and endDrawing is called with the
    // context alone.
    static bool ended;
    ended = false;
    context->endDrawing = [](CGContext *c) {
        c->pixels[1] = 7;
        ended = true;
    };
    EndCGContextForApplicationDockTile(context);
    EXPECT_TRUE(ended);
    EXPECT_EQ(DockTileShownPixels()[1], 7u);
    RestoreApplicationDockTileImage();
}

}  // namespace
