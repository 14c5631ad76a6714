#include "dudoLayoutMgr.h"

#include "log.h"

namespace dudoLayout::rpc {

namespace {

const int kSamePrincipalAndPoll = 9;

}  // namespace

Mgr::Mgr(const dudo::Ctx &ctx, IDudoPoll *poll)
    : mCtx(ctx->Clone(kSamePrincipalAndPoll)), mPoll(poll)
{
    if (mPoll != nullptr) {
        mPoll->AddRef(mPoll);
    }
}

Mgr::~Mgr()
{
    if (!mCmds.empty()) {
        Log("dudoLayout::rpc::Mgr::~Mgr: %zu cmds pending.\n", mCmds.size());
    }
    if (!mReqs.empty()) {
        Log("dudoLayout::rpc::Mgr::~Mgr: %zu reqs pending.\n", mReqs.size());
    }
    if (!mJobs.empty()) {
        Log("dudoLayout::rpc::Mgr::~Mgr: %zu jobs pending.\n", mJobs.size());
    }
    if (mPoll != nullptr) {
        mPoll->Release(mPoll);
    }
}

Cmd Mgr::NewCmd(const utf::string &arrayPath, const utf::string &op)
{
    CmdImpl::Ref cmd = CmdImpl::Create(mCtx, arrayPath, op);
    cmd->mInvokedSignal.connect(sigc::mem_fun(*this, &Mgr::OnCmdInvoked));
    return cmd;
}

Req Mgr::NewReq(const utf::string &arrayPath)
{
    return Watched(ReqImpl::Create(mCtx, arrayPath));
}

Req Mgr::NewDbReq(const utf::string &arrayPath)
{
    return Watched(DbReqImpl::Create(mCtx, arrayPath));
}

Req Mgr::Watched(const ReqImpl::Ref &req)
{
    req->mInvokedSignal.connect(sigc::mem_fun(*this, &Mgr::OnReqInvoked));
    return req;
}

Job Mgr::NewJob(const utf::string &arrayPath)
{
    JobImpl::Ref job = JobImpl::Create(mCtx, arrayPath);
    job->mInvokedSignal.connect(sigc::mem_fun(*this, &Mgr::OnJobInvoked));
    return job;
}

IDudoPoll *Mgr::GetPoll()
{
    if (mPoll != nullptr) {
        mPoll->AddRef(mPoll);
    }
    return mPoll;
}

template <class Impl>
void Mgr::Track(TrackedList<Impl> &list, const Glib::RefPtr<Impl> &object,
                void (Mgr::*remove)(typename TrackedList<Impl>::iterator))
{
    list.push_back({object, sigc::connection()});
    auto pos = std::prev(list.end());
    pos->removal =
        object->mCompletedSignal.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, remove), pos)));
}

template <class Impl>
void Mgr::Untrack(TrackedList<Impl> &list, typename TrackedList<Impl>::iterator pos)
{
    // Disconnected first, so that the entry is erased once whatever the object emits later.
    pos->removal.disconnect();
    list.erase(pos);
}

void Mgr::OnCmdInvoked(const CmdImpl::Ref &cmd)
{
    Track(mCmds, cmd, &Mgr::RemoveCmd);
}

void Mgr::OnReqInvoked(const ReqImpl::Ref &req)
{
    Track(mReqs, req, &Mgr::RemoveReq);
}

void Mgr::OnJobInvoked(const JobImpl::Ref &job)
{
    Track(mJobs, job, &Mgr::RemoveJob);
}

void Mgr::RemoveCmd(TrackedList<CmdImpl>::iterator pos)
{
    Untrack(mCmds, pos);
}

void Mgr::RemoveReq(TrackedList<ReqImpl>::iterator pos)
{
    Untrack(mReqs, pos);
}

void Mgr::RemoveJob(TrackedList<JobImpl>::iterator pos)
{
    Untrack(mJobs, pos);
}

}  // namespace dudoLayout::rpc
