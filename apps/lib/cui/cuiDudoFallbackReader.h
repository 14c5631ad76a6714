// Reads of DUDO values for getters that must answer whatever the tree holds: a value that
// cannot be read or does not convert gives the caller's fallback, and each node's first
// failure is logged (the node and the error), later ones are not.
#pragma once

#include <set>

#include "dudoError.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class DudoFallbackReader {
public:
    // owner names the reader in the log.
    explicit DudoFallbackReader(const char *owner) : mOwner(owner) {}

    template <typename T>
    T Read(const dudo::Ctx &ctx, const utf::string &node, T fallback)
    {
        try {
            return T(ctx[node]);
        } catch (const dudo::Error &e) {
            Failed(node, e);
            return fallback;
        }
    }
    // Logs the failure of node unless one was logged for it before.
    void Failed(const utf::string &node, const dudo::Error &e);

private:
    const char *mOwner;
    std::set<utf::string> mLogged;
};

}  // namespace cui
