// The package's protection levels against those recommended for the set's authentication
// type, and the package's revert switch, on templates made by the host services; values
// stored and saved through "savePolicySet" and read back.
#include <string>

#include "cuiManagedVMFixture.h"
#include "cuiPkgRevert.h"
#include "cuiPolicySet.h"
#include "cuiSecurityOverrides.h"

namespace {

using cui::policy::PkgRevert;
using cui::policy::SecurityOverrides;

// Both constants end in a slash because they are joined with what follows them. kPkg serves as key
// prefix for stored values, as prefix for Save, and as the tail of the absolute path that PkgRoot
// builds.
const char kPkg[] = "policyState/val/pkgSettings/";
const char kAuth[] = "policyState/val/policySet/authentication/auth/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

class CuiSecurityOverridesTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        // The set takes the raw vm pointer, so it is built last here and dropped first in
        // TearDown.
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
    }
    void TearDown() override
    {
        set.reset();
        CuiManagedVMTest::TearDown();
    }
    std::string PkgRoot() const { return vmRoot + "mvmt/policy/" + kPkg; }
    utf::string PkgPath() const { return PkgRoot().c_str(); }
    // Puts the given values into one "savePolicySet" command, so a row's authentication type and
    // both levels arrive together. A failed assertion leaves this helper and marks the test
    // failed, but does not return from the caller.
    void Store(const Entries &values)
    {
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      for (const auto &[key, value] : values) {
                          cmd.In(key.c_str()) = value.c_str();
                      }
                  }));
    }

    std::unique_ptr<cui::policy::MVMTPolicySet> set;
};

TEST_F(CuiSecurityOverridesTest, TheSummaryTellsRecommendedLevelsFromOverriddenOnes)
{
    // The recommendation depends on the authentication type: 1 for "none", 2 for "password". The
    // summary says "Using recommended settings" when both levels equal it; one differing level is
    // enough to spell out both. In the fourth row the package level "partial" matches 1, but the
    // run-time level "encrypted" does not, giving "Tamper resistant, Encrypted". The overrides
    // text names both levels in either case.
    const struct {
        const char *auth;
        const char *pkg;
        const char *runtime;
        int recommended;
        const char *summary;
        const char *overrides;
    } rows[] = {
        {"none", "partial", "partial", 1, "Using recommended settings",
         "Tamper resistant, Tamper resistant"},
        {"password", "partial", "partial", 2, "Tamper resistant, Tamper resistant",
         "Tamper resistant, Tamper resistant"},
        {"password", "encrypted", "encrypted", 2, "Using recommended settings",
         "Encrypted, Encrypted"},
        {"none", "partial", "encrypted", 1, "Tamper resistant, Encrypted",
         "Tamper resistant, Encrypted"},
        {"none", "clear", "partial", 1, "None, Tamper resistant", "None, Tamper resistant"},
        {"password", "encrypted", "clear", 2, "Encrypted, None", "Encrypted, None"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.auth) + " " + row.pkg + " " + row.runtime);
        Store({{kAuth, row.auth},
               {std::string(kPkg) + "pkgCrypto/", row.pkg},
               {std::string(kPkg) + "runtimeCrypto/", row.runtime}});
        // The constructor reads the tree itself, so a fresh object for each row sees what was just
        // stored without a call to Load.
        SecurityOverrides overrides(set.get(), PkgPath());
        EXPECT_EQ(row.recommended, overrides.GetRecommendedPkgCryptoLevel());
        EXPECT_EQ(row.recommended, overrides.GetRecommendedRuntimeCryptoLevel());
        EXPECT_EQ(row.summary, S(overrides.GetSummary()));
        EXPECT_EQ(row.overrides, S(overrides.GetOverridesText()));
    }
}

// Moving the run-time level away from the recommendation is an override; the recommendation
// follows a new authentication type only with the next Load.
TEST_F(CuiSecurityOverridesTest, ChangedLevelsSaveTheirWordsAndTheRecommendationWaitsForLoad)
{
    Store({{kAuth, "none"},
           {std::string(kPkg) + "pkgCrypto/", "partial"},
           {std::string(kPkg) + "runtimeCrypto/", "partial"}});
    SecurityOverrides overrides(set.get(), PkgPath());
    ASSERT_EQ("Using recommended settings", S(overrides.GetSummary()));
    // The setter changes the object's own level at once, so the summary differs before anything is
    // saved.
    overrides.SetRuntimeCryptoLevel(SecurityOverrides::CRYPTO_ENCRYPTED);
    EXPECT_EQ("Tamper resistant, Encrypted", S(overrides.GetSummary()));
    overrides.SetPkgCryptoLevel(SecurityOverrides::CRYPTO_CLEAR);
    // Save takes the prefix relative to the command, while the constructor took the absolute path
    // of the same settings.
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { overrides.Save(cmd, kPkg); }));
    EXPECT_EQ("clear", Get(PkgRoot() + "pkgCrypto"));
    EXPECT_EQ("encrypted", Get(PkgRoot() + "runtimeCrypto"));
    // Replaces the authentication type alone; the two levels written by Save stay in the tree for
    // the Load below.
    Store({{kAuth, "password"}});
    EXPECT_EQ(1, overrides.GetRecommendedPkgCryptoLevel());
    overrides.Load();
    EXPECT_EQ(SecurityOverrides::CRYPTO_CLEAR, overrides.GetPkgCryptoLevel());
    EXPECT_EQ(SecurityOverrides::CRYPTO_ENCRYPTED, overrides.GetRuntimeCryptoLevel());
    EXPECT_EQ(2, overrides.GetRecommendedPkgCryptoLevel());
    // The run-time level now equals the recommendation of 2, but the cleared package level does
    // not, so both are still named.
    EXPECT_EQ("None, Encrypted", S(overrides.GetSummary()));
}

TEST_F(CuiSecurityOverridesTest, PkgRevertSummarisesItsSwitchAndSavesItBelowThePrefix)
{
    // Nothing has been stored for the switch yet, and a missing value reads as off.
    PkgRevert unset(set.get(), PkgPath());
    EXPECT_FALSE(unset.IsEnabled());
    EXPECT_EQ("Disabled", S(unset.GetSummary()));
    // On comes before off, so the second round has to overwrite a stored "1" with "0"; a Save that
    // left out a false switch would fail here.
    const struct {
        bool enabled;
        const char *saved;
        const char *summary;
    } rows[] = {{true, "1", "Enabled"}, {false, "0", "Disabled"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.saved);
        unset.SetEnabled(row.enabled);
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { unset.Save(cmd, kPkg); }));
        EXPECT_EQ(row.saved, Get(PkgRoot() + "revertToInstall"));
        // A second object reads the value back, which shows that it came through the tree and not
        // from the state that SetEnabled left in the first one.
        PkgRevert loaded(set.get(), PkgPath());
        EXPECT_EQ(row.enabled, loaded.IsEnabled());
        EXPECT_EQ(row.summary, S(loaded.GetSummary()));
    }
}

}  // namespace
