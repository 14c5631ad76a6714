// Taking, removing and reverting snapshots and setting the most recent one.
//
// Slots of the operations (the engine frees what its release table names):
// 14/39: 0 name, 1 description, 2 result snapshot handle, 3 save-state byte and client flags;
// 15: 0 snapshot handle, 1 options; 172: 0 the UID array, 1 options and count;
// 16: 0 snapshot handle, 1 property list, 2 power options and expected state, 3 require-replay
// and attempt counter, the power job in auxHandle; 156: 0 UID and maximum.
#include "castrelVMSnapshots.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"
#include "castrelVMDevices.h"
#include "castrelVMEvents.h"
#include "castrelVMPowerOps.h"
#include "pollRegistry.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"
#include "snapshotRevert.h"
#include "vmhs.h"

namespace {

const uint32 kRecordingState = 0x1;
const uint32 kReplayingState = 0x2;
const uint32 kRevertPowerOffOptions = 0x8002;
const uint32 kRequestHeaderLength = sizeof(QuibCommandRequestHeader);

uint32 Word(const CastrelAsyncOp *op, int slot, int index)
{
    uint32 value;
    memcpy(&value, op->opSpecific + slot * 8 + index * 4, sizeof value);
    return value;
}

void SetWord(CastrelAsyncOp *op, int slot, int index, uint32 value)
{
    memcpy(op->opSpecific + slot * 8 + index * 4, &value, sizeof value);
}

bool Connected(const CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

// A request of the given size with the VM's credential; NULL when none could be made.
char *NewRequest(CastrelAsyncOp *op, uint64 total)
{
    if (total > UINT32_MAX) {
        return NULL;
    }
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    return QuibMsg_CreateRequest((uint32)total, op->asyncOpType, op->cookie,
                                 runtime != NULL ? runtime->credentialType : 0,
                                 runtime != NULL ? runtime->credential : NULL);
}

// Sends a request of two body words; the reply finishes the operation.
void SendTwoWords(CastrelAsyncOp *op, uint32 first, uint32 second)
{
    free(op->ruxMessage);
    op->ruxMessage = NewRequest(op, kRequestHeaderLength + 8);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL), op);
        return;
    }
    memcpy(op->ruxMessage + kRequestHeaderLength, &first, 4);
    memcpy(op->ruxMessage + kRequestHeaderLength + 4, &second, 4);
    CastrelAsyncOp_SendMsgToRUX(op);
}

// The common start: the job, then the VM locked. NULL (the job finished with the error, or
// no job) when the call ends here.
struct Call {
    QuibHandle job = 0;
    QuibHandle vmHandle = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;

