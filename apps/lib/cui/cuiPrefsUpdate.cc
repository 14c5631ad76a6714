// Setters of the update check, the download permission, the accepted agreements, the mouse
// mode, the default product compatibility and the navigation-bar width.
#include <limits.h>

#include "cuiPrefs.h"

#include "dudoLayoutMgr.h"
#include "productState.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kLastCheckTime[] = "val/vmui/webUpdate/lastCheckTime/";
const char kFailCount[] = "val/vmui/webUpdate/failCount/";
const char *const kPermissionTexts[] = {"allow", "ask", "deny"};

}  // namespace

void Prefs::SetNavBarWidth(int width)
{
    if (static_cast<int64>(width) == GetViewNavBarWidth()) {
        return;
    }
    SetValue("val/vmui/view/navBar/width/", width,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetNavBarWidth), width));
}

void Prefs::SetWebUpdateCheckResult(time_t checkTime, bool updatesAvailable)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(kLastCheckTime) = static_cast<int64>(checkTime);
        req.In("val/vmui/webUpdate/updatesAvailable/") = updatesAvailable;
        req.In(kFailCount) = 0;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetWebUpdateCheckResult), checkTime,
                               updatesAvailable));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// The count is read from the tree on every try, so a retried request counts afresh.
void Prefs::SetWebUpdateCheckFailed(time_t checkTime)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(kLastCheckTime) = static_cast<int64>(checkTime);
        int failCount = ReadInt(kFailCount, 0);
        req.In(kFailCount) = failCount < INT_MAX ? failCount + 1 : failCount;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetWebUpdateCheckFailed), checkTime));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::SetDownloadPermission(int permission)
{
    if (permission == GetDownloadPermission()) {
        return;
    }
    if (permission < DownloadAllow || permission > DownloadDeny) {
        NOT_IMPLEMENTED();
    }
    SetValue("val/vmui/downloadPermission/", kPermissionTexts[permission],
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetDownloadPermission), permission));
}

void Prefs::SetGamingMouseMode(int mode)
{
    if (mode == GetGamingMouseMode()) {
        return;
    }
    // The shared conversion takes an unknown mode as automatic; here it is the caller's error.
    if (mode < MOUSE_MODE_AUTOMATIC || mode > MOUSE_MODE_ABSOLUTE) {
        NOT_IMPLEMENTED();
    }
    SetValue("val/mks/gamingMouseMode/", MouseModeToString(static_cast<MouseMode>(mode)),
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetGamingMouseMode), mode));
}

void Prefs::SetDefaultProductCompatibility(int hosted)
{
    if ((hosted != 0) == IsDefaultProductCompatibilityHosted()) {
        return;
    }
    SetValue("val/vmui/defaultVirtualHW/productCompatibility/", hosted != 0 ? "hosted" : "tarn",
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetDefaultProductCompatibility), hosted));
}

// An agreement already on record completes at once, so a caller waiting for done goes on.
void Prefs::SetEulaAccepted(const utf::string &appName, const DoneSlot &done)
{
    if (IsEulaAccepted(appName)) {
        if (done) {
            done();
        }
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        const utf::string element = req.In("val/vmui/eula/#/").NewArrayIndex();
        req.In(element + "present/") = true;
        req.In(element + "appName/") = appName;
        req.In(element + "buildNumber/") = static_cast<int>(ProductState_GetBuildNumber());
        if (done) {
            req->ConnectDone(done);
        }
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetEulaAccepted), appName, done));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
