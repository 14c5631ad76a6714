/*
 * Checks scaled copies by running small buffers through Raster_Scale and comparing exact pixel
 * values, which also pins down rounding. Most tests use 32-bit buffers through the Pixels and
 * Scale32 helpers, while the conversion tests call the function directly. Others cover refused
 * parameters, the log output that goes with a refusal, and the area affected by a changed source
 * rectangle.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "logCapture.h"
#include "rasterScale.h"

namespace {

// A 32-bit buffer of w x h pixels.
struct Pixels {
    // Rows are stored without padding, so the pitch is w * 4 bytes and pixel (x, y) is px[y * w +
    // x]. at() does no range check.
    int32 w, h;
    std::vector<uint32> px;
    Pixels(int32 width, int32 height, uint32 fill = 0) : w(width), h(height), px(width * height, fill) {}
    uint8 *data() { return reinterpret_cast<uint8 *>(px.data()); }
    int32 pitch() const { return w * 4; }
    uint32 at(int32 x, int32 y) const { return px[y * w + x]; }
};

// Both sides use 32 bits per pixel with depth 24, so no colour conversion is involved.
Bool Scale32(Pixels *dst, const Rect &clip, Pixels *src, double sx, double sy, int smooth)
{
    return Raster_Scale(dst->data(), dst->pitch(), 32, 24, dst->w, dst->h, clip.left, clip.top,
                        clip.right, clip.bottom, src->data(), src->pitch(), 32, 24, src->w,
                        src->h, sx, sy, smooth);
}

TEST(RasterScale, UnitScaleCopiesTheClipWithOrWithoutSmoothing)
{
    Pixels src(9, 7);
    for (size_t i = 0; i < src.px.size(); i++) {
        // The multiplier gives each source pixel its own value, so a copy shifted by a row or
        // column would not pass.
        src.px[i] = (uint32)(i * 0x01030507u);
    }
    for (int smooth : {0, 1}) {
        Pixels dst(9, 7, 0xDEADBEEF);
        ASSERT_TRUE(Scale32(&dst, {2, 1, 8, 6}, &src, 1.0, 1.0, smooth));
        for (int32 y = 0; y < 7; y++) {
            for (int32 x = 0; x < 9; x++) {
                // Pixels outside the clip must still hold the fill value, which shows that nothing
                // was written there.
                bool in = x >= 2 && x < 8 && y >= 1 && y < 6;
                ASSERT_EQ(dst.at(x, y), in ? src.at(x, y) : 0xDEADBEEF) << x << "," << y;
            }
        }
    }
}

TEST(RasterScale, SmoothedEnlargingInterpolatesBetweenEdges)
{
    Pixels src(2, 1);
    src.px = {0x00000000, 0x00FFFFFF};
    Pixels dst(4, 1);
    ASSERT_TRUE(Scale32(&dst, {0, 0, 4, 1}, &src, 2.0, 1.0, 1));
    // The values fit source positions of x / 2 - 0.5, that is -0.5, 0, 0.5 and 1. The first is
    // held at the left edge, and halfway between 0 and 255 is 127.5, truncated to 0x7F.
    EXPECT_EQ(dst.px, (std::vector<uint32>{0, 0, 0x007F7F7F, 0x00FFFFFF}));
}

TEST(RasterScale, SmoothedReducingAveragesBoxes)
{
    Pixels src(4, 4, 0xFFFFFFFF);
    Pixels dst(2, 2);
    ASSERT_TRUE(Scale32(&dst, {0, 0, 2, 2}, &src, 0.5, 0.5, 1));
    for (int32 y = 0; y < 2; y++) {
        // The four bytes of a pixel are averaged alike, the top one included, and both rows give
        // the same result.
        EXPECT_EQ(dst.at(0, y), 0xFEFEFEFEu);
        EXPECT_EQ(dst.at(1, y), 0x7E7E7E7Eu);
    }
}

TEST(RasterScale, NearestScalingRepeatsAndSkipsPixels)
{
    Pixels src(4, 2);
    src.px = {1, 2, 3, 4, 5, 6, 7, 8};
    Pixels up(8, 4), down(2, 1);
    ASSERT_TRUE(Scale32(&up, {0, 0, 8, 4}, &src, 2.0, 2.0, 0));
    // Elements 16 to 23 are row 2 of the enlarged image, which comes from source row 1, each pixel
    // appearing twice.
    EXPECT_EQ(std::vector<uint32>(up.px.begin() + 16, up.px.begin() + 24),
              (std::vector<uint32>{5, 5, 6, 6, 7, 7, 8, 8}));
    ASSERT_TRUE(Scale32(&down, {0, 0, 2, 1}, &src, 0.5, 0.5, 0));
    // Destination columns 0 and 1 divided by 0.5 give source columns 0 and 2, which hold 1 and 3.
    EXPECT_EQ(down.px, (std::vector<uint32>{1, 3}));
}

// Far-off destination rows: their source positions exceed 32 bits and clamp to the last row.
TEST(RasterScale, LargePositionsClampInsteadOfWrapping)
{
    Pixels src(1, 3);
    src.px = {10, 20, 30};
    Pixels dst(1, 32767);
    // Row 30000 divided by 0.0001 is source row 300000000, and in 16.16 form that is about
    // 1.97e13. The expected 30 is the last of the three source rows.
    ASSERT_TRUE(Scale32(&dst, {0, 30000, 1, 30002}, &src, 1.0, 0.0001, 0));
    EXPECT_EQ(dst.at(0, 30000), 30u);
    EXPECT_EQ(dst.at(0, 30001), 30u);
    EXPECT_EQ(dst.at(0, 0), 0u);
}

TEST(RasterScale, InvalidParametersReturnFalseSilently)
{
    ombrix::test::LogCapture log;
    Pixels src(4, 4), dst(4, 4);
    struct {
        Rect clip;
        double sx;
        bool ok;
    } cases[] = {
        {{0, 0, 5, 4}, 1.0, false},   // clip right beyond the destination
        {{-1, 0, 4, 4}, 1.0, false},  // negative clip
        {{0, 0, 4, 4}, 1.0 / 32767, false},
        {{0, 0, 4, 4}, 0.0, false},
        {{2, 2, 2, 4}, 1.0, true},  // nothing to draw
    };
    for (auto &c : cases) {
        EXPECT_EQ(Scale32(&dst, c.clip, &src, c.sx, 1.0, 1), c.ok) << c.sx;
    }
    // The buffer holds a single pixel although a width of 40000 is passed, so the refusal has to
    // come before the source is read that far.
    Pixels huge(1, 1);
    EXPECT_FALSE(Raster_Scale(dst.data(), 16, 32, 24, 4, 4, 0, 0, 1, 1, huge.data(), 4, 32, 24,
                              40000, 1, 1.0, 1.0, 0));
    EXPECT_EQ(log.text(), "");
}

TEST(RasterScale, UnsupportedConversionsLogOnce)
{
    ombrix::test::LogCapture log;
    uint8 buf[64] = {};
    // The same failing call is made twice: both must return FALSE, but the message may appear only
    // once.
    for (int i = 0; i < 2; i++) {
        EXPECT_FALSE(Raster_Scale(buf, 8, 24, 24, 2, 2, 0, 0, 2, 2, buf, 8, 16, 16, 2, 2, 1.0,
                                  1.0, 0));
    }
    EXPECT_EQ(log.count("Raster_Scale: Color depth conversion from D16B16 to D24B24 is not "
                        "supported.\n"),
              1u);
}

TEST(RasterScale, ThirtyTwoBitSourcesConvertToSixteenAndTwentyFourBit)
{
    Pixels src(2, 1);
    // In the second pixel green 0xFF becomes 0x07E0 and blue 0x08 >> 3 adds 1, giving 0x07E1.
    src.px = {0x00FF0000, 0x0000FF08};
    uint16 d16[2] = {};
    ASSERT_TRUE(Raster_Scale(reinterpret_cast<uint8 *>(d16), 4, 16, 16, 2, 1, 0, 0, 2, 1,
                             src.data(), 8, 32, 24, 2, 1, 1.0, 1.0, 1));
    EXPECT_EQ(d16[0], 0xF800);
    EXPECT_EQ(d16[1], 0x07E1);
    uint8 d24[8];
    memset(d24, 0xAA, sizeof d24);
    ASSERT_TRUE(Raster_Scale(d24, 8, 24, 24, 2, 1, 0, 0, 2, 1, src.data(), 8, 32, 24, 2, 1, 1.0,
                             1.0, 0));
    // Packed pixels are stored blue, green, red. The last two bytes are row padding and must keep
    // their fill.
    const uint8 want[8] = {0x00, 0x00, 0xFF, 0x08, 0xFF, 0x00, 0xAA, 0xAA};
    EXPECT_EQ(memcmp(d24, want, 8), 0);
}

TEST(RasterScale, RectWithMarginCoversTheSmoothingSpread)
{
    struct {
        double s;
        // The expected areas match the source rectangle grown by one pixel on each side, scaled
        // and rounded outwards: at 0.5, 9 to 21 becomes 4.5 to 10.5 and then 4 to 11.
        Rect want;
    } cases[] = {{2.0, {18, 18, 42, 42}}, {0.5, {4, 4, 11, 11}}, {1.0, {9, 9, 21, 21}}};
    for (auto &c : cases) {
        Rect r = {10, 10, 20, 20};
        Raster_ScaleRectWithMargin(&r, 100, 100, c.s, c.s);
        EXPECT_EQ(r.left, c.want.left) << c.s;
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
    // When the whole source has changed, the margin must not reach past the scaled image, so the
    // result stays within 0 to 200.
    Rect edge = {0, 0, 100, 100};
    Raster_ScaleRectWithMargin(&edge, 100, 100, 2.0, 2.0);
    EXPECT_EQ(edge.left, 0);
    EXPECT_EQ(edge.right, 200);
}

} // namespace
