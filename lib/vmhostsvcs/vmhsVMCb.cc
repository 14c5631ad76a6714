// Per-VM commands and watchers: the attachment of a VM process (mount, unmount, broken
// connections), power and request forwarding, and the per-VM configuration load.
#include <errno.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dudoCnx.h"
#include "dudovmcfg.h"
#include "keyLocator.h"
#include "log.h"
#include "productState.h"
#include "str.h"
#include "vm_assert.h"
#include "vmhsHostDev.h"
#include "vmhsInt.h"
#include "vmhsKoru.h"
#include "vmhsSnapshot.h"
#include "vmhsVMCb.h"

namespace {

typedef void (*VMWatch)(void *data, DudoUpdateInfo *updates);

const char kPowerOpInProgress[] =
    "@&!*@*@(msg.vmhsvm.powerOpInProgress)A power operation is already in progress";
const char kPowerOpAlreadyOn[] =
    "@&!*@*@(msg.vmhsvm.powerOpAlreadyOn)The virtual machine is already powered on";
const char kPowerOpNotOn[] =
    "@&!*@*@(msg.vmhsvm.powerOpNotOn)The virtual machine is not powered on";
const char kCfgInProgress[] =
    "@&!*@*@(msg.vmhsvm.cfgStateChangeInProgress)A configuration state change operation is "
    "already in progress.\nYour changes will not be saved.";
const char kPartialValue[] =
    "The configuration change holds only part of the configuration; it must hold all of it.";
const char kSnapshotDisabled[] =
    "@&!*@*@(msg.vmhsvm.snapshotDisabled)Snapshots are currently disabled.";
const char kLostConnection[] =
    "Unexpectedly lost connection to the rux.  Please check virtual machine directory for logs "
    "corresponding to the crash\n";

std::string Join(const char *base, const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    if (Dudo_JoinPath(base, rel, path) < 0) {
        return std::string();
    }
    return path;
}

std::string GetText(DudoCtxH ctx, const std::string &path, size_t max = DUDO_PATH_BUF_SIZE)
{
    std::vector<char> buf(max + 1, '\0');
    if (path.empty() || Dudo_Get(ctx, path.c_str(), buf.data(), (int)buf.size()) < 0) {
        return std::string();
    }
    return buf.data();
}

Bool GetBool(DudoCtxH ctx, const std::string &path)
{
    Bool value = FALSE;
    if (path.empty() || Dudo_GetBool(ctx, path.c_str(), &value) < 0) {
        return FALSE;
    }
    return value;
}

// An element written before a mount stays in the local database with its versions; it is
// dropped there so that writing it anew creates it in the VM process's tree.
void ForgetLocally(DudoCtxH ctx, const std::string &element)
{
    Dudo_LocalArrayUnset(ctx, element.c_str(), TRUE);
}

void Forget(char **field)
{
    free(*field);
    *field = NULL;
}

char *Copy(const char *text)
{
    char *copy = strdup(text);
    VERIFY(copy != NULL);
    return copy;
}

// The first change of a list when it is a set.
const DudoUpdateInfo *FirstSet(const DudoUpdateInfo *updates)
{
    return updates != NULL && updates->action == DUDO_ACTION_SET ? updates : NULL;
}

// The element a "new" node names; the database keeps such a reference relative to the node.
std::string NewTarget(const DudoUpdateInfo *u)
{
    if (u->value == NULL || u->value[0] == '\0') {
        return std::string();
    }
    return Join(u->path, u->value);
}

DudoRet WatchAt(VMHSVM *vm, const char *rel, uint32 flags, VMWatch fn)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vm->root, rel, path);
    return ret < 0 ? ret : Dudo_RegisterCallback(vm->ctx, path, flags, (void *)fn);
}

void UnwatchAt(VMHSVM *vm, const std::string &path, VMWatch fn)
{
    Dudo_UnregisterCallback(vm->ctx, path.c_str(), (void *)fn);
}

/*
 * Mount, unmount and broken connections.
 */

void VMHSVMCbDbConnectionError(void *data, DudoUpdateInfo *updates);
void OnMountStatus(void *data, DudoUpdateInfo *updates);
void OnDisconnectCheck(void *data, DudoUpdateInfo *updates);
void OnUnmountList(void *data, DudoUpdateInfo *updates);
void IssueHeldPowerRequest(VMHSVM *vm);

const struct {
    const char *rel;
    uint32 flags;
} kDisconnectWatches[] = {
    {"rux/execState/val", 0},     {"rux/execState/new", 0}, {"rux/upgradeJob/#", 1},
    {"rux/migrateState/status", 0}, {"msg/event/#", 1},
};

// Drops the connection entry and forgets it.
void DropConnection(VMHSVM *vm)
{
    if (vm->cnxPath == NULL) {
        return;
    }
    Dudo_UnregisterCallback(vm->ctx, Join(vm->cnxPath, "lastError").c_str(),
                            (void *)VMHSVMCbDbConnectionError);
    Dudo_Unset(vm->ctx, vm->cnxPath);
    Forget(&vm->cnxPath);
}

// The command is failed with the request: the reload that follows removes the request before
// its status could reach the command.
void FailPending(VMHSVM *vm, DudoRet code, const char *text)
{
    if (vm->pendingPowerReqPath != NULL) {
        VMHSFailPendingPowerOn(vm, code, text);
    }
    if (vm->pendingJobPath != NULL) {
        VMHS_CompleteRunRequest(vm->ctx, vm->pendingJobPath, code, text);
    }
    VMHSVMFailHeldPowerRequest(vm, code, text);
}

// A mount that ends before the VM went online: back to the file-backed tree.
void BackOffline(VMHSVM *vm)
{
    DropConnection(vm);
    if (vm->mountReqPath != NULL) {
        Dudo_UnregisterCallback(vm->ctx, Join(vm->mountReqPath, "status").c_str(),
                                (void *)OnMountStatus);
        Forget(&vm->mountReqPath);
    }
    VMHSVMSuspendCallbacks(vm, FALSE);
    if (VMHSVMSetState(vm, VMHS_VM_OFFLINE) < 0) {
        Panic("%s failed: cannot set the VM offline\n", "VMHSVMMount");
    }
    VMHSVMLoadConfig(vm, NULL, NULL);
}

void SetRestrictedMode(VMHSVM *vm)
{
    Bool all = GetBool(vm->ctx, "/appdata/Ombrix/VMHS/ruxRestrictedMode/");
    if (all || GetBool(vm->ctx, Join(vm->root, "perVmRuxRestrictedMode"))) {
        Dudo_SetBool(vm->ctx, Join(vm->root, "rux/restrictedMode/").c_str(), TRUE);
    }
}

void OnPendingPowerStatus(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    (void)updates;
    if (vm->pendingPowerReqPath == NULL) {
        return;
    }
    Log("%s: RUX status has been set.\n", vm->cfgPath);
    UnwatchAt(vm, Join(vm->pendingPowerReqPath, "status"), OnPendingPowerStatus);
    Forget(&vm->pendingPowerReqPath);
    Forget(&vm->pendingSoftOption);
}

// A power request as the VM's execution state takes it.
struct PowerRequest {
    const char *val;
    Bool reset;
    std::string cmdPath;
    std::string softOption;
    Bool startPaused;
    Bool keepStdio;
};

// Writes the request as a new element of the VM's execution-state requests, in whichever tree
// is there now: the VM process's once mounted, else the local one.
DudoRet IssuePowerRequest(DudoCtxH ctx, VMHSVM *vm, const PowerRequest &req,
                          std::string *element)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    ret = Dudo_NewArrayIndex(ctx, Join(vm->root, "rux/execState/req/#").c_str(), rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, abs);
    *element = abs;
    const char *at = element->c_str();
    if (ret >= 0 && !req.cmdPath.empty()) {
        ret = Dudo_Set(ctx, Join(at, "param/cmdPath").c_str(), req.cmdPath.c_str());
    }
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, Join(at, "param/startPaused").c_str(), req.startPaused);
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, Join(at, "param/keepStdio").c_str(), req.keepStdio);
    if (ret >= 0 && req.reset) {
        ret = Dudo_SetBool(ctx, Join(at, "param/reset").c_str(), TRUE);
    }
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(at, "val").c_str(), req.val);
    if (ret >= 0 && !req.softOption.empty()) {
        ret = Dudo_Set(ctx, Join(at, "param/softOption").c_str(), req.softOption.c_str());
    }
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(at, "../../new").c_str(), at);
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// The power-on that waited for the launch, written again in the VM process's tree. The mount
// replaced the local element, so the request is written as a new element of the mounted tree
// with the parameters kept at the launch.
DudoRet ReissuePowerOn(VMHSVM *vm)
{
    const char *soft = vm->pendingSoftOption != NULL ? vm->pendingSoftOption : "";
    PowerRequest req = {"poweredOn", FALSE, vm->pendingCmdPath, soft, vm->pendingStartPaused,
                        vm->pendingKeepStdio};
    std::string element;
    DudoRet ret = IssuePowerRequest(vm->ctx, vm, req, &element);
    if (ret >= 0) {
        free(vm->pendingPowerReqPath);
        vm->pendingPowerReqPath = Copy(element.c_str());
        ret = Dudo_RegisterCallback(vm->ctx, Join(element.c_str(), "status").c_str(),
                                    DUDO_CB_LIST, (void *)OnPendingPowerStatus);
    }
    return ret;
}

std::string StagedPolicyStatePath(VMHSVM *vm)
{
    return std::string("/appdata/Ombrix/vmhs") + vm->root + "mvm/policyState/val";
}

