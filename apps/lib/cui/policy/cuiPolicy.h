// The base of every policy of a managed VM: a model over one DUDO subtree, read through a
// context of its own and written back only as arguments of a command or a request.
#pragma once

#include "dudoContext.h"
#include "dudoLayoutCmd.h"
#include "dudoLayoutReq.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui::policy {

class PolicySet;

class Policy {
public:
    // Stores the owner and the path and points a new context at the path; reads nothing.
    Policy(PolicySet *set, const utf::string &path);
    virtual ~Policy();
    Policy(const Policy &) = delete;
    Policy &operator=(const Policy &) = delete;

    virtual void Load() = 0;
    // Writes every value as an input of cmd, at prefix + key.
    virtual void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) = 0;
    // Writes the values kept in the template's configuration state; most policies have none.
    virtual void SaveConfigState(dudoLayout::rpc::Req &req, const utf::string &prefix);
    virtual utf::string GetSummary() = 0;

    PolicySet *GetPolicySet() const { return mSet; }
    const utf::string &GetPath() const { return mPath; }

protected:
    PolicySet *mSet;
    dudo::Ctx mCtx;
    utf::string mPath;
    // The selected back-end of a policy made of authentication or script back-ends.
    utf::string mType;
};

}  // namespace cui::policy
