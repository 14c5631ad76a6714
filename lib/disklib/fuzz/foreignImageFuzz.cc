// VHD and Parallels images come from anywhere: the probes, the opens, reads of every sector,
// a write into a dynamic image and the parent lookup must refuse bad bytes without harm.
// The first byte picks the back-end; the rest is the image file.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fileIO.h"
#include "fuzzSupport.h"
#include "parallels.h"
#include "vhd.h"

namespace {

// Writes the input after its first byte to one image file, runs three format probes on it, then
// opens it through one back-end and exercises the extent. The first byte modulo 3 picks the
// back-end and its top bit turns on the write at the end. Transfer sends each request into the
// extent through a minimal link layer and aborts unless it completes exactly once before the call
// returns.
const char kPath[] = "foreignImage.img";
// Bounds the work for an image that claims a huge capacity: 4096 sectors are 2 MB, read in 16
// requests.
const uint64 kMaxSectors = 4096;

struct Link {
    DiskLibLayer layer;
    // Hands the request straight to the extent's own RWv, ignoring the layer, the int32 and the
    // span handler.
    static DiskLibError Dispatch(DiskLibLayer *, DiskLibLayer *chain, DiskLibExtent *extent,
                                 VMIOVec *iov, DiskLibIOCompletion *completion, int32,
                                 SparseSpanHandler *, uint32 flags)
    {
        return DiskLibExtentGetOps(extent)->RWv(extent, chain, iov, completion, flags);
    }
};
const DiskLibLinkOps linkOps = {"fuzzLink", Link::Dispatch};

void Routine(void *data, DiskLibError)
{
    // The counter lives on the stack of Transfer, so a completion must not arrive after that call
    // has returned.
    ++*(int *)data;
}

void Transfer(DiskLibExtent *e, bool read, uint64 sector, std::string *buffer)
{
    Link link = {};
    link.layer.kind = DISKLIB_LAYER_LINK;
    link.layer.ops = &linkOps;
    struct iovec entry = {&(*buffer)[0], buffer->size()};
    VMIOVec iov = {};
    iov.read = read;
    iov.startSector = sector;
    iov.numSectors = buffer->size() / 512;
    iov.numBytes = buffer->size();
    iov.numEntries = 1;
    iov.entries = &entry;
    int calls = 0;
    DiskLibIOCompletion completion = {};
    completion.bytesOutstanding = buffer->size();
    completion.routine = Routine;
    completion.data = &calls;
    DiskLibExtentGetOps(e)->RWvMap(e, &link.layer, NULL, &iov, &completion, NULL, 0);
    if (calls != 1) {
        abort();  // every request completes exactly once
    }
}

void Exercise(DiskLibExtent *e, bool write)
{
    const DiskLibExtentOps *ops = DiskLibExtentGetOps(e);
    DiskLibExtentInfo *info = NULL;
    uint64 capacity = 0;
    if (DISKLIB_IS_SUCCESS(ops->GetInfo(e, &info))) {
        capacity = info->size;
        DiskLibExtentInfoFree(info);
    }
    LegacyDiskInfo legacy = {};
    if (DISKLIB_IS_SUCCESS(ops->GetLegacyInfo(e, &legacy))) {
        free(legacy.parentFileName);
    }
    uint64 sectors = capacity < kMaxSectors ? capacity : kMaxSectors;
    for (uint64 s = 0; s < sectors; s += 256) {
        // The last request shrinks to what is left, so no read passes the capacity: 300 sectors
        // give requests of 256 and 44.
        std::string buffer((sectors - s < 256 ? sectors - s : 256) * 512, 'x');
        Transfer(e, true, s, &buffer);
    }
    // Two sectors on either side of the middle are written, 31 and 32 for a capacity of 64. Below
    // a capacity of 2, capacity / 2 - 1 would wrap around.
    if (write && capacity > 1) {
        std::string buffer(1024, 'w');
        Transfer(e, false, capacity / 2 - 1, &buffer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialized = DiskLib_Init();
    (void)initialized;
    if (size < 1 || !fuzz::WriteFile(kPath, data + 1, size - 1)) {
        return 0;
    }
    AIOMgrHandle *aio;
    if (AIOMGR_IS_SUCCESS(AIOMgr_Open(&aio, kPath, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple"))) {
        VpcSparse_IsDynamicVhd(aio);
        VpcFlat_IsFixedVhd(aio);
        ParallelsSparse_IsSparse2x(aio);
        AIOMgr_Close(aio);
    }
    DiskLibExtent *e = NULL;
    std::string location = std::string("\"") + kPath + "\"";
    uint32 flags = DISKLIB_OPEN_BUFFERED;
    switch (data[0] % 3) {
        case 0:
            vpcSparseExtentOps.Open(flags, 2, location.c_str(), "", 64, 0, 0, NULL, &e);
            break;
        case 1:
            vpcFlatExtentOps.Open(flags, 2, location.c_str(), "", 64, 0, 0, NULL, &e);
            break;
        default:
            // A first byte of 128 comes here with 0 from its low seven bits and 1 from its top
            // bit. The extent is opened read-only, yet Exercise still tries the write on it.
            ParallelsSparse_Open(flags | DISKLIB_OPEN_READ_ONLY, kPath, "", 64, 0, data[0] & 0x7F,
                                 data[0] >> 7, &e);
            break;
    }
    if (e != NULL) {
        Exercise(e, (data[0] & 0x80) != 0);
        DiskLibExtentGetOps(e)->Close(e);
    }
    return 0;
}
