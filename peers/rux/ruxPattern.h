// The picture the stand-in paints for a guest screen: one colour per guest pixel, so a test
// can tell which screen and which pixel landed where.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace rux {

inline uint32_t TestPatternPixel(long long screenId, long long x, long long y)
{
    return 0xff000000u | (uint32_t(x & 0xff) << 16) | (uint32_t(y & 0xff) << 8) |
           uint32_t((screenId + 2) & 0xff);
}

// Paints the source rectangle of the screen's pattern, scaled, into the destination
// rectangle of a width x height surface; answers how many pixels it wrote. A pixel's column
// bits depend on its column only and its row bits on its row only, so each is worked out once
// and a row is written span by span. Rectangles are (left, top, right, bottom); the
// destination's y counts up from the surface's bottom edge: top = -height is the first row.
// clip holds whole groups of four, each a rectangle in destination coordinates; empty means no
// clip.
inline long long PaintTestPattern(uint32_t *pixels, long long width, long long height,
                                  long long screenId, const long long src[4],
                                  const long long dst[4], const std::vector<long long> &clip)
{
    const long long sw = src[2] - src[0], sh = src[3] - src[1];
    const long long dw = dst[2] - dst[0], dh = dst[3] - dst[1];
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || width <= 0 || height <= 0) {
        return 0;
    }
    // Columns i and rows j of the destination that land inside the surface.
    const long long iBegin = std::max(0LL, -dst[0]);
    const long long iEnd = std::min({dw, width, width - dst[0]});
    const long long jBegin = std::max(0LL, -height - dst[1]);
    const long long jEnd = std::min({dh, height, -dst[1]});
    if (iBegin >= iEnd || jBegin >= jEnd) {
        return 0;
    }
    std::vector<uint32_t> columns(size_t(iEnd - iBegin));
    for (long long i = iBegin; i < iEnd; i++) {
        columns[size_t(i - iBegin)] = TestPatternPixel(screenId, src[0] + i * sw / dw, 0);
    }
    const long long x0 = dst[0] + iBegin, x1 = dst[0] + iEnd;
    std::vector<std::pair<long long, long long>> spans;
    long long painted = 0;
    for (long long j = jBegin; j < jEnd; j++) {
        const long long y = dst[1] + j;
        const uint32_t rowBits = TestPatternPixel(screenId, 0, src[1] + j * sh / dh);
        spans.clear();
        if (clip.empty()) {
            spans.emplace_back(x0, x1);
        }
        for (size_t k = 0; k + 3 < clip.size(); k += 4) {
            const long long l = std::max(x0, clip[k]), r = std::min(x1, clip[k + 2]);
            if (y >= clip[k + 1] && y < clip[k + 3] && l < r) {
                spans.emplace_back(l, r);
            }
        }
        std::sort(spans.begin(), spans.end());
        uint32_t *out = pixels + (y + height) * width;
        long long done = x0;  // columns left of done are written
        for (auto [l, r] : spans) {
            for (long long x = std::max(l, done); x < r; x++) {
                out[x] = columns[size_t(x - x0)] | rowBits;
            }
            painted += std::max(0LL, r - std::max(l, done));
            done = std::max(done, r);
        }
    }
    return painted;
}

}  // namespace rux
