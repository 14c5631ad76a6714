// The clone worker: an optional "Clone" snapshot, the copy on a thread of its own under the
// source VM's lock, then the new VM opened; a failure removes what the operation made.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelSyncEvent.h"
#include "castrelThreads.h"
#include "castrelVMClone.h"
#include "castrelVMEvents.h"
#include "castrelVMOpStart.h"
#include "castrelVMSnapshots.h"
#include "file.h"
#include "pollRegistry.h"
#include "snapshotClone.h"
#include "syncRecMutex.h"
#include "unicode.h"

namespace {

const int kPropVMName = 108;
const int kPropSnapshotUid = 4202;
const int kPropSnapshotPowerState = 4205;
const int kPropJobErrorFileName = 3045;

// One clone thread's record; finished ones wait on the clone state's list.
struct CastrelCloneRecord {
    uint64 cookie;
    QuibHandle vmHandle;  // referenced: the source stays while the thread runs
    QuibError result;
    CastrelThread *thread;
    CastrelCloneRecord *next;
};

struct CloneState {
    bool ready;
    SyncRecMutex lock;
    SyncEvent event;
    CastrelCloneRecord *finished;  // last finished first
};
CloneState gClone;

PollClassSet MainAndPause()
{
    PollClassSet classes = PollClassSet_Singleton(POLL_CLASS_MAIN);
    classes.bits[POLL_CLASS_PAUSE / 32] |= 1u << (POLL_CLASS_PAUSE % 32);
    return classes;
}

void PushFinished(CastrelCloneRecord *record)
{
    SyncRecMutex_Lock(&gClone.lock);
    record->next = gClone.finished;
    gClone.finished = record;
    SyncRecMutex_Unlock(&gClone.lock);
    SyncEvent_Signal(&gClone.event);
}

CastrelCloneRecord *PopFinished()
{
    SyncRecMutex_Lock(&gClone.lock);
    CastrelCloneRecord *record = gClone.finished;
    if (record != NULL) {
        gClone.finished = record->next;
    }
    SyncRecMutex_Unlock(&gClone.lock);
    return record;
}

// The operation is looked up with the source VM locked: a cancel, which takes that lock, cannot
// free it between the lookup and the copy.
void QuibVMCloneThreadProc(CastrelThread *thread)
{
    CastrelThreadStartHook();
    CastrelCloneRecord *record = (CastrelCloneRecord *)thread->clientData;
    CastrelHandleState *vmRecord = NULL;
    CastrelVMOfHandle(record->vmHandle, &vmRecord);
    if (vmRecord != NULL) {
        CastrelLockHandleState(vmRecord);
    }
    CastrelAsyncOp *op = CastrelAsyncOp_FindOpByOwnCookie(record->cookie);
    if (op == NULL) {
        record->result = QUIB_E_CANCELLED;
    } else {
        QUIB_LOG("QuibVMCloneThreadProc. Call QuibVMSynchronousLocalClone\n");
        record->result = QuibVMSynchronousLocalClone(op);
        QUIB_LOG("QuibVMCloneThreadProc. QuibVMSynchronousLocalClone returned\n");
    }
    if (vmRecord != NULL) {
        CastrelUnlockHandleState(vmRecord);
    }
    PushFinished(record);
    CastrelThreadEndHook();
}

void QuibVMOnCloneFinished(void *clientData)
{
    (void)clientData;
    SyncEvent_TryWait(&gClone.event);
    while (CastrelCloneRecord *record = PopFinished()) {
        CastrelThreads_StopThread(record->thread);
        CastrelAsyncOp *op = CastrelAsyncOp_FindOpByOwnCookie(record->cookie);
        QuibError err = record->result;
        Quib_ReleaseHandle(record->vmHandle);
        free(record);
        if (op == NULL) {
            continue;
        }
        QUIB_LOG("QuibVMOnCloneFinished. cloneOpErr = %lld\n", (long long)err);
        if (err != QUIB_OK) {
            CastrelAsyncOp_FinishAsyncOp(err, op);
            continue;
        }
        Quib_ReleaseHandle(op->auxHandle);
        op->auxHandle =
            QuibVM_Open(op->vm->host->hostHandle, CastrelCloneArgsOf(op)->destConfigPath,
                        QuibVMOnOpenVMForCloneFinish, (void *)(uintptr_t)op->cookie);
        if (op->auxHandle == 0) {
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        }
    }
}

// The source state to copy: a snapshot's UID, or 0 for the current state of a VM that is off.
QuibError CloneSourceUid(CastrelAsyncOp *op, int32 *outUid)
{
    CastrelCloneOpArgs *args = CastrelCloneArgsOf(op);
    *outUid = 0;
    if (args->snapshot == 0) {
        uint32 state = op->vm->ruxConnection != NULL ? op->vm->ruxConnection->powerState : 0;
        return (state & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON)) ? QUIB_E_VM_IS_RUNNING
                                                                          : QUIB_OK;
    }
    int32 powerState = 0;
    QuibError err = Quib_GetProperties(args->snapshot, kPropSnapshotUid, outUid,
                                       kPropSnapshotPowerState, &powerState, 0);
    if (err != QUIB_OK) {
        return err;
    }
    if (powerState & (CASTREL_VM_POWERED_ON | CASTREL_VM_SUSPENDED)) {
        return QUIB_E_VM_IS_RUNNING;
    }
    QUIB_LOG("QuibVMSynchronousLocalClone. snapshotUID = %d, snapshotPowerState = %d\n", *outUid,
             powerState);
    return QUIB_OK;
}

