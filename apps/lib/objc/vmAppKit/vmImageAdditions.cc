/*
 * Makes, converts, combines and scales 32-bit bitmaps and builds images from them, up to badged
 * document icons and icon-family data. Much of the work passes through imageRepWith32bitBuffer,
 * which makes a bitmap, and drawIntoBitmapRep, which fills it by plain copy, bilinear scaling or a
 * graphics context; imageWithRepresentations then wraps the bitmaps in an image. Sources are
 * picked by bestImageRepForSize or imageRepForSize. The table iconRows is shared state:
 * initializeDocumentIconTemplate fills in its document icons before the badging reads them.
 * Failures give nil or false, often with a warning in the log.
 */
#include "vmImageAdditions.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string>

#include "appKitDrawing.h"
#include "appKitPasteboard.h"
#include "appKitWorkspace.h"
#include "iconFamily.h"
#include "log.h"
#include "rasterScale.h"
#include "rasterops.h"
#include "vImage.h"
#include "vmLayout.h"

namespace {

const char kCreate[] =
    "+[NSBitmapImageRep(VMAppKitAdditions) "
    "imageRepWith32bitBuffer:pixelsWide:pixelsHigh:bitmapFormat:bytesPerRow:]";
const char kFlipped[] =
    "+[NSBitmapImageRep(VMAppKitAdditions) "
    "imageRepFromFlippedBGRABuffer:pixelsWide:pixelsHigh:bytesPerRow:]";
const char kRawIcons[] = "+[NSImage(VMAppKitAdditions) imageWithRawIcons:]";
const char kConvert[] =
    "-[NSBitmapImageRep(VMAppKitAdditions) convertBitmapDataFromFormat:toFormat:]";
const char kCopy[] = "-[NSBitmapImageRep(VMAppKitAdditions) copyBitmapDataIntoRep:offset:]";
const char kMultiply[] =
    "-[NSBitmapImageRep(VMAppKitAdditions) multiplyPixelDataIntoBitmapRep:offset:]";
const char kScale[] =
    "-[NSBitmapImageRep(VMAppKitAdditions) drawWithBilinearScalingIntoBitmapRep:targetRect:]";
const char kDraw[] = "-[NSImageRep(VMAppKitAdditions) drawIntoBitmapRep:targetRect:interpolation:]";
const char kScaleImage[] =
    "-[NSImage(VMAppKitAdditions) imageByScalingToSize:keepAspectRatio:interpolation:]";

using Bitmaps = NSBitmapImageRepVMAppKitAdditions;
using Reps = NSImageRepVMAppKitAdditions;

std::string Describe(const NSObject *object)
{
    return object != nullptr ? object->description() : "(null)";
}

std::string PointString(NSPoint p)
{
    char text[96];
    snprintf(text, sizeof text, "{%g, %g}", p.x, p.y);
    return text;
}

std::string SizeString(NSSize s)
{
    char text[96];
    snprintf(text, sizeof text, "{%g, %g}", s.width, s.height);
    return text;
}

std::string RectString(NSRect r)
{
    char text[160];
    snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width,
             r.size.height);
    return text;
}

bool IsBitmap(const NSImageRep *rep)
{
    return rep != nullptr && rep->isKindOfClass(NSBitmapImageRep::Class());
}

const NSBitmapImageRep *AsBitmap(const NSImageRep *rep)
{
    return IsBitmap(rep) ? static_cast<const NSBitmapImageRep *>(rep) : nullptr;
}

// Whether the two bitmaps' pixel memory overlaps.
bool ShareData(const NSBitmapImageRep *a, const NSBitmapImageRep *b)
{
    // Each bitmap covers a half-open range of bytesPerRow times height bytes, so two that merely
    // touch do not overlap. Comparing integers avoids ordering pointers into unrelated blocks.
    // Neither argument may be null, so callers test that first.
    const uintptr_t a0 = (uintptr_t)a->bitmapBytes();
    const uintptr_t b0 = (uintptr_t)b->bitmapBytes();
    const uintptr_t a1 = a0 + a->bytesPerRow() * a->pixelsHigh();
    const uintptr_t b1 = b0 + b->bytesPerRow() * b->pixelsHigh();
    return a0 < b1 && b0 < a1;
}

// A finite whole offset; parts beyond int's range are handled by the 64-bit placement.
bool WholeOffset(NSPoint offset)
{
    return std::isfinite(offset.x) && std::isfinite(offset.y) && offset.x == floor(offset.x) &&
           offset.y == floor(offset.y);
}

// Where a source of w × h lands in the target's top-down rows at a bottom-up offset, clipped
// to the target: the target's first column and row, the source's, and the size. Offsets far
// outside any int intersect nothing.
struct Placement {
    int64_t x, y, srcX, srcY, w, h;
};

bool Place(const NSBitmapImageRep *source, const NSBitmapImageRep *target, NSPoint offset,
           Placement &out)
{
    // Within this bound a whole double converts to int64_t exactly; casting one that int64_t
    // cannot hold would be undefined.
    const double limit = 1e15;
    if (fabs(offset.x) > limit || fabs(offset.y) > limit) {
        return false;
    }
    const int64_t x0 = (int64_t)offset.x;
    // Turns the bottom-up offset into a top-down row: a 24-high badge at height 11 in a 48-high
    // icon starts at row 48 - 24 - 11 = 13.
    const int64_t y0 = (int64_t)target->pixelsHigh() - source->pixelsHigh() - (int64_t)offset.y;
    const int64_t left = std::max<int64_t>(x0, 0);
    const int64_t top = std::max<int64_t>(y0, 0);
    const int64_t right = std::min<int64_t>(x0 + source->pixelsWide(), target->pixelsWide());
    const int64_t bottom = std::min<int64_t>(y0 + source->pixelsHigh(), target->pixelsHigh());
    if (right <= left || bottom <= top) {
        return false;
    }
    // What the clip cuts off at the left and top is skipped in the source. A 4 × 4 source at (-1,
    // 8) in a 10 × 10 target has x0 = -1 and y0 = -2, so target column 0, row 0 takes source
    // column 1, row 2, for 3 × 2 pixels.
    out = Placement{left, top, left - x0, top - y0, right - left, bottom - top};
    return true;
}

// Describes the rep's own memory without copying it, so vImage calls that write to the result
// change the bitmap in place. vImage_Buffer lists the height before the width.
vImage_Buffer BufferOf(const NSBitmapImageRep *rep)
{
    return vImage_Buffer{rep->bitmapBytes(), rep->pixelsHigh(), rep->pixelsWide(),
                         rep->bytesPerRow()};
}

}  // namespace

NSImage *NSAttributedStringVMAppKitAdditions::firstImage(const NSAttributedString *text)
{
    if (text == nullptr || text->attachments().empty()) {
        return nullptr;
    }
    // Only the first attachment counts, even if it has no image and a later one has.
    return text->attachments().front()->image();
}

