// A serial port.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class Serial : public virtual Device {
public:
    explicit Serial(DeviceMgr *deviceMgr);
    ~Serial() override;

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
    Serial(const Serial &other);
};

}  // namespace vmdevice
}  // namespace cui
