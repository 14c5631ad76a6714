#include "diskLibGlue.h"
#include "nfcDiskLib.h"

#include <atomic>
#include <mutex>

#include "nfc.h"

namespace {

std::mutex gGlueLock;
DiskLibGlueOps gGlue = *DiskLibGlue_Table();  // what the process bound
DiskLibGlueOps gOps;   // the slots the entry points have filled
std::atomic<bool> gCreateTypeBound{false};

// Fills one slot from the glue and hands back what it now holds.
template <typename Fn>
Fn Bind(Fn DiskLibGlueOps::*slot)
{
    std::lock_guard<std::mutex> lock(gGlueLock);
    gOps.*slot = gGlue.*slot;
    return gOps.*slot;
}

const DiskLibError kUnbound = NFC_DISKLIB_NOINIT;

}  // namespace

void NfcDiskLib_SetGlue(const DiskLibGlueOps *glue)
{
    std::lock_guard<std::mutex> lock(gGlueLock);
    gGlue = glue != NULL ? *glue : *DiskLibGlue_Table();
}

Bool NfcDiskLib_Init(void)
{
    auto fn = Bind(&DiskLibGlueOps::init);
    Bool ok = fn != NULL && fn();
    if (!ok) {
        NfcLogError("Unable to initialize the DiskLib Library");
    }
    return ok;
}

Bool NfcDiskLib_Exit(void)
{
    auto fn = Bind(&DiskLibGlueOps::exit);
    return fn != NULL && fn();
}

DiskLibError NfcDiskLib_Create(int flags, uint64 capacityBytes, const char *path)
{
    int adapter = (flags & 0x100) ? 3 : 2;
    uint64 capacity = capacityBytes / 512;
    Bool thin = (flags & 0x80) != 0;
    auto zeldra = Bind(&DiskLibGlueOps::createZeldraThinOrScrubbed);
    auto stream = Bind(&DiskLibGlueOps::createStreamOptimized);
    auto monoFlat = Bind(&DiskLibGlueOps::createMonolithicFlat);
    auto splitFlat = Bind(&DiskLibGlueOps::createSplitFlat);
    auto monoSparse = Bind(&DiskLibGlueOps::createMonolithicSparse);
    auto splitSparse = Bind(&DiskLibGlueOps::createSplitSparse);
    if (flags & 0x8) {
        return zeldra ? zeldra(adapter, path, capacity, thin) : kUnbound;
    }
    if (flags & 0x800) {
        return stream ? stream(adapter, path, capacity, 128) : kUnbound;
    }
    if ((flags & 0x40) && (flags & 0x400)) {
        return monoFlat ? monoFlat(adapter, path, capacity, !thin) : kUnbound;
    }
    if (flags & 0x40) {
        return splitFlat ? splitFlat(adapter, path, capacity, !thin) : kUnbound;
    }
    if (flags & 0x400) {
        return monoSparse ? monoSparse(adapter, path, capacity, 128) : kUnbound;
    }
    return splitSparse ? splitSparse(adapter, path, capacity, 128) : kUnbound;
}

DiskLibError NfcDiskLib_Clone(NfcDiskHandle src, uint64, const char *path, int flags,
                              NfcDiskLibCloneProgressFn progress, void *data)
{
    const int adapter = 2;
    Bool thin = (flags & 0x80) != 0;
    auto zeldra = Bind(&DiskLibGlueOps::cloneToZeldraThin);
    auto splitFlat = Bind(&DiskLibGlueOps::cloneToSplitFlat);
    auto splitSparse = Bind(&DiskLibGlueOps::cloneToSplitSparse);
    if (flags & 0x8) {
        return zeldra ? zeldra(src, adapter, path, thin, progress, data) : kUnbound;
    }
    if (flags & 0x40) {
        return splitFlat ? splitFlat(src, adapter, path, !thin, progress, data) : kUnbound;
    }
    return splitSparse ? splitSparse(src, adapter, path, 128, progress, data) : kUnbound;
}

DiskLibError NfcDiskLib_Open(const char *path, int flags, void *extra, NfcDiskHandle *disk)
{
    auto fn = Bind(&DiskLibGlueOps::open);
    return fn ? fn(path, flags, extra, disk) : kUnbound;
}

DiskLibError NfcDiskLib_Close(NfcDiskHandle disk)
{
    auto fn = Bind(&DiskLibGlueOps::close);
    return fn ? fn(disk) : kUnbound;
}

DiskLibError NfcDiskLib_GetInfo(NfcDiskHandle disk, uint64 *capacity, uint64 *allocated)
{
    auto fn = Bind(&DiskLibGlueOps::getSizes);
    return fn ? fn(disk, capacity, allocated) : kUnbound;
}

DiskLibError NfcDiskLib_Read(NfcDiskHandle disk, uint64 sector, uint64 count, uint8 *buf)
{
    auto fn = Bind(&DiskLibGlueOps::read);
    return fn ? fn(disk, sector, count, buf) : kUnbound;
}

DiskLibError NfcDiskLib_Write(NfcDiskHandle disk, uint64 sector, uint64 count, const uint8 *buf)
{
    auto fn = Bind(&DiskLibGlueOps::write);
    return fn ? fn(disk, sector, count, buf) : kUnbound;
}

DiskLibError NfcDiskLib_DBGet(NfcDiskHandle disk, const char *key, char **value)
{
    auto fn = Bind(&DiskLibGlueOps::dbGet);
    *value = NULL;
    return fn ? fn(disk, key, value) : kUnbound;
}

DiskLibError NfcDiskLib_DBSet(NfcDiskHandle disk, const char *key, const char *value)
{
    auto fn = Bind(&DiskLibGlueOps::dbSet);
    return fn ? fn(disk, key, value) : kUnbound;
}

char **NfcDiskLib_DBEnum(NfcDiskHandle disk)
{
    auto fn = Bind(&DiskLibGlueOps::dbEnum);
    return fn ? fn(disk) : NULL;
}

DiskLibError NfcDiskLib_Unlink(const char *path, void *extra)
{
    auto fn = Bind(&DiskLibGlueOps::unlink);
    return fn ? fn(path, extra) : kUnbound;
}

DiskLibError NfcDiskLib_Rename(const char *src, const char *dst, void *extra)
{
    auto fn = Bind(&DiskLibGlueOps::rename);
    return fn ? fn(src, dst, extra) : kUnbound;
}

DiskLibError NfcDiskLib_GetCreateType(NfcDiskHandle disk, int *type)
{
    auto fn = Bind(&DiskLibGlueOps::getCreateType);
    gCreateTypeBound = true;
    return fn ? fn(disk, type) : kUnbound;
}

DiskLibError NfcDiskLib_GetCreateTypeIfBound(NfcDiskHandle disk, int *type)
{
    if (!gCreateTypeBound) {
        return NFC_DISKLIB_UNSUPPORTEDFEATURE;
    }
    DiskLibError (*fn)(NfcDiskHandle, int *);
    {
        std::lock_guard<std::mutex> lock(gGlueLock);
        fn = gOps.getCreateType;
    }
    return fn ? fn(disk, type) : kUnbound;
}

Bool NfcDiskLib_IsSuccess(DiskLibError err)
{
    return (err & 0xFF) == 0;
}

const char *NfcDiskLib_ErrorText(DiskLibError err)
{
    return err == 0 ? "The operation completed successfully" : "An error was detected";
}

int NfcDiskLib_FileIOCode(DiskLibError err)
{
    return (err >> 12) & 0xF;
}

int NfcDiskLib_Errno(DiskLibError err)
{
    return (int)(err >> 16);
}