// The property list's VM_NAME, else "Clone of" the VM's name.
QuibError CloneDisplayName(CastrelAsyncOp *op, std::string *out)
{
    char *name = NULL;
    QuibHandle list = CastrelCloneArgsOf(op)->propertyList;
    if (list != 0) {
        QuibError err = Quib_GetProperties(list, kPropVMName, &name, 0);
        if (err != QUIB_OK) {
            return err;
        }
    }
    if (name != NULL && name[0] != '\0') {
        out->assign(name);
        Quib_FreeBuffer(name);
        return QUIB_OK;
    }
    Quib_FreeBuffer(name);
    name = NULL;
    QuibError err = Quib_GetProperties(op->vmHandle, kPropVMName, &name, 0);
    if (err == QUIB_OK) {
        *out = std::string("Clone of ") + (name != NULL ? name : "");
    }
    Quib_FreeBuffer(name);
    return err;
}

QuibError PrepareDestinationFolder(const char *destConfigPath)
{
    char *folder = NULL;
    File_GetPathName(destConfigPath, &folder, NULL);
    QUIB_LOG("QuibVMSynchronousLocalClone. pathName = %s\n", folder != NULL ? folder : "");
    bool ready = folder != NULL && (folder[0] == '\0' || File_CreateDirectoryHierarchy(folder));
    free(folder);
    return ready ? QUIB_OK : QUIB_E_FILE_NAME_INVALID;
}

// Steps 2 to 8 of the copy, VM locked.
QuibError CloneLocked(CastrelAsyncOp *op)
{
    CASTREL_ASSERT_LOCKED(op->vm->vmHandleState);
    CastrelCloneOpArgs *args = CastrelCloneArgsOf(op);
    int32 uid = 0;
    std::string displayName;
    QuibError err = CloneSourceUid(op, &uid);
    if (err == QUIB_OK) {
        err = CloneDisplayName(op, &displayName);
    }
    if (err != QUIB_OK) {
        return err;
    }
    if (args->cloneType != QUIB_CLONETYPE_FULL && args->cloneType != QUIB_CLONETYPE_LINKED) {
        return QUIB_E_NOT_SUPPORTED;
    }
    int32 flags = CastrelCloneWorkerFlags(args->options);
    QUIB_LOG("QuibVMSynchronousLocalClone. cloneType = %d, flags = %d\n", args->cloneType, flags);
    err = PrepareDestinationFolder(args->destConfigPath);
    if (err != QUIB_OK) {
        return err;
    }
    QuibJob_SetProgress(op->jobHandle, 100);
    QuibJob_ReportProgress(op->jobHandle, 0);
    SnapshotError snapErr = Snapshot_CloneWithFlags(
        op->vm->ruxFileName, NULL, NULL, uid, args->cloneType, flags, args->destConfigPath,
        displayName.c_str(), NULL, QuibVMCloneReportProgress, op);
    err = CastrelCloneLibraryResult(op, snapErr);
    if (err != QUIB_OK) {
        return err;
    }
    args->cloneCreated = TRUE;
    QUIB_LOG("QuibVMSynchronousLocalClone. Call CastrelCloneCastrelVMFiles\n");
    err = CastrelCloneCastrelVMFiles(op->vm->ruxFileName, args->destConfigPath, NULL);
    QUIB_LOG("QuibVMSynchronousLocalClone. CastrelCloneCastrelVMFiles returned %lld\n",
             (long long)err);
    return err;
}

