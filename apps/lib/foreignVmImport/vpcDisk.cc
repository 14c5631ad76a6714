#include "vpcDisk.h"

#include <stdio.h>
#include <string.h>

#include "createParam.h"
#include "diskLib.h"
#include "file.h"
#include "log.h"
#include "unicode.h"

namespace {

const uint64 kGrainSectors = 128;

struct ProgressRelay {
    ForeignDiskProgressFunc progress;
    void *data;
    bool cancelled;
};

Bool RelayProgress(void *data, uint64 done, uint64 total)
{
    ProgressRelay *relay = (ProgressRelay *)data;
    uint64 percent = total == 0 ? 100 : done * 100 / total;
    if (relay->progress != NULL && !relay->progress((unsigned)percent, relay->data)) {
        relay->cancelled = true;
        return FALSE;
    }
    return TRUE;
}

void DescribeCopy(const ImportOptions *options, int32 adapterType, const char *target,
                  uint64 capacity, DiskLibCreateParam *param)
{
    memset(param, 0, sizeof *param);
    param->adapterType = adapterType;
    param->fileName = (char *)target;
    if (!options->preallocateDisk) {
        param->createType = options->splitDisk ? DISKLIB_CREATETYPE_2GBMAX_SPARSE
                                               : DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
        param->u.sparse.capacity = capacity;
        param->u.sparse.grainSize = kGrainSectors;
    } else if (!options->splitDisk) {
        param->createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
        param->u.monolithicFlat.capacity = capacity;
        param->u.monolithicFlat.allocateType = DISKLIB_ALLOC_ZERO;
    } else {
        param->createType = DISKLIB_CREATETYPE_2GBMAX_FLAT;
        param->u.twoGbFlat.capacity = capacity;
        param->u.twoGbFlat.preallocate = TRUE;
    }
}

// Opens the new disk for its descriptor only and records the IDE adapter.
DiskLibError StampIde(const std::string &target)
{
    DiskHandle disk = NULL;
    DiskLibError err = DiskLib_Open(target.c_str(), DISKLIB_OPEN_NO_IO, NULL, &disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("%s: Unable to open output disk %s\n", "ConvertToVmdk", target.c_str());
        return err;
    }
    err = DiskLib_DBSet(disk, "adapterType", "ide");
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("%s: Unable to set adapter type for disk %s\n", "ConvertToVmdk", target.c_str());
    }
    DiskLib_Close(disk);
    return err;
}

}  // namespace

bool VpcDisk::HasUndoDisk()
{
    Unicode dir = NULL;
    File_SplitName(baseDrivePath.c_str(), NULL, &dir, NULL);
    std::string undo = std::string(dir != NULL ? dir : "") + "UndoDrive1.vud";
    Unicode_Free(dir);
    return File_Exists(undo.c_str());
}

void VpcDisk::GetDiskSizes(uint64 *capacity, uint64 *footprint)
{
    DiskHandle disk = NULL;
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_Open(baseDrivePath.c_str(), DISKLIB_OPEN_NO_IO, NULL, &disk);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_GetInfo(disk, &info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        if (capacity != NULL) {
            *capacity = info->capacity * 512;
        }
        if (footprint != NULL) {
            int64 size = File_GetSize(baseDrivePath.c_str());
            *footprint = size > 0 ? (uint64)size : 0;
        }
        DiskLib_FreeInfo(info);
    }
    if (disk != NULL) {
        DiskLib_Close(disk);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("%s: %s for disk %s\n", "GetDiskSizes", DiskLib_Err2String(err),
                baseDrivePath.c_str());
        throw ImportException(DISKLIB_ERR_CATEGORY(err) == DISKLIB_FILENOPERMISSION ? 21 : 9);
    }
}

void VpcDisk::ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options,
                            int32 adapterType, ForeignDiskProgressFunc progress, void *progressData)
{
    ProgressRelay relay = {progress, progressData, false};
    DiskHandle source = NULL;
    DiskLibInfo *info = NULL;
    // The source is only read: opened read-only so that the package stays as it was.
    DiskLibError err = DiskLib_Open(baseDrivePath.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &source);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("%s: Unable to open source disk %s\n", "ConvertToVmdk", baseDrivePath.c_str());
    } else {
        err = DiskLib_GetInfo(source, &info);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("%s: Unable to get info for source disk %s.", "ConvertToVmdk",
                    baseDrivePath.c_str());
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        Log("%s: The source capacity is %llu sectors\n", "ConvertToVmdk",
            (unsigned long long)info->capacity);
        DiskLibCreateParam param;
        DescribeCopy(options, adapterType, vmdkPath.c_str(), info->capacity, &param);
        Log("%s: Starting clone to disk %s\n", "ConvertToVmdk", vmdkPath.c_str());
        err = DiskLib_CloneEx(source, &param, RelayProgress, &relay);
        if (DISKLIB_IS_SUCCESS(err)) {
            Log("%s: disk cloning completed\n", "ConvertToVmdk");
            err = StampIde(vmdkPath);
        }
    }
    if (info != NULL) {
        DiskLib_FreeInfo(info);
    }
    if (source != NULL) {
        DiskLib_Close(source);
    }
    if (relay.cancelled) {
        throw ImportException(3);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        printf("%s: diskLib error: %s\n", "ConvertToVmdk", DiskLib_Err2String(err));
        throw ImportException(9);
    }
}
