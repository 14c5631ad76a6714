// Core Image's image: an image whose extent starts at the origin and is its CGImage's size;
// and its filters, looked up by name in one table, working on the pixels.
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

// A filter of the table, with its inputs by key: images (CIImage) and numbers (NSNumber).
// The pixels work in premultiplied colour, images aligned at their bottom-left corners.
//   "CIDissolveTransition": inputImage, inputTargetImage, inputTime (0..1, default 0): each
//     pixel (1 - t) x image + t x target, over the union of the extents.
//   "CIGammaAdjust": inputImage, inputPower (default 1): each colour component c of the
//     unpremultiplied pixel becomes c ^ power.
// Numbers that are not finite are taken as the default.
class CIFilter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased, its numbers at their defaults; nil for a name not in the table.
    static CIFilter *filterWithName(const std::string &name);
    const std::string &name() const { return name_; }
    // A CIImage or an NSNumber for an input key of the filter (retained); nil removes it. A
    // key the filter does not have, or a value of the wrong kind, is logged and ignored.
    void setValue(id value, const std::string &key);
    // Autoreleased; nil when an image input is missing or the result cannot be made.
    CIImage *outputImage() const;

protected:
    ~CIFilter() override = default;

private:
    std::string name_;
    std::map<std::string, NSHolder<NSObject>> inputs_;
};
