/*
 * Holds the settings for customising a Windows guest: user data, domain or workgroup, remote join,
 * guest login and setup commands. They live in two places: most under the policy's
 * imgCustSettings, but the switch and the remote join settings in the VM's configuration state.
 * Load reads both, while Save and SaveConfigState each write one, so a full save needs both calls.
 * With a policy server, Save also passes passwords along as separate instance data. Passwords are
 * wiped before they are replaced and when the object is destroyed.
 */
#include "cuiInstanceCustomization.h"

#include "cuiGuestOSTable.h"
#include "cuiPolicySet.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoProxy.h"

namespace cui::policy {

namespace {

// Matched whole by IsGuestOSSupported, so 64-bit variants need entries of their own: "winvista"
// does not cover "winvista-64".
const char *const kGuestOSWindowsKeys[] = {
    "win2000pro",       "win2000serv",    "win2000advserv",    "winxphome",
    "winxppro",         "winxppro-64",    "winnetweb",         "winnetstandard",
    "winnetenterprise", "winnetbusiness", "winnetstandard-64", "winnetenterprise-64",
    "winvista",         "winvista-64",    "windows7",          "windows7-64",
};

// Replaces a secret, wiping the bytes of the old value first.
void Replace(utf::string &secret, const utf::string &value)
{
    // The wipe comes first because a plain assignment could release or reuse the old buffer with
    // the secret's bytes still in it. It also means value must not be the secret itself, as it
    // would be wiped before being copied.
    secret.wipe();
    secret = value;
}

// A new element of the command's array input; its path ends in "/".
utf::string NewElement(dudoLayout::rpc::Cmd &cmd, const utf::string &array)
{
    // Each call makes another element, so a caller with several fields to write must keep the
    // returned path.
    utf::string element = cmd.In(array).NewArrayIndex();
    return element.endsWith("/") ? element : element + "/";
}

}  // namespace

const char InstanceCustomization::PasswordPlaceholder[] = "%password%";

InstanceCustomization::InstanceCustomization(PolicySet *set, const utf::string &path)
    : Policy(set, path)
{
    Load();
}

InstanceCustomization::~InstanceCustomization()
{
    WipePasswords();
}

void InstanceCustomization::WipePasswords()
{
    mDomainAdminPassword.wipe();
    mRemoteJoinPassword.wipe();
    mGuestPassword.wipe();
}

void InstanceCustomization::LoadSecret(utf::string &secret, const utf::string &key)
{
    // Swapped in, so that no unwiped copy of the stored text stays behind.
    utf::string value = mCtx[key];
    // After the swap the local holds the wiped old text, so its destruction leaves nothing
    // readable.
    secret.wipe();
    secret.swap(value);
}

utf::string InstanceCustomization::ConfigStatePath() const
{
    // The set must be an MVMTPolicySet, since the cast result is used at once; Load checks this
    // before it calls.
    auto *set = dynamic_cast<MVMTPolicySet *>(mSet);
    return set->GetVM()->GetDUDOPath() +
           "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/";
}

void InstanceCustomization::Load()
{
    // For other sets nothing is read, and the members keep their defaults or whatever the setters
    // gave them.
    if (dynamic_cast<MVMTPolicySet *>(mSet) == nullptr) {
        return;
    }
    // Keys that start with cs are full paths into the configuration state; the other keys are
    // relative to this policy.
    const utf::string cs = ConfigStatePath();
    mEnabled = mCtx[cs + "enabled/"];
    mProductID = mCtx["imgCustSettings/userData/productID/"];
    mFullName = mCtx["imgCustSettings/userData/fullName/"];
    mOrgName = mCtx["imgCustSettings/userData/orgName/"];
    mComputerName = mCtx["imgCustSettings/userData/computerName/"];
    mChangeSID = mCtx["imgCustSettings/options/changeSID/"];
    mUseHostTimeZone = mCtx["imgCustSettings/options/useHostTimeZone/"];
    mJoinDomain = mCtx["imgCustSettings/domainJoinData/joinDomain/"];
    mWorkgroupName = mCtx["imgCustSettings/domainJoinData/workgroupName/"];
    mDomainName = mCtx["imgCustSettings/domainJoinData/domainName/"];
    mOUFullPath = mCtx["imgCustSettings/domainJoinData/ouFullPath/"];
    mDomainAdmin = mCtx["imgCustSettings/domainJoinData/domainAdmin/"];
    LoadSecret(mDomainAdminPassword, "imgCustSettings/domainJoinData/domainAdminPassword/");
    mRemoteJoinEnabled = mCtx[cs + "remoteJoinEnabled/"];
    mRemoteJoinCommand = mCtx[cs + "remoteJoinCommand/"];
    LoadSecret(mRemoteJoinPassword, cs + "remoteJoinPassword/");
    mGuestUsername = mCtx["imgCustSettings/gosLoginData/gosUsername/"];
    LoadSecret(mGuestPassword, "imgCustSettings/gosLoginData/gosPassword/");
    // Emptied first, as the loop appends and a second Load would otherwise list each command
    // twice.
    mMiniSetupCmds.clear();
    for (dudo::ChildIterator it(mCtx, "imgCustSettings/miniSetupCmds/#/"); it.IsValid(); ++it) {
        mMiniSetupCmds.push_back(mCtx[mCtx->GetAbsPath(*it) + "cmdLine/"]);
    }
}

void InstanceCustomization::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    const utf::string p = prefix + "imgCustSettings/";
    cmd.In(p + "userData/productID/") = mProductID;
    cmd.In(p + "userData/fullName/") = mFullName;
    cmd.In(p + "userData/orgName/") = mOrgName;
    cmd.In(p + "userData/computerName/") = mComputerName;
    cmd.In(p + "options/changeSID/") = mChangeSID;
    cmd.In(p + "options/useHostTimeZone/") = mUseHostTimeZone;
    cmd.In(p + "domainJoinData/joinDomain/") = mJoinDomain;
    cmd.In(p + "domainJoinData/workgroupName/") = mWorkgroupName;
    cmd.In(p + "domainJoinData/domainName/") = mDomainName;
    cmd.In(p + "domainJoinData/ouFullPath/") = mOUFullPath;
    cmd.In(p + "domainJoinData/domainAdmin/") = mDomainAdmin;
    cmd.In(p + "domainJoinData/domainAdminPassword/") = mDomainAdminPassword;
    cmd.In(p + "gosLoginData/gosUsername/") = mGuestUsername;
    cmd.In(p + "gosLoginData/gosPassword/") = mGuestPassword;

