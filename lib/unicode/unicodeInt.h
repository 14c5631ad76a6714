// Internals shared by the files of the Unicode module.
#pragma once

#include "unicode.h"

struct UnicodeEncodingRow {
    int mibEnum;      // IANA MIB number, or kUnicodeNoNumber
    int winCodePage;  // Windows code page, or kUnicodeNoNumber
    StringEncoding encoding;
    Bool isSupported;       // conversions to and from the encoding are offered
    int preferredName;      // index into names
    const char *names[20];  // ends at the first NULL
};

const int kUnicodeNoNumber = -1;
extern const UnicodeEncodingRow unicodeEncodingTable[];
extern const size_t unicodeEncodingTableSize;

void UnicodeInitInternal(int argc, const char *icuDataDir, utf16_t **wargv, utf16_t **wenvp,
                         char ***argv, char ***envp);
StringEncoding UnicodeGetCurrentEncodingInternal(void);
// STRING_ENCODING_DEFAULT replaced by the current encoding.
StringEncoding UnicodeResolveEncoding(StringEncoding encoding);
// The name under which the code-set layer converts the encoding. The host-order UTF forms
// are named by their explicit byte order, so that no byte-order mark is read or written.
const char *UnicodeEncodingCodeSetName(StringEncoding encoding);
char *UnicodeNormalizeEncodingName(const char *encodingName);

Unicode UnicodeAllocInternal(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding,
                             Bool strict);
void *UnicodeGetAllocBytesInternal(ConstUnicode src, StringEncoding encoding, ssize_t lengthInBytes,
                                   size_t *retLength);
Unicode UnicodeAllocStatic(const char *asciiBytes, Bool unescape);

// Clamps an index and a length to the string (see Unicode_Substr).
void UnicodePinIndices(ConstUnicode str, UnicodeIndex *strStart, UnicodeIndex *strLength);
utf16_t UnicodeSimpleCaseFold(utf16_t codeUnit);
Bool UnicodeIsWhiteSpace(utf16_t codeUnit);

#define UNICODE_TRIM_LEFT 1
#define UNICODE_TRIM_RIGHT 2
Unicode UnicodeTrimInternal(ConstUnicode str, int flags);

// The UTF-16 form of the first lengthInBytes bytes of a UTF-8 text (NUL-terminated, length in
// units through units), or NULL when they are not valid UTF-8.
utf16_t *UnicodeUtf8ToUtf16(const char *utf8, size_t lengthInBytes, size_t *units);
// The UTF-8 form of UTF-16 units, or NULL when they are not valid UTF-16.
Unicode UnicodeUtf16ToUtf8(const utf16_t *utf16, size_t units);
