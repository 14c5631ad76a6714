#include "dudoLayoutRpc.h"

#include "log.h"
#include "vm_assert.h"

namespace dudoLayout::rpc {

ProgressWord ReadProgressWord(const dudo::Ctx &ctx, const utf::string &statusPath)
{
    utf::string word = ctx->Get(statusPath);
    if (word.empty()) {
        return ProgressWord::Unset;
    }
    if (word == "progress") {
        return ProgressWord::Progress;
    }
    if (word == "done") {
        return ProgressWord::Done;
    }
    if (word == "canceled") {
        return ProgressWord::Canceled;
    }
    if (word == "error") {
        return ProgressWord::Error;
    }
    NOT_IMPLEMENTED();
}

void UnsetQuietly(const std::function<void()> &unset, std::initializer_list<int> ignored,
                  const char *warning, const utf::string &path)
{
    try {
        unset();
    } catch (const dudo::Error &e) {
        for (int code : ignored) {
            if (code == e.GetCode()) {
                return;
            }
        }
        Warning(warning, path.c_str(), e.GetCode(), e.what());
    }
}

bool Completion::Begin(const char *who, const utf::string &path)
{
    if (mDone) {
        Log("%s: %s has completed already\n", who, path.c_str());
        return false;
    }
    mDone = true;
    return true;
}

void Completion::LogLateFailure(const char *who, const utf::string &path,
                                const dudo::Error &e) const
{
    Log("%s: %s failed after its completion: %d %s\n", who, path.c_str(), e.GetCode(), e.what());
}

void Watch::Add(const dudo::Ctx &ctx, const utf::string &path, const sigc::slot<void> &slot)
{
    mData = ctx->Register(path, slot, false);
    mPath = path;
}

void Watch::Remove(const dudo::Ctx &ctx)
{
    if (mData == nullptr) {
        return;
    }
    dudo::Context::CallData *data = mData;
    mData = nullptr;
    ctx->Unregister(mPath, data);
}

}  // namespace dudoLayout::rpc
