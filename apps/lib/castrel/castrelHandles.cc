// References, locks, deletion and the searches over the handle table.
#include "castrelHandlesInt.h"
#include "castrelHost.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelEvents.h"
#include "castrelFile.h"
#include "castrelLog.h"
#include "castrelWorkingCopy.h"
#include "file.h"
#include "fileIO.h"
#include "dictionary.h"
#include "msg.h"
#include "unicode.h"

namespace {

int32 AtomicAdd(int32 &value, int32 delta)
{
    return std::atomic_ref<int32>(value).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

int32 AtomicLoad(int32 &value)
{
    return std::atomic_ref<int32>(value).load(std::memory_order_acquire);
}

const int32 kAnyDeleted = CASTREL_HANDLE_TYPE_NONE | CASTREL_LOOKUP_ACCEPT_DELETED;

// Releases one reference; the record is scheduled once nobody holds or locks it.
void DropReference(CastrelHandleState *record)
{
    if (AtomicAdd(record->refCount, -1) == 0 && AtomicLoad(record->lockDepth) == 0) {
        CastrelScheduleHandleDestroyOnce(record);
    }
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

// The records of indexes 1 to slot count - 1 that a search may consider.
bool Searchable(CastrelHandleState *record, int32 type)
{
    return !CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED) &&
           record->handleType == type && !record->isWorkingCopy &&
           AtomicLoad(record->refCount) != 0;
}

// Takes a reference on a record a search found under the table lock, unless its last one is
// already gone: a count that reached zero never rises again, since its record is on its way
// to destruction.
bool TakeLiveReference(CastrelHandleState *record)
{
    std::atomic_ref<int32> count(record->refCount);
    int32 seen = count.load(std::memory_order_acquire);
    while (seen != 0) {
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

// Record locks the calling thread holds, counting each recursive acquisition.
thread_local int32 tLocksHeld = 0;

}  // namespace

void CastrelLockHandleState(CastrelHandleState *record)
{
    SyncRecMutex_Lock(&record->mutex->mutex);
    AtomicAdd(record->lockDepth, 1);
    tLocksHeld++;
}

Bool CastrelHoldsAnyHandleState(void)
{
    return tLocksHeld > 0;
}

Bool CastrelHandleStateIsLockedByCaller(const CastrelHandleState *record)
{
    return record != NULL && record->mutex != NULL &&
           SyncRecMutex_IsHeldByCaller(&record->mutex->mutex);
}

void CastrelUnlockHandleState(CastrelHandleState *record)
{
    bool last = AtomicAdd(record->lockDepth, -1) == 0 && AtomicLoad(record->refCount) == 0;
    SyncRecMutex_Unlock(&record->mutex->mutex);
    // Destruction may free the lock, so it is scheduled only once the lock is let go.
    if (last) {
        CastrelScheduleHandleDestroyOnce(record);
    }
    if (--tLocksHeld == 0) {
        CastrelEvents_DeliverDeferred();
    }
}

void Quib_AddRefHandleImpl(QuibHandle handle, const char *file, int line)
{
    if (handle == 0) {
        return;
    }
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, kAnyDeleted, NULL);
    if (record == NULL) {
        Log("%s: add ref a destroyed/recycled handle=%d, file=%s, line=%d\n",
            "Quib_AddRefHandleImpl", handle, file, line);
        return;
    }
    CastrelLockHandleState(record);
    AtomicAdd(record->refCount, 1);
    CastrelUnlockHandleState(record);
}

void Quib_AddRefHandle(QuibHandle handle)
{
    Quib_AddRefHandleImpl(handle, __FILE__, __LINE__);
}

void CastrelAddRefHeldHandle(QuibHandle handle)
{
    CastrelHandleState *record =
        handle != 0 ? CastrelSDKGetHandleState(handle, kAnyDeleted, NULL) : NULL;
    // The held reference keeps the count above zero, so no destruction can be deciding now.
    if (record != NULL) {
        AtomicAdd(record->refCount, 1);
    }
}

void Quib_ReleaseHandleImpl(QuibHandle handle, const char *file, int line)
{
    if (!CastrelHandleTable_IsInitialised() || handle == 0) {
        return;
    }
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, kAnyDeleted, NULL);
    if (record == NULL) {
        Log("%s: releasing a recycled or destroyed handle=%d, file=%s, line=%d\n",
            "Quib_ReleaseHandleImpl", handle, file, line);
        return;
    }
    if (record->hostHandle != 0 && Quib_IsHandleDeleted(record->hostHandle)) {
        return;  // a deleted host's objects go with the host
    }
    DropReference(record);
}

void Quib_ReleaseHandle(QuibHandle handle)
{
    Quib_ReleaseHandleImpl(handle, __FILE__, __LINE__);
}

Bool Quib_IsHandleDeleted(QuibHandle handle)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, kAnyDeleted, NULL);
    return record == NULL || CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED);
}

