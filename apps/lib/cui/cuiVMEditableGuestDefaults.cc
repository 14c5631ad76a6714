// Device settings that follow the hardware version and the guest OS (processor hot plug,
// memory hot add, 3D acceleration), the walk over disks on the controllers, and whether the
// memory size may be changed now.
#include "cuiVMEditable.h"

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceCpu.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceMemory.h"
#include "vmdeviceSvga.h"

namespace cui {

namespace {

const int kDefaultMaxCPUs = 4;
// Every source of work in progress.
const unsigned kAnyBusy = 15;

vmdevice::DeviceListBase *ListOf(VMEditable &editable, int type)
{
    return DerefOrThrow(editable.GetDeviceMgr()->GetDeviceList(type));
}

template <typename T>
std::vector<T *> DevicesOf(vmdevice::DeviceListBase *list)
{
    std::vector<T *> devices;
    for (vmdevice::Device *device : list->GetDevices()) {
        if (auto *typed = dynamic_cast<T *>(device)) {
            devices.push_back(typed);
        }
    }
    return devices;
}

// The host's processors bound a VM's; the guest's own limit serves when the host gives none.
int MaxVCPUsPerVM(Host *host, const GuestOSInfo &guest)
{
    HostInfo *info = host != nullptr ? host->GetHostInfo() : nullptr;
    int limit = info != nullptr ? info->GetLogicalCPUCount() : 0;
    return limit > 0 ? limit : guest.maxVcpuNum;
}

}  // namespace

void VMEditable::UpdateCPUHotPlug()
{
    vmdevice::DeviceListBase *cpus = ListOf(*this, vmdevice::Device::TYPE_VCPU);
    bool hot = mHardwareVersion.GetVersion() > 6 && mGuestOS.defaultVcpuHotPlug != 0;
    int maxCPUs = hot ? MaxVCPUsPerVM(GetHost(), mGuestOS) : kDefaultMaxCPUs;
    for (vmdevice::CPU *cpu : DevicesOf<vmdevice::CPU>(cpus)) {
        cpu->SetHotPlug(hot ? mGuestOS.defaultVcpuHotPlug : 0);
        cpu->SetMaxCount(maxCPUs);
    }
}

void VMEditable::UpdateMemoryHotAdd()
{
    vmdevice::DeviceListBase *memories = ListOf(*this, vmdevice::Device::TYPE_MEMORY);
    bool hot = mHardwareVersion.GetVersion() > 6 && mGuestOS.memDefaultHotAdd;
    for (vmdevice::Memory *memory : DevicesOf<vmdevice::Memory>(memories)) {
        memory->SetHotAdd(hot);
    }
}

void VMEditable::UpdateAccel3D(bool keepEnabled)
{
    std::vector<vmdevice::SVGA *> displays =
        DevicesOf<vmdevice::SVGA>(ListOf(*this, vmdevice::Device::TYPE_SVGA));
    if (displays.empty()) {
        return;
    }
    vmdevice::SVGA *display = displays.front();
    bool supported = mHardwareVersion.GetVersion() > 3;
    if (keepEnabled && supported && display->GetAccel3D()) {
        return;
    }
    display->SetAccel3D(supported && mGuestOS.accel3D);
}

void VMEditable::ForEachControlledDevice(const ControlledDeviceSlot &predicate)
{
    vmdevice::DeviceListBase *ideList = ListOf(*this, vmdevice::Device::TYPE_IDE_CTLR);
    vmdevice::DeviceListBase *scsiList = ListOf(*this, vmdevice::Device::TYPE_SCSI_CTLR);
    std::vector<vmdevice::Controller *> controllers;
    for (vmdevice::DeviceListBase *list : {ideList, scsiList}) {
        for (unsigned i = 0; i < list->GetMaxDevices(); i++) {
            if (auto *ctlr = dynamic_cast<vmdevice::Controller *>(list->GetDeviceAt(int(i)))) {
                controllers.push_back(ctlr);
            }
        }
    }
    for (vmdevice::Controller *ctlr : controllers) {
        for (unsigned i = 0; i < ctlr->GetMaxDevices(); i++) {
            auto *device = dynamic_cast<vmdevice::ControlledDevice *>(ctlr->GetDeviceAt(int(i)));
            if (device == nullptr) {
                continue;
            }
            if (predicate.empty() || predicate.blocked() || !predicate(device)) {
                return;
            }
        }
    }
}

int32 VMEditable::GetMemoryEditState()
{
    std::vector<vmdevice::Memory *> memories =
        DevicesOf<vmdevice::Memory>(ListOf(*this, vmdevice::Device::TYPE_MEMORY));
    if (memories.empty()) {
        return 0;
    }
    VM *vm = GetVM();
    if (vm == nullptr) {
        return 1;
    }
    VMStatus *status = vm->GetStatus();
    if (vm->GetBusy(kAnyBusy, false) || (status != nullptr && status->IsReadOnlyCfg())) {
        return 0;
    }
    if (mPowerState == 2) {
        return 1;
    }
    if (mPowerState == 3) {
        return 0;
    }
    if (status != nullptr && status->IsManagedVM()) {
        return 2;
    }
    const vmdevice::Memory *memory = memories.front();
    bool canGrow = mPowerState == 1 && memory->GetHotAdd() && memory->GetHotAddGrowStepMB() != 0 &&
                   memory->GetSizeMB() < memory->GetHotAddMaxSizeMB() &&
                   memory->GetSizeMB() >= memory->GetRunningSizeMB();
    return canGrow ? 1 : 0;
}

}  // namespace cui
