// Configuration: the file loaded into the tree at start (an encrypted one once the host's key
// cache opens it), and requests written into rux/cfgState/new or rux/rawCfgState/new
// written into the file and loaded again. Hardware upgrade jobs are answered done.
#include <stdlib.h>
#include <string.h>

#include "dudovmcfg.h"
#include "rux.h"

namespace rux {

namespace {

bool cfgLocked = false;

void OnCfgRequest(DudoUpdateInfo *updates, const char *newRel)
{
    char element[DUDO_PATH_BUF_SIZE];
    char newPath[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, newRel, element) || rux.fault == "noAnswer" ||
        At(newRel, newPath) < 0) {
        return;
    }
    char *message = NULL;
    DudoRet ret = DudoVmCfg_WriteConfigState(rux.peer.ctx, kRoot, opts.cfgPath.c_str(), TRUE,
                                             rux.klState, NULL, newPath, &message);
    if (ret >= 0) {
        free(message);
        message = NULL;
        ret = DudoVmCfg_LoadConfigState(rux.peer.ctx, kRoot, opts.cfgPath.c_str(), rux.klState,
                                        NULL, &message);
    }
    LogLine("configuration request: %s\n", Dudo_GetErrorText(ret));
    free(message);
    FinishRequest(element, newRel, NULL, NULL);
}

void OnCfgState(DudoUpdateInfo *updates)
{
    OnCfgRequest(updates, "rux/cfgState/new");
}

void OnRawCfgState(DudoUpdateInfo *updates)
{
    OnCfgRequest(updates, "rux/rawCfgState/new");
}

void OnUpgradeJob(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action != DUDO_ACTION_SET || u->value == NULL || strcmp(u->value, "1") != 0) {
            continue;
        }
        char status[DUDO_PATH_BUF_SIZE];
        if (Dudo_JoinPath(u->path, "../status", status) >= 0) {
            Dudo_Set(rux.peer.ctx, status, "done");
            LogLine("upgrade job done\n");
        }
    }
}

}  // namespace

DudoRet Config_Load()
{
    char *message = NULL;
    DudoRet ret = DudoVmCfg_LoadConfigState(rux.peer.ctx, kRoot, opts.cfgPath.c_str(), rux.klState,
                                            NULL, &message);
    free(message);
    cfgLocked = ret == DUDO_E_KEY_MISSING;
    return ret;
}

bool Config_Locked()
{
    return cfgLocked;
}

DudoRet Config_Start()
{
    DudoRet ret = SetAt("cfgPath", opts.cfgPath.c_str());
    if (ret >= 0) {
        ret = Config_Load();
        ret = ret == DUDO_E_KEY_MISSING ? DUDO_S_OK : ret;  // opened by the host's key cache
    }
    ret = ret < 0 ? ret : Watch("rux/cfgState/new", OnCfgState);
    ret = ret < 0 ? ret : Watch("rux/rawCfgState/new", OnRawCfgState);
    return ret < 0 ? ret : Watch("rux/upgradeJob/#/run", OnUpgradeJob);
}

}  // namespace rux
