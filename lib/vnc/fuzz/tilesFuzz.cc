// Tile data inside well-formed rectangles: the input's tile bytes travel as Hextile data or
// deflated as ZRLE (plain, or seekable with and without a reset), so that the tile decoders
// run instead of the framing refusing the stream. The decoder reports at most one error,
// reads nothing after it, and writes only inside the framebuffer.
//   setup byte (pixel size, framebuffer offset, draw callbacks), width, height, then per
//   rectangle: kind, x, y, w, h, a length byte and that many tile bytes.
#include <stdint.h>

#include <vector>

#include "fuzzSupport.h"
#include "vncTestSupport.h"

namespace {

enum { kHextile, kZrle, kSeekable, kSeekableReset, kKinds };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    static const uint32 kBpp[] = {8, 16, 24, 32};
    uint8 setup = in.Byte();
    uint32 width = 1 + in.Byte() % 80, height = 1 + in.Byte() % 80;
    vnctest::Client c;
    c.SetMode(width, height, kBpp[setup & 3], (setup >> 2) & 7);
    c.Install((setup & 0x20) != 0);
    vnctest::ZrleStream zrle;
    vnctest::Bytes rects;
    uint32 count = 0;
    while (in.Left() > 0 && count < 64) {
        uint8 kind = in.Byte() % kKinds;
        // Mostly inside the mode; the decoder checks the rest.
        uint32 x = in.Byte() % (width + 8), y = in.Byte() % (height + 8);
        uint32 w = in.Byte() % 81, h = in.Byte() % 81;
        size_t length = in.Byte();
        std::vector<uint8> tiles;
        for (size_t i = 0; i < length && in.Left() > 0; i++) {
            tiles.push_back(in.Byte());
        }
        vnctest::Bytes tileBytes;
        tileBytes.Raw(tiles.data(), tiles.size());
        if (kind == kHextile) {
            rects.Rect(x, y, w, h, 5).Append(tileBytes);
        } else {
            if (kind == kSeekableReset) {
                zrle.Reset();
            }
            int32 encoding = kind == kZrle ? 16 : VNCDECODE_VENDOR(0x10);
            rects.Append(zrle.Rect(x, y, w, h, tileBytes, encoding,
                                   kind == kSeekableReset ? 0x80000000u : 0));
        }
        count++;
    }
    vnctest::Bytes stream;
    stream.Update(count).Append(rects);
    c.Run(stream);
    if (c.errors.size() > 1 || c.readsAfterError != 0) {
        __builtin_trap();
    }
    return 0;
}
