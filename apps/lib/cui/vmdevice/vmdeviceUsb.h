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
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    USBCtlr(const USBCtlr &other);
};

class USBDevice : public Device {
public:
    explicit USBDevice(DeviceMgr *deviceMgr);
    ~USBDevice() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    USBDevice(const USBDevice &other);
};

}  // namespace vmdevice
}  // namespace cui
