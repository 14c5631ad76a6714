// The authentication policy of templates made by the host services: what each type loads,
// summarises and saves through "savePolicySet", the crypto levels of a type change, the
// recovery key from a file made by "createRecoveryKey", and the back-ends' own rules.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base64.h"
#include "crypto.h"
#include "cuiAuthentication.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"

namespace {

using cui::policy::ADBackend;
using cui::policy::Authentication;

const char kAuth[] = "policyState/val/policySet/authentication/";
const char kRuntimeCrypto[] = "policyState/val/pkgSettings/runtimeCrypto/";
const char kPkgCrypto[] = "policyState/val/pkgSettings/pkgCrypto/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

class CuiAuthenticationTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
        auth = set->GetAuthentication();
        ASSERT_NE(nullptr, auth);
    }
    void TearDown() override
    {
        set.reset();
        CuiManagedVMTest::TearDown();
    }
    std::string Node(const std::string &rel) { return Get(vmRoot + "mvmt/policy/" + kAuth + rel); }
    // Saves the policy through the template's command; the error text, empty when done.
    std::string SaveAuth()
    {
        return SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { auth->Save(cmd, kAuth); });
    }
    // A fresh set over the template, as another window would open it.
    Authentication *Reopened()
    {
        reopened = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
        return reopened->GetAuthentication();
    }

    std::unique_ptr<cui::policy::MVMTPolicySet> set, reopened;
    Authentication *auth = nullptr;
};

// A template made by the host services selects no type: nothing of any back-end is read, the
// summary is empty and the same text goes back.
TEST_F(CuiAuthenticationTest, AnUnselectedTypeHasNoBackendAndSavesTheSameText)
{
    const std::string stored = Node("auth");
    ASSERT_TRUE(stored != "none" && stored != "password" && stored != "ad" && stored != "script")
        << stored;
    EXPECT_EQ(stored, S(auth->GetType()));
    EXPECT_FALSE(auth->IsNone() || auth->IsPassword() || auth->IsScript() || auth->IsAD());
    EXPECT_EQ("", S(auth->GetSummary()));
    EXPECT_TRUE(auth->GetEntries(7).empty());
    EXPECT_EQ("", SaveAuth());
    EXPECT_EQ(stored, Node("auth"));
}

