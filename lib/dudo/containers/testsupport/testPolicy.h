// A security policy for the tests: refuses reads or writes of listed paths, counts its
// references and lock depth, and with a commit check records the lists it is shown.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "dudotypes.h"

class TestPolicy {
public:
    TestPolicy()
    {
        // CheckCommit starts as NULL, so there is no commit check until setCommitCheck turns it
        // on.
        iface_.policy = {AddRef, Release, Lock, GetSecAccess, NULL};
        iface_.self = this;
    }
    // A copy would carry a self pointer to the original and count its calls there.
    TestPolicy(const TestPolicy &) = delete;
    TestPolicy &operator=(const TestPolicy &) = delete;

    IDudoSecPolicy *policy() { return &iface_.policy; }
    void setCommitCheck(bool on) { iface_.policy.CheckCommit = on ? CheckCommit : NULL; }

    std::set<std::string> denyRead;
    std::set<std::string> denyWrite;
    int refs = 1;
    int lockDepth = 0;
    int checks = 0;
    std::vector<std::string> users;
    // One line per record of each checked list: "<action> <path>".
    std::vector<std::vector<std::string>> lists;

private:
    // The policy must stay the first member: Self casts the interface pointer back to the whole
    // struct to reach the object.
    struct Iface {
        IDudoSecPolicy policy;
        TestPolicy *self;
    };

    static TestPolicy *Self(IDudoSecPolicy *p) { return ((Iface *)p)->self; }
    static IDudoSecPolicy *AddRef(IDudoSecPolicy *p)
    {
        Self(p)->refs++;
        return p;
    }
    // Only counts. The test owns the object, so reaching 0 deletes nothing.
    static int32 Release(IDudoSecPolicy *p) { return --Self(p)->refs; }
    // Balanced calls bring the depth back to 0.
    static void Lock(IDudoSecPolicy *p, Bool on) { Self(p)->lockDepth += on ? 1 : -1; }
    static DudoRet GetSecAccess(IDudoSecPolicy *p, const char *user, const char *path,
                                DudoAction operation, const char *, uint32 *, uint32 *)
    {
        TestPolicy *self = Self(p);
        self->checks++;
        self->users.push_back(user == NULL ? "" : user);
        // Every operation other than GET is judged as a write. Paths match exactly, so denying
        // "/a" does not deny "/a/b".
        const std::set<std::string> &deny =
            operation == DUDO_ACTION_GET ? self->denyRead : self->denyWrite;
        return deny.count(path) != 0 ? DUDO_E_ACCESS_DENIED : DUDO_S_OK;
    }
    static DudoRet CheckCommit(IDudoSecPolicy *p, const char *, uint32 *, DudoUpdateInfo *updates)
    {
        TestPolicy *self = Self(p);
        std::vector<std::string> list;
        DudoRet ret = DUDO_S_OK;
        // The walk goes on after a denial, so the recorded list is complete even when the commit
        // is refused.
        for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
            list.push_back(std::to_string(u->action) + " " + u->path);
            // GET records are listed but never cause a refusal.
            if (u->action != DUDO_ACTION_GET && self->denyWrite.count(u->path) != 0) {
                ret = DUDO_E_ACCESS_DENIED;
            }
        }
        self->lists.push_back(list);
        return ret;
    }

    Iface iface_;
};
