// The host settings file and the settings tree. Every load gives the tree a new generation,
// and a change request made from an older generation is refused.
#include <string.h>

#include <string>

#include "dudovmcfgInt.h"

namespace {

// The host's tools upgrade policy: a settings file's "useGlobal" (a VM's word) reads as
// "manual" and stays in the file until the policy is changed.
const DudoVmCfgEnumPair kUpgradePolicies[] = {{"manual", "manual"},
                                              {"upgradeAtPowerCycle", "upgradeAtPowerCycle"},
                                              {"useGlobal", "manual"},
                                              {NULL, "manual"}};

DudoRet ReadMemoryLimit(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    if (ops->getBool(ops->data, TRUE, "prefrux.useRecommendedLockedMemSize")) {
        return DudoVmCfgSetIfChanged(ctx, "allVMMemoryLimit", "useDefault");
    }
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, "allVMMemoryLimit", "sizeMb");
    return ret < 0 ? ret
                   : DudoVmCfgReadInt(ctx, "allVMMemoryLimit/sizeMb", ops,
                                      "prefrux.allVMMemoryLimit", 32);
}

// The settings tree that a request's generation is compared with. A request under the
// host's settings subtree finds it three levels up; one made elsewhere under a host tree (a
// command's input) compares with that host's settings.
std::string StoredGeneration(DudoCtxH ctx)
{
    char abs[DUDO_PATH_BUF_SIZE] = "";
    Dudo_GetCurrentPath(ctx, abs);
    const char host[] = "/host2/#";
    if (strncmp(abs, host, sizeof host - 1) == 0) {
        const char *end = strchr(abs + sizeof host - 1, '/');
        if (end != NULL) {
            return std::string(abs, end + 1 - abs) + "settingsState/val/generationNo";
        }
    }
    return "../../../val/generationNo";
}

DudoRet CheckGeneration(DudoCtxH ctx)
{
    int32 requested = 0;
    int32 stored = 0;
    DudoRet ret = Dudo_GetInt(ctx, "generationNo", &requested);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, StoredGeneration(ctx).c_str(), &stored);
    if (ret < 0) {
        return ret;
    }
    return requested == stored ? DUDO_S_OK : DUDO_E_STALE_DATA;
}

// The memory keys are set on every request, so a settings request always rewrites the file.
DudoRet WriteMemoryLimit(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = Dudo_TestEqual(ctx, "allVMMemoryLimit", "useDefault");
    if (ret < 0) {
        return ret;
    }
    *changed = TRUE;
    if (ret == DUDO_S_OK) {
        ops->setBool(ops->data, TRUE, "prefrux.useRecommendedLockedMemSize");
        return DUDO_S_OK;
    }
    ops->setBool(ops->data, FALSE, "prefrux.useRecommendedLockedMemSize");
    return DudoVmCfgWriteInt(ctx, "allVMMemoryLimit/sizeMb", ops, "prefrux.allVMMemoryLimit", 32,
                             changed);
}

DudoRet ReadPriorities(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = Dudo_SetCurrentPath(ctx, "rux");
    ret = ret < 0 ? ret : DudoVmCfgReadPriority(ctx, ops);
    return ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "..");
}

DudoRet WritePriorities(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoRet ret = Dudo_SetCurrentPath(ctx, "rux");
    ret = ret < 0 ? ret : DudoVmCfgWritePriority(ctx, ops, changed);
    return ret < 0 ? ret : Dudo_SetCurrentPath(ctx, "..");
}

}  // namespace

DudoRet DudoVmCfgReadSettings(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = ReadMemoryLimit(ctx, ops);
    ret = ret < 0 ? ret : DudoVmCfgReadInt(ctx, "minVmMemPct", ops, "prefrux.minVmMemPct", 50);
    ret =
        ret < 0 ? ret : DudoVmCfgReadBool(ctx, "autoStartEnabled", ops, "autoStart.enabled", TRUE);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadInt(ctx, "autoStartDefaultStartDelay", ops,
                                     "autoStart.defaultStartDelay", 180);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadInt(ctx, "autoStartDefaultStopDelay", ops,
                                     "autoStart.defaultStopDelay", 180);
    // Keys match without regard to case: this reads either spelling.
    ret = ret < 0 ? ret
                  : DudoVmCfgReadBool(ctx, "autoStartDefaultContinueWhenToolsRun", ops,
                                      "autoStart.DefaultContinueWhenToolsRun", TRUE);
    ret = ret < 0 ? ret : DudoVmCfgReadString(ctx, "defaultVMPath", ops, "defaultVMPath", NULL);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadBool(ctx, "rux/snapshot/lazySave", ops, "mainMem.partialLazySave",
                                      TRUE);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadBool(ctx, "rux/snapshot/lazyRestore", ops,
                                      "mainMem.partialLazyRestore", FALSE);
    int32 generation = 0;
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "generationNo", &generation);
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, "generationNo", generation + 1);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadEnum(ctx, "toolPolicies/upgrade", ops, "tools.upgrade.policy",
                                      "manual", kUpgradePolicies);
    ret = ret < 0 ? ret
                  : DudoVmCfgReadString(ctx, "componentDownloadServer", ops,
                                        "componentDownload.server", "");
    ret = ret < 0 ? ret
                  : DudoVmCfgReadString(ctx, "componentDownloadPermission", ops,
                                        "componentDownload.downloadPermission", "allow");
    return ret < 0 ? ret : ReadPriorities(ctx, ops);
}

DudoRet DudoVmCfgWriteSettings(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = CheckGeneration(ctx);
    ret = ret < 0 ? ret : WriteMemoryLimit(ctx, ops, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteInt(ctx, "minVmMemPct", ops, "prefrux.minVmMemPct", 50, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteBool(ctx, "autoStartEnabled", ops, "autoStart.enabled", TRUE,
                                       changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteInt(ctx, "autoStartDefaultStartDelay", ops,
                                      "autoStart.defaultStartDelay", 180, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteInt(ctx, "autoStartDefaultStopDelay", ops,
                                      "autoStart.defaultStopDelay", 180, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteBool(ctx, "autoStartDefaultContinueWhenToolsRun", ops,
                                       "autoStart.defaultContinueWhenToolsRun", TRUE, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteBool(ctx, "rux/snapshot/lazySave", ops, "mainMem.partialLazySave",
                                       TRUE, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteBool(ctx, "rux/snapshot/lazyRestore", ops,
                                       "mainMem.partialLazyRestore", FALSE, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteString(ctx, "defaultVMPath", ops, "defaultVMPath", NULL, changed);
    ret = ret < 0 ? ret
                  : DudoVmCfgWriteEnum(ctx, "toolPolicies/upgrade", ops, "tools.upgrade.policy",
                                       "manual", kUpgradePolicies, changed);
    return ret < 0 ? ret : WritePriorities(ctx, ops, changed);
}
