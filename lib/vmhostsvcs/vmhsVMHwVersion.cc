// Moving a VM to another hardware and configuration version, and its record/replay check.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudovmcfgInt.h"
#include "file.h"
#include "hwversion.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "utilSafeTmp.h"
#include "vmhsInt.h"
#include "vmhsMvmUtil.h"
#include "vmhsVMCb.h"

using vmhsmvm::Join;
using vmhsmvm::KeepPath;
using vmhsmvm::Text;

namespace {

const char *ReasonWord(int32 reason)
{
    switch (reason) {
        case HWVERSION_REASON_ADAPTER:
            return "ADAPTER";
        case HWVERSION_REASON_DEVICE_BACKEND:
            return "DEVICE_BACKEND";
        case HWVERSION_REASON_PCI_SLOTS:
            return "PCI_SLOTS";
        case HWVERSION_REASON_REPLAY:
            return "REPLAY";
        default:
            return "UNKNOWN";
    }
}

struct DictHolder {
    Dictionary *dict = Dictionary_Create();
    ~DictHolder()
    {
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
    }
};

// Loads and unlocks the configuration: -1, -55 or -54 (logged with the caller's name).
DudoRet LoadConfig(VMHSVM *vm, Dictionary *dict, const char *caller)
{
    if (dict == NULL) {
        return DUDO_E_FAIL;
    }
    if (!Dictionary_Load(dict, vm->cfgPath, 0)) {
        return DUDO_E_FILE_NOT_FOUND;
    }
    if (!Dictionary_Unlock(dict, vm->klState, NULL, 0)) {
        Log("%s: %s: Could not unlock encrypted config file.\n", vm->cfgPath, caller);
        return DUDO_E_KEY_MISSING;
    }
    return DUDO_S_OK;
}

// Writes the dictionary and reads it back, in memory: the file itself is written once, at the
// end, so that a failure on the way leaves it as it was.
DudoRet RoundTrip(VMHSVM *vm, DictHolder *holder)
{
    char *text = NULL;
    size_t size = 0;
    if (!Dictionary_WriteToBuffer(holder->dict, TRUE, &text, &size)) {
        return DUDO_E_EXISTS;
    }
    DictHolder fresh;
    DudoRet ret = DUDO_S_OK;
    if (fresh.dict == NULL) {
        ret = DUDO_E_FAIL;
    } else if (!Dictionary_LoadFromBuffer(fresh.dict, text, 0, FALSE)) {
        ret = DUDO_E_FILE_NOT_FOUND;
    } else if (!Dictionary_Unlock(fresh.dict, vm->klState, NULL, 0)) {
        Log("%s: %s: Could not unlock encrypted config file.\n", vm->cfgPath,
            "VMHSVMChangeVirtualHW");
        ret = DUDO_E_KEY_MISSING;
    }
    memset(text, 0, size);
    free(text);
    if (ret >= 0) {
        std::swap(holder->dict, fresh.dict);
    }
    return ret;
}

std::string RenamedGuest(const std::string &guest, uint32 oldCfg, uint32 newCfg)
{
    if (guest == "winvista" && newCfg == 7) {
        return "longhorn";
    }
    if (guest == "longhorn" && oldCfg == 7 && newCfg > 7) {
        return "winvista";
    }
    if (guest == "longhorn" && oldCfg >= 8 && newCfg == 7) {
        return "other";
    }
    return guest;
}

DudoRet UpdateTree(DudoCtxH ctx, VMHSVM *vm, uint32 oldCfg, uint32 newCfg, int32 platform)
{
    std::string val = Join(vm->root, "rux/cfgState/val/");
    std::string guest = Text(ctx, val + "guestOS");
    std::string renamed = RenamedGuest(guest, oldCfg, newCfg);
    DudoRet ret = DUDO_S_OK;
    if (renamed != guest) {
        ret = Dudo_Set(ctx, (val + "guestOS").c_str(), renamed.c_str());
    }
    const char *product = platform == HWVERSION_PRODUCT_HOSTED ? "hosted" : "tarn";
    return ret < 0 ? ret : Dudo_Set(ctx, (val + "productCompatibility").c_str(), product);
}

void RemoveUnsupported(VMHSVM *vm, Dictionary *dict, uint32 oldHW, uint32 newHW, int32 platform)
{
    HWVersionUnsupportedOption *list = NULL;
    int count = HWVersion_ListUnsupportedOptions(dict, oldHW, newHW, (uint32)platform, FALSE,
                                                 &list);
    for (int i = 0; i < count; i++) {
        if (list[i].key != NULL) {
            Log("%s: %s: Option:[%s] removed:%s\n", vm->cfgPath, "VMHSVMChangeVirtualHW",
                list[i].key, ReasonWord(list[i].reason));
        }
    }
    HWVersion_ApplyOptionChanges(dict, list, count);
    for (int i = 0; i < count; i++) {
        free(list[i].key);
    }
    free(list);
}

void AddDevices(VMHSVM *vm, Dictionary *dict, uint32 oldHW, uint32 newHW, int32 platform)
{
    HWVersionChangeGroup *groups = NULL;
    int count = HWVersion_GetUpgradeChanges(dict, oldHW, newHW, (uint32)platform, &groups);
    for (int i = 0; i < count; i++) {
        if (groups[i].name != NULL && groups[i].name[0] != '\0') {
            Log("%s: %s: Device:[%s] added\n", vm->cfgPath, "VMHSVMChangeVirtualHW",
                groups[i].name);
        }
    }
    HWVersion_ApplyUpgradeChanges(dict, groups, count);
    HWVersion_FreeOptionTable(groups, count);
}

void Clamp(Dictionary *dict, uint32 newHW, int32 platform)
{
    int32 maxCpus = HWVersion_GetMaxVCPUs(newHW, (uint32)platform);
    if (Dict_GetLong(dict, 1, "numvcpus") > maxCpus) {
        Dict_SetLong(dict, maxCpus, "numvcpus");
    }
    int32 maxMem = (int32)HWVersion_GetMaxMemoryMB(newHW, (uint32)platform);
    if (Dict_GetLong(dict, 32, "memsize") > maxMem) {
        Dict_SetLong(dict, maxMem, "memsize");
    }
}

// Writes the dictionary to a safe temporary file beside the configuration, gives it the
// configuration's owner and puts it in place.
DudoRet SafeRewrite(VMHSVM *vm, Dictionary *dict, const struct stat &st)
{
    char *temp = NULL;
    int fd = Util_MakeSafeTemp(vm->cfgPath, &temp);
    if (fd < 0) {
        Log("%s: %s: Util_MakeSafeTemp failed\n", vm->cfgPath, "VMHSVMChangeVirtualHW");
        return DUDO_E_FAIL;
    }
    close(fd);
    Bool ok = Dictionary_Write(dict, temp);
    if (ok && chown(temp, st.st_uid, st.st_gid) != 0) {
        Log("%s: %s: chown of \"%s\" failed: %s\n", vm->cfgPath, "VMHSVMChangeVirtualHW", temp,
            strerror(errno));
    }
    ok = ok && File_Replace(vm->cfgPath, temp);
    if (!ok) {
        Log("%s: %s: updating \"%s\" failed\n", vm->cfgPath, "VMHSVMChangeVirtualHW",
            vm->cfgPath);
        unlink(temp);
    }
    free(temp);
    return ok ? DUDO_S_OK : DUDO_E_EXISTS;
}

DudoRet Rewrite(DudoCtxH ctx, VMHSVM *vm, uint32 oldHW, uint32 oldCfg, uint32 newHW,
                uint32 newCfg, uint32 requestedHW, uint32 requestedCfg, int32 platform)
{
    struct stat st;
    if (stat(vm->cfgPath, &st) != 0) {
        Log("%s: %s: stat of \"%s\" failed: %s\n", vm->cfgPath, "VMHSVMChangeVirtualHW",
            vm->cfgPath, strerror(errno));
        return DUDO_E_FILE_NOT_FOUND;
    }
    DictHolder holder;
    DudoRet ret = LoadConfig(vm, holder.dict, "VMHSVMChangeVirtualHW");
    ret = ret < 0 ? ret : UpdateTree(ctx, vm, oldCfg, newCfg, platform);
    if (ret < 0) {
        return ret;
    }
    if (requestedHW != 0) {
        Dict_SetLong(holder.dict, (int32)requestedHW, "virtualHW.version");
    }
    if (requestedCfg != 0) {
        Dict_SetLong(holder.dict, (int32)requestedCfg, "config.version");
    }
    DudoVmCfgDictOps ops;
    DudoVmCfgDictOpsInit(&ops, holder.dict);
    Bool changed = FALSE;
    {
        KeepPath keep(ctx);
        ret = Dudo_SetCurrentPath(ctx, Join(vm->root, "rux/cfgState/val").c_str());
        ret = ret < 0 ? ret : DudoVmCfgWriteCfgState(ctx, &ops, newCfg, newHW, &changed);
    }
    ret = ret < 0 ? ret : RoundTrip(vm, &holder);
    if (ret < 0) {
        return ret;
    }
    RemoveUnsupported(vm, holder.dict, oldHW, newHW, platform);
    AddDevices(vm, holder.dict, oldHW, newHW, platform);
    Clamp(holder.dict, newHW, platform);
    return SafeRewrite(vm, holder.dict, st);
}

}  // namespace

