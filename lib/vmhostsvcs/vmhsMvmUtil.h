// Small DUDO and file helpers of the managed-VM and hardware-version code.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dudolib.h"

namespace vmhsmvm {

inline std::string Join(const std::string &base, const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(base.c_str(), rel, path) < 0 ? std::string() : std::string(path);
}

// The value at path, or "" when it is unset or cannot be read.
inline std::string Text(DudoCtxH ctx, const std::string &path)
{
    char *value = NULL;
    if (Dudo_AllocGet(ctx, NULL, path.c_str(), &value) < 0 || value == NULL) {
        return std::string();
    }
    std::string text = value;
    memset(value, 0, strlen(value));
    free(value);
    return text;
}

inline Bool Flag(DudoCtxH ctx, const std::string &path, Bool fallback = FALSE)
{
    Bool value = fallback;
    return Dudo_GetBool(ctx, path.c_str(), &value) < 0 ? fallback : value;
}

// Overwrites a secret before it goes.
inline void Wipe(std::string &secret)
{
    if (!secret.empty()) {
        memset(&secret[0], 0, secret.size());
    }
    secret.clear();
}

// Keeps the context's current path and puts it back at the end of the scope.
class KeepPath {
public:
    explicit KeepPath(DudoCtxH ctx) : ctx_(ctx)
    {
        if (Dudo_GetCurrentPath(ctx, saved_) < 0) {
            saved_[0] = '\0';
        }
    }
    ~KeepPath()
    {
        if (saved_[0] != '\0') {
            Dudo_SetCurrentPath(ctx_, saved_);
        }
    }
    KeepPath(const KeepPath &) = delete;
    KeepPath &operator=(const KeepPath &) = delete;

private:
    DudoCtxH ctx_;
    char saved_[DUDO_PATH_BUF_SIZE];
};

// A clone of ctx (principal, callbacks and current path) freed at the end of the scope.
class Clone {
public:
    explicit Clone(DudoCtxH ctx, uint32 flags = 7) { ret_ = Dudo_CloneCtx(ctx, flags, &clone_); }
    ~Clone()
    {
        if (clone_ != NULL) {
            Dudo_FreeCtx(clone_);
        }
    }
    Clone(const Clone &) = delete;
    Clone &operator=(const Clone &) = delete;
    DudoRet ret() const { return ret_; }
    DudoCtxH get() const { return clone_; }

private:
    DudoCtxH clone_ = NULL;
    DudoRet ret_ = DUDO_E_FAIL;
};

}  // namespace vmhsmvm
