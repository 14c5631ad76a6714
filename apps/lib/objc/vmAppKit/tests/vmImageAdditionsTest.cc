// Bitmaps from raw guest buffers, format changes, pixel copies, multiplies and scaling,
// drawing representations into bitmaps and choosing the representation for a size.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <map>

#include "vmImageAdditions.h"

namespace {

using Bitmaps = NSBitmapImageRepVMAppKitAdditions;
using Reps = NSImageRepVMAppKitAdditions;
using Images = NSImageVMAppKitAdditions;
using Pixel = std::vector<int>;

// A zeroed bitmap of its own memory, autoreleased.
NSBitmapImageRep *Bitmap(int w, int h, int format)
{
    // A null buffer makes the bitmap allocate its own memory, and a row length of 0 lets it choose
    // one. Callers must have a pool open.
    NSBitmapImageRep *rep = Bitmaps::imageRepWith32bitBuffer(nullptr, w, h, format, 0);
    EXPECT_NE(nullptr, rep);
    return rep;
}

// The four bytes of the pixel at column x, row y counted from the top.
Pixel At(const NSBitmapImageRep *rep, int x, int y)
{
    // The row length comes from the bitmap and not from width × 4, as rows may be padded.
    const unsigned char *p = rep->bitmapBytes() + y * rep->bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The pixel is written as raw bytes in the bitmap's own order, with no conversion, so the caller
// must match the format. The vector needs at least four entries.
void Set(NSBitmapImageRep *rep, int x, int y, Pixel v)
{
    unsigned char *p = rep->bitmapBytes() + y * rep->bytesPerRow() + x * 4;
    for (int i = 0; i < 4; i++) {
        p[i] = (unsigned char)v[i];
    }
}

void Fill(NSBitmapImageRep *rep, Pixel v)
{
    for (unsigned y = 0; y < rep->pixelsHigh(); y++) {
        for (unsigned x = 0; x < rep->pixelsWide(); x++) {
            Set(rep, (int)x, (int)y, v);
        }
    }
}

// Whether two pixels differ by at most `tolerance` in every byte.
bool Near(const Pixel &a, const Pixel &b, int tolerance = 2)
{
    for (int i = 0; i < 4; i++) {
        if (abs(a[i] - b[i]) > tolerance) {
            return false;
        }
    }
    return true;
}

// A row of 4 pixels needs 16 bytes: 12 is refused, and 20 just adds padding. A caller's buffer
// must come with its row length, while own memory may leave it at 0. A square of 2^20 by 2^20
// pixels would take 2^42 bytes and is refused.
TEST(VMImageAdditionsTest, BitmapCreationRefusesBadParameters)
{
    NSAutoreleasePool pool;
    unsigned char buffer[64] = {};
    const struct {
        const char *name;
        unsigned char *buffer;
        int w, h, format, bytesPerRow;
        bool made;
    } cases[] = {
        {"own memory, rows chosen", nullptr, 4, 2, 0, 0, true},
        {"own memory, rows given", nullptr, 4, 2, 3, 20, true},
        {"buffer without row length", buffer, 4, 2, 0, 0, false},
        {"rows too short", buffer, 4, 1, 0, 12, false},
        {"buffer, rows of 16", buffer, 4, 4, 1, 16, true},
        {"format 4", nullptr, 4, 2, 4, 0, false},
        {"width 0", nullptr, 0, 2, 0, 0, false},
        {"negative height", nullptr, 4, -1, 0, 0, false},
        {"own memory too large", nullptr, 1 << 20, 1 << 20, 0, 0, false},
    };
    for (const auto &c : cases) {
        NSBitmapImageRep *rep =
            Bitmaps::imageRepWith32bitBuffer(c.buffer, c.w, c.h, c.format, c.bytesPerRow);
        EXPECT_EQ(c.made, rep != nullptr) << c.name;
        if (rep != nullptr) {
            EXPECT_EQ((unsigned)c.format, rep->bitmapFormat()) << c.name;
            // A bitmap over a caller's buffer uses that memory in place, so the buffer must
            // outlive it.
            EXPECT_EQ(c.buffer != nullptr, rep->bitmapBytes() == c.buffer) << c.name;
            // Reading the last pixel checks the zeroing at the far end of the memory, where a
            // wrong row length would show first.
            EXPECT_EQ((Pixel{0, 0, 0, 0}), At(rep, c.w - 1, c.h - 1)) << c.name;
        }
    }
}

// Two things are reversed: the order of the rows and the order of bytes within each pixel. The
// first stored pixel, B G R A = 1 2 3 4, becomes A R G B = 4 3 2 1 in the bottom row. Format 3 is
// alpha first, not premultiplied.
TEST(VMImageAdditionsTest, AFlippedBGRABufferTurnsIntoTopDownARGB)
{
    NSAutoreleasePool pool;
    // One pixel wide, two rows, bottom row first; rows 8 bytes apart.
    const unsigned char buffer[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0};
    NSBitmapImageRep *rep = Bitmaps::imageRepFromFlippedBGRABuffer(buffer, 1, 2, 8);
    ASSERT_NE(nullptr, rep);
    EXPECT_EQ(3u, rep->bitmapFormat());
    EXPECT_EQ((Pixel{8, 7, 6, 5}), At(rep, 0, 0));  // the buffer's second row, A R G B
    EXPECT_EQ((Pixel{4, 3, 2, 1}), At(rep, 0, 1));
    EXPECT_EQ(nullptr, Bitmaps::imageRepFromFlippedBGRABuffer(nullptr, 1, 2, 8));
    // Two pixels need 8 bytes a row, so 7 is refused.
    EXPECT_EQ(nullptr, Bitmaps::imageRepFromFlippedBGRABuffer(buffer, 2, 2, 7));
}

// Width, height and data are stored as given, without being checked against each other, so a test
// can make them disagree.
NSDictionary *RawIcon(const char *format, long long w, long long h, const std::string &data)
{
    NSMutableDictionary *icon = NSMutableDictionary::dictionary();
    icon->setObject(NSString::stringWithUTF8String(format), "format");
    icon->setObject(NSNumber::numberWithLongLong(w), "width");
    icon->setObject(NSNumber::numberWithLongLong(h), "height");
    icon->setObject(NSDataWithBytes(data.data(), data.size()), "data");
    return icon;
}

// An icon is kept when its format is bgra, its sides are positive and its data has the length
// width × height × 4. The sides need checking before the product: -1 × -1 × 4 is 4, just the
// length of the data, and 2^32 × 2^31 × 4 does not fit 64 bits.
TEST(VMImageAdditionsTest, RawIconsOfTheWrongFormatOrSizeAreLeftOut)
{
    NSAutoreleasePool pool;
    const std::string px(4, '\x7f');
    const struct {
        const char *name;
        NSDictionary *icon;
        bool kept;
    } cases[] = {
        {"1 x 2", RawIcon("bgra", 1, 2, px + px), true},
        {"short data", RawIcon("bgra", 2, 2, px + px), false},
        {"no data", RawIcon("bgra", 0, 0, ""), false},
        {"rgba", RawIcon("rgba", 1, 1, px), false},
        // 0x40000001 × 1 × 4 wraps to 4 in 32 bits.
        {"product wraps in 32 bits", RawIcon("bgra", 0x40000001, 1, px), false},
        {"product wraps in 64 bits", RawIcon("bgra", 1ll << 32, 1ll << 31, px), false},
        {"negative width", RawIcon("bgra", -1, -1, px), false},
    };
    for (const auto &c : cases) {
        // The icon is alone in its array, so leaving it out leaves no representation, and the
        // result is null.
        NSMutableArray *icons = NSMutableArray::array();
        icons->addObject(c.icon);
        NSImage *image = Images::imageWithRawIcons(icons);
        EXPECT_EQ(c.kept, image != nullptr) << c.name;
    }
    NSMutableArray *icons = NSMutableArray::array();
    icons->addObject(RawIcon("bgra", 1, 1, px));
    icons->addObject(RawIcon("bgra", 2, 1, px + px));
    icons->addObject(RawIcon("bgra", 1, 2, px + px));  // as large: the first of them wins
    // The areas are 1, 2 and 2. The image takes its size from the first of the largest, 2 × 1, and
    // keeps all three representations.
    NSImage *image = Images::imageWithRawIcons(icons);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(3u, image->representations().size());
    EXPECT_EQ(NSMakeSize(2, 1), image->size());
    EXPECT_EQ(nullptr, Images::imageWithRawIcons(NSMutableArray::array()));
    EXPECT_EQ(nullptr, Images::imageWithRepresentations({}));
}

// Formats 0 and 1 are premultiplied, 2 and 3 are not; 1 and 3 put alpha first. Premultiplying
// rounds, so the way back is not exact: 200 × 128 / 255 gives 100, and 100 × 255 / 128 gives 199.
TEST(VMImageAdditionsTest, FormatChangesMultiplyAlphaAndMoveIt)
{
    NSAutoreleasePool pool;
    const struct {
        int from, to;
        Pixel in, out;
    } cases[] = {
        {2, 1, {200, 100, 0, 128}, {128, 100, 50, 0}},  // premultiply RGBA, then (3, 0, 1, 2)
        {1, 2, {128, 100, 50, 0}, {199, 100, 0, 128}},  // unpremultiply ARGB, then (1, 2, 3, 0)
        {3, 1, {255, 10, 20, 30}, {255, 10, 20, 30}},
        {0, 1, {1, 2, 3, 4}, {4, 1, 2, 3}},
        {1, 0, {4, 1, 2, 3}, {1, 2, 3, 4}},
        {2, 2, {9, 9, 9, 9}, {9, 9, 9, 9}},
    };
    for (const auto &c : cases) {
        NSBitmapImageRep *rep = Bitmap(1, 1, c.from);
        Set(rep, 0, 0, c.in);
        EXPECT_TRUE(Bitmaps::convertBitmapDataFromFormat(rep, c.from, c.to)) << c.from << c.to;
        EXPECT_EQ(c.out, At(rep, 0, 0)) << c.from << " to " << c.to;
        // Only the bytes change. The bitmap still declares its old format, so the caller has to
        // wrap the bytes in a new bitmap before using them as the new one.
        EXPECT_EQ((unsigned)c.from, rep->bitmapFormat());
    }
    EXPECT_FALSE(Bitmaps::convertBitmapDataFromFormat(Bitmap(1, 1, 0), 0, 4));
    EXPECT_FALSE(Bitmaps::convertBitmapDataFromFormat(Bitmap(1, 1, 0), -1, 0));
}

// The offset counts from the bottom left, while rows are stored from the top. A source 2 high at y
// = 0 in a target 4 high starts at row 4 - 0 - 2 = 2, and at y = 1 it starts at row 1.
TEST(VMImageAdditionsTest, ACopyLandsAtItsBottomUpOffsetAndClipsToTheTarget)
{
    NSAutoreleasePool pool;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        NSPoint offset;
        bool ok;
        int x, y;  // the top-down target pixel that gets the source's top-left pixel, or -1
    } cases[] = {
        {"origin", {0, 0}, true, 0, 2},
        {"right and up", {2, 1}, true, 2, 1},
        {"half over the left edge", {-1, 0}, true, -1, -1},
        {"fully outside", {10, 10}, true, -1, -1},
        {"beyond int's range", {4e9, -4e9}, true, -1, -1},
        {"half a pixel", {0.5, 0}, false, -1, -1},
        {"NaN", {nan, 0}, false, -1, -1},
    };
    // Source and target differ in format, yet the same four bytes are expected: the copy moves raw
    // bytes and converts nothing.
    for (const auto &c : cases) {
        NSBitmapImageRep *source = Bitmap(2, 2, 0);
        // No source pixel is zero, so counting the non-zero target pixels gives the number copied.
        Fill(source, {1, 1, 1, 1});
        Set(source, 0, 0, {9, 8, 7, 6});
        NSBitmapImageRep *target = Bitmap(4, 4, 3);
        EXPECT_EQ(c.ok, Bitmaps::copyBitmapDataIntoRep(source, target, c.offset)) << c.name;
        int copied = 0;
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) {
                copied += At(target, x, y) != Pixel{0, 0, 0, 0};
                if (x == c.x && y == c.y) {
                    EXPECT_EQ((Pixel{9, 8, 7, 6}), At(target, x, y)) << c.name;
                }
            }
        }
        // A whole copy covers 4 pixels. At x = -1 one column of 2 remains. Copies that are refused
        // or fall fully outside leave 0; falling outside still counts as success, while a
        // fractional or NaN offset does not.
        const int want = !c.ok || c.x == -1 ? (c.offset.x == -1 ? 2 : 0) : 4;
        EXPECT_EQ(want, copied) << c.name;
    }
    NSBitmapImageRep *rep = Bitmap(2, 2, 0);
    // Source and target must not share memory.
    EXPECT_FALSE(Bitmaps::copyBitmapDataIntoRep(rep, rep, NSPoint()));  // shared data
}

