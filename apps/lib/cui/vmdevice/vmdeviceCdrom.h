// A CD/DVD drive, attached to a controller.
#pragma once

#include "vmdeviceControlledDevice.h"

namespace cui {
namespace vmdevice {

class CDROM : public virtual ControlledDevice {
public:
    // controller may be null; the device then has no manager either.
    explicit CDROM(Controller *controller);
    ~CDROM() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    CDROM(const CDROM &other, Controller *controller);
};

}  // namespace vmdevice
}  // namespace cui
