#include "cuiReplayMgr.h"

#include "cuiVM.h"

namespace cui {

ReplayMgr::ReplayMgr(VM *vm) : mVM(vm), mHandle(vm->GetHandle()) {}

ReplayMgr::~ReplayMgr() = default;

}  // namespace cui
