// The picture the stand-in paints for a guest screen: one colour per guest pixel, so a test
// can tell which screen and which pixel landed where.
#pragma once

#include <stdint.h>

namespace rux {

inline uint32_t TestPatternPixel(long long screenId, long long x, long long y)
{
    return 0xff000000u | (uint32_t(x & 0xff) << 16) | (uint32_t(y & 0xff) << 8) |
           uint32_t((screenId + 2) & 0xff);
}

}  // namespace rux
