// The bytes of one direction of a DUDO pipe. An outgoing buffer collects tokens until a flush
// hands them to the stream; an incoming one collects received bytes until whole messages can
// be read token by token. A token is its length in hexadecimal, a space and its bytes; a
// message ends with one NUL byte. With zlib on, an outgoing buffer deflates what is written
// into it and an incoming one inflates what it receives.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dudotypes.h"
#include "mempool.h"
#include "utilMem.h"

// Largest token and largest message (tokens and terminator) a buffer takes either way; a peer
// cannot make the process buffer more.
#define DUDO_PIPE_MAX_TOKEN (64u << 20)
#define DUDO_PIPE_MAX_MESSAGE (64u << 20)

struct DudoPipeBuf {
    uint8 *data;
    uint32 capacity;   // the policy's capacity: the room the buffer offers
    uint32 allocated;  // size of data, at least capacity: a shrunk buffer keeps its block
    uint32 end;        // valid bytes in data
    uint32 pending;    // bytes written (before compression) since the buffer was last emptied
    uint32 start;      // read position: the unread bytes are data[start, end)
    uint64 dropped;    // bytes of whole messages read and dropped from the front
    z_stream stream;
    uint8 compress;  // 1 outgoing (deflates), 0 incoming (inflates)
    uint8 zlib;
};

// NULL when memory or the zlib set-up fails.
DudoPipeBuf *DudoPipeBuf_Alloc(Bool compress, Bool zlib);
void DudoPipeBuf_Free(DudoPipeBuf *buf);
// FALSE when the capacity for end + 1 cannot be had; the buffer is then unchanged.
Bool DudoPipeBuf_SetRange(DudoPipeBuf *buf, uint32 start, uint32 end);
uint8 *DudoPipeBuf_ReadPtr(DudoPipeBuf *buf);
uint32 DudoPipeBuf_Unread(DudoPipeBuf *buf);
void DudoPipeBuf_Consume(DudoPipeBuf *buf, uint32 n);
// TRUE when nothing was written since the buffer was last emptied.
Bool DudoPipeBuf_IsEmpty(DudoPipeBuf *buf);
// 0, DUDO_E_NO_MEMORY, DUDO_E_PIPE_WRITE_FAILED (zlib failure, or an outgoing message over the
// cap), DUDO_E_PIPE_READ_FAILED (an incoming buffer over the cap).
DudoRet DudoPipeBuf_Write(DudoPipeBuf *buf, const void *bytes, size_t length, Bool flush);
// One token; NULL is the empty token "0 ".
inline DudoRet DudoPipeBuf_WriteStr(DudoPipeBuf *buf, const char *str);
// The message terminator, flushed through the compressor.
DudoRet DudoPipeBuf_WriteEnd(DudoPipeBuf *buf);
// Appends received bytes: 0 when they completed a message, 1 when not, or a failure
// (DUDO_E_PIPE_READ_FAILED when the unfinished message passes the cap).
DudoRet DudoPipeBuf_Receive(DudoPipeBuf *buf, const void *bytes, size_t length);
// The unread bytes of the message at the read position, at most want of them and its
// terminator left out (none when its terminator has not arrived), and the count of bytes read
// before them.
uint32 DudoPipeBuf_PeekMessage(DudoPipeBuf *buf, uint32 want, const uint8 **bytes,
                               uint64 *position);
// Reads n of those bytes as reading the tokens they hold would: 0 when more tokens or another
// whole message follow, 1 when no whole message is left.
DudoRet DudoPipeBuf_Skip(DudoPipeBuf *buf, uint32 n);
// Reads one token into dest (NUL-terminated): 0 when more tokens or another whole message
// follow, 1 when no whole message is left; DUDO_E_BUFFER_TOO_SMALL consumes nothing,
// DUDO_E_PIPE_READ_FAILED reports a malformed token.
inline DudoRet DudoPipeBuf_ReadStr(DudoPipeBuf *buf, char *dest, size_t size);
// The same into a new string from pool (NULL for an empty token); DUDO_E_NO_MEMORY when the
// pool refuses.
DudoRet DudoPipeBuf_AllocReadStr(DudoPipeBuf *buf, MemPool *pool, char **str);

// The capacity the buffer takes for a need of n bytes.
uint32 DudoPipeBufCapacity(size_t n);

// Short tokens take the inline paths below; the general routines take every other case and
// every failure.
#define DUDO_PIPE_SHORT_TOKEN 31u

DudoRet DudoPipeBufWriteStrGeneral(DudoPipeBuf *buf, const char *str);
DudoRet DudoPipeBufReadStrGeneral(DudoPipeBuf *buf, char *dest, size_t size);
// Drops the message whose terminator lies at the read position: 0 when another whole message
// follows, 1 when not.
DudoRet DudoPipeBufDropMessage(DudoPipeBuf *buf);

inline constexpr char kDudoPipeHexChars[] = "0123456789abcdef";

// The value of each hexadecimal digit (either case); -1 for every other byte.
inline constexpr struct DudoPipeHexDigits {
    int8 value[256];
    constexpr DudoPipeHexDigits() : value()
    {
        for (int c = 0; c < 256; c++) {
            value[c] = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        }
    }
} kDudoPipeHexDigits;

