// Grain compression against zlib's own one-call forms on the same 64 KiB grains: deflate at
// level 1 against compress2, and a block read and inflated against uncompress.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "compression.h"
#include "diskLib.h"
#include "fileIO.h"

namespace {

// Times the grain functions and plain zlib on one 64 KiB input, in pairs: packing and unpacking.
// MixedGrain rebuilds that input for each benchmark from a fixed seed, so both sides of a pair see
// the same bytes. The packing loops need no file; the block read first stores one compressed block
// in a scratch file, then reads it back on each pass. Done carries byte counts out of the queued
// calls through the pointer passed along with it.
const size_t kGrain = 65536;

// Half text-like, half noisy: a grain that compresses to about half.
std::vector<uint8> MixedGrain()
{
    std::vector<uint8> data(kGrain);
    uint32 x = 1;
    for (size_t i = 0; i < kGrain; i++) {
        x = x * 1103515245 + 12345;
        // Runs of 4096 bytes alternate: i = 0 to 4095 repeats the letters a to g, i = 4096 to 8191
        // takes the generator's top byte, and so on for 16 runs.
        data[i] = (i / 4096) % 2 ? (uint8)(x >> 24) : (uint8)('a' + i % 7);
    }
    return data;
}

void Done(void *data, void *, uint64 bytes, int, AIOMgrResult)
{
    *(uint64 *)data = bytes;
}

void BM_GrainCompress(benchmark::State &state)
{
    std::vector<uint8> grain = MixedGrain();
    const GrainCompressionAlgo *algo = GrainCompressionLookup(GRAIN_COMPRESSION_DEFLATE);
    struct iovec e = {grain.data(), kGrain};
    for (auto _ : state) {
        uint64 sectors;
        GrainCompressed *block;
        GrainCompress(algo, nullptr, 0, &e, 1, kGrain / 512, TRUE, &sectors, &block);
        benchmark::DoNotOptimize(block->buffer);
        GrainCompressedFree(block);
    }
    state.SetBytesProcessed(state.iterations() * kGrain);
}
BENCHMARK(BM_GrainCompress);

void BM_ZlibCompress2(benchmark::State &state)
{
    std::vector<uint8> grain = MixedGrain();
    std::vector<uint8> out(compressBound(kGrain));
    for (auto _ : state) {
        // compress2 reads size as the room in out and overwrites it with the packed length, so it
        // is set again on every pass.
        uLongf size = out.size();
        compress2(out.data(), &size, grain.data(), kGrain, 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kGrain);
}
BENCHMARK(BM_ZlibCompress2);

// Reads the block through the "Simple" manager (from the host's cache) and inflates it.
void BM_GrainRead(benchmark::State &state)
{
    DiskLib_Init();
    std::vector<uint8> grain = MixedGrain();
    const GrainCompressionAlgo *algo = GrainCompressionLookup(GRAIN_COMPRESSION_DEFLATE);
    char path[] = "/tmp/grain-bench-XXXXXX";
    close(mkstemp(path));
    AIOMgrHandle *aio = nullptr;
    AIOMgr_Open(&aio, path, 3, FILEIO_OPEN, "Simple");
    // The open handle keeps the file usable after its name is gone, so nothing is left in /tmp
    // once AIOMgr_Close runs.
    unlink(path);
    struct iovec e = {grain.data(), kGrain};
    uint64 sectors, written = 0;
    GrainCompressed *block;
    GrainCompress(algo, nullptr, 0, &e, 1, kGrain / 512, TRUE, &sectors, &block);
    GrainCompressedWrite(block, aio, 0, Done, &written);
    std::vector<uint8> out(kGrain);
    struct iovec o = {out.data(), kGrain};
    for (auto _ : state) {
        uint64 bytes = 0;
        // The sector count set by GrainCompress is handed back here, so the block must be packed
        // before it can be read.
        GrainCompressedRead(algo, nullptr, aio, &o, 1, 0, kGrain / 512, sectors, nullptr, 0,
                            kGrain, Done, &bytes, 0, TRUE);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * kGrain);
    AIOMgr_Close(aio);
    DiskLib_Exit();
}
BENCHMARK(BM_GrainRead);

void BM_ZlibUncompress(benchmark::State &state)
{
    std::vector<uint8> grain = MixedGrain();
    std::vector<uint8> packed(compressBound(kGrain));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, grain.data(), kGrain, 1);
    std::vector<uint8> out(kGrain);
    for (auto _ : state) {
        uLongf size = kGrain;
        uncompress(out.data(), &size, packed.data(), packedSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kGrain);
}
BENCHMARK(BM_ZlibUncompress);

}  // namespace
