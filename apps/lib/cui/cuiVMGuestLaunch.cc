// What the VM adds on top of its guest aspect: the tools installation and its checks, host
// files and programs opened in the guest, and the cached Seamwork and fit-guest flags.
#include <vector>

#include "cuiDlg.h"
#include "cuiFeatures.h"
#include "cuiHardwareVersion.h"
#include "cuiReplayMgr.h"
#include "cuiSharedFolderMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMGuest.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "log.h"
#include "productState.h"
#include "vmdeviceBacking.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"

namespace cui {

namespace {

using vmdevice::Device;

const char kToolsName[] = "Ombrix Tools";

bool HasFile(Device *device, const char *fileName)
{
    auto *file = dynamic_cast<vmdevice::FileBackend *>(device);
    return file != nullptr && file->UsesFileBackend() && file->GetFileName() == fileName;
}

vmdevice::DeviceListBase *ListOrThrow(VMDeviceMgr *mgr, int kind)
{
    vmdevice::DeviceListBase *list = mgr != nullptr ? mgr->GetDeviceList(kind).Get() : nullptr;
    if (list == nullptr) {
        throw NullPointerError();
    }
    return list;
}

}  // namespace

bool VM::IsGlideStartMediaAttached()
{
    for (Device *floppy : ListOrThrow(mDeviceMgr.get(), Device::TYPE_FLOPPY)->GetDevices()) {
        if (HasFile(floppy, "autoinst.flp")) {
            return true;
        }
    }
    for (int kind : {Device::TYPE_SCSI_CTLR, Device::TYPE_IDE_CTLR}) {
        for (Device *device : ListOrThrow(mDeviceMgr.get(), kind)->GetDevices()) {
            auto *controller = dynamic_cast<vmdevice::Controller *>(device);
            if (controller == nullptr) {
                continue;
            }
            for (Device *attached : controller->GetDevices()) {
                if (attached->GetType() == Device::TYPE_CDROM &&
                    HasFile(attached, "autoinst.iso")) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool VM::CheckCanInstallTools()
{
    const char *text = nullptr;
    const char *title = nullptr;
    if (!mStatus->GetDevicePaths(VMStatus::DEV_CDROM).empty()) {
        if (!IsGlideStartMediaAttached() || mGuest->GetToolsInstallInitiated()) {
            return true;
        }
        text =
            "@&!*@*@(msg.cui.vm.tool.glideStartMsg)Ombrix Tools installation cannot be "
            "started manually while Glide Start is in progress.";
        title = "@&!*@*@(msg.cui.vm.tool.glideStartTitle)Glide Start In Progress";
    } else {
        text = ProductState_GetProduct() == 1
                   ? "@&!*@*@(msg.cui.vm.tool.noCDRomsMsgWithInstructions)The virtual machine "
                     "needs to have a virtual CD/DVD device to install Ombrix Tools. Shut down "
                     "the virtual machine and choose VM > Settings > Add... to add the device."
                   : "@&!*@*@(msg.cui.vm.tool.noCDRomsMsg)The virtual machine needs to have a "
                     "virtual CD/DVD device to install Ombrix Tools.";
        title = "@&!*@*@(msg.cui.vm.tool.noCDRomsTitle)Virtual CD/DVD Device Needed";
    }
    if (DlgMgr *mgr = GetDlgMgr()) {
        mgr->NewError(GetLocalString(text), GetLocalString(title));
    } else {
        Warning("%s: %s\n", "CheckCanInstallTools", GetLocalString(text).c_str());
    }
    return false;
}

void VM::ToggleToolsInstall(bool prompt)
{
    if (CheckCanInstallTools()) {
        mGuest->ToggleToolsInstall(mGuest->GetToolsInstallInitiated(), prompt, utf::string(),
                                   sigc::mem_fun(*this, &VM::OnToggleToolsInstallError),
                                   DoneSlot());
    }
}

void VM::ToggleToolsInstallFromPath(const utf::string &customPath)
{
    if (CheckCanInstallTools()) {
        mGuest->ToggleToolsInstall(mGuest->GetToolsInstallInitiated(), false, customPath,
                                   sigc::mem_fun(*this, &VM::OnToggleToolsInstallError),
                                   DoneSlot());
    }
}

void VM::OnToggleToolsInstallError(bool cancelled, const Error &error)
{
    if (cancelled) {
        return;
    }
    utf::string text =
        Format(GetLocalString("@&!*@*@(msg.cui.vm.tool.errorToggle)Error toggling %s Install: %s.")
                   .c_str(),
               kToolsName, error.what());
    if (DlgMgr *mgr = GetDlgMgr()) {
        mgr->NewError(text, utf::string());
    } else {
        Warning("%s\n", text.c_str());
    }
}

void VM::HandleLaunchRequest(const std::deque<utf::string> &request)
{
    if (!mStatus->GetPublishToHost()) {
        Log("%s: Host to guest GHI is disabled\n", "HandleLaunchRequest");
        return;
    }
    if (request.empty()) {
        return;
    }
    std::deque<utf::string> paths = request;
    utf::string program = paths.front();
    paths.pop_front();
    std::deque<utf::string> uris;
    std::deque<utf::string> unmapped;
    SharedFolderMgr *folders = GetSharedFolderMgr();
    if (folders == nullptr) {
        unmapped = paths;
    } else {
        folders->MapHostPaths(paths, uris, unmapped);
    }
    PromptUnmappedFiles(program, uris, unmapped);
}

void VM::PromptUnmappedFiles(const utf::string &program, std::deque<utf::string> &mapped,
                             const std::deque<utf::string> &unmapped)
{
    if (unmapped.empty()) {
        mapped.push_front(program);
        QueueGuestLaunch(mapped);
        return;
    }
    std::string joined;
    for (const utf::string &path : unmapped) {
        joined += joined.empty() ? "" : "\n";
        joined += path.c_str();
    }
    DlgMgr *mgr = GetDlgMgr();
    if (mgr == nullptr) {
        Warning("%s: %zu files outside shared folders\n", "PromptUnmappedFiles", unmapped.size());
        return;
    }
    if (mapped.empty()) {
        mgr->NewInfo(GetLocalString("@&!*@*@(msg.cui.VM.unmappedFiles.all)None of the files you "
                                    "opened are in shared folders, so they cannot be opened in "
                                    "the guest."),
                     utf::string());
        return;
    }
    utf::string text =
        Format(GetLocalString("@&!*@*@(msg.cui.VM.unmappedFiles.some)The following file(s) are "
                              "not in shared folders and cannot be opened in the guest:\n\n%s\n\n"
                              "Would you like to ignore these files and continue, or cancel the "
                              "entire operation?")
                   .c_str(),
               joined.c_str());
    const std::vector<utf::string> buttons = {GetLocalString("@&!*@*@(button.ignore)Ignore"),
                                              GetLocalString("@&!*@*@(button.cancel)Cancel")};
    // Escape answers Cancel.
    DlgQuestion *dlg = mgr->NewQuestion(text, buttons, 1, -1, utf::string(), 0);
    if (dlg == nullptr) {
        return;
    }
    dlg->response.connect(sigc::track_obj(
        [this, dlg, program, mapped] { return OnUnmappedFilesAnswer(dlg, program, mapped); },
        *this));
}

int VM::OnUnmappedFilesAnswer(DlgChoice *dialog, const utf::string &program,
                              std::deque<utf::string> mapped)
{
    // Only "Ignore" goes on; any other answer cancels the whole request.
    if (dialog->GetChoice() == 0 && !mapped.empty()) {
        mapped.push_front(program);
        QueueGuestLaunch(mapped);
    }
    return Dlg::DESTROY;
}

void VM::QueueGuestLaunch(const std::deque<utf::string> &request)
{
    if (!GetBusy(BUSY_POWER, false) && mPower->GetState() != VMPower::STATE_ON) {
        PowerOp(VMPower::OP_POWER_ON, 1, AbortSlot(), DoneSlot());
    }
    mLaunchRequests.push_back(request);
    ProcessLaunchRequests();
}

void VM::ProcessLaunchRequests()
{
    if (mGuest->GetToolsRunningStatus() != VMGuest::TOOLS_RUNNING) {
        return;
    }
    // A launch may call back into the VM: work on the taken list.
    std::list<std::deque<utf::string>> requests;
    requests.swap(mLaunchRequests);
    for (std::deque<utf::string> &request : requests) {
        if (request.empty()) {
            continue;
        }
        utf::string program = request.front();
        request.pop_front();
        utf::string format =
            Format(GetLocalString("@&!*@*@(msg.cui.ipc.seamworkHelper.launchError)Unable to "
                                  "launch \"%s\" in the virtual machine: %%s.")
                       .c_str(),
                   utf::EscapeFormat(program).c_str());
        AbortSlot abort = DlgMgr::MakeErrorSlot(GetDlgMgr(), format);
        std::vector<utf::string> args(request.begin(), request.end());
        if (!args.empty() && mGuest->GetCanShellAction() && mGuest->GetCanShellActionType("run")) {
            Log("Launching '%s' with %d arguments in VM %s\n", program.c_str(), int(args.size()),
                GetCfgBaseName().c_str());
            mGuest->GuestShellAction("run", program, args, DoneSlot(), abort);
        } else {
            Log("Launching '%s' with no arguments in VM %s.\n", program.c_str(),
                GetCfgBaseName().c_str());
            mGuest->OpenGuestFile(program, DoneSlot(), abort);
        }
    }
}

bool VM::CanEnterSeamwork()
{
    if (!mGuest || !mStatus || !mPower || !mGuest->GetCanSeamwork() ||
        !mStatus->GetHardwareVersion().IsAtLeast4() || mStatus->GetInVMTeam()) {
        return false;
    }
    if (mPower->GetState() != VMPower::STATE_ON ||
        GetBusy(BUSY_DUDO | BUSY_VMHS | BUSY_POWER, false) || !mGuest->GetCanSetResolution()) {
        return false;
    }
    if (Features::Get().recordReplay && mReplayMgr &&
        (mReplayMgr->GetState() == ReplayMgr::STATE_RECORDING || mReplayMgr->IsReplaying())) {
        return false;
    }
    return !GetIsPaused();
}

void VM::UpdateCanEnterSeamwork()
{
    bool canEnter = CanEnterSeamwork();
    if (canEnter != mCanEnterSeamwork) {
        mCanEnterSeamwork = canEnter;
        canEnterSeamworkChanged.emit();
    }
}

bool VM::GetCanFitGuest()
{
    return mPower && mGuest && mPower->GetState() == VMPower::STATE_ON &&
           mGuest->GetCanSetResolution();
}

void VM::UpdateCanFitGuest()
{
    bool canFit = GetCanFitGuest();
    if (canFit != mCanFitGuest) {
        mCanFitGuest = canFit;
        canFitGuestChanged.emit();
    }
}

bool VM::CanFitGuestTopology()
{
    return mGuest && mGuest->GetCanSetDisplayTopology() && !IsInSeamwork();
}

bool VM::CanFitGuestSingleDisplay()
{
    if (!GetCanFitGuest() || IsInSeamwork()) {
        return false;
    }
    FullscreenMgr *fullscreen = mFullscreenMgr.Get();
    return !mGuest->GetCanSetDisplayTopology() || fullscreen == nullptr || !fullscreen->IsActive();
}

void VM::FitGuest(unsigned width, unsigned height, const AbortSlot &abort, const DoneSlot &done)
{
    if (GetCanFitGuest()) {
        mGuest->ResolutionSet(int32(width), int32(height), abort, done);
        return;
    }
    Log("%s: Called when GetCanFitGuest is false, not trying to fit the guest\n", "FitGuest");
    CallAbort(abort, false,
              Error(GetLocalString("@&!*@*@(msg.cui.vm.cantFitGuest)Unable to change the guest "
                                   "resolution at this time")));
}

bool VM::CanCopyPasteWithGuest()
{
    if (mStatus->GetCopyDisable()) {
        return false;
    }
    return mGuest->GetCopyPasteVersion() > 1;
}

}  // namespace cui