// A failed clone removes its files and the snapshot it took; failures here are only logged.
void RemoveWhatTheCloneMade(CastrelAsyncOp *op)
{
    CastrelCloneOpArgs *args = CastrelCloneArgsOf(op);
    if (args->cloneCreated) {
        QUIB_LOG("%s() %s\n", "QuibVMDeleteCloneOnError", args->destConfigPath);
        if (File_Exists(args->destConfigPath)) {
            char *parentConfigPath = NULL;
            SnapshotError err =
                Snapshot_DeleteVM(args->destConfigPath, FALSE, NULL, NULL, &parentConfigPath);
            free(parentConfigPath);
            if (err != 0) {
                QUIB_LOG(
                    "Unable to delete the virtual machine created by the QuibVM_Clone() "
                    "operation. Reason: %s.\n",
                    Quib_GetErrorText(Quib_TranslatePackedSnapshotError(err), NULL));
            }
        }
    }
    if (args->snapshotMadeByClone) {
        QuibError err = QuibSnapshot_Remove(args->snapshot, FALSE);
        if (err != QUIB_OK) {
            QUIB_LOG(
                "Unable to removed snapshot created for QuibVM_Clone() operation. Reason: %s.\n",
                Quib_GetErrorText(err, NULL));
        }
    }
}

bool ValidUTF8(const char *text)
{
    return text == NULL || Unicode_IsBufferValid(text, -1, STRING_ENCODING_UTF8);
}

// Op 112: slots 0 and 1 the destination path and display name, then the options and UID.
const size_t kLinkedOptionsOffset = 16;
const size_t kLinkedUidOffset = 20;

QuibError StartLinkedCloneOp(QuibHandle vmHandle, int32 uid, int32 options,
                             const char *destConfigPath, const char *displayName, QuibHandle job)
{
    if (!ValidUTF8(destConfigPath) || !ValidUTF8(displayName)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL || destConfigPath == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    QuibError err = QuibVMRecordReplayRefusal(vm);
    CastrelAsyncOp *op =
        CastrelVMNewOp(QUIB_COMMAND_CREATE_LINKED_CLONE, CastrelExecuteCreateLinkedClone,
                       CastrelAsyncOp_GenericCompletion, vm, job, &err);
    CastrelUnlockHandleState(record);
    if (op == NULL) {
        return err;
    }
    op->slots[0].text = strdup(destConfigPath);
    op->slots[1].text = strdup(displayName != NULL ? displayName : "");
    memcpy(op->opSpecific + kLinkedOptionsOffset, &options, sizeof options);
    memcpy(op->opSpecific + kLinkedUidOffset, &uid, sizeof uid);
    if (op->slots[0].text == NULL || op->slots[1].text == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
    } else {
        CastrelAsyncOp_StartAsyncOp(op);
    }
    return QUIB_OK;
}

}  // namespace

QuibError CastrelCloneLibraryResult(CastrelAsyncOp *op, SnapshotError err)
{
    if (err == 0) {
        return QUIB_OK;
    }
    QuibJob_AddStringErrorContext(op->jobHandle, kPropJobErrorFileName, op->vm->ruxFileName);
    return Quib_TranslatePackedSnapshotError(err);
}

int32 CastrelCloneWorkerFlags(int32 options)
{
    return ((options & 0x1) ? SNAPSHOT_CLONE_OVERWRITE : 0) |
           ((options & 0x2) ? 0 : SNAPSHOT_CLONE_RECORD_LINKS);
}