    Call(QuibHandle handle, QuibEventProc callback, void *clientData) : vmHandle(handle)
    {
        job = QuibJob_CreateJobWithCallback(callback, clientData);
        if (job == 0) {
            QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        }
    }
    // Looks the VM up and locks it; FALSE when the job has been finished.
    bool LockVM()
    {
        vm = CastrelVMOfHandle(vmHandle, &record);
        if (vm == NULL) {
            Fail(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
            return false;
        }
        CastrelLockHandleState(record);
        return true;
    }
    void Fail(QuibError error)
    {
        Unlock();
        QuibJob_FinishWithError(job, vmHandle, error);
    }
    void Unlock()
    {
        if (vm != NULL) {
            CastrelUnlockHandleState(record);
            vm = NULL;
        }
    }
    ~Call() { Unlock(); }
};

// Subscribes the caller's callback to the consolidation event of the job.
bool SubscribeToConsolidation(Call &call, QuibEventProc callback, void *clientData)
{
    if (callback == NULL) {
        return true;
    }
    QuibError err =
        Quib_SubscribeToEvents(call.job, QUIB_EVENTTYPE_CONSOLIDATING, callback, clientData);
    if (err != QUIB_OK) {
        call.Fail(err);
        return false;
    }
    return true;
}

QuibError RemoveSnapshotDirectly(CastrelAsyncOp *op, CastrelVM *vm)
{
    uint32 options = Word(op, 1, 0);
    QuibError err = QuibSnapshot_Remove(op->slots[0].handle, (options & 0x1) != 0);
    if (err != QUIB_OK || (options & QUIB_SNAPSHOT_REMOVE_NO_CONSOLIDATE)) {
        return err;
    }
    QuibJob_ReportEvent(op->jobHandle, QUIB_EVENTTYPE_CONSOLIDATING);
    SnapshotError snapErr = Snapshot_Consolidate(vm->ruxFileName, NULL, NULL, NULL, NULL);
    if (snapErr != 0) {
        QuibJob_AddStringErrorContext(op->jobHandle, JOB_RESULT_ERROR_FILENAME, vm->ruxFileName);
    }
    return Quib_TranslatePackedSnapshotError(snapErr);
}

// The state a revert leaves the VM in, from the snapshot's cached power state.
QuibError ExpectedPowerState(uint32 snapshotState, uint32 powerOptions, uint32 *out)
{
    switch (snapshotState) {
        case CASTREL_VM_POWERED_OFF:
        case CASTREL_VM_SUSPENDED:
            *out = snapshotState;
            return QUIB_OK;
        case CASTREL_VM_POWERED_ON:
            *out = (powerOptions & QUIB_VMPOWEROP_SUPPRESS_SNAPSHOT_POWERON) ? CASTREL_VM_SUSPENDED
                                                                             : snapshotState;
            return QUIB_OK;
        default:
            return Quib_LogError(QUIB_E_INVALID_ARG, "QuibVMComputeExpectedPowerState", __LINE__,
                                 QuibLog_BaseName(__FILE__),
                                 (unsigned long)Util_GetCurrentThreadId(), NULL);
    }
}

void CastrelVMCompleteRevertSnapshot(CastrelAsyncOp *op);
void CastrelVMOnSnapshotPowerOpFinished(QuibHandle powerJob, int32 eventType, QuibHandle moreInfo,
                                        void *clientData);

// Attempt counter values: 0 powering off, 1 and 2 the power-ons.
uint32 Attempt(const CastrelAsyncOp *op)
{
    return Word(op, 3, 1);
}

void PowerOnAfterRevert(CastrelAsyncOp *op)
{
    QUIB_LOG("CastrelVMCompleteRevertSnapshot. Powering back on\n");
    QuibHandle job = QuibVM_PowerOn(op->vmHandle, Word(op, 2, 0), op->slots[1].handle,
                                    CastrelVMOnSnapshotPowerOpFinished, op);
    if (job == 0) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL), op);
        return;
    }
    Quib_ReleaseHandle(job);  // the completion event keeps the power job it reports
}

// The revert's delay before powering on again runs as a one-shot timer of the loop rather
// than a sleep, so the loop goes on serving while it waits.
void RevertDelayElapsed(void *clientData)
{
    PowerOnAfterRevert((CastrelAsyncOp *)clientData);
}

void ReleasePowerJob(CastrelAsyncOp *op)
{
    Quib_ReleaseHandle(op->auxHandle);
    op->auxHandle = 0;
}

