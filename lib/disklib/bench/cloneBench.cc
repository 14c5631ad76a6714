// Cloning a 1 GiB sparse disk half full of random data into a sparse, a stream and a flat
// disk: through the library, against the third-party image tool's conversion of the same disk
// into the same form (the baseline). Both read the source through the host's page cache and
// leave the copy unsynced.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../../tests/support/benchRatio.h"
#include "createParam.h"
#include "log.h"

namespace {

const uint64 kDiskBytes = 1ull << 30;
const uint64 kChunk = 1ull << 20;
char benchDir[256];

void Quiet(const char *, va_list) {}

struct Target {
    const char *subformat;
    int32 createType;
};
const Target kTargets[] = {
    {"monolithicSparse", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE},
    {"streamOptimized", DISKLIB_CREATETYPE_STREAM_OPTIMIZED},
    {"monolithicFlat", DISKLIB_CREATETYPE_MONOLITHIC_FLAT},
};

void Shell(const std::string &command)
{
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        abort();
    }
}

// Every other MiB of random bytes, the rest never written, converted by the tool.
void WriteSource(const std::string &raw, const std::string &disk)
{
    int fd = open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ftruncate(fd, (off_t)kDiskBytes) != 0) {
        abort();
    }
    std::vector<uint64> chunk(kChunk / sizeof(uint64));
    uint64 x = 0x9e3779b97f4a7c15ull;
    for (uint64 at = 0; at < kDiskBytes; at += 2 * kChunk) {
        for (uint64 &word : chunk) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        if (pwrite(fd, chunk.data(), kChunk, (off_t)at) != (ssize_t)kChunk) {
            abort();
        }
    }
    close(fd);
    Shell("qemu-img convert -f raw -O vmdk '" + raw + "' '" + disk + "'");
    unlink(raw.c_str());
}

const std::string &Source()
{
    static std::string source = [] {
        const char *tmp = getenv("TMPDIR");
        snprintf(benchDir, sizeof benchDir, "%s/ombrix-clonebench-XXXXXX",
                 tmp != nullptr ? tmp : "/tmp");
        if (mkdtemp(benchDir) == nullptr) {
            abort();
        }
        atexit([] { Shell(std::string("rm -rf '") + benchDir + "'"); });
        Log_RegisterBasicFunctions(Quiet, Quiet);
        DiskLib_Init();
        std::string disk = std::string(benchDir) + "/source.vmdk";
        WriteSource(std::string(benchDir) + "/source.raw", disk);
        return disk;
    }();
    return source;
}

std::string Destination()
{
    return std::string(benchDir) + "/copy.vmdk";
}

void RemoveDestination()
{
    Shell(std::string("rm -rf '") + benchDir + "'/copy*");
}

void BM_ToolConvert(benchmark::State &state)
{
    const Target &t = kTargets[state.range(0)];
    std::string command = "qemu-img convert -f vmdk -O vmdk -o subformat=" +
                          std::string(t.subformat) + " '" + Source() + "' '" + Destination() + "'";
    benchratio::Run run(state);
    for (auto _ : state) {
        Shell(command);
        state.PauseTiming();
        RemoveDestination();
        state.ResumeTiming();
    }
    run.KeepAs(benchratio::WithArg("tool", state));
    state.SetBytesProcessed(state.iterations() * kDiskBytes);
    state.SetLabel(t.subformat);
}

void BM_Clone(benchmark::State &state)
{
    const Target &t = kTargets[state.range(0)];
    std::string source = Source();
    std::string dest = Destination();
    benchratio::Run run(state);
    for (auto _ : state) {
        DiskHandle handle = NULL;
        DiskLibCreateParam param = {};
        param.createType = t.createType;
        param.fileName = (char *)dest.c_str();
        // Like the tool's flat files: allocated as written, not zero-filled first.
        if (t.createType == DISKLIB_CREATETYPE_MONOLITHIC_FLAT) {
            param.u.monolithicFlat.allocateType = DISKLIB_ALLOC_ON_DEMAND;
        }
        uint32 flags = DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_BUFFERED;
        if (!DISKLIB_IS_SUCCESS(DiskLib_Open(source.c_str(), flags, NULL, &handle)) ||
            !DISKLIB_IS_SUCCESS(DiskLib_CloneEx(handle, &param, NULL, NULL))) {
            state.SkipWithError("clone failed");
            DiskLib_Close(handle);
            break;
        }
        DiskLib_Close(handle);
        state.PauseTiming();
        RemoveDestination();
        state.ResumeTiming();
    }
    run.CompareTo(benchratio::WithArg("tool", state), "xTool");
    state.SetBytesProcessed(state.iterations() * kDiskBytes);
    state.SetLabel(t.subformat);
}

// Baselines first: each clone compares with the tool's conversion into the same form.
BENCHMARK(BM_ToolConvert)->DenseRange(0, 2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clone)->DenseRange(0, 2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
