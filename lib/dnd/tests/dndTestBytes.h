// Little-endian byte strings for building wire fixtures in the tests.
#pragma once

#include <string>

#include "dynbuf.h"
#include "vm_basic_types.h"

typedef std::string Bytes;

inline Bytes U32(uint32 v)
{
    return Bytes{(char)(v & 0xff), (char)((v >> 8) & 0xff), (char)((v >> 16) & 0xff),
                 (char)((v >> 24) & 0xff)};
}

inline Bytes U8(uint8 v)
{
    return Bytes(1, (char)v);
}

inline Bytes Of(const DynBuf &b)
{
    return Bytes(b.data == NULL ? "" : b.data, b.size);
}
