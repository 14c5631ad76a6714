/*
 * Moves an instance's kiosk settings between its stored configuration and memory: construction
 * loads them through the base class's context, callers change the fields, and Save writes them
 * into a command under the given prefix.
 */
#include "cuiKioskMode.h"

#include "cuiText.h"

namespace cui::policy {

KioskMode::KioskMode(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

KioskMode::~KioskMode()
{
    mPassword.wipe();
}

void KioskMode::Load()
{
    mEnabled = mCtx["enabled/"];
    mReauthenticate = mCtx["reauthenticate/"];
    // Swapped in, so that no unwiped copy of the stored text stays behind.
    utf::string password = mCtx["password/"];
    // Wiped before the swap, because afterwards the old text belongs to the local and would go out
    // of scope unwiped.
    mPassword.wipe();
    mPassword.swap(password);
    mHotkey = mCtx["hotkey/"];
}

void KioskMode::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "enabled/") = mEnabled;
    cmd.In(prefix + "reauthenticate/") = mReauthenticate;
    cmd.In(prefix + "password/") = mPassword;
    cmd.In(prefix + "hotkey/") = mHotkey;
}

utf::string KioskMode::GetSummary()
{
    return mEnabled
               ? cui::GetLocalString("@&!*@*@(msg.cui.policy.kioskMode.summary.enabled)Enabled")
               : cui::GetLocalString("@&!*@*@(msg.cui.policy.kioskMode.summary.disabled)Disabled");
}

void KioskMode::SetPassword(const utf::string &password)
{
    mPassword.wipe();
    mPassword = password;
}

}  // namespace cui::policy