DudoRet CopyPolicyState(VMHSVM *vm, const std::string &from, const std::string &to)
{
    if (Dudo_CountNodes(vm->owner->db, from.c_str(), FALSE) == 0) {
        return DUDO_S_OK;
    }
    // The source is read on a context of its own: one transaction never spans the local
    // database and the VM process's tree.
    DudoCtxH ctx = NULL;
    DudoCtxH reader = NULL;
    DudoRet ret = Dudo_AllocCtxAsUser(vm->owner->db, vm->ctxUser, &ctx);
    ret = ret < 0 ? ret : Dudo_AllocCtxAsUser(vm->owner->db, vm->ctxUser, &reader);
    ret = ret < 0 ? ret : Dudo_BeginTransaction(ctx);
    if (ret >= 0) {
        ret = Dudo_CopyTreeForce(reader, ctx, from.c_str(), to.c_str());
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    for (DudoCtxH c : {ctx, reader}) {
        if (c != NULL) {
            Dudo_FreeCtx(c);
        }
    }
    return ret;
}

// The staged policy state goes to the VM's own subtree (the VM process's once mounted) and
// the staging copy is dropped.
DudoRet CopyStagedPolicyState(VMHSVM *vm)
{
    std::string staged = StagedPolicyStatePath(vm);
    if (Dudo_CountNodes(vm->owner->db, staged.c_str(), FALSE) == 0) {
        return DUDO_S_OK;
    }
    DudoRet ret = CopyPolicyState(vm, staged, Join(vm->root, "mvm/policyState/val"));
    return ret < 0 ? ret : Dudo_Unset(vm->ctx, staged.c_str());
}

DudoRet GoOnline(VMHSVM *vm)
{
    Forget(&vm->mountReqPath);
    DudoRet ret = VMHSVMSetState(vm, VMHS_VM_ONLINE);
    for (const auto &w : kDisconnectWatches) {
        ret = ret < 0 ? ret : WatchAt(vm, w.rel, w.flags, OnDisconnectCheck);
    }
    ret = ret < 0 ? ret : Dudo_SetBool(vm->ctx, Join(vm->root, "ruxMounted").c_str(), TRUE);
    if (ret >= 0 && vm->pendingPowerReqPath != NULL) {
        SetRestrictedMode(vm);
        ret = CopyStagedPolicyState(vm);
        ret = ret < 0 ? ret
                      : VMHSVMResolveAutodetectDeviceBackings(vm->ctx, vm->owner->hostRoot,
                                                               vm->root);
        ret = ret < 0 ? ret : ReissuePowerOn(vm);
    }
    if (ret >= 0 && vm->pendingJobPath != NULL) {
        ForgetLocally(vm->ctx, vm->pendingJobPath);
        ret = Dudo_SetBool(vm->ctx, Join(vm->pendingJobPath, "run").c_str(), TRUE);
    }
    if (ret >= 0) {
        IssueHeldPowerRequest(vm);
    }
    // Held changes of the mount itself arrive once the requests live in the mounted tree.
    VMHSVMSuspendCallbacks(vm, FALSE);
    return ret;
}

void OnMountStatus(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    Log("%s: Mount VM completion for vm.\n", vm->cfgPath);
    if (vm->mountReqPath == NULL || vm->vmState == VMHS_VM_OFFLINE) {
        return;
    }
    std::string statusPath = Join(vm->mountReqPath, "status");
    UnwatchAt(vm, statusPath, OnMountStatus);
    DudoRet ret = DUDO_E_FAIL;
    if (updates != NULL && updates->action == DUDO_ACTION_SET) {
        std::string status = GetText(vm->ctx, statusPath, 63);
        if (status == "done") {
            ret = DUDO_S_OK;
        } else {
            int32 code = DUDO_E_FAIL;
            Dudo_GetInt(vm->ctx, Join(vm->mountReqPath, "status/error").c_str(), &code);
            ret = code < 0 ? code : DUDO_E_FAIL;
        }
    }
    if (ret >= 0) {
        ret = GoOnline(vm);
    }
    if (ret >= 0) {
        VMHSVMRunNotify(vm, TRUE, NULL);
    }
    Log("%s: Mount VM Complete: %s\n", vm->cfgPath, Dudo_GetErrorText(ret));
    if (ret < 0) {
        FailPending(vm, ret, Dudo_GetErrorText(ret));
        if (vm->vmState == VMHS_VM_MOUNT) {
            BackOffline(vm);
        } else {
            VMHSVMUnmountVM(vm);
        }
        VMHSVMRunNotify(vm, FALSE, Dudo_GetErrorText(ret));
    }
    Forget(&vm->pendingJobPath);
}

void VMHSVMCbDbConnectionError(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    (void)updates;
    if (vm->cnxPath == NULL) {
        return;
    }
    int32 error = 0;
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_AllocCtxAsUser(vm->owner->db, vm->ctxUser, &ctx);
    if (ret >= 0) {
        ret = Dudo_GetInt(ctx, Join(vm->cnxPath, "lastError").c_str(), &error);
        Dudo_FreeCtx(ctx);
    }
    if (ret < 0 || error == 0) {
        return;
    }
    Log("VMHS: Connection to VM broken: cfg: %s; error: %s; state: %d\n", vm->cfgPath,
        Dudo_GetErrorText(error), (int)vm->vmState);
    if (vm->vmState == VMHS_VM_MOUNT) {
        FailPending(vm, error, kLostConnection);
        Forget(&vm->pendingJobPath);
        BackOffline(vm);
        VMHSVMRunNotify(vm, FALSE, kLostConnection);
    } else if (vm->vmState == VMHS_VM_ONLINE) {
        VMHSVMUnmountVM(vm);
        Dudo_SetBool(vm->ctx, Join(vm->root, "ruxDisconnectError").c_str(), TRUE);
    }
}

void PrepareUnmount(VMHSVM *vm)
{
    Log("%s: Unmounting the vm. \n", vm->cfgPath);
    for (const auto &w : kDisconnectWatches) {
        UnwatchAt(vm, Join(vm->root, w.rel), OnDisconnectCheck);
    }
    if (vm->cnxPath != NULL) {
        Dudo_UnregisterCallback(vm->ctx, Join(vm->cnxPath, "lastError").c_str(),
                                (void *)VMHSVMCbDbConnectionError);
    }
    if (VMHSVMSetState(vm, VMHS_VM_UNMOUNT) < 0) {
        Panic("%s: ERROR! ret = %s\n", "VMHSVMUnmountVM", "cannot set the state");
    }
    VMHSVMSuspendCallbacks(vm, TRUE);
}

void FinishUnmount(VMHSVM *vm)
{
    if (vm->cnxPath != NULL) {
        Dudo_UnregisterCallback(vm->ctx,
                                Join(vm->cnxPath, "type/sub/mountState/val").c_str(),
                                (void *)OnUnmountList);
        Dudo_Unset(vm->ctx, vm->cnxPath);
        Forget(&vm->cnxPath);
    }
    VMHSVMDoneFn done = vm->unmountDoneFn;
    vm->unmountDoneFn = NULL;
    if (done != NULL) {
        done(vm);
    }
}

void OnUnmountList(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    (void)updates;
    Log("%s: Mount state values have changed.\n", vm->cfgPath);
    if (vm->cnxPath == NULL) {
        return;
    }
    int32 count = 0;
    Dudo_GetArrayCount(vm->ctx, Join(vm->cnxPath, "type/sub/mountState/val/path/#").c_str(),
                       &count);
    if (count == 0) {
        FinishUnmount(vm);
    }
}

void ReconnectDone(VMHSVM *vm)
{
    Log("%s: VM reconnect, old state is gone.\n", vm->cfgPath);
    vm->fastSuspendReconnected = TRUE;
    VMHSVMSetState(vm, VMHS_VM_LAUNCH);
    VMHSVMAttachReconnect(vm);
}

// No question waits while every event has its choice.
bool QuestionWaiting(VMHSVM *vm)
{
    for (const std::string &event : VMHSListElements(vm->ctx, Join(vm->root, "msg/event/"))) {
        if (Dudo_IsUnset(vm->ctx, Join(event.c_str(), "input/choice").c_str()) != 0) {
            return true;
        }
    }
    return false;
}

bool UpgradeJobRunning(VMHSVM *vm)
{
    for (const std::string &job : VMHSListElements(vm->ctx, Join(vm->root, "rux/upgradeJob/"))) {
        if (GetBool(vm->ctx, Join(job.c_str(), "run"))) {
            return true;
        }
    }
    return false;
}

void OnDisconnectCheck(void *data, DudoUpdateInfo *updates)
{
    (void)updates;
    VMHSVMReconnectVM((VMHSVM *)data);
}

/*
 * Power and request forwarding.
 */

VMHSVM *VMOf(void *data)
{
    return (VMHSVM *)data;
}

// Fails the command: logged, then its status written.
void FailCmd(DudoCtxH ctx, const char *opPath, DudoRet code, const char *message)
{
    char *text = VMHSLocalize(message != NULL ? message : Dudo_GetErrorText(code));
    Log("Cmd %s failed: %s\n", opPath, text);
    VMHSCmd_SetError(ctx, opPath, code, "%s", text);
    free(text);
}

struct PowerOp {
    const char *op;
    bool wantOn;  // the VM must be on (else: must not be on)
    const char *val;
    bool reset;
    bool withStartParams;
};

const PowerOp kPowerOps[] = {
    {"powerOn", false, "poweredOn", false, true},  {"resume", false, "poweredOn", false, true},
    {"connect", false, "poweredOn", false, false}, {"powerOff", true, "poweredOff", false, false},
    {"reset", true, "poweredOff", true, false},    {"suspend", true, "suspended", false, false},
    {"fastSuspend", true, "fastSuspended", false, false},
};

const PowerOp *FindPowerOp(const char *name)
{
    for (const PowerOp &op : kPowerOps) {
        if (strcmp(op.op, name) == 0) {
            return &op;
        }
    }
    return NULL;
}

// The command element and the op name of an op path "<cmd>op/<op>".
void SplitOpPath(const char *opPath, std::string *cmdPath, std::string *op)
{
    char leaf[DUDO_PATH_BUF_SIZE] = "";
    Dudo_GetLeafName(opPath, leaf);
    *op = leaf;
    *cmdPath = Join(opPath, "../..");
}

DudoRet WritePowerRequest(DudoCtxH ctx, VMHSVM *vm, const PowerOp *op, const std::string &cmdPath,
                          const std::string &softOption, Bool startPaused, Bool keepStdio,
                          const char **message)
{
    Bool autoRevert =
        GetText(ctx, Join(vm->root, "rux/cfgState/val/undopoint/action"), 63) == "autoRevert";
    bool on = VMHSGetPowerState(ctx, vm->root) == 1;
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_NewArrayIndex(ctx, Join(vm->root, "rux/execState/req/#").c_str(), rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    if (ret < 0) {
        return ret;
    }
    if (Dudo_IsUnset(ctx, Join(vm->root, "rux/execState/new").c_str()) == 0) {
        *message = kPowerOpInProgress;
        return DUDO_E_BAD_STATE;
    }
    Log("%s: VMHSVMCbPower: Setting state of VM to %s with option %s\n", vm->root, op->op,
        softOption.c_str());
    std::string soft = softOption;
    if (strcmp(op->op, "powerOff") == 0 && autoRevert &&
        Dudo_IsUnset(ctx, Join(vm->root, "snapshot/current").c_str()) == 0) {
        soft = "hard";
    }
    if (!soft.empty()) {
        ret = Dudo_Set(ctx, Join(element, "param/softOption").c_str(), soft.c_str());
    }
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(element, "param/cmdPath").c_str(), cmdPath.c_str());
    if (ret < 0) {
        return ret;
    }
    if (op->wantOn != on) {
        *message = op->wantOn ? kPowerOpNotOn : kPowerOpAlreadyOn;
        return DUDO_E_BAD_STATE;
    }
    ret = Dudo_Set(ctx, Join(element, "val").c_str(), op->val);
    if (ret >= 0 && op->withStartParams) {
        ret = Dudo_SetBool(ctx, Join(element, "param/startPaused").c_str(), startPaused);
        ret = ret < 0 ? ret
                      : Dudo_SetBool(ctx, Join(element, "param/keepStdio").c_str(), keepStdio);
    }
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, Join(element, "param/reset").c_str(), op->reset);
    ret = ret < 0 ? ret : Dudo_Set(ctx, Join(vm->root, "rux/execState/new").c_str(), element);
    return ret;
}