void CastrelVMCompleteRevertSnapshot(CastrelAsyncOp *op)
{
    uint32 powerOptions = Word(op, 2, 0), expected = Word(op, 2, 1);
    QUIB_LOG("CastrelVMCompleteRevertSnapshot. powerOptions = %d. expectedPowerState = %d\n",
             powerOptions, expected);
    QuibError err = QuibSnapshot_RevertTo(op->slots[0].handle);
    if (err == QUIB_OK) {
        err = CastrelReloadVMAfterSnapshotOp(op->vm);
    }
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    if (expected == CASTREL_VM_POWERED_ON) {
        SetWord(op, 3, 1, 1);
        ReleasePowerJob(op);
        int32 seconds = QuibConfig_GetInt(1, "quib.revertDelayInSeconds");
        if (seconds > 0 && Poll_CB_RTime(RevertDelayElapsed, op,
                                         (int)std::min<int64>((int64)seconds * 1000000, INT32_MAX),
                                         FALSE, NULL) == OMBRIX_STATUS_SUCCESS) {
            return;
        }
        PowerOnAfterRevert(op);
        return;
    }
    op->vm->ruxConnection->powerState = expected;
    CastrelVMResetToolsProperties(op->vm);
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

void CastrelVMOnSnapshotPowerOpFinished(QuibHandle powerJob, int32 eventType, QuibHandle moreInfo,
                                        void *clientData)
{
    (void)moreInfo;
    if (eventType != QUIB_EVENTTYPE_JOB_COMPLETED) {
        return;
    }
    auto *op = (CastrelAsyncOp *)clientData;
    if (op->auxHandle != powerJob) {
        ReleasePowerJob(op);
        op->auxHandle = powerJob;
        Quib_AddRefHandle(powerJob);
    }
    QuibError err = QuibJob_GetError(powerJob);
    uint32 attempt = Attempt(op);
    if ((err & 0xFFFF) == QUIB_E_VM_NOT_RUNNING && attempt == 1) {
        ReleasePowerJob(op);
        QUIB_LOG("%s: Attempting to power on the VM for a 2nd time.\n", __func__);
        SetWord(op, 3, 1, 2);
        PowerOnAfterRevert(op);
        return;
    }
    if (err == QUIB_E_FAIL) {
        bool suspended = (op->vm->ruxConnection->powerState & CASTREL_VM_SUSPENDED) != 0;
        CastrelAsyncOp_FinishAsyncOp(suspended && (attempt == 1 || attempt == 2)
                                         ? QUIB_E_CANCELLED
                                         : QUIB_LOG_ERROR(err, NULL),
                                     op);
    } else if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(err, NULL), op);
    } else if (attempt == 0) {
        CastrelVMCompleteRevertSnapshot(op);
    } else {
        bool replaying = (op->vm->ruxConnection->recordReplayState & kReplayingState) != 0;
        CastrelAsyncOp_FinishAsyncOp(
            Word(op, 3, 0) != 0 && !replaying ? QUIB_E_UNABLE_TO_REPLAY_VM : QUIB_OK, op);
    }
}

QuibError SetMostRecentDirectly(CastrelAsyncOp *op)
{
    return CastrelSnapshotPushMRU(op->vm, (int32)Word(op, 0, 0), (int32)Word(op, 0, 1));
}

// The snapshot record and its VM, both live; NULL otherwise.
CastrelVM *VMOfSnapshot(QuibHandle snapshotHandle, CastrelSnapshot **outSnapshot,
                        CastrelHandleState **outVMRecord)
{
    *outSnapshot = CastrelSnapshotOfHandle(snapshotHandle, NULL);
    return *outSnapshot != NULL ? CastrelVMOfHandle((*outSnapshot)->vmHandle, outVMRecord) : NULL;
}

}  // namespace

QuibError CastrelSnapshotUidOfReply(const uint8 *body, uint64 length, int32 *outUid)
{
    if (body == NULL || length < 4) {
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    memcpy(outUid, body, sizeof *outUid);
    return QUIB_OK;
}

QuibError CastrelReloadVMAfterSnapshotOp(CastrelVM *vm)
{
    if (!vm->snapshotBatch) {
        QuibVMNotifyGUIOfConfigChanges(vm);
    }
    if (vm->vmHandleState == NULL || vm->vmHandleState->dudoContext == NULL) {
        QUIB_LOG("CastrelReloadVMAfterSnapshotOp. NULL == vm->vmHandleState->dudoContext\n");
        return QUIB_OK;
    }
    if (Connected(vm)) {
        return QUIB_OK;
    }
    VMHSState *services = Quib_GetGlobalHostServices();
    if (services != NULL) {
        DudoRet ret;
        while ((ret = VMHS_ReloadConfigState(services, vm->ruxFileName)) == -20) {
        }
        if (ret < 0) {
            return QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        }
    }
    QuibError err = QuibVM_UpdateDevices(vm);
    if (err != QUIB_OK) {
        return err;
    }
    QuibVM_ReadVMPowerState(vm);
    return QUIB_OK;
}

QuibError QuibVM_ReloadAfterSnapshotOp(QuibHandle vmHandle)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    QuibError err = CastrelReloadVMAfterSnapshotOp(vm);
    CastrelUnlockHandleState(record);
    return err;
}

