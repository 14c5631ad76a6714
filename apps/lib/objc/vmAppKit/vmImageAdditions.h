// Additions to images and bitmaps: 32-bit bitmaps from raw guest buffers, pixel format
// changes, copying, multiplying and scaling pixels between bitmaps, drawing any
// representation into a bitmap, picking the representation of an image that suits a size,
// scaling images and the first image of rich text.
//
// A 32-bit bitmap has 8 bits a sample, 4 samples with alpha and one plane. Formats are the
// bitmap-format bits: 1 alpha first (A, R, G, B; else R, G, B, A), 2 colour not premultiplied
// by alpha; only 0 to 3 are accepted. Offsets are in the target's bottom-up coordinates.
#pragma once

#include <vector>

#include "appKitAttributedString.h"
#include "appKitBitmapImageRep.h"
#include "foundationValues.h"
#include "quartzCIImage.h"
#include "quartzImage.h"

enum NSImageInterpolation : int {
    NSImageInterpolationDefault = 0,
    NSImageInterpolationNone = 1,
    NSImageInterpolationLow = 2,
    NSImageInterpolationHigh = 3,
};

struct NSAttributedStringVMAppKitAdditions {
    // The image of the first attachment; nil when there is none or it holds no image.
    static NSImage *firstImage(const NSAttributedString *text);
};

struct NSBitmapImageRepVMAppKitAdditions {
    // Over the buffer, or over own zeroed memory for NULL (then a bytesPerRow of 0 lets the
    // bitmap choose). Autoreleased; nil, logged, for a side of 0 or less, a format of 4 or
    // more, or (with a buffer or a bytesPerRow) rows shorter than 4 × width.
    static NSBitmapImageRep *imageRepWith32bitBuffer(unsigned char *buffer, int width, int height,
                                                     int format, int bytesPerRow);
    // Rows bottom first, each pixel B, G, R, A, into a new bitmap of format 3 (autoreleased);
    // nil, logged, for bad parameters.
    static NSBitmapImageRep *imageRepFromFlippedBGRABuffer(const unsigned char *buffer, int width,
                                                           int height, int bytesPerRow);
    static bool is32bitNonPlanarRGBWithAlpha(const NSImageRep *rep);
    // Equal colour-space names and equal (or both absent) profile data.
    static bool colorProfileMatchesBitmap(const NSBitmapImageRep *rep,
                                          const NSBitmapImageRep *other);
    static void setColorProfileFromBitmap(NSBitmapImageRep *rep, const NSBitmapImageRep *other);
    // Rewrites the pixels from one format to the other in place; the bitmap's own format
    // stays (the caller knows the new one).
    static bool convertBitmapDataFromFormat(NSBitmapImageRep *rep, int srcFormat, int dstFormat);
    // Copies the pixels as they are into the target at the offset; parts outside the target
    // are left out.
    static bool copyBitmapDataIntoRep(const NSBitmapImageRep *rep, NSBitmapImageRep *target,
                                      NSPoint offset);
    // Darkens the target's colour by the source's: B - (B × (A - K) + 127) / 255 for every
    // source pixel with alpha A ≠ 0 and colour K; the target's alpha stays.
    static bool multiplyPixelDataIntoBitmapRep(const NSBitmapImageRep *rep,
                                               NSBitmapImageRep *target, NSPoint offset);
    // Scales the whole premultiplied bitmap into the whole target of the same format.
    static bool drawWithBilinearScalingIntoBitmapRep(const NSBitmapImageRep *rep,
                                                     NSBitmapImageRep *target, NSRect rect);
    // A new image (the caller releases it) read back from the bitmap's TIFF data, its first
    // image; NULL when that data cannot be made or holds no image.
    static CGImageRef createCGImageRef(NSBitmapImageRep *rep);
};

