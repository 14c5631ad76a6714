// The display paths on a 2560x1600 32-bit screen: fills and copies against memset/memcpy
// rows, pixel conversion against a plain loop, and smoothed scaling by 0.5 and 2.0.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "rasterConv.h"
#include "rasterScale.h"
#include "rasterops.h"

namespace {

// A row is 10240 bytes and a whole screen 16,384,000 bytes.
const uint32 W = 2560, H = 1600, PITCH = W * 4;

// Random pixels shared by the benchmarks that need a source. The seed is fixed, so each run
// converts the same data, and the static is filled once, on the first call.
std::vector<uint8> &Screen()
{
    static std::vector<uint8> s = [] {
        std::vector<uint8> v((size_t)PITCH * H);
        std::mt19937 rng(16);
        for (auto &b : v) {
            b = (uint8)rng();
        }
        return v;
    }();
    return s;
}

// Made before any timing starts.
const std::vector<uint8> &screenAtStart = Screen();

// Four bytes are counted per pixel whatever the destination depth, so the rate of a 16-bit
// conversion can be set against that of a 32-bit copy pixel for pixel.
void SetPixels(benchmark::State &state, uint64 pixels)
{
    state.SetBytesProcessed((int64_t)(state.iterations() * pixels * 4));
}

void BM_FillRect(benchmark::State &state)
{
    std::vector<uint8> dst((size_t)PITCH * H);
    for (auto _ : state) {
        Raster_FillRect(dst.data(), PITCH, 4, 0x00336699, 0, 0, W, H);
        // Makes the compiler treat memory as read, so the stores of the iteration cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * H);
}

// Baseline for BM_FillRect: same colour, same area.
void BM_PlainFillLoop(benchmark::State &state)
{
    std::vector<uint8> dst((size_t)PITCH * H);
    for (auto _ : state) {
        for (uint32 y = 0; y < H; y++) {
            uint32 *row = reinterpret_cast<uint32 *>(dst.data() + (size_t)y * PITCH);
            for (uint32 x = 0; x < W; x++) {
                row[x] = 0x00336699;
            }
        }
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * H);
}

void BM_CopyRect(benchmark::State &state)
{
    std::vector<uint8> dst((size_t)PITCH * H);
    for (auto _ : state) {
        Raster_CopyRect(dst.data(), PITCH, Screen().data(), PITCH, 4, 0, 0, 0, 0, W, H);
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * H);
}

void BM_MemcpyRows(benchmark::State &state)
{
    std::vector<uint8> dst((size_t)PITCH * H);
    for (auto _ : state) {
        for (uint32 y = 0; y < H; y++) {
            memcpy(dst.data() + (size_t)y * PITCH, Screen().data() + (size_t)y * PITCH, PITCH);
        }
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * H);
}

void BM_RopCopyXorScrollDown(benchmark::State &state)
{
    // Works on a private copy, since the xor changes its buffer and Screen() is shared. Source and
    // destination are one row apart in that buffer and overlap; a height of H - 1 keeps both
    // inside it.
    std::vector<uint8> buf = Screen();
    for (auto _ : state) {
        Raster_RopCopyRect(buf.data(), PITCH, buf.data(), PITCH, 4, 0, 0, GXxor, 0, 1, W, H - 1);
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * (H - 1));
}

void BM_Convert32To16(benchmark::State &state)
{
    std::vector<uint8> dst((size_t)W * 2 * H);
    for (auto _ : state) {
        Raster_ConvertPixels(dst.data(), W * 2, 16, Screen().data(), PITCH, 32, FALSE, NULL, 0,
                             0, 0, 0, W, H);
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * H);
}

// Same arithmetic as the library's conversion from 32 to 16 bits, over one unbroken run of pixels,
// which works because PITCH has no padding.
void BM_PlainLoop32To16(benchmark::State &state)
{
    std::vector<uint16> dst((size_t)W * H);
    for (auto _ : state) {
        const uint32 *src = reinterpret_cast<const uint32 *>(Screen().data());
        for (size_t i = 0; i < (size_t)W * H; i++) {
            uint32 v = src[i];
            dst[i] = (uint16)(((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v >> 3) & 0x1F));
        }
        benchmark::ClobberMemory();
    }
    SetPixels(state, (uint64)W * H);
}

// Scales the whole screen by the factor (percent) into a destination of the scaled size.
void BM_SmoothScale(benchmark::State &state)
{
    double s = state.range(0) / 100.0;
    uint32 dw = (uint32)(W * s), dh = (uint32)(H * s);
    // Raster_Scale refuses sizes above 32767 and returns without drawing, which would otherwise be
    // timed as a very fast run.
    if (dw > 32767 || dh > 32767) {
        state.SkipWithError("too large");
        return;
    }
    std::vector<uint8> dst((size_t)dw * 4 * dh);
    for (auto _ : state) {
        Raster_Scale(dst.data(), dw * 4, 32, 24, dw, dh, 0, 0, dw, dh, Screen().data(), PITCH, 32,
                     24, W, H, s, s, 1);
        benchmark::ClobberMemory();
    }
    // Counts output pixels, so 0.5 is rated on 1280x800 and 2.0 on 5120x3200.
    SetPixels(state, (uint64)dw * dh);
}

} // namespace

BENCHMARK(BM_FillRect);
BENCHMARK(BM_PlainFillLoop);
BENCHMARK(BM_CopyRect);
BENCHMARK(BM_MemcpyRows);
BENCHMARK(BM_RopCopyXorScrollDown);
BENCHMARK(BM_Convert32To16);
BENCHMARK(BM_PlainLoop32To16);
BENCHMARK(BM_SmoothScale)->Arg(50)->Arg(200);