QuibHandle QuibVM_CreateSnapshot(QuibHandle vmHandle, const char *name, const char *description,
                                 uint32 options, QuibHandle propertyList, QuibEventProc callback,
                                 void *clientData)
{
    Call call(vmHandle, callback, clientData);
    if (call.job == 0) {
        return 0;
    }
    name = name != NULL ? name : "";
    description = description != NULL ? description : "";
    if (!Quib_IsValidString(name) || !Quib_IsValidString(description)) {
        call.Fail(QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL));
        return call.job;
    }
    if (!call.LockVM()) {
        return call.job;
    }
    CastrelVM *vm = call.vm;
    QuibError err = CastrelVMCheckSnapshotSupport(vm);
    if (err == QUIB_OK && (options & QUIB_SNAPSHOT_FOR_RECORD_REPLAY)) {
        if (vm->ruxConnection->recordReplayState & kRecordingState) {
            err = QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING;
        } else if (!Connected(vm)) {
            err = QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
        }
        options |= QUIB_SNAPSHOT_INCLUDE_MEMORY;
    }
    if (err != QUIB_OK) {
        call.Fail(err);
        return call.job;
    }
    int32 clientFlags = 0;
    if (propertyList != 0) {
        QuibPropertyList_GetProperties(propertyList, QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS,
                                       &clientFlags, 0);
    }
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(vm->vmHandleState);
    bool here = (ops != NULL && ops->createSnapshot != NULL) ||
                (!Connected(vm) && (ops == NULL || ops->sendMsgToVM == NULL));
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        here ? QUIB_COMMAND_CREATE_SNAPSHOT : QUIB_COMMAND_CREATE_RUNNING_VM_SNAPSHOT,
        here ? CastrelExecuteCreateSnapshot : CastrelAsyncOp_SendMsgToRUX,
        QuibVMSnapshotAsyncCompletion, NULL, vm, call.job);
    if (op == NULL) {
        call.Fail(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return call.job;
    }
    op->opSpecific[24] = (options & QUIB_SNAPSHOT_INCLUDE_MEMORY) ? 1 : 0;
    SetWord(op, 3, 1, (uint32)clientFlags);
    if (here) {
        op->slots[0].text = strdup(name);
        op->slots[1].text = strdup(description);
    } else {
        uint32 nameLength = (uint32)strlen(name), descriptionLength = (uint32)strlen(description);
        op->ruxMessage = NewRequest(op, 71 + (uint64)nameLength + descriptionLength);
        if (op->ruxMessage != NULL) {
            char *at = op->ruxMessage + kRequestHeaderLength;
            memcpy(at, &options, 4);
            at[4] = 0;
            at[5] = (char)op->opSpecific[24];
            memcpy(at + 6, &nameLength, 4);
            memcpy(at + 10, &descriptionLength, 4);
            memcpy(at + 14, name, nameLength + 1);
            memcpy(at + 15 + nameLength, description, descriptionLength + 1);
            memcpy(at + 16 + nameLength + descriptionLength, &clientFlags, 4);
        }
    }
    if ((here && (op->slots[0].text == NULL || op->slots[1].text == NULL)) ||
        (!here && op->ruxMessage == NULL)) {
        call.Unlock();
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL), op);
        return call.job;
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return call.job;
}

