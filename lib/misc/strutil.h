// Small utilities over NUL-terminated byte strings: a tokeniser, validating number parsers,
// disk capacities in sectors, human-readable sizes, prefix and suffix tests and formatted
// appending to a DynBuf. Returned strings are malloc'ed; the caller frees them.
#pragma once

#include "dynbuf.h"
#include "vm_basic_types.h"

// The next token of str at or after *index, skipping delimiters first; *index is left on the
// delimiter (or NUL) that ends it. NULL when only delimiters remain.
char *StrUtil_GetNextToken(unsigned int *index, const char *str, const char *delimiters);
Bool StrUtil_GetNextUintToken(uint32 *out, unsigned int *index, const char *str,
                              const char *delimiters);
Bool StrUtil_GetNextIntToken(int32 *out, unsigned int *index, const char *str,
                             const char *delimiters);
Bool StrUtil_GetNextInt64Token(int64 *out, unsigned int *index, const char *str,
                               const char *delimiters);

// The whole string as a number in C notation (base 0: "0x" hexadecimal, "0" octal). FALSE
// for text left over or a value out of range; *out is set in every case.
Bool StrUtil_StrToUint(uint32 *out, const char *str);
Bool StrUtil_StrToInt(int32 *out, const char *str);
Bool StrUtil_StrToInt64(int64 *out, const char *str);
Bool StrUtil_StrToSizet(size_t *out, const char *str);

// A decimal number at *str; on success *str moves past its digits.
Bool StrUtil_DecimalStrToUint(unsigned int *out, const char **str);
// Decimal digits only (no blank, sign or base prefix) at *str, at most max; on success *str
// moves past them. The form for numbers received from peers and read from files.
Bool StrUtil_ParseDigits(const char **str, uint64 max, uint64 *out);

// A capacity such as "1.5G", "100 M" or "2048s" in 512-byte sectors, rounded to the nearest
// sector; a number without a unit counts in units of bytes.
Bool StrUtil_CapacityToSectorType(SectorType *out, const char *str, unsigned int bytes);

// A size such as "1.5 KB" or "1 byte", with fixed English unit words.
char *StrUtil_FormatSizeInBytesUnlocalized(uint64 size);

// The length of the longest line of buf, counting its newline.
size_t StrUtil_GetLongestLineLength(const char *buf, size_t bufLength);

Bool StrUtil_StartsWith(const char *s, const char *prefix);
Bool StrUtil_CaselessStartsWith(const char *s, const char *prefix);
Bool StrUtil_EndsWith(const char *s, const char *suffix);

// Appends the formatted text to b (a NUL follows it but is not counted in b->size). FALSE
// when memory is exhausted or the format cannot be done; b->size is then unchanged.
Bool StrUtil_VDynBufPrintf(DynBuf *b, const char *fmt, va_list args);
Bool StrUtil_DynBufPrintf(DynBuf *b, const char *fmt, ...) PRINTF_DECL(2, 3);
// StrUtil_DynBufPrintf that panics when it fails.
void StrUtil_SafeDynBufPrintf(DynBuf *b, const char *fmt, ...) PRINTF_DECL(2, 3);