// The factor is the premultiplied source colour plus the uncovered part of its alpha, at most 255.
// For 64 with alpha 128 it is 64 + 127 = 191, and 200 × 191 / 255 = 150. For 200 with alpha 128
// the sum 327 is cut to 255, and the target stays at 200.
TEST(VMImageAdditionsTest, MultiplyingDarkensByTheSourceAndKeepsTheTargetsAlpha)
{
    NSAutoreleasePool pool;
    const struct {
        const char *name;
        int srcFormat;
        Pixel source;
        int target;
    } cases[] = {
        {"opaque black", 0, {0, 0, 0, 255}, 0},
        {"half grey, premultiplied", 0, {64, 64, 64, 128}, 150},
        {"half grey, colour above alpha", 0, {200, 200, 200, 128}, 200},
        {"half grey, not premultiplied, alpha first", 3, {128, 128, 128, 128}, 150},
        {"clear", 0, {0, 0, 0, 0}, 200},
        {"opaque white", 0, {255, 255, 255, 255}, 200},
    };
    for (const auto &c : cases) {
        NSBitmapImageRep *source = Bitmap(1, 1, c.srcFormat);
        Set(source, 0, 0, c.source);
        NSBitmapImageRep *target = Bitmap(1, 1, 1);  // alpha first
        // The odd alpha of 77 shows that the target's alpha is neither changed nor used in the
        // sum.
        Set(target, 0, 0, {77, 200, 200, 200});
        ASSERT_TRUE(Bitmaps::multiplyPixelDataIntoBitmapRep(source, target, NSPoint())) << c.name;
        EXPECT_EQ((Pixel{77, c.target, c.target, c.target}), At(target, 0, 0)) << c.name;
    }
    NSBitmapImageRep *source = Bitmap(1, 1, 0);
    NSBitmapImageRep *target = Bitmap(1, 1, 0);
    // The multiply refuses bitmaps with different colour profiles. Giving the target the source's
    // profile first is what lets the same call succeed below.
    target->setColorProfile(true, "other profile");
    EXPECT_FALSE(Bitmaps::multiplyPixelDataIntoBitmapRep(source, target, NSPoint()));
    Bitmaps::setColorProfileFromBitmap(source, target);
    EXPECT_TRUE(Bitmaps::multiplyPixelDataIntoBitmapRep(source, target, NSPoint()));
    EXPECT_FALSE(Bitmaps::multiplyPixelDataIntoBitmapRep(source, target, NSMakePoint(0, 0.25)));
}

