// VM handles: the record, its operations table, opening a VM (reuse of an open handle,
// delayed opens, the new handle), its DUDO context and subscriptions, the end of the open,
// the cached power state and the dispatcher of the VM's DUDO changes.
#include "castrelVM.h"
#include "castrelVMProperties.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHotDevice.h"
#include "castrelVMEvents.h"
#include "castrelVMLifecycle.h"
#include "castrelVMPowerOps.h"
#include "castrelVMQuestions.h"
#include "castrelClientMetaData.h"
#include "castrelFile.h"
#include "castrelGuestLogin.h"
#include "castrelHandlesInt.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMFaultTolerance.h"
#include "castrelPropertyList.h"
#include "castrelUsb.h"
#include "castrelVMDevices.h"
#include "crypto.h"
#include "keySafe.h"
#include "snapshotQuery.h"
#include "vm_assert.h"

namespace {

// Both tables start zeroed, and a table counts as filled once base.freeTypeState is set.
// CastrelAllocateVMHandle fills gDefaultOps on first need, while gLocalOps is handed out writable
// by CastrelVMLocalOps. Records point at the base member inside these globals, and
// CastrelGetVMBackEndOps recognises a table by that address.
CastrelVMOps gLocalOps;
CastrelVMOps gDefaultOps;

// The signature behind the untyped pointers given to Dudo_RegisterCallback. CastrelVMDUDOCallback
// casts them back to this type, so a function registered on a VM's context has to match it
// exactly.
typedef void (*CastrelVMPathCallback)(CastrelVM *vm, DudoUpdateInfo *changes);

// strdup must not be given NULL, and optional arguments may be NULL. The caller owns the copy.
char *CopyOrNull(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

// Finishes every operation still delayed on list: a delayed open's job gets error.
void DropDelayedOps(CastrelAsyncOp **list, QuibError error)
{
    // The list is emptied before the first job finishes, so whatever a job's callback sets off
    // sees an empty list and not operations that are about to be deleted.
    CastrelAsyncOp *op = list[0];
    list[0] = list[1] = NULL;
    while (op != NULL) {
        // The successor is read first because both branches below give up op.
        CastrelAsyncOp *next = op->next;
        op->next = NULL;
        // A delayed open is a placeholder with no work or completion function, so its job is
        // finished here with handle 0 as the result and the placeholder is then deleted. Other
        // operations end through the normal finish path.
        if (op->asyncOpType == QUIB_COMMAND_OPEN_VM) {
            QuibJob_FinishWithHandleResult(op->jobHandle, 0, error, JOB_RESULT_HANDLE, 0);
            CastrelAsyncOp_DeleteAsyncOp(op);
        } else {
            CastrelAsyncOp_FinishAsyncOp(error, op);
        }
        op = next;
    }
}

QuibError SetEmptyString(QuibPropertyList *cache, int32 id)
{
    return QuibPropertyList_SetString(cache, id, "");
}

// A placeholder (code 47) recording the open's arguments; NULL when memory is short.
CastrelAsyncOp *NewDelayedOpen(QuibHandle hostHandle, const char *path, uint32 options,
                               const char *textArg, int32 intArg, void *ptrArg,
                               QuibHandle propertyList, QuibHandle job)
{
    // The two NULL functions mark an operation that is never started as such: it is replayed by
    // the QuibVM_OpenImpl overload that takes a placeholder. ptrArg travels as opData, where that
    // overload reads it back.
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_OPEN_VM, NULL, NULL, ptrArg, NULL, job);
    if (op == NULL) {
        return NULL;
    }
    // Slots 0-3 are released by the engine (path, text, host, property list); the options
    // and the integer ride in fields a placeholder never uses otherwise.
    op->slots[0].text = strdup(path);
    op->slots[1].text = CopyOrNull(textArg);
    op->slots[2].handle = hostHandle;
    // The placeholder may outlive the call that made it, so it holds its own reference to the
    // host, and below to the property list.
    Quib_AddRefHandle(hostHandle);
    op->slots[3].handle = propertyList;
    Quib_AddRefHandle(propertyList);
    op->runDelayedMask = options;
    op->ticks = intArg;
    return op;
}

// Records the open's arguments in a placeholder and delays it on list.
QuibError DelayOpen(CastrelAsyncOp **list, uint32 mask, QuibHandle hostHandle, const char *path,
                    uint32 options, const char *textArg, int32 intArg, void *ptrArg,
                    QuibHandle propertyList, QuibHandle job)
{
    CastrelAsyncOp *op =
        NewDelayedOpen(hostHandle, path, options, textArg, intArg, ptrArg, propertyList, job);
    // Nothing was queued in this case, so the job still belongs to the caller, who must finish it
    // with the error.
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    QuibAsyncOp_DelayOp(list, op, mask);
    return QUIB_OK;
}

// Step 4 of the open: an open of a path whose previous handle is going runs once it went.
// FALSE when no such handle is there (any handle of the path with dyingOnly FALSE).
bool DelayBehindGoingHandle(QuibHandle hostHandle, const char *path, Bool dyingOnly,
                            uint32 options, const char *textArg, int32 intArg, void *ptrArg,
                            QuibHandle propertyList, QuibHandle job, QuibError *outErr)
{
    // The placeholder is built before it is known to be needed, because
    // CastrelDelayUntilHandleGoes takes the finished operation along with the path it looks for.
    CastrelAsyncOp *op =
        NewDelayedOpen(hostHandle, path, options, textArg, intArg, ptrArg, propertyList, job);
    if (op == NULL) {
        *outErr = QUIB_E_OUT_OF_MEMORY;
        // Returning true with an error set stops the caller from going on to allocate a new
        // handle. The caller tells "queued" from "failed" by outErr alone.
        return true;
    }
    if (CastrelDelayUntilHandleGoes(hostHandle, path, dyingOnly, op,
                                    CASTREL_DELAY_OLDER_HANDLE_GOING)) {
        return true;
    }
    // No handle stood in the way, so the placeholder is dropped and the caller opens the path now,
    // with its original arguments.
    CastrelAsyncOp_DeleteAsyncOp(op);
    return false;
}

// One row of the table below. The path is relative to the context's current path, which must
// therefore be the VM's own node whenever rows are registered or unregistered.
struct Subscription {
    const char *path;
    uint32 kind;
    CastrelVMPathCallback callback;
};

// CastrelVMFinishDUDOMount registers the rows from top to bottom and stops at the first failure.
// Several paths share a callback, so a row is identified by its path, and UnsubscribeVM looks the
// callback up by that path.
const Subscription kSubscriptions[] = {
    {"", 2, CastrelVMRootChangeCallback},
    {"rux/execState/val", 3, CastrelVMPowerStateChangeCallback},
    {"rux/guestTools/runningStatus", 2, CastrelVMPowerStateChangeCallback},
    {"rux/ft", 3, CastrelVMFaultToleranceDUDOCallback},
    {"msg/event/#/type", 3, CastrelVMMsgEventCallback},
    {"msg", 3, CastrelVMMsgChangeCallback},
    {"status/busy/progress", 3, CastrelVMMsgProgressCallback},
    {"mks/msg/event/#/type", 3, CastrelVMMsgEventCallback},
    {"mks/msg", 3, CastrelVMMsgChangeCallback},
    {"rux/usbDev", 7, CastrelVMUSBDeviceCallback},
    {"rux/runtimeState/dev/#_memory/class/memory/hotadd", 3, CastrelVMHotAddMemoryCallback},
};

// The subscriptions of the VM's context, in the order they go at the final release.
const char *const kReleasedSubscriptions[] = {
    "",           "rux/execState/val", "rux/guestTools/runningStatus",
    "rux/ft",     "msg/event/#/type",  "mks/msg/event/#/type",
    "msg",        "mks/msg",           "status/busy/progress",
    "rux/usbDev",
};

void UnsubscribeVM(CastrelHandleState *record)
{
    // A record that never got a DUDO path or context has nothing registered. Setting the current
    // path comes last in the test because it needs both, and the relative paths below depend on
    // it.
    if (record == NULL || record->dudoPath == NULL || record->dudoContext == NULL ||
        Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) < 0) {
        return;
    }
    for (const char *path : kReleasedSubscriptions) {
        for (const Subscription &s : kSubscriptions) {
            if (strcmp(s.path, path) == 0) {
                // The callback is passed along with the path so that both match what was
                // registered. Taking it from kSubscriptions keeps the pair the same in both
                // places.
                Dudo_UnregisterCallback(record->dudoContext, path, (void *)s.callback);
            }
        }
    }
}

