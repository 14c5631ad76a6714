#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "imageUtil.h"
#include "logCapture.h"
#include "pilPeer.h"
#include "testSupport.h"

using ombrix::test::RunCommand;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

struct Rgba {
    uint8 r, g, b, a;
    bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

Rgba Pattern(uint32 x, uint32 y)
{
    return {(uint8)((x * 40 + y * 3) % 256), (uint8)((y * 50 + x) % 256), (uint8)((x * y * 7) % 256),
            (uint8)((x + y * 16) % 256)};
}

// The peer's decoded pixels, row by row.
struct Decoded {
    uint32 width = 0, height = 0;
    std::vector<Rgba> px;
    Rgba at(uint32 x, uint32 y) const { return px[y * width + x]; }
};

class Peer {
public:
    Peer() { script_ = dir_.write("pilPeer.py", PIL_PEER_SCRIPT); }
    const TempDir &dir() const { return dir_; }
    std::string Write(const std::string &kind, int w, int h)
    {
        std::string path = dir_.file(kind + ".png");
        RunTool("/usr/bin/python3 " + script_ + " write " + kind + " " + std::to_string(w) + " " +
                std::to_string(h) + " " + path);
        return path;
    }
    Decoded Decode(const std::string &path)
    {
        std::istringstream in(RunTool("/usr/bin/python3 " + script_ + " dump " + path));
        Decoded d;
        in >> d.width >> d.height;
        std::string hex;
        while (in >> hex) {
            uint32 v = (uint32)std::stoul(hex, nullptr, 16);
            d.px.push_back({(uint8)(v >> 24), (uint8)(v >> 16), (uint8)(v >> 8), (uint8)v});
        }
        EXPECT_EQ(d.px.size(), (size_t)d.width * d.height);
        return d;
    }

private:
    TempDir dir_;
    std::string script_;
};

// An image of the test pattern in the given storage (8 bpp: palette indices).
struct TestImage {
    ImageInfo info;
    explicit TestImage(uint32 w, uint32 h, uint32 depth, uint32 bpp, bool bottomUp = false)
    {
        memset(&info, 0, sizeof info);
        info.width = w;
        info.height = h;
        info.depth = depth;
        info.bpp = bpp;
        info.bytesPerLine = (bpp / 8 * w + 3) & ~3u;
        info.flags = bottomUp ? IMAGE_FLAG_BOTTOM_UP : 0;
        info.data = (uint8 *)calloc(info.bytesPerLine, h);
        for (uint32 y = 0; y < h; y++) {
            uint32 row = bottomUp ? h - 1 - y : y;
            for (uint32 x = 0; x < w; x++) {
                Set(info.data + row * info.bytesPerLine + x * (bpp / 8), Expected(x, y));
            }
        }
        if (bpp == 8) {
            info.paletteCount = 256;
            for (uint32 i = 0; i < 256; i++) {
                info.palette[i] = (i * 37 % 256) << 16 | (i * 91 % 256) << 8 | (255 - i) % 256;
            }
        }
    }
    ~TestImage() { ImageUtil_FreeImageData(&info); }

