// Whether an instance runs in kiosk mode, with its re-authentication flag, password and hot
// key. The password is kept as the editor set it (the kiosk's check compares that text); it
// is never logged and is wiped when replaced and with the object.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class KioskMode : public Policy {
public:
    // path is the policy-set path + "kioskMode/".
    KioskMode(PolicySet *set, const utf::string &path);
    ~KioskMode() override;

    void Load() override;
    // All four values, whether kiosk mode is on or not.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    bool GetReauthenticate() const { return mReauthenticate; }
    void SetReauthenticate(bool on) { mReauthenticate = on; }
    const utf::string &GetPassword() const { return mPassword; }
    void SetPassword(const utf::string &password);
    const utf::string &GetHotkey() const { return mHotkey; }
    void SetHotkey(const utf::string &hotkey) { mHotkey = hotkey; }

private:
    bool mEnabled = false;
    bool mReauthenticate = false;
    utf::string mPassword;
    utf::string mHotkey;
};

}  // namespace cui::policy
