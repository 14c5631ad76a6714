/*
 * Checks a pair of four-channel buffers and then writes the destination from the source, one pixel
 * or one row at a time. The permute and the four alpha calls go through EachPixel, which runs
 * Check and hands a function each pixel; Alpha supplies that function from Premultiplied or
 * Unpremultiplied and the place of the alpha byte. The vertical reflect runs Check itself and
 * copies whole rows. An error is returned before any destination byte is written, no state is kept
 * between calls, and the flags are ignored.
 */
#include "vImage.h"

#include <string.h>

#include <algorithm>

namespace {

// The checks every call shares: both buffers present, rows of four bytes a pixel, and a
// source at least as large as the destination.
vImage_Error Check(const vImage_Buffer *src, const vImage_Buffer *dest)
{
    if (src == nullptr || dest == nullptr || src->data == nullptr || dest->data == nullptr) {
        return kvImageNullPointerArgument;
    }
    // The widths are limited first so that width * 4 cannot wrap: with a 64-bit size, a width of
    // 2^62 would multiply to 0 and pass for any rowBytes.
    if (src->width > SIZE_MAX / 4 || dest->width > SIZE_MAX / 4 || src->rowBytes < src->width * 4 ||
        dest->rowBytes < dest->width * 4) {
        return kvImageInvalidRowBytes;
    }
    // A smaller destination is accepted; EachPixel then reads only the top left part of the
    // source.
    if (src->width < dest->width || src->height < dest->height) {
        return kvImageRoiLargerThanInputBuffer;
    }
    return kvImageNoError;
}

uint8_t *Row(const vImage_Buffer *b, vImagePixelCount r)
{
    // Rows are rowBytes apart, which may be more than width * 4. The loops stop at the width, so
    // padding is left as it was.
    return static_cast<uint8_t *>(b->data) + r * b->rowBytes;
}

// Calls fn(source pixel, destination pixel) for every pixel of the destination.
template <typename Fn>
vImage_Error EachPixel(const vImage_Buffer *src, const vImage_Buffer *dest, Fn fn)
{
    const vImage_Error error = Check(src, dest);
    if (error != kvImageNoError) {
        return error;
    }
    for (vImagePixelCount r = 0; r < dest->height; r++) {
        const uint8_t *s = Row(src, r);
        uint8_t *d = Row(dest, r);
        for (vImagePixelCount c = 0; c < dest->width; c++, s += 4, d += 4) {
            // The copy is what allows working in place: reversing the channels writes d[0] before
            // d[3] has read s[0], which would otherwise be the same byte.
            uint8_t pixel[4];
            memcpy(pixel, s, 4);
            fn(pixel, d);
        }
    }
    return kvImageNoError;
}

uint8_t Premultiplied(uint8_t c, uint8_t a)
{
    // Adding 127 rounds to the nearest value: 128 at alpha 128 gives 16511 / 255 = 64. Alpha 255
    // leaves the colour unchanged.
    return (uint8_t)((c * a + 127) / 255);
}

uint8_t Unpremultiplied(uint8_t c, uint8_t a)
{
    // Alpha 0 is answered first because it would be a division by zero. Adding a / 2 rounds, and
    // the cap must come before the cast: 200 at alpha 10 gives 5100, which does not fit a byte.
    return a == 0 ? 0 : (uint8_t)std::min(255, (c * 255 + a / 2) / a);
}

// Alpha at byte `alpha`, colour in the other three.
template <uint8_t (*Op)(uint8_t, uint8_t)>
vImage_Error Alpha(const vImage_Buffer *src, const vImage_Buffer *dest, int alpha)
{
    return EachPixel(src, dest, [alpha](const uint8_t *s, uint8_t *d) {
        for (int i = 0; i < 4; i++) {
            d[i] = i == alpha ? s[i] : Op(s[i], s[alpha]);
        }
    });
}

}  // namespace

vImage_Error vImageVerticalReflect_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            vImage_Flags)
{
    const vImage_Error error = Check(src, dest);
    if (error != kvImageNoError) {
        return error;
    }
    // Check lets a smaller destination through, but the reflect pairs rows from opposite ends and
    // so needs equal sizes.
    if (src->width != dest->width || src->height != dest->height) {
        return kvImageBufferSizeMismatch;
    }
    for (vImagePixelCount r = 0; r < dest->height; r++) {
        // With three rows, row 0 takes row 2. In place, the early copies would overwrite rows that
        // are still to be read.
        memcpy(Row(dest, r), Row(src, src->height - 1 - r), dest->width * 4);
    }
    return kvImageNoError;
}

vImage_Error vImagePermuteChannels_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            const uint8_t permuteMap[4], vImage_Flags)
{
    if (permuteMap == nullptr) {
        return kvImageNullPointerArgument;
    }
    uint8_t map[4];
    for (int i = 0; i < 4; i++) {
        // The mask keeps the index inside the pixel: an entry of 5 acts as 1.
        map[i] = permuteMap[i] & 3;
    }
    return EachPixel(src, dest, [&map](const uint8_t *s, uint8_t *d) {
        for (int i = 0; i < 4; i++) {
            d[i] = s[map[i]];
        }
    });
}

vImage_Error vImagePremultiplyData_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            vImage_Flags)
{
    // The last argument is the alpha byte's place in the pixel: 0 for ARGB, 3 for RGBA.
    return Alpha<Premultiplied>(src, dest, 0);
}

vImage_Error vImagePremultiplyData_RGBA8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            vImage_Flags)
{
    return Alpha<Premultiplied>(src, dest, 3);
}

vImage_Error vImageUnpremultiplyData_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                              vImage_Flags)
{
    return Alpha<Unpremultiplied>(src, dest, 0);
}

vImage_Error vImageUnpremultiplyData_RGBA8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                              vImage_Flags)
{
    return Alpha<Unpremultiplied>(src, dest, 3);
}
