// PNG encoding of a 2560x1600 screenshot against libpng's own simplified writer (which keeps
// alpha; ours drops it), and decoding it back against libpng's simplified reader.
#include <benchmark/benchmark.h>

#include <png.h>
#include <string.h>

#include <vector>

#include "imageUtil.h"

namespace {

const uint32 W = 2560, H = 1600;

// A screen-like picture: flat areas, gradients and some text-like noise.
const ImageInfo &Screenshot()
{
    // Built on the first call and then shared by the benchmarks. The pixels are meant to live
    // until the process ends, so nothing frees them.
    static ImageInfo img = [] {
        ImageInfo i;
        memset(&i, 0, sizeof i);
        i.width = W;
        i.height = H;
        i.depth = 24;
        i.bpp = 32;
        i.bytesPerLine = W * 4;
        i.data = (uint8 *)calloc((size_t)W * 4, H);
        for (uint32 y = 0; y < H; y++) {
            uint32 *row = reinterpret_cast<uint32 *>(i.data + (size_t)y * W * 4);
            for (uint32 x = 0; x < W; x++) {
                // The top 40 rows are flat grey. Below them red grows with x and green with y
                // while blue stays at 0x80: x = 1280, y = 800 gives 127 for both, so 0x7F7F80.
                uint32 v = y < 40 ? 0x00DDDDDD : (x * 255 / W) << 16 | (y * 255 / H) << 8 | 0x80;
                // Divides the picture into cells of 7x11 pixels and darkens every second pixel in
                // one cell out of 13 along each row, which gives the compressor sharp edges to
                // work on.
                if ((x / 7 + y / 11) % 13 == 0 && (x ^ y) & 1) {
                    v = 0x00101010;
                }
                // Sets alpha to opaque, since the libpng writer keeps that channel.
                row[x] = 0xFF000000 | v;
            }
        }
        return i;
    }();
    return img;
}

void BM_ConstructPng(benchmark::State &state)
{
    ImageUtilPngOptions options = {6, true};
    for (auto _ : state) {
        DynBuf out;
        ImageUtil_ConstructPngBuffer(&Screenshot(), &options, &out);
        benchmark::DoNotOptimize(out.size);
        DynBuf_Destroy(&out);
    }
    // Counts the 4-byte source pixels, 16,384,000 bytes per iteration, not the size of the PNG.
    state.SetBytesProcessed((int64_t)(state.iterations() * W * H * 4));
}

void BM_LibpngSimplifiedWrite(benchmark::State &state)
{
    png_image image;
    for (auto _ : state) {
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = W;
        image.height = H;
        image.format = PNG_FORMAT_BGRA;
        png_alloc_size_t size = 0;
        // A libpng macro that takes the addresses itself, hence no & here. It yields the size
        // needed, and the buffer is then allocated to fit.
        png_image_write_get_memory_size(image, size, 0, Screenshot().data, W * 4, NULL);
        std::vector<uint8> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, Screenshot().data, W * 4, NULL);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * W * H * 4));
}

const DynBuf &Encoded()
{
    static DynBuf buf = [] {
        DynBuf b;
        // Default options drop alpha, so both readers decode a 3-byte RGB file and count 3 bytes
        // per pixel.
        ImageUtil_ConstructPngBuffer(&Screenshot(), NULL, &b);
        return b;
    }();
    return buf;
}

void BM_ReadPngBuffer(benchmark::State &state)
{
    Encoded();  // encoded once, outside the timing
    for (auto _ : state) {
        ImageInfo img;
        ImageUtil_ReadPngBuffer(&img, (const uint8 *)Encoded().data, Encoded().size, 0);
        ImageUtil_FreeImageData(&img);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * W * H * 3));
}

void BM_LibpngSimplifiedRead(benchmark::State &state)
{
    // Allocated once and reused, with rows of 7680 bytes and no padding.
    std::vector<uint8> rows((size_t)W * 3 * H);
    for (auto _ : state) {
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.format = PNG_FORMAT_BGR;
        // Beginning the read sets the format from the file, so BGR is assigned again before the
        // pixels are fetched.
        if (!png_image_begin_read_from_memory(&image, Encoded().data, Encoded().size) ||
            !(image.format = PNG_FORMAT_BGR,
              png_image_finish_read(&image, NULL, rows.data(), W * 3, NULL))) {
            state.SkipWithError(image.message);
            // After SkipWithError the loop has to be left by hand.
            break;
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * W * H * 3));
}

} // namespace

BENCHMARK(BM_ConstructPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSimplifiedWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPngBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSimplifiedRead)->Unit(benchmark::kMillisecond);