TEST(VMImageAdditionsTest, BilinearScalingBlendsBetweenSourcePixels)
{
    NSAutoreleasePool pool;
    NSBitmapImageRep *source = Bitmap(2, 1, 0);
    Set(source, 0, 0, {0, 0, 0, 255});
    Set(source, 1, 0, {200, 200, 200, 255});
    NSBitmapImageRep *target = Bitmap(8, 1, 0);
    ASSERT_TRUE(
        Bitmaps::drawWithBilinearScalingIntoBitmapRep(source, target, NSMakeRect(0, 0, 8, 1)));
    EXPECT_TRUE(Near({0, 0, 0, 255}, At(target, 0, 0), 30));
    EXPECT_TRUE(Near({200, 200, 200, 255}, At(target, 7, 0), 30));
    // Sampling at pixel centres would put column 4 at 4.5 / 4 = 1.125 in the source, 62.5% of the
    // way from the first pixel's centre to the second's, or about 125. The wide bounds accept a
    // slightly different sampling but not a copy of either pixel.
    const Pixel middle = At(target, 4, 0);
    EXPECT_GT(middle[0], 40);
    EXPECT_LT(middle[0], 160);
    // Only the whole premultiplied target of the same format.
    EXPECT_FALSE(
        Bitmaps::drawWithBilinearScalingIntoBitmapRep(source, target, NSMakeRect(0, 0, 4, 1)));
    EXPECT_FALSE(Bitmaps::drawWithBilinearScalingIntoBitmapRep(Bitmap(2, 1, 2), Bitmap(8, 1, 2),
                                                               NSMakeRect(0, 0, 8, 1)));
    EXPECT_FALSE(Bitmaps::drawWithBilinearScalingIntoBitmapRep(source, Bitmap(8, 1, 1),
                                                               NSMakeRect(0, 0, 8, 1)));
}