// Makes an autoreleased RGB bitmap with alpha, 8 bits a sample. With a buffer, the bitmap works
// directly on the caller's memory, which must outlive its use; with a null buffer and bytesPerRow
// 0 it gets memory of its own. drawIntoBitmapRep and icnsData rely on the first form, where what
// is drawn lands in the buffer given.
NSBitmapImageRep *NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(unsigned char *buffer,
                                                                             int width, int height,
                                                                             int format,
                                                                             int bytesPerRow)
{
    const bool rowsGiven = buffer != nullptr || bytesPerRow != 0;
    // format is 0 to 3, combining the flags for alpha first and for colours not premultiplied.
    // Dividing bytesPerRow instead of multiplying the width avoids overflow: 10 pixels need 40
    // bytes, and 39 / 4 = 9 is refused. A row length of 0 is accepted only without a buffer.
    if (width <= 0 || height <= 0 || format < 0 || format >= 4 ||
        (rowsGiven && (bytesPerRow <= 0 || bytesPerRow / 4 < width))) {
        Warning(
            "%s: invalid bitmap creation parameters: buffer=%p, width=%d, height=%d, "
            "format=%d, bytesPerRow=%d\n",
            kCreate, (void *)buffer, width, height, format, bytesPerRow);
        return nullptr;
    }
    NSBitmapImageRep *rep = (new NSBitmapImageRep)
                                ->initWithBitmapDataPlanes(buffer, width, height, 8, 4, true, false,
                                                           NSCalibratedRGBColorSpace,
                                                           (unsigned)format, bytesPerRow, 32);
    if (rep == nullptr) {
        Warning(
            "%s: could not create bitmap with parameters: buffer=%p, width=%d, height=%d, "
            "format=%d, bytesPerRow=%d\n",
            kCreate, (void *)buffer, width, height, format, bytesPerRow);
        return nullptr;
    }
    return static_cast<NSBitmapImageRep *>(rep->autorelease());
}

NSBitmapImageRep *NSBitmapImageRepVMAppKitAdditions::imageRepFromFlippedBGRABuffer(
    const unsigned char *buffer, int width, int height, int bytesPerRow)
{
    if (buffer == nullptr || width <= 0 || height <= 0 || bytesPerRow / 4 < width) {
        Warning(
            "%s: invalid BGRA bitmap parameters: buffer=%p, width=%d, height=%d, "
            "bytesPerRow=%d\n",
            kFlipped, (const void *)buffer, width, height, bytesPerRow);
        return nullptr;
    }
    NSBitmapImageRep *rep = imageRepWith32bitBuffer(
        nullptr, width, height, NSBitmapFormatAlphaFirst | NSBitmapFormatAlphaNonpremultiplied, 0);
    if (rep == nullptr) {
        return nullptr;
    }
    // The copy into the new bitmap and the vertical flip are one step that only reads the caller's
    // buffer, which is why its const can be cast away. The reordering after it works in place on
    // the new bitmap.
    const vImage_Buffer src = {const_cast<unsigned char *>(buffer), (vImagePixelCount)height,
                               (vImagePixelCount)width, (size_t)bytesPerRow};
    const vImage_Buffer dst = BufferOf(rep);
    vImage_Error error = vImageVerticalReflect_ARGB8888(&src, &dst, kvImageDoNotTile);
    if (error != kvImageNoError) {
        Warning("%s: could not flip bitmap vertically, vImage error %d\n", kFlipped, (int)error);
        return nullptr;
    }
    // Each entry names the source byte for that place: the blue, green, red and alpha bytes 10,
    // 20, 30, 255 become 255, 30, 20, 10, the alpha-first order the bitmap was made with. The
    // colours are taken as not premultiplied.
    const uint8_t bgraToArgb[4] = {3, 2, 1, 0};
    error = vImagePermuteChannels_ARGB8888(&dst, &dst, bgraToArgb, kvImageDoNotTile);
    if (error != kvImageNoError) {
        Warning("%s: could not convert bitmap byte order, vImage error %d\n", kFlipped, (int)error);
        return nullptr;
    }
    return rep;
}

// False for null and for a rep that is no bitmap, so callers use it as their null check and read
// the bitmap's fields only after it.
bool NSBitmapImageRepVMAppKitAdditions::is32bitNonPlanarRGBWithAlpha(const NSImageRep *rep)
{
    const NSBitmapImageRep *bitmap = AsBitmap(rep);
    return bitmap != nullptr && bitmap->bitsPerPixel() == 32 && bitmap->samplesPerPixel() == 4 &&
           !bitmap->isPlanar() && bitmap->hasAlpha();
}

bool NSBitmapImageRepVMAppKitAdditions::colorProfileMatchesBitmap(const NSBitmapImageRep *rep,
                                                                  const NSBitmapImageRep *other)
{
    return rep->colorSpaceName() == other->colorSpaceName() &&
           rep->hasColorProfile() == other->hasColorProfile() &&
           rep->colorProfile() == other->colorProfile();
}

void NSBitmapImageRepVMAppKitAdditions::setColorProfileFromBitmap(NSBitmapImageRep *rep,
                                                                  const NSBitmapImageRep *other)
{
    rep->setColorProfile(other->hasColorProfile(), other->colorProfile());
}

// Rewrites the pixels in place and leaves the rep's own bitmapFormat as it is: the two arguments
// alone say what the bytes are and what they become. drawIntoBitmapRep uses this on a bitmap that
// may share the target's memory under another format.
bool NSBitmapImageRepVMAppKitAdditions::convertBitmapDataFromFormat(NSBitmapImageRep *rep,
                                                                    int srcFormat, int dstFormat)
{
    if (srcFormat < 0 || srcFormat >= 4 || dstFormat < 0 || dstFormat >= 4 ||
        !is32bitNonPlanarRGBWithAlpha(rep) || rep->bytesPerRow() / 4 < rep->pixelsWide() ||
        rep->bitmapBytes() == nullptr) {
        Warning(
            "%s: invalid bitmap conversion parameters: srcFormat=%d, dstFormat=%d, "
            "bitmap: %s\n",
            kConvert, srcFormat, dstFormat, Describe(rep).c_str());
        return false;
    }
    if (srcFormat == dstFormat) {
        return true;
    }
    const vImage_Buffer buffer = BufferOf(rep);
    // The alpha arithmetic comes first, while the bytes are still in source order, and the
    // reordering follows. From format 3 to 0 the bytes 51, 255, 0, 100 are premultiplied to 51,
    // 51, 0, 20 and then permuted to 51, 0, 20, 51, with alpha last.
    const bool srcAlphaFirst = (srcFormat & NSBitmapFormatAlphaFirst) != 0;
    const bool srcPlain = (srcFormat & NSBitmapFormatAlphaNonpremultiplied) != 0;
    const bool dstPlain = (dstFormat & NSBitmapFormatAlphaNonpremultiplied) != 0;
    vImage_Error error = kvImageNoError;
    if (srcPlain && !dstPlain) {
        error = srcAlphaFirst ? vImagePremultiplyData_ARGB8888(&buffer, &buffer, kvImageDoNotTile)
                              : vImagePremultiplyData_RGBA8888(&buffer, &buffer, kvImageDoNotTile);
    } else if (!srcPlain && dstPlain) {
        error = srcAlphaFirst
                    ? vImageUnpremultiplyData_ARGB8888(&buffer, &buffer, kvImageDoNotTile)
                    : vImageUnpremultiplyData_RGBA8888(&buffer, &buffer, kvImageDoNotTile);
    }
    if (error == kvImageNoError && srcAlphaFirst != ((dstFormat & NSBitmapFormatAlphaFirst) != 0)) {
        const uint8_t fromAlphaFirst[4] = {1, 2, 3, 0};
        const uint8_t fromAlphaLast[4] = {3, 0, 1, 2};
        error = vImagePermuteChannels_ARGB8888(
            &buffer, &buffer, srcAlphaFirst ? fromAlphaFirst : fromAlphaLast, kvImageDoNotTile);
    }
    if (error != kvImageNoError) {
        Warning(
            "%s: got vImage error %d while converting bitmap with parameters: srcFormat=%d, "
            "dstFormat=%d, bitmap: %s\n",
            kConvert, (int)error, srcFormat, dstFormat, Describe(rep).c_str());
        return false;
    }
    return true;
}

