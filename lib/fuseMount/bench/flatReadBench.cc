// Read throughput of a disk served as the flat file, against reading the raw image it was made
// from: the baseline reads the raw file; ours reads a qemu-img VMDK of the same bytes through
// the daemon's handlers in process, and through a kernel mount of the flat file when the host
// allows one (root, /dev/fuse).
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
    benchratio::Run run(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadFileThrough(images.raw));
    }
    run.KeepAs("raw");
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RawImageRead)->Unit(benchmark::kMillisecond);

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
    benchratio::Run run(state);
    for (auto _ : state) {
        for (uint64 off = 0; off < kBytes; off += kChunk) {
            benchmark::DoNotOptimize(ops->read("/flat", buf.data(), kChunk, (off_t)off, NULL));
        }
    }
    run.CompareTo("raw", "xRaw");
    state.SetBytesProcessed(state.iterations() * kBytes);
    FuseDaemonTearDown();
    FuseMountFreeHandle(handle);
}
BENCHMARK(BM_EngineRead)->Unit(benchmark::kMillisecond);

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
    benchratio::Run run(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadFileThrough(flat));
    }
    run.CompareTo("raw", "xRaw");
    state.SetBytesProcessed(state.iterations() * kBytes);
    FuseMount_Unmount(h, TRUE);
    FuseMount_CloseHandle(h);
}
BENCHMARK(BM_MountRead)->Unit(benchmark::kMillisecond);

}  // namespace
