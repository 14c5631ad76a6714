#include "hotfixRoaming.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "roamingSession.h"
#include "roamingVM.h"
#include "snapshot.h"

Bool HotfixRoaming_Init(const char *configPath, HotfixRoamingInfo *info, const char **errorText)
{
    memset(info, 0, sizeof *info);
    SnapshotError err = Snapshot_InitRoamingVMCache(configPath, FALSE, &info->vm);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        *errorText = Snapshot_Err2String(err);
        return FALSE;
    }
    if (info->vm == NULL) {
        return TRUE;
    }
    info->isRoaming = TRUE;
    info->shadowConfigPath = Snapshot_RoamingVMGetShadowConfigPath(info->vm);
    info->shadowLevel = (int)Snapshot_RoamingVMGetShadowLevel(info->vm);
    char *master = Snapshot_RoamingVMGetMasterConfigPath(info->vm);
    if (master != NULL) {
        std::string folder = master;
        size_t slash = folder.rfind('/');
        info->masterDir =
            strdup(slash == std::string::npos ? "." : folder.substr(0, slash).c_str());
        free(master);
    }
    return TRUE;
}

void HotfixRoaming_Free(HotfixRoamingInfo *info)
{
    free(info->shadowConfigPath);
    free(info->masterDir);
    Snapshot_FreeRoamingVMInfo(info->vm);
    memset(info, 0, sizeof *info);
}

Bool HotfixRoaming_CommitPolicy(const HotfixRoamingInfo *info, const char **errorText)
{
    if (!info->isRoaming) {
        return TRUE;
    }
    SnapshotError err = Snapshot_SessionCommitPartial(info->vm, FALSE, NULL, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        *errorText = Snapshot_Err2String(err);
        return FALSE;
    }
    return TRUE;
}
