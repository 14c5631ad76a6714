// Opening and closing disks, attaching and re-parenting, and sector I/O through the chain.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "chain.h"
#include "changeTracker.h"
#include "dataCache.h"
#include "descriptorStorage.h"
#include "deviceCreate.h"
#include "encryption.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

#define LIB "DISKLIB-LIB   : "

namespace {

int32 requestCounter;
// Completions run on whichever thread finished the I/O.
std::atomic<int32> finishedRequests;

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

// Suspends tracking: the tracker writes its state back to its file.
DiskLibError CloseChangeTracker(DiskLibHandleInt *handle)
{
    if (handle->changeTracker == NULL) {
        return DISKLIB_SUCCESS;
    }
    uint32 code = ChangeTracker_Close(handle->changeTracker);
    handle->changeTracker = NULL;
    if (code != 0) {
        Log(LIB "Warning: could not %s change tracking info: %s (%d).\n", "suspend",
            ChangeTracker_Err2String(code), (int)code);
    }
    return DiskLibMakeErrorFromChangeTracker(code);
}

DiskLibError CloseChain(DiskLibHandleInt *handle)
{
    CloseChangeTracker(handle);
    DataCache_Exit(handle);
    DiskLibError err = DiskChainClose(ChainOf(handle));
    PoolCtx_Destroy(&handle->requestPool);
    free(handle);
    return err;
}

// Entries of a request's vector held in its record; a longer vector gets an array of its own.
constexpr int kInlineEntries = 128;

// One request from DiskLibIOV to its end, a record of the handle's pool.
struct Request {
    DiskLibCompletionCB callback;
    void *data;
    DiskLibError *resultSlot;
    int32 ioId;
    DiskLibIOCompletion completion;
    DiskHandle handle;
    Bool read;
    uint64 startSector;
    uint64 numSectors;
    VMIOVec iov;  // a copy of the caller's, which may go once DiskLibIOV returns
    struct iovec entries[kInlineEntries];
};

Request *NewRequest(DiskHandle handle, const VMIOVec *iov)
{
    Request *r = (Request *)PoolCtx_Alloc(&handle->requestPool);
    memset(r, 0, offsetof(Request, entries));
    r->handle = handle;
    IOV_DuplicateStatic(iov, kInlineEntries, r->entries, &r->iov);
    return r;
}

void FreeRequest(Request *r)
{
    free(r->iov.allocEntries);
    PoolCtx_Free(r);
}

// The trace lines of a finished request at the tunable's level (1..5).
void TraceRequest(const Request *r, int level)
{
    const VMIOVec *iov = &r->iov;
    size_t size = (size_t)iov->numSectors * DISKLIB_SECTOR_SIZE;
    uint8 *buf = (uint8 *)Util_SafeCalloc(1, size != 0 ? size : 1);
    IOV_WriteIovToBuf(iov->entries, (int)iov->numEntries, buf, size);
    const char *kind = r->read ? "read " : "write";
    Log(LIB "TRACE: %s s: %llu    n: %llu : %d\n", kind, (unsigned long long)iov->startSector,
        (unsigned long long)iov->numSectors, (int)iov->numEntries);
    for (uint32 i = 0; level >= 2 && i < iov->numEntries; i++) {
        Log(LIB "TRACE: [%d]: %p:%zu\n", (int)i, iov->entries[i].iov_base,
            iov->entries[i].iov_len);
    }
    if (level >= 3) {
        Log(LIB "CHECKSUM: %s s: %llu    n: %llu : %#08x\n", kind,
            (unsigned long long)iov->startSector, (unsigned long long)iov->numSectors,
            Util_Checksum(buf, (int)size));
    }
    for (uint64 s = 0; level >= 4 && s < iov->numSectors; s++) {
        const uint8 *sector = buf + s * DISKLIB_SECTOR_SIZE;
        Log(LIB "CHECKSUM:  sector: %llu     :     %#08x\n",
            (unsigned long long)(iov->startSector + s), Util_Checksum(sector, DISKLIB_SECTOR_SIZE));
        for (int line = 0; level >= 5 && line < 32; line++) {
            char hex[16 * 3 + 1], text[17];
            for (int b = 0; b < 16; b++) {
                uint8 c = sector[line * 16 + b];
                snprintf(hex + b * 3, 4, "%02x ", c);
                text[b] = c < 32 || c > 126 ? '.' : (char)c;
            }
            text[16] = '\0';
            Log(LIB "%s%s\n", hex, text);
        }
    }
    free(buf);
}

void RecordEnd(const Request *r, DiskLibError result)
{
    int level = DiskLib_Tunables()->traceLevel;
    if (level >= 1 && level <= 5) {
        TraceRequest(r, level);
    }
    finishedRequests.fetch_add(1, std::memory_order_relaxed);
    if (!DISKLIB_IS_SUCCESS(result)) {
        Log(LIB "RWv failed ioId: #%d (%d) (%d) %s.\n", r->ioId, result,
            DISKLIB_ERR_CATEGORY(result), "");
    }
}

void RequestDone(void *data, DiskLibError result)
{
    Request *r = (Request *)data;
    DiskHandle h = r->handle;
    uint32 category = DISKLIB_ERR_CATEGORY(result);
    // A failed write may have reached the disk in part: it counts as a change.
    if (!r->read && h->changeTracker != NULL && category != DISKLIB_RDONLY &&
        category != DISKLIB_OUTOFRANGE) {
        ChangeTracker_RecordWrite(h->changeTracker, r->startSector, r->numSectors);
    }
    RecordEnd(r, result);
    h->numIOs++;
    if (r->completion.split) {
        h->numSplitIOs++;
    } else if (r->completion.merged) {
        h->numMergedIOs++;
    }
    if (h->numIOs % 50000 == 0) {
        Log(LIB "numIOs = %d numMergedIOs = %d numSplitIOs = %d\n", h->numIOs, h->numMergedIOs,
            h->numSplitIOs);
    }
    if (r->callback != NULL) {
        r->callback(r->data, result);
    } else {
        *r->resultSlot = result;
    }
    FreeRequest(r);
}

DiskLibError Finish(DiskLibCompletionCB cb, void *cbData, DiskLibError result)
{
    if (cb == NULL) {
        return result;
    }
    cb(cbData, result);
    return DISKLIB_ASYNC;
}

void WaitForIO(DiskHandle handle)
{
    DiskChainSync(ChainOf(handle));
    if (handle->changeTracker != NULL) {
        ChangeTracker_PeriodicFlush(handle->changeTracker, FALSE);
    }
}

// Resumes the tracking that the top link's descriptor names.
DiskLibError OpenChangeTracker(DiskLibHandleInt *handle, const char *path, uint32 flags)
{
    DiskChain *chain = ChainOf(handle);
    const char *recorded = chain->top->desc->changeTrackPath;
    if ((flags & DISKLIB_OPEN_NO_IO) || recorded == NULL) {
        return DISKLIB_SUCCESS;
    }
    Log(LIB "Resuming change tracking.\n");
    char *dir = NULL;
    DiskLibSplitPath(path, &dir, NULL);
    char *trackerPath = path[0] != '/' && (dir == NULL || dir[0] == '\0')
                            ? Util_SafeStrdup(recorded)
                            : Str_SafeAsprintf(NULL, "%s%c%s", dir, '/', recorded);
    free(dir);
    uint32 code = ChangeTracker_Open(trackerPath, path, (flags & DISKLIB_OPEN_READ_ONLY) != 0,
                                     chain->capacity, &handle->changeTracker);
    DiskLibError err = DISKLIB_SUCCESS;
    if (code != 0) {
        Log(LIB "Could not open change tracker %s: %s.\n", trackerPath,
            ChangeTracker_Err2String(code));
        err = DiskLibMakeErrorFromChangeTracker(code);
    }
    free(trackerPath);
    return err;
}

// A partitionedDevice disk must still match the partitions of its device; the data cache
// comes with the tunables.
DiskLibError SetUpIO(DiskLibHandleInt *handle)
{
    DiskLibChainInfo *info = NULL;
    DiskLibError err = DiskChainGetInfo(ChainOf(handle), &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibCheckDevicePartitions(handle, info);
    }
    if (DISKLIB_IS_SUCCESS(err) && DiskLib_Tunables()->dataCacheMaxSize != 0) {
        DataCacheParams params;
        DataCacheParamsFromTunables(&params);
        err = DataCache_Init(handle, info, &params);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Initializing data-cache failed.\n");
        }
    }
    DiskChainFreeInfo(info);
    return err;
}

