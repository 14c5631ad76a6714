/*
 * Holds a pixel buffer and converts it to and from PNG through libpng's simplified API. Every
 * reader of pixels goes through bytes_, which points either into pixels_ or at the caller's
 * memory, so pixels_ must not be reallocated once bytes_ is set. On the way out, rgbaRows turns
 * any format into packed non-premultiplied RGBA, representationUsingType encodes that, and image
 * wraps the encoded bytes in a new NSImage.
 */
#include "appKitBitmapImageRep.h"

#include <png.h>
#include <limits.h>
#include <string.h>

#include <algorithm>

#include <utility>

namespace {

// As the image decoder: larger pictures are no images here.
const png_uint_32 kMaxSide = 8192;

}  // namespace

const char NSCalibratedRGBColorSpace[] = "NSCalibratedRGBColorSpace";
const char NSDeviceRGBColorSpace[] = "NSDeviceRGBColorSpace";

const NSClassInfo &NSBitmapImageRep::Class()
{
    static const NSClassInfo info("NSBitmapImageRep", &NSImageRep::Class());
    return info;
}

NSBitmapImageRep *NSBitmapImageRep::initWithBitmapDataPlanes(
    unsigned char *planes, long pixelsWide, long pixelsHigh, long bitsPerSample,
    long samplesPerPixel, bool hasAlpha, bool isPlanar, const std::string &colorSpaceName,
    unsigned bitmapFormat, long bytesPerRow, long bitsPerPixel)
{
    // Formats below 4 are the combinations of the two flag bits, alpha first and
    // non-premultiplied.
    const bool supported = bitsPerSample == 8 && samplesPerPixel == 4 && hasAlpha && !isPlanar &&
                           bitsPerPixel == 32 && bitmapFormat < 4;
    // For a caller's memory the limit is 1073741823 (with 32-bit unsigned), which keeps the x * 4
    // in rgbaRows from wrapping.
    const long side = planes != nullptr ? (long)(UINT_MAX / 4) : (long)kMaxSide;
    if (!supported || pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > side ||
        pixelsHigh > side || bytesPerRow < 0 ||
        (bytesPerRow != 0 && (unsigned long)bytesPerRow / 4 < (unsigned long)pixelsWide)) {
        // A refusal gives up the object's reference, so the caller must go on with the returned
        // pointer and not the one it called on.
        release();
        return nullptr;
    }
    width_ = (unsigned)pixelsWide;
    height_ = (unsigned)pixelsHigh;
    bytesPerRow_ = bytesPerRow != 0 ? (size_t)bytesPerRow : (size_t)width_ * 4;
    format_ = bitmapFormat;
    colorSpaceName_ = colorSpaceName;
    if (planes != nullptr) {
        bytes_ = planes;
    } else {
        pixels_.assign(bytesPerRow_ * height_, 0);
        bytes_ = pixels_.data();
    }
    size_ = NSMakeSize(width_, height_);
    return this;
}

void NSBitmapImageRep::setColorProfile(bool present, const std::string &bytes)
{
    hasProfile_ = present;
    // An absent profile drops the bytes, while a present but empty one stays distinct through the
    // flag.
    profile_ = present ? bytes : std::string();
}

std::string NSBitmapImageRep::description() const
{
    return "NSBitmapImageRep " + std::to_string(width_) + "x" + std::to_string(height_) +
           " format " + std::to_string(format_) + " bytesPerRow " + std::to_string(bytesPerRow_) +
           " " + colorSpaceName_;
}

namespace {

// One pixel of the format as non-premultiplied red, green, blue and alpha.
void ToRGBA(const unsigned char *p, unsigned format, unsigned char *out)
{
    const bool first = (format & NSBitmapFormatAlphaFirst) != 0;
    const unsigned a = first ? p[0] : p[3];
    const unsigned char *c = first ? p + 1 : p;
    for (int i = 0; i < 3; i++) {
        const bool premultiplied = (format & NSBitmapFormatAlphaNonpremultiplied) == 0;
        // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (64 * 255 + 64)
        // / 128 = 128. A colour above its alpha is capped at 255, and alpha 0 gives black, which
        // also avoids dividing by zero.
        out[i] = !premultiplied ? c[i]
                 : a == 0       ? 0
                                : (unsigned char)std::min(255u, (c[i] * 255u + a / 2) / a);
    }
    out[3] = (unsigned char)a;
}

}  // namespace

