#include "cuiVMBackgroundJobMgr.h"

#include <algorithm>

#include "cuiLazyString.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"

namespace cui {

namespace {

const LazyString kJobSep("@&!*@*@(msg.cui.vmBackgroundJobMgr.descJobSep) / ");
const LazyString kJobFormat("@&!*@*@(msg.cui.vmBackgroundJobMgr.descJobFormat)%s... %d%%");
const LazyString kTooltipJob("@&!*@*@(msg.cui.vmBackgroundJobMgr.tooltipJob)%s... %d%% complete");

// A job node may hold any number; the UI shows 0-100.
int ClampedPercent(const progress::Progress::Ref &job)
{
    return std::clamp(job->GetPercent(), 0, 100);
}

}  // namespace

VMBackgroundJobMgr::VMBackgroundJobMgr(VM &vm)
{
    vm.GetProgressMgr()->progressAdded.connect(
        sigc::mem_fun(*this, &VMBackgroundJobMgr::OnProgressAdded));
}

VMBackgroundJobMgr::~VMBackgroundJobMgr()
{
    mJobs.clear();
}

void VMBackgroundJobMgr::OnProgressAdded(const progress::Progress::Ref &progress)
{
    if (progress && progress->IsBackground()) {
        AddJob(progress);
    }
}

void VMBackgroundJobMgr::AddJob(const progress::Progress::Ref &progress)
{
    Job job = mJobs.insert(mJobs.end(), progress);
    progress->percentChanged.connect(mJobsChanged.make_slot());
    progress->textChanged.connect(mJobsChanged.make_slot());
    progress->finished.connect(
        sigc::bind(sigc::mem_fun(*this, &VMBackgroundJobMgr::RemoveJob), job));
}

void VMBackgroundJobMgr::RemoveJob(Job job)
{
    mJobs.erase(job);
    mJobsChanged.emit();
}

int VMBackgroundJobMgr::GetProgress() const
{
    if (mJobs.empty()) {
        return -1;
    }
    int64 sum = 0;
    for (const progress::Progress::Ref &job : mJobs) {
        sum += ClampedPercent(job);
    }
    return static_cast<int>(sum / static_cast<int64>(mJobs.size()));
}

utf::string VMBackgroundJobMgr::GetDescription(bool withPercent) const
{
    utf::string description;
    bool first = true;
    for (const progress::Progress::Ref &job : mJobs) {
        if (!first) {
            description += kJobSep.Get();
        }
        first = false;
        description += withPercent
                           ? Format(kJobFormat.CStr(), job->GetText().c_str(), ClampedPercent(job))
                           : job->GetText();
    }
    return description;
}

utf::string VMBackgroundJobMgr::GetTooltip() const
{
    utf::string tooltip;
    bool first = true;
    for (const progress::Progress::Ref &job : mJobs) {
        if (!first) {
            tooltip += "\n";
        }
        first = false;
        tooltip += Format(kTooltipJob.CStr(), job->GetText().c_str(), ClampedPercent(job));
    }
    return tooltip;
}

}  // namespace cui
