// A device that can be connected and disconnected while the VM runs: its connect-at-power-on,
// connected and guest-control flags, in DUDO, in the running VM and in remote objects.
#pragma once

#include <optional>

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

// Whether the manager's VM is powered on; false without a VM or a power back-end.
bool IsVMPoweredOn(const DeviceMgr *deviceMgr);

class RemovableDevice : public virtual Device {
public:
    explicit RemovableDevice(DeviceMgr *deviceMgr);
    ~RemovableDevice() override;

    // The menu texts of the connect and disconnect commands.
    virtual utf::string GetConnectText() = 0;
    virtual utf::string GetDisconnectText() = 0;
    virtual utf::string GetConnectedText() = 0;
    virtual utf::string GetDisconnectedText() = 0;

    // Reads the start-connected flag below the node and the running VM's connection state;
    // a state that cannot be read is logged and counts as disconnected.
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    // Writes the media keys, and while the VM runs a connection request beside the
    // configuration, in one "remDev/#/" element kept for later saves.
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    // Sets the object's "connectable" from the three flags.
    void SaveConnectInfoQOR(const RemoteObject &device);

    bool GetStartConnected() const { return mStartConnected; }
    void SetStartConnected(bool startConnected);
    bool IsConnected() const { return mConnected; }
    void SetConnected(bool connected);
    bool GetAllowGuestControl() const { return mAllowGuestControl; }
    void SetAllowGuestControl(bool allow);

protected:
    // Copies the flags and the request element; the context is its own.
    RemovableDevice(const RemovableDevice &other);
    // A menu text: plain for number 1 (it has no placeholder), else numbered with number.
    static utf::string NumberedMenuText(const char *plain, const char *numbered, int number);

private:
    void SetFlag(bool &flag, bool value);
    void ReadConnectedState();

    bool mStartConnected = true;
    bool mConnected = false;
    bool mAllowGuestControl = true;
    utf::string mRemoteDevicePath;
    // Made on first use: a device is often made long before the VM's state is read.
    std::optional<dudo::Ctx> mCtx;
};

}  // namespace vmdevice
}  // namespace cui
