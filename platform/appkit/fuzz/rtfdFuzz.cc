// Rich text with attachments from a pasteboard or a file: bytes that start as the flattened
// form are read as it, any others as the RTF text of one. Either gives nil or a string of
// valid UTF-8 no longer than its RTF allows, whose text and attachments lie within the input.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "appKitAttributedString.h"
#include "codeset.h"

namespace {

bool IsUTF8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = (unsigned char)s[i];
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || s.size() - i < n) {
            return false;
        }
        for (size_t k = 1; k < n; k++) {
            if (((unsigned char)s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = CodeSet_Init(NULL);
    (void)initialised;
    NSAutoreleasePool pool;
    std::string bytes((const char *)data, size);
    if (bytes.compare(0, 4, "rtfd") != 0) {
        bytes = NSAttributedString::flattenedRTFD(bytes, {});
    }
    auto text = NSAdopt(
        (new NSAttributedString)->initWithRTFD(NSDataWithBytes(bytes.data(), bytes.size())));
    if (text == nullptr) {
        return 0;
    }
    size_t total = text->rtfText().size();
    for (NSTextAttachment *a : text->attachments()) {
        total += a->fileName().size() + a->contents().size();
    }
    // A byte of the RTF gives at most two characters of three bytes each.
    if (total > size || text->length() > 6 * text->rtfText().size() || !IsUTF8(text->string())) {
        __builtin_trap();
    }
    for (size_t i = 0; i < text->length(); i++) {
        (void)text->attribute(NSForegroundColorAttributeName, i);
    }
    text.reset();
    return 0;
}
