// The devices a running VM can connect and disconnect: the list behind the device menus,
// the toggle of one device, the move of a remote VM's device to its client backing, and
// the longest disk file name.
#include <algorithm>
#include <functional>
#include <memory>

#include <sigc++/adaptors/track_obj.h>

#include "cuiCnx.h"
#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiRemoteDeviceMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "log.h"
#include "vmdeviceBacking.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {

namespace {

using vmdevice::ClientBackend;
using vmdevice::Device;
using vmdevice::RemovableDevice;

// Inclusive upper end of the kind numbers that CollectRemovableDevices walks: 0 to 19 makes 20
// lookups. A kind numbered above this is not visited until the constant is raised.
const int kLastDeviceKind = 19;
// The type put into mAvailableDevices for entries that come from GetUSBDevices. It shares one
// field with the values of Device::GetType, so readers of the list tell the two sources apart by
// this number.
const int kUSBType = 11;
const int kNoSuchDevice = -2;
// Compared with dudo::Error::GetCode to recognise the one failure that the toggle leaves without a
// dialog.
const int kStaleData = -20;

// A removable device whose backing is on the client machine, else null.
ClientBackend *ClientBacked(Device *device)
{
    // Both casts yield null for a null device, so the result of FindOrNull can be passed straight
    // in. A non-null answer also proves that the device is a RemovableDevice, which
    // ToggleRemovableDevice relies on.
    return dynamic_cast<RemovableDevice *>(device) != nullptr
               ? dynamic_cast<ClientBackend *>(device)
               : nullptr;
}

// The device with key in mgr, null when there is none or a list is gone.
Device *FindOrNull(DeviceMgr *mgr, const utf::string &key)
{
    // Turns a throwing lookup into a null result, so that callers have one case to test, whether
    // the manager, a list or the device is absent.
    try {
        return mgr != nullptr ? mgr->FindDevice(key) : nullptr;
    } catch (const Error &) {
        return nullptr;
    }
}

void ShowError(DlgMgr *dlgMgr, const utf::string &text)
{
    // Without a dialog manager the text is dropped; the caller gets no sign of it.
    if (dlgMgr != nullptr) {
        dlgMgr->NewError(text, utf::string());
    }
}


}  // namespace

// Calls the slot once, before returning, even when the list is empty. The pointers are those of
// the current device lists, so a slot that needs the data later must copy it, as
// UpdateAvailableDevices does.
void VM::CollectRemovableDevices(const sigc::slot<void, const RemovableDeviceList &> &slot)
{
    RemovableDeviceList devices;
    for (int kind = 0; kind <= kLastDeviceKind; kind++) {
        vmdevice::DeviceListBase *list = mDeviceMgr->GetDeviceList(kind).Get();
        if (list == nullptr) {
            continue;
        }
        for (Device *device : list->GetDevices()) {
            // Goes one level down: what is attached to a controller is examined, but a controller
            // found there is not opened in turn. A controller with two attached devices, one of
            // them removable, adds one entry here, and the controller itself is then tested like
            // any other device.
            if (auto *controller = dynamic_cast<vmdevice::Controller *>(device)) {
                for (Device *attached : controller->GetDevices()) {
                    if (auto *removable = dynamic_cast<RemovableDevice *>(attached)) {
                        devices.push_back(removable);
                    }
                }
            }
            if (auto *removable = dynamic_cast<RemovableDevice *>(device)) {
                devices.push_back(removable);
            }
        }
    }
    slot(devices);
}

// Rebuilds the cached list from copies of key, type, state and name, so mAvailableDevices stays
// usable after the device objects are reloaded. USB devices follow the removable ones.
void VM::UpdateAvailableDevices(const RemovableDeviceList &devices)
{
    mAvailableDevices.clear();
    for (RemovableDevice *device : devices) {
        mAvailableDevices.push_back(
            {device->GetKey(), int(device->GetType()), device->IsConnected(), device->GetName()});
    }
    // GetUSBDevices requires this output; the list itself needs just the state of each entry.
    unsigned int connected = 0;
    for (const VMDeviceMgr::USBDeviceEntry &usb : mDeviceMgr->GetUSBDevices(connected)) {
        mAvailableDevices.push_back({usb.nodePath, kUSBType, usb.connected, usb.name});
    }
    // Emitted once, after both sources are in, so that a listener never reads a half-built list.
    devicesChanged.emit();
}

