// The VM's memory.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class Memory : public Device {
public:
    explicit Memory(DeviceMgr *deviceMgr);
    ~Memory() override;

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
    Memory(const Memory &other);
};

}  // namespace vmdevice
}  // namespace cui
