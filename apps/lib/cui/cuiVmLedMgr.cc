#include "cuiVmLedMgr.h"

#include <sigc++/adaptors/track_obj.h>
#include <stdio.h>

#include "cuiFeatures.h"
#include "cuiGlobal.h"
#include "cuiPolicyState.h"
#include "cuiPrefs.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "log.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {

namespace {

const int kUSBLedType = 18;

int InitialState(vmdevice::Device *device)
{
    auto *removable = dynamic_cast<vmdevice::RemovableDevice *>(device);
    return removable == nullptr || removable->IsConnected() ? VMLed::STATE_OFF
                                                            : VMLed::STATE_DISCONNECTED;
}

// The VM process's words for a device's activity; -1 for any other text.
int StateFromText(const utf::string &text)
{
    static const struct {
        const char *text;
        int state;
    } kStates[] = {
        {"on", VMLed::STATE_ON},
        {"off", VMLed::STATE_OFF},
        {"disconnected", VMLed::STATE_DISCONNECTED},
    };
    for (const auto &entry : kStates) {
        if (text == entry.text) {
            return entry.state;
        }
    }
    return -1;
}

vmdevice::DeviceListBase *ListOf(const VMDeviceMgr &devices, int kind)
{
    return DerefOrThrow(devices.GetDeviceList(kind));
}

VMDeviceMgr &DeviceMgrOf(VM *vm)
{
    VMDeviceMgr *devices = vm->GetDeviceMgr();
    if (devices == nullptr) {
        throw NullPointerError();
    }
    return *devices;
}

}  // namespace

VMLed::VMLed(vmdevice::Device *device)
    : mState(InitialState(device)),
      mName(device->GetName()),
      mKey(device->GetKey()),
      mType(int(device->GetType()))
{
}

VMLed::VMLed(const VMDeviceMgr::USBDeviceEntry &device)
    : mState(device.connected ? STATE_OFF : STATE_DISCONNECTED),
      mName(device.name),
      mType(kUSBLedType)
{
    char key[32];
    snprintf(key, sizeof key, "%lld", (long long)device.id);
    mKey = key;
}

VMLed::~VMLed() = default;

void VMLed::SetState(int state)
{
    mState = state;
    changed.emit();
}

void VMLed::SetLabel(const utf::string &) {}

VMLedMgr::VMLedMgr(VM *vm, bool ignoreCPU) : mVM(vm), mIgnoreCPU(ignoreCPU), mCtx(NewCtx())
{
    mCtx->SetCurrentPath(vm->GetDUDOPath());
}

VMLedMgr::~VMLedMgr()
{
    ClearLeds();
}

void VMLedMgr::Init()
{
    VM *vm = DerefOrThrow(mVM);
    auto rebuild = sigc::mem_fun(*this, &VMLedMgr::RebuildFromVM);
    if (!mIgnoreCPU) {
        mCtx["led/cpu/#/id/"].Register(rebuild, false);
    }
    vm->devicesChanged.connect(rebuild);
    if (VMStatus *status = vm->GetStatus()) {
        status->usbDevicesChanged.connect(rebuild);
    }
    if (Prefs *prefs = GetPrefs()) {
        prefs->usbDevicesChanged.connect(rebuild);
    }
    RebuildFromVM();
}

VMLed *VMLedMgr::CreateLed(vmdevice::Device *)
{
    return nullptr;
}

VMLed *VMLedMgr::CreateUSBLed(const VMDeviceMgr::USBDeviceEntry &)
{
    return nullptr;
}

void VMLedMgr::ClearLeds()
{
    std::vector<VMLed *> leds;
    leds.swap(mLeds);
    mLedsByKey.clear();
    for (VMLed *led : leds) {
        delete led;
    }
}

void VMLedMgr::RebuildFromVM()
{
    VM *vm = mVM.Get();
    if (vm != nullptr) {
        DeviceMgrOf(vm);  // a VM without a device manager throws here
        vm->CollectRemovableDevices(sigc::mem_fun(*this, &VMLedMgr::Rebuild));
    }
}

