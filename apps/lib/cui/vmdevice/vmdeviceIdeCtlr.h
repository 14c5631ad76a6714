// An IDE controller.
#pragma once

#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

class IDECtlr : public Controller {
public:
    explicit IDECtlr(DeviceMgr *deviceMgr);
    ~IDECtlr() override;

    void ResetDefaultName() override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool HasDeviceNode() const override { return false; }
    Device *Clone(Controller *controller) const override;
    using Controller::GetTypeKey;
    utf::string GetTypeKey() const override;

protected:
    IDECtlr(const IDECtlr &other);
};

}  // namespace vmdevice
}  // namespace cui
