/*
 * Answers database operations the way a scripted peer would: watches on its own database turn new
 * commands, requests and jobs into runs, and each run writes its steps back in transactions that
 * mounted requesters see. The library enters through one trampoline, and the loop thread started
 * by the first Attach advances, parks and resumes the runs. The test thread reaches that thread
 * through fields under mLock and through a release counter kept in the database. Serving is set up
 * before Attach, while no other thread uses the executor's context. A commit hook in the security
 * policy records the changes for the test to read.
 */
#include "dudoResponder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dudoMount.h"
#include "dudoPipe_Streams.h"
#include "dudoSchemaDecl.h"
#include "dudoSchemaTable.h"
#include "hostServicesSchema.h"
#include "onPoll.h"
#include "pollDefault.h"

namespace ombrix::test {

namespace {

const PollClass kResponderLoop = POLL_CLASS_IPC;
const char kReleasePath[] = "/responder/release/";

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool EndsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Resolves "../" as well as plain names, which the watches use to climb from a node to its element
// or array. A path that cannot be joined gives "", which matches no array.
std::string Join(const std::string &base, const std::string &rel)
{
    char path[DUDO_PATH_BUF_SIZE] = "";
    return Dudo_JoinPath(base.c_str(), rel.c_str(), path) >= 0 ? path : "";
}

// Waits of a mount: 5 ms each.
void SleepingWait(uintptr_t *waitArg)
{
    usleep(5000);
    (*waitArg)--;
}

}  // namespace

// Run on the responder's database and on each requester's, so that the same paths are declared on
// both ends of a mount. Errors collect in the declaration state and are checked once at the end.
void DudoResponder::DeclareTrees(DudoDbH db)
{
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db);
    DudoSchemaTable_Declare(&decl, &hostservices::kDatabase);
    EXPECT_EQ(DUDO_S_OK, decl.ret);
}

LoopTurner::LoopTurner(PollClass pollClass)
{
    // The thread starts in the body, not in the initializer list: mStop is declared after mThread
    // and would not be initialized yet. The class is captured by value, as the argument is gone
    // once the constructor returns.
    mThread = std::thread([this, pollClass] {
        while (!mStop.load()) {
            Bool exit = FALSE;
            // The timeout bounds each turn, so a quiet loop still gets to look at mStop.
            Poll_LoopTimeout(FALSE, &exit, pollClass, 20);
        }
    });
}

LoopTurner::~LoopTurner()
{
    Stop();
}

// May be called again, as the destructor does after an explicit stop: the second call finds
// nothing to join. It must not run on the loop thread, which cannot join itself.
void LoopTurner::Stop()
{
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
}

// One operation being executed: its element, its request root and its steps.
struct DudoResponder::Run {
    // Must end in a slash, since steps append their relative names to it directly.
    std::string element;
    // Set for requests only, where the FreeNew step needs it; commands and jobs leave it empty.
    std::string root;
    // A copy of the script, so replacing the script leaves a run in progress unchanged.
    std::vector<Step> steps;
    // Moved on before the step is performed, so a parked run resumes after the step that parked
    // it.
    size_t next = 0;
    // Cleared by the first cancel; the watch on cancel/ stays registered, and a later write there
    // must not advance the run again.
    bool awaitingCancel = false;
};

// Its address is the data the library hands back with each callback, so it has to stay put until
// the executor's context is freed.
struct DudoResponder::Watcher {
    std::function<void(DudoUpdateInfo *)> fn;
};

DudoResponder::Step DudoResponder::CmdProgress(int percent, const std::string &message)
{
    // The choice first, so that its children may be set; again last, so that the status
    // watcher fires though the word stays the same.
    return Write({{"status", "inProgress"},
                  {"status/inProgress/percentDone", std::to_string(percent)},
                  {"status/inProgress/statusMessage", message},
                  {"status", "inProgress"}});
}

DudoResponder::Step DudoResponder::CmdDone(Values outputs)
{
    // The status goes after the outputs in the same transaction, so whoever reacts to "done" finds
    // them set.
    outputs.push_back({"status", "done"});
    return Write(std::move(outputs));
}

