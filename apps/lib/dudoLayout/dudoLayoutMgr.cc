/*
 * Makes the RPC objects on a cloned context and keeps the invoked ones alive. Each factory method
 * connects the new object's invoked signal, which puts the object in the list of its kind; its
 * completed signal later erases that entry. Separately, a watch on the connection entries finds
 * connections that recorded an error and aborts the pending objects below their mounts. Those
 * aborts end in the same completed signal, so the lists are cleaned up along one path.
 */
#include "dudoLayoutMgr.h"

#include <string.h>

#include <string>

#include "dudoLayoutCnx.h"
#include "log.h"

namespace dudoLayout::rpc {

namespace {

const int kSamePrincipalAndPoll = 9;
const char kConnections[] = "/db/connection/";
const char kLastError[] = "lastError/";

// The entry of the connection whose close an update records ("/db/connection/#<key>/"), or
// empty.
utf::string ClosedEntry(const DudoUpdateInfo &u)
{
    std::string path = u.path != nullptr ? u.path : "";
    // For "/db/connection/#3/lastError/" key is 15, the length of the prefix, and the slash after
    // "#3" is found at 17. The rest equals "lastError/", so the first 18 characters,
    // "/db/connection/#3/", are returned. An unset, a null value or the value "0" does not count
    // as a close.
    size_t key = sizeof kConnections - 1;
    size_t slash = path.find('/', key);
    if (u.action != DUDO_ACTION_SET || u.value == nullptr || strcmp(u.value, "0") == 0 ||
        path.compare(0, key, kConnections) != 0 || slash == std::string::npos ||
        path.compare(slash + 1, std::string::npos, kLastError) != 0) {
        return utf::string();
    }
    return utf::string(path.substr(0, slash + 1).c_str());
}

}  // namespace

Mgr::Mgr(const dudo::Ctx &ctx, IDudoPoll *poll)
    : mCtx(ctx->Clone(kSamePrincipalAndPoll)), mPoll(poll)
{
    if (mPoll != nullptr) {
        mPoll->AddRef(mPoll);
    }
    try {
        mConnectionsWatch = mCtx->RegisterWithArgs(
            kConnections, sigc::mem_fun(*this, &Mgr::OnConnectionsChanged), true);
    } catch (const dudo::Error &e) {
        // Without the watch the manager still works, but pending objects are not aborted when a
        // connection closes.
        Warning("dudoLayout::rpc::Mgr: no watch of %s: %d %s\n", kConnections, e.GetCode(),
                e.what());
    }
}

Mgr::~Mgr()
{
    // Pending objects are only logged here, not aborted; the lists give up their references when
    // the members are destroyed.
    if (!mCmds.empty()) {
        Log("dudoLayout::rpc::Mgr::~Mgr: %zu cmds pending.\n", mCmds.size());
    }
    if (!mReqs.empty()) {
        Log("dudoLayout::rpc::Mgr::~Mgr: %zu reqs pending.\n", mReqs.size());
    }
    if (!mJobs.empty()) {
        Log("dudoLayout::rpc::Mgr::~Mgr: %zu jobs pending.\n", mJobs.size());
    }
    if (mConnectionsWatch != nullptr) {
        try {
            mCtx->Unregister(kConnections, mConnectionsWatch);
        } catch (const dudo::Error &e) {
            Log("dudoLayout::rpc::Mgr::~Mgr: %s stays watched: %d %s\n", kConnections, e.GetCode(),
                e.what());
        }
        mConnectionsWatch = nullptr;
    }
    if (mPoll != nullptr) {
        mPoll->Release(mPoll);
    }
}

Cmd Mgr::NewCmd(const utf::string &arrayPath, const utf::string &op)
{
    CmdImpl::Ref cmd = CmdImpl::Create(mCtx, arrayPath, op);
    // The manager takes no reference yet: an object whose handle is dropped before Invoke leaves
    // no entry behind.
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

std::vector<Glib::RefPtr<Element>> Mgr::Pending() const
{
    // A copy is returned because aborting an object erases its entry from these lists; the extra
    // references also keep the objects alive while the caller walks the copy.
    std::vector<Glib::RefPtr<Element>> pending;
    for (const Tracked<CmdImpl> &entry : mCmds) {
        pending.push_back(entry.object);
    }
    for (const Tracked<ReqImpl> &entry : mReqs) {
        pending.push_back(entry.object);
    }
    for (const Tracked<JobImpl> &entry : mJobs) {
        pending.push_back(entry.object);
    }
    return pending;
}

void Mgr::OnConnectionsChanged(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
        utf::string entry = ClosedEntry(*u);
        if (!entry.empty()) {
            AbortBelow(MountedLocals(mCtx, entry));
        }
    }
}

void Mgr::AbortBelow(const std::vector<utf::string> &locals)
{
    for (const Glib::RefPtr<Element> &object : Pending()) {
        std::string path = object->GetPath().c_str();
        for (const utf::string &local : locals) {
            std::string mount = local.c_str();
            // The closing slash keeps the match on whole path components: "/vm/1" becomes
            // "/vm/1/", which does not match "/vm/10/req/#2/". An empty mount is skipped, since as
            // a prefix it would match each path.
            if (!mount.empty() && mount.back() != '/') {
                mount += '/';
            }
            if (!mount.empty() && path.compare(0, mount.size(), mount) == 0) {
                object->Abort(dudo::Error(kCancelled));
                // One matching mount is enough; the object has been aborted and further mounts
                // have nothing to add.
                break;
            }
        }
    }
}

template <class Impl>
void Mgr::Track(TrackedList<Impl> &list, const Glib::RefPtr<Impl> &object,
                void (Mgr::*remove)(typename TrackedList<Impl>::iterator))
{
    // The entry goes in with an empty connection because the removal slot needs the entry's own
    // iterator. A std::list iterator stays valid while other entries come and go, so it can be
    // bound until the object completes.
    list.push_back({object, sigc::connection()});
    auto pos = std::prev(list.end());
    // The emitted reference is hidden and pos is bound in its place, so remove is called with the
    // position alone.
    pos->removal =
        object->mCompletedSignal.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, remove), pos)));
}

template <class Impl>
void Mgr::Untrack(TrackedList<Impl> &list, typename TrackedList<Impl>::iterator pos)
{
    // Disconnected first, so that the entry is erased once whatever the object emits later.
    pos->removal.disconnect();
    // This may drop the last outside reference while the object is still emitting;
    // Element::Completed holds one of its own until the emission returns.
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
