// Record/replay state, pause and replay speed, time markers and rolling snapshot tiers.
#include "castrelVMRecordReplay.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVM.h"
#include "castrelVMEvents.h"
#include "castrelVMOpStart.h"
#include "snapshotTier.h"

namespace {

const uint32 kRequestHeaderLength = sizeof(QuibCommandRequestHeader);
const uint32 kAnyTierFlag = QUIB_ROLLINGTIER_WHILE_RECORDING | QUIB_ROLLINGTIER_WHILE_REPLAYING |
                            QUIB_ROLLINGTIER_WHILE_LIVE;
const int kListSlot = 3;

bool Connected(CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

uint32 Word(const CastrelAsyncOp *op, int slot, int half)
{
    uint32 value;
    memcpy(&value, op->opSpecific + slot * 8 + half * 4, sizeof value);
    return value;
}

// A request of the op's code with the fixed words and the trailing bytes after them.
QuibError BuildRequest(CastrelAsyncOp *op, const uint32 *words, uint32 wordCount,
                       const std::string &tail)
{
    uint64 total = (uint64)kRequestHeaderLength + wordCount * 4 + tail.size();
    if (total > UINT32_MAX) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    char *request = QuibMsg_CreateRequest((uint32)total, op->asyncOpType, op->cookie,
                                          runtime != NULL ? (int)runtime->credentialType : 0,
                                          runtime != NULL ? runtime->credential : NULL);
    if (request == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    memcpy(request + kRequestHeaderLength, words, wordCount * 4);
    memcpy(request + kRequestHeaderLength + wordCount * 4, tail.data(), tail.size());
    op->ruxMessage = request;
    return QUIB_OK;
}

QuibHandle NewJob(QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
    }
    return job;
}

QuibHandle Unsupported(const char *name, QuibHandle vmHandle, int32 options, QuibEventProc callback,
                       void *clientData)
{
    QUIB_LOG("%s. options = %d\n", name, options);
    QuibHandle job = NewJob(callback, clientData);
    if (job != 0) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_E_NOT_SUPPORTED);
    }
    return job;
}

