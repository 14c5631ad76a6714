/*
 * Exercises the raster fill and copy routines on small byte buffers and compares the bytes they
 * leave with hand-worked values or with a per-pixel model built on Raster_Rop. Pixels are written
 * and read back as 1 to 4 low-order bytes of a 32-bit word, so the expectations hold for a
 * little-endian host. Many cases leave pixels or padding outside the target rectangle and check
 * that these keep their old bytes.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "rasterops.h"

namespace {

// With S = 0b0011 and D = 0b0101 the low four result bits of every operation spell its code
// (bit 0: S and D set, bit 1: S only, bit 2: D only, bit 3: neither).
constexpr uint32 TRUTH_S = 0x3;
constexpr uint32 TRUTH_D = 0x5;

// Starting from zero leaves the upper bytes clear for pixels narrower than four bytes, so results
// of all sizes compare as plain numbers.
uint32 Load(const uint8 *p, uint32 size)
{
    uint32 v = 0;
    memcpy(&v, p, size);
    return v;
}

TEST(RasterOps, EveryCodeFillsAndCopiesByItsTruthTable)
{
    for (uint32 size = 1; size <= 4; size++) {
        for (uint32 rop = 0; rop <= 15; rop++) {
            SCOPED_TRACE("size " + std::to_string(size) + " rop " + std::to_string(rop));
            uint8 fill[4 * 8], copy[4 * 8], src[4 * 8];
            for (uint32 i = 0; i < 8; i++) {
                memcpy(fill + i * size, &TRUTH_D, size);
                memcpy(copy + i * size, &TRUTH_D, size);
                memcpy(src + i * size, &TRUTH_S, size);
            }
            // The 2x2 target starts at column 1 of a 4-pixel row, so columns 0 and 3 act as guards
            // on both sides.
            Raster_RopFillRect(fill, 4 * size, size, TRUTH_S, rop, 1, 0, 2, 2);
            Raster_RopCopyRect(copy, 4 * size, src, 4 * size, size, 0, 0, rop, 1, 0, 2, 2);
            for (uint8 *buf : {fill, copy}) {
                for (uint32 y = 0; y < 2; y++) {
                    for (uint32 x = 0; x < 4; x++) {
                        uint32 v = Load(buf + y * 4 * size + x * size, size);
                        bool inside = x >= 1 && x < 3;
                        // For example, code 6 must leave 0110 inside the rectangle, which is 0011
                        // xor 0101; outside, the destination's 0101 must remain.
                        EXPECT_EQ(v & 0xF, inside ? rop : TRUTH_D) << x << "," << y;
                        // Bits where S and D are both clear take the code's bit 3.
                        uint32 high = inside && (rop & 8) ? ~0u : 0u;
                        // Four-byte pixels get their own constant because shifting a 32-bit value
                        // by 32 is undefined. For two bytes the mask works out as 0xFFFF without
                        // the low four bits, 0xFFF0.
                        uint32 mask = size == 4 ? 0xFFFFFFF0u : ((1u << (8 * size)) - 1) & ~0xFu;
                        EXPECT_EQ(v & mask, high & mask) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(RasterOps, CodesAboveFifteenAndEmptyRectanglesTouchNothing)
{
    uint8 buf[64];
    memset(buf, 0x5A, sizeof buf);
    Raster_RopFillRect(buf, 16, 4, 0, 16, 0, 0, 4, 4);
    Raster_RopCopyRect(buf, 16, buf + 16, 16, 4, 0, 0, 99, 0, 0, 2, 2);
    // Zero width here, zero height in the copy after it, then zero width with a valid code in the
    // fill.
    Raster_FillRect(buf, 16, 4, 0, 0, 0, 0, 4);
    Raster_CopyRect(buf, 16, buf + 4, 16, 4, 0, 0, 0, 0, 4, 0);
    Raster_RopFillRect(buf, 16, 2, 0, GXset, 0, 0, 0, 3);
    for (uint8 b : buf) {
        ASSERT_EQ(b, 0x5A);
    }
    // An accepted code on a full-size rectangle must also change nothing when it is the no-op.
    Raster_RopFillRect(buf, 16, 4, 0x12345678, GXnoop, 0, 0, 4, 4);
    for (uint8 b : buf) {
        ASSERT_EQ(b, 0x5A);
    }
    // Five 3-byte pixels cover 15 of the 16 bytes in a row, so byte 15 of each row shows whether a
    // fill runs into the padding.
    Raster_RopFillRect(buf, 16, 3, 0, GXset, 0, 0, 5, 4);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(buf[i], i % 16 < 15 ? 0xFF : 0x5A) << i;
    }
}

TEST(RasterOps, ThreeByteFillWritesTheLowThreeBytes)
{
    uint8 buf[2 * 12];
    memset(buf, 0xEE, sizeof buf);
    // Pixel (1,1) starts at byte 12 + 3 = 15. The top byte 0xAA has no place in a 3-byte pixel and
    // is dropped; the rest is stored lowest byte first.
    Raster_FillRect(buf, 12, 3, 0xAA112233, 1, 1, 2, 1);
    const uint8 want[12] = {0xEE, 0xEE, 0xEE, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(buf + 12, want, 12), 0);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(buf[i], 0xEE);
    }
}

// Overlapping moves inside one buffer give what a copy from a snapshot gives.
TEST(RasterOps, OverlappingCopiesReadEverySourcePixelBeforeOverwritingIt)
{
    // Every shift is smaller than the 10x10 block, so source and destination overlap and the order
    // of rows and pixels matters.
    struct {
        const char *name;
        uint32 sx, sy, dx, dy;
    } moves[] = {
        {"one row down", 2, 0, 2, 1}, {"one row up", 2, 1, 2, 0},
        {"one pixel right", 0, 3, 1, 3}, {"one pixel left", 1, 3, 0, 3},
        {"down and left", 3, 1, 1, 3}, {"up and right", 1, 4, 3, 2},
    };
    // The largest offsets, 3 across and 4 down, plus the block's 10 still fit: 13 of 16 columns
    // and 14 of 14 rows.
    const uint32 W = 16, H = 14, PITCH_PAD = 4;
    // The fixed seed repeats the same bytes on every run.
    std::mt19937 rng(3);
    for (uint32 size = 1; size <= 4; size++) {
        uint32 pitch = W * size + PITCH_PAD * size;
        for (auto &m : moves) {
            for (uint32 rop : {GXcopy, GXxor, GXor, GXandInverted}) {
                SCOPED_TRACE(std::string(m.name) + " size " + std::to_string(size) + " rop " +
                             std::to_string(rop));
                std::vector<uint8> buf(pitch * H);
                for (uint8 &b : buf) {
                    b = (uint8)rng();
                }
                std::vector<uint8> before = buf;
                const uint32 w = 10, h = 10;
                Raster_RopCopyRect(buf.data(), pitch, buf.data(), pitch, size, m.sx, m.sy, rop,
                                   m.dx, m.dy, w, h);
                // The model reads sources from the snapshot and visits each destination pixel
                // once. Starting from a full copy means the final comparison also covers the
                // surroundings and the row padding.
                std::vector<uint8> want = before;
                for (uint32 y = 0; y < h; y++) {
                    for (uint32 x = 0; x < w; x++) {
                        uint32 s = Load(&before[(m.sy + y) * pitch + (m.sx + x) * size], size);
                        uint8 *d = &want[(m.dy + y) * pitch + (m.dx + x) * size];
                        uint32 v = Raster_Rop(rop, s, Load(d, size));
                        memcpy(d, &v, size);
                    }
                }
                ASSERT_EQ(buf, want);
            }
        }
    }
}

TEST(RasterOps, CopyBetweenBuffersUsesEachPitch)
{
    uint8 src[3 * 20], dst[4 * 9];
    for (int i = 0; i < 60; i++) {
        src[i] = (uint8)i;
    }
    memset(dst, 0, sizeof dst);
    // Source pixel (1,1) lies at 20 + 2 = 22 and destination pixel (0,2) at 2 * 9 = 18; the next
    // rows follow at 42 and 27. Each row is 3 pixels of 2 bytes.
    Raster_CopyRect(dst, 9, src, 20, 2, 1, 1, 0, 2, 3, 2);
    EXPECT_EQ(memcmp(dst + 18, src + 22, 6), 0);
    EXPECT_EQ(memcmp(dst + 27, src + 42, 6), 0);
    // Byte 24 is the first one after the copied row at 18 to 23.
    EXPECT_EQ(dst[24], 0);
}

using RasterOpsDeathTest = ::testing::Test;

TEST(RasterOpsDeathTest, AnUnsupportedPixelSizeStops)
{
    uint8 buf[64] = {};
    // Sizes 5 and 0 lie just outside the supported 1 to 4, one tried through each entry point.
    EXPECT_DEATH(Raster_FillRect(buf, 16, 5, 0, 0, 0, 1, 1),
                 "Raster: Unsupported frame buffer depth\n(.|\n)*NOT_IMPLEMENTED");
    EXPECT_DEATH(Raster_RopCopyRect(buf, 16, buf, 16, 0, 0, 0, GXxor, 0, 0, 1, 1),
                 "NOT_IMPLEMENTED");
}

} // namespace