DudoResponder::Step DudoResponder::CmdError(int code, const std::string &message)
{
    return Write({{"status", "error"},
                  {"status/error/errCode", std::to_string(code)},
                  {"status/error/errMsg", message}});
}

DudoResponder::Step DudoResponder::Progress(int percent)
{
    return Write({{"status", "progress"},
                  {"status/progress", std::to_string(percent)},
                  {"status", "progress"}});
}

DudoResponder::Step DudoResponder::Done(Values outputs)
{
    outputs.push_back({"status", "done"});
    return Write(std::move(outputs));
}

DudoResponder::Step DudoResponder::Error(const std::string &text)
{
    return Write({{"status", "error"}, {"status/error/text", text}});
}

DudoResponder::Step DudoResponder::Canceled()
{
    return Write({{"status", "canceled"}});
}

DudoResponder::Step DudoResponder::DbError(int code)
{
    // The code is the value of status/error itself, whereas Error puts its text one level lower,
    // in status/error/text.
    return Write({{"status", "error"}, {"status/error", std::to_string(code)}});
}

DudoResponder::DudoResponder()
{
    mPolicy.owner = this;
    // The entries are positional. The policy is a member of the responder, so none of them counts
    // references or frees it; only the last, the commit hook, does any work.
    mPolicy.iface = {
        [](IDudoSecPolicy *p) { return p; },
        [](IDudoSecPolicy *) { return 1; },
        [](IDudoSecPolicy *, Bool) {},
        [](IDudoSecPolicy *, const char *, const char *, DudoAction, const char *, uint32 *,
           uint32 *) -> DudoRet { return DUDO_S_OK; },
        CheckCommit,
    };
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&mDb));
    DeclareTrees(mDb);
    // Never published: the test's way to wake the executor.
    DudoSchemaInfo node = {};
    EXPECT_EQ(DUDO_S_OK, DudoAddSchemaNode(mDb, "/responder/", &node));
    DudoSchemaInfo counter = {};
    counter.dataType = DUDO_TYPE_INT;
    counter.defaultValue = "0";
    EXPECT_EQ(DUDO_S_OK, DudoAddSchemaNode(mDb, kReleasePath, &counter));
    EXPECT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(mDb, &mPolicy.iface));
    // Two contexts keep the loop thread and the test thread apart, and their user names differ.
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(mDb, "responder", &mCtx));
    EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(mDb, "test", &mTestCtx));
    // Tied to the responder's loop class, which only the LoopTurner made in Attach turns.
    mPoll = DudoPoll_Alloc(PollClassSet_Singleton(kResponderLoop));
    EXPECT_EQ(DUDO_S_OK, Dudo_SetCtxParam(mCtx, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline));
    EXPECT_EQ(DUDO_S_OK, Dudo_SetCtxParam(mCtx, DUDO_P_CALLBACK_CTX, (uintptr_t)this));
    EXPECT_EQ(DUDO_S_OK, Dudo_PollRegister(mCtx, mPoll));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(mCtx, "/host2/#r/info/hostname", "server.example"));
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(mCtx, "/vm/#r/host", kHost));
    Watch(kReleasePath, DUDO_CB_LIST, [this](DudoUpdateInfo *) { OnRelease(); });
}

DudoResponder::~DudoResponder()
{
    // The loop stops first, so that no callback runs on contexts and connections being freed. The
    // watchers are members and outlive this body, and with it the context that holds their
    // addresses.
    if (mLoop != nullptr) {
        mLoop->Stop();
    }
    for (const std::string &path : mCnxPaths) {
        DudoCnx_RemoveConnection(mDb, path.c_str());
    }
    Dudo_FreeCtx(mCtx);
    Dudo_FreeCtx(mTestCtx);
    Dudo_ReleaseDb(mDb);
    mPoll->Release(mPoll);
}

