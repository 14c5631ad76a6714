// A DUDO request: an element of a subtree's "req/#/" array, submitted by claiming the
// subtree's one request slot "new/" in the same commit as its arguments. The subtree's owner
// executes it, reports through the element's status and frees the slot. A requester that
// finds the slot taken waits for it to be freed and then asks its issuer, through the retry
// signal, for a fresh request; without a retry slot it is refused.
#pragma once

#include "cuiListener.h"
#include "dudoLayoutRpc.h"

namespace dudoLayout::rpc {

class ReqImpl : public dudo::Object, public cui::Listener {
public:
    using Ref = Glib::RefPtr<ReqImpl>;

    static Ref Create(const dudo::Ctx &ctx, const utf::string &arrayPath);
    ~ReqImpl() override;

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    sigc::connection ConnectAbort(const cui::AbortSlot &abort) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;
    bool Cancel() override;
    bool CanCancel() override;

    // Any node below the element, written in the submitting transaction.
    dudo::ProxyContext In(const utf::string &name);
    // Submits the request; -20 when the slot is taken and nobody listens for a retry.
    void Invoke();

    sigc::signal<void, Ref, int> mProgressSignal;
    sigc::signal<void> mDoneSignal;
    sigc::signal<void, const dudo::Error &> mErrorSignal;
    sigc::signal<void> mRetrySignal;
    sigc::signal<void, Ref> mInvokedSignal;
    sigc::signal<void, Ref> mCompletedSignal;

protected:
    ReqImpl(const dudo::Ctx &ctx, const utf::string &arrayPath);
    // Reads and reports the element's status.
    virtual void OnDudoStatus();
    void Fail(const dudo::Error &e);
    void Completed();
    const dudo::Ctx &ctx() const { return mCtx; }
    virtual const char *Who() const { return "dudoLayout::rpc::ReqImpl"; }

private:
    void OnStatusChanged();
    // Watches new/; when it is taken, drops the transaction and answers true.
    bool WaitIfBusy();
    void OnNewChanged();
    void RetryIfFree();
    void Retry();
    void OnRetryCommitError(const dudo::Error &e);
    // Runs step unless the request has completed, handing a dudo::Error it raises to Fail.
    void Guarded(void (ReqImpl::*step)());

    dudo::Ctx mCtx;
    utf::string mPath;
    Watch mStatusWatch;
    Watch mNewWatch;
    Completion mCompletion;
};

// The issuer's handle on a request or a database request.
class Req {
public:
    Req() = default;
    Req(const ReqImpl::Ref &impl) : mImpl(impl) {}

    ReqImpl *operator->() const { return mImpl.operator->(); }
    const ReqImpl::Ref &get() const { return mImpl; }
    dudo::ProxyContext In(const utf::string &name) const { return mImpl->In(name); }
    dudo::ProxyContext In(const char *name) const { return mImpl->In(utf::string(name)); }

private:
    ReqImpl::Ref mImpl;
};

}  // namespace dudoLayout::rpc
