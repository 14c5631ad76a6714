// The built-in code-set back end, used without the converter library. Same arguments and
// results as the CodeSet_ twins of codeset.h; it converts between UTF-8, UTF-16LE and
// UTF-16BE, and from US-ASCII and ISO-8859-1 to UTF-8.
//
// Modes are read as bits: 0 strict, bit 0 set substitute, any other value skip.
#pragma once

#include "codeset.h"

Bool CodeSetOld_Init(const char *icuDataDir);

Bool CodeSetOld_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSetOld_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

Bool CodeSetOld_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSetOld_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db);
Bool CodeSetOld_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSetOld_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSetOld_Utf16beToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSetOld_Utf16beToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db);
Bool CodeSetOld_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);
Bool CodeSetOld_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut);

// Bytes from 0x80 up are refused (strict), become U+FFFD (substitute) or are dropped.
Bool CodeSetOld_AsciiToUtf8(const char *bufIn, size_t sizeIn, unsigned int mode, char **bufOut,
                            size_t *sizeOut);
Bool CodeSetOld_AsciiToUtf8Db(const char *bufIn, size_t sizeIn, unsigned int mode, DynBuf *db);
// Characters from U+0080 up are refused (strict), become SUB 0x1A (substitute) or are dropped.
Bool CodeSetOld_Utf8ToAscii(const char *bufIn, size_t sizeIn, unsigned int mode, char **bufOut,
                            size_t *sizeOut);
Bool CodeSetOld_Utf8ToAsciiDb(const char *bufIn, size_t sizeIn, unsigned int mode, DynBuf *db);

Bool CodeSetOld_GenericToGenericDb(const char *codeIn, const char *bufIn, size_t sizeIn,
                                   const char *codeOut, unsigned int mode, DynBuf *db);
Bool CodeSetOld_GenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                                 const char *codeOut, unsigned int mode, char **bufOut,
                                 size_t *sizeOut);

Bool CodeSetOld_Utf8Normalize(const char *bufIn, size_t sizeIn, Bool precomposed, DynBuf *db);
Bool CodeSetOld_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn, char **bufOut,
                                     size_t *sizeOut);
Bool CodeSetOld_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn, char **bufOut,
                                     size_t *sizeOut);

Bool CodeSetOld_IsEncodingSupported(const char *name);
Bool CodeSetOld_Validate(const char *buf, size_t size, const char *code);
