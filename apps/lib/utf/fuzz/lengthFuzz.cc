// Bytes in a chosen encoding (the first input byte picks it), with their length or up to the
// encoding's terminator.
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "unicode.h"
#include "utfString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    if (size < 1) {
        return 0;
    }
    static const StringEncoding kEncodings[] = {
        STRING_ENCODING_UTF8,     STRING_ENCODING_UTF16_LE, STRING_ENCODING_UTF16_BE,
        STRING_ENCODING_UTF16_XE, STRING_ENCODING_UTF32_LE, STRING_ENCODING_UTF32_BE,
        STRING_ENCODING_UTF32_XE, STRING_ENCODING_US_ASCII, STRING_ENCODING_ISO_8859_1,
    };
    StringEncoding encoding = kEncodings[data[0] % 9];
    bool toTerminator = data[0] & 0x80;
    // Without a length the text ends at a zero unit: zeros up to a whole 32-bit unit, then
    // one more unit, end it in every encoding.
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    bytes.append((4 - bytes.size() % 4) % 4 + 4, '\0');
    try {
        utf::string text = utf::CreateWithLength(
            bytes.data(), toTerminator ? -1 : static_cast<int>(size - 1), encoding);
        (void)text.utf16_length();
        (void)text.trim();
        (void)(text < utf::string("m"));
    } catch (const utf::ConversionError &) {
    }
    return 0;
}
