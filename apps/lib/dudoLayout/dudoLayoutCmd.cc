#include "dudoLayoutCmd.h"

#include "log.h"
#include "vm_assert.h"

namespace dudoLayout::rpc {

namespace {

const char kWho[] = "dudoLayout::rpc::CmdImpl";

}  // namespace

CmdImpl::Ref CmdImpl::Create(const dudo::Ctx &ctx, const utf::string &arrayPath,
                             const utf::string &op)
{
    return Ref(new CmdImpl(ctx, arrayPath, op));
}

CmdImpl::CmdImpl(const dudo::Ctx &ctx, const utf::string &arrayPath, const utf::string &op)
    : InOutElement(kWho, ctx, arrayPath)
{
    // The element of an array of this database's own stays when its owner removes it; only
    // its nodes go.
    mPresenceNode = "op/";
    utf::string opNode = mPath + mPresenceNode;
    FindInOut(opNode + op + "/");
    mInCtx->BeginTransaction();
    mInCtx->Set(opNode, op);
}

CmdImpl::~CmdImpl() = default;

sigc::connection CmdImpl::ConnectDone(const cui::DoneSlot &done)
{
    return mDoneSignal.connect(sigc::hide(done));
}

sigc::connection CmdImpl::ConnectProgress(const cui::ProgressSlot &progress)
{
    return mProgressSignal.connect(
        [progress](const Ref &, int percent, const utf::string &message) {
            progress(percent, message);
        });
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
    const dudo::Ctx &results = GetOutCtx();
    Glib::RefPtr<dudo::Context> outside = results->Clone(kOutClone);
    CopyBetween(results.GetDudoCtx(), outside->GetDudoCtx(), from, to);
}

void CmdImpl::Invoke()
{
    WatchStatus();
    Ref self = dudo::RefFromThis(this);
    mInvokedSignal.emit(self);
    mInCtx->EndTransaction(true, sigc::mem_fun(*this, &CmdImpl::Fail), sigc::slot<void>());
}

void CmdImpl::ReportStatus()
{
    const utf::string &statusPath = StatusPath();
    utf::string status = mOutCtx->Get(statusPath);
    if (status == "inProgress") {
        utf::string message;
        int percent = 0;
        if (ReadProgress([&] {
                message = utf::string(mOutCtx->Get(statusPath + "inProgress/statusMessage/"));
                percent = mOutCtx->Get(statusPath + "inProgress/percentDone/");
            })) {
            mProgressSignal.emit(dudo::RefFromThis(this), percent, message);
        }
    } else if (status == "done") {
        mDoneSignal.emit(dudo::RefFromThis(this));
        Completed();
    } else if (status == "error") {
        int code = mOutCtx->Get(statusPath + "error/errCode/");
        utf::string message = mOutCtx->Get(statusPath + "error/errMsg/");
        dudo::ThrowError(dudo::Error(code, message));
    } else if (status.empty()) {
        Log("dudoLayout::rpc::CmdImpl::OnDudoStatus: status unset\n");
        dudo::ThrowError(dudo::Error(kCancelled));
    } else {
        NOT_IMPLEMENTED();
    }
}

void CmdImpl::Release()
{
    if (mAutoUnset) {
        UnsetQuietly([this] { mInCtx->LocalArrayUnset(mPath, true); }, {kOneOfViolated, kStaleData},
                     "dudoLayout::rpc::CmdImpl::Completed: unset of %s failed: %d %s\n", mPath);
    }
}

void CmdImpl::EmitCompleted()
{
    mCompletedSignal.emit(dudo::RefFromThis(this));
}

}  // namespace dudoLayout::rpc
