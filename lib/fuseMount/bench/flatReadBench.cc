// Read throughput of a disk served as the flat file, against reading the raw image it was made
// from: the baseline reads the raw file; ours reads a qemu-img VMDK of the same bytes through
// the daemon's handlers in process, and through a kernel mount of the flat file when the host
// allows one (root, /dev/fuse). Every row reads its file once untimed, so that all of them
// read from the page cache, and then a fixed number of whole passes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchRatio.h"
#include "fuseDaemonInt.h"

namespace {

const uint64 kBytes = 256ull << 20;
const size_t kChunk = 128 << 10;  // the kernel's largest FUSE read
constexpr int kPasses = 10;

struct Images {
    std::string dir, raw, vmdk;
    Images()
    {
        char tmpl[] = "/tmp/flatReadBenchXXXXXX";
        dir = mkdtemp(tmpl);
        setenv("OMBRIX_ROOT", dir.c_str(), 1);
        raw = dir + "/raw.img";
        vmdk = dir + "/disk.vmdk";
        std::string cmd = "head -c " + std::to_string(kBytes) + " /dev/urandom > '" + raw +
                          "' && qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse '" +
                          raw + "' '" + vmdk + "'";
        if (system(cmd.c_str()) != 0) {
            abort();
        }
        QuibDiskLib_Init(1, 2, Quiet, Quiet, Quiet, NULL);
    }
    ~Images()
    {
        QuibDiskLib_Exit();
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
    static void Quiet(const char *, va_list) {}
};

Images &TheImages()
{
    static Images images;
    return images;
}

// Reads the whole file at path in chunks; the bytes read.
uint64 ReadFileThrough(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(kChunk);
    uint64 total = 0;
    ssize_t n;
    while ((n = pread(fd, buf.data(), buf.size(), (off_t)total)) > 0) {
        total += (uint64)n;
    }
    close(fd);
    return total;
}

void BM_RawImageRead(benchmark::State &state)
{
    Images &images = TheImages();
    if (ReadFileThrough(images.raw) != kBytes) {
        state.SkipWithError("the raw image is short");
        return;
    }
    benchratio::Run run(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadFileThrough(images.raw));
    }
    run.KeepAs("raw");
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RawImageRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond);

void BM_EngineRead(benchmark::State &state)
{
    Images &images = TheImages();
    FuseDiskHandle *handle = FuseMountNewHandle();
    handle->backingPath = strdup(images.vmdk.c_str());
    handle->readOnly = TRUE;
    FuseDaemonSetUp(NULL, handle, -1);
    const struct fuse_operations *ops = FuseDaemonOperations();
    ops->init(NULL);
    std::vector<char> buf(kChunk);
    auto pass = [&] {
        uint64 total = 0;
        for (uint64 off = 0; off < kBytes; off += kChunk) {
            int got = ops->read("/flat", buf.data(), kChunk, (off_t)off, NULL);
            total += got > 0 ? (uint64)got : 0;
        }
        return total;
    };
    if (pass() != kBytes) {
        state.SkipWithError("the flat file is short");
    } else {
        benchratio::Run run(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(pass());
        }
        run.CompareTo("raw", "xRaw");
        state.SetBytesProcessed(state.iterations() * kBytes);
    }
    FuseDaemonTearDown();
    FuseMountFreeHandle(handle);
}
BENCHMARK(BM_EngineRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond);

void BM_MountRead(benchmark::State &state)
{
    Images &images = TheImages();
    if (geteuid() != 0 || access("/dev/fuse", F_OK) != 0) {
        state.SkipWithError("needs root and /dev/fuse");
        return;
    }
    FuseDiskHandle *h = NULL;
    if (FuseMount_MountDisk(NULL, images.vmdk.c_str(), NULL, FUSEMOUNT_OPEN_READ_ONLY, NULL, &h) !=
        FUSEMOUNT_SUCCESS) {
        state.SkipWithError("the disk did not mount");
        return;
    }
    std::string flat = h->flatPath;
    if (ReadFileThrough(flat) != kBytes) {
        state.SkipWithError("the flat file is short");
    } else {
        benchratio::Run run(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(ReadFileThrough(flat));
        }
        run.CompareTo("raw", "xRaw");
        state.SetBytesProcessed(state.iterations() * kBytes);
    }
    FuseMount_Unmount(h, TRUE);
    FuseMount_CloseHandle(h);
}
BENCHMARK(BM_MountRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond);

}  // namespace
