// A text of unknown encoding as read from a file: a byte-order mark or none, then the text.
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
    std::string bytes(reinterpret_cast<const char *>(data), size);
    try {
        utf::string text = utf::CreateWithBOMBuffer(bytes.data(), static_cast<int>(size));
        // Whatever was accepted must be usable text.
        (void)text.utf16_length();
        (void)text.trim();
        (void)text.compare(utf::string("a"), true);
    } catch (const utf::ConversionError &) {
    }
    return 0;
}