DudoRet VMHSVMChangeVirtualHW(DudoCtxH ctx, VMHSVM *vm, uint32 newHW, uint32 newCfg,
                              int32 platform, char **errText)
{
    KeepPath keep(ctx);
    int32 oldHW = 0;
    int32 oldCfg = 0;
    Dudo_GetInt(ctx, Join(vm->root, "rux/hwVersion/").c_str(), &oldHW);
    Dudo_GetInt(ctx, Join(vm->root, "rux/cfgVersion/").c_str(), &oldCfg);
    Log("%s: %s: oldHW:%d newHW:%d newCFG:%d platform:%d ", vm->cfgPath, "VMHSVMChangeVirtualHW",
        oldHW, (int)newHW, (int)newCfg, (int)platform);
    // 0 keeps the current version: every table below is asked about the version the VM ends
    // with, never about version 0.
    uint32 targetHW = newHW != 0 ? newHW : (uint32)oldHW;
    uint32 targetCfg = newCfg != 0 ? newCfg : (uint32)oldCfg;
    DudoRet ret = Rewrite(ctx, vm, (uint32)oldHW, (uint32)oldCfg, targetHW, targetCfg, newHW,
                          newCfg, platform);
    if (ret < 0) {
        return ret;
    }
    // Snapshots need configuration version 8; an older one goes back to undo points.
    if (targetCfg < 8 && oldCfg >= 8) {
        char *vmsd = Util_DeriveFileName(vm->cfgPath, NULL, "vmsd");
        if (vmsd != NULL) {
            File_UnlinkNoFollowIfExists(vmsd);
            free(vmsd);
        }
    }
    ret = VMHSVMLoadConfig(vm, NULL, errText);
    return ret < 0 ? ret : VMHSUtilDiskConvertHwVersion(ctx, vm->owner->hostRoot, vm->root,
                                                          (int32)targetHW);
}

