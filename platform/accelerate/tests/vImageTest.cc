// Pixel work on four-channel buffers: reflecting rows, reordering channels and the alpha
// multiply and divide with their rounding.
#include <gtest/gtest.h>

#include <vector>

#include "vImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result points into the vector, which must outlive it and must not be resized meanwhile. The
// struct has height before width, the reverse of the parameters here.
vImage_Buffer Buffer(Bytes &bytes, vImagePixelCount width, vImagePixelCount height, size_t rowBytes)
{
    return vImage_Buffer{bytes.data(), height, width, rowBytes};
}

TEST(VImageTest, AReflectSwapsRowsAndLeavesRowPaddingAlone)
{
    // Two rows of one pixel, five bytes apart: the fifth byte of each row, 0xee, is padding.
    Bytes src = {1, 2, 3, 4, 0xee, 5, 6, 7, 8, 0xee};
    Bytes dst(10, 0);
    vImage_Buffer s = Buffer(src, 1, 2, 5), d = Buffer(dst, 1, 2, 5);
    ASSERT_EQ(kvImageNoError, vImageVerticalReflect_ARGB8888(&s, &d, kvImageDoNotTile));
    // The padding stays 0 because only width × 4 = 4 bytes of each row are copied.
    EXPECT_EQ((Bytes{5, 6, 7, 8, 0, 1, 2, 3, 4, 0}), dst);
    // One row against the source's two: the shared check accepts a smaller destination, so this
    // reaches the reflect's own test for equal sizes.
    vImage_Buffer tall = Buffer(dst, 1, 1, 5);
    EXPECT_EQ(kvImageBufferSizeMismatch, vImageVerticalReflect_ARGB8888(&s, &tall, 0));
}

TEST(VImageTest, ChannelsAndAlphaFollowTheirTables)
{
    // Entry i names the source channel for place i, so {3, 2, 1, 0} turns 10, 20, 30, 40 into 40,
    // 30, 20, 10.
    const uint8_t bgraToArgb[4] = {3, 2, 1, 0};
    const uint8_t argbToRgba[4] = {1, 2, 3, 0};
    const struct {
        const char *name;
        int op;  // 0 permute B,G,R,A to A,R,G,B; 1 A,R,G,B to R,G,B,A; 2 premultiply RGBA;
                 // 3 premultiply ARGB; 4 unpremultiply RGBA; 5 unpremultiply ARGB
        Bytes in, out;
    } cases[] = {
        {"BGRA to ARGB", 0, {10, 20, 30, 40}, {40, 30, 20, 10}},
        {"ARGB to RGBA", 1, {40, 30, 20, 10}, {30, 20, 10, 40}},
        {"premultiply RGBA, half", 2, {255, 128, 0, 128}, {128, 64, 0, 128}},
        {"premultiply ARGB, opaque", 3, {255, 1, 2, 3}, {255, 1, 2, 3}},
        {"premultiply ARGB, clear", 3, {0, 200, 100, 50}, {0, 0, 0, 0}},
        {"unpremultiply RGBA, half", 4, {64, 32, 0, 128}, {128, 64, 0, 128}},
        {"unpremultiply ARGB, clear", 5, {0, 9, 9, 9}, {0, 0, 0, 0}},
        {"unpremultiply ARGB, colour above alpha", 5, {10, 200, 5, 10}, {10, 255, 128, 255}},
    };
    // Worked values: premultiplying 128 by 128 gives (16384 + 127) / 255 = 64; dividing 64 by 128
    // gives (16320 + 64) / 128 = 128; colour 5 at alpha 10 gives (1275 + 5) / 10 = 128, and 200
    // there is capped at 255.
    for (const auto &c : cases) {
        Bytes bytes = c.in;
        vImage_Buffer b = Buffer(bytes, 1, 1, 4);
        // Indexed by op - 2, so the order must follow the op numbers 2 to 5.
        vImage_Error (*const alpha[])(const vImage_Buffer *, const vImage_Buffer *,
                                      vImage_Flags) = {
            vImagePremultiplyData_RGBA8888, vImagePremultiplyData_ARGB8888,
            vImageUnpremultiplyData_RGBA8888, vImageUnpremultiplyData_ARGB8888};
        // The same buffer is source and destination, so each case also covers working in place.
        const vImage_Error error =
            c.op < 2 ? vImagePermuteChannels_ARGB8888(&b, &b, c.op == 0 ? bgraToArgb : argbToRgba,
                                                      kvImageDoNotTile)
                     : alpha[c.op - 2](&b, &b, kvImageDoNotTile);
        ASSERT_EQ(kvImageNoError, error) << c.name;
        EXPECT_EQ(c.out, bytes) << c.name;
    }
}

TEST(VImageTest, BadBuffersAreRefused)
{
    Bytes bytes(16, 0);
    vImage_Buffer narrow = Buffer(bytes, 2, 2, 7);  // fewer than 4 × width bytes a row
    vImage_Buffer ok = Buffer(bytes, 2, 2, 8);
    // Its two rows would need 24 bytes and the vector has 16, so the call must refuse before it
    // touches a pixel.
    vImage_Buffer big = Buffer(bytes, 3, 2, 12);
    vImage_Buffer none = {nullptr, 1, 1, 4};
    EXPECT_EQ(kvImageInvalidRowBytes, vImagePremultiplyData_RGBA8888(&narrow, &narrow, 0));
    EXPECT_EQ(kvImageRoiLargerThanInputBuffer, vImagePremultiplyData_RGBA8888(&ok, &big, 0));
    // The source is also smaller than the destination here; the expected code shows that the null
    // check comes first.
    EXPECT_EQ(kvImageNullPointerArgument, vImageUnpremultiplyData_ARGB8888(&none, &ok, 0));
    EXPECT_EQ(kvImageNullPointerArgument, vImagePermuteChannels_ARGB8888(&ok, &ok, nullptr, 0));
}

}  // namespace
