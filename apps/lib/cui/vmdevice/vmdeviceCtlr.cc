#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

Controller::Controller(DeviceMgr *deviceMgr) : Device(deviceMgr) {}

Controller::Controller(const Controller &other) : sigc::trackable(), Device(other) {}

Controller::~Controller() = default;

}  // namespace vmdevice
}  // namespace cui
