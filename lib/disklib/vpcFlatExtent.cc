// The fixed VHD back-end: the disk's sectors at the start of the file, a footer behind them.
#include <stdlib.h>
#include <string.h>

#include "foreignExtent.h"
#include "log.h"
#include "utilMem.h"
#include "vhd.h"

// Serves an image in which disk sector n lies at byte n * 512 of the file, so a transfer needs a
// range check but no lookup. VpcFlatOpen reads the trailing footer through VpcReadFooter, derives
// the capacity from it and keeps both in a VpcFlatExtent, which the other operations use until
// VpcFlatClose releases it. Transfers are queued on the AIO handle and finish through the caller's
// completion. The footer functions outside the unnamed namespace also serve the dynamic back-end.
#define VPCFLAT_LOG "DISKLIB-VPCFLAT"

namespace {

// The base extent has to stay the first member, because AsVpcFlat turns a pointer to it into a
// pointer to the whole struct. The strings, the footer and the AIO handle belong to the extent.
struct VpcFlatExtent {
    DiskLibExtent extent;
    char *fileName;
    char *descDir;
    AIOMgrHandle *aio;
    uint64 start;
    uint8 *footer;
    uint32 openFlags;
    uint64 capacity;
};

VpcFlatExtent *AsVpcFlat(DiskLibExtent *e)
{
    return (VpcFlatExtent *)e;
}

namespace {

// Tools that size a disk by its footer's current size; the others (Virtual PC among them)
// size it by its geometry and may store a smaller current size.
bool SizedByFooter(const uint8 *footer)
{
    // Each comparison covers four bytes: a three-letter name is compared together with its
    // terminating zero, so "tap" matches only when the fourth byte is 0.
    static const char *const kCreators[] = {"win ", "qem2", "d2v ", "CTXS", "tap"};
    for (const char *creator : kCreators) {
        if (memcmp(footer + 28, creator, strlen(creator) + (strlen(creator) < 4)) == 0) {
            return true;
        }
    }
    return false;
}

// The disk's sectors: the footer's current size, or the geometry's sectors where the creator
// sizes by geometry and the file holds them, so that no sector the creator wrote is lost.
uint64 FixedCapacity(const uint8 *footer, AIOMgrHandle *aio)
{
    uint64 currentSize;
    memcpy(&currentSize, footer + 48, sizeof currentSize);
    uint64 capacity = currentSize / DISKLIB_SECTOR_SIZE;
    uint32 geometry;  // cylinders (16 bits), heads, sectors per track, in host order
    memcpy(&geometry, footer + 56, sizeof geometry);
    // For example, 0x03FF103F stands for 1023 cylinders, 16 heads and 63 sectors per track: 1023 *
    // 16 * 63 = 1031184 sectors.
    uint64 chs = (uint64)(geometry >> 16) * ((geometry >> 8) & 0xFF) * (geometry & 0xFF);
    uint64 fileSize = 0;
    // The file size is queried only when the geometry gives the larger value. If the query fails,
    // the footer's size stands.
    if (SizedByFooter(footer) || chs <= capacity ||
        !AIOMGR_IS_SUCCESS(AIOMgr_GetSize(aio, &fileSize)) || fileSize < VHD_FOOTER_SIZE) {
        return capacity;
    }
    // Subtracting 511 suits both footer lengths: 2048 data sectors with a 512-byte footer give
    // (1049088 - 511) / 512 = 2048, and with a 511-byte footer (1049087 - 511) / 512 = 2048.
    uint64 dataSectors = (fileSize - (VHD_FOOTER_SIZE - 1)) / DISKLIB_SECTOR_SIZE;
    return chs <= dataSectors ? chs : capacity;
}

}  // namespace

DiskLibError VpcFlatOpen(uint32 openFlags, int32, const char *location, const char *descDir,
                         size_t clientSize, uint64 start, uint64, SectorCipher *,
                         DiskLibExtent **extent)
{
    *extent = NULL;
    std::string path;
    AIOMgrHandle *aio = NULL;
    DiskLibError err =
        ForeignExtentOpenLine(VPCFLAT_LOG, openFlags, location, descDir, &path, &aio);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    const char *reason = "";
    uint8 *footer = (uint8 *)Util_SafeCalloc(1, VHD_FOOTER_SIZE);
    Bool found = FALSE;
    err = VpcReadFooter(aio, VHD_TYPE_FIXED, footer, &found);
    // VpcReadFooter succeeds on a file without a fitting footer, so its absence has to be turned
    // into an error here.
    if (DISKLIB_IS_SUCCESS(err) && !found) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        reason = "Failed to load header.";
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        // No extent exists yet that could own the footer and the handle, so both are released by
        // hand.
        free(footer);
        AIOMgr_Close(aio);
        return ForeignExtentOpenFailed(VPCFLAT_LOG, path.c_str(), "open", err, reason);
    }
    VpcFlatExtent *v = (VpcFlatExtent *)DiskLibLayerAlloc(
        DISKLIB_LAYER_EXTENT, sizeof(VpcFlatExtent), &vpcFlatExtentOps, clientSize);
    v->fileName = Util_SafeStrdup(path.c_str());
    v->descDir = Util_SafeStrdup(descDir != NULL ? descDir : "");
    v->aio = aio;
    v->start = start;
    // From here on the extent owns the footer, and VpcFlatClose frees it.
    v->footer = footer;
    v->openFlags = openFlags;
    v->capacity = FixedCapacity(footer, aio);
    *extent = &v->extent;
    return DISKLIB_SUCCESS;
}

