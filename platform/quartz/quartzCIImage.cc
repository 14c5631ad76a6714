#include "quartzCIImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// Premultiplied red, green, blue and alpha, 0 to 1, rows top first.
struct Pixels {
    size_t width = 0, height = 0;
    std::vector<float> px;
    float *at(size_t x, size_t y) { return &px[(y * width + x) * 4]; }
};

Pixels PixelsOf(const CIImage *image)
{
    Pixels out;
    out.width = image->extentWidth();
    out.height = image->extentHeight();
    out.px.resize(out.width * out.height * 4);
    const unsigned char *rows = CGImageGetRGBAData(image->CGImage());
    for (size_t i = 0; i < out.width * out.height; i++) {
        const float a = rows[i * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; c++) {
            out.px[i * 4 + c] = rows[i * 4 + c] / 255.0f * a;
        }
        out.px[i * 4 + 3] = a;
    }
    return out;
}

CIImage *ImageOf(const Pixels &pixels)
{
    std::vector<unsigned char> rows(pixels.px.size());
    for (size_t i = 0; i < pixels.width * pixels.height; i++) {
        const float a = std::clamp(pixels.px[i * 4 + 3], 0.0f, 1.0f);
        for (int c = 0; c < 3; c++) {
            const float v = a > 0 ? std::clamp(pixels.px[i * 4 + c] / a, 0.0f, 1.0f) : 0.0f;
            rows[i * 4 + c] = (unsigned char)std::lround(v * 255);
        }
        rows[i * 4 + 3] = (unsigned char)std::lround(a * 255);
    }
    CGImageRef image =
        CGImageCreateWithRGBA(pixels.width, pixels.height, rows.data(), pixels.width * 4);
    CIImage *out = CIImage::imageWithCGImage(image);
    CGImageRelease(image);
    return out;
}

float Luminance(const float *p)
{
    return 0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2];
}

// The image's grey levels tinted with the colour, mixed with the image by the intensity.
CIImage *Monochrome(const CIFilter &f)
{
    Pixels p = PixelsOf(f.imageForKey("inputImage"));
    const CIColor color = f.colorForKey("inputColor");
    const float tint[3] = {float(color.red), float(color.green), float(color.blue)};
    const float k = float(std::clamp(f.numberForKey("inputIntensity"), 0.0, 1.0));
    for (size_t i = 0; i < p.width * p.height; i++) {
        float *px = &p.px[i * 4];
        const float l = Luminance(px);
        for (int c = 0; c < 3; c++) {
            px[c] += (l * tint[c] - px[c]) * k;
        }
    }
    return ImageOf(p);
}

// A Gaussian of standard deviation inputRadius, in rows and then in columns; beyond the
// extent lies clear.
CIImage *GaussianBlur(const CIFilter &f)
{
    Pixels p = PixelsOf(f.imageForKey("inputImage"));
    const double sigma = f.numberForKey("inputRadius");
    if (!(sigma > 0) || !std::isfinite(sigma)) {
        return ImageOf(p);
    }
    const long reach = std::min<long>(long(std::ceil(3 * sigma)), 1 << 12);
    std::vector<float> kernel(size_t(2 * reach + 1));
    float sum = 0;
    for (long i = -reach; i <= reach; i++) {
        sum += kernel[size_t(i + reach)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
    }
    for (float &w : kernel) {
        w /= sum;
    }
    for (int pass = 0; pass < 2; pass++) {
        Pixels out = p;
        const long w = long(p.width), h = long(p.height);
        for (long y = 0; y < h; y++) {
            for (long x = 0; x < w; x++) {
                float acc[4] = {0, 0, 0, 0};
                for (long i = -reach; i <= reach; i++) {
                    const long sx = pass == 0 ? x + i : x, sy = pass == 0 ? y : y + i;
                    if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
                        continue;
                    }
                    const float *s = p.at(size_t(sx), size_t(sy));
                    for (int c = 0; c < 4; c++) {
                        acc[c] += s[c] * kernel[size_t(i + reach)];
                    }
                }
                std::copy(acc, acc + 4, out.at(size_t(x), size_t(y)));
            }
        }
        p = std::move(out);
    }
    return ImageOf(p);
}

// Brightness added, contrast about the middle grey, then saturation about the grey level,
// on the colours before alpha.
CIImage *ColorControls(const CIFilter &f)
{
    Pixels p = PixelsOf(f.imageForKey("inputImage"));
    const float brightness = float(f.numberForKey("inputBrightness"));
    const float contrast = float(f.numberForKey("inputContrast"));
    const float saturation = float(f.numberForKey("inputSaturation"));
    for (size_t i = 0; i < p.width * p.height; i++) {
        float *px = &p.px[i * 4];
        const float a = px[3];
        if (a <= 0) {
            continue;
        }
        float c[3];
        for (int k = 0; k < 3; k++) {
            c[k] = (px[k] / a + brightness - 0.5f) * contrast + 0.5f;
        }
        const float l = Luminance(c);
        for (int k = 0; k < 3; k++) {
            px[k] = std::clamp(l + (c[k] - l) * saturation, 0.0f, 1.0f) * a;
        }
    }
    return ImageOf(p);
}

