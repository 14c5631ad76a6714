// A DUDO job: an element of a job array whose inputs are written straight into the tree and
// whose executor starts when the issuer commits the element's run/ flag; it reports through
// the element's status like a request.
#pragma once

#include "dudoLayoutRpc.h"

namespace dudoLayout::rpc {

class JobImpl : public InOutElement {
public:
    using Ref = Glib::RefPtr<JobImpl>;

    static Ref Create(const dudo::Ctx &ctx, const utf::string &arrayPath);
    ~JobImpl() override;

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;

    // Starts the job: run/ alone in a commit of its own.
    void Invoke();
    // Ends the job once: the watcher goes, the element is unset, completed is emitted.
    using Element::Completed;

    sigc::signal<void, Ref, int> mProgressSignal;
    sigc::signal<void, Ref> mDoneSignal;
    sigc::signal<void, Ref> mInvokedSignal;
    sigc::signal<void, Ref> mCompletedSignal;

private:
    JobImpl(const dudo::Ctx &ctx, const utf::string &arrayPath);
    void ReportStatus() override;
    void Release() override;
    void EmitCompleted() override;
};

// The issuer's handle on a job.
class Job : public Handle<JobImpl> {
public:
    using Handle::Handle;
};

}  // namespace dudoLayout::rpc
