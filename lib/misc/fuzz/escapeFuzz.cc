// The byte escapers and unescapers on arbitrary bytes. The first byte picks the escape byte;
// escaping every byte the rest holds of it, then unescaping, gives the bytes back, and the
// unescaper gives what a byte-by-byte scanner gives for the raw bytes, broken and cut escapes
// included.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "escape.h"

namespace {

// Escape byte, one digit, second digit: each state takes one byte.
std::string UndoByteByByte(char escByte, const uint8_t *in, size_t n)
{
    auto isHex = [](uint8_t c) { return isxdigit(c) != 0; };
    auto value = [](uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    int state = 0;
    for (size_t i = 0; i < n; i++) {
        out += (char)in[i];
        if (state == 0) {
            state = in[i] == (uint8_t)escByte ? 1 : 0;
        } else if (state == 1) {
            state = isHex(in[i]) ? 2 : 0;
        } else {
            if (isHex(in[i])) {
                out.resize(out.size() - 3);
                out += (char)(value(in[i - 1]) << 4 | value(in[i]));
            }
            state = 0;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || data[0] == 0) {  // a NUL escape byte is an empty escape text
        return 0;
    }
    char escByte = (char)data[0];
    const uint8_t *bytes = data + 1;
    size_t n = size - 1;

    size_t outSize = 0;
    char *undone = (char *)Escape_Undo(escByte, bytes, n, &outSize);
    if (undone == NULL || std::string(undone, outSize) != UndoByteByByte(escByte, bytes, n) ||
        undone[outSize] != '\0') {
        abort();
    }
    free(undone);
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