// The image over the background; the extent covers both, their lower left corners at the
// origin.
CIImage *SourceOver(const CIFilter &f)
{
    const Pixels src = PixelsOf(f.imageForKey("inputImage"));
    const Pixels dst = PixelsOf(f.imageForKey("inputBackgroundImage"));
    Pixels out;
    out.width = std::max(src.width, dst.width);
    out.height = std::max(src.height, dst.height);
    out.px.assign(out.width * out.height * 4, 0.0f);
    auto sample = [&out](const Pixels &from, size_t x, size_t y) -> const float * {
        const size_t up = out.height - 1 - y;  // rows from the bottom
        if (x >= from.width || up >= from.height) {
            return nullptr;
        }
        return &from.px[((from.height - 1 - up) * from.width + x) * 4];
    };
    for (size_t y = 0; y < out.height; y++) {
        for (size_t x = 0; x < out.width; x++) {
            float *o = out.at(x, y);
            const float *s = sample(src, x, y), *d = sample(dst, x, y);
            const float keep = s != nullptr ? 1 - s[3] : 1;
            for (int c = 0; c < 4; c++) {
                o[c] = (s != nullptr ? s[c] : 0) + (d != nullptr ? d[c] * keep : 0);
            }
        }
    }
    return ImageOf(out);
}

// Each pixel (1 - t) x image + t x target, rows counted from the bottom where the extents
// meet.
CIImage *Dissolve(const CIFilter &f)
{
    const Pixels from = PixelsOf(f.imageForKey("inputImage"));
    const Pixels to = PixelsOf(f.imageForKey("inputTargetImage"));
    const double time = f.numberForKey("inputTime");
    const float t = std::isfinite(time) ? (float)std::clamp(time, 0.0, 1.0) : 0.0f;
    Pixels out;
    out.width = std::max(from.width, to.width);
    out.height = std::max(from.height, to.height);
    out.px.assign(out.width * out.height * 4, 0.0f);
    auto sample = [](const Pixels &p, size_t x, size_t fromBottom, int c) {
        if (x >= p.width || fromBottom >= p.height) {
            return 0.0f;
        }
        return p.px[((p.height - 1 - fromBottom) * p.width + x) * 4 + c];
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

// Each colour component c of the unpremultiplied pixel becomes c ^ power.
CIImage *Gamma(const CIFilter &f)
{
    Pixels p = PixelsOf(f.imageForKey("inputImage"));
    double power = f.numberForKey("inputPower");
    power = std::isfinite(power) ? power : 1.0;
    for (size_t i = 0; i < p.width * p.height; i++) {
        float *px = &p.px[i * 4];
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

}  // namespace

struct CIFilter::Entry {
    const char *name;
    std::vector<const char *> images;  // the image inputs it needs
    std::vector<std::pair<const char *, double>> numbers;
    std::vector<std::pair<const char *, CIColor>> colors;
    CIImage *(*apply)(const CIFilter &filter);
};

namespace {

const std::vector<CIFilter::Entry> &Filters()
{
    static const std::vector<CIFilter::Entry> filters = {
        {"CIColorMonochrome",
         {"inputImage"},
         {{"inputIntensity", 1.0}},
         {{"inputColor", CIColor{0.6, 0.45, 0.3, 1.0}}},
         Monochrome},
        {"CIGaussianBlur", {"inputImage"}, {{"inputRadius", 10.0}}, {}, GaussianBlur},
        {"CIColorControls",
         {"inputImage"},
         {{"inputSaturation", 1.0}, {"inputBrightness", 0.0}, {"inputContrast", 1.0}},
         {},
         ColorControls},
        {"CISourceOverCompositing", {"inputImage", "inputBackgroundImage"}, {}, {}, SourceOver},
        {"CIDissolveTransition",
         {"inputImage", "inputTargetImage"},
         {{"inputTime", 0.0}},
         {},
         Dissolve},
        {"CIGammaAdjust", {"inputImage"}, {{"inputPower", 1.0}}, {}, Gamma},
    };
    return filters;
}

}  // namespace

const NSClassInfo &CIFilter::Class()
{
    static const NSClassInfo info("CIFilter", &NSObject::Class());
    return info;
}

CIFilter *CIFilter::filterWithName(const std::string &name)
{
    for (const Entry &entry : Filters()) {
        if (name == entry.name) {
            auto *filter = new CIFilter;
            filter->entry_ = &entry;
            filter->setDefaults();
            return static_cast<CIFilter *>(filter->autorelease());
        }
    }
    return nullptr;
}

const char *CIFilter::name() const
{
    return entry_->name;
}

void CIFilter::setDefaults()
{
    for (const auto &[key, value] : entry_->numbers) {
        numbers_[key] = value;
    }
    for (const auto &[key, value] : entry_->colors) {
        colors_[key] = value;
    }
}

void CIFilter::setImage(CIImage *image, const std::string &key)
{
    if (image == nullptr) {
        images_.erase(key);
    } else {
        images_[key].reset(image);
    }
}

double CIFilter::numberForKey(const std::string &key) const
{
    auto it = numbers_.find(key);
    return it != numbers_.end() ? it->second : 0.0;
}

CIColor CIFilter::colorForKey(const std::string &key) const
{
    auto it = colors_.find(key);
    return it != colors_.end() ? it->second : CIColor();
}

CIImage *CIFilter::imageForKey(const std::string &key) const
{
    auto it = images_.find(key);
    return it != images_.end() ? it->second.get() : nullptr;
}

CIImage *CIFilter::outputImage() const
{
    for (const char *key : entry_->images) {
        if (imageForKey(key) == nullptr) {
            return nullptr;
        }
    }
    return entry_->apply(*this);
}
