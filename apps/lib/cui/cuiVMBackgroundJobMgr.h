// The background jobs a VM process runs, each a progress of the VM's progress manager, shown
// as one mean percentage and one line of text.
#pragma once

#include <sigc++/sigc++.h>

#include <list>

#include "cuiProgress.h"

namespace cui {

class VM;

class VMBackgroundJobMgr : public sigc::trackable {
public:
    explicit VMBackgroundJobMgr(VM &vm);
    virtual ~VMBackgroundJobMgr();

    // -1 without jobs; otherwise the mean of the jobs' percentages, each taken as 0-100.
    int GetProgress() const;
    // The jobs' texts in list order, joined by " / "; "" without jobs.
    utf::string GetDescription(bool withPercent) const;
    // One "TEXT... N% complete" line per job.
    utf::string GetTooltip() const;

    // A job's percentage or text changed, or a job left the list.
    sigc::signal<void> mJobsChanged;

protected:
    using Job = std::list<Glib::RefPtr<progress::Progress>>::iterator;

    void OnProgressAdded(const progress::Progress::Ref &progress);
    void AddJob(const progress::Progress::Ref &progress);
    void RemoveJob(Job job);

    std::list<Glib::RefPtr<progress::Progress>> mJobs;
};

}  // namespace cui
