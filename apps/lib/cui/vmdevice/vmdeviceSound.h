// The sound card.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class Audio : public virtual Device {
public:
    explicit Audio(DeviceMgr *deviceMgr);
    ~Audio() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool SupportsAutoDetect() const override { return true; }
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

protected:
    Audio(const Audio &other);
};

}  // namespace vmdevice
}  // namespace cui
