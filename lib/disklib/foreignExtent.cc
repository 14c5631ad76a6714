// Routines shared by the VHD and Parallels back-ends.
#include "foreignExtent.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "bitvector.h"
#include "fileIO.h"
#include "log.h"
#include "panic.h"
#include "utilMem.h"

// Takes everything between the first and the last quote, so the name may contain quotes and may
// come out empty; text after the last quote is ignored. On failure *name is unchanged and *reason
// is a literal.
bool ForeignExtentQuotedName(const char *params, std::string *name, const char **reason)
{
    const char *first = params != NULL ? strchr(params, '"') : NULL;
    if (first == NULL) {
        *reason = "Failed to parse first quote in extent line.";
        return false;
    }
    const char *last = strrchr(params, '"');
    if (last == first) {
        *reason = "Failed to parse last quote in extent line.";
        return false;
    }
    name->assign(first + 1, last - first - 1);
    return true;
}

std::string ForeignExtentResolve(const std::string &name, const char *descDir)
{
    // An empty name stays empty instead of turning into the directory itself.
    if (descDir != NULL && descDir[0] != '\0' && !name.empty() && name[0] != '/' &&
        name.compare(0, 7, "http://") != 0) {
        return std::string(descDir) + "/" + name;
    }
    return name;
}

DiskLibError ForeignExtentOpenFile(const char *path, uint32 openFlags, const char *logPrefix,
                                   AIOMgrHandle **aio)
{
    const DiskLibTunables *tunables = DiskLib_Tunables();
    const char *mgr = strncmp(path, "http://", 7) == 0          ? tunables->httpAioMgr
                      : (openFlags & DISKLIB_OPEN_BUFFERED) != 0 ? tunables->simpleAioMgr
                                                                 : tunables->unbufAioMgr;
    int access = DiskLibOpenFlagsToFileAccess(openFlags) | FILEIO_OPEN_ACCESS_READ;
    AIOMgrResult result = AIOMgr_Open(aio, path, access, FILEIO_OPEN, mgr);
    // Any failure under another manager gets one retry with the simple one; if the simple manager
    // was the first choice, there is no second attempt.
    if (!AIOMGR_IS_SUCCESS(result) && strcasecmp(mgr, tunables->simpleAioMgr) != 0) {
        Warning("%s: Opening unbuffered failed; trying Simple\n", logPrefix);
        result = AIOMgr_Open(aio, path, access, FILEIO_OPEN, tunables->simpleAioMgr);
    }
    if (!AIOMGR_IS_SUCCESS(result)) {
        *aio = NULL;
        return DiskLibMakeErrorFromAIO(result);
    }
    return DISKLIB_SUCCESS;
}

// Hands err back unchanged, so a caller can log and return in one statement.
DiskLibError ForeignExtentOpenFailed(const char *logPrefix, const char *what, const char *action,
                                     DiskLibError err, const char *reason)
{
    Log("%s: \"%s\" : failed to %s (%d): %s\n", logPrefix, what, action, err, reason);
    return err;
}

// Parses, resolves, then opens. *aio is cleared first, so it is NULL after a parse failure as
// well. *path is set before the open and keeps the resolved name even if the open fails.
DiskLibError ForeignExtentOpenLine(const char *logPrefix, uint32 openFlags, const char *params,
                                   const char *descDir, std::string *path, AIOMgrHandle **aio)
{
    *aio = NULL;
    std::string name;
    const char *reason = "";
    if (!ForeignExtentQuotedName(params, &name, &reason)) {
        return ForeignExtentOpenFailed(logPrefix, params != NULL ? params : "", "parse",
                                       DiskLib_MakeError(DISKLIB_INVALIDDISK, 0), reason);
    }
    *path = ForeignExtentResolve(name, descDir);
    DiskLibError err = ForeignExtentOpenFile(path->c_str(), openFlags, logPrefix, aio);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return ForeignExtentOpenFailed(logPrefix, path->c_str(), "open", err, "AIOMgr_Open failed");
    }
    return DISKLIB_SUCCESS;
}

DiskLibExtentInfo *ForeignExtentInfoNew(const char *fileName, uint64 capacity, uint64 allocated,
                                        int32 type)
{
    DiskLibExtentInfo *info = (DiskLibExtentInfo *)Util_SafeCalloc(1, sizeof *info);
    info->fileName = Util_SafeStrdup(fileName);
    info->size = capacity;
    info->allocated = allocated;
    info->type = type;
    return info;
}

void ForeignReplaceString(char **target, const char *value)
{
    // The old string is freed before value is copied, so value must not point into it.
    free(*target);
    *target = Util_SafeStrdup(value != NULL ? value : "");
}

AIOMgrResult ForeignExtentTransfer(AIOMgrHandle *aio, Bool isWrite, uint64 offset, void *buffer,
                                   uint64 length)
{
    // The entry lives in this stack frame and no callback is passed, so the transfer has to be
    // finished when the call returns.
    struct iovec entry = {buffer, (size_t)length};
    return AIOMgr_Queue(aio, &entry, 1, isWrite, offset, length, NULL, NULL, NULL);
}