    // The colour a lossless reader sees (the pattern reduced to the storage's precision).
    Rgba Expected(uint32 x, uint32 y) const
    {
        Rgba p = Pattern(x, y);
        auto e5 = [](uint8 c) { return (uint8)((c & 0xF8) | (c >> 5)); };
        auto e6 = [](uint8 c) { return (uint8)((c & 0xFC) | (c >> 6)); };
        switch (info.bpp) {
        case 8: {
            uint32 i = (x + y * 7) % 256;
            return {(uint8)(i * 37 % 256), (uint8)(i * 91 % 256), (uint8)((255 - i) % 256), 255};
        }
        case 16:
            if (info.depth == 15) {
                return {e5(p.r), e5(p.g), e5(p.b), 255};
            }
            return {e5(p.r), e6(p.g), e5(p.b), 255};
        case 24: return {p.r, p.g, p.b, 255};
        default: return p;
        }
    }
    void Set(uint8 *at, Rgba p) const
    {
        switch (info.bpp) {
        case 8: break;
        case 16: {
            uint16 v = info.depth == 15 ? (p.r >> 3) << 10 | (p.g >> 3) << 5 | p.b >> 3
                                        : (p.r >> 3) << 11 | (p.g >> 2) << 5 | p.b >> 3;
            memcpy(at, &v, 2);
            break;
        }
        default:
            at[0] = p.b;
            at[1] = p.g;
            at[2] = p.r;
            if (info.bpp == 32) {
                at[3] = p.a;
            }
        }
    }
    void FillIndices()
    {
        for (uint32 y = 0; y < info.height; y++) {
            for (uint32 x = 0; x < info.width; x++) {
                info.data[y * info.bytesPerLine + x] = (uint8)((x + y * 7) % 256);
            }
        }
    }
};

std::string ToString(const DynBuf &b)
{
    return std::string(b.data, b.size);
}

TEST(ImagePng, OurPngsPassTheCheckerAndDecodeToTheSamePixels)
{
    struct {
        const char *name;
        uint32 depth, bpp;
        bool bottomUp;
        ImageUtilPngOptions options;
        bool useOptions;
        bool alpha;
        uint8 colourType;
    } cases[] = {
        {"24 bpp", 24, 24, false, {}, false, false, 2},
        {"32 bpp without options", 24, 32, false, {}, false, false, 2},
        {"32 bpp with alpha at level 6", 24, 32, false, {6, false}, true, true, 6},
        {"bottom-up 24 bpp", 24, 24, true, {}, false, false, 2},
        {"16 bpp", 16, 16, false, {1, true}, true, false, 2},
        {"15 bpp bottom-up", 15, 16, true, {}, false, false, 2},
        {"palette", 8, 8, false, {9, true}, true, false, 3},
    };
    Peer peer;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestImage img(13, 7, c.depth, c.bpp, c.bottomUp);
        if (c.bpp == 8) {
            img.FillIndices();
        }
        DynBuf png;
        ASSERT_TRUE(ImageUtil_ConstructPngBuffer(&img.info, c.useOptions ? &c.options : NULL, &png));
        EXPECT_EQ((uint8)png.data[25], c.colourType);
        std::string path = peer.dir().write("ours.png", ToString(png));
        DynBuf_Destroy(&png);
        std::string out;
        EXPECT_EQ(RunCommand("pngcheck -q " + path, &out), 0) << out;
        Decoded d = peer.Decode(path);
        ASSERT_EQ(d.width, 13u);
        ASSERT_EQ(d.height, 7u);
        for (uint32 y = 0; y < 7; y++) {
            for (uint32 x = 0; x < 13; x++) {
                Rgba want = img.Expected(x, y);
                if (!c.alpha) {
                    want.a = 255;
                }
                ASSERT_TRUE(d.at(x, y) == want) << x << "," << y;
            }
        }
    }
}

TEST(ImagePng, CompressionLevelChangesOnlyTheSize)
{
    TestImage img(64, 64, 24, 24);
    DynBuf fast, best;
    ImageUtilPngOptions level0 = {0, true}, level9 = {9, true};
    ASSERT_TRUE(ImageUtil_ConstructPngBuffer(&img.info, &level0, &fast));
    ASSERT_TRUE(ImageUtil_ConstructPngBuffer(&img.info, &level9, &best));
    EXPECT_GT(fast.size, best.size);
    ImageInfo a, b;
    ASSERT_TRUE(ImageUtil_ReadPngBuffer(&a, (uint8 *)fast.data, fast.size, 0));
    ASSERT_TRUE(ImageUtil_ReadPngBuffer(&b, (uint8 *)best.data, best.size, 0));
    EXPECT_EQ(memcmp(a.data, b.data, a.bytesPerLine * a.height), 0);
    EXPECT_EQ(memcmp(a.data, img.info.data, a.bytesPerLine * a.height), 0);
    ImageUtil_FreeImageData(&a);
    ImageUtil_FreeImageData(&b);
    DynBuf_Destroy(&fast);
    DynBuf_Destroy(&best);
}

