// The background jobs a VM process runs, each a progress. This form keeps the list and its
// signal; the mean percentage and the texts come with the background-job model.
#pragma once

#include <sigc++/sigc++.h>

#include <list>

#include "cuiProgress.h"

namespace cui {

class VMBackgroundJobMgr : public sigc::trackable {
public:
    virtual ~VMBackgroundJobMgr() = default;

    // A job's percentage or text changed, or a job left the list.
    sigc::signal<void> jobsChanged;

protected:
    std::list<Glib::RefPtr<progress::Progress>> mJobs;
};

}  // namespace cui
