// Snapshot commands of a VM: forwarding to its VM process, the relays that follow the VM
// process's command, the work on the VM's files while it is not running, and the snapshot
// tree or undo-point state published from those files.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "keyLocator.h"
#include "koru.h"
#include "log.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"
#include "snapshotRevert.h"
#include "undopoint.h"
#include "vmhsInt.h"
#include "vmhsQuib.h"
#include "vmhsSnapshot.h"
#include "vmhsVMCb.h"

namespace {

// Each text holds its catalogue id in parentheses and then the English wording. The prefixes are
// passed as the argument of a "%s" format, so a percent sign in one would not be taken as a
// conversion.
const char kTakePrefix[] = "@&!*@*@(msg.snapshot.error.take)Error taking snapshot: ";
const char kRevertPrefix[] = "@&!*@*@(msg.snapshot.error.revert)Error restoring snapshot: ";
const char kRemovePrefix[] = "@&!*@*@(msg.snapshot.error.remove)Error deleting: ";
const char kSetInfoPrefix[] =
    "@&!*@*@(msg.snapshot.error.setinfo)Error setting snapshot information: ";
const char kConsolidatePrefix[] =
    "@&!*@*@(msg.snapshot.error.consolidate)Unable to clean up deleted files. ";
const char kForkPrefix[] = "@&!*@*@(msg.snapshot.error.fork)Error forking: ";
const char kTakePoweringOn[] =
    "@&!*@*@(msg.snapshot.take.poweringOn)Please wait until the "
    "virtual machine is fully powered on to take a snapshot.";
const char kRevertPoweringOn[] =
    "@&!*@*@(msg.snapshot.revert.poweringOn)Please wait until the "
    "virtual machine is fully powered on to revert to a snapshot.";
const char kConsolidatePoweringOn[] =
    "@&!*@*@(msg.snapshot.consolidate.poweringOn)Please wait until the virtual machine is fully "
    "powered on or powered off to consolidate.";
const char kPoweringOn[] =
    "@&!*@*@(msg.snapshot.poweringOn)Please wait until the virtual machine is fully powered on.";

// Gives follow-up commands of this process distinct keys, see VMHSSnapshotNewCmdPath. It is atomic
// so that two commands handled at once cannot draw the same number.
std::atomic<uint32> gFollowUpCounter{0};

// The pending command, completed with a catalogue text (localised on completion).
void CompleteWithText(DudoCtxH ctx, VMHSVM *vm, DudoRet result, const char *catalogueText)
{
    VMHSSnapshotComplete(ctx, vm, result, catalogueText);
}

// The pending command, completed from a snapshot-library error.
void CompleteWithError(DudoCtxH ctx, VMHSVM *vm, SnapshotError err, DudoRet result,
                       const char *prefix)
{
    char *message = NULL;
    // The handlers come here after success as well as failure: the formatter turns err and result
    // together into the final result. Callers with no library error pass err 0 and let result
    // speak. The message stays NULL when none is made, which free accepts.
    result = VMHSSnapshotFormatError(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err), result,
                                     &message, "%s", prefix);
    VMHSSnapshotComplete(ctx, vm, result, message);
    free(message);
}

bool IsPoweredOn(DudoCtxH ctx, const char *root)
{
    // A state that cannot be read comes back as "" and so counts as not powered on.
    return strcasecmp(VMHSSnapText(ctx, VMHSSnapPath(root, "rux/execState/val")).c_str(),
                      "poweredOn") == 0;
}

// A new element of table under the VM root (or the element named, when table does not end in
// "#" or "##"), written in its own transaction and watched by relay before the commit, or
// after it when the watch must not see its own write.
DudoRet WriteWatched(DudoCtxH ctx, VMHSVM *vm, const char *table,
                     const std::function<DudoRet(const std::string &element)> &write,
                     VMHSSnapshotRelay relay, bool watchAfterCommit = false)
{
    // The caller's current path is put back at the end, because the steps below move it to the VM
    // root and the write callback may move it again.
    char saved[DUDO_PATH_BUF_SIZE] = "/";
    Dudo_GetCurrentPath(ctx, saved);
    // If no transaction starts, the current path has not been moved yet and there is nothing to
    // undo.
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    ret = Dudo_SetCurrentPath(ctx, vm->root);
    std::string t = table;
    // "cmd/##" ends in a placeholder, so a new index is drawn for it; "cmd/##1A_u0" already names
    // its element and is used as it stands.
    bool draw = t.size() >= 2 && t.compare(t.size() - 2, 2, "/#") == 0;
    draw = draw || (t.size() >= 3 && t.compare(t.size() - 3, 3, "/##") == 0);
    if (draw) {
        ret = ret < 0 ? ret : Dudo_NewArrayIndex(ctx, table, rel);
    } else {
        snprintf(rel, sizeof rel, "%s", table);
    }
    // From here on each step runs only if the ones before it succeeded, so ret keeps the first
    // error.
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    ret = ret < 0 ? ret : write(element);
    if (!watchAfterCommit) {
        // Watching before the commit means that a status written right after the commit cannot
        // slip past the relay.
        ret = ret < 0 ? ret : VMHSSnapshotWatch(vm, element, relay);
    }
    // The write callback may have changed the current path, as the one for fork does, so it is set
    // back to the VM root before the transaction ends.
    Dudo_SetCurrentPath(ctx, vm->root);
    // Any earlier failure ends the transaction without committing, so no half-written command is
    // left for the VM process to pick up.
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    // An error from the steps above is reported in preference to that of ending the transaction.
    ret = ret < 0 ? ret : end;
    // If this watch fails the command has already been committed, and the caller sees an error
    // although the command may still run.
    if (ret >= 0 && watchAfterCommit) {
        ret = VMHSSnapshotWatch(vm, element, relay);
    }
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}

// Writes a command of the VM process's snapshot table; the client's command then waits for
// relay. A failure completes it.
void Forward(DudoCtxH ctx, VMHSVM *vm, const char *vmOp,
             const std::function<DudoRet(DudoCtxH, const std::string &in)> &inputs,
             VMHSSnapshotRelay relay)
{
    DudoRet ret = WriteWatched(
        ctx, vm, "rux/snapshot/cmd/##",
        [&](const std::string &element) {
            DudoRet r = Dudo_Set(ctx, VMHSSnapPath(element.c_str(), "op").c_str(), vmOp);
            // The element path has to end in a slash, since "op/" is appended directly. For "take"
            // the inputs land under "op/take/in/" of the new element.
            std::string in = element + "op/" + vmOp + "/in/";
            // Operations without inputs pass nullptr, and then the op alone makes the command.
            return r < 0 || !inputs ? r : inputs(ctx, in);
        },
        relay);
    // There is no library error here, so err is 0 and the Dudo result alone decides how the
    // client's command ends.
    if (ret < 0) {
        CompleteWithError(ctx, vm, 0, ret, "");
    }
}