// Moves the bytes as they are and does not compare the formats, so the caller must make them
// equal; drawIntoBitmapRep does so by working in the source's format or by converting first. The
// offset counts from the target's bottom left corner, and parts outside are cut off. An offset
// that misses the target altogether copies nothing and still returns true.
bool NSBitmapImageRepVMAppKitAdditions::copyBitmapDataIntoRep(const NSBitmapImageRep *rep,
                                                              NSBitmapImageRep *target,
                                                              NSPoint offset)
{
    if (!WholeOffset(offset) || !is32bitNonPlanarRGBWithAlpha(rep) ||
        !is32bitNonPlanarRGBWithAlpha(target) || ShareData(rep, target)) {
        Warning("%s: invalid bitmap copy parameters: offset=%s, source=%s, target=%s\n", kCopy,
                PointString(offset).c_str(), Describe(rep).c_str(), Describe(target).c_str());
        return false;
    }
    Placement p;
    if (!Place(rep, target, offset, p)) {
        return true;
    }
    Raster_CopyRect(target->bitmapBytes(), (uint32)target->bytesPerRow(), rep->bitmapBytes(),
                    (uint32)rep->bytesPerRow(), 4, (uint32)p.srcX, (uint32)p.srcY, (uint32)p.x,
                    (uint32)p.y, (uint32)p.w, (uint32)p.h);
    return true;
}

// Multiplies the target's colours by the source's, weighted by the source's alpha: white or clear
// source pixels leave the target alone, and opaque black ones turn it black. The target's alpha is
// not written, so a clear pixel stays clear.
bool NSBitmapImageRepVMAppKitAdditions::multiplyPixelDataIntoBitmapRep(const NSBitmapImageRep *rep,
                                                                       NSBitmapImageRep *target,
                                                                       NSPoint offset)
{
    if (!WholeOffset(offset) || rep == nullptr || target == nullptr ||
        rep->bitmapBytes() == nullptr || target->bitmapBytes() == nullptr ||
        ShareData(rep, target) || !is32bitNonPlanarRGBWithAlpha(rep) ||
        !is32bitNonPlanarRGBWithAlpha(target) || !colorProfileMatchesBitmap(rep, target)) {
        Warning("%s: invalid parameters: offset=%s, source=%s, target=%s\n", kMultiply,
                PointString(offset).c_str(), Describe(rep).c_str(), Describe(target).c_str());
        return false;
    }
    Placement p;
    if (!Place(rep, target, offset, p)) {
        return true;
    }
    const bool srcFirst = (rep->bitmapFormat() & NSBitmapFormatAlphaFirst) != 0;
    const bool srcPlain = (rep->bitmapFormat() & NSBitmapFormatAlphaNonpremultiplied) != 0;
    const bool dstFirst = (target->bitmapFormat() & NSBitmapFormatAlphaFirst) != 0;
    for (int64_t j = 0; j < p.h; j++) {
        const unsigned char *s =
            rep->bitmapBytes() + (size_t)(p.srcY + j) * rep->bytesPerRow() + (size_t)p.srcX * 4;
        unsigned char *d =
            target->bitmapBytes() + (size_t)(p.y + j) * target->bytesPerRow() + (size_t)p.x * 4;
        for (int64_t i = 0; i < p.w; i++, s += 4, d += 4) {
            const unsigned a = srcFirst ? s[0] : s[3];
            if (a == 0) {
                continue;
            }
            const unsigned char *k = srcFirst ? s + 1 : s;
            unsigned char *b = dstFirst ? d + 1 : d;
            for (int c = 0; c < 3; c++) {
                unsigned kc = k[c];
                // Brings the colour to premultiplied form. Limiting it to the alpha keeps a - kc
                // from wrapping round, as both are unsigned. For a colour of 100 that is not
                // premultiplied and an alpha of 128, kc is 50; a target value of 200 then loses
                // (200 * 78 + 127) / 255 = 61 and ends at 139.
                kc = srcPlain ? (kc * a + 127) / 255 : std::min(kc, a);
                b[c] = (unsigned char)(b[c] - (b[c] * (a - kc) + 127) / 255);
            }
        }
    }
    return true;
}

CGImageRef NSBitmapImageRepVMAppKitAdditions::createCGImageRef(NSBitmapImageRep *rep)
{
    try {
        // The pixels go out as TIFF and are decoded again, so the image is made from RGBA rows of
        // width times 4 bytes, not from the rep's own layout. A standard exception on the way
        // counts as failure and gives null.
        const std::string tiff = NSDataBytes(NSBitmapTIFFRepresentation(rep));
        if (tiff.empty()) {
            return nullptr;
        }
        NSBitmapImageRep *first =
            NSBitmapImageRep::imageRepWithImage(NSImageFromTIFF(tiff.data(), tiff.size()));
        const std::vector<unsigned char> rows =
            first != nullptr ? first->rgbaRows() : std::vector<unsigned char>();
        if (rows.empty()) {
            return nullptr;
        }
        return CGImageCreateWithRGBA(first->pixelsWide(), first->pixelsHigh(), rows.data(),
                                     size_t(first->pixelsWide()) * 4);
    } catch (const std::exception &) {
        return nullptr;
    }
}