Bool Quib_IsValidHandle(QuibHandle handle)
{
    return CastrelSDKGetHandleState(handle, kAnyDeleted, NULL) != NULL;
}

int32 Quib_GetHandleRefCount(QuibHandle handle)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, kAnyDeleted, NULL);
    return record != NULL ? AtomicLoad(record->refCount) : 0;
}

int32 Quib_GetHandleType(QuibHandle handle)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    if (record == NULL) {
        return 0;
    }
    CastrelLockHandleState(record);
    int32 type = record->handleType;
    CastrelUnlockHandleState(record);
    return type;
}

Bool Quib_IsWorkingCopy(QuibHandle handle)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    if (record == NULL) {
        return FALSE;
    }
    CastrelLockHandleState(record);
    Bool isCopy = record->isWorkingCopy;
    CastrelUnlockHandleState(record);
    return isCopy;
}

// Drops the two references of a working-copy link, one on each side.
static void Unlink(CastrelHandleState *record, CastrelHandleState *other)
{
    Quib_ReleaseHandle(other->handleId);
    Quib_ReleaseHandle(record->handleId);
}

void CastrelDeleteHandle(QuibHandle handle)
{
    if (handle == 0) {
        return;
    }
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, kAnyDeleted, NULL);
    if (record == NULL) {
        return;
    }
    CastrelLockHandleState(record);
    if (record->typeState != NULL && record->ops->freeTypeState != NULL) {
        record->ops->freeTypeState(record->typeState);
    }
    record->typeState = NULL;
    CastrelReleaseBackEndData(record);
    CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETED);
    record->parent = NULL;
    if (CastrelHandleState *copy = record->workingCopy) {
        copy->original = NULL;
        record->workingCopy = NULL;
        Unlink(record, copy);
    }
    if (CastrelHandleState *original = record->original) {
        original->workingCopy = NULL;
        record->original = NULL;
        Unlink(record, original);
    }
    CastrelUnlockHandleState(record);
}

Bool CastrelFindHandle(int32 type, CastrelHandlePredicate predicate, void *data,
                       CastrelHandleState **outRecord)
{
    if (predicate == NULL) {
        return FALSE;
    }
    CastrelHandleState *found = NULL;
    CastrelHandleTable_ForEach([&](CastrelHandleState *record) {
        if (Searchable(record, type) && predicate(record, data) && TakeLiveReference(record)) {
            found = record;
            return false;
        }
        return true;
    });
    if (found == NULL) {
        return FALSE;
    }
    if (outRecord != NULL) {
        *outRecord = found;
    }
    return TRUE;
}

const char *CastrelHandleGetFileName(const CastrelHandleState *record)
{
    const CastrelHandleState *owner =
        record->isWorkingCopy && record->original != NULL ? record->original : record;
    return owner->xmlFile != NULL ? CastrelFile_GetFileName(owner->xmlFile) : NULL;
}

namespace {

const char *PathOfKind(CastrelHandleState *record, int pathKind, int32 handleType)
{
    switch (pathKind) {
        case CASTREL_PATH_KIND_XML_FILE:
            return CastrelHandleGetFileName(record);
        case CASTREL_PATH_KIND_CONFIG:
            return handleType == CASTREL_HANDLE_TYPE_VM ? record->configPath : NULL;
        case CASTREL_PATH_KIND_DUDO:
            return record->dudoPath;
        default:
            return NULL;
    }
}

struct PathQuery {
    QuibHandle hostHandle;
    const char *path;
    int pathKind;
    int32 handleType;
    int hostType;
    Bool plainCompare;
};

bool PathMatches(CastrelHandleState *record, const PathQuery &query)
{
    if (query.hostHandle != 0 && record->hostHandle != query.hostHandle) {
        return false;
    }
    const char *path = PathOfKind(record, query.pathKind, query.handleType);
    if (path == NULL) {
        return false;
    }
    if (query.pathKind == CASTREL_PATH_KIND_DUDO || query.plainCompare) {
        return strcmp(path, query.path) == 0;
    }
    if ((query.hostType == 3 || query.hostType == 4) &&
        FileIO_Access(query.path, FILEIO_ACCESS_EXISTS) != FILEIO_SUCCESS) {
        return false;
    }
    return File_IsSameFile(path, query.path);
}

}  // namespace

