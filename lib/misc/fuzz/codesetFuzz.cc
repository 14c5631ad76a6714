// Code-set conversions of arbitrary bytes, through the converter library and through the
// built-in fallback. The first byte picks the back end and the pair of encodings; a strict
// UTF conversion that succeeds must convert back to the same bytes.
#include <stdlib.h>
#include <string.h>

#include "codeset.h"
#include "codesetOld.h"
#include "dynbuf.h"

namespace {

// The input bytes select entries by index modulo the count, so adding or reordering names changes
// which encodings a saved input exercises.
const char *const kEncodings[] = {
    "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "ISO-8859-1", "US-ASCII",
    "windows-1252", "Shift_JIS", "GB18030", "EUC-JP", "ISO-2022-JP", "UTF-7",
};
const size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

// One set of entry points with equal signatures, so that the same checks run over either back end.
struct Backend {
    Bool (*utf16leToUtf8)(const char *, size_t, char **, size_t *);
    Bool (*utf8ToUtf16le)(const char *, size_t, char **, size_t *);
    Bool (*utf16beToCurrent)(const char *, size_t, char **, size_t *);
    Bool (*formCToFormD)(const char *, size_t, char **, size_t *);
    Bool (*formDToFormC)(const char *, size_t, char **, size_t *);
    Bool (*generic)(const char *, const char *, size_t, const char *, unsigned int, char **,
                    size_t *);
    Bool (*validate)(const char *, size_t, const char *);
};

// Index 0 is the converter library and 1 the built-in code. The entries are positional, and
// several fields share a type, so two swapped functions would still compile.
const Backend kBackends[] = {
    {CodeSet_Utf16leToUtf8, CodeSet_Utf8ToUtf16le, CodeSet_Utf16beToCurrent,
     CodeSet_Utf8FormCToUtf8FormD, CodeSet_Utf8FormDToUtf8FormC, CodeSet_GenericToGeneric,
     CodeSet_Validate},
    {CodeSetOld_Utf16leToUtf8, CodeSetOld_Utf8ToUtf16le, CodeSetOld_Utf16beToCurrent,
     CodeSetOld_Utf8FormCToUtf8FormD, CodeSetOld_Utf8FormDToUtf8FormC,
     CodeSetOld_GenericToGeneric, CodeSetOld_Validate},
};

void Convert(Bool (*fn)(const char *, size_t, char **, size_t *), const char *in, size_t size)
{
    char *out = NULL;
    size_t outSize = 0;
    // The output is freed only after success; the converted text itself is not examined.
    if (fn(in, size, &out, &outSize)) {
        free(out);
    }
}

// Strict UTF-16LE -> UTF-8 -> UTF-16LE gives the input back.
void CheckUtf16RoundTrip(const Backend &b, const char *in, size_t size)
{
    char *utf8 = NULL;
    size_t utf8Size = 0;
    // Refusing the input is a legitimate result; only accepted input is held to the round trip.
    if (!b.utf16leToUtf8(in, size, &utf8, &utf8Size)) {
        return;
    }
    char *back = NULL;
    size_t backSize = 0;
    // The sizes are compared first, so memcmp runs only when both blocks hold size bytes.
    if (!b.utf8ToUtf16le(utf8, utf8Size, &back, &backSize) || backSize != size ||
        memcmp(back, in, size) != 0) {
        abort();
    }
    free(back);
    free(utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A static local is initialised on the first call only, so the set-up runs once per process
    // rather than once per input.
    static Bool initialised = CodeSet_Init(NULL);
    (void)initialised;
    // Two bytes are needed for the selectors; the text after them may be empty.
    if (size < 2) {
        return 0;
    }
    // Bytes 0x03 0x28 pick the built-in back end (3 & 1 = 1), UTF-16LE as input (3 >> 1 = 1),
    // ISO-8859-1 as output (40 % 12 = 4) and mode 2, skip (40 >> 4 = 2).
    const Backend &b = kBackends[data[0] & 1];
    const char *codeIn = kEncodings[(data[0] >> 1) % kEncodingCount];
    const char *codeOut = kEncodings[data[1] % kEncodingCount];
    unsigned int mode = (data[1] >> 4) % 3;
    const char *in = (const char *)data + 2;
    size_t n = size - 2;

    Convert(b.utf16leToUtf8, in, n);
    Convert(b.utf8ToUtf16le, in, n);
    Convert(b.utf16beToCurrent, in, n);
    Convert(b.formCToFormD, in, n);
    Convert(b.formDToFormC, in, n);
    CheckUtf16RoundTrip(b, in, n);

    char *out = NULL;
    size_t outSize = 0;
    if (b.generic(codeIn, in, n, codeOut, mode, &out, &outSize)) {
        free(out);
    }
    b.validate(in, n, codeIn);

    DynBuf db;
    DynBuf_Init(&db);
    // Bit 3 of the second byte, which also takes part in choosing codeOut, selects the precomposed
    // form. This call goes to the converter library whichever back end was picked.
    CodeSet_Utf8Normalize(in, n, (data[1] & 8) != 0, &db);
    DynBuf_Destroy(&db);
    return 0;
}