bool NSBitmapImageRepVMAppKitAdditions::drawWithBilinearScalingIntoBitmapRep(
    const NSBitmapImageRep *rep, NSBitmapImageRep *target, NSRect rect)
{
    // The order guards the reads: target is tested before its size, and rep before its format. The
    // rect has to be the whole target, so it serves only to set the factors. Premultiplied colours
    // are required because blending neighbours would otherwise let the colour of clear pixels
    // bleed into the edges.
    const bool ok = VMRectIsValid(rect) && target != nullptr &&
                    VMRectIsValid(NSMakeRect(0, 0, target->pixelsWide(), target->pixelsHigh())) &&
                    rect == NSMakeRect(0, 0, target->pixelsWide(), target->pixelsHigh()) &&
                    is32bitNonPlanarRGBWithAlpha(rep) && is32bitNonPlanarRGBWithAlpha(target) &&
                    colorProfileMatchesBitmap(rep, target) &&
                    rep->bitmapFormat() == target->bitmapFormat() &&
                    (rep->bitmapFormat() & NSBitmapFormatAlphaNonpremultiplied) == 0;
    if (!ok) {
        Warning("%s: invalid bitmap scale parameters: rect=%s, source=%s, target=%s\n", kScale,
                RectString(rect).c_str(), Describe(rep).c_str(), Describe(target).c_str());
        return false;
    }
    const int32 w = (int32)target->pixelsWide();
    const int32 h = (int32)target->pixelsHigh();
    if (!Raster_Scale(target->bitmapBytes(), (int32)target->bytesPerRow(), 32, 32, w, h, 0, 0, w, h,
                      rep->bitmapBytes(), (int32)rep->bytesPerRow(), 32, 32,
                      (int32)rep->pixelsWide(), (int32)rep->pixelsHigh(),
                      rect.size.width / rep->pixelsWide(), rect.size.height / rep->pixelsHigh(),
                      1)) {
        Warning("%s: error scaling bitmap: rect=%s, source=%s, target=%s\n", kScale,
                RectString(rect).c_str(), Describe(rep).c_str(), Describe(target).c_str());
        return false;
    }
    return true;
}

// Pixels for a bitmap, but the rep's own size for other kinds, so the two can be in different
// units. rep must not be null.
NSSize NSImageRepVMAppKitAdditions::pixelSize(const NSImageRep *rep)
{
    const NSBitmapImageRep *bitmap = AsBitmap(rep);
    return bitmap != nullptr ? NSMakeSize(bitmap->pixelsWide(), bitmap->pixelsHigh()) : rep->size();
}

// Draws the picture scaled to fill rect. Pixels are copied when the sizes match, scaled bilinearly
// when a suitable bitmap is enlarged to the whole target, and otherwise drawn through a graphics
// context. If the chosen way needs another pixel format than the target's, the work is done in the
// bitmap w and converted afterwards.
bool NSImageRepVMAppKitAdditions::drawIntoBitmapRep(const NSImageRep *rep, NSBitmapImageRep *target,
                                                    NSRect rect, int interpolation)
{
    if (rep == nullptr || !Bitmaps::is32bitNonPlanarRGBWithAlpha(target) || !VMRectIsValid(rect) ||
        !VMRectIsValid(NSMakeRect(0, 0, target->pixelsWide(), target->pixelsHigh()))) {
        Warning("%s: Invalid target for drawing into: rect %s, target %s\n", kDraw,
                RectString(rect).c_str(), Describe(target).c_str());
        return false;
    }
    const NSRect whole = NSMakeRect(0, 0, target->pixelsWide(), target->pixelsHigh());
    // NSIntegralRect grows outwards to whole pixels, so clip also covers pixels the rect only
    // touches. A rect wholly outside the target counts as success with nothing drawn.
    const NSRect clip = NSIntersectionRect(NSIntegralRect(rect), whole);
    if (NSIsEmptyRect(clip)) {
        return true;
    }
    const unsigned premultipliedTarget =
        target->bitmapFormat() & ~NSBitmapFormatAlphaNonpremultiplied;
    const NSBitmapImageRep *source = AsBitmap(rep);
    if (source != nullptr && (!Bitmaps::is32bitNonPlanarRGBWithAlpha(source) ||
                              !Bitmaps::colorProfileMatchesBitmap(source, target))) {
        source = nullptr;
    }
    const NSSize pixels = pixelSize(rep);
    const bool exact = source != nullptr && rect.size == pixels && rect == NSIntegralRect(rect);
    // Bilinear scaling is for enlarging in at least one direction; shrinking is left to the
    // context. It needs the whole target and a premultiplied source, as
    // drawWithBilinearScalingIntoBitmapRep insists on both.
    const bool scale = source != nullptr && !exact && interpolation == NSImageInterpolationHigh &&
                       rect == whole &&
                       (source->bitmapFormat() & NSBitmapFormatAlphaNonpremultiplied) == 0 &&
                       (rect.size.width > pixels.width || rect.size.height > pixels.height);
    // The copy and the bilinear scaling do not convert, so they work in the source's format; the
    // context draws in the target's format with premultiplied colours. A target of format 3 is
    // therefore drawn as format 1 and converted back.
    const unsigned working = exact || scale ? source->bitmapFormat() : premultipliedTarget;

    NSBitmapImageRep *w = target;
    NSPoint origin = rect.origin;
    bool ownMemory = false;
    if (target->bitmapFormat() != working) {
        // If the clip is the whole target, w lies over the target's own memory and the conversion
        // happens there. Otherwise w is a scratch bitmap of the clip's size, so that target pixels
        // outside the clip are neither drawn on nor converted.
        const bool all = clip == whole;
        w = Bitmaps::imageRepWith32bitBuffer(all ? target->bitmapBytes() : nullptr,
                                             (int)clip.size.width, (int)clip.size.height,
                                             (int)working, all ? (int)target->bytesPerRow() : 0);
        if (w == nullptr) {
            return false;
        }
        Bitmaps::setColorProfileFromBitmap(w, target);
        ownMemory = !all;
        // Moves the origin into the scratch bitmap: a 10 × 10 rect at (-2, 3) in a 16 × 16 target
        // has the clip (0, 3) with 8 × 10, and is drawn at (-2, 0).
        origin = NSMakePoint(rect.origin.x - clip.origin.x, rect.origin.y - clip.origin.y);
    }
    bool drawn;
    if (exact) {
        drawn = Bitmaps::copyBitmapDataIntoRep(source, w, origin);
    } else if (scale) {
        drawn = Bitmaps::drawWithBilinearScalingIntoBitmapRep(source, w, NSRect{origin, rect.size});
    } else {
        NSGraphicsContext *context = NSGraphicsContext::graphicsContextWithBitmapImageRep(w);
        if (context == nullptr) {
            Warning("%s: Could not create graphics context for target: %s\n", kDraw,
                    Describe(w).c_str());
            return false;
        }
        // The previous context is put back whether or not the drawing worked. Copy compositing
        // replaces what was there instead of blending, and the flush has to come before the
        // conversion below reads the memory.
        NSGraphicsContext *previous = NSGraphicsContext::currentContext();
        NSGraphicsContext::setCurrentContext(context);
        context->setCompositingOperation(NSCompositingOperationCopy);
        context->setImageInterpolation(interpolation);
        context->setShouldAntialias(true);
        drawn = rep->drawInRect(NSRect{origin, rect.size});
        context->flushGraphics();
        NSGraphicsContext::setCurrentContext(previous);
    }
    if (!drawn) {
        return false;
    }
    if (target->bitmapFormat() != working &&
        !Bitmaps::convertBitmapDataFromFormat(w, (int)working, (int)target->bitmapFormat())) {
        return false;
    }
    // Only a scratch bitmap has to be copied back, and by now it has the target's format, as
    // copyBitmapDataIntoRep needs.
    return ownMemory ? Bitmaps::copyBitmapDataIntoRep(w, target, clip.origin) : true;
}