// A 2 × 2 source, top row red and green, bottom row blue and white, opaque, in the format.
NSBitmapImageRep *Quad(int format)
{
    // Painted as straight RGBA first, so the colours are written once for every format. As they
    // are opaque, premultiplying leaves them alone.
    NSBitmapImageRep *rep = Bitmap(2, 2, 2);
    Set(rep, 0, 0, {255, 0, 0, 255});
    Set(rep, 1, 0, {0, 255, 0, 255});
    Set(rep, 0, 1, {0, 0, 255, 255});
    Set(rep, 1, 1, {255, 255, 255, 255});
    EXPECT_TRUE(Bitmaps::convertBitmapDataFromFormat(rep, 2, format));
    // A second bitmap is needed because the conversion leaves the declared format as it was. It
    // uses the first one's memory without copying, so the result must not be used after the pool
    // that holds the first has drained.
    return Bitmaps::imageRepWith32bitBuffer(rep->bitmapBytes(), 2, 2, format,
                                            (int)rep->bytesPerRow());
}

TEST(VMImageAdditionsTest, DrawingCopiesScalesOrDrawsAndLandsInTheTargetsFormat)
{
    NSAutoreleasePool pool;
    const Pixel clear = {0, 0, 0, 0};
    // Rects count from the bottom left, samples from the top left. The last case fills columns 2
    // and 3 over the full height, so each source pixel becomes 1 wide and 2 high, and columns 0
    // and 1 must stay clear. Interpolation 1 is none and 3 is high.
    const struct {
        const char *name;
        int srcFormat, dstFormat, interpolation;
        NSRect rect;
        int w, h;
        // Sampled top-down target pixels, in the target's format.
        std::vector<std::pair<std::pair<int, int>, Pixel>> samples;
    } cases[] = {
        {"exact copy",
         0,
         0,
         3,
         NSMakeRect(1, 1, 2, 2),
         4,
         4,
         {{{1, 1}, {255, 0, 0, 255}},
          {{2, 2}, {255, 255, 255, 255}},
          {{0, 0}, clear},
          {{3, 3}, clear}}},
        {"bilinear upscale",
         0,
         0,
         3,
         NSMakeRect(0, 0, 8, 8),
         8,
         8,
         {{{0, 0}, {255, 0, 0, 255}}, {{7, 7}, {255, 255, 255, 255}}}},
        {"drawn, no interpolation, into alpha first",
         2,
         1,
         1,
         NSMakeRect(0, 0, 4, 4),
         4,
         4,
         {{{0, 0}, {255, 255, 0, 0}},
          {{3, 0}, {255, 0, 255, 0}},
          {{0, 3}, {255, 0, 0, 255}},
          {{3, 3}, {255, 255, 255, 255}}}},
        {"drawn into a part of a non-premultiplied target",
         0,
         2,
         1,
         NSMakeRect(2, 0, 2, 4),
         4,
         4,
         {{{2, 0}, {255, 0, 0, 255}},
          {{3, 3}, {255, 255, 255, 255}},
          {{0, 0}, clear},
          {{1, 3}, clear}}},
    };
    for (const auto &c : cases) {
        NSBitmapImageRep *target = Bitmap(c.w, c.h, c.dstFormat);
        ASSERT_TRUE(Reps::drawIntoBitmapRep(Quad(c.srcFormat), target, c.rect, c.interpolation))
            << c.name;
        for (const auto &s : c.samples) {
            const Pixel got = At(target, s.first.first, s.first.second);
            // The tolerance of 8 leaves room for rounding in scaling and format changes but still
            // tells the four colours apart.
            EXPECT_TRUE(Near(s.second, got, 8))
                << c.name << " at " << s.first.first << "," << s.first.second << ": " << got[0]
                << " " << got[1] << " " << got[2] << " " << got[3];
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Reps::drawIntoBitmapRep(Quad(0), Bitmap(4, 4, 0), NSMakeRect(0, 0, nan, 4), 3));
    EXPECT_FALSE(Reps::drawIntoBitmapRep(Quad(0), Bitmap(4, 4, 0), NSMakeRect(0, 0, 0, 4), 3));
    // A rect wholly outside the target is a success with nothing to draw, unlike a NaN or an empty
    // rect.
    EXPECT_TRUE(Reps::drawIntoBitmapRep(Quad(0), Bitmap(4, 4, 0), NSMakeRect(9, 9, 2, 2), 3));
}

// The representations keep the order of the list, which matters to the choice by area tested
// below.
NSImage *ImageOfSides(const std::vector<int> &sides)
{
    std::vector<NSImageRep *> reps;
    for (int side : sides) {
        reps.push_back(Bitmap(side, side, 0));
    }
    return Images::imageWithRepresentations(reps);
}

// Among sides that cover the wanted size the smallest wins, so 48 beats 128 for 32. If none covers
// it, the largest is taken and the flag is set, as with 24. An image without representations also
// sets the flag, while an unusable size gives null without it.
TEST(VMImageAdditionsTest, TheBestRepresentationIsTheLeastOversizedElseTheLargest)
{
    NSAutoreleasePool pool;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        std::vector<int> sides;
        NSSize size;
        int chosen;  // side, 0 for nil
        bool smaller;
    } cases[] = {
        {"16, 48, 128 for 32", {16, 48, 128}, {32, 32}, 48, false},
        {"16, 24 for 32", {16, 24}, {32, 32}, 24, true},
        {"exactly 32", {128, 32, 16}, {32, 32}, 32, false},
        {"none", {}, {32, 32}, 0, true},
        {"zero size", {16}, {0, 32}, 0, false},
        {"NaN size", {16}, {nan, 32}, 0, false},
    };
    for (const auto &c : cases) {
        // An image made from an empty list is null, so the empty image has to come from `new`.
        // That one is not autoreleased and is released at the end of the round.
        NSImage *image =
            c.sides.empty() ? (new NSImage)->initWithSize(NSSize()) : ImageOfSides(c.sides);
        bool smaller = false;
        NSImageRep *rep = Images::bestImageRepForSize(image, c.size, &smaller);
        EXPECT_EQ(c.chosen, rep != nullptr ? (int)rep->size().width : 0) << c.name;
        EXPECT_EQ(c.smaller, smaller) << c.name;
        if (c.sides.empty()) {
            image->release();
        }
    }
    // By area: the exact one, else a later one between the size and the first candidate.
    NSImage *image = ImageOfSides({128, 16, 48});
    // The first candidate is 128 × 128. The later 48 × 48 has an area between 32 × 32 and that
    // one, so it takes over. 16 × 16 matches exactly in the next call, and for 300 nothing reaches
    // the size, so 128 remains.
    EXPECT_EQ(48, (int)Images::imageRepForSize(image, NSMakeSize(32, 32))->size().width);
    EXPECT_EQ(16, (int)Images::imageRepForSize(image, NSMakeSize(16, 16))->size().width);
    EXPECT_EQ(128, (int)Images::imageRepForSize(image, NSMakeSize(300, 300))->size().width);
    EXPECT_EQ(image->representations()[0], Images::bitmapImageRep(image));
    EXPECT_EQ(NSMakeSize(128, 128), image->size());
}

