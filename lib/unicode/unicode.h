// UTF-8 strings: import from and export to character encodings, validation, copies into
// fixed buffers, searching, cutting, joining, comparing and trimming.
//
// Every index and length counts bytes of the UTF-8 form. Results are new strings that the
// caller frees with Unicode_Free (lists with Unicode_FreeList) unless stated otherwise.
#pragma once

#include "unicodeTypes.h"

// Start-up: brings up the code-set layer once per process. The command line and the
// environment are not used on this platform.
void Unicode_Init(int argc, char ***argv, char ***envp);
// As Unicode_Init, passing icuDataDir to the code-set layer.
void Unicode_InitEx(int argc, char ***argv, char ***envp, const char *icuDataDir);
void Unicode_InitW(int argc, utf16_t **wargv, utf16_t **wenvp, char ***argv, char ***envp);

// Encodings.
StringEncoding Unicode_EncodingNameToEnum(const char *encodingName);
// The preferred name of the encoding (STRING_ENCODING_DEFAULT allowed); a constant text.
const char *Unicode_EncodingEnumToName(StringEncoding encoding);
Bool Unicode_IsEncodingValid(StringEncoding encoding);

// Creating and freeing. A NULL buffer gives NULL. Bytes that cannot be converted even with
// substitution are a programming error and panic.
Unicode Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding);
// Converts each element; a count of -1 runs up to (and keeps) the terminating NULL.
Unicode *Unicode_AllocList(char **srcList, ssize_t length, StringEncoding encoding);
Unicode Unicode_Duplicate(ConstUnicode str);
void Unicode_Free(Unicode str);
void Unicode_FreeList(Unicode *list, ssize_t length);
// The string for a text literal of the program, built once and kept for the process; never
// freed by callers. With unescape, \uXXXX and \UXXXXXXXX stand for code points.
ConstUnicode Unicode_GetStatic(const char *asciiBytes, Bool unescape);
ssize_t Unicode_UTF16Strlen(const utf16_t *utf16);
utf16_t *Unicode_UTF16Strdup(const utf16_t *utf16);

// Getting bytes out.
const char *Unicode_GetUTF8(ConstUnicode str);
UnicodeIndex Unicode_LengthInCodeUnits(ConstUnicode str);
// NULL when the text cannot be represented in the encoding.
void *Unicode_GetAllocBytes(ConstUnicode str, StringEncoding encoding);
void *Unicode_GetAllocBytesWithLength(ConstUnicode str, StringEncoding encoding,
                                      ssize_t lengthInBytes);
// Converts each element; a count of -1 runs up to and including the terminating NULL. NULL
// when any element fails.
char **Unicode_GetAllocList(Unicode const *srcList, ssize_t length, StringEncoding encoding);
Bool Unicode_CanGetBytesWithEncoding(ConstUnicode str, StringEncoding encoding);
// An upper bound of the bytes the string needs in the encoding, terminator included.
int Unicode_BytesRequired(ConstUnicode str, StringEncoding encoding);
// Copies the string in the encoding into a buffer of maxLengthInBytes, terminated; returns
// whether the whole string fit. retLength (optional) receives the bytes copied.
Bool Unicode_CopyBytes(void *destBuffer, ConstUnicode srcBuffer, size_t maxLengthInBytes,
                       size_t *retLength, StringEncoding encoding);
// Bytes before the encoding's terminator (a zero byte, 16-bit or 32-bit unit).
int Unicode_LengthInBytes(const void *buffer, StringEncoding encoding);
Bool Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding);
// A printable copy: control bytes, the backslash and bytes from 0x7F up become \xHH.
char *Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes, StringEncoding encoding);

// Operations on strings.
Unicode Unicode_Substr(ConstUnicode str, UnicodeIndex start, UnicodeIndex length);
Unicode Unicode_ReplaceRange(ConstUnicode destination, UnicodeIndex destinationStart,
                             UnicodeIndex destinationLength, ConstUnicode source,
                             UnicodeIndex sourceStart, UnicodeIndex sourceLength);
// Concatenates the strings up to the terminating NULL; NULL when first is NULL.
Unicode Unicode_Join(ConstUnicode first, ...);
Unicode Unicode_Format(const char *fmt, ...) PRINTF_DECL(1, 2);
UnicodeIndex Unicode_FindSubstrInRange(ConstUnicode str, UnicodeIndex strStart,
                                       UnicodeIndex strLength, ConstUnicode strToFind,
                                       UnicodeIndex strToFindStart, UnicodeIndex strToFindLength);
UnicodeIndex Unicode_FindLastSubstrInRange(ConstUnicode str, UnicodeIndex strStart,
                                           UnicodeIndex strLength, ConstUnicode strToFind,
                                           UnicodeIndex strToFindStart,
                                           UnicodeIndex strToFindLength);
// -1, 0 or 1 in code-point order, optionally by simple case folding; -1 when either range is
// not valid UTF-8.
int Unicode_CompareRange(ConstUnicode str1, UnicodeIndex str1Start, UnicodeIndex str1Length,
                         ConstUnicode str2, UnicodeIndex str2Start, UnicodeIndex str2Length,
                         Bool ignoreCase);
// Without leading, trailing or both kinds of white space; NULL for invalid UTF-8.
Unicode Unicode_TrimLeft(ConstUnicode str);
Unicode Unicode_TrimRight(ConstUnicode str);
Unicode Unicode_Trim(ConstUnicode str);
// Simple case folding of every character; NULL for invalid UTF-8.
Unicode Unicode_FoldCase(ConstUnicode str);
