// The editable configuration as the nodes of one command's input, every node every time.
#include <map>

#include "cuiDeviceMgr.h"
#include "cuiEnumText.h"
#include "cuiPriority.h"
#include "cuiSharedFolderMgr.h"
#include "cuiVM.h"
#include "cuiVMEditableDUDO.h"
#include "cuiVMEditableDUDONodes.h"
#include "cuiVMPower.h"
#include "vmdeviceDeviceList.h"

namespace cui {

namespace {

using editnodes::ElementPath;

// The element path carries the index in hex and the "index/" node carries it as a number: the
// eleventh tier is stored below "#a/" with index 10.
void WriteRollingTier(dudo::Ctx &ctx, const utf::string &e, size_t index,
                      const RollingSnapshotTier &tier)
{
    ctx[e + "index/"] = dudo::Value(unsigned(index));
    ctx[e + "uid/"] = tier.uid;
    ctx[e + "interval/"] = tier.interval;
    ctx[e + "maximum/"] = tier.maximum;
    ctx[e + "baseTier/"] = tier.baseTier;
    ctx[e + "baseTierInterval/"] = tier.baseTierInterval;
    ctx[e + "recording/"] = tier.recording;
    ctx[e + "replaying/"] = tier.replaying;
    ctx[e + "live/"] = tier.live;
    ctx[e + "clientFlags/"] = tier.clientFlags;
    ctx[e + "displayName/"] = tier.displayName;
    ctx[e + "description/"] = tier.description;
}

}  // namespace

// The part writers use names relative to the values subtree, so the current path is moved there
// first and put back at the end. A subclass that adds nodes afterwards has to use full paths, as
// VMEditableCreate does.
void VMEditableDUDO::WriteAll(const dudo::Ctx &target, const utf::string &basePath)
{
    // Before the first node, so that a value without a word leaves the input untouched.
    editnodes::CheckEnumerations(*this);
    // The writers take a non-const context, so they get this handle in place of the const
    // parameter.
    dudo::Ctx ctx = target;
    const utf::string saved = ctx->GetCurrentPath();
    ctx->SetCurrentPath(basePath + mPath2);

    ctx["name/"] = GetName();
    ctx["cfgVersion/"] = int(GetConfigVersion());
    ctx["hwVersion/"] = GetHardwareVersion().GetVersion();
    ctx["productCompatibility/"] = IsHosted() ? "hosted" : "tarn";
    // An existing VM's guest is written only after a change since the load. Writing clears the
    // flag, so a second call leaves the node out unless the guest changes again; VMEditableCreate
    // therefore writes it by itself.
    if (mGuestOSDirty) {
        ctx["guestOS/"] = GetGuestOSInfo().key;
        mGuestOSDirty = false;
    }
    WriteOptions(ctx);
    WriteSharing(ctx);
    WriteConsoleAndTools(ctx);
    WriteDevicesAndSnapshots(ctx);
    WriteLast(ctx);
    ctx->SetCurrentPath(saved);
}

// Writes the general options. The casts to enumeration types rely on CheckEnumerations having
// accepted the numbers already.
void VMEditableDUDO::WriteOptions(dudo::Ctx &ctx)
{
    ctx["opt/redoLogDir/"] = GetRedoLogDir();
    ctx["opt/fullScreenAtPowerOn/"] = GetFullScreenAtPowerOn();
    ctx["opt/viewModeAtPowerOn/"] = ViewModeToString(ViewMode(GetViewModeAtPowerOn()));
    ctx["opt/fullScreenOnAllHostDisplays/"] = GetFullScreenOnAllHostDisplays();
    ctx["opt/proxyApps/publishToHost/"] = GetPublishToHost();
    ctx["opt/proxyApps/publishToGuest/"] = GetPublishToGuest();
    ctx["opt/exitAtPowerOff/"] = GetExitAtPowerOff();
    // Any option other than 0 becomes "soft", so the exact number is not kept.
    ctx["powerType/powerOff/"] = editnodes::PowerTypeWord(GetPowerType(VMPower::OP_POWER_OFF));
    ctx["powerType/suspend/"] = editnodes::PowerTypeWord(GetPowerType(VMPower::OP_SUSPEND));
    ctx["powerType/powerOn/"] = editnodes::PowerTypeWord(GetPowerType(VMPower::OP_POWER_ON));
    ctx["powerType/reset/"] = editnodes::PowerTypeWord(GetPowerType(VMPower::OP_RESET));
    ctx["opt/monitorType/"] = BuildTypeToString(BuildType(GetMonitorType()));
    // Mode 3, for example, writes "hardware", "software" and false. Mode 5 has no row, and the
    // three nodes keep whatever they held.
    if (const editnodes::ExecutionModeWords *mode =
            editnodes::ExecutionModeRow(GetExecutionMode())) {
        ctx["useVirtualExec/"] = mode->virtualExec;
        ctx["useVirtualMmu/"] = mode->virtualMmu;
        ctx["needReplay/"] = mode->needReplay;
    }
    ctx["debugStubAllow/"] = GetDebugStubAllow();
    // The opposite of the node above, from the same property; the two must stay in step or the
    // settings contradict each other.
    ctx["isolationToolsVMdebugDisable/"] = !GetDebugStubAllow();
    ctx["opt/disableAcceleration/"] = GetDisableAcceleration();
    ctx["opt/logVmSample/"] = GetLogVmSample();
    ctx["opt/hardDiskHostBuffer/"] =
        HostBufferModeToString(HostBufferMode(GetHardDiskHostBuffer()));
    ctx["opt/hardDiskPageAlignment/"] =
        PageAlignmentToString(PageAlignment(GetHardDiskPageAlignment()));
    ctx["opt/templateVM/"] = GetTemplateVM();
    // Rate 0 is the stored form of disabled trimming. With trimming on, a loaded rate of 45 is
    // written as 45, while a loaded 0 gives no rate to return to and becomes 30.
    int trimRate = 0;
    if (!GetDisableMemTrim()) {
        trimRate = mLoadedMemTrimRate != 0 ? mLoadedMemTrimRate : 30;
    }
    ctx["opt/memTrimRate/"] = trimRate;
}

// Writes isolation, firmware and sharing settings. Several nodes are named for what they disable,
// so their properties are negated on the way out.
void VMEditableDUDO::WriteSharing(dudo::Ctx &ctx)
{
    // The single property covers two flags: 2 disables both, and 0 stands for the loaded pair. If
    // copying was disabled and pasting was not, 0 writes true and false again, where one common
    // value would change one of them.
    const int32 copyPaste = GetCopyPaste();
    ctx["guestIsolation/copyDisable/"] = copyPaste == 0 ? mLoadedCopyDisable : copyPaste == 2;
    ctx["guestIsolation/pasteDisable/"] = copyPaste == 0 ? mLoadedPasteDisable : copyPaste == 2;
    ctx["guestIsolation/dndDisable/"] = !GetDragAndDrop();
    ctx["suspendDisabled/"] = GetSuspendDisabled();
    ctx["smcPresent/"] = GetSmcPresent();
    ctx["ich7mPresent/"] = GetIch7mPresent();
    ctx["firmware/"] = GetEfiFirmware() ? "efi" : "bios";
    ctx["buslogicNeeded/"] = GetBuslogicNeeded();
    ctx["lsilogicNeeded/"] = GetLsilogicNeeded();
    ctx["toolsSyncTime/"] = GetToolsSyncTime();
    ctx["dataCacheMaxRAIOSize/"] = int(GetDataCacheMaxRAIOSize());
    ctx["guestIsolation/hgfsDisable/"] = !GetSharedFoldersEnabled();
    // The running VM follows the saved sharing state at once.
    if (VM *vm = GetVM()) {
        // A VM still to be created has no VM object, so nothing is applied at this point and only
        // the nodes are written.
        SharedFolderMgr *sharing = vm->GetSharedFolderMgr();
        if (sharing == nullptr) {
            throw NullPointerError();
        }
        sharing->SetEnabledState(GetSharedFoldersState());
    }
    ctx["hgfsUsability/linkRootShare"] = GetLinkRootShare();
    ctx["hgfsUsability/mapRootShare"] = GetMapRootShare();
    // A folder removed in the editor stays behind as an element that is not present.
    for (const utf::string &element : mPresentSharedFolders) {
        // Has to run before the folders are written, because the loop below sets "present/" to
        // true again for the elements it reuses.
        ctx[element + "present/"] = false;
    }
    // Folders are numbered anew from 0 in list order. If "#0/" to "#2/" were loaded and one folder
    // was removed, the remaining two take "#0/" and "#1/", and "#2/" stays false.
    size_t i = 0;
    for (const SharedFolder &folder : GetSharedFolders()) {
        const utf::string e = ElementPath("sharedFolder/", i++);
        ctx[e + "present/"] = true;
        ctx[e + "guestName/"] = folder.guestName;
        ctx[e + "hostPath/"] = folder.hostPath;
        ctx[e + "enabled/"] = folder.enabled;
        ctx[e + "shareTags/"] = editnodes::JoinTags(folder.shareTags);
        ctx[e + "readAccess/"] = folder.readAccess;
        ctx[e + "writeAccess/"] = folder.writeAccess;
        // Only two words exist here: a folder either ends with the session or never expires.
        ctx[e + "expiration/"] = folder.expiresWithSession ? "session" : "never";
    }
    // The mappings are a separate array, so their numbering starts from 0 again.
    i = 0;
    for (const SharedFolderMapping &mapping : GetSharedFolderMappings()) {
        const utf::string e = ElementPath("hgfsUsability/redirectShellFolder/", i++);
        ctx[e + "name/"] = mapping.name;
        ctx[e + "enabled/"] = mapping.enabled;
    }
}

// Writes the display, remote console, tools and roaming settings. The word lookups here may return
// null for an unknown value, which the check at the start of WriteAll rules out.
void VMEditableDUDO::WriteConsoleAndTools(dudo::Ctx &ctx)
{
    int32 grabbed = 0;
    int32 ungrabbed = 0;
    GetPriority(&grabbed, &ungrabbed);
    ctx["priority/grabbed/"] = PriorityToString(Priority(grabbed));
    ctx["priority/ungrabbed/"] = PriorityToString(Priority(ungrabbed));
    // Port 0 stands for no port: the node is left as it is, while the enabled flag and the key are
    // written regardless.
    if (GetVNCPort() != 0) {
        ctx["vnc/port/"] = dudo::Value(unsigned(GetVNCPort()));
    }
    ctx["vnc/enabled/"] = GetVNCEnabled();
    // The key is written as binary data and not as text.
    ctx["vnc/key/"].SetBinary(GetVNCKey());
    ctx["toolPolicies/upgrade/"] =
        ToolsUpgradePolicyToString(ToolsUpgradePolicy(GetToolsUpgradePolicy()));
    ctx["applianceView/enabled/"] = GetApplianceViewEnabled();
    ctx["applianceView/internal/"] = GetApplianceViewInternal();
    ctx["applianceView/port/"] = int(GetApplianceViewPort());
    ctx["applianceView/showAtPowerOn/"] = GetApplianceViewShowAtPowerOn();
    ctx["applianceView/coverPage/logo/"] = GetCoverPageLogo();
    ctx["applianceView/coverPage/name/"] = GetCoverPageName();
    ctx["applianceView/coverPage/author/"] = GetCoverPageAuthor();
    ctx["applianceView/coverPage/version/"] = GetCoverPageVersion();
    ctx["applianceView/coverPage/text/"] = GetCoverPageText();
    ctx["undopoint/action/"] = editnodes::UndoPointActionWord(GetUndoPointAction());
    // The same test guards the load, so a host that does not allow these settings does not receive
    // the editor's defaults for them.
    if (CanEditStartupShutdown()) {
        ctx["autostart/"] = GetAutoStartStop(1) != 0 ? "none" : "poweron";
        ctx["autostop/"] = GetAutoStartStop(2) != 0 ? "softpoweroff" : "poweroff";
    }
    ctx["deploymentPlatform/"] = editnodes::DeploymentPlatformWord(GetDeploymentPlatform());
    ctx["virtualBattery/"] = GetVirtualBatteryEnabled();
    ctx["keyboardFilter/"] = editnodes::KeyboardFilterWord(GetKeyboardFilter());
    // This device has a fixed key, unlike the numbered elements, so writing it again reaches the
    // same element. The class is written even when the device is not present.
    ctx["dev/#_vmi/class/"] = "vmi";
    ctx["dev/#_vmi/present/"] = GetVmiEnabled();
    // Load has clamped the limit to 32 bits, so the unsigned conversion does not lose anything.
    ctx["replay/sessionMaxMB/"] = dudo::Value(unsigned(GetReplaySessionMaxMB()));
    ctx["seamwork/showTaskbar/"] = GetSeamworkShowTaskbar();
    ctx["seamwork/showBorders/"] = GetSeamworkShowBorders();
    ctx["seamwork/showBadges/"] = GetSeamworkShowBadges();
    ctx["seamwork/enableLaunchMenu/"] = GetSeamworkEnableLaunchMenu();
    ctx["seamwork/useCustomColor/"] = GetSeamworkUseCustomColor();
    ctx["seamwork/customColor/"] = GetSeamworkCustomColor().ToString();
    ctx["stream/persistReadCaches/"] = GetStreamPersistReadCaches();
    ctx["stream/deleteAtPowerOff/"] = GetStreamDeleteAtPowerOff();
    ctx["roamingVM/enabled/"] = GetRoamingEnabled();
    ctx["roamingVM/useBackgroundSync/"] = GetRoamingUseBackgroundSync();
    ctx["roamingVM/exitBehavior/"] = GetRoamingExitPrompt() != 0 ? "prompt" : "go";
    ctx["policy/vm/managedVMTemplate/"] = GetManagedVMTemplate();
}

// Writes the devices below the same current path as the other values, then the snapshot tiers.
void VMEditableDUDO::WriteDevicesAndSnapshots(dudo::Ctx &ctx)
{
    for (const DeviceMgr::ListPtr &list : mDeviceMgr->GetAllDeviceLists()) {
        // Each list writes its own nodes. A missing list raises an error here, so the save stops
        // and does not silently leave out a kind of device.
        DerefOrThrow(list)->Save(ctx);
    }
    const std::vector<RollingSnapshotTier> &tiers = GetRollingSnapshotTiers();
    // Written even for an empty list, as 0, in which case no tier element follows.
    ctx["snapshot/numRollingTiers/"] = dudo::Value(unsigned(tiers.size()));
    for (size_t i = 0; i < tiers.size(); i++) {
        WriteRollingTier(ctx, ElementPath("snapshot/rollingTier/", i), i, tiers[i]);
    }
}

// Writes what is left, including the boot orders, which go back as whole strings just as Load
// stored them.
void VMEditableDUDO::WriteLast(dudo::Ctx &ctx)
{
    ctx["vassert/enabled"] = GetVassertEnabled();
    // The isolation node is the negation of the enabled node, so one property decides both.
    ctx["guestIsolation/vassertDisable"] = !GetVassertEnabled();
    // Only state 1 counts as enabled; every other state is written as false.
    ctx["printers/enabled/"] = GetPrinterState() == 1;
    ctx["printers/matchDefault/"] = GetPrintersMatchDefault();
    ctx["keyboardAndMouseProfile/"] = GetKeyboardAndMouseProfile();
    ctx["skipAntivirusCheck/"] = GetSkipAntivirusCheck();
    // Read from the members that LoadLast fills. For a VM that was never loaded they hold whatever
    // the editable was given since construction.
    ctx["bios/bootOrder/"] = mBootOrder;
    ctx["bios/hddOrder/"] = mHardDiskOrder;
    ctx["notificationArea/enabled/"] = GetNotificationAreaEnabled();
    // The map is sorted by id, so the element numbers follow the ids and not the order in which
    // items were added: "b" and "a" become "#1/" and "#0/". The same items therefore get the same
    // elements on each write.
    const std::map<utf::string, bool> items = GetNotificationAreaItems();
    ctx["notificationArea/numItems/"] = dudo::Value(unsigned(items.size()));
    size_t i = 0;
    for (const auto &[id, visible] : items) {
        const utf::string e = ElementPath("notificationArea/item/", i++);
        ctx[e + "id/"] = id;
        ctx[e + "visible/"] = visible;
    }
}

}  // namespace cui