TEST(VMImageAdditionsTest, ScalingMakesOneBitmapOfTheSizeRoundedUp)
{
    NSAutoreleasePool pool;
    NSImage *image = Images::imageWithRepresentations({Quad(0)});
    // A fraction of a pixel is rounded up, so 10.2 gives 11 columns and no part of the wanted size
    // is cut off.
    NSImage *scaled = Images::imageByScalingToSize(image, NSMakeSize(10.2, 10), false, 3);
    ASSERT_NE(nullptr, scaled);
    ASSERT_EQ(1u, scaled->representations().size());
    auto *bitmap = static_cast<NSBitmapImageRep *>(scaled->representations()[0]);
    EXPECT_EQ(11u, bitmap->pixelsWide());
    EXPECT_EQ(10u, bitmap->pixelsHigh());
    // Keeping the aspect ratio of a square into 20 x 10 leaves clear margins at the sides.
    NSImage *fitted = Images::imageByScalingToSize(image, NSMakeSize(20, 10), true, 1);
    ASSERT_NE(nullptr, fitted);
    auto *fit = static_cast<NSBitmapImageRep *>(fitted->representations()[0]);
    // The square fits as 10 × 10 in the middle, columns 5 to 14. Column 1 is margin, and column 6
    // in row 1 lies in the red top left quarter.
    EXPECT_EQ((Pixel{0, 0, 0, 0}), At(fit, 1, 5));
    EXPECT_TRUE(Near({255, 0, 0, 255}, At(fit, 6, 1), 8));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2147483648 is 2^31, one more than a 32-bit int holds. Such a side is refused just like a
    // zero, negative or NaN one.
    for (NSSize bad : {NSMakeSize(0, 10), NSMakeSize(nan, 10), NSMakeSize(2147483648.0, 1),
                       NSMakeSize(10, -1)}) {
        EXPECT_EQ(nullptr, Images::imageByScalingToSize(image, bad, false, 3)) << bad.width;
    }
}