DiskLibError VpcFlatClose(DiskLibExtent *e)
{
    VpcFlatExtent *v = AsVpcFlat(e);
    // The sync needs the open handle and the file name, so it comes before the releases. The
    // extent is gone afterwards even if the sync failed.
    DiskLibError result = DiskLibExtentSyncAtClose(v->aio, v->openFlags, VPCFLAT_LOG, v->fileName);
    AIOMgr_Close(v->aio);
    free(v->footer);
    free(v->fileName);
    free(v->descDir);
    free(v);
    return result;
}

// Sectors beyond the capacity would reach the footer: they are refused.
DiskLibError VpcFlatRWv(DiskLibExtent *e, DiskLibLayer *, VMIOVec *iov,
                        DiskLibIOCompletion *completion, uint32)
{
    VpcFlatExtent *v = AsVpcFlat(e);
    // The second test catches a sum that wraps around 64 bits. With a capacity of 2048, a request
    // for 8 sectors at 2040 ends at 2048 and passes, while 9 sectors are refused.
    if (iov->startSector + iov->numSectors > v->capacity ||
        iov->startSector + iov->numSectors < iov->startSector) {
        // The error travels through the completion, and the return value is the same as for a
        // queued request.
        DiskLibIOCompletionReport(completion, iov->numBytes, DiskLib_MakeError(DISKLIB_INVAL, 0));
        return DISKLIB_ASYNC;
    }
    DiskLibAioCompletion *done = DiskLibAioCompletionNew(completion, iov->numBytes);
    AIOMgr_Queue(v->aio, iov->entries, (int)iov->numEntries, !iov->read,
                 iov->startSector * DISKLIB_SECTOR_SIZE, iov->numBytes, NULL,
                 DiskLibAioCompletionDone, done);
    return DISKLIB_ASYNC;
}

DiskLibError VpcFlatGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    VpcFlatExtent *v = AsVpcFlat(e);
    *info = NULL;
    uint64 size = 0;
    AIOMgrResult result = AIOMgr_GetSize(v->aio, &size);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    *info = ForeignExtentInfoNew(v->fileName, v->capacity, size, DISKLIB_EXTENT_VPCFLAT);
    return DISKLIB_SUCCESS;
}

DiskLibError VpcFlatSetFileName(DiskLibExtent *e, const DiskLibExtentInfo *info)
{
    ForeignReplaceString(&AsVpcFlat(e)->fileName, info->fileName);
    return DISKLIB_SUCCESS;
}

