// The base of the IDE and SCSI controllers, the devices that others are attached to.
#pragma once

#include "vmdeviceDevice.h"

namespace cui {
namespace vmdevice {

class Controller : public Device {
public:
    explicit Controller(DeviceMgr *deviceMgr);
    ~Controller() override;

protected:
    Controller(const Controller &other);
};

}  // namespace vmdevice
}  // namespace cui
