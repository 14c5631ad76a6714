// The snapshot library's seam with the disk library: what it reads of one disk link (the top
// link of a handle opened for its metadata), reparenting, combining and unlinking.
#include <stdlib.h>

#include "chain.h"
#include "createParam.h"
#include "unicodeTypes.h"
#include "diskLib.h"
#include "diskLibInt.h"
#include "encryption.h"
#include "file.h"
#include "snapshotDisk.h"
#include "str.h"
#include "utilMem.h"

static DiskLibError OpenLinkInfo(const char *path, Bool writable, DiskHandle *handle,
                                 DiskLibLinkInfo **info, KeySafeUserRing *ring = NULL)
{
    *info = NULL;
    uint32 flags = DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_BUFFERED |
                   (writable ? 0 : DISKLIB_OPEN_READ_ONLY);
    DiskLibError err = SnapshotDiskOpen(path, flags, ring, handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskChain *chain = (DiskChain *)(*handle)->chain;
    err = DiskLinkGetInfo(chain->top, info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        DiskLib_Close(*handle);
        *handle = NULL;
    }
    return err;
}

uint32 SnapshotDiskReadMetaData(const char *path, Bool writable, KeySafeUserRing *ring,
                                SnapshotDiskMeta *meta)
{
    meta->parentHint = NULL;
    meta->deletableValue = NULL;
    meta->removableBase = FALSE;
    meta->cid = meta->parentCid = 0;
    DiskHandle handle = NULL;
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = OpenLinkInfo(path, writable, &handle, &info, ring);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (info->parentFileNameHint != NULL) {
        meta->parentHint = Util_SafeStrdup(info->parentFileNameHint);
    }
    meta->cid = info->cid;
    meta->parentCid = info->parentCid;
    DiskLinkFreeInfo(info);
    err = DiskLib_DBGet(handle, "deletable", &meta->deletableValue);
    DiskLib_Close(handle);
    return err;
}

uint32 SnapshotDiskGetCID(const char *path, KeySafeUserRing *ring, uint32 *cid)
{
    DiskHandle handle = NULL;
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = OpenLinkInfo(path, FALSE, &handle, &info, ring);
    if (DISKLIB_IS_SUCCESS(err)) {
        *cid = info->cid;
        DiskLinkFreeInfo(info);
        DiskLib_Close(handle);
    }
    return err;
}

SnapshotError SnapshotEnumExtentFiles(const char *diskPath, KeySafeUserRing *ring,
                                      void (*callback)(void *data, const char *extentFile),
                                      void *data)
{
    DiskHandle handle = NULL;
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = OpenLinkInfo(diskPath, FALSE, &handle, &info, ring);
    if (!DISKLIB_IS_SUCCESS(err)) {
        // A missing extent fails the open; it is handed on as a missing file.
        char *failed = DiskLib_GetFailedFileName();
        bool missingExtent = failed != NULL && !File_IsSameFile(failed, diskPath) &&
                             !File_Exists(failed);
        if (missingExtent) {
            callback(data, failed);
        }
        free(failed);
        return missingExtent ? SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0)
                             : SnapshotMakeDiskLibError(err);
    }
    char *dir = NULL;
    File_GetPathName(diskPath, &dir, NULL);
    for (int32 i = 0; i < info->numExtents; i++) {
        const char *name = info->extents[i]->fileName;
        if (name == NULL) {
            continue;
        }
        char *full = File_IsFullPath(name) ? Util_SafeStrdup(name)
                                           : Str_SafeAsprintf(NULL, "%s/%s", dir, name);
        callback(data, full);
        free(full);
    }
    free(dir);
    DiskLinkFreeInfo(info);
    DiskLib_Close(handle);
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

Bool SnapshotDiskUnlink(const char *path)
{
    return DISKLIB_IS_SUCCESS(DiskLib_Unlink(path, NULL));
}

uint32 SnapshotDiskReparent(const char *childPath, const char *parentPath, KeySafeUserRing *ring)
{
    DiskLibEncryptionParams keys = {};
    keys.keyRing = ring;
    return DiskLib_Reparent(childPath, parentPath, ring != NULL ? &keys : NULL);
}

uint32 SnapshotDiskCombine(const char *topPath, int count, SnapshotProgress *progress)
{
    DiskHandle handle = NULL;
    DiskLibError err = DiskLib_Open(topPath, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_PARENTS_SAME_ACCESS,
                                    NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = DiskLib_Combine(handle, 0, (uint32)count,
                          progress != NULL ? SnapshotProgressCallback : NULL, progress);
    DiskLibError closed = DiskLib_Close(handle);
    return DISKLIB_IS_SUCCESS(err) ? closed : err;
}

uint32 SnapshotDiskOpen(const char *path, uint32 flags, KeySafeUserRing *ring, DiskHandle *handle)
{
    DiskLibEncryptionParams *encryption = NULL;
    if (ring != NULL) {
        encryption = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(encryption, ring);
    }
    DiskLibError err = DiskLib_Open(path, flags, encryption, handle);
    DiskLib_EncryptionParamsFree(encryption);
    return err;
}
