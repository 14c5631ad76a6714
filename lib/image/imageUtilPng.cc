// PNG decoding and encoding through libpng. Decoder and encoder errors come back through
// libpng's error exit (setjmp); state that must survive it lives in records whose address
// libpng holds.
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include "fileIO.h"
#include "imageUtil.h"
#include "rasterConv.h"
#include "utilMem.h"

namespace {

// Decoder input: the buffer, its length and the read position.
struct ReadCursor {
    const uint8 *data;
    size_t length;
    // Never exceeds length, because the read callback checks before it advances. That keeps the
    // subtraction there from wrapping.
    size_t offset;
};

// libpng calls this for each piece of input it needs. It has to deliver exactly count bytes or not
// return.
void ImageUtilPngReadCallback(png_structp png, png_bytep out, png_size_t count)
{
    ReadCursor *cursor = static_cast<ReadCursor *>(png_get_io_ptr(png));
    if (count > cursor->length - cursor->offset) {
        // png_error jumps to the setjmp in ImageUtil_ReadPngBuffer and doesn't come back, so the
        // copy below runs only when enough bytes remain.
        png_error(png, "Read past the end of the PNG data");
    }
    memcpy(out, cursor->data + cursor->offset, count);
    cursor->offset += count;
}

// Appends to the caller's DynBuf. A failed append leaves through the encoder's error exit, and
// ImageUtil_ConstructPngBuffer then destroys the partial output.
void ImageUtilPngWriteCallback(png_structp png, png_bytep data, png_size_t count)
{
    DynBuf *buf = static_cast<DynBuf *>(png_get_io_ptr(png));
    if (!DynBuf_Append(buf, data, count)) {
        png_error(png, "Unable to append data");
    }
}

// Output goes to memory, so there is nothing to flush. Passing it keeps libpng from using its
// default, which expects a stdio file.
void FlushNothing(png_structp)
{
}

// What a decode holds, released on success and on the error exit alike.
struct Decode {
    png_structp png = NULL;
    png_infop info = NULL;
    ReadCursor *cursor = NULL;
    png_bytep *rows = NULL;
    uint8 *data = NULL;

    // Pass true once the pixels belong to the caller's image, otherwise they are freed here. The
    // other members are released either way, and those never allocated are still NULL, which free
    // accepts.
    void Release(bool keepData)
    {
        png_destroy_read_struct(&png, info ? &info : NULL, NULL);
        free(rows);
        free(cursor);
        if (!keepData) {
            free(data);
        }
        rows = NULL;
        cursor = NULL;
        data = NULL;
    }
};

// Decoded sizes past these are refused before anything is allocated for them.
constexpr uint32 MAX_DIMENSION = 65535;

// Reads the header and sets up the transformations; false for unsupported images.
bool SetUpDecode(Decode *d, ImageInfo *image, uint32 readOptions)
{
    // Has to come first: the size and colour type are unknown until the header chunks are read.
    png_read_info(d->png, d->info);
    png_uint_32 width, height;
    int bitDepth, colourType;
    png_get_IHDR(d->png, d->info, &width, &height, &bitDepth, &colourType, NULL, NULL, NULL);
    if (bitDepth == 16) {
        // Channels of 16 bits are cut to 8, because ImageInfo has no deeper format.
        png_set_strip_16(d->png);
    }
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
        image->depth = 24;
        image->bpp = 32;
        // Without the flag alpha is removed during decoding, so a pixel takes 3 bytes instead of
        // 4. The depth is 24 in both cases, as it doesn't count alpha.
        if (!(readOptions & IMAGE_PNG_READ_KEEP_ALPHA)) {
            png_set_strip_alpha(d->png);
            image->bpp = 24;
        }
        break;
    case PNG_COLOR_TYPE_RGB:
        image->depth = 24;
        image->bpp = 24;
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        if (bitDepth < 8) {
            // Spreads palette indices of 1, 2 or 4 bits to one byte each, to match the 8 bits per
            // pixel recorded below.
            png_set_packing(d->png);
        }
        image->depth = 8;
        image->bpp = 8;
        png_colorp plte = NULL;
        int entries = 0;
        if (png_get_PLTE(d->png, d->info, &plte, &entries) == PNG_INFO_PLTE) {
            image->paletteCount = (uint32)MIN(entries, 256);
            for (uint32 i = 0; i < image->paletteCount; i++) {
                image->palette[i] = (uint32)plte[i].red << 16 | (uint32)plte[i].green << 8 |
                                    plte[i].blue;
            }
        }
        break;
    }
    // What remains are the greyscale types, with or without alpha, which are refused.
    default: return false;
    }
    // libpng delivers red first, while ImageInfo rows hold blue first.
    png_set_bgr(d->png);
    png_set_interlace_handling(d->png);  // interlaced files are read whole
    // Applies the transformations chosen above to the info record. Asked earlier, the row size
    // would describe the file's format and not the decoded one.
    png_read_update_info(d->png, d->info);
    size_t rowBytes = png_get_rowbytes(d->png, d->info);
    uint64 pitch = ((uint64)rowBytes + 3) & ~(uint64)3;
    // The row size must cover the pixels that the image record promises, or later readers would
    // run past the row. At 4 bytes per pixel 8192x8192 is exactly 256 MB and still passes. One
    // more row is refused.
    if (width == 0 || height == 0 || width > MAX_DIMENSION || height > MAX_DIMENSION ||
        rowBytes < (uint64)width * image->bpp / 8 || pitch * height > IMAGE_MAX_DECODED_BYTES) {
        return false;
    }
    image->width = width;
    image->height = height;
    image->bytesPerLine = (uint32)pitch;
    image->flags = 0;
    return true;
}

} // namespace