// The request a power command asks for, as its input has it.
PowerRequest ReadPowerRequest(DudoCtxH ctx, const PowerOp *op, const char *opPath,
                              const std::string &cmdPath)
{
    return {op->val, op->reset, cmdPath, GetText(ctx, Join(opPath, "in/softOption"), 63),
            op->withStartParams && GetBool(ctx, Join(opPath, "in/startPaused")),
            op->withStartParams && GetBool(ctx, Join(opPath, "in/keepStdio"))};
}

// Between the start of an unmount and the end of a mount again the VM's tree is replaced: a
// request written there now would be lost.
bool HoldsPowerRequests(VMHSVM *vm)
{
    bool remounting = vm->fastSuspendReconnected && vm->pendingPowerReqPath == NULL &&
                      (vm->vmState == VMHS_VM_LAUNCH || vm->vmState == VMHS_VM_MOUNT);
    return vm->vmState == VMHS_VM_UNMOUNT || remounting;
}

void HoldPowerRequest(DudoCtxH ctx, VMHSVM *vm, const PowerOp *op, const char *opPath,
                      const std::string &cmdPath)
{
    bool on = VMHSGetPowerState(ctx, vm->root) == 1;
    const char *refusal = !vm->heldPowerOpPath.empty() ? kPowerOpInProgress
                          : op->wantOn == on           ? NULL
                          : op->wantOn                 ? kPowerOpNotOn
                                                       : kPowerOpAlreadyOn;
    if (refusal != NULL) {
        FailCmd(ctx, opPath, DUDO_E_BAD_STATE, refusal);
        return;
    }
    Log("%s: Holding power request %s until the VM is mounted or offline.\n", vm->cfgPath,
        op->op);
    vm->heldPowerOpPath = opPath;
    VMHSSetBusy(ctx, vm->root, cmdPath.c_str(), TRUE);
}

void FailHeldCmd(VMHSVM *vm, const std::string &opPath, DudoRet code, const char *text)
{
    VMHSSetBusy(vm->ctx, vm->root, Join(opPath.c_str(), "../..").c_str(), FALSE);
    FailCmd(vm->ctx, opPath.c_str(), code, text);
}

// Offline, only what starts the VM process can be issued; online, the VM process answers.
void IssueHeldPowerRequest(VMHSVM *vm)
{
    if (vm->heldPowerOpPath.empty()) {
        return;
    }
    std::string cmdPath;
    std::string opName;
    SplitOpPath(vm->heldPowerOpPath.c_str(), &cmdPath, &opName);
    const PowerOp *op = FindPowerOp(opName.c_str());
    if (vm->vmState == VMHS_VM_OFFLINE && op->wantOn) {
        VMHSVMFailHeldPowerRequest(vm, DUDO_E_BAD_STATE, kPowerOpNotOn);
        return;
    }
    Log("%s: Issuing the held power request %s.\n", vm->cfgPath, op->op);
    // No longer held once written: what the new request sets off may hold another.
    std::string opPath;
    opPath.swap(vm->heldPowerOpPath);
    // Written as the command's client would have: the VM's own context hears no change of its
    // own, and offline the new request must start the VM process.
    // It takes the same rules as one written at once (the auto-revert VM's "hard" among them).
    DudoCtxH client = NULL;
    const char *message = NULL;
    DudoRet ret = Dudo_CloneCtx(vm->ctx, DUDO_CLONE_USER, &client);
    if (ret >= 0) {
        PowerRequest req = ReadPowerRequest(client, op, opPath.c_str(), cmdPath);
        ret = Dudo_BeginTransaction(client);
        if (ret >= 0) {
            ret = WritePowerRequest(client, vm, op, cmdPath, req.softOption, req.startPaused,
                                    req.keepStdio, &message);
            DudoRet end = Dudo_EndTransaction(client, ret >= 0);
            ret = ret < 0 ? ret : end;
        }
        Dudo_FreeCtx(client);
    }
    if (ret < 0) {
        FailHeldCmd(vm, opPath, ret, message);
    }
}

void VMHSVMCbPower(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    std::string cmdPath;
    std::string opName;
    SplitOpPath(opPath, &cmdPath, &opName);
    const PowerOp *op = FindPowerOp(opName.c_str());
    if (op == NULL) {
        FailCmd(ctx, opPath, DUDO_E_NOT_IMPLEMENTED, "Not implemented");
        return;
    }
    if (HoldsPowerRequests(vm)) {
        HoldPowerRequest(ctx, vm, op, opPath, cmdPath);
        return;
    }
    PowerRequest req = ReadPowerRequest(ctx, op, opPath, cmdPath);
    const std::string &soft = req.softOption;
    Bool startPaused = req.startPaused;
    Bool keepStdio = req.keepStdio;
    const char *message = NULL;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret >= 0) {
        ret = WritePowerRequest(ctx, vm, op, cmdPath, soft, startPaused, keepStdio, &message);
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    if (ret < 0) {
        FailCmd(ctx, opPath, ret, message);
        return;
    }
    VMHSSetBusy(ctx, vm->root, cmdPath.c_str(), TRUE);
}

// The request a "new" node names while the VM process does not serve it itself (not online).
std::string OfflineRequest(VMHSVM *vm, DudoUpdateInfo *updates)
{
    const DudoUpdateInfo *u = FirstSet(updates);
    return vm->vmState == VMHS_VM_ONLINE || u == NULL ? std::string() : NewTarget(u);
}

// A power request written while no VM process runs starts one.
void VMHSVMCbExecStateNew(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = VMOf(data);
    std::string element = OfflineRequest(vm, updates);
    if (element.empty()) {
        return;
    }
    DudoCtxH ctx = vm->ctx;
    Bool lockOut = GetBool(ctx, Join(element.c_str(), "param/lockOut"));
    Bool startPaused = GetBool(ctx, Join(element.c_str(), "param/startPaused"));
    Bool keepStdio = GetBool(ctx, Join(element.c_str(), "param/keepStdio"));
    std::string cmdPath = GetText(ctx, Join(element.c_str(), "param/cmdPath"));
    Bool start = TRUE;
    if (!cmdPath.empty()) {
        start = GetText(ctx, Join(cmdPath.c_str(), "op"), 63) != "connect";
    }
    VMHSState *state = vm->owner;
    if (!VMHSImpersonateOwner(state, vm->cfgPath)) {
        VMHSLaunchFailed(state, vm->root, DUDO_E_FAIL, Dudo_GetErrorText(DUDO_E_FAIL));
        return;
    }
    if (!lockOut) {
        if (GetText(ctx, Join(element.c_str(), "val"), 63) != "poweredOn") {
            VMHSUnimpersonate(state);
            VMHSLaunchFailed(state, vm->root, DUDO_E_INVALID_ARG,
                             Dudo_GetErrorText(DUDO_E_INVALID_ARG));
            return;
        }
        free(vm->pendingPowerReqPath);
        free(vm->pendingSoftOption);
        vm->pendingPowerReqPath = Copy(element.c_str());
        vm->pendingSoftOption =
            Copy(GetText(ctx, Join(element.c_str(), "param/softOption"), 63).c_str());
        vm->pendingCmdPath = cmdPath;
        vm->pendingStartPaused = startPaused;
        vm->pendingKeepStdio = keepStdio;
        VMHSVMSetState(vm, VMHS_VM_LAUNCH);
        VMHSVMSuspendCallbacks(vm, TRUE);
        state->launchFn(state, vm->root, vm->cfgPath, start, vm->launchArg, startPaused,
                        keepStdio);
    }
    VMHSUnimpersonate(state);
}

bool IsPowerRequest(const std::string &element)
{
    char schema[DUDO_PATH_BUF_SIZE];
    return Dudo_GetSchemaPath(element.c_str(), schema) >= 0 &&
           strcmp(schema, "/vm/#/rux/execState/req/#/") == 0;
}

void RemoveRequest(VMHSVM *vm, DudoCtxH ctx, const std::string &element)
{
    if (vm->vmState == VMHS_VM_UNMOUNT) {
        Log("%s: Pending unmount, deferring cleanup of \"%s\".\n", vm->cfgPath, element.c_str());
        return;
    }
    Dudo_Unset(ctx, element.c_str());
}

bool IsOwnCommand(VMHSVM *vm, const std::string &cmdPath);

// Whether the command a request names is one of this VM's. A request lies in the tree the VM
// process publishes while it is mounted, so the process may name any path there: it answers
// only its own VM's commands.
bool NamesOwnCommand(VMHSVM *vm, const std::string &cmdPath)
{
    if (IsOwnCommand(vm, Join(cmdPath.c_str(), ""))) {
        return true;
    }
    Warning("%s: a request of the VM process names the command %s, not one of its VM's; "
            "ignored.\n",
            vm->cfgPath, cmdPath.c_str());
    return false;
}

DudoRet CopyToCommand(VMHSVM *vm, DudoCtxH ctx, const std::string &element,
                      const std::string &cmdPath, const std::string &status)
{
    std::string opName = GetText(ctx, Join(cmdPath.c_str(), "op"), 63);
    std::string opPath = Join(cmdPath.c_str(), ("op/" + opName).c_str());
    if (status == "progress") {
        int32 percent = 0;
        Dudo_GetInt(ctx, Join(element.c_str(), "status/progress").c_str(), &percent);
        return VMHSCmd_SetProgress(ctx, opPath.c_str(), percent);
    }
    VMHSSetBusy(ctx, vm->root, cmdPath.c_str(), FALSE);
    DudoRet ret;
    if (status == "done") {
        ret = VMHSCmd_SetDone(ctx, opPath.c_str());
    } else if (status == "canceled") {
        Warning("%s cancelled: %s\n", "VMHSVMCbCopyReqStatus", opName.c_str());
        ret = VMHSCmd_SetDone(ctx, opPath.c_str());
    } else {
        std::string id = GetText(ctx, Join(element.c_str(), "status/error/id"), 63);
        int32 code = (int32)strtol(id.c_str(), NULL, 10);
        code = code == 0 ? DUDO_E_FAIL : code;
        std::string text = GetText(ctx, Join(element.c_str(), "status/error/text"), 1023);
        char *message = VMHSLocalize(text.empty() ? Dudo_GetErrorText(code) : text.c_str());
        Log("Cmd %s failed: %s\n", opPath.c_str(), message);
        ret = VMHSCmd_SetError(ctx, opPath.c_str(), code, "%s", message);
        free(message);
    }
    if (ret >= 0) {
        RemoveRequest(vm, ctx, element);
    }
    return ret;
}

void VMHSVMCbReqStatus(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = VMOf(data);
    const DudoUpdateInfo *u = FirstSet(updates);
    if (u == NULL) {
        return;
    }
    DudoRet ret = VMHSVMCbCopyReqStatus(vm, Join(u->path, "..").c_str());
    if (ret < 0) {
        Warning("%s failed: %s\n", "VMHSVMCbReqStatus", Dudo_GetErrorText(ret));
    }
}

