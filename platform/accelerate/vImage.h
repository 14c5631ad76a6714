// Pixel work on interleaved 8-bit buffers of four channels: flipping rows, reordering
// channels, and multiplying colour by alpha or dividing it out again. Each call works row by
// row over the destination's width and height; source and destination may be the same
// buffer for everything but the vertical reflect.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uintptr_t vImagePixelCount;
typedef intptr_t vImage_Error;
typedef uint32_t vImage_Flags;

struct vImage_Buffer {
    void *data;
    vImagePixelCount height;
    vImagePixelCount width;
    size_t rowBytes;
};

enum : vImage_Flags {
    kvImageNoFlags = 0,
    kvImageDoNotTile = 16,
};

enum : vImage_Error {
    kvImageNoError = 0,
    kvImageRoiLargerThanInputBuffer = -21766,
    kvImageInvalidRowBytes = -21769,
    kvImageBufferSizeMismatch = -21771,
    kvImageNullPointerArgument = -21772,
};

// Row r of the destination becomes row height - 1 - r of the source; the buffers must not
// overlap and must have the same size.
vImage_Error vImageVerticalReflect_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            vImage_Flags flags);
// Destination channel i takes source channel permuteMap[i] (each 0 to 3).
vImage_Error vImagePermuteChannels_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            const uint8_t permuteMap[4], vImage_Flags flags);
// Colour × alpha / 255, rounded; alpha first (ARGB) or last (RGBA).
vImage_Error vImagePremultiplyData_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            vImage_Flags flags);
vImage_Error vImagePremultiplyData_RGBA8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                            vImage_Flags flags);
// Colour × 255 / alpha, rounded and at most 255; colour 0 where alpha is 0.
vImage_Error vImageUnpremultiplyData_ARGB8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                              vImage_Flags flags);
vImage_Error vImageUnpremultiplyData_RGBA8888(const vImage_Buffer *src, const vImage_Buffer *dest,
                                              vImage_Flags flags);
