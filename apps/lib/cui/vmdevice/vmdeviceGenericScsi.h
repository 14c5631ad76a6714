// A generic SCSI device: a SCSI device of the host passed through on a unit of a SCSI
// controller.
#pragma once

#include "vmdeviceBacking.h"
#include "vmdeviceControlledDevice.h"
#include "vmdeviceRemovableDevice.h"

namespace cui {
namespace vmdevice {

class GenericSCSI : public virtual ControlledDevice,
                    public virtual RemovableDevice,
                    public virtual PhysicalBackend {
public:
    // controller may be null; the device then has no manager either.
    explicit GenericSCSI(Controller *controller);
    ~GenericSCSI() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetConnectText() override;
    utf::string GetDisconnectText() override;
    utf::string GetConnectedText() override;
    utf::string GetDisconnectedText() override;
    utf::string GetTypeKey() const override;

protected:
    GenericSCSI(const GenericSCSI &other, Controller *controller);
};

}  // namespace vmdevice
}  // namespace cui
