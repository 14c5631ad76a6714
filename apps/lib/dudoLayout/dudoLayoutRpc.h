// What the RPC objects share: the DUDO codes they act on, the status words of requests and
// jobs, the quiet unset of a finished element and the guard that lets an object complete once.
#pragma once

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
    void Add(const dudo::Ctx &ctx, const utf::string &path, const sigc::slot<void> &slot);
    void Remove(const dudo::Ctx &ctx);
    bool Active() const { return mData != nullptr; }

private:
    utf::string mPath;
    dudo::Context::CallData *mData = nullptr;
};

}  // namespace dudoLayout::rpc
