// Sequential reads of a whole disk image through the reader, against dmg2img converting the
// same image to a raw file. The image and dmg2img's output live in the program's own folder,
// removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "aioMgr.h"
#include "benchFolder.h"
#include "../tests/dmgTestSupport.h"
#include "fileIO.h"

using namespace ombrix::test;

namespace {

// 32 MiB in extents of 256 KiB, zlib and stored in turn.
const std::string &ImagePath()
{
    // Built once, on the first call. Both benchmarks call this before their timed loop, so writing
    // the image is not measured.
    static std::string path = [] {
        DmgWriter w;
        std::vector<DmgExtentSpec> extents;
        for (uint32 i = 0; i < 128; i++) {
            // Every fourth extent is raw: 96 zlib and 32 raw, each of 512 sectors.
            extents.push_back({i % 4 == 3 ? (uint32)kRaw : (uint32)kZlib, Sectors(512, i)});
        }
        w.AddPartition(extents);
        std::string file = benchfolder::Scratch("ombrix-dmg-bench").File("image.dmg");
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        std::string image = w.Image();
        // A short write counts as failure too, so nothing is measured on a truncated image.
        if (fd < 0 || write(fd, image.data(), image.size()) != (ssize_t)image.size()) {
            abort();
        }
        close(fd);
        return file;
    }();
    return path;
}

void Done(void *context, int result)
{
    *(int *)context = result;
}

void BM_DmgSequentialRead(benchmark::State &state)
{
    AIOMgr_Init();
    AIOMgrHandle *h = NULL;
    AIOMgr_Open(&h, ImagePath().c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, NULL);
    DMGIO *io = DMGAioMgr_Open(h);
    std::string buf(state.range(0), '\0');
    uint64 bytes = 0;
    for (auto _ : state) {
        // Opening inside the loop makes each pass pay for it and start with a fresh disk object.
        DMGDisk *disk = DMG_Open(io);
        for (uint64 at = 0; at < DMG_GetSize(disk); at += buf.size()) {
            struct iovec iov = {buf.data(), buf.size()};
            int result = -1;
            // Done stores into a local of this step, so the loop relies on the read completing
            // before the step ends.
            DMG_Read(disk, &iov, 1, at, Done, &result);
            benchmark::DoNotOptimize(result);
        }
        bytes += DMG_GetSize(disk);
        DMG_Close(disk);
    }
    state.SetBytesProcessed(bytes);
    // Closed in reverse order of opening, since the reader was made from the handle.
    io->ops->close(io);
    AIOMgr_Close(h);
    AIOMgr_Exit();
}
// Bytes per read: 32 MiB takes 16384 reads of 2048 or 512 of 65536.
BENCHMARK(BM_DmgSequentialRead)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_Dmg2img(benchmark::State &state)
{
    std::string out = ImagePath() + ".img";
    std::string command = "dmg2img -s -i " + ImagePath() + " -o " + out + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("dmg2img failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)(128 * 512 * 512));
    unlink(out.c_str());
}
// The conversion runs in a child process, so wall time is used rather than this process's CPU
// time.
BENCHMARK(BM_Dmg2img)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
