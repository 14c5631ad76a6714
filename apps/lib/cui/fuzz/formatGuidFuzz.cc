// A template's GUID as its stored value may hold it (any bytes, invalid UTF-8 included): with
// twenty or more hexadecimal digits the result is those digits, in order and case, braced with
// dashes after the 8th, 12th, 16th and 20th; with fewer the text comes back as it was. The
// result formats to itself, and nothing may stop the program.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "cuiPkgEditableCreate.h"
#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    std::string digits;
    for (unsigned char c : text) {
        if (c < 128 && isxdigit(c)) {
            digits.push_back(static_cast<char>(c));
        }
    }
    const utf::string guid = cui::PkgEditableCreate::FormatGuid(text.c_str());
    const std::string result = guid.c_str();
    if (digits.size() < 20) {
        if (result != text) {
            abort();
        }
        return 0;
    }
    std::string expected = digits;
    for (size_t pos : {8, 13, 18, 23}) {
        expected.insert(pos, 1, '-');
    }
    if (result != "{" + expected + "}") {
        abort();
    }
    if (std::string(cui::PkgEditableCreate::FormatGuid(guid).c_str()) != result) {
        abort();
    }
    return 0;
}
