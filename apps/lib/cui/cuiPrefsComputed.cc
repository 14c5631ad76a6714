// Values computed from several nodes, and the conversions getters and setters share.
#include <stdlib.h>

#include "cuiPrefs.h"
#include "cuiPrefsValue.h"
#include "cuiText.h"
#include "dudoLayoutReq.h"
#include "log.h"
#include "preference.h"
#include "productState.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char *const kModifierTexts[] = {"down", "up", "unused", nullptr};
const int kModifierStates[] = {1, 0, -1};
const char *const kObjectTypes[] = {"home", "vm", "team", "mvmt", "hotfix", "ats", nullptr};
const char kLockedVM[] = "lockedVM";
const char *const kCompatibility[] = {"hosted", "tarn", nullptr};
const char *const kCiphers[] = {"AES-128", "AES-192", "AES-256", nullptr};

struct Column {
    const char *text;
    int code;
};
const Column kColumns[] = {
    {"owner", 1},     {"koruMaster", 2}, {"package", 3},  {"guestName", 8}, {"guestIP", 9},
    {"guestMAC", 10}, {"hostName", 11},  {"hostIP", 12},  {"custom1", 13},  {"custom2", 14},
    {"custom3", 15},  {"custom4", 16},   {"custom5", 17}, {"custom6", 18},  {"custom7", 19},
    {"custom8", 20},  {"custom9", 21},
};

const unsigned int kDefaultLaunchKey = 85;
const unsigned int kDefaultLaunchMask = 3;
const int kDefaultHWVersion = 7;
const char kWebUpdate[] = "val/vmui/webUpdate/";

}  // namespace

int Prefs::StringToModifierState(const utf::string &text)
{
    int index = prefsvalue::FindTag(text, kModifierTexts);
    if (index < 0) {
        NOT_IMPLEMENTED();
    }
    return kModifierStates[index];
}

utf::string Prefs::ModifierStateToString(int state)
{
    switch (state) {
        case 0:
            return "up";
        case 1:
            return "down";
        case -1:
            return "unused";
    }
    NOT_IMPLEMENTED();
}

// The file may hold any text: the schema's own default then applies.
Prefs::HotKeyModifiers Prefs::GetHotKeyModifiers() const
{
    const int defaults[] = {1, 0, 0, 1};
    const char *keys[] = {"val/mks/hotkey/ctrl/", "val/mks/hotkey/shift/", "val/mks/hotkey/alt/",
                          "val/mks/hotkey/gui/"};
    int states[4];
    for (int i = 0; i < 4; i++) {
        int index = ReadTag(keys[i], kModifierTexts, -1);
        states[i] = index < 0 ? defaults[i] : kModifierStates[index];
    }
    return HotKeyModifiers{states[0], states[2], states[1], states[3]};
}

utf::string Prefs::HotKeyModifiersToString(const HotKeyModifiers &mods)
{
    const struct {
        int state;
        const char *name;
    } order[] = {{mods.shift, "Shift"},
                 {mods.ctrl, "Control"},
                 {mods.alt, "Option"},
                 {mods.gui, "\xE2\x8C\x98"}};
    utf::string text;
    for (const auto &m : order) {
        if (m.state == 1) {
            text += utf::string("-") + m.name;
        }
    }
    return text.empty() ? text : text.substr(1, utf::string::npos);
}

utf::string Prefs::GetHotKeySequence() const
{
    return HotKeyModifiersToString(GetHotKeyModifiers());
}

bool Prefs::HotKeyModifiersMatch(const HotKeyModifiers &a, const HotKeyModifiers &b)
{
    auto match = [](int x, int y) { return x == -1 || y == -1 || x == y; };
    return match(a.ctrl, b.ctrl) && match(a.alt, b.alt) && match(a.shift, b.shift) &&
           match(a.gui, b.gui);
}

unsigned int Prefs::HotKeyModifiersToMask(const HotKeyModifiers &mods)
{
    return (mods.ctrl == 1 ? 1u : 0u) | (mods.shift == 1 ? 2u : 0u) | (mods.alt == 1 ? 4u : 0u) |
           (mods.gui == 1 ? 8u : 0u);
}

