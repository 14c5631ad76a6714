// A network adapter.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class NIC : public virtual Device {
public:
    explicit NIC(DeviceMgr *deviceMgr);
    ~NIC() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    NIC(const NIC &other);
};

}  // namespace vmdevice
}  // namespace cui