// Each byte goes through uint8_t first: a plain char may be signed, and 0x80 would then spread
// ones over the higher bits. The caller makes sure that four bytes are there.
uint32_t BigEndian(const std::string &b, size_t at)
{
    return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 |
           (uint32_t)(uint8_t)b[at + 2] << 8 | (uint8_t)b[at + 3];
}

// A solid opaque square of one colour, given as R, G, B, in a bitmap of format 0.
NSImage *Solid(int side, Pixel rgb)
{
    // With alpha at 255 the premultiplied bytes equal the plain colour, so the same numbers can be
    // expected after a change of format.
    NSBitmapImageRep *rep = Bitmap(side, side, 0);
    Fill(rep, {rgb[0], rgb[1], rgb[2], 255});
    return Images::imageWithRepresentations({rep});
}

// The icon family is read by its layout: "icns", the whole length, then type, length, bytes.
TEST(VMImageAdditionsTest, IconDataOfALargePictureHoldsEverySize)
{
    NSAutoreleasePool pool;
    NSData *data = Images::icnsData(Solid(512, {10, 200, 30}));
    ASSERT_NE(nullptr, data);
    const std::string bytes = NSDataBytes(data);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ("icns", bytes.substr(0, 4));
    EXPECT_EQ(bytes.size(), BigEndian(bytes, 4));
    std::vector<std::string> types;
    // At least a whole header of 8 bytes must be left before the type and length are read.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const std::string type = bytes.substr(at, 4);
        const uint32_t length = BigEndian(bytes, at + 4);
        types.push_back(type);
        const size_t side =
            std::map<std::string, size_t>{{"ic04", 16},  {"ic05", 32},  {"ic06", 48},
                                          {"ic07", 128}, {"ic08", 256}, {"ic09", 512}}[type];
        // The length includes the 8-byte header, so side 16 gives 8 + 16 × 16 × 4 = 1032. A
        // mismatch ends the test here, before a wrong length moves the position; a length of 0
        // would repeat this entry forever.
        ASSERT_EQ(8 + side * side * 4, length) << type;
        // A pixel in the middle: A, R, G, B, not premultiplied.
        const size_t middle = at + 8 + ((side / 2) * side + side / 2) * 4;
        EXPECT_TRUE(Near({255, 10, 200, 30},
                         {(uint8_t)bytes[middle], (uint8_t)bytes[middle + 1],
                          (uint8_t)bytes[middle + 2], (uint8_t)bytes[middle + 3]},
                         3))
            << type;
        at += length;
    }
    EXPECT_EQ((std::vector<std::string>{"ic04", "ic05", "ic06", "ic07", "ic08", "ic09"}), types);
    // A 100-pixel picture is too small for the two largest sizes.
    const std::string small = NSDataBytes(Images::icnsData(Solid(100, {0, 0, 0})));
    // A picture of 100 pixels is still enlarged to 128. The pixels take 79872 bytes, and five
    // headers of 8, one for the file and four for the entries, bring the total to 79912.
    EXPECT_EQ(8 + 16 * 16 * 4 + 8 + 32 * 32 * 4 + 8 + 48 * 48 * 4 + 8 + 128 * 128 * 4 + 8,
              small.size());
    // The empty list gives a null image, so this also covers null as the input.
    EXPECT_EQ(nullptr, Images::icnsData(Images::imageWithRepresentations({})));
}

