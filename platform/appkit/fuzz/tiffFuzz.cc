// Pictures from a pasteboard as bytes of any kind: a TIFF image made of them (or none)
// encodes as TIFF again and decodes to the same pixels; nothing crashes.
#include <stdint.h>
#include <stdlib.h>

#include "appKitBitmapImageRep.h"
#include "appKitPasteboard.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    NSImage *image = NSImageFromTIFF(data, size);
    if (image != nullptr) {
        std::string tiff = NSDataBytes(NSImageTIFFRepresentation(image));
        NSImage *again = NSImageFromTIFF(tiff.data(), tiff.size());
        NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(image);
        NSBitmapImageRep *repAgain = NSBitmapImageRep::imageRepWithImage(again);
        if (rep == nullptr || repAgain == nullptr || rep->bitmapData() != repAgain->bitmapData()) {
            abort();
        }
    }
    return 0;
}
