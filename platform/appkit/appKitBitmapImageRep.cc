#include "appKitBitmapImageRep.h"

#include <png.h>
#include <string.h>

#include <utility>

namespace {

// As the image decoder: larger pictures are no images here.
const png_uint_32 kMaxSide = 8192;

}  // namespace

const NSClassInfo &NSBitmapImageRep::Class()
{
    static const NSClassInfo info("NSBitmapImageRep", &NSObject::Class());
    return info;
}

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
    if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_RGBA;
    auto *rep = new NSBitmapImageRep;
    rep->pixels_.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rep->pixels_.data(), 0, nullptr)) {
        png_image_free(&png);
        rep->release();
        return nullptr;
    }
    rep->width_ = png.width;
    rep->height_ = png.height;
    return static_cast<NSBitmapImageRep *>(rep->autorelease());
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
    return static_cast<NSBitmapImageRep *>(rep->autorelease());
}

std::vector<unsigned char> NSBitmapImageRep::representationUsingType(
    NSBitmapImageFileType type) const
{
    if (type != NSBitmapImageFileTypePNG || pixels_.empty()) {
        return {};
    }
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width_;
    png.height = height_;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels_.data(), 0, nullptr)) {
        return {};
    }
    std::vector<unsigned char> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels_.data(), 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

NSImage *NSBitmapImageRep::image() const
{
    const std::vector<unsigned char> png = representationUsingType(NSBitmapImageFileTypePNG);
    if (png.empty()) {
        return nullptr;
    }
    NSImage *image = (new NSImage)->initWithData(png.data(), png.size());
    return image != nullptr ? static_cast<NSImage *>(image->autorelease()) : nullptr;
}
