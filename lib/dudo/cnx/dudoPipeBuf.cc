// Pipe buffers: token framing, capacity policy and optional zlib compression.
#include "dudoPipeBuf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"

// Room beyond the largest message that a buffer may hold: what one received chunk brings
// behind a message, and the compressor's overhead.
static const size_t kSlack = 65536;
static const size_t kMaxBuffered = DUDO_PIPE_MAX_MESSAGE + kSlack;

// A token header is at most this long ("%x " of a 32-bit length, or what a peer pads).
static const size_t kMaxHeader = 32;

uint32 DudoPipeBufCapacity(size_t n)
{
    VERIFY(n <= kMaxBuffered + 1);
    if (n <= 1024) {
        return 1024;
    }
    if (n < 65536) {
        uint32 cap = 1024;
        while (cap < n) {
            cap *= 2;
        }
        return cap;
    }
    return (uint32)((n + 65535) & ~(size_t)65535);
}

// A shrunk buffer keeps a block up to this size, so that a connection whose messages pass
// 1024 bytes does not reallocate on every message; a larger block is given back.
static const uint32 kRetained = 4u << 20;

// The block size for capacity cap: growth at least doubles the block (a large message takes
// few reallocations), a shrink keeps it unless it is above kRetained.
static uint32 DudoPipeBufBlockSize(const DudoPipeBuf *buf, uint32 cap)
{
    if (cap > buf->allocated) {
        size_t largest = DudoPipeBufCapacity(kMaxBuffered + 1);
        return (uint32)MIN(MAX((size_t)cap, (size_t)buf->allocated * 2), largest);
    }
    Bool shrink = cap < buf->capacity;
    return shrink && buf->allocated > kRetained ? cap : buf->allocated;
}

// Gives the buffer the policy's capacity for need bytes; it also shrinks. A failed shrink
// keeps the larger block and capacity.
static Bool DudoPipeBufResize(DudoPipeBuf *buf, size_t need)
{
    uint32 cap = DudoPipeBufCapacity(need);
    if (cap == buf->capacity) {
        return TRUE;
    }
    uint32 size = DudoPipeBufBlockSize(buf, cap);
    if (size != buf->allocated) {
        uint8 *data = (uint8 *)realloc(buf->data, size);
        if (data == NULL && size > cap) {
            size = cap;  // the doubled block could not be had: try the bare need
            data = (uint8 *)realloc(buf->data, size);
        }
        if (data == NULL) {
            return cap < buf->capacity;
        }
        buf->data = data;
        buf->allocated = size;
    }
    buf->capacity = cap;
    return TRUE;
}

static void DudoPipeBufPointOutput(DudoPipeBuf *buf)
{
    buf->stream.next_out = buf->data + buf->end;
    buf->stream.avail_out = buf->capacity - buf->end;
}

// The failure of a buffer that would pass its size bound.
static DudoRet DudoPipeBufTooLarge(const DudoPipeBuf *buf)
{
    return buf->compress ? DUDO_E_PIPE_WRITE_FAILED : DUDO_E_PIPE_READ_FAILED;
}

// Grows the buffer so that it can hold need bytes.
static DudoRet DudoPipeBufGrow(DudoPipeBuf *buf, size_t need)
{
    if (need - buf->start > kMaxBuffered) {
        return DudoPipeBufTooLarge(buf);
    }
    return DudoPipeBufResize(buf, need) ? DUDO_S_OK : DUDO_E_NO_MEMORY;
}

