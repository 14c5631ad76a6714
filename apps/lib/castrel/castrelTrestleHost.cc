/*
 * Installs the local back-end's operation tables and carries out its VM work. Initializing a host
 * builds the shared tables once and gives the host its context and record; calls that go through
 * the tables then reach the upgrade, snapshot tree and rolling-tier functions here. The tier
 * functions share one pattern: they read arguments from the op's slots, then either call the
 * snapshot library directly or send an inner request to the VM process, whose completion copies
 * the reply into the outer op. Errors end the op being served, so a caller learns the result from
 * its completion.
 */
#include "castrelTrestleHost.h"
#include "castrelWorkingCopy.h"
#include "castrelVMConnect.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelSharedFolders.h"
#include "castrelUsb.h"
#include "castrelVM.h"
#include "castrelVMUpgrade.h"
#include "snapshotQuery.h"
#include "snapshotTier.h"

namespace {

// The back-end's record of a host handle.
struct QuibTrestleHostRecord {
    // Points back to the handle state this record hangs from. It is a plain reference: releasing
    // the record frees the record alone.
    CastrelHandleState *hostState;
};

// One table serves the hosts of this back-end, and its address doubles as their mark:
// QuibTrestleHost_ServesHost compares a handle's ops pointer with it. Handing a host a copy of the
// table would make that test fail.
CastrelHostOps gHostOps;
std::once_flag gTablesBuilt;

// Codes of the inner requests sent to a VM process. They are separate from the codes of the outer
// ops, which the header lists as 163 to 165.
enum {
    QUIB_COMMAND_ADD_ROLLING_SNAPSHOT_TIER_RUX = 166,
    QUIB_COMMAND_REMOVE_ROLLING_SNAPSHOT_TIER_RUX = 167,
    QUIB_COMMAND_LIST_ROLLING_SNAPSHOT_TIER_RUX = 168,
};

const uint32 kRequestHeaderLength = sizeof(QuibCommandRequestHeader);

// The disk reader that QuibTRQ_UpdateSnapshotTree calls. It is never NULL, because the setter
// turns NULL back into the library function, so callers need no check.
SnapshotError (*gSnapshotInfoReader)(const char *, KeyLocatorState *, KeySafeUserRing *,
                                     SnapshotInfo **) = Snapshot_GetSnapshotInfo;

// Runs under gTablesBuilt, so the tables are filled once however many hosts are initialized. The
// order matters: the generic entries go in first and the back-end's own are written over them. An
// override placed before the init call could be lost.
void BuildTables()
{
    gHostOps = CastrelHostOps();
    gHostOps.base = CastrelGetHandleTypeInfo(CASTREL_HANDLE_TYPE_HOST)->ops;
    CastrelHostInitOps(&gHostOps);
    gHostOps.vmOpened = QuibTrestleOpenVM;
    gHostOps.releaseBackEndData = QuibTrestleHostReleaseObject;

    // Unlike gHostOps this is a pointer to the table CastrelVMLocalOps hands out, not a private
    // copy, so the assignments below take effect for whoever uses that table.
    CastrelVMOps *vmOps = CastrelVMLocalOps();
    CastrelVMInitOps(vmOps);
    vmOps->releaseBackEndData = QuibTrestleHostReleaseObject;
    vmOps->saveChangesInRunningVMProc = QuibTRQ_SaveChangesInRunningVM;
    vmOps->upgradeVirtualHardwareProc = QuibTRQ_StartVMUpgrade;
    vmOps->getNumSharedFoldersProc = QuibTRQ_StartGetNumSharedFoldersWithDUDO;
    vmOps->getSharedFolderStateProc = QuibTRQ_StartGetSharedFolderStateWithDUDO;
    vmOps->setSharedFolderStateProc = QuibTRQ_StartSetSharedFolderStateWithDUDO;
    vmOps->removeSharedFolderProc = QuibTRQ_StartRemoveSharedFolderWithDUDO;
    vmOps->updateSnapshotTree = QuibTRQ_UpdateSnapshotTree;
    vmOps->addRollingTier = QuibTRQ_AddRollingTier;
    vmOps->removeRollingTier = QuibTRQ_RemoveRollingTier;
    vmOps->listRollingTier = QuibTRQ_ListRollingTier;
    // Snapshot handles keep their type's operations: the back-end adds none.
}

// Gives NULL when any link from the op to the VM's handle state is missing, and also when the VM
// has no back-end record yet. The upgrade functions test this one result in place of the whole
// chain.
QuibTrestleHostVMRecord *VMRecordOf(CastrelAsyncOp *op)
{
    if (op == NULL || op->vm == NULL || op->vm->vmHandleState == NULL) {
        return NULL;
    }
    return (QuibTrestleHostVMRecord *)op->vm->vmHandleState->backEndData;
}

// The words of an op's opSpecific slot: two 32-bit halves.
uint32 Word(const CastrelAsyncOp *op, int slot, int half)
{
    // Slots are 8 bytes wide and halves 4, so slot 2, half 1 starts at byte 2 * 8 + 1 * 4 = 20.
    // The copy avoids reading a uint32 through a byte pointer, which could break alignment and
    // aliasing rules.
    uint32 value;
    memcpy(&value, op->opSpecific + slot * 8 + half * 4, sizeof value);
    return value;
}

// Uses the same offsets as Word. Neither checks its arguments, so the caller must keep the slot
// within opSpecific and the half at 0 or 1.
void SetWord(CastrelAsyncOp *op, int slot, int half, uint32 value)
{
    memcpy(op->opSpecific + slot * 8 + half * 4, &value, sizeof value);
}

// The list op keeps its options and the tier-array flag in the first two bytes of slot 3.
const int kListFlagsSlot = 3;

// Starts the inner request of a rolling-tier op on a VM that is on. FALSE when no inner op
// could be made (the outer op is then finished).
void SendTierRequest(CastrelAsyncOp *outer, int32 code, CastrelAsyncOpCompletionProc done,
                     const uint32 *body, uint32 bodyWords)
{
    // The VM must have a runtime connection, since the credentials for the request are read from
    // it. The body follows the header directly: an add request has 5 words, so its length is the
    // header plus 20 bytes.
    CastrelVM *vm = outer->vm;
    CastrelAsyncOp *inner =
        CastrelAsyncOp_AllocAsyncOp(code, CastrelAsyncOp_SendMsgToRUX, done, vm->host, vm, 0);
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    uint32 length = kRequestHeaderLength + bodyWords * 4;
    char *request = inner != NULL
                        ? QuibMsg_CreateRequest(length, code, inner->cookie,
                                                (int)runtime->credentialType, runtime->credential)
                        : NULL;
    // Covers both a missing inner op and a missing message. The outer op is finished here because
    // no completion will run for an inner op that was never started.
    if (request == NULL) {
        CastrelAsyncOp_DeleteAsyncOp(inner);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, outer);
        return;
    }
    memcpy(request + kRequestHeaderLength, body, bodyWords * 4);
    // Message and back pointer are set before the start, because the completion finds the waiting
    // op through opData. From here on the outer op is finished by that completion and not by this
    // function.
    inner->ruxMessage = request;
    inner->opData = outer;
    CastrelAsyncOp_StartAsyncOp(inner);
}

