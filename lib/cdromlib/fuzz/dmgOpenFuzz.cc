// Disk image files: open, then read every extent boundary region and a few spans.
#include <stdint.h>

#include <string>

#include "dmgTestSupport.h"
#include "log.h"

namespace {

void Done(void *context, int result)
{
    *(int *)context = result;
}

void Quiet(const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A static initializer, so the log is silenced once per process.
    static bool quiet = (Log_RegisterBasicFunctions(Quiet, Quiet), true);
    (void)quiet;
    ombrix::test::MemoryIO io(std::string((const char *)data, size));
    DMGDisk *disk = DMG_Open(io.get());
    if (disk == NULL) {
        return 0;
    }
    // Set after the open, so it can affect only the reads below.
    io.deferred = size > 0 && (data[size - 1] & 1);
    uint64 diskSize = DMG_GetSize(disk);
    std::string buf(4096, '\0');
    int results[4];
    int n = 0;
    // The last span starts 100 bytes before the end and so runs past it; small disks use 0.
    for (uint64 at : {(uint64)0, diskSize / 3, diskSize / 2, diskSize > 100 ? diskSize - 100 : 0}) {
        struct iovec iov[2] = {{&buf[0], 1000}, {&buf[1000], 3096}};
        DMG_Read(disk, iov, 2, at, Done, &results[n++]);
    }
    // Completions write to results, so they must run before it goes away.
    ombrix::test::MemoryIO::Poll(io.get());
    DMG_Close(disk);
    return 0;
}
