// Power operations of a VM handle.
#include "castrelVMPowerOps.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "asyncsocket.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelTrestleHost.h"
#include "castrelUIHelper.h"
#include "castrelVMConnect.h"
#include "castrelVMRequests.h"
#include "castrelWorkingCopy.h"
#include "file.h"
#include "locations.h"
#include "log.h"
#include "pollRegistry.h"

namespace {

// A power request is the command header followed by one 32-bit options word, which
// CastrelExecutePowerOpAsyncOp copies in right behind the header.
const uint32 kPowerRequestLength = sizeof(QuibCommandRequestHeader) + sizeof(uint32);
const int32 kPropReadOnly = 107;
// Job property under which CastrelFinishPowerOpAsyncOp saves a failed op's resultMessage.
const int kJobResultUserMessage = 3002;
const char kOpenTool[] = "/usr/bin/open";

// CastrelVMBuildGUIPathName searches this table from the top. With host type 1 the first product
// whose executable exists wins, so the order is a preference.
const CastrelVMGUIProduct kGUIProducts[] = {
    {3, "ombrix"},
    {4, "vmdrover"},
};

// Despite the field's name this is the VM's runtime state: power bits, socket, credentials and
// counters. Callers use the result without a test, so it must be set before a VM gets here.
CastrelVMRuntimeState *Runtime(CastrelVM *vm)
{
    return vm->ruxConnection;
}

// The options lie as raw bytes at the start of opSpecific, hence memcpy instead of a cast that
// would depend on alignment. FinishStopWaiter uses further bytes of the same array for what it has
// seen of a stop.
uint32 OptionsOf(const CastrelAsyncOp *op)
{
    uint32 options;
    memcpy(&options, op->opSpecific, sizeof options);
    return options;
}

void SetOptions(CastrelAsyncOp *op, uint32 options)
{
    memcpy(op->opSpecific, &options, sizeof options);
}

bool HasSocket(CastrelVM *vm)
{
    return Runtime(vm)->automationAsyncSocket != NULL;
}

// The table may be NULL, and so may single procs in it. Callers test both and otherwise fall back
// to the DUDO command or the VM's socket.
const CastrelVMOps *BackEnd(CastrelVM *vm)
{
    return CastrelGetVMBackEndOps(vm->vmHandleState);
}

// The options the VM process gets: a required script runs, and an explicit choice of scripts
// overrides the configured power type.
uint32 NormalisedOptions(uint32 options)
{
    // This test must come first, because it sets the bit the next one looks at. For example
    // REQUIRE_SCRIPTS, DONT_RUN_SCRIPTS and USE_POWERTYPE_CONFIG together become REQUIRE_SCRIPTS
    // and RUN_SCRIPTS: the first step swaps the run bits, the second then drops the configured
    // type.
    if (options & QUIB_VMPOWEROP_REQUIRE_SCRIPTS) {
        options = (options | QUIB_VMPOWEROP_RUN_SCRIPTS) & ~(uint32)QUIB_VMPOWEROP_DONT_RUN_SCRIPTS;
    }
    if (options & (QUIB_VMPOWEROP_RUN_SCRIPTS | QUIB_VMPOWEROP_DONT_RUN_SCRIPTS)) {
        options &= ~(uint32)QUIB_VMPOWEROP_USE_POWERTYPE_CONFIG;
    }
    return options;
}

// Adds bits and keeps the old ones: a suspended VM is SUSPENDED, POWERING_ON and RESUMING at once.
// A failed start therefore gets back to plain suspended by clearing the two new bits. Setting them
// twice, as the public call and the op's execution do, changes nothing.
void SetPoweringOn(CastrelVM *vm)
{
    CastrelVMRuntimeState *runtime = Runtime(vm);
    runtime->powerState |= CASTREL_VM_POWERING_ON;
    if (runtime->powerState & CASTREL_VM_SUSPENDED) {
        runtime->powerState |= CASTREL_VM_RESUMING;
    }
}

// The common start of a public power operation: the job and the VM, locked. NULL (the job
// already finished, or none made) when the handle is no VM.
CastrelVM *BeginPowerCall(QuibHandle vmHandle, QuibEventProc callback, void *clientData,
                          QuibHandle *outJob, CastrelHandleState **outRecord)
{
    *outJob = QuibJob_CreateJobWithCallback(callback, clientData);
    if (*outJob == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return NULL;
    }
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, outRecord);
    if (vm == NULL) {
        QuibJob_FinishWithError(*outJob, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return NULL;
    }
    // On success the caller holds this lock and must release *outRecord on each of its paths. When
    // NULL is returned no lock is held.
    CastrelLockHandleState(*outRecord);
    return vm;
}

// Allocates and starts power operation code with its options.
QuibError StartPowerOp(CastrelVM *vm, int32 code, uint32 options, QuibHandle job,
                       CastrelAsyncOpExecuteProc execute)
{
    // When no op can be made the job is left alone and the caller has to finish it. Once the op is
    // started, CastrelFinishPowerOpAsyncOp takes care of the job.
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(code, execute, CastrelFinishPowerOpAsyncOp, vm->host, vm, job);
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    // The options must be stored before the start, since the op's execution and its completion
    // read them back from opSpecific.
    SetOptions(op, options);
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

// Tests the trace level first, so that the options text is not built for nothing. withList is set
// for power-on, the one call here that takes a property list.
void TracePowerCall(const char *name, QuibHandle vmHandle, uint32 options, QuibHandle list,
                    QuibEventProc callback, void *clientData, QuibHandle job, bool withList)
{
    if (quibApiTraceLevel <= 0) {
        return;
    }
    char text[1024];
    QuibPowerOptionsToString(text, sizeof text, options);
    if (withList) {
        QUIB_API_TRACE(name, "(%d, %s, %d, %p, %p) = %d", vmHandle, text, list, (void *)callback,
                       clientData, job);
    } else {
        QUIB_API_TRACE(name, "(%d, %s, %p, %p) = %d", vmHandle, text, (void *)callback, clientData,
                       job);
    }
}

// Writes the VM's "cmd/##" powerOn command in one transaction.
QuibError PowerOnWithDUDO(CastrelAsyncOp *op)
{
    CastrelVM *vm = op->vm;
    CastrelHandleState *record = vm->vmHandleState;
    QUIB_LOG("CastrelVMPowerOnWithDUDO.\n");
    uint32 hostOptions = Quib_GetGlobalOptions();
    if (!(hostOptions &
          (QUIB_HOSTOPTION_START_AS_DAEMON | QUIB_HOSTOPTION_DONT_CREATE_POLL_THREAD))) {
        QuibSetVMProcessArgs(NULL, NULL);
    }
    // The command is written through the VM's DUDO mount. A temporary mount made here can be
    // removed by CastrelDUDOPowerOpCallback once the command has ended.
    if (record->dudoContext == NULL) {
        QuibError err = QuibVMMakeTemporaryDUDOMount(vm);
        if (err != QUIB_OK) {
            return err;
        }
    }
    DudoCtxH ctx = record->dudoContext;
    // From here on each path has to reach Dudo_EndTransaction, so failures are collected in err
    // instead of being returned at once.
    if (Dudo_BeginTransaction(ctx) < 0) {
        return QUIB_E_DUDO;
    }
    QuibError err = QUIB_OK;
    int32 hostType = 0;
    char element[DUDO_PATH_BUF_SIZE];
    // The new element's absolute path. A copy of it goes to op->commandPath, by which
    // CastrelDUDOPowerOpCallback later matches a finished command to the op that wrote it.
    char absolute[DUDO_PATH_BUF_SIZE];
    // The order matters: the VM's path must be current for the restricted mode and the new
    // "cmd/##" element, and that element must be current for "status" and "op", which are relative
    // to it. A host type that cannot be read merely skips the restricted mode, while a failed
    // write of it ends the power-on.
    if (Dudo_SetCurrentPath(ctx, record->dudoPath) < 0) {
        err = QUIB_E_DUDO;
    } else if (CastrelVMGetHostTypeOfVm(vm, &hostType) == QUIB_OK && hostType == 4 &&
               Dudo_SetBool(ctx, "perVmRuxRestrictedMode", TRUE) < 0) {
        err = QUIB_LOG_ERROR(QUIB_E_DUDO, "perVmRuxRestrictedMode");
    } else if (Dudo_NewArrayIndex(ctx, "cmd/##", element) < 0 ||
               Dudo_GetAbsPath(ctx, element, absolute) < 0 ||
               Dudo_SetCurrentPath(ctx, absolute) < 0 ||
               (op->commandPath = strdup(absolute)) == NULL ||
               Dudo_RegisterCallback(ctx, "status", 3, (void *)CastrelDUDOPowerOpCallback) < 0 ||
               Dudo_Set(ctx, "op", "powerOn") < 0) {
        err = QUIB_E_DUDO;
    }
    uint32 options = vm->powerOnOptions;
    std::string variant = "default";
    if (err == QUIB_OK) {
        Bool startPaused = (options & QUIB_VMPOWEROP_START_VM_PAUSED) != 0;
        Bool keepStdio = (options & QUIB_VMPOWEROP_VERBOSE) != 0;
        QUIB_LOG("CastrelVMPowerOnWithDUDO. startPaused = %d\n", (int)startPaused);
        QUIB_LOG("CastrelVMPowerOnWithDUDO. keepStdio = %d\n", (int)keepStdio);
        if (Dudo_SetBool(ctx, "op/powerOn/in/startPaused", startPaused) < 0 ||
            Dudo_SetBool(ctx, "op/powerOn/in/keepStdio", keepStdio) < 0) {
            err = QUIB_E_DUDO;
        }
    }
    if (err == QUIB_OK) {
        // The first match wins: RUN_SCRIPTS beats DONT_RUN_SCRIPTS, and both beat the configured
        // type. With none of the three the variant stays "default".
        if (options & QUIB_VMPOWEROP_RUN_SCRIPTS) {
            QUIB_LOG("CastrelVMPowerOnWithDUDO. soft powerOn\n");
            variant = "soft";
        } else if (options & QUIB_VMPOWEROP_DONT_RUN_SCRIPTS) {
            QUIB_LOG("CastrelVMPowerOnWithDUDO. hard powerOn\n");
            variant = "hard";
        } else if (options & QUIB_VMPOWEROP_USE_POWERTYPE_CONFIG) {
            char configured[64];
            // dudoPath is joined without a separator and so has to end in a slash: "/a/" gives
            // "/a/rux/cfgState/val/powerType/powerOn".
            std::string path = std::string(record->dudoPath) + "rux/cfgState/val/powerType/powerOn";
            if (Dudo_Get(ctx, path.c_str(), configured, sizeof configured) < 0) {
                err = QUIB_E_DUDO;
            } else {
                // Ends the text by hand, so that the string built from it stays inside the buffer
                // even when the value fills it.
                configured[sizeof configured - 1] = '\0';
                variant = configured;
                QUIB_LOG("CastrelVMPowerOnWithDUDO. %s powerOn\n", configured);
            }
        } else {
            QUIB_LOG("CastrelVMPowerOnWithDUDO. default powerOn\n");
        }
    }
    if (err == QUIB_OK && Dudo_Set(ctx, "op/powerOn/in/softOption", variant.c_str()) < 0) {
        err = QUIB_E_DUDO;
    }
    // The writes are kept only if all of them worked. The status callback was registered before
    // this point, so it is in place when the command becomes visible. A failure to end the
    // transaction is reported only when nothing failed earlier, which keeps the first error.
    if (Dudo_EndTransaction(ctx, err == QUIB_OK) < 0 && err == QUIB_OK) {
        err = QUIB_E_DUDO;
    }
    return err;
}

// The error of a failed DUDO power-on command; its message (also handed out in *text) and
// code lie below its status. The questions that came while it ran go with it; a newer
// power-on keeps its own.
QuibError PowerOnCommandError(CastrelVM *vm, DudoCtxH ctx, const char *statusPath,
                              const char *commandPath, std::string *text)
{
    char message[1024] = "";
    int32 code = 0;
    // statusPath is a changed path that ends in "/status/", so the names below are appended
    // without a slash of their own.
    std::string base(statusPath);
    // messageRead keeps an unreadable message apart from an empty one: only a message that was
    // read may refine the error further down.
    bool messageRead = Dudo_Get(ctx, (base + "error/errMsg").c_str(), message, sizeof message) >= 0;
    message[sizeof message - 1] = '\0';
    if (!messageRead) {
        message[0] = '\0';
    }
    *text = message;
    DudoRet codeRet = Dudo_GetInt(ctx, (base + "error/errCode").c_str(), &code);
    // When the code cannot be read, the failure of that read takes its place. It is negative, so
    // it is not mistaken for the initial 0.
    if (codeRet < 0) {
        code = codeRet;
    }
    Log("%s: DUDO reports power op failed for VM %s with error msg = \"%s\" and error code %d.\n",
        "CastrelDUDOPowerOpCallback", vm->ruxFileName != NULL ? vm->ruxFileName : "", message,
        code);
    QuibError err;
    if (code == -57 || code == -44) {
        // For these two codes a posted message outranks the code. QUIB_E_FAIL from this call is
        // taken as nothing specific, and then -57 gives QUIB_E_CANCELLED and -44 QUIB_E_FAIL,
        // unless the error text itself translates to something better. So -57 with an unreadable
        // message ends as QUIB_E_CANCELLED.
        err = CastrelVMGetMsgPostError(vm);
        if (err == QUIB_E_FAIL) {
            err = code == -57 ? QUIB_E_CANCELLED : QUIB_E_FAIL;
            QuibError refined = QUIB_E_FAIL;
            if (messageRead && Quib_TranslateMsgPostError(message, &refined)) {
                err = refined;
            }
        }
    } else if (code == 1 &&
               strstr(message, "Operation failed to change the VM to the expected power state")) {
        // Code 1 would translate as success and be turned into QUIB_E_FAIL below anyway; taking it
        // here adds the log entry.
        err = QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    } else {
        err = Quib_TranslateDUDOError(code);
    }
    // Codes 0-3 translate as success, but the command itself reports an error.
    if (err == QUIB_OK) {
        err = QUIB_E_FAIL;
    }
    CastrelVMClearCommandMessages(vm, commandPath);
    return err;
}

// The lengths are compared first, because text + n - m would otherwise point before the text.
// "status/" has 7 characters and so cannot match the 8 of "/status/".
bool EndsWithNoCase(const char *text, const char *suffix)
{
    size_t n = strlen(text);
    size_t m = strlen(suffix);
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// Finishes the VM's active op of code that waits for the stop (flag 0x200).
void FinishStoppedOp(CastrelVM *vm, int32 code, const char *line)
{
    // FinishStopWaiter sets the flag when it handles the VM's stop, but may have to leave the op
    // active. This finishes such an op once DUDO reports the VM as stopped; an op without the flag
    // keeps waiting.
    CastrelAsyncOp *op = CastrelAsyncOp_FindActiveOpForVM(vm, code, NULL);
    if (op != NULL && (op->flags & CASTREL_ASYNCOP_VM_SEEN_STOPPED)) {
        if (quibLogLevel > 8) {
            QUIB_LOG("%s: %s\n", "CastrelVMPowerStateChangeCallback", line);
        }
        CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
    }
}

// NULL when the VM has no working copy. The VM's own handle state is used without a test, so it
// must be set.
CastrelVM *WorkingCopyOf(CastrelVM *vm)
{
    CastrelHandleState *copy = vm->vmHandleState->workingCopy;
    return copy != NULL ? (CastrelVM *)copy->typeState : NULL;
}

// An active power-off or suspend of vm after the stop: finished once the stop is confirmed.
void FinishStopWaiter(CastrelVM *vm, int32 code, QuibError error, bool stopConfirmed,
                      const char *found, const char *waiting, const char *none)
{
    const char *name = "QuibFinishJobsOnPowerOff";
    CastrelAsyncOp *op = CastrelAsyncOp_FindActiveOpForVM(vm, code, NULL);
    if (op == NULL) {
        if (none != NULL && quibLogLevel >= 9) {
            QUIB_LOG("%s: %s\n", name, none);
        }
        return;
    }
    // Both marks are set before any return or finish below. If the op stays active,
    // FinishStoppedOp needs the flag to end it later; if it ends here, CastrelFinishPowerOpAsyncOp
    // needs it to count the stop as complete and answer the job.
    op->flags |= CASTREL_ASYNCOP_VM_SEEN_STOPPED;
    op->opSpecific[CASTREL_POWEROP_STOP_SEEN_OFFSET] = 1;
    QUIB_LOG("%s: %s\n", name, found);
    int32 hostType = vm->host != NULL ? vm->host->hostType : 0;
    // Host types 5, 6 and 10 must also have had the QOR message, and either of its two bytes being
    // nonzero counts. With host type 5 and both bytes 0 the op stays active even if the stop is
    // confirmed; with host type 3 the bytes are not considered.
    bool qorSeen = op->opSpecific[CASTREL_POWEROP_QOR_SEEN_OFFSET] != 0 ||
                   op->opSpecific[CASTREL_POWEROP_QOR_SEEN_OFFSET + 1] != 0;
    if ((hostType == 5 || hostType == 6 || hostType == 10) && !qorSeen) {
        QUIB_LOG("%s: %s\n", name, waiting);
        return;
    }
    // An unconfirmed stop leaves the op active but marked, for CastrelVMPowerStateChangeCallback
    // to finish.
    if (stopConfirmed) {
        CastrelAsyncOp_FinishAsyncOp(error, op);
    }
}

bool StopConfirmed(CastrelVM *vm)
{
    CastrelHandleState *record = vm->vmHandleState;
    // Without a DUDO context no later state change could confirm the stop, so it counts as
    // confirmed rather than leaving the op waiting. A path that cannot be set is treated alike.
    if (record->dudoContext == NULL) {
        return true;
    }
    if (Dudo_SetCurrentPath(record->dudoContext, record->dudoPath) < 0) {
        QUIB_LOG("%s: Failed to set DUDO path (%s).\n", "QuibFinishJobsOnPowerOff",
                 record->dudoPath != NULL ? record->dudoPath : "");
        return true;
    }
    return Dudo_TestEqual(record->dudoContext, "rux/execState/val", "poweredOn") != 0;
}

// The saves the VM's stop left waiting: the VM's handle's, then its working copy's, each
// with the save job it had when the stop was seen.
struct StoppedSaves {
    // Slot 0 belongs to the VM and slot 1 to its working copy; handle 0 marks an empty slot.
    // Handles are kept instead of record pointers, because a record may be gone by the time the
    // saves are continued.
    QuibHandle handles[2];
    QuibHandle jobs[2];
};

// Takes in the change states from CASTREL_CHANGE_SAVE_COMMIT upwards and so depends on the numeric
// order of those states. A missing record has no save waiting.
bool SaveWaits(const CastrelHandleState *record)
{
    return record != NULL && record->changeState >= CASTREL_CHANGE_SAVE_COMMIT;
}

// Continues those saves with QUIB_E_VM_NOT_RUNNING, outside the VM's lock (a copy is locked
// before its original everywhere else). A save that ended meanwhile, or was followed by
// another, is left alone.
void ContinueStoppedSaves(void *data)
{
    StoppedSaves *saves = (StoppedSaves *)data;
    for (int i = 0; i < 2; i++) {
        CastrelHandleState *record =
            saves->handles[i] != 0
                ? CastrelSDKGetHandleState(saves->handles[i], CASTREL_HANDLE_TYPE_VM, NULL)
                : NULL;
        // Either an empty slot or a handle that no longer leads to a VM; there is nothing left to
        // continue.
        if (record == NULL) {
            continue;
        }
        // Each record is locked and released by itself, so this loop does not hold the original's
        // and the copy's lock together.
        CastrelLockHandleState(record);
        if (SaveWaits(record) && record->saveJob == saves->jobs[i]) {
            RUXI_ContinueHandleAsyncSave(
                record, QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, "the VM stopped during a save"));
        }
        CastrelUnlockHandleState(record);
    }
    // The argument is owned here. QuibFinishJobsOnPowerOff allocates it and gives it up, whether
    // the poll loop makes this call or it does so directly.
    delete saves;
}

}  // namespace

// Quietly does nothing without a VM or its handle state. Change powerState before calling, so that
// a listener asking for the state finds the new one.
void CastrelVMReportPowerStateChange(CastrelVM *vm)
{
    if (vm != NULL && vm->vmHandleState != NULL) {
        RUXI_ReportEvent(vm->vmHandleState, 5, 0);
    }
}

// Clears bits without sending an event; the caller reports once it has also set the new state.
void CastrelVMClearPowerTransitions(CastrelVM *vm)
{
    Runtime(vm)->powerState &= ~(uint32)CASTREL_VM_POWER_TRANSITIONS;
}

// Ends the starting and stopped states and sends an event only when the word has changed, so a
// repeated call is silent. A resumed VM with SUSPENDED, POWERING_ON and RESUMING is left with
// POWERED_ON alone. Bits of a power-off or suspend under way are not touched.
void QuibVMMarkAndReportAsPoweredOn(CastrelVM *vm)
{
    const char *name = "QuibVMMarkAndReportAsPoweredOn";
    CastrelVMRuntimeState *runtime = Runtime(vm);
    uint32 old = runtime->powerState;
    QUIB_LOG("%s: VM %s is now powered on. Previous power state was 0x%x.\n", name,
             vm->ruxFileName != NULL ? vm->ruxFileName : "", old);
    runtime->powerState &= ~(uint32)(CASTREL_VM_POWERING_ON | CASTREL_VM_RESUMING |
                                     CASTREL_VM_POWERED_OFF | CASTREL_VM_SUSPENDED);
    // The socket of a VM found in no state opens as "resetting"; once the VM is known to run
    // that ends, unless a reset of its own is still on its way.
    if (CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_RESET, NULL) == NULL) {
        runtime->powerState &= ~(uint32)CASTREL_VM_RESETTING;
    }
    runtime->powerState |= CASTREL_VM_POWERED_ON;
    if (runtime->powerState != old) {
        QUIB_LOG("%s: Sending power state changed event.\n", name);
        CastrelVMReportPowerStateChange(vm);
    }
}