// The body of an inner op's reply and its length: NULL when the VM holds no message or
// when its header and body lengths point past the bytes received.
const uint8 *ReplyBodyOf(CastrelAsyncOp *inner, uint64 *outLength)
{
    return CastrelVMReplyBody(inner->vm, outLength);
}

// The way a tier op is to be served. TIER_REFUSED means that the op has already been finished, so
// the caller must return without touching it again.
enum TierRoad { TIER_VM_PROCESS, TIER_REFUSED, TIER_HERE };

// Rolling tiers of a VM that is on go to its VM process; one that is off but still has a
// socket is refused (the op is then finished).
TierRoad TierRoadOf(CastrelAsyncOp *op, const char *name)
{
    // The power state is tested first, so a running VM is served by its process whether or not it
    // has a socket. Only a VM with neither power bit and no socket may have its snapshot files
    // changed from here; another process could still be using them otherwise.
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    if (runtime->powerState & (CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON)) {
        return TIER_VM_PROCESS;
    }
    if (runtime->automationAsyncSocket != NULL) {
        QUIB_LOG("%s: VM not powered on but automation socket exists", name);
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_FAIL, op);
        return TIER_REFUSED;
    }
    return TIER_HERE;
}

}  // namespace

// Host and VM records both come from calloc, so free matches them. Other handle types are left
// alone, and the objects a record points to are not released.
void QuibTrestleHostReleaseObject(int32 handleType, void *record)
{
    if (record == NULL) {
        return;
    }
    if (handleType == CASTREL_HANDLE_TYPE_HOST) {
        QUIB_LOG("QuibTrestleHostReleaseObject. Releasing host.\n");
        free(record);
    } else if (handleType == CASTREL_HANDLE_TYPE_VM) {
        QUIB_LOG("QuibTrestleHostReleaseObject. Releasing VM.\n");
        free(record);
    }
}

