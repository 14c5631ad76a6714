// The authentication back-end "password": the rules a user password must meet and the lockout
// after failed attempts. The policy engine applies them; nothing here checks a password.
#pragma once

#include <cstdint>

#include "cuiPolicy.h"

namespace cui::policy {

class PwdBackend : public virtual Policy {
public:
    PwdBackend(PolicySet *set, const utf::string &path);

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;
    ~PwdBackend() override;

    bool IsPassword() const { return mType == "password"; }
    void SetPassword();

    void SetMinLength(uint32_t n) { mMinLength = n; }
    // Clearing complexity clears the four requirements with it.
    void SetComplexity(bool on);
    void SetRequireUpperAZ(bool on) { mRequireUpperAZ = on; }
    void SetRequireLoweraz(bool on) { mRequireLoweraz = on; }
    void SetRequire09(bool on) { mRequire09 = on; }
    void SetRequireSymbols(bool on) { mRequireSymbols = on; }
    void SetLockoutEnabled(bool on) { mLockoutEnabled = on; }
    void SetLockoutThreshold(uint32_t n) { mLockoutThreshold = n; }
    void SetLockoutDuration(uint32_t seconds) { mLockoutDuration = seconds; }

    uint32_t GetMinLength() const { return mMinLength; }
    bool GetComplexity() const { return mComplexity; }
    bool GetRequireUpperAZ() const { return mRequireUpperAZ; }
    bool GetRequireLoweraz() const { return mRequireLoweraz; }
    bool GetRequire09() const { return mRequire09; }
    bool GetRequireSymbols() const { return mRequireSymbols; }
    bool GetLockoutEnabled() const { return mLockoutEnabled; }
    uint32_t GetLockoutThreshold() const { return mLockoutThreshold; }
    uint32_t GetLockoutDuration() const { return mLockoutDuration; }

private:
    uint32_t mMinLength = 0;
    bool mComplexity = false;
    bool mRequireUpperAZ = false;
    bool mRequireLoweraz = false;
    bool mRequire09 = false;
    bool mRequireSymbols = false;
    bool mLockoutEnabled = true;
    uint32_t mLockoutThreshold = 5;
    uint32_t mLockoutDuration = 30;
};

}  // namespace cui::policy