// A follow-up command of the VM's own table with only an op.
DudoRet WriteFollowUp(DudoCtxH ctx, VMHSVM *vm, const std::string &table, const char *op,
                      VMHSSnapshotRelay relay, const char *softOption = NULL,
                      bool watchAfterCommit = false)
{
    return WriteWatched(
        ctx, vm, table.c_str(),
        [&](const std::string &element) {
            DudoRet r = Dudo_Set(ctx, VMHSSnapPath(element.c_str(), "op").c_str(), op);
            // Written in the same transaction as the op, so the command is never seen without its
            // option.
            if (r >= 0 && softOption != NULL) {
                std::string path = element + "op/" + op + "/in/softOption";
                r = Dudo_Set(ctx, path.c_str(), softOption);
            }
            return r;
        },
        relay, watchAfterCommit);
}

/*
 * Relays: each follows the status of one command of the VM process or of the VM's table.
 */

enum class RelayKind { TAKE, PROGRESS, CONSOLIDATE, POWER_OFF, POWER_ON };

// Each kind has its own function, though all lead to Relay, because VMHSSnapshotAfterPowerOff
// recognises the pending operation by comparing the address of the watching callback. Merging two
// of them would mix up their handling there.
void TakeStatusCb(void *data, DudoUpdateInfo *updates);
void ProgressStatusCb(void *data, DudoUpdateInfo *updates);
void ConsolidateStatusCb(void *data, DudoUpdateInfo *updates);
void RevertPowerOffStatusCb(void *data, DudoUpdateInfo *updates);
void RevertPowerOnStatusCb(void *data, DudoUpdateInfo *updates);

// The VM process's error under the status node: its code and text.
void CompleteFromStatusError(DudoCtxH ctx, VMHSVM *vm, const std::string &status)
{
    // Starts as a general failure, so a status without an error code still does not end the
    // command as a success.
    int32 code = DUDO_E_FAIL;
    Dudo_GetInt(ctx, VMHSSnapPath(status.c_str(), "error/errCode").c_str(), &code);
    std::string text = VMHSSnapText(ctx, VMHSSnapPath(status.c_str(), "error/errMsg"), 4095);
    VMHSSnapshotComplete(ctx, vm, code, text.c_str());
}

// Progress of the watched command into the client's, and the client's cancel back.
DudoRet RelayProgress(DudoCtxH ctx, VMHSVM *vm, const std::string &status)
{
    int32 percent = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(status.c_str(), "inProgress/percentDone").c_str(), &percent);
    // The path is that of the client's operation node, two levels below its command: from
    // ".../cmd/##1_2/op/snapshotConsolidate/" the flag read is ".../cmd/##1_2/cancel".
    std::string clientOp = vm->snapshotCmdPath;
    Bool cancel = VMHSSnapFlag(ctx, VMHSSnapPath(clientOp.c_str(), "../../cancel"));
    DudoRet ret = VMHSCmd_SetProgress(ctx, clientOp.c_str(), percent);
    // The status node sits directly under the watched command, so one level up reaches that
    // command's own cancel flag. The cancel is passed on only once the progress has been written.
    if (ret >= 0 && cancel) {
        ret = Dudo_SetBool(ctx, VMHSSnapPath(status.c_str(), "../cancel").c_str(), TRUE);
    }

    return ret;
}

void Relay(void *data, DudoUpdateInfo *updates, RelayKind kind)
{
    VMHSVM *vm = (VMHSVM *)data;
    // A cleared snapshotCmdPath means that no client command is pending, so a late update is
    // dropped instead of completing something twice.
    if (updates == NULL || updates->value == NULL || vm->snapshotCmdPath == NULL) {
        return;
    }
    std::string status = updates->path;
    std::string value = updates->value;
    DudoCtxH ctx = NULL;
    // The relay works in its own clone, so its reads, writes and path changes stay apart from the
    // VM's context. It is freed at the end.
    DudoRet ret = Dudo_CloneCtx(vm->ctx, kVMHSSnapshotCloneAll, &ctx);
    if (ret < 0) {
        // Without a clone the command is still completed, with a NULL context, as the client would
        // otherwise wait for ever.
        VMHSSnapshotComplete(NULL, vm, ret, NULL);
        return;
    }
    bool done = strcasecmp(value.c_str(), "done") == 0;
    bool error = strcasecmp(value.c_str(), "error") == 0;
    bool finished = false;
    // Done at each status change and before any completion, so a client that sees its command
    // finish finds the new tree already published.
    if (kind == RelayKind::TAKE) {
        VMHSSnapshotPublishTree(ctx, vm->klState, vm->root, vm, NULL);
    }
    // An error status ends the command in the same way for each kind of relay, including the
    // power-off and power-on steps of a revert.
    if (error) {
        CompleteFromStatusError(ctx, vm, status);
        finished = true;
    } else if (done && kind == RelayKind::TAKE) {
        // The op name is read back because take, fork and startLogging share this relay. For
        // "take" the number comes from "../op/take/out/snapshotUID", and if it cannot be read the
        // client's command fails with that error.
        std::string vmOp = VMHSSnapText(ctx, VMHSSnapPath(status.c_str(), "../op"), 63);
        int32 uid = 0;
        ret = Dudo_GetInt(
            ctx, (VMHSSnapPath(status.c_str(), "../op/") + vmOp + "/out/snapshotUID").c_str(),
            &uid);
        std::string out = VMHSSnapPath(vm->snapshotCmdPath, "out/snapshotUID");
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, out.c_str(), uid);
        VMHSSnapshotComplete(ctx, vm, ret, NULL);
        finished = true;
    } else if (done && kind == RelayKind::POWER_OFF) {
        finished = true;  // the revert goes on once the VM has really powered off
    } else if (done) {
        VMHSSnapshotComplete(ctx, vm, DUDO_S_OK, NULL);
        finished = true;
    } else if (kind == RelayKind::PROGRESS || kind == RelayKind::CONSOLIDATE) {
        ret = RelayProgress(ctx, vm, status);
        // A clash while updating the progress of a consolidation does not end it; the next status
        // update tries again. For other commands it counts as a failure.
        if (ret == DUDO_E_STALE_DATA && kind == RelayKind::CONSOLIDATE) {
            ret = DUDO_S_OK;
        }
        if (ret < 0) {
            VMHSSnapshotComplete(ctx, vm, ret, NULL);
            finished = true;
        }
    }
    // Once the relay is through, the watched command's element is removed, one level above its
    // status. Intermediate statuses leave it in place for the updates still to come.
    if (finished) {
        Dudo_LocalArrayUnset(ctx, VMHSSnapPath(status.c_str(), "..").c_str(), TRUE);
    }
    Dudo_FreeCtx(ctx);
}

