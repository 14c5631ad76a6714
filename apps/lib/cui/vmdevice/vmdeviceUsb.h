// The USB controller and the USB devices of a VM on a remote server.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class USBCtlr : public Device {
public:
    explicit USBCtlr(DeviceMgr *deviceMgr);
    ~USBCtlr() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    // The remote controller has no UHCI or HID setting: those load as on and off.
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    bool GetAutoconnectDevices() const { return mAutoconnectDevices; }
    void SetAutoconnectDevices(bool autoconnect);
    bool IsUHCIEnabled() const { return mUhciEnabled; }
    void SetUHCIEnabled(bool enabled);
    // Never true on a hardware version without USB 2.0, whatever was set.
    bool IsEHCIEnabled() const;
    void SetEHCIEnabled(bool enabled);
    bool GetAllowHID() const { return mAllowHID; }
    void SetAllowHID(bool allow);

protected:
    USBCtlr(const USBCtlr &other);

private:
    void SetFlag(bool &flag, bool value);
    bool HardwareSupportsUSB2() const;

    bool mAutoconnectDevices = true;
    bool mUhciEnabled = true;
    bool mEhciEnabled;
    bool mAllowHID = false;
};

class USBDevice : public Device {
public:
    explicit USBDevice(DeviceMgr *deviceMgr);
    ~USBDevice() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    // Emits nothing; a device without a backing object gets an empty name.
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    utf::string GetDeviceName() const { return mDeviceName; }
    bool IsConnected() const { return mConnected; }

protected:
    USBDevice(const USBDevice &other);

private:
    utf::string mDeviceName;
    bool mConnected = false;
};

}  // namespace vmdevice
}  // namespace cui