// Each type is saved, read back by a fresh set and summarised by its own back-end.
TEST_F(CuiAuthenticationTest, EachTypeIsSavedReadBackAndSummarised)
{
    struct Row {
        void (*select)(Authentication *);
        const char *type;
        const char *summary;
    };
    const Row rows[] = {
        {[](Authentication *a) { a->SetPassword(); }, "password", "User password"},
        {[](Authentication *a) { a->SetScript(); }, "script", "Script"},
        {[](Authentication *a) { a->SetAD(); }, "ad", "Users and groups"},
        {[](Authentication *a) { a->SetNone(); }, "none", "None"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        row.select(auth);
        ASSERT_EQ("", SaveAuth());
        EXPECT_EQ(row.type, Node("auth"));
        Authentication *back = Reopened();
        EXPECT_EQ(row.type, S(back->GetType()));
        EXPECT_EQ(row.summary, S(back->GetSummary()));
    }
}

TEST_F(CuiAuthenticationTest, PasswordValuesAndFlagsAreSavedAndReadBack)
{
    EXPECT_EQ(0u, auth->GetMinLength());
    EXPECT_TRUE(auth->GetLockoutEnabled());
    EXPECT_EQ(5u, auth->GetLockoutThreshold());
    EXPECT_EQ(30u, auth->GetLockoutDuration());
    auth->SetPassword();
    auth->SetMinLength(12);
    auth->SetComplexity(true);
    auth->SetRequireUpperAZ(true);
    auth->SetRequire09(true);
    auth->SetLockoutEnabled(false);
    auth->SetLockoutThreshold(3);
    auth->SetLockoutDuration(600);
    auth->SetUseRecovery(true);
    auth->SetAuthenticateOnHostSuspend(false);
    ASSERT_EQ("", SaveAuth());
    EXPECT_EQ("12", Node("auth/password/passwordPolicy/minLength"));
    EXPECT_EQ("600", Node("auth/password/lockout/duration"));
    Authentication *back = Reopened();
    EXPECT_TRUE(back->IsPassword());
    EXPECT_EQ(12u, back->GetMinLength());
    EXPECT_TRUE(back->GetComplexity());
    EXPECT_TRUE(back->GetRequireUpperAZ());
    EXPECT_FALSE(back->GetRequireLoweraz());
    EXPECT_TRUE(back->GetRequire09());
    EXPECT_FALSE(back->GetRequireSymbols());
    EXPECT_FALSE(back->GetLockoutEnabled());
    EXPECT_EQ(3u, back->GetLockoutThreshold());
    EXPECT_EQ(600u, back->GetLockoutDuration());
    EXPECT_TRUE(back->GetUseRecovery());
    EXPECT_FALSE(back->GetAuthenticateOnHostSuspend());

    // Complexity off takes the four requirements with it, and on again brings none back.
    back->SetRequireLoweraz(true);
    back->SetRequireSymbols(true);
    back->SetComplexity(false);
    back->SetComplexity(true);
    EXPECT_FALSE(back->GetRequireUpperAZ() || back->GetRequireLoweraz() || back->GetRequire09() ||
                 back->GetRequireSymbols());
}

// A password policy that is not selected keeps its defaults and writes none of its values.
TEST_F(CuiAuthenticationTest, AnUnselectedPasswordPolicyKeepsItsDefaults)
{
    auth->SetNone();
    ASSERT_EQ("", SaveAuth());
    Authentication *back = Reopened();
    ASSERT_TRUE(back->IsNone());
    EXPECT_EQ(0u, back->GetMinLength());
    EXPECT_FALSE(back->GetComplexity());
    EXPECT_TRUE(back->GetLockoutEnabled());
    EXPECT_EQ(5u, back->GetLockoutThreshold());
    EXPECT_EQ(30u, back->GetLockoutDuration());
    back->SetMinLength(20);
    dudoLayout::rpc::Cmd cmd = cui::NewSavePolicySetCmd(vm.get());
    back->Save(cmd, kAuth);
    EXPECT_EQ("none", S(cmd.In((std::string(kAuth) + "auth/").c_str())));
    EXPECT_THROW(
        (void)S(cmd.In((std::string(kAuth) + "auth/password/passwordPolicy/minLength/").c_str())),
        dudo::Error);
}

// The package's crypto levels follow a type change, and only a change.
TEST_F(CuiAuthenticationTest, ATypeChangeWritesBothCryptoLevels)
{
    struct Row {
        const char *from;
        const char *to;
        const char *level;  // empty: none written
    };
    const Row rows[] = {
        {"password", "none", "partial"},
        {"none", "ad", "encrypted"},
        {"none", "script", "encrypted"},
        {"password", "password", ""},
    };
    auto select = [](Authentication *a, const std::string &type) {
        if (type == "none") {
            a->SetNone();
        } else if (type == "password") {
            a->SetPassword();
        } else if (type == "ad") {
            a->SetAD();
        } else {
            a->SetScript();
        }
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        select(auth, row.from);
        ASSERT_EQ("", SaveAuth());
        auth->Load();
        select(auth, row.to);
        dudoLayout::rpc::Cmd cmd = cui::NewSavePolicySetCmd(vm.get());
        // A level neither change writes shows whether one was written.
        cmd.In(kRuntimeCrypto) = "clear";
        cmd.In(kPkgCrypto) = "clear";
        auth->SaveWithCryptoLevels(cmd, kAuth);
        const std::string expected = *row.level ? row.level : "clear";
        EXPECT_EQ(expected, S(cmd.In(kRuntimeCrypto)));
        EXPECT_EQ(expected, S(cmd.In(kPkgCrypto)));
    }
    // The levels go through the command with the type.
    auth->Load();
    auth->SetScript();
    ASSERT_EQ("", SavePolicies(
                      [&](dudoLayout::rpc::Cmd &cmd) { auth->SaveWithCryptoLevels(cmd, kAuth); }));
    EXPECT_EQ("encrypted", Get(vmRoot + "mvmt/policy/" + kRuntimeCrypto));
    EXPECT_EQ("encrypted", Get(vmRoot + "mvmt/policy/" + kPkgCrypto));
}

// The key comes from the public file "createRecoveryKey" makes; files it cannot read leave
// both fields as they were. The key travels with the policies, its path in the template's
// configuration state.
TEST_F(CuiAuthenticationTest, TheRecoveryKeyComesFromAFileAndRefusalsKeepBothFields)
{
    const std::string keys = dir + "/keys";
    ASSERT_EQ(0, mkdir(keys.c_str(), 0700));
    std::string cmd =
        RunOnVM("createRecoveryKey", {{"keyName", "rec"}, {"keyDir", keys}, {"password", "pw1"}});
    ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
    const std::string pub = Get(cmd + "op/createRecoveryKey/out/publicKey");
    ASSERT_TRUE(auth->SetRecoveryKeyFile(pub.c_str()));
    EXPECT_EQ(pub, S(auth->GetRecoveryKeyPath()));
    const std::string key = S(auth->GetRecoveryKey());
    uint8 *decoded = nullptr;
    size_t decodedSize = 0;
    ASSERT_TRUE(Base64_EasyDecode(key.c_str(), &decoded, &decodedSize));
    EXPECT_GT(decodedSize, 0u);
    free(decoded);

    const std::string junk = dir + "/junk.key";
    std::ofstream(junk) << "not a key\n";
    for (const std::string &path :
         {std::string(), dir + "/missing.pub", junk, keys + "/rec.priv"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(auth->SetRecoveryKeyFile(path.c_str()));
        EXPECT_EQ(pub, S(auth->GetRecoveryKeyPath()));
        EXPECT_EQ(key, S(auth->GetRecoveryKey()));
    }

    auth->SetNone();
    auth->SetUseRecovery(true);
    ASSERT_EQ("", SaveAuth());
    EXPECT_EQ(key, Node("recovery/recoveryKey"));
    EXPECT_EQ("1", Node("recovery/useRecovery"));
    dudoLayout::rpc::Req req =
        cui::GetRpcMgr()->NewReq((vmRoot + "mvmt/mvmtConfig/mvmtConfigState/req/#/").c_str());
    auth->SaveConfigState(req, "val/");
    Outcome o;
    req->ConnectAbort(AbortInto(o));
    req->ConnectDone(DoneInto(o));
    req->Invoke();
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(pub, Get(vmRoot + "mvmt/mvmtConfig/mvmtConfigState/val/recoveryKeyPath"));
    Authentication *back = Reopened();
    EXPECT_EQ(pub, S(back->GetRecoveryKeyPath()));
    EXPECT_EQ(key, S(back->GetRecoveryKey()));
    EXPECT_TRUE(back->GetUseRecovery());
}

// A key file without a password may hold a private key: only its public part is taken.
TEST_F(CuiAuthenticationTest, AnUnprotectedPrivateKeyGivesOnlyItsPublicPart)
{
    const CryptoCipher *rsa = nullptr;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString("RSA-1024", &rsa));
    CryptoKey *pair = nullptr;
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(rsa, &pair));
    const std::string file = dir + "/open.key";
    ASSERT_EQ(CRYPTO_ERROR_SUCCESS, CryptoFile_ExportToFile(pair, nullptr, file.c_str()));
    CryptoKey_Free(pair);
    ASSERT_TRUE(auth->SetRecoveryKeyFile(file.c_str()));
    uint8 *decoded = nullptr;
    size_t decodedSize = 0;
    ASSERT_TRUE(Base64_EasyDecode(auth->GetRecoveryKey().c_str(), &decoded, &decodedSize));
    CryptoKey *stored = nullptr;
    EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Import(reinterpret_cast<const char *>(decoded),
                                                     decodedSize, nullptr, &stored));
    free(decoded);
    ASSERT_NE(nullptr, stored);
    EXPECT_FALSE(CryptoKey_HasPrivateKey(stored));
    CryptoKey_Free(stored);
}

