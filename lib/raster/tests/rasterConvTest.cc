/*
 * Checks pixel conversion between colour depths, with expected values written out as constants.
 * One table drives both the single-pixel function and the rectangle function, so that the two
 * cannot drift apart. Further tests cover palette sources, mode and mask queries and alpha
 * filling, and the last one expects the process to stop on depths that cannot be converted.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "rasterConv.h"

namespace {

struct OneCase {
    uint32 pixel;
    int32 src, dst;
    uint32 want;
};

// Narrow channels widen by repeating their top bits: green 16 of 31 in 0x0200 becomes 16 * 2 + 1 =
// 33 of 63, and 33 << 5 is 0x0420. Wide ones drop low bits: 0xFF8040 to depth 16 keeps 31, 32 and
// 8, which is 0xFC08. At depth 8 red fills the low three bits, green the next three and blue the
// top two, so the same colour gives 7 + 4 * 8 + 1 * 64 = 0x67.
const OneCase ONE_CASES[] = {
    {0xFFFF, 16, 32, 0x00FFFFFF},
    {0x7FFF, 15, 32, 0x00FFFFFF},
    {0, 16, 32, 0},
    {0xF800, 16, 24, 0xFF0000},
    {0xF800, 16, 15, 0x7C00},
    {0x03E0, 15, 16, 0x07E0},
    {0x0200, 15, 16, 0x0420},
    {0xFF8040, 32, 8, 0x67},
    {0xFF8040, 32, 6, 0x39},
    {0xFF8040, 32, 3, 0x24},
    {0xFF8040, 24, 8, 0x67},
    {0xFF8040, 32, 16, 0xFC08},
    {0xFF8040, 24, 15, 0x7E08},
    {0x12345678, 32, 24, 0x12345678},  // between 24/32 depths: unchanged
    {0x1234, 16, 16, 0x1234},
    {0xFFFF, 16, 8, 0xFF},
    {0x7C00, 15, 8, 0x07},
    {0x001F, 16, 6, 0x03},
};

TEST(RasterConv, OnePixelFollowsTheMatrix)
{
    for (const OneCase &c : ONE_CASES) {
        EXPECT_EQ(Raster_ConvertOnePixel(c.pixel, c.src, c.dst, FALSE, NULL), c.want)
            << std::hex << c.pixel << " " << std::dec << c.src << "->" << c.dst;
    }
}

// Depths 15 and 16 share two bytes, and depth 24 is packed into three.
uint32 StorageBytes(int32 depth)
{
    return depth <= 8 ? 1 : depth <= 16 ? 2 : depth == 24 ? 3 : 4;
}

// The rectangle conversion gives what the one-pixel conversion gives, pixel by pixel.
TEST(RasterConv, RectanglesAgreeWithOnePixelAtEveryPosition)
{
    for (const OneCase &c : ONE_CASES) {
        // Equal depths stop the process in Raster_ConvertPixels, as the death test shows. In the
        // row from 32 to 24 the expected value uses four bytes, more than a stored 24-bit pixel
        // can hold.
        if (c.src == c.dst || (c.src >= 24 && c.dst >= 24)) {
            continue;
        }
        uint32 sb = StorageBytes(c.src), db = StorageBytes(c.dst);
        uint8 src[4 * 4 * 3] = {}, dst[4 * 5 * 3];
        memset(dst, 0xCD, sizeof dst);
        // The one coloured source pixel is at column 2, row 1 and should land at column 3, row 2.
        // Unequal coordinates reveal swapped axes or pitches.
        memcpy(src + 1 * 4 * sb + 2 * sb, &c.pixel, sb);
        Raster_ConvertPixels(dst, 5 * db, c.dst, src, 4 * sb, c.src, FALSE, NULL, 2, 1, 3, 2, 1,
                             1);
        // Starting from zero leaves the upper bytes clear when fewer than four are copied, which
        // gives the pixel value on a little-endian machine.
        uint32 got = 0;
        memcpy(&got, dst + 2 * 5 * db + 3 * db, db);
        EXPECT_EQ(got, c.want) << c.src << "->" << c.dst;
        // The first byte lies outside the target and must keep its fill value.
        EXPECT_EQ(dst[0], 0xCD);
    }
}

TEST(RasterConv, PaletteIndicesTakeTheirEntries)
{
    uint32 palette[256] = {};
    palette[3] = 0x00FF8040;
    // The index under test comes second, so its result is read one destination pixel into the row.
    const uint8 src[2] = {0, 3};
    struct {
        int32 depth;
        uint32 want;
    } cases[] = {{32, 0x00FF8040}, {24, 0xFF8040}, {16, 0xFC08}, {15, 0x7E08}, {8, 0x67}};
    for (auto &c : cases) {
        uint8 dst[8] = {};
        uint32 db = StorageBytes(c.depth);
        Raster_ConvertPixels(dst, 8, c.depth, src, 2, 8, TRUE, palette, 0, 0, 0, 0, 2, 1);
        uint32 got = 0;
        memcpy(&got, dst + db, db);
        EXPECT_EQ(got, c.want) << c.depth;
        EXPECT_EQ(Raster_ConvertOnePixel(3, 8, c.depth, TRUE, palette), c.want);
    }
}

TEST(RasterConv, ModeQueries)
{
    uint32 r = 1, g = 2, b = 3;
    EXPECT_TRUE(Raster_GetMasks(16, &r, &g, &b));
    EXPECT_EQ(r, 0xF800u);
    EXPECT_EQ(g, 0x7E0u);
    EXPECT_TRUE(Raster_GetMasks(32, &r, &g, &b));
    EXPECT_EQ(r, 0xFF0000u);
    // r is reset so that the next checks show a failed query leaving its outputs alone.
    r = 1;
    EXPECT_FALSE(Raster_GetMasks(8, &r, &g, &b));
    EXPECT_EQ(r, 1u);
    EXPECT_TRUE(Raster_IsModeValid(24, 32, FALSE));
    EXPECT_FALSE(Raster_IsModeValid(24, 16, FALSE));
    EXPECT_TRUE(Raster_IsModeValid(8, 8, TRUE));
    EXPECT_TRUE(Raster_IsModeValid(15, 16, FALSE));
    EXPECT_FALSE(Raster_IsModeValid(16, 8, TRUE) && Raster_IsModeValid(8, 8, FALSE));
    EXPECT_EQ(Raster_EffectiveDepth(24, 32), 32);
    EXPECT_EQ(Raster_EffectiveDepth(24, 24), 24);
    // Both expected shifts are the first argument minus the position just above the mask's top
    // bit: 24 - 3 = 21 for 0x07 and 5 - 8 = -3 for 0xC0.
    EXPECT_EQ(RasterMaskShift(24, 0x07), 21);
    EXPECT_EQ(RasterMaskShift(5, 0xC0), -3);
}

TEST(RasterConv, SetAlphaTouchesOnlyTheTopByteInTheRectangle)
{
    uint32 px[3 * 3];
    for (uint32 &p : px) {
        p = 0x11223344;
    }
    Raster_SetAlpha(reinterpret_cast<uint8 *>(px), 12, 0xFF, 1, 1, 2, 1);
    // Column 1, row 1 of a three-pixel-wide buffer is index 4. Indices 3 and 7 are its neighbours
    // to the left and below, just outside the rectangle.
    EXPECT_EQ(px[4], 0xFF223344u);
    EXPECT_EQ(px[5], 0xFF223344u);
    EXPECT_EQ(px[3], 0x11223344u);
    EXPECT_EQ(px[7], 0x11223344u);
}

using RasterConvDeathTest = ::testing::Test;

TEST(RasterConvDeathTest, InvalidCombinationsStop)
{
    // EXPECT_DEATH runs each call in a child process and matches its error output, so buf stays
    // unchanged here. Depth 6 is refused as a source although the table above uses it as a
    // destination.
    uint8 buf[16] = {};
    uint32 palette[256] = {};
    EXPECT_DEATH(Raster_ConvertPixels(buf, 8, 24, buf, 8, 24, FALSE, NULL, 0, 0, 0, 0, 1, 1),
                 "Raster convert called when no conversion needed\n");
    EXPECT_DEATH(Raster_ConvertPixels(buf, 8, 24, buf, 8, 16, TRUE, palette, 0, 0, 0, 0, 1, 1),
                 "invalid depth for pseudo color 16");
    EXPECT_DEATH(Raster_ConvertPixels(buf, 8, 7, buf, 8, 24, FALSE, NULL, 0, 0, 0, 0, 1, 1),
                 "Raster convert pixels invalid depth 7");
    // The group (.|\n)* lets the pattern continue over later lines of output.
    EXPECT_DEATH(Raster_ConvertPixels(buf, 8, 24, buf, 8, 6, FALSE, NULL, 0, 0, 0, 0, 1, 1),
                 "invalid source depth 6\n(.|\n)*bugNr=");
    EXPECT_DEATH(Raster_ConvertOnePixel(0, 24, 12, FALSE, NULL),
                 "Raster convert one pixel invalid depth 12");
    EXPECT_DEATH(Raster_ConvertOnePixel(0, 4, 24, FALSE, NULL),
                 "Raster convert one pixel invalid source depth 4");
}

} // namespace