// Ends the connection to the running VM and forgets what depended on it. The power bits and the
// session key are cleared even when no socket was open, and a second call finds NULL members.
void CloseVMSocket(CastrelVMRuntimeState *runtime)
{
    if (runtime->automationAsyncSocket != NULL) {
        QUIB_LOG("QuibVM_FinalRelease: Close VM socket.\n");
        AsyncSocket_Close(runtime->automationAsyncSocket);
        runtime->automationAsyncSocket = NULL;
    }
    runtime->powerState &= ~(CASTREL_VM_POWERED_ON | CASTREL_VM_CONFIRMED_RUNNING);
    CryptoKey_Free(runtime->sessionKey);
    runtime->sessionKey = NULL;
}

// Drops the VM's device handles. Those in devices are deleted from the handle table as well as
// released, while those in extraDevices and removedDevices only lose the reference held here.
// Pointers and counts are zeroed, so a repeated call does nothing.
void ReleaseDevices(CastrelVM *vm)
{
    for (uint32 i = 0; i < vm->numDevices; i++) {
        CastrelDeleteHandle(vm->devices[i]);
        Quib_ReleaseHandle(vm->devices[i]);
    }
    free(vm->devices);
    vm->devices = NULL;
    vm->numDevices = 0;
    for (CastrelHandleArray *array : {&vm->extraDevices, &vm->removedDevices}) {
        for (uint32 i = 0; i < array->count; i++) {
            Quib_ReleaseHandle(array->handles[i]);
        }
        free(array->handles);
        array->handles = NULL;
        array->count = 0;
    }
}