TEST_F(CuiAuthenticationTest, ScriptSettingsAreSavedReadBackAndJoinedAsTheyAre)
{
    cui::policy::ScriptSettings *win = auth->GetWindowsSettings();
    cui::policy::ScriptSettings *lin = auth->GetLinuxSettings();
    EXPECT_EQ(10, win->GetTimeout());
    EXPECT_EQ(dir + "/KORU Resources", S(win->GetScriptsDirectory()));
    // Not selected: Load keeps the edits and Save writes none of them.
    win->SetPath("auth.cmd");
    auth->Load();
    EXPECT_EQ("auth.cmd", S(win->GetScriptPath()));

    auth->SetScript();
    win->SetPrefix("cmd /c \"");
    win->SetSuffix("\" --login");
    win->SetTimeout(25);
    lin->SetPrefix("/bin/sh ");
    lin->SetPath("auth.sh");
    ASSERT_EQ("", SaveAuth());
    EXPECT_EQ("auth.cmd", Node("auth/script/windows/path"));
    EXPECT_EQ("25", Node("auth/script/windows/timeout"));
    EXPECT_EQ("10", Node("auth/script/linux/timeout"));
    Authentication *back = Reopened();
    ASSERT_TRUE(back->IsScript());
    EXPECT_EQ("cmd /c \"auth.cmd\" --login", S(back->GetWindowsSettings()->GetCommandLine()));
    EXPECT_EQ("/bin/sh auth.sh", S(back->GetLinuxSettings()->GetCommandLine()));
    EXPECT_EQ(25, back->GetWindowsSettings()->GetTimeout());

    // Without a path there is no command line, whatever surrounds it.
    back->GetLinuxSettings()->SetPath("");
    back->GetLinuxSettings()->SetSuffix(" -x");
    EXPECT_EQ("", S(back->GetLinuxSettings()->GetCommandLine()));
}

