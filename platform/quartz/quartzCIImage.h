// Core Image's image: an image whose extent starts at the origin and is its CGImage's size.
#pragma once

#include "foundationObject.h"
#include "quartzImage.h"

class CIImage : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased, holding a reference to the image; nil for NULL.
    static CIImage *imageWithCGImage(CGImageRef image);
    ~CIImage() override;

    // The extent's size, in pixels.
    size_t extentWidth() const { return CGImageGetWidth(image_); }
    size_t extentHeight() const { return CGImageGetHeight(image_); }
    // The pixels (not retained).
    CGImageRef CGImage() const { return image_; }

private:
    CGImageRef image_ = nullptr;
};