// Whether a request of the VM still names the command: a mount replaces the local request
// of a waiting power-on with its copy in the VM process's tree.
bool CommandHasRequest(VMHSVM *vm, DudoCtxH ctx, const std::string &cmdPath)
{
    for (const char *subtree : {"rux/execState/req/", "rux/cfgState/req/", "rux/rawCfgState/req/"}) {
        for (const std::string &req : VMHSListElements(ctx, Join(vm->root, subtree))) {
            if (GetText(ctx, Join(req.c_str(), "param/cmdPath")) == cmdPath) {
                return true;
            }
        }
    }
    return false;
}

void VMHSVMCbReqUnset(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = VMOf(data);
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_CloneCtx(vm->ctx, DUDO_CLONE_USER, &ctx);
    for (const DudoUpdateInfo *u = updates; ret >= 0 && u != NULL; u = u->next) {
        if (u->action != DUDO_ACTION_UNSET || u->value == NULL || u->value[0] == '\0') {
            continue;
        }
        std::string cmdPath = u->value;
        if (Dudo_IsUnset(ctx, cmdPath.c_str()) != 0 || !NamesOwnCommand(vm, cmdPath)) {
            continue;
        }
        std::string status = GetText(ctx, Join(cmdPath.c_str(), "status"), 63);
        if ((!status.empty() && status != "inProgress") || CommandHasRequest(vm, ctx, cmdPath)) {
            continue;
        }
        VMHSSetBusy(ctx, vm->root, cmdPath.c_str(), FALSE);
        std::string opName = GetText(ctx, Join(cmdPath.c_str(), "op"), 63);
        ret = VMHSCmd_SetError(ctx, Join(cmdPath.c_str(), ("op/" + opName).c_str()).c_str(),
                               DUDO_E_NO_PEER, "%s", Dudo_GetErrorText(DUDO_E_NO_PEER));
    }
    if (ret < 0) {
        Warning("%s failed: %s\n", "VMHSVMCbReqUnset", Dudo_GetErrorText(ret));
    }
    if (ctx != NULL) {
        Dudo_FreeCtx(ctx);
    }
}

// A request carries the whole new value, which the file is written from: a part of it would
// put every node it leaves out back to its default. A whole copy leaves out only nodes that
// hold their defaults, and elements it removes. The first node of the current value that the
// request's lacks and whose value would change so, or empty.
std::string MissingFromWhole(DudoCtxH ctx, const std::string &current, const std::string &wanted,
                             int depth = 0)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    char leaf[DUDO_PATH_BUF_SIZE];
    for (DudoRet ret = Dudo_GetFirstChild(ctx, current.c_str(), rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        if (Dudo_GetAbsPath(ctx, rel, abs) < 0 || Dudo_GetLeafName(abs, leaf) < 0) {
            break;
        }
        std::string mine = abs;
        std::string theirs = Join(wanted.c_str(), leaf);
        bool removedElement = Dudo_IsArrayElementPath(abs) && Dudo_IsUnset(ctx, theirs.c_str()) != 0;
        if (Dudo_IsUnset(ctx, abs) != 0 || removedElement || strcmp(leaf, "generationNo") == 0) {
            continue;
        }
        char child[DUDO_PATH_BUF_SIZE];
        if (Dudo_GetFirstChild(ctx, abs, child) == DUDO_S_OK && depth < 32) {
            std::string missing = MissingFromWhole(ctx, mine, theirs, depth + 1);
            if (!missing.empty()) {
                return std::string(leaf) + "/" + missing;
            }
        } else if (Dudo_IsUnset(ctx, theirs.c_str()) != 0 &&
                   GetText(ctx, mine, 1023) != GetText(ctx, theirs, 1023)) {
            return leaf;
        }
    }
    return std::string();
}

// Each element of the array is copied whole under its own name; the array's template holds
// no device.
DudoRet CopyRemoteDevices(DudoCtxH reader, DudoCtxH writer, const std::string &from,
                          const std::string &to)
{
    DudoRet ret = DUDO_S_OK;
    for (const std::string &dev : VMHSListElements(reader, from)) {
        std::string name = dev.substr(from.size());
        ret = ret < 0 ? ret : Dudo_CopyTreeForce(reader, writer, dev.c_str(), (to + name).c_str());
    }
    return ret;
}

