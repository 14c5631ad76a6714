/*
 * Makes images from PNG bytes, which come from a caller, a resource file or the built-in table,
 * and keeps a registry of named images. Decoding here only proves that the rows can be read and
 * yields the pixel size; the decoded pixels are dropped and the encoded bytes kept. Lookup by name
 * tries the registry, then the main bundle, then the system images. Registry entries are plain
 * pointers, so setName and the destructor together must keep each one pointing at a living image.
 */
#include "appKitImage.h"

#include <map>

#include <png.h>
#include <stdio.h>
#include <string.h>

#include "appKitSystemImages.h"
#include "foundationFileManager.h"

namespace {

// Images larger than this are refused before any row is allocated.
const png_uint_32 kMaxSide = 8192;

// The read position in a caller's buffer; offset never passes length, so length - offset cannot
// wrap round.
struct Reader {
    const unsigned char *bytes;
    size_t length;
    size_t offset;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
    if (count > reader->length - reader->offset) {
        // Does not return: libpng jumps back to the setjmp in DecodePNG.
        png_error(png, "truncated");
    }
    memcpy(out, reader->bytes + reader->offset, count);
    reader->offset += count;
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Decodes every row, so that a damaged image body is refused too.
bool DecodePNG(const unsigned char *bytes, size_t length, png_uint_32 *width, png_uint_32 *height)
{
    if (length < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, IgnoreWarning);
    if (png == NULL) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    Reader reader = {bytes, length, 0};
    // Set after setjmp and read after a longjmp back to it: volatile, or their values are lost.
    png_bytep volatile row = NULL;
    volatile bool ok = false;
    // An error in any libpng call below lands here with a nonzero value, skips the block and
    // leaves ok false, so the cleanup after it serves success and failure alike.
    if (info != NULL && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, ReadBytes);
        // Must come before png_read_info, which checks the header's width and height against these
        // limits.
        png_set_user_limits(png, kMaxSide, kMaxSide);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_strip_16(png);
        int passes = png_set_interlace_handling(png);
        // Applies the expansion and 16-bit stripping to info; without it png_get_rowbytes would
        // give the size of the untransformed row and the buffer could be too small.
        png_read_update_info(png, info);
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        row = (png_bytep)malloc(png_get_rowbytes(png, info));
        if (row != NULL) {
            // An interlaced image takes several passes over all rows, any other just one. The one
            // row buffer is overwritten each time, as its contents are not used.
            for (int pass = 0; pass < passes; pass++) {
                for (png_uint_32 y = 0; y < *height; y++) {
                    png_read_row(png, row, NULL);
                }
            }
            ok = true;
        }
    }
    free(row);
    png_destroy_read_struct(&png, info != NULL ? &info : NULL, NULL);
    return ok;
}

}  // namespace

const NSClassInfo &NSImageRep::Class()
{
    static const NSClassInfo info("NSImageRep", &NSObject::Class());
    return info;
}

bool NSImageRep::drawInRect(NSRect) const
{
    return false;
}

NSImage *NSImage::initWithSize(NSSize size)
{
    size_ = size;
    return this;
}

void NSImage::addRepresentation(NSImageRep *rep)
{
    if (rep != nullptr) {
        representations_.emplace_back(rep);
    }
}

namespace {

// Images by the name set on them (main thread); not retained: an image leaves when it goes.
std::map<std::string, NSImage *> &NamedImages()
{
    // Never freed, so an image destroyed while the program exits can still remove its name.
    static auto *named = new std::map<std::string, NSImage *>;
    return *named;
}

}  // namespace

// Fails, keeping the old name, when another image holds the new one. An empty name only
// unregisters the image.
bool NSImage::setName(const std::string &name)
{
    auto &named = NamedImages();
    auto taken = named.find(name);
    if (!name.empty() && taken != named.end() && taken->second != this) {
        return false;
    }
    if (!name_.empty()) {
        // The old entry has to go before name_ is overwritten, or the registry would keep it with
        // no way for the destructor to find it.
        named.erase(name_);
    }
    name_ = name;
    if (!name.empty()) {
        named[name] = this;
    }
    return true;
}

NSImage::~NSImage()
{
    if (!name_.empty()) {
        // The entry is this image's own, since setName refuses a name held by another; left
        // behind, it would hand imageNamed a dangling pointer.
        NamedImages().erase(name_);
    }
}

const NSClassInfo &NSImage::Class()
{
    static const NSClassInfo info("NSImage", &NSObject::Class());
    return info;
}

NSImage *AppKitSystemImageNamed(const std::string &name)
{
    for (size_t i = 0; i < AppKitSystemImageCount; i++) {
        if (name == AppKitSystemImages[i].name) {
            NSImage *image =
                (new NSImage)->initWithData(AppKitSystemImages[i].bytes, AppKitSystemImages[i].size);
            // Each call decodes a new image, which is not entered in the registry.
            return image != nullptr ? static_cast<NSImage *>(image->autorelease()) : nullptr;
        }
    }
    return nullptr;
}

NSImage *NSImage::imageNamed(const std::string &name)
{
    auto named = NamedImages().find(name);
    if (named != NamedImages().end()) {
        return named->second;
    }
    NSString *resource = NSString::stringWithUTF8String(name.c_str());
    NSString *path = NSBundle::mainBundle()->pathForResource(resource, nullptr);
    if (path == nullptr) {
        path = NSBundle::mainBundle()->pathForResource(resource,
                                                       NSString::stringWithUTF8String("png"));
    }
    if (path == nullptr) {
        // Reached only when the bundle has no such file; a file that is found but cannot be read
        // or decoded gives nil without trying the system images.
        return AppKitSystemImageNamed(name);
    }
    FILE *file = fopen(path->UTF8String().c_str(), "rb");
    if (file == nullptr) {
        return nullptr;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end and on an error; only ferror, asked before fclose, tells a
    // complete file from a partly read one.
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        return nullptr;
    }
    NSImage *image = (new NSImage)->initWithData(bytes.data(), bytes.size());
    return image != nullptr ? static_cast<NSImage *>(image->autorelease()) : nullptr;
}

NSImage *NSImage::initWithData(const void *bytes, size_t length)
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (bytes == nullptr ||
        !DecodePNG(static_cast<const unsigned char *>(bytes), length, &width, &height)) {
        // The caller's pointer is spent after a failure, so callers must go on with the returned
        // value, as imageNamed does.
        release();
        return nullptr;
    }
    // One pixel counts as one point.
    size_ = NSMakeSize(width, height);
    data_.assign(static_cast<const unsigned char *>(bytes),
                 static_cast<const unsigned char *>(bytes) + length);
    return this;
}
