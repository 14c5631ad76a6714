/*
 * Starts a job and turns its status changes into signals. The constructor makes the element and
 * points its inputs and results at it, and Invoke commits the run/ flag. From then on ReportStatus
 * reads each status change and emits progress or done, or throws, which the base class turns into
 * an error followed by completion. Completion unsets the element and emits the signal on which the
 * manager drops its reference.
 */
#include "dudoLayoutJob.h"

#include "log.h"

namespace dudoLayout::rpc {

JobImpl::Ref JobImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath)
{
    return Ref(new JobImpl(ctx, arrayPath));
}

JobImpl::JobImpl(const dudo::Ctx &ctx, const utf::string &arrayPath)
    : InOutElement("dudoLayout::rpc::JobImpl", ctx, arrayPath)
{
    FindInOut(mPath);
}

JobImpl::~JobImpl() = default;

sigc::connection JobImpl::ConnectDone(const cui::DoneSlot &done)
{
    return mDoneSignal.connect(sigc::hide(done));
}

sigc::connection JobImpl::ConnectProgress(const cui::ProgressSlot &progress)
{
    return mProgressSignal.connect(
        [progress](const Ref &, int percent) { progress(percent, utf::string()); });
}

void JobImpl::Invoke()
{
    // Watching starts before run/ is committed, so that a quick executor's first status is not
    // missed.
    WatchStatus();
    mInCtx->BeginTransaction();
    mInCtx->Set(mPath + "run/", true);
    Ref self = dudo::RefFromThis(this);
    // Emitted before the commit, so that the manager already holds the job when a status or a
    // commit error ends it.
    mInvokedSignal.emit(self);
    mInCtx->EndTransaction(true, sigc::mem_fun(*this, &JobImpl::Fail), sigc::slot<void>());
}

void JobImpl::ReportStatus()
{
    switch (ReadProgressWord(mOutCtx, mPath + "status/")) {
        case ProgressWord::Progress: {
            int percent = 0;
            if (ReadProgress([&] { percent = mOutCtx->Get(mPath + "status/progress/"); })) {
                mProgressSignal.emit(dudo::RefFromThis(this), percent);
            }
            break;
        }
        case ProgressWord::Done:
            mDoneSignal.emit(dudo::RefFromThis(this));
            Completed();
            break;
        case ProgressWord::Canceled:
            // Thrown to the guard around ReportStatus, which passes it to Fail: a cancelled job
            // ends with error -48 and then its completion.
            dudo::ThrowError(dudo::Error(kCancelled));
        case ProgressWord::Error:
            dudo::ThrowError(dudo::Error(utf::string(mOutCtx->Get(mPath + "status/error/text/"))));
        case ProgressWord::Unset:
            Log("dudoLayout::rpc::JobImpl::OnDudoStatus: status unset\n");
            dudo::ThrowError(dudo::Error(kCancelled));
    }
}

void JobImpl::Release()
{
    UnsetQuietly([this] { mInCtx->Unset(mPath); }, kGoneCodes,
                 "dudoLayout::rpc::JobImpl::Completed: unset of %s failed: %d %s\n", mPath);
}

void JobImpl::EmitCompleted()
{
    mCompletedSignal.emit(dudo::RefFromThis(this));
}

}  // namespace dudoLayout::rpc
