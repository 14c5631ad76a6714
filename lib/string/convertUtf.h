// Conversions between UTF-8, UTF-16 and UTF-32.
//
// Each conversion reads from *sourceStart up to sourceEnd and writes from *targetStart up to
// targetEnd, then advances both cursors past what it converted. A code point is converted
// whole or not at all: on any result other than conversionOK the source cursor stops at the
// first unconverted unit.
//
//   conversionOK     everything was converted
//   sourceExhausted  the source ends inside a code point (that could still be legal)
//   targetExhausted  the next code point does not fit into the target
//   sourceIllegal    the source holds a malformed sequence or a value that cannot be encoded
//
// Malformed UTF-8 is always illegal. In lenient mode, surrogates that are not part of a
// pair and values above U+10FFFF are replaced by U+FFFD; in strict mode they are illegal.
#pragma once

#include "vm_basic_types.h"

typedef uint32 UTF32;
typedef uint16 UTF16;
typedef uint8 UTF8;

#define UNI_REPLACEMENT_CHAR ((UTF32)0x0000FFFD)
#define UNI_MAX_BMP ((UTF32)0x0000FFFF)
#define UNI_MAX_UTF16 ((UTF32)0x0010FFFF)
#define UNI_MAX_LEGAL_UTF32 ((UTF32)0x0010FFFF)

typedef enum {
    conversionOK,
    sourceExhausted,
    targetExhausted,
    sourceIllegal,
} ConversionResult;

typedef enum {
    strictConversion = 0,
    lenientConversion,
} ConversionFlags;

ConversionResult ConvertUTF8toUTF16(const UTF8 **sourceStart, const UTF8 *sourceEnd,
                                    UTF16 **targetStart, UTF16 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16 **sourceStart, const UTF16 *sourceEnd,
                                    UTF8 **targetStart, UTF8 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8 **sourceStart, const UTF8 *sourceEnd,
                                    UTF32 **targetStart, UTF32 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32 **sourceStart, const UTF32 *sourceEnd,
                                    UTF8 **targetStart, UTF8 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16 **sourceStart, const UTF16 *sourceEnd,
                                     UTF32 **targetStart, UTF32 *targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32 **sourceStart, const UTF32 *sourceEnd,
                                     UTF16 **targetStart, UTF16 *targetEnd, ConversionFlags flags);

// TRUE when the bytes at source (not past sourceEnd) begin with one well-formed UTF-8
// sequence of the length its first byte announces.
Bool isLegalUTF8Sequence(const UTF8 *source, const UTF8 *sourceEnd);
