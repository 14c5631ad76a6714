/*
 * Turns bytes into Base64 text and back through two tables, the decoding one derived from the
 * alphabet at compile time so that both directions agree. The plain encoder and decoder write into
 * memory the caller supplies; the Easy variants ask the length functions for a size, allocate that
 * much and pass the block on. Encoding checks the room before it writes, while decoding checks as
 * it goes.
 */
#include "base64.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Decoder markers beside the 6-bit values 0..63.
enum : uint8 { kEnd = 64, kSpace = 65, kIllegal = 66 };

constexpr std::array<uint8, 256> MakeDecodeTable()
{
    std::array<uint8, 256> table{};
    for (auto &entry : table) {
        entry = kIllegal;
    }
    for (int i = 0; i < 64; i++) {
        table[(uint8)kAlphabet[i]] = (uint8)i;
    }
    table[0] = kEnd;
    table[(uint8)kPad] = kEnd;
    for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
        table[(uint8)c] = kSpace;
    }
    return table;
}

constexpr std::array<uint8, 256> kDecodeTable = MakeDecodeTable();

// 4 * ceil(n / 3), or SIZE_MAX when that does not fit.
size_t EncodedTextLength(size_t n)
{
    // Rounding up by the remainder avoids n + 2, which could wrap: 4 bytes give 1 + 1 groups,
    // hence 8 characters.
    size_t groups = n / 3 + (n % 3 != 0);
    return groups > SIZE_MAX / 4 ? SIZE_MAX : groups * 4;
}

}  // namespace

Bool Base64_Encode(const uint8 *src, size_t srcLength, char *target, size_t targetSize,
                   size_t *dataLength)
{
    size_t textLength = EncodedTextLength(srcLength);

    if (dataLength != NULL) {
        *dataLength = 0;
    }
    if (targetSize <= textLength) {
        return FALSE;
    }

    char *out = target;
    size_t i = 0;
    for (; i + 3 <= srcLength; i += 3) {
        uint32 group = (uint32)src[i] << 16 | (uint32)src[i + 1] << 8 | src[i + 2];
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    // One or two bytes are left. A single 0x4D makes the group 0x4D0000, whose top two sextets 19
    // and 16 give "TQ", followed by two pads.
    if (i < srcLength) {
        bool two = i + 1 < srcLength;
        uint32 group = (uint32)src[i] << 16 | (two ? (uint32)src[i + 1] << 8 : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = two ? kAlphabet[(group >> 6) & 0x3F] : kPad;
        *out++ = kPad;
    }
    *out = '\0';

    if (dataLength != NULL) {
        *dataLength = (size_t)(out - target);
    }
    return TRUE;
}

Bool Base64_Decode(const char *in, uint8 *target, size_t targetSize, size_t *dataLength)
{
    uint32 bits = 0;
    // Bits read but not yet written; after each data character it is 6, 4, 2 or 0 in turn, so 0
    // means a group boundary.
    int pendingBits = 0;
    size_t written = 0;
    Bool ok = TRUE;

    if (dataLength != NULL) {
        *dataLength = 0;
    }
    for (const uint8 *p = (const uint8 *)in;; p++) {
        // Fast path: four data characters in a row fill three bytes at once. Each test
        // stops at the first non-data byte, so the terminator is never passed.
        while (pendingBits == 0 && targetSize - written >= 3) {
            uint32 v0 = kDecodeTable[p[0]], v1, v2, v3;
            // Values from 64 up are markers. The || order assigns v1 to v3 before they are used,
            // and a break leaves p in place so that the slow path rereads the same characters.
            if (v0 >= 64 || (v1 = kDecodeTable[p[1]]) >= 64 || (v2 = kDecodeTable[p[2]]) >= 64 ||
                (v3 = kDecodeTable[p[3]]) >= 64) {
                break;
            }
            // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
            uint32 group = v0 << 18 | v1 << 12 | v2 << 6 | v3;
            target[written++] = (uint8)(group >> 16);
            target[written++] = (uint8)(group >> 8);
            target[written++] = (uint8)group;
            p += 4;
        }
        uint8 value = kDecodeTable[*p];
        if (value == kSpace) {
            continue;
        }
        if (value == kEnd) {
            break;
        }
        // A data character with no room left fails at once, while white space and the end markers
        // are still accepted when target is full.
        if (value == kIllegal || written >= targetSize) {
            ok = FALSE;
            break;
        }
        bits = (bits << 6 | value) & 0xFFFFFF;
        pendingBits += 6;
        // For "TQ==" bits reaches 0x4D0 with 12 pending, so 0x4D is written and the 4 bits left
        // over are dropped at the pad.
        if (pendingBits >= 8) {
            pendingBits -= 8;
            target[written++] = (uint8)(bits >> pendingBits);
        }
    }

    if (!ok) {
        // A rejected text leaves no partial data behind; a size probe may pass no target.
        if (written > 0) {
            memset(target, 0, written);
        }
        return FALSE;
    }
    if (dataLength != NULL) {
        *dataLength = written;
    }
    return TRUE;
}

Bool Base64_ValidEncoding(const char *src, size_t srcLength)
{
    for (size_t i = 0; i < srcLength; i++) {
        unsigned char c = (unsigned char)src[i];
        if (!isalnum(c) && c != '+' && c != '/' && c != kPad) {
            return FALSE;
        }
    }
    return TRUE;
}

size_t Base64_EncodedLength(const uint8 *src, size_t srcLength)
{
    (void)src;
    return EncodedTextLength(srcLength) + 1;
}

size_t Base64_DecodedLength(const char *src, size_t srcLength)
{
    if (srcLength < 4) {
        return 0;
    }
    // At least 3 here, so the two subtractions cannot wrap: "TQ==" gives 3 - 1 - 1 = 1.
    size_t length = srcLength / 4 * 3;
    length -= src[srcLength - 1] == kPad;
    length -= src[srcLength - 2] == kPad;
    return length;
}

Bool Base64_EasyEncode(const uint8 *src, size_t srcLength, char **target)
{
    size_t size = Base64_EncodedLength(src, srcLength);
    // Size 0 means the length overflowed, not an empty input, which still needs 1 byte for its
    // terminator.
    char *text = size == 0 ? NULL : (char *)malloc(size);

    *target = NULL;
    if (text == NULL || !Base64_Encode(src, srcLength, text, size, NULL)) {
        free(text);
        return FALSE;
    }
    *target = text;
    return TRUE;
}

Bool Base64_EasyDecode(const char *src, uint8 **target, size_t *targetSize)
{
    size_t size = Base64_DecodedLength(src, strlen(src));
    // At least one byte, so that an empty result is still a block to free.
    uint8 *data = (uint8 *)malloc(size > 0 ? size : 1);

    *target = NULL;
    *targetSize = 0;
    if (data == NULL || !Base64_Decode(src, data, size, targetSize)) {
        free(data);
        return FALSE;
    }
    *target = data;
    return TRUE;
}
