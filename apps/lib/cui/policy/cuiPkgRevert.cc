#include "cuiPkgRevert.h"

#include "cuiText.h"

namespace cui::policy {

PkgRevert::PkgRevert(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

PkgRevert::~PkgRevert() = default;

void PkgRevert::Load()
{
    mEnabled = mCtx["revertToInstall/"];
}

void PkgRevert::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "revertToInstall/") = mEnabled;
}

utf::string PkgRevert::GetSummary()
{
    return mEnabled ? cui::GetLocalString("@&!*@*@(msg.cui.policy.pkgRevert.enabled)Enabled")
                    : cui::GetLocalString("@&!*@*@(msg.cui.policy.pkgRevert.disabled)Disabled");
}

}  // namespace cui::policy