// Needs both the table address and a back-end record. A handle whose initialization stopped before
// the record was attached is therefore not served, even though its ops pointer is already set.
Bool QuibTrestleHost_ServesHost(const CastrelHandleState *hostRecord)
{
    return hostRecord != NULL && hostRecord->ops == &gHostOps.base &&
           hostRecord->backEndData != NULL;
}

void QuibTrestleHost_Initialize(CastrelHandleState *hostRecord, QuibHandle job)
{
    QUIB_LOG("QuibTrestleHost_Initialize.\n");
    // Comes before the ops pointer is installed below, so no host can be reached through a
    // half-filled table. Hosts initialized at the same time wait here until the first has built
    // it.
    std::call_once(gTablesBuilt, BuildTables);
    CastrelHost *host = hostRecord != NULL ? (CastrelHost *)hostRecord->typeState : NULL;
    if (host == NULL) {
        QuibJob_FinishWithHandleResult(job, 0, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL),
                                       JOB_RESULT_HANDLE, 0);
        return;
    }
    hostRecord->ops = &gHostOps.base;
    host->connectionTypes = 0x1;
    if (Dudo_AllocCtx(Quib_GetGlobalDb(), &host->dudoContext) < 0) {
        host->dudoContext = NULL;  // the connect gives the handle up
        QuibJob_FinishWithHandleResult(job, 0, QUIB_E_DUDO, JOB_RESULT_HANDLE, 0);
        return;
    }
    // Registers the context with the global event loop's poll class. This has to follow the
    // allocation, which is why the failure branch above returns first.
    Dudo_PollRegister(host->dudoContext, Quib_GetGlobalEventLoopClass());
    QuibTrestleHostRecord *record = (QuibTrestleHostRecord *)calloc(1, sizeof *record);
    if (record != NULL) {
        record->hostState = hostRecord;
    }
    hostRecord->backEndData = record;
    host->backEndReady = 1;
    QuibJob_FinishWithHandleResult(job, 0, QUIB_OK, JOB_RESULT_HANDLE, hostRecord->handleId);
}