TEST(ImagePng, PeerFilesReadAsTheirColourTypeSays)
{
    struct {
        const char *kind;
        uint32 options;
        bool ok;
        uint32 depth, bpp;
    } cases[] = {
        {"rgb", 0, true, 24, 24},
        {"rgba", 0, true, 24, 24},
        {"rgba", IMAGE_PNG_READ_KEEP_ALPHA, true, 24, 32},
        {"rgb16", 0, true, 24, 24},
        {"interlaced", 0, true, 24, 24},
        {"palette", 0, true, 8, 8},
        {"palette4", 0, true, 8, 8},
        {"grey", 0, false, 0, 0},
    };
    Peer peer;
    const uint32 w = 11, h = 5;
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " options " + std::to_string(c.options));
        std::string path = peer.Write(c.kind, w, h);
        Decoded want = peer.Decode(path);
        ImageInfo img;
        ASSERT_EQ(ImageUtil_ReadPngFile(&img, path.c_str(), c.options), c.ok);
        if (!c.ok) {
            EXPECT_EQ(img.data, nullptr);
            EXPECT_EQ(img.width, 0u);
            continue;
        }
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        EXPECT_EQ(img.depth, c.depth);
        EXPECT_EQ(img.bpp, c.bpp);
        EXPECT_EQ(img.bytesPerLine, (c.bpp / 8 * w + 3) & ~3u);
        EXPECT_EQ(img.flags, 0u);
        for (uint32 y = 0; y < h; y++) {
            for (uint32 x = 0; x < w; x++) {
                const uint8 *p = img.data + y * img.bytesPerLine + x * (c.bpp / 8);
                Rgba got;
                if (c.bpp == 8) {
                    ASSERT_LT(*p, img.paletteCount);
                    uint32 e = img.palette[*p];
                    got = {(uint8)(e >> 16), (uint8)(e >> 8), (uint8)e, 255};
                } else {
                    got = {p[2], p[1], p[0], c.bpp == 32 ? p[3] : (uint8)255};
                }
                Rgba expect = want.at(x, y);
                if (c.bpp != 32) {
                    expect.a = 255;
                }
                ASSERT_TRUE(got == expect) << x << "," << y;
            }
        }
        ImageUtil_FreeImageData(&img);
    }
}

TEST(ImagePng, ShortOrForeignDataIsRefusedAndLeavesTheImageZeroed)
{
    const uint8 sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const uint8 bmp[8] = {'B', 'M', 0, 0, 0, 0, 0, 0};
    ImageInfo img;
    memset(&img, 0xAB, sizeof img);
    EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, sig, 7, 0));
    EXPECT_EQ(img.width | img.height | img.bpp, 0u);
    EXPECT_EQ(img.data, nullptr);
    EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, bmp, sizeof bmp, 0));
    EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, sig, sizeof sig, 0));
    EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, NULL, 10, 0));
    EXPECT_FALSE(ImageUtil_ReadPngFile(&img, "/nonexistent/x.png", 0));
}

TEST(ImagePng, EveryTruncationAndCorruptionFailsCleanly)
{
    TestImage src(9, 9, 24, 32);
    DynBuf png;
    ImageUtilPngOptions keep = {6, false};
    ASSERT_TRUE(ImageUtil_ConstructPngBuffer(&src.info, &keep, &png));
    std::vector<uint8> bytes(png.data, png.data + png.size);
    DynBuf_Destroy(&png);
    for (size_t len = 1; len < bytes.size(); len++) {
        // An exact-size copy, so that reading past its end is caught.
        std::vector<uint8> cut(bytes.begin(), bytes.begin() + len);
        ImageInfo img;
        EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, cut.data(), cut.size(), 0)) << len;
        EXPECT_EQ(img.data, nullptr);
    }
    for (size_t at = 8; at < bytes.size(); at += 7) {
        std::vector<uint8> bad = bytes;
        bad[at] ^= 0x5A;
        ImageInfo img;
        if (ImageUtil_ReadPngBuffer(&img, bad.data(), bad.size(), 0)) {
            ImageUtil_FreeImageData(&img);  // a flipped byte in ancillary data may pass
        }
    }
}

