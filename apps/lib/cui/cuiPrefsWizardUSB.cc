// Setters of the new-VM assistant's remembered choices and of the per-device USB choices.
#include "cuiPrefs.h"

#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {

namespace {

// The mode is the index into this table, so the order of the texts must follow the values of
// WizardTypical and WizardCustom.
const char *const kWizardModeTexts[] = {"typical", "custom"};
const char *const kInstallMediaTexts[] = {"physical", "iso", "later"};

// The element is named by the ID in hexadecimal; "deviceID/" holds it as signed decimal.
utf::string USBDeviceElement(uint64 deviceID)
{
    // An ID of 255 gives "val/vmui/usbDev/#ff/". The cast makes the argument fit %llx whatever
    // type uint64 stands for.
    return Format("val/vmui/usbDev/#%llx/", static_cast<unsigned long long>(deviceID));
}

}  // namespace

void Prefs::SetVMWizardMode(int mode)
{
    if (mode == GetVMWizardMode()) {
        return;
    }
    // Keeps any other mode from being used as an index into the text table below.
    if (mode != WizardTypical && mode != WizardCustom) {
        NOT_IMPLEMENTED();
    }
    SetValue("val/vmui/vmWizard/mode/", kWizardModeTexts[mode],
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetVMWizardMode), mode));
}

void Prefs::SetVMWizardInstallMediaType(int type)
{
    if (type == GetVMWizardInstallMediaType()) {
        return;
    }
    // The range test relies on the media values being consecutive, in the order of
    // kInstallMediaTexts.
    if (type < MediaPhysical || type > MediaLater) {
        NOT_IMPLEMENTED();
    }
    SetValue("val/vmui/vmWizard/installMediaType/", kInstallMediaTexts[type],
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetVMWizardInstallMediaType), type));
}

void Prefs::SetVMWizardGuestKey(const utf::string &key)
{
    if (key == GetVMWizardGuestKey()) {
        return;
    }
    SetValue("val/vmui/vmWizard/guestKey/", key,
             sigc::bind(sigc::mem_fun(*this, &Prefs::SetVMWizardGuestKey), key));
}

void Prefs::SetVMWizardLastPowerOnValue(bool value)
{
    SetBool("val/vmui/vmWizard/lastPowerOnValue/", value, value == GetVMWizardLastPowerOnValue(),
            &Prefs::SetVMWizardLastPowerOnValue);
}

// Does not compare with the current choice, so a request is made, with its change signal on
// completion, even for an equal value.
void Prefs::SetUSBDeviceShowInStatusbar(uint64 deviceID, bool show)
{
    const utf::string element = USBDeviceElement(deviceID);
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        // The ID goes into the same request as the choice, so the element carries both. An ID
        // above the signed range is stored as negative: the largest one becomes -1.
        req.In(element + "deviceID/") = static_cast<int64>(deviceID);
        req.In(element + "showInStatusbar/") = show;
        req->ConnectDone(sigc::mem_fun(*this, &Prefs::EmitUSBDevicePrefsChanged));
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetUSBDeviceShowInStatusbar), deviceID,
                               show));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::ToggleUSBDeviceShowInStatusbar(uint64 deviceID)
{
    // The new value is worked out once, here. A re-issue goes to the setter with that value bound,
    // so a retry cannot toggle the choice back.
    SetUSBDeviceShowInStatusbar(deviceID, !GetUSBDeviceShowInStatusbar(deviceID));
}

void Prefs::SetUSBDeviceIconID(uint64 deviceID, unsigned int iconID)
{
    const utf::string element = USBDeviceElement(deviceID);
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In(element + "deviceID/") = static_cast<int64>(deviceID);
        // Only the icon and the ID are written; the request leaves the status bar choice of the
        // same element alone.
        req.In(element + "iconID/") = iconID;
        req->ConnectDone(sigc::mem_fun(*this, &Prefs::EmitUSBDevicePrefsChanged));
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetUSBDeviceIconID), deviceID, iconID));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