void VMHSVMCbGetReplayCompat(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    int32 hwVersion = 0;
    Dudo_GetInt(ctx, Join(vm->root, "rux/hwVersion/").c_str(), &hwVersion);
    std::string product = Text(ctx, Join(vm->root, "rux/cfgState/val/productCompatibility"));
    uint32 platform = product == "hosted" ? HWVERSION_PRODUCT_HOSTED : HWVERSION_PRODUCT_SERVER;
    DictHolder holder;
    DudoRet ret = LoadConfig(vm, holder.dict, "VMHSVMCbGetReplayCompat");
    HWVersionUnsupportedOption *list = NULL;
    int count = 0;
    if (ret >= 0) {
        count = HWVersion_ListUnsupportedOptions(holder.dict, (uint32)hwVersion,
                                                 (uint32)hwVersion, platform, TRUE, &list);
    }
    Bool compatible = TRUE;
    std::string reasons = Join(opPath, "out/reasons/");
    for (int i = 0; i < count && ret >= 0; i++) {
        if (list[i].reason != HWVERSION_REASON_REPLAY || list[i].key == NULL) {
            continue;
        }
        compatible = FALSE;
        char rel[DUDO_PATH_BUF_SIZE];
        ret = Dudo_NewArrayIndex(ctx, (reasons + "#").c_str(), rel);
        ret = ret < 0 ? ret : Dudo_Set(ctx, Join(rel, "reason/").c_str(), list[i].key);
    }
    for (int i = 0; i < count; i++) {
        free(list[i].key);
    }
    free(list);
    ret = ret < 0 ? ret : Dudo_SetBool(ctx, Join(opPath, "out/compatible/").c_str(), compatible);
    if (ret < 0) {
        Log("Cmd %s failed: %s\n", opPath, Dudo_GetErrorText(ret));
        VMHSCmd_SetError(ctx, opPath, ret, "%s", Dudo_GetErrorText(ret));
        return;
    }
    VMHSCmd_SetDone(ctx, opPath);
}

void VMHSVMCbChangeVirtualHW(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = (VMHSVM *)data;
    int32 hwVersion = 0;
    int32 cfgVersion = 0;
    Dudo_GetInt(ctx, Join(opPath, "in/hwVersion/").c_str(), &hwVersion);
    Dudo_GetInt(ctx, Join(opPath, "in/cfgVersion/").c_str(), &cfgVersion);
    std::string product = Text(ctx, Join(opPath, "in/product"));
    int32 platform = strcasecmp(product.c_str(), "tarn") == 0     ? 4
                     : strcasecmp(product.c_str(), "hosted") == 0 ? 2
                                                                  : 0;
    char *errText = NULL;
    DudoRet ret = DUDO_E_INVALID_ARG;
    if (platform != 0 && hwVersion >= 0 && cfgVersion >= 0) {
        ret = VMHSVMChangeVirtualHW(ctx, vm, (uint32)hwVersion, (uint32)cfgVersion, platform,
                                    &errText);
    }
    if (ret < 0) {
        const char *message = errText != NULL ? errText : Dudo_GetErrorText(ret);
        Log("Cmd %s failed: %s\n", opPath, message);
        VMHSCmd_SetError(ctx, opPath, ret, "%s", message);
    } else {
        VMHSCmd_SetDone(ctx, opPath);
    }
    free(errText);
}

DudoRet VMHSVMRegisterHwVersionCmds(VMHSVM *vm, Bool impersonate, Bool restricted)
{
    const VMHSCmdOp ops[] = {
        {"changeVirtualHW", {TRUE, NULL, VMHSVMCbChangeVirtualHW, vm}, impersonate, TRUE},
        {"getReplayCompat", {TRUE, NULL, VMHSVMCbGetReplayCompat, vm}, impersonate, FALSE},
    };
    DudoRet ret = VMHSCmd_RegisterOps(vm->cmds, "cmd/##/op", ops, 2);
    if (ret >= 0 && !restricted) {
        ret = VMHSVMRegisterPasswordWatch(vm);
    }
    return ret;
}
