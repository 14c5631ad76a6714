// The pixels of an image as an 8-bit RGBA bitmap, and the bitmap encoded again as a file.
#pragma once

#include <vector>

#include "appKitImage.h"

enum NSBitmapImageFileType : int {
    NSBitmapImageFileTypePNG = 4,
};

class NSBitmapImageRep : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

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
    // Rows top first, four bytes (red, green, blue, alpha) a pixel.
    const std::vector<unsigned char> &bitmapData() const { return pixels_; }
    // The encoded file; empty for a type other than PNG or when encoding fails.
    std::vector<unsigned char> representationUsingType(NSBitmapImageFileType type) const;

private:
    unsigned width_ = 0;
    unsigned height_ = 0;
    std::vector<unsigned char> pixels_;
};
