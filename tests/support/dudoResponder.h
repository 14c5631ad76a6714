// A peer database that owns the user tree, one host ("/host2/#r/") and one VM ("/vm/#r/")
// of the schema library, on its own thread and event loop, and executes the commands,
// requests and jobs issued on them as a script says. Requester databases reach it over real
// DUDO connections and mount its subtrees at the same paths; it records every commit it
// receives, with its boundaries and its sender. The default poll is set up before it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dudoCnx.h"
#include "dudolib.h"
#include "pollRegistry.h"

namespace ombrix::test {

// Runs one loop class on a thread of its own while it lives (or until Stop).
class LoopTurner {
public:
    explicit LoopTurner(PollClass pollClass);
    ~LoopTurner();
    LoopTurner(const LoopTurner &) = delete;
    LoopTurner &operator=(const LoopTurner &) = delete;
    void Stop();

private:
    std::thread mThread;
    std::atomic<bool> mStop{false};
};

class DudoResponder {
public:
    static constexpr const char *kHost = "/host2/#r/";
    static constexpr const char *kVM = "/vm/#r/";
    static constexpr const char *kUser = "/user/";
    // A value that unsets its node.
    static constexpr const char *kUnset = "\x01unset";

    // Nodes relative to the operation's element ("/..." absolute) and their values.
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Step {
        enum Kind { Write, FreeNew, AwaitCancel, Hold } kind;
        Values values;
    };

    // One commit in one transaction.
    static Step Write(Values values) { return {Step::Write, std::move(values)}; }
    // Commands.
    static Step CmdProgress(int percent, const std::string &message);
    static Step CmdDone(Values outputs = {});
    static Step CmdError(int code, const std::string &message);
    // Requests and jobs.
    static Step Progress(int percent);
    static Step Done(Values outputs = {});
    static Step Error(const std::string &text);
    static Step Canceled();
    // Database-request shapes.
    static Step DbError(int code);
    static Step UnsetStatus() { return Write({{"status", kUnset}}); }
    static Step RemoveElement() { return Write({{"", kUnset}}); }
    // Frees the request root's new/.
    static Step FreeNew() { return {Step::FreeNew, {}}; }
    // Lets the issuer cancel (allowCancel), waits for cancel/ and goes on.
    static Step AwaitCancel() { return {Step::AwaitCancel, {}}; }
    // Waits for Release.
    static Step Hold() { return {Step::Hold, {}}; }

    // One received commit: its sender's principal and "path=value" or "path unset" lines.
    struct Commit {
        std::string user;
        std::vector<std::string> changes;
    };

    DudoResponder();
    ~DudoResponder();
    DudoResponder(const DudoResponder &) = delete;
    DudoResponder &operator=(const DudoResponder &) = delete;

    // Executes the commands of a cmd/## array ("<tree>/cmd/"), the requests of a request
    // root and the jobs of a job array ("<tree>/upgradeJob/"). Scripts are set per
    // operation name, request root or job array; one stays in force until it is replaced.
    // Serving starts before the first Attach.
    void ServeCommands(const std::string &cmdArray);
    void ServeRequests(const std::string &root);
    void ServeJobs(const std::string &jobArray);
    void Script(const std::string &key, std::vector<Step> steps);
    // Lets the oldest held step go on.
    void Release();

    // The trees on a database, as the host services declare them.
    static void DeclareTrees(DudoDbH db);
    // Declares the trees on db, publishes to a new connection of it, whose side is driven
    // by poll, acting for principal, and mounts the three trees; ctx waits for the mounts.
    // The entry path.
    std::string Attach(DudoDbH db, IDudoPoll *poll, PollClass loopClass, DudoCtxH ctx,
                       const char *principal);

    std::vector<Commit> Commits();
    // The commits of one principal that touch paths starting with prefix.
    std::vector<Commit> CommitsOf(const std::string &principal, const std::string &prefix);
    // Steps whose writes the database refused, with their codes.
    std::vector<std::string> Failures();
    // Reads the responder's own database.
    std::string Get(const std::string &path);
    // A value written by the test; a request slot ("…/new") set here is the test's own claim,
    // which the responder does not serve.
    DudoRet Set(const std::string &path, const std::string &value);

private:
    struct Run;
    struct Watcher;
    void Watch(const std::string &path, uint32 flags, std::function<void(DudoUpdateInfo *)> fn);
    static void Trampoline(void *cbCtx, void *fn, DudoUpdateInfo *updates);
    void Start(const std::string &key, const std::string &element, const std::string &root);
    bool TakeOwnClaim(const std::string &element);
    void Continue(const std::shared_ptr<Run> &run);
    bool Perform(const std::shared_ptr<Run> &run, const Step &step);
    void WriteStep(const Run &run, const Step &step);
    void OnRelease();
    void Record(const char *user, DudoUpdateInfo *updates);
    static DudoRet CheckCommit(IDudoSecPolicy *policy, const char *user, uint32 *,
                               DudoUpdateInfo *updates);

    DudoDbH mDb = nullptr;
    DudoCtxH mCtx = nullptr;      // the executor, on the loop thread
    DudoCtxH mTestCtx = nullptr;  // the test's reads and writes
    IDudoPoll *mPoll = nullptr;
    struct Policy {
        IDudoSecPolicy iface;
        DudoResponder *owner;
    } mPolicy;
    std::mutex mLock;  // guards what both threads read and write below
    std::map<std::string, std::vector<Step>> mScripts;
    std::vector<Commit> mCommits;
    std::vector<std::string> mFailures;
    // Elements the test itself put in a request slot through Set: a claim, not a request to
    // serve.
    std::set<std::string> mOwnClaims;
    std::vector<std::unique_ptr<Watcher>> mWatchers;
    std::vector<std::shared_ptr<Run>> mHeld;  // loop thread only
    int mReleases = 0;
    int mReleasesSeen = 0;  // loop thread only
    std::vector<std::string> mCnxPaths;
    std::unique_ptr<LoopTurner> mLoop;
};

}  // namespace ombrix::test
