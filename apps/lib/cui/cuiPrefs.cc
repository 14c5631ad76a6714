// The preferences object: its watches and handlers, and the request that every setter sends.
#include "cuiPrefs.h"

#include "cuiGlobal.h"
#include "cuiPrefsKeys.h"
#include "cuiPrefsRead.h"
#include "cuiScheduler.h"
#include "cuiSuppressible.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kRoot[] = "/user/prefState/";

}  // namespace

Prefs::Prefs()
{
    try {
        mCtx = NewCtx();
        mCtx->SetCurrentPath(kRoot);
        Watch("val/vmui/autoFitWindowToGuest/", autoFitWindowToGuestChanged, false);
        Watch("val/vmui/autoFitGuestToWindow/", autoFitGuestToWindowChanged, false);
        Watch("val/vmui/saveOpenedObjs/", saveOpenedObjsChanged, false);
        Watch("val/vmui/saveDest/", saveDestChanged, false);
        Watch("val/vmui/saveDestUser/", saveDestUserChanged, false);
        Watch("val/mks/hotkey/", hotKeyChanged, true);
        Watch("val/vmui/mruDest/", mruDestChanged, true);
        mCtx["val/vmui/vmdrover/mruVM/"].Register(sigc::mem_fun(*this, &Prefs::OnMRUVMChanged),
                                                  true);
        Watch("val/vmui/vmWizard/mruISO/", mruISOChanged, true);
        Watch("val/vmui/webUpdate/failCount/", webUpdateStateChanged, true);
        Watch("val/vmui/webUpdate/lastCheckTime/", webUpdateStateChanged, true);
        Watch("val/vmui/webUpdate/updatesAvailable/", webUpdateStateChanged, true);
        Watch(prefkeys::kWebUpdateEnabled, webUpdateEnabledChanged, true);
        Watch("val/vmui/downloadPermission/", downloadPermissionChanged, true);
        Watch("val/vmui/downloadProxy/", downloadProxyChanged, true);
        BindString(mDownloadProxyUsername, downloadProxyUsernameChanged,
                   "val/vmui/downloadProxyUsername/");
        BindString(mDownloadProxyPassword, downloadProxyPasswordChanged,
                   "val/vmui/downloadProxyPassword/");
        Watch("val/vmui/fsBarPixels/", fsBarPixelsChanged, false);
        Watch("val/vmui/autohideFSBar/", autohideFSBarChanged, false);
        Watch("val/vmui/view/navBar/", navBarChanged, false);
        Watch("val/vmui/view/navBar/width/", navBarWidthChanged, false);
        Watch("val/vmui/view/statusBar/", statusBarChanged, false);
        Watch("val/vmui/proxyApps/hostPublishDirectory/", hostPublishDirectoryChanged, false);
        Watch("val/vmui/view/tabs/", tabsChanged, false);
        mCtx[Suppressible::kHintsRoot + "val/hint/#/enabled/"].Register(
            sigc::mem_fun(*this, &Prefs::OnHintStatesChanged), false);
        Watch("val/vmui/backgroundOnClose/", backgroundOnCloseChanged, false);
        Watch("val/vmui/enableAllSharedFolders/", enableAllSharedFoldersChanged, false);
        Watch("val/vmui/trayicon/enabled/", trayIconEnabledChanged, false);
        Watch("val/vmui/defaultVirtualHW/version/", defaultVirtualHWVersionChanged, false);
        Watch("val/vmui/defaultVirtualHW/productCompatibility/",
              defaultVirtualHWProductCompatibilityChanged, false);
        Watch("val/vmui/sharedFolder/", sharedFolderChanged, false);
        Watch(prefkeys::kDebuggingEnabled, releaseDebuggingEnabledChanged, false);
        Watch("val/vmui/locale/", localeChanged, false);
        Watch("val/vmui/seamworkHelperLaunchMenuHotkeyEnabled/",
              seamworkHelperLaunchMenuHotkeyEnabledChanged, false);
        Watch("val/vmui/seamworkHelperLaunchMenuHotkey/", seamworkHelperLaunchMenuHotkeyChanged,
              false);
        Watch("val/vmui/showSnapWarden/", showSnapWardenChanged, false);
        WatchMks("val/vmui/autoFitFullScreen/", autoFitFullScreenChanged);
        WatchMks("val/mks/grabOnMouseClick/", grabOnMouseClickChanged);
        WatchMks("val/mks/grabOnKeyPress/", grabOnKeyPressChanged);
        WatchMks("val/mks/grabOnMouseEnter/", grabOnMouseEnterChanged);
        WatchMks("val/mks/ungrabOnMouseLeave/", ungrabOnMouseLeaveChanged);
        WatchMks("val/mks/ungrabIfObscured/", ungrabIfObscuredChanged);
        WatchMks("val/mks/hideCursorOnUngrab/", hideCursorOnUngrabChanged);
        WatchMks("val/mks/gamingMouseMode/", gamingMouseModeChanged);
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

Prefs::~Prefs() = default;

void Prefs::Watch(const char *key, sigc::signal<void> &signal, bool subtree)
{
    mCtx[key].Register(sigc::mem_fun(signal, &sigc::signal<void>::emit), subtree);
}

void Prefs::WatchMks(const char *key, sigc::signal<void> &signal)
{
    Watch(key, signal, false);
    Watch(key, mksPrefsChanged, false);
}

void Prefs::BindString(PrefStringObf &string, sigc::signal<void> &signal, const char *key)
{
    string.changed.connect(sigc::mem_fun(signal, &sigc::signal<void>::emit));
    string.Bind(mCtx, key);
}

// A burst of changes, as one request rewriting the list makes, gives one emission later.
void Prefs::OnMRUVMChanged()
{
    mPendingMruVMEmit.disconnect();
    mPendingMruVMEmit = ScheduleCallback(sigc::mem_fun(mruVMChanged, &sigc::signal<void>::emit), 0);
}

void Prefs::OnHintStatesChanged()
{
    mAnyHintDisabled = false;
    try {
        for (dudo::ChildIterator it(mCtx, Suppressible::kHintsRoot + "val/hint/#/"); it.IsValid();
             ++it) {
            if (!ReadBool((*it + "enabled/").c_str(), true)) {
                mAnyHintDisabled = true;
                break;
            }
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    hintsChanged.emit();
}

dudoLayout::rpc::Req Prefs::NewPrefsReq() const
{
    return GetRpcMgr()->NewReq(mCtx->GetCurrentPath() + "req/#/");
}

void Prefs::Submit(const dudoLayout::rpc::Req &req, const sigc::slot<void> &retry)
{
    req->mRetrySignal.connect(retry);
    req->Invoke();
}

void Prefs::SetBool(const char *key, bool value, bool equal, void (Prefs::*setter)(bool))
{
    if (equal) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(key) = value;
        Submit(req, sigc::bind(sigc::mem_fun(*this, setter), value));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

// Node reads, shared with the Drover preferences.

utf::string Prefs::ReadText(const char *key) const
{
    return prefsread::Text(mCtx, key);
}

bool Prefs::ReadBool(const char *key, bool def) const
{
    return prefsread::Bool(mCtx, key, def);
}

int Prefs::ReadInt(const char *key, int def) const
{
    return prefsread::Int(mCtx, key, def);
}

unsigned int Prefs::ReadUnsigned(const char *key, unsigned int def) const
{
    return prefsread::Unsigned(mCtx, key, def);
}

int Prefs::ReadTag(const char *key, const char *const *tags, int def) const
{
    return prefsread::Tag(mCtx, key, tags, def);
}

}  // namespace cui
