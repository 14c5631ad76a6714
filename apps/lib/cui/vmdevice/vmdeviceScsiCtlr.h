// A SCSI controller.
#pragma once

#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

class SCSICtlr : public Controller {
public:
    explicit SCSICtlr(DeviceMgr *deviceMgr);
    ~SCSICtlr() override;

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
    SCSICtlr(const SCSICtlr &other);
};

}  // namespace vmdevice
}  // namespace cui
