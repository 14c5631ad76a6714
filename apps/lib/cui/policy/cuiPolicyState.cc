#include "cuiPolicyState.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cuiOverridePassword.h"
#include "log.h"
#include "policyAction.h"
#include "policyAuth.h"
#include "policyChecks.h"
#include "policyKeys.h"
#include "policyQuarantine.h"
#include "policyState.h"
#include "vmdeviceDevice.h"
#include "vmdeviceSerialPort.h"

namespace cui::policy {

namespace {

const char kBase[] = "mvm/policyState/val/";
const char kPrefs[] = "mvm/policyState/val/policySet/runtimePreferences/";
const char kSnapshots[] = "mvm/policyState/val/policySet/snapshots/";
const char kOverride[] = "mvm/policyState/val/policySet/adminOverride/";
const char kKiosk[] = "mvm/policyState/val/policySet/kioskMode/";
// The stored trees name the portable deployment "pocketKORU".
const char kSupport[] = "mvm/policyState/val/header/support/";
const char kMetadata[] = "mvm/policyState/val/metadata/";
const char kEffect[] = "mvm/policyEffect/";

struct TextValue {
    const char *text;
    int value;
};

// Unknown texts read as "user" (value 0 or 1 by table), logged so a writer's fault shows.
int FromTable(const TextValue *table, size_t n, const utf::string &text, int user, const char *what)
{
    for (size_t i = 0; i < n; i++) {
        if (text == table[i].text) {
            return table[i].value;
        }
    }
    Log("PolicyState: unknown %s \"%s\", using \"user\".\n", what, text.c_str());
    return user;
}

}  // namespace

ExitBehavior ExitBehaviorFromText(const utf::string &text)
{
    static const TextValue table[] = {{"user", 0}, {"suspend", 1}, {"powerOff", 2}};
    return ExitBehavior(FromTable(table, 3, text, EXIT_BEHAVIOR_USER, "exit behaviour"));
}

CarrySessionOp CarrySessionOpFromText(const utf::string &text)
{
    static const TextValue table[] = {{"user", 0}, {"commit", 1}, {"keep", 2}, {"discard", 3}};
    return CarrySessionOp(FromTable(table, 4, text, CARRY_SESSION_OP_USER, "session operation"));
}

KeyboardFilterAction KeyboardFilterActionFromText(const utf::string &text)
{
    static const TextValue table[] = {{"log", 0}, {"user", 1}, {"abort", 2}};
    return KeyboardFilterAction(
        FromTable(table, 3, text, KEYBOARD_FILTER_ACTION_USER, "keyboard filter action"));
}

const char *GQLogLevelText(unsigned level)
{
    static const char *const texts[] = {"mute", "terse", "normal"};
    return level < 3 ? texts[level] : "verbose";
}

PolicyState::PolicyState(const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mCtx(vmCtx->Clone(9)), mVMPath(vmPath)
{
    mCtx->SetCurrentPath(mVMPath);
    const utf::string base = mVMPath + kBase;
    if (Policy_CreateState(mCtx.GetDudoCtx(), base.c_str(), nullptr, &mEngine) !=
        POLICY_ERROR_NONE) {
        mEngine = nullptr;
        throw dudo::Error(-1);
    }
    RegisterWatches(kBase);
    // Policies published before the VM was opened apply at once. A value DUDO cannot
    // convert leaves the caches read so far; the watches correct them on the next change.
    try {
        ReadWatchedValues();
    } catch (const dudo::Error &e) {
        Log("PolicyState: cannot read the policies of %s: %s\n", mVMPath.c_str(), e.what());
    }
}

PolicyState::~PolicyState()
{
    if (mEngine) {
        Policy_DestroyState(mEngine);
    }
    mKioskPassword.wipe();
}

void PolicyState::RegisterWatches(const utf::string &base)
{
    const utf::string prefs = base + "policySet/runtimePreferences/";
    auto watch = [this](const utf::string &node, void (PolicyState::*handler)()) {
        mCtx[node].Register(sigc::mem_fun(*this, handler), true);
    };
    auto watchFlag = [this](const utf::string &node, bool &cached, sigc::signal<void> &changed) {
        mCtx[node].Register(
            [this, node, &cached, &changed] { OnFlagChanged(node.c_str(), cached, changed); },
            true);
    };
    watch(base + "policySet/devices/", &PolicyState::OnDevicesChanged);
    watchFlag(prefs + "alwaysFullscreen/", mAlwaysFullscreen, alwaysFullscreenChanged);
    watchFlag(prefs + "hideFullscreenBar/", mHideFullscreenBar, hideFullscreenBarChanged);
    watchFlag(prefs + "alwaysApplianceView/", mAlwaysApplianceView, alwaysApplianceViewChanged);
    watch(utf::string(kEffect) + "guestQuarantine/outOfCompliance/",
          &PolicyState::OnGuestQuarantineChanged);
    watch(utf::string(kEffect) + "guestQuarantine/blockingTraffic/",
          &PolicyState::OnGuestQuarantineChanged);
    watchFlag(prefs + "memory/readOnly/", mMemoryReadOnly, memoryReadOnlyChanged);
    watchFlag(prefs + "powerOp/exitOnly/", mExitOnly, exitOnlyChanged);
    watch(base + "policySet/snapshots/", &PolicyState::OnSnapshotPolicyChanged);
    watch(utf::string(kEffect) + "policyBlocked/", &PolicyState::OnSnapshotPolicyChanged);
    watch(base + "policySet/adminOverride/", &PolicyState::OnAdminOverrideChanged);
    watch(prefs + "useKeyboardFilter/", &PolicyState::OnKeyboardFilterChanged);
    watch(base + "policySet/kioskMode/", &PolicyState::OnKioskModeChanged);
}

// Fills the caches from DUDO without announcing anything.
void PolicyState::ReadWatchedValues()
{
    const utf::string prefs = kPrefs;
    mAlwaysFullscreen = ReadBool(prefs + "alwaysFullscreen/");
    mHideFullscreenBar = ReadBool(prefs + "hideFullscreenBar/");
    mAlwaysApplianceView = ReadBool(prefs + "alwaysApplianceView/");
    mMemoryReadOnly = ReadBool(prefs + "memory/readOnly/");
    mExitOnly = ReadBool(prefs + "powerOp/exitOnly/");
    mTakeSnapshotAllowed = IsTakeSnapshotAllowed();
    mRevertSnapshotAllowed = IsRevertSnapshotAllowed();
    mTakeReimageAllowed = IsTakeReimageAllowed();
    mRevertToReimageAllowed = IsRevertToReimageAllowed();
    mAdminOverrideEnabled = ReadBool(utf::string(kOverride) + "enabled/");
    mUseKeyboardFilter = ReadBool(prefs + "useKeyboardFilter/");
    mKeyboardFilterAction =
        KeyboardFilterActionFromText(ReadText(prefs + "useKeyboardFilter/action/"));
    mKioskEnabled = ReadBool(utf::string(kKiosk) + "enabled/");
    mKioskReauthenticate = ReadBool(utf::string(kKiosk) + "reauthenticate/");
    mKioskPassword = ReadText(utf::string(kKiosk) + "password/");
    mKioskHotkey = ReadText(utf::string(kKiosk) + "hotkey/");
    ReadDevices(mDevices);
}

bool PolicyState::HasValue(const utf::string &node)
{
    return Dudo_IsUnset(mCtx.GetDudoCtx(), node.c_str()) == DUDO_S_OK;
}

// A node that is absent (a VM without the managed tree) reads as neutral; a value that is
// there but unreadable still throws.
template <typename T>
T PolicyState::ReadOr(const utf::string &node, T neutral)
{
    try {
        return T(mCtx[node]);
    } catch (const dudo::Error &) {
        if (!HasValue(node)) {
            return neutral;
        }
        throw;
    }
}

bool PolicyState::ReadBool(const utf::string &node)
{
    return ReadOr<bool>(node, false);
}

utf::string PolicyState::ReadText(const utf::string &node)
{
    return ReadOr<utf::string>(node, utf::string());
}

int PolicyState::ReadInt(const utf::string &node, int neutral)
{
    return ReadOr<int>(node, neutral);
}

void PolicyState::OnFlagChanged(const char *node, bool &cached, sigc::signal<void> &changed)
{
    bool value = ReadBool(node);
    if (value != cached) {
        cached = value;
        changed.emit();
    }
}

void PolicyState::ReadDevices(std::map<utf::string, bool> &devices)
{
    const utf::string array = utf::string(kBase) + "policySet/devices/#/";
    try {
        for (dudo::ChildIterator it = mCtx[array].Iterate(); it.IsValid(); ++it) {
            bool allow = ReadBool(*it + "allow/");
            devices[ReadText(*it + "key/")] = allow;
        }
    } catch (const dudo::Error &) {
        if (HasValue(array)) {
            throw;
        }
    }
}

void PolicyState::OnDevicesChanged()
{
    std::map<utf::string, bool> before = mDevices;
    ReadDevices(mDevices);
    if (before != mDevices) {
        devicesChanged.emit();
    }
}

void PolicyState::OnGuestQuarantineChanged()
{
    guestQuarantineChanged.emit();
}

void PolicyState::OnSnapshotPolicyChanged()
{
    struct Permission {
        bool (PolicyState::*read)();
        bool PolicyState::*cached;
        sigc::signal<void> PolicyState::*changed;
    };
    static const Permission order[] = {
        {&PolicyState::IsTakeSnapshotAllowed, &PolicyState::mTakeSnapshotAllowed,
         &PolicyState::takeSnapshotAllowedChanged},
        {&PolicyState::IsRevertSnapshotAllowed, &PolicyState::mRevertSnapshotAllowed,
         &PolicyState::revertSnapshotAllowedChanged},
        {&PolicyState::IsRevertToReimageAllowed, &PolicyState::mRevertToReimageAllowed,
         &PolicyState::revertToReimageAllowedChanged},
        {&PolicyState::IsTakeReimageAllowed, &PolicyState::mTakeReimageAllowed,
         &PolicyState::takeReimageAllowedChanged},
    };
    for (const Permission &p : order) {
        bool value = (this->*p.read)();
        if (value != this->*p.cached) {
            this->*p.cached = value;
            (this->*p.changed).emit();
        }
    }
}

void PolicyState::OnAdminOverrideChanged()
{
    bool enabled = ReadBool(utf::string(kOverride) + "enabled/");
    if (enabled == mAdminOverrideEnabled) {
        return;
    }
    if (!enabled) {
        SetAdminOverrideActive(false);
    }
    mAdminOverrideEnabled = enabled;
    adminOverrideEnabledChanged.emit();
}

void PolicyState::SetAdminOverrideActive(bool active)
{
    if (active != mAdminOverrideActive) {
        mAdminOverrideActive = active;
        adminOverrideActiveChanged.emit();
    }
}

void PolicyState::OnKeyboardFilterChanged()
{
    const utf::string prefs = kPrefs;
    bool use = ReadBool(prefs + "useKeyboardFilter/");
    int action = KeyboardFilterActionFromText(ReadText(prefs + "useKeyboardFilter/action/"));
    bool differs = use != mUseKeyboardFilter || action != mKeyboardFilterAction;
    mUseKeyboardFilter = use;
    mKeyboardFilterAction = action;
    if (differs) {
        keyboardFilterChanged.emit();
    }
}

void PolicyState::OnKioskModeChanged()
{
    const utf::string kiosk = kKiosk;
    bool enabled = ReadBool(kiosk + "enabled/");
    bool reauthenticate = ReadBool(kiosk + "reauthenticate/");
    utf::string password = ReadText(kiosk + "password/");
    utf::string hotkey = ReadText(kiosk + "hotkey/");
    bool differs = enabled != mKioskEnabled || reauthenticate != mKioskReauthenticate ||
                   password != mKioskPassword || hotkey != mKioskHotkey;
    mKioskEnabled = enabled;
    mKioskReauthenticate = reauthenticate;
    if (password != mKioskPassword) {
        mKioskPassword.wipe();
        mKioskPassword = password;
    }
    password.wipe();
    mKioskHotkey = hotkey;
    if (differs) {
        kioskModeChanged.emit();
    }
}

// Every other answer depends on this one: a value that cannot be read is not managed.
bool PolicyState::IsManaged()
{
    const utf::string node = utf::string(kSupport) + "mvmtid";
    try {
        return !ReadText(node).empty();
    } catch (const dudo::Error &e) {
        mReads.Failed(node, e);
        return false;
    }
}

bool PolicyState::IsCarryKORU()
{
    return ReadBool(utf::string(kSupport) + "pocketKORU/");
}

utf::string PolicyState::GetMasterName()
{
    return ReadText(utf::string(kSupport) + "masterName/");
}

bool PolicyState::IsDeviceAllowed(vmdevice::Device *device)
{
    auto engineAllows = [this, device] {
        Bool allow = FALSE;
        return Policy_IsDeviceAllowed(mEngine, device->GetKey().c_str(), &allow) ==
                   POLICY_ERROR_NONE &&
               allow;
    };
    switch (device->GetType()) {
        case vmdevice::Device::TYPE_SCSI_DEV:
        case vmdevice::Device::TYPE_FLOPPY:
        case vmdevice::Device::TYPE_PARALLEL:
        case vmdevice::Device::TYPE_USB_CTLR:
        case vmdevice::Device::TYPE_CDROM:
            return engineAllows();
        case vmdevice::Device::TYPE_SERIAL: {
            auto *serial = dynamic_cast<vmdevice::ThinPrintBackend *>(device);
            if (serial && serial->UsesThinPrintBackend() && IsManaged()) {
                return false;
            }
            return engineAllows();
        }
        case vmdevice::Device::TYPE_NIC:
            return !IsManaged();
        default:
            return true;
    }
}

bool PolicyState::IsUSBDeviceAllowed(const VMDeviceMgr::USBDeviceEntry &device)
{
    if (!IsManaged()) {
        return true;
    }
    // The vendor and product ids are the low 32 bits of the host's device id.
    uint32 idPair = uint32(uint64(device.id) & 0xffffffffu);
    Bool allow = FALSE;
    return Policy_CheckUsbDeviceAccess(mEngine, idPair, 0, device.family, &allow) ==
               POLICY_ERROR_NONE &&
           allow;
}

bool PolicyState::IsMemoryChangeAllowed()
{
    return !ReadBool(utf::string(kPrefs) + "memory/readOnly/");
}

bool PolicyState::AllowsPowerOperations()
{
    return !ReadBool(utf::string(kPrefs) + "powerOp/exitOnly/");
}

ExitBehavior PolicyState::GetExitBehavior()
{
    return ExitBehaviorFromText(ReadText(utf::string(kPrefs) + "powerOp/exitBehavior/"));
}

bool PolicyState::IsExitBehaviorUser()
{
    return GetExitBehavior() == EXIT_BEHAVIOR_USER;
}

CarrySessionOp PolicyState::GetCarrySessionOp()
{
    return CarrySessionOpFromText(ReadText(utf::string(kPrefs) + "pocketKORUSessionOp/"));
}

bool PolicyState::IsCarrySessionOpUser()
{
    return GetCarrySessionOp() == CARRY_SESSION_OP_USER;
}

bool PolicyState::UsesCarryCache()
{
    return ReadBool(utf::string(kPrefs) + "usePocketKORUCache/");
}

bool PolicyState::CheckAdminOverridePassword(const utf::string &password)
{
    return CheckOverridePassword(password, ReadText(utf::string(kOverride) + "salt/"),
                                 ReadText(utf::string(kOverride) + "key/"));
}

int PolicyState::GetUserSnapshotUID()
{
    return ReadInt(utf::string(kMetadata) + "droverSnapshotUID/", -1);
}

int PolicyState::GetReimageSnapshotUID()
{
    return ReadInt(utf::string(kMetadata) + "revertToInstalledSnapshotUID/", -1);
}

int PolicyState::GetPostDiskSetupSnapshotUID()
{
    return ReadInt(utf::string(kMetadata) + "postDiskSetupSnapshotUID/", -1);
}

bool PolicyState::IsSnapshotAllowed(const char *node)
{
    bool allowed = ReadBool(utf::string(kSnapshots) + node);
    bool carry = ReadBool(utf::string(kSupport) + "pocketKORU/");
    bool blocked = ReadBool(utf::string(kEffect) + "policyBlocked/");
    return allowed && !carry && !blocked;
}

bool PolicyState::IsTakeSnapshotAllowed()
{
    return IsSnapshotAllowed("allowTake/");
}

bool PolicyState::IsRevertSnapshotAllowed()
{
    return IsSnapshotAllowed("allowRevert/");
}

bool PolicyState::IsTakeReimageAllowed()
{
    return IsSnapshotAllowed("allowTakeReimage/");
}

bool PolicyState::IsRevertToReimageAllowed()
{
    return IsSnapshotAllowed("allowRevertToReimage/");
}

namespace {

struct ActionFlags {
    bool customizationRequired = false;
    bool reimageNeeded = false;
};

ActionFlags ReadAction(::PolicyState *engine)
{
    ActionFlags flags;
    if (PolicyMVMAction *action = Policy_GetMVMAction(engine)) {
        flags.customizationRequired = action->needsImgCust;
        flags.reimageNeeded = action->needsReimageSnap;
        free(action);
    }
    return flags;
}

}  // namespace

bool PolicyState::IsInstanceCustomizationRequired()
{
    return ReadAction(mEngine).customizationRequired;
}

bool PolicyState::NeedsReimageAfterCustomization()
{
    ActionFlags flags = ReadAction(mEngine);
    return flags.customizationRequired && flags.reimageNeeded;
}

InstanceCustomizationMode PolicyState::GetInstanceCustomizationMode()
{
    if (!ReadAction(mEngine).customizationRequired) {
        return INSTANCE_CUSTOMIZATION_NONE;
    }
    if (ReadBool(utf::string(kMetadata) + "imgCustData/interactiveCust")) {
        return INSTANCE_CUSTOMIZATION_INTERACTIVE;
    }
    return ReadBool(utf::string(kMetadata) + "imgCustData/hideGuestDuringCust")
               ? INSTANCE_CUSTOMIZATION_HIDDEN
               : INSTANCE_CUSTOMIZATION_VISIBLE;
}

bool PolicyState::AllowsHotfixRequest()
{
    Bool allow = FALSE;
    return Policy_AllowHotfixRequest(mEngine, nullptr, &allow) == POLICY_ERROR_NONE && allow;
}

utf::string PolicyState::GetForcedNICType(const utf::string &nicKey)
{
    const utf::string node = utf::string(kEffect) + "guestQuarantine/forcedNICs/#" + nicKey;
    return HasValue(node) ? ReadText(node + "/currentType/") : utf::string();
}

bool PolicyState::NeedsFirstTimePassword()
{
    return ReadBool(utf::string(kEffect) + "needsFirstTimePW/");
}

bool PolicyState::NeedsPasswordChange()
{
    return ReadBool(utf::string(kEffect) + "needsPWChange/");
}

utf::string PolicyState::GetLegacyPassword()
{
    return ReadText(utf::string(kEffect) + "legacyPassword/");
}

bool PolicyState::CanChangePassword()
{
    return Policy_CanChangePassword(mEngine);
}

int PolicyState::GetCurrentAuthType()
{
    return IsManaged() ? int(Policy_GetCurrentAuthType(mEngine)) : 0;
}

int PolicyState::GetAuthTypes()
{
    return IsManaged() ? int(Policy_GetAuthTypes(mEngine)) : 0;
}

bool PolicyState::AuthenticatesOnHostSuspend()
{
    return IsManaged() &&
           ReadBool(utf::string(kBase) + "policySet/authentication/authenticateOnHostSuspend/");
}

utf::string PolicyState::GetLastADUser()
{
    return ReadText(utf::string(kMetadata) + "lastADUser/");
}

utf::string PolicyState::GetLastADDomain()
{
    return ReadText(utf::string(kMetadata) + "lastADDomain/");
}

bool PolicyState::HasLastADLogin()
{
    return !GetLastADUser().empty() || !GetLastADDomain().empty();
}

bool PolicyState::IsThinPrintEnabled()
{
    return IsManaged() && ReadBool(utf::string(kBase) + "policySet/thinPrint/enabled/");
}

PolicyGQInfo *PolicyState::GetGQInfo()
{
    PolicyGQInfo *info = nullptr;
    PolicyError err = Policy_GetGQInfo(mEngine, &info);
    if (err != POLICY_ERROR_NONE) {
        Log("PolicyState::GetGQInfo: failed call to Policy_GetGQInfo: %d.\n", int(err));
        return nullptr;
    }
    return info;
}

void PolicyState::SetGQLogLevel(unsigned level)
{
    mCtx[utf::string(kEffect) + "guestQuarantine/logLevel/"] = dudo::Value(GQLogLevelText(level));
}

}  // namespace cui::policy
