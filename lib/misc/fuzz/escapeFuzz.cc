// The byte escapers and unescapers on arbitrary bytes. The first byte picks the escape byte;
// escaping every byte the rest holds of it, then unescaping, gives the bytes back.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "escape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || data[0] == 0) {  // a NUL escape byte is an empty escape text
        return 0;
    }
    char escByte = (char)data[0];
    const uint8_t *bytes = data + 1;
    size_t n = size - 1;

    size_t outSize = 0;
    free(Escape_Undo(escByte, bytes, n, &outSize));
    free(Escape_AnsiToUnix(bytes, n, &outSize));
    free(Escape_Sh(bytes, n, &outSize));

    std::string cString((const char *)bytes, n);
    Escape_UnescapeCString(cString.data());

    int toEscape[256] = {};
    toEscape[(uint8_t)escByte] = 1;
    for (size_t i = 0; i < n; i += 7) {
        toEscape[bytes[i]] = 1;
    }
    size_t escapedSize = 0;
    char *escaped = Escape_Do(escByte, toEscape, bytes, n, &escapedSize);
    size_t backSize = 0;
    char *back = (char *)Escape_Undo(escByte, escaped, escapedSize, &backSize);
    if (back == NULL || backSize != n || memcmp(back, bytes, n) != 0) {
        abort();
    }
    free(back);
    free(escaped);
    return 0;
}
