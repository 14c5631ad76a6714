// Screens saved in a checkpoint's "MKSRUX" group, screenshot entries made from the suspended
// screen, replay-log lookups and memory files.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "createParam.h"
#include "diskLib.h"
#include "dumper.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "snapshotCreate.h"
#include "snapshotScreen.h"
#include "str.h"
#include "utilMem.h"

namespace {

// An image larger than this is not a screen; it is refused rather than allocated.
const uint64 kMaxImageBytes = 256ull << 20;
const char kGroup[] = "MKSRUX";

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

bool ReadImage(Dumper *d, const char *name, int32 index, uint8 **data, uint64 *size)
{
    uint64 len = ~0ull;
    if (!Dumper_BeginReadBlock(d, name, index, -1, &len)) {
        return false;
    }
    uint8 *buf = len <= kMaxImageBytes ? (uint8 *)malloc(len > 0 ? (size_t)len : 1) : NULL;
    bool ok = buf != NULL && (len == 0 || Dumper_ReadBlock(d, buf, (size_t)len) == len);
    Dumper_EndReadBlock(d);
    if (!ok) {
        free(buf);
        return false;
    }
    *data = buf;
    *size = len;
    return true;
}

// Runs read inside the checkpoint's screen group; anything failing is DUMPER.
template <typename Read>
SnapshotError WithScreenGroup(const char *checkpoint, CryptoKey *key, Read read)
{
    Dumper *d = SnapshotDumperCreate(NULL, key);
    bool ok = Dumper_IsSuccess(Dumper_BeginRestore(d, checkpoint, FALSE, TRUE));
    if (ok) {
        if (Dumper_BeginRestoreGroup(d, kGroup)) {
            ok = read(d);
            ok = Dumper_EndRestoreGroup(d, kGroup) && ok;
        } else {
            ok = false;
        }
        ok = Dumper_EndRestore(d, FALSE) && ok;
    }
    Dumper_Destroy(d);
    return ok ? Ok() : Err(SNAPSHOTERR_DUMPER);
}

void SetSingle(SnapshotScreenImages *images, uint8 *data, uint64 size)
{
    images->items = (SnapshotScreenImage *)Util_SafeCalloc(1, sizeof *images->items);
    images->count = 1;
    images->items[0].data = data;
    images->items[0].size = size;
    images->items[0].isPrimary = TRUE;
}

bool ReadTopology(Dumper *d, int32 i, SnapshotScreenImage *s)
{
    return Dumper_ReadItem(d, "checkpoint.mks.displayTopology.displayId", i, -1, &s->displayId,
                           2) &&
           Dumper_ReadItem(d, "checkpoint.mks.displayTopology.isPrimary", i, -1, &s->isPrimary,
                           2) &&
           Dumper_ReadItem(d, "checkpoint.mks.displayTopology.positionX", i, -1, &s->positionX,
                           4) &&
           Dumper_ReadItem(d, "checkpoint.mks.displayTopology.positionY", i, -1, &s->positionY, 4);
}

// Screen counts past this are not believed.
const int32 kMaxScreens = 64;

bool ReadScreens(Dumper *d, SnapshotScreenImages *images)
{
    int32 n = 0;
    if (!Dumper_ReadItem(d, "checkpoint.mks.numScreenshots", -1, -1, &n, 4)) {
        uint8 *data = NULL;
        uint64 size = 0;
        if (!ReadImage(d, "imageData", -1, &data, &size)) {
            return false;
        }
        SetSingle(images, data, size);
        return true;
    }
    if (n < 0 || n > kMaxScreens) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    images->items = (SnapshotScreenImage *)Util_SafeCalloc(n, sizeof *images->items);
    images->count = (uint32)n;
    for (int32 i = 0; i < n; i++) {
        SnapshotScreenImage *s = &images->items[i];
        bool ok = i == 0 ? ReadImage(d, "imageData", -1, &s->data, &s->size)
                         : ReadImage(d, "checkpoint.mks.screenshot", i, &s->data, &s->size);
        if (!ok || !ReadTopology(d, i, s)) {
            Snapshot_FreeScreenImages(images);
            return false;
        }
    }
    return true;
}

SnapshotError SnapshotScreen(SnapshotConfigInfo *info, int uid, const char *op,
                             SnapshotScreenImages *images, char **data, uint64 *size)
{
    SnapshotTreeInt *node = uid > 0 ? SnapshotTreeIntFind(info->root, uid) : NULL;
    if (node == NULL) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_NOTFOUND));
    }
    if (node->type == 0) {
        return Ok();
    }
    char *checkpoint = NULL;
    if (!SnapshotFindFile(info, node->filename, &checkpoint)) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_NOTFOUND));
    }
    SnapshotError err = images != NULL
                            ? SnapshotReadScreenImages(checkpoint, info->dataKey, images)
                            : SnapshotReadScreenshot(checkpoint, info->dataKey, data, size);
    free(checkpoint);
    return SnapshotLogFailure(op, err);
}

