// The administrator override of a template made by the host services: its values saved by the
// policy-set editor and read back, the key and salt a password leaves, and the check of a
// password by an instance packaged for preview (new form) or carrying policies of a management
// server (older form). Each new-form
// derivation takes 600,000 rounds, so the tests make few of them.
#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "cuiAdminTools.h"
#include "cuiManagedVMFixture.h"
#include "cuiOverridePassword.h"
#include "cuiPolicySet.h"
#include "cuiPolicySetEditable.h"
#include "cuiTestOverrideKey.h"
#include "cuiTestPower.h"
#include "logCapture.h"

namespace {

using cui::policy::AdminTools;
using cui::policy::CheckOverridePassword;

const char kOverride[] = "mvmt/policy/policyState/val/policySet/adminOverride/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

std::string Base64(const std::vector<uint8> &bytes)
{
    char *text = nullptr;
    EXPECT_TRUE(Base64_EasyEncode(bytes.data(), bytes.size(), &text));
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
}

std::vector<uint8> Unbase64(const std::string &text)
{
    uint8 *bytes = nullptr;
    size_t size = 0;
    EXPECT_TRUE(Base64_EasyDecode(text.c_str(), &bytes, &size));
    std::vector<uint8> result(bytes, bytes + size);
    free(bytes);
    return result;
}

class CuiAdminToolsTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
        tools = set->GetAdminTools();
        ASSERT_NE(nullptr, tools);
    }
    void TearDown() override
    {
        instance.reset();
        set.reset();
        CuiManagedVMTest::TearDown();
    }
    std::string At(const std::string &rel) { return Get(vmRoot + rel); }
    // The whole set stored by the editor, which reloads it.
    void SaveSet()
    {
        std::unique_ptr<cui::policy::PolicySetEditable> editable(
            cui::policy::PolicySetEditable::Create(set.get()));
        Outcome o;
        editable->Save(AbortInto(o), DoneInto(o));
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.dones) << o.error;
    }
    // An instance managed by the host whose policies carry the override's stored values; its
    // answer for password.
    bool InstanceAccepts(const std::string &salt, const std::string &key,
                         const std::string &password)
    {
        MakeInstance({{"policySet.adminOverride.enabled", "1"},
                      {"policySet.adminOverride.salt", salt},
                      {"policySet.adminOverride.key", key}});
        EXPECT_TRUE(policy->IsAdminOverrideEnabled());
        return policy->CheckAdminOverridePassword(password.c_str());
    }
    // The stored policies packaged for preview by the host services, in the clear, and the
    // package managed as an instance beside the template; the instance's policy state.
    cui::policy::PolicyState *Preview()
    {
        const std::string val = vmRoot + "mvmt/policy/policyState/val/";
        const std::string area = vmRoot + "mvmt/policy/packagingWorkArea/";
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_CtxCopyTree(ctx, ctx, val.c_str(), area.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (area + "pkgSettings/pkgCrypto").c_str(), "clear"));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (area + "pkgSettings/runtimeCrypto").c_str(), "clear"));
        // The copy takes stored values only; the header's version is set on its own.
        const std::string version = Get(val + "header/support/version");
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (area + "header/support/version").c_str(), version.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        const std::string pkg = home.dir().file("preview" + std::to_string(++previews));
        std::string cmd = RunOnVM("packageForPreview", {{"packageDirectory", pkg}});
        EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", pkg + "/t.rux"}});
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); }));
        EXPECT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        const std::string root = Get(cmd + "op/manageVM/out/vmPath");
        EXPECT_EQ("1", Get(root + "mvm/policyState/val/metadata/previewDeployment"));
        cui::VMConstructParams params;
        params.dudoPath = root.c_str();
        params.dlgMgr = &dialogs;
        instance = std::make_unique<cui::VM>(params);
        instance->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
        cui::policy::PolicyState *state = instance->GetPolicyState();
        EXPECT_NE(nullptr, state);
        return state;
    }

    std::unique_ptr<cui::policy::MVMTPolicySet> set;
    AdminTools *tools = nullptr;
    std::unique_ptr<cui::VM> instance;
    int previews = 0;
};

TEST_F(CuiAdminToolsTest, AFreshTemplateIsDisabledWithoutKeyOrSalt)
{
    EXPECT_FALSE(tools->IsEnabled());
    EXPECT_EQ("", S(tools->GetKey()));
    EXPECT_EQ("", S(tools->GetSalt()));
    EXPECT_EQ("Disabled", S(tools->GetSummary()));
    EXPECT_EQ(std::string(set->GetPolicySetPath().c_str()) + "adminOverride/", S(tools->GetPath()));
    EXPECT_EQ(tools, set->GetAdminTools());
}

