// The UI model of a managed VM's policies. This form holds the VM's context and path; the
// policies come with the policy model.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

namespace cui::policy {

class PolicyState : public virtual sigc::trackable {
public:
    PolicyState(const dudo::Ctx &vmCtx, const utf::string &vmPath) : mCtx(vmCtx), mVMPath(vmPath) {}
    virtual ~PolicyState() = default;

    const utf::string &GetVMPath() const { return mVMPath; }

private:
    dudo::Ctx mCtx;
    utf::string mVMPath;
};

}  // namespace cui::policy