void ForeignExtentMarkSectors(BitVector *bits, uint64 chunkSize, uint64 first, uint64 count)
{
    if (count == 0 || chunkSize == 0) {
        return;
    }
    uint64 firstChunk = first / chunkSize;
    // Uses the last sector touched, not the one after it, so a range ending on a chunk boundary
    // doesn't mark an extra chunk. With chunkSize 8, first 6 and count 4, sectors 6 to 9 mark
    // chunks 0 and 1. The subtraction relies on count being nonzero.
    uint64 lastChunk = (first + count - 1) / chunkSize;
    if (firstChunk >= bits->bitCount) {
        return;
    }
    // Clips a range that runs past the vector. The test above guarantees bitCount is at least 1,
    // so bitCount - 1 can't wrap.
    lastChunk = lastChunk < bits->bitCount ? lastChunk : bits->bitCount - 1;
    BitVector_SetRange(bits, (uint32)firstChunk, (uint32)(lastChunk - firstChunk + 1), TRUE);
}

void *ForeignExtentAlignedAlloc(size_t bytes)
{
    void *buffer = NULL;
    // Rounds up to whole 4096-byte pages: 1 gives 4096 and 4097 gives 8192. A request for 0 still
    // gets one page. The memory is zeroed and is released with free.
    size_t rounded = (bytes + 4095) / 4096 * 4096;
    if (posix_memalign(&buffer, 4096, rounded == 0 ? 4096 : rounded) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    memset(buffer, 0, rounded == 0 ? 4096 : rounded);
    return buffer;
}

uint32 ForeignGetBe32(const uint8 *p)
{
    // The casts come before the shifts because a uint8 promotes to signed int, where a top byte of
    // 0x80 or more shifted by 24 would overflow. Reading byte by byte also works at any alignment
    // and on any host byte order.
    return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}

uint64 ForeignGetBe64(const uint8 *p)
{
    return (uint64)ForeignGetBe32(p) << 32 | ForeignGetBe32(p + 4);
}

void ForeignPutBe32(uint8 *p, uint32 value)
{
    p[0] = (uint8)(value >> 24);
    p[1] = (uint8)(value >> 16);
    p[2] = (uint8)(value >> 8);
    p[3] = (uint8)value;
}

void ForeignPutBe64(uint8 *p, uint64 value)
{
    ForeignPutBe32(p, (uint32)(value >> 32));
    ForeignPutBe32(p + 4, (uint32)value);
}

uint32 ForeignGetLe32(const uint8 *p)
{
    return (uint32)p[3] << 24 | (uint32)p[2] << 16 | (uint32)p[1] << 8 | p[0];
}

// Tries 17, 31 and then 63 sectors per track until the cylinders fit in 1024, with 255 reserved
// for very large disks. For 2097152 sectors, 17 would need 121 heads, 31 gives 67650 tracks, still
// at least 16 * 1024, and 63 gives 33288, so the result is 2080 cylinders, 16 heads, 63 sectors.
// Divisions round down, so the geometry may cover fewer sectors than the disk has.
void VpcChsGeometry(uint64 totalSectors, int32 *cylinders, int32 *heads, int32 *sectors)
{
    // Larger disks are described by this maximum, which keeps the cylinder count at or below
    // 65535.
    const uint64 max = 65535ull * 16 * 255;
    uint64 total = totalSectors > max ? max : totalSectors;
    uint64 perTrack, headCount, cylTimesHeads;
    if (total >= 65535ull * 16 * 63) {
        perTrack = 255;
        headCount = 16;
        cylTimesHeads = total / perTrack;
    } else {
        perTrack = 17;
        cylTimesHeads = total / perTrack;
        headCount = (cylTimesHeads + 1023) / 1024;
        if (headCount < 4) {
            headCount = 4;
        }
        if (cylTimesHeads >= headCount * 1024 || headCount > 16) {
            perTrack = 31;
            headCount = 16;
            cylTimesHeads = total / perTrack;
        }
        if (cylTimesHeads >= headCount * 1024) {
            perTrack = 63;
            headCount = 16;
            cylTimesHeads = total / perTrack;
        }
    }
    *cylinders = (int32)(cylTimesHeads / headCount);
    *heads = (int32)headCount;
    *sectors = (int32)perTrack;
}

void ForeignLegacyInfoBase(uint64 capacity, LegacyDiskInfo *info)
{
    // Clears hasParent too, so DiskLibForeignDiskInfoFree leaves parentFileName alone unless a
    // caller fills in both.
    memset(info, 0, sizeof *info);
    info->extentCount = 1;
    info->memberIndex = 0;
    info->capacity = capacity;
    info->memberSize = capacity;
    info->toolsVersion = 1;
    info->virtualHWVersion = 7;
    info->adapterType = 2;
}

void DiskLibForeignDiskInfoFree(LegacyDiskInfo *info)
{
    if (info == NULL) {
        return;
    }
    if (info->hasParent) {
        free(info->parentFileName);
    }
    free(info);
}
