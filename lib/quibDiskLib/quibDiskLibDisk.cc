// Whole-disk operations on local disks: create, child, grow, shrink, defragment, rename,
// delete, combine, the space a clone needs, check and repair. Each checks its arguments and
// hands the job to the disk library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "createParam.h"
#include "quibDiskLibInt.h"

namespace {

const uint32 kSameAsSource = 256;

// The disk library's create type of a disk type; 0 for none.
int32 CreateTypeOf(uint32 diskType)
{
    switch (diskType) {
        case 1:
            return DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
        case 2:
            return DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
        case 3:
            return DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        case 4:
            return DISKLIB_CREATETYPE_2GBMAX_FLAT;
        case 5:
            return DISKLIB_CREATETYPE_ZELDRA;
        case 6:
            return DISKLIB_CREATETYPE_STREAM_OPTIMIZED;
        case 8:
            return DISKLIB_CREATETYPE_ZELDRA_SPARSE;
        default:
            return DISKLIB_CREATETYPE_NONE;
    }
}

}  // namespace

QuibError QuibDiskLibCreateRecord(uint32 diskType, uint32 adapterType, const char *path,
                                  uint64 capacity, DiskLibCreateParam *param)
{
    memset(param, 0, sizeof *param);
    param->createType = CreateTypeOf(diskType);
    param->adapterType = adapterType >= 1 && adapterType <= 3 ? (int32)adapterType : 0;
    param->fileName = (char *)path;
    switch (param->createType) {
        case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
        case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
            param->u.sparse.capacity = capacity;
            param->u.sparse.grainSize = 128;
            return QUIB_OK;
        case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
            param->u.monolithicFlat.capacity = capacity;
            param->u.monolithicFlat.allocateType = DISKLIB_ALLOC_ZERO;
            return QUIB_OK;
        case DISKLIB_CREATETYPE_2GBMAX_FLAT:
            param->u.twoGbFlat.capacity = capacity;
            param->u.twoGbFlat.preallocate = TRUE;
            return QUIB_OK;
        case DISKLIB_CREATETYPE_ZELDRA:
            param->u.zeldra.capacity = capacity;
            param->u.zeldra.allocateType = DISKLIB_ALLOC_ZERO;
            return QUIB_OK;
        case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
            param->u.zeldra.capacity = capacity;
            return QUIB_OK;
        default:
            return QUIB_E_INVALID_ARG;
    }
}

Bool QuibDiskLibProgress(void *data, uint64 done, uint64 total)
{
    const QuibDiskLibProgressAdapter *adapter = (const QuibDiskLibProgressAdapter *)data;
    if (adapter == NULL || adapter->progress == NULL) {
        return TRUE;
    }
    int percent = 100;
    if (total != 0) {
        double share = (double)done * 100.0 / (double)total;
        percent = share >= 100.0 ? 100 : (int)share;
    }
    return adapter->progress(adapter->clientData, percent);
}

