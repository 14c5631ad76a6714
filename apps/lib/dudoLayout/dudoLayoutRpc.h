// What the RPC objects share: the DUDO codes they act on, the status words of requests and
// jobs, the quiet unset of a finished element, the guard that lets an object complete once,
// the element base of commands, requests and jobs and the issuer's handle on them.
#pragma once

#include "cuiListener.h"
#include "dudoObject.h"
#include "dudoProxy.h"

#include <functional>
#include <initializer_list>

namespace dudoLayout::rpc {

enum : int {
    kPipeBroken = -14,
    kInvalidPath = -16,
    kOneOfViolated = -19,
    kStaleData = -20,
    kPipeWriteFailed = -31,
    kPipeReadFailed = -32,
    kCancelled = -48,
};

// The words a request's or a job's status takes.
enum class ProgressWord { Progress, Done, Canceled, Error, Unset };

// Reads the status node; a word the schema's one-of excludes stops the process.
ProgressWord ReadProgressWord(const dudo::Ctx &ctx, const utf::string &statusPath);

// The codes that a request or a job ignores when its element cannot be unset: the peer or
// the element is gone.
inline constexpr std::initializer_list<int> kGoneCodes = {kPipeReadFailed, kPipeWriteFailed,
                                                          kStaleData, kOneOfViolated, kPipeBroken};

// Runs unset; a dudo::Error with an ignored code is dropped, any other is logged with
// warning (path, code, text) and dropped.
void UnsetQuietly(const std::function<void()> &unset, std::initializer_list<int> ignored,
                  const char *warning, const utf::string &path);

// Whether an object has completed, so that a repeated completion, or a failure reported
// after it, only logs.
class Completion {
public:
    // True the first time; later calls log "<who>: <path> has completed already".
    bool Begin(const char *who, const utf::string &path);
    bool Done() const { return mDone; }
    // Logs a failure that arrived after the completion.
    void LogLateFailure(const char *who, const utf::string &path, const dudo::Error &e) const;

private:
    bool mDone = false;
};

// A registration of one watcher, removed at most once.
class Watch {
public:
    void Add(const dudo::Ctx &ctx, utf::string path, sigc::slot<void> slot);
    void Remove(const dudo::Ctx &ctx);
    bool Active() const { return mData != nullptr; }
    // The watched path, kept after Remove.
    const utf::string &Path() const { return mPath; }

private:
    utf::string mPath;
    dudo::Context::CallData *mData = nullptr;
};

// An element that another party executes and reports on through its status/ node: it is
// watched from Invoke, completes at most once and is cancelled through its cancel/ node.
class Element : public dudo::Object, public cui::Listener {
public:
    ~Element() override;

    sigc::connection ConnectAbort(const cui::AbortSlot &abort) override;
    bool Cancel() override;
    bool CanCancel() override;
    const utf::string &GetPath() const { return mPath; }

    // Ends a pending object whose other party is gone as a failed one ends: the error, then
    // the completion. Nothing happens once it has completed.
    void Abort(const dudo::Error &e);

    sigc::signal<void, const dudo::Error &> mErrorSignal;

protected:
    // who names the kind in log lines; ctx both writes and reads the element until a kind
    // gives mOutCtx a context of its own.
    Element(const char *who, const dudo::Ctx &ctx);

    // Watches the status node and the element itself: an element removed before any status
    // was written changes no status node.
    void WatchStatus();
    void UnwatchStatus();
    // The status node, from WatchStatus on.
    const utf::string &StatusPath() const { return mStatusWatch.Path(); }
    // Reads the status and reports it; a dudo::Error it raises fails the object.
    virtual void ReportStatus() = 0;
    // Runs step unless the object has completed, handing a dudo::Error it raises to Fail.
    void Guarded(const std::function<void()> &step);
    // Runs the read of a progress status's details. The status may switch to another branch
    // between its word and its details when another thread writes the database; that read
    // is dropped (false), since the switch reports itself through the status watch.
    static bool ReadProgress(const std::function<void()> &read);
    // Emits the error and completes; after the completion it only logs.
    virtual void Fail(const dudo::Error &e);
    // Ends the object once: the status watcher goes, Release runs, EmitCompleted follows.
    void Completed();
    // Gives the element up (unsets it) when the object completes.
    virtual void Release() = 0;
    virtual void EmitCompleted() = 0;
    const char *Who() const { return mWho; }

    // mInCtx writes (the issuer's transaction), mOutCtx reads and watches.
    dudo::Ctx mInCtx;
    dudo::Ctx mOutCtx;
    utf::string mPath;
    // The node below mPath whose unset shows the element gone.
    utf::string mPresenceNode;
    Completion mCompletion;

private:
    void OnStatusChanged();
    void OnElementChanged();

    const char *mWho;
    Watch mStatusWatch;
    Watch mElementWatch;
};

// An element whose inputs and results lie below an in/ and an out/ node: the inputs are
// written, and the status watched and read, through one clone of the issuer's context; the
// results are read through a second one, made when they are first asked for.
class InOutElement : public Element {
public:
    // Nodes below in/ and out/; -16 when the element declares none.
    dudo::ProxyContext In(const utf::string &name);
    dudo::ProxyContext Out(const utf::string &name);
    // The context that writes the inputs, in the issuer's transaction until Invoke; its
    // current path is the in/ node. Its own changes reach no watch registered on it.
    const dudo::Ctx &GetInCtx() const { return mInCtx; }
    // The context that reads the results; its current path is the out/ node when there is one.
    const dudo::Ctx &GetOutCtx() const;

protected:
    // Makes the element in arrayPath.
    InOutElement(const char *who, const dudo::Ctx &ctx, const utf::string &arrayPath);
    // Points In and Out at base's in/ and out/ where the schema declares them.
    void FindInOut(const utf::string &base);

    // The second clone also takes callbacks and path.
    static const int kOutClone = 15;

private:
    bool mHasIn = false;
    // base's out/, until the results' context is made.
    mutable utf::string mOutBase;
    mutable bool mHasOut = false;
    mutable dudo::Ctx mResultsCtx;
};

// The issuer's handle on an RPC object.
template <class Impl>
class Handle {
public:
    Handle() = default;
    Handle(const typename Impl::Ref &impl) : mImpl(impl) {}

    Impl *operator->() const { return mImpl.operator->(); }
    const typename Impl::Ref &get() const { return mImpl; }
    dudo::ProxyContext In(const utf::string &name) const { return mImpl->In(name); }
    dudo::ProxyContext In(const char *name) const { return mImpl->In(utf::string(name)); }
    dudo::ProxyContext Out(const utf::string &name) const { return mImpl->Out(name); }
    dudo::ProxyContext Out(const char *name) const { return mImpl->Out(utf::string(name)); }

private:
    typename Impl::Ref mImpl;
};

}  // namespace dudoLayout::rpc