NSImage *NSImageVMAppKitAdditions::imageWithCIImage(const CIImage *image)
{
    if (image == nullptr) {
        return nullptr;
    }
    const size_t width = image->extentWidth(), height = image->extentHeight();
    const unsigned char *rows = CGImageGetRGBAData(image->CGImage());
    if (rows == nullptr || width == 0 || height == 0 || width > UINT_MAX || height > UINT_MAX) {
        return nullptr;
    }
    // Copy compositing at full opacity: the bitmap takes the pixels as they are.
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(
        unsigned(width), unsigned(height),
        std::vector<unsigned char>(rows, rows + CGImageGetBytesPerRow(image->CGImage()) * height));
    return rep != nullptr ? imageWithRepresentations({rep}) : nullptr;
}

// The image takes the pixel size of its largest representation by area, the first one when two are
// equal: 16 × 16, 128 × 128 and 32 × 32 give 128 × 128. An empty list gives nil, which lets
// callers collect what succeeded and pass it on unchecked.
NSImage *NSImageVMAppKitAdditions::imageWithRepresentations(const std::vector<NSImageRep *> &reps)
{
    if (reps.empty()) {
        return nullptr;
    }
    auto *image = static_cast<NSImage *>((new NSImage)->initWithSize(NSSize())->autorelease());
    CGFloat largest = 0;
    for (NSImageRep *rep : reps) {
        image->addRepresentation(rep);
        const NSSize pixels = NSImageRepVMAppKitAdditions::pixelSize(rep);
        const CGFloat area = VMMultiplyOrZero(pixels.width, pixels.height);
        if (area > largest) {
            largest = area;
            image->setSize(pixels);
        }
    }
    return image;
}

namespace {

// An unsigned integer of a raw icon; false when it is missing, no number or negative.
bool Dimension(NSDictionary *icon, const char *key, uint64_t &value)
{
    // value is written only on success, so the caller's 0 stays for a missing side and shows up in
    // its warning.
    id number = icon->objectForKey(key);
    if (number == nullptr || !number->isKindOfClass(NSNumber::Class()) ||
        static_cast<NSNumber *>(number)->longLongValue() < 0) {
        return false;
    }
    value = (uint64_t) static_cast<NSNumber *>(number)->longLongValue();
    return true;
}

std::string StringOf(NSDictionary *icon, const char *key)
{
    id value = icon->objectForKey(key);
    return value != nullptr && value->isKindOfClass(NSString::Class())
               ? static_cast<NSString *>(value)->UTF8String()
               : std::string();
}

}  // namespace

// A bad entry is passed over and the rest still count, so the result is nil only when not one icon
// could be used.
NSImage *NSImageVMAppKitAdditions::imageWithRawIcons(NSArray *icons)
{
    std::vector<NSImageRep *> bitmaps;
    for (CFIndex i = 0; icons != nullptr && i < icons->count(); i++) {
        id item = icons->objectAtIndex(i);
        if (item == nullptr || !item->isKindOfClass(NSDictionary::Class())) {
            continue;
        }
        auto *icon = static_cast<NSDictionary *>(item);
        const std::string format = StringOf(icon, "format");
        if (format != "bgra") {
            Warning("%s: unknown icon format '%s'\n", kRawIcons, format.c_str());
            continue;
        }
        id data = icon->objectForKey("data");
        const std::string bytes = data != nullptr && data->isKindOfClass(NSData::Class())
                                      ? NSDataBytes(static_cast<NSData *>(data))
                                      : std::string();
        uint64_t width = 0, height = 0, size = 0;
        const bool dimensions =
            Dimension(icon, "width", width) && Dimension(icon, "height", height);
        // In 64 bits, so that no product wraps round to the data's length.
        const bool fits = dimensions && width <= INT_MAX / 4 && height <= INT_MAX &&
                          !__builtin_mul_overflow(width, height, &size) &&
                          !__builtin_mul_overflow(size, 4, &size);
        // The data must be exactly as long as the size calls for: 2 × 3 pixels need 24 bytes. The
        // limit of INT_MAX / 4 on the width keeps the row length, passed on as an int, from
        // overflowing.
        if (!fits || bytes.empty() || size != bytes.size()) {
            Warning("%s: icon has invalid size %llu for width=%llu, height=%llu\n", kRawIcons,
                    (unsigned long long)bytes.size(), (unsigned long long)width,
                    (unsigned long long)height);
            continue;
        }
        NSBitmapImageRep *bitmap = Bitmaps::imageRepFromFlippedBGRABuffer(
            (const unsigned char *)bytes.data(), (int)width, (int)height, (int)width * 4);
        if (bitmap != nullptr) {
            bitmaps.push_back(bitmap);
        }
    }
    return imageWithRepresentations(bitmaps);
}

// Picks the representation that needs the least shrinking or, failing that, the least enlarging.
// isSmaller tells whether the choice would have to be enlarged. It becomes true when no
// representation qualifies but is not written when the arguments are refused, so callers that read
// it give it a value first.
NSImageRep *NSImageVMAppKitAdditions::bestImageRepForSize(const NSImage *image, NSSize size,
                                                          bool *isSmaller)
{
    if (image == nullptr || !VMLengthIsValid(size.width) || !VMLengthIsValid(size.height)) {
        return nullptr;
    }
    NSImageRep *best = nullptr;
    CGFloat bestScale = 0, bestArea = 0;
    for (NSImageRep *rep : image->representations()) {
        const NSSize pixels = NSImageRepVMAppKitAdditions::pixelSize(rep);
        if (pixels == size) {
            best = rep;
            bestScale = 1;
            break;
        }
        const NSRect fitted = VMRectFittingAspectRatio(NSRect{{0, 0}, size},
                                                       VMDivideOrZero(pixels.width, pixels.height));
        if (!VMRectIsValid(fitted)) {
            continue;
        }
        // A scale of 1 or more means shrinking. For 48 × 48, squares of 16, 128, 32 and 256 give
        // 0.33, 2.67, 0.67 and 5.33: 16 is taken first, 128 replaces it, and the other two cannot
        // beat 2.67. With 16 and 32 alone, 32 wins and counts as smaller. At equal scales the
        // larger fitted area wins, so for 100 × 100 a 200 × 200 picture beats one of 200 × 100.
        const CGFloat scale = pixels.width / fitted.size.width;
        const CGFloat area = fitted.size.width * fitted.size.height;
        if ((scale >= 1 && (bestScale < 1 || scale < bestScale)) ||
            (scale < 1 && bestScale < 1 && scale > bestScale) ||
            (scale == bestScale && area > bestArea)) {
            best = rep;
            bestScale = scale;
            bestArea = area;
        }
    }
    if (isSmaller != nullptr) {
        *isSmaller = bestScale < 1;
    }
    return best;
}