// Caches follow the chain they serve: a handle's is made again after its chain changed.
void RestoreCache(DiskLibHandleInt *handle, Bool had, DataCacheParams *params)
{
    if (had && !DISKLIB_IS_SUCCESS(DataCache_Init(handle, NULL, params))) {
        Log(LIB "Initializing data-cache failed.\n");
    }
}

}  // namespace

DiskLibError DiskLibIOV(DiskHandle handle, VMIOVec *iov, DiskLibCompletionCB cb, void *cbData)
{
    DiskLibError result = DISKLIB_ASYNC;
    int32 ioId = ++requestCounter;
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return Finish(cb, cbData, err);
    }
    if (iov->numSectors == 0) {
        return Finish(cb, cbData, DISKLIB_SUCCESS);
    }
    if (iov->numSectors > ~0ull / DISKLIB_SECTOR_SIZE) {
        return Finish(cb, cbData, DiskLib_MakeError(DISKLIB_INVAL, 0));
    }
    Request *r = NewRequest(handle, iov);
    r->callback = cb;
    r->data = cbData;
    r->resultSlot = &result;
    r->ioId = ioId;
    r->read = iov->read;
    r->startSector = iov->startSector;
    r->numSectors = iov->numSectors;
    r->completion.bytesOutstanding = iov->numBytes;
    r->completion.routine = RequestDone;
    r->completion.data = r;
    err = handle->dataCache != NULL
              ? DataCache_RWv(handle, &r->iov, &r->completion)
              : DiskChainRWv(ChainOf(handle), &r->iov, &r->completion,
                             (handle->openFlags & DISKLIB_OPEN_NO_CONTENT_ID_UPDATE)
                                 ? 0
                                 : DISKLIB_IOFLAG_NEW_CONTENT_ID);
    if (err != DISKLIB_ASYNC) {
        RecordEnd(r, err);
        FreeRequest(r);
        return Finish(cb, cbData, err);
    }
    if (cb != NULL) {
        return DISKLIB_ASYNC;
    }
    WaitForIO(handle);
    if (result == DISKLIB_ASYNC) {
        Log(LIB "no answer. numBytes didn't reach 0. Dumping iov.\n");
        IOV_Log(iov);
        NOT_REACHED_BUG(0);
    }
    return result;
}