void TakeStatusCb(void *data, DudoUpdateInfo *updates)
{
    Relay(data, updates, RelayKind::TAKE);
}

void ProgressStatusCb(void *data, DudoUpdateInfo *updates)
{
    Relay(data, updates, RelayKind::PROGRESS);
}

void ConsolidateStatusCb(void *data, DudoUpdateInfo *updates)
{
    Relay(data, updates, RelayKind::CONSOLIDATE);
}

void RevertPowerOffStatusCb(void *data, DudoUpdateInfo *updates)
{
    Relay(data, updates, RelayKind::POWER_OFF);
}

// A "done" here completes the whole revert, whose last step is this power-on.
void RevertPowerOnStatusCb(void *data, DudoUpdateInfo *updates)
{
    Relay(data, updates, RelayKind::POWER_ON);
}

/*
 * The handlers of the eleven operations.
 */

struct OpenVM {
    // Empty when the path cannot be read.
    std::string cfgPath;
    bool poweredOn;
    // Handlers test poweredOn first. Online but not powered on means the VM is in between, and the
    // client is told to wait; neither of the two means that the work can be done on the files.
    bool online;
};

// Read afresh by each handler, not kept: a revert runs twice, and its second run has to see that
// the VM has gone off.
OpenVM ReadVM(DudoCtxH ctx, VMHSVM *vm)
{
    return {VMHSSnapText(ctx, VMHSSnapPath(vm->root, "cfgPath"), 4095), IsPoweredOn(ctx, vm->root),
            vm->vmState == VMHS_VM_ONLINE};
}

void VMHSSnapshotCreate(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    // The inputs are read before Forward opens its transaction and moves the current path.
    std::string name = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/displayName"), 4095);
    std::string description = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/description"), 4095);
    Bool saveState = VMHSSnapFlag(ctx, VMHSSnapPath(opPath, "in/saveDeviceState"));
    OpenVM v = ReadVM(ctx, vm);
    if (v.poweredOn) {
        Forward(
            ctx, vm, "take",
            [&](DudoCtxH c, const std::string &in) {
                DudoRet r = Dudo_Set(c, (in + "displayName").c_str(), name.c_str());
                r = r < 0 ? r : Dudo_Set(c, (in + "description").c_str(), description.c_str());
                return r < 0 ? r : Dudo_SetBool(c, (in + "saveDeviceState").c_str(), saveState);
            },
            TakeStatusCb);
        return;
    }
    if (v.online) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE, kTakePoweringOn);
        return;
    }
    int uid = 0;
    SnapshotError err = SnapshotCreate(v.cfgPath.c_str(), vm->klState, NULL, name.c_str(),
                                       description.c_str(), 0, FALSE, &uid);
    DudoRet ret = DUDO_S_OK;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // The snapshot exists on disk by now, so the generation number is raised even if writing
        // the uid fails. The reload is skipped in that case and the write error is reported.
        ret = Dudo_SetInt(ctx, VMHSSnapPath(opPath, "out/snapshotUID").c_str(), uid);
        VMHSSnapshotBumpGenerationNo(ctx, vm->root);
        ret = ret < 0 ? ret : VMHSVMLoadConfig(vm, NULL, NULL);
    }
    // Completes the command on success too: with a successful err, ret alone gives the result.
    CompleteWithError(ctx, vm, err, ret, kTakePrefix);
}

void VMHSSnapshotStun(DudoCtxH ctx, const char *opPath, VMHSVM *vm, Bool wanted)
{
    (void)opPath;
    OpenVM v = ReadVM(ctx, vm);
    if (v.poweredOn) {
        Bool stunned = VMHSSnapFlag(ctx, VMHSSnapPath(vm->root, "rux/snapshot/stunned"));
        // Asking for the state the VM is already in succeeds at once, so repeated begin or cancel
        // commands do not reach the VM process.
        if (stunned == wanted) {
            VMHSSnapshotComplete(ctx, vm, DUDO_S_OK, NULL);
        } else {
            Forward(ctx, vm, wanted ? "stun" : "unstun", nullptr, ProgressStatusCb);
        }
    } else if (v.online) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE, kTakePoweringOn);
    } else {
        // A VM that is not running has nothing to stun or release, so this is a success.
        VMHSSnapshotComplete(ctx, vm, DUDO_S_OK, NULL);
    }
}

// Begin and cancel are one operation with opposite wanted states, so they share the power-state
// checks.
void VMHSSnapshotBeginCreate(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    VMHSSnapshotStun(ctx, opPath, vm, TRUE);
}

void VMHSSnapshotCancelCreate(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    VMHSSnapshotStun(ctx, opPath, vm, FALSE);
}

const char *SnapshotTypeName(int type)
{
    static const char *const kNames[] = {"poweredOff", "poweredOn", "suspended"};
    // Types 0 to 2 have names, so 1 gives "poweredOn"; -1 or 3 gives NULL, which the caller has to
    // handle.
    return type >= 0 && type < 3 ? kNames[type] : NULL;
}

// Runs with the VM off, either directly or as the second half of a revert that first powered the
// VM off.
void RevertOffline(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const std::string &cfgPath)
{
    int32 uid = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/snapshotUID").c_str(), &uid);
    Bool suppressPowerOn = VMHSSnapFlag(ctx, VMHSSnapPath(opPath, "in/suppressPowerOn"));
    int type = 0;
    SnapshotError err = Snapshot_Revert(cfgPath.c_str(), vm->klState, NULL, uid, &type);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        // Nothing is reloaded after a failed revert. The DUDO_S_OK leaves the outcome to the
        // library error.
        CompleteWithError(ctx, vm, err, DUDO_S_OK, kRevertPrefix);
        return;
    }
    const char *typeName = SnapshotTypeName(type);
    DudoRet ret = DUDO_E_NOT_IMPLEMENTED;  // a type this command has no name for
    if (typeName != NULL) {
        ret = Dudo_Set(ctx, VMHSSnapPath(opPath, "out/snapshotType").c_str(), typeName);
    }
    // The files have been reverted whatever became of the output above, so the generation number
    // and the configuration are brought up to date even for a type without a name.
    VMHSSnapshotBumpGenerationNo(ctx, vm->root);
    DudoRet loaded = VMHSVMLoadConfig(vm, NULL, NULL);
    // The earlier error is kept if there is one; otherwise a failed reload decides.
    ret = ret < 0 ? ret : loaded;
    // Type 1 is a snapshot of a powered-on VM, the one case where the VM is started again, unless
    // the client asked for it to stay off.
    if (ret >= 0 && !suppressPowerOn && type == 1) {
        ret = WriteFollowUp(ctx, vm, "cmd/##", "powerOn", RevertPowerOnStatusCb, NULL, true);
        if (ret >= 0) {
            // The client's command stays pending; RevertPowerOnStatusCb completes it, or
            // VMHSSnapshotAfterPowerOff if the VM goes off instead.
            return;
        }
    }
    VMHSSnapshotComplete(ctx, vm, ret, NULL);
}

