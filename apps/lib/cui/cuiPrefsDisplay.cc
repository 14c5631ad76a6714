// Setters of the display, screen-capture, publishing, console hot-key and virtual-hardware
// preferences.
#include "cuiPrefs.h"

#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char *const kFitModeTexts[] = {"fitGuestToHost", "stretchGuestToHost", "none",
                                     "fitHostToGuest"};

}  // namespace

void Prefs::SetValue(const char *key, const dudo::Value &value, const sigc::slot<void> &retry)
{
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(key) = value;
        Submit(req, retry);
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::SetProxyAppsHostPublishDirectory(const utf::string &folder)
{
    SetValue("val/vmui/proxyApps/hostPublishDirectory/", folder,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetProxyAppsHostPublishDirectory), folder));
}

void Prefs::SetScreenCaptureLastSavePath(const utf::string &path)
{
    if (path == GetScreenCaptureLastSavePath()) {
        return;
    }
    SetValue("val/vmui/screenCapture/lastSavePath/", path,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetScreenCaptureLastSavePath), path));
}

void Prefs::SetScreenCaptureLastSaveFormat(ScreenCaptureFormat format)
{
    if (format == GetScreenCaptureLastSaveFormat()) {
        return;
    }
    // The shared conversion takes an unknown value as png; here it is the caller's error.
    if (format != SCREEN_CAPTURE_FORMAT_PNG && format != SCREEN_CAPTURE_FORMAT_BMP) {
        NOT_IMPLEMENTED();
    }
    SetValue("val/vmui/screenCapture/lastSaveFormat/", ScreenCaptureFormatToString(format),
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetScreenCaptureLastSaveFormat), format));
}

void Prefs::SetFullScreenBarPixels(unsigned int pixels)
{
    if (pixels == GetFSBarPixels()) {
        return;
    }
    SetValue("val/vmui/fsBarPixels/", pixels,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetFullScreenBarPixels), pixels));
}

void Prefs::SetDefaultHWVersion(int version)
{
    if (version == GetDefaultHWVersion()) {
        return;
    }
    SetValue("val/vmui/defaultVirtualHW/version/", version,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetDefaultHWVersion), version));
}

void Prefs::SetAutoFitFullScreen(AutoFitFullScreenMode mode)
{
    if (mode == GetAutoFitFullScreen()) {
        return;
    }
    if (mode < FitGuestToHost || mode > FitHostToGuest) {
        NOT_IMPLEMENTED();
    }
    SetValue("val/vmui/autoFitFullScreen/", kFitModeTexts[mode],
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetAutoFitFullScreen), mode));
}

// Written ctrl, shift, alt, gui; every state is converted before anything is written.
void Prefs::SetHotKeyModifiers(const HotKeyModifiers &mods)
{
    const utf::string ctrl = ModifierStateToString(mods.ctrl);
    const utf::string shift = ModifierStateToString(mods.shift);
    const utf::string alt = ModifierStateToString(mods.alt);
    const utf::string gui = ModifierStateToString(mods.gui);
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In("val/mks/hotkey/ctrl/") = ctrl;
        req.In("val/mks/hotkey/shift/") = shift;
        req.In("val/mks/hotkey/alt/") = alt;
        req.In("val/mks/hotkey/gui/") = gui;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetHotKeyModifiers), mods));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