NSImageRep *NSImageVMAppKitAdditions::imageRepForSize(const NSImage *image, NSSize size)
{
    const std::vector<NSImageRep *> &reps = image->representations();
    if (reps.empty()) {
        // An image of encoded bytes (a PNG resource): its decoded picture.
        return NSBitmapImageRep::imageRepWithImage(const_cast<NSImage *>(image));
    }
    auto area = [](NSSize s) { return s.width * s.height; };
    for (NSImageRep *rep : reps) {
        // Only areas are compared, and by the rep's size rather than its pixels: a 64 × 16 rep
        // answers a request for 32 × 32, both being 1024.
        if (area(rep->size()) == area(size)) {
            return rep;
        }
    }
    NSImageRep *candidate = reps.empty() ? nullptr : reps.front();
    for (NSImageRep *rep : reps) {
        const CGFloat a = area(rep->size());
        if (a > area(size) && a < area(candidate->size())) {
            candidate = rep;
        }
    }
    return candidate;
}

NSBitmapImageRep *NSImageVMAppKitAdditions::bitmapImageRepForSize(const NSImage *image, NSSize size)
{
    // The rep is chosen first and its kind looked at afterwards, so the result is nil if the
    // chosen one is no bitmap, even where another one is.
    NSImageRep *rep = imageRepForSize(image, size);
    return IsBitmap(rep) ? static_cast<NSBitmapImageRep *>(rep) : nullptr;
}

NSBitmapImageRep *NSImageVMAppKitAdditions::bitmapImageRep(NSImage *image)
{
    if (image == nullptr) {
        return nullptr;
    }
    for (NSImageRep *rep : image->representations()) {
        if (IsBitmap(rep)) {
            return static_cast<NSBitmapImageRep *>(rep);
        }
    }
    return NSBitmapImageRep::imageRepWithImage(image);
}

NSImage *NSImageVMAppKitAdditions::imageByScalingToSize(const NSImage *image, NSSize size,
                                                        bool keepAspectRatio, int interpolation)
{
    // Rounding up gives whole pixels: 100.2 × 50 becomes 101 × 50. The upper limit guards the
    // casts to int below.
    const NSSize whole = NSMakeSize(ceil(size.width), ceil(size.height));
    if (!VMLengthIsValid(whole.width) || !VMLengthIsValid(whole.height) || whole.width > INT_MAX ||
        whole.height > INT_MAX) {
        Warning("%s: Invalid size for image creation: %s\n", kScaleImage, SizeString(size).c_str());
        return nullptr;
    }
    NSImageRep *rep = bestImageRepForSize(image, whole, nullptr);
    if (rep == nullptr) {
        Warning("%s: Can't find image representation for size %s.\n", kScaleImage,
                SizeString(whole).c_str());
        return nullptr;
    }
    NSRect rect = NSRect{{0, 0}, whole};
    // With the ratio kept, a 200 × 100 picture for 64 × 64 is drawn 64 × 32, but the bitmap stays
    // 64 × 64 and the rest of it is not drawn on.
    if (keepAspectRatio) {
        const NSSize pixels = NSImageRepVMAppKitAdditions::pixelSize(rep);
        rect = VMRectFittingAspectRatio(rect, VMDivideOrZero(pixels.width, pixels.height));
    }
    NSBitmapImageRep *bitmap =
        Bitmaps::imageRepWith32bitBuffer(nullptr, (int)whole.width, (int)whole.height, 0, 0);
    if (bitmap == nullptr ||
        !NSImageRepVMAppKitAdditions::drawIntoBitmapRep(rep, bitmap, rect, interpolation)) {
        return nullptr;
    }
    return imageWithRepresentations({bitmap});
}

namespace {

// One icon size: whether a smaller picture may serve, where the badge goes on the document
// icon, the icon-family element, and the document icon rendered at that size.
struct IconRow {
    unsigned size;
    bool smallerAllowed;
    // The badge's side, and its bottom left corner counted from the bottom of the icon, as
    // multiplyPixelDataIntoBitmapRep takes it. In the 32 row a badge of 16 at (8, 7) covers
    // columns 8 to 23.
    unsigned badge, badgeX, badgeY;
    uint32_t element;
    NSBitmapImageRep *documentIcon;
};

// documentIcon starts null and is filled by initializeDocumentIconTemplate. A row left null is
// skipped in badging but not in icnsData, which does not use it. The two largest rows refuse a
// picture that would have to be enlarged.
IconRow iconRows[] = {
    {16, true, 8, 4, 3, 0x69633034, nullptr},
    {32, true, 16, 8, 7, 0x69633035, nullptr},
    {48, true, 24, 12, 11, 0x69633036, nullptr},
    {128, true, 64, 32, 32, 0x69633037, nullptr},
    {256, false, 128, 64, 64, 0x69633038, nullptr},
    {512, false, 256, 128, 128, 0x69633039, nullptr},
};

const uint32_t kDocumentType = 0x646f6375;  // 'docu'
const uint32_t kWarningType = 0x63617574;   // 'caut'

// The best picture of the image for a square side, or nil when there is none or it is
// smaller and the row does not allow that. A smaller bitmap is padded with a clear pixel all
// round, so that scaling it up does not smear its edges.
const NSImageRep *PictureFor(const NSImage *image, unsigned side, bool smallerAllowed)
{
    bool smaller = false;
    const NSImageRep *best =
        NSImageVMAppKitAdditions::bestImageRepForSize(image, NSMakeSize(side, side), &smaller);
    if (best == nullptr || (smaller && !smallerAllowed)) {
        return nullptr;
    }
    const NSBitmapImageRep *bitmap = AsBitmap(best);
    if (!smaller || bitmap == nullptr) {
        return best;
    }
    // A 16 × 16 picture becomes 18 × 18 with the picture at (1, 1). The new bitmap takes the same
    // format, so the pixels need no conversion. If the padding fails, the picture serves without
    // it.
    NSBitmapImageRep *padded = Bitmaps::imageRepWith32bitBuffer(
        nullptr, (int)bitmap->pixelsWide() + 2, (int)bitmap->pixelsHigh() + 2,
        (int)bitmap->bitmapFormat(), 0);
    if (padded != nullptr &&
        Reps::drawIntoBitmapRep(bitmap, padded,
                                NSMakeRect(1, 1, bitmap->pixelsWide(), bitmap->pixelsHigh()),
                                NSImageInterpolationNone)) {
        return padded;
    }
    return best;
}

// The picture drawn with high interpolation into a square bitmap, fitted to its aspect.
bool DrawFitted(const NSImageRep *picture, NSBitmapImageRep *square)
{
    // What the fitted rect leaves free is not drawn on, so beside a picture that is not square the
    // bitmap keeps its former pixels; icnsData sets them to zero beforehand.
    const NSSize pixels = Reps::pixelSize(picture);
    const NSRect rect =
        VMRectFittingAspectRatio(NSMakeRect(0, 0, square->pixelsWide(), square->pixelsHigh()),
                                 VMDivideOrZero(pixels.width, pixels.height));
    return Reps::drawIntoBitmapRep(picture, square, rect, NSImageInterpolationHigh);
}

}  // namespace