// The checks run under the VM's lock and the first that applies decides. A VM that is already on
// ends the job with QUIB_OK, a refusal ends it with its error, and otherwise an op is started that
// ends the job later.
QuibHandle QuibVM_PowerOn(QuibHandle vmHandle, uint32 options, QuibHandle propertyList,
                          QuibEventProc callback, void *clientData)
{
    QuibHandle job = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = BeginPowerCall(vmHandle, callback, clientData, &job, &record);
    if (vm == NULL) {
        return job;
    }
    const char *path = vm->ruxFileName != NULL ? vm->ruxFileName : "";
    QUIB_LOG("QuibVM_PowerOn for VM (%s) (powerOnOptions = %d)\n", path, (int)options);
    CastrelVMRuntimeState *runtime = Runtime(vm);
    const CastrelVMOps *ops = BackEnd(vm);
    bool hasPowerOnHook = ops != NULL && ops->powerOnProc != NULL;
    QuibError err = QUIB_OK;
    bool finishNow = false;
    int32 hostType = vm->host != NULL ? vm->host->hostType : 0;
    // Stays FALSE when the property cannot be read, and the power-on then goes ahead.
    Bool readOnly = FALSE;
    // Without a power-on hook an open socket also counts as a running VM; with a hook only the two
    // power bits do.
    if ((runtime->powerState & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON)) ||
        (HasSocket(vm) && !hasPowerOnHook)) {
        QUIB_LOG("QuibVM_PowerOn for VM (%s). The VM is already powered on.\n", path);
        finishNow = true;
    } else if (vm->keyRing != NULL && (options & QUIB_VMPOWEROP_LAUNCH_GUI) &&
               (hostType == 3 || hostType == 4)) {
        // Only the combination is refused: the same VM with its key ring may go on when
        // QUIB_VMPOWEROP_LAUNCH_GUI is not asked for.
        err = QUIB_E_NOT_SUPPORTED;
    } else if (!hasPowerOnHook && (options & QUIB_VMPOWEROP_CONNECT_TO_RUNNING_VM)) {
        QUIB_LOG(
            "QuibVM_PowerOn for VM (%s). The VM is not powered on and "
            "QUIB_VMPOWEROP_CONNECT_TO_RUNNING_VM flag is set.\n",
            path);
        err = QUIB_E_VM_NOT_RUNNING;
    } else if (Quib_GetProperties(vmHandle, kPropReadOnly, &readOnly, 0) == QUIB_OK && readOnly) {
        QUIB_LOG("QuibVM_PowerOn for VM (%s). The VM is read-only.\n", path);
        err = QUIB_E_CANNOT_START_READ_ONLY_VM;
    } else {
        // Set and reported before the op starts and still under the lock. A second call that comes
        // in meanwhile finds POWERING_ON and ends with QUIB_OK instead of starting another op.
        SetPoweringOn(vm);
        CastrelVMReportPowerStateChange(vm);
        vm->powerOnOptions = options;
        if (propertyList != 0) {
            // The new reference is taken before the old one is released. If the caller passes the
            // very list the VM already holds, the other order could free it in between.
            Quib_AddRefHandle(propertyList);
            Quib_ReleaseHandle(vm->powerOnPropertyList);
            vm->powerOnPropertyList = propertyList;
        }
        err = StartPowerOp(vm, QUIB_COMMAND_VM_POWERON, options, job, CastrelExecutePowerOnAsyncOp);
        if (err != QUIB_OK) {
            // No op exists that could clear these bits later. SUSPENDED was not removed at the
            // start, so a suspended VM reads as suspended again.
            runtime->powerState &= ~(uint32)(CASTREL_VM_POWERING_ON | CASTREL_VM_RESUMING);
        }
    }
    // A VM that already runs comes through here with err still QUIB_OK, so its job ends as a
    // success in spite of the log text.
    if (err != QUIB_OK || finishNow) {
        QUIB_LOG("QuibVM_PowerOn fails immediately. err = %llu\n", (unsigned long long)err);
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    CastrelUnlockHandleState(record);
    TracePowerCall("QuibVM_PowerOn", vmHandle, options, propertyList, callback, clientData, job,
                   true);
    return job;
}