// A running VM is reverted in two passes. The first writes a hard power-off and returns with the
// command pending; when the VM is off, VMHSSnapshotAfterPowerOff calls this function again with
// the same operation path, and that pass works on the files.
void VMHSSnapshotRevert(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    OpenVM v = ReadVM(ctx, vm);
    if (v.poweredOn) {
        // Set before the power-off command is written. The result is not checked, so the revert
        // goes on if the flag cannot be stored.
        Dudo_SetBool(ctx, VMHSSnapPath(vm->root, "rux/snapshot/powerOffActionEnabled").c_str(),
                     FALSE);
        DudoRet ret = WriteFollowUp(ctx, vm, "cmd/##", "powerOff", RevertPowerOffStatusCb, "hard");
        if (ret < 0) {
            CompleteWithError(ctx, vm, 0, ret, "");
        }
    } else if (v.online) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE, kRevertPoweringOn);
    } else {
        RevertOffline(ctx, opPath, vm, v.cfgPath);
    }
}

// The integer leaf of each element of list, in element order.
std::vector<int> ReadUids(DudoCtxH ctx, const std::string &list, const char *leaf)
{
    std::vector<int> uids;
    for (const std::string &element : VMHSListElements(ctx, list)) {
        int32 uid = 0;
        Dudo_GetInt(ctx, VMHSSnapPath(element.c_str(), leaf).c_str(), &uid);
        // An element without the leaf contributes 0 instead of being skipped, so the result has
        // one number for each element.
        uids.push_back(uid);
    }
    return uids;
}

// A snapshot command left to an automation job of an open VM handle.
struct QuibJobRecord {
    // Not owned: the VM has to stay alive until the job's end has been reported.
    VMHSVM *vm;
    QuibHandle vmHandle;  // the record's own reference
    QuibError ignored;    // an error that counts as success; 0 for none
    const char *prefix;
};

// The automation VM handle open for the VM's configuration (a reference the caller
// releases), or 0.
QuibHandle OpenAutomationVM(const std::string &cfgPath)
{
    QuibHandle handle = 0;
    return Quib_GetExistingHandleForPathName(NULL, cfgPath.c_str(), 3, &handle) ? handle : 0;
}

// The end of a snapshot command's automation job: the tree republished from the VM and the
// command completed with the job's error.
void FinishQuibJob(QuibHandle job, int32 eventType, void *clientData)
{
    // Other events leave the record alone, since the job still needs it for its end event.
    if (eventType != 2) {
        return;
    }
    QuibJobRecord *record = (QuibJobRecord *)clientData;
    VMHSVM *vm = record->vm;
    QuibError error = VMHSQuib_GetJobError(job);
    // Only the low 16 bits are compared, so the ignored code must fit in them. With 13003, which
    // is 0x32CB, an error of 0x100032CB is also taken as success.
    if (record->ignored != 0 && (error & 0xFFFF) == record->ignored) {
        error = 0;
    }
    // The job's error was read above, so its handle can go now.
    VMHSQuib_ReleaseHandle(job);
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_CloneCtx(vm->ctx, kVMHSSnapshotCloneAll, &ctx);
    char *message = NULL;
    // Without a clone, or with no pending command, publishing is skipped; the completion below
    // still runs and carries the clone's error.
    if (ret >= 0 && vm->snapshotCmdPath != NULL) {
        Dudo_SetCurrentPath(ctx, vm->snapshotCmdPath);
        VMHSSnapshotPublishTree(ctx, vm->klState, vm->root, vm, NULL);
        // Set again because publishing may leave the current path elsewhere.
        Dudo_SetCurrentPath(ctx, vm->snapshotCmdPath);
    }
    // The job's error and the result of cloning the context are folded into one result here.
    ret = VMHSSnapshotFormatQuibError(error, ret, &message, "%s", record->prefix);
    VMHSSnapshotComplete(ctx, vm, ret, message);
    free(message);
    if (ctx != NULL) {
        Dudo_FreeCtx(ctx);
    }
    // Gives back the reference StartQuibJob took for the record, whose life ends here.
    VMHSQuib_ReleaseHandle(record->vmHandle);
    delete record;
}

void VMHSSnapshotRemoveDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)moreInfo;
    FinishQuibJob(job, eventType, clientData);
}

void VMHSSnapshotSetInfoDone(QuibHandle job, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)moreInfo;
    FinishQuibJob(job, eventType, clientData);
}

// Starts an automation job through start(record); TRUE when the command now waits for it.
bool StartQuibJob(VMHSVM *vm, QuibHandle vmHandle, QuibError ignored, const char *prefix,
                  const std::function<QuibHandle(QuibJobRecord *)> &start)
{
    QuibJobRecord *record = new QuibJobRecord{vm, vmHandle, ignored, prefix};
    const VMHSQuibSeam *seam = VMHSQuib_GetSeam();
    if (seam != nullptr && seam->addRefHandle != nullptr) {
        // The callers release their own reference as soon as this returns, while the job may run
        // much longer, so the record holds a second one.
        seam->addRefHandle(vmHandle);
    }
    // After a successful start the record belongs to the callback, which may already have deleted
    // it, so it must not be touched here again.
    if (start(record) != 0) {
        return true;
    }
    // No job means no end event, so the record and its reference are cleaned up at once and the
    // caller can take another way.
    VMHSQuib_ReleaseHandle(vmHandle);
    delete record;
    return false;
}