QuibError QuibDiskLib_Create(QuibDiskLibConnection connection, const char *path,
                             const QuibDiskLibCreateParams *createParams,
                             QuibDiskLibProgressFn progress, void *clientData)
{
    if (!QuibDiskLibConnectionIsValid(connection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (createParams == NULL || connection->isRemote || path == NULL || path[0] == '\0') {
        return QUIB_E_INVALID_ARG;
    }
    DiskLibCreateParam param;
    QuibError err = QuibDiskLibCreateRecord(createParams->diskType, createParams->adapterType, path,
                                            createParams->capacity, &param);
    if (err != QUIB_OK) {
        return err;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    err = QuibDiskLib_FromDiskLibError(DiskLib_Create(&param, QuibDiskLibProgress, &adapter));
    if (err != QUIB_OK) {
        return err;
    }
    DiskHandle disk = NULL;
    err = QuibDiskLib_FromDiskLibError(DiskLib_Open(path, DISKLIB_OPEN_NO_IO, NULL, &disk));
    if (err != QUIB_OK) {
        DiskLib_Unlink(path, NULL);
        return err;
    }
    char version[11];
    snprintf(version, sizeof version, "%u", (unsigned)createParams->hwVersion);
    QuibError setErr =
        QuibDiskLib_FromDiskLibError(DiskLib_DBSet(disk, "virtualHWVersion", version));
    if (setErr != QUIB_OK) {
        QuibDiskLibLog(
            "QuibDiskLib: QuibDiskLib_Create: Error while setting h/w version - "
            "%lld\n",
            (long long)setErr);
    }
    DiskLib_Close(disk);
    return QUIB_OK;
}

QuibError QuibDiskLib_CreateChild(QuibDiskLibHandle handle, const char *childPath, uint32 diskType,
                                  QuibDiskLibProgressFn progress, void *clientData)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (childPath == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    DiskLibCreateParam param;
    QuibError err =
        QuibDiskLibCreateRecord(diskType, QUIBDISKLIB_ADAPTER_IDE, childPath, 0, &param);
    if (err != QUIB_OK) {
        return err;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    return QuibDiskLib_FromDiskLibError(
        DiskLib_CreateChild(handle->disk, &param, QuibDiskLibProgress, &adapter));
}

QuibError QuibDiskLib_Grow(QuibDiskLibConnection connection, const char *path, uint64 capacity,
                           Bool updateGeometry, QuibDiskLibProgressFn progress, void *clientData)
{
    if (!QuibDiskLibConnectionIsValid(connection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    if (connection->isRemote) {
        return QUIB_E_NOT_SUPPORTED;
    }
    if (path == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    return QuibDiskLib_FromDiskLibError(
        DiskLib_Grow(path, NULL, capacity, updateGeometry, QuibDiskLibProgress, &adapter));
}

QuibError QuibDiskLib_Shrink(QuibDiskLibHandle handle, QuibDiskLibProgressFn progress,
                             void *clientData)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    return QuibDiskLib_FromDiskLibError(
        DiskLib_Shrink(handle->disk, QuibDiskLibProgress, &adapter, NULL, NULL, 0));
}

QuibError QuibDiskLib_Defragment(QuibDiskLibHandle handle, QuibDiskLibProgressFn progress,
                                 void *clientData)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    return QuibDiskLib_FromDiskLibError(
        DiskLib_Defragment(handle->disk, QuibDiskLibProgress, &adapter));
}

QuibError QuibDiskLib_Rename(const char *srcPath, const char *dstPath)
{
    if (srcPath == NULL || dstPath == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return QuibDiskLib_FromDiskLibError(DiskLib_Rename(srcPath, dstPath, NULL));
}

QuibError QuibDiskLibUnlinkLocal(const char *path)
{
    return QuibDiskLib_FromDiskLibError(DiskLib_Unlink(path, NULL));
}

QuibError QuibDiskLib_Combine(QuibDiskLibHandle handle, uint32 linkOffset, uint32 numLinks,
                              QuibDiskLibProgressFn progress, void *clientData)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    QuibDiskLibProgressAdapter adapter = {progress, clientData};
    Bool reopen =
        handle->localPath != NULL && handle->disk != NULL &&
        (handle->openFlags & DISKLIB_OPEN_PARENTS) &&
        !(handle->openFlags & (DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_PARENTS_SAME_ACCESS));
    if (!reopen) {
        return QuibDiskLib_FromDiskLibError(
            DiskLib_Combine(handle->disk, linkOffset, numLinks, QuibDiskLibProgress, &adapter));
    }
    // A handle's parents are open read-only, and a combine writes into them: the chain is
    // reopened with its parents writable for the combine and as the caller opened it after.
    const DiskLibEncryptionParams *crypto = handle->hasCrypto ? &handle->crypto : NULL;
    DiskLibError err = DiskLib_Close(handle->disk);
    handle->disk = NULL;
    DiskHandle combining = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_Open(handle->localPath, handle->openFlags | DISKLIB_OPEN_PARENTS_SAME_ACCESS,
                           crypto, &combining);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_Combine(combining, linkOffset, numLinks, QuibDiskLibProgress, &adapter);
        DiskLibError closeErr = DiskLib_Close(combining);
        err = DISKLIB_IS_SUCCESS(err) ? closeErr : err;
    }
    DiskLibError reopenErr =
        DiskLib_Open(handle->localPath, handle->openFlags, crypto, &handle->disk);
    if (!DISKLIB_IS_SUCCESS(reopenErr)) {
        handle->disk = NULL;
        QuibDiskLibLog("QuibDiskLib: Cannot reopen disk %s after combining: %s.\n",
                       handle->localPath, DiskLib_Err2String(reopenErr));
    }
    return QuibDiskLib_FromDiskLibError(DISKLIB_IS_SUCCESS(err) ? reopenErr : err);
}

QuibError QuibDiskLib_SpaceNeededForClone(QuibDiskLibHandle handle, uint32 diskType, uint64 *bytes)
{
    if (handle == NULL) {
        return QUIB_E_INVALID_HANDLE;
    }
    if (bytes == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    int32 createType = DISKLIB_CREATETYPE_NONE;
    if (diskType != kSameAsSource) {
        createType = CreateTypeOf(diskType);
        if (createType == DISKLIB_CREATETYPE_NONE || diskType == 8) {
            return QUIB_E_INVALID_ARG;
        }
    }
    return QuibDiskLib_FromDiskLibError(DiskLib_GetClonedSize(handle->disk, createType, bytes));
}

QuibError QuibDiskLib_CheckRepair(QuibDiskLibConnection connection, const char *path, Bool repair)
{
    if (path == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    if (!QuibDiskLibConnectionIsValid(connection)) {
        return QUIB_E_DISK_INVALID_CONNECTION;
    }
    DiskLibCheckResult *report = NULL;
    QuibError err = QuibDiskLib_FromDiskLibError(DiskLib_Check(path, NULL, &report));
    if (err == QUIB_OK && report != NULL) {
        if (report->unrepairable) {
            err = QUIB_E_DISK_CANTREPAIR;
        } else if (report->needsRepair && !repair) {
            err = QUIB_E_DISK_NEEDSREPAIR;
        } else if (report->needsRepair) {
            err = QuibDiskLib_FromDiskLibError(DiskLib_Repair(path, NULL, report));
        }
    }
    if (report != NULL) {
        DiskLib_FreeCheckResult(report);
    }
    return err;
}