// The job ends with an error when the VM is neither on nor starting. It ends with QUIB_OK when the
// state word has POWERED_OFF, or when there is neither a socket nor a back-end proc to carry the
// request. Otherwise an op is started.
QuibHandle QuibVM_PowerOff(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                           void *clientData)
{
    QuibHandle job = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = BeginPowerCall(vmHandle, callback, clientData, &job, &record);
    if (vm == NULL) {
        return job;
    }
    QUIB_LOG("QuibVM_PowerOff for VM (%s)\n", vm->ruxFileName != NULL ? vm->ruxFileName : "");
    uint32 state = Runtime(vm)->powerState;
    const CastrelVMOps *ops = BackEnd(vm);
    QuibError err = QUIB_OK;
    if (!(state & (CASTREL_VM_POWERING_ON | CASTREL_VM_POWERED_ON))) {
        QUIB_LOG("QuibVM_PowerOff. The VM is not running (!QUIB_POWERSTATE_POWERED_ON).\n");
        err = QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
        QuibJob_FinishWithError(job, vmHandle, err);
    } else if ((!HasSocket(vm) && (ops == NULL || ops->powerOpProc == NULL)) ||
               (state & CASTREL_VM_POWERED_OFF)) {
        QUIB_LOG("QuibVM_PowerOff for VM. The VM is not running (no socket).\n");
        QuibJob_FinishWithError(job, vmHandle, QUIB_OK);
    } else if ((err = StartPowerOp(vm, QUIB_COMMAND_VM_POWEROFF, options, job,
                                   CastrelExecutePowerOpAsyncOp)) != QUIB_OK) {
        // StartPowerOp ran inside the condition above, so this branch is reached only when no op
        // could be made and the job is still open.
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    CastrelUnlockHandleState(record);
    TracePowerCall("QuibVM_PowerOff", vmHandle, options, 0, callback, clientData, job, false);
    return job;
}

QuibHandle QuibVM_Reset(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                        void *clientData)
{
    QuibHandle job = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = BeginPowerCall(vmHandle, callback, clientData, &job, &record);
    if (vm == NULL) {
        return job;
    }
    QUIB_LOG("QuibVM_Reset for VM (%s)\n", vm->ruxFileName != NULL ? vm->ruxFileName : "");
    CastrelVMRuntimeState *runtime = Runtime(vm);
    QuibError err = QUIB_OK;
    if (runtime->powerState & CASTREL_VM_POWERED_ON) {
        // The tools count as stopped from the moment of the request.
        // CastrelVMPowerStateChangeCallback sets the bit again when DUDO reports them as running.
        runtime->powerState &= ~(uint32)CASTREL_VM_TOOLS_RUNNING;
        err = StartPowerOp(vm, QUIB_COMMAND_VM_RESET, options, job, CastrelExecutePowerOpAsyncOp);
    } else {
        QUIB_LOG("QuibVM_Reset. The VM is not running.\n");
        err = QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    }
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
        // If the op could not be made, TOOLS_RUNNING has already been cleared above, and this
        // event lets listeners see it.
        CastrelVMReportPowerStateChange(vm);
    }
    CastrelUnlockHandleState(record);
    return job;
}