// A PNG header claiming the given size, with a valid CRC, followed by nothing useful.
std::vector<uint8> HostileHeader(uint32 w, uint32 h, uint8 bitDepth, uint8 colourType)
{
    std::vector<uint8> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                            'I', 'H', 'D', 'R'};
    for (uint32 x : {w, h}) {
        for (int s = 24; s >= 0; s -= 8) {
            v.push_back((uint8)(x >> s));
        }
    }
    v.insert(v.end(), {bitDepth, colourType, 0, 0, 0});
    uint32 crc = 0xFFFFFFFF;
    for (size_t i = 12; i < v.size(); i++) {
        crc ^= v[i];
        for (int k = 0; k < 8; k++) {
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    crc ^= 0xFFFFFFFF;
    for (int s = 24; s >= 0; s -= 8) {
        v.push_back((uint8)(crc >> s));
    }
    const uint8 iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    v.insert(v.end(), iend, iend + sizeof iend);
    return v;
}

TEST(ImagePng, AbsurdSizesAreRefusedBeforeAllocating)
{
    struct {
        uint32 w, h;
        uint8 depth, type;
    } cases[] = {
        {1000000, 1000000, 8, 6},
        {0x7FFFFFFF, 1, 8, 2},
        {65536, 2, 8, 2},
        {30000, 30000, 16, 6},
        {100, 100, 8, 2},  // plausible size, but no image data
    };
    for (auto &c : cases) {
        std::vector<uint8> v = HostileHeader(c.w, c.h, c.depth, c.type);
        ImageInfo img;
        EXPECT_FALSE(ImageUtil_ReadPngBuffer(&img, v.data(), v.size(), IMAGE_PNG_READ_KEEP_ALPHA))
            << c.w << "x" << c.h;
        EXPECT_EQ(img.data, nullptr);
    }
}

TEST(ImageBmp, TwoByTwoTopDownIsSeventyBytesBottomRowFirst)
{
    TestImage img(2, 2, 24, 24);
    DynBuf bmp;
    ASSERT_TRUE(ImageUtil_ConstructBmpBuffer(&img.info, &bmp));
    ASSERT_EQ(bmp.size, 70u);
    const uint8 *b = (const uint8 *)bmp.data;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[2], 70);
    EXPECT_EQ(b[10], 54);
    EXPECT_EQ(b[14], 40);
    EXPECT_EQ(b[28], 24);
    EXPECT_EQ(memcmp(b + 54, img.info.data + img.info.bytesPerLine, 6), 0);  // bottom row
    EXPECT_EQ(memcmp(b + 62, img.info.data, 6), 0);
    DynBuf_Destroy(&bmp);
}

TEST(ImageBmp, PeerDecodesOurBmpsToTheSamePixels)
{
    struct {
        uint32 depth, bpp;
        bool bottomUp;
    } cases[] = {{24, 24, false}, {24, 32, true}, {16, 16, false}, {15, 16, true}, {8, 8, false}};
    Peer peer;
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.bpp));
        TestImage img(7, 5, c.depth, c.bpp, c.bottomUp);
        if (c.bpp == 8) {
            img.FillIndices();
        }
        std::string path = peer.dir().file("ours.bmp");
        ASSERT_TRUE(ImageUtil_WriteImageFile(&img.info, path.c_str(), IMAGE_FORMAT_BMP));
        Decoded d = peer.Decode(path);
        ASSERT_EQ(d.width, 7u);
        ASSERT_EQ(d.height, 5u);
        for (uint32 y = 0; y < 5; y++) {
            for (uint32 x = 0; x < 7; x++) {
                Rgba want = img.Expected(x, y);
                want.a = 255;
                ASSERT_TRUE(d.at(x, y) == want) << x << "," << y;
            }
        }
    }
}