static Bool DudoPipeBufInitZlib(DudoPipeBuf *buf)
{
    if (buf->compress) {
        return deflateInit2(&buf->stream, 1, Z_DEFLATED, 9, 1, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    return inflateInit2(&buf->stream, 11) == Z_OK;
}

DudoPipeBuf *DudoPipeBuf_Alloc(Bool compress, Bool zlib)
{
    DudoPipeBuf *buf = (DudoPipeBuf *)calloc(1, sizeof *buf);
    if (buf == NULL) {
        return NULL;
    }
    buf->compress = compress ? 1 : 0;
    if (!DudoPipeBuf_SetRange(buf, 0, 0)) {
        free(buf);
        return NULL;
    }
    if (zlib) {
        if (!DudoPipeBufInitZlib(buf)) {
            free(buf->data);
            free(buf);
            return NULL;
        }
        buf->zlib = 1;
        DudoPipeBufPointOutput(buf);
    }
    return buf;
}

void DudoPipeBuf_Free(DudoPipeBuf *buf)
{
    if (buf == NULL) {
        return;
    }
    if (buf->zlib) {
        if (buf->compress) {
            deflateEnd(&buf->stream);
        } else {
            inflateEnd(&buf->stream);
        }
    }
    free(buf->data);
    free(buf);
}

Bool DudoPipeBuf_SetRange(DudoPipeBuf *buf, uint32 start, uint32 end)
{
    if (!DudoPipeBufResize(buf, (size_t)end + 1)) {
        return FALSE;
    }
    buf->start = start;
    buf->end = end;
    if (start == end) {
        buf->pending = 0;
    }
    DudoPipeBufPointOutput(buf);
    return TRUE;
}

uint8 *DudoPipeBuf_ReadPtr(DudoPipeBuf *buf)
{
    return buf->data + buf->start;
}

uint32 DudoPipeBuf_Unread(DudoPipeBuf *buf)
{
    return buf->end - buf->start;
}

void DudoPipeBuf_Consume(DudoPipeBuf *buf, uint32 n)
{
    buf->start += n;
}

Bool DudoPipeBuf_IsEmpty(DudoPipeBuf *buf)
{
    return buf->pending == 0;
}

static DudoRet DudoPipeBufWritePlain(DudoPipeBuf *buf, const void *bytes, size_t length)
{
    if (buf->capacity - buf->end < length) {
        DudoRet ret = DudoPipeBufGrow(buf, buf->end + length);
        if (ret < 0) {
            return ret;
        }
    }
    memcpy(buf->data + buf->end, bytes, length);
    buf->pending += length;
    buf->end += length;
    return DUDO_S_OK;
}

// One deflate or inflate step. Z_BUF_ERROR only says that no progress was possible (no input
// left and the pending output already taken), which ends the write.
static DudoRet DudoPipeBufZlibStep(DudoPipeBuf *buf, Bool flush, Bool *done)
{
    int rc;
    if (buf->compress) {
        rc = deflate(&buf->stream, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        *done = rc == Z_BUF_ERROR;
        return rc == Z_OK || rc == Z_BUF_ERROR ? DUDO_S_OK : DUDO_E_PIPE_WRITE_FAILED;
    }
    rc = inflate(&buf->stream, Z_NO_FLUSH);
    *done = rc == Z_BUF_ERROR || rc == Z_STREAM_END;
    if (rc == Z_STREAM_END && buf->stream.avail_in > 0) {
        return DUDO_E_PIPE_WRITE_FAILED;  // bytes behind the end of the stream
    }
    return rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_STREAM_END ? DUDO_S_OK
                                                                 : DUDO_E_PIPE_WRITE_FAILED;
}

static DudoRet DudoPipeBufWriteZlib(DudoPipeBuf *buf, const void *bytes, size_t length, Bool flush)
{
    buf->stream.next_in = (Bytef *)bytes;
    buf->stream.avail_in = (uInt)length;
    buf->pending += length;
    Bool done = FALSE;
    while (!done && (buf->stream.avail_in > 0 || buf->stream.avail_out == 0)) {
        if (buf->stream.avail_out == 0) {
            DudoRet ret = DudoPipeBufGrow(buf, (size_t)buf->end + length);
            if (ret < 0) {
                return ret;
            }
            DudoPipeBufPointOutput(buf);
        }
        uInt room = buf->stream.avail_out;
        DudoRet ret = DudoPipeBufZlibStep(buf, flush, &done);
        if (ret < 0) {
            return ret;
        }
        buf->end += room - buf->stream.avail_out;
    }
    return DUDO_S_OK;
}

DudoRet DudoPipeBuf_Write(DudoPipeBuf *buf, const void *bytes, size_t length, Bool flush)
{
    if (length == 0) {
        return DUDO_S_OK;
    }
    if (buf->compress && length > DUDO_PIPE_MAX_MESSAGE - buf->pending) {
        return DUDO_E_PIPE_WRITE_FAILED;
    }
    if (!buf->compress && length > kMaxBuffered - DudoPipeBuf_Unread(buf)) {
        return DUDO_E_PIPE_READ_FAILED;
    }
    return buf->zlib ? DudoPipeBufWriteZlib(buf, bytes, length, flush)
                     : DudoPipeBufWritePlain(buf, bytes, length);
}

// Writes the token header of length at dest: its hexadecimal digits and a space. Returns its
// size, at most kMaxWrittenHeader.
static const size_t kMaxWrittenHeader = 9;
static size_t DudoPipeBufFormatHeader(size_t length, char *dest)
{
    size_t digits = 1;
    for (size_t rest = length >> 4; rest != 0; rest >>= 4) {
        digits++;
    }
    for (size_t i = digits; i > 0; i--, length >>= 4) {
        dest[i - 1] = kDudoPipeHexChars[length & 15];
    }
    dest[digits] = ' ';
    return digits + 1;
}

DudoRet DudoPipeBufWriteStrGeneral(DudoPipeBuf *buf, const char *str)
{
    size_t length = str == NULL ? 0 : strlen(str);
    if (length > DUDO_PIPE_MAX_TOKEN) {
        return DUDO_E_PIPE_WRITE_FAILED;
    }
    if (buf->compress && !buf->zlib &&
        buf->pending + kMaxWrittenHeader + length <= DUDO_PIPE_MAX_MESSAGE &&
        buf->capacity - buf->end >= kMaxWrittenHeader + length) {
        // The common case: the token fits as it is, so it goes straight into the buffer.
        uint8 *dest = buf->data + buf->end;
        size_t headerLength = DudoPipeBufFormatHeader(length, (char *)dest);
        if (length <= DUDO_PIPE_SHORT_TOKEN) {
            Util_MoveShort(dest + headerLength, (const uint8 *)str, length);
        } else {
            memcpy(dest + headerLength, str, length);
        }
        buf->pending += headerLength + length;
        buf->end += headerLength + length;
        return DUDO_S_OK;
    }
    char header[kMaxWrittenHeader];
    DudoRet ret = DudoPipeBuf_Write(buf, header, DudoPipeBufFormatHeader(length, header), FALSE);
    if (ret < 0) {
        return ret;
    }
    return DudoPipeBuf_Write(buf, str, length, FALSE);
}

DudoRet DudoPipeBuf_WriteEnd(DudoPipeBuf *buf)
{
    static const uint8 terminator = 0;
    return DudoPipeBuf_Write(buf, &terminator, 1, TRUE);
}

DudoRet DudoPipeBuf_Receive(DudoPipeBuf *buf, const void *bytes, size_t length)
{
    uint32 oldEnd = buf->end;
    DudoRet ret = DudoPipeBuf_Write(buf, bytes, length, FALSE);
    if (ret < 0) {
        return ret;
    }
    if (memchr(buf->data + oldEnd, 0, buf->end - oldEnd) != NULL) {
        return DUDO_S_OK;
    }
    if (DudoPipeBuf_Unread(buf) > DUDO_PIPE_MAX_MESSAGE) {
        Warning("DudoPipeBuf_Receive: a message passed %u bytes\n", DUDO_PIPE_MAX_MESSAGE);
        return DUDO_E_PIPE_READ_FAILED;
    }
    if (buf->end == buf->capacity) {
        DudoPipeBufResize(buf, (size_t)buf->end + 1);
    }
    return DUDO_S_FALSE;
}

// Parses the token header at the read position: hexadecimal digits and a space within the
// first kMaxHeader bytes, nothing else (no sign, blank or "0x"). Stores the length and the
// position of its first byte; FALSE when there is no such header or the length is above the
// token cap.
static Bool DudoPipeBufParseHeader(const DudoPipeBuf *buf, size_t *length, uint32 *bytesAt)
{
    const uint8 *header = buf->data + buf->start;
    size_t n = MIN((size_t)(buf->end - buf->start), kMaxHeader);
    uint64 value = 0;
    size_t digits = 0;
    for (; digits < n && kDudoPipeHexDigits.value[header[digits]] >= 0; digits++) {
        value = value * 16 + kDudoPipeHexDigits.value[header[digits]];
        if (value > DUDO_PIPE_MAX_TOKEN) {
            return FALSE;  // more digits only make it larger
        }
    }
    if (digits == 0 || digits == n || header[digits] != ' ') {
        return FALSE;
    }
    *length = (size_t)value;
    *bytesAt = buf->start + (uint32)digits + 1;
    return TRUE;
}

// A token must lie wholly within the buffered bytes, with at least its message's NUL after it.
static Bool DudoPipeBufTokenFits(const DudoPipeBuf *buf, size_t length, uint32 bytesAt)
{
    return length < (size_t)(buf->end - bytesAt);
}

// Moves past a token; when it was the last of its message, drops the message. 0 when more
// tokens or another whole message follow, 1 when not.
static DudoRet DudoPipeBufEndToken(DudoPipeBuf *buf, uint32 next)
{
    buf->start = next;
    return buf->data[buf->start] != 0 ? DUDO_S_OK : DudoPipeBufDropMessage(buf);
}

DudoRet DudoPipeBufDropMessage(DudoPipeBuf *buf)
{
    uint32 rest = buf->end - buf->start - 1;
    buf->dropped += buf->start + 1;
    memmove(buf->data, buf->data + buf->start + 1, rest);
    DudoPipeBuf_SetRange(buf, 0, rest);  // never grows, so it cannot fail
    return memchr(buf->data, 0, rest) != NULL ? DUDO_S_OK : DUDO_S_FALSE;
}

// The number of bytes before the first NUL among the n at bytes (n when there is none).
static size_t DudoPipeBufBytesBeforeNul(const uint8 *bytes, size_t n)
{
    if (n >= 8 && n <= 16) {
        uint64 head, tail;
        memcpy(&head, bytes, 8);
        memcpy(&tail, bytes + n - 8, 8);
        size_t at = DudoPipeBufFirstZero(head);
        if (at < 8) {
            return at;
        }
        at = DudoPipeBufFirstZero(tail);
        return at < 8 ? n - 8 + at : n;
    }
    if (n < 8) {
        size_t i = 0;
        while (i < n && bytes[i] != 0) {
            i++;
        }
        return i;
    }
    const uint8 *nul = (const uint8 *)memchr(bytes, 0, n);
    return nul == NULL ? n : (size_t)(nul - bytes);
}

// Copies a token's bytes, stopping at a NUL inside them, and zeroes the rest of the copy.
static void DudoPipeBufCopyToken(const DudoPipeBuf *buf, uint32 bytesAt, size_t length, char *dest)
{
    const uint8 *bytes = buf->data + bytesAt;
    size_t copied = DudoPipeBufBytesBeforeNul(bytes, length);
    if (copied <= DUDO_PIPE_SHORT_TOKEN) {
        Util_MoveShort((uint8 *)dest, bytes, copied);
    } else {
        memcpy(dest, bytes, copied);
    }
    if (copied == length) {
        dest[length] = '\0';
    } else {
        memset(dest + copied, 0, length - copied + 1);
    }
}

DudoRet DudoPipeBufReadStrGeneral(DudoPipeBuf *buf, char *dest, size_t size)
{
    size_t length;
    uint32 bytesAt;
    if (!DudoPipeBufParseHeader(buf, &length, &bytesAt)) {
        Warning("DudoPipeBuf_ReadStr: Couldn't parse the string\n");
        return DUDO_E_PIPE_READ_FAILED;
    }
    if (length >= size) {
        return DUDO_E_BUFFER_TOO_SMALL;
    }
    if (!DudoPipeBufTokenFits(buf, length, bytesAt)) {
        return DUDO_E_PIPE_READ_FAILED;
    }
    DudoPipeBufCopyToken(buf, bytesAt, length, dest);
    return DudoPipeBufEndToken(buf, bytesAt + (uint32)length);
}

DudoRet DudoPipeBuf_AllocReadStr(DudoPipeBuf *buf, MemPool *pool, char **str)
{
    *str = NULL;
    size_t length;
    uint32 bytesAt;
    if (!DudoPipeBufParseHeader(buf, &length, &bytesAt)) {
        Warning("DudoPipeBuf_AllocReadStr: Couldn't parse the string\n");
        return DUDO_E_PIPE_READ_FAILED;
    }
    if (!DudoPipeBufTokenFits(buf, length, bytesAt)) {
        return DUDO_E_PIPE_READ_FAILED;
    }
    if (length > 0) {
        char *copy = (char *)pool->Malloc(pool, length + 1);
        if (copy == NULL) {
            return DUDO_E_NO_MEMORY;
        }
        DudoPipeBufCopyToken(buf, bytesAt, length, copy);
        *str = copy;
    }
    return DudoPipeBufEndToken(buf, bytesAt + (uint32)length);
}

uint32 DudoPipeBuf_PeekMessage(DudoPipeBuf *buf, uint32 want, const uint8 **bytes,
                               uint64 *position)
{
    const uint8 *at = buf->data + buf->start;
    uint32 unread = buf->end - buf->start;
    // Bytes past the first want follow them, as a token read needs (its terminator, or more).
    const uint8 *nul = (const uint8 *)memchr(at, 0, MIN(unread, want));
    *bytes = at;
    *position = buf->dropped + buf->start;
    if (nul != NULL) {
        return (uint32)(nul - at);
    }
    return want < unread ? want : 0;
}

DudoRet DudoPipeBuf_Skip(DudoPipeBuf *buf, uint32 n)
{
    return DudoPipeBufEndToken(buf, buf->start + n);
}
