// Bitmaps of 8-bit samples, four to a pixel with alpha, one plane, rows top first: over their
// own zeroed memory or over a caller's, in one of four formats (alpha first or last, colour
// premultiplied by alpha or not). A bitmap decoded from an image is non-premultiplied RGBA;
// any bitmap can be encoded again as a file.
#pragma once

#include <vector>

#include "appKitImage.h"

enum NSBitmapImageFileType : int {
    NSBitmapImageFileTypePNG = 4,
};

enum : unsigned {
    NSBitmapFormatAlphaFirst = 1u << 0,
    NSBitmapFormatAlphaNonpremultiplied = 1u << 1,
};

extern const char NSCalibratedRGBColorSpace[];
extern const char NSDeviceRGBColorSpace[];

class NSBitmapImageRep : public NSImageRep {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A bitmap over `planes` (the caller's memory, which must outlive the bitmap) or, for
    // NULL, over its own zeroed memory. Only 8 bits a sample, 4 samples, alpha, one plane
    // and 32 bits a pixel are made, in formats 0 to 3; a bytesPerRow of 0 means 4 × width.
    // Nil (the object released) for anything else, for a side of 0 or less, for rows shorter
    // than 4 × width and, with own memory, for a side above 8192. The size in points is the
    // pixel size.
    NSBitmapImageRep *initWithBitmapDataPlanes(unsigned char *planes, long pixelsWide,
                                               long pixelsHigh, long bitsPerSample,
                                               long samplesPerPixel, bool hasAlpha, bool isPlanar,
                                               const std::string &colorSpaceName,
                                               unsigned bitmapFormat, long bytesPerRow,
                                               long bitsPerPixel);

    // Autoreleased; nil for nil or an image without decodable pixels.
    static NSBitmapImageRep *imageRepWithImage(NSImage *image);
    // Autoreleased; nil unless both sides are 1..8192 and there are width * height * 4 bytes
    // of rows, top first, red, green, blue and alpha.
    static NSBitmapImageRep *imageRepWithPixels(unsigned width, unsigned height,
                                                std::vector<unsigned char> rgba);
    // A new image of the bitmap, autoreleased; nil when it cannot be encoded.
    NSImage *image() const;
    unsigned pixelsWide() const { return width_; }
    unsigned pixelsHigh() const { return height_; }
    // A decoded bitmap's own rows, top first, four bytes (red, green, blue, alpha) a pixel;
    // empty for a bitmap over a caller's memory.
    const std::vector<unsigned char> &bitmapData() const { return pixels_; }
    // The first byte of the top row, whoever owns the memory.
    unsigned char *bitmapBytes() const { return bytes_; }
    size_t bytesPerRow() const { return bytesPerRow_; }
    unsigned bitmapFormat() const { return format_; }
    long bitsPerPixel() const { return 32; }
    long samplesPerPixel() const { return 4; }
    bool isPlanar() const { return false; }
    bool hasAlpha() const { return true; }
    const std::string &colorSpaceName() const { return colorSpaceName_; }
    // The ColorSync profile data property: absent (false) or bytes.
    bool hasColorProfile() const { return hasProfile_; }
    const std::string &colorProfile() const { return profile_; }
    void setColorProfile(bool present, const std::string &bytes);
    std::string description() const override;
    bool drawInRect(NSRect rect) const override;
    // The pixels as non-premultiplied red, green, blue and alpha, rows top first, whatever
    // the format and whoever owns the memory; empty without pixels.
    std::vector<unsigned char> rgbaRows() const;
    // The encoded file, non-premultiplied RGBA whatever the format; empty for a type other
    // than PNG or when encoding fails.
    std::vector<unsigned char> representationUsingType(NSBitmapImageFileType type) const;

private:
    unsigned width_ = 0;
    unsigned height_ = 0;
    std::vector<unsigned char> pixels_;
    unsigned char *bytes_ = nullptr;
    size_t bytesPerRow_ = 0;
    unsigned format_ = NSBitmapFormatAlphaNonpremultiplied;
    std::string colorSpaceName_ = NSCalibratedRGBColorSpace;
    bool hasProfile_ = false;
    std::string profile_;
};
