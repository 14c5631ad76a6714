// Text in any encoding the product supports, from arbitrary bytes. The first byte picks the
// encoding, as a file would name it (names of unsupported encodings resolve to none); bytes
// that validate are converted into a string, worked on, and converted back.
#include <stdlib.h>

#include "fuzzSupport.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    if (size == 0) {
        return 0;
    }
    StringEncoding listed = (StringEncoding)(data[0] % STRING_ENCODING_MAX_SPECIFIED);
    StringEncoding encoding = Unicode_EncodingNameToEnum(Unicode_EncodingEnumToName(listed));
    if (!Unicode_IsEncodingValid(encoding)) {
        return 0;
    }
    const void *bytes = data + 1;
    ssize_t length = (ssize_t)size - 1;
    free(Unicode_EscapeBuffer(bytes, length, encoding));
    if (!Unicode_IsBufferValid(bytes, length, encoding)) {
        return 0;
    }
    Unicode str = Unicode_AllocWithLength(bytes, length, encoding);
    if (str == NULL) {
        return 0;
    }
    UnicodeIndex units = Unicode_LengthInCodeUnits(str);
    Unicode part = Unicode_Substr(str, units / 3, units / 2);
    Unicode folded = Unicode_FoldCase(str);
    Unicode trimmed = Unicode_Trim(str);
    // Valid texts order both ways alike, whichever path the comparison takes.
    for (Bool ignoreCase : {FALSE, TRUE}) {
        if (trimmed != NULL && Unicode_CompareRange(str, 0, -1, trimmed, 0, -1, ignoreCase) !=
                                   -Unicode_CompareRange(trimmed, 0, -1, str, 0, -1, ignoreCase)) {
            abort();
        }
    }
    if (Unicode_CanGetBytesWithEncoding(str, encoding)) {
        free(Unicode_GetAllocBytes(str, encoding));
    }
    free(Unicode_GetAllocBytes(str, STRING_ENCODING_UTF16_LE));
    Unicode_Free(trimmed);
    Unicode_Free(folded);
    Unicode_Free(part);
    Unicode_Free(str);
    return 0;
}