SnapshotError SuspendedScreen(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, const char *op,
                              SnapshotScreenImages *images, char **data, uint64 *size)
{
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err) && h.info->vmState != NULL) {
        err = images != NULL ? SnapshotReadScreenImages(h.info->vmState, h.info->dataKey, images)
                             : SnapshotReadScreenshot(h.info->vmState, h.info->dataKey, data, size);
    }
    return SnapshotLogFailure(op, err);
}

}  // namespace

SnapshotError SnapshotReadScreenshot(const char *checkpoint, CryptoKey *key, char **data,
                                     uint64 *size)
{
    *data = NULL;
    *size = 0;
    return WithScreenGroup(checkpoint, key, [&](Dumper *d) {
        return ReadImage(d, "imageData", -1, (uint8 **)data, size);
    });
}

SnapshotError SnapshotReadScreenImages(const char *checkpoint, CryptoKey *key,
                                       SnapshotScreenImages *images)
{
    images->items = NULL;
    images->count = 0;
    return WithScreenGroup(checkpoint, key, [&](Dumper *d) { return ReadScreens(d, images); });
}

void Snapshot_SetSingleScreenImage(const void *data, uint64 size, SnapshotScreenImages *images)
{
    Snapshot_FreeScreenImages(images);
    uint8 *copy = (uint8 *)Util_SafeMalloc(size > 0 ? (size_t)size : 1);
    if (size > 0) {
        memcpy(copy, data, (size_t)size);
    }
    SetSingle(images, copy, size);
}

void Snapshot_FreeScreenImages(SnapshotScreenImages *images)
{
    if (images == NULL) {
        return;
    }
    for (uint32 i = 0; i < images->count; i++) {
        free(images->items[i].data);
    }
    free(images->items);
    images->items = NULL;
    images->count = 0;
}

SnapshotError Snapshot_GetSuspendedScreenshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing, char **data, uint64 *size)
{
    static const char op[] = "Snapshot_GetSuspendedScreenshot";
    if (cfgPath == NULL || data == NULL || size == NULL) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_INVAL));
    }
    *data = NULL;
    *size = 0;
    return SuspendedScreen(cfgPath, keyLocatorState, userRing, op, NULL, data, size);
}

SnapshotError Snapshot_GetSuspendedScreenshotEx(const char *cfgPath,
                                                KeyLocatorState *keyLocatorState,
                                                KeySafeUserRing *userRing,
                                                SnapshotScreenImages *images)
{
    static const char op[] = "Snapshot_GetSuspendedScreenshotEx";
    if (cfgPath == NULL || images == NULL) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_INVAL));
    }
    images->items = NULL;
    images->count = 0;
    return SuspendedScreen(cfgPath, keyLocatorState, userRing, op, images, NULL, NULL);
}

