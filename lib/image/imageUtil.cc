/*
 * Writes images as BMP data, saves encoded images to files and composes several images into one.
 * The encoders fill a DynBuf, which the file writers save and then destroy; a failed encode leaves
 * the caller nothing to destroy. Combining first works out the common bounds and the output
 * format, then allocates the rows once and places each image in them. Pixel rows are padded to a
 * multiple of 4 bytes throughout, and the caller owns the pixels of a composed image.
 */
#include "imageUtil.h"

#include <stdlib.h>
#include <string.h>

#include "fileIO.h"
#include "log.h"
#include "rasterConv.h"
#include "rasterops.h"
#include "vm_assert.h"

namespace {

// Rounds up to the next multiple of 4, the row alignment that both BMP and ImageInfo require: 15
// bytes for five 24-bit pixels become 16, and 16 stays 16.
uint32 RoundedRow(uint64 bytes)
{
    return (uint32)((bytes + 3) & ~(uint64)3);
}

// Writes the low byte first whatever the host's byte order, as BMP fields need.
void PutU16(uint8 *p, uint32 v)
{
    p[0] = (uint8)v;
    p[1] = (uint8)(v >> 8);
}

void PutU32(uint8 *p, uint32 v)
{
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}

constexpr uint32 BMP_HEADERS = 14 + 40;

} // namespace

// Images of up to 8 bits keep their palette, and the rest are written as 24-bit pixels without
// alpha. A 2x2 image at 24 bits has rows of 6 bytes padded to 8, so 16 bytes of pixels and a file
// of 54 + 16 = 70 bytes.
Bool ImageUtil_ConstructBmpBuffer(const ImageInfo *image, DynBuf *out)
{
    bool indexed = image->bpp <= 8;
    uint32 outBpp = indexed ? image->bpp : 24;
    uint32 pixelBytes = indexed ? image->bpp / 8 : 3;
    uint64 rowSize64 = RoundedRow((uint64)pixelBytes * image->width);
    uint32 entries = indexed ? MIN(image->paletteCount, 256u) : 0;
    uint64 pixelBytesTotal = rowSize64 * image->height;
    uint64 fileSize = BMP_HEADERS + 4ull * entries + pixelBytesTotal;
    // The file size field has 32 bits and width and height are signed in the header, so larger
    // images can't be described and are refused before the rows are allocated.
    if (fileSize > 0xFFFFFFFFull || image->width > INT32_MAX || image->height > INT32_MAX) {
        return FALSE;
    }
    uint32 rowSize = (uint32)rowSize64;
    // Zeroed, so that row padding is 0 and an image without data comes out black. At least one
    // byte is requested because calloc(0) may return NULL, which would look like a failure.
    uint8 *rows = static_cast<uint8 *>(calloc(1, pixelBytesTotal ? pixelBytesTotal : 1));
    if (rows == NULL) {
        return FALSE;
    }
    bool bottomUp = (image->flags & IMAGE_FLAG_BOTTOM_UP) != 0;
    int32 srcDepth = Raster_EffectiveDepth(image->depth, image->bpp);
    for (uint32 i = 0; i < image->height && image->data != NULL; i++) {
        // BMP stores the bottom row first. A bottom-up source is already in that order, while a
        // top-down one is read from its last row: with height 3, output row 0 takes source row 2.
        uint32 srcRow = bottomUp ? i : image->height - 1 - i;
        const uint8 *src = image->data + (size_t)srcRow * image->bytesPerLine;
        uint8 *dst = rows + (size_t)i * rowSize;
        // These two formats already have the layout of the output, so just the pixels are copied
        // and the source's padding is left behind. Other formats are converted one row at a time.
        if (image->bpp == 8 || image->bpp == 24) {
            memcpy(dst, src, (size_t)pixelBytes * image->width);
        } else {
            Raster_ConvertPixels(dst, rowSize, 24, src, image->bytesPerLine, srcDepth, FALSE,
                                 NULL, 0, 0, 0, 0, image->width, 1);
        }
    }
    // Starts at zero because the fields not set below, compression among them, have to be 0 for
    // plain uncompressed pixels.
    uint8 header[BMP_HEADERS] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header + 2, (uint32)fileSize);
    // Pixels start after the headers and the palette: at 54 without a palette, at 54 + 4 * 256 =
    // 1078 with a full one.
    PutU32(header + 10, BMP_HEADERS + 4 * entries);
    PutU32(header + 14, 40);
    PutU32(header + 18, image->width);
    PutU32(header + 22, image->height);
    PutU16(header + 26, 1);
    PutU16(header + 28, outBpp);
    PutU32(header + 34, (uint32)pixelBytesTotal);
    PutU32(header + 46, entries);
    uint8 table[4 * 256];
    for (uint32 i = 0; i < entries; i++) {
        // Written low byte first, 0x00RRGGBB becomes the order blue, green, red, 0 that the colour
        // table uses. The mask keeps the fourth byte 0.
        PutU32(table + 4 * i, image->palette[i] & 0xFFFFFF);
    }
    DynBuf_Init(out);
    bool ok = DynBuf_Append(out, header, sizeof header) &&
              (entries == 0 || DynBuf_Append(out, table, 4 * entries)) &&
              DynBuf_Append(out, rows, pixelBytesTotal);
    free(rows);
    if (!ok) {
        DynBuf_Destroy(out);
    }
    return ok;
}