// The directory list of an instance's local policy copy, and its edits by entry state.
class CuiADBackendTest : public CuiManagedVMTest {
protected:
    DudoRet Set(const std::string &path, const std::string &value)
    {
        return Dudo_Set(ctx, path.c_str(), value.c_str());
    }
};

TEST_F(CuiADBackendTest, EntriesAreAddedRemovedShownByMaskAndAddedBack)
{
    const std::string copy = "/instance/#1/policy/";
    const std::string list = copy + "serverPolicyState/accessList/";
    ASSERT_EQ(DUDO_S_OK, Set(copy + kAuth + "auth", "ad"));
    ASSERT_EQ(DUDO_S_OK, Set(list + "#1/type", "user"));
    ASSERT_EQ(DUDO_S_OK, Set(list + "#1/name", "ann"));
    ASSERT_EQ(DUDO_S_OK, Set(list + "#1/data", "S-1"));
    ASSERT_EQ(DUDO_S_OK, Set(list + "#2/type", "group"));
    ASSERT_EQ(DUDO_S_OK, Set(list + "#2/name", "ops"));
    ASSERT_EQ(DUDO_S_OK, Set(list + "#2/data", "S-2"));
    cui::policy::InstancePolicySet set(copy.c_str());
    Authentication *ad = set.GetAuthentication();
    ASSERT_TRUE(ad->IsAD());
    auto names = [&](int mask) {
        std::string text;
        for (const ADBackend::Entry &e : ad->GetEntries(mask)) {
            text += std::string(e.name.c_str()) + (e.isGroup ? "(g)" : "") + " ";
        }
        return text;
    };
    EXPECT_EQ("ann ops(g) ", names(7));
    EXPECT_TRUE(ad->AddEntry("bob", "S-3", false));
    EXPECT_FALSE(ad->AddEntry("bob", "S-3", false));
    EXPECT_TRUE(ad->AddEntry("ops", "S-2", false));  // a user of a group's name is another
    EXPECT_EQ("ann ops(g) bob ops ", names(7));
    EXPECT_EQ("bob ops ", names(ADBackend::ADDED));

    EXPECT_EQ(ad->End(), ad->RemoveEntry("nobody", "", false));
    auto after = ad->RemoveEntry("bob", "S-3", false);
    ASSERT_NE(ad->End(), after);
    EXPECT_EQ("ops", S(after->name));
    EXPECT_EQ("ann ops(g) ops ", names(7));
    auto removed = ad->RemoveEntry("ann", "S-1", false);
    EXPECT_EQ(ADBackend::REMOVED, removed->state);
    EXPECT_EQ(removed, ad->RemoveEntry("ann", "S-1", false));
    EXPECT_EQ("ops(g) ops ", names(ADBackend::PRESENT | ADBackend::ADDED));
    EXPECT_EQ("ann ", names(ADBackend::REMOVED));
    EXPECT_TRUE(ad->AddEntry("ann", "S-1", false));
    EXPECT_EQ("ann ops(g) ", names(ADBackend::PRESENT));

    // A type other than "ad" empties the list.
    ASSERT_EQ(DUDO_S_OK, Set(copy + kAuth + "auth", "none"));
    ad->Load();
    EXPECT_TRUE(ad->GetEntries(7).empty());
}

}  // namespace
