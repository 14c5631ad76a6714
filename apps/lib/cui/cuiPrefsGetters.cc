// The typed getters: one node each, read on every call.
#include <stdlib.h>

#include "cuiPrefs.h"
#include "cuiPrefsKeys.h"
#include "cuiPrefsValue.h"
#include "cuiSuppressible.h"
#include "cuiText.h"
#include "log.h"
#include "productState.h"
#include "util.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char *const kMouseModes[] = {"automatic", "relativeMouse", "absoluteMouse", nullptr};
const char *const kScreenshotFormats[] = {"png", "bmp", nullptr};
const char *const kPermissions[] = {"allow", "ask", "deny", nullptr};
const char *const kWizardModes[] = {"typical", "custom", nullptr};
const char *const kInstallMedia[] = {"physical", "iso", "later", nullptr};
const char *const kFitModes[] = {"fitGuestToHost", "stretchGuestToHost", "none", "fitHostToGuest",
                                 nullptr};
const char *const kConnectionTypes[] = {"local", "remote", nullptr};

}  // namespace

// clang-format off
bool Prefs::GetGrabOnMouseClick() const { return ReadBool("val/mks/grabOnMouseClick/", true); }
bool Prefs::GetGrabOnKeyPress() const { return ReadBool("val/mks/grabOnKeyPress/", false); }
bool Prefs::GetGrabOnMouseEnter() const { return ReadBool("val/mks/grabOnMouseEnter/", true); }
bool Prefs::GetUngrabOnMouseLeave() const { return ReadBool("val/mks/ungrabOnMouseLeave/", true); }
bool Prefs::GetUngrabIfObscured() const { return ReadBool("val/mks/ungrabIfObscured/", true); }
bool Prefs::GetHideCursorOnUngrab() const { return ReadBool("val/mks/hideCursorOnUngrab/", true); }
int Prefs::GetGamingMouseMode() const { return ReadTag("val/mks/gamingMouseMode/", kMouseModes, 0); }

bool Prefs::GetAutoFitWindowToGuest() const { return ReadBool("val/vmui/autoFitWindowToGuest/", true); }
bool Prefs::GetAutoFitGuestToWindow() const { return ReadBool("val/vmui/autoFitGuestToWindow/", false); }
bool Prefs::GetFullScreenV5() const { return ReadBool("val/vmui/fullScreenV5", false); }
unsigned int Prefs::GetFSBarPixels() const { return ReadUnsigned("val/vmui/fsBarPixels", 3); }
unsigned int Prefs::GetFSShowDelay() const { return ReadUnsigned("val/vmui/fsShowDelay", 400); }
unsigned int Prefs::GetFSHideDelay() const { return ReadUnsigned("val/vmui/fsHideDelay", 1000); }
unsigned int Prefs::GetFSTipDelay() const { return ReadUnsigned("val/vmui/fsTipDelay", 5000); }
bool Prefs::GetShowFSBar() const { return !ReadBool("val/vmui/autohideFSBar", false); }
bool Prefs::GetViewNavBar() const { return ReadBool("val/vmui/view/navBar/", true); }
unsigned int Prefs::GetViewNavBarWidth() const { return ReadUnsigned("val/vmui/view/navBar/width/", 200); }
bool Prefs::GetViewStatusBar() const { return ReadBool("val/vmui/view/statusBar/", true); }
bool Prefs::GetViewTabs() const { return ReadBool("val/vmui/view/tabs/", true); }
int Prefs::GetTrayIconEnabled() const { return ReadBool("val/vmui/trayicon/enabled/", true) ? 1 : 2; }
bool Prefs::GetMinimizeOnEnteringSeamwork() const { return ReadBool("val/vmui/minimizeOnEnteringSeamwork", true); }
bool Prefs::GetSeamworkHelperLaunchMenuHotkeyEnabled() const { return ReadBool("val/vmui/seamworkHelperLaunchMenuHotkeyEnabled", true); }
bool Prefs::GetPartialGrabEnabled() const { return ReadBool("val/vmui/partialGrabEnabled/", true); }
bool Prefs::GetMapControlAndGUIClickEnabled() const { return ReadBool("val/vmui/mapControlAndGUIClickEnabled/", true); }
bool Prefs::GetMapISONumpadEnterToAltGrEnabled() const { return ReadBool("val/vmui/mapISONumpadEnterToAltGrEnabled/", true); }
bool Prefs::GetKVMEnabled() const { return ReadBool("val/vmui/kvmEnabled/", true); }
unsigned int Prefs::GetKVMMenuDelay() const { return ReadUnsigned("val/vmui/kvmMenuDelay/", 400); }