QuibHandle QuibVM_Suspend(QuibHandle vmHandle, uint32 options, QuibEventProc callback,
                          void *clientData)
{
    QuibHandle job = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = BeginPowerCall(vmHandle, callback, clientData, &job, &record);
    if (vm == NULL) {
        return job;
    }
    QUIB_LOG("QuibVM_Suspend for VM (%s)\n", vm->ruxFileName != NULL ? vm->ruxFileName : "");
    const CastrelVMOps *ops = BackEnd(vm);
    QuibError err = QUIB_OK;
    if (!(Runtime(vm)->powerState & CASTREL_VM_POWERED_ON)) {
        QUIB_LOG("QuibVM_Suspend. The VM is not running.\n");
        err = QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    } else if (!HasSocket(vm) && (ops == NULL || ops->powerOpProc == NULL)) {
        QUIB_LOG("QuibVM_Suspend. The automationAsyncSocket is NULL.\n");
    } else {
        err = StartPowerOp(vm, QUIB_COMMAND_VM_SUSPEND, options, job, CastrelExecutePowerOpAsyncOp);
        if (err == QUIB_OK) {
            // Leaves early because the lines below finish the job, which from here on belongs to
            // the started op.
            CastrelUnlockHandleState(record);
            return job;
        }
    }
    QuibJob_FinishWithError(job, vmHandle, err);
    CastrelUnlockHandleState(record);
    return job;
}

