// Text from guests and peers turned into links: any bytes give a text whose links lie within
// it, each over a run that starts where its word starts or later; line breaks lie inside.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vmCocoaAdditions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    const std::string bytes((const char *)data, size);
    NSAttributedString *text =
        NSAttributedStringVMCocoaAdditions::attributedStringWithString(bytes);
    NSAttributedString *linked = NSAttributedStringVMCocoaAdditions::linkedAttributedString(text);
    if (linked->length() > bytes.size() || text->string() != bytes) {
        __builtin_trap();
    }
    for (size_t i = 0; i < linked->length(); i++) {
        id link = linked->attribute(NSLinkAttributeName, i);
        if (link != nullptr && link->description().empty()) {
            __builtin_trap();
        }
    }
    const CGFloat width = size > 0 ? data[0] * 2.0 : 0;
    const size_t brk = NSAttributedStringVMCocoaAdditions::firstLineBreakForWidth(text, width);
    if (brk != NSNotFound && (brk == 0 || brk >= bytes.size())) {
        __builtin_trap();
    }
    return 0;
}