// Builds the request of a time-marker op: the fixed words, then the list's length and bytes.
// The op is started, or finished with the error.
void SendWithList(CastrelAsyncOp *op, const uint32 *words, uint32 wordCount, QuibHandle list,
                  const char *serializeFailure)
{
    std::string bytes;
    QuibError err = CastrelVMSerializeListHandle(list, &bytes);
    if (err != QUIB_OK) {
        QUIB_LOG("%s", serializeFailure);
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    uint32 all[8];
    memcpy(all, words, wordCount * 4);
    all[wordCount] = (uint32)bytes.size();
    err = BuildRequest(op, all, wordCount + 1, bytes);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    CastrelAsyncOp_StartAsyncOp(op);
}

// The checked property-list handle of a time-marker call (0: none).
bool ListUsable(QuibHandle list)
{
    return list == 0 ||
           CastrelSDKGetHandleState(list, CASTREL_HANDLE_TYPE_PROPERTY_LIST, NULL) != NULL;
}

struct TimeMarkerTexts {
    const char *name;
    const char *noJob;
    const char *noVM;
    const char *noList;
    const char *noOp;
    const char *noSerialize;
};

const TimeMarkerTexts kAddTexts = {
    "QuibVM_AddTimeMarker",
    "QuibVM_AddTimeMarker. Unable to create job handle\n",
    "QuibVM_AddTimeMarker. Unable to reference vm handle.\n",
    "QuibVM_AddTimeMarker. Unable to reference property handle.\n",
    "QuibVM_AddTimeMarker. Unable to allocate asyncOp.\n",
    "QuibVM_AddTimeMarker. Unable to serialize propList.\n",
};
const TimeMarkerTexts kGetTexts = {
    "QuibVM_GetTimeMarker",
    "QuibVM_GetTimeMarker. Unable to create job handle.\n",
    "QuibVM_GetTimeMarker. Unable to reference vm handle.\n",
    "QuibVM_GetTimeMarker. Unable to reference propList.\n",
    "QuibVM_GetTimeMarker. Unable to allocate asyncOp.\n",
    "QuibVM_GetTimeMarker. Unable to serialize propList.\n",
};

// Add (131) sends without a connection check, get (153) refuses an unconnected VM.
QuibHandle TimeMarkerRequest(const TimeMarkerTexts &texts, int32 opCode, QuibHandle vmHandle,
                             const uint32 *words, uint32 wordCount, QuibHandle list,
                             bool needsSocket, QuibEventProc callback, void *clientData)
{
    QUIB_LOG("%s. options = %d\n", texts.name, (int32)words[0]);
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        QUIB_LOG("%s", texts.noJob);
        QUIB_LOG_ERROR(QUIB_E_FAIL, NULL);
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QUIB_LOG("%s", texts.noVM);
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op = NULL;
    if (!ListUsable(list)) {
        QUIB_LOG("%s", texts.noList);
        err = QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    } else if (needsSocket && !Connected(vm)) {
        QUIB_LOG("QuibVM_GetTimeMarker. Socket is NULL.\n");
        err = QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    } else {
        op = CastrelAsyncOp_AllocAsyncOp(opCode, CastrelAsyncOp_SendMsgToRUX,
                                         CastrelVMFinishRecordReplayStateCommand, NULL, vm, job);
        if (op == NULL) {
            QUIB_LOG("%s", texts.noOp);
            err = QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
        } else {
            SendWithList(op, words, wordCount, list, texts.noSerialize);
        }
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
    return job;
}

// A tier op on the VM's back-end, holding its own reference on the property list.
QuibHandle StartTierOp(const char *name, int32 opCode, CastrelAsyncOpExecuteProc execute,
                       CastrelAsyncOpCompletionProc completion, QuibHandle vmHandle,
                       QuibHandle list, const uint32 *words, uint32 wordCount,
                       QuibEventProc callback, void *clientData, uint32 refusingTierFlags)
{
    QUIB_LOG("%s\n", name);
    QuibHandle job = NewJob(callback, clientData);
    if (job == 0) {
        return 0;
    }
    if (refusingTierFlags != 0) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = QUIB_OK;
    CastrelAsyncOp *op = CastrelVMNewOp(opCode, execute, completion, vm, job, &err);
    if (op != NULL) {
        if (list != 0) {
            Quib_AddRefHandle(list);
        }
        op->slots[0].handle = list;
        memcpy(op->opSpecific + 8, words, wordCount * 4);
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

void RunTierHook(CastrelAsyncOp *op, void (*CastrelVMOps::*hook)(CastrelAsyncOp *))
{
    const CastrelVMOps *ops = op->vm != NULL ? CastrelGetVMBackEndOps(op->vm->vmHandleState) : NULL;
    if (ops == NULL || ops->*hook == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_NOT_SUPPORTED, op);
        return;
    }
    (ops->*hook)(op);
}

uint32 TierFlagsOf(const SnapshotRollingTier &tier)
{
    return (tier.recording ? QUIB_ROLLINGTIER_WHILE_RECORDING : 0) |
           (tier.replaying ? QUIB_ROLLINGTIER_WHILE_REPLAYING : 0) |
           (tier.live ? QUIB_ROLLINGTIER_WHILE_LIVE : 0);
}

}  // namespace

void QuibVMUpdateRecordReplayState(CastrelVM *vm, uint32 state)
{
    if (vm == NULL || vm->ruxConnection == NULL || state > QUIB_RECORD_REPLAY_REPLAYING) {
        return;
    }
    uint32 old = vm->ruxConnection->recordReplayState;
    int32 began = 0;
    if (state == QUIB_RECORD_REPLAY_RECORDING && !(old & 0x1)) {
        began = QUIB_EVENTTYPE_RECORDING_BEGAN;
    } else if (state == QUIB_RECORD_REPLAY_REPLAYING && !(old & 0x2)) {
        began = QUIB_EVENTTYPE_REPLAY_BEGAN;
    }
    vm->ruxConnection->recordReplayState = state;
    if (state != old) {
        QUIB_LOG("The record/replay state of VM %s is now %s.\n",
                 vm->ruxFileName != NULL ? vm->ruxFileName : "", QuibVMRecordReplayStateName(vm));
    }
    CastrelHandleState *record = vm->vmHandleState;
    if (record == NULL) {
        return;
    }
    if ((old & 0x1) && !(state & 0x1)) {
        RUXI_ReportEvent(record, QUIB_EVENTTYPE_RECORDING_ENDED, 0);
    } else if ((old & 0x2) && !(state & 0x2)) {
        RUXI_ReportEvent(record, QUIB_EVENTTYPE_REPLAY_ENDED, 0);
    }
    if (began != 0) {
        RUXI_ReportEvent(record, began, 0);
    }
}

const char *QuibVMRecordReplayStateName(CastrelVM *vm)
{
    uint32 state = vm != NULL && vm->ruxConnection != NULL ? vm->ruxConnection->recordReplayState
                                                           : QUIB_RECORD_REPLAY_LIVE;
    switch (state) {
        case QUIB_RECORD_REPLAY_LIVE:
            return "live";
        case QUIB_RECORD_REPLAY_RECORDING:
            return "recording";
        case QUIB_RECORD_REPLAY_REPLAYING:
            return "replaying";
        default:
            return "<INVALID STATE>";
    }
}

QuibError CastrelVMCheckRecordReplaySupport(CastrelVM *vm)
{
    int32 hostType = 0;
    QuibError err = CastrelVMGetHostTypeOfVm(vm, &hostType);
    if (err != QUIB_OK) {
        return err;
    }
    return hostType == 2 || hostType == 4 || hostType == 10 ? QUIB_E_NOT_SUPPORTED : QUIB_OK;
}

void CastrelVMGoLiveCompletion(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    if (error == QUIB_OK) {
        QuibVMUpdateRecordReplayState(op->vm, QUIB_RECORD_REPLAY_LIVE);
    }
    CastrelAsyncOp_GenericCompletion(error, op, job);
}

QuibHandle QuibVM_BeginRecording(QuibHandle vmHandle, int32 unused1, int32 unused2, int32 options,
                                 int32 unused3, QuibEventProc callback, void *clientData)
{
    (void)unused1, (void)unused2, (void)unused3;
    return Unsupported("QuibVM_BeginRecording", vmHandle, options, callback, clientData);
}

QuibHandle QuibVM_EndRecording(QuibHandle vmHandle, int32 options, int32 unused,
                               QuibEventProc callback, void *clientData)
{
    (void)unused;
    return Unsupported("QuibVM_EndRecording", vmHandle, options, callback, clientData);
}

QuibHandle QuibVM_BeginReplay(QuibHandle vmHandle, int32 unused1, int32 options, int32 unused2,
                              QuibEventProc callback, void *clientData)
{
    (void)unused1, (void)unused2;
    return Unsupported("QuibVM_BeginReplay", vmHandle, options, callback, clientData);
}

QuibHandle QuibVM_EndReplay(QuibHandle vmHandle, int32 options, int32 unused,
                            QuibEventProc callback, void *clientData)
{
    (void)unused;
    return Unsupported("QuibVM_EndReplay", vmHandle, options, callback, clientData);
}

QuibHandle QuibVMSimpleRecordReplayImpl(QuibHandle vmHandle, int32 options, QuibEventProc callback,
                                        void *clientData, int32 opCode,
                                        CastrelAsyncOpCompletionProc completion)
{
    QUIB_LOG("QuibVMSimpleRecordReplayImpl. options = %d\n", options);
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = CastrelVMCheckRecordReplaySupport(vm);
    if (err == QUIB_OK && !Connected(vm)) {
        err = QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    }
    CastrelAsyncOp *op =
        CastrelVMNewOp(opCode, CastrelAsyncOp_SendMsgToRUX, completion, vm, job, &err);
    if (op != NULL) {
        const uint32 words[] = {(uint32)options};
        err = BuildRequest(op, words, 1, std::string());
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

QuibHandle QuibVM_Pause(QuibHandle vmHandle, int32 options, int32 unused, QuibEventProc callback,
                        void *clientData)
{
    (void)unused;
    return QuibVMSimpleRecordReplayImpl(vmHandle, options, callback, clientData,
                                        QUIB_COMMAND_VM_PAUSE, CastrelAsyncOp_GenericCompletion);
}

QuibHandle QuibVM_Unpause(QuibHandle vmHandle, int32 options, int32 unused, QuibEventProc callback,
                          void *clientData)
{
    (void)unused;
    return QuibVMSimpleRecordReplayImpl(vmHandle, options, callback, clientData,
                                        QUIB_COMMAND_VM_UNPAUSE, CastrelAsyncOp_GenericCompletion);
}

QuibHandle QuibVM_SetSnapshotReplaySpeed(QuibHandle vmHandle, int32 options, int32 value,
                                         int64 speed, QuibEventProc callback, void *clientData)
{
    QUIB_LOG("QuibVM_SetSnapshotReplaySpeed. options = %d\n", options);
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
    QuibHandle job = CastrelVMStartJob(vmHandle, callback, clientData, &vm, &record);
    if (vm == NULL) {
        return job;
    }
    CastrelLockHandleState(record);
    QuibError err = Connected(vm) ? QUIB_OK : QUIB_LOG_ERROR(QUIB_E_VM_NOT_RUNNING, NULL);
    CastrelAsyncOp *op = CastrelVMNewOp(QUIB_COMMAND_SET_REPLAY_SPEED, CastrelAsyncOp_SendMsgToRUX,
                                        CastrelAsyncOp_GenericCompletion, vm, job, &err);
    if (op != NULL) {
        uint32 words[4] = {(uint32)options, (uint32)value};
        memcpy(words + 2, &speed, sizeof speed);
        err = BuildRequest(op, words, 4, std::string());
    }
    return CastrelVMStartUnlocked(record, op, err, job, vmHandle);
}

QuibHandle QuibVM_AddTimeMarker(QuibHandle vmHandle, int32 options, int32 value, QuibHandle list,
                                QuibEventProc callback, void *clientData)
{
    const uint32 words[] = {(uint32)options, (uint32)value};
    return TimeMarkerRequest(kAddTexts, QUIB_COMMAND_ADD_TIMEMARKER, vmHandle, words, 2, list,
                             false, callback, clientData);
}

QuibHandle QuibVM_GetTimeMarker(QuibHandle vmHandle, int32 first, int32 second, int32 options,
                                QuibHandle list, QuibEventProc callback, void *clientData)
{
    const uint32 words[] = {(uint32)options, (uint32)first, (uint32)second};
    return TimeMarkerRequest(kGetTexts, QUIB_COMMAND_GET_TIMEMARKER, vmHandle, words, 3, list, true,
                             callback, clientData);
}

QuibHandle QuibVM_GetNumTimeMarkers(QuibHandle vmHandle, int32 options, QuibHandle list,
                                    QuibEventProc callback, void *clientData)
{
    return QuibVMSendRecordReplayStateCommand(QUIB_COMMAND_GET_NUM_TIMEMARKERS, vmHandle, options,
                                              list, callback, clientData);
}

QuibHandle QuibVM_RemoveTimeMarker(QuibHandle vmHandle, int32 options, QuibHandle list,
                                   QuibEventProc callback, void *clientData)
{
    return QuibVMSendRecordReplayStateCommand(QUIB_COMMAND_REMOVE_TIMEMARKER, vmHandle, options,
                                              list, callback, clientData);
}

QuibHandle QuibVM_AddRollingTier(QuibHandle vmHandle, int32 interval, int32 maximum,
                                 int32 clientFlags, int32 tierFlags, QuibHandle list,
                                 QuibEventProc callback, void *clientData)
{
    const uint32 words[] = {
        (uint32)interval, (uint32)maximum, (uint32)clientFlags, (uint32)tierFlags, 0, 0};
    return StartTierOp("QuibVM_AddRollingTier", QUIB_COMMAND_ADD_ROLLING_SNAPSHOT_TIER,
                       QuibExecuteAddRollingTier, QuibFinishAddRollingTier, vmHandle, list, words,
                       6, callback, clientData, ((uint32)tierFlags & kAnyTierFlag) == 0);
}

QuibHandle QuibVM_RemoveRollingTier(QuibHandle vmHandle, int32 tierUid, int32 options,
                                    QuibHandle list, QuibEventProc callback, void *clientData)
{
    const uint32 words[] = {(uint32)tierUid, (uint32)options};
    return StartTierOp("QuibVM_RemoveRollingTier", QUIB_COMMAND_REMOVE_ROLLING_SNAPSHOT_TIER,
                       QuibExecuteRemoveRollingTier, CastrelAsyncOp_GenericCompletion, vmHandle,
                       list, words, 2, callback, clientData, 0);
}

QuibHandle QuibVM_ListRollingTier(QuibHandle vmHandle, int32 options, QuibHandle list,
                                  QuibEventProc callback, void *clientData)
{
    // Slots 1 and 2 (tier array, reply) start empty; slot 3 holds options and list mode 1.
    const uint32 words[] = {0, 0, 0, 0, ((uint32)options & 0xFF) | (1u << 8), 0};
    return StartTierOp("QuibVM_ListRollingTier", QUIB_COMMAND_LIST_ROLLING_SNAPSHOT_TIER,
                       QuibExecuteListRollingTier, QuibFinishListRollingTier, vmHandle, list, words,
                       6, callback, clientData, 0);
}

void QuibExecuteAddRollingTier(CastrelAsyncOp *op)
{
    RunTierHook(op, &CastrelVMOps::addRollingTier);
}

void QuibExecuteRemoveRollingTier(CastrelAsyncOp *op)
{
    RunTierHook(op, &CastrelVMOps::removeRollingTier);
}

void QuibExecuteListRollingTier(CastrelAsyncOp *op)
{
    RunTierHook(op, &CastrelVMOps::listRollingTier);
}

void QuibFinishAddRollingTier(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    if (job == 0) {
        return;
    }
    if (Word(op, 3, 0) != 0) {
        QuibJob_FinishWithIntegerResult(job, op->vmHandle, error, ROLLINGTIER_UID,
                                        (int32)Word(op, 3, 1));
    } else {
        QuibJob_FinishWithError(job, op->vmHandle, error);
    }
}

void QuibFinishListRollingTier(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    SnapshotRollingTier *tiers = (SnapshotRollingTier *)op->slots[1].buffer;
    uint32 count = Word(op, kListSlot, 1);
    bool listMode = op->opSpecific[kListSlot * 8 + 1] != 0;
    if (job != 0) {
        QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, error);
        if (listMode) {
            QuibJob_AppendIntegerResult(job, ROLLINGTIER_COUNT, (int32)count);
            for (uint32 i = 0; tiers != NULL && i < count; i++) {
                QuibJob_AppendIntegerResult(job, ROLLINGTIER_UID, tiers[i].uid);
                QuibJob_AppendIntegerResult(job, ROLLINGTIER_INTERVAL, tiers[i].interval);
                QuibJob_AppendIntegerResult(job, ROLLINGTIER_MAXIMUM, tiers[i].maximum);
                QuibJob_AppendIntegerResult(job, ROLLINGTIER_CLIENTFLAGS, tiers[i].clientFlags);
                QuibJob_AppendIntegerResult(job, ROLLINGTIER_OPTIONS, (int32)TierFlagsOf(tiers[i]));
            }
        } else if (op->slots[2].buffer != NULL) {
            QuibJob_DeserializePropertyListToJob(job, (const char *)op->slots[2].buffer, count);
        }
        QuibJob_FinishAsynchOpResultsFromOneVM(job);
    }
    // The tiers' texts go with the array; the release table would free only the array.
    if (listMode) {
        Snapshot_FreeRollingTiers(tiers, (int)count);
        op->slots[1].buffer = NULL;
    }
}
