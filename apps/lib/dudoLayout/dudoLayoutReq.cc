#include "dudoLayoutReq.h"

#include "cuiErrorSlots.h"
#include "log.h"

namespace dudoLayout::rpc {

namespace {

const int kSamePrincipalAndPoll = 9;
const char kNewSlot[] = "../../new/";

}  // namespace

ReqImpl::Ref ReqImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath)
{
    return Ref(new ReqImpl(ctx, arrayPath));
}

ReqImpl::ReqImpl(const dudo::Ctx &ctx, const utf::string &arrayPath)
    : mCtx(ctx->Clone(kSamePrincipalAndPoll))
{
    mCtx->SetCurrentPath(mCtx->NewArrayIndex(arrayPath));
    mPath = mCtx->GetCurrentPath();
    mCtx->BeginTransaction();
}

ReqImpl::~ReqImpl() = default;

sigc::connection ReqImpl::ConnectDone(const cui::DoneSlot &done)
{
    return mDoneSignal.connect(done);
}

sigc::connection ReqImpl::ConnectAbort(const cui::AbortSlot &abort)
{
    return mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
}

sigc::connection ReqImpl::ConnectProgress(const cui::ProgressSlot &progress)
{
    return mProgressSignal.connect(
        [progress](const Ref &, int percent) { progress(percent, utf::string()); });
}

bool ReqImpl::Cancel()
{
    mCtx->Set("cancel/", true);
    return true;
}

bool ReqImpl::CanCancel()
{
    return mCtx->Get("allowCancel/");
}

dudo::ProxyContext ReqImpl::In(const utf::string &name)
{
    return mCtx[name];
}

void ReqImpl::Invoke()
{
    mStatusWatch.Add(mCtx, "status/", sigc::mem_fun(*this, &ReqImpl::OnStatusChanged));
    Ref self = dudo::RefFromThis(this);
    if (WaitIfBusy()) {
        if (mRetrySignal.empty()) {
            // Refused and never tracked: nothing of it may run later.
            mNewWatch.Remove(mCtx);
            mStatusWatch.Remove(mCtx);
            dudo::ThrowError(dudo::Error(kStaleData));
        }
        mInvokedSignal.emit(self);
        return;
    }
    mNewWatch.Remove(mCtx);
    mCtx->Set(kNewSlot, mPath);
    mInvokedSignal.emit(self);
    mCtx->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::Fail), sigc::slot<void>());
}

bool ReqImpl::WaitIfBusy()
{
    if (!mNewWatch.Active()) {
        mNewWatch.Add(mCtx, kNewSlot, sigc::mem_fun(*this, &ReqImpl::OnNewChanged));
    }
    if (utf::string(mCtx->Get(kNewSlot)).empty()) {
        return false;
    }
    mCtx->EndTransaction(false, sigc::slot<void, const dudo::Error &>(), sigc::slot<void>());
    return true;
}

void ReqImpl::Guarded(void (ReqImpl::*step)())
{
    // A change delivered in the same pass as the one that completed the request.
    if (mCompletion.Done()) {
        return;
    }
    Ref self = dudo::RefFromThis(this);
    try {
        (this->*step)();
    } catch (const dudo::Error &e) {
        Fail(e);
    }
}

void ReqImpl::OnStatusChanged()
{
    Guarded(&ReqImpl::OnDudoStatus);
}

void ReqImpl::OnDudoStatus()
{
    switch (ReadProgressWord(mCtx, "status/")) {
        case ProgressWord::Progress: {
            int percent = mCtx->Get("status/progress/");
            mProgressSignal.emit(dudo::RefFromThis(this), percent);
            break;
        }
        case ProgressWord::Done:
            mDoneSignal.emit();
            Completed();
            break;
        case ProgressWord::Canceled:
            dudo::ThrowError(dudo::Error(kCancelled));
        case ProgressWord::Error:
            dudo::ThrowError(dudo::Error(utf::string(mCtx->Get("status/error/text/"))));
        case ProgressWord::Unset:
            Log("dudoLayout::rpc::ReqImpl::OnDudoStatus: status unset\n");
            dudo::ThrowError(dudo::Error(kCancelled));
    }
}

void ReqImpl::OnNewChanged()
{
    Guarded(&ReqImpl::RetryIfFree);
}

void ReqImpl::RetryIfFree()
{
    if (!utf::string(mCtx->Get(kNewSlot)).empty()) {
        return;
    }
    mNewWatch.Remove(mCtx);
    mRetrySignal.emit();
    Completed();
}

void ReqImpl::Fail(const dudo::Error &e)
{
    if (mCompletion.Done()) {
        mCompletion.LogLateFailure(Who(), mPath, e);
        return;
    }
    Ref self = dudo::RefFromThis(this);
    if (e.GetCode() == kStaleData && !mRetrySignal.empty()) {
        try {
            Retry();
            return;
        } catch (const dudo::Error &retryError) {
            mErrorSignal.emit(retryError);
            Completed();
            return;
        }
    }
    mErrorSignal.emit(e);
    Completed();
}

void ReqImpl::Retry()
{
    mCtx->BeginTransaction();
    if (WaitIfBusy()) {
        return;
    }
    mCtx->Unset(kNewSlot);
    // A commit that goes through leaves the slot free: the retry need not wait for a change.
    mCtx->EndTransaction(true, sigc::mem_fun(*this, &ReqImpl::OnRetryCommitError),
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

void ReqImpl::Completed()
{
    if (!mCompletion.Begin(Who(), mPath)) {
        return;
    }
    Ref self = dudo::RefFromThis(this);
    mStatusWatch.Remove(mCtx);
    // A waiting request freed later must not complete again.
    mNewWatch.Remove(mCtx);
    UnsetQuietly(
        [this] {
            if (mCtx->IsSet("")) {
                mCtx->Unset("");
            }
        },
        kGoneCodes, "dudoLayout::rpc::ReqImpl::Completed: unset of %s failed: %d %s\n", mPath);
    mCompletedSignal.emit(self);
}

}  // namespace dudoLayout::rpc