// The final release of a VM record. A working copy shares its source's connection and keys
// and leaves them alone.
void QuibVM_FinalRelease(void *state)
{
    CastrelVM *vm = (CastrelVM *)state;
    if (quibLogLevel > 8) {
        QUIB_LOG("QuibVM_FinalRelease 0x%p\n", state);
    }
    // The handle goes: waiting hot-device jobs end, and their DUDO callback with them.
    CastrelVMAbandonHotDeviceOps(vm, QUIB_E_VM_NOT_RUNNING);
    CastrelHandleState *record = vm->vmHandleState;
    // The subscriptions go before any member is freed, since their callbacks receive this vm.
    UnsubscribeVM(record);
    if (record != NULL && record->isWorkingCopy) {
        CastrelVMRemoveSetConfigCmd(record);
    }
    // Opens that were waiting for this handle's own open are told it was cancelled. The pending
    // open below gets the same error, and the reference held through pendingOpenJob is dropped
    // with it.
    DropDelayedOps(vm->delayedOps, QUIB_E_CANCELLED);
    if (vm->pendingOpenJob != 0) {
        QuibJob_FinishWithHandleResult(vm->pendingOpenJob, 0, QUIB_E_CANCELLED, JOB_RESULT_HANDLE,
                                       0);
        Quib_ReleaseHandle(vm->pendingOpenJob);
    }
    // A VM without a record counts as no working copy, so its own connection and keys are
    // released.
    bool workingCopy = record != NULL && record->isWorkingCopy;
    if (!workingCopy) {
        // This is ownRuntime and not ruxConnection, because ruxConnection may point at a runtime
        // belonging to another VM record. The message and credential members of ownRuntime are
        // freed further down for working copies too.
        CloseVMSocket(&vm->ownRuntime);
        KeySafeUserRing_Destroy(vm->keyRing);
        CryptoKey_Free(vm->vmKey);
    }
    vm->mountFlags &= ~(CASTREL_VM_MOUNT_PIPE_ATTACHED | CASTREL_VM_MOUNT_BY_HOST_SERVICES);
    ReleaseDevices(vm);
    Quib_ReleaseHandle(vm->powerOnPropertyList);
    vm->powerOnPropertyList = 0;
    CastrelVMFreeMessageRecords(&vm->ownRuntime);
    CastrelWipeCredential(&vm->ownRuntime.credential);
    free(vm->ownRuntime.message);
    free(vm->ownRuntime.lastUIMessageId);
    free(vm->ownRuntime.lastUIMessageText);
    if (vm->snapshotInfo != NULL) {
        Snapshot_FreeSnapshotInfo(vm->snapshotInfo);
    }
    free(vm->configDictText);
    free(vm->vmsdDictText);
    free(vm->resourceGroup);
    free(vm->preOpenedDUDOPath);
    free(vm->ruxFileName);
    free(vm);
}

}  // namespace

// Clears the table and then copies the base operations from the VM handle type.
// QuibVM_InitHandleType must have filled that type first: otherwise base.freeTypeState stays NULL
// and CastrelAllocateVMHandle takes the table for an unfilled one.
void CastrelVMInitOps(CastrelVMOps *ops)
{
    *ops = CastrelVMOps();
    ops->base = CastrelGetHandleTypeInfo(CASTREL_HANDLE_TYPE_VM)->ops;
}

// Finds the full table by comparing the address of the record's base operations with the two
// globals. The result is NULL for a record that uses some other table, such as the handle type's
// own, so callers must check it.
const CastrelVMOps *CastrelGetVMBackEndOps(const CastrelHandleState *record)
{
    const CastrelHandleOps *ops = CastrelGetVMOps(record);
    if (ops == &gLocalOps.base) {
        return &gLocalOps;
    }
    return ops == &gDefaultOps.base ? &gDefaultOps : NULL;
}

CastrelVMOps *CastrelVMLocalOps(void)
{
    return &gLocalOps;
}

// Fills the VM entries in the shared handle type table. This has to run before CastrelVMInitOps,
// which copies the table by value: a later change here would not reach a copy already made.
void QuibVM_InitHandleType(void)
{
    CastrelHandleOps *ops = &CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_VM)->ops;
    ops->freeTypeState = QuibVM_FinalRelease;
    QuibVM_InitPropertyOps(ops);
    ops->initWorkingCopy = QuibVM_InitWorkingCopy;
    ops->discardWorkingCopy = QuibVM_DiscardWorkingCopy;
    ops->commitWorkingCopy = QuibVM_Save;
    ops->reloadState = QuibVM_ReloadStateOfHandle;
    ops->disconnect = QuibVM_DisconnectVM;
}

// Resolves a handle to its VM, or NULL when it is no VM handle. outRecord is optional and is set
// to NULL on failure too, so it can be tested in place of the result.
CastrelVM *CastrelVMOfHandle(QuibHandle vmHandle, CastrelHandleState **outRecord)
{
    void *state = NULL;
    CastrelHandleState *record = CastrelSDKGetHandleState(vmHandle, CASTREL_HANDLE_TYPE_VM, &state);
    if (outRecord != NULL) {
        *outRecord = record;
    }
    return record != NULL ? (CastrelVM *)state : NULL;
}

// Common start of a VM operation. There are three outcomes: 0 when no job could be made, a job
// already finished with an error and *outVM NULL, or a live job with *outVM set. Callers must test
// *outVM and, when it is NULL, return the job without touching it. outRecord is left unwritten in
// the first case.
QuibHandle CastrelVMStartJob(QuibHandle vmHandle, QuibEventProc callback, void *clientData,
                             CastrelVM **outVM, CastrelHandleState **outRecord)
{
    *outVM = NULL;
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    *outVM = CastrelVMOfHandle(vmHandle, outRecord);
    if (*outVM == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
    }
    return job;
}

QuibHandle QuibVM_OpenEx(QuibHandle hostHandle, const char *path, uint32 options,
                         const char *textArg, int32 intArg, void *ptrArg, QuibHandle propertyList,
                         QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        return 0;
    }
    // Tracing waits until the job exists so that the returned handle can be logged with the
    // arguments. NULL strings are replaced because %s must not be given NULL.
    if (quibApiTraceLevel > 0) {
        char optionsText[1024];
        QuibVMOpenOptionsToString(optionsText, sizeof optionsText, options);
        QUIB_API_TRACE("QuibVM_OpenEx", "(%d, %s, %s, %s, %d, %p, %d, %p, %p) = %d", hostHandle,
                       path != NULL ? path : "(null)", optionsText,
                       textArg != NULL ? textArg : "(null)", intArg, ptrArg, propertyList,
                       (void *)callback, clientData, job);
    }
    return QuibVM_OpenImpl(hostHandle, path, options, textArg, intArg, ptrArg, propertyList, job);
}

