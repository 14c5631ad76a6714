#include "cuiSecurityOverrides.h"

#include <iterator>

#include "cuiPolicySet.h"
#include "cuiText.h"

namespace cui::policy {

namespace {

const char *const kLevelWords[] = {"clear", "partial", "encrypted"};

const char *LevelWord(int level)
{
    return level >= 0 && level < int(std::size(kLevelWords)) ? kLevelWords[level] : "partial";
}

utf::string LevelLabel(int level)
{
    switch (level) {
        case SecurityOverrides::CRYPTO_CLEAR:
            return cui::GetLocalString("@&!*@*@(msg.cui.policy.securityOverrides.none)None");
        case SecurityOverrides::CRYPTO_ENCRYPTED:
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.securityOverrides.encrypted)Encrypted");
        default:
            return cui::GetLocalString(
                "@&!*@*@(msg.cui.policy.securityOverrides.partial)Tamper resistant");
    }
}

}  // namespace

SecurityOverrides::SecurityOverrides(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

SecurityOverrides::~SecurityOverrides() = default;

void SecurityOverrides::Load()
{
    // Without a set the authentication type is unknown: the stronger level is recommended.
    const utf::string policySetPath = mSet != nullptr ? mSet->GetPolicySetPath() : "";
    mPkgCryptoLevel = ReadLevel("pkgCrypto/");
    mRecommendedPkgCryptoLevel = RecommendedLevel(policySetPath);
    mRuntimeCryptoLevel = ReadLevel("runtimeCrypto/");
    mRecommendedRuntimeCryptoLevel = RecommendedLevel(policySetPath);
}

int SecurityOverrides::ReadLevel(const char *key)
{
    dudo::ProxyContext value = mCtx[key];
    for (int level = 0; level < int(std::size(kLevelWords)); level++) {
        if (value == kLevelWords[level]) {
            return level;
        }
    }
    // The schema allows only the three words.
    return CRYPTO_PARTIAL;
}

int SecurityOverrides::RecommendedLevel(const utf::string &policySetPath)
{
    if (policySetPath.empty()) {
        return CRYPTO_ENCRYPTED;
    }
    return mCtx[policySetPath + "authentication/auth/"] == "none" ? CRYPTO_PARTIAL
                                                                  : CRYPTO_ENCRYPTED;
}

void SecurityOverrides::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "pkgCrypto/") = LevelWord(mPkgCryptoLevel);
    cmd.In(prefix + "runtimeCrypto/") = LevelWord(mRuntimeCryptoLevel);
}

utf::string SecurityOverrides::GetSummary()
{
    if (mPkgCryptoLevel == mRecommendedPkgCryptoLevel &&
        mRuntimeCryptoLevel == mRecommendedRuntimeCryptoLevel) {
        return cui::GetLocalString(
            "@&!*@*@(msg.cui.policy.securityOverrides.recommended)Using recommended settings");
    }
    return GetOverridesText();
}

utf::string SecurityOverrides::GetOverridesText() const
{
    return LevelLabel(mPkgCryptoLevel) + ", " + LevelLabel(mRuntimeCryptoLevel);
}

}  // namespace cui::policy