int32 CastrelLinkedCloneFlags(int32 options)
{
    return ((options & 0x1) ? SNAPSHOT_CLONE_OVERWRITE : 0) |
           ((options & 0x2) ? SNAPSHOT_CLONE_RECORD_LINKS : 0);
}

QuibHandle QuibVM_Clone(QuibHandle vmHandle, QuibHandle unused1, int32 cloneType,
                        const char *destConfigPath, int32 options, QuibHandle unused2,
                        QuibEventProc callback, void *clientData)
{
    (void)unused1;
    (void)unused2;
    QUIB_LOG("QuibVM_Clone. cloneType = %d, options = %d, destConfigPathName = %s\n", cloneType,
             options, destConfigPath != NULL ? destConfigPath : "(null)");
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    QuibJob_FinishWithError(job, vmHandle, QUIB_E_NOT_SUPPORTED);
    return job;
}

void QuibExecuteCloneVM(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibExecuteCloneVM\n");
    CastrelCloneOpArgs *args = CastrelCloneArgsOf(op);
    if (args->cloneType == QUIB_CLONETYPE_LINKED && args->snapshot == 0) {
        QUIB_LOG("QuibExecuteCloneVM. Taking snapshot\n");
        op->auxHandle = QuibVM_CreateSnapshot(
            op->vmHandle, "Clone", "Created by clone operation.", QUIB_SNAPSHOT_INCLUDE_MEMORY, 0,
            QuibVMOnSnapshotVMForCloneFinish, (void *)(uintptr_t)op->cookie);
        if (op->auxHandle == 0) {
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        }
        return;
    }
    QUIB_LOG("QuibExecuteCloneVM. Start clone thread\n");
    QuibError err = QuibVMStartCloneThread(op);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

void QuibVMOnSnapshotVMForCloneFinish(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                                      void *clientData)
{
    (void)moreInfo;
    if (eventType != QUIB_EVENTTYPE_JOB_COMPLETED) {
        return;
    }
    QUIB_LOG("QuibVMOnSnapshotVMForCloneFinish\n");
    CastrelAsyncOp *op = CastrelAsyncOp_FindOpByOwnCookie((uint64)(uintptr_t)clientData);
    if (op == NULL) {
        return;
    }
    QuibError err = QuibJob_GetError(job);
    if (err == QUIB_OK) {
        CastrelCloneArgsOf(op)->snapshotMadeByClone = TRUE;
        err = Quib_GetProperties(job, JOB_RESULT_HANDLE, &CastrelCloneArgsOf(op)->snapshot, 0);
    }
    if (err == QUIB_OK) {
        err = QuibVMStartCloneThread(op);
    }
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

QuibError QuibVMStartCloneThread(CastrelAsyncOp *op)
{
    if (!gClone.ready) {
        return QUIB_E_NOT_SUPPORTED;
    }
    CastrelCloneRecord *record = (CastrelCloneRecord *)calloc(1, sizeof *record);
    if (record == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    record->cookie = op->cookie;
    record->vmHandle = op->vmHandle;
    Quib_AddRefHandle(record->vmHandle);
    // The record is the thread's until it is on the finished list; the thread is set under
    // the clone lock so that the loop sees it there.
    SyncRecMutex_Lock(&gClone.lock);
    record->thread = CastrelThreads_StartThread(QuibVMCloneThreadProc, record);
    SyncRecMutex_Unlock(&gClone.lock);
    if (record->thread == NULL) {
        Quib_ReleaseHandle(record->vmHandle);
        free(record);
        return QUIB_E_OUT_OF_MEMORY;
    }
    return QUIB_OK;
}

QuibError QuibVMSynchronousLocalClone(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibVMSynchronousLocalClone\n");
    CastrelHandleState *record = op->vm != NULL ? op->vm->vmHandleState : NULL;
    if (record == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    QuibError err = CloneLocked(op);
    CastrelUnlockHandleState(record);
    return err;
}

Bool QuibVMCloneReportProgress(void *op, int progress)
{
    QuibJob_ReportProgress(((CastrelAsyncOp *)op)->jobHandle, progress);
    return TRUE;
}

void QuibVMOnOpenVMForCloneFinish(QuibHandle job, int32 eventType, QuibHandle moreInfo,
                                  void *clientData)
{
    (void)moreInfo;
    if (eventType != QUIB_EVENTTYPE_JOB_COMPLETED) {
        return;
    }
    QUIB_LOG("QuibVMOnOpenVMForCloneFinish\n");
    CastrelAsyncOp *op = CastrelAsyncOp_FindOpByOwnCookie((uint64)(uintptr_t)clientData);
    if (op == NULL) {
        return;
    }
    QuibError err = QuibJob_GetError(job);
    if (err == QUIB_OK) {
        err = Quib_GetProperties(job, JOB_RESULT_HANDLE, &CastrelCloneArgsOf(op)->newVM, 0);
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void QuibFinishCloneOp(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    QUIB_LOG("QuibFinishCloneOp. asyncOpResult = %llu\n", (unsigned long long)error);
    if (error != QUIB_OK) {
        RemoveWhatTheCloneMade(op);
    }
    QuibVMNotifyGUIOfConfigChanges(op->vm);
    QuibJob_FinishWithHandleResult(job, op->vmHandle, error, JOB_RESULT_HANDLE,
                                   CastrelCloneArgsOf(op)->newVM);
}

QuibError QuibVMInitGlobalCloneState(void)
{
    if (gClone.ready) {
        return QUIB_OK;
    }
    if (!SyncRecMutex_Init(&gClone.lock, NULL)) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (!SyncEvent_Init(&gClone.event)) {
        SyncRecMutex_Destroy(&gClone.lock);
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "QuibVMInitGlobalCloneState");
    }
    if (Poll_Callback(MainAndPause(), POLL_FLAG_PERIODIC | POLL_FLAG_READ, QuibVMOnCloneFinished,
                      NULL, POLL_DEVICE, SyncEvent_GetHandle(&gClone.event),
                      NULL) != OMBRIX_STATUS_SUCCESS) {
        SyncEvent_Destroy(&gClone.event);
        SyncRecMutex_Destroy(&gClone.lock);
        return QUIB_E_OUT_OF_MEMORY;
    }
    gClone.ready = true;
    return QUIB_OK;
}

void QuibVMExitGlobalCloneState(void)
{
    if (!gClone.ready) {
        return;
    }
    Poll_CallbackRemove(MainAndPause(), POLL_FLAG_PERIODIC | POLL_FLAG_READ, QuibVMOnCloneFinished,
                        NULL, POLL_DEVICE);
    SyncEvent_Destroy(&gClone.event);
    SyncRecMutex_Destroy(&gClone.lock);
    gClone.ready = false;
}

QuibHandle QuibVM_CreateLinkedClone(QuibHandle vmHandle, int32 snapshotUid, int32 options,
                                    QuibHandle unused, const char *destConfigPath,
                                    const char *displayName, QuibEventProc callback,
                                    void *clientData)
{
    (void)unused;
    QUIB_LOG("QuibVM_CreateLinkedClone. destConfigPathName = %s, snapshotUid = %d\n",
             destConfigPath != NULL ? destConfigPath : "(null)", snapshotUid);
    QUIB_LOG("QuibVM_CreateLinkedClone. options = %d\n", options);
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    QuibError err =
        StartLinkedCloneOp(vmHandle, snapshotUid, options, destConfigPath, displayName, job);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

void CastrelExecuteCreateLinkedClone(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    int32 options = 0, uid = 0;
    memcpy(&options, op->opSpecific + kLinkedOptionsOffset, sizeof options);
    memcpy(&uid, op->opSpecific + kLinkedUidOffset, sizeof uid);
    int32 flags = CastrelLinkedCloneFlags(options);
    QUIB_LOG("CastrelExecuteCreateLinkedClone. flags = %d\n", flags);
    SnapshotError err = Snapshot_CloneWithFlags(
        op->vm->ruxFileName, NULL, NULL, uid, QUIB_CLONETYPE_LINKED, flags, op->slots[0].text,
        op->slots[1].text, NULL, [](void *, int) -> Bool { return TRUE; }, NULL);
    CastrelAsyncOp_FinishAsyncOp(CastrelCloneLibraryResult(op, err), op);
}
