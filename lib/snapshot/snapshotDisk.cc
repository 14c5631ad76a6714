// The snapshot library's seam with the disk library: what it reads of one disk link. The disk
// library has no public information or extent-listing call yet, so these read the top link
// of a handle opened for its metadata.
#include <stdlib.h>

#include "chain.h"
#include "createParam.h"
#include "unicodeTypes.h"
#include "diskLib.h"
#include "diskLibInt.h"
#include "file.h"
#include "snapshotDisk.h"
#include "str.h"
#include "utilMem.h"

static DiskLibError OpenLinkInfo(const char *path, Bool writable, DiskHandle *handle,
                                 DiskLibLinkInfo **info)
{
    *info = NULL;
    uint32 flags = DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_BUFFERED |
                   (writable ? 0 : DISKLIB_OPEN_READ_ONLY);
    DiskLibError err = DiskLib_Open(path, flags, NULL, handle);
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

uint32 SnapshotDiskReadMetaData(const char *path, Bool writable, SnapshotDiskMeta *meta)
{
    meta->parentHint = NULL;
    meta->deletableValue = NULL;
    meta->removableBase = FALSE;
    meta->cid = meta->parentCid = 0;
    DiskHandle handle = NULL;
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = OpenLinkInfo(path, writable, &handle, &info);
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

uint32 SnapshotDiskGetCID(const char *path, uint32 *cid)
{
    DiskHandle handle = NULL;
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = OpenLinkInfo(path, FALSE, &handle, &info);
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
    (void)ring;
    DiskHandle handle = NULL;
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = OpenLinkInfo(diskPath, FALSE, &handle, &info);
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

// The disk library cannot yet create a child of an open disk: the child is made as a new
// split sparse disk of the parent's capacity, then pointed at its parent.
uint32 SnapshotDiskCreateChild(const char *parentPath, const char *childPath)
{
    DiskHandle parent = NULL;
    DiskLibLinkInfo *parentInfo = NULL;
    DiskLibError err = OpenLinkInfo(parentPath, FALSE, &parent, &parentInfo);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    char *adapter = NULL;
    DiskLib_DBGet(parent, "adapterType", &adapter);
    DiskLib_Close(parent);

    char *dir = NULL;
    char *base = NULL;
    File_GetPathName(childPath, &dir, &base);
    char *stem = Util_SafeStrdup(base);
    char *ext = SnapshotSplitExtension(stem);
    uint64 capacity = parentInfo->capacity;
    uint64 extentSize = DiskLib_Tunables()->twoGBSparseExtentSize;
    int32 count = (int32)((capacity + extentSize - 1) / extentSize);
    if (count == 0) {
        count = 1;
    }
    DiskLibExtentCreateParam *extents =
        (DiskLibExtentCreateParam *)Util_SafeCalloc(count, sizeof *extents);
    for (int32 i = 0; i < count; i++) {
        DiskLibExtentCreateParam *x = &extents[i];
        x->backingFile = Str_SafeAsprintf(NULL, "%s/%s-s%03d.%s", dir, stem, i + 1, ext);
        x->perm = 2;  // read-write
        x->hintFile = (char *)parentPath;
        x->length = i + 1 < count ? extentSize : capacity - extentSize * (uint64)i;
        x->type = DISKLIB_EXTENT_SPARSE;
        x->u.sparse.grainSize = 128;
        x->u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
    }
    DiskLibCreateParam param = {};
    param.adapterType = adapter != NULL ? DiskLibAdapterTypeFromName(adapter) : 0;
    if (param.adapterType == 0) {
        param.adapterType = DISKLIB_ADAPTER_IDE;
    }
    param.createType = DISKLIB_CREATETYPE_CUSTOM;
    param.hintFile = (char *)parentPath;
    param.fileName = (char *)childPath;
    param.u.custom.numExtents = count;
    param.u.custom.extents = extents;
    param.u.custom.encoding = STRING_ENCODING_UTF8;
    err = DiskLinkCreate(&param, NULL, NULL);

    DiskHandle child = NULL;
    DiskLibLinkInfo *childInfo = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = OpenLinkInfo(childPath, TRUE, &child, &childInfo);
        if (!DISKLIB_IS_SUCCESS(err)) {
            SnapshotDiskUnlink(childPath);
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        char *parentDir = NULL;
        char *parentBase = NULL;
        File_GetPathName(parentPath, &parentDir, &parentBase);
        free(childInfo->parentFileNameHint);
        childInfo->parentFileNameHint = Util_SafeStrdup(
            File_IsSameFile(parentDir, dir) ? parentBase : parentPath);
        childInfo->parentCid = parentInfo->cid;
        childInfo->createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        err = DiskLinkSetInfo((DiskLink *)((DiskChain *)child->chain)->top, childInfo);
        DiskLinkFreeInfo(childInfo);
        DiskLib_Close(child);
        free(parentDir);
        free(parentBase);
        if (!DISKLIB_IS_SUCCESS(err)) {
            SnapshotDiskUnlink(childPath);
        }
    }
    for (int32 i = 0; i < count; i++) {
        free(extents[i].backingFile);
    }
    free(extents);
    free(stem);
    free(ext);
    free(dir);
    free(base);
    free(adapter);
    DiskLinkFreeInfo(parentInfo);
    return err;
}

namespace {
void UnlinkExtent(void *, const char *extentFile)
{
    File_UnlinkIfExists(extentFile);
}
}  // namespace

// Deletes a disk's extent files and its descriptor.
Bool SnapshotDiskUnlink(const char *path)
{
    SnapshotEnumExtentFiles(path, NULL, UnlinkExtent, NULL);
    return File_UnlinkIfExists(path) == 0;
}

namespace {
struct CombineDone {
    bool called = false;
    DiskLibError result = DISKLIB_SUCCESS;
    static void Routine(void *data, DiskLibError result)
    {
        CombineDone *d = (CombineDone *)data;
        d->called = true;
        d->result = result;
    }
};
}  // namespace

// The disk library has no whole-disk combine yet: the chain is opened with its parents and
// its links combined at the chain level.
uint32 SnapshotDiskCombine(const char *topPath, int count, SnapshotProgress *progress)
{
    DiskHandle handle = NULL;
    DiskLibError err = DiskLib_Open(topPath, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_PARENTS_SAME_ACCESS,
                                    NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskChain *chain = (DiskChain *)handle->chain;
    CombineDone done;
    err = DiskChainCombine(chain, 0, count, progress != NULL ? SnapshotProgressCallback : NULL,
                           progress, CombineDone::Routine, &done, NULL, NULL, FALSE, FALSE);
    // Every pass runs the queued work; a combine that makes no progress is given up.
    for (long pass = 0; !done.called && pass < 1000000 &&
                        (DISKLIB_IS_SUCCESS(err) || DISKLIB_ERR_CATEGORY(err) == DISKLIB_ASYNC);
         pass++) {
        DiskChainSync(chain);
    }
    if (done.called) {
        err = done.result;
    } else if (DISKLIB_IS_SUCCESS(err) || DISKLIB_ERR_CATEGORY(err) == DISKLIB_ASYNC) {
        DiskChainCombineAbort(chain);
        err = DiskLib_MakeError(DISKLIB_CANCELLED, 0);
    }
    DiskLibError closed = DiskLib_Close(handle);
    return DISKLIB_IS_SUCCESS(err) ? closed : err;
}