NSBitmapImageRep *NSBitmapImageRep::imageRepWithImage(NSImage *image)
{
    if (image == nullptr || image->data().empty()) {
        return nullptr;
    }
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    const std::vector<unsigned char> &bytes = image->data();
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return nullptr;
    }
    // The header alone has been read here, so an oversized picture is turned away before its
    // pixels are allocated. The read is abandoned, so libpng's state must be freed by hand.
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        return nullptr;
    }
    // Matches the default of format_, non-premultiplied with alpha last, which is why format_ is
    // not set below.
    png.format = PNG_FORMAT_RGBA;
    auto rep = NSAdopt(new NSBitmapImageRep);
    rep->pixels_.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rep->pixels_.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    rep->width_ = png.width;
    rep->height_ = png.height;
    rep->bytes_ = rep->pixels_.data();
    rep->bytesPerRow_ = (size_t)png.width * 4;
    rep->size_ = NSMakeSize(png.width, png.height);
    // leak() takes the reference out of the holder and autorelease gives it to the pool; on the
    // earlier returns the holder releases it.
    return static_cast<NSBitmapImageRep *>(rep.leak()->autorelease());
}

NSBitmapImageRep *NSBitmapImageRep::imageRepWithPixels(unsigned width, unsigned height,
                                                       std::vector<unsigned char> rgba)
{
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        rgba.size() != size_t(width) * height * 4) {
        return nullptr;
    }
    auto *rep = new NSBitmapImageRep;
    rep->width_ = width;
    rep->height_ = height;
    rep->pixels_ = std::move(rgba);
    // Taken after the move, since it must point into the member's buffer.
    rep->bytes_ = rep->pixels_.data();
    rep->bytesPerRow_ = (size_t)width * 4;
    rep->size_ = NSMakeSize(width, height);
    return static_cast<NSBitmapImageRep *>(rep->autorelease());
}

std::vector<unsigned char> NSBitmapImageRep::rgbaRows() const
{
    if (bytes_ == nullptr) {
        return {};
    }
    std::vector<unsigned char> rgba((size_t)width_ * height_ * 4);
    for (unsigned y = 0; y < height_; y++) {
        for (unsigned x = 0; x < width_; x++) {
            // Source rows step by bytesPerRow_ and result rows by width * 4, which drops padding.
            // With width 3 and 16-byte rows, pixel (1, 1) is read at 16 + 4 = 20 and written at (3
            // + 1) * 4 = 16.
            ToRGBA(bytes_ + y * bytesPerRow_ + x * 4, format_, &rgba[((size_t)y * width_ + x) * 4]);
        }
    }
    return rgba;
}

std::vector<unsigned char> NSBitmapImageRep::representationUsingType(
    NSBitmapImageFileType type) const
{
    if (type != NSBitmapImageFileTypePNG || bytes_ == nullptr) {
        return {};
    }
    const std::vector<unsigned char> rgba = rgbaRows();
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width_;
    png.height = height_;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer libpng only reports the size needed; the second call writes the file and sets
    // size to the bytes really used.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
        return {};
    }
    std::vector<unsigned char> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

NSImage *NSBitmapImageRep::image() const
{
    // Goes by way of a PNG copy, so later changes to the bitmap's pixels do not reach the image.
    const std::vector<unsigned char> png = representationUsingType(NSBitmapImageFileTypePNG);
    if (png.empty()) {
        return nullptr;
    }
    NSImage *image = (new NSImage)->initWithData(png.data(), png.size());
    return image != nullptr ? static_cast<NSImage *>(image->autorelease()) : nullptr;
}