// The removal of a running VM's snapshots through its open automation handle; FALSE when
// there is none.
bool RemoveThroughAutomation(VMHSVM *vm, const std::string &cfgPath, const std::vector<int> &uids)
{
    const VMHSQuibSeam *seam = VMHSQuib_GetSeam();
    if (seam == nullptr || seam->removeBulkSnapshots == nullptr) {
        return false;
    }
    // A managed VM's snapshots are never left to the automation layer.
    QuibHandle vmHandle = KORU_IsManagedVM(cfgPath.c_str()) ? 0 : OpenAutomationVM(cfgPath);
    if (vmHandle == 0) {
        return false;
    }
    // Passed as the ignored error: a snapshot that is already gone counts as removed.
    const QuibError kSnapshotNotFound = 13003;
    bool started =
        StartQuibJob(vm, vmHandle, kSnapshotNotFound, kRemovePrefix, [&](QuibJobRecord *record) {
            return seam->removeBulkSnapshots(vmHandle, uids.data(), (int32)uids.size(), 0x2,
                                             VMHSSnapshotRemoveDone, record);
        });
    // Drops the lookup's reference whether or not a job started; a running job has its own.
    VMHSQuib_ReleaseHandle(vmHandle);
    return started;
}

void VMHSSnapshotRemove(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    std::vector<int> uids = ReadUids(ctx, VMHSSnapPath(opPath, "in/list/"), "snapshotUID");
    // An empty list is refused before any automation handle or file is touched.
    if (uids.empty()) {
        VMHSSnapshotComplete(ctx, vm, DUDO_E_INVALID_ARG, NULL);
        return;
    }
    OpenVM v = ReadVM(ctx, vm);
    // If the VM is running but no job could be started, the removal falls through to the snapshot
    // library, which is told through its last argument that the VM is on.
    if (v.poweredOn && RemoveThroughAutomation(vm, v.cfgPath, uids)) {
        return;
    }
    SnapshotError err = Snapshot_Delete(v.cfgPath.c_str(), vm->klState, NULL, uids.data(),
                                        (int)uids.size(), FALSE, v.poweredOn);
    // The tree is republished after a failure as well, and before the completion, so the client
    // sees what the files hold when its command ends.
    VMHSSnapshotPublishTree(ctx, vm->klState, vm->root, vm, NULL);
    CompleteWithError(ctx, vm, err, DUDO_S_OK, kRemovePrefix);
}

// The change of a snapshot's details through the VM's open automation handle; FALSE when
// there is none or the snapshot is not found there.
bool SetInfoThroughAutomation(VMHSVM *vm, const std::string &cfgPath, int32 uid,
                              const std::string &name, const std::string &description,
                              int32 clientFlags, const std::vector<int> &tiers)
{
    const VMHSQuibSeam *seam = VMHSQuib_GetSeam();
    if (seam == nullptr || seam->changeSnapshotProperties == nullptr) {
        return false;
    }
    QuibHandle vmHandle = OpenAutomationVM(cfgPath);
    // A VM handle of 0 gives a snapshot handle of 0, so a VM that is not open needs no test of its
    // own.
    QuibHandle snapshot = VMHSQuib_GetSnapshotByUid(vmHandle, uid);
    bool started = false;
    if (snapshot != 0) {
        std::vector<uint32> tierUids(tiers.begin(), tiers.end());
        started = StartQuibJob(vm, vmHandle, 0, kSetInfoPrefix, [&](QuibJobRecord *record) {
            return seam->changeSnapshotProperties(snapshot, name.c_str(), description.c_str(), TRUE,
                                                  (uint32)clientFlags, (int32)tierUids.size(),
                                                  tierUids.empty() ? NULL : tierUids.data(),
                                                  VMHSSnapshotSetInfoDone, record);
        });
    }
    // Both releases accept 0. The job's record keeps a reference to the VM handle, not to the
    // snapshot handle.
    VMHSQuib_ReleaseHandle(snapshot);
    VMHSQuib_ReleaseHandle(vmHandle);
    return started;
}

void VMHSSnapshotSetInfo(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    OpenVM v = ReadVM(ctx, vm);
    int32 uid = 0;
    int32 clientFlags = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/snapshotUID").c_str(), &uid);
    std::string name = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/displayName"), 4095);
    std::string description = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/description"), 4095);
    Dudo_GetInt(ctx, VMHSSnapPath(opPath, "in/clientFlags").c_str(), &clientFlags);
    std::vector<int> tiers = ReadUids(ctx, VMHSSnapPath(opPath, "in/tiers/"), "uid");
    // Tried whatever the power state, unlike a removal, which takes this way only for a running
    // VM.
    if (SetInfoThroughAutomation(vm, v.cfgPath, uid, name, description, clientFlags, tiers)) {
        return;
    }
    SnapshotError err = Snapshot_SetInfo(v.cfgPath.c_str(), vm->klState, NULL, uid, name.c_str(),
                                         description.c_str(), clientFlags, (int)tiers.size(),
                                         tiers.empty() ? NULL : tiers.data());
    VMHSSnapshotPublishTree(ctx, vm->klState, vm->root, vm, NULL);
    CompleteWithError(ctx, vm, err, DUDO_S_OK, kSetInfoPrefix);
}

void VMHSSnapshotConsolidate(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    // The flag belongs to the client's command, two levels above the operation. Cancel requests
    // set beside it are what RelayProgress passes on.
    Dudo_SetBool(ctx, VMHSSnapPath(opPath, "../../allowCancel").c_str(), TRUE);
    OpenVM v = ReadVM(ctx, vm);
    if (v.poweredOn) {
        // A VM that reads as powered on can still be busy, and is then treated like one that is
        // powering on.
        if (Dudo_TestEqual(ctx, VMHSSnapPath(vm->root, "status").c_str(), "busy") == DUDO_S_OK) {
            CompleteWithText(ctx, vm, DUDO_E_MESSAGE, kConsolidatePoweringOn);
        } else {
            Forward(ctx, vm, "consolidate", nullptr, ConsolidateStatusCb);
        }
        return;
    }
    if (v.online) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE, kConsolidatePoweringOn);
        return;
    }
    std::string followUp;
    // With the VM off, the work is handed to a second command in the VM's own table. Its key is
    // derived from the client's where possible, and WriteWatched then uses that name without
    // drawing an index.
    DudoRet ret = VMHSSnapshotNewCmdPath(ctx, opPath, &followUp);
    ret = ret < 0 ? ret
                  : WriteWatched(
                        ctx, vm, followUp.c_str(),
                        [&](const std::string &element) {
                            return Dudo_Set(ctx, VMHSSnapPath(element.c_str(), "op").c_str(),
                                            "poweredOffConsolidate");
                        },
                        ConsolidateStatusCb);
    // On success the client's command remains pending until ConsolidateStatusCb sees the second
    // command end.
    if (ret < 0) {
        CompleteWithError(ctx, vm, 0, ret, kConsolidatePrefix);
    } else {
        Log("vmhsSnapshot: consolidating the powered-off VM through %s%s\n", vm->root,
            followUp.c_str());
    }
}

