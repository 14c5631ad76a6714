#include "cuiVMDeviceMgrDUDO.h"

#include <memory>
#include <set>

#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiScheduler.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMStatus.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutCmd.h"
#include "log.h"
#include "usbString.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {

namespace {

using vmdevice::Device;
using vmdevice::DeviceListBase;

const char kUSBDevices[] = "rux/usbDev/#/";
const char kUSBCmds[] = "rux/usbCmd/##/";
const int kStaleData = -20;
const unsigned int kSmartCardFamily = 4096;
const unsigned int kCardPresent = 1u << 0;
const unsigned int kCardInserted = 1u << 1;

// path without its last element ("a/b/" gives "a/").
utf::string ParentOf(const utf::string &path)
{
    std::string p = path.c_str();
    if (!p.empty() && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? utf::string() : utf::string(p.substr(0, slash + 1).c_str());
}

}  // namespace

bool IsSharableUSBDevice(const utf::string &description)
{
    UsbDeviceInfo info{};
    if (!UsbString_Parse(description.c_str(), &info)) {
        return false;
    }
    return (USB_DEVICE_TYPE(info.flags) & USB_DEVICE_TYPE_VIRTUAL) != 0;
}

VMDeviceMgrDUDO::VMDeviceMgrDUDO(VM *vm, const utf::string &ctxPath, const utf::string &vmPath,
                                 bool watch)
    : VMDeviceMgr(vm), mCtx(NewCtx()), mVMPath(vmPath)
{
    if (!ctxPath.empty()) {
        mCtx->SetCurrentPath(ctxPath);
    }
    VMStatus *status = vm != nullptr ? vm->GetStatus() : nullptr;
    if (watch && status != nullptr) {
        status->remoteDevicesChanged.connect(sigc::mem_fun(*this, &VMDeviceMgrDUDO::Reload));
        status->devicesChanged.connect(sigc::mem_fun(*this, &VMDeviceMgrDUDO::Reload));
    }
}

VMDeviceMgrDUDO::~VMDeviceMgrDUDO()
{
    notify_callbacks();
    mReloadConnection.disconnect();
}

void VMDeviceMgrDUDO::ScheduleReload()
{
    mReloadConnection.disconnect();
    mReloadConnection = ScheduleCallback(sigc::mem_fun(*this, &VMDeviceMgrDUDO::Reload), 0);
}

void VMDeviceMgrDUDO::Reload()
{
    for (const ListPtr &ptr : GetAllDeviceLists()) {
        DeviceListBase &list = *DerefOrThrow(ptr);
        switch (list.GetDeviceType()) {
            case Device::TYPE_IDE_CTLR: {
                // IDE controllers have no node: as many as the host allows, each new.
                list.Clear();
                for (unsigned int i = 0; i < list.GetMaxDevices(); i++) {
                    list.AddDevice()->Load(mCtx, utf::string());
                }
                break;
            }
            case Device::TYPE_USB_DEV:
                break;
            default:
                list.Load();
                break;
        }
    }
    // A device's default name counts the devices of its kind on every controller (IDE before
    // SCSI), so it is known only once every list has loaded.
    for (const ListPtr &ptr : GetAllDeviceLists()) {
        for (Device *device : DerefOrThrow(ptr)->GetDevices()) {
            device->ResetDefaultName();
            // A controller holds the devices on its bus.
            if (auto *controller = dynamic_cast<DeviceListBase *>(device)) {
                for (Device *controlled : controller->GetDevices()) {
                    controlled->ResetDefaultName();
                }
            }
        }
    }
    devicesChanged.emit();
}

void VMDeviceMgrDUDO::LoadDevices(DeviceListBase &list)
{
    dudo::ScopedTransaction transaction(mCtx, true);
    LoadCandidates(list);
    transaction.Commit();
}

void VMDeviceMgrDUDO::LoadCandidates(DeviceListBase &list)
{
    int type = list.GetDeviceType();
    VM *vm = GetVM();
    VMStatus *status = vm != nullptr ? vm->GetStatus() : nullptr;
    // The USB devices have no class in the configuration: they come from the running VM.
    if (status == nullptr || type < Device::TYPE_VCPU || type > Device::TYPE_CDROM) {
        return;
    }
    const int max = int(list.GetMaxDevices());
    std::set<int> taken;
    for (const utf::string &candidate : status->GetDevicePaths(VMStatus::DeviceClass(type))) {
        utf::string node = ParentOf(ParentOf(candidate));
        mCtx->ReadTree(node);
        if (!mCtx->IsSet(node + "class/")) {
            continue;
        }
        utf::string word = mCtx[node + "class/"];
        utf::string classPath = node + "class/" + word + "/";
        int index = list.IsIndexed() ? int(mCtx[classPath + "ix/"]) : 0;
        if (index < 0 || index >= max) {
            Warning("Attempted to add %s with index %d, but only %d devices are supported\n",
                    word.c_str(), index, max);
            continue;
        }
        // A node that the list declines (a unit of another controller) takes no index: the
        // units of each controller count their indexes from 0.
        vmdevice::DeviceSource source{mCtx, node, vmdevice::RemoteObject()};
        std::unique_ptr<Device> device(list.NewDevice(&source));
        if (!device) {
            continue;
        }
        if (taken.count(index) != 0) {
            Warning("Attempted to add %s with index %d, which another device already has\n",
                    word.c_str(), index);
            continue;
        }
        LoadDevice(list, std::move(device), node, classPath, index);
        taken.insert(index);
    }
}

void VMDeviceMgrDUDO::LoadDevice(DeviceListBase &list, std::unique_ptr<Device> device,
                                 const utf::string &nodePath, const utf::string &classPath,
                                 int index)
{
    device->SetIsNew(false);
    device->SetNodePath(nodePath);
    device->SetKey(utf::string(mCtx[nodePath + "key/"]));
    device->SetIndex(index);
    auto *removable = dynamic_cast<vmdevice::RemovableDevice *>(device.get());
    if (removable != nullptr && mCtx[nodePath + "media/"] == "removable") {
        removable->SetStartConnected(bool(mCtx[nodePath + "media/removable/startConnected/"]));
    }
    Device *loaded = device.release();
    list.AppendDevice(loaded);
    loaded->Load(mCtx, classPath);
}

std::vector<VMDeviceMgr::USBDeviceEntry> VMDeviceMgrDUDO::GetUSBDevices(unsigned int &connected)
{
    std::vector<USBDeviceEntry> devices;
    connected = 0;
    for (dudo::ChildIterator it = mCtx[mVMPath + kUSBDevices].Iterate(); it.IsValid(); ++it) {
        const utf::string e = mCtx->GetAbsPath(*it);
        if (!bool(mCtx[e + "present/"])) {
            continue;
        }
        USBDeviceEntry entry;
        entry.nodePath = e;
        entry.name = mCtx[e + "name/"];
        entry.physPath = mCtx[e + "physPath/"];
        entry.id = int64(mCtx[e + "id/"]);
        entry.family = unsigned(int(mCtx[e + "family/"]));
        entry.sharable = IsSharableUSBDevice(mCtx[e + "description/"]);
        entry.flags = unsigned(int(mCtx[e + "flags/"]));
        utf::string state = mCtx[e + "connectState/val/"];
        if (state == "connected") {
            entry.connected = true;
            entry.port = mCtx[e + "connectState/val/connected/port/"];
            entry.portName = mCtx[e + "connectState/val/connected/portName/"];
            connected++;
        } else if (state != "disconnected") {
            continue;
        }
        devices.push_back(entry);
    }
    return devices;
}

void VMDeviceMgrDUDO::ToggleUSBDevice(const utf::string &nodePath)
{
    Warning("Attempting devKey with '%s'\n", nodePath.c_str());
    bool connect = true;
    try {
        connect = mCtx[nodePath + "connectState/val/"] == "disconnected";
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(
            mVMPath + kUSBCmds, connect ? "connectByPattern" : "disconnectByPattern");
        cmd.In("pattern/") = utf::string(mCtx[nodePath + "physPath/"]);
        cmd->mErrorSignal.connect(
            MakeCmdErrorSlot(sigc::mem_fun(*this, &VMDeviceMgrDUDO::OnToggleUSBDeviceAbort)));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        if (e.GetCode() == kStaleData || GetDlgMgr() == nullptr) {
            return;
        }
        const char *format =
            connect ? "@&!*@*@(msg.cui.vm.usb.errorConnect)Error connecting USB device: %s."
                    : "@&!*@*@(msg.cui.vm.usb.errorDisconnect)Error disconnecting USB device: %s.";
        GetDlgMgr()->NewError(Format(GetLocalString(format).c_str(), e.what()), utf::string());
    }
}

void VMDeviceMgrDUDO::OnToggleUSBDeviceAbort(bool cancelled, const Error &error)
{
    if (cancelled || GetDlgMgr() == nullptr) {
        return;
    }
    GetDlgMgr()->NewError(
        Format(GetLocalString("@&!*@*@(msg.cui.VMDeviceMgr.toggleUSBDevError)Error toggling USB "
                              "device: %s.")
                   .c_str(),
               error.what()),
        utf::string());
}

void VMDeviceMgrDUDO::EmulateSmartCardEvent(const USBDeviceEntry &device, bool insert,
                                            const AbortSlot &abort, const DoneSlot &done)
{
    if (device.family != kSmartCardFamily || !device.sharable) {
        Warning(
            "%s - Only virtual Smart Card devices can emulate a Smart Card event: "
            "family(%u), sharable(%u).\n",
            "EmulateSmartCardEvent", device.family, unsigned(device.sharable));
        return;
    }
    const char *refusal = nullptr;
    if (device.port == 0) {
        refusal =
            "@&!*@*@(msg.cui.vmDeviceMgr.emulateSmartCard.notConnected)The virtual Smart "
            "Card device cannot emulate a Smart Card event because the device is not "
            "connected to the virtual machine.";
    } else if ((device.flags & kCardPresent) == 0) {
        refusal =
            "@&!*@*@(msg.cui.vmDeviceMgr.emulateSmartCard.notPresent)The virtual Smart "
            "Card device cannot emulate a Smart Card event because the physical Smart "
            "Card is not inserted into the reader.";
    } else if (insert && (device.flags & kCardInserted) != 0) {
        refusal =
            "@&!*@*@(msg.cui.vmDeviceMgr.emulateSmartCard.notRemoved)The virtual Smart "
            "Card device cannot emulate a Smart Card insertion event until a removal "
            "event is issued by the virtual device.";
    } else if (!insert && (device.flags & kCardInserted) == 0) {
        refusal =
            "@&!*@*@(msg.cui.vmDeviceMgr.emulateSmartCard.notInserted)The virtual Smart "
            "Card device cannot emulate a Smart Card removal event until an insertion "
            "event is issued by the virtual device.";
    }
    if (refusal != nullptr) {
        abort(false, Error(GetLocalString(refusal)));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mVMPath + kUSBCmds, "smartCardEmulation");
        cmd.In("id/") = device.id;
        cmd.In("family/") = device.family;
        cmd.In("physPath/") = device.physPath;
        cmd.In("name/") = device.name;
        cmd.In("flags/") = device.flags;
        cmd.In("insert/") = insert;
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

}  // namespace cui
