// A hard disk, attached to a controller.
#pragma once

#include "vmdeviceControlledDevice.h"

namespace cui {
namespace vmdevice {

class HardDisk : public virtual ControlledDevice {
public:
    // controller may be null; the device then has no manager either.
    explicit HardDisk(Controller *controller);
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
    HardDisk(const HardDisk &other, Controller *controller);
};

}  // namespace vmdevice
}  // namespace cui