NSImage *NSImageVMAppKitAdditions::warningIcon()
{
    return NSWorkspace::sharedWorkspace()->iconForFileType(kWarningType);
}

void NSImageVMAppKitAdditions::initializeDocumentIconTemplate()
{
    static bool done = false;
    if (done) {
        return;
    }
    // Set before the work, so a size that could not be rendered is not tried again on later calls.
    done = true;
    NSImage *icon = NSWorkspace::sharedWorkspace()->iconForFileType(kDocumentType);
    for (IconRow &row : iconRows) {
        bool smaller = true;
        const NSImageRep *best =
            bestImageRepForSize(icon, NSMakeSize(row.size, row.size), &smaller);
        if (best == nullptr || smaller) {
            continue;
        }
        NSBitmapImageRep *bitmap = Bitmaps::imageRepWith32bitBuffer(
            nullptr, (int)row.size, (int)row.size,
            NSBitmapFormatAlphaFirst | NSBitmapFormatAlphaNonpremultiplied, 0);
        if (bitmap != nullptr &&
            Reps::drawIntoBitmapRep(best, bitmap, NSMakeRect(0, 0, row.size, row.size),
                                    NSImageInterpolationHigh)) {
            // Kept for the life of the process.
            row.documentIcon = static_cast<NSBitmapImageRep *>(bitmap->retain());
        }
    }
}

// Draws the picture as a badge onto a copy of the document icon for each size. A size that lacks a
// document icon or a suitable picture, or whose drawing fails, is left out, and the result is nil
// when none remains.
NSImage *NSImageVMAppKitAdditions::imageByBadgingOntoGenericDocumentIcon(const NSImage *image)
{
    initializeDocumentIconTemplate();
    std::vector<NSImageRep *> icons;
    for (const IconRow &row : iconRows) {
        const NSBitmapImageRep *document = row.documentIcon;
        const NSImageRep *picture =
            document != nullptr ? PictureFor(image, row.badge, row.smallerAllowed) : nullptr;
        if (picture == nullptr) {
            continue;
        }
        // The template is copied first because the badge is multiplied into the pixels, and the
        // template has to serve later calls. The equal format spares the copy a conversion.
        NSBitmapImageRep *icon = Bitmaps::imageRepWith32bitBuffer(
            nullptr, (int)row.size, (int)row.size, (int)document->bitmapFormat(),
            (int)document->bytesPerRow());
        if (icon == nullptr ||
            !Reps::drawIntoBitmapRep(document, icon, NSMakeRect(0, 0, row.size, row.size),
                                     NSImageInterpolationNone)) {
            Warning("Could not copy document icon template for size %u\n", row.size);
            continue;
        }
        const NSBitmapImageRep *pictureBitmap = AsBitmap(picture);
        NSBitmapImageRep *badge = Bitmaps::imageRepWith32bitBuffer(
            nullptr, (int)row.badge, (int)row.badge,
            pictureBitmap != nullptr ? (int)pictureBitmap->bitmapFormat() : 0, 0);
        if (badge == nullptr || !DrawFitted(picture, badge)) {
            Warning("Could not draw app icon badge for size %u\n", row.size);
            continue;
        }
        if (!Bitmaps::multiplyPixelDataIntoBitmapRep(badge, icon,
                                                     NSMakePoint(row.badgeX, row.badgeY))) {
            Warning("Could not draw app icon badge on the document template for size %u\n",
                    row.size);
            continue;
        }
        icons.push_back(icon);
    }
    return imageWithRepresentations(icons);
}

NSData *NSImageVMAppKitAdditions::icnsData(const NSImage *image)
{
    IconFamily family;
    for (const IconRow &row : iconRows) {
        const NSImageRep *picture = PictureFor(image, row.size, row.smallerAllowed);
        if (picture == nullptr) {
            continue;
        }
        // The bitmap draws straight into this vector, which starts as zeros so that what a picture
        // leaves uncovered stays clear. The vector is moved away only after the last use of the
        // bitmap here.
        std::vector<uint8_t> pixels((size_t)row.size * row.size * 4, 0);
        NSBitmapImageRep *bitmap = Bitmaps::imageRepWith32bitBuffer(
            pixels.data(), (int)row.size, (int)row.size,
            NSBitmapFormatAlphaFirst | NSBitmapFormatAlphaNonpremultiplied, (int)row.size * 4);
        if (bitmap == nullptr || !DrawFitted(picture, bitmap)) {
            Warning("Could not draw icon for size %u\n", row.size);
            continue;
        }
        family.setIconData(row.element, std::move(pixels));
    }
    if (family.empty()) {
        return nullptr;
    }
    const std::vector<uint8_t> bytes = family.data();
    return NSDataWithBytes(bytes.data(), bytes.size());
}

