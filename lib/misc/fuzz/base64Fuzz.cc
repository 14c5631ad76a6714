// Base64 decoding of arbitrary text; whatever decodes must encode and decode back to itself.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);  // terminated copy; may hold zero bytes
    Base64_ValidEncoding(text.data(), text.size());
    (void)Base64_DecodedLength(text.data(), text.size());

    uint8 *decoded = NULL;
    size_t decodedSize = 0;
    if (!Base64_EasyDecode(text.c_str(), &decoded, &decodedSize)) {
        return 0;
    }
    // A target one byte short must be refused, not overrun.
    if (decodedSize > 0) {
        uint8 *small = (uint8 *)malloc(decodedSize - 1 + 1);
        size_t got = 1;
        if (Base64_Decode(text.c_str(), small, decodedSize - 1, &got) || got != 0) {
            abort();
        }
        free(small);
    }
    char *encoded = NULL;
    if (!Base64_EasyEncode(decoded, decodedSize, &encoded)) {
        abort();
    }
    uint8 *again = NULL;
    size_t againSize = 0;
    if (!Base64_EasyDecode(encoded, &again, &againSize) || againSize != decodedSize ||
        memcmp(again, decoded, decodedSize) != 0) {
        abort();
    }
    free(again);
    free(encoded);
    free(decoded);
    return 0;
}