void CastrelExecuteCreateSnapshot(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    if (vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    int uid = 0;
    SnapshotError snapErr = SnapshotCreate(vm->ruxFileName, NULL, vm->keyRing, op->slots[0].text,
                                           op->slots[1].text, (int)Word(op, 3, 1), FALSE, &uid);
    QuibError err = Quib_TranslatePackedSnapshotError(snapErr);
    if (err != QUIB_OK) {
        QuibJob_AddStringErrorContext(op->jobHandle, JOB_RESULT_ERROR_FILENAME, vm->ruxFileName);
    } else {
        err = CastrelReloadVMAfterSnapshotOp(vm);
        if (err == QUIB_OK) {
            err = QuibSnapshot_Create(vm->vmHandleState, NULL, uid, &op->slots[2].handle);
        }
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
}

void QuibVMSnapshotAsyncCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelVM *vm = op->vm;
    if (error == QUIB_OK && op->asyncOpType == QUIB_COMMAND_CREATE_RUNNING_VM_SNAPSHOT &&
        vm != NULL) {
        uint64 length = 0;
        const uint8 *body = CastrelVMReplyBody(vm, &length);
        int32 uid = 0;
        error = CastrelSnapshotUidOfReply(body, length, &uid);
        if (error == QUIB_OK) {
            error = QuibSnapshot_Create(vm->vmHandleState, NULL, uid, &op->slots[2].handle);
        }
    }
    if (vm != NULL) {
        QuibVMNotifyGUIOfConfigChanges(vm);
    }
    QuibJob_FinishWithHandleResult(jobHandle, op->vmHandle, error, JOB_RESULT_HANDLE,
                                   error == QUIB_OK ? op->slots[2].handle : 0);
}

QuibHandle QuibVM_RemoveSnapshot(QuibHandle vmHandle, QuibHandle snapshot, uint32 options,
                                 QuibEventProc callback, void *clientData)
{
    Call call(vmHandle, callback, clientData);
    if (call.job == 0 || !SubscribeToConsolidation(call, callback, clientData) || !call.LockVM()) {
        return call.job;
    }
    QuibError err = CastrelVMCheckSnapshotSupport(call.vm);
    if (err == QUIB_OK) {
        err = CastrelSnapshotCheckVM(vmHandle, snapshot);
    }
    CastrelAsyncOp *op =
        err != QUIB_OK
            ? NULL
            : CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_REMOVE_SNAPSHOT, QuibExecuteRemoveSnapshot,
                                          QuibFinishRemoveSnapshot, NULL, call.vm, call.job);
    if (op == NULL) {
        call.Fail(err != QUIB_OK ? QUIB_LOG_ERROR(err, NULL)
                                 : QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return call.job;
    }
    op->slots[0].handle = snapshot;
    Quib_AddRefHandle(snapshot);
    SetWord(op, 1, 0, options);
    CastrelAsyncOp_StartAsyncOp(op);
    return call.job;
}

void QuibExecuteRemoveSnapshot(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    if (vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    if (!Connected(vm)) {
        CastrelAsyncOp_FinishAsyncOp(RemoveSnapshotDirectly(op, vm), op);
        return;
    }
    CastrelSnapshot *snapshot = CastrelSnapshotOfHandle(op->slots[0].handle, NULL);
    if (snapshot == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    SendTwoWords(op, Word(op, 1, 0), (uint32)snapshot->uid);
}

void QuibFinishRemoveSnapshot(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if ((error & 0xFFFF) == QUIB_E_UNRECOGNIZED_COMMAND && op->vm != NULL) {
        error = RemoveSnapshotDirectly(op, op->vm);
    }
    if (error == QUIB_OK) {
        CastrelHandleState *record = NULL;
        CastrelSnapshotOfHandle(op->slots[0].handle, &record);
        if (record == NULL) {
            QUIB_LOG("%s. No handleState in a snapshot handle. handle = %d\n", __func__,
                     op->slots[0].handle);
        } else {
            CastrelLockHandleState(record);
            CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETED);
            CastrelUnlockHandleState(record);
            if (op->vm != NULL) {
                error = CastrelReloadVMAfterSnapshotOp(op->vm);
            }
        }
    }
    QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
}

QuibError QuibSnapshot_Remove(QuibHandle snapshotHandle, Bool removeChildren)
{
    CastrelSnapshot *snapshot = NULL;
    CastrelHandleState *vmRecord = NULL;
    CastrelVM *vm = VMOfSnapshot(snapshotHandle, &snapshot, &vmRecord);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(vmRecord);
    int uid = snapshot->uid;
    bool poweredOn = (vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON) != 0;
    SnapshotError err =
        Snapshot_Delete(vm->ruxFileName, NULL, vm->keyRing, &uid, 1, removeChildren, poweredOn);
    CastrelUnlockHandleState(vmRecord);
    return Quib_TranslatePackedSnapshotError(err);
}

QuibHandle QuibVM_RemoveBulkSnapshotsInternal(QuibHandle vmHandle, const int32 *uids, int32 count,
                                              uint32 options, QuibEventProc callback,
                                              void *clientData)
{
    QUIB_LOG("%s: numSnapshots = %d, options = %d\n", __func__, count, options);
    Call call(vmHandle, callback, clientData);
    if (call.job == 0 || !SubscribeToConsolidation(call, callback, clientData)) {
        return call.job;
    }
    if (count <= 0 || uids == NULL) {
        call.Fail(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return call.job;
    }
    if (!call.LockVM()) {
        return call.job;
    }
    CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
        QUIB_COMMAND_REMOVE_BULK_SNAPSHOT, QuibExecuteRemoveBulkSnapshot,
        QuibFinishRemoveBulkSnapshot, NULL, call.vm, call.job);
    if (op == NULL) {
        call.Fail(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return call.job;
    }
    op->slots[0].buffer = malloc((size_t)count * sizeof *uids);
    if (op->slots[0].buffer == NULL) {
        call.Unlock();
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL), op);
        return call.job;
    }
    memcpy(op->slots[0].buffer, uids, (size_t)count * sizeof *uids);
    SetWord(op, 1, 0, options);
    SetWord(op, 1, 1, (uint32)count);
    CastrelAsyncOp_StartAsyncOp(op);
    return call.job;
}

void QuibExecuteRemoveBulkSnapshot(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    if (vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    if (!Connected(vm)) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL), op);
        return;
    }
    uint32 count = Word(op, 1, 1);
    QUIB_LOG("%s: telling RUX to remove %d snapshots\n", __func__, count);
    free(op->ruxMessage);
    op->ruxMessage = NewRequest(op, kRequestHeaderLength + 8 + (uint64)count * 4);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL), op);
        return;
    }
    uint32 options = Word(op, 1, 0);
    memcpy(op->ruxMessage + kRequestHeaderLength, &options, 4);
    memcpy(op->ruxMessage + kRequestHeaderLength + 4, &count, 4);
    memcpy(op->ruxMessage + kRequestHeaderLength + 8, op->slots[0].buffer, (size_t)count * 4);
    CastrelAsyncOp_SendMsgToRUX(op);
}

