// A device attached to an IDE or SCSI controller: named after the controller and its unit,
// numbered among the devices of its type on all controllers.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class ControlledDevice : public virtual Device {
public:
    // controller may be null; its index changes re-derive the default name.
    explicit ControlledDevice(Controller *controller);
    ~ControlledDevice() override;

    Controller *GetController() const { return mController; }
    // Attaches to controller and re-derives the default name at once.
    void SetController(Controller *controller);
    // As "ide0:1": the controller's prefix and bus (or index), then the unit (or index).
    utf::string GetNodeName() const;
    // The device's number among the devices of type on the IDE, then the SCSI controllers.
    int GetTypeOrdinal(Type type) const;

protected:
    ControlledDevice(const ControlledDevice &other, Controller *controller);

private:
    void Attach(Controller *controller);

    Controller *mController = nullptr;
    sigc::connection mControllerWatch;
};

}  // namespace vmdevice
}  // namespace cui
