#include "cuiNotificationAreaMgr.h"

#include "cuiVM.h"

namespace cui {

NotificationAreaMgr::NotificationAreaMgr(VM *vm) : mVM(vm) {}

NotificationAreaMgr::~NotificationAreaMgr() = default;

}  // namespace cui
