// Core Image's images and filters. An image's extent starts at the origin and is its
// CGImage's size. A filter is made by name from a table of filters, each with its inputs'
// defaults; its output is worked out from its inputs when asked, on plain pixels.
#pragma once

#include <map>
#include <string>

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
    // Mirrored top to bottom (the transform y -> h - y, which keeps the extent at the
    // origin); autoreleased, nil when the copy cannot be made.
    CIImage *imageByFlippingVertically() const;

private:
    CGImageRef image_ = nullptr;
};

// Red, green, blue and alpha, 0 to 1.
struct CIColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// The filters, with their inputs: "CIColorMonochrome", "CIGaussianBlur", "CIColorControls",
// "CISourceOverCompositing" (below), and
//   "CIDissolveTransition": inputImage, inputTargetImage, inputTime (0..1, default 0): each
//     pixel (1 - t) x image + t x target, over the union of the extents;
//   "CIGammaAdjust": inputImage, inputPower (default 1): each colour component c of the
//     unpremultiplied pixel becomes c ^ power.
// Images align at their bottom-left corners; numbers that are not finite count as the
// default.
class CIFilter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased, with its defaults set; nil for a name not in the table.
    static CIFilter *filterWithName(const std::string &name);
    const char *name() const;

    // Sets every input that has a default back to it; images are kept.
    void setDefaults();
    // Inputs by key ("inputImage", "inputRadius", "inputColor", ...); a key the filter does not
    // read is kept and ignored.
    void setNumber(double value, const std::string &key) { numbers_[key] = value; }
    void setColor(CIColor color, const std::string &key) { colors_[key] = color; }
    // Retained; nil removes the input.
    void setImage(CIImage *image, const std::string &key);
    double numberForKey(const std::string &key) const;
    CIColor colorForKey(const std::string &key) const;
    CIImage *imageForKey(const std::string &key) const;

    // Autoreleased; nil when an image input the filter needs is missing.
    CIImage *outputImage() const;

    struct Entry;

private:
    const Entry *entry_ = nullptr;
    std::map<std::string, double> numbers_;
    std::map<std::string, CIColor> colors_;
    std::map<std::string, NSHolder<CIImage>> images_;
};