// Flips one device's connection. The work sits in a closure because it runs either at once or
// later, when the user accepts the question about another console.
void VM::ToggleRemovableDevice(const utf::string &key)
{
    auto go = [this, key] {
        // A device the remote device manager holds is released there, and the VM's configuration
        // is neither loaded nor saved.
        if (mRemoteDeviceMgr && mRemoteDeviceMgr->HasDevice(key)) {
            mRemoteDeviceMgr->Disconnect(key);
            return;
        }
        // Declared outside the try block because the handler picks its message by it. A failure
        // before the device's state is read is therefore worded as a connect failure.
        bool connect = true;
        try {
            // The unique_ptr frees the editable on the early return and on an exception; release()
            // below ends that ownership just as SaveAndDelete takes over the deletion.
            std::unique_ptr<VMEditable> editable(NewEditable());
            editable->Load();
            auto *device =
                dynamic_cast<RemovableDevice *>(FindOrNull(editable->GetDeviceMgr(), key));
            if (device == nullptr) {
                OnToggleDeviceError(false, dudo::Error(kNoSuchDevice));
                return;
            }
            connect = !device->IsConnected();
            device->SetConnected(connect);
            // The editable lives until its save has ended, so that its outcome arrives.
            editable.release()->SaveAndDelete(
                sigc::mem_fun(*this, &VM::OnToggleDeviceError),
                sigc::bind(sigc::mem_fun(*this, &VM::OnToggleDeviceDone), key));
        } catch (const Error &e) {
            auto *dudoError = dynamic_cast<const dudo::Error *>(&e);
            if (dudoError != nullptr && dudoError->GetCode() == kStaleData) {
                return;
            }
            const char *format =
                connect ? "@&!*@*@(msg.cui.VM.connectRemDevError)Failure connecting removable "
                          "device %s: %s."
                        : "@&!*@*@(msg.cui.VM.disconnectRemDevError)Failure disconnecting "
                          "removable device %s: %s.";
            ShowError(GetDlgMgr(), Format(GetLocalString(format).c_str(), key.c_str(), e.what()));
        }
    };
    if (mCnx != nullptr && mCnx != GetLocalCnx()) {
        Device *device = FindOrNull(mDeviceMgr.get(), key);
        ClientBackend *client = ClientBacked(device);
        // The cast needs no null test, since ClientBacked returned non-null only after the same
        // cast succeeded. The question is asked when the device is connected, uses a client
        // backing and that client is not this one; in other cases the toggle goes ahead unasked.
        if (client != nullptr && dynamic_cast<RemovableDevice *>(device)->IsConnected() &&
            client->UsesClientBackend() && !client->IsConnectedHere()) {
            utf::string text =
                Format(GetLocalString("@&!*@*@(msg.cui.VM.ToggleRemDev.disconnect."
                                      "deviceOnOtherClient)%s is connected to a device in another "
                                      "console. Are you sure that you want to disconnect this "
                                      "remote device?")
                           .c_str(),
                       device->GetName().c_str());
            auto *confirm = new Confirm("", GetDlgMgr(), text, {}, 0, 0);
            // The closure holds a bare this pointer; tracking the VM disconnects the slot when the
            // VM is destroyed while the dialog is still open.
            confirm->accepted.connect(sigc::track_obj(go, *this));
            confirm->Show();
            return;
        }
    }
    go();
}

// After a save on the local connection, looks the device up again in the live manager and reports
// it when it has gone. On any other connection nothing is checked.
void VM::OnToggleDeviceDone(const utf::string &key)
{
    if (mCnx != nullptr && mCnx != GetLocalCnx()) {
        return;
    }
    // Team members are not opened by this version, so no team needs its LAN state again.
    if (FindOrNull(mDeviceMgr.get(), key) == nullptr) {
        OnToggleDeviceError(false, dudo::Error(kNoSuchDevice));
    }
}

// A save that finds the configuration changed meanwhile ("Stale data") is not shown: the
// list follows the newer configuration.
void VM::OnToggleDeviceError(bool cancelled, const Error &error)
{
    auto *dudoError = dynamic_cast<const dudo::Error *>(&error);
    if (cancelled || (dudoError != nullptr && dudoError->GetCode() == kStaleData)) {
        return;
    }
    ShowError(GetDlgMgr(),
              Format(GetLocalString(
                         "@&!*@*@(msg.cui.VM.toggleRemDevError)Error toggling removable device: %s")
                         .c_str(),
                     error.what()));
}

