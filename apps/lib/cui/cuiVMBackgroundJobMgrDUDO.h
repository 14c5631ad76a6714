// The background jobs of a VM of the local host services: every new "rux/backgroundJob/#/"
// element becomes a progress handed to the VM's progress manager.
#pragma once

#include <map>

#include "cuiVMBackgroundJobMgr.h"
#include "cuiWeakPtr.h"
#include "dudoProxy.h"

namespace cui {

namespace progress {
class ProgressMgr;
}

class VMBackgroundJobMgrDUDO : public VMBackgroundJobMgr {
public:
    explicit VMBackgroundJobMgrDUDO(VM &vm);
    ~VMBackgroundJobMgrDUDO() override;

private:
    void OnJobsChanged();
    void ForgetJob(const utf::string &relPath);

    dudo::Ctx mCtx;
    WeakPtr<progress::ProgressMgr> mProgressMgr;
    // Keyed by the element's path relative to the VM.
    std::map<utf::string, progress::Progress::Ref> mKnownJobs;
};

}  // namespace cui
