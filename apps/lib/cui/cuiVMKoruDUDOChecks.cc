// What a template needs before a package is made: the files its disks, devices and policies
// name, and guest tools recent enough.
#include "cuiAuthentication.h"
#include "cuiCustomizationScript.h"
#include "cuiDeviceMgr.h"
#include "cuiVMDeviceMgr.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiPolicySet.h"
#include "cuiPowerHook.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMKoruDUDO.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "file.h"
#include "vmdeviceBacking.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"

namespace cui {

namespace {

const char kResourcesName[] = "KORU Resources";
const char kCfgVal[] = "rux/cfgState/val/";
// The first tools version recent enough.
const int kFirstGoodToolsVersion = 8259;

const char kWinAuthScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.winAuthScript)Authentication script (Windows hosts)";
const char kLinAuthScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.linAuthScript)Authentication script (Linux hosts)";
const char kWinHostDataScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.winHostDataScript)Host-guest data script (Windows hosts)";
const char kLinHostDataScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.linHostDataScript)Host-guest data script (Linux hosts)";
const char kWinPowerOnScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.winPowerOnScript)Power-on script (Windows hosts)";
const char kLinPowerOnScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.linPowerOnScript)Power-on script (Linux hosts)";
const char kWinPowerOffScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.winPowerOffScript)Power-off script (Windows hosts)";
const char kLinPowerOffScript[] =
    "@&!*@*@(msg.cui.vmKoruDUDO.linPowerOffScript)Power-off script (Linux hosts)";

template <typename T>
T &Checked(T *pointer)
{
    if (pointer == nullptr) {
        throw NullPointerError();
    }
    return *pointer;
}

}  // namespace

void VMKoruDUDO::CheckMissingFiles(const AbortSlot &abort, const MissingFilesSlot &done)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd("checkMissingFiles", abort);
        cmd.In("disksRW/") = false;
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnCheckMissingFilesDone), abort, done));
        cmd->Invoke();
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::OnCheckMissingFilesDone(dudoLayout::rpc::CmdImpl::Ref cmd, const AbortSlot &abort,
                                         const MissingFilesSlot &done)
{
    MissingFiles missing;
    // Runs in the command's callback: nothing may leave it.
    try {
        const utf::string disk = cmd->Out("filename/");
        if (!disk.empty()) {
            missing.push_back(disk);
        }
        CollectDeviceFiles(missing);
        Host &host = Checked(mVM->GetHost());
        CheckFileExists(Checked(host.GetFilePath()).Join(mVM->GetDefaultPath(), "koru.dat"),
                        missing);
        policy::MVMTPolicySet *set = GetPolicySet();
        CheckScriptFiles(set->GetAuthentication(), kWinAuthScript, kLinAuthScript, missing);
        policy::CustomizationScript *custom = set->GetCustomizationScript();
        if (custom != nullptr && custom->IsEnabled()) {
            CheckScriptFiles(custom, kWinHostDataScript, kLinHostDataScript, missing);
        }
        policy::PowerOnHook *powerOn = set->GetPowerOnHook();
        if (powerOn != nullptr && powerOn->IsEnabled()) {
            CheckScriptFiles(powerOn, kWinPowerOnScript, kLinPowerOnScript, missing);
        }
        policy::PowerOffHook *powerOff = set->GetPowerOffHook();
        if (powerOff != nullptr && powerOff->IsEnabled()) {
            CheckScriptFiles(powerOff, kWinPowerOffScript, kLinPowerOffScript, missing);
        }
    } catch (const Error &e) {
        abort(false, e);
        return;
    }
    done(missing);
}

bool VMKoruDUDO::CheckFileExists(const utf::string &path, MissingFiles &missing)
{
    FilePath &syntax = Checked(Checked(mVM->GetHost()).GetFilePath());
    utf::string resolved = path;
    if (syntax.GetPathType(path) == FilePath::PATH_TYPE_RELATIVE) {
        resolved = syntax.Join(mVM->GetDefaultPath(), path);
    }
    if (File_Exists(resolved.c_str())) {
        return true;
    }
    missing.push_back(resolved);
    return false;
}

