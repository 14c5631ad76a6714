// Pixel-carrying rectangles from hand-built streams: Raw, CopyRect, ROP fill, Hextile, ZRLE,
// video overlays, and the framebuffer bounds under truncated and hostile input.
#include <gtest/gtest.h>
#include <zlib.h>

#include "rasterops.h"
#include "vncTestSupport.h"

using vnctest::Bytes;
using vnctest::Client;
using vnctest::ZrleStream;

namespace {

#define V(code) VNCDECODE_VENDOR(code)

// A 32-bit stream pixel (little-endian bytes, as the framebuffer holds it).
Bytes &Px(Bytes &b, uint32 v)
{
    return b.U8(v).U8(v >> 8).U8(v >> 16).U8(v >> 24);
}

TEST(VNCDecodeRaw, CopiesPixelsAndReports)
{
    Client c;
    c.SetMode(4, 3, 32, 8);
    c.Install();
    Bytes s;
    s.Update(1).Rect(1, 1, 2, 2, 0);
    Px(Px(Px(Px(s, 1), 2), 3), 4);
    c.Run(s);
    EXPECT_EQ("updateRect 1 1 2 2\nupdateEnd\n", c.Log());
    EXPECT_EQ(2u, c.Pixel32(2, 1));
    EXPECT_EQ(3u, c.Pixel32(1, 2));
    EXPECT_EQ(0u, c.Pixel32(0, 0));
}

TEST(VNCDecodeCopyAndFill, DecoderDrawsWithoutCallbacks)
{
    Client c;
    c.SetMode(4, 4);
    c.Install();
    for (uint32 i = 0; i < 16; i++) {
        memcpy(c.fb.data() + 4 * i, &i, 4);
    }
    Bytes s;
    s.Update(2).Rect(1, 1, 3, 3, 1).U16(0).U16(0);  // overlapping copy down-right
    s.Rect(0, 3, 2, 1, V(0x00)).U32(0xF0).U32(GXxor);
    c.Run(s);
    EXPECT_EQ("updateRect 1 1 3 3\nupdateRect 0 3 2 1\nupdateEnd\n", c.Log());
    EXPECT_EQ(0u, c.Pixel32(1, 1));
    EXPECT_EQ(5u, c.Pixel32(2, 2));
    EXPECT_EQ(10u, c.Pixel32(3, 3));
    EXPECT_EQ(12u ^ 0xF0, c.Pixel32(0, 3));
    EXPECT_EQ(8u ^ 0xF0, c.Pixel32(1, 3));
}

TEST(VNCDecodeCopyAndFill, CallbacksReplaceDrawing)
{
    Client c;
    c.SetMode(8, 8);
    c.Install(true);
    Bytes s;
    s.Update(2).Rect(1, 2, 3, 4, 1).U16(5).U16(4).Rect(0, 0, 2, 2, V(0x00)).U32(7).U32(6);
    c.Run(s);
    EXPECT_EQ("copyRect 5 4 1 2 3 4\nropFill 7 6 0 0 2 2\nupdateEnd\n", c.Log());
    EXPECT_EQ(std::vector<uint8>(c.fb.size(), 0), c.fb);
}

TEST(VNCDecodeHextile, TilesColoursAndSubrects)
{
    Client c;
    c.SetMode(24, 24);
    c.Install();
    Bytes s;
    s.Update(1).Rect(2, 2, 20, 20, 5);
    // Tile 16x16: background 0x11, foreground 0x22, one subrect (1,2) 3x2.
    Px(Px(s.U8(2 | 4 | 8), 0x11), 0x22).U8(1).U8(0x12).U8(0x21);
    // Tile 4x16: byte 0 keeps the background of the previous tile.
    s.U8(0);
    // Tile 16x4: coloured subrects; the second starts inside and reaches past the tile.
    Px(s.U8(8 | 16).U8(2), 0x33).U8(0x00).U8(0x00);
    Px(s, 0x44).U8(0xF3).U8(0xF3);
    // Tile 4x4: raw.
    s.U8(1);
    for (uint32 i = 0; i < 16; i++) {
        Px(s, 0x100 + i);
    }
    c.Run(s);
    EXPECT_EQ("updateRect 2 2 20 20\nupdateEnd\n", c.Log());
    EXPECT_EQ(0x11u, c.Pixel32(2, 2));
    EXPECT_EQ(0x22u, c.Pixel32(3, 4));
    EXPECT_EQ(0x22u, c.Pixel32(5, 5));
    EXPECT_EQ(0x11u, c.Pixel32(6, 5));
    EXPECT_EQ(0x11u, c.Pixel32(21, 17)) << "tile of byte 0 gets the previous background";
    EXPECT_EQ(0x33u, c.Pixel32(2, 18));
    EXPECT_EQ(0x11u, c.Pixel32(3, 18));
    EXPECT_EQ(0x44u, c.Pixel32(17, 21)) << "(15,3) of the tile";
    EXPECT_EQ(0x100u, c.Pixel32(18, 18));
    EXPECT_EQ(0x10Fu, c.Pixel32(21, 21));
    // The clipped subrect painted nothing outside its tile (the raw tile to its right).
    EXPECT_EQ(0x10Cu, c.Pixel32(18, 21));
    EXPECT_EQ(0u, c.Pixel32(1, 1));
    EXPECT_EQ(0u, c.Pixel32(22, 23));
}

TEST(VNCDecodeHextile, SubrectsStayInsideTheirTile)
{
    Client c;
    c.SetMode(32, 32);
    c.Install();
    Bytes s;
    // A 4x4 rectangle: one tile whose subrect claims 16x16 from (3,3).
    s.Update(1).Rect(0, 0, 4, 4, 5);
    Px(Px(s.U8(2 | 4 | 8), 1), 2).U8(1).U8(0x33).U8(0xFF);
    c.Run(s);
    EXPECT_EQ(2u, c.Pixel32(3, 3));
    EXPECT_EQ(0u, c.Pixel32(4, 4));
    EXPECT_EQ(0u, c.Pixel32(3, 4));
    EXPECT_EQ(0u, c.Pixel32(10, 10));
}

// The last tile of a rectangle at the right of a 65535-pixel-wide mode ends the rectangle.
TEST(VNCDecodeHextile, TilesNearTheSixteenBitEdge)
{
    Client c;
    c.SetMode(65535, 1);
    c.Install();
    Bytes s;
    s.Update(1).Rect(65520, 0, 15, 1, 5);
    Px(s.U8(2), 0x77);
    c.Run(s);
    EXPECT_EQ("updateRect 65520 0 15 1\nupdateEnd\n", c.Log());
    EXPECT_EQ(0x77u, c.Pixel32(65534, 0));
    EXPECT_EQ(0u, c.Pixel32(0, 0));
}

TEST(VNCDecodeZrle, SubencodingsAtThirtyTwoBits)
{
    Client c;
    c.SetMode(70, 70);
    c.Install();
    memset(c.fb.data(), 0xEE, c.fb.size());
    ZrleStream z;
    Bytes tiles;
    // 65 x 65 rectangle: four tiles 64x64, 1x64, 64x1 and 1x1.
    tiles.U8(1).U8(0x01).U8(0x02).U8(0x03);  // solid 0x030201, fourth byte 0
    // 1x64 packed palette of 3 colours: 2-bit indices, each row its own byte.
    tiles.U8(3).U8(0xA).U8(0).U8(0).U8(0xB).U8(0).U8(0).U8(0xC).U8(0).U8(0);
    for (int row = 0; row < 64; row++) {
        tiles.U8((row % 3) << 6);
    }
    // 64x1 palette RLE of two colours: 0x81 255 3 is a run of 259, cut at the tile's end.
    tiles.U8(130).U8(0x10).U8(0).U8(0).U8(0x20).U8(0).U8(0).U8(0x00).U8(0x81).U8(255).U8(3);
    // 1x1 raw: a CPIXEL of 3 bytes written as a whole pixel.
    tiles.U8(0).U8(0x44).U8(0x55).U8(0x66);
    Bytes s;
    s.Update(1).Append(z.Rect(2, 2, 65, 65, tiles));
    c.Run(s);
    EXPECT_EQ("updateRect 2 2 65 65\nupdateEnd\n", c.Log());
    EXPECT_EQ(0x00030201u, c.Pixel32(2, 2));
    EXPECT_EQ(0x00030201u, c.Pixel32(65, 65));
    EXPECT_EQ(0xEE00000Au, c.Pixel32(66, 2)) << "palette writes three bytes, keeps the fourth";
    EXPECT_EQ(0xEE00000Bu, c.Pixel32(66, 3));
    EXPECT_EQ(0xEE00000Cu, c.Pixel32(66, 4));
    EXPECT_EQ(0xEE00000Au, c.Pixel32(66, 5));
    EXPECT_EQ(0xEE000010u, c.Pixel32(2, 66));
    EXPECT_EQ(0xEE000020u, c.Pixel32(3, 66));
    EXPECT_EQ(0xEE000020u, c.Pixel32(65, 66));
    EXPECT_EQ(0x00665544u, c.Pixel32(66, 66));
    EXPECT_EQ(0xEEEEEEEEu, c.Pixel32(67, 66));
}

TEST(VNCDecodeZrle, BadTilesStopQuietly)
{
    const struct {
        const char *name;
        Bytes tiles;
    } cases[] = {
        {"ends inside raw tile", Bytes().U8(0).U8(1).U8(2)},
        {"ends inside palette", Bytes().U8(16).U8(1)},
        {"ends inside run", Bytes().U8(128).U8(1).U8(2).U8(3).U8(255)},
        {"palette index", Bytes().U8(130).U8(1).U8(0).U8(0).U8(2).U8(0).U8(0).U8(0x05)},
        {"invalid subencoding", Bytes().U8(129)},
        {"invalid subencoding 17", Bytes().U8(17)},
        {"nothing", Bytes()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.SetMode(8, 8);
        c.Install();
        ZrleStream z;
        Bytes s;
        s.Update(2).Append(z.Rect(0, 0, 4, 4, k.tiles));
        s.Append(z.Rect(4, 4, 1, 1, Bytes().U8(1).U8(9).U8(9).U8(9)));
        c.Run(s);
        EXPECT_TRUE(c.errors.empty());
        EXPECT_EQ("updateRect 0 0 4 4\nupdateRect 4 4 1 1\nupdateEnd\n", c.Log());
        EXPECT_EQ(0x090909u, c.Pixel32(4, 4)) << "the stream carries on";
    }
}

TEST(VNCDecodeZrle, SeekableResetAndDamagedStream)
{
    Client c;
    c.SetMode(8, 8);
    c.Install();
    ZrleStream first, fresh;
    Bytes s;
    s.Update(3).Append(first.Rect(0, 0, 1, 1, Bytes().U8(1).U8(1).U8(0).U8(0), V(0x10)));
    // A fresh compressor: only decodable after the reset asked for by the top bit.
    s.Append(fresh.Rect(1, 0, 1, 1, Bytes().U8(1).U8(2).U8(0).U8(0), V(0x10), 0x80000000));
    s.Rect(2, 0, 1, 1, 16).U32(4).U32(0xDEADBEEF);
    c.Run(s);
    EXPECT_EQ(1u, c.Pixel32(0, 0));
    EXPECT_EQ(2u, c.Pixel32(1, 0));
    EXPECT_EQ(std::vector<int>{VNCDECODE_NOT_CONFIGURED}, c.errors);
    EXPECT_EQ(0, c.readsAfterError);
}

TEST(VNCDecodeVideo, InflatesPerStreamAndResets)
{
    Client c;
    c.SetMode(8, 8);
    c.Install(true);
    auto compress = [](z_stream *z, const std::string &text) {
        std::vector<uint8> out(256);
        z->next_in = (Bytef *)text.data();
        z->avail_in = (uInt)text.size();
        z->next_out = out.data();
        z->avail_out = (uInt)out.size();
        deflate(z, Z_SYNC_FLUSH);
        return std::vector<uint8>(out.data(), z->next_out);
    };
    z_stream a = {}, b = {};
    deflateInit(&a, 6);
    deflateInit(&b, 6);
    std::vector<uint8> one = compress(&a, "abcd");
    std::vector<uint8> two = compress(&b, "wxyz");  // a new stream: needs the reset
    Bytes s;
    s.Update(4);
    s.Rect(1, 1, 2, 2, V(0x11)).U32(5).U32(6).U32((uint32)one.size()).U8(3).U8(7).U16(2).U16(1);
    s.Raw(one.data(), one.size());
    s.Rect(1, 1, 2, 2, V(0x11)).U32(5).U32(6).U32((uint32)two.size()).U8(0x83).U8(7).U16(2)
        .U16(1).Raw(two.data(), two.size());
    s.Rect(0, 0, 1, 1, V(0x12)).U32(5).U32(6).U32(3).U8(9).U8(1).U16(0).U16(0).Str("raw");
    s.Rect(0, 0, 1, 1, V(0x12)).U32(5).U32(6).U32(0).U8(9).U8(1).U16(0).U16(0);
    c.Run(s);
    EXPECT_EQ("video 5 6 abcd 4 7 2 1 1 1 2 2\nvideo 5 6 wxyz 4 7 2 1 1 1 2 2\n"
              "video 5 6 raw 3 1 0 0 0 0 1 1\nvideo 5 6 NULL 0 1 0 0 0 0 1 1\nupdateEnd\n",
              c.Log());
    deflateEnd(&a);
    deflateEnd(&b);

    // More data than the video size holds.
    Client d;
    d.SetMode(8, 8);
    d.Install(true);
    z_stream q = {};
    deflateInit(&q, 6);
    std::vector<uint8> big = compress(&q, std::string(64, 'q'));
    deflateEnd(&q);
    Bytes t;
    t.Update(1).Rect(0, 0, 1, 1, V(0x11)).U32(0).U32(0).U32((uint32)big.size()).U8(2).U8(0)
        .U16(2).U16(2).Raw(big.data(), big.size());
    d.Run(t);
    EXPECT_EQ(std::vector<int>{VNCDECODE_BUFFER_TOO_SMALL}, d.errors);
}

TEST(VNCDecodeVideo, WithoutCallbackFillsBlack)
{
    Client c;
    c.SetMode(4, 4);
    c.Install();
    memset(c.fb.data(), 0xFF, c.fb.size());
    Bytes s;
    s.Update(1).Rect(1, 1, 2, 1, V(0x12)).U32(0).U32(0).U32(2).U8(1).U8(0).U16(1).U16(1).Str("xy");
    c.Run(s);
    EXPECT_EQ("updateRect 1 1 2 1\nupdateEnd\n", c.Log());
    EXPECT_EQ(0u, c.Pixel32(1, 1));
    EXPECT_EQ(0u, c.Pixel32(2, 1));
    EXPECT_EQ(0xFFFFFFFFu, c.Pixel32(3, 1));
}

// A mode grown without a new framebuffer: rectangles inside the mode but beyond the memory
// are refused before a pixel is written.
TEST(VNCDecodeBounds, ModeLargerThanFramebuffer)
{
    ZrleStream z;
    const struct {
        const char *name;
        Bytes rect;
    } cases[] = {
        {"raw", Bytes().Rect(0, 15, 1, 1, 0).U32(0)},
        {"hextile", Bytes().Rect(0, 12, 16, 4, 5).U8(0)},
        {"zrle", z.Rect(0, 8, 16, 8, Bytes().U8(1).U8(1).U8(1).U8(1))},
        {"copy", Bytes().Rect(0, 0, 1, 1, 1).U16(15).U16(15)},
        {"fill", Bytes().Rect(15, 15, 1, 1, V(0x00)).U32(1).U32(GXcopy)},
        {"video", Bytes().Rect(15, 15, 1, 1, V(0x12)).U32(0).U32(0).U32(1).U8(1).U8(0).U16(1)
                      .U16(1).U8(0)},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        c.SetMode(8, 8);
        c.Install();
        VNCDecodeMode grown = c.mode;
        grown.width = grown.height = 16;
        grown.bytesPerLine = 64;
        VNCDecode_SetMode(c.dec, &grown);
        c.mode = grown;
        Bytes s;
        s.Update(1).Append(k.rect);
        c.Run(s);
        EXPECT_EQ(std::vector<int>{VNCDECODE_BUFFER_TOO_SMALL}, c.errors);
        EXPECT_EQ(0, c.readsAfterError);
    }
}

TEST(VNCDecodeBounds, FramebufferSmallerThanModeIsRefused)
{
    Client c;
    c.SetMode(8, 8);
    uint8 small[10];
    EXPECT_EQ(VNCDECODE_BUFFER_TOO_SMALL, VNCDecode_SetFramebuffer(c.dec, small, sizeof small));
}

// Every prefix of a stream of all kinds leaves the decoder waiting for more, with no error.
TEST(VNCDecodeTruncated, EveryPrefixWaits)
{
    ZrleStream z;
    Bytes s;
    s.U16(8).U16(8).Format32().U32(2).Str("vm");
    s.Update(5).Rect(0, 0, 2, 1, 0).U32(1).U32(2);
    s.Rect(0, 0, 8, 8, 5).U8(2 | 8 | 16).U32(3).U8(1).U32(4).U8(0x11).U8(0x11);
    s.Append(z.Rect(0, 0, 2, 2, Bytes().U8(1).U8(1).U8(2).U8(3)));
    s.Rect(0, 0, 0, 0, V(0x79)).U32(1).U16(2).U16(2).Str("a").U8(0).Str("b").U8(0);
    s.Rect(0, 0, 0, 0, V(0x6D)).U32(1).U16(1).U16(0).U16(0).U16(0).U16(2).U16(2);
    for (size_t cut = 0; cut < s.Size(); cut++) {
        Client c;
        c.SetMode(8, 8);
        c.Install();
        Bytes prefix;
        prefix.Raw(s.Data().data(), cut);
        c.Run(prefix, 0);
        EXPECT_TRUE(c.errors.empty()) << cut;
        EXPECT_NE(0u, c.wanted) << cut;
    }
}

}  // namespace
