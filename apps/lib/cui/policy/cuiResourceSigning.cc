#include "cuiResourceSigning.h"

#include "cuiText.h"

namespace cui::policy {

ResourceSigning::ResourceSigning(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

ResourceSigning::~ResourceSigning() = default;

void ResourceSigning::Load()
{
    const utf::string word = mCtx["signatureChecking"];
    mSignatureChecking = cui::SignatureCheckingFromString(word);
}

void ResourceSigning::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "signatureChecking/") = cui::SignatureCheckingToString(mSignatureChecking);
}

utf::string ResourceSigning::GetSummary()
{
    switch (mSignatureChecking) {
        case cui::RESOURCE_SIGNING_MODE_NONE:
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.resourceSigning.verifyNone)No verification");
        case cui::RESOURCE_SIGNING_MODE_SCRIPTS:
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.resourceSigning.verifyScripts)Verify scripts");
        default:
            // A level the setter let in that names nothing is saved as the strictest one.
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.resourceSigning.verifyAll)Verify all");
    }
}

}  // namespace cui::policy
