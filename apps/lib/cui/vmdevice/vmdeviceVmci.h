// The VM communication interface.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class VMCI : public Device {
public:
    explicit VMCI(DeviceMgr *deviceMgr);
    ~VMCI() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsPermanent() const override { return false; }
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    bool IsUnrestricted() const { return mUnrestricted; }
    void SetUnrestricted(bool unrestricted);

protected:
    VMCI(const VMCI &other);

private:
    bool mUnrestricted = false;
};

}  // namespace vmdevice
}  // namespace cui