QuibHandle QuibVM_Open(QuibHandle hostHandle, const char *path, QuibEventProc callback,
                       void *clientData)
{
    return QuibVM_OpenEx(hostHandle, path, 0, NULL, 0, NULL, 0, callback, clientData);
}

QuibHandle QuibVM_OpenWithProperties(QuibHandle hostHandle, const char *path, uint32 options,
                                     QuibHandle propertyList, QuibEventProc callback,
                                     void *clientData)
{
    return QuibVM_OpenEx(hostHandle, path, options, NULL, 0, NULL, propertyList, callback,
                         clientData);
}

namespace {

// Step 3 of the open: the open of a VM that already has a live handle.
QuibError JoinOpenVM(QuibHandle found, QuibHandle hostHandle, const char *path, uint32 options,
                     const char *textArg, int32 intArg, void *ptrArg, QuibHandle propertyList,
                     QuibHandle job, Bool *outHandedOn)
{
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(found, &record);
    if (vm == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    // This test comes before any reference is taken, so the early return has nothing to undo and
    // the caller finishes the job with the error.
    if (options & QUIB_VMOPEN_FAIL_ON_EXISTING_VM) {
        return QUIB_E_VM_ALREADY_LOADED;
    }
    // A job's lock comes before a VM's (a job's result is the VM): its reference is taken
    // before the VM is locked.
    Quib_AddRefHandle(job);
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    // Another open of this VM is still running. This one waits on the VM's list, and
    // CastrelVMFinishOpen runs it again when the first ends. If it cannot be queued, outHandedOn
    // stays FALSE and the error goes back to the caller.
    if (vm->pendingOpenJob != 0) {
        err = DelayOpen(vm->delayedOps, CASTREL_DELAY_OPEN_IN_PROGRESS, hostHandle, path, options,
                        textArg, intArg, ptrArg, propertyList, job);
        *outHandedOn = err == QUIB_OK;
        CastrelUnlockHandleState(record);
        Quib_ReleaseHandle(job);
        return err;
    }
    // From here the VM owns the outcome of the job: CastrelVMFinishOpen finishes it and drops the
    // job reference taken above.
    vm->pendingOpenJob = job;
    Quib_AddRefHandle(found);  // the open's reference, dropped by CastrelVMFinishOpen
    *outHandedOn = TRUE;
    // The connection is looked up through ruxConnection, which may be shared. Only a VM with
    // neither a socket nor a DUDO context needs the message pipe opened. With either one present
    // the open ends at once, successfully.
    bool connected = vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
    if (!connected && record->dudoContext == NULL) {
        CastrelAsyncOp *op =
            CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_DELIVER_EVENTS, CastrelVMOpenMessagePipe,
                                        CastrelAsyncOp_GenericCompletion, vm->host, vm, 0);
        if (op != NULL) {
            // The lock is given up before the operation starts, so its work does not run under
            // this function's hold on the VM.
            CastrelUnlockHandleState(record);
            CastrelAsyncOp_StartAsyncOp(op);
            return QUIB_OK;
        }
        err = QUIB_E_FAIL;
    }
    CastrelUnlockHandleState(record);
    // Also reached with QUIB_E_FAIL when no operation could be allocated. The job is finished
    // here, so the function still returns QUIB_OK: an error would make the caller finish the same
    // job a second time.
    CastrelVMFinishOpen(vm, err);
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_OpenImpl(QuibHandle hostHandle, const char *path, uint32 options,
                           const char *textArg, int32 intArg, void *ptrArg, QuibHandle propertyList,
                           QuibHandle job)
{
    // Bad arguments do not make the call return 0. The job is finished with the error and
    // returned, so the caller learns of it in the same way as of a later failure.
    if (path == NULL) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL),
                                       JOB_RESULT_HANDLE, 0);
        return job;
    }
    if (!Quib_IsValidString(path) || (textArg != NULL && !Quib_IsValidString(textArg))) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL),
                                       JOB_RESULT_HANDLE, 0);
        return job;
    }
    CastrelHandleState *host = CastrelSDKGetHandleState(hostHandle, CASTREL_HANDLE_TYPE_HOST, NULL);
    if (host == NULL || host->typeState == NULL) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL),
                                       JOB_RESULT_HANDLE, 0);
        return job;
    }
    // Not mounting is the default, and it is turned into an explicit flag. Running this again on
    // options saved in a placeholder changes nothing.
    if (!(options & QUIB_VMOPEN_MOUNT_VM_IN_DUDO)) {
        options |= QUIB_VMOPEN_DONT_MOUNT_IN_DUDO;
    }
    // When a caller passes both flags, disabling wins.
    if (options & QUIB_VMOPEN_DISABLE_MSG_AUTOANSWER) {
        options &= ~QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER;
    }
    // Server hosts have no VM handles. CastrelAllocateVMHandle refuses them as well, but testing
    // here gives the job QUIB_E_NOT_SUPPORTED instead of the QUIB_E_TOO_MANY_HANDLES reported when
    // allocation returns NULL.
    if (CastrelHost_GetHostType(host) == QUIB_HOSTTYPE_SERVER) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, NULL),
                                       JOB_RESULT_HANDLE, 0);
        return job;
    }
    // The host stays locked from the path lookup until the new handle carries its config path, so
    // two opens of one path that reach this point together do not both find nothing and create a
    // handle each. The lock order is host, then VM.
    CastrelLockHandleState(host);
    QuibError err = QUIB_OK;
    Bool handedOn = FALSE;
    CastrelVM *newVM = NULL;
    // With this option set, a live handle is not joined. dyingOnly below then becomes FALSE, so
    // the open waits for any handle of the path to go, not just for one already going.
    bool openOnce = (Quib_GetGlobalOptions() & 0x400) != 0;
    QuibHandle found = 0;
    if (!openOnce && Quib_GetExistingHandleForPathName(hostHandle, path, CASTREL_PATH_KIND_CONFIG,
                                                       CASTREL_HANDLE_TYPE_VM, &found)) {
        err = JoinOpenVM(found, hostHandle, path, options, textArg, intArg, ptrArg, propertyList,
                         job, &handedOn);
        // Drops the lookup's reference. JoinOpenVM added its own where the open goes on.
        Quib_ReleaseHandle(found);
    } else if (DelayBehindGoingHandle(hostHandle, path, !openOnce, options, textArg, intArg,
                                      ptrArg, propertyList, job, &err)) {
        handedOn = err == QUIB_OK;
    } else if (CastrelHandleState *record = CastrelAllocateVMHandle(host, &newVM)) {
        Quib_AddRefHandle(job);  // before the VM's lock, as above
        CastrelLockHandleState(record);
        newVM->ruxFileName = strdup(path);
        // The path is normalised before it is recorded, so /vms//box.rux is stored as /vms/box.rux
        // both in the VM and as the handle's config path.
        QuibRemoveDoubleSlashes(newVM->ruxFileName);
        newVM->openOptions = options;
        // Setting this before the VM is unlocked makes a second open of the path queue behind this
        // one in JoinOpenVM.
        newVM->pendingOpenJob = job;
        newVM->preOpenedDUDOPath = CopyOrNull(textArg);
        newVM->ownRuntime.powerState = CASTREL_VM_POWERED_OFF;
        CastrelHandleTable_SetConfigPath(record, strdup(newVM->ruxFileName));
        CastrelAsyncOp *op =
            CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_DELIVER_EVENTS, CastrelVMOpenedOnHost,
                                        CastrelAsyncOp_GenericCompletion, newVM->host, newVM, 0);
        CastrelUnlockHandleState(record);
        if (op == NULL) {
            err = QUIB_E_FAIL;
        } else {
            // The property list goes along with the operation under its own reference, as the
            // caller may release its handle once this function returns.
            op->propertyListHandle = propertyList;
            Quib_AddRefHandle(propertyList);
            handedOn = TRUE;
            // Both locks are released before the operation starts. The job is now finished through
            // CastrelVMFinishOpen, so the function returns without reaching the error handling
            // below.
            CastrelUnlockHandleState(host);
            CastrelAsyncOp_StartAsyncOp(op);
            return job;
        }
    } else {
        err = QUIB_E_TOO_MANY_HANDLES;
    }
    CastrelUnlockHandleState(host);
    if (err != QUIB_OK) {
        QUIB_LOG_ERROR(err, NULL);
        // A new VM already holds the job in pendingOpenJob, so CastrelVMFinishOpen must finish it
        // and drop the references to job and handle. Without a new VM the job was not handed on,
        // and it is finished directly.
        if (newVM != NULL) {
            CastrelVMFinishOpen(newVM, err);
        } else {
            QuibJob_FinishWithHandleResult(job, 0, err, JOB_RESULT_HANDLE, 0);
        }
    }
    (void)handedOn;
    return job;
}

