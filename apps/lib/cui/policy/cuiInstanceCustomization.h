// How a Windows instance deployed from a template's package is customised at its first start:
// user data and options for the guest's setup, the workgroup or domain it joins, the guest
// login used meanwhile and extra setup commands. The on/off flag and the remote-join values
// live in the template's configuration state; everything else in the package settings.
// The three passwords are handed to the guest only: they have no getter, are never logged
// and are wiped when replaced and with the object.
#pragma once

#include <vector>

#include <sigc++/sigc++.h>

#include "cuiPolicy.h"

namespace cui::policy {

class InstanceCustomization : public Policy {
public:
    // The placeholder of the password in a remote-join command.
    static const char PasswordPlaceholder[];

    InstanceCustomization(PolicySet *set, const utf::string &path);
    ~InstanceCustomization() override;

    // Reads nothing unless the owner is a template's policy set.
    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    void SaveConfigState(dudoLayout::rpc::Req &req, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    // Emits enabledChanged when the value changes.
    void SetEnabled(bool enabled);

    const utf::string &GetProductID() const { return mProductID; }
    void SetProductID(const utf::string &id) { mProductID = id; }
    const utf::string &GetFullName() const { return mFullName; }
    void SetFullName(const utf::string &name) { mFullName = name; }
    const utf::string &GetOrgName() const { return mOrgName; }
    void SetOrgName(const utf::string &name) { mOrgName = name; }
    const utf::string &GetComputerName() const { return mComputerName; }
    void SetComputerName(const utf::string &name) { mComputerName = name; }

    // The four flags answer false while the customisation is off.
    bool GetChangeSID() const { return mEnabled && mChangeSID; }
    void SetChangeSID(bool change) { mChangeSID = change; }
    bool GetUseHostTimeZone() const { return mEnabled && mUseHostTimeZone; }
    void SetUseHostTimeZone(bool use) { mUseHostTimeZone = use; }
    bool GetJoinDomain() const { return mEnabled && mJoinDomain; }
    void SetJoinDomain(bool join) { mJoinDomain = join; }
    bool GetRemoteJoinEnabled() const { return mEnabled && mRemoteJoinEnabled; }
    void SetRemoteJoinEnabled(bool enabled) { mRemoteJoinEnabled = enabled; }

    const utf::string &GetWorkgroupName() const { return mWorkgroupName; }
    void SetWorkgroupName(const utf::string &name) { mWorkgroupName = name; }
    const utf::string &GetDomainName() const { return mDomainName; }
    const utf::string &GetDomainAdmin() const { return mDomainAdmin; }
    void SetDomain(const utf::string &name, const utf::string &admin);
    const utf::string &GetOUFullPath() const { return mOUFullPath; }
    void SetOUFullPath(const utf::string &path) { mOUFullPath = path; }
    const utf::string &GetRemoteJoinCommand() const { return mRemoteJoinCommand; }
    void SetRemoteJoinCommand(const utf::string &command) { mRemoteJoinCommand = command; }
    const utf::string &GetGuestUsername() const { return mGuestUsername; }
    void SetGuestUsername(const utf::string &name) { mGuestUsername = name; }

    bool IsDomainAdminPasswordEmpty() const { return mDomainAdminPassword.empty(); }
    void SetDomainAdminPassword(const utf::string &password);
    bool IsRemoteJoinPasswordEmpty() const { return mRemoteJoinPassword.empty(); }
    void SetRemoteJoinPassword(const utf::string &password);
    bool IsGuestPasswordEmpty() const { return mGuestPassword.empty(); }
    void SetGuestPassword(const utf::string &password);

    std::vector<utf::string> GetMiniSetupCmds() const { return mMiniSetupCmds; }
    void SetMiniSetupCmds(const std::vector<utf::string> &commands) { mMiniSetupCmds = commands; }

    bool RemoteJoinUsesPassword() const;
    int HasGuestLogin() const { return mEnabled && !mGuestUsername.empty() ? 1 : 0; }
    // The remote-join command with every placeholder replaced by password; text that comes
    // from the password is never searched again.
    utf::string ExpandRemoteJoinCommand(const utf::string &password) const;
    // The same with the stored password when password is empty. The result is meant for the
    // guest: it holds the password.
    utf::string GetRemoteJoinCommandLine(const utf::string &password) const;
    // Whether the template's guest is one of the Windows versions the customisation knows;
    // false without a template.
    bool IsGuestOSSupported() const;

    sigc::signal<void> enabledChanged;

private:
    void WipePasswords();
    void LoadSecret(utf::string &secret, const utf::string &key);
    utf::string ConfigStatePath() const;

    bool mEnabled = false;
    utf::string mProductID;
    utf::string mFullName;
    utf::string mOrgName;
    utf::string mComputerName;
    bool mChangeSID = false;
    bool mUseHostTimeZone = false;
    std::vector<utf::string> mMiniSetupCmds;
    bool mJoinDomain = false;
    utf::string mWorkgroupName;
    utf::string mDomainName;
    utf::string mOUFullPath;
    utf::string mDomainAdmin;
    utf::string mDomainAdminPassword;
    bool mRemoteJoinEnabled = false;
    utf::string mRemoteJoinCommand;
    utf::string mRemoteJoinPassword;
    utf::string mGuestUsername;
    utf::string mGuestPassword;
};

}  // namespace cui::policy