void DudoResponder::Watch(const std::string &path, uint32 flags,
                          std::function<void(DudoUpdateInfo *)> fn)
{
    Watcher *w = new Watcher{std::move(fn)};
    {
        // AwaitCancel registers watches from the loop thread, so the list needs the lock.
        std::lock_guard<std::mutex> hold(mLock);
        mWatchers.emplace_back(w);
    }
    EXPECT_EQ(DUDO_S_OK, Dudo_RegisterCallback(mCtx, path.c_str(), flags, w)) << path;
}

void DudoResponder::Trampoline(void *, void *fn, DudoUpdateInfo *updates)
{
    static_cast<Watcher *>(fn)->fn(updates);
}

void DudoResponder::ServeCommands(const std::string &cmdArray)
{
    // The subtree flag reports every node below the array, hence the filter. For the array
    // "/vm/#r/cmd/", a set of "/vm/#r/cmd/#7/op/" climbs two levels back to the array and one
    // level to the element; an op/ node deeper down fails the comparison. The value of op/ is the
    // script's key.
    Watch(cmdArray, DUDO_CB_SUBTREE | DUDO_CB_LIST, [this, cmdArray](DudoUpdateInfo *updates) {
        for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
            std::string path = u->path;
            // "<array>#<key>/op/" names the operation of a new command.
            if (u->action == DUDO_ACTION_SET && u->value != NULL && EndsWith(path, "/op/") &&
                Join(path, "../../") == cmdArray) {
                Start(u->value, Join(path, "../"), "");
            }
        }
    });
}

void DudoResponder::ServeRequests(const std::string &root)
{
    std::string newPath = root + "new/";
    Watch(newPath, DUDO_CB_LIST, [this, root, newPath](DudoUpdateInfo *updates) {
        for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
            // An empty or unset slot is one being freed, not a request.
            if (u->action == DUDO_ACTION_SET && u->value != NULL && u->value[0] != '\0') {
                // The database keeps the reference relative to new/.
                std::string element = Join(newPath, u->value);
                if (!TakeOwnClaim(element)) {
                    Start(root, element, root);
                }
            }
        }
    });
}

void DudoResponder::ServeJobs(const std::string &jobArray)
{
    Watch(jobArray, DUDO_CB_SUBTREE | DUDO_CB_LIST, [this, jobArray](DudoUpdateInfo *updates) {
        for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
            std::string path = u->path;
            // Only the value "1" in an element's own run/ node starts a job; the script is looked
            // up by the array, so its jobs share one.
            if (u->action == DUDO_ACTION_SET && u->value != NULL && strcmp(u->value, "1") == 0 &&
                EndsWith(path, "/run/") && Join(path, "../../") == jobArray) {
                Start(jobArray, Join(path, "../"), "");
            }
        }
    });
}

void DudoResponder::Script(const std::string &key, std::vector<Step> steps)
{
    std::lock_guard<std::mutex> hold(mLock);
    mScripts[key] = std::move(steps);
}

void DudoResponder::Release()
{
    int n;
    {
        std::lock_guard<std::mutex> hold(mLock);
        n = ++mReleases;
    }
    // Written after the lock is dropped, because a commit can enter Record, which takes mLock. The
    // growing count makes each release a new value.
    EXPECT_EQ(DUDO_S_OK, Dudo_SetInt(mTestCtx, kReleasePath, n));
}

void DudoResponder::Start(const std::string &key, const std::string &element,
                          const std::string &root)
{
    auto run = std::make_shared<Run>();
    run->element = element;
    run->root = root;
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto it = mScripts.find(key);
        if (it == mScripts.end()) {
            // The operation then gets no answer at all; the test finds the reason in Failures.
            mFailures.push_back("no script for " + key);
            return;
        }
        run->steps = it->second;
    }
    Continue(run);
}

void DudoResponder::Continue(const std::shared_ptr<Run> &run)
{
    // Goes on until the steps run out or one has to wait; the cancel watch or OnRelease calls in
    // again later.
    while (run->next < run->steps.size()) {
        if (!Perform(run, run->steps[run->next++])) {
            return;
        }
    }
}

