/*
 * Loads the override switch, key and salt from the policy state into members, and copies them into
 * a command on Save. The constructor loads, so a new object already mirrors the stored policy.
 */
#include "cuiAdminTools.h"

#include "cuiOverridePassword.h"
#include "cuiText.h"
#include "dudoProxy.h"

namespace cui::policy {

AdminTools::AdminTools(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    AdminTools::Load();
}

AdminTools::~AdminTools()
{
    mKey.wipe();
}

void AdminTools::Load()
{
    mEnabled = mCtx["enabled/"];
    mKey.wipe();
    mKey = mCtx["key/"];
    mSalt = mCtx["salt/"];
}

void AdminTools::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "enabled/") = mEnabled;
    // Only the command gets empty texts; the members keep theirs, so enabling again before a
    // reload saves the same key and salt.
    cmd.In(prefix + "key/") = mEnabled ? mKey : utf::string();
    cmd.In(prefix + "salt/") = mEnabled ? mSalt : utf::string();
}

utf::string AdminTools::GetSummary()
{
    return mEnabled ? cui::GetLocalString("@&!*@*@(msg.cui.policy.adminTools.enabled)Enabled")
                    : cui::GetLocalString("@&!*@*@(msg.cui.policy.adminTools.disabled)Disabled");
}

bool AdminTools::SetPassword(const utf::string &password)
{
    return NewOverrideKey(password, mSalt, mKey);
}

}  // namespace cui::policy
