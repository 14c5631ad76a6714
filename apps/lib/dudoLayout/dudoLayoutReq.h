// A DUDO request: an element of a subtree's "req/#/" array, submitted by claiming the
// subtree's one request slot "new/" in the same commit as its arguments. The subtree's owner
// executes it, reports through the element's status and frees the slot. A requester that
// finds the slot taken waits for it to be freed and then asks its issuer, through the retry
// signal, for a fresh request; without a retry slot it is refused.
#pragma once

#include "dudoLayoutRpc.h"

namespace dudoLayout::rpc {

class ReqImpl : public Element {
public:
    using Ref = Glib::RefPtr<ReqImpl>;

    static Ref Create(const dudo::Ctx &ctx, const utf::string &arrayPath);
    ~ReqImpl() override;

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;

    // Any node below the element, written in the submitting transaction.
    dudo::ProxyContext In(const utf::string &name);
    // Submits the request; -20 when the slot is taken and nobody listens for a retry.
    void Invoke();

    sigc::signal<void, Ref, int> mProgressSignal;
    sigc::signal<void> mDoneSignal;
    sigc::signal<void> mRetrySignal;
    sigc::signal<void, Ref> mInvokedSignal;
    sigc::signal<void, Ref> mCompletedSignal;

protected:
    ReqImpl(const dudo::Ctx &ctx, const utf::string &arrayPath,
            const char *who = "dudoLayout::rpc::ReqImpl");
    // Reads and reports the element's status.
    void ReportStatus() override;
    void Fail(const dudo::Error &e) override;

private:
    void Release() override;
    void EmitCompleted() override;
    // Watches new/; when it is taken, drops the transaction and answers true.
    bool WaitIfBusy();
    void OnNewChanged();
    void RetryIfFree();
    void Retry();
    void OnRetryCommitError(const dudo::Error &e);

    Watch mNewWatch;
};

// The issuer's handle on a request or a database request.
class Req : public Handle<ReqImpl> {
public:
    using Handle::Handle;
};

}  // namespace dudoLayout::rpc