// Replays a delayed open from the start, with the checks and the path lookup made afresh, as the
// situation may have changed while it waited. The original job is reused, so the caller's callback
// reports the final result. The fields mirror those NewDelayedOpen filled.
void QuibVM_OpenImpl(CastrelAsyncOp *placeholder)
{
    QuibVM_OpenImpl(placeholder->slots[2].handle, placeholder->slots[0].text,
                    placeholder->runDelayedMask, placeholder->slots[1].text, placeholder->ticks,
                    placeholder->opData, placeholder->slots[3].handle, placeholder->jobHandle);
}

CastrelHandleState *CastrelAllocateVMHandle(CastrelHandleState *hostState, CastrelVM **outVM)
{
    CastrelHost *host = hostState != NULL ? (CastrelHost *)hostState->typeState : NULL;
    if (host == NULL) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        return NULL;
    }
    if (host->hostType == QUIB_HOSTTYPE_SERVER) {
        QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, "host type %d has no VM handles", host->hostType);
        return NULL;
    }
    CastrelVM *vm = (CastrelVM *)calloc(1, sizeof *vm);
    QuibPropertyList *cache = (QuibPropertyList *)calloc(1, sizeof *cache);
    QuibHandle id = 0;
    CastrelHandleState *record =
        vm != NULL && cache != NULL ? CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &id)
                                    : NULL;
    // The handle is requested only when both blocks were allocated, so one test covers the three
    // failures. Freeing a NULL pointer is harmless.
    if (record == NULL) {
        free(vm);
        free(cache);
        return NULL;
    }
    int type = host->hostType;
    // For the types excluded here the record keeps the operations it got from
    // CastrelAllocateHandle, and CastrelGetVMBackEndOps returns NULL for those. Local hosts use
    // gLocalOps once it has been filled and fall back to gDefaultOps until then.
    if (type != 5 && type != 6 && type != 7 && type != QUIB_HOSTTYPE_QANT_SERVER) {
        bool local = type == QUIB_HOSTTYPE_TRESTLE || type == QUIB_HOSTTYPE_DROVER;
        if (gDefaultOps.base.freeTypeState == NULL) {
            CastrelVMInitOps(&gDefaultOps);
        }
        record->ops =
            local && gLocalOps.base.freeTypeState != NULL ? &gLocalOps.base : &gDefaultOps.base;
    }
    QuibPropertyList_Initialize(cache);
    record->propertyCache = cache;
    // A new VM starts with its own runtime as the connection. Code that reads power state or the
    // socket goes through this pointer and so needs no NULL test for such a VM.
    vm->ruxConnection = &vm->ownRuntime;
    vm->vmHandleState = record;
    vm->host = host;
    vm->snapshotTreeStamp = -1;
    record->typeState = vm;
    record->hostHandle = hostState->handleId;
    Quib_AddRefHandle(hostState->handleId);
    CastrelVMResetToolsProperties(vm);
    // The host is referenced twice, once as hostHandle and once as parent. Each field stands for
    // its own reference.
    if (record->parent == NULL) {
        record->parent = hostState;
        Quib_AddRefHandle(hostState->handleId);
    }
    *outVM = vm;
    return record;
}