int32 DiskLibNumFinishedRequests(void)
{
    return finishedRequests.load(std::memory_order_relaxed);
}

namespace {

DiskLibError SectorIO(DiskHandle handle, uint64 start, uint64 count, void *buf, Bool read,
                      DiskLibCompletionCB cb, void *cbData)
{
    if (buf == NULL || count > ~0ull / DISKLIB_SECTOR_SIZE || count > SIZE_MAX / 512) {
        return Finish(cb, cbData, DiskLib_MakeError(DISKLIB_INVAL, 0));
    }
    VMIOVec iov;
    struct iovec entry;
    IOV_MakeSingleIOV(&iov, &entry, start, count, DISKLIB_SECTOR_SIZE, buf, read);
    return DiskLibIOV(handle, &iov, cb, cbData);
}

}  // namespace

Bool DiskLibIOVIsValid(const VMIOVec *iov)
{
    Bool valid = iov != NULL && iov->numEntries > 0;
    Bool lazy = FALSE;
    uint64 bytes = 0;
    for (uint32 i = 0; valid && i < iov->numEntries; i++) {
        const struct iovec *e = &iov->entries[i];
        valid = e->iov_base != NULL;
        lazy = lazy || (e->iov_base == LAZY_ALLOC_MAGIC && e->iov_len == 0);
        bytes += e->iov_len;
    }
    if (valid && !lazy) {
        valid = bytes == iov->numBytes &&
                (bytes + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE == iov->numSectors;
    }
    if (!valid) {
        Log(LIB "iov not valid:\n");
        IOV_Log(iov);
    }
    return valid;
}

char *DiskLibRelativeParentHint(const char *childPath, const char *parentPath, int *failed)
{
    char *child = File_FullPath(childPath);
    char *parent = File_FullPath(parentPath);
    char *hint = NULL;
    if (child != NULL && parent != NULL) {
        char *childDir, *parentDir, *parentName;
        DiskLibSplitPath(child, &childDir, NULL);
        DiskLibSplitPath(parent, &parentDir, &parentName);
        hint = Util_SafeStrdup(strcmp(childDir, parentDir) == 0 ? parentName : parent);
        free(childDir);
        free(parentDir);
        free(parentName);
    } else if (failed != NULL) {
        *failed = child == NULL ? 1 : 2;
    }
    free(child);
    free(parent);
    return hint;
}

DiskLibError DiskLib_Open(const char *path, uint32 openFlags,
                          const DiskLibEncryptionParams *encryption, DiskHandle *out)
{
    DiskLinkOpenRingScope ring(encryption != NULL ? encryption->keyRing : NULL);
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    char *logPath = path != NULL ? DiskLibPathForLog(path) : Util_SafeStrdup("(null)");
    DiskChain *chain = NULL;
    if (path == NULL || out == NULL) {
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    } else if (openFlags & DISKLIB_OPEN_RESERVED_MASK) {
        Log(LIB "Special flags overlap (0x%x)?\n", openFlags);
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    } else if ((openFlags & DISKLIB_OPEN_READ_CACHE_LINK) &&
               (openFlags & (DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_NO_IO))) {
        Log(LIB "Need write access to read cache link.\n");
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    } else {
        if (openFlags & DISKLIB_OPEN_NO_IO) {
            openFlags |= DISKLIB_OPEN_BUFFERED;
        }
        err = DiskChainOpen(path, openFlags, NULL, &chain);
    }
    DiskLibHandleInt *handle = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        handle = (DiskLibHandleInt *)Util_SafeCalloc(1, sizeof *handle);
        handle->chain = chain;
        handle->closeChain = CloseChain;
        handle->openFlags = openFlags;
        PoolCtx_Init(&handle->requestPool, sizeof(Request));
        err = OpenChangeTracker(handle, path, openFlags);
        if (DISKLIB_IS_SUCCESS(err) && !(openFlags & DISKLIB_OPEN_NO_IO)) {
            err = SetUpIO(handle);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            CloseChain(handle);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to open '%s' with flags %#x (%s).\n", logPath, openFlags,
            DiskLib_Err2String(err));
        free(logPath);
        return err;
    }
    DiskLibHandleListAdd(handle);
    if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
        Log(LIB "Opened \"%s\" (flags %#x).\n", logPath, openFlags);
    }
    free(logPath);
    *out = handle;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_Close(DiskHandle handle)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (!DiskLibHandleListRemove(handle)) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    char name[32];  // the handle is gone after the close
    snprintf(name, sizeof name, "%p", (void *)handle);
    err = CloseChain(handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to close handle \"%s\".\n", name);
    }
    return err;
}