bool Prefs::GetSaveOpenedObjs() const { return ReadBool("val/vmui/saveOpenedObjs/", true); }
bool Prefs::GetSaveDest() const { return ReadBool("val/vmui/saveDest/", true); }
bool Prefs::GetSaveDestUser() const { return ReadBool("val/vmui/saveDestUser/", true); }
bool Prefs::GetCnxTypeRemote() const { return ReadTag("val/vmui/cnxType/", kConnectionTypes, 0) == 1; }
bool Prefs::GetBackgroundOnClose() const { return ReadBool("val/vmui/backgroundOnClose/", false); }
bool Prefs::GetEnableAllSharedFolders() const { return ReadBool("val/vmui/enableAllSharedFolders/", false); }
bool Prefs::GetAllowScreenCapture() const { return ReadBool("val/vmui/allowScreenCapture/", true); }
bool Prefs::GetAllowMovieCapture() const { return ReadBool("val/vmui/allowMovieCapture/", true); }
bool Prefs::GetScreenCaptureSaveToClipboard() const { return ReadBool("val/vmui/screenCapture/saveToClipboard", true); }
bool Prefs::GetScreenCaptureSaveToDisk() const { return ReadBool("val/vmui/screenCapture/saveToDisk", true); }
bool Prefs::GetScreenCaptureSaveAutomatically() const { return ReadBool("val/vmui/screenCapture/saveAutomatically", true); }
utf::string Prefs::GetScreenCaptureLastSavePath() const { return ReadText("val/vmui/screenCapture/lastSavePath"); }
int Prefs::GetScreenCaptureLastSaveFormat() const { return ReadTag("val/vmui/screenCapture/lastSaveFormat", kScreenshotFormats, 0); }
bool Prefs::GetEnableReplayTrace() const { return ReadBool("val/vmui/enableReplayTrace", false); }
bool Prefs::GetShowSnapWarden() const { return ReadBool("val/vmui/showSnapWarden/", false); }
bool Prefs::GetIgnoreToolsPkgCheck() const { return ReadBool("val/vmui/ignoreToolsPkgCheck/", false); }
bool Prefs::GetDebuggingEnabled() const { return ReadBool(prefkeys::kDebuggingEnabled, false); }
utf::string Prefs::GetWebBrowser() const { return ReadText("val/vmui/webBrowser/"); }
bool Prefs::GetHintsEnabled() const { return !ReadBool((Suppressible::kHintsRoot + "val/hideAll/").c_str(), false); }

utf::string Prefs::GetDownloadProxy() const { return ReadText("val/vmui/downloadProxy"); }
unsigned int Prefs::GetDownloadRemindTimeout() const { return ReadUnsigned("val/vmui/downloadRemindTimeout/", 3600); }
unsigned int Prefs::GetDownloadConnectRetry() const { return ReadUnsigned("val/vmui/downloadConnectRetry/", 600); }
unsigned int Prefs::GetDownloadBusyTimeout() const { return ReadUnsigned("val/vmui/downloadBusyTimeout/", 5); }

utf::string Prefs::GetVMWizardPhysicalBackend() const { return ReadText("val/vmui/vmWizard/physicalBackend/"); }
utf::string Prefs::GetVMWizardGuestKey() const { return ReadText("val/vmui/vmWizard/guestKey/"); }
bool Prefs::GetVMWizardLastPowerOnValue() const { return ReadBool("val/vmui/vmWizard/lastPowerOnValue/", true); }
// clang-format on

Prefs::DownloadPermission Prefs::GetDownloadPermission() const
{
    return static_cast<DownloadPermission>(
        ReadTag("val/vmui/downloadPermission/", kPermissions, DownloadAsk));
}

Prefs::VMWizardMode Prefs::GetVMWizardMode() const
{
    return static_cast<VMWizardMode>(
        ReadTag("val/vmui/vmWizard/mode/", kWizardModes, WizardTypical));
}

Prefs::InstallMediaType Prefs::GetVMWizardInstallMediaType() const
{
    return static_cast<InstallMediaType>(
        ReadTag("val/vmui/vmWizard/installMediaType/", kInstallMedia, MediaPhysical));
}

// Both stretching texts follow the full-screen naming the file recorded.
Prefs::AutoFitFullScreenMode Prefs::GetAutoFitFullScreen() const
{
    if (ProductState_GetProduct() == PRODUCT_DROVER) {
        return FitGuestToHost;
    }
    int mode = ReadTag("val/vmui/autoFitFullScreen/", kFitModes, FitGuestToHost);
    if (mode == StretchGuestToHost || mode == FitHostToGuest) {
        return GetFullScreenV5() ? FitHostToGuest : StretchGuestToHost;
    }
    return static_cast<AutoFitFullScreenMode>(mode);
}

utf::string Prefs::GetHostPublishDirectory(bool expandVariables) const
{
    utf::string stored = ReadText("val/vmui/proxyApps/hostPublishDirectory/");
    if (!expandVariables) {
        return stored;
    }
    char *expanded = Util_ExpandString(stored.c_str());
    if (expanded == NULL) {
        return stored;
    }
    utf::string result(expanded);
    free(expanded);
    return result;
}

utf::string Prefs::GetUILocale() const
{
    try {
        return mCtx["val/vmui/locale"];
    } catch (const dudo::Error &) {
        Log("Prefs::GetUILocale failed\n");
        return utf::string();
    }
}

// A failed read reaches the caller.
bool Prefs::GetShouldCheckWebForUpdates() const
{
    bool value = true;
    return prefsvalue::ParseBool(mCtx[prefkeys::kWebUpdateEnabled], value) ? value : true;
}

}  // namespace cui
