// Guest icons: records of hostile width, height, format and data. Each input is a run of
// records: a format byte (0 "bgra", else another), a 64-bit width and height and a data
// length byte, then that much data. Any input gives nil or an image whose bitmaps are all
// records whose data matched their size, as large as the largest of them.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "vmImageAdditions.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t left;
    bool take(void *out, size_t n)
    {
        if (left < n) {
            return false;
        }
        memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    Reader in = {data, size};
    NSMutableArray *icons = NSMutableArray::array();
    size_t valid = 0;
    uint8_t kind;
    int64_t width, height;
    uint8_t length;
    while (icons->count() < 8 && in.take(&kind, 1) && in.take(&width, 8) && in.take(&height, 8) &&
           in.take(&length, 1)) {
        std::string bytes(length, '\0');
        if (!in.take(bytes.data(), length)) {
            break;
        }
        NSMutableDictionary *icon = NSMutableDictionary::dictionary();
        icon->setObject(NSString::stringWithUTF8String(kind == 0 ? "bgra" : "argb"), "format");
        icon->setObject(NSNumber::numberWithLongLong(width), "width");
        icon->setObject(NSNumber::numberWithLongLong(height), "height");
        icon->setObject(NSDataWithBytes(bytes.data(), bytes.size()), "data");
        icons->addObject(icon);
        valid += kind == 0 && width > 0 && height > 0 && length != 0 &&
                 (uint64_t)width * (uint64_t)height * 4 == length && width <= 64 && height <= 64;
    }
    NSImage *image = NSImageVMAppKitAdditions::imageWithRawIcons(icons);
    const size_t made = image != nullptr ? image->representations().size() : 0;
    if (made != valid) {
        __builtin_trap();
    }
    for (NSImageRep *rep :
         image != nullptr ? image->representations() : std::vector<NSImageRep *>()) {
        const NSSize s = NSImageRepVMAppKitAdditions::pixelSize(rep);
        if (s.width * s.height > image->size().width * image->size().height) {
            __builtin_trap();
        }
    }
    return 0;
}