TEST_F(CuiAdminToolsTest, APasswordIsStoredAsKeyAndSaltAndEachPairIsAcceptedByAPreview)
{
    ombrix::test::LogCapture log;
    ASSERT_TRUE(tools->SetPassword("Adm1n pass"));
    // Setting a password does not switch the override on.
    EXPECT_FALSE(tools->IsEnabled());
    const std::string firstSalt = S(tools->GetSalt()), firstKey = S(tools->GetKey());
    ASSERT_EQ(0u, firstSalt.find(cui::policy::OverrideSchemeMarker));
    EXPECT_EQ(16u, Unbase64(firstSalt.substr(strlen(cui::policy::OverrideSchemeMarker))).size());
    EXPECT_EQ(32u, Unbase64(firstKey).size());

    tools->SetEnabled(true);
    SaveSet();
    EXPECT_EQ("1", At(std::string(kOverride) + "enabled"));
    EXPECT_EQ(firstSalt, At(std::string(kOverride) + "salt"));
    EXPECT_EQ(firstKey, At(std::string(kOverride) + "key"));
    EXPECT_EQ("Enabled", S(set->GetAdminTools()->GetSummary()));
    cui::policy::PolicyState *first = Preview();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(first->IsAdminOverrideEnabled());
    EXPECT_TRUE(first->CheckAdminOverridePassword("Adm1n pass"));
    EXPECT_FALSE(first->CheckAdminOverridePassword("adm1n pass"));

    ASSERT_TRUE(tools->SetPassword("Adm1n pass"));
    const std::string secondSalt = S(tools->GetSalt()), secondKey = S(tools->GetKey());
    EXPECT_NE(firstSalt, secondSalt);
    EXPECT_NE(firstKey, secondKey);
    SaveSet();
    cui::policy::PolicyState *second = Preview();
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(second->CheckAdminOverridePassword("Adm1n pass"));
    for (const std::string &secret : {std::string("Adm1n pass"), firstKey, secondKey}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

TEST_F(CuiAdminToolsTest, SavingWhileDisabledDiscardsKeyAndSalt)
{
    ASSERT_TRUE(tools->SetPassword("x"));
    tools->SetEnabled(true);
    SaveSet();
    ASSERT_NE("", At(std::string(kOverride) + "key"));
    tools->SetEnabled(false);
    SaveSet();
    EXPECT_EQ("0", At(std::string(kOverride) + "enabled"));
    EXPECT_EQ("", At(std::string(kOverride) + "key"));
    EXPECT_EQ("", At(std::string(kOverride) + "salt"));
    // The reload after the save holds what was stored.
    EXPECT_FALSE(tools->IsEnabled());
    EXPECT_EQ("", S(tools->GetKey()));
    EXPECT_EQ("", S(tools->GetSalt()));
}

TEST_F(CuiAdminToolsTest, AnInstanceStillAcceptsTheOlderForm)
{
    const std::vector<uint8> salt = {9, 8, 7, 6, 5, 4, 3, 2};
    const std::string key = ombrix::test::LegacyOverrideKey("server pass", salt);
    EXPECT_TRUE(InstanceAccepts(Base64(salt), key, "server pass"));
    EXPECT_FALSE(policy->CheckAdminOverridePassword("server pas"));
}

// Stored texts the check cannot use are refused before any derivation.
TEST(CuiOverridePasswordTest, MalformedStoredTextsAreRefused)
{
    const std::string marker = cui::policy::OverrideSchemeMarker;
    const std::string salt16 = Base64(std::vector<uint8>(16, 1));
    const std::string key32 = Base64(std::vector<uint8>(32, 2));
    const struct {
        const char *what;
        std::string salt;
        std::string key;
    } rows[] = {
        {"nothing stored", "", ""},
        {"marker without salt", marker, key32},
        {"15-byte salt", marker + Base64(std::vector<uint8>(15, 1)), key32},
        {"17-byte salt", marker + Base64(std::vector<uint8>(17, 1)), key32},
        {"31-byte key", marker + salt16, Base64(std::vector<uint8>(31, 2))},
        {"16-byte key of the older form", marker + salt16, Base64(std::vector<uint8>(16, 2))},
        {"no key", marker + salt16, ""},
        {"bad Base64 salt", marker + "!!!!", key32},
        {"bad Base64 key", marker + salt16, "@@@@"},
        {"other hash", "pbkdf2-sha512$600000$" + salt16, key32},
        {"other rounds", "pbkdf2-sha256$1$" + salt16, key32},
        {"marker only in part", "pbkdf2-sha256$" + salt16, key32},
        {"older form, bad Base64", "!!!", Base64(std::vector<uint8>(16, 2))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(CheckOverridePassword("pw", row.salt.c_str(), row.key.c_str()));
    }
}

// Pairs made by another implementation of the two forms (PBKDF2-HMAC-SHA-256 with 600,000
// rounds; the key string and 16 rounds of PBKDF2-HMAC-SHA-1) pin the stored formats.
TEST(CuiOverridePasswordTest, PairsOfAnotherImplementationAreAccepted)
{
    const struct {
        const char *form;
        const char *salt;
        const char *key;
        const char *password;
    } rows[] = {
        {"new", "pbkdf2-sha256$600000$AQIDBAUGBwgJCgsMDQ4PEA==",
         "h8Fzr/JX6tPus2wYuZvfGJmLv8SCsscp6tPMLAWiNYI=", "Adm1n pass"},
        {"older", "CQgHBgUEAwI=", "o81Hw/d5TMI9nCi5Yo0xfg==", "server pass"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.form);
        EXPECT_TRUE(CheckOverridePassword(row.password, row.salt, row.key));
    }
}

}  // namespace
