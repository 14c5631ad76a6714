// The background jobs of a VM of the local host services, from its "rux/backgroundJob/#/"
// nodes. This form holds the VM's context; watching the job nodes comes with the
// background-job model.
#pragma once

#include "cuiVMBackgroundJobMgr.h"
#include "dudoProxy.h"

namespace cui {

class VM;

class VMBackgroundJobMgrDUDO : public VMBackgroundJobMgr {
public:
    explicit VMBackgroundJobMgrDUDO(VM &vm);
    ~VMBackgroundJobMgrDUDO() override;

private:
    dudo::Ctx mCtx;
};

}  // namespace cui