// False when the step waits for an event.
bool DudoResponder::Perform(const std::shared_ptr<Run> &run, const Step &step)
{
    switch (step.kind) {
        case Step::Write:
            WriteStep(*run, step);
            return true;
        case Step::FreeNew:
            WriteStep(*run, Write({{run->root + "new", kUnset}}));
            return true;
        case Step::AwaitCancel:
            run->awaitingCancel = true;
            // The watch is in place before allowCancel is written below, so a cancel sent at once
            // in reply is not missed. The lambda's shared pointer keeps the run alive while it
            // waits.
            Watch(run->element + "cancel/", DUDO_CB_LIST, [this, run](DudoUpdateInfo *updates) {
                for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
                    if (run->awaitingCancel && u->value != NULL && strcmp(u->value, "1") == 0) {
                        run->awaitingCancel = false;
                        Continue(run);
                        return;
                    }
                }
            });
            WriteStep(*run, Write({{"allowCancel", "1"}}));
            return false;
        case Step::Hold:
            mHeld.push_back(run);
            return false;
    }
    return true;
}

void DudoResponder::WriteStep(const Run &run, const Step &step)
{
    DudoRet ret = Dudo_BeginTransaction(mCtx);
    std::string failed;
    for (const auto &[rel, value] : step.values) {
        // With the element "/vm/#r/cmd/#7/", "status" becomes "/vm/#r/cmd/#7/status", "" is the
        // element itself, and a name starting with a slash is used as it stands.
        std::string path = rel.empty() ? run.element : rel[0] == '/' ? rel : run.element + rel;
        DudoRet r = value == kUnset ? Dudo_Unset(mCtx, path.c_str())
                                    : Dudo_Set(mCtx, path.c_str(), value.c_str());
        if (r < 0 && failed.empty()) {
            failed = path + " " + std::to_string(r);
        }
    }
    // One refused write makes the commit flag false for the whole step. Only the first refusal is
    // reported, as the path and its code.
    ret = ret < 0 ? ret : Dudo_EndTransaction(mCtx, failed.empty());
    if (!failed.empty() || ret < 0) {
        std::lock_guard<std::mutex> hold(mLock);
        mFailures.push_back(failed.empty() ? "commit " + std::to_string(ret) : failed);
    }
}

void DudoResponder::OnRelease()
{
    // The count is copied so that the lock is free while runs continue: their steps take it
    // themselves.
    int releases = 0;
    {
        std::lock_guard<std::mutex> hold(mLock);
        releases = mReleases;
    }
    // Each release lets the oldest run held at that time go on; none held, it is lost.
    while (mReleasesSeen < releases) {
        mReleasesSeen++;
        if (mHeld.empty()) {
            continue;
        }
        std::shared_ptr<Run> run = mHeld.front();
        // Taken off the list before it continues, since its next step may be another Hold that
        // appends it again. With two releases pending, a run with two holds passes both in this
        // one call.
        mHeld.erase(mHeld.begin());
        Continue(run);
    }
}

DudoRet DudoResponder::CheckCommit(IDudoSecPolicy *policy, const char *user, uint32 *,
                                   DudoUpdateInfo *updates)
{
    // The cast holds only while iface is the first member of Policy.
    reinterpret_cast<Policy *>(policy)->owner->Record(user, updates);
    return DUDO_S_OK;
}

void DudoResponder::Record(const char *user, DudoUpdateInfo *updates)
{
    // One call makes one Commit, which keeps the transaction's boundaries. Changes read
    // "/vm/#r/host=x" or "/vm/#r/host unset"; a null value leaves nothing after the equals sign.
    Commit commit{user != NULL ? user : ""};
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        std::string path = u->path != NULL ? u->path : "";
        commit.changes.push_back(u->action == DUDO_ACTION_UNSET
                                     ? path + " unset"
                                     : path + "=" + (u->value != NULL ? u->value : ""));
    }
    std::lock_guard<std::mutex> hold(mLock);
    mCommits.push_back(std::move(commit));
}

