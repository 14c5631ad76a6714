// 64 KiB reads and writes, sequential and scattered, on a sparse disk: through our sparse
// extent, against the third-party image tool's own benchmark on the same image (the
// baseline). Both run 4096 requests at queue depth one through the host's page cache, and
// both end a pass of writes with the image on stable storage: the tool flushes its image (one
// fdatasync) when it closes it after writes, and ours fdatasyncs the image once the extent is
// closed (where the extent's close syncs by itself, that second sync finds nothing to
// write). Neither syncs after reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../../tests/support/benchRatio.h"
#include "benchFolder.h"
#include "log.h"
#include "../tests/sparseLink.h"

namespace {

const uint64 kBlock = 65536;
const uint64 kImageBytes = 64ull << 20;
const int kRequests = 4096;

void Quiet(const char *, va_list) {}

enum Mode { SEQ_READ, SEQ_WRITE, RANDOM_READ, RANDOM_WRITE };

// Scattered requests step 97 blocks at a time, which visits every block of the image once
// per pass in an order without locality.
uint64 Step(int mode)
{
    return (mode == RANDOM_READ || mode == RANDOM_WRITE ? 97 : 1) * kBlock;
}

bool IsWrite(int mode)
{
    return mode == SEQ_WRITE || mode == RANDOM_WRITE;
}

const std::string &Image()
{
    static std::string image = [] {
        Log_RegisterBasicFunctions(Quiet, Quiet);
        DiskLib_Init();
        DiskLib_Tunables()->sparsePreallocSectors = 0;
        std::string path = benchfolder::Scratch("ombrix-sparsebench").File("bench.vmdk");
        // Every grain allocated, so both sides read and write data in place.
        std::string command = "qemu-img create -q -f vmdk '" + path +
                              "' 64M && qemu-img bench -q "
                              "-f vmdk -w -c 1024 -s 65536 '" +
                              path + "' >/dev/null";
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "could not make %s\n", path.c_str());
            abort();
        }
        return path;
    }();
    return image;
}

void BM_ToolBench(benchmark::State &state)
{
    int mode = (int)state.range(0);
    std::string command = "qemu-img bench -q -f vmdk -t writeback -d 1 -c " +
                          std::to_string(kRequests) + " -s 65536 -S " + std::to_string(Step(mode)) +
                          (IsWrite(mode) ? " -w '" : " '") + Image() + "' >/dev/null";
    benchratio::Run run(state);
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("the tool's benchmark failed");
        }
    }
    run.KeepAs(benchratio::WithArg("tool", state));
    state.SetBytesProcessed(state.iterations() * kRequests * kBlock);
}

bool SyncImage()
{
    int fd = open(Image().c_str(), O_RDONLY);
    bool synced = fd >= 0 && fdatasync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return synced;
}

void NoteResult(void *data, DiskLibError result)
{
    *(DiskLibError *)data = result;
}

void BM_SparseExtent(benchmark::State &state)
{
    int mode = (int)state.range(0);
    DiskLibLayer link = SparseOwnSpansLink();
    std::string line = "RW 0 SPARSE \"" + Image() + "\"";
    void *buffer = SparseAlignedAlloc(kBlock);
    memset(buffer, 0x5a, kBlock);
    benchratio::Run run(state);
    for (auto _ : state) {
        DiskLibExtent *e = NULL;
        if (!DISKLIB_IS_SUCCESS(sparseExtentOps.Open(DISKLIB_OPEN_BUFFERED, 0, line.c_str(), "",
                                                     sizeof(void *), 0, 0, NULL, &e))) {
            state.SkipWithError("open failed");
            break;
        }
        uint64 offset = 0;
        for (int i = 0; i < kRequests; i++) {
            struct iovec entry;
            VMIOVec iov;
            IOV_MakeSingleIOV(&iov, &entry, offset / 512, kBlock / 512, 512, buffer,
                              !IsWrite(mode));
            DiskLibError result = DISKLIB_ASYNC;
            DiskLibIOCompletion completion = {};
            completion.bytesOutstanding = kBlock;
            completion.routine = NoteResult;
            completion.data = &result;
            SparseRWvMap(e, &link, NULL, &iov, &completion, NULL, 0);
            if (result != DISKLIB_SUCCESS) {
                state.SkipWithError("request failed");
                break;
            }
            offset = (offset + Step(mode)) % kImageBytes;
        }
        SparseClose(e);
        if (IsWrite(mode) && !SyncImage()) {
            state.SkipWithError("sync failed");
            break;
        }
    }
    run.CompareTo(benchratio::WithArg("tool", state), "xTool");
    state.SetBytesProcessed(state.iterations() * kRequests * kBlock);
    free(buffer);
}

// Baselines first: each of ours compares with the tool's run of the same mode.
BENCHMARK(BM_ToolBench)
    ->DenseRange(SEQ_READ, RANDOM_WRITE)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseExtent)
    ->DenseRange(SEQ_READ, RANDOM_WRITE)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
