// Decoded images in one plain record: PNG decoding, PNG and BMP encoding, writing encoded
// images to files, and composing several images into one.
#pragma once

#include "dynbuf.h"
#include "rect.h"
#include "vm_basic_types.h"

#define IMAGE_FLAG_BOTTOM_UP 0x1
#define IMAGE_PNG_READ_KEEP_ALPHA 0x1

enum { IMAGE_FORMAT_PNG = 0, IMAGE_FORMAT_BMP = 1 };

struct ImageInfo {
    uint32 width;
    uint32 height;
    uint32 depth;         // 8, 15, 16 or 24
    uint32 bpp;           // bits per stored pixel: 8, 16, 24 or 32
    uint32 bytesPerLine;  // a multiple of 4
    uint32 flags;
    uint32 paletteCount;
    uint32 palette[256];  // 0x00RRGGBB
    uint8 *data;          // bytesPerLine x height, owned by the record
};

struct ImageUtilPngOptions {
    int32 compressionLevel;  // 0-9; anything else keeps the encoder's default
    Bool stripAlpha;
};

Bool ImageUtil_ReadPngBuffer(ImageInfo *image, const uint8 *data, size_t length,
                             uint32 readOptions);
Bool ImageUtil_ReadPngFile(ImageInfo *image, const char *path, uint32 readOptions);
Bool ImageUtil_ConstructPngBuffer(const ImageInfo *image, const ImageUtilPngOptions *options,
                                  DynBuf *out);
Bool ImageUtil_ConstructBmpBuffer(const ImageInfo *image, DynBuf *out);
Bool ImageUtil_WritePngFile(const ImageInfo *image, const char *path,
                            const ImageUtilPngOptions *options);
Bool ImageUtil_WriteImageFile(const ImageInfo *image, const char *path, int format);
Bool ImageUtilWriteBuf(const DynBuf *buf, const char *path);
Bool ImageUtil_Combine(const ImageInfo *images, const Point *positions, uint32 count,
                       ImageInfo *out);
void ImageUtil_FreeImageData(ImageInfo *image);

// Images larger than this are refused when decoded.
#define IMAGE_MAX_DECODED_BYTES (256u << 20)