SnapshotError Snapshot_GetSnapshotScreenshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                             KeySafeUserRing *userRing, int uid, char **data,
                                             uint64 *size)
{
    if (cfgPath == NULL || data == NULL || size == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    *data = NULL;
    *size = 0;
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    return SNAPSHOT_IS_SUCCESS(err)
               ? SnapshotScreen(h.info, uid, "SnapshotGetSnapshotScreenshot", NULL, data, size)
               : err;
}

SnapshotError Snapshot_GetSnapshotScreenshotFromBuffers(const char *vmText, const char *vmsdText,
                                                        int uid, char **data, uint64 *size)
{
    if (vmText == NULL || data == NULL || size == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    *data = NULL;
    *size = 0;
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadFromBuffers(vmText, vmsdText, &h.info);
    return SNAPSHOT_IS_SUCCESS(err)
               ? SnapshotScreen(h.info, uid, "SnapshotGetSnapshotScreenshot", NULL, data, size)
               : err;
}

SnapshotError Snapshot_GetSnapshotScreenshotEx(const char *cfgPath,
                                               KeyLocatorState *keyLocatorState,
                                               KeySafeUserRing *userRing, int uid,
                                               SnapshotScreenImages *images)
{
    if (cfgPath == NULL || images == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    images->items = NULL;
    images->count = 0;
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    return SNAPSHOT_IS_SUCCESS(err)
               ? SnapshotScreen(h.info, uid, "SnapshotGetSnapshotScreenshotEx", images, NULL, NULL)
               : err;
}

SnapshotError Snapshot_GetSnapshotScreenshotExFromBuffers(const char *vmText, const char *vmsdText,
                                                          int uid, SnapshotScreenImages *images)
{
    if (vmText == NULL || images == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    images->items = NULL;
    images->count = 0;
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadFromBuffers(vmText, vmsdText, &h.info);
    return SNAPSHOT_IS_SUCCESS(err)
               ? SnapshotScreen(h.info, uid, "SnapshotGetSnapshotScreenshotEx", images, NULL, NULL)
               : err;
}

namespace {

SnapshotError WriteWhole(SnapshotConfigInfo *info, const char *path, const char *data, uint64 size)
{
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult r = SnapshotCreateFileIO(&fd, FILEIO_OPEN_CREATE_EMPTY, FILEIO_OPEN_ACCESS_WRITE,
                                          path, info->permClass, info->cfgFilename);
    if (r == FILEIO_SUCCESS) {
        r = FileIO_Write(&fd, data, (size_t)size, NULL);
        Bool closeFailed = FileIO_Close(&fd);
        r = r == FILEIO_SUCCESS && closeFailed ? FILEIO_ERROR : r;
    }
    return r == FILEIO_SUCCESS ? Ok() : SnapshotMakeFileIOError(r);
}

SnapshotError AddScreenshot(SnapshotConfigInfo *info, const char *displayName,
                            const char *description, int clientFlags, int *uid)
{
    if (info->vmState == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    char *data = NULL;
    uint64 size = 0;
    SnapshotError err = SnapshotReadScreenshot(info->vmState, info->dataKey, &data, &size);
    if (SNAPSHOT_IS_SUCCESS(err) && data == NULL) {
        err = Err(SNAPSHOTERR_INVAL);
    }
    SnapshotTreeInt *node = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotNewScreenshotNode(info, displayName, description, clientFlags, &node);
    }
    char *path = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        path = Snapshot_MakeFullPath(info->workingDir, info->vmPath, node->filename);
        err = path != NULL ? WriteWhole(info, path, data, size)
                           : Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = SnapshotConfigInfoWrite(info);
            if (!SNAPSHOT_IS_SUCCESS(err)) {
                File_UnlinkNoFollow(path);
            }
        }
        if (SNAPSHOT_IS_SUCCESS(err)) {
            *uid = node->uid;
        } else {
            SnapshotTreeIntRemove(node);
        }
    }
    free(path);
    free(data);
    return err;
}

}  // namespace

SnapshotError SnapshotScreenshotCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, const char *displayName,
                                       const char *description, int clientFlags, int *uid)
{
    static const char op[] = "SnapshotScreenshotCreate";
    if (cfgPath == NULL || uid == NULL) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = AddScreenshot(h.info, displayName, description, clientFlags, uid);
    }
    return SnapshotLogFailure(op, err);
}