// Takes the same way to the user interface as a power-on with QUIB_VMPOWEROP_LAUNCH_GUI, but runs
// within the call, under the VM's lock, and returns the error itself instead of a job. The power
// bits are not set here.
QuibError QuibVM_AttachUI(QuibHandle vmHandle)
{
    QUIB_LOG("QuibVM_AttachUI.\n");
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    CastrelLockHandleState(record);
    QuibError err = CastrelVMPowerOnWithGUI(vm);
    CastrelUnlockHandleState(record);
    return err;
}

// Carries out what QuibVM_PowerOn started, by the back end's hook, the user interface or a DUDO
// command, in that order of choice. Success does not finish the op here: it stays active until the
// VM's start or its failure is reported.
void CastrelExecutePowerOnAsyncOp(CastrelAsyncOp *op)
{
    QUIB_LOG("CastrelExecutePowerOnAsyncOp.\n");
    CastrelVM *vm = op->vm;
    QuibError err = QUIB_OK;
    if (vm == NULL) {
        err = QUIB_E_INVALID_ARG;
    } else if (vm->powerOnOptions & QUIB_VMPOWEROP_CONNECT_TO_RUNNING_VM) {
        // QuibVM_PowerOn lets this option through only for a back end with a power-on hook. It is
        // refused here before that hook would be called.
        QUIB_LOG("VM is not running, return QUIB_E_VM_NOT_RUNNING\n");
        err = QUIB_E_VM_NOT_RUNNING;
    }
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    // QuibVM_PowerOn has set these bits already, but the state word may have changed between the
    // call and this execution.
    SetPoweringOn(vm);
    const CastrelVMOps *ops = BackEnd(vm);
    if (ops != NULL && ops->powerOnProc != NULL) {
        // The hook takes the op over, including its finish. The file test and the message pipe
        // below do not apply to it.
        ops->powerOnProc(op);
        return;
    }
    if (vm->ruxFileName == NULL || !File_Exists(vm->ruxFileName)) {
        err = QUIB_E_FILE_NOT_FOUND;
    } else if (vm->powerOnOptions & QUIB_VMPOWEROP_LAUNCH_GUI) {
        err = CastrelVMPowerOnWithGUI(vm);
    } else {
        err = PowerOnWithDUDO(op);
    }
    // Two cases leave the pipe to others. CastrelVMPowerOnWithGUI opens it itself when there is no
    // socket, and on a daemon host CastrelDUDOPowerOpCallback opens it after the command reports
    // "done".
    if (err == QUIB_OK && !(Quib_GetGlobalOptions() & QUIB_HOSTOPTION_START_AS_DAEMON) &&
        !(vm->powerOnOptions & QUIB_VMPOWEROP_LAUNCH_GUI)) {
        QUIB_LOG("CastrelExecutePowerOnAsyncOp. Call QuibVM_AsyncOpenMessagePipeToVM\n");
        err = QuibVM_AsyncOpenMessagePipeToVM(vm, FALSE, 0);
    }
    if (err != QUIB_OK) {
        QUIB_LOG("CastrelExecutePowerOnAsyncOp. Failed to power on\n");
        Runtime(vm)->powerState &= ~(uint32)(CASTREL_VM_POWERING_ON | CASTREL_VM_RESUMING);
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

// Carries out a power-off, reset or suspend. A back-end proc takes the op over if there is one;
// otherwise a request is built, signed when the VM has a key, and sent on the socket. After a
// successful send the op stays active for the reply or the stop.
void CastrelExecutePowerOpAsyncOp(CastrelAsyncOp *op)
{
    const char *name = "CastrelExecutePowerOpAsyncOp";
    QUIB_LOG("CastrelExecutePowerOpAsyncOp\n");
    CastrelVM *vm = op->vm;
    if (vm == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_ARG, op);
        return;
    }
    int32 code = op->asyncOpType;
    QUIB_LOG("CastrelExecutePowerOpAsyncOp. asyncOpType = %d\n", code);
    CastrelVMRuntimeState *runtime = Runtime(vm);
    // A code that is neither reset nor suspend is treated as power-off; the public calls here
    // start this proc with these three codes only.
    runtime->powerState |= code == QUIB_COMMAND_VM_RESET     ? CASTREL_VM_RESETTING
                           : code == QUIB_COMMAND_VM_SUSPEND ? CASTREL_VM_SUSPENDING
                                                             : CASTREL_VM_POWERING_OFF;
    QUIB_LOG("CastrelExecutePowerOpAsyncOp: asyncOpType = %d\n", code);
    CastrelVMReportPowerStateChange(vm);
    uint32 options = NormalisedOptions(OptionsOf(op));
    // The adjusted options are stored back because later steps read them from the op:
    // CastrelFinishPowerOpAsyncOp to see whether to wait, and QuibVM_UpdatePowerStateAfterPowerOP
    // to decide on closing.
    SetOptions(op, options);
    const CastrelVMOps *ops = BackEnd(vm);
    if (ops != NULL && ops->powerOpProc != NULL) {
        ops->powerOpProc(op);
        return;
    }
    op->ruxMessage = QuibMsg_CreateRequest(kPowerRequestLength, code, op->cookie,
                                           (int)runtime->credentialType, runtime->credential);
    if (op->ruxMessage == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, op);
        return;
    }
    // The options must be in place before the signing below, which works on the bytes of this
    // message.
    memcpy(op->ruxMessage + sizeof(QuibCommandRequestHeader), &options, sizeof options);
    // Without a socket the request cannot be delivered. A power-off op then ends without an error,
    // while reset and suspend, which need a running VM, end with QUIB_E_CANNOT_CONNECT_TO_VM.
    if (!HasSocket(vm)) {
        if (code == QUIB_COMMAND_VM_POWEROFF) {
            CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
            return;
        }
        QUIB_LOG("%s: VM socket is closed before op: %d.\n", name, code);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANNOT_CONNECT_TO_VM, op);
        return;
    }
    if (vm->vmKey != NULL) {
        QUIB_LOG("%s: Adding authentication data to the command request\n", name);
        // High part 1 and low part 2 give 0x0000000100000002. The cast has to come before the
        // shift, as shifting a 32-bit value by 32 is undefined.
        uint64 nonce = ((uint64)runtime->nonceHigh << 32) | runtime->nonceLow;
        char *signedRequest = NULL;
        if (CastrelAsyncOp_AddAuthDataToRequest(vm->vmKey, nonce, runtime->authRequestCounter,
                                                op->ruxMessage, &signedRequest) != QUIB_OK) {
            QUIB_LOG_ERROR(QUIB_E_CANNOT_CONNECT_TO_VM,
                           "CastrelAsyncOp_AddAuthDataToRequest failed.");
            CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANNOT_CONNECT_TO_VM, op);
            return;
        }
        // The signed message replaces the plain one, and the op owns it from here. If signing
        // failed, the op still holds the plain one.
        free(op->ruxMessage);
        op->ruxMessage = signedRequest;
        // Moves on only after a request was signed, even if sending it then fails, so the next
        // request is signed with a new number.
        runtime->authRequestCounter++;
    }
    // The length comes from the message's own header, because signing can change it and
    // kPowerRequestLength may no longer fit.
    const QuibMsgHeader *header = (const QuibMsgHeader *)op->ruxMessage;
    int sent =
        CastrelAsyncOp_SendRequest(runtime->automationAsyncSocket, op, header->totalMessageLength);
    if (sent != 0) {
        QUIB_LOG("%s: Unable to send power op command (%d).\n", name, sent);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_CANNOT_CONNECT_TO_VM, op);
    }
}

