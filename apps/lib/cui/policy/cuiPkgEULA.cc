#include "cuiPkgEULA.h"

#include "cuiText.h"

namespace cui::policy {

PkgEULA::PkgEULA(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

PkgEULA::~PkgEULA() = default;

void PkgEULA::Load()
{
    mEnabled = mCtx["customEULA/enabled/"];
    mEulaPath = mCtx["customEULA/path/"];
}

void PkgEULA::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "customEULA/enabled/") = mEnabled;
    cmd.In(prefix + "customEULA/path/") = mEulaPath;
}

utf::string PkgEULA::GetSummary()
{
    return mEnabled ? cui::GetLocalString("@&!*@*@(msg.cui.policy.pkgEULA.enabled)Enabled")
                    : cui::GetLocalString("@&!*@*@(msg.cui.policy.pkgEULA.disabled)Disabled");
}

}  // namespace cui::policy