std::string DudoResponder::Attach(DudoDbH db, IDudoPoll *poll, PollClass loopClass, DudoCtxH ctx,
                                  const char *principal)
{
    DeclareTrees(db);
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    IDudoPipe *pipes[2];
    for (int i = 0; i < 2; i++) {
        // Non-blocking, so that neither loop stalls on a read or write of its socket.
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        pipes[i] = DudoPipe_AllocOnStreams(fds[i], FALSE);
        // This reference keeps each pipe valid until both connections are made; it is given back
        // below.
        pipes[i]->AddRef(pipes[i]);
    }
    char pubPath[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_OK, Dudo_AddPipeCnxEx(mDb, DUDO_CNX_PUB, pipes[1], mPoll, principal, pubPath));
    mCnxPaths.push_back(pubPath);
    // Further attachments share the one loop.
    if (mLoop == nullptr) {
        mLoop = std::make_unique<LoopTurner>(kResponderLoop);
    }
    char subPath[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_S_OK, Dudo_AddPipeCnx(db, DUDO_CNX_SUB, pipes[0], poll, subPath));
    for (IDudoPipe *pipe : pipes) {
        pipe->Release(pipe);
    }
    // The requester's loop answers its own side of the mount requests meanwhile.
    LoopTurner requesterLoop(loopClass);
    uintptr_t oldWait = 0;
    // The context's own wait function is saved here and put back after the mounts.
    Dudo_GetCtxParam(ctx, DUDO_P_WAIT_CB_FN, &oldWait);
    Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)SleepingWait);
    for (const char *tree : {kUser, kHost, kVM}) {
        EXPECT_EQ(DUDO_S_OK, DudoMnt_Mount(ctx, subPath, tree, tree, 4000)) << tree;
    }
    Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, oldWait);
    Dudo_SetCurrentPath(ctx, "/");
    return subPath;
}

std::vector<DudoResponder::Commit> DudoResponder::Commits()
{
    // Returns a copy, which the caller can walk while the loop thread adds commits.
    std::lock_guard<std::mutex> hold(mLock);
    return mCommits;
}

std::vector<DudoResponder::Commit> DudoResponder::CommitsOf(const std::string &principal,
                                                            const std::string &prefix)
{
    std::vector<Commit> found;
    for (const Commit &c : Commits()) {
        bool touches = false;
        for (const std::string &change : c.changes) {
            // Compares text from the start of the line, so "/vm/#r/cmd/" matches
            // "/vm/#r/cmd/#7/op/=start". A commit that matches is returned whole, with its other
            // changes.
            touches |= change.compare(0, prefix.size(), prefix) == 0;
        }
        if (c.user == principal && touches) {
            found.push_back(c);
        }
    }
    return found;
}

std::vector<std::string> DudoResponder::Failures()
{
    std::lock_guard<std::mutex> hold(mLock);
    return mFailures;
}

std::string DudoResponder::Get(const std::string &path)
{
    char *value = NULL;
    DudoRet ret = Dudo_AllocGet(mTestCtx, NULL, path.c_str(), &value);
    if (ret < 0) {
        return "<error " + std::to_string(ret) + ">";
    }
    // An unset node reads "<unset>", which keeps it apart from one set to an empty string.
    std::string text = value == NULL ? "<unset>" : value;
    free(value);
    return text;
}

bool DudoResponder::TakeOwnClaim(const std::string &element)
{
    std::lock_guard<std::mutex> hold(mLock);
    // Erasing uses the claim up, so the same element put in the slot later by a requester is
    // served.
    return mOwnClaims.erase(element) > 0;
}

DudoRet DudoResponder::Set(const std::string &path, const std::string &value)
{
    if (value != kUnset && !value.empty() && EndsWith(path, "/new")) {
        std::lock_guard<std::mutex> hold(mLock);
        // Noted before the write, since the loop thread may see the slot filled before Dudo_Set
        // returns. The path ends in "/new" without a slash; adding one here gives the same element
        // string that ServeRequests builds and looks up.
        mOwnClaims.insert(Join(path + "/", value));
    }
    return value == kUnset ? Dudo_Unset(mTestCtx, path.c_str())
                           : Dudo_Set(mTestCtx, path.c_str(), value.c_str());
}

}  // namespace ombrix::test
