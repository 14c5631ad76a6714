// The library-wide objects of the UI model. The embedding UI builds its managers, its
// preferences and the root DUDO context at start-up and installs them here, in the order
// root context, command manager, host manager, preferences, VM manager; the model reaches
// them through the getters. The library never frees what is installed. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

namespace dudoLayout::rpc {
class Mgr;
}

namespace cui {

class VMMgr;
class TeamMgr;
class HostMgr;
class Prefs;
class DroverPrefs;

void SetRpcMgr(dudoLayout::rpc::Mgr *mgr);
dudoLayout::rpc::Mgr *GetRpcMgr();
void SetVMMgr(VMMgr *mgr);
VMMgr *GetVMMgr();
// Returns its argument. No deliverable installs one.
TeamMgr *SetTeamMgr(TeamMgr *mgr);
TeamMgr *GetTeamMgr();
bool HasTeamMgr();
// Any non-null marker: the embedding UI offers no guest-tools installation. Returns it.
void *SetToolsUIDisabled(void *marker);
void *GetToolsUIDisabled();
bool IsToolsUIDisabled();
void SetHostMgr(HostMgr *mgr);
HostMgr *GetHostMgr();
void SetPrefs(Prefs *prefs);
Prefs *GetPrefs();
void SetDroverPrefs(DroverPrefs *prefs);
DroverPrefs *GetDroverPrefs();

// The root context of the in-process database; NewCtx works from here on.
void SetRootCtx(dudo::Ctx *root);
// The context of one DUDO client object: the root cloned with its principal and its poll
// registration, with callbacks and current path of its own and no wait callback.
dudo::Ctx NewCtx();

// Opening a URL in the user's browser, which only the embedding UI can do; until it installs
// its slot, BrowseURL logs the URL and opens nothing.
void SetBrowseURLSlot(const sigc::slot<void, const utf::string &> &slot);
void BrowseURL(const utf::string &url);

// The extra arguments of VM processes: each call appends a space and the text.
void AppendClientInfo(const utf::string &text);
const utf::string &GetClientInfo();

}  // namespace cui
