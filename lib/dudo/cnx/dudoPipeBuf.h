// The bytes of one direction of a DUDO pipe. An outgoing buffer collects tokens until a flush
// hands them to the stream; an incoming one collects received bytes until whole messages can
// be read token by token. A token is its length in hexadecimal, a space and its bytes; a
// message ends with one NUL byte. With zlib on, an outgoing buffer deflates what is written
// into it and an incoming one inflates what it receives.
#pragma once

#include <stddef.h>
#include <zlib.h>

#include "dudotypes.h"
#include "mempool.h"

// Largest token and largest message (tokens and terminator) a buffer takes either way; a peer
// cannot make the process buffer more.
#define DUDO_PIPE_MAX_TOKEN (64u << 20)
#define DUDO_PIPE_MAX_MESSAGE (64u << 20)

struct DudoPipeBuf {
    uint8 *data;
    uint32 capacity;   // the policy's capacity: the room the buffer offers
    uint32 allocated;  // size of data, at least capacity: a shrunk buffer keeps its block
    uint32 end;      // valid bytes in data
    uint32 pending;  // bytes written (before compression) since the buffer was last emptied
    uint32 start;    // read position: the unread bytes are data[start, end)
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
DudoRet DudoPipeBuf_WriteStr(DudoPipeBuf *buf, const char *str);
// The message terminator, flushed through the compressor.
DudoRet DudoPipeBuf_WriteEnd(DudoPipeBuf *buf);
// Appends received bytes: 0 when they completed a message, 1 when not, or a failure
// (DUDO_E_PIPE_READ_FAILED when the unfinished message passes the cap).
DudoRet DudoPipeBuf_Receive(DudoPipeBuf *buf, const void *bytes, size_t length);
// Reads one token into dest (NUL-terminated): 0 when more tokens or another whole message
// follow, 1 when no whole message is left; DUDO_E_BUFFER_TOO_SMALL consumes nothing,
// DUDO_E_PIPE_READ_FAILED reports a malformed token.
DudoRet DudoPipeBuf_ReadStr(DudoPipeBuf *buf, char *dest, size_t size);
// The same into a new string from pool (NULL for an empty token); DUDO_E_NO_MEMORY when the
// pool refuses.
DudoRet DudoPipeBuf_AllocReadStr(DudoPipeBuf *buf, MemPool *pool, char **str);

// The capacity the buffer takes for a need of n bytes.
uint32 DudoPipeBufCapacity(size_t n);