void QuibFinishRemoveBulkSnapshot(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    QUIB_LOG("%s. asyncOpResult = %llu\n", __func__, (unsigned long long)error);
    if (error == QUIB_OK && op->vm != NULL) {
        error = CastrelReloadVMAfterSnapshotOp(op->vm);
    }
    QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
}

QuibHandle QuibVM_RevertToSnapshot(QuibHandle vmHandle, QuibHandle snapshot, uint32 powerOptions,
                                   QuibHandle propertyList, QuibEventProc callback,
                                   void *clientData)
{
    return QuibVMRevertToSnapshotImpl(vmHandle, snapshot, powerOptions, propertyList, callback,
                                      clientData, FALSE);
}

QuibHandle QuibVMRevertToSnapshotImpl(QuibHandle vmHandle, QuibHandle snapshot, uint32 powerOptions,
                                      QuibHandle propertyList, QuibEventProc callback,
                                      void *clientData, Bool requireReplay)
{
    Call call(vmHandle, callback, clientData);
    if (call.job == 0) {
        return 0;
    }
    if (CastrelVMOfHandle(vmHandle, NULL) == NULL) {
        call.Fail(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return call.job;
    }
    CastrelSnapshot *state = CastrelSnapshotOfHandle(snapshot, NULL);
    if (state == NULL) {
        QUIB_LOG("%s. Snapshot handle either does not exist or is a zombie. handle = %d\n",
                 __func__, snapshot);
        call.Fail(QUIB_E_SNAPSHOT_NOTFOUND);
        return call.job;
    }
    if (!call.LockVM()) {
        return call.job;
    }
    QuibError err = CastrelVMCheckSnapshotSupport(call.vm);
    if (err == QUIB_OK) {
        err = CastrelSnapshotCheckVM(vmHandle, snapshot);
    }
    uint32 expected = 0;
    if (err == QUIB_OK) {
        err = ExpectedPowerState(state->powerState, powerOptions, &expected);
    }
    CastrelAsyncOp *op = err != QUIB_OK
                             ? NULL
                             : CastrelAsyncOp_AllocAsyncOp(
                                   QUIB_COMMAND_REVERT_TO_SNAPSHOT, CastrelExecuteRevertToSnapshot,
                                   CastrelAsyncOp_GenericCompletion, NULL, call.vm, call.job);
    if (op == NULL) {
        call.Fail(err != QUIB_OK ? err : QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return call.job;
    }
    op->slots[0].handle = snapshot;
    Quib_AddRefHandle(snapshot);
    op->slots[1].handle = propertyList;
    if (propertyList != 0) {
        Quib_AddRefHandle(propertyList);
    }
    SetWord(op, 2, 0, powerOptions);
    SetWord(op, 2, 1, expected);
    SetWord(op, 3, 0, requireReplay ? 1 : 0);
    op->flags |= CASTREL_ASYNCOP_DUDO_DONE_EARLY;
    CastrelAsyncOp_StartAsyncOp(op);
    return call.job;
}

void CastrelExecuteRevertToSnapshot(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    if (!(op->vm->ruxConnection->powerState & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON))) {
        CastrelVMCompleteRevertSnapshot(op);
        return;
    }
    SetWord(op, 3, 1, 0);
    QUIB_LOG("CastrelExecuteRevertToSnapshot. Powering VM off\n");
    op->flags |= CASTREL_ASYNCOP_DUDO_DONE_EARLY;
    QuibHandle job = QuibVM_PowerOff(op->vmHandle, kRevertPowerOffOptions,
                                     CastrelVMOnSnapshotPowerOpFinished, op);
    if (job == 0) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL), op);
        return;
    }
    Quib_ReleaseHandle(job);  // the completion event keeps the power job it reports
}