Bool ImageUtil_ReadPngBuffer(ImageInfo *image, const uint8 *data, size_t length,
                             uint32 readOptions)
{
    if (image == NULL || data == NULL || length == 0) {
        return FALSE;
    }
    // From here on a failure leaves a zeroed record. The argument check above returns before
    // touching it.
    memset(image, 0, sizeof *image);
    if (length < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return FALSE;
    }
    // The record is on the heap, so pointers stored in it after setjmp are still valid after a
    // jump back. Locals changed in between would not be, unless volatile.
    Decode *d = static_cast<Decode *>(Util_SafeCalloc(1, sizeof(Decode)));
    d->cursor = static_cast<ReadCursor *>(Util_SafeMalloc(sizeof(ReadCursor)));
    *d->cursor = {data, length, 0};
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    d->info = d->png ? png_create_info_struct(d->png) : NULL;
    volatile bool ok = false;
    // setjmp returns 0 at first and a nonzero value when png_error jumps here. The second return
    // skips the block with ok still false, so the cleanup below serves both paths.
    if (d->info != NULL && setjmp(png_jmpbuf(d->png)) == 0) {
        png_set_read_fn(d->png, d->cursor, ImageUtilPngReadCallback);
        if (SetUpDecode(d, image, readOptions)) {
            // Zeroed, so that row padding holds no stale bytes.
            d->data = static_cast<uint8 *>(
                Util_SafeCalloc(image->height, image->bytesPerLine));
            d->rows = static_cast<png_bytep *>(
                Util_SafeMalloc(sizeof(png_bytep) * image->height));
            for (uint32 i = 0; i < image->height; i++) {
                // Each row starts at a multiple of the padded pitch. libpng writes just the
                // pixels, so the padding keeps its zeros.
                d->rows[i] = d->data + (size_t)i * image->bytesPerLine;
            }
            // Runs all the passes of an interlaced file into the same rows, which is why the rows
            // must exist in full beforehand.
            png_read_image(d->png, d->rows);
            png_read_end(d->png, NULL);
            // Handed over only after the end of the file was read too, so an error in the last
            // chunks still discards the pixels.
            image->data = d->data;
            ok = true;
        }
    }
    // On success image->data now owns the pixels, so they have to survive this call.
    d->Release(ok);
    free(d);
    if (!ok) {
        memset(image, 0, sizeof *image);
    }
    return ok;
}

Bool ImageUtil_ReadPngFile(ImageInfo *image, const char *path, uint32 readOptions)
{
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
        return FALSE;
    }
    int64 size = FileIO_GetSize(&fd);
    // A file too large to hold a decodable image is refused before it is read.
    if (size < 0 || size > (int64)IMAGE_MAX_DECODED_BYTES) {
        FileIO_Close(&fd);
        return FALSE;
    }
    // An empty file still gets a valid one-byte buffer. The decoder then refuses it because the
    // length is 0.
    uint8 *buf = static_cast<uint8 *>(Util_SafeMalloc(size > 0 ? (size_t)size : 1));
    size_t got = 0;
    FileIOResult res = FileIO_Read(&fd, buf, (size_t)size, &got);
    FileIO_Close(&fd);
    // Reaching the end early isn't treated as a failure: the decoder gets the bytes that arrived
    // and rejects them if the PNG is cut short.
    Bool ok = (res == FILEIO_SUCCESS || res == FILEIO_READ_ERROR_EOF) &&
              ImageUtil_ReadPngBuffer(image, buf, got, readOptions);
    free(buf);
    return ok;
}

namespace {

// What an encode holds, released on every way out.
struct Encode {
    png_structp png = NULL;
    png_infop info = NULL;
    png_bytep *rows = NULL;
    uint8 *converted = NULL;

