// Read throughput of a disk served as the flat file, against reading the raw image it was made
// from: the baseline reads the raw file; ours reads a qemu-img VMDK of the same bytes through
// the daemon's handlers in process, and through a kernel mount when the host allows one (root,
// /dev/fuse): the flat file itself, and the loop device attached to it as for its partitions.
// Both images lie on a disk file system, and every uncached pass first drops the cached pages
// of each file it reads through (untimed): the baseline reads the raw image from the disk; the
// mount's rows read the VMDK from the disk, each pass served by the daemon, and pair each pass
// with an uncached raw pass right before it, printing their time over those as xRaw. The
// in-process row reads both files from the page cache, a raw pass beside each of its own, and
// prints its time over those as xRaw: the daemon's own share.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "diskImages.h"
#include "fuseDaemonInt.h"

namespace {

const uint64 kBytes = 256ull << 20;
const size_t kChunk = 128 << 10;  // the kernel's largest FUSE read
constexpr int kPasses = 10;

// Writes back and drops the cached pages of the file at path; false when it cannot.
bool DropCache(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    bool dropped =
        fd >= 0 && fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return dropped;
}

struct Images {
    std::string dir, raw, vmdk;
    Images()
    {
        // Not a tmpfs: its pages cannot be dropped, so every read of it is a page-cache copy.
        std::string tmpl = "/var/tmp/flatReadBenchXXXXXX";
        dir = mkdtemp(tmpl.data());
        setenv("OMBRIX_ROOT", dir.c_str(), 1);
        raw = dir + "/raw.img";
        vmdk = dir + "/disk.vmdk";
        std::string cmd =
            "head -c " + std::to_string(kBytes) + " /dev/urandom > '" + raw +
            "' && qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse '" + raw +
            "' '" + vmdk + "'";
        if (system(cmd.c_str()) != 0 || !DropCache(raw) || !DropCache(vmdk)) {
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

// A page-aligned chunk buffer, so that every row copies out of the page cache alike.
struct Chunk {
    char *data = static_cast<char *>(aligned_alloc(4096, kChunk));
    ~Chunk() { free(data); }
};

// Reads the whole file at path in chunks; the bytes read.
uint64 ReadFileThrough(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    Chunk buf;
    uint64 total = 0;
    ssize_t n;
    while ((n = pread(fd, buf.data, kChunk, (off_t)total)) > 0) {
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
    benchratio::Parts parts(state);
    for (auto _ : state) {
        state.PauseTiming();
        if (!DropCache(images.raw)) {
            state.SkipWithError("the raw image's cached pages could not be dropped");
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(parts.Time([&] { return ReadFileThrough(images.raw); }));
    }
    parts.KeepAs("raw");
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_RawImageRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineRead(benchmark::State &state)
{
    Images &images = TheImages();
    FuseDiskHandle *handle = FuseMountNewHandle();
    handle->backingPath = strdup(images.vmdk.c_str());
    handle->readOnly = TRUE;
    FuseDaemonSetUp(NULL, handle, -1);
    const struct fuse_operations *ops = FuseDaemonOperations();
    ops->init(NULL);
    Chunk buf;
    auto pass = [&] {
        uint64 total = 0;
        for (uint64 off = 0; off < kBytes; off += kChunk) {
            int got = ops->read("/flat", buf.data, kChunk, (off_t)off, NULL);
            total += got > 0 ? (uint64)got : 0;
        }
        return total;
    };
    if (pass() != kBytes || ReadFileThrough(images.raw) != kBytes) {
        state.SkipWithError("the flat file is short");
    } else {
        // Each engine pass is paired with an untimed raw pass right before it, so that both
        // sides of the ratio see the same load on a busy machine.
        double engineSeconds = 0, rawSeconds = 0;
        for (auto _ : state) {
            state.PauseTiming();
            auto rawStart = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(ReadFileThrough(images.raw));
            auto engineStart = std::chrono::steady_clock::now();
            rawSeconds += std::chrono::duration<double>(engineStart - rawStart).count();
            state.ResumeTiming();
            benchmark::DoNotOptimize(pass());
            engineSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - engineStart)
                    .count();
        }
        if (rawSeconds > 0) {
            state.counters["xRaw"] = engineSeconds / rawSeconds;
        }
        state.SetBytesProcessed(state.iterations() * kBytes);
    }
    FuseDaemonTearDown();
    FuseMountFreeHandle(handle);
}
BENCHMARK(BM_EngineRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond);

// Attaches the file at path read-only as a loop device, as the mounter does for a disk's
// partitions; the device's path, or "".
std::string AttachedDevice(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int lines[2] = {-1, -1};
    std::string device;
    if (fd >= 0 && pipe(lines) == 0) {
        int rc = DiskImages_Attach(fd, TRUE, lines[1]);
        close(lines[1]);
        char text[4096];
        ssize_t n = read(lines[0], text, sizeof text - 1);
        close(lines[0]);
        if (rc == DISKIMAGES_OK && n > 0) {
            device.assign(text, strcspn(text, "\t\n"));
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return device;
}

// Reads the mounted disk as the flat file itself or, throughLoop, as the loop device that the
// disk images layer attaches to it for its partitions.
void MountedRead(benchmark::State &state, bool throughLoop)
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
    std::string path = flat;
    if (throughLoop) {
        path = AttachedDevice(flat);
    }
    if (path.empty()) {
        state.SkipWithError("no loop device could be attached");
    } else if (ReadFileThrough(path) != kBytes) {
        state.SkipWithError("the mounted disk is short");
    } else {
        // Each mounted pass is paired with an uncached raw pass right before it, so that both
        // sides of the ratio see the same load on a busy machine.
        double mountSeconds = 0, rawSeconds = 0;
        for (auto _ : state) {
            state.PauseTiming();
            if (!DropCache(images.raw)) {
                state.SkipWithError("the raw image's cached pages could not be dropped");
                break;
            }
            auto rawStart = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(ReadFileThrough(images.raw));
            rawSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - rawStart).count();
            if (!DropCache(path) || !DropCache(flat) || !DropCache(images.vmdk)) {
                state.SkipWithError("the cached pages could not be dropped");
                break;
            }
            state.ResumeTiming();
            auto mountStart = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(ReadFileThrough(path));
            mountSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - mountStart)
                    .count();
        }
        if (rawSeconds > 0) {
            state.counters["xRaw"] = mountSeconds / rawSeconds;
        }
        state.SetBytesProcessed(state.iterations() * kBytes);
    }
    if (throughLoop && !path.empty()) {
        DiskImages_Detach(path.c_str(), flat.c_str());
    }
    FuseMount_Unmount(h, TRUE);
    FuseMount_CloseHandle(h);
}

void BM_MountRead(benchmark::State &state)
{
    MountedRead(state, false);
}
BENCHMARK(BM_MountRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MountLoopRead(benchmark::State &state)
{
    MountedRead(state, true);
}
BENCHMARK(BM_MountLoopRead)->Iterations(kPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