// Moves a device to its client backing. With ask set, an accepted dialog calls this method again
// with ask false; that second run loads a new editable, so it works on the configuration as it is
// then and not as it was when the question appeared.
void VM::SetRemoteDeviceUseClient(const utf::string &key, const AbortSlot &abort,
                                  const DoneSlot &done, bool ask)
{
    if (mCnx == nullptr || mCnx == GetLocalCnx()) {
        CallAbort(abort, false,
                  Error(GetLocalString("@&!*@*@(msg.cui.vm.remDevice.setUseClient.invalidMode)"
                                       "Attempt to change device to the client device in "
                                       "non-client mode.")));
        return;
    }
    try {
        std::unique_ptr<VMEditable> editable(NewEditable());
        editable->Load();
        ClientBackend *client = ClientBacked(FindOrNull(editable->GetDeviceMgr(), key));
        if (client == nullptr) {
            CallAbort(abort, false,
                      Error(GetLocalString("@&!*@*@(msg.cui.vm.remDevice.setUseClient.fail)This "
                                           "device does not support using client device.")));
        } else if (client->UsesClientBackend()) {
            // Already on the client backing: success is reported without a save.
            done();
        } else if (ask) {
            auto *confirm = new Confirm(
                "", GetDlgMgr(),
                GetLocalString("@&!*@*@(msg.cui.vm.remDevice.setUseClient)The remote device is "
                               "configured to be a server device. Are you sure that you want to "
                               "reconfigure it to be a client device?"),
                {}, 0, 0);
            confirm->accepted.connect(sigc::bind(
                sigc::mem_fun(*this, &VM::SetRemoteDeviceUseClient), key, abort, done, false));
            confirm->Show();
        } else {
            client->UseClientBackend();
            // The first change of the remote devices after the save answers, or the save's
            // failure, whichever comes first.
            auto answer = std::make_shared<OnceAnswer<>>();
            // Both outcomes go through this one shared object, so the caller hears either abort or
            // done even if a device change and a save failure both arrive.
            answer->abort = abort;
            answer->done = sigc::track_obj(
                [this, key, abort, done] {
                    // Looks in the VM's own manager, because the editable and its devices are
                    // deleted once the save ends. The live device must really show the client
                    // backing before done is called.
                    ClientBackend *now = ClientBacked(FindOrNull(mDeviceMgr.get(), key));
                    if (now != nullptr && now->UsesClientBackend()) {
                        done();
                        return;
                    }
                    CallAbort(abort, false,
                              Error(GetLocalString(
                                  "@&!*@*@(msg.cui.vm.remDevice.setUseClient.fail)This device "
                                  "does not support using client device.")));
                },
                *this);
            // Connected before the save starts, so that a change reported during the save is not
            // missed.
            answer->ended = mStatus->remoteDevicesChanged.connect([answer] {
                // This copy keeps the answer alive while Done runs, even if the slot that holds
                // the captured one is dropped meanwhile.
                std::shared_ptr<OnceAnswer<>> keep = answer;
                keep->Done();
            });
            // The empty done slot is deliberate in effect: a successful save alone answers
            // nothing, and the caller waits for remoteDevicesChanged.
            editable.release()->SaveAndDelete(
                [answer](bool cancelled, const Error &error) { answer->Abort(cancelled, error); },
                DoneSlot());
        }
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

// Looks at disks attached to IDE and SCSI controllers and returns 0 when there are none. A missing
// controller list or path helper throws NullPointerError, so 0 is not a sign of failure.
int VM::GetMaxDiskFileNameLength()
{
    FilePath *path = GetHost() != nullptr ? GetHost()->GetFilePath() : nullptr;
    int longest = 0;
    for (int kind : {Device::TYPE_IDE_CTLR, Device::TYPE_SCSI_CTLR}) {
        vmdevice::DeviceListBase *controllers = mDeviceMgr->GetDeviceList(kind).Get();
        if (controllers == nullptr || path == nullptr) {
            throw NullPointerError();
        }
        for (Device *controller : controllers->GetDevices()) {
            auto *attached = dynamic_cast<vmdevice::Controller *>(controller);
            if (attached == nullptr) {
                continue;
            }
            for (Device *device : attached->GetDevices()) {
                auto *disk = dynamic_cast<vmdevice::HardDisk *>(device);
                if (device->GetType() == Device::TYPE_DISK && disk != nullptr) {
                    // Directories do not count: for /vms/a/disk.vmdk the last component is
                    // disk.vmdk, which gives 9.
                    int length = int(path->GetLastComponent(disk->GetFileName()).length());
                    longest = std::max(longest, length);
                }
            }
        }
    }
    return longest;
}

}  // namespace cui
