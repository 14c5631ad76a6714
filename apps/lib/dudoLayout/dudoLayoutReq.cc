/*
 * Submits a request by writing its path into the shared new/ slot in the transaction that also
 * carries its arguments. That transaction is opened by the constructor and stays open until
 * Invoke, so arguments must be written through In before then. If the slot is taken, or the commit
 * loses to another claim, the object waits on a watch of the slot; once it is free, it emits the
 * retry signal and completes without having run. Otherwise the status changes drive it to done or
 * to an error.
 */
#include "dudoLayoutReq.h"

#include "log.h"

namespace dudoLayout::rpc {

namespace {

const int kSamePrincipalAndPoll = 9;
// Relative to the element, which is the current path: from "/x/req/#5/" it leads to "/x/new/".
const char kNewSlot[] = "../../new/";

}  // namespace

ReqImpl::Ref ReqImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath)
{
    return Ref(new ReqImpl(ctx, arrayPath));
}

ReqImpl::ReqImpl(const dudo::Ctx &ctx, const utf::string &arrayPath, const char *who)
    : Element(who, ctx->Clone(kSamePrincipalAndPoll))
{
    mInCtx->SetCurrentPath(mInCtx->NewArrayIndex(arrayPath));
    mPath = mInCtx->GetCurrentPath();
    mInCtx->BeginTransaction();
}

ReqImpl::~ReqImpl() = default;

sigc::connection ReqImpl::ConnectDone(const cui::DoneSlot &done)
{
    return mDoneSignal.connect(done);
}

sigc::connection ReqImpl::ConnectProgress(const cui::ProgressSlot &progress)
{
    return mProgressSignal.connect(
        [progress](const Ref &, int percent) { progress(percent, utf::string()); });
}

dudo::ProxyContext ReqImpl::In(const utf::string &name)
{
    return mInCtx[name];
}

void ReqImpl::Invoke()
{
    // Set up before the commit, so that the first status written by the owner is seen.
    WatchStatus();
    Ref self = dudo::RefFromThis(this);
    if (WaitIfBusy()) {
        if (mRetrySignal.empty()) {
            // Refused and never tracked: nothing of it may run later.
            mNewWatch.Remove(mInCtx);
            UnwatchStatus();
            dudo::ThrowError(dudo::Error(kStaleData));
        }
        // A waiting request is tracked too, since the issuer may have dropped its handle and the
        // watch must still find the object alive.
        mInvokedSignal.emit(self);
        return;
    }
    // A watch left in place would see the owner free the slot later and would take the running
    // request for a waiting one, emitting retry and completing it.
    mNewWatch.Remove(mInCtx);
    mInCtx->Set(kNewSlot, mPath);
    mInvokedSignal.emit(self);
    mInCtx->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::Fail), sigc::slot<void>());
}

bool ReqImpl::WaitIfBusy()
{
    // The watch comes before the read, so that a slot freed just after the read still wakes the
    // request. It may already be active when Retry gets here.
    if (!mNewWatch.Active()) {
        mNewWatch.Add(mInCtx, kNewSlot, sigc::mem_fun(*this, &ReqImpl::OnNewChanged));
    }
    if (utf::string(mInCtx->Get(kNewSlot)).empty()) {
        return false;
    }
    mInCtx->EndTransaction(false, sigc::slot<void, const dudo::Error &>(), sigc::slot<void>());
    return true;
}

void ReqImpl::ReportStatus()
{
    switch (ReadProgressWord(mOutCtx, "status/")) {
        case ProgressWord::Progress: {
            int percent = 0;
            if (ReadProgress([&] { percent = mOutCtx->Get("status/progress/"); })) {
                mProgressSignal.emit(dudo::RefFromThis(this), percent);
            }
            break;
        }
        case ProgressWord::Done:
            mDoneSignal.emit();
            Completed();
            break;
        case ProgressWord::Canceled:
            dudo::ThrowError(dudo::Error(kCancelled));
        case ProgressWord::Error:
            dudo::ThrowError(dudo::Error(utf::string(mOutCtx->Get("status/error/text/"))));
        case ProgressWord::Unset:
            Log("dudoLayout::rpc::ReqImpl::OnDudoStatus: status unset\n");
            dudo::ThrowError(dudo::Error(kCancelled));
    }
}

void ReqImpl::OnNewChanged()
{
    Guarded([this] { RetryIfFree(); });
}

void ReqImpl::RetryIfFree()
{
    // The slot changed but is still claimed, so the watch stays and the wait goes on.
    if (!utf::string(mInCtx->Get(kNewSlot)).empty()) {
        return;
    }
    mNewWatch.Remove(mInCtx);
    // The issuer makes a fresh request in answer to this signal; this object only completes.
    mRetrySignal.emit();
    Completed();
}

void ReqImpl::Fail(const dudo::Error &e)
{
    // Code -20 on the commit means that another requester claimed the slot first. With a retry
    // listener the request waits for its turn; without one, or with any other code, it fails.
    if (mCompletion.Done() || e.GetCode() != kStaleData || mRetrySignal.empty()) {
        Element::Fail(e);
        return;
    }
    Ref self = dudo::RefFromThis(this);
    try {
        Retry();
    } catch (const dudo::Error &retryError) {
        Element::Fail(retryError);
    }
}

void ReqImpl::Retry()
{
    mInCtx->BeginTransaction();
    if (WaitIfBusy()) {
        return;
    }
    // Nothing is claimed here: the unset makes the commit a test of whether the slot is still
    // free.
    mInCtx->Unset(kNewSlot);
    // A commit that goes through leaves the slot free: the retry need not wait for a change.
    mInCtx->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::OnRetryCommitError),
                           sigc::mem_fun(*this, &ReqImpl::OnNewChanged));
}

void ReqImpl::OnRetryCommitError(const dudo::Error &e)
{
    // Claimed by somebody else again: wait for the slot to be freed.
    if (e.GetCode() == kStaleData || mCompletion.Done()) {
        return;
    }
    mErrorSignal.emit(e);
    Completed();
}

void ReqImpl::Release()
{
    // A waiting request freed later must not complete again.
    mNewWatch.Remove(mInCtx);
    UnsetQuietly(
        [this] {
            // A request whose transaction was dropped has no element in the tree, so there may be
            // nothing to unset.
            if (mInCtx->IsSet("")) {
                mInCtx->Unset("");
            }
        },
        kGoneCodes, "dudoLayout::rpc::ReqImpl::Completed: unset of %s failed: %d %s\n", mPath);
}

void ReqImpl::EmitCompleted()
{
    mCompletedSignal.emit(dudo::RefFromThis(this));
}

}  // namespace dudoLayout::rpc
