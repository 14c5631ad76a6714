// The picture the stand-in paints for a guest screen: one colour per guest pixel, so a test
// can tell which screen and which pixel landed where.
#pragma once

#include <stdint.h>

#include <vector>

namespace rux {

inline uint32_t TestPatternPixel(long long screenId, long long x, long long y)
{
    return 0xff000000u | (uint32_t(x & 0xff) << 16) | (uint32_t(y & 0xff) << 8) |
           uint32_t((screenId + 2) & 0xff);
}

// Rectangles as (left, top, right, bottom). The destination's y counts up from the surface's
// bottom edge: top = -height is the first row. clip holds whole groups of four; empty means
// no clip.
inline bool InTestClip(const std::vector<long long> &clip, long long x, long long y)
{
    if (clip.empty()) {
        return true;
    }
    for (size_t i = 0; i + 3 < clip.size(); i += 4) {
        if (x >= clip[i] && y >= clip[i + 1] && x < clip[i + 2] && y < clip[i + 3]) {
            return true;
        }
    }
    return false;
}

// Paints the source rectangle of the screen's pattern, scaled, into the destination
// rectangle of a width x height surface; answers how many pixels it wrote.
inline long long PaintTestPattern(uint32_t *pixels, long long width, long long height,
                                  long long screenId, const long long src[4],
                                  const long long dst[4], const std::vector<long long> &clip)
{
    const long long sw = src[2] - src[0], sh = src[3] - src[1];
    const long long dw = dst[2] - dst[0], dh = dst[3] - dst[1];
    long long painted = 0;
    for (long long j = 0; sw > 0 && sh > 0 && j < dh && j < height; j++) {
        const long long y = dst[1] + j;
        const long long row = y + height;
        for (long long i = 0; row >= 0 && row < height && i < dw && i < width; i++) {
            const long long x = dst[0] + i;
            if (x < 0 || x >= width || !InTestClip(clip, x, y)) {
                continue;
            }
            pixels[row * width + x] =
                TestPatternPixel(screenId, src[0] + i * sw / dw, src[1] + j * sh / dh);
            painted++;
        }
    }
    return painted;
}

}  // namespace rux
