// Rich text with attachments from a pasteboard: any bytes give a string whose text and
// attachments lie within the input, or nil.
#include <stddef.h>
#include <stdint.h>

#include "appKitAttributedString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    auto text = NSAdopt((new NSAttributedString)->initWithRTFD(NSDataWithBytes(data, size)));
    if (text == nullptr) {
        return 0;
    }
    size_t total = text->rtfText().size();
    for (NSTextAttachment *a : text->attachments()) {
        total += a->fileName().size() + a->contents().size();
    }
    if (total > size) {
        __builtin_trap();
    }
    text.reset();
    return 0;
}