void QuibTRQ_StartVMUpgrade(CastrelAsyncOp *op)
{
    QUIB_LOG("QuibTRQ_StartVMUpgrade.\n");
    QuibTrestleHostVMRecord *record = VMRecordOf(op);
    if (record == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL), op);
        return;
    }
    CastrelVM *vm = op->vm;
    // A suspended VM counts as busy too, although it is not running, and is turned away with the
    // same error. An open automation socket is enough by itself, whatever the power state says.
    const uint32 busy = CASTREL_VM_POWERED_ON | CASTREL_VM_POWERING_ON | CASTREL_VM_SUSPENDING |
                        CASTREL_VM_SUSPENDED | CASTREL_VM_RESETTING;
    if (vm->ruxConnection->automationAsyncSocket != NULL ||
        (vm->ruxConnection->powerState & busy)) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_VM_IS_RUNNING, op);
        return;
    }
    CastrelHandleState *state = vm->vmHandleState;
    // A context and a path together mean that the VM is mounted already. The upgrade then uses
    // that mount and leaves it in place, so the op keeps its own completion.
    if (state->dudoContext != NULL && state->dudoPath != NULL) {
        QuibError err = QuibVM_UpgradeVirtualHardwareWithDUDO(op);
        QUIB_LOG("QuibTRQ_StartVMUpgrade. The VM is already mounted in DUDO. err = %lld\n",
                 (long long)err);
        // An error is finished here. On QUIB_OK the op is still running and must not be finished a
        // second time.
        if (err != QUIB_OK) {
            CastrelAsyncOp_FinishAsyncOp(err, op);
        }
        return;
    }
    QuibError err = QuibVMMakeTemporaryDUDOMount(vm);
    if (err != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
        return;
    }
    // The completion is swapped before the upgrade starts, because the op may complete at any time
    // after that. QuibTRQ_FinishVMUpgrade then removes the mount and passes the result on to the
    // saved completion.
    record->savedCompletion = op->completionProc;
    op->completionProc = QuibTRQ_FinishVMUpgrade;
    err = QuibVM_UpgradeVirtualHardwareWithDUDO(op);
    if (err != QUIB_OK) {
        // The upgrade did not start, so the original completion is put back first. With the
        // swapped one still in place, finishing the op would go through QuibTRQ_FinishVMUpgrade
        // instead.
        op->completionProc = record->savedCompletion;
        record->savedCompletion = NULL;
        // The temporary mount goes with the op.
        op->flags |= CASTREL_ASYNCOP_REMOVE_TEMP_MOUNT;
        CastrelAsyncOp_FinishAsyncOp(err, op);
    }
}

void QuibTRQ_FinishVMUpgrade(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    QUIB_LOG("QuibTRQ_FinishVMUpgrade.\n");
    QuibTrestleHostVMRecord *record = VMRecordOf(op);
    if (record == NULL) {
        return;
    }
    // The flag is set only for a mount made for the duration of an op. A VM that was opened with a
    // mount keeps it.
    if (op->vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT) {
        QUIB_LOG("QuibTRQ_FinishVMUpgrade. Call QuibVMRemoveTemporaryDUDOMount\n");
        QuibVMRemoveTemporaryDUDOMount(op->vm);
    }
    if (CastrelAsyncOpCompletionProc original = record->savedCompletion) {
        QUIB_LOG("QuibTRQ_FinishVMUpgrade. Call originalAsyncOpCompletionProc\n");
        // Cleared before the call, so a later upgrade started from inside the original completion
        // can store its own value without having it wiped afterwards.
        record->savedCompletion = NULL;
        original(error, op, jobHandle);
    }
}

void QuibTRQ_SetSnapshotInfoReader(SnapshotError (*reader)(const char *, KeyLocatorState *,
                                                           KeySafeUserRing *, SnapshotInfo **))
{
    gSnapshotInfoReader = reader != NULL ? reader : Snapshot_GetSnapshotInfo;
}

// Reads the tree from the two dictionary texts when both are held in memory, else from disk. The
// VM's present tree is replaced only after a successful read; on an error it stays as it was.
QuibError QuibTRQ_UpdateSnapshotTree(CastrelVM *vm)
{
    QUIB_LOG("QuibTRQ_UpdateSnapshotTree.\n");
    SnapshotInfo *info = NULL;
    if (vm->configDictText != NULL && vm->vmsdDictText != NULL) {
        QUIB_LOG("QuibTRQ_UpdateSnapshotTree. Get tree from buffers\n");
        SnapshotError err =
            Snapshot_GetSnapshotInfoFromBuffers(vm->configDictText, vm->vmsdDictText, &info);
        if (err != 0) {
            return Quib_TranslatePackedSnapshotError(err);
        }
    } else {
        QUIB_LOG("%s. Get tree from disk\n", __func__);
        if (vm->snapshotCacheMode == 3) {
            int64 stamp = Snapshot_GetModifiedTime(vm->ruxFileName);
            // Without a time stamp the cache cannot be judged, so the tree is read afresh.
            if (stamp == -1) {
                QUIB_LOG("%s. Error getting vmsd modtime\n", __func__);
            } else if (stamp == vm->snapshotTreeStamp && vm->snapshotInfo != NULL) {
                QUIB_LOG("%s. vmsd file is not modified. Using cached tree.\n", __func__);
                return QUIB_OK;
            } else {
                vm->snapshotTreeStamp = stamp;
            }
        }
        // Starts as "locked" only to enter the loop. A locked file is tried up to 32 times; any
        // other result, good or bad, ends the loop at once.
        QuibError result = QUIB_E_FILE_ALREADY_LOCKED;
        for (int read = 0; read < 32 && result == QUIB_E_FILE_ALREADY_LOCKED; read++) {
            SnapshotError err = gSnapshotInfoReader(vm->ruxFileName, NULL, vm->keyRing, &info);
            result = err == 0 ? QUIB_OK : Quib_TranslatePackedSnapshotError(err);
        }
        if (result != QUIB_OK) {
            return result;
        }
    }
    if (vm->snapshotInfo != NULL) {
        Snapshot_FreeSnapshotInfo(vm->snapshotInfo);
    }
    vm->snapshotInfo = info;
    return QUIB_OK;
}

