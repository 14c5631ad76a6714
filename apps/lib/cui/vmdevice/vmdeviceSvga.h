// The display.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class SVGA : public Device {
public:
    explicit SVGA(DeviceMgr *deviceMgr);
    ~SVGA() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    bool IsPermanent() const override { return true; }
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    SVGA(const SVGA &other);
};

}  // namespace vmdevice
}  // namespace cui