void VMHSVMCbSetCfgState(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    std::string cmdPath;
    std::string opName;
    SplitOpPath(opPath, &cmdPath, &opName);
    const char *subtree = opName == "setCfgState"      ? "rux/cfgState/"
                          : opName == "setRawCfgState" ? "rux/rawCfgState/"
                                                       : NULL;
    if (subtree == NULL) {
        FailCmd(ctx, opPath, DUDO_E_NOT_IMPLEMENTED, "Not implemented");
        return;
    }
    std::string base = Join(vm->root, subtree);
    std::string missing = MissingFromWhole(ctx, Join(base.c_str(), "val"), Join(opPath, "in/val"));
    if (!missing.empty()) {
        Log("%s: the new value has no \"%s\"\n", opPath, missing.c_str());
        FailCmd(ctx, opPath, DUDO_E_INVALID_ARG, kPartialValue);
        return;
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    const char *message = NULL;
    // The command's input is read through a context of its own: what the writer reads joins
    // its commit, and the request's subtree lies in the VM process's mount while it runs.
    DudoCtxH reader = NULL;
    DudoRet ret = Dudo_CloneCtx(ctx, DUDO_CLONE_USER, &reader);
    ret = ret < 0 ? ret : Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        Dudo_FreeCtx(reader);
        FailCmd(ctx, opPath, ret, NULL);
        return;
    }
    ret = Dudo_NewArrayIndex(ctx, Join(base.c_str(), "req/#").c_str(), rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    ret = ret < 0 ? ret
                  : Dudo_Set(ctx, Join(element, "param/cmdPath").c_str(), cmdPath.c_str());
    ret = ret < 0 ? ret
                  : Dudo_CopyTreeForce(reader, ctx, Join(opPath, "in/val").c_str(),
                                       Join(element, "val").c_str());
    if (ret >= 0) {
        int32 generation = -1;
        Dudo_GetInt(reader, Join(opPath, "in/val/generationNo").c_str(), &generation);
        ret = Dudo_SetInt(ctx, Join(element, "val/generationNo").c_str(), generation);
    }
    if (ret >= 0 && opName == "setCfgState") {
        ret = CopyRemoteDevices(reader, ctx, Join(opPath, "in/remDev/"),
                                Join(element, "param/remDev/"));
    }
    std::string newPath = Join(base.c_str(), "new");
    if (ret >= 0 && Dudo_IsUnset(ctx, newPath.c_str()) == 0) {
        message = kCfgInProgress;
        ret = DUDO_E_BAD_STATE;
    }
    ret = ret < 0 ? ret : Dudo_Set(ctx, newPath.c_str(), element);
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    Dudo_FreeCtx(reader);
    ret = ret < 0 ? ret : end;
    if (ret < 0) {
        FailCmd(ctx, opPath, ret, message);
    }
}

// The answer goes only to a message of this VM.
bool IsOwnMessage(VMHSVM *vm, const std::string &msgPath)
{
    std::string events = std::string(vm->root) + "msg/event/#";
    char schema[DUDO_PATH_BUF_SIZE];
    return msgPath.compare(0, events.size(), events) == 0 &&
           Dudo_GetSchemaPath(msgPath.c_str(), schema) >= 0 &&
           strcmp(schema, "/vm/#/msg/event/#/") == 0;
}

void VMHSVMCbAnswerMsg(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    std::string choice = GetText(ctx, Join(opPath, "in/choice"), 1023);
    std::string answer = GetText(ctx, Join(opPath, "in/data"), 1023);
    Bool suppress = GetBool(ctx, Join(opPath, "in/suppress"));
    Bool password = GetBool(ctx, Join(opPath, "in/password"));
    // A reference is kept relative to its own node.
    std::string msgNode = Join(opPath, "in/msgPath");
    std::string raw = GetText(ctx, msgNode, 253);
    std::string msgPath = raw.empty() || raw[0] == '/' ? Join(raw.c_str(), "")
                                                       : Join(msgNode.c_str(), raw.c_str());
    if (!IsOwnMessage(vm, msgPath)) {
        FailCmd(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
        return;
    }
    if (Dudo_BeginTransaction(ctx) < 0) {
        Panic("%s: cannot open a transaction\n", "VMHSVMCbAnswerMsg");
    }
    // The password flag goes first: it keeps the data out of any log line about it.
    DudoRet ret = Dudo_SetBool(ctx, Join(msgPath.c_str(), "input/password").c_str(), password);
    ret = ret < 0 ? ret
                  : Dudo_Set(ctx, Join(msgPath.c_str(), "input/choice").c_str(), choice.c_str());
    ret = ret < 0 ? ret
                  : Dudo_SetBool(ctx, Join(msgPath.c_str(), "input/suppress").c_str(), suppress);
    ret =
        ret < 0 ? ret : Dudo_Set(ctx, Join(msgPath.c_str(), "input/data").c_str(), answer.c_str());
    if (Dudo_EndTransaction(ctx, ret >= 0) < 0 && ret >= 0) {
        Panic("%s: cannot end a transaction\n", "VMHSVMCbAnswerMsg");
    }
    if (ret < 0) {
        FailCmd(ctx, opPath, ret, NULL);
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
}

void VMHSVMCbSnapshotOp(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    if (GetBool(ctx, Join(vm->root, "rux/cfgState/val/undopoint/disabled"))) {
        FailCmd(ctx, opPath, DUDO_E_BAD_STATE, kSnapshotDisabled);
        return;
    }
    int32 cfgVersion = 0;
    Dudo_GetInt(ctx, Join(vm->root, "rux/cfgVersion").c_str(), &cfgVersion);
    if (cfgVersion < 8) {
        FailCmd(ctx, opPath, DUDO_E_BAD_STATE, NULL);
        return;
    }
    VMHSSnapshotCmd(ctx, opPath, vm);
}

void OnNotImplemented(DudoCtxH ctx, const char *opPath)
{
    FailCmd(ctx, opPath, DUDO_E_NOT_IMPLEMENTED, "Not implemented");
}

/*
 * Configuration load and the requests served while no VM process runs.
 */

// A command named by "reloadCfgState" must be one of this VM's own.
bool IsOwnCommand(VMHSVM *vm, const std::string &cmdPath)
{
    std::string ownCmds = std::string(vm->root) + "cmd/#";
    char schema[DUDO_PATH_BUF_SIZE];
    return cmdPath.compare(0, ownCmds.size(), ownCmds) == 0 &&
           Dudo_GetSchemaPath(cmdPath.c_str(), schema) >= 0 &&
           (strcmp(schema, "/vm/#/cmd/#/") == 0 || strcmp(schema, "/vm/#/cmd/##/") == 0);
}

void OnReloadCfgState(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    std::string other = GetText(ctx, Join(opPath, "in/cmd"));
    std::string otherCmd = other.empty() ? other : Join(other.c_str(), "");
    if (!other.empty() && !IsOwnCommand(vm, otherCmd)) {
        FailCmd(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
        return;
    }
    int32 cmdRet = 0;
    Dudo_GetInt(ctx, Join(opPath, "in/cmdRet").c_str(), &cmdRet);
    std::string cmdErrText = GetText(ctx, Join(opPath, "in/cmdErrText"), 1023);
    char *message = NULL;
    DudoRet ret = VMHSVMLoadConfig(vm, NULL, &message);
    std::string text = message != NULL ? message : Dudo_GetErrorText(ret);
    free(message);
    if (ret < 0) {
        FailCmd(ctx, opPath, ret, text.c_str());
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
    if (other.empty()) {
        return;
    }
    std::string opName = GetText(ctx, Join(otherCmd.c_str(), "op"), 63);
    std::string otherOp = Join(otherCmd.c_str(), ("op/" + opName).c_str());
    if (ret < 0) {
        VMHSCmd_SetError(ctx, otherOp.c_str(), ret, "%s", text.c_str());
    } else if (cmdRet >= 0) {
        VMHSCmd_SetDone(ctx, otherOp.c_str());
    } else {
        VMHSCmd_SetError(ctx, otherOp.c_str(), cmdRet, "%s", cmdErrText.c_str());
    }
    Dudo_LocalArrayUnset(ctx, Join(opPath, "../..").c_str(), TRUE);
}

void OnRefreshSnapshotState(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    DudoRet ret = DUDO_S_OK;
    char *message = NULL;
    if (vm->vmState == VMHS_VM_MOUNT || vm->vmState == VMHS_VM_ONLINE ||
        vm->vmState == VMHS_VM_UNMOUNT) {
        ret = VMHSVMLoadSnapshot(ctx, vm);
    } else if (VMHSCheckBusy(ctx, vm->root) == DUDO_S_OK) {
        Log("%s: VM is busy.\n", "VMHSVMCbRefreshSnapshotState");
        ret = DUDO_E_INVALID_ARG;
    } else {
        std::vector<std::string> requests = VMHSListElements(ctx, Join(vm->root, "rux/cfgState/req/"));
        if (Dudo_IsUnset(ctx, Join(vm->root, "rux/cfgState/new/").c_str()) != 0 &&
            !requests.empty() &&
            Dudo_IsUnset(ctx, Join(requests[0].c_str(), "status").c_str()) == 0) {
            VMHSVMCbCopyReqStatus(vm, requests[0].c_str());
        }
        ret = VMHSVMLoadConfig(vm, NULL, &message);
    }
    if (ret < 0) {
        FailCmd(ctx, opPath, ret, message);
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
    free(message);
}

DudoRet InOwnTransaction(DudoCtxH ctx, const std::function<DudoRet()> &steps)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = steps();
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// The request holds the whole new value: it takes the place of the loaded one, the file is
// written from there (the writer runs outside a transaction), and the file is loaded again.
DudoRet WriteBack(VMHSVM *vm, DudoCtxH ctx, bool typed, const std::string &element,
                  char **message)
{
    int32 current = 0;
    Dudo_GetInt(ctx, Join(vm->root, "rux/cfgState/val/generationNo").c_str(), &current);
    if (typed) {
        int32 wanted = -1;
        Dudo_GetInt(ctx, Join(element.c_str(), "val/generationNo").c_str(), &wanted);
        if (wanted != -1 && wanted != current) {
            Warning("[VMHS] CfgState has been concurrently updated\n");
            return DUDO_E_STALE_DATA;
        }
    }
    int32 cfgVersion = 0;
    int32 hwVersion = 0;
    Dudo_GetInt(ctx, Join(vm->root, "rux/cfgVersion").c_str(), &cfgVersion);
    Dudo_GetInt(ctx, Join(vm->root, "rux/hwVersion").c_str(), &hwVersion);
    std::string val = Join(vm->root, typed ? "rux/cfgState/val" : "rux/rawCfgState/val");
    DudoRet ret = InOwnTransaction(ctx, [&] {
        return Dudo_CopyTree(ctx, ctx, Join(element.c_str(), "val").c_str(), val.c_str());
    });
    ret = ret < 0 ? ret
                  : DudoVmCfg_WriteConfigFile(ctx, vm->cfgPath, TRUE, vm->klState, NULL,
                                              typed ? val.c_str() : NULL,
                                              typed ? NULL : val.c_str(), (uint32)cfgVersion,
                                              (uint32)hwVersion, message);
    DudoRet loaded = InOwnTransaction(ctx, [&] {
        DudoRet r = DudoVmCfg_LoadConfigState(ctx, vm->root, vm->cfgPath, vm->klState, NULL,
                                              ret < 0 ? NULL : message);
        r = r < 0 ? r : VMHSVMPublishKeyLocatorCache(ctx, vm);
        r = r < 0 ? r : VMHSVMPublishSnapshotOrUndo(ctx, vm);
        r = r < 0 ? r
                  : Dudo_SetInt(ctx, Join(vm->root, "rux/cfgState/val/generationNo").c_str(),
                                ret < 0 ? current : current + 1);
        if (r >= 0 && ret >= 0) {
            r = Dudo_Set(ctx, Join(vm->root, "status").c_str(), "running");
        }
        return r;
    });
    return ret < 0 ? ret : loaded;
}

void VMHSVMCbCfgStateNew(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = VMOf(data);
    std::string element = OfflineRequest(vm, updates);
    if (element.empty()) {
        return;
    }
    bool typed = std::string(updates->path).find("/rux/cfgState/new") != std::string::npos;
    DudoCtxH ctx = NULL;
    if (Dudo_CloneCtx(vm->ctx, DUDO_CLONE_USER | DUDO_CLONE_CURRENT_PATH, &ctx) < 0) {
        return;
    }
    char *message = NULL;
    DudoRet ret = DUDO_E_FAIL;
    if (VMHSImpersonateOwner(vm->owner, vm->cfgPath)) {
        ret = WriteBack(vm, ctx, typed, element, &message);
        VMHSUnimpersonate(vm->owner);
    }
    VMHS_CompleteNewRequest(ctx, element.c_str(), ret,
                            message != NULL ? message : Dudo_GetErrorText(ret));
    Dudo_FreeCtx(ctx);
    free(message);
}

struct WatchRow {
    const char *rel;
    uint32 flags;
    VMWatch fn;
};

void Ignore(void *, DudoUpdateInfo *) {}

struct CmdRow {
    const char *op;
    VMHSCmdHandlerData fn;
    Bool impersonate;
    Bool onWorker;
};

// The rows in the table "cmd/##/op" below the registry's current path, with the VM as data.
DudoRet RegisterCmds(VMHSVM *vm, const CmdRow *rows, size_t count)
{
    constexpr size_t kChunk = 32;
    VMHSCmdOp ops[kChunk];
    DudoRet ret = DUDO_S_OK;
    for (size_t start = 0; start < count && ret >= 0; start += kChunk) {
        size_t n = std::min(kChunk, count - start);
        for (size_t i = 0; i < n; i++) {
            const CmdRow &row = rows[start + i];
            ops[i] = {row.op, VMHSCmdBinding{TRUE, NULL, row.fn, vm}, row.impersonate,
                      row.onWorker};
        }
        ret = VMHSCmd_RegisterOps(vm->cmds, "cmd/##/op", ops, n);
    }
    return ret;
}

// The rows' watches below the VM's root, registered in tables of eight rows at most.
DudoRet RegisterWatches(VMHSVM *vm, const WatchRow *rows, size_t count)
{
    constexpr size_t kMost = 8;
    DudoCallbackRow table[kMost];
    DudoRet ret = DUDO_S_OK;
    for (size_t start = 0; start < count && ret >= 0; start += kMost) {
        size_t n = std::min(kMost, count - start);
        for (size_t i = 0; i < n; i++) {
            const WatchRow &row = rows[start + i];
            table[i] = {row.rel, row.flags, (void *)row.fn};
        }
        ret = Dudo_RegisterCallbacks(vm->ctx, vm->root, table, n);
    }
    return ret;
}

void OnNotImplementedData(DudoCtxH ctx, const char *opPath, void *)
{
    OnNotImplemented(ctx, opPath);
}

}  // namespace

bool VMHSVMNamesOwnCommand(VMHSVM *vm, const std::string &cmdPath)
{
    return NamesOwnCommand(vm, cmdPath);
}

std::vector<std::string> VMHSListElements(DudoCtxH ctx, const std::string &parent)
{
    std::vector<std::string> elements;
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    for (DudoRet ret = Dudo_GetFirstChild(ctx, parent.c_str(), rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        char leaf[DUDO_PATH_BUF_SIZE];
        if (Dudo_GetAbsPath(ctx, rel, abs) < 0 || Dudo_GetLeafName(abs, leaf) < 0) {
            break;
        }
        if (Dudo_IsArrayElementPath(abs) && strcmp(leaf, "#") != 0 && strcmp(leaf, "##") != 0) {
            elements.push_back(abs);
        }
    }
    return elements;
}

void VMHSVMSuspendCallbacks(VMHSVM *vm, Bool on)
{
    if (on != vm->cbSuspended) {
        Dudo_SuspendCallbacks(vm->ctx, on);
        vm->cbSuspended = on;
    }
}

DudoRet VMHSVMMount(VMHSVM *vm, const char *cnxPath, const std::vector<std::string> &names)
{
    Log("%s: Mounting virtual machine paths on connection: %s.\n", vm->cfgPath, cnxPath);
    free(vm->cnxPath);
    vm->cnxPath = Copy(cnxPath);
    DudoCtxH ctx = vm->ctx;
    Dudo_Unset(ctx, Join(vm->root, "msg").c_str());
    Dudo_Unset(ctx, Join(vm->root, "ruxDisconnectError").c_str());
    DudoRet ret = Dudo_RegisterCallback(ctx, Join(cnxPath, "lastError").c_str(), DUDO_CB_LIST,
                                        (void *)VMHSVMCbDbConnectionError);
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    ret = ret < 0 ? ret
                  : Dudo_NewArrayIndex(ctx, Join(cnxPath, "type/sub/mountState/req/#").c_str(),
                                       rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    std::vector<std::string> all = {"rux"};
    all.insert(all.end(), names.begin(), names.end());
    // The request's paths in one commit: the connection reads them once "new" names it.
    ret = ret < 0 ? ret : InOwnTransaction(ctx, [&] {
        DudoRet r = DUDO_S_OK;
        for (size_t i = 0; i < all.size() && r >= 0; i++) {
            char local[DUDO_PATH_BUF_SIZE];
            char remote[DUDO_PATH_BUF_SIZE];
            Str_Snprintf(local, sizeof local, "val/path/#%d/local", (int)i + 1);
            Str_Snprintf(remote, sizeof remote, "val/path/#%d/remote", (int)i + 1);
            r = Dudo_Set(ctx, Join(element, local).c_str(), Join(vm->root, all[i].c_str()).c_str());
            r = r < 0 ? r
                      : Dudo_Set(ctx, Join(element, remote).c_str(),
                                 Join("/vm/#_RUX/", all[i].c_str()).c_str());
        }
        return r;
    });
    std::string status = Join(element, "status");
    ret = ret < 0 ? ret
                  : Dudo_RegisterCallback(ctx, status.c_str(), DUDO_CB_LIST,
                                          (void *)OnMountStatus);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, Join(cnxPath, "type/sub/mountState/new").c_str(), element);
        if (ret < 0) {
            Dudo_UnregisterCallback(ctx, status.c_str(), (void *)OnMountStatus);
        }
    }
    if (ret >= 0) {
        free(vm->mountReqPath);
        vm->mountReqPath = Copy(element);
        if (vm->vmState == VMHS_VM_OFFLINE) {
            VMHSVMSuspendCallbacks(vm, TRUE);
        }
        ret = VMHSVMSetState(vm, VMHS_VM_MOUNT);
    }
    if (ret < 0) {
        Log("%s: Mount failed: %s.\n", vm->cfgPath, Dudo_GetErrorText(ret));
        DropConnection(vm);
        FailPending(vm, ret, Dudo_GetErrorText(ret));
        Forget(&vm->mountReqPath);
        if (vm->vmState != VMHS_VM_OFFLINE) {
            VMHSVMSuspendCallbacks(vm, FALSE);
            VMHSVMSetState(vm, VMHS_VM_OFFLINE);
        }
    }
    return ret;
}

void VMHSVMUnmountDUDO(VMHSVM *vm, VMHSVMDoneFn doneFn, Bool keepAll)
{
    DudoCtxH ctx = vm->ctx;
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    DudoRet ret =
        Dudo_NewArrayIndex(ctx, Join(vm->cnxPath, "type/sub/mountState/req/#").c_str(), rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, rel, element);
    std::vector<std::string> paths;
    if (ret >= 0) {
        paths = VMHSListElements(ctx, Join(element, "val/path/"));
    }
    std::vector<bool> keeps;
    for (const std::string &entry : paths) {
        std::string local = GetText(ctx, Join(entry.c_str(), "local"));
        char schema[DUDO_PATH_BUF_SIZE] = "";
        Dudo_GetSchemaPath(local.c_str(), schema);
        keeps.push_back(keepAll || strcmp(schema, "/vm/#/rux/") == 0 ||
                        strcmp(schema, "/vm/#/msg/") == 0);
    }
    bool any = !paths.empty();
    // The entries' changes in one commit, made once they are all read.
    ret = ret < 0 || !any ? ret : InOwnTransaction(ctx, [&] {
        DudoRet r = DUDO_S_OK;
        for (size_t i = 0; i < paths.size() && r >= 0; i++) {
            r = Dudo_SetBool(ctx, Join(paths[i].c_str(), "present").c_str(), FALSE);
            if (r >= 0 && keeps[i]) {
                r = Dudo_SetBool(ctx, Join(paths[i].c_str(), "doUnset").c_str(), FALSE);
            }
        }
        return r;
    });
    // The unmount unsets the VM process's subtrees: its policy state waits at the staging
    // copy until the VM is offline.
    if (ret >= 0 && !keepAll &&
        CopyPolicyState(vm, Join(vm->root, "mvm/policyState/val"), StagedPolicyStatePath(vm)) < 0) {
        Log("%s: cannot keep the policy state.\n", vm->cfgPath);
    }
    if (ret < 0) {
        Panic("%s: ERROR! ret = %s\n", "VMHSVMUnmountDUDO", Dudo_GetErrorText(ret));
    }
    vm->unmountDoneFn = doneFn;
    if (!any) {
        Dudo_Unset(ctx, element);
        FinishUnmount(vm);
        return;
    }
    ret = Dudo_RegisterCallback(ctx, Join(vm->cnxPath, "type/sub/mountState/val").c_str(),
                                DUDO_CB_SUBTREE, (void *)OnUnmountList);
    ret = ret < 0 ? ret
                  : Dudo_Set(ctx, Join(vm->cnxPath, "type/sub/mountState/new").c_str(), element);
    if (ret < 0) {
        Panic("%s: ERROR! ret = %s\n", "VMHSVMUnmountDUDO", Dudo_GetErrorText(ret));
    }
    Log("%s: DUDO unmount initiated.\n", vm->cfgPath);
}

void VMHSVMUnmountVM(VMHSVM *vm)
{
    PrepareUnmount(vm);
    VMHSVMUnmountDUDO(vm, VMHSVMCbMountStateVal, FALSE);
    Log("%s: Unmounting VM complete.\n", vm->cfgPath);
}

void VMHSVMReconnectVM(VMHSVM *vm)
{
    Log("%s: Disconnect check in progress.\n", vm->cfgPath);
    if (vm->vmState != VMHS_VM_ONLINE) {
        return;
    }
    DudoCtxH ctx = vm->ctx;
    std::string execState = GetText(ctx, Join(vm->root, "rux/execState/val"), 63);
    // Once connected again, the VM process stays fast-suspended until it is resumed: that is
    // the same suspend, not another one to reconnect for.
    if (execState == "fastSuspended" && vm->fastSuspendReconnected) {
        return;
    }
    vm->fastSuspendReconnected = FALSE;
    if (execState == "fastSuspended") {
        PrepareUnmount(vm);
        if (VMHSVMReconnectCnx(vm) >= 0) {
            VMHSVMUnmountDUDO(vm, ReconnectDone, TRUE);
        } else {
            VMHSVMUnmountDUDO(vm, VMHSVMCbMountStateVal, FALSE);
        }
        Log("%s: Unmounting VM complete.\n", vm->cfgPath);
        return;
    }
    if ((vm->manageFlags & VMHS_MANAGE_START) != 0 || execState == "poweredOn" ||
        Dudo_IsUnset(ctx, Join(vm->root, "rux/execState/new").c_str()) == 0 ||
        Dudo_IsUnset(ctx, Join(vm->root, "rux/migrateState/status/").c_str()) == 0 ||
        UpgradeJobRunning(vm) || QuestionWaiting(vm)) {
        return;
    }
    VMHSVMUnmountVM(vm);
}

DudoRet VMHSVMCbCopyReqStatus(VMHSVM *vm, const char *requestPath)
{
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_CloneCtx(vm->ctx, DUDO_CLONE_USER, &ctx);
    if (ret < 0) {
        return ret;
    }
    std::string element = Join(requestPath, "");
    std::string cmdPath = GetText(ctx, Join(element.c_str(), "param/cmdPath"), 253);
    if (!cmdPath.empty() && !NamesOwnCommand(vm, cmdPath)) {
        cmdPath.clear();
    }
    std::string status = GetText(ctx, Join(element.c_str(), "status"), 63);
    if (vm->vmState == VMHS_VM_ONLINE && IsPowerRequest(element) && status != "progress") {
        Log("%s: Power state request \"%s\" without disconnect, checking for disconnect.\n",
            vm->cfgPath, status.c_str());
        VMHSVMReconnectVM(vm);
    }
    if (cmdPath.empty()) {
        if (!status.empty() && status != "progress") {
            RemoveRequest(vm, ctx, element);
        }
    } else if (!status.empty()) {
        ret = CopyToCommand(vm, ctx, element, cmdPath, status);
    }
    Dudo_FreeCtx(ctx);
    return ret;
}

void VMHSVMFailHeldPowerRequest(VMHSVM *vm, DudoRet code, const char *text)
{
    if (vm->heldPowerOpPath.empty()) {
        return;
    }
    std::string opPath;
    opPath.swap(vm->heldPowerOpPath);
    FailHeldCmd(vm, opPath, code, text);
}

void VMHSVMCbMountStateVal(VMHSVM *vm)
{
    Log("%s: Mount state values have changed.\n", vm->cfgPath);
    vm->fastSuspendReconnected = FALSE;
    if (CopyStagedPolicyState(vm) < 0) {
        Log("%s: cannot restore the policy state.\n", vm->cfgPath);
    }
    VMHSVMSuspendCallbacks(vm, FALSE);
    DudoRet ret = VMHSVMSetState(vm, VMHS_VM_OFFLINE);
    if (ret < 0) {
        Panic("%s failed: ret = %s\n", "VMHSVMCbMountStateVal", Dudo_GetErrorText(ret));
    }
    if (VMHSImpersonateOwner(vm->owner, vm->cfgPath)) {
        VMHSVMLoadConfig(vm, NULL, NULL);
        VMHSUnimpersonate(vm->owner);
    }
    VMHSSnapshotAfterPowerOff(vm);
    VMHSVMPasswordChangeAfterPowerOff(vm);
    ret = Dudo_Unset(vm->ctx, Join(vm->root, "rux/usbDev").c_str());
    ret = ret < 0 ? ret : Dudo_Unset(vm->ctx, Join(vm->root, "rux/ft/out/status").c_str());
    if (ret < 0) {
        Panic("%s failed: ret = %s\n", "VMHSVMCbMountStateVal", Dudo_GetErrorText(ret));
    }
    if (vm->pendingPowerReqPath != NULL &&
        Dudo_IsUnset(vm->ctx, Join(vm->pendingPowerReqPath, "status").c_str()) != 0) {
        VMHS_CompleteNewRequest(vm->ctx, vm->pendingPowerReqPath, DUDO_E_FAIL,
                                Dudo_GetErrorText(DUDO_E_FAIL));
    }
    Forget(&vm->pendingPowerReqPath);
    Forget(&vm->pendingSoftOption);
    IssueHeldPowerRequest(vm);
}

DudoRet VMHSVMCbRegisterCallbacks(VMHSVM *vm, uint32 flags)
{
    Bool singleUser = (flags & VMHS_FLAG_SINGLE_USER) != 0;
    Bool restricted = (flags & VMHS_FLAG_RESTRICTED) != 0;
    Bool imp = !singleUser;
    static const WatchRow kFirst[] = {
        {"rux/execState/new", DUDO_CB_LIST | DUDO_CB_HOLD, VMHSVMCbExecStateNew},
        {"rux/guestTools/installState/new", DUDO_CB_LIST | DUDO_CB_HOLD, Ignore},
        {"rux/cfgState/new", DUDO_CB_LIST | DUDO_CB_HOLD, VMHSVMCbCfgStateNew},
        {"rux/rawCfgState/new", DUDO_CB_LIST | DUDO_CB_HOLD, VMHSVMCbCfgStateNew},
        {"rux/remDev/#/connectState/new", DUDO_CB_LIST | DUDO_CB_HOLD, Ignore},
        {"rux/upgradeJob/#/run", DUDO_CB_LIST | DUDO_CB_HOLD, VMHSVMCbUpgradeJobRun},
        {"rux/migrateState/cmd/##/op", DUDO_CB_LIST | DUDO_CB_HOLD, VMHSVMCbMigrateCmd},
    };
    // Each request subtree's watches, then the commands that follow them.
    static const WatchRow kRequests[][2] = {
        {{"rux/execState/req/#/status", DUDO_CB_LIST, VMHSVMCbReqStatus},
         {"rux/execState/req/#/param/cmdPath", DUDO_CB_LIST, VMHSVMCbReqUnset}},
        {{"rux/cfgState/req/#/status", DUDO_CB_LIST, VMHSVMCbReqStatus},
         {"rux/cfgState/req/#/param/cmdPath", DUDO_CB_LIST, VMHSVMCbReqUnset}},
        {{"rux/rawCfgState/req/#/status", DUDO_CB_LIST, VMHSVMCbReqStatus},
         {"rux/rawCfgState/req/#/param/cmdPath", DUDO_CB_LIST, VMHSVMCbReqUnset}},
    };
    DudoRet ret = VMHSCmd_SetPath(vm->cmds, vm->root);
    ret = ret < 0 ? ret : RegisterWatches(vm, kFirst, sizeof kFirst / sizeof kFirst[0]);
    if (ret >= 0 && !restricted) {
        ret = VMHSVMRegisterMVMTConfigWatch(vm);
    }
    if (ret >= 0 && singleUser) {
        const CmdRow power[] = {
            {"powerOn", VMHSVMCbPower, FALSE, FALSE}, {"powerOff", VMHSVMCbPower, FALSE, FALSE},
            {"reset", VMHSVMCbPower, FALSE, FALSE},   {"suspend", VMHSVMCbPower, FALSE, FALSE},
            {"resume", VMHSVMCbPower, FALSE, FALSE},
        };
        ret = RegisterCmds(vm, power, 5);
    }
    const CmdRow connect[] = {{"connect", VMHSVMCbPower, FALSE, FALSE},
                              {"fastSuspend", VMHSVMCbPower, FALSE, FALSE}};
    ret = ret < 0 ? ret : RegisterCmds(vm, connect, 2);
    const CmdRow answer[] = {{"answerMsg", VMHSVMCbAnswerMsg, FALSE, FALSE}};
    const CmdRow cfg[] = {{"setCfgState", VMHSVMCbSetCfgState, imp, FALSE},
                          {"reloadCfgState", OnReloadCfgState, imp, FALSE},
                          {"refreshSnapshotState", OnRefreshSnapshotState, imp, FALSE}};
    const CmdRow raw[] = {{"setRawCfgState", VMHSVMCbSetCfgState, imp, FALSE}};
    const struct {
        const CmdRow *rows;
        size_t count;
    } requestCmds[] = {{answer, 1}, {cfg, 3}, {raw, 1}};
    for (size_t i = 0; i < 3; i++) {
        ret = ret < 0 ? ret : RegisterWatches(vm, kRequests[i], 2);
        ret = ret < 0 ? ret : RegisterCmds(vm, requestCmds[i].rows, requestCmds[i].count);
    }
    static const char *const kSnapshotOps[] = {
        "createSnapshot", "beginCreateSnapshot", "cancelCreateSnapshot", "revertToSnapshot",
        "removeSnapshot", "snapshotSetInfo", "snapshotConsolidate", "snapshotFork",
        "startLogging", "stopLogging", "goLive"};
    constexpr size_t kSnapshotCount = sizeof kSnapshotOps / sizeof kSnapshotOps[0];
    CmdRow snapshot[kSnapshotCount];
    for (size_t i = 0; i < kSnapshotCount; i++) {
        snapshot[i] = {kSnapshotOps[i], VMHSVMCbSnapshotOp, imp, FALSE};
    }
    ret = ret < 0 ? ret : RegisterCmds(vm, snapshot, kSnapshotCount);
    if (ret >= 0 && !restricted) {
        ret = VMHSVMRegisterManagedCmds(vm, imp);
        const CmdRow bundle = {"generateCustBundle", OnNotImplementedData, imp, TRUE};
        ret = ret < 0 ? ret : RegisterCmds(vm, &bundle, 1);
    }
    ret = ret < 0 ? ret : VMHSVMRegisterHwVersionCmds(vm, imp, restricted);
    ret = ret < 0 ? ret : VMHSCmd_SetPath(vm->cmds, Join(vm->root, "user/").c_str());
    const CmdRow user[] = {{"set", OnNotImplementedData, TRUE, FALSE},
                           {"unset", OnNotImplementedData, FALSE, FALSE},
                           {"check", OnNotImplementedData, FALSE, FALSE}};
    ret = ret < 0 ? ret : RegisterCmds(vm, user, 3);
    ret = ret < 0 ? ret : VMHSCmd_SetPath(vm->cmds, vm->root);
    ret = ret < 0 ? ret : VMHSVMRegisterKeyCacheWatch(vm);
    if (ret < 0) {
        Log("%s: %s failed: ret = %s\n", vm->cfgPath, "VMHSVMCbRegisterCallbacks",
            Dudo_GetErrorText(ret));
    }
    return ret;
}

/*
 * Managed-VM parts of the table: answered "Not implemented" until the managed-VM commands.
 */

DudoRet VMHSVMRegisterMVMTConfigWatch(VMHSVM *vm)
{
    return WatchAt(vm, "mvmt/mvmtConfig/mvmtConfigState/new", DUDO_CB_LIST | DUDO_CB_HOLD,
                   VMHSVMCbMVMTConfigState);
}

DudoRet VMHSVMRegisterManagedCmds(VMHSVM *vm, Bool impersonate)
{
    static constexpr struct {
        const char *op;
        Bool onWorker;
    } kOps[] = {
        {"unlockMVM", TRUE},         {"setupMVM", TRUE},           {"updateMVM", TRUE},
        {"convertToMVMT", TRUE},     {"enableKORU", TRUE},         {"registerWithKORUServer", TRUE},
        {"loadPolicySet", TRUE},     {"savePolicySet", TRUE},      {"publishPolicies", TRUE},
        {"savePkgSettings", TRUE},   {"packageForPreview", TRUE},  {"packageResources", TRUE},
        {"packageResourcesAndMVM", TRUE}, {"registerPkg", TRUE},   {"createRecoveryKey", FALSE},
        {"authenticate", TRUE},      {"commitRoamingVMCache", TRUE},
        {"discardRoamingVMCache", TRUE}, {"combineRoamingVMPendingDisks", TRUE},
        {"decryptVM", TRUE},         {"encryptVM", TRUE},          {"changePassword", FALSE},
        {"changePwd", FALSE},        {"resetPwd", FALSE},
    };
    constexpr size_t kCount = sizeof kOps / sizeof kOps[0];
    // Each op's handler, looked up by its name once.
    static const std::vector<VMHSCmdHandlerData> kHandlers = [] {
        std::vector<VMHSCmdHandlerData> handlers;
        for (const auto &row : kOps) {
            VMHSCmdHandlerData handler = VMHSVMCryptoHandler(row.op);
            handler = handler != NULL ? handler : VMHSVMPackageHandler(row.op);
            handler = handler != NULL ? handler : VMHSVMManagedHandler(row.op);
            handlers.push_back(handler != NULL ? handler : OnNotImplementedData);
        }
        return handlers;
    }();
    CmdRow cmds[kCount];
    for (size_t i = 0; i < kCount; i++) {
        cmds[i] = {kOps[i].op, kHandlers[i], impersonate, kOps[i].onWorker};
    }
    // The snapshot maintenance ops go in before "decryptVM".
    constexpr size_t kBeforeMaintenance = [] {
        size_t i = 0;
        while (std::string_view(kOps[i].op) != "decryptVM") {
            i++;
        }
        return i;
    }();
    DudoRet ret = RegisterCmds(vm, cmds, kBeforeMaintenance);
    ret = ret < 0 ? ret : VMHSSnapshot_RegisterCallbacks(vm, impersonate);
    return ret < 0 ? ret : RegisterCmds(vm, cmds + kBeforeMaintenance, kCount - kBeforeMaintenance);
}

DudoRet VMHSVMPublishKeyLocatorCache(DudoCtxH ctx, VMHSVM *vm)
{
    if (vm->klState == NULL) {
        return DUDO_S_OK;
    }
    char *cache = NULL;
    size_t size = 0;
    if (KeyLocator_ExportKeyCache(vm->klState, &cache, &size) != KEYLOC_SUCCESS) {
        return DUDO_E_FAIL;
    }
    DudoRet ret = Dudo_Set(ctx, Join(vm->root, "keyLocatorCache").c_str(), cache);
    memset(cache, 0, size);
    free(cache);
    return ret;
}

/*
 * Launch for upgrade jobs and incoming migrations.
 */

namespace {

void VMHSVMUpgradeJobLaunchDone(VMHSVM *vm, Bool ok, const char *errText, void *data)
{
    (void)data;
    if (ok) {
        return;  // the mount completion sets run again in the mounted tree
    }
    if (vm->vmState != VMHS_VM_OFFLINE) {
        VMHSVMSuspendCallbacks(vm, FALSE);
        if (VMHSVMSetState(vm, VMHS_VM_OFFLINE) < 0) {
            Panic("%s failed: cannot set the VM offline\n", "VMHSVMUpgradeJobLaunchDone");
        }
    }
    if (vm->pendingJobPath != NULL) {
        VMHS_CompleteRunRequest(vm->ctx, vm->pendingJobPath, DUDO_E_FAIL, errText);
        Forget(&vm->pendingJobPath);
    }
}

std::string StagingPath(const std::string &path)
{
    char staged[DUDO_PATH_BUF_SIZE];
    Str_Snprintf(staged, sizeof staged, "/appdata/Ombrix/vmhs%s", path.c_str());
    return staged;
}

void VMHSVMMigrateLaunchDone(VMHSVM *vm, Bool ok, const char *errText, void *data)
{
    std::string *opPath = (std::string *)data;
    std::string cmdPath = Join(opPath->c_str(), "..");
    if (!ok) {
        VMHSVMMigrateCmdError(vm->ctx, cmdPath.c_str(), TRUE, DUDO_E_FAIL,
                              "Failed to launch virtual machine process.  %s.",
                              errText != NULL ? errText : "");
        delete opPath;
        return;
    }
    std::string staged = StagingPath(*opPath);
    ForgetLocally(vm->ctx, cmdPath);
    // The staging area is read on its own context: one transaction never spans the local
    // database and the VM process's tree.
    DudoCtxH reader = NULL;
    DudoRet ret = Dudo_CloneCtx(vm->ctx, DUDO_CLONE_CURRENT_PATH, &reader);
    ret = ret < 0 ? ret : Dudo_BeginTransaction(vm->ctx);
    if (ret >= 0) {
        ret = Dudo_Unset(vm->ctx, opPath->c_str());
        ret = ret < 0 ? ret : Dudo_CopyTreeForce(reader, vm->ctx, staged.c_str(), opPath->c_str());
        DudoRet end = Dudo_EndTransaction(vm->ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    if (reader != NULL) {
        Dudo_FreeCtx(reader);
    }
    Dudo_Unset(vm->ctx, Join(staged.c_str(), "../..").c_str());
    if (ret < 0) {
        VMHSVMMigrateCmdError(vm->ctx, cmdPath.c_str(), TRUE, ret,
                              "Failed to launch virtual machine process.  Error %d: %s.", ret,
                              Dudo_GetErrorText(ret));
    }
    delete opPath;
}

void StartLaunch(VMHSVM *vm)
{
    if (VMHSVMSetState(vm, VMHS_VM_LAUNCH) < 0) {
        Panic("%s: cannot set the VM to launch\n", vm->cfgPath);
    }
    VMHSVMSuspendCallbacks(vm, TRUE);
    VMHSState *state = vm->owner;
    state->launchFn(state, vm->root, vm->cfgPath, TRUE, vm->launchArg, FALSE, FALSE);
}

}  // namespace

void VMHSVMCbUpgradeJobRun(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = VMOf(data);
    if (vm->vmState == VMHS_VM_ONLINE) {
        return;
    }
    bool first = true;
    for (const DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action != DUDO_ACTION_SET || vm->vmState == VMHS_VM_ONLINE) {
            continue;
        }
        std::string job = Join(u->path, "..");
        if (!first || vm->pendingJobPath != NULL) {
            VMHS_CompleteRunRequest(vm->ctx, job.c_str(), DUDO_E_BAD_STATE,
                                    Dudo_GetErrorText(DUDO_E_BAD_STATE));
            continue;
        }
        first = false;
        vm->pendingJobPath = Copy(job.c_str());
        if (VMHSVMAddNotify(vm, VMHSVMUpgradeJobLaunchDone, NULL) < 0) {
            VMHS_CompleteRunRequest(vm->ctx, job.c_str(), DUDO_E_BAD_STATE,
                                    Dudo_GetErrorText(DUDO_E_BAD_STATE));
            Forget(&vm->pendingJobPath);
            continue;
        }
        StartLaunch(vm);
    }
}

void VMHSVMCbMigrateCmd(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = VMOf(data);
    const DudoUpdateInfo *u = FirstSet(updates);
    if (vm->vmState == VMHS_VM_ONLINE || u == NULL || u->value == NULL) {
        return;
    }
    std::string cmdPath = Join(u->path, "..");
    if (strcmp(u->value, "from") != 0) {
        VMHSVMMigrateCmdError(vm->ctx, cmdPath.c_str(), TRUE, DUDO_E_FAIL, "%s",
                              "Virtual machine must be running in order to be migrated.");
        return;
    }
    std::string opPath = Join(cmdPath.c_str(), "op");
    DudoRet ret = Dudo_BeginTransaction(vm->ctx);
    if (ret < 0) {
        Panic("%s: cannot open the staging transaction\n", "VMHSVMCbMigrateCmd");
    }
    ret = Dudo_CopyTreeForce(vm->ctx, vm->ctx, opPath.c_str(), StagingPath(opPath).c_str());
    DudoRet end = Dudo_EndTransaction(vm->ctx, ret >= 0);
    ret = ret < 0 ? ret : end;
    std::string *pending = new std::string(opPath);
    ret = ret < 0 ? ret : VMHSVMAddNotify(vm, VMHSVMMigrateLaunchDone, pending);
    if (ret < 0) {
        delete pending;
        VMHSVMMigrateCmdError(vm->ctx, cmdPath.c_str(), TRUE, ret,
                              "Failed to launch virtual machine process.  Error %d: %s.", ret,
                              Dudo_GetErrorText(ret));
        return;
    }
    StartLaunch(vm);
}

DudoRet VMHSVMMigrateCmdError(DudoCtxH ctx, const char *cmdPath, Bool ownTransaction,
                              int32 errCode, const char *format, ...)
{
    if (ownTransaction && Dudo_NotInTransaction(ctx) != 1) {
        return DUDO_E_IN_TRANSACTION;
    }
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(ctx, saved);
    char text[1024];
    va_list args;
    va_start(args, format);
    Str_Vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ret = ret < 0 || !ownTransaction ? ret : Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_SetCurrentPath(ctx, cmdPath);
    ret = ret < 0 ? ret : Dudo_Set(ctx, "status/", "error");
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "status/error/errCode/", errCode);
    ret = ret < 0 ? ret : Dudo_Set(ctx, "status/error/errMsg/", text);
    ret = ret < 0 ? ret : Dudo_LocalArrayUnset(ctx, "", FALSE);
    if (ownTransaction) {
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    if (Dudo_SetCurrentPath(ctx, saved) < 0) {
        Panic("%s: cannot restore the current path\n", "VMHSVMMigrateCmdError");
    }
    return ret;
}

/*
 * The file-backed tree of a VM without a VM process.
 */

namespace {

DudoRet LoadVmUser(DudoCtxH ctx, VMHSVM *vm)
{
    struct stat st;
    DudoRet ret = DUDO_E_FAIL;
    if (stat(vm->cfgPath, &st) != 0) {
        Warning("Failed to lookup owner for : %s. Reason: %s\n", vm->cfgPath, strerror(errno));
    } else {
        struct passwd pwBuf;
        struct passwd *pw = NULL;
        char text[4096];
        int err = getpwuid_r(st.st_uid, &pwBuf, text, sizeof text, &pw);
        if (pw == NULL) {
            Warning("Failed to lookup user with uid: %d. Reason: %s\n", (int)st.st_uid,
                    strerror(err != 0 ? err : ENOENT));
        } else {
            ret = Dudo_Set(ctx, Join(vm->root, "user/username").c_str(), pw->pw_name);
        }
    }
    if (ret < 0) {
        Log("%s: Failed to populate VM user info.  Error %d: %s.\n", "VMHSVMLoadVmuser", ret,
            Dudo_GetErrorText(ret));
    }
    return ret;
}

// The values a reload keeps across the unset of the VM's "rux" subtree.
struct KeptAcrossLoad {
    Bool hadPowerOffAction = FALSE;
    Bool powerOffAction = FALSE;
    Bool hadGeneration = FALSE;
    int32 generation = 0;
};

// Read from the store on a context of its own, after the load's transaction has unset "rux":
// reads in the transaction would leave entries below "rux" that keep its unset from going
// through the stored keys at once (it walks the VM's whole schema instead). A change of these
// nodes after the unset still fails the commit as stale, as it did after reads in it.
DudoRet ReadKeptAcrossLoad(VMHSVM *vm, KeptAcrossLoad *kept)
{
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_AllocCtxAsUser(vm->owner->db, vm->ctxUser, &ctx);
    if (ret < 0) {
        return ret;
    }
    std::string powerOffAction = Join(vm->root, "rux/snapshot/powerOffActionEnabled/");
    kept->hadPowerOffAction = Dudo_IsUnset(ctx, powerOffAction.c_str()) == 0;
    kept->powerOffAction = kept->hadPowerOffAction && GetBool(ctx, powerOffAction);
    kept->hadGeneration =
        Dudo_GetInt(ctx, Join(vm->root, "rux/cfgState/val/generationNo").c_str(),
                    &kept->generation) >= 0;
    Dudo_FreeCtx(ctx);
    return DUDO_S_OK;
}

// ring: the key ring the caller unlocked the configuration with, or NULL.
DudoRet LoadSteps(DudoCtxH ctx, VMHSVM *vm, KeySafeUserRing *ring, char **message)
{
    Bool singleUser = (vm->owner->flags & VMHS_FLAG_SINGLE_USER) != 0;
    // A path below the VM's root, made in place for the one call it is handed to.
    char path[DUDO_PATH_BUF_SIZE];
    auto at = [&](const char *rel) -> const char * {
        return Dudo_JoinPath(vm->root, rel, path) < 0 ? "" : path;
    };
    KeptAcrossLoad kept;
    DudoRet ret = Dudo_Unset(ctx, at("rux"));
    ret = ret < 0 ? ret : ReadKeptAcrossLoad(vm, &kept);
    ret = ret < 0 ? ret : Dudo_Set(ctx, at("host"), vm->owner->hostRoot);
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, at("present"), TRUE);
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, at("ruxMounted"), FALSE);
    ret = ret < 0 ? ret : Dudo_Set(ctx, at("cfgPath"), vm->cfgPath);
    ret = ret < 0 ? ret : Dudo_Set(ctx, at("status"), "stopped");
    if (ret >= 0 && singleUser && access(vm->cfgPath, W_OK) != 0) {
        ret = Dudo_SetBool(ctx, at("rux/readOnlyCfg"), TRUE);
    }
    ret = ret < 0 ? ret
                  : DudoVmCfg_LoadConfigState(ctx, vm->root, vm->cfgPath, vm->klState, ring,
                                              message);
    ret = ret < 0 ? ret : VMHSVMVerifyKORUIDs(ctx, vm, message);
    ret = ret < 0 ? ret : VMHSVMPublishKeyLocatorCache(ctx, vm);
    ret = ret < 0 ? ret : Dudo_Set(ctx, at("rux/guestTools/installState/val"), "none");
    ret = ret < 0 ? ret : Dudo_Set(ctx, at("rux/guestTools/runningStatus"), "notRunning");
    if (ret >= 0 && kept.hadGeneration) {
        ret = Dudo_SetInt(ctx, at("rux/cfgState/val/generationNo"), kept.generation);
    }
    if (ret >= 0 && kept.hadPowerOffAction) {
        ret = Dudo_SetBool(ctx, at("rux/snapshot/powerOffActionEnabled/"), kept.powerOffAction);
    }
    ret = ret < 0 ? ret : VMHSVMPublishSnapshotOrUndo(ctx, vm);
    ret = ret < 0 || singleUser ? ret : LoadVmUser(ctx, vm);
    if (ret >= 0 && vm->vmState == VMHS_VM_OFFLINE &&
        GetText(ctx, at("rux/execState/val"), 63) == "poweredOn") {
        ret = Dudo_Set(ctx, at("rux/execState/val"), "poweredOff");
    }
    return ret;
}

}  // namespace

DudoRet VMHSVMLoadConfig(VMHSVM *vm, void *dict, char **errorText)
{
    Log("%s: Reloading config state.\n", vm->cfgPath);
    DudoCtxH ctx = NULL;
    DudoRet ret = Dudo_AllocCtxAsUser(vm->owner->db, vm->ctxUser, &ctx);
    char *message = NULL;
    if (ret >= 0) {
        ret = Dudo_BeginTransaction(ctx);
        if (ret >= 0) {
            ret = LoadSteps(ctx, vm, static_cast<KeySafeUserRing *>(dict), &message);
            DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
            ret = ret < 0 ? ret : end;
        }
        Dudo_FreeCtx(ctx);
    }
    // The node of the attachment state exists from the first load on.
    if (ret >= 0 && vm->vmState == VMHS_VM_OFFLINE) {
        ret = VMHSVMSetState(vm, VMHS_VM_OFFLINE);
    }
    if (ret < 0) {
        if (message == NULL && ret == DUDO_E_KEY_MISSING) {
            message = VMHSLocalize("@&!*@*@(msg.vmhsvm.unlockFailure)The virtual machine could "
                                   "not be unlocked.");
        }
        if (message != NULL) {
            Log("VMHSVMLoadConfig failed: %s (%s)\n", message, Dudo_GetErrorText(ret));
        } else {
            Log("VMHSVMLoadConfig failed: %s\n", Dudo_GetErrorText(ret));
        }
    }
    if (errorText != NULL && ret < 0) {
        free(*errorText);
        *errorText = message;
    } else {
        free(message);
    }
    return ret;
}