DiskLibError DiskLib_Attach(DiskHandle parent, DiskHandle child)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (parent == child || !DiskLibHandleIsValid(parent) || !DiskLibHandleIsValid(child)) {
        Log(LIB "Failed to attach %p to %p: %s.\n", (void *)child, (void *)parent,
            "One of the handles passed in is invalid");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DataCacheParams parentParams, childParams;
    Bool parentCache = DataCacheGetParams(parent, &parentParams);
    Bool childCache = DataCacheGetParams(child, &childParams);
    DataCache_Exit(parent);
    DataCache_Exit(child);
    DiskLibHandleListRemove(parent);
    err = DiskChainAttach(ChainOf(parent), ChainOf(child));
    if (DISKLIB_IS_SUCCESS(err)) {
        RestoreCache(child, childCache || parentCache, childCache ? &childParams : &parentParams);
    } else {
        RestoreCache(parent, parentCache, &parentParams);
        RestoreCache(child, childCache, &childParams);
        DiskLibHandleListAdd(parent);
        Log(LIB "Failed to attach %p to %p: %s.\n", (void *)child, (void *)parent,
            "Chain->attach failed");
        return err;
    }
    PoolCtx_Destroy(&parent->requestPool);
    free(parent);
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_Reparent(const char *childPath, const char *parentPath,
                              const DiskLibEncryptionParams *encryption)
{
    // The ring opens an encrypted descriptor, which is written back encrypted.
    DiskLinkOpenRingScope ring(encryption != NULL ? encryption->keyRing : NULL);
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (childPath == NULL || parentPath == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    char *hint = NULL;
    if (strncmp(parentPath, "http://", 7) == 0) {
        hint = Util_SafeStrdup(parentPath);
    } else {
        hint = DiskLibRelativeParentHint(childPath, parentPath, NULL);
    }
    DiskChain *chain = NULL;
    err = hint == NULL ? DiskLib_MakeError(DISKLIB_INVAL, 0)
                       : DiskChainOpen(childPath, DISKLIB_OPEN_NO_IO, NULL, &chain);
    if (DISKLIB_IS_SUCCESS(err)) {
        DiskLibDescriptor *desc = chain->top->desc;
        free(desc->parentFileNameHint);
        desc->parentFileNameHint = hint;
        hint = NULL;
        desc->dirty = TRUE;
        err = DescriptorWrite(desc, chain->top->extents);
        DiskLibError closeErr = DiskChainClose(chain);
        err = DISKLIB_IS_SUCCESS(err) ? closeErr : err;
    }
    free(hint);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to reparent '%s' : %s (%d).\n", childPath, DiskLib_Err2String(err), err);
    }
    return err;
}

Bool DiskLib_IsValidDisk(const char *path)
{
    DiskChain *chain = NULL;
    return DISKLIB_IS_SUCCESS(DiskLibCheckInit()) && path != NULL &&
           DISKLIB_IS_SUCCESS(
               DiskChainOpen(path, DISKLIB_OPEN_PROBE | DISKLIB_OPEN_NO_IO, NULL, &chain));
}

Bool DiskLib_BlockTrackIsActive(DiskHandle handle)
{
    if (!DiskLibHandleIsValid(handle)) {
        Log(LIB "DiskLib_BlockTrackIsActive called on invalid disk handle.\n");
        return FALSE;
    }
    return handle->changeTracker != NULL;
}

DiskLibError DiskLib_Read(DiskHandle handle, uint64 startSector, uint64 numSectors, void *buf,
                          DiskLibCompletionCB cb, void *cbData)
{
    return SectorIO(handle, startSector, numSectors, buf, TRUE, cb, cbData);
}

DiskLibError DiskLib_Write(DiskHandle handle, uint64 startSector, uint64 numSectors,
                           const void *buf, DiskLibCompletionCB cb, void *cbData)
{
    return SectorIO(handle, startSector, numSectors, (void *)buf, FALSE, cb, cbData);
}

void DiskLib_Poll(void)
{
    if (!DiskLib_IsInitialized()) {
        return;
    }
    DiskLibHandleInt **handles = NULL;
    int count = DiskLibHandleListCopy(&handles);
    for (int i = 0; i < count; i++) {
        if (DiskLibHandleIsValid(handles[i])) {
            DiskChainPoll(ChainOf(handles[i]));
        }
    }
    free(handles);
}

int DiskLib_NumLinks(DiskHandle handle)
{
    return DiskLibHandleIsValid(handle) ? DiskChainNumLinks(ChainOf(handle)) : 0;
}

DiskLibError DiskLib_DBGet(DiskHandle handle, const char *key, char **value)
{
    if (!DiskLibHandleIsValid(handle)) {
        Log(LIB "DB: invalid handle\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    if (key == NULL || value == NULL) {
        Log(LIB "DB: incorrect query id = '%s'.\n", key != NULL ? key : "(null)");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DiskChainDBGet(ChainOf(handle), key, value, TRUE);
}

DiskLibError DiskLib_DBSet(DiskHandle handle, const char *key, const char *value)
{
    if (!DiskLibHandleIsValid(handle) || key == NULL || value == NULL) {
        Log(LIB "DB: incorrect set operation '%s' = '%s'.\n", key != NULL ? key : "(null)",
            value != NULL ? value : "(null)");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DiskChainDBSet(ChainOf(handle), key, value, TRUE);
}

// Module-internal entry points of the whole-disk operations.
void DiskLibWaitForIO(DiskHandle handle)
{
    if (DiskLibHandleIsValid(handle)) {
        WaitForIO(handle);
    }
}

DiskLibError DiskLibOpenChangeTracker(DiskHandle handle, const char *path, uint32 flags)
{
    const char *diskPath = path != NULL ? path : ChainOf(handle)->top->desc->fileName;
    return OpenChangeTracker(handle, diskPath, flags != 0 ? flags : handle->openFlags);
}

DiskLibError DiskLibSuspendChangeTracker(DiskHandle handle)
{
    return CloseChangeTracker(handle);
}
