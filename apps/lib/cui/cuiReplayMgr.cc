#include "cuiReplayMgr.h"

namespace cui {

ReplayMgr::ReplayMgr(VM *vm) : mVM(vm) {}

ReplayMgr::~ReplayMgr() = default;

}  // namespace cui
