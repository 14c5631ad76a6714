#include "cuiVMBackgroundJobMgrDUDO.h"

#include "cuiGlobal.h"
#include "cuiVM.h"
#include "dudoContext.h"

namespace cui {

VMBackgroundJobMgrDUDO::VMBackgroundJobMgrDUDO(VM &vm) : mCtx(NewCtx())
{
    mCtx->SetCurrentPath(vm.GetDUDOPath());
}

VMBackgroundJobMgrDUDO::~VMBackgroundJobMgrDUDO() = default;

}  // namespace cui