Prefs::HotKeyModifiers Prefs::MaskToHotKeyModifiers(unsigned int mask)
{
    return HotKeyModifiers{(mask & 1) ? 1 : 0, (mask & 4) ? 1 : 0, (mask & 2) ? 1 : 0,
                           (mask & 8) ? 1 : 0};
}

void Prefs::GetSeamworkHelperLaunchMenuHotkey(unsigned int &keyCode, HotKeyModifiers &mods,
                                              bool &flag) const
{
    keyCode = kDefaultLaunchKey;
    mods = MaskToHotKeyModifiers(kDefaultLaunchMask);
    flag = false;
    int key = 0;
    int mask = 0;
    int third = 0;
    if (prefsvalue::ParseLaunchMenuHotkey(ReadText("val/vmui/seamworkHelperLaunchMenuHotkey"), key,
                                          mask, third)) {
        keyCode = static_cast<unsigned int>(key);
        mods = MaskToHotKeyModifiers(static_cast<unsigned int>(mask));
        flag = third != 0;
    }
    NormalizeLaunchMenuHotkey(keyCode, mods);
}

void Prefs::NormalizeLaunchMenuHotkey(unsigned int &keyCode, HotKeyModifiers &mods)
{
    if (mods.ctrl != 1 && mods.shift != 1 && mods.alt != 1 && mods.gui != 1) {
        mods.ctrl = 1;
        mods.shift = 1;
    }
    if (keyCode == 0 || keyCode > 65535) {
        keyCode = kDefaultLaunchKey;
    }
}

int Prefs::GetDefaultHWVersion() const
{
    int version = ReadInt("val/vmui/defaultVirtualHW/version/", kDefaultHWVersion);
    if (version < 3 || version > 7) {
        Log("Prefs::GetDefaultHWVersion: Invalid HW version: %d. Reset to %d\n", version,
            kDefaultHWVersion);
        return kDefaultHWVersion;
    }
    return version;
}

bool Prefs::IsDefaultProductCompatibilityHosted() const
{
    utf::string text = ReadText("val/vmui/defaultVirtualHW/productCompatibility/");
    if (text.empty()) {
        return true;
    }
    int index = ReadTag("val/vmui/defaultVirtualHW/productCompatibility/", kCompatibility, 0);
    return index == 0;
}

utf::string Prefs::GetDefaultCipher() const
{
    char *chosen = Preference_GetStringEnum("AES-256", const_cast<const char **>(kCiphers),
                                            "pref.defaultCipher");
    utf::string result(chosen != NULL ? chosen : "AES-256");
    free(chosen);
    return result;
}

void Prefs::GetWebUpdateState(int &failCount, size_t &lastCheckTime, bool &updatesAvailable) const
{
    const utf::string base(kWebUpdate);
    failCount = ReadInt((base + "failCount/").c_str(), 0);
    unsigned long last = 0;
    const utf::string lastKey = base + "lastCheckTime/";
    if (!prefsvalue::ParseUInt64(ReadText(lastKey.c_str()), last)) {
        Log("Prefs: the value of %s is not usable; the default applies\n", lastKey.c_str());
        last = 0;
    }
    lastCheckTime = last;
    updatesAvailable = ReadBool((base + "updatesAvailable/").c_str(), false);
}

utf::string Prefs::GetWebUpdateStatusText() const
{
    int failCount = 0;
    size_t lastCheck = 0;
    bool available = false;
    GetWebUpdateState(failCount, lastCheck, available);
    if (available) {
        return GetLocalString("@&!*@*@(msg.cui.prefs.done_updates)Updates are available");
    }
    if (failCount <= 0) {
        return GetLocalString("@&!*@*@(msg.cui.prefs.done_none)No updates were available");
    }
    return GetLocalString(
        "@&!*@*@(msg.cui.prefs.err_connect)Unable to contact the update web server. Please "
        "check your system's Internet connection settings");
}

// A DUDO failure reaches the caller.
bool Prefs::HasSharedFolder(const SharedFolder &folder) const
{
    int count = 0;
    return FindSharedFolder(folder, count) >= 0;
}