struct NSImageRepVMAppKitAdditions {
    // A bitmap's pixels wide and high; any other representation's size.
    static NSSize pixelSize(const NSImageRep *rep);
    // Draws the representation into the rect of the target's pixels (origin bottom left).
    static bool drawIntoBitmapRep(const NSImageRep *rep, NSBitmapImageRep *target, NSRect rect,
                                  int interpolation);
};

struct NSImageVMAppKitAdditions {
    // A new image (autoreleased) of the representations, as large as the one of the largest
    // pixel area; nil for none.
    static NSImage *imageWithRepresentations(const std::vector<NSImageRep *> &reps);
    // A new image (autoreleased) of the Core Image image's extent holding its pixels; nil for
    // nil or an extent no bitmap can hold.
    static NSImage *imageWithCIImage(const CIImage *image);
    // Guest icons: dictionaries of "format" ("bgra"), "width", "height" and "data" (width ×
    // height × 4 bytes, rows bottom first). Those that are not are logged and left out.
    static NSImage *imageWithRawIcons(NSArray *icons);
    // The representation that suits the size: the smallest at least as large, else the
    // largest; *isSmaller (may be NULL) tells which. Nil for an invalid size.
    static NSImageRep *bestImageRepForSize(const NSImage *image, NSSize size, bool *isSmaller);
    // The representation of the size's area, else the smallest above it, else the first.
    static NSImageRep *imageRepForSize(const NSImage *image, NSSize size);
    static NSBitmapImageRep *bitmapImageRepForSize(const NSImage *image, NSSize size);
    // The first bitmap representation, else a bitmap decoded from the image's bytes;
    // autoreleased; nil for nil.
    static NSBitmapImageRep *bitmapImageRep(NSImage *image);
    // A new image of one bitmap of the size rounded up, the best representation drawn into
    // all of it or, keeping the aspect ratio, centred with clear margins; nil, logged, for an
    // invalid size or no representation.
    static NSImage *imageByScalingToSize(const NSImage *image, NSSize size, bool keepAspectRatio,
                                         int interpolation);
    // The integral rect of the image's aspect ratio fitted into the frame.
    static NSRect scaledRectForFrame(const NSImage *image, NSRect frame);
    // Draws the whole image into its scaled rect of the rect in the current context, source
    // over with high interpolation; the context's interpolation is kept.
    static void maintainAspectRatioAndDrawInRect(const NSImage *image, NSRect rect);
    // New images (autoreleased), drawn into a bitmap of their size. Of the size of the image's
    // scaled rect for the size:
    static NSImage *maintainAspectRatioAndScaleToSize(const NSImage *image, NSSize size);
    // Of the size, from the representation for the size (imageRepForSize):
    static NSImage *representationForSize(const NSImage *image, NSSize size);
    // The image stretched to the size with the interpolation; a copy for the zero size; nil
    // for an image without a picture or an invalid size.
    static NSImage *initWithImage(const NSImage *image, NSSize size, int interpolation);
    // The image with its opaque parts darkened (selected look).
    static NSImage *selectedImage(const NSImage *image);
    // The image with the system icon of the file type, or the overlay, drawn over it.
    static NSImage *addBadgeWithType(const NSImage *image, uint32_t type);
    static NSImage *imageByApplyingOverlay(const NSImage *image, const NSImage *overlay);
    // The system icon of the warning type 'caut'.
    static NSImage *warningIcon();
    // Renders, once per process, the system document icon into one bitmap for each icon size
    // of 16, 32, 48, 128, 256 and 512 pixels that it has a large enough picture for.
    static void initializeDocumentIconTemplate();
    // The image, as a badge, multiplied onto the document icon at each size (autoreleased);
    // nil when no size could be made. The 256 and 512 sizes need a picture at least half
    // their side.
    static NSImage *imageByBadgingOntoGenericDocumentIcon(const NSImage *image);
    // Icon family data of the image at the same sizes (elements 'ic04' to 'ic09', each the
    // side² pixels A, R, G, B not premultiplied, top row first), autoreleased; nil when no
    // size could be made.
    static NSData *icnsData(const NSImage *image);
};
