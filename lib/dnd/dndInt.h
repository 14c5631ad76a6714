// Little-endian wire helpers shared by the message, clipboard and packet code.
#pragma once

#include <string.h>

#include "dynbuf.h"
#include "vm_basic_types.h"

static inline uint32 DnDGetU32(const uint8 *in)
{
    return (uint32)in[0] | (uint32)in[1] << 8 | (uint32)in[2] << 16 | (uint32)in[3] << 24;
}

// A read position over received bytes; a read that does not fit moves nothing.
struct DnDReadCursor {
    const uint8 *pos;
    size_t left;
};

static inline Bool DnDCursorRead(DnDReadCursor *c, void *out, size_t n)
{
    if (n > c->left) {
        return FALSE;
    }
    if (n > 0) {
        memcpy(out, c->pos, n);
    }
    c->pos += n;
    c->left -= n;
    return TRUE;
}

static inline Bool DnDCursorSkip(DnDReadCursor *c, size_t n)
{
    if (n > c->left) {
        return FALSE;
    }
    c->pos += n;
    c->left -= n;
    return TRUE;
}

static inline Bool DnDCursorReadU32(DnDReadCursor *c, uint32 *value)
{
    uint8 b[4];
    if (!DnDCursorRead(c, b, sizeof b)) {
        return FALSE;
    }
    *value = DnDGetU32(b);
    return TRUE;
}

static inline void DnDPutU32(uint8 *out, uint32 value)
{
    out[0] = (uint8)value;
    out[1] = (uint8)(value >> 8);
    out[2] = (uint8)(value >> 16);
    out[3] = (uint8)(value >> 24);
}

static inline Bool DnDAppendU32(DynBuf *b, uint32 value)
{
    uint8 bytes[4];
    DnDPutU32(bytes, value);
    return DynBuf_Append(b, bytes, sizeof bytes);
}
