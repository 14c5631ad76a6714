// Conversion of byte buffers between character encodings named by strings ("UTF-8",
// "UTF-16LE", or any name the converter library knows), Unicode normalisation and validation.
//
// Two back ends: the converter library (ICU), and a built-in fallback for a fixed set of
// encodings (codesetOld.h). The fallback serves until CodeSet_Init has found the converter
// library usable, and again for good after CodeSet_DontUseIcu.
//
// Functions returning a new buffer hand it out through bufOut (malloc'ed, freed with free())
// with its length through sizeOut (optional). Results built through a DynBuf end in four zero
// bytes that the size does not count. On failure nothing is written and nothing is left
// allocated. The Db forms append to a caller's DynBuf and leave it as it was on failure.
#pragma once

#include "dynbuf.h"
#include "unicodeTypes.h"
#include "vm_basic_types.h"

// Conversion modes of the generic conversions.
#define CODESET_MODE_STRICT 0      // fail at the first sequence that cannot be converted
#define CODESET_MODE_SUBSTITUTE 1  // replace it by the target's substitution character
#define CODESET_MODE_SKIP 2        // drop it

// Decides the back end; always TRUE. The converter data is linked in, so icuDataDir is not
// needed on this platform.
Bool CodeSet_Init(const char *icuDataDir);
// Forces the fallback for the rest of the process.
void CodeSet_DontUseIcu(void);
// The encoding of file names and other local text: always "UTF-8" (a constant).
const char *CodeSet_GetCurrentCodeSet(void);
// The short form of a UTF-16 path: none on this platform (NULL).
utf16_t *CodeSet_GetAltPathName(const utf16_t *pathW);

// Copies without validation.
Bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

// Strict conversions between the UTF forms.
Bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db);
Bool CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

// Any encoding to any encoding in one of the CODESET_MODE_ modes.
Bool CodeSet_GenericToGenericDb(const char *codeIn, const char *bufIn, size_t sizeIn,
                                const char *codeOut, unsigned int mode, DynBuf *db);
Bool CodeSet_GenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                              const char *codeOut, unsigned int mode, char **bufOut,
                              size_t *sizeOut);

// Normalises UTF-8 text (read up to its NUL, and at most sizeIn bytes) into composed
// (precomposed TRUE) or decomposed form. The DynBuf receives the text without terminator.
Bool CodeSet_Utf8Normalize(const char *bufIn, size_t sizeIn, Bool precomposed, DynBuf *db);
Bool CodeSet_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

Bool CodeSet_IsEncodingSupported(const char *name);
// Whether buf is well-formed in encoding code, which must be a name the back end can open.
Bool CodeSet_Validate(const char *buf, size_t size, const char *code);
