// Pictures from the VM process as bytes of any kind: an image made of them gives a bitmap
// (or none) whose PNG encoding decodes again to the same size; nothing crashes.
#include <stdint.h>
#include <stdlib.h>

#include "appKitBitmapImageRep.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    auto image = NSAdopt((new NSImage)->initWithData(data, size));
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(image.get());
    if (rep != nullptr) {
        std::vector<unsigned char> png = rep->representationUsingType(NSBitmapImageFileTypePNG);
        const auto again = NSAdopt((new NSImage)->initWithData(png.data(), png.size()));
        NSBitmapImageRep *repAgain = NSBitmapImageRep::imageRepWithImage(again.get());
        if (repAgain == nullptr || repAgain->pixelsWide() != rep->pixelsWide() ||
            repAgain->pixelsHigh() != rep->pixelsHigh()) {
            abort();
        }
    }
    image.reset();
    return 0;
}
