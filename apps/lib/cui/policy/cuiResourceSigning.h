// How strictly an instance checks the signatures of its resources.
#pragma once

#include "cuiEnumText.h"
#include "cuiPolicy.h"

namespace cui::policy {

class ResourceSigning : public Policy {
public:
    // path is the policy-set path itself.
    ResourceSigning(PolicySet *set, const utf::string &path);
    ~ResourceSigning() override;

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    cui::ResourceSigningMode GetSignatureChecking() const { return mSignatureChecking; }
    void SetSignatureChecking(cui::ResourceSigningMode level) { mSignatureChecking = level; }

private:
    cui::ResourceSigningMode mSignatureChecking = cui::RESOURCE_SIGNING_MODE_ALL_RESOURCES;
};

}  // namespace cui::policy
