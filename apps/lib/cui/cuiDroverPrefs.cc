#include "cuiDroverPrefs.h"

#include "cuiGlobal.h"
#include "cuiPrefsRead.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kRoot[] = "/user/prefState/";
const char kPositions[] = "val/vmui/vmdrover/vmPos/#/";
const char *const kQuitActions[] = {"suspend", "poweroff", "disconnect", nullptr};
const char *const kPermissions[] = {"allow", "ask", "deny", nullptr};

}  // namespace

DroverPrefs::DroverPrefs()
{
    try {
        mCtx = NewCtx();
        mCtx->SetCurrentPath(kRoot);
        Watch("val/vmui/vmdrover/exit/vmAction/", quitActionChanged);
        Watch("val/vmui/vmdrover/confirmOnExit/", confirmQuitChanged);
        Watch("val/vmui/vmdrover/returnToLibraryAfterClose/", returnToLibraryAfterCloseChanged);
        Watch("val/vmui/vmdrover/deviceBarToplevel/", deviceBarToplevelChanged);
        Watch("val/vmui/vmdrover/autohideFSBar/", showFSBarChanged);
        Watch("val/vmui/vmdrover/webUpdateOnStartup/", webUpdateOnStartupChanged);
        Watch("val/vmui/vmdrover/downloadPermission/", downloadPermissionChanged);
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// The context goes first, taking its watches with it.
DroverPrefs::~DroverPrefs()
{
    mCtx = dudo::Ctx();
}

void DroverPrefs::Watch(const char *key, sigc::signal<void> &signal)
{
    mCtx[key].Register(sigc::mem_fun(signal, &sigc::signal<void>::emit), false);
}

// clang-format off
bool DroverPrefs::GetConfirmQuit() const { return prefsread::Bool(mCtx, "val/vmui/vmdrover/confirmOnExit/", true); }
bool DroverPrefs::GetReturnToLibraryAfterClose() const { return prefsread::Bool(mCtx, "val/vmui/vmdrover/returnToLibraryAfterClose/", false); }
bool DroverPrefs::GetDeviceBarToplevel() const { return prefsread::Bool(mCtx, "val/vmui/vmdrover/deviceBarToplevel/", false); }
bool DroverPrefs::GetShowFSBar() const { return !prefsread::Bool(mCtx, "val/vmui/vmdrover/autohideFSBar/", false); }
bool DroverPrefs::GetWebUpdateOnStartup() const { return prefsread::Bool(mCtx, "val/vmui/vmdrover/webUpdateOnStartup/", true); }
unsigned int DroverPrefs::GetDownloadRemindTimeout() const { return prefsread::Unsigned(mCtx, "val/vmui/vmdrover/downloadRemindTimeout/", 3600); }
unsigned int DroverPrefs::GetDownloadConnectRetry() const { return prefsread::Unsigned(mCtx, "val/vmui/vmdrover/downloadConnectRetry/", 600); }
unsigned int DroverPrefs::GetDownloadBusyTimeout() const { return prefsread::Unsigned(mCtx, "val/vmui/vmdrover/downloadBusyTimeout/", 5); }
// clang-format on

DroverPrefs::QuitAction DroverPrefs::GetQuitAction() const
{
    return static_cast<QuitAction>(
        prefsread::Tag(mCtx, "val/vmui/vmdrover/exit/vmAction/", kQuitActions, QuitSuspend));
}

DroverPrefs::DownloadPermission DroverPrefs::GetDownloadPermission() const
{
    return static_cast<DownloadPermission>(
        prefsread::Tag(mCtx, "val/vmui/vmdrover/downloadPermission/", kPermissions, DownloadAsk));
}

DroverPrefs::VMPosition DroverPrefs::GetVMPosition(const utf::string &vmPath) const
{
    VMPosition position;
    try {
        for (dudo::ChildIterator it(mCtx, kPositions); it.IsValid(); ++it) {
            const utf::string element = *it;
            if (prefsread::Text(mCtx, (element + "vmPath/").c_str()) == vmPath) {
                position.geometry = prefsread::Text(mCtx, (element + "geometry/").c_str());
                position.fullscreen =
                    prefsread::Bool(mCtx, (element + "fullscreen/").c_str(), false);
                break;
            }
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    return position;
}

void DroverPrefs::SetText(const char *key, const utf::string &text, const sigc::slot<void> &retry)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "req/#/");
        req.In(key) = text;
        req->mRetrySignal.connect(retry);
        req->Invoke();
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void DroverPrefs::SetBool(const char *key, bool value, void (DroverPrefs::*setter)(bool))
{
    SetText(key, value ? "1" : "0", sigc::bind(sigc::mem_fun(*this, setter), value));
}

void DroverPrefs::SetQuitAction(QuitAction action)
{
    if (action < QuitSuspend || action > QuitDisconnect) {
        NOT_IMPLEMENTED();
    }
    SetText("val/vmui/vmdrover/exit/vmAction/", kQuitActions[action],
            sigc::bind(sigc::mem_fun(*this, &DroverPrefs::SetQuitAction), action));
}

void DroverPrefs::SetConfirmQuit(bool confirm)
{
    SetBool("val/vmui/vmdrover/confirmOnExit/", confirm, &DroverPrefs::SetConfirmQuit);
}

void DroverPrefs::SetReturnToLibraryAfterClose(bool value)
{
    SetBool("val/vmui/vmdrover/returnToLibraryAfterClose/", value,
            &DroverPrefs::SetReturnToLibraryAfterClose);
}

void DroverPrefs::SetDeviceBarToplevel(bool value)
{
    SetBool("val/vmui/vmdrover/deviceBarToplevel/", value, &DroverPrefs::SetDeviceBarToplevel);
}

void DroverPrefs::SetShowFSBar(bool show)
{
    SetText("val/vmui/vmdrover/autohideFSBar/", show ? "0" : "1",
            sigc::bind(sigc::mem_fun(*this, &DroverPrefs::SetShowFSBar), show));
}

void DroverPrefs::SetWebUpdateOnStartup(bool value)
{
    SetBool("val/vmui/vmdrover/webUpdateOnStartup/", value, &DroverPrefs::SetWebUpdateOnStartup);
}

void DroverPrefs::SetDownloadPermission(DownloadPermission permission)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "req/#/");
        if (permission < DownloadAllow || permission > DownloadDeny) {
            NOT_IMPLEMENTED();
        }
        req.In("val/vmui/vmdrover/downloadPermission/") = kPermissions[permission];
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &DroverPrefs::SetDownloadPermission), permission));
        req->Invoke();
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// Reads and writes go through the request, which shows the stored list with its own changes.
// Without a match, with no room for a new element and nothing to reuse (a "maxVMPos/" below
// 1 and no usable element), nothing is stored.
void DroverPrefs::SetVMPosition(const utf::string &vmPath, const VMPosition &position)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "req/#/");
        utf::string target;
        int targetIndex = 0;
        utf::string oldest;
        int largestIndex = -1;
        for (dudo::ChildIterator it = req.In(kPositions).Iterate(); it.IsValid(); ++it) {
            const utf::string element = *it;
            int index = req.In(element + "index/");
            if (req.In(element + "vmPath/") == vmPath) {
                target = element;
                targetIndex = index;
            } else if (index > largestIndex) {
                oldest = element;
                largestIndex = index;
            }
        }
        if (target.empty()) {
            const int maxPositions = req.In("val/vmui/vmdrover/maxVMPos/");
            if (static_cast<int64>(largestIndex) + 1 < maxPositions) {
                target = req.In(kPositions).NewArrayIndex();
                targetIndex = largestIndex + 1;
            } else {
                target = oldest;
                targetIndex = largestIndex;
            }
        }
        if (target.empty()) {
            return;
        }
        for (dudo::ChildIterator it = req.In(kPositions).Iterate(); it.IsValid(); ++it) {
            int index = req.In(*it + "index/");
            if (index < targetIndex) {
                req.In(*it + "index/") = index + 1;
            }
        }
        req.In(target + "index/") = 0;
        req.In(target + "vmPath/") = vmPath;
        req.In(target + "fullscreen/") = position.fullscreen;
        req.In(target + "geometry/") = position.geometry;
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &DroverPrefs::SetVMPosition), vmPath, position));
        req->Invoke();
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