void VMLedMgr::Rebuild(const std::list<vmdevice::RemovableDevice *> &removable)
{
    VM *vm = mVM.Get();
    if (vm == nullptr) {
        return;
    }
    ClearLeds();
    if (!mIgnoreCPU) {
        AddCpuLeds(vm);
    }
    AddDiskLeds(vm);
    const bool filter = Features::Get().policies;
    for (vmdevice::RemovableDevice *device : removable) {
        if (!filter || vm->GetPolicyState()->IsDeviceAllowed(device)) {
            Append(CreateLed(device));
        }
    }
    unsigned int connected = 0;
    for (const VMDeviceMgr::USBDeviceEntry &usb : DeviceMgrOf(vm).GetUSBDevices(connected)) {
        if (!filter || vm->GetPolicyState()->IsUSBDeviceAllowed(usb)) {
            Append(CreateUSBLed(usb));
        }
    }
    FollowDeviceStates();
    changed.emit();
}

void VMLedMgr::AddCpuLeds(VM *vm)
{
    vmdevice::Device *vcpu =
        ListOf(DeviceMgrOf(vm), vmdevice::Device::TYPE_VCPU)->FindDeviceByKey("vcpu");
    if (vcpu == nullptr) {
        return;
    }
    for (dudo::ChildIterator it = mCtx["led/cpu/#/"].Iterate(); it.IsValid(); ++it) {
        VMLed *led = CreateLed(vcpu);
        if (led == nullptr) {
            continue;
        }
        mLeds.push_back(led);
        const utf::string mhz = *it + "mhz/";
        auto read = sigc::track_obj([this, led, mhz] { ReadLabel(led, mhz); }, *this, *led);
        mCtx[mhz].Register(read, false);
        read();
    }
}

void VMLedMgr::AddDiskLeds(VM *vm)
{
    VMDeviceMgr &devices = DeviceMgrOf(vm);
    for (int kind : {vmdevice::Device::TYPE_IDE_CTLR, vmdevice::Device::TYPE_SCSI_CTLR}) {
        for (vmdevice::Device *device : ListOf(devices, kind)->GetDevices()) {
            auto *ctlr = dynamic_cast<vmdevice::Controller *>(device);
            if (ctlr == nullptr) {
                continue;
            }
            for (vmdevice::Device *attached : ctlr->GetDevices()) {
                if (attached->GetType() == vmdevice::Device::TYPE_DISK) {
                    Append(CreateLed(attached));
                }
            }
        }
    }
}

void VMLedMgr::Append(VMLed *led)
{
    if (led != nullptr) {
        mLeds.push_back(led);
        mLedsByKey[led->GetKey()] = led;
    }
}

void VMLedMgr::FollowDeviceStates()
{
    for (dudo::ChildIterator it = mCtx["led/dev/#/"].Iterate(); it.IsValid(); ++it) {
        auto found = mLedsByKey.find(utf::string(mCtx[*it + "key/"]));
        if (found == mLedsByKey.end()) {
            continue;
        }
        VMLed *led = found->second;
        const utf::string state = *it + "state/";
        auto read = sigc::track_obj([this, led, state] { ReadState(led, state); }, *this, *led);
        mCtx[state].Register(read, false);
        read();
    }
}

void VMLedMgr::ReadLabel(VMLed *led, const utf::string &mhzPath)
{
    try {
        char label[16];
        snprintf(label, sizeof label, "%04d", int(mCtx[mhzPath]));
        led->SetLabel(label);
    } catch (const dudo::Error &e) {
        Warning("VMLedMgr: unreadable %s: %s\n", mhzPath.c_str(), e.what());
    }
}

void VMLedMgr::ReadState(VMLed *led, const utf::string &statePath)
{
    try {
        const utf::string text = mCtx[statePath];
        int state = StateFromText(text);
        if (state < 0) {
            Warning("VMLedMgr: unknown LED state at %s\n", statePath.c_str());
            return;
        }
        led->SetState(state);
    } catch (const dudo::Error &e) {
        Warning("VMLedMgr: unreadable %s: %s\n", statePath.c_str(), e.what());
    }
}

}  // namespace cui