SnapshotVPlayInfo *SnapshotVPlayForSnapshot(SnapshotConfigInfo *info, int uid)
{
    SnapshotTreeInt *node = SnapshotTreeIntFind(info->root, uid);
    if (node == NULL || node->numVPlays != 1) {
        Log("SNAPSHOT: %s Could not look up VPlay (snapshot %d).\n", "SnapshotVPlayForSnapshot",
            uid);
        return NULL;
    }
    return &node->vplays[0];
}

SnapshotError SnapshotVPlayFile(SnapshotConfigInfo *info, const SnapshotVPlayInfo *vplay,
                                Bool mustExist, char **name, char **fullPath)
{
    char *path = NULL;
    if (mustExist) {
        if (!SnapshotFindFile(info, vplay->fileName, &path)) {
            return Err(SNAPSHOTERR_NOTFOUND);
        }
    } else {
        path = Snapshot_MakeFullPath(info->workingDir, info->vmPath, vplay->fileName);
        if (path == NULL) {
            return Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
        }
    }
    if (fullPath != NULL) {
        *fullPath = path;
    } else {
        free(path);
    }
    if (name != NULL) {
        *name = Util_SafeStrdup(vplay->fileName);
    }
    return Ok();
}

SnapshotError Snapshot_GetVPlayFile(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                    KeySafeUserRing *userRing, int uid, char **name,
                                    char **fullPath)
{
    if (cfgPath == NULL || uid <= 0 || !snapshotProcessConfigMode) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    SnapshotVPlayInfo *vplay = SnapshotVPlayForSnapshot(h.info, uid);
    return vplay != NULL ? SnapshotVPlayFile(h.info, vplay, TRUE, name, fullPath)
                         : Err(SNAPSHOTERR_INVAL);
}

SnapshotError Snapshot_OpenMainMem(const char *cfgPath, const char *memFile, void *unused,
                                   DiskLibHandleInt **handle)
{
    static const char op[] = "Snapshot_OpenMainMem";
    (void)unused;
    if (cfgPath == NULL || memFile == NULL || handle == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoReadAndExpand(cfgPath, NULL, NULL, SNAPSHOT_OPEN_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Warning("SNAPSHOT: %s Failed to get config info %s\n", op, Snapshot_Err2String(err));
        return err;
    }
    DiskLibError derr = DiskLib_Open(memFile, DISKLIB_OPEN_READ_ONLY, NULL, handle);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Warning("SNAPSHOT: %s failed: %s\n", op, DiskLib_Err2String(derr));
        return SnapshotMakeDiskLibError(derr);
    }
    derr = DiskLib_SetAccessMode(*handle, 1);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Warning("SNAPSHOT: %s Failed to set hint on mainmem: %s\n", op, DiskLib_Err2String(derr));
        DiskLib_Close(*handle);
        *handle = NULL;
        return SnapshotMakeDiskLibError(derr);
    }
    return Ok();
}

SnapshotError Snapshot_CloseMainMem(DiskLibHandleInt *handle)
{
    DiskLibError derr = DiskLib_Close(handle);
    return DISKLIB_IS_SUCCESS(derr) ? Ok() : SnapshotMakeDiskLibError(derr);
}