// Completion of the four power ops: settles the transition bits, sends an event if the state word
// changed, then answers the job. A power-off or suspend that succeeded before its stop was seen
// returns without touching the job.
void CastrelFinishPowerOpAsyncOp(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    const char *name = "CastrelFinishPowerOpAsyncOp";
    int32 code = op->asyncOpType;
    QUIB_LOG("%s: asyncOpType = %d, asyncOpResult = %lld.\n", name, code, (long long)error);
    if (quibLogLevel > 8) {
        QUIB_LOG("%s: asyncOp->flags = 0x%x.\n", name, op->flags);
    }
    bool report = true;
    CastrelVM *vm = op->vm;
    if (vm != NULL) {
        CastrelVMRuntimeState *runtime = Runtime(vm);
        // Kept to compare at the end, so that an event goes out only when this completion changed
        // the state.
        uint32 previous = runtime->powerState;
        QUIB_LOG("%s: Finishing power op for VM %s.\n", name,
                 vm->ruxFileName != NULL ? vm->ruxFileName : "");
        // The stop counts as seen when it was observed, or when the caller asked not to wait for
        // scripts. Without either, a successful power-off or suspend is logged as not complete.
        bool stopSeen = (op->flags & CASTREL_ASYNCOP_VM_SEEN_STOPPED) ||
                        (OptionsOf(op) & QUIB_VMPOWEROP_DONT_WAIT_FOR_SCRIPTS);
        switch (code) {
            case QUIB_COMMAND_VM_POWERON:
                if (error != QUIB_OK) {
                    runtime->powerState &= ~(uint32)(CASTREL_VM_POWERING_ON | CASTREL_VM_RESUMING);
                    // Nobody waits for the failed power-on's connection any more.
                    CastrelVMStopConnectThread(vm);
                }
                break;
            case QUIB_COMMAND_VM_POWEROFF:
            case QUIB_COMMAND_VM_SUSPEND: {
                bool off = code == QUIB_COMMAND_VM_POWEROFF;
                // Only a failure clears the transition bit here. After a success it goes when
                // CastrelVMPowerStateChangeCallback records the stopped state, so the VM does not
                // look idle in between.
                if (error != QUIB_OK) {
                    runtime->powerState &=
                        ~(uint32)(off ? CASTREL_VM_POWERING_OFF : CASTREL_VM_SUSPENDING);
                } else if (stopSeen) {
                    if (off) {
                        QUIB_LOG(
                            "CastrelFinishPowerOpAsyncOp(),  QUIB_COMMAND_VM_POWEROFF "
                            "complete\n");
                    } else {
                        QUIB_LOG("%s: QUIB_COMMAND_VM_SUSPEND complete\n", name);
                    }
                } else {
                    QUIB_LOG(off ? "CastrelFinishPowerOpAsyncOp(),  QUIB_COMMAND_VM_POWEROFF not "
                                   "complete\n"
                                 : "CastrelFinishPowerOpAsyncOp(),  QUIB_COMMAND_VM_SUSPEND not "
                                   "complete\n");
                    report = false;
                }
                break;
            }
            case QUIB_COMMAND_VM_RESET:
                runtime->powerState &= ~(uint32)CASTREL_VM_RESETTING;
                break;
            default:
                Warning("%s: Unrecongnized op code %d.\n", name, code);
                break;
        }
        if (runtime->powerState != previous) {
            if (vm->vmHandleState == NULL) {
                QUIB_LOG("%s: Failed to notify listeners of power state change.\n", name);
            } else {
                CastrelVMReportPowerStateChange(vm);
            }
        }
        if (quibLogLevel > 8) {
            QUIB_LOG("%s: new power state = %d, previous power state = %d.\n", name,
                     (int)runtime->powerState, (int)previous);
        }
    }
    if (!report || jobHandle == 0) {
        return;
    }
    QUIB_LOG("CastrelFinishPowerOpAsyncOp. reportJobCompleted\n");
    // The user message has to be saved between the start and the end of the results: whoever waits
    // for the job may read them as soon as it finishes.
    QuibJob_StartAsynchOpResultsFromOneVM(jobHandle, op->vmHandle, error);
    if (error != QUIB_OK && op->resultMessage != NULL) {
        QUIB_LOG("CastrelFinishPowerOpAsyncOp. resultMessage = %s\n", op->resultMessage);
        QuibJob_SaveStringResult(jobHandle, kJobResultUserMessage, op->resultMessage);
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(jobHandle);
}

// Reacts to the status of power-on commands. It looks for one that has ended, gives its op the
// error or opens the automation socket, and then removes the command and, if nothing else needs
// it, the temporary mount.
void CastrelDUDOPowerOpCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    const char *name = "CastrelDUDOPowerOpCallback";
    CastrelHandleState *record = vm->vmHandleState;
    DudoCtxH ctx = record->dudoContext;
    if (ctx == NULL) {
        return;
    }
    bool ended = false;
    QuibError err = QUIB_OK;
    std::string message;
    char commandPath[DUDO_PATH_BUF_SIZE] = "";
    // Stops at the first command that has ended, and commandPath then names that command for all
    // the steps below.
    for (DudoUpdateInfo *change = changes; change != NULL && !ended; change = change->next) {
        if (change->path == NULL || !EndsWithNoCase(change->path, "/status/")) {
            continue;
        }
        char value[1024];
        if (Dudo_Get(ctx, change->path, value, sizeof value) < 0) {
            continue;
        }
        value[sizeof value - 1] = '\0';
        QUIB_LOG("%s: valBuffer = %s\n", name, value);
        if (Dudo_GetParentPath(change->path, commandPath) < 0) {
            continue;
        }
        // Only the leading letters count, in either case. Any other value means that the command
        // is still under way, and the callback leaves everything as it is.
        if (strncasecmp(value, "done", 4) == 0) {
            ended = true;
        } else if (strncasecmp(value, "error", 5) == 0) {
            err = PowerOnCommandError(vm, ctx, change->path, commandPath, &message);
            ended = true;
        }
    }
    if (!ended) {
        return;
    }
    // Only the power-on that wrote this command is answered: a late or repeated status of an
    // earlier command leaves a newer power-on, and the mount it reuses, alone.
    CastrelAsyncOp *op = CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_POWERON, commandPath);
    CastrelAsyncOp *active = CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_POWERON, NULL);
    // Another power-on needs the mount only once it has written its command, which its commandPath
    // shows.
    bool mountInUse = active != NULL && active != op && active->commandPath != NULL;
    // Copied now, since finishing the op below may free it; op must not be read after that.
    bool removeByUnset = op != NULL && op->removeByUnset;
    if (op != NULL && err != QUIB_OK) {
        // The host services' text tells what the code cannot, such as the program that could
        // not be started: the job carries it as its user message.
        if (!message.empty()) {
            // Drops a text set earlier; free accepts NULL.
            free(op->resultMessage);
            op->resultMessage = strdup(message.c_str());
        }
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else if (op != NULL && !HasSocket(vm)) {
        // "done" does not finish the op, which still waits for the connection to the VM. It ends
        // here only if opening that connection cannot even begin.
        QUIB_LOG("%s: opening automation socket.\n", name);
        QuibError connectErr = QuibVM_AsyncOpenMessagePipeToVM(vm, FALSE, 0);
        if (connectErr != QUIB_OK) {
            CastrelAsyncOp_FinishAsyncOp(connectErr, op);
        }
    }
    // Runs even when no op matched, so an ended command does not stay behind. The callback is
    // removed before the element, so that the removal is not reported back here.
    if (Dudo_SetCurrentPath(ctx, commandPath) >= 0) {
        Dudo_UnregisterCallback(ctx, "status", (void *)CastrelDUDOPowerOpCallback);
        if (removeByUnset) {
            Dudo_Unset(ctx, ".");
        } else {
            Dudo_LocalArrayUnset(ctx, ".", 1);
        }
    }
    // Comes last because the steps above still use the context that belongs to the mount.
    if ((vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT) && !mountInUse) {
        QuibVMRemoveTemporaryDUDOMount(vm);
    }
}