void VMHSSnapshotFork(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    // The reads and the forwarded write use a clone, so moving its current path leaves the
    // caller's context alone.
    DudoCtxH writer = NULL;
    DudoRet ret = Dudo_CloneCtx(ctx, kVMHSSnapshotCloneAll, &writer);
    if (ret < 0) {
        VMHSSnapshotComplete(ctx, vm, ret, NULL);
        return;
    }
    VMHSSnapshotVMInfo *info = NULL;
    // Fails for a configuration version below 8. The info then stays NULL, which the free at the
    // end accepts.
    ret = VMHSSnapshotVMInfoGet(writer, opPath, &info);
    if (ret < 0) {
        VMHSSnapshotComplete(ctx, vm, ret, NULL);
    } else if (strcasecmp(info->execState, "poweredOn") != 0) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE,
                         "@&!*@*@(msg.snapshot.fork.notRunning)You can only fork running "
                         "virtual machines");
    } else {
        Bool disconnect = VMHSSnapFlag(writer, VMHSSnapPath(opPath, "in/disconnectRemovable"));
        std::vector<std::string> clones =
            VMHSListElements(writer, VMHSSnapPath(opPath, "in/clones/"));
        // Read before the VM's command is written: one transaction cannot span both trees.
        std::vector<std::pair<std::string, std::string>> values;
        for (const std::string &clone : clones) {
            values.push_back(
                {VMHSSnapText(writer, VMHSSnapPath(clone.c_str(), "cfgFile"), 4095),
                 VMHSSnapText(writer, VMHSSnapPath(clone.c_str(), "displayName"), 4095)});
        }
        Log("vmhsSnapshot: preparing to fork off %d VMs\n", (int)clones.size());
        // Checked before anything is forwarded: a fork without clones is an invalid request.
        if (clones.empty()) {
            VMHSSnapshotComplete(ctx, vm, DUDO_E_INVALID_ARG, NULL);
        } else {
            Forward(
                writer, vm, "fork",
                [&](DudoCtxH c, const std::string &in) {
                    DudoRet r = Dudo_SetBool(c, (in + "disconnectRemovable").c_str(), disconnect);
                    for (const auto &value : values) {
                        char rel[DUDO_PATH_BUF_SIZE];
                        char abs[DUDO_PATH_BUF_SIZE];
                        // Repeated for each clone because "clones/#" is relative to the input
                        // node. After the first failure r stays negative and the remaining steps
                        // are skipped.
                        r = r < 0 ? r : Dudo_SetCurrentPath(c, in.c_str());
                        r = r < 0 ? r : Dudo_NewArrayIndex(c, "clones/#", rel);
                        r = r < 0 ? r : Dudo_GetAbsPath(c, rel, abs);
                        r = r < 0 ? r
                                  : Dudo_Set(c, VMHSSnapPath(abs, "cfgFile").c_str(),
                                             value.first.c_str());
                        r = r < 0 ? r
                                  : Dudo_Set(c, VMHSSnapPath(abs, "displayName").c_str(),
                                             value.second.c_str());
                    }
                    return r;
                },
                TakeStatusCb);
        }
    }
    VMHSSnapshotVMInfoFree(info);
    Dudo_FreeCtx(writer);
}

void VMHSSnapshotStartLogging(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    std::string name = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/displayName"), 4095);
    std::string description = VMHSSnapText(ctx, VMHSSnapPath(opPath, "in/description"), 4095);
    OpenVM v = ReadVM(ctx, vm);
    // Unlike stopLogging and goLive, starting makes no sense for a VM that is off, so that case is
    // an error with a text of its own.
    if (!v.poweredOn) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE,
                         v.online ? "@&!*@*@(msg.snapshot.startLogging.poweringOn)Please wait "
                                    "until the virtual machine is fully powered on to start "
                                    "logging."
                                  : "@&!*@*@(msg.snapshot.startLogging.powerOnOnly)Logging can "
                                    "start only when the virtual machine is powered on.");
        return;
    }
    Forward(
        ctx, vm, "startLogging",
        [&](DudoCtxH c, const std::string &in) {
            DudoRet r = Dudo_Set(c, (in + "displayName").c_str(), name.c_str());
            return r < 0 ? r : Dudo_Set(c, (in + "description").c_str(), description.c_str());
        },
        TakeStatusCb);
}

void VMHSSnapshotForwardOp(DudoCtxH ctx, VMHSVM *vm, const char *op)
{
    OpenVM v = ReadVM(ctx, vm);
    if (v.poweredOn) {
        // Followed by the progress relay, so a "done" completes the command without an output
        // value.
        Forward(ctx, vm, op, nullptr, ProgressStatusCb);
    } else if (v.online) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE, kPoweringOn);
    } else {
        // With the VM off there is nothing to stop or to bring back live, so the command succeeds
        // without doing anything.
        VMHSSnapshotComplete(ctx, vm, DUDO_S_OK, NULL);
    }
}

void VMHSSnapshotStopLogging(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    (void)opPath;
    VMHSSnapshotForwardOp(ctx, vm, "stopLogging");
}

void VMHSSnapshotGoLive(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    (void)opPath;
    VMHSSnapshotForwardOp(ctx, vm, "goLive");
}

// Maps operation names to handlers. VMHSSnapshotFindHandler compares without regard to case, so
// two entries must not differ in case alone, and an operation missing here is not found.
const SnapshotOpHandler kHandlers[] = {
    {"createSnapshot", VMHSSnapshotCreate},
    {"beginCreateSnapshot", VMHSSnapshotBeginCreate},
    {"cancelCreateSnapshot", VMHSSnapshotCancelCreate},
    {"revertToSnapshot", VMHSSnapshotRevert},
    {"removeSnapshot", VMHSSnapshotRemove},
    {"snapshotSetInfo", VMHSSnapshotSetInfo},
    {"snapshotConsolidate", VMHSSnapshotConsolidate},
    {"snapshotFork", VMHSSnapshotFork},
    {"startLogging", VMHSSnapshotStartLogging},
    {"stopLogging", VMHSSnapshotStopLogging},
    {"goLive", VMHSSnapshotGoLive},
};

}  // namespace

/*
 * Shared pieces of the snapshot commands.
 */

std::string VMHSSnapPath(const char *base, const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    // A path that cannot be joined comes back empty. VMHSSnapText and VMHSSnapFlag take an empty
    // path as a missing value.
    return Dudo_JoinPath(base, rel, path) < 0 ? std::string() : std::string(path);
}

