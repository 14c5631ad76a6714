#include "cuiNoneBackend.h"

#include "cuiText.h"

namespace cui::policy {

NoneBackend::NoneBackend(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    NoneBackend::Load();
}

NoneBackend::~NoneBackend() = default;

void NoneBackend::SetNone()
{
    if (mType != "none") {
        mType = "none";
    }
}

void NoneBackend::Load()
{
    if (mCtx["auth/"] == "none") {
        SetNone();
    }
}

void NoneBackend::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    if (IsNone()) {
        cmd.In(prefix + "auth/") = "none";
    }
}

utf::string NoneBackend::GetSummary()
{
    return cui::GetLocalString("@&!*@*@(msg.cui.policy.noneBackend.summary)None");
}

}  // namespace cui::policy
