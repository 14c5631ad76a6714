#include "dudoLayoutCmd.h"

#include "cuiErrorSlots.h"
#include "log.h"
#include "vm_assert.h"

namespace dudoLayout::rpc {

namespace {

const char kWho[] = "dudoLayout::rpc::CmdImpl";

// Same principal and poll registration; the second clone also takes callbacks and path.
const int kInClone = 9;
const int kOutClone = 15;

}  // namespace

CmdImpl::Ref CmdImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath,
                             const utf::string &op)
{
    return Ref(new CmdImpl(ctx, arrayPath, op));
}

CmdImpl::CmdImpl(const dudo::Ctx &ctx, const utf::string &arrayPath, const utf::string &op)
    : mInCtx(ctx->Clone(kInClone)), mOutCtx(mInCtx->Clone(kOutClone))
{
    mPath = mInCtx->GetAbsPath(mInCtx->NewArrayIndex(arrayPath));
    utf::string opPath = mPath + "op/" + op + "/";
    if (mInCtx->IsDeclared(opPath + "in/")) {
        mHasIn = true;
        mInCtx->SetCurrentPath(opPath + "in/");
    }
    if (mOutCtx->IsDeclared(opPath + "out/")) {
        mHasOut = true;
        mOutCtx->SetCurrentPath(opPath + "out/");
    }
    mInCtx->BeginTransaction();
    mInCtx->Set(mPath + "op/", op);
}

CmdImpl::~CmdImpl() = default;

sigc::connection CmdImpl::ConnectDone(const cui::DoneSlot &done)
{
    return mDoneSignal.connect(sigc::hide(done));
}

sigc::connection CmdImpl::ConnectAbort(const cui::AbortSlot &abort)
{
    return mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
}

sigc::connection CmdImpl::ConnectProgress(const cui::ProgressSlot &progress)
{
    return mProgressSignal.connect(
        [progress](const Ref &, int percent, const utf::string &message) {
            progress(percent, message);
        });
}

bool CmdImpl::Cancel()
{
    mInCtx->Set(mPath + "cancel/", true);
    return true;
}

bool CmdImpl::CanCancel()
{
    return mOutCtx->Get(mPath + "allowCancel/");
}

dudo::ProxyContext CmdImpl::In(const utf::string &name)
{
    if (!mHasIn) {
        dudo::ThrowError(dudo::Error(kInvalidPath));
    }
    return mInCtx[name];
}

dudo::ProxyContext CmdImpl::Out(const utf::string &name)
{
    if (!mHasOut) {
        dudo::ThrowError(dudo::Error(kInvalidPath));
    }
    return mOutCtx[name];
}

void CmdImpl::CopyBetween(DudoCtxH from, DudoCtxH to, const utf::string &fromPath,
                          const utf::string &toPath)
{
    int ret = Dudo_CopyTree(from, to, fromPath.c_str(), toPath.c_str());
    if (ret < 0) {
        dudo::ThrowError(dudo::Error(ret));
    }
}

void CmdImpl::CopyTree(const utf::string &from, const utf::string &to)
{
    // The clone has no transaction: it reads what is committed.
    Glib::RefPtr<dudo::Context> committed = mInCtx->Clone(kOutClone);
    CopyBetween(committed->GetDudoCtx(), mInCtx.GetDudoCtx(), from, to);
}

void CmdImpl::CopyTreeOut(const utf::string &from, const utf::string &to)
{
    Glib::RefPtr<dudo::Context> outside = mOutCtx->Clone(kOutClone);
    CopyBetween(mOutCtx.GetDudoCtx(), outside->GetDudoCtx(), from, to);
}

void CmdImpl::Invoke()
{
    mStatusWatch.Add(mOutCtx, mPath + "status/", sigc::mem_fun(*this, &CmdImpl::OnDudoStatus));
    Ref self = dudo::RefFromThis(this);
    mInvokedSignal.emit(self);
    mInCtx->EndTransaction(true, sigc::mem_fun(*this, &CmdImpl::Fail), sigc::slot<void>());
}

void CmdImpl::OnDudoStatus()
{
    // A change delivered in the same pass as the one that completed the command.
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

void CmdImpl::ReportStatus()
{
    utf::string status = mOutCtx->Get(mPath + "status/");
    if (status == "inProgress") {
        utf::string message = mOutCtx->Get(mPath + "status/inProgress/statusMessage/");
        int percent = mOutCtx->Get(mPath + "status/inProgress/percentDone/");
        mProgressSignal.emit(dudo::RefFromThis(this), percent, message);
    } else if (status == "done") {
        mDoneSignal.emit(dudo::RefFromThis(this));
        Completed();
    } else if (status == "error") {
        int code = mOutCtx->Get(mPath + "status/error/errCode/");
        utf::string message = mOutCtx->Get(mPath + "status/error/errMsg/");
        dudo::ThrowError(dudo::Error(code, message));
    } else if (status.empty()) {
        Log("dudoLayout::rpc::CmdImpl::OnDudoStatus: status unset\n");
        dudo::ThrowError(dudo::Error(kCancelled));
    } else {
        NOT_IMPLEMENTED();
    }
}

void CmdImpl::Fail(const dudo::Error &e)
{
    if (mCompletion.Done()) {
        mCompletion.LogLateFailure(kWho, mPath, e);
        return;
    }
    Ref self = dudo::RefFromThis(this);
    mErrorSignal.emit(e);
    Completed();
}

void CmdImpl::Completed()
{
    if (!mCompletion.Begin(kWho, mPath)) {
        return;
    }
    Ref self = dudo::RefFromThis(this);
    mStatusWatch.Remove(mOutCtx);
    if (mAutoUnset) {
        UnsetQuietly([this] { mInCtx->LocalArrayUnset(mPath, true); }, {kOneOfViolated, kStaleData},
                     "dudoLayout::rpc::CmdImpl::Completed: unset of %s failed: %d %s\n", mPath);
    }
    mCompletedSignal.emit(self);
}

}  // namespace dudoLayout::rpc