Bool Quib_GetExistingHandleForPathName(QuibHandle hostHandle, const char *path, int pathKind,
                                       int32 handleType, QuibHandle *outHandle)
{
    PathQuery query = {hostHandle, path, pathKind, handleType, 1, FALSE};
    if (hostHandle != 0) {
        CastrelHandleState *host =
            CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, NULL);
        if (host == NULL || host->typeState == NULL) {
            return FALSE;
        }
        query.hostType = CastrelHost_GetHostType(host);
        query.plainCompare = (CastrelHost_GetConnectOptions(host) & 0x800) != 0;
    }
    if (path == NULL || !Unicode_IsBufferValid(path, -1, STRING_ENCODING_UTF8)) {
        return FALSE;
    }
    QuibHandle found = 0;
    CastrelHandleTable_ForEach([&](CastrelHandleState *record) {
        if (Searchable(record, handleType) && PathMatches(record, query) &&
            TakeLiveReference(record)) {
            found = record->handleId;
            return false;
        }
        return true;
    });
    if (found == 0) {
        return FALSE;
    }
    if (pathKind != CASTREL_PATH_KIND_DUDO) {
        QUIB_LOG(
            "Quib_GetExistingHandleForPathName. Found existing handle for %s "
            "(handleType=%d). handle=%d.\n",
            path, handleType, found);
    }
    if (outHandle != NULL) {
        *outHandle = found;
    }
    return TRUE;
}

Bool CastrelDelayUntilHandleGoes(QuibHandle hostHandle, const char *path, Bool dyingOnly,
                                 CastrelAsyncOp *op, uint32 mask)
{
    if (path == NULL) {
        return FALSE;
    }
    bool delayed = false;
    CastrelHandleTable_ForEach([&](CastrelHandleState *record) {
        if (record->handleType != CASTREL_HANDLE_TYPE_VM || record->configPath == NULL ||
            record->xmlFile == NULL || record->isWorkingCopy ||
            strcmp(record->configPath, path) != 0 ||
            (hostHandle != 0 && record->hostHandle != hostHandle)) {
            return true;
        }
        if (dyingOnly && !CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED) &&
            AtomicLoad(record->refCount) != 0) {
            return true;
        }
        // The destruction takes this list under the same lock that keeps this walk.
        QuibAsyncOp_DelayOp((CastrelAsyncOp **)record->delayedOps, op, mask);
        delayed = true;
        return false;
    });
    return delayed;
}

QuibError Quib_GetDUDOInfo(QuibHandle handle, Bool clone, DudoCtxH *outContext, char **outPath,
                           char **outWritePath)
{
    CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_NONE, NULL);
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = QUIB_OK;
    CastrelLockHandleState(record);
    if (outContext != NULL) {
        *outContext = NULL;
        if (clone) {
            if (record->dudoContext == NULL ||
                Dudo_CloneCtx(record->dudoContext, DUDO_CLONE_USER | DUDO_CLONE_CURRENT_PATH,
                              outContext) != DUDO_S_OK) {
                *outContext = NULL;
                err = QUIB_LOG_ERROR(QUIB_E_DUDO, NULL);
            }
        } else {
            CastrelHandleSetFlags(record, RUXI_CLIENT_SHARES_DUDO_CONTEXT);
            *outContext = record->writeContext != NULL ? record->writeContext : record->dudoContext;
        }
    }
    if (outPath != NULL) {
        *outPath = CopyOrNull(record->dudoPath);
    }
    if (outWritePath != NULL) {
        *outWritePath = CopyOrNull(record->writePath);
    }
    CastrelUnlockHandleState(record);
    return err;
}

QuibError Quib_ReadConfigFile(CastrelHandleState *record)
{
    if (record->configPath == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no configuration path");
    }
    if (record->configDict != NULL) {
        Dictionary_Clear(record->configDict);
    } else if ((record->configDict = Dictionary_Create()) == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    }
    if (!Dictionary_Load(record->configDict, record->configPath, 18)) {
        Msg_Reset(FALSE);
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "cannot read %s", record->configPath);
    }
    CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_CONFIG_LOADED);
    return QUIB_OK;
}

namespace {

// The job's client data is the handle id, not the record: the slot may hold another handle by
// the time the job completes.
void ContinueSaveOnCompletion(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                              void *clientData)
{
    (void)job;
    (void)eventType;
    (void)moreInfo;
    QuibHandle id = (QuibHandle)(uintptr_t)clientData;
    RUXI_ContinueHandleAsyncSave(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_ANY, NULL),
                                 QUIB_OK);
}

}  // namespace

QuibError CastrelCreateCompletionJob(CastrelHandleState *record)
{
    if (record->continuationJob != 0) {
        return QUIB_OK;
    }
    QuibError error = QuibJob_Create(&record->continuationJob);
    if (error != QUIB_OK) {
        return error;
    }
    return Quib_SubscribeToEvents(record->continuationJob, QUIB_EVENTTYPE_JOB_COMPLETED,
                                  ContinueSaveOnCompletion, (void *)(uintptr_t)record->handleId);
}
