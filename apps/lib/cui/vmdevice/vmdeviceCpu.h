// The virtual processors.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class CPU : public Device {
public:
    explicit CPU(DeviceMgr *deviceMgr);
    ~CPU() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsPermanent() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    CPU(const CPU &other);
};

}  // namespace vmdevice
}  // namespace cui
