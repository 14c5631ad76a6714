// The protection levels of a package and of its running instance, beside the levels
// recommended for the policy set's authentication type, so an overview can tell whether the
// administrator chose others.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class SecurityOverrides : public Policy {
public:
    enum CryptoLevel { CRYPTO_CLEAR = 0, CRYPTO_PARTIAL = 1, CRYPTO_ENCRYPTED = 2 };

    // path is the package-settings path; set is the VM's policy set.
    SecurityOverrides(PolicySet *set, const utf::string &path);
    ~SecurityOverrides() override;

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    int GetPkgCryptoLevel() const { return mPkgCryptoLevel; }
    void SetPkgCryptoLevel(int level) { mPkgCryptoLevel = level; }
    int GetRuntimeCryptoLevel() const { return mRuntimeCryptoLevel; }
    void SetRuntimeCryptoLevel(int level) { mRuntimeCryptoLevel = level; }
    // As found by the last Load.
    int GetRecommendedPkgCryptoLevel() const { return mRecommendedPkgCryptoLevel; }
    int GetRecommendedRuntimeCryptoLevel() const { return mRecommendedRuntimeCryptoLevel; }

    // The package's level and the instance's, joined: "Tamper resistant, Encrypted".
    utf::string GetOverridesText() const;

private:
    int ReadLevel(const char *key);
    int RecommendedLevel(const utf::string &policySetPath);

    int mPkgCryptoLevel = CRYPTO_PARTIAL;
    int mRecommendedPkgCryptoLevel = CRYPTO_ENCRYPTED;
    int mRuntimeCryptoLevel = CRYPTO_PARTIAL;
    int mRecommendedRuntimeCryptoLevel = CRYPTO_ENCRYPTED;
};

}  // namespace cui::policy
