// The running progresses of one owner (a VM, a host, the VM manager, the component manager),
// newest first, with a signal for each one added. A progress leaves at its first finished.
#pragma once

#include <list>
#include <map>

#include "cuiProgress.h"

namespace cui::progress {

class ProgressMgr : public sigc::trackable {
public:
    ProgressMgr();
    virtual ~ProgressMgr();
    ProgressMgr(const ProgressMgr &) = delete;
    ProgressMgr &operator=(const ProgressMgr &) = delete;

    // A progress that is done already is not kept and not announced.
    void AddProgress(const Progress::Ref &progress);
    const std::list<Progress::Ref> &GetProgresses() const { return mProgresses; }

    sigc::signal<void, Progress::Ref> progressAdded;

private:
    using Entry = std::list<Progress::Ref>::iterator;

    void OnProgressFinished(Entry entry);

    std::list<Progress::Ref> mProgresses;
    // The finished connection of each entry, keyed by the entry's element, cut at its first
    // call so that a later finished erases nothing.
    std::map<const Progress::Ref *, sigc::connection> mFinishedConnections;
};

}  // namespace cui::progress
