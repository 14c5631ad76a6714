// The authentication back-end "none": the user gives nothing.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class NoneBackend : public virtual Policy {
public:
    NoneBackend(PolicySet *set, const utf::string &path);

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;
    ~NoneBackend() override;

    bool IsNone() const { return mType == "none"; }
    void SetNone();
};

}  // namespace cui::policy
