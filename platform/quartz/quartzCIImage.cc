#include "quartzCIImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundationValues.h"
#include "log.h"

const NSClassInfo &CIImage::Class()
{
    static const NSClassInfo info("CIImage", &NSObject::Class());
    return info;
}

CIImage *CIImage::imageWithCGImage(CGImageRef image)
{
    if (image == nullptr) {
        return nullptr;
    }
    auto *made = new CIImage;
    made->image_ = CGImageRetain(image);
    return static_cast<CIImage *>(made->autorelease());
}

CIImage::~CIImage()
{
    CGImageRelease(image_);
}

CIImage *CIImage::imageByFlippingVertically() const
{
    const size_t w = extentWidth(), h = extentHeight(), row = CGImageGetBytesPerRow(image_);
    const unsigned char *rows = CGImageGetRGBAData(image_);
    std::vector<unsigned char> flipped(rows, rows + row * h);
    for (size_t y = 0; y < h / 2; y++) {
        std::swap_ranges(flipped.begin() + y * row, flipped.begin() + (y + 1) * row,
                         flipped.begin() + (h - 1 - y) * row);
    }
    CGImageRef image = CGImageCreateWithRGBA(w, h, flipped.data(), row);
    CIImage *made = imageWithCGImage(image);
    CGImageRelease(image);
    return made;
}

namespace {

// Premultiplied red, green, blue and alpha, 0..1, rows top first.
struct Pixels {
    size_t width = 0;
    size_t height = 0;
    std::vector<float> values;

    float *at(size_t x, size_t y) { return &values[(y * width + x) * 4]; }
};

Pixels PixelsOf(const CIImage *image)
{
    Pixels p;
    p.width = image->extentWidth();
    p.height = image->extentHeight();
    const unsigned char *rgba = CGImageGetRGBAData(image->CGImage());
    p.values.resize(p.width * p.height * 4);
    for (size_t i = 0; i < p.width * p.height; i++) {
        const float a = rgba[i * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; c++) {
            p.values[i * 4 + c] = rgba[i * 4 + c] / 255.0f * a;
        }
        p.values[i * 4 + 3] = a;
    }
    return p;
}

CIImage *ImageOf(const Pixels &p)
{
    std::vector<unsigned char> rgba(p.values.size());
    for (size_t i = 0; i < p.width * p.height; i++) {
        const float a = std::clamp(p.values[i * 4 + 3], 0.0f, 1.0f);
        for (int c = 0; c < 3; c++) {
            const float plain = a > 0 ? std::clamp(p.values[i * 4 + c] / a, 0.0f, 1.0f) : 0;
            rgba[i * 4 + c] = (unsigned char)std::lround(plain * 255);
        }
        rgba[i * 4 + 3] = (unsigned char)std::lround(a * 255);
    }
    CGImageRef image = CGImageCreateWithRGBA(p.width, p.height, rgba.data(), p.width * 4);
    CIImage *made = CIImage::imageWithCGImage(image);
    CGImageRelease(image);
    return made;
}

struct Inputs {
    std::map<std::string, const CIImage *> images;
    std::map<std::string, double> numbers;
};

CIImage *Dissolve(const Inputs &in)
{
    const Pixels from = PixelsOf(in.images.at("inputImage"));
    const Pixels to = PixelsOf(in.images.at("inputTargetImage"));
    const float t = (float)std::clamp(in.numbers.at("inputTime"), 0.0, 1.0);
    Pixels out;
    out.width = std::max(from.width, to.width);
    out.height = std::max(from.height, to.height);
    out.values.assign(out.width * out.height * 4, 0);
    // Rows counted from the bottom, where the extents meet.
    auto sample = [](const Pixels &p, size_t x, size_t fromBottom, int c) {
        if (x >= p.width || fromBottom >= p.height) {
            return 0.0f;
        }
        return p.values[((p.height - 1 - fromBottom) * p.width + x) * 4 + c];
    };
    for (size_t b = 0; b < out.height; b++) {
        for (size_t x = 0; x < out.width; x++) {
            float *o = out.at(x, out.height - 1 - b);
            for (int c = 0; c < 4; c++) {
                o[c] = (1 - t) * sample(from, x, b, c) + t * sample(to, x, b, c);
            }
        }
    }
    return ImageOf(out);
}

CIImage *Gamma(const Inputs &in)
{
    Pixels p = PixelsOf(in.images.at("inputImage"));
    const double power = in.numbers.at("inputPower");
    for (size_t i = 0; i < p.width * p.height; i++) {
        float *px = &p.values[i * 4];
        if (px[3] <= 0) {
            continue;
        }
        for (int c = 0; c < 3; c++) {
            const double v = std::pow(px[c] / px[3], power);
            px[c] = (float)(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0) * px[3];
        }
    }
    return ImageOf(p);
}

struct FilterKind {
    const char *name;
    std::vector<const char *> images;
    std::vector<std::pair<const char *, double>> numbers;  // with their defaults
    CIImage *(*apply)(const Inputs &);
};

const std::vector<FilterKind> &Filters()
{
    static const std::vector<FilterKind> table = {
        {"CIDissolveTransition", {"inputImage", "inputTargetImage"}, {{"inputTime", 0}}, Dissolve},
        {"CIGammaAdjust", {"inputImage"}, {{"inputPower", 1}}, Gamma},
    };
    return table;
}

const FilterKind *KindNamed(const std::string &name)
{
    for (const FilterKind &kind : Filters()) {
        if (name == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

const NSClassInfo &CIFilter::Class()
{
    static const NSClassInfo info("CIFilter", &NSObject::Class());
    return info;
}

CIFilter *CIFilter::filterWithName(const std::string &name)
{
    if (KindNamed(name) == nullptr) {
        return nullptr;
    }
    auto *filter = new CIFilter;
    filter->name_ = name;
    return static_cast<CIFilter *>(filter->autorelease());
}

void CIFilter::setValue(id value, const std::string &key)
{
    const FilterKind *kind = KindNamed(name_);
    const bool image =
        std::find(kind->images.begin(), kind->images.end(), key) != kind->images.end();
    const bool number = std::any_of(kind->numbers.begin(), kind->numbers.end(),
                                    [&](const auto &n) { return key == n.first; });
    if (value == nullptr && (image || number)) {
        inputs_.erase(key);
        return;
    }
    if ((image && dynamic_cast<CIImage *>(value) != nullptr) ||
        (number && dynamic_cast<NSNumber *>(value) != nullptr)) {
        inputs_[key].reset(value);
        return;
    }
    Log("%s: %s takes no such value for %s\n", __func__, name_.c_str(), key.c_str());
}

CIImage *CIFilter::outputImage() const
{
    const FilterKind *kind = KindNamed(name_);
    Inputs in;
    for (const char *key : kind->images) {
        auto it = inputs_.find(key);
        if (it == inputs_.end()) {
            return nullptr;
        }
        in.images[key] = static_cast<const CIImage *>(it->second.get());
    }
    for (const auto &[key, byDefault] : kind->numbers) {
        auto it = inputs_.find(key);
        const double value = it != inputs_.end()
                                 ? static_cast<const NSNumber *>(it->second.get())->doubleValue()
                                 : byDefault;
        in.numbers[key] = std::isfinite(value) ? value : byDefault;
    }
    return kind->apply(in);
}