namespace {

// The picture of the image that suits the rect: its best representation, else the bitmap of
// its bytes.
const NSImageRep *PictureForRect(const NSImage *image, NSRect rect)
{
    // bestImageRepForSize can refuse the size or find no rep that qualifies; the first rep then
    // stands in. An image with no reps at all is left to bitmapImageRep.
    const NSImageRep *rep = NSImageVMAppKitAdditions::bestImageRepForSize(
        image, NSMakeSize(std::ceil(rect.size.width), std::ceil(rect.size.height)), nullptr);
    if (rep == nullptr && !image->representations().empty()) {
        rep = image->representations().front();
    }
    if (rep == nullptr) {
        rep = NSImageVMAppKitAdditions::bitmapImageRep(const_cast<NSImage *>(image));
    }
    return rep;
}

// Draws the image into the rect of the current context; false when it has no picture.
bool DrawImage(const NSImage *image, NSRect rect, NSCompositingOperation operation,
               int interpolation)
{
    NSGraphicsContext *context = NSGraphicsContext::currentContext();
    const NSImageRep *rep = image != nullptr ? PictureForRect(image, rect) : nullptr;
    if (context == nullptr || rep == nullptr) {
        return false;
    }
    // The operation and interpolation are set between save and restore, so the caller's context
    // keeps its own. The early return above comes before the save and needs no restore.
    NSGraphicsContext::saveGraphicsState();
    context->setCompositingOperation(operation);
    context->setImageInterpolation(interpolation);
    const bool drawn = rep->drawInRect(rect);
    NSGraphicsContext::restoreGraphicsState();
    return drawn;
}

// A new image of the size whose one bitmap (the size rounded up, in pixels) `draw` paints
// with focus on it; nil for an invalid size or a failed drawing.
NSImage *DrawnImage(NSSize size, const std::function<bool(NSGraphicsContext *, NSRect)> &draw)
{
    // A size of 20.5 × 10 gets a 21 × 10 bitmap, while draw still receives a rect of 20.5 × 10.
    const NSSize pixels = NSMakeSize(std::ceil(size.width), std::ceil(size.height));
    if (!VMLengthIsValid(pixels.width) || !VMLengthIsValid(pixels.height) ||
        pixels.width > INT_MAX || pixels.height > INT_MAX) {
        return nullptr;
    }
    NSBitmapImageRep *bitmap =
        Bitmaps::imageRepWith32bitBuffer(nullptr, (int)pixels.width, (int)pixels.height, 0, 0);
    NSGraphicsContext *context =
        bitmap != nullptr ? NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap) : nullptr;
    if (context == nullptr) {
        return nullptr;
    }
    NSGraphicsContext *previous = NSGraphicsContext::currentContext();
    if (previous != nullptr) {
        previous->retain()->autorelease();  // the pool keeps it past the switch
    }
    NSGraphicsContext::setCurrentContext(context);
    const bool drawn = draw(context, NSRect{{0, 0}, size});
    NSGraphicsContext::setCurrentContext(previous);
    if (!drawn) {
        return nullptr;
    }
    NSImage *image = NSImageVMAppKitAdditions::imageWithRepresentations({bitmap});
    // imageWithRepresentations has set the size in whole pixels; this puts back the size asked
    // for.
    image->setSize(size);
    return image;
}

// The image with `over` drawn on top, source over at full opacity.
NSImage *WithOver(const NSImage *image, const NSImage *over)
{
    if (image == nullptr) {
        return nullptr;
    }
    // Both pictures are stretched to the base image's size. If the overlay has no picture the
    // result is nil, not the bare image.
    return DrawnImage(image->size(), [&](NSGraphicsContext *, NSRect all) {
        return DrawImage(image, all, NSCompositingOperationCopy, NSImageInterpolationHigh) &&
               DrawImage(over, all, NSCompositingOperationSourceOver, NSImageInterpolationHigh);
    });
}

}  // namespace

// Growing to whole units can make the rect slightly larger than the exact ratio gives. The image
// must not be null.
NSRect NSImageVMAppKitAdditions::scaledRectForFrame(const NSImage *image, NSRect frame)
{
    return NSIntegralRect(
        VMRectFittingAspectRatio(frame, VMDivideOrZero(image->size().width, image->size().height)));
}

void NSImageVMAppKitAdditions::maintainAspectRatioAndDrawInRect(const NSImage *image, NSRect rect)
{
    DrawImage(image, scaledRectForFrame(image, rect), NSCompositingOperationSourceOver,
              NSImageInterpolationHigh);
}

NSImage *NSImageVMAppKitAdditions::maintainAspectRatioAndScaleToSize(const NSImage *image,
                                                                     NSSize size)
{
    // Only the size of the fitted rect is used, so the result has no margins, unlike that of
    // imageByScalingToSize, which keeps the full size asked for.
    const NSRect scaled = scaledRectForFrame(image, NSRect{{0, 0}, size});
    return DrawnImage(scaled.size, [&](NSGraphicsContext *, NSRect all) {
        return DrawImage(image, all, NSCompositingOperationSourceOver, NSImageInterpolationHigh);
    });
}

NSImage *NSImageVMAppKitAdditions::representationForSize(const NSImage *image, NSSize size)
{
    // The chosen rep is stretched to the size without regard to its ratio. The interpolation can
    // be set without saving the state, as the context was made for the new bitmap alone.
    const NSImageRep *rep = imageRepForSize(image, size);
    return DrawnImage(size, [&](NSGraphicsContext *context, NSRect all) {
        context->setImageInterpolation(NSImageInterpolationHigh);
        return rep != nullptr && rep->drawInRect(all);
    });
}

NSImage *NSImageVMAppKitAdditions::initWithImage(const NSImage *image, NSSize size,
                                                 int interpolation)
{
    if (image == nullptr) {
        return nullptr;
    }
    // A zero size asks for the image as it is: a new image from the same representations. Its size
    // is set again because imageWithRepresentations gives it the pixel size of the largest one.
    if (size == NSSize()) {
        NSImage *copy = imageWithRepresentations(image->representations());
        if (copy != nullptr) {
            copy->setSize(image->size());
        }
        return copy;
    }
    return DrawnImage(size, [&](NSGraphicsContext *, NSRect all) {
        return DrawImage(image, all, NSCompositingOperationCopy, interpolation);
    });
}

NSImage *NSImageVMAppKitAdditions::selectedImage(const NSImage *image)
{
    if (image == nullptr) {
        return nullptr;
    }
    return DrawnImage(image->size(), [&](NSGraphicsContext *context, NSRect all) {
        if (!DrawImage(image, all, NSCompositingOperationCopy, NSImageInterpolationHigh)) {
            return false;
        }
        NSBezierPath *whole = NSBezierPath::bezierPath();
        whole->moveToPoint(all.origin);
        whole->relativeLineToPoint(NSMakePoint(all.size.width, 0));
        whole->relativeLineToPoint(NSMakePoint(0, all.size.height));
        whole->relativeLineToPoint(NSMakePoint(-all.size.width, 0));
        whole->closePath();
        // Source atop keeps the alpha beneath, so the 35 percent black darkens only where the
        // picture has pixels: opaque white 255 becomes about 166, and clear parts stay clear.
        context->setCompositingOperation(NSCompositingOperationSourceAtop);
        context->setColor(NSColor::colorWithCalibratedWhite(0, 0.35));
        whole->fill();
        return true;
    });
}

NSImage *NSImageVMAppKitAdditions::addBadgeWithType(const NSImage *image, uint32_t type)
{
    return WithOver(image, NSWorkspace::sharedWorkspace()->iconForFileType(type));
}

NSImage *NSImageVMAppKitAdditions::imageByApplyingOverlay(const NSImage *image,
                                                          const NSImage *overlay)
{
    return WithOver(image, overlay);
}
