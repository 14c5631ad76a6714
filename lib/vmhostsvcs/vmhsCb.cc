// Host utility commands: the utility tables of the host tree, the preference, hints and
// settings request watchers, and the messages of a configuration file that cannot be locked.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dudovmcfg.h"
#include "err.h"
#include "file.h"
#include "log.h"
#include "str.h"
#include "vmhsInt.h"
#include "vmhsMvmtHostUtil.h"

// The handlers of commands this host does not have answer "Not implemented".
void VMHSCbNotImplemented(DudoCtxH ctx, const char *opPath)
{
    const char *text = Dudo_GetErrorText(DUDO_E_NOT_IMPLEMENTED);
    Log("Cmd %s failed: %s\n", opPath, text);
    VMHSCmd_SetError(ctx, opPath, DUDO_E_NOT_IMPLEMENTED, "%s", text);
}

namespace {

void NotImplementedData(DudoCtxH ctx, const char *opPath, void *data)
{
    (void)data;
    VMHSCbNotImplemented(ctx, opPath);
}

struct UtilOp {
    const char *name;       // below the table's registry path
    Bool issuer;            // runs as the issuing user unless single user
    Bool worker;
    Bool withData;          // receives the state
    VMHSCmdHandlerData fn;  // NULL: not implemented yet
    VMHSCmdHandler plainFn = NULL;  // without the state; NULL: not implemented yet
};

constexpr UtilOp kDiskOps[] = {
    {"getDiskInfo", TRUE, FALSE, FALSE, NULL, VMHSCbUtilDiskGetDiskInfo},
    {"getDiskSpaceForClone", TRUE, FALSE, FALSE, NULL, VMHSCbUtilDiskGetDiskSpaceForClone},
    {"createDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskCreateDisk},
    {"cloneDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskCloneDisk},
    {"renameDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskCloneDisk},
    {"getDiskPartitions", TRUE, FALSE, FALSE, NULL, VMHSCbUtilDiskGetDiskPartitions},
    {"defragmentDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskDefragmentDisk},
    {"shrinkDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskShrinkDisk},
    {"migrateDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskMigrateDisk},
    {"growDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskGrowDisk},
    {"unlinkDisk", TRUE, TRUE, FALSE, NULL, VMHSCbUtilDiskUnlinkDisk},
    {"reparentDisk", TRUE, FALSE, FALSE, NULL, VMHSCbUtilDiskReparentDisk},
    {"convertHwVersion", TRUE, FALSE, FALSE, NULL, VMHSCbUtilDiskConvertHwVersion},
    {"adminAddHostDisks", TRUE, FALSE, FALSE, NULL, VMHSCbUtilDiskAdminAddHostDisks},
};

void ManageVM(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSCbUtilManageVM(ctx, opPath, static_cast<VMHSState *>(data));
}

constexpr UtilOp kHostOps[] = {
    {"util/vm/cmd/##/op/deleteVM", TRUE, FALSE, TRUE, VMHSCbUtilVMDeleteVM},
    {"util/vm/cmd/##/op/manageVM", TRUE, TRUE, TRUE, ManageVM},
    {"util/vm/cmd/##/op/readVMCfg", TRUE, FALSE, FALSE, NULL, VMHSCbUtilVMReadVMCfg},
    {"util/vm/cmd/##/op/createVMCfg", TRUE, FALSE, FALSE, NULL, VMHSCbUtilVMCreateVMCfg},
    {"util/floppy/cmd/##/op/createFloppy", TRUE, TRUE, FALSE, NULL,
     VMHSCbUtilFloppyCreateFloppy},
    {"util/cdrom/cmd/##/op/getRawSupport", FALSE, TRUE, FALSE, NULL,
     VMHSCbUtilCdromGetRawSupport},
    {"util/cdrom/cmd/##/op/getHostPath", FALSE, TRUE, FALSE, NULL, VMHSCbUtilCdromGetHostPath},
    {"util/access/cmd/##/op/getVmAccess", FALSE, FALSE, FALSE, NULL,
     VMHSCbUtilAccessGetVmAccess},
    {"util/access/cmd/##/op/setVmAccess", FALSE, FALSE, TRUE, VMHSCbUtilAccessSetVmAccess},
    {"util/access/cmd/##/op/hasAdminPriv", TRUE, FALSE, FALSE, NULL,
     VMHSCbUtilAccessHasAdminPriv},
    {"util/memory/cmd/##/op/getVmMaxMb", FALSE, FALSE, FALSE, NULL, VMHSCbUtilMemoryGetVmMaxMb},
    {"util/printer/cmd/##/op/enumPrinters", FALSE, FALSE, FALSE, NULL},
    {"util/printer/cmd/##/op/getDefaultPrinter", FALSE, FALSE, FALSE, NULL},
    {"util/printer/cmd/##/op/sharePrinter", FALSE, FALSE, FALSE, NULL},
    // The commands that write, rename or delete client-named files run as the issuer.
    {"util/KORU/cmd/##/op/createHotFix", TRUE, FALSE, FALSE, NULL, VMHSCbUtilKORUCreateHotFix},
    {"util/KORU/cmd/##/op/convertKORUMasterToVM", TRUE, FALSE, FALSE, NULL,
     VMHSCbUtilKORUConvertKORUMasterToVM},
    {"util/KORU/cmd/##/op/getInstancePolicies", FALSE, TRUE, FALSE, NULL,
     VMHSCbUtilKORUGetInstancePolicies},
    {"util/KORU/cmd/##/op/openSession", TRUE, TRUE, FALSE, NULL, VMHSCbUtilKORUOpenSession},
    {"util/KORU/cmd/##/op/authenticateSession", FALSE, TRUE, FALSE, NULL,
     VMHSCbUtilKORUAuthenticateSession},
    {"util/KORU/cmd/##/op/deleteKORU", TRUE, TRUE, FALSE, NULL, VMHSCbUtilKORUDeleteKORU},
    {"util/package/cmd/##/op/createPackage", FALSE, TRUE, FALSE, NULL},
    {"cmd/##/op/setHostSettings", FALSE, FALSE, TRUE, VMHSCbSetHostSettings},
};

DudoRet RegisterOp(VMHSState *state, const UtilOp &op)
{
    Bool impersonate = op.issuer && (state->flags & VMHS_FLAG_SINGLE_USER) == 0;
    if (op.withData) {
        return VMHSCmd_RegisterHandlerData(state->hostCmds, op.name,
                                           op.fn != NULL ? op.fn : NotImplementedData,
                                           impersonate, op.worker, state);
    }
    return VMHSCmd_RegisterHandler(state->hostCmds, op.name,
                                   op.plainFn != NULL ? op.plainFn : VMHSCbNotImplemented, impersonate,
                                   op.worker);
}

// The request element a "new" node names, from the first change record when it set a value.
std::string NewRequest(const DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        updates->value[0] == '\0') {
        return std::string();
    }
    char path[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(updates->path, updates->value, path) < 0 ? std::string() : path;
}

void OnSettingsNew(void *data, DudoUpdateInfo *updates)
{
    VMHSState *state = static_cast<VMHSState *>(data);
    std::string request = NewRequest(updates);
    if (request.empty()) {
        return;
    }
    char *text = NULL;
    DudoRet ret = DudoVmCfg_WriteSettingsFile(state->ctx, state->hostRoot, NULL, NULL, &text);
    if (ret >= 0) {
        free(text);
        text = NULL;
        ret = DudoVmCfg_ReadSettingsFile(state->ctx, state->hostRoot, NULL, NULL, &text);
    }
    VMHS_CompleteNewRequest(state->ctx, request.c_str(), ret, text);
    free(text);
}

// Preferences and hints: the subtree is the one the request element belongs to.
void OnPrefNew(void *data, DudoUpdateInfo *updates)
{
    VMHSState *state = static_cast<VMHSState *>(data);
    std::string request = NewRequest(updates);
    if (request.empty()) {
        return;
    }
    char subtree[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    if (Dudo_JoinPath(request.c_str(), "../..", subtree) < 0 ||
        Dudo_MakeRelativePath(subtree, state->userRoot, rel) < 0) {
        return;
    }
    char *text = NULL;
    DudoRet ret;
    if (strncmp(rel, "prefState/", 10) == 0) {
        std::string val = std::string(state->userRoot) + "prefState/val";
        ret = DudoVmCfg_WriteFileKind(state->ctx, val.c_str(), NULL, NULL, DUDOVMCFG_KIND_PREFS,
                                      NULL, &text);
        if (ret >= 0) {
            ret = DudoVmCfg_ReadFileKind(state->ctx, val.c_str(), NULL, NULL,
                                         DUDOVMCFG_KIND_PREFS, NULL, NULL);
        }
    } else if (strncmp(rel, "hintsState/", 11) == 0) {
        std::string val = std::string(state->userRoot) + "hintsState/val";
        ret = DudoVmCfg_WriteFileHere(state->ctx, val.c_str(), NULL, NULL, DUDOVMCFG_KIND_HINTS,
                                      &text);
        if (ret >= 0) {
            free(text);
            text = NULL;
            ret = DudoVmCfg_ReadFileHere(state->ctx, val.c_str(), NULL, NULL,
                                         DUDOVMCFG_KIND_HINTS, &text);
        }
    } else {
        // Registered on nothing else; a request elsewhere is refused rather than ending
        // the process.
        ret = DUDO_E_INVALID_PATH;
    }
    VMHS_CompleteNewRequest(state->ctx, request.c_str(), ret, text);
    free(text);
}

DudoRet RegisterWatchers(VMHSState *state)
{
    const uint32 flags = DUDO_CB_LIST | DUDO_CB_HOLD;
    DudoRet ret = Dudo_SetCurrentPath(state->ctx, state->hostRoot);
    if (ret >= 0) {
        ret = Dudo_RegisterCallback(state->ctx, "settingsState/new", flags, (void *)OnSettingsNew);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(state->ctx, state->userRoot);
    }
    if (ret >= 0) {
        ret = Dudo_RegisterCallback(state->ctx, "prefState/new", flags, (void *)OnPrefNew);
    }
    if (ret >= 0) {
        ret = Dudo_RegisterCallback(state->ctx, "hintsState/new", flags, (void *)OnPrefNew);
    }
    return ret;
}

}  // namespace

DudoRet VMHSCb_RegisterCallbacks(VMHSState *state)
{
    DudoRet ret = VMHSCmd_SetPath(state->hostCmds, state->hostRoot);
    if (ret >= 0) {
        ret = VMHSCmd_SetPath(state->hostCmds, "util/disk/cmd/##/op");
    }
    for (const UtilOp &op : kDiskOps) {
        ret = ret >= 0 ? RegisterOp(state, op) : ret;
    }
    ret = ret >= 0 ? VMHSCmd_SetPath(state->hostCmds, state->hostRoot) : ret;
    for (const UtilOp &op : kHostOps) {
        ret = ret >= 0 ? RegisterOp(state, op) : ret;
    }
    ret = ret >= 0 ? RegisterWatchers(state) : ret;
    if (ret < 0) {
        Log("VMHSCb_RegisterCallbacks failed: ret = %s\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

// The result and message of a failed configuration-file lock: held elsewhere, a path too
// long, no permission, a missing file, or another system error with its text.
void VMHSLockErrorMessage(int err, const char *lockedPath, const char *cfgPath, char **text,
                          DudoRet *code)
{
    *text = NULL;
    *code = DUDO_E_MESSAGE;
    if (err == ENOENT && !File_Exists(lockedPath)) {
        *text = Str_Asprintf(NULL,
                             "@&!*@*@(msg.vmhs.vmComponentMissing)The configuration file for "
                             "this virtual machine cannot be found. It might be missing from "
                             "the virtual machine directory, or the path specified to access "
                             "this virtual machine might be incorrect.\n\nConfiguration file: %s",
                             cfgPath);
        return;
    }
    switch (err) {
    case 0:
        *code = DUDO_E_VM_IN_USE;
        return;
    case ENAMETOOLONG:
        *code = DUDO_E_PATH_TOO_LONG;
        return;
    case EPERM:
    case EACCES:
    case EROFS:
        *text = Str_Asprintf(NULL,
                             "@&!*@*@(msg.vmhs.vmPermissionsProblems)No permission to access "
                             "this virtual machine.\n\nConfiguration file: %s",
                             cfgPath);
        return;
    default: {
        char *reason = Err_Errno2LocalString(err);
        *text = Str_Asprintf(NULL,
                             "@&!*@*@(msg.vmhs.vmMiscProblems)A serious error occured when "
                             "accessing this virtual machine: %s\n\nConfiguration file: %s",
                             reason != NULL ? reason : "", cfgPath);
        free(reason);
    }
    }
}