DiskLibError VpcFlatGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info)
{
    VpcFlatExtent *v = AsVpcFlat(e);
    ForeignLegacyInfoBase(v->capacity, info);
    VpcChsGeometry(v->capacity, &info->cylinders, &info->heads, &info->sectors);
    return DISKLIB_SUCCESS;
}

Bool VpcFlatWaitIO(DiskLibExtent *e)
{
    return AIOMgr_Wait(AsVpcFlat(e)->aio, FALSE, NULL);
}

}  // namespace

// The fields of the footer the format stores big-endian, converted in place.
void VpcFooterToHost(uint8 *footer)
{
    // The text fields, among them the creator at offset 28, are left alone, so SizedByFooter can
    // compare them as characters. On a little-endian host a second call would swap the numbers
    // back.
    for (int offset : {8, 12, 24, 32, 36, 56, 60}) {
        uint32 value = ForeignGetBe32(footer + offset);
        memcpy(footer + offset, &value, sizeof value);
    }
    for (int offset : {16, 40, 48}) {
        uint64 value = ForeignGetBe64(footer + offset);
        memcpy(footer + offset, &value, sizeof value);
    }
}

DiskLibError VpcReadFooter(AIOMgrHandle *aio, uint32 wantedType, uint8 footer[VHD_FOOTER_SIZE],
                           Bool *found)
{
    *found = FALSE;
    uint64 size = 0;
    AIOMgrResult result = AIOMgr_GetSize(aio, &size);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    if (size < VHD_FOOTER_SIZE) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // A footer one byte short is what some tools leave behind.
    uint64 bytes = size % VHD_FOOTER_SIZE == 0 ? VHD_FOOTER_SIZE : VHD_FOOTER_SIZE - 1;
    // Clearing first gives the last byte a defined value when only 511 bytes are read.
    memset(footer, 0, VHD_FOOTER_SIZE);
    // A file of 1049087 bytes leaves a remainder of 511, so 511 bytes are read from offset
    // 1048576.
    result = ForeignExtentTransfer(aio, FALSE, size - bytes, footer, bytes);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    VpcFooterToHost(footer);
    uint32 type;
    memcpy(&type, footer + 60, sizeof type);
    bool typeFits = wantedType != 0 ? type == wantedType
                                    : (type == VHD_TYPE_FIXED || type == VHD_TYPE_DYNAMIC ||
                                       type == VHD_TYPE_DIFFERENCING);
    *found = typeFits && memcmp(footer, "conectix", 8) == 0;
    return DISKLIB_SUCCESS;
}

Bool VpcFlat_IsFixedVhd(AIOMgrHandle *aio)
{
    uint8 footer[VHD_FOOTER_SIZE];
    Bool found = FALSE;
    // A read error gives the same answer as a missing footer: not a fixed VHD.
    return DISKLIB_IS_SUCCESS(VpcReadFooter(aio, VHD_TYPE_FIXED, footer, &found)) && found;
}

// The entries are matched by position, so their order has to follow the members of
// DiskLibExtentOps.
const DiskLibExtentOps vpcFlatExtentOps = {
    "vpcFlat",
    VpcFlatOpen,
    VpcFlatClose,
    DiskLibExtentRWvMapWhole,
    VpcFlatRWv,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    DiskLibExtentCreateNothing,
    DiskLibExtentNoExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    VpcFlatGetInfo,
    VpcFlatSetFileName,
    DiskLibExtentZeroFragmentation,
    DiskLibExtentDefragWhole,
    DiskLibExtentShrinkWhole,
    DiskLibExtentNoDataSize,
    DiskLibExtentCheckNothing,
    DiskLibExtentRepairNothing,
    DiskLibExtentFreeNothing,
    VpcFlatGetLegacyInfo,
    DiskLibExtentNoSetLegacyInfo,
    VpcFlatWaitIO,
    DiskLibExtentIgnoreIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    DiskLibExtentMarkNothing,
    {},
};
