#include "cuiVMStatusDUDO.h"

#include <stdlib.h>

#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMEditableVM.h"
#include "dudoError.h"
#include "hostinfo.h"
#include "log.h"
#include "util.h"

namespace cui {

namespace {

const char kCfgVal[] = "rux/cfgState/val/";
// Far above any tier count the host writes: an index beyond it is not a tier.
const unsigned long kMaxRollingTiers = 1024;

const char *const kDeviceClassTexts[] = {
    "vcpu", "scsiCtlr", "ideCtlr",  "memory",  "RTC",   "ideDev", "scsiDev", "floppy",
    "nic",  "serial",   "parallel", "usbCtlr", "audio", "svga",   "mouse",   "vmci",
};

utf::string V(const char *rel)
{
    return utf::string(kCfgVal) + rel;
}

// The time from then to now; a time after now (a clock the host reset) is no time.
utf::string Duration(uint64 now, uint64 then)
{
    return FormatDuration(then > now ? 0 : int64(now - then));
}

}  // namespace

VMStatusDUDO::VMStatusDUDO(const dudo::Ctx &ctx, VM *vm) : VMStatus(vm), mCtx(ctx->Clone(9))
{
    mCtx->SetCurrentPath(vm->GetDUDOPath());
    mCfgPath = mCtx["cfgPath/"];
    Watch("status/", false, stateChanged);
    stateChanged.connect(sigc::mem_fun(*this, &VMStatusDUDO::OnStateChanged));
    Watch("status/", true, stateChanged);
    Watch("rux/cfgVersion/", false, cfgVersionNodeChanged);
    Watch("rux/cfgState/val/name/", false, nameChanged);
    Watch("rux/cfgState/val/annotation/", false, annotationChanged);
    Watch("rux/cfgState/val/powerType/", true, powerTypeChanged);
    Watch("rux/cfgState/val/guestOS/", false, guestOSChanged);
    Watch("rux/cfgState/val/inVMTeam/", false, inVMTeamChanged);
    Watch("rux/cfgState/val/opt/viewModeAtPowerOn/", false, viewModeAtPowerOnChanged);
    Watch("rux/gosInstalledStatus/", false, guestOSInstalledReported);
    Watch("rux/connections/", true, connectionsChanged);
    Watch("rux/localMksOwner/", false, connectionsChanged);
    mCtx["rux/cfgVersion/"].Register(sigc::mem_fun(*this, &VMStatusDUDO::OnCfgVersionChanged),
                                     false);
    mCtx["rux/hwVersion/"].Register(sigc::mem_fun(*this, &VMStatusDUDO::OnHwVersionChanged), false);
    Watch("rux/cfgState/val/vnc/enabled/", false, vncEnabledChanged);
    Watch("rux/cfgState/val/vnc/port/", false, vncPortChanged);
    Watch("rux/cfgState/val/deploymentPlatform/", false, deploymentPlatformChanged);
    Watch("rux/cfgState/val/vmi/present/", false, vmiPresentChanged);
    Watch("rux/cfgState/val/seamwork/showTaskbar/", false, seamworkShowTaskbarChanged);
    Watch("rux/cfgState/val/notificationArea/enabled/", false, notificationAreaEnabledChanged);
    Watch("rux/cfgState/val/seamwork/showBorders/", false, seamworkShowBordersChanged);
    Watch("rux/cfgState/val/seamwork/showBadges/", false, seamworkShowBadgesChanged);
    Watch("rux/cfgState/val/seamwork/enableLaunchMenu/", false, seamworkEnableLaunchMenuChanged);
    Watch("rux/cfgState/val/seamwork/useCustomColor/", false, seamworkUseCustomColorChanged);
    Watch("rux/cfgState/val/seamwork/customColor/", false, seamworkCustomColorChanged);
    Watch("rux/cfgState/val/seamwork/wasCapable/", false, wasGuestSeamworkCapableChanged);
    Watch("rux/cfgState/val/uuid/bios/", false, uuidChanged);
    Watch("rux/cfgState/val/opt/disableAcceleration/", false, disableAccelerationChanged);
    Watch("rux/cfgState/val/opt/fullScreenOnAllHostDisplays/", false,
          fullScreenOnAllHostDisplaysChanged);
    Watch("rux/remDev/", true, remoteDevicesChanged);
    Watch("rux/cfgState/val/dev/", true, devicesChanged);
    Watch("rux/usbDevInit/", false, usbDevInitChanged);
    Watch("rux/usbDev/", true, usbDevicesChanged);
    Watch("rux/cfgState/val/", true, configChanged);
    Watch("rux/cfgState/val/policy/vm/managedVMTemplate/", false, managedVMTemplateChanged);
    Watch("rux/cfgState/val/snapshot/rollingTier/", true, rollingSnapshotTiersChanged);
    Watch("rux/cfgState/val/replay/sessionMaxMB/", false, replaySessionMaxMBChanged);
    Watch("rux/cfgState/val/keyboardAndMouseProfile/", false, keyboardAndMouseProfileChanged);
    Watch("rux/cfgState/val/opt/proxyApps/publishToHost/", false, publishToHostChanged);
    Watch("rux/cfgState/val/opt/proxyApps/publishToGuest/", false, publishToGuestChanged);
    // The watches report changes only: versions published before this aspect existed are
    // read here, and an unreadable one stays unknown until it changes.
    try {
        OnCfgVersionChanged();
        OnHwVersionChanged();
    } catch (const dudo::Error &e) {
        Warning("VMStatusDUDO: unreadable version: %s\n", e.what());
    }
}

VMStatusDUDO::~VMStatusDUDO()
{
    mClosing.emit();
    if (mBusyProgress) {
        progress::ProgressVMStatusDUDO::Ref busy = mBusyProgress;
        mBusyProgress.reset();
        busy->Finish();
    }
}

void VMStatusDUDO::Watch(const char *node, bool subtree, sigc::signal<void> &signal)
{
    mCtx[node].Register(signal.make_slot(), subtree);
}

void VMStatusDUDO::OnStateChanged()
{
    bool busy = GetState() == STATE_BUSY;
    if (busy && !mBusyProgress) {
        mBusyProgress = progress::ProgressVMStatusDUDO::Ref(
            new progress::ProgressVMStatusDUDO(mCtx->GetCurrentPath()));
        mVM->GetProgressMgr()->AddProgress(mBusyProgress);
    } else if (!busy && mBusyProgress) {
        progress::ProgressVMStatusDUDO::Ref done = mBusyProgress;
        mBusyProgress.reset();
        done->Finish();
    }
}

void VMStatusDUDO::OnCfgVersionChanged()
{
    if (!mCtx["rux/cfgVersion/"].IsSet()) {
        return;
    }
    int version = mCtx["rux/cfgVersion/"];
    if (mCfgVersion == -1 || mCfgVersion != version) {
        mCfgVersion = version;
        cfgVersionChanged.emit();
    }
}

void VMStatusDUDO::OnHwVersionChanged()
{
    if (!mCtx["rux/hwVersion/"].IsSet()) {
        return;
    }
    int version = mCtx["rux/hwVersion/"];
    if (version != mHardwareVersion.GetVersion()) {
        mHardwareVersion = HardwareVersion(version, GetProductCompatibility());
        hardwareVersionChanged.emit();
    }
}

int VMStatusDUDO::Lookup(const char *getter, const utf::string &text,
                         std::initializer_list<std::pair<const char *, int>> table)
{
    for (const auto &[word, value] : table) {
        if (text == word) {
            return value;
        }
    }
    Warning("%s: Unknown state: %s\n", getter, text.c_str());
    return table.begin()->second;
}

dudo::Ctx VMStatusDUDO::CfgValCtx()
{
    dudo::Ctx ctx = mCtx->Clone(5);
    ctx->SetCurrentPath(mCtx->GetCurrentPath() + kCfgVal);
    return ctx;
}

VMEditable *VMStatusDUDO::NewEditable()
{
    return new VMEditableVM(mVM);
}

bool VMStatusDUDO::HasCfgVersion()
{
    return mCtx["rux/cfgVersion/"].IsSet();
}

VMStatus::State VMStatusDUDO::GetState()
{
    return State(Lookup("GetState", mCtx["status/"],
                        {{"", STATE_NONE},
                         {"stopped", STATE_STOPPED},
                         {"running", STATE_RUNNING},
                         {"busy", STATE_BUSY}}));
}

bool VMStatusDUDO::IsTemplateVM()
{
    return mCtx[V("opt/templateVM")];
}
bool VMStatusDUDO::IsReadOnlyCfg()
{
    return mCtx["rux/readOnlyCfg/"];
}
bool VMStatusDUDO::GetRoamingVMEnabled()
{
    return mCtx[V("roamingVM/enabled")];
}
bool VMStatusDUDO::GetRoamingVMNeedsRecovery()
{
    return mCtx[V("roamingVM/needsRecovery")];
}

bool VMStatusDUDO::GetRoamingVMUseBackgroundSync()
{
    return mCtx[V("roamingVM/useBackgroundSync")];
}

VMStatus::RoamingVMExitBehavior VMStatusDUDO::GetRoamingVMExitBehavior()
{
    return RoamingVMExitBehavior(
        Lookup("GetRoamingVMExitBehavior", mCtx[V("roamingVM/exitBehavior/")],
               {{"go", ROAMING_EXIT_GO}, {"prompt", ROAMING_EXIT_PROMPT}}));
}

utf::string VMStatusDUDO::GetCfgPath()
{
    return mCfgPath;
}
utf::string VMStatusDUDO::GetLogFilename()
{
    return mCtx["rux/logFilename/"];
}
int VMStatusDUDO::GetPid()
{
    return mCtx["rux/pid/"];
}
utf::string VMStatusDUDO::GetCtxPath()
{
    return mCtx->GetCurrentPath();
}
utf::string VMStatusDUDO::GetUuidBios()
{
    return mCtx[V("uuid/bios/")];
}
utf::string VMStatusDUDO::GetUuidLocation()
{
    return mCtx[V("uuid/location/")];
}

utf::string VMStatusDUDO::GetName()
{
    if (mCtx[V("name/")].IsSet()) {
        mName = mCtx[V("name/")];
    }
    return mName;
}

utf::string VMStatusDUDO::GetRedoLogDir()
{
    return mCtx[V("opt/redoLogDir/")];
}
bool VMStatusDUDO::GetSuspendDisabled()
{
    return mCtx[V("suspendDisabled/")];
}
bool VMStatusDUDO::GetSmcPresent()
{
    return mCtx[V("smcPresent/")];
}
bool VMStatusDUDO::GetIch7mPresent()
{
    return mCtx[V("ich7mPresent/")];
}
bool VMStatusDUDO::GetFirmware()
{
    return mCtx[V("firmware/")] == "efi";
}
bool VMStatusDUDO::GetBuslogicNeeded()
{
    return mCtx[V("buslogicNeeded/")];
}
bool VMStatusDUDO::GetLsilogicNeeded()
{
    return mCtx[V("lsilogicNeeded/")];
}
int VMStatusDUDO::GetDataCacheMaxRAIOSize()
{
    return mCtx[V("dataCacheMaxRAIOSize/")];
}
BuildType VMStatusDUDO::GetMonitorType()
{
    return StringToBuildType(mCtx[V("opt/monitorType/")]);
}

VMStatus::ExecutionMode VMStatusDUDO::GetExecutionMode()
{
    utf::string exec = mCtx[V("useVirtualExec/")];
    utf::string mmu = mCtx[V("useVirtualMmu/")];
    bool needReplay = mCtx[V("needReplay/")];
    if (exec == "automatic" && mmu == "automatic") {
        return needReplay ? EXEC_AUTOMATIC_REPLAY : EXEC_AUTOMATIC;
    }
    if (exec == "software" && mmu == "software") {
        return EXEC_SOFTWARE;
    }
    if (exec == "hardware" && mmu == "software") {
        return EXEC_HARDWARE_SOFT_MMU;
    }
    if (exec == "hardware" && mmu == "hardware") {
        return EXEC_HARDWARE;
    }
    return EXEC_CUSTOM;
}

bool VMStatusDUDO::GetDebugStubAllow()
{
    return bool(mCtx[V("debugStubAllow/")]) || !bool(mCtx[V("isolationToolsVMdebugDisable/")]);
}

bool VMStatusDUDO::GetDisableAcceleration()
{
    return mCtx[V("opt/disableAcceleration/")];
}
bool VMStatusDUDO::GetLogVmSample()
{
    return mCtx[V("opt/logVmSample/")];
}
int VMStatusDUDO::GetMemTrimRate()
{
    return mCtx[V("opt/memTrimRate/")];
}

HostBufferMode VMStatusDUDO::GetHardDiskHostBuffer()
{
    return StringToHostBufferMode(mCtx[V("opt/hardDiskHostBuffer/")]);
}

PageAlignment VMStatusDUDO::GetHardDiskPageAlignment()
{
    return StringToPageAlignment(mCtx[V("opt/hardDiskPageAlignment/")]);
}

bool VMStatusDUDO::GetCopyDisable()
{
    return mCtx[V("guestIsolation/copyDisable/")];
}
bool VMStatusDUDO::GetPasteDisable()
{
    return mCtx[V("guestIsolation/pasteDisable/")];
}
bool VMStatusDUDO::GetDnDDisable()
{
    return mCtx[V("guestIsolation/dndDisable/")];
}
bool VMStatusDUDO::GetDnDHostCapable()
{
    return mCtx["rux/dnd/cap/hostCapable"];
}
bool VMStatusDUDO::GetDnDEnable()
{
    return mCtx["rux/dnd/cap/dndEnable"];
}
bool VMStatusDUDO::GetDnDGuestHostCapable()
{
    return mCtx["rux/dnd/cap/ghCapable/"];
}
bool VMStatusDUDO::GetVirtualBattery()
{
    return mCtx[V("virtualBattery/")];
}

VMStatus::KeyboardFilter VMStatusDUDO::GetKeyboardFilter()
{
    utf::string text = mCtx[V("keyboardFilter/")];
    if (text == "allow") {
        return KEYBOARD_FILTER_ALLOW;
    }
    return text == "require" ? KEYBOARD_FILTER_REQUIRE : KEYBOARD_FILTER_NONE;
}

bool VMStatusDUDO::GetApplianceViewEnabled()
{
    return mCtx[V("applianceView/enabled/")];
}
bool VMStatusDUDO::GetVassertEnabled()
{
    return mCtx[V("vassert/enabled/")];
}
bool VMStatusDUDO::GetReplaySupported()
{
    return mCtx[V("replay/supported/")];
}

bool VMStatusDUDO::GetPowerType(int op)
{
    const char *name = "powerOn";
    switch (op) {
        case 1:
        case 4:
            break;
        case 2:
            name = "powerOff";
            break;
        case 3:
            name = "suspend";
            break;
        case 5:
            name = "reset";
            break;
        default:
            Warning("%s: Unknown state: %d\n", "GetPowerType", op);
    }
    try {
        return mCtx[V("powerType/") + name + "/"] == "soft";
    } catch (const dudo::Error &e) {
        Warning("%s: Unknown state: %s\n", "GetPowerType", e.what());
        return false;
    }
}

bool VMStatusDUDO::GetAutoStartStop(AutoPowerKind kind)
{
    try {
        if (kind == AUTO_STOP) {
            return Lookup("GetAutoStartStop", mCtx[V("autostop/")],
                          {{"poweroff", false}, {"softpoweroff", true}});
        }
        if (kind != AUTO_START) {
            Warning("%s: Unknown state: %d\n", "GetAutoStartStop", int(kind));
        }
        return Lookup("GetAutoStartStop", mCtx[V("autostart/")],
                      {{"none", true}, {"poweron", false}});
    } catch (const dudo::Error &e) {
        Warning("%s: Unknown state: %s\n", "GetAutoStartStop", e.what());
        return kind != AUTO_STOP;
    }
}

VMStatus::UndoPointAction VMStatusDUDO::GetUndoPointAction()
{
    int commit = GetCfgVersionNumber() <= 6 ? UNDO_AUTO_COMMIT_OLD_CONFIG : UNDO_AUTO_COMMIT;
    return UndoPointAction(Lookup("GetUndoPointAction", mCtx[V("undopoint/action/")],
                                  {{"default", UNDO_DEFAULT},
                                   {"prompt", UNDO_PROMPT},
                                   {"autoRevert", UNDO_AUTO_REVERT},
                                   {"autoCommit", commit},
                                   {"keep", UNDO_KEEP}}));
}

utf::string VMStatusDUDO::GetAnnotation()
{
    return mCtx[V("annotation/")];
}
int VMStatusDUDO::GetCfgVersionNumber()
{
    return mCfgVersion;
}
const HardwareVersion &VMStatusDUDO::GetHardwareVersion()
{
    return mHardwareVersion;
}

int VMStatusDUDO::GetProductCompatibility()
{
    return Lookup("GetProductCompatibility", mCtx[V("productCompatibility/")],
                  {{"tarn", 0}, {"hosted", 1}, {"", 1}});
}

utf::string VMStatusDUDO::GetGuestOS()
{
    if (mCtx[V("guestOS/")].IsSet()) {
        mGuestOS = mCtx[V("guestOS/")];
    }
    return mGuestOS;
}

bool VMStatusDUDO::GetInVMTeam()
{
    return mCtx[V("inVMTeam/")];
}
utf::string VMStatusDUDO::GetBootOrder()
{
    return mCtx[V("bios/bootOrder/")];
}
utf::string VMStatusDUDO::GetHddOrder()
{
    return mCtx[V("bios/hddOrder/")];
}
bool VMStatusDUDO::GetGuiRestricted()
{
    return mCtx[V("opt/guiRestricted/")];
}
bool VMStatusDUDO::GetFullScreenAtPowerOn()
{
    return mCtx[V("opt/fullScreenAtPowerOn/")];
}

ViewMode VMStatusDUDO::GetViewModeAtPowerOn()
{
    return StringToViewMode(mCtx[V("opt/viewModeAtPowerOn/")]);
}

bool VMStatusDUDO::GetFullScreenOnAllHostDisplays()
{
    return mCtx[V("opt/fullScreenOnAllHostDisplays/")];
}

bool VMStatusDUDO::GetExitAtPowerOff()
{
    return mCtx[V("opt/exitAtPowerOff/")];
}
bool VMStatusDUDO::GetLegacyRepeatableResume()
{
    return mCtx[V("opt/legacyRepeatableResume/")];
}
bool VMStatusDUDO::GetPublishToHost()
{
    return mCtx[V("opt/proxyApps/publishToHost/")];
}

utf::string VMStatusDUDO::GetHostPublishDirectory(bool expand)
{
    utf::string dir = mCtx[V("opt/proxyApps/hostPublishDirectory/")];
    if (expand) {
        char *expanded = Util_ExpandString(dir.c_str());
        if (expanded != nullptr) {
            dir = expanded;
            free(expanded);
        }
    }
    return dir;
}

bool VMStatusDUDO::GetPublishToGuest()
{
    return mCtx[V("opt/proxyApps/publishToGuest/")];
}

std::vector<VMStatus::Connection> VMStatusDUDO::GetConnections()
{
    uint64 now = Hostinfo_SystemUpTime();
    std::vector<Connection> list;
    for (dudo::ChildIterator it = mCtx["rux/connections/#/"].Iterate(); it.IsValid(); ++it) {
        const utf::string e = *it;
        Connection c;
        c.user = mCtx[e + "username/"];
        c.address = mCtx[e + "ipAddress/"];
        uint64 connected = mCtx[e + "connectedTime/"];
        uint64 lastInput = mCtx[e + "lastInputTime/"];
        c.connectedFor = Duration(now, connected);
        c.idleFor = lastInput != 0 ? Duration(now, lastInput) : c.connectedFor;
        list.push_back(c);
    }
    if (mCtx["rux/localMksOwner/"].IsSet()) {
        list.push_back({GetLocalString("@&!*@*@(msg.cui.VM.localUser)Local user"),
                        GetLocalString("@&!*@*@(msg.cui.VM.localHost)Localhost"), "", ""});
    }
    return list;
}

std::vector<utf::string> VMStatusDUDO::GetReadmeFiles()
{
    std::vector<utf::string> files;
    for (dudo::ChildIterator it = mCtx[V("readme/#/")].Iterate(); it.IsValid(); ++it) {
        files.push_back(mCtx[*it + "fileName/"]);
    }
    return files;
}

std::list<utf::string> VMStatusDUDO::GetDevicePaths(DeviceClass deviceClass)
{
    std::vector<const char *> accepted;
    const char *subclass = nullptr;
    if (deviceClass == DEV_HARD_DISK || deviceClass == DEV_CDROM) {
        accepted = {"ideDev", "scsiDev"};
        subclass = deviceClass == DEV_HARD_DISK ? "disk" : "cdrom";
    } else if (deviceClass >= DEV_VCPU && deviceClass <= DEV_VMCI) {
        accepted = {kDeviceClassTexts[deviceClass]};
    } else {
        Warning("%s: Unknown state: %d\n", "GetDevicePaths", int(deviceClass));
        return {};
    }
    dudo::Ctx ctx = CfgValCtx();
    std::list<utf::string> paths;
    for (dudo::ChildIterator it = ctx["dev/#/"].Iterate(); it.IsValid(); ++it) {
        const utf::string e = *it;
        if (!bool(ctx[e + "present/"])) {
            continue;
        }
        utf::string cls = ctx[e + "class/"];
        bool known = false;
        for (const char *text : accepted) {
            known |= !cls.empty() && cls == text;
        }
        if (!known) {
            continue;
        }
        utf::string p = e + "class/" + cls + "/";
        if (subclass != nullptr && ctx[p + "subclass/"] != subclass) {
            continue;
        }
        paths.push_back(p);
    }
    return paths;
}

bool VMStatusDUDO::HasRawDisks()
{
    for (const utf::string &p : GetDevicePaths(DEV_HARD_DISK)) {
        if (mCtx[V("") + p + "subclass/disk/hostif/"] == "device") {
            return true;
        }
    }
    return false;
}

bool VMStatusDUDO::HasIndependentDisks()
{
    return mCtx["rux/caps/hasIndependentDisks/"];
}
bool VMStatusDUDO::HasSuspendedDisk()
{
    return mCtx["rux/caps/hasSuspendedDisk/"];
}
bool VMStatusDUDO::CanUpgradeVirtualHW()
{
    return !mCtx["rux/upgradeJob/#/"].Iterate().IsValid();
}
bool VMStatusDUDO::IsNewCfg()
{
    return mCtx["rux/cfgState/new/"].IsSet();
}

void VMStatusDUDO::GetPriority(int *grabbed, int *ungrabbed)
{
    try {
        if (grabbed != nullptr) {
            *grabbed = StringToPriority(mCtx[V("priority/grabbed/")]);
        }
        if (ungrabbed != nullptr) {
            *ungrabbed = StringToPriority(mCtx[V("priority/ungrabbed/")]);
        }
    } catch (const dudo::Error &e) {
        Warning("%s: Unknown state: %s\n", "GetPriority", e.what());
    }
}

unsigned int VMStatusDUDO::GetVncPort()
{
    return mCtx[V("vnc/port/")];
}
bool VMStatusDUDO::GetVncEnabled()
{
    return mCtx[V("vnc/enabled/")];
}
std::vector<uint8> VMStatusDUDO::GetVncKey()
{
    return mCtx[V("vnc/key/")].GetBinary();
}

ToolsUpgradePolicy VMStatusDUDO::GetToolsUpgradePolicy()
{
    try {
        return StringToToolsUpgradePolicy(mCtx[V("toolPolicies/upgrade/")]);
    } catch (const dudo::Error &e) {
        Warning("%s: Unknown state: %s\n", "GetToolsUpgradePolicy", e.what());
        return ToolsUpgradePolicy(0);
    }
}

VMStatus::DeploymentPlatform VMStatusDUDO::GetDeploymentPlatform()
{
    try {
        return DeploymentPlatform(
            Lookup("GetDeploymentPlatform", mCtx[V("deploymentPlatform/")],
                   {{"windows", DEPLOY_WINDOWS}, {"linux", DEPLOY_LINUX}, {"both", DEPLOY_BOTH}}));
    } catch (const dudo::Error &e) {
        Warning("%s: Unknown state: %s\n", "GetDeploymentPlatform", e.what());
        return DEPLOY_WINDOWS;
    }
}

bool VMStatusDUDO::GetVmiPresent()
{
    return mCtx[V("vmi/present/")];
}
bool VMStatusDUDO::GetSeamworkShowTaskbar()
{
    return mCtx[V("seamwork/showTaskbar/")];
}
bool VMStatusDUDO::GetNotificationAreaEnabled()
{
    return mCtx[V("notificationArea/enabled/")];
}

std::map<utf::string, bool> VMStatusDUDO::GetNotificationAreaItems()
{
    std::map<utf::string, bool> items;
    for (dudo::ChildIterator it = mCtx[V("notificationArea/item/#/")].Iterate(); it.IsValid();
         ++it) {
        bool visible = mCtx[*it + "visible/"];
        items[mCtx[*it + "id/"]] = visible;
    }
    return items;
}

bool VMStatusDUDO::GetSeamworkShowBorders()
{
    return mCtx[V("seamwork/showBorders/")];
}
bool VMStatusDUDO::GetSeamworkShowBadges()
{
    return mCtx[V("seamwork/showBadges/")];
}
bool VMStatusDUDO::GetSeamworkEnableLaunchMenu()
{
    return mCtx[V("seamwork/enableLaunchMenu/")];
}
bool VMStatusDUDO::GetSeamworkUseCustomColor()
{
    return mCtx[V("seamwork/useCustomColor/")];
}

Color VMStatusDUDO::GetSeamworkCustomColor()
{
    utf::string text = mCtx[V("seamwork/customColor/")];
    if (text.empty()) {
        return Color(0, 0, 0);
    }
    try {
        return Color(text);
    } catch (const Error &e) {
        Log("%s\n", e.what());
        return Color(0, 0, 0);
    }
}

bool VMStatusDUDO::GetWasGuestSeamworkCapable()
{
    try {
        return mCtx[V("seamwork/wasCapable/")];
    } catch (const Error &e) {
        Log("%s: DUDO error reading rux/cfgState/val/seamwork/wasCapable/ %s\n",
            "GetWasGuestSeamworkCapable", e.what());
        return false;
    }
}

utf::string VMStatusDUDO::GetConfigBaseUrl()
{
    return mCtx[V("config/baseUrl/")];
}
bool VMStatusDUDO::GetStreamPersistReadCaches()
{
    return mCtx[V("stream/persistReadCaches/")];
}
bool VMStatusDUDO::GetStreamDeleteAtPowerOff()
{
    return mCtx[V("stream/deleteAtPowerOff/")];
}
bool VMStatusDUDO::IsManagedVMTemplate()
{
    return mCtx[V("policy/vm/managedVMTemplate/")];
}
utf::string VMStatusDUDO::GetManagedVMId()
{
    return mCtx[V("policy/vm/mvmtid/")];
}
bool VMStatusDUDO::IsManagedVM()
{
    return mCtx[V("policy/vm/managedVM/")] == "TRUE";
}
bool VMStatusDUDO::GetUsbDevInit()
{
    return mCtx["rux/usbDevInit/"];
}

std::vector<RollingSnapshotTier> VMStatusDUDO::GetRollingSnapshotTiers()
{
    dudo::Ctx ctx = CfgValCtx();
    std::vector<RollingSnapshotTier> tiers;
    for (dudo::ChildIterator it = ctx["snapshot/rollingTier/#/"].Iterate(); it.IsValid(); ++it) {
        const utf::string e = *it;
        uint64 index = ctx[e + "index/"];
        if (index >= kMaxRollingTiers) {
            Warning("%s: skipping rolling tier %s with index %llu\n", "GetRollingSnapshotTiers",
                    e.c_str(), (unsigned long long)index);
            continue;
        }
        if (index >= tiers.size()) {
            tiers.resize(index + 1);
        }
        RollingSnapshotTier &t = tiers[index];
        t.uid = ctx[e + "uid/"];
        t.interval = ctx[e + "interval/"];
        t.maximum = ctx[e + "maximum/"];
        t.baseTier = ctx[e + "baseTier/"];
        t.baseTierInterval = ctx[e + "baseTierInterval/"];
        t.recording = ctx[e + "recording/"];
        t.replaying = ctx[e + "replaying/"];
        t.live = ctx[e + "live/"];
        t.clientFlags = ctx[e + "clientFlags/"];
        t.displayName = ctx[e + "displayName/"];
        t.description = ctx[e + "description/"];
    }
    return tiers;
}

uint64 VMStatusDUDO::GetReplaySessionMaxMB()
{
    return mCtx[V("replay/sessionMaxMB/")];
}
utf::string VMStatusDUDO::GetKeyboardAndMouseProfile()
{
    return mCtx[V("keyboardAndMouseProfile/")];
}
int VMStatusDUDO::GetFaultToleranceRole()
{
    return 0;
}

VMStatus::GuestOSInstalledStatus VMStatusDUDO::GetGuestOSInstalledStatus()
{
    try {
        return GuestOSInstalledStatus(
            Lookup("GetGuestOSInstalledStatus", mCtx["rux/gosInstalledStatus/"],
                   {{"notFound", GOS_STATUS_NOT_FOUND}, {"unknown", GOS_STATUS_UNKNOWN}}));
    } catch (const dudo::Error &e) {
        Warning("%s: Unknown state: %s\n", "GetGuestOSInstalledStatus", e.what());
        return GOS_STATUS_NOT_FOUND;
    }
}

}  // namespace cui