void QuibTRQ_AddRollingTier(CastrelAsyncOp *op)
{
    uint32 interval = Word(op, 1, 0), maximum = Word(op, 1, 1);
    uint32 clientFlags = Word(op, 2, 0), options = Word(op, 2, 1);
    TierRoad road = TierRoadOf(op, __func__);
    if (road == TIER_REFUSED) {
        return;
    }
    if (road == TIER_VM_PROCESS) {
        // The order of the words differs from that of the slots: options go first here, while they
        // sit in the second half of slot 2.
        const uint32 body[] = {options, interval, maximum, clientFlags, 0};
        SendTierRequest(op, QUIB_COMMAND_ADD_ROLLING_SNAPSHOT_TIER_RUX, QuibTRQFinishAddRollingTier,
                        body, 5);
        return;
    }
    QUIB_LOG("%s: Snapshot_AddRollingTier\n", __func__);
    int uid = 0;
    // The option word is split into three switches. A value of 5, for example, turns on the first
    // and the third and leaves the second off.
    SnapshotError err = Snapshot_AddRollingTier(
        op->vm->ruxFileName, NULL, op->vm->keyRing, NULL, NULL, (int)interval, 0, 0, (int)maximum,
        (int)clientFlags, (options & 1) != 0, (options & 2) != 0, (options & 4) != 0, &uid);
    if (err != 0) {
        QUIB_LOG("%s: Snapshot_AddRollingTier err=%d\n", __func__, (int)err);
    } else {
        QUIB_LOG("%s: Snapshot_AddRollingTier created tier with uid %d\n", __func__, uid);
        // The first half of slot 3 says that a uid is present and the second half holds it, at
        // bytes 24 and 28. On an error neither is written.
        SetWord(op, 3, 0, 1);
        SetWord(op, 3, 1, (uint32)uid);
    }
    CastrelAsyncOp_FinishAsyncOp(Quib_TranslatePackedSnapshotError(err), op);
}

void QuibTRQ_RemoveRollingTier(CastrelAsyncOp *op)
{
    uint32 uid = Word(op, 1, 0), options = Word(op, 1, 1);
    TierRoad road = TierRoadOf(op, __func__);
    if (road == TIER_REFUSED) {
        return;
    }
    if (road == TIER_VM_PROCESS) {
        const uint32 body[] = {options, uid, 0};
        SendTierRequest(op, QUIB_COMMAND_REMOVE_ROLLING_SNAPSHOT_TIER_RUX,
                        QuibTRQFinishRemoveRollingTier, body, 3);
        return;
    }
    QUIB_LOG("%s: Snapshot_RemoveRollingTier\n", __func__);
    SnapshotError err =
        Snapshot_RemoveRollingTier(op->vm->ruxFileName, NULL, op->vm->keyRing, (int)uid);
    CastrelAsyncOp_FinishAsyncOp(Quib_TranslatePackedSnapshotError(err), op);
}

