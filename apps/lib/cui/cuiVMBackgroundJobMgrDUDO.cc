/*
 * Turns the job elements under the VM's "rux/backgroundJob/" path into progresses and hands them
 * to the VM's progress manager. The constructor and the callback registered on that path both run
 * OnJobsChanged, which skips the paths held in mKnownJobs. A job's finished signal leads to
 * ForgetJob, which frees the path so that a later job there is picked up.
 */
#include "cuiVMBackgroundJobMgrDUDO.h"

#include "cuiGlobal.h"
#include "cuiProgressMgr.h"
#include "cuiProgressVMBackgroundJobDUDO.h"
#include "cuiVM.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "log.h"

namespace cui {

VMBackgroundJobMgrDUDO::VMBackgroundJobMgrDUDO(VM &vm)
    : VMBackgroundJobMgr(vm), mCtx(NewCtx()), mProgressMgr(vm.GetProgressMgr())
{
    mCtx->SetCurrentPath(vm.GetDUDOPath());
    mCtx["rux/backgroundJob/"].Register(
        sigc::mem_fun(*this, &VMBackgroundJobMgrDUDO::OnJobsChanged), true);
    // Picks up the jobs that are already there, without waiting for a change.
    OnJobsChanged();
}

VMBackgroundJobMgrDUDO::~VMBackgroundJobMgrDUDO()
{
    mKnownJobs.clear();
    mProgressMgr.Reset();
}

void VMBackgroundJobMgrDUDO::OnJobsChanged()
{
    try {
        for (dudo::ChildIterator it = mCtx["rux/backgroundJob/#/"].Iterate();
             it.IsValid() && mProgressMgr; ++it) {
            utf::string rel = *it;
            if (mKnownJobs.count(rel) != 0) {
                continue;
            }
            utf::string abs = mCtx->GetAbsPath(rel);
            if (abs.empty() || abs[abs.length() - 1] != '/') {
                abs += "/";
            }
            progress::Progress::Ref job(new progress::ProgressVMBackgroundJobDUDO(abs));
            if (job->IsDone()) {
                // Gone again already: keeping its path would hide a job that comes back there.
                continue;
            }
            job->finished.connect(
                sigc::bind(sigc::mem_fun(*this, &VMBackgroundJobMgrDUDO::ForgetJob), rel));
            // Recorded before AddProgress, so that a pass started from within that call would skip
            // this job.
            mKnownJobs[rel] = job;
            mProgressMgr.Get()->AddProgress(job);
        }
    } catch (const dudo::Error &e) {
        Warning("VMBackgroundJobMgrDUDO: cannot read the background jobs: %s\n", e.what());
    }
}

void VMBackgroundJobMgrDUDO::ForgetJob(const utf::string &relPath)
{
    mKnownJobs.erase(relPath);
}

}  // namespace cui
