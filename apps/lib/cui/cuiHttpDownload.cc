#include "cuiHttpDownload.h"

#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiHostMgr.h"
#include "cuiPrefs.h"
#include "cuiTeam.h"
#include "cuiVM.h"

namespace cui {

utf::string GetVMUIPrefsBranch(const Host &host)
{
    // The host information reads the live tree, so its getters are not const.
    HostInfo *info = const_cast<Host &>(host).GetHostInfo();
    return info != nullptr && info->GetProductType() != 0 ? "console" : "trq";
}

utf::string FindHelpURL(const Host &host, const utf::string &name, bool serial)
{
    if (host.GetDUDOPath().empty()) {
        return utf::string();
    }
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(host.GetDUDOPath());
    for (dudo::ChildIterator it(ctx, "setup/help/url/#/"); it.IsValid(); ++it) {
        if (ctx[*it + "name/"] == name) {
            return ctx[*it + (serial ? "addressSerialNb/" : "address/")];
        }
    }
    return utf::string();
}

void AddOpenedVM(Host *host, VM *vm)
{
    GetPrefs()->AddOpenedObject(host, Prefs::VM, vm->GetDUDOPath(), vm->GetCfgPath(),
                                vm->GetHost()->GetDUDOPath(), AbortSlot(), DoneSlot());
}

void AddOpenedTeam(Host *host, Team *team)
{
    GetPrefs()->AddOpenedObject(host, Prefs::Team, "", team->GetPath(),
                                team->GetHost()->GetDUDOPath(), AbortSlot(), DoneSlot());
}

void UpdateOpenedVM(Host *host, VM *vm)
{
    GetPrefs()->UpdateOpenedObject(host, Prefs::VM, vm->GetDUDOPath(), AbortSlot(), DoneSlot());
}

void UpdateOpenedTeam(Host *host, Team *team)
{
    GetPrefs()->UpdateOpenedObject(host, Prefs::Team, team->GetPath(), AbortSlot(), DoneSlot());
}

}  // namespace cui