// Follows the VM's execution state and tools status as DUDO reports them. However many changes one
// call brings, a single event is sent at the end.
void CastrelVMPowerStateChangeCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    CastrelHandleState *record = vm->vmHandleState;
    if (record == NULL || record->dudoContext == NULL) {
        return;
    }
    CastrelVMRuntimeState *runtime = Runtime(vm);
    bool updated = false;
    for (DudoUpdateInfo *change = changes; change != NULL; change = change->next) {
        char value[1024];
        if (change->path == NULL ||
            Dudo_Get(record->dudoContext, change->path, value, sizeof value) < 0) {
            continue;
        }
        value[sizeof value - 1] = '\0';
        if (EndsWithNoCase(change->path, "rux/execState/val/")) {
            QUIB_LOG("CastrelVMPowerStateChangeCallback. path = %s, value = %s.\n", change->path,
                     value);
            uint32 state = runtime->powerState;
            uint32 newState = 0;
            if (strncasecmp(value, "poweredOn", 9) == 0) {
                if (!(state &
                      (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON | CASTREL_VM_RESETTING))) {
                    // "poweredOn" leads only to POWERING_ON here; QuibVMMarkAndReportAsPoweredOn
                    // sets POWERED_ON. When the VM is already on, starting or resetting, the
                    // report adds nothing and newState stays 0.
                    newState = CASTREL_VM_POWERING_ON;
                }
            } else if (strncasecmp(value, "poweredOff", 10) == 0) {
                newState = CASTREL_VM_POWERED_OFF;
            } else if (strncasecmp(value, "suspended", 9) == 0) {
                newState = CASTREL_VM_SUSPENDED;
            } else if (strncasecmp(value, "fastSuspended", 13) == 0 &&
                       !(state & CASTREL_VM_POWERED_ON)) {
                newState = CASTREL_VM_POWERING_ON;
            }
            if (newState == CASTREL_VM_POWERED_OFF || newState == CASTREL_VM_SUSPENDED) {
                // Ops that were marked but left active end now, before the test below, so they
                // finish even if the state word already says stopped.
                FinishStoppedOp(vm, QUIB_COMMAND_VM_POWEROFF, "Finishing power off.");
                FinishStoppedOp(vm, QUIB_COMMAND_VM_SUSPEND, "Finishing suspend.");
                if (CastrelVM *copy = WorkingCopyOf(vm)) {
                    FinishStoppedOp(copy, QUIB_COMMAND_VM_POWEROFF,
                                    "Finishing power off for the working copy.");
                    FinishStoppedOp(copy, QUIB_COMMAND_VM_SUSPEND,
                                    "Finishing suspend for the working copy.");
                }
            }
            bool eligible = change->action == 1 || (state & CASTREL_VM_POWERING_OFF);
            // After one change was taken, later ones in the list are taken without the test, so
            // the last known value wins. With POWERING_OFF set, "poweredOff" is taken whatever its
            // action. With POWERED_OFF already set and nothing taken before, it is passed over.
            if (updated || (eligible && newState != 0 && !(state & newState))) {
                if (newState == 0) {
                    continue;
                }
                updated = true;
                QUIB_LOG(
                    "CastrelVMPowerStateChangeCallback. Updating the state. newPowerState = "
                    "%d\n",
                    (int)newState);
                CastrelVMClearPowerTransitions(vm);
                if (newState == CASTREL_VM_POWERED_OFF || newState == CASTREL_VM_SUSPENDED) {
                    runtime->stopCount++;
                }
                // The old state is cleared before the new one is added, so that a VM is not marked
                // as on and stopped at the same time.
                runtime->powerState &=
                    ~(uint32)(CASTREL_VM_POWERED_ON | CASTREL_VM_CONFIRMED_RUNNING |
                              CASTREL_VM_POWERED_OFF | CASTREL_VM_SUSPENDED);
                runtime->powerState |= newState;
                // The VM came up without a power-on op active here, so nobody else would connect
                // to it. With such an op the connection is left to its own steps.
                if (newState == CASTREL_VM_POWERING_ON &&
                    CastrelAsyncOp_FindActiveOpForVM(vm, QUIB_COMMAND_VM_POWERON, NULL) == NULL) {
                    QUIB_LOG(
                        "CastrelVMPowerStateChangeCallback calls "
                        "QuibVM_AsyncOpenMessagePipeToVM\n");
                    // A socket left from before is ended through the normal error path first,
                    // which expects the handle's number in place of a pointer.
                    if (AsyncSocket *socket = runtime->automationAsyncSocket) {
                        CastrelOnSocketError(0, socket, (void *)(uintptr_t)record->handleId);
                    }
                    QUIB_LOG("CastrelVMPowerStateChangeCallback. Open a new socket to the VM.\n");
                    QuibVM_AsyncOpenMessagePipeToVM(vm, FALSE, 0);
                }
            }
        } else if (EndsWithNoCase(change->path, "rux/guestTools/runningStatus/")) {
            QUIB_LOG("CastrelVMPowerStateChangeCallback. newState = %s\n", value);
            if (strcasecmp(value, "running") == 0) {
                runtime->powerState |= CASTREL_VM_TOOLS_RUNNING;
            } else if (strcasecmp(value, "notRunning") == 0) {
                runtime->powerState &= ~(uint32)CASTREL_VM_TOOLS_RUNNING;
            }
        }
    }
    // Runs on each call, after all changes were read. Tools cannot be running in a VM that is not
    // on, so a "running" read above is dropped again until POWERED_ON is set.
    if (!(runtime->powerState & CASTREL_VM_POWERED_ON)) {
        QUIB_LOG("CastrelVMPowerStateChangeCallback. Call QuibVMResetToolState.\n");
        runtime->powerState &= ~(uint32)CASTREL_VM_TOOLS_RUNNING;
        CastrelVMResetToolsProperties(vm);
    }
    // Only a change of the execution state sends the event; a change of the tools status alone
    // does not.
    if (updated) {
        CastrelVMReportPowerStateChange(vm);
    }
}

// Settles what was waiting on a VM that stopped: pending power-ons fail, the other ops are told of
// the disconnect, power-offs and suspends finish or are marked, and waiting saves are handed on.
// vm must be given, while workingCopyVM may be NULL. The error goes to the power-offs and
// suspends.
void QuibFinishJobsOnPowerOff(QuibError error, AsyncSocket *socket, CastrelVM *vm,
                              CastrelVM *workingCopyVM)
{
    (void)socket;
    const char *name = "QuibFinishJobsOnPowerOff";
    CastrelVM *vms[2] = {vm, workingCopyVM};
    for (CastrelVM *each : vms) {
        if (each == NULL) {
            continue;
        }
        if (CastrelAsyncOp *powerOn =
                CastrelAsyncOp_FindActiveOpForVM(each, QUIB_COMMAND_VM_POWERON, NULL)) {
            QUIB_LOG("%s: found pending power on command.\n", name);
            CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_FAIL, NULL), powerOn);
        }
        CastrelAsyncOp_OnVMDisconnected(each);
    }
    // Asked once, of the VM itself; the answer also serves the ops of its working copy.
    bool confirmed = StopConfirmed(vm);
    FinishStopWaiter(
        vm, QUIB_COMMAND_VM_POWEROFF, error, confirmed, "found pending power off command.",
        "waiting for QOR message before completing power off.", "no pending power off command.");
    FinishStopWaiter(
        vm, QUIB_COMMAND_VM_SUSPEND, error, confirmed, "found pending suspend command.",
        "waiting for QOR message before completing suspend.", "no pending suspend command.");
    if (workingCopyVM != NULL) {
        FinishStopWaiter(workingCopyVM, QUIB_COMMAND_VM_POWEROFF, error, confirmed,
                         "found pending power off command working copy.",
                         "waiting for QOR message before completing working copy power off.", NULL);
        FinishStopWaiter(workingCopyVM, QUIB_COMMAND_VM_SUSPEND, error, confirmed,
                         "found pending suspend command for working copy.",
                         "waiting for QOR message before completing working copy suspend.", NULL);
    }
    StoppedSaves *saves = new StoppedSaves{};
    // Same order as the slots of StoppedSaves: the VM first, then its working copy.
    CastrelHandleState *records[2] = {vm->vmHandleState,
                                      workingCopyVM != NULL ? workingCopyVM->vmHandleState : NULL};
    bool any = false;
    for (int i = 0; i < 2; i++) {
        if (SaveWaits(records[i])) {
            saves->handles[i] = records[i]->handleId;
            saves->jobs[i] = records[i]->saveJob;
            any = true;
        }
    }
    // Without a waiting save the block is freed here; otherwise ContinueStoppedSaves takes it
    // over.
    if (!any) {
        delete saves;
    } else if (Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, ContinueStoppedSaves,
                             saves, POLL_REALTIME, 0, NULL) != OMBRIX_STATUS_SUCCESS) {
        // Without the loop's turn the saves end here, which is still better than never.
        ContinueStoppedSaves(saves);
    }
}