void QuibTRQ_ListRollingTier(CastrelAsyncOp *op)
{
    // Only the first byte of slot 3 is read, since the byte after it is the result-form flag.
    // These are bytes 24 and 25 of opSpecific.
    uint8 options = op->opSpecific[kListFlagsSlot * 8];
    TierRoad road = TierRoadOf(op, __func__);
    if (road == TIER_REFUSED) {
        return;
    }
    if (road == TIER_VM_PROCESS) {
        op->opSpecific[kListFlagsSlot * 8 + 1] = 0;  // the result is a property list
        const uint32 body[] = {options, 0};
        SendTierRequest(op, QUIB_COMMAND_LIST_ROLLING_SNAPSHOT_TIER_RUX,
                        QuibTRQFinishListRollingTier, body, 2);
        return;
    }
    QUIB_LOG("%s: Snapshot_ListRollingTiers\n", __func__);
    SnapshotRollingTier *tiers = NULL;
    int count = 0;
    SnapshotError err =
        Snapshot_ListRollingTiers(op->vm->ruxFileName, NULL, op->vm->keyRing, &tiers, &count);
    if (err != 0) {
        QUIB_LOG("%s: Snapshot_ListRollingTier err=%d\n", __func__, (int)err);
    } else {
        // Marks the result as a tier array, with the count in the second half of the slot. The VM
        // process road sets 0 instead, and the same half then holds the length of the serialised
        // list.
        op->opSpecific[kListFlagsSlot * 8 + 1] = 1;
        op->slots[1].buffer = tiers;
        SetWord(op, kListFlagsSlot, 1, (uint32)count);
    }
    CastrelAsyncOp_FinishAsyncOp(Quib_TranslatePackedSnapshotError(err), op);
}

void QuibTRQFinishAddRollingTier(QuibError error, CastrelAsyncOp *inner, QuibHandle jobHandle)
{
    (void)jobHandle;
    CastrelAsyncOp *outer = (CastrelAsyncOp *)inner->opData;
    if (error != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(error, outer);
        return;
    }
    uint64 size = 0;
    const uint8 *body = ReplyBodyOf(inner, &size);
    // At least 8 bytes are demanded although only the first 4, the uid, are used. A shorter reply
    // ends the outer op with an error before its slots are touched.
    if (body == NULL || size < 8) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_MESSAGE_BODY, outer);
        return;
    }
    uint32 uid;
    memcpy(&uid, body, sizeof uid);
    SetWord(outer, 3, 0, 1);
    SetWord(outer, 3, 1, uid);
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, outer);
}

void QuibTRQFinishRemoveRollingTier(QuibError error, CastrelAsyncOp *inner, QuibHandle jobHandle)
{
    (void)jobHandle;
    CastrelAsyncOp_FinishAsyncOp(error, (CastrelAsyncOp *)inner->opData);
}

void QuibTRQFinishListRollingTier(QuibError error, CastrelAsyncOp *inner, QuibHandle jobHandle)
{
    (void)jobHandle;
    CastrelAsyncOp *outer = (CastrelAsyncOp *)inner->opData;
    if (error != QUIB_OK) {
        CastrelAsyncOp_FinishAsyncOp(error, outer);
        return;
    }
    uint64 size = 0;
    const uint8 *body = ReplyBodyOf(inner, &size);
    uint32 n = 0;
    // The reply starts with a 4-byte length, followed by that many bytes of list. The length is
    // read only when those 4 bytes were received.
    if (body != NULL && size >= 4) {
        memcpy(&n, body, sizeof n);
    }
    // The sum is made in 64 bits so that it cannot wrap: a length of 0xFFFFFFFF asks for
    // 4294967299 bytes, where 32 bits would give 3. A length of 10 needs a body of at least 14.
    if (body == NULL || size < 4 || size < (uint64)n + 4) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_INVALID_MESSAGE_BODY, outer);
        return;
    }
    // An empty list still asks for one byte, because malloc(0) may return NULL and would look like
    // a lack of memory.
    char *copy = (char *)malloc(n > 0 ? n : 1);
    if (copy == NULL) {
        CastrelAsyncOp_FinishAsyncOp(QUIB_E_OUT_OF_MEMORY, outer);
        return;
    }
    memcpy(copy, body + 4, n);
    // Drops a buffer left in the slot before the new one goes in. The outer op then holds its own
    // copy, independent of the inner op's message.
    free(outer->slots[2].buffer);
    outer->slots[2].buffer = copy;
    SetWord(outer, kListFlagsSlot, 1, n);
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, outer);
}