bool Prefs::GetSharedFolderEnabled(const SharedFolder &folder) const
{
    int count = 0;
    int index = FindSharedFolder(folder, count);
    return index >= 0 &&
           ReadBool(Format("val/vmui/sharedFolder/item/#%d/enabled/", index).c_str(), false);
}

bool Prefs::GetUSBDeviceShowInStatusbar(uint64 deviceID) const
{
    utf::string item = Format("val/vmui/usbDev/#%llx/", static_cast<unsigned long long>(deviceID));
    try {
        if (!mCtx[item].IsSet()) {
            return true;
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    return ReadBool((item + "showInStatusbar/").c_str(), true);
}

unsigned int Prefs::GetUSBDeviceIconID(uint64 deviceID) const
{
    utf::string item = Format("val/vmui/usbDev/#%llx/", static_cast<unsigned long long>(deviceID));
    try {
        if (!mCtx[item].IsSet()) {
            return 0;
        }
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
    return ReadUnsigned((item + "iconID/").c_str(), 0);
}

bool Prefs::GetReplayControlPosition(int &left, int &top, int &width) const
{
    left = ReadInt("val/vmui/replayControl/left/", 0);
    top = ReadInt("val/vmui/replayControl/top/", 0);
    width = ReadInt("val/vmui/replayControl/width/", 0);
    return left != 0 || top != 0 || width != 0;
}

bool Prefs::GetRecordControlPosition(int &left, int &top) const
{
    left = ReadInt("val/vmui/recordControl/left/", 0);
    top = ReadInt("val/vmui/recordControl/top/", 0);
    return left != 0 || top != 0;
}

int Prefs::StringToObjectType(const utf::string &text)
{
    if (text == kLockedVM) {
        return VM;
    }
    int index = prefsvalue::FindTag(text, kObjectTypes);
    if (index < 0) {
        NOT_IMPLEMENTED();
    }
    return index;
}

utf::string Prefs::ObjectTypeToString(int type)
{
    if (type < Home || type > ATS) {
        NOT_IMPLEMENTED();
    }
    return kObjectTypes[type];
}

int Prefs::StringToInstanceColumn(const utf::string &text)
{
    for (const Column &c : kColumns) {
        if (text == c.text) {
            return c.code;
        }
    }
    return 0;
}

utf::string Prefs::InstanceColumnToString(int column)
{
    for (const Column &c : kColumns) {
        if (column == c.code) {
            return c.text;
        }
    }
    return utf::string();
}

int Prefs::GetUIMode() const
{
    if (ProductState_IsProduct(PRODUCT_DROVER)) {
        return UIModeTrestle;
    }
    return ReadText("/appdata/Ombrix/vmui/mode/") == "console" ? UIModeConsole : UIModeTrestle;
}

void Prefs::SetUIMode(int mode)
{
    if (mode != UIModeTrestle && mode != UIModeConsole) {
        NOT_IMPLEMENTED();
    }
    try {
        mCtx["/appdata/Ombrix/vmui/mode/"] =
            dudo::Value(mode == UIModeConsole ? "console" : "trestle");
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::WriteProfileToRequest(const dudoLayout::rpc::Req &req, const utf::string &path,
                                  const utf::string &name, bool enableOSShortcuts,
                                  bool enableKeyMappings, bool languageSpecificKeyMappingsEnabled,
                                  const utf::string &selectedLanguage)
{
    req.In(path + "present/") = true;
    req.In(path + "profileName/") = name;
    req.In(path + "enableOSShortcuts/") = enableOSShortcuts;
    req.In(path + "enableKeyMappings/") = enableKeyMappings;
    req.In(path + "languageSpecificKeyMappingsEnabled/") = languageSpecificKeyMappingsEnabled;
    req.In(path + "selectedLanguage/") = selectedLanguage;
}

void Prefs::WriteMappingToRequest(const dudoLayout::rpc::Req &req, const utf::string &path,
                                  const KeyboardAndMouseMapping &mapping)
{
    req.In(path + "present/") = true;
    req.In(path + "mappingKey/") = mapping.mappingKey;
    req.In(path + "enabled/") = mapping.enabled;
    req.In(path + "fromHost/") = mapping.fromHost;
    req.In(path + "toGuest/") = mapping.toGuest;
}

}  // namespace cui
