#include "cuiRemoteDeviceMgr.h"

namespace cui {

RemoteDeviceMgr::RemoteDeviceMgr(VM *vm) : mVM(vm) {}

RemoteDeviceMgr::~RemoteDeviceMgr() = default;

}  // namespace cui