// The index of the first zero byte of word, in memory order, or 8 when it has none. The
// lowest flagged byte is exact (borrows only flag bytes above a zero).
static inline size_t DudoPipeBufFirstZero(uint64 word)
{
    uint64 flags = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
    if (flags == 0) {
        return 8;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (size_t)__builtin_ctzll(flags) / 8;
#else
    return (size_t)__builtin_clzll(flags) / 8;
#endif
}

static inline uint64 DudoPipeBufLoadWord(const void *at)
{
    uint64 word;
    memcpy(&word, at, sizeof word);
    return word;
}

// The length of str when it is at most DUDO_PIPE_SHORT_TOKEN, SIZE_MAX when it is longer or
// lies too near the end of its page. It reads the 32 bytes at str, which never cross a page
// (pages are multiples of 4 KiB): the bytes read past the string's NUL are never used and can
// fault no more than the string itself, so the sanitizers are told to let them be.
typedef uint64 DudoPipeUnalignedWord __attribute__((aligned(1), may_alias));
__attribute__((no_sanitize("address", "thread"))) static inline size_t DudoPipeBufShortLength(
    const char *str)
{
    if (((uintptr_t)str & 4095) > 4096 - 32) {
        return SIZE_MAX;
    }
#if defined(__SSE2__)
    __m128i zero = _mm_setzero_si128();
    uint32 low =
        (uint32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)str), zero));
    uint32 high = (uint32)_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(str + 16)), zero));
    uint32 nuls = low | high << 16;
    return nuls != 0 ? (size_t)__builtin_ctz(nuls) : SIZE_MAX;
#else
    for (size_t at = 0; at < 32; at += 8) {
        size_t zero = DudoPipeBufFirstZero(*(const DudoPipeUnalignedWord *)(str + at));
        if (zero < 8) {
            return at + zero;
        }
    }
    return SIZE_MAX;
#endif
}

// TRUE when one of the n bytes at bytes, n at most DUDO_PIPE_SHORT_TOKEN, is a NUL.
static inline Bool DudoPipeBufHasNul(const uint8 *bytes, size_t n)
{
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i zero = _mm_setzero_si128();
        __m128i head = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)bytes), zero);
        __m128i tail = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(bytes + n - 16)), zero);
        return _mm_movemask_epi8(_mm_or_si128(head, tail)) != 0;
    }
#endif
    if (n < 8) {
        return memchr(bytes, 0, n) != NULL;
    }
    size_t at = 0;
    for (; at + 8 <= n; at += 8) {
        if (DudoPipeBufFirstZero(DudoPipeBufLoadWord(bytes + at)) < 8) {
            return TRUE;
        }
    }
    return at < n && DudoPipeBufFirstZero(DudoPipeBufLoadWord(bytes + n - 8)) < 8;
}

inline DudoRet DudoPipeBuf_WriteStr(DudoPipeBuf *buf, const char *str)
{
    // Room for the longest short token and its two-digit header.
    const size_t room = 3 + DUDO_PIPE_SHORT_TOKEN;
    if (str != NULL && buf->compress && !buf->zlib &&
        buf->pending + room <= DUDO_PIPE_MAX_MESSAGE && buf->capacity - buf->end >= room) {
        size_t length = DudoPipeBufShortLength(str);
        if (length <= DUDO_PIPE_SHORT_TOKEN) {
            uint32 end = buf->end, pending = buf->pending;
            uint8 *dest = buf->data + end;
            size_t headerLength = length < 16 ? 2 : 3;
            dest[0] = kDudoPipeHexChars[length < 16 ? length : length >> 4];
            dest[1] = kDudoPipeHexChars[length & 15];
            dest[headerLength - 1] = ' ';
            Util_MoveShort(dest + headerLength, (const uint8 *)str, length);
            buf->pending = pending + (uint32)(headerLength + length);
            buf->end = end + (uint32)(headerLength + length);
            return DUDO_S_OK;
        }
    }
    return DudoPipeBufWriteStrGeneral(buf, str);
}

// The value of hexadecimal digit c, by arithmetic (shorter than a table look-up on the path from
// one token's position to the next); c must have been checked to be a digit.
static inline size_t DudoPipeBufDigitValue(uint8 c)
{
    return (size_t)((c & 15) + 9 * (c >> 6));
}

inline DudoRet DudoPipeBuf_ReadStr(DudoPipeBuf *buf, char *dest, size_t size)
{
    // A short token with a header of one or two digits and no NUL inside it.
    uint8 *data = buf->data;
    uint32 start = buf->start;
    uint32 unread = buf->end - start;
    const uint8 *header = data + start;
    if (unread >= 3) {
        uint8 first = header[0], second = header[1];
        Bool oneDigit = second == ' ';
        size_t length = oneDigit
                            ? DudoPipeBufDigitValue(first)
                            : DudoPipeBufDigitValue(first) * 16 + DudoPipeBufDigitValue(second);
        uint32 headerLength = oneDigit ? 2 : 3;
        Bool wellFormed = kDudoPipeHexDigits.value[first] >= 0 &&
                          (oneDigit || (kDudoPipeHexDigits.value[second] >= 0 && header[2] == ' '));
        if (wellFormed && length <= DUDO_PIPE_SHORT_TOKEN && length < size &&
            length < unread - headerLength && !DudoPipeBufHasNul(header + headerLength, length)) {
            uint32 next = start + headerLength + (uint32)length;
            Util_MoveShort((uint8 *)dest, header + headerLength, length);
            dest[length] = '\0';
            buf->start = next;
            return data[next] != 0 ? DUDO_S_OK : DudoPipeBufDropMessage(buf);
        }
    }
    return DudoPipeBufReadStrGeneral(buf, dest, size);
}