// Applies the reply to a power command. *close starts as FALSE, so each early return leaves the
// connection open; only a successful power-off or suspend can change that.
void QuibVM_UpdatePowerStateAfterPowerOP(CastrelVM *vm, CastrelAsyncOp *op,
                                         const QuibCommandResponseHeader *reply, Bool *close)
{
    *close = FALSE;
    if (vm == NULL || op == NULL || reply == NULL) {
        return;
    }
    if (quibLogLevel > 8) {
        QUIB_LOG("%s: updating power state after %s command.\n",
                 "QuibVM_UpdatePowerStateAfterPowerOP", QuibMsg_GetOpName(op->asyncOpType));
    }
    // A refused command changes no state here. Its transition bit is cleared when the op is
    // finished with the error.
    if (reply->error != 0) {
        return;
    }
    CastrelVMRuntimeState *runtime = Runtime(vm);
    uint32 previous = runtime->powerState;
    if (op->asyncOpType == QUIB_COMMAND_VM_RESET) {
        // CastrelFinishPowerOpAsyncOp clears this bit too. Whichever runs first makes the change
        // and sends the event, and the other finds nothing to report.
        runtime->powerState &= ~(uint32)CASTREL_VM_RESETTING;
        if (runtime->recordReplayState != 0) {
            QUIB_LOG("%s: going live after a reset, R/R state was %u.\n",
                     "QuibVM_UpdatePowerStateAfterPowerOP", runtime->recordReplayState);
        }
        QuibVMUpdateRecordReplayState(vm, 0);
    }
    if (!(runtime->powerState & CASTREL_VM_POWERED_ON)) {
        runtime->powerState &= ~(uint32)CASTREL_VM_TOOLS_RUNNING;
        CastrelVMResetToolsProperties(vm);
    }
    if (op->asyncOpType == QUIB_COMMAND_VM_POWEROFF || op->asyncOpType == QUIB_COMMAND_VM_SUSPEND) {
        // With options 0 and responseFlags 0 the result is TRUE. RUN_SCRIPTS or REQUIRE_SCRIPTS
        // makes it FALSE, and so does the lowest bit of responseFlags.
        uint32 options = OptionsOf(op);
        *close = !(options & (QUIB_VMPOWEROP_RUN_SCRIPTS | QUIB_VMPOWEROP_REQUIRE_SCRIPTS)) &&
                 !(reply->responseFlags & 0x1);
    }
    if (runtime->powerState != previous) {
        CastrelVMReportPowerStateChange(vm);
    }
}

// Runs the open tool on the VM's file and then asks the user interface to power the VM on. Either
// failure ends it with QUIB_E_FAIL. It sets no power bits; CastrelExecutePowerOnAsyncOp has done
// that before calling.
QuibError CastrelVMPowerOnWithGUI(CastrelVM *vm)
{
    QUIB_LOG("CastrelVMPowerOnWithGUI.\n");
    const char *path = vm->ruxFileName != NULL ? vm->ruxFileName : "";
    QUIB_LOG("CastrelVMPowerOnWithGUI. ruxPath = %s\n", path);
    char *tool = Location_HostPath(kOpenTool);
    const char *argv[] = {tool, path, NULL};
    // The tool's path may be NULL, which counts as not spawned; freeing it afterwards is fine in
    // both cases.
    Bool spawned = tool != NULL && CastrelUIHelperSpawnProcess(tool, argv, FALSE, TRUE);
    free(tool);
    if (!spawned) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "%s could not be run", kOpenTool);
    }
    if (!QuibUIHelper_PowerOnWithGUI(path)) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "the user interface could not be asked");
    }
    // Opened here because CastrelExecutePowerOnAsyncOp skips this step for the user interface, and
    // QuibVM_AttachUI has no step after this one. A socket that is already there is kept.
    if (!HasSocket(vm)) {
        QUIB_LOG("CastrelVMPowerOnWithGUI: Call QuibVM_AsyncOpenMessagePipeToVM\n");
        return QuibVM_AsyncOpenMessagePipeToVM(vm, FALSE, 0);
    }
    return QUIB_OK;
}

// Returns a string the caller must free, or NULL when no directory is known or the executable is
// not in it. The first source that yields a directory decides: if the executable is missing there,
// the others are not tried.
char *CastrelVMBuildGUIPathNameForOneProduct(const CastrelVMGUIProduct *product)
{
    char *directory = NULL;
    // secure_getenv returns NULL in a process running with raised privileges, so there the
    // environment cannot choose the directory.
    if (const char *bin = secure_getenv("OMBRIX_BINDIR")) {
        directory = strdup(bin);
    } else if ((directory = Quib_GetInstallPath()) != NULL) {
    } else if (const char *install = secure_getenv("VMINSTALL")) {
        directory = strdup(install);
    } else {
        directory = QuibGetProductFullPath();
    }
    if (directory == NULL) {
        return NULL;
    }
    std::string text(directory);
    free(directory);
    // File_SplitName takes what follows the last slash as the file name, and that part is
    // replaced. "/opt/x" would give "/opt/ombrix", whereas "/opt/x/" gives "/opt/x/ombrix". The
    // path of a file gets no slash, so the product's executable is looked for beside it.
    if (!text.empty() && text.back() != '/' && File_IsDirectory(text.c_str())) {
        text += "/";
    }
    char *volume = NULL;
    char *dir = NULL;
    char *base = NULL;
    File_SplitName(text.c_str(), &volume, &dir, &base);
    std::string result = std::string(volume != NULL ? volume : "") + (dir != NULL ? dir : "") +
                         product->executableName;
    free(volume);
    free(dir);
    free(base);
    // A symbolic link is accepted as it is, without a look at what it points to.
    if (!File_IsFile(result.c_str()) && !File_IsSymLink(result.c_str())) {
        return NULL;
    }
    QUIB_LOG("CastrelVMBuildGUIPathNameForOneProduct ombrixFullPath = %s\n", result.c_str());
    return strdup(result.c_str());
}

// Host type 1 accepts either product, another value only its own: 4 tries just "vmdrover", and a
// type not in the table gives NULL. *outFoundHostType is 1 unless a product is found. The caller
// frees the path.
char *CastrelVMBuildGUIPathName(int32 hostType, int32 *outFoundHostType)
{
    if (outFoundHostType != NULL) {
        *outFoundHostType = 1;
    }
    char *path = NULL;
    for (const CastrelVMGUIProduct &product : kGUIProducts) {
        if (hostType != 1 && product.hostType != hostType) {
            continue;
        }
        path = CastrelVMBuildGUIPathNameForOneProduct(&product);
        if (path != NULL) {
            if (outFoundHostType != NULL) {
                *outFoundHostType = product.hostType;
            }
            break;
        }
    }
    QUIB_LOG("CastrelVMBuildGUIPathName resultPathName = %s\n", path != NULL ? path : "(null)");
    return path;
}