// Puts the cached guest properties back to their starting values: empty texts and fixed integers.
// It runs for a new VM and again when a power state read finds the VM not powered on, so values
// from an earlier run do not linger. The first failure skips the remaining writes and is returned.
QuibError CastrelVMResetToolsProperties(CastrelVM *vm)
{
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL || record->propertyCache == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibPropertyList *cache = record->propertyCache;
    QuibError err = QuibPropertyList_SetInteger(cache, 152, 1);
    static const int32 kEmpty[] = {4511, 4500};
    for (int32 id : kEmpty) {
        if (err == QUIB_OK) {
            err = SetEmptyString(cache, id);
        }
    }
    if (err == QUIB_OK) {
        err = QuibPropertyList_SetInteger(cache, 4501, 0);
    }
    static const int32 kGuestTexts[] = {4505, 4506, 4507, 4509, 4508, 4525};
    for (int32 id : kGuestTexts) {
        if (err == QUIB_OK) {
            err = SetEmptyString(cache, id);
        }
    }
    return err;
}

QuibError CastrelVMLoadFromFile(CastrelHandleState *record, CastrelVM *vm)
{
    (void)vm;
    xmlNodePtr group = NULL;
    QuibError err = CastrelFile_GetValueGroup(record->xmlFile, NULL, "VM", 0, &group);
    if (err != QUIB_OK) {
        return err;
    }
    record->xmlNode = group;
    // Metadata that is already loaded is refreshed in place, so a metadata handle given out
    // earlier keeps its value. Only the first load creates one.
    if (record->metadataHandle != 0) {
        return QuibMetaData_Reload(record->metadataHandle, record->xmlFile, group);
    }
    return QuibMetaData_Load(record->xmlFile, group, record, &record->metadataHandle);
}

// Points the record at its DUDO node and prepares the context. It can be called again: an
// unchanged path is kept, and an existing context is reused rather than cloned a second time.
// Subscriptions are left to CastrelVMFinishDUDOMount, which needs the path and context set here.
QuibError CastrelVMSetDUDOPath(CastrelHandleState *record, CastrelVM *vm, const char *dudoPath)
{
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    if (record->dudoPath == NULL || strcmp(record->dudoPath, dudoPath) != 0) {
        free(record->dudoPath);
        record->dudoPath = strdup(dudoPath);
    }
    if (record->dudoContext == NULL) {
        if (vm->host == NULL || vm->host->dudoContext == NULL ||
            Dudo_CloneCtx(vm->host->dudoContext,
                          DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH,
                          &record->dudoContext) < 0) {
            // Left NULL after a failure, so a later call tries the clone again.
            record->dudoContext = NULL;
            err = QUIB_E_DUDO;
        } else {
            Dudo_PollRegister(record->dudoContext, Quib_GetGlobalEventLoopClass());
        }
    }
    // The clone brings the host's callback settings and current path with it, so both are
    // replaced. The callback context is the handle's number and not a pointer, which lets
    // CastrelVMDUDOCallback notice that the handle has gone or its slot was reused.
    if (err == QUIB_OK && (Dudo_SetCtxParam(record->dudoContext, DUDO_P_CALLBACK_FN,
                                            (uintptr_t)CastrelVMDUDOCallback) < 0 ||
                           Dudo_SetCtxParam(record->dudoContext, DUDO_P_CALLBACK_CTX,
                                            (uintptr_t)record->handleId) < 0 ||
                           Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) < 0)) {
        err = QUIB_E_DUDO;
    }
    CastrelUnlockHandleState(record);
    return err;
}