// The badge is black and opaque and the page around it white, so multiplying gives pure black
// inside the badge and leaves pure white outside. That lets the exact edges be checked.
TEST(VMImageAdditionsTest, ABadgeIsMultipliedOntoTheDocumentIconAtTheTablesOffsets)
{
    NSAutoreleasePool pool;
    NSImage *badged = Images::imageByBadgingOntoGenericDocumentIcon(Solid(64, {0, 0, 0}));
    ASSERT_NE(nullptr, badged);
    // The offsets x and y count from the icon's bottom left corner, like the offsets of the copy
    // and the multiply.
    const struct {
        unsigned side, badge, x, y;
    } rows[] = {{16, 8, 4, 3}, {32, 16, 8, 7}, {48, 24, 12, 11}, {128, 64, 32, 32}};
    ASSERT_EQ(4u, badged->representations().size());  // 64 pixels are too few for 256, 512
    for (size_t i = 0; i < 4; i++) {
        auto *icon = static_cast<NSBitmapImageRep *>(badged->representations()[i]);
        const auto &r = rows[i];
        ASSERT_EQ(r.side, icon->pixelsWide());
        EXPECT_EQ(3u, icon->bitmapFormat());
        // The badge's bottom-left pixel, in top-down rows, and the page beside it.
        const int top = (int)(r.side - r.y - 1);
        // For side 16 the badge's lowest row is 16 - 3 - 1 = 12. It covers rows 5 to 12 and
        // columns 4 to 11: two opposite corners must be black, and the pixels just left of, below
        // and right of it white.
        EXPECT_EQ((Pixel{255, 0, 0, 0}), At(icon, (int)r.x, top)) << r.side;
        EXPECT_EQ((Pixel{255, 0, 0, 0}), At(icon, (int)(r.x + r.badge - 1), top - (int)r.badge + 1))
            << r.side;
        EXPECT_EQ((Pixel{255, 255, 255, 255}), At(icon, (int)r.x - 1, top)) << r.side;
        EXPECT_EQ((Pixel{255, 255, 255, 255}), At(icon, (int)r.x, top + 1)) << r.side;
        EXPECT_EQ((Pixel{255, 255, 255, 255}), At(icon, (int)(r.x + r.badge), top)) << r.side;
    }
}

// The one bitmap of a drawn image.
NSBitmapImageRep *BitmapOf(NSImage *image)
{
    // These expectations record a failure but do not stop the test, so callers check the result
    // for null before reading pixels.
    EXPECT_NE(nullptr, image);
    EXPECT_EQ(1u, image != nullptr ? image->representations().size() : 0u);
    return image != nullptr ? static_cast<NSBitmapImageRep *>(image->representations()[0])
                            : nullptr;
}

TEST(VMImageAdditionsTest, VariantsDrawTheImageAndWhatGoesOverIt)
{
    NSAutoreleasePool pool;
    // Left half opaque white, right half clear.
    NSBitmapImageRep *half = Bitmap(8, 8, 0);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 4; x++) {
            Set(half, x, y, {255, 255, 255, 255});
        }
    }
    NSImage *image = Images::imageWithRepresentations({half});

    // The darkening must follow the picture's own alpha. A plain overlay over the whole square
    // would also tint the clear half.
    NSBitmapImageRep *selected = BitmapOf(Images::selectedImage(image));
    ASSERT_NE(nullptr, selected);
    EXPECT_TRUE(Near({166, 166, 166, 255}, At(selected, 1, 4), 3));  // 255 × 0.65
    EXPECT_EQ((Pixel{0, 0, 0, 0}), At(selected, 6, 4));              // clear stays clear

    // The sampled pixel lies in the clear half of the picture, so its colour comes from the badge
    // alone.
    NSBitmapImageRep *badged = BitmapOf(Images::addBadgeWithType(image, 0x63617574));  // 'caut'
    ASSERT_NE(nullptr, badged);
    EXPECT_TRUE(Near({255, 208, 0, 255}, At(badged, 5, 4), 3))  // the warning icon's yellow
        << At(badged, 5, 4)[0] << " " << At(badged, 5, 4)[1] << " " << At(badged, 5, 4)[2];

    // The width doubles from 8 to 16, so the border between white and clear falls between columns
    // 7 and 8. Without interpolation it stays sharp, and both neighbours can be compared exactly.
    NSImage *stretched = Images::initWithImage(image, NSMakeSize(16, 4), NSImageInterpolationNone);
    NSBitmapImageRep *wide = BitmapOf(stretched);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(16u, wide->pixelsWide());
    EXPECT_EQ((Pixel{255, 255, 255, 255}), At(wide, 7, 2));
    EXPECT_EQ((Pixel{0, 0, 0, 0}), At(wide, 8, 2));
    // A zero size means no scaling and keeps the very same representations, whereas a negative
    // side gives null.
    EXPECT_EQ(image->representations(),
              Images::initWithImage(image, NSSize(), 1)->representations());
    EXPECT_EQ(nullptr, Images::initWithImage(image, NSMakeSize(-1, 4), 1));

    // A square in 40 × 20 is limited by the height: it becomes 20 × 20, with (40 - 20) / 2 = 10
    // left on each side. The scaled image below has that fitted size and not the size asked for.
    EXPECT_EQ(NSMakeRect(10, 0, 20, 20),
              Images::scaledRectForFrame(image, NSMakeRect(0, 0, 40, 20)));
    EXPECT_EQ(NSMakeSize(20, 20),
              Images::maintainAspectRatioAndScaleToSize(image, NSMakeSize(40, 20))->size());
    EXPECT_EQ(NSMakeSize(5, 5), Images::representationForSize(image, NSMakeSize(5, 5))->size());
    // An image of PNG bytes has no representations: its decoded picture stands for them, so
    // a picture drawn at another size shows it.
    {
        NSBitmapImageRep *red = NSBitmapImageRep::imageRepWithPixels(
            4, 4, std::vector<unsigned char>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                             255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                             255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                             255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                             255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                             255, 0, 0, 255});
        const std::vector<unsigned char> png = red->representationUsingType(NSBitmapImageFileTypePNG);
        NSImage *bytes = (new NSImage)->initWithData(png.data(), png.size());
        ASSERT_NE(nullptr, bytes);
        // This guards the point of the block: if the image already had a representation, the
        // decoding would not be exercised.
        ASSERT_TRUE(bytes->representations().empty());
        // The decoded picture keeps its own size of 4 × 4; the 32 asked for does not scale it.
        NSImageRep *decoded = Images::imageRepForSize(bytes, NSMakeSize(32, 32));
        ASSERT_NE(nullptr, decoded);
        EXPECT_EQ(NSMakeSize(4, 4), decoded->size());
        NSBitmapImageRep *drawn = BitmapOf(Images::representationForSize(bytes, NSMakeSize(8, 8)));
        ASSERT_NE(nullptr, drawn);
        EXPECT_EQ((Pixel{255, 0, 0, 255}), At(drawn, 4, 4));
        bytes->release();
    }
}

}  // namespace

