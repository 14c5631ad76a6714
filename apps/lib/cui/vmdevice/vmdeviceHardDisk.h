// A hard disk, attached to a controller.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class HardDisk : public virtual Device {
public:
    explicit HardDisk(DeviceMgr *deviceMgr);
    ~HardDisk() override;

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
    HardDisk(const HardDisk &other);
};

}  // namespace vmdevice
}  // namespace cui