std::string VMHSSnapText(DudoCtxH ctx, const std::string &path, size_t max)
{
    // One byte more than max leaves room for the terminator. A failed read gives "", which callers
    // cannot tell from a stored empty text.
    std::vector<char> buf(max + 1, '\0');
    if (path.empty() || Dudo_Get(ctx, path.c_str(), buf.data(), (int)buf.size()) < 0) {
        return std::string();
    }
    return buf.data();
}

Bool VMHSSnapFlag(DudoCtxH ctx, const std::string &path)
{
    Bool value = FALSE;
    // Missing, unreadable and false are all the same to the caller.
    return !path.empty() && Dudo_GetBool(ctx, path.c_str(), &value) >= 0 && value;
}

const SnapshotOpHandler *VMHSSnapshotFindHandler(const char *name)
{
    for (const SnapshotOpHandler &h : kHandlers) {
        if (strcasecmp(h.name, name) == 0) {
            return &h;
        }
    }
    return NULL;
}

Bool VMHSSnapshotCfgVersionOK(DudoCtxH ctx, const char *root)
{
    int32 version = 0;
    // A version that cannot be read counts as too old. The limit of 8 is the one
    // VMHSVMPublishSnapshotOrUndo uses to choose the snapshot tree.
    return Dudo_GetInt(ctx, VMHSSnapPath(root, "rux/cfgVersion").c_str(), &version) >= 0 &&
           version >= 8;
}

DudoRet VMHSSnapshotVMInfoGet(DudoCtxH ctx, const char *opPath, VMHSSnapshotVMInfo **out)
{
    *out = NULL;
    char root[DUDO_PATH_BUF_SIZE];
    // Cuts the operation's path back to its VM element, below which the VM's state is read.
    DudoRet ret = Dudo_ResolvePathPattern(opPath, "/vm/#/", root);
    if (ret < 0) {
        return ret;
    }
    if (!VMHSSnapshotCfgVersionOK(ctx, root)) {
        return DUDO_E_NOT_IMPLEMENTED;
    }
    // Value-initialised, so the text pointers are null until set. The caller owns the result and
    // gives it back through VMHSSnapshotVMInfoFree.
    VMHSSnapshotVMInfo *info = new VMHSSnapshotVMInfo();
    snprintf(info->root, sizeof info->root, "%s", root);
    info->undoDisabled =
        VMHSSnapFlag(ctx, VMHSSnapPath(root, "rux/cfgState/val/undopoint/disabled"));
    info->readOnlyCfg = VMHSSnapFlag(ctx, VMHSSnapPath(root, "rux/readOnlyCfg"));
    info->execState = strdup(VMHSSnapText(ctx, VMHSSnapPath(root, "rux/execState/val")).c_str());
    info->cfgPath = strdup(VMHSSnapText(ctx, VMHSSnapPath(root, "cfgPath"), 4095).c_str());
    ret = VMHSVMGetKeyLocatorState(ctx, root, &info->klState);
    // Puts the current path on the operation node, also when the key state could not be had.
    Dudo_SetCurrentPath(ctx, opPath);
    if (ret < 0) {
        // Frees the partly filled info; *out is still NULL at this point.
        VMHSSnapshotVMInfoFree(info);
        return ret;
    }
    *out = info;
    return DUDO_S_OK;
}

void VMHSSnapshotVMInfoFree(VMHSSnapshotVMInfo *info)
{
    if (info == NULL) {
        return;
    }
    free(info->execState);
    free(info->cfgPath);
    KeyLocator_FreeState(info->klState);
    delete info;
}

