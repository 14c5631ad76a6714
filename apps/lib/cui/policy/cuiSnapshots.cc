#include "cuiSnapshots.h"

#include "cuiText.h"

namespace cui::policy {

Snapshots::Snapshots(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

Snapshots::~Snapshots() = default;

void Snapshots::Load()
{
    mAllowTake = mCtx["allowTake/"];
    mAllowRevert = mCtx["allowRevert/"];
    mAllowTakeReimage = mCtx["allowTakeReimage/"];
    mAllowRevertToReimage = mCtx["allowRevertToReimage/"];
}

void Snapshots::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "allowTake/") = mAllowTake;
    cmd.In(prefix + "allowRevert/") = mAllowRevert;
    cmd.In(prefix + "allowTakeReimage/") = mAllowTakeReimage;
    cmd.In(prefix + "allowRevertToReimage/") = mAllowRevertToReimage;
}

utf::string Snapshots::GetSummary()
{
    return mAllowTake || mAllowRevert || mAllowTakeReimage || mAllowRevertToReimage
               ? cui::GetLocalString("@&!*@*@(msg.cui.policy.snapshot.summary.enabled)Enabled")
               : cui::GetLocalString("@&!*@*@(msg.cui.policy.snapshot.summary.disabled)Disabled");
}

}  // namespace cui::policy