QuibError CastrelVMFinishDUDOMount(CastrelHandleState *record, CastrelVM *vm,
                                   Bool *outBackLinkSaveStarted)
{
    if (outBackLinkSaveStarted != NULL) {
        *outBackLinkSaveStarted = FALSE;
    }
    if (vm->mountFlags & CASTREL_VM_MOUNT_NO_DUDO) {
        return QUIB_OK;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    Dudo_SetCurrentPath(record->dudoContext, record->dudoPath);
    for (const Subscription &s : kSubscriptions) {
        if (Dudo_RegisterCallback(record->dudoContext, s.path, s.kind, (void *)s.callback) < 0) {
            err = QUIB_E_DUDO;
            break;
        }
        // The subscription reports later changes, so the present state is read once, straight
        // after registering.
        if (s.callback == CastrelVMFaultToleranceDUDOCallback) {
            CastrelVMFaultToleranceStateCallback(record, vm);
        }
    }
    // A temporary mount skips the device subscription, the power state and the device list.
    // Otherwise the state is read after the subscriptions are in place, so a change made in
    // between is reported and not missed.
    if (err == QUIB_OK && !(vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT)) {
        if (Dudo_RegisterCallback(record->dudoContext, "rux/cfgState/val/dev", 3,
                                  (void *)CastrelVMCfgStateDeviceChangeCallback) < 0) {
            err = QUIB_E_DUDO;
        } else {
            QuibVM_ReadVMPowerState(vm);
            err = QuibVM_UpdateDevices(vm);
        }
    }
    if (err == QUIB_OK && (vm->openOptions & QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM)) {
        const char *xmlPath = CastrelHandleGetFileName(record);
        QUIB_LOG("CastrelVMSetConfigToXMLBackLink. xmlFilePathName = %s\n",
                 xmlPath != NULL ? xmlPath : "(null)");
        // Cleared before the attempt, so the link is written at most once for the open, whatever
        // the result.
        vm->openOptions &= ~QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM;
        if (xmlPath != NULL) {
            err = CastrelVMSetXMLPath(vm, xmlPath);
        }
    }
    CastrelUnlockHandleState(record);
    return err;
}

// Ends an open, whether it succeeded or failed. The job and the waiting opens are detached under
// the lock and handled after it is released, so job callbacks and replayed opens can lock the VM
// themselves. With no pending job, neither a job nor a handle reference is released.
void CastrelVMFinishOpen(CastrelVM *vm, QuibError error)
{
    CastrelHandleState *record = vm->vmHandleState;
    CastrelLockHandleState(record);
    vm->openOptions &= ~QUIB_VMOPEN_NO_CONNECT;
    QuibHandle job = vm->pendingOpenJob;
    vm->pendingOpenJob = 0;
    CastrelAsyncOp *delayed[2] = {vm->delayedOps[0], vm->delayedOps[1]};
    vm->delayedOps[0] = vm->delayedOps[1] = NULL;
    CastrelUnlockHandleState(record);
    QuibHandle vmHandle = record->handleId;
    if (job != 0) {
        QuibJob_FinishWithHandleResult(job, vmHandle, error, JOB_RESULT_HANDLE,
                                       error == QUIB_OK ? vmHandle : 0);
        Quib_ReleaseHandle(job);
    }
    // Waiting opens share a handle that opened; after a failure they start afresh once the
    // open's reference is gone.
    if (error == QUIB_OK) {
        // Run before the open's reference is dropped below, so the handle is still alive when the
        // waiting opens look up its path and join it.
        QuibAsyncOp_RunDelayedOps(delayed, CASTREL_DELAY_OPEN_IN_PROGRESS, TRUE);
    }
    if (job != 0) {
        Quib_ReleaseHandle(vmHandle);
    }
    if (error != QUIB_OK) {
        QuibAsyncOp_RunDelayedOps(delayed, CASTREL_DELAY_OPEN_IN_PROGRESS, TRUE);
    }
}

QuibHandle QuibVM_UseDUDOMount(QuibHandle vmHandle, const char *dudoPath, QuibEventProc callback,
                               void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        return 0;
    }
    QuibError err = QUIB_OK;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    if (dudoPath == NULL || !Quib_IsValidString(dudoPath)) {
        err = QUIB_E_INVALID_UTF8_STRING;
    } else if ((vm = CastrelVMOfHandle(vmHandle, &record)) == NULL) {
        err = QUIB_E_INVALID_ARG;
    }
    Bool saveStarted = FALSE;
    if (err == QUIB_OK) {
        CastrelLockHandleState(record);
        // The VM has room for one pending open, so a second is refused here instead of being
        // queued as JoinOpenVM does.
        if (vm->pendingOpenJob != 0) {
            err = QUIB_E_OBJECT_IS_BUSY;
        } else {
            CastrelHandleSetFlags(record, RUXI_CLIENT_SHARES_DUDO_CONTEXT);
            err = CastrelVMSetDUDOPath(record, vm, dudoPath);
            if (err == QUIB_OK) {
                err = CastrelVMFinishDUDOMount(record, vm, &saveStarted);
            }
            if (err == QUIB_OK) {
                // Set only after the mount succeeded, so that a failed mount finishes the job
                // directly below. The two references match what CastrelVMFinishOpen releases when
                // it finds a pending job.
                vm->pendingOpenJob = job;
                Quib_AddRefHandle(job);
                Quib_AddRefHandle(vmHandle);
            }
        }
        CastrelUnlockHandleState(record);
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(err, NULL), JOB_RESULT_HANDLE, 0);
    } else if (!saveStarted) {
        QuibVM_AsyncOpenMessagePipeToVM(vm, TRUE, 0);
    }
    return job;
}

