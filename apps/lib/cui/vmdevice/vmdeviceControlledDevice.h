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
    // The default name after the bus: newName ("%s") for a new device, else name ("%s") for the
    // first device of type and names ("%d", "%s") for the later ones; a device the count does
    // not reach, or one on no controller, keeps its name.
    void SetBusDefaultName(const char *newName, const char *name, const char *names, Type type);

private:
    void Attach(Controller *controller);

    Controller *mController = nullptr;
    sigc::connection mControllerWatch;
};

}  // namespace vmdevice
}  // namespace cui