// The image is read back from the bitmap's TIFF data: straight RGBA rows whatever the
// bitmap's format and whoever owns its memory.
TEST(VMImageAdditionsTest, ACGImageHoldsTheBitmapsPixelsAsStraightRGBA)
{
    NSAutoreleasePool pool;
    // The table stores this one colour in each format. From the premultiplied bytes the red comes
    // back as 100 × 255 / 128 = 199, which is why the comparison allows a small difference.
    const Pixel straight = {200, 100, 0, 128};
    const struct {
        int format;
        Pixel stored;
    } cases[] = {
        {2, {200, 100, 0, 128}},
        {3, {128, 200, 100, 0}},
        {0, {100, 50, 0, 128}},
        {1, {128, 100, 50, 0}},
    };
    for (const auto &c : cases) {
        for (bool callerMemory : {false, true}) {
            unsigned char buffer[2 * 3 * 4] = {};
            // The caller's buffer holds 3 rows of 2 pixels, so its rows are 8 bytes. With own
            // memory the bitmap chooses the row length, which may differ.
            NSBitmapImageRep *rep = Bitmaps::imageRepWith32bitBuffer(
                callerMemory ? buffer : nullptr, 2, 3, c.format, callerMemory ? 8 : 0);
            ASSERT_NE(nullptr, rep);
            Fill(rep, c.stored);
            // The bottom right pixel differs from the rest, so a flipped picture or a wrong row
            // length in the result would be noticed.
            Set(rep, 1, 2, {0, 0, 0, 0});
            CGImageRef image = Bitmaps::createCGImageRef(rep);
            ASSERT_NE(nullptr, image) << c.format << callerMemory;
            EXPECT_EQ(2u, CGImageGetWidth(image));
            EXPECT_EQ(3u, CGImageGetHeight(image));
            const unsigned char *p = CGImageGetRGBAData(image);
            EXPECT_TRUE(Near(Pixel(p, p + 4), straight)) << c.format << callerMemory;
            // Row 2, column 1, found with the image's own row length, which need not equal the
            // bitmap's.
            const unsigned char *last = p + 2 * CGImageGetBytesPerRow(image) + 4;
            EXPECT_EQ(Pixel(last, last + 4), (Pixel{0, 0, 0, 0})) << c.format << callerMemory;
            // The function returns a reference that belongs to the caller, so each round has to
            // release it.
            CGImageRelease(image);
        }
    }
    EXPECT_EQ(nullptr, Bitmaps::createCGImageRef(nullptr));
}

TEST(VMImageAdditionsTest, ACoreImageImageBecomesAnImageOfItsExtent)
{
    NSAutoreleasePool pool;
    // The last pixel would not survive premultiplying: 1 × 4 / 255 rounds to 0. The exact
    // comparison below therefore shows that the colours stay straight all the way.
    const unsigned char rows[] = {10, 20, 30, 255, 40, 50, 60, 128,  // top row
                                  0,  0,  0,  0,   1,  2,  3,  4};
    CGImageRef pixels = CGImageCreateWithRGBA(2, 2, rows, 8);
    NSImage *image = Images::imageWithCIImage(CIImage::imageWithCGImage(pixels));
    // The pixels are released before the new image is read, so that image has to keep what it
    // needs by itself.
    CGImageRelease(pixels);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(image->size().width, 2);
    EXPECT_EQ(image->size().height, 2);
    NSBitmapImageRep *rep = Images::bitmapImageRep(image);
    ASSERT_NE(nullptr, rep);
    EXPECT_EQ(rep->rgbaRows(), std::vector<unsigned char>(rows, rows + sizeof rows));
    EXPECT_EQ(nullptr, Images::imageWithCIImage(nullptr));
    EXPECT_EQ(nullptr, CIImage::imageWithCGImage(nullptr));
}
