// Configuration: the file loaded into the tree at start (an encrypted one once the host's key
// cache opens it), and requests written into rux/cfgState/new or rux/rawCfgState/new
// written into the file and loaded again. Each load also sets the VM's instance UUID
// ("rux/cfgState/val/ovs/uuid") from ombrix.test.instanceUuid when it is given.
#include <stdlib.h>

#include "dudovmcfg.h"
#include "rux.h"

namespace rux {

namespace {

bool cfgLocked = false;

// ombrix.test.cfgRefuse=ID,...: the Nth configuration request is refused with the Nth id.
bool RefuseAsAsked(const char *element, const char *newRel)
{
    static size_t answered = 0;
    std::vector<std::string> ids = Split(Setting("ombrix.test.cfgRefuse"), ',');
    if (answered >= ids.size()) {
        return false;
    }
    const std::string id = ids[answered++];
    LogLine("configuration request refused with %s\n", id.c_str());
    RefuseRequest(element, newRel, id.c_str(), "The stand-in refuses this configuration");
    return true;
}

void OnCfgRequest(DudoUpdateInfo *updates, const char *newRel)
{
    char element[DUDO_PATH_BUF_SIZE];
    char newPath[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, newRel, element) || rux.fault == "noAnswer" ||
        At(newRel, newPath) < 0 || RefuseAsAsked(element, newRel)) {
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
    if (ret >= 0) {
        DudoRet published = RemDev_Publish();
        if (published < 0) {
            LogLine("remote devices: %s\n", Dudo_GetErrorText(published));
        }
        RemDev_Apply(element);
    }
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

}  // namespace

DudoRet Config_Load()
{
    char *message = NULL;
    DudoRet ret = DudoVmCfg_LoadConfigState(rux.peer.ctx, kRoot, opts.cfgPath.c_str(), rux.klState,
                                            NULL, &message);
    free(message);
    cfgLocked = ret == DUDO_E_KEY_MISSING;
    // The instance UUID is no key of the file: the process that runs the VM is given it.
    std::string instanceUuid = Setting("ombrix.test.instanceUuid");
    if (ret >= 0 && !instanceUuid.empty()) {
        ret = SetAt("rux/cfgState/val/ovs/uuid", instanceUuid.c_str());
    }
    // The devices' elements are the VM's own business: a failure there is only logged.
    DudoRet published = ret < 0 ? DUDO_S_OK : RemDev_Publish();
    if (published < 0) {
        LogLine("remote devices: %s\n", Dudo_GetErrorText(published));
    }
    published = ret < 0 ? DUDO_S_OK : Runtime_Publish();
    if (published < 0) {
        LogLine("runtime state: %s\n", Dudo_GetErrorText(published));
    }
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
    return ret < 0 ? ret : Watch("rux/rawCfgState/new", OnRawCfgState);
}

}  // namespace rux