void VMKoruDUDO::CheckScriptFiles(const policy::ScriptBackend *script, const char *windowsName,
                                  const char *linuxName, MissingFiles &missing)
{
    if (script == nullptr || !script->IsScript()) {
        return;
    }
    FilePath &syntax = Checked(Checked(mVM->GetHost()).GetFilePath());
    const utf::string folder = syntax.Join(mVM->GetDefaultPath(), kResourcesName);
    const int platforms = Checked(mVM->GetStatus()).GetDeploymentPlatform();
    const struct {
        int bit;
        const policy::ScriptSettings *settings;
        const char *name;
    } scripts[] = {
        {VMStatus::DEPLOY_WINDOWS, script->GetWindowsSettings(), windowsName},
        {VMStatus::DEPLOY_LINUX, script->GetLinuxSettings(), linuxName},
    };
    for (const auto &s : scripts) {
        if ((platforms & s.bit) == 0) {
            continue;
        }
        const utf::string &path = Checked(s.settings).GetScriptPath();
        if (path.empty()) {
            missing.push_back(GetLocalString(s.name));
        } else {
            CheckFileExists(syntax.Join(folder, path), missing);
        }
    }
}

void VMKoruDUDO::CheckDeviceFiles(const std::vector<vmdevice::Device *> &devices,
                                  MissingFiles &missing)
{
    for (vmdevice::Device *device : devices) {
        auto *backed = dynamic_cast<vmdevice::FileBackend *>(device);
        if (backed != nullptr && backed->UsesFileBackend()) {
            CheckFileExists(backed->GetFileName(), missing);
        }
    }
}

void VMKoruDUDO::CheckControllerFiles(const vmdevice::DeviceListBase &controllers,
                                      MissingFiles &missing)
{
    const std::vector<vmdevice::Device *> list = controllers.GetDevices();
    for (vmdevice::Device *device : list) {
        auto *controller = dynamic_cast<vmdevice::Controller *>(device);
        if (controller != nullptr) {
            const std::vector<vmdevice::Device *> attached = controller->GetDevices();
            CheckDeviceFiles(attached, missing);
        }
    }
}

void VMKoruDUDO::CollectDeviceFiles(MissingFiles &missing)
{
    DeviceMgr &devices = Checked<DeviceMgr>(mVM->GetDeviceMgr());
    using vmdevice::Device;
    for (int kind : {Device::TYPE_SCSI_CTLR, Device::TYPE_IDE_CTLR}) {
        CheckControllerFiles(Checked(devices.GetDeviceList(kind).Get()), missing);
    }
    for (int kind : {Device::TYPE_FLOPPY, Device::TYPE_PARALLEL, Device::TYPE_SERIAL}) {
        const std::vector<Device *> list = Checked(devices.GetDeviceList(kind).Get()).GetDevices();
        CheckDeviceFiles(list, missing);
    }
}

void VMKoruDUDO::CheckGuestToolsVersion(const AbortSlot &abort, const BoolSlot &done)
{
    try {
        VMGuest::ToolsVersionStatus status = Checked(mVM->GetGuest()).GetToolsVersionStatus();
        if (status == VMGuest::TOOLS_VERSION_OK || status == VMGuest::TOOLS_VERSION_UNMANAGED) {
            done(true);
            return;
        }
        std::list<utf::string> disks =
            Checked(mVM->GetStatus()).GetDevicePaths(VMStatus::DEV_HARD_DISK);
        CollectDiskToolsVersion(disks, 0, abort, done);
    } catch (const Error &e) {
        abort(false, e);
    }
}

void VMKoruDUDO::CollectDiskToolsVersion(std::list<utf::string> disks, int highest,
                                         const AbortSlot &abort, const BoolSlot &done)
{
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(mPath);
    while (!disks.empty()) {
        const utf::string disk = utf::string(kCfgVal) + disks.front() + "subclass/disk/";
        if (ctx[disk + "hostif/"] != "file") {
            disks.pop_front();
            continue;
        }
        const utf::string file = ctx[disk + "file/"];
        HostFS &fs = Checked(Checked(mVM->GetHost()).GetHostFS());
        fs.GetDiskInfo(file, mVM, abort,
                       sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::OnDiskToolsVersion), disks,
                                  highest, abort, done));
        return;
    }
    done(highest >= kFirstGoodToolsVersion);
}

void VMKoruDUDO::OnDiskToolsVersion(const DiskInfo *info, const std::list<utf::string> &disks,
                                    int highest, const AbortSlot &abort, const BoolSlot &done)
{
    std::list<utf::string> rest = disks;
    rest.pop_front();
    if (info != nullptr && info->toolsVersion > highest) {
        highest = info->toolsVersion;
    }
    try {
        CollectDiskToolsVersion(rest, highest, abort, done);
    } catch (const Error &e) {
        abort(false, e);
    }
}

}  // namespace cui