Bool VMHSSnapshotProgress(void *data, int percent)
{
    // The context's current path must be the operation node: progress is written there, and the
    // cancel flag is read two levels up.
    DudoCtxH ctx = (DudoCtxH)data;
    char opPath[DUDO_PATH_BUF_SIZE];
    Bool cancel = FALSE;
    DudoRet ret = Dudo_GetCurrentPath(ctx, opPath);
    ret = ret < 0 ? ret : VMHSCmd_SetProgress(ctx, opPath, percent);
    if (ret >= 0) {
        ret = Dudo_GetBool(ctx, "../../cancel", &cancel);
    }
    if (ret < 0) {
        Warning("VMHSSnapshotProgress failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    // TRUE tells the library to go on. If the flag cannot be read, the failure is logged and the
    // work continues, since cancel starts as FALSE.
    return !cancel;
}

void VMHSSnapshotBumpGenerationNo(DudoCtxH ctx, const char *root)
{
    std::string path = VMHSSnapPath(root, "rux/cfgState/val/generationNo");
    int32 generation = 0;
    // A VM without a stored number is left without one; otherwise 5 becomes 6.
    if (Dudo_GetInt(ctx, path.c_str(), &generation) >= 0) {
        Dudo_SetInt(ctx, path.c_str(), generation + 1);
    }
}

DudoRet VMHSSnapshotNewCmdPath(DudoCtxH ctx, const char *opPath, std::string *newPath)
{
    // Two levels above the operation is the command element. Its trailing slashes are removed so
    // that the text after the last "#" is exactly the key.
    std::string element = VMHSSnapPath(opPath, "../..");
    while (!element.empty() && element.back() == '/') {
        element.pop_back();
    }
    size_t hash = element.rfind('#');
    std::string key = hash == std::string::npos ? std::string() : element.substr(hash + 1);
    unsigned first = 0;
    unsigned second = 0;
    char tail = 0;
    // The extra %c catches trailing characters: it raises the count to 3, so only a key of exactly
    // two parts matches. The second pattern takes keys made by this function, which have a "u"
    // before the second number.
    if (sscanf(key.c_str(), "%X_%X%c", &first, &second, &tail) == 2 ||
        sscanf(key.c_str(), "%X_u%X%c", &first, &second, &tail) == 2) {
        char path[64];
        // For the key "1A_2B" and a counter of 0 the path is "cmd/##1A_u0". The longest result has
        // 24 characters, well within the buffer.
        snprintf(path, sizeof path, "cmd/##%X_u%X", first, gFollowUpCounter.fetch_add(1));
        *newPath = path;
        return DUDO_S_OK;
    }
    // For any other key a free index is drawn under the VM root. The path handed back is relative
    // to that root, as WriteWatched expects.
    char saved[DUDO_PATH_BUF_SIZE] = "/";
    Dudo_GetCurrentPath(ctx, saved);
    char root[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_ResolvePathPattern(opPath, "/vm/#/", root);
    ret = ret < 0 ? ret : Dudo_SetCurrentPath(ctx, root);
    ret = ret < 0 ? ret : Dudo_NewArrayIndex(ctx, "cmd/##", rel);
    Dudo_SetCurrentPath(ctx, saved);
    if (ret >= 0) {
        *newPath = rel;
    }
    return ret;
}

void VMHSSnapshotAfterPowerOff(VMHSVM *vm)
{
    // With no pending command, or none that is being watched, the power-off concerns no snapshot
    // operation.
    if (vm->snapshotCmdPath == NULL || vm->snapshotWatchFn == NULL) {
        return;
    }
    DudoCtxH ctx = NULL;
    if (Dudo_CloneCtx(vm->ctx, kVMHSSnapshotCloneAll, &ctx) < 0) {
        return;
    }
    // The watching callback tells which step the pending command was in when the VM went off.
    VMHSSnapshotRelay relay = vm->snapshotWatchFn;
    const char *text = NULL;
    // This relay also serves fork and startLogging, which therefore end with the same text.
    if (relay == TakeStatusCb) {
        text =
            "@&!*@*@(msg.snapshot.take.failPowerOn)Error taking snapshot: The virtual machine "
            "powered off before the snapshot could be taken.";
    } else if (relay == RevertPowerOffStatusCb) {
        // Both paths are copied before the watch is dropped, because they are needed afterwards
        // and the VM's own fields may change.
        std::string status = vm->snapshotWatchPath;
        std::string opPath = vm->snapshotCmdPath;
        Dudo_LocalArrayUnset(ctx, VMHSSnapPath(status.c_str(), "..").c_str(), TRUE);
        // The old watch has to go first, since the second pass of the revert may set one for the
        // power-on.
        VMHSSnapshotUnwatch(vm);
        // Now that the VM is off this takes the offline way. The text stays NULL, so the command
        // is not completed a second time below.
        VMHSSnapshotRevert(ctx, opPath.c_str(), vm);
    } else if (relay == RevertPowerOnStatusCb) {
        text =
            "@&!*@*@(msg.snapshot.revert.failPowerOn)The virtual machine was unable to power "
            "on after restoring the snapshot.  The virtual machine will be left in a "
            "suspended state ready to resume from the snapshot.";
    } else if (relay == ConsolidateStatusCb) {
        text =
            "@&!*@*@(msg.snapshot.consolidate.failPoweredOff)Error consolidating snapshot: "
            "The virtual machine powered off before the consolidate completed.";
    } else {
        // Reached by commands that follow the progress relay, such as stun, stopLogging or goLive.
        Log("%s: orphaned snapshot command at %s.\n", "VMHSSnapshotAfterPowerOff",
            vm->snapshotCmdPath);
        text =
            "@&!*@*@(msg.snapshot.unknown.failPoweredOff)Error completing requested snapshot "
            "operation: The virtual machine powered off before the operation completed.";
    }
    if (text != NULL) {
        CompleteWithText(ctx, vm, DUDO_E_MESSAGE, text);
    }
    Dudo_FreeCtx(ctx);
}

/*
 * The tree or undo-point state of a VM loaded from its files.
 */

DudoRet VMHSVMLoadSnapshot(DudoCtxH ctx, VMHSVM *vm)
{
    char *message = NULL;
    DudoRet ret = VMHSSnapshotPublishTree(ctx, vm->klState, vm->root, vm, &message);
    if (ret < 0) {
        // The message is used only with DUDO_E_MESSAGE; other results are logged with their
        // standard text.
        Log("VMHSVMLoadSnapshot failed: %s\n",
            ret == DUDO_E_MESSAGE && message != NULL ? message : Dudo_GetErrorText(ret));
    }
    free(message);
    return ret;
}

DudoRet VMHSVMPublishUndopointState(DudoCtxH ctx, VMHSVM *vm)
{
    UndopointInfo *info = Undopoint_InitInfo(vm->cfgPath, vm->klState);
    if (info == NULL) {
        // Without the info nothing has been written yet, so the published state stays as it was.
        return DUDO_E_FAIL;
    }
    UndopointStateQuery q = {};
    q.what = UNDOPOINT_QUERY_SUSPEND | UNDOPOINT_QUERY_UNDODATA | UNDOPOINT_QUERY_INDEPENDENT |
             UNDOPOINT_QUERY_AUTOREVERT | UNDOPOINT_QUERY_BACKUPTIME;
    Undopoint_GetState(info, &q);
    int *numbers = NULL;
    int count = 0;
    Undopoint_GetList(info, &numbers, &count);
    std::string val = VMHSSnapPath(vm->root, "rux/chkptState/val/");
    // Paths are built from the "val" node, so "../../caps/forceAutoRevert" ends up as
    // "rux/caps/forceAutoRevert" under the VM root.
    auto at = [&](const char *rel) { return VMHSSnapPath(val.c_str(), rel); };
    // The old items are removed before the new ones are written, so undo points that no longer
    // exist do not linger.
    DudoRet ret = Dudo_Unset(ctx, at("item").c_str());
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, at("../../caps/forceAutoRevert").c_str(), q.autoRevert);
    ret = ret < 0 ? ret
                  : Dudo_SetBool(ctx, at("../../caps/hasIndependentDisks").c_str(),
                                 q.hasIndependentDisks);
    ret =
        ret < 0 ? ret : Dudo_SetBool(ctx, at("../../caps/runningDiskState").c_str(), q.hasUndoData);
    ret = ret < 0 ? ret : Dudo_Set(ctx, at("lastSnapshotTime").c_str(), q.backupTime);
    // Sets the state for a suspended VM and leaves it untouched otherwise.
    if (ret >= 0 && q.suspendState != 0) {
        ret = Dudo_Set(ctx, at("../../execState/val").c_str(), "suspended");
    }
    for (int i = 0; i < count && ret >= 0; i++) {
        char key[32];
        // The key is the number as eight hex digits: undo point 26 is stored under
        // "item/#0000001a/ix", with 26 as the value.
        snprintf(key, sizeof key, "item/#%.8x/ix", numbers[i]);
        ret = Dudo_SetInt(ctx, at(key).c_str(), numbers[i]);
    }
    // Reached after a failed write too, since the steps above record the error in ret without
    // returning.
    free(numbers);
    Undopoint_FreeInfo(info);
    return ret;
}

DudoRet VMHSVMPublishSnapshotOrUndo(DudoCtxH ctx, VMHSVM *vm)
{
    int32 cfgVersion = 0;
    Dudo_GetInt(ctx, VMHSSnapPath(vm->root, "rux/cfgVersion").c_str(), &cfgVersion);
    // A missing version stays 0 and so leads to the undo-point state; from 8 on the snapshot tree
    // is published.
    return cfgVersion >= 8 ? VMHSVMLoadSnapshot(ctx, vm) : VMHSVMPublishUndopointState(ctx, vm);
}
