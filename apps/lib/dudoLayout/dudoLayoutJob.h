// A DUDO job: an element of a job array whose inputs are written straight into the tree and
// whose executor starts when the issuer commits the element's run/ flag; it reports through
// the element's status like a request.
#pragma once

#include "cuiListener.h"
#include "dudoLayoutRpc.h"

namespace dudoLayout::rpc {

class JobImpl : public dudo::Object, public cui::Listener {
public:
    using Ref = Glib::RefPtr<JobImpl>;

    static Ref Create(const dudo::Ctx &ctx, const utf::string &arrayPath);
    ~JobImpl() override;

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    sigc::connection ConnectAbort(const cui::AbortSlot &abort) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;
    bool Cancel() override;
    bool CanCancel() override;

    // Nodes below in/ (written at once) and out/; -16 when the job declares none.
    dudo::ProxyContext In(const utf::string &name);
    dudo::ProxyContext Out(const utf::string &name);
    // Starts the job: run/ alone in a commit of its own.
    void Invoke();
    // Ends the job once: the watcher goes, the element is unset, completed is emitted.
    void Completed();
    const utf::string &GetPath() const { return mPath; }

    sigc::signal<void, Ref, int> mProgressSignal;
    sigc::signal<void, Ref> mDoneSignal;
    sigc::signal<void, const dudo::Error &> mErrorSignal;
    sigc::signal<void, Ref> mInvokedSignal;
    sigc::signal<void, Ref> mCompletedSignal;

private:
    JobImpl(const dudo::Ctx &ctx, const utf::string &arrayPath);
    void OnDudoStatus();
    void ReportStatus();
    void Fail(const dudo::Error &e);

    dudo::Ctx mInCtx;
    dudo::Ctx mOutCtx;
    utf::string mPath;
    bool mHasIn = false;
    bool mHasOut = false;
    Watch mStatusWatch;
    Completion mCompletion;
};

// The issuer's handle on a job.
class Job {
public:
    Job() = default;
    Job(const JobImpl::Ref &impl) : mImpl(impl) {}

    JobImpl *operator->() const { return mImpl.operator->(); }
    const JobImpl::Ref &get() const { return mImpl; }
    dudo::ProxyContext In(const utf::string &name) const { return mImpl->In(name); }
    dudo::ProxyContext In(const char *name) const { return mImpl->In(utf::string(name)); }
    dudo::ProxyContext Out(const utf::string &name) const { return mImpl->Out(name); }
    dudo::ProxyContext Out(const char *name) const { return mImpl->Out(utf::string(name)); }

private:
    JobImpl::Ref mImpl;
};

}  // namespace dudoLayout::rpc