TEST(ImageFiles, WriteFailuresAreLoggedAndReported)
{
    ombrix::test::LogCapture log;
    TestImage img(3, 2, 24, 24);
    EXPECT_EQ(img.info.bytesPerLine, 12u);
    EXPECT_FALSE(ImageUtil_WriteImageFile(&img.info, "/nonexistent/dir/a.png", IMAGE_FORMAT_PNG));
    EXPECT_TRUE(log.contains("ImageUtilWriteBuf: Failed open file '/nonexistent/dir/a.png': "));
    TempDir dir;
    std::string path = dir.file("a.png");
    ASSERT_TRUE(ImageUtil_WritePngFile(&img.info, path.c_str(), NULL));
    ImageInfo back;
    ASSERT_TRUE(ImageUtil_ReadPngFile(&back, path.c_str(), 0));
    EXPECT_EQ(memcmp(back.data, img.info.data, 12 * 2), 0);
    ImageUtil_FreeImageData(&back);
}

using ImageFilesDeathTest = ::testing::Test;

TEST(ImageFilesDeathTest, AnUnknownFormatStops)
{
    TestImage img(3, 2, 24, 24);
    EXPECT_DEATH(ImageUtil_WriteImageFile(&img.info, "/tmp/never", 2), "NOT_IMPLEMENTED");
}

// Composes a at (0, 0) and b at bAt.
Bool CombineTwo(const TestImage &a, const TestImage &b, Point bAt, ImageInfo *out)
{
    ImageInfo images[2] = {a.info, b.info};
    Point at[2] = {{0, 0}, bAt};
    return ImageUtil_Combine(images, at, 2, out);
}

TEST(ImageCombine, SideBySideKeepsTheFormat)
{
    TestImage a(10, 10, 16, 16), b(10, 10, 16, 16);
    ImageInfo out;
    ASSERT_TRUE(CombineTwo(a, b, {10, 0}, &out));
    EXPECT_EQ(out.width, 20u);
    EXPECT_EQ(out.height, 10u);
    EXPECT_EQ(out.depth, 16u);
    EXPECT_EQ(out.bpp, 16u);
    EXPECT_EQ(memcmp(out.data + 20, b.info.data, 20), 0);
    ImageUtil_FreeImageData(&out);
}

TEST(ImageCombine, AGapGivesTransparentThirtyTwoBitPixels)
{
    TestImage a(10, 10, 24, 24), b(10, 10, 24, 24);
    ImageInfo out;
    ASSERT_TRUE(CombineTwo(a, b, {20, 0}, &out));
    EXPECT_EQ(out.width, 30u);
    EXPECT_EQ(out.depth, 24u);
    EXPECT_EQ(out.bpp, 32u);
    const uint8 *row = out.data + 3 * out.bytesPerLine;
    for (int x = 10; x < 20; x++) {
        EXPECT_EQ(row[4 * x] | row[4 * x + 1] | row[4 * x + 2] | row[4 * x + 3], 0) << x;
    }
    Rgba p = a.Expected(4, 3);
    EXPECT_EQ(row[16], p.b);
    EXPECT_EQ(row[18], p.r);
    EXPECT_EQ(row[19], 255);
    EXPECT_EQ(row[4 * 24 + 3], 255);
    ImageUtil_FreeImageData(&out);
}

TEST(ImageCombine, PaletteImagesWithAGapUseTheirPalette)
{
    TestImage a(4, 4, 8, 8), b(4, 4, 8, 8);
    a.FillIndices();
    b.FillIndices();
    ImageInfo out;
    ASSERT_TRUE(CombineTwo(a, b, {0, 8}, &out));
    ASSERT_EQ(out.bpp, 32u);
    uint32 px;
    memcpy(&px, out.data + 9 * out.bytesPerLine + 4 * 2, 4);
    EXPECT_EQ(px, 0xFF000000u | b.info.palette[(2 + 7) % 256]);
    ImageUtil_FreeImageData(&out);
}

TEST(ImageCombine, ImagesOfAnotherFormatThanTheFirstAreRefused)
{
    TestImage a(10, 10, 24, 32), b(10, 10, 16, 16);
    ImageInfo out;
    memset(&out, 0x5C, sizeof out);
    EXPECT_FALSE(CombineTwo(a, b, {10, 0}, &out));
    EXPECT_EQ(out.width, 0x5C5C5C5Cu);  // untouched
    EXPECT_TRUE(ImageUtil_Combine(&a.info, NULL, 0, &out));
    EXPECT_EQ(out.data, nullptr);
}

} // namespace