    // Unlike the decoder's version it never touches the image's own pixels, just the row table and
    // the converted copy.
    void Release()
    {
        png_destroy_write_struct(&png, info ? &info : NULL);
        free(rows);
        free(converted);
    }
};

// 15/16-bit images go to the encoder as 3-byte pixels.
const uint8 *RowSource(Encode *e, const ImageInfo *image, uint32 *pitch)
{
    *pitch = image->bytesPerLine;
    // Other formats are encoded from the caller's pixels directly, without a copy.
    if (image->bpp != 16) {
        return image->data;
    }
    uint32 convertedPitch = (uint32)(((uint64)image->width * 3 + 3) & ~(uint64)3);
    // Stored in the record at once, so that an error during writing still frees it.
    e->converted = static_cast<uint8 *>(
        Util_SafeMalloc((size_t)convertedPitch * image->height));
    Raster_ConvertPixels(e->converted, convertedPitch, 24, image->data, image->bytesPerLine,
                         Raster_EffectiveDepth(image->depth, image->bpp), FALSE, NULL, 0, 0, 0,
                         0, image->width, image->height);
    *pitch = convertedPitch;
    return e->converted;
}

void WritePng(Encode *e, const ImageInfo *image, const ImageUtilPngOptions *options)
{
    bool stripAlpha = options == NULL || options->stripAlpha;
    // Palette images stay indexed, and only 32-bit images whose alpha is wanted get an alpha
    // channel. Without options alpha is dropped.
    int colourType = image->bpp <= 8    ? PNG_COLOR_TYPE_PALETTE
                     : image->bpp != 32 ? PNG_COLOR_TYPE_RGB
                     : stripAlpha       ? PNG_COLOR_TYPE_RGB
                                        : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(e->png, e->info, image->width, image->height, 8, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Levels outside 0 to 9 are ignored, which leaves libpng's default in place.
    if (options != NULL && options->compressionLevel >= 0 && options->compressionLevel <= 9) {
        png_set_compression_level(e->png, options->compressionLevel);
    }
    png_set_bgr(e->png);
    if (image->bpp <= 8) {
        png_color plte[256];
        uint32 entries = MIN(image->paletteCount, 256u);
        for (uint32 i = 0; i < entries; i++) {
            plte[i].red = (png_byte)(image->palette[i] >> 16);
            plte[i].green = (png_byte)(image->palette[i] >> 8);
            plte[i].blue = (png_byte)image->palette[i];
        }
        png_set_PLTE(e->png, e->info, plte, (int)entries);
    }
    png_write_info(e->png, e->info);
    if (image->bpp == 32 && stripAlpha) {
        // The header promises 3 channels but the rows hold 4 bytes per pixel. This makes libpng
        // skip the fourth byte of each, which would otherwise be read as colour.
        png_set_filler(e->png, 0, PNG_FILLER_AFTER);
    }
    uint32 pitch;
    const uint8 *src = RowSource(e, image, &pitch);
    bool bottomUp = (image->flags & IMAGE_FLAG_BOTTOM_UP) != 0;
    for (uint32 i = 0; i < image->height; i++) {
        // PNG stores the top row first, so a bottom-up image is turned by filling the row table
        // backwards: with height 3, source row 0 becomes output row 2. No pixels move.
        uint32 row = bottomUp ? image->height - 1 - i : i;
        // The cast is there for libpng's row type. The rows point into the caller's image or the
        // converted copy.
        e->rows[row] = const_cast<png_bytep>(src + (size_t)i * pitch);
    }
    png_write_image(e->png, e->rows);
    png_write_end(e->png, NULL);
}

} // namespace

// On TRUE the caller owns the contents of out and has to destroy them. On FALSE there is nothing
// to destroy.
Bool ImageUtil_ConstructPngBuffer(const ImageInfo *image, const ImageUtilPngOptions *options,
                                  DynBuf *out)
{
    if (image == NULL || out == NULL || image->data == NULL || image->height == 0) {
        return FALSE;
    }
    Encode *e = static_cast<Encode *>(calloc(1, sizeof(Encode)));
    if (e == NULL) {
        return FALSE;
    }
    e->rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * image->height));
    // Initialised before anything in libpng can fail, because the failure path below destroys it.
    DynBuf_Init(out);
    // Each step runs only if the one before succeeded, so a single test of info covers the row
    // table and both libpng records.
    e->png = e->rows ? png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL) : NULL;
    e->info = e->png ? png_create_info_struct(e->png) : NULL;
    volatile bool ok = false;
    if (e->info != NULL && setjmp(png_jmpbuf(e->png)) == 0) {
        png_set_write_fn(e->png, out, ImageUtilPngWriteCallback, FlushNothing);
        WritePng(e, image, options);
        ok = true;
    }
    e->Release();
    free(e);
    if (!ok) {
        // An error may come after part of the file was appended, and that part must not reach the
        // caller.
        DynBuf_Destroy(out);
    }
    return ok;
}