QuibError QuibSnapshot_RevertTo(QuibHandle snapshotHandle)
{
    CastrelSnapshot *snapshot = NULL;
    CastrelHandleState *vmRecord = NULL;
    CastrelVM *vm = VMOfSnapshot(snapshotHandle, &snapshot, &vmRecord);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(vmRecord);
    QuibError err = QUIB_OK;
    if (vm->ruxConnection->powerState & CASTREL_VM_POWERED_ON) {
        err = QUIB_LOG_ERROR(QUIB_E_VM_IS_RUNNING, NULL);
    } else {
        int type = 0;
        err = Quib_TranslatePackedSnapshotError(
            Snapshot_Revert(vm->ruxFileName, NULL, vm->keyRing, snapshot->uid, &type));
    }
    CastrelUnlockHandleState(vmRecord);
    return err;
}

QuibHandle QuibVM_SetMostRecentSnapshotUID(QuibHandle vmHandle, int32 uid, int32 maximum,
                                           QuibEventProc callback, void *clientData)
{
    Call call(vmHandle, callback, clientData);
    if (call.job == 0 || !call.LockVM()) {
        return call.job;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_SNAPSHOT_SET_MRU, QuibExecuteSetMostRecentSnapshot,
                                    QuibFinishSetMostRecentSnapshot, NULL, call.vm, call.job);
    if (op == NULL) {
        call.Fail(QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL));
        return call.job;
    }
    SetWord(op, 0, 0, (uint32)uid);
    SetWord(op, 0, 1, (uint32)maximum);
    CastrelAsyncOp_StartAsyncOp(op);
    return call.job;
}

void QuibExecuteSetMostRecentSnapshot(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    if (vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    int32 hostType = 0;
    QuibError err = CastrelVMGetHostTypeOfVm(vm, &hostType);
    if (err == QUIB_OK && hostType != QUIB_HOSTTYPE_TRESTLE) {
        err = QUIB_E_NOT_SUPPORTED;
    }
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else if (Connected(vm)) {
        SendTwoWords(op, Word(op, 0, 0), Word(op, 0, 1));
    } else {
        CastrelAsyncOp_FinishAsyncOp(SetMostRecentDirectly(op), op);
    }
}

void QuibFinishSetMostRecentSnapshot(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    uint32 code = (uint32)(error & 0xFFFF);
    if ((code == QUIB_E_UNRECOGNIZED_COMMAND || code == QUIB_E_VM_NOT_RUNNING) && op->vm != NULL) {
        error = SetMostRecentDirectly(op);
    }
    if (error == QUIB_OK && op->vm != NULL) {
        error = CastrelReloadVMAfterSnapshotOp(op->vm);
    }
    QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
}

QuibError CastrelSnapshotPushMRU(CastrelVM *vm, int32 uid, int32 maximum)
{
    return Quib_TranslatePackedSnapshotError(
        Snapshot_PushMRU(vm->ruxFileName, NULL, vm->keyRing, uid, maximum));
}