// Succeeds only when the whole buffer was written. The descriptor is closed before the results are
// examined, so each path after a successful open closes it.
Bool ImageUtilWriteBuf(const DynBuf *buf, const char *path)
{
    static const char fn[] = "ImageUtilWriteBuf";
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult res = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY);
    if (res != FILEIO_SUCCESS) {
        Warning("%s: Failed open file '%s': %s (%d)\n", fn, path, FileIO_ErrorEnglish(res), res);
        return FALSE;
    }
    size_t written = 0;
    res = FileIO_Write(&fd, buf->data, buf->size, &written);
    FileIO_Close(&fd);
    if (res != FILEIO_SUCCESS) {
        Warning("%s: Failed to write file '%s': %s (%d)\n", fn, path, FileIO_ErrorEnglish(res),
                res);
        return FALSE;
    }
    // A write can report success and still have written less, so the count is checked separately.
    if (written != buf->size) {
        Warning("%s: Wrong number of image bytes written to '%s': %s (%d)\n", fn, path,
                FileIO_ErrorEnglish(FILEIO_SUCCESS), 0);
        return FALSE;
    }
    return TRUE;
}

Bool ImageUtil_WritePngFile(const ImageInfo *image, const char *path,
                            const ImageUtilPngOptions *options)
{
    DynBuf buf;
    if (!ImageUtil_ConstructPngBuffer(image, options, &buf)) {
        return FALSE;
    }
    Bool ok = ImageUtilWriteBuf(&buf, path);
    DynBuf_Destroy(&buf);
    return ok;
}

Bool ImageUtil_WriteImageFile(const ImageInfo *image, const char *path, int format)
{
    DynBuf buf;
    Bool encoded;
    switch (format) {
    case IMAGE_FORMAT_PNG: encoded = ImageUtil_ConstructPngBuffer(image, NULL, &buf); break;
    case IMAGE_FORMAT_BMP: encoded = ImageUtil_ConstructBmpBuffer(image, &buf); break;
    // Just the two formats above have an encoder, so callers must not pass another value.
    default: NOT_IMPLEMENTED();
    }
    if (!encoded) {
        return FALSE;
    }
    Bool ok = ImageUtilWriteBuf(&buf, path);
    DynBuf_Destroy(&buf);
    return ok;
}

void ImageUtil_FreeImageData(ImageInfo *image)
{
    // Clearing the pointer makes a second call harmless. The sizes and other fields stay as they
    // were.
    if (image->data != NULL) {
        free(image->data);
        image->data = NULL;
    }
}

