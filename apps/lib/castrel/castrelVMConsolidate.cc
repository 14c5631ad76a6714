// Forking a running VM and consolidating a VM's disk chains: through the VM process when it
// runs, else through the snapshot library here.
#include <stdlib.h>
#include <string.h>

#include "castrelCallback.h"
#include "castrelLog.h"
#include "castrelVMClone.h"
#include "castrelVMEvents.h"
#include "castrelVMOpStart.h"
#include "castrelVMSnapshots.h"
#include "snapshotDelete.h"
#include "unicode.h"

namespace {

const uint32 kForkFixedLength = 64;
const uint32 kConsolidateRequestLength = 59;

bool Connected(CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

char *NewRequest(CastrelAsyncOp *op, uint32 total)
{
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    return QuibMsg_CreateRequest(total, op->asyncOpType, op->cookie,
                                 runtime != NULL ? runtime->credentialType : 0,
                                 runtime != NULL ? runtime->credential : NULL);
}

// {0, the option byte, both lengths, both texts with their NULs} after the header.
bool BuildForkRequest(CastrelAsyncOp *op, const char *configFileName, const char *second,
                      int32 options)
{
    uint64 first = strlen(configFileName), other = strlen(second);
    uint64 total = kForkFixedLength + first + 1 + other + 1;
    if (total > QUIBMSG_MAX_REQUEST_LENGTH) {
        return false;
    }
    char *request = NewRequest(op, (uint32)total);
    if (request == NULL) {
        return false;
    }
    uint32 lengths[2] = {(uint32)first, (uint32)other};
    memset(request + 51, 0, 4);
    request[55] = (options & 0x1) ? 1 : 0;
    memcpy(request + 56, lengths, sizeof lengths);
    memcpy(request + kForkFixedLength, configFileName, first + 1);
    memcpy(request + kForkFixedLength + first + 1, second, other + 1);
    op->ruxMessage = request;
    return true;
}

bool BuildConsolidateRequest(CastrelAsyncOp *op, int32 options)
{
    op->ruxMessage = NewRequest(op, kConsolidateRequestLength);
    if (op->ruxMessage == NULL) {
        return false;
    }
    memcpy(op->ruxMessage + 51, &options, sizeof options);
    memset(op->ruxMessage + 55, 0, 4);
    return true;
}

bool SendsToVMProcess(CastrelVM *vm)
{
    const CastrelVMOps *ops = CastrelGetVMBackEndOps(vm->vmHandleState);
    return Connected(vm) || (ops != NULL && ops->sendMsgToVM != NULL);
}

// The operation, checked and built with the VM locked; NULL with the refusal in *outErr.
CastrelAsyncOp *NewConsolidateOp(CastrelVM *vm, int32 options, QuibHandle job, QuibError *outErr)
{
    CASTREL_ASSERT_LOCKED(vm->vmHandleState);
    *outErr = QuibVMRecordReplayRefusal(vm);
    if (*outErr != QUIB_OK) {
        return NULL;
    }
    if (!SendsToVMProcess(vm)) {
        return CastrelVMNewOp(QUIB_COMMAND_CONSOLIDATE_SNAPSHOTS, CastrelExecuteConsolidateSnapshot,
                              CastrelAsyncOp_GenericCompletion, vm, job, outErr);
    }
    QUIB_LOG("QuibVM_ConsolidateDisks. Call QuibVMConsolidateSnapshotOnRunningVM\n");
    QUIB_LOG("QuibVMConsolidateSnapshotOnRunningVM\n");
    CastrelAsyncOp *op =
        CastrelVMNewOp(QUIB_COMMAND_CONSOLIDATE_RUNNING_VM_SNAPSHOT, CastrelAsyncOp_SendMsgToRUX,
                       CastrelAsyncOp_GenericCompletion, vm, job, outErr);
    if (op != NULL && !BuildConsolidateRequest(op, options)) {
        CastrelAsyncOp_DeleteAsyncOp(op);
        op = NULL;
        *outErr = QUIB_E_OUT_OF_MEMORY;
    }
    return op;
}

QuibError StartFork(QuibHandle vmHandle, const char *configFileName, const char *second,
                    int32 options, QuibHandle job)
{
    if (configFileName == NULL || second == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    if (!Unicode_IsBufferValid(configFileName, -1, STRING_ENCODING_UTF8) ||
        !Unicode_IsBufferValid(second, -1, STRING_ENCODING_UTF8)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL || !Connected(vm)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    QuibError err = QuibVMRecordReplayRefusal(vm);
    CastrelAsyncOp *op = CastrelVMNewOp(QUIB_VM_FORK_COMMAND, CastrelAsyncOp_SendMsgToRUX,
                                        CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (op != NULL && !BuildForkRequest(op, configFileName, second, options)) {
        CastrelAsyncOp_DeleteAsyncOp(op);
        op = NULL;
        err = QUIB_E_OUT_OF_MEMORY;
    }
    CastrelUnlockHandleState(record);
    if (op != NULL) {
        CastrelAsyncOp_StartAsyncOp(op);
    }
    return err;
}

}  // namespace

QuibHandle QuibVM_Fork(QuibHandle vmHandle, const char *configFileName, const char *secondString,
                       int32 options, QuibHandle unused, QuibEventProc callback, void *clientData)
{
    (void)unused;
    QUIB_LOG("QuibVM_Fork. cfgFileName = %s\n", configFileName != NULL ? configFileName : "");
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    QuibError err = StartFork(vmHandle, configFileName, secondString, options, job);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

QuibHandle QuibVM_ConsolidateDisks(QuibHandle vmHandle, int32 options, QuibEventProc callback,
                                   void *clientData)
{
    QUIB_LOG("QuibVM_ConsolidateDisks. options = %d\n", options);
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op = NewConsolidateOp(vm, options, job, &err);
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void CastrelExecuteConsolidateSnapshot(CastrelAsyncOp *op)
{
    if (op->vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    SnapshotError snapErr =
        Snapshot_Consolidate(op->vm->ruxFileName, NULL, op->vm->keyRing, NULL, NULL);
    QuibError err = CastrelCloneLibraryResult(op, snapErr);
    if (err == QUIB_OK) {
        QUIB_LOG("CastrelExecuteConsolidateSnapshot. Call Reload\n");
        err = CastrelReloadVMAfterSnapshotOp(op->vm);
    }
    CastrelAsyncOp_FinishAsyncOp(err, op);
}
