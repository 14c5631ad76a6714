// Base64 with the standard alphabet and "=" padding, without line breaks.
#pragma once

#include "vm_basic_types.h"

// Encodes srcLength bytes into target, terminated. Fails unless targetSize leaves room for
// the text and its terminator. dataLength (optional) gets the text length, 0 on failure.
Bool Base64_Encode(const uint8 *src, size_t srcLength, char *target, size_t targetSize,
                   size_t *dataLength);

// Decodes a terminated text into target. White space is skipped; the terminator or the
// first "=" ends the data. Fails on an illegal byte or when target is too small; on
// failure nothing decoded is left in target and dataLength (optional) is 0.
Bool Base64_Decode(const char *in, uint8 *target, size_t targetSize, size_t *dataLength);

// TRUE when every byte is a letter, a digit, "+", "/" or "=".
Bool Base64_ValidEncoding(const char *src, size_t srcLength);

// Size of the encoded text including its terminator (0 when that does not fit a size_t).
size_t Base64_EncodedLength(const uint8 *src, size_t srcLength);

// Upper bound of the decoded size of a padded text of srcLength bytes.
size_t Base64_DecodedLength(const char *src, size_t srcLength);

// Encodes into a new malloc block; on failure *target is NULL.
Bool Base64_EasyEncode(const uint8 *src, size_t srcLength, char **target);

// Decodes a terminated text into a new malloc block the caller frees; on failure *target is
// NULL and *targetSize 0.
Bool Base64_EasyDecode(const char *src, uint8 **target, size_t *targetSize);