namespace {

// Swaps the last extension of the file name, or adds one. With ".ruxf", /vms/box.v2.rux gives
// /vms/box.v2.ruxf. The result is a heap copy that the caller frees, and *outPath is NULL after an
// error.
QuibError ReplaceExtension(const char *path, const char *extension, char **outPath)
{
    if (outPath == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    }
    *outPath = NULL;
    if (path == NULL || !Quib_IsValidString(path)) {
        return QUIB_E_INVALID_UTF8_STRING;
    }
    std::string text(path);
    size_t slash = text.rfind('/');
    size_t dot = text.rfind('.');
    // A dot before the last slash belongs to a directory. For /vms/a.b/box the dot is at 6 and the
    // slash at 8, so nothing is cut and the result is /vms/a.b/box.ruxf.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        text.erase(dot);
    }
    text += extension;
    *outPath = strdup(text.c_str());
    if (*outPath == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    QuibRemoveDoubleSlashes(*outPath);
    return QUIB_OK;
}

}  // namespace

QuibError QuibVM_GetXMLPath(const char *configPath, char **outPath)
{
    return ReplaceExtension(configPath, ".ruxf", outPath);
}

QuibError QuibVM_ConvertXMLToRUXPath(const char *xmlPath, char **outPath)
{
    return ReplaceExtension(xmlPath, ".rux", outPath);
}

QuibError CastrelVMGetHostTypeOfVm(CastrelVM *vm, int32 *outHostType)
{
    if (vm == NULL || vm->host == NULL || outHostType == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outHostType = vm->host->hostType;
    return QUIB_OK;
}

// Refreshes the cached power state from DUDO. A VM without a context keeps its cached state and
// reports success, so this can be called before the mount. A value that matches none of the known
// words also leaves the state as it was.
QuibError QuibVM_ReadVMPowerState(CastrelVM *vm)
{
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL || record->dudoContext == NULL) {
        return QUIB_OK;
    }
    char value[256];
    if (Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) < 0 ||
        Dudo_Get(record->dudoContext, "rux/execState/val", value, sizeof value) < 0) {
        return QUIB_E_DUDO;
    }
    value[sizeof value - 1] = '\0';
    QUIB_LOG("QuibVM_ReadVMPowerState() got %s from dudo\n", value);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    bool connected = runtime->automationAsyncSocket != NULL;
    // What the connection to the running VM process reported survives the re-read.
    const uint32 reported =
        CASTREL_VM_PAUSED | CASTREL_VM_CONFIRMED_RUNNING | CASTREL_VM_TOOLS_RUNNING;
    // Taken before the assignments below overwrite powerState. For example, a connected VM that is
    // powered on and paused reads "poweredOn": the state becomes CASTREL_VM_POWERED_ON alone, then
    // the paused bit is put back.
    uint32 kept = connected ? runtime->powerState & reported : 0;
    if (strcasecmp(value, "poweredOn") == 0 || strcasecmp(value, "fastSuspended") == 0) {
        runtime->powerState = CASTREL_VM_POWERED_ON;
    } else if (strcasecmp(value, "poweredOff") == 0) {
        // An open socket outweighs the value read: a VM that is still connected counts as powered
        // on.
        runtime->powerState = connected ? CASTREL_VM_POWERED_ON : CASTREL_VM_POWERED_OFF;
    } else if (strcasecmp(value, "suspended") == 0) {
        runtime->powerState = CASTREL_VM_SUSPENDED;
    }
    if (runtime->powerState & CASTREL_VM_POWERED_ON) {
        runtime->powerState |= kept;
    } else {
        // Tools cannot be running in a VM that is off or suspended, so the flag and the cached
        // guest properties are cleared together.
        runtime->powerState &= ~CASTREL_VM_TOOLS_RUNNING;
        CastrelVMResetToolsProperties(vm);
    }
    return QUIB_OK;
}

// Entry point for changes on a VM's context: it resolves the handle number set by
// CastrelVMSetDUDOPath and calls the function registered for the path. Deleted handles are
// accepted in the lookup so that the root callback can still be reached after the last reference
// is gone.
void CastrelVMDUDOCallback(void *handleId, void *perPathCallback, DudoUpdateInfo *changes)
{
    QuibHandle id = (QuibHandle)(uintptr_t)handleId;
    void *state = NULL;
    CastrelHandleState *record = CastrelSDKGetHandleState(
        id, CASTREL_HANDLE_TYPE_VM | CASTREL_LOOKUP_ACCEPT_DELETED, &state);
    CastrelVM *vm = (CastrelVM *)state;
    // A reused slot carries another VM: its record no longer points back at this handle.
    if (record == NULL || vm == NULL || vm->vmHandleState != record || record->handleId != id ||
        perPathCallback == NULL) {
        return;
    }
    CastrelVMPathCallback callback = (CastrelVMPathCallback)perPathCallback;
    // A handle in use gets its callback under the VM's lock, so the path callbacks run with the
    // record already locked.
    if (Quib_GetHandleRefCount(id) > 0) {
        CastrelLockHandleState(record);
        callback(vm, changes);
        CastrelUnlockHandleState(record);
        return;
    }
    // With no references left, only the root callback matters, and only when some change in the
    // list has action 2. It then receives the whole list once, from its head, without the lock.
    if (callback != CastrelVMRootChangeCallback) {
        return;
    }
    for (DudoUpdateInfo *change = changes; change != NULL; change = change->next) {
        if (change->action == 2) {
            CastrelVMRootChangeCallback(vm, changes);
            return;
        }
    }
}

// Calls of the engine into the VM operations that later operations fill.

QuibError QuibVM_ReloadState(CastrelVM *vm)
{
    // Reloading means re-reading the power state here. A NULL vm returns QUIB_OK, as the called
    // function checks for it.
    return QuibVM_ReadVMPowerState(vm);
}
