// "Simple" and "Unbuf" against preadv/pwritev called directly on the same file, a 64 MiB one
// in the program's own folder, removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "aioMgr.h"
#include "benchFolder.h"
#include "fileIO.h"

namespace {

const uint64 kFileSize = 64ull << 20;

std::string BenchFile()
{
    static std::string path = [] {
        std::string file = benchfolder::Scratch("ombrix-aiomgr-bench").File("data");
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, kFileSize) != 0) {
            abort();
        }
        close(fd);
        return file;
    }();
    return path;
}

void *AlignedBuffer(size_t size)
{
    void *p = nullptr;
    if (posix_memalign(&p, 4096, size) != 0) {
        abort();
    }
    return p;
}

uint64 NextOffset(benchmark::State &state, uint64 i, size_t size)
{
    bool random = state.range(1) != 0;
    uint64 slots = kFileSize / size;
    return (random ? (i * 2654435761u) % slots : i % slots) * size;
}

void BM_Manager(benchmark::State &state, const char *mgr, bool write)
{
    AIOMgr_Init();
    AIOMgrHandle *h = nullptr;
    if (AIOMgr_Open(&h, BenchFile().c_str(), 3, FILEIO_OPEN, mgr) != 0) {
        state.SkipWithError("open failed");
        AIOMgr_Exit();
        return;
    }
    size_t size = state.range(0);
    void *buf = AlignedBuffer(size);
    struct iovec e = {buf, size};
    uint64 i = 0;
    for (auto _ : state) {
        AIOMgr_Queue(h, &e, 1, write, NextOffset(state, i++, size), size, nullptr, nullptr,
                     nullptr);
    }
    state.SetBytesProcessed(state.iterations() * size);
    free(buf);
    AIOMgr_Close(h);
    AIOMgr_Exit();
}

void BM_Raw(benchmark::State &state, bool direct, bool write)
{
    int fd = open(BenchFile().c_str(), O_RDWR | (direct ? O_DIRECT : 0));
    size_t size = state.range(0);
    void *buf = AlignedBuffer(size);
    struct iovec e = {buf, size};
    uint64 i = 0;
    for (auto _ : state) {
        uint64 off = NextOffset(state, i++, size);
        benchmark::DoNotOptimize(write ? pwritev(fd, &e, 1, off) : preadv(fd, &e, 1, off));
    }
    state.SetBytesProcessed(state.iterations() * size);
    free(buf);
    close(fd);
}

#define SIZES ->Args({65536, 0})->Args({4096, 1})
BENCHMARK_CAPTURE(BM_Manager, simple_read, "Simple", false) SIZES;
BENCHMARK_CAPTURE(BM_Raw, preadv_read, false, false) SIZES;
BENCHMARK_CAPTURE(BM_Manager, simple_write, "Simple", true) SIZES;
BENCHMARK_CAPTURE(BM_Raw, pwritev_write, false, true) SIZES;
BENCHMARK_CAPTURE(BM_Manager, unbuf_read, "Unbuf", false) SIZES;
BENCHMARK_CAPTURE(BM_Raw, direct_preadv_read, true, false) SIZES;
BENCHMARK_CAPTURE(BM_Manager, unbuf_write, "Unbuf", true) SIZES;
BENCHMARK_CAPTURE(BM_Raw, direct_pwritev_write, true, true) SIZES;

}  // namespace
