// Edits of a key field: typing, pasting, deleting and selecting any text, with any selection
// before the edit. The field always shows a text of the format's alphabet and separators, no
// longer than the full length, with the selection inside it.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "fuzzSupport.h"
#include "vmSerialFormatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size < 1) {
        return 0;
    }
    NSAutoreleasePool pool;
    SerialFormatter *formatter = new SerialFormatter;
    std::string alphabet;
    std::string separator = "-";
    switch (data[0] % 3) {
        case 0:
            formatter->initForWindows();
            alphabet = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
            break;
        case 1:
            formatter->initForMACAddress();
            alphabet = "0123456789ABCDEF";
            separator = ":";
            break;
        default:
            alphabet = "0123456789";
            formatter->initWithValidChars(NSString::stringWithUTF8String(alphabet.c_str()),
                                          1 + data[0] / 3 % 6, data[0] / 18 % 4, data[0] / 72 % 3);
            break;
    }
    formatter->autorelease();
    std::string text;
    size_t i = 1;
    // Each edit: the replaced range, the selection reported before it, the length of the
    // text put in, then that text.
    while (i + 5 <= size) {
        int64 loc = std::min<int64>(data[i], (int64)text.size());
        int64 len = std::min<int64>(data[i + 1], (int64)text.size() - loc);
        VMTextRange original{(int64)data[i + 2] % ((int64)text.size() + 2), data[i + 3] % 4};
        size_t typedLength = std::min<size_t>(data[i + 4], size - i - 5);
        std::string typed((const char *)data + i + 5, typedLength);
        i += 5 + typedLength;
        std::string proposed = text.substr(0, loc) + typed + text.substr(loc + len);
        VMTextRange sel{loc + (int64)typed.size(), 0};
        formatter->isPartialStringValid(&proposed, &sel, text, original, nullptr);
        if (proposed.size() > formatter->fullLength() && formatter->fullLength() > 0) {
            abort();
        }
        if (proposed.find_first_not_of(alphabet + separator) != std::string::npos) {
            abort();
        }
        if (sel.location < 0 || sel.length < 0 ||
            sel.location + sel.length > (int64)proposed.size()) {
            abort();
        }
        text = proposed;
    }
    return 0;
}