// Places one image into the composed rows at (x, y).
static void PlaceImage(const ImageInfo &composed, const ImageInfo &img, const ImageInfo &first,
                       bool convert, uint32 x, uint32 y)
{
    // Converted pixels come without a usable alpha value, so the placed area is set to 255
    // afterwards. Parts no image covers keep alpha 0 and stay distinguishable.
    if (convert) {
        bool indexed = first.bpp == 8;
        Raster_ConvertPixels(composed.data, composed.bytesPerLine, 32, img.data,
                             img.bytesPerLine, Raster_EffectiveDepth(first.depth, first.bpp),
                             indexed, img.palette, 0, 0, x, y, img.width, img.height);
        Raster_SetAlpha(composed.data, composed.bytesPerLine, 255, x, y, img.width, img.height);
    } else {
        Raster_CopyRect(composed.data, composed.bytesPerLine, img.data, img.bytesPerLine,
                        composed.bpp / 8, 0, 0, x, y, img.width, img.height);
    }
}

Bool ImageUtil_Combine(const ImageInfo *images, const Point *positions, uint32 count,
                       ImageInfo *out)
{
    ImageInfo composed;
    memset(&composed, 0, sizeof composed);
    // No images is not an error: the result is an empty record with no data.
    if (count == 0) {
        *out = composed;
        return TRUE;
    }
    const ImageInfo &first = images[0];
    Rect bounds = {0, 0, 0, 0};
    uint64 areas = 0;
    for (uint32 i = 0; i < count; i++) {
        // Every image is read in the first one's format: a different one is refused.
        if (images[i].depth != first.depth || images[i].bpp != first.bpp) {
            return FALSE;
        }
        Rect r;
        // Sizes are capped to the signed range before the cast, so they can't turn negative in the
        // rectangle.
        if (!Rect_SetXYWH(&r, positions[i].x, positions[i].y, (int32)MIN(images[i].width, (uint32)INT32_MAX),
                          (int32)MIN(images[i].height, (uint32)INT32_MAX))) {
            return FALSE;
        }
        Rect_Union(&bounds, &r);
        areas += (uint64)images[i].width * images[i].height;
    }
    composed.width = Rect_SaturatedWidth(&bounds);
    composed.height = Rect_SaturatedHeight(&bounds);
    // If the areas don't add up to the bounds, there are gaps or overlaps, and formats without
    // alpha move to 32 bits so gaps can be transparent. Two 100x100 images at x = 0 and x = 100
    // fill 200x100 and keep their format. With the second at x = 150 the areas give 20000 against
    // 25000, so they are converted.
    bool convert = areas != (uint64)composed.width * composed.height && first.bpp != 32;
    composed.depth = convert ? 24 : first.depth;
    composed.bpp = convert ? 32 : first.bpp;
    uint64 pitch = RoundedRow((uint64)composed.bpp / 8 * composed.width);
    uint64 total = pitch * composed.height;
    if (pitch > 0xFFFFFFFFull || total > SIZE_MAX / 2) {
        return FALSE;
    }
    composed.bytesPerLine = (uint32)pitch;
    composed.paletteCount = convert ? 0 : first.paletteCount;
    memcpy(composed.palette, first.palette, sizeof composed.palette);
    composed.data = static_cast<uint8 *>(calloc(1, total ? total : 1));
    if (composed.data == NULL) {
        return FALSE;
    }
    for (uint32 i = 0; i < count; i++) {
        if (images[i].data != NULL && images[i].width > 0 && images[i].height > 0) {
            // Positions may be negative, so they are taken relative to the top left of the bounds:
            // x = -100 with a left edge of -100 lands in column 0. The 64-bit subtraction can't
            // overflow.
            PlaceImage(composed, images[i], first, convert,
                       (uint32)((int64)positions[i].x - bounds.left),
                       (uint32)((int64)positions[i].y - bounds.top));
        }
    }
    *out = composed;
    return TRUE;
}
