/*
 * Copies the caller's pixel rows into one tightly packed buffer owned by a reference-counted
 * object. Creation checks the sizes, then drops any padding at the end of the source rows; the
 * getters answer 0 or null for a null image.
 */
#include "quartzImage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

struct CGImage {
    std::atomic<int> references{1};
    size_t width = 0;
    size_t height = 0;
    std::vector<unsigned char> rows;
};

CGImageRef CGImageCreateWithRGBA(size_t width, size_t height, const unsigned char *rows,
                                 size_t bytesPerRow)
{
    // The zero tests come first because the later ones divide by height. The divisions keep width
    // * 4 * height and height * bytesPerRow within size_t.
    if (width == 0 || height == 0 || rows == nullptr || width > SIZE_MAX / 4 / height ||
        bytesPerRow < width * 4 || bytesPerRow > SIZE_MAX / height) {
        return nullptr;
    }
    auto *image = new (std::nothrow) CGImage;
    if (image == nullptr) {
        return nullptr;
    }
    try {
        image->rows.resize(width * 4 * height);
    } catch (const std::bad_alloc &) {
        delete image;
        return nullptr;
    }
    image->width = width;
    image->height = height;
    for (size_t y = 0; y < height; y++) {
        // With a width of 2 and 12 bytes per source row, row 1 is read at offset 12 and written at
        // offset 8.
        memcpy(&image->rows[y * width * 4], rows + y * bytesPerRow, width * 4);
    }
    return image;
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image != nullptr) {
        image->references.fetch_add(1);
    }
    return image;
}

void CGImageRelease(CGImageRef image)
{
    // fetch_sub returns the count before the subtraction, so just the call that drops the last
    // reference sees 1 and deletes.
    if (image != nullptr && image->references.fetch_sub(1) == 1) {
        delete image;
    }
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image != nullptr ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image != nullptr ? image->height : 0;
}

size_t CGImageGetBytesPerRow(CGImageRef image)
{
    return image != nullptr ? image->width * 4 : 0;
}

const unsigned char *CGImageGetRGBAData(CGImageRef image)
{
    return image != nullptr ? image->rows.data() : nullptr;
}
