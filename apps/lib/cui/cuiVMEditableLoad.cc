// The parts of loading an existing VM that every loader shares.
#include "cuiApplianceView.h"
#include "cuiSharedFolderMgr.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"

namespace cui {

void VMEditable::LoadIdentity(VM *vm, VMStatus &status)
{
    SetName(status.GetName());
    SetConfigPath(status.GetCfgPath());
    SetHardwareVersion(status.GetHardwareVersion().GetVersion());
    SetProductCompatibility(status.GetProductCompatibility() != 0);
    SetConfigVersion(status.GetCfgVersionNumber());
    SetGuestOSInfo(vm->GetGuestOS());
}

void VMEditable::LoadIsolation(VMStatus &status)
{
    bool copyDisable = status.GetCopyDisable();
    bool pasteDisable = status.GetPasteDisable();
    int32 mode = 0;
    if (copyDisable == pasteDisable) {
        mode = copyDisable ? 2 : 1;
    }
    SetCopyPaste(mode);
    SetDragAndDrop(!status.GetDnDDisable());
}

void VMEditable::LoadSharing(VM *vm)
{
    SharedFolderMgr *sharing = vm->GetSharedFolderMgr();
    if (sharing == nullptr) {
        throw NullPointerError();
    }
    SetSharedFoldersEnabled(sharing->IsEnabledInConfig());
    SetLinkRootShare(sharing->GetLinkRootShare());
    SetMapRootShare(sharing->GetMapRootShare());
    SetSharedFoldersState(sharing->GetEnabledState());
    // The lists have no setters of their own: they are replaced whole and announced once.
    mSharedFolders = sharing->GetSharedFolders();
    mSharedFolderMappings = sharing->GetShellFolderMappings();
    sharedFoldersChanged.emit();
}

void VMEditable::LoadApplianceView(VM *vm)
{
    ApplianceView *view = vm->GetApplianceView();
    if (view == nullptr) {
        throw NullPointerError();
    }
    SetApplianceViewEnabled(view->IsEnabled());
    SetApplianceViewInternal(view->IsInternal());
    SetApplianceViewPort(view->GetPort());
    SetApplianceViewShowAtPowerOn(view->GetShowAtPowerOn());
    SetCoverPageLogo(view->GetLogo());
    SetCoverPageName(view->GetName());
    SetCoverPageAuthor(view->GetAuthor());
    SetCoverPageVersion(view->GetVersion());
    SetCoverPageText(view->GetText());
}

void VMEditable::LoadRunOptions(VM *vm, VMStatus &status)
{
    SetRedoLogDir(status.GetRedoLogDir());
    SetFullScreenAtPowerOn(status.GetFullScreenAtPowerOn());
    SetViewModeAtPowerOn(status.GetViewModeAtPowerOn());
    SetFullScreenOnAllHostDisplays(status.GetFullScreenOnAllHostDisplays());
    SetExitAtPowerOff(status.GetExitAtPowerOff());
    for (power::State op :
         {VMPower::OP_POWER_OFF, VMPower::OP_SUSPEND, VMPower::OP_POWER_ON, VMPower::OP_RESET}) {
        SetPowerType(op, status.GetPowerType(op) ? VMPower::OPTION_SOFT : VMPower::OPTION_HARD);
    }
    FollowPowerState(vm);
    SetUndoPointAction(status.GetUndoPointAction());
    SetSuspendDisabled(status.GetSuspendDisabled());
    SetSmcPresent(status.GetSmcPresent());
    SetIch7mPresent(status.GetIch7mPresent());
    SetEfiFirmware(status.GetFirmware());
    SetMonitorType(status.GetMonitorType());
    SetExecutionMode(status.GetExecutionMode());
    SetDebugStubAllow(status.GetDebugStubAllow());
    SetDisableAcceleration(status.GetDisableAcceleration());
    SetLogVmSample(status.GetLogVmSample());
    SetTemplateVM(status.IsTemplateVM());
}

void VMEditable::FollowPowerState(VM *vm)
{
    mPowerStateConnection.disconnect();
    mPowerStateConnection =
        vm->powerStateChanged.connect(sigc::mem_fun(*this, &VMEditable::OnVMPowerStateChanged));
    OnVMPowerStateChanged();
}

void VMEditable::OnVMPowerStateChanged()
{
    VM *vm = GetVM();
    if (vm == nullptr || vm->GetPower() == nullptr) {
        return;
    }
    SetPowerState(vm->GetPower()->GetState());
    powerStateChanged.emit();
}

}  // namespace cui
