// The factory and keeper of the UI model's asynchronous DUDO operations: it makes commands,
// requests, database requests and jobs on a context of its own and holds each from Invoke
// until it completes, so that an issuer may drop its handle right after Invoke. An object
// whose element lies below a mount of a connection that closed ends as a failed one: a
// cancellation once, then its completion.
#pragma once

#include "dudoLayoutCmd.h"
#include "dudoLayoutDbReq.h"
#include "dudoLayoutJob.h"
#include "dudoLayoutReq.h"

#include <list>
#include <vector>

namespace dudoLayout::rpc {

class Mgr : public sigc::trackable {
public:
    // poll, when given, stays referenced until the manager goes.
    Mgr(const dudo::Ctx &ctx, IDudoPoll *poll);
    virtual ~Mgr();
    Mgr(const Mgr &) = delete;
    Mgr &operator=(const Mgr &) = delete;

    Cmd NewCmd(const utf::string &arrayPath, const utf::string &op);
    Req NewReq(const utf::string &arrayPath);
    Req NewDbReq(const utf::string &arrayPath);
    Job NewJob(const utf::string &arrayPath);
    // The poll interface with a reference for the caller, or null.
    IDudoPoll *GetPoll();
    // Commands invoked and not yet completed.
    size_t GetPendingCmdCount() const { return mCmds.size(); }

private:
    // One invoked object and the slot that drops it when it completes.
    template <class Impl>
    struct Tracked {
        Glib::RefPtr<Impl> object;
        sigc::connection removal;
    };
    template <class Impl>
    using TrackedList = std::list<Tracked<Impl>>;

    template <class Impl>
    void Track(TrackedList<Impl> &list, const Glib::RefPtr<Impl> &object,
               void (Mgr::*remove)(typename TrackedList<Impl>::iterator));
    template <class Impl>
    static void Untrack(TrackedList<Impl> &list, typename TrackedList<Impl>::iterator pos);

    void OnCmdInvoked(const CmdImpl::Ref &cmd);
    void OnReqInvoked(const ReqImpl::Ref &req);
    void OnJobInvoked(const JobImpl::Ref &job);
    void RemoveCmd(TrackedList<CmdImpl>::iterator pos);
    void RemoveReq(TrackedList<ReqImpl>::iterator pos);
    void RemoveJob(TrackedList<JobImpl>::iterator pos);
    Req Watched(const ReqImpl::Ref &req);
    // The tracked objects, in the order of the lists; each may complete while another is asked.
    std::vector<Glib::RefPtr<Element>> Pending() const;
    // A connection whose pipe closed keeps its entry and mounts, with its lastError set, and
    // nothing answers below the mounts any more.
    void OnConnectionsChanged(DudoUpdateInfo *updates);
    void AbortBelow(const std::vector<utf::string> &locals);

    dudo::Ctx mCtx;
    TrackedList<CmdImpl> mCmds;
    TrackedList<ReqImpl> mReqs;
    TrackedList<JobImpl> mJobs;
    IDudoPoll *mPoll;
    // The watch of the database's connection entries, null when it could not be made.
    dudo::Context::CallData *mConnectionsWatch = nullptr;
};

}  // namespace dudoLayout::rpc