namespace {

const uint64 kSectorsPerPage = 8;

SnapshotError PageIO(DiskLibHandleInt *handle, int firstPage, int numPages, void *buffer,
                     bool write)
{
    if (handle == NULL || buffer == NULL || firstPage < 0 || numPages < 0) {
        return Err(SNAPSHOTERR_INVAL);
    }
    uint64 start = (uint64)firstPage * kSectorsPerPage;
    uint64 count = (uint64)numPages * kSectorsPerPage;
    DiskLibError derr = write ? DiskLib_Write(handle, start, count, buffer, NULL, NULL)
                              : DiskLib_Read(handle, start, count, buffer, NULL, NULL);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        if (write) {
            Warning("SNAPSHOT: %s failed, %s\n", "Snapshot_WriteMainMem", DiskLib_Err2String(derr));
        } else {
            Warning("SNAPSHOT: %s failed: %s.\n", "Snapshot_ReadMainMem", DiskLib_Err2String(derr));
        }
        return SnapshotMakeDiskLibError(derr);
    }
    return Ok();
}

}  // namespace

SnapshotError Snapshot_ReadMainMem(DiskLibHandleInt *handle, int firstPage, int numPages,
                                   void *buffer)
{
    return PageIO(handle, firstPage, numPages, buffer, false);
}

SnapshotError Snapshot_WriteMainMem(DiskLibHandleInt *handle, int firstPage, int numPages,
                                    const void *buffer)
{
    return PageIO(handle, firstPage, numPages, const_cast<void *>(buffer), true);
}

SnapshotError Snapshot_BranchMainMem(const char *cfgPath, uint64 size, DiskLibHandleInt **handle,
                                     char **memFile)
{
    static const char op[] = "Snapshot_BranchMainMem";
    if (cfgPath == NULL || handle == NULL || memFile == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoReadAndExpand(cfgPath, NULL, NULL, SNAPSHOT_OPEN_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Warning("SNAPSHOT: %s: ConfigInfoGet failed %s %s\n", op, cfgPath,
                Snapshot_Err2String(err));
        return err;
    }
    char *path = NULL;
    for (int n = 0; n <= 99999 && path == NULL; n++) {
        char *name = Str_SafeAsprintf(NULL, "%s-%06d%s", "mainMem", n, ".vmem");
        char *full = Snapshot_MakeFullPath(h.info->workingDir, h.info->vmPath, name);
        free(name);
        if (full != NULL && !File_Exists(full)) {
            path = full;
        } else {
            free(full);
        }
    }
    if (path == NULL) {
        Warning("SNAPSHOT: %s failed\n", "SnapshotGenerateMainMemName");
        return Err(SNAPSHOTERR_EXISTS);
    }
    DiskLibCreateParam param = {};
    DiskLibError derr;
    if (*handle != NULL) {
        derr = DiskLib_GetCreateParam(*handle, path, &param);
        if (DISKLIB_IS_SUCCESS(derr)) {
            derr = DiskLib_CreateChild(*handle, &param, NULL, NULL);
        }
        free(param.fileName);
    } else {
        param.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
        param.adapterType = DISKLIB_ADAPTER_IDE;
        param.fileName = path;
        param.u.sparse.capacity = size / 512;
        param.u.sparse.grainSize = 128;
        derr = DiskLib_Create(&param, NULL, NULL);
    }
    DiskLibHandleInt *fresh = NULL;
    if (DISKLIB_IS_SUCCESS(derr)) {
        derr = DiskLib_Open(path, 0x18, NULL, &fresh);
    }
    if (DISKLIB_IS_SUCCESS(derr)) {
        derr = DiskLib_SetAccessMode(fresh, 1);
    }
    if (DISKLIB_IS_SUCCESS(derr) && *handle != NULL) {
        derr = DiskLib_Attach(*handle, fresh);
    }
    if (!DISKLIB_IS_SUCCESS(derr)) {
        if (fresh != NULL) {
            DiskLib_Close(fresh);
        }
        free(path);
        Warning("SNAPSHOT: %s Failed to branch mainmem: %s\n", op, DiskLib_Err2String(derr));
        return SnapshotMakeDiskLibError(derr);
    }
    *handle = fresh;
    *memFile = path;
    return Ok();
}