    // Unset before the loop so that the array is rebuilt from the list, in list order, instead of
    // growing with each save. An empty list leaves just the unset.
    cmd.In(p + "miniSetupCmds/").Unset();
    for (const utf::string &command : mMiniSetupCmds) {
        cmd.In(NewElement(cmd, p + "miniSetupCmds/#/") + "cmdLine/") = command;
    }

    // This array lies outside prefix, at a path of its own. It is unset before the policy server
    // check, so the request to clear it goes out for every set.
    cmd.In("instCustData/").Unset();
    if (mSet == nullptr || !mSet->UsesPolicyServer()) {
        return;
    }
    auto entry = [&cmd](const char *name, const utf::string &value) {
        // The element is made once and its path reused, which keeps name, value and type together
        // in one element.
        const utf::string element = NewElement(cmd, "instCustData/#/");
        cmd.In(element + "name/") = name;
        cmd.In(element + "val/") = value;
        cmd.In(element + "type/") = 0;
    };
    // Join passwords are passed on only when their kind of join is in use; the guest password
    // always is. With neither join in use, the array gets the single entry "gos_password".
    if (GetJoinDomain()) {
        entry("dj_password", mDomainAdminPassword);
    }
    entry("gos_password", mGuestPassword);
    if (GetRemoteJoinEnabled()) {
        entry("rdj_password", mRemoteJoinPassword);
    }
}

void InstanceCustomization::SaveConfigState(dudoLayout::rpc::Req &req, const utf::string &prefix)
{
    // These four values are the ones Load takes from the configuration state; Save does not write
    // the switch, the remote join switch or the command.
    const utf::string p = prefix + "instanceCust/";
    req.In(p + "enabled") = mEnabled;
    req.In(p + "remoteJoinEnabled") = mRemoteJoinEnabled;
    req.In(p + "remoteJoinCommand") = mRemoteJoinCommand;
    req.In(p + "remoteJoinPassword") = mRemoteJoinPassword;
}

utf::string InstanceCustomization::GetSummary()
{
    return mEnabled
               ? cui::GetLocalString("@&!*@*@(msg.cui.policy.instanceCustomization.enabled)Enabled")
               : cui::GetLocalString(
                     "@&!*@*@(msg.cui.policy.instanceCustomization.disabled)Disabled");
}

void InstanceCustomization::SetEnabled(bool enabled)
{
    // Setting the current value emits nothing, so a handler that sets the same value again does
    // not start a loop.
    if (enabled == mEnabled) {
        return;
    }
    // Stored before the signal, so handlers that ask for the state see the new one.
    mEnabled = enabled;
    enabledChanged.emit();
}

void InstanceCustomization::SetDomain(const utf::string &name, const utf::string &admin)
{
    mDomainName = name;
    mDomainAdmin = admin;
}

void InstanceCustomization::SetDomainAdminPassword(const utf::string &password)
{
    Replace(mDomainAdminPassword, password);
}

void InstanceCustomization::SetRemoteJoinPassword(const utf::string &password)
{
    Replace(mRemoteJoinPassword, password);
}

void InstanceCustomization::SetGuestPassword(const utf::string &password)
{
    Replace(mGuestPassword, password);
}

bool InstanceCustomization::RemoteJoinUsesPassword() const
{
    // False while remote join is off, even if the command contains the placeholder.
    return GetRemoteJoinEnabled() &&
           mRemoteJoinCommand.find(PasswordPlaceholder) != utf::string::npos;
}

utf::string InstanceCustomization::ExpandRemoteJoinCommand(const utf::string &password) const
{
    const utf::string placeholder = PasswordPlaceholder;
    utf::string line = mRemoteJoinCommand;
    // The search resumes behind the inserted text, so a password that itself contains "%password%"
    // is not expanded again and the loop ends. For "join %password% x" and "abc", the placeholder
    // is found at 5, its 10 characters are replaced, and the search goes on from 8, giving "join
    // abc x".
    for (utf::string::size_type at = line.find(placeholder); at != utf::string::npos;
         at = line.find(placeholder, at + password.length())) {
        line.erase(at, placeholder.length());
        line.insert(at, password);
    }
    return line;
}

utf::string InstanceCustomization::GetRemoteJoinCommandLine(const utf::string &password) const
{
    // An empty argument selects the stored password; any other text is used for this line only and
    // is not stored.
    return ExpandRemoteJoinCommand(password.empty() ? mRemoteJoinPassword : password);
}

bool InstanceCustomization::IsGuestOSSupported() const
{
    auto *set = dynamic_cast<MVMTPolicySet *>(mSet);
    // Without a template's set there is no VM to ask, so the guest counts as not supported.
    if (set == nullptr) {
        return false;
    }
    const utf::string key = set->GetVM()->GetGuestOS().key;
    for (const char *windows : kGuestOSWindowsKeys) {
        if (key == windows) {
            return true;
        }
    }
    return false;
}

}  // namespace cui::policy
