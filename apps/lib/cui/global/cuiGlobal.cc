/*
 * Keeps the library-wide objects in file-local variables: plain pointers that start null, and that
 * setters overwrite and getters return without a check. The browser slot and the client info are
 * held by value instead. NewCtx depends on an earlier call, since it clones whatever root context
 * was installed.
 */
#include "cuiGlobal.h"

#include "log.h"
#include "panic.h"

namespace cui {

namespace {

dudoLayout::rpc::Mgr *gRpcMgr = nullptr;
VMMgr *gVMMgr = nullptr;
TeamMgr *gTeamMgr = nullptr;
void *gToolsUIDisabled = nullptr;
HostMgr *gHostMgr = nullptr;
Prefs *gPrefs = nullptr;
DroverPrefs *gDroverPrefs = nullptr;
dudo::Ctx *gRootCtx = nullptr;
utf::string gClientInfo;

}  // namespace

void SetRpcMgr(dudoLayout::rpc::Mgr *mgr)
{
    gRpcMgr = mgr;
}

dudoLayout::rpc::Mgr *GetRpcMgr()
{
    return gRpcMgr;
}

void SetVMMgr(VMMgr *mgr)
{
    gVMMgr = mgr;
}

VMMgr *GetVMMgr()
{
    return gVMMgr;
}

TeamMgr *SetTeamMgr(TeamMgr *mgr)
{
    gTeamMgr = mgr;
    return mgr;
}

TeamMgr *GetTeamMgr()
{
    return gTeamMgr;
}

bool HasTeamMgr()
{
    return gTeamMgr != nullptr;
}

void *SetToolsUIDisabled(void *marker)
{
    gToolsUIDisabled = marker;
    return marker;
}

void *GetToolsUIDisabled()
{
    return gToolsUIDisabled;
}

bool IsToolsUIDisabled()
{
    return gToolsUIDisabled != nullptr;
}

void SetHostMgr(HostMgr *mgr)
{
    gHostMgr = mgr;
}

HostMgr *GetHostMgr()
{
    return gHostMgr;
}

void SetPrefs(Prefs *prefs)
{
    gPrefs = prefs;
}

Prefs *GetPrefs()
{
    return gPrefs;
}

void SetDroverPrefs(DroverPrefs *prefs)
{
    gDroverPrefs = prefs;
}

DroverPrefs *GetDroverPrefs()
{
    return gDroverPrefs;
}

void SetRootCtx(dudo::Ctx *root)
{
    gRootCtx = root;
}

// Dereferences the installed root, so SetRootCtx must have been given a non-null context first.
dudo::Ctx NewCtx()
{
    Glib::RefPtr<dudo::Context> ctx = (*gRootCtx)->Clone(DUDO_CLONE_USER | DUDO_CLONE_POLL);
    // The parameter is set on the clone, so the root keeps its own wait callback; a negative
    // result goes to Panic with the error's text.
    DudoRet ret = Dudo_SetCtxParam(ctx->GetDudoCtx(), DUDO_P_WAIT_CB_FN, 0);
    if (ret < 0) {
        Panic("cui::NewCtx: cannot clear the wait callback: %s\n", Dudo_GetErrorText(ret));
    }
    return dudo::Ctx(ctx);
}

namespace {
// Empty until a slot is installed, which is what BrowseURL tests.
sigc::slot<void, const utf::string &> gBrowseURL;
}

void SetBrowseURLSlot(const sigc::slot<void, const utf::string &> &slot)
{
    gBrowseURL = slot;
}

void BrowseURL(const utf::string &url)
{
    if (gBrowseURL.empty()) {
        Log("cui::BrowseURL: no browser for %s\n", url.c_str());
        return;
    }
    gBrowseURL(url);
}

// The space comes before each text, so appending "a" and then "b" gives " a b", with a leading
// space.
void AppendClientInfo(const utf::string &text)
{
    gClientInfo += " ";
    gClientInfo += text;
}

const utf::string &GetClientInfo()
{
    return gClientInfo;
}

}  // namespace cui
