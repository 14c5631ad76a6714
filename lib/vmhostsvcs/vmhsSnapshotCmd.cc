// Snapshot commands of a VM: one at a time, refused while another runs or the VM is busy,
// completed through VMHSSnapshotComplete.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "msg.h"
#include "snapshot.h"
#include "vmhsInt.h"
#include "vmhsQuib.h"
#include "vmhsSnapshot.h"
#include "vmhsVMCb.h"

namespace {

const char kMultipleCmd[] =
    "@&!*@*@(msg.vmhssnapshot.multiplecmd)An operation is already in progress.\n";

void Refuse(DudoCtxH ctx, const char *opPath)
{
    char *text = VMHSLocalize(kMultipleCmd);
    const char *message = text != NULL ? text : Dudo_GetErrorText(DUDO_E_MESSAGE);
    Log("Cmd %s failed: %s\n", opPath, message);
    VMHSCmd_SetError(ctx, opPath, DUDO_E_MESSAGE, "%s", message);
    free(text);
}

std::string OpName(const char *opPath)
{
    std::string path = opPath;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The prefix formatted with its arguments; a catalogue text among them is localised.
std::string FormatPrefix(const char *prefixFormat, va_list args)
{
    if (prefixFormat == NULL || prefixFormat[0] == '\0') {
        return std::string();
    }
    char *formatted = Msg_VFormat(prefixFormat, args);
    char *localized = VMHSLocalize(formatted);
    std::string prefix = localized != NULL ? localized : "";
    free(localized);
    free(formatted);
    return prefix;
}

}  // namespace

void VMHSSnapshotCmd(DudoCtxH ctx, const char *opPath, VMHSVM *vm)
{
    if (vm->snapshotCmdPath != NULL) {
        Log("Snapshot cmd %s in progress\n", vm->snapshotCmdPath);
        Refuse(ctx, opPath);
        return;
    }
    if (VMHSCheckBusy(vm->ctx, vm->root) == DUDO_S_OK ||
        VMHSSetBusy(vm->ctx, vm->root, opPath, TRUE) < 0) {
        Refuse(ctx, opPath);
        return;
    }
    vm->snapshotCmdPath = strdup(opPath);
    std::string name = OpName(opPath);
    const SnapshotOpHandler *op = VMHSSnapshotFindHandler(name.c_str());
    if (op != NULL) {
        op->handler(ctx, opPath, vm);
        return;
    }
    Log("No handler for %s.\n", name.c_str());
    VMHSSnapshotComplete(ctx, vm, DUDO_E_NOT_IMPLEMENTED, NULL);
}

void VMHSSnapshotComplete(DudoCtxH ctx, VMHSVM *vm, DudoRet result, const char *message)
{
    if (vm->snapshotCmdPath == NULL) {
        return;
    }
    DudoCtxH on = ctx != NULL ? ctx : vm->ctx;
    if (result < 0) {
        // The library's and the VM process's texts come with their catalogue ids.
        char *text = VMHSLocalize(message != NULL ? message : Dudo_GetErrorText(result));
        Log("Cmd %s failed: %s\n", vm->snapshotCmdPath, text);
        VMHSCmd_SetError(on, vm->snapshotCmdPath, result, "%s", text);
        free(text);
    } else {
        VMHSCmd_SetDone(on, vm->snapshotCmdPath);
    }
    VMHSSetBusy(vm->ctx, vm->root, vm->snapshotCmdPath, FALSE);
    VMHSSnapshotUnwatch(vm);
    free(vm->snapshotCmdPath);
    vm->snapshotCmdPath = NULL;
}

DudoRet VMHSSnapshotWatch(VMHSVM *vm, const char *vmCmdPath, VMHSSnapshotRelay relay)
{
    char status[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vmCmdPath, "status", status);
    ret = ret >= 0 ? Dudo_RegisterCallback(vm->ctx, status, DUDO_CB_LIST, (void *)relay) : ret;
    if (ret >= 0) {
        free(vm->snapshotWatchPath);
        vm->snapshotWatchPath = strdup(status);
        vm->snapshotWatchFn = relay;
    }
    return ret;
}

void VMHSSnapshotUnwatch(VMHSVM *vm)
{
    if (vm->snapshotWatchPath == NULL) {
        return;
    }
    Dudo_UnregisterCallback(vm->ctx, vm->snapshotWatchPath, (void *)vm->snapshotWatchFn);
    free(vm->snapshotWatchPath);
    vm->snapshotWatchPath = NULL;
    vm->snapshotWatchFn = NULL;
}

DudoRet VMHSSnapshotFormatError(uint32 type, int32 extra, DudoRet result, char **message,
                                const char *prefixFormat, ...)
{
    if (result == DUDO_E_MESSAGE) {
        return result;
    }
    free(*message);
    *message = NULL;
    if (result < 0 || type == SNAPSHOTERR_SUCCESS) {
        return result < 0 ? result : DUDO_S_OK;
    }
    if ((type == SNAPSHOTERR_DISKLIB && extra == 33) ||
        (type == SNAPSHOTERR_FILEIO && extra == 1)) {
        return DUDO_E_CANCELLED;
    }
    if (type == SNAPSHOTERR_FILEIO && extra == 4) {
        return DUDO_E_VM_IN_USE;
    }
    std::string text;
    if (type == SNAPSHOTERR_DISKLIB && (extra & 0xff) == 13 && ((uint32)extra >> 8) != 0) {
        char *size = Msg_FormatSizeInBytes((uint64)((uint32)extra >> 8) * 65536);
        char *nospace = Msg_Format(
            "@&!*@*@(msg.snapshot.nospace)There is not enough space on "
            "the file system for the selected operation, free %s on the "
            "file system and try again",
            size != NULL ? size : "");
        text = nospace != NULL ? nospace : "";
        free(nospace);
        free(size);
    } else {
        const char *libText = type == SNAPSHOTERR_LOCKED
                                  ? "@&!*@*@(msg.vmhs.deleteVM.locked)One or more disks are in use"
                                  : Snapshot_Err2MsgString(type, extra);
        char *localized = VMHSLocalize(libText);
        text = localized;
        free(localized);
    }
    va_list args;
    va_start(args, prefixFormat);
    std::string prefix = FormatPrefix(prefixFormat, args);
    va_end(args);
    *message = Msg_Format("@&!*@*@(msg.snapshot.error.format)%s%s.", prefix.c_str(), text.c_str());
    return DUDO_E_MESSAGE;
}

DudoRet VMHSSnapshotFormatQuibError(uint64 error, DudoRet result, char **message,
                                    const char *prefixFormat, ...)
{
    if (result == DUDO_E_MESSAGE) {
        return result;
    }
    free(*message);
    *message = NULL;
    if (result < 0 || error == 0) {
        return result < 0 ? result : DUDO_S_OK;
    }
    va_list args;
    va_start(args, prefixFormat);
    std::string prefix = FormatPrefix(prefixFormat, args);
    va_end(args);
    char *text = VMHSLocalize(VMHSQuib_GetErrorText(error));
    *message = Msg_Format("@&!*@*@(msg.snapshot.error.format.2lines)%s\n%s.", prefix.c_str(),
                          text != NULL ? text : "");
    free(text);
    return DUDO_E_MESSAGE;
}
