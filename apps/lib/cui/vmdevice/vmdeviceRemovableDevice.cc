#include "vmdeviceRemovableDevice.h"

#include "cuiDeviceMgr.h"
#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "dudoError.h"
#include "gmorelProperty.h"
#include "log.h"

namespace cui {
namespace vmdevice {

bool IsVMPoweredOn(const DeviceMgr *deviceMgr)
{
    VM *vm = deviceMgr != nullptr ? deviceMgr->GetVM() : nullptr;
    VMPower *power = vm != nullptr ? vm->GetPower() : nullptr;
    return power != nullptr && power->GetState() == 1;
}

RemovableDevice::RemovableDevice(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

RemovableDevice::RemovableDevice(const RemovableDevice &other)
    : sigc::trackable(),
      Device(other),
      mStartConnected(other.mStartConnected),
      mConnected(other.mConnected),
      mAllowGuestControl(other.mAllowGuestControl),
      mRemoteDevicePath(other.mRemoteDevicePath)
{
}

RemovableDevice::~RemovableDevice() = default;

utf::string RemovableDevice::NumberedMenuText(const char *plain, const char *numbered, int number)
{
    return Format(GetLocalString(number == 1 ? plain : numbered).c_str(), number);
}

void RemovableDevice::SetFlag(bool &flag, bool value)
{
    if (flag != value) {
        flag = value;
        changed.emit();
    }
}

void RemovableDevice::SetStartConnected(bool startConnected)
{
    SetFlag(mStartConnected, startConnected);
}

void RemovableDevice::SetConnected(bool connected)
{
    SetFlag(mConnected, connected);
}

void RemovableDevice::SetAllowGuestControl(bool allow)
{
    SetFlag(mAllowGuestControl, allow);
}

void RemovableDevice::Load(dudo::Ctx ctx, const utf::string &)
{
    // A node kept as fixed media has no start-connected value to read.
    if (ctx[GetNodePath() + "media/"] == "removable") {
        SetStartConnected(ctx[GetNodePath() + "media/removable/startConnected/"]);
    }
    SetConnected(false);
    ReadConnectedState();
}

void RemovableDevice::ReadConnectedState()
{
    VM *vm = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetVM() : nullptr;
    if (vm == nullptr) {
        return;
    }
    try {
        utf::string element = vm->FindRemoteDevicePath(GetKey());
        if (!element.empty()) {
            if (!mCtx) {
                mCtx = NewCtx();
            }
            SetConnected((*mCtx)[element + "connectState/val/"] == "connected");
        }
    } catch (const dudo::Error &e) {
        Warning("Error getting device connected state: %s\n", e.what());
        // Without a readable state the device is not shown as connected.
        SetConnected(false);
    }
}

void RemovableDevice::Save(dudo::Ctx ctx, const utf::string &)
{
    const utf::string &node = GetNodePath();
    ctx[node + "media/"] = "removable";
    ctx[node + "media/removable/startConnected/"] = mStartConnected;
    if (!IsVMPoweredOn(GetDeviceMgr())) {
        return;
    }
    utf::string current = ctx->GetCurrentPath();
    try {
        ctx->SetCurrentPath("../");
        if (mRemoteDevicePath.empty()) {
            mRemoteDevicePath = ctx->NewArrayIndex("remDev/#/");
        }
        if (!GetKey().empty()) {
            ctx[mRemoteDevicePath + "key/"] = GetKey();
            ctx[mRemoteDevicePath + "connected/"] = mConnected;
        }
    } catch (...) {
        ctx->SetCurrentPath(current);
        throw;
    }
    ctx->SetCurrentPath(current);
}

void RemovableDevice::LoadQOR(const RemoteObject &device)
{
    auto connectable = gmorel::GetObjectProperty(device ? device->gobj() : nullptr, "connectable");
    if (!connectable) {
        return;
    }
    if (!gmorel::IsA(connectable->gobj(),
                     tessel_qor_vm_device_virtual_device_connect_info_get_type())) {
        Warning("Unexpected connect information of type %s; ignored\n",
                gmorel::TypeName(connectable->gobj()));
        return;
    }
    SetStartConnected(gmorel::GetBoolProperty(connectable->gobj(), "startConnected"));
    SetConnected(gmorel::GetBoolProperty(connectable->gobj(), "connected"));
    SetAllowGuestControl(gmorel::GetBoolProperty(connectable->gobj(), "allowGuestControl"));
}

void RemovableDevice::SaveConnectInfoQOR(const RemoteObject &device)
{
    auto info = NewGObject(tessel_qor_vm_device_virtual_device_connect_info_get_type());
    gmorel::SetBoolProperty(info->gobj(), "startConnected", mStartConnected);
    gmorel::SetBoolProperty(info->gobj(), "connected", mConnected);
    gmorel::SetBoolProperty(info->gobj(), "allowGuestControl", mAllowGuestControl);
    gmorel::SetObjectProperty(device->gobj(), "connectable", info);
}

}  // namespace vmdevice
}  // namespace cui
