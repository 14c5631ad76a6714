// The administrator override of a template's policies: whether an administrator may override
// the policies of a deployed instance, and the key and salt derived from the override
// password. The password itself is never kept.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class AdminTools : public Policy {
public:
    AdminTools(PolicySet *set, const utf::string &path);
    ~AdminTools() override;

    void Load() override;
    // While disabled the key and salt are saved empty, discarding the password.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    // Derives a new key and salt from password; false, with both unchanged, on failure.
    bool SetPassword(const utf::string &password);
    const utf::string &GetKey() const { return mKey; }
    const utf::string &GetSalt() const { return mSalt; }

private:
    bool mEnabled = false;
    utf::string mKey;
    utf::string mSalt;
};

}  // namespace cui::policy
