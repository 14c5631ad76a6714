#include "dudoLayoutJob.h"

#include "cuiErrorSlots.h"
#include "log.h"

namespace dudoLayout::rpc {

namespace {

const char kWho[] = "dudoLayout::rpc::JobImpl";
const int kInClone = 9;
const int kOutClone = 15;

}  // namespace

JobImpl::Ref JobImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath)
{
    return Ref(new JobImpl(ctx, arrayPath));
}

JobImpl::JobImpl(const dudo::Ctx &ctx, const utf::string &arrayPath)
    : mInCtx(ctx->Clone(kInClone)), mOutCtx(mInCtx->Clone(kOutClone))
{
    mPath = mInCtx->GetAbsPath(mInCtx->NewArrayIndex(arrayPath));
    if (mInCtx->IsDeclared(mPath + "in/")) {
        mHasIn = true;
        mInCtx->SetCurrentPath(mPath + "in/");
    }
    if (mOutCtx->IsDeclared(mPath + "out/")) {
        mHasOut = true;
        mOutCtx->SetCurrentPath(mPath + "out/");
    }
}

JobImpl::~JobImpl() = default;

sigc::connection JobImpl::ConnectDone(const cui::DoneSlot &done)
{
    return mDoneSignal.connect(sigc::hide(done));
}

sigc::connection JobImpl::ConnectAbort(const cui::AbortSlot &abort)
{
    return mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
}

sigc::connection JobImpl::ConnectProgress(const cui::ProgressSlot &progress)
{
    return mProgressSignal.connect(
        [progress](const Ref &, int percent) { progress(percent, utf::string()); });
}

bool JobImpl::Cancel()
{
    mInCtx->Set(mPath + "cancel/", true);
    return true;
}

bool JobImpl::CanCancel()
{
    return mOutCtx->Get(mPath + "allowCancel/");
}

dudo::ProxyContext JobImpl::In(const utf::string &name)
{
    if (!mHasIn) {
        dudo::ThrowError(dudo::Error(kInvalidPath));
    }
    return mInCtx[name];
}

dudo::ProxyContext JobImpl::Out(const utf::string &name)
{
    if (!mHasOut) {
        dudo::ThrowError(dudo::Error(kInvalidPath));
    }
    return mOutCtx[name];
}

void JobImpl::Invoke()
{
    mStatusWatch.Add(mOutCtx, mPath + "status/", sigc::mem_fun(*this, &JobImpl::OnDudoStatus));
    mInCtx->BeginTransaction();
    mInCtx->Set(mPath + "run/", true);
    Ref self = dudo::RefFromThis(this);
    mInvokedSignal.emit(self);
    mInCtx->EndTransaction(true, sigc::mem_fun(*this, &JobImpl::Fail), sigc::slot<void>());
}

void JobImpl::OnDudoStatus()
{
    if (mCompletion.Done()) {
        return;
    }
    Ref self = dudo::RefFromThis(this);
    try {
        ReportStatus();
    } catch (const dudo::Error &e) {
        Fail(e);
    }
}

void JobImpl::ReportStatus()
{
    switch (ReadProgressWord(mOutCtx, mPath + "status/")) {
        case ProgressWord::Progress: {
            int percent = mOutCtx->Get(mPath + "status/progress/");
            mProgressSignal.emit(dudo::RefFromThis(this), percent);
            break;
        }
        case ProgressWord::Done:
            mDoneSignal.emit(dudo::RefFromThis(this));
            Completed();
            break;
        case ProgressWord::Canceled:
            dudo::ThrowError(dudo::Error(kCancelled));
        case ProgressWord::Error:
            dudo::ThrowError(dudo::Error(utf::string(mOutCtx->Get(mPath + "status/error/text/"))));
        case ProgressWord::Unset:
            Log("dudoLayout::rpc::JobImpl::OnDudoStatus: status unset\n");
            dudo::ThrowError(dudo::Error(kCancelled));
    }
}

void JobImpl::Fail(const dudo::Error &e)
{
    if (mCompletion.Done()) {
        mCompletion.LogLateFailure(kWho, mPath, e);
        return;
    }
    Ref self = dudo::RefFromThis(this);
    mErrorSignal.emit(e);
    Completed();
}

void JobImpl::Completed()
{
    if (!mCompletion.Begin(kWho, mPath)) {
        return;
    }
    Ref self = dudo::RefFromThis(this);
    mStatusWatch.Remove(mOutCtx);
    UnsetQuietly([this] { mInCtx->Unset(mPath); }, kGoneCodes,
                 "dudoLayout::rpc::JobImpl::Completed: unset of %s failed: %d %s\n", mPath);
    mCompletedSignal.emit(self);
}

}  // namespace dudoLayout::rpc
