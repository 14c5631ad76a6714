// The instance customisation of a template made by the host services: its values saved through
// "savePkgSettings" and the configuration-state request and read back by a fresh policy, the
// flags gated by the on/off switch and its signal, the password entries for a management
// server, the remote-join command line and the guest systems it is offered for.
#include <memory>
#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiInstanceCustomization.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "logCapture.h"

namespace {

using cui::policy::InstanceCustomization;

const char kPkgSettings[] = "policyState/val/pkgSettings/";
const char kCust[] = "mvmt/policy/policyState/val/pkgSettings/imgCustSettings/";
const char kConfig[] = "mvmt/mvmtConfig/mvmtConfigState/val/pkgSettings/instanceCust/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

class CuiInstanceCustomizationTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        Open();
    }
    void TearDown() override
    {
        cust.reset();
        set.reset();
        CuiManagedVMTest::TearDown();
    }
    // A fresh set of the template and its customisation on the package-settings path.
    void Open()
    {
        cust.reset();
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
        cust = std::make_unique<InstanceCustomization>(set.get(), PkgPath());
    }
    utf::string PkgPath() const
    {
        return utf::string((vmRoot + "mvmt/policy/" + kPkgSettings).c_str());
    }
    void Put(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    std::string At(const std::string &rel) { return Get(vmRoot + rel); }

    // The "instCustData" entries a save writes into a command, as "name=value/type; ".
    std::string Entries(InstanceCustomization &c)
    {
        dudoLayout::rpc::Cmd cmd = cui::NewSavePkgSettingsCmd(vm.get());
        c.Save(cmd, kPkgSettings);
        const dudo::Ctx &in = cmd->GetInCtx();
        std::string text;
        for (dudo::ChildIterator it(in, "instCustData/#/"); it.IsValid(); ++it) {
            const std::string e = S(in->GetAbsPath(*it));
            text += S(utf::string(in[(e + "name/").c_str()])) + "=" +
                    S(utf::string(in[(e + "val/").c_str()])) + "/" +
                    S(utf::string(in[(e + "type/").c_str()])) + "; ";
        }
        return text;
    }

    std::unique_ptr<cui::policy::MVMTPolicySet> set;
    std::unique_ptr<InstanceCustomization> cust;
};

TEST_F(CuiInstanceCustomizationTest, AFreshTemplateReadsTheDefaults)
{
    EXPECT_FALSE(cust->IsEnabled());
    EXPECT_EQ("Disabled", S(cust->GetSummary()));
    EXPECT_EQ(0, cust->HasGuestLogin());
    EXPECT_TRUE(cust->IsDomainAdminPasswordEmpty());
    EXPECT_TRUE(cust->IsRemoteJoinPasswordEmpty());
    EXPECT_TRUE(cust->IsGuestPasswordEmpty());
    EXPECT_TRUE(cust->GetMiniSetupCmds().empty());
    // The stored option flags default to on; the gated getters answer off while disabled.
    EXPECT_EQ("1", At(std::string(kCust) + "options/changeSID"));
    EXPECT_FALSE(cust->GetChangeSID());
    cust->SetEnabled(true);
    EXPECT_TRUE(cust->GetChangeSID());
    EXPECT_TRUE(cust->GetUseHostTimeZone());
    EXPECT_FALSE(cust->GetJoinDomain());
    EXPECT_EQ("Enabled", S(cust->GetSummary()));
}

TEST_F(CuiInstanceCustomizationTest, EveryValueIsStoredAndReadBack)
{
    cust->SetEnabled(true);
    cust->SetProductID("AAAAA-BBBBB");
    cust->SetFullName("Jo Example");
    cust->SetOrgName("Example Org");
    cust->SetComputerName("desk-1");
    cust->SetChangeSID(false);
    cust->SetUseHostTimeZone(true);
    cust->SetJoinDomain(true);
    cust->SetWorkgroupName("WORKGROUP");
    cust->SetDomain("corp.example", "admin");
    cust->SetOUFullPath("OU=Desks,DC=corp,DC=example");
    cust->SetDomainAdminPassword("dj-secret");
    cust->SetRemoteJoinEnabled(true);
    cust->SetRemoteJoinCommand("join /p:%password%");
    cust->SetRemoteJoinPassword("rj-secret");
    cust->SetGuestUsername("setup");
    cust->SetGuestPassword("gos-secret");
    cust->SetMiniSetupCmds({"first.cmd", "second.cmd /q", "third.cmd"});
    ombrix::test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*cust));
    Open();
    EXPECT_TRUE(cust->IsEnabled());
    EXPECT_EQ("AAAAA-BBBBB", S(cust->GetProductID()));
    EXPECT_EQ("Jo Example", S(cust->GetFullName()));
    EXPECT_EQ("Example Org", S(cust->GetOrgName()));
    EXPECT_EQ("desk-1", S(cust->GetComputerName()));
    EXPECT_FALSE(cust->GetChangeSID());
    EXPECT_TRUE(cust->GetUseHostTimeZone());
    EXPECT_TRUE(cust->GetJoinDomain());
    EXPECT_EQ("WORKGROUP", S(cust->GetWorkgroupName()));
    EXPECT_EQ("corp.example", S(cust->GetDomainName()));
    EXPECT_EQ("admin", S(cust->GetDomainAdmin()));
    EXPECT_EQ("OU=Desks,DC=corp,DC=example", S(cust->GetOUFullPath()));
    EXPECT_FALSE(cust->IsDomainAdminPasswordEmpty());
    EXPECT_TRUE(cust->GetRemoteJoinEnabled());
    EXPECT_EQ("join /p:%password%", S(cust->GetRemoteJoinCommand()));
    EXPECT_EQ("join /p:rj-secret", S(cust->GetRemoteJoinCommandLine("")));
    EXPECT_EQ("setup", S(cust->GetGuestUsername()));
    EXPECT_EQ(1, cust->HasGuestLogin());
    EXPECT_FALSE(cust->IsGuestPasswordEmpty());
    EXPECT_EQ((std::vector<utf::string>{"first.cmd", "second.cmd /q", "third.cmd"}),
              cust->GetMiniSetupCmds());
    EXPECT_EQ("dj-secret", At(std::string(kCust) + "domainJoinData/domainAdminPassword"));
    EXPECT_EQ("gos-secret", At(std::string(kCust) + "gosLoginData/gosPassword"));
    EXPECT_EQ("rj-secret", At(std::string(kConfig) + "remoteJoinPassword"));
    for (const char *secret : {"dj-secret", "rj-secret", "gos-secret"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }

    // An emptied list leaves no element behind.
    cust->SetMiniSetupCmds({});
    ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*cust));
    Open();
    EXPECT_TRUE(cust->GetMiniSetupCmds().empty());
}

// Save writes the stored flags, not what the gated getters answer.
TEST_F(CuiInstanceCustomizationTest, WhileOffTheFlagsReadFalseButAreSavedAsStored)
{
    cust->SetChangeSID(true);
    cust->SetUseHostTimeZone(true);
    cust->SetJoinDomain(true);
    cust->SetRemoteJoinEnabled(true);
    ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*cust));
    Open();
    ASSERT_FALSE(cust->IsEnabled());
    const struct {
        const char *flag;
        bool (InstanceCustomization::*get)() const;
        std::string stored;
    } rows[] = {
        {"changeSID", &InstanceCustomization::GetChangeSID,
         kCust + std::string("options/changeSID")},
        {"useHostTimeZone", &InstanceCustomization::GetUseHostTimeZone,
         kCust + std::string("options/useHostTimeZone")},
        {"joinDomain", &InstanceCustomization::GetJoinDomain,
         kCust + std::string("domainJoinData/joinDomain")},
        {"remoteJoinEnabled", &InstanceCustomization::GetRemoteJoinEnabled,
         kConfig + std::string("remoteJoinEnabled")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.flag);
        EXPECT_FALSE(((*cust).*row.get)());
        EXPECT_EQ("1", At(row.stored));
    }
    cust->SetEnabled(true);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.flag);
        EXPECT_TRUE(((*cust).*row.get)());
    }
}

TEST_F(CuiInstanceCustomizationTest, SetEnabledSignalsEachChangeOnce)
{
    int signals = 0;
    cust->enabledChanged.connect([&] { ++signals; });
    const struct {
        bool value;
        int signalsAfter;
    } steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 3}};
    for (const auto &step : steps) {
        cust->SetEnabled(step.value);
        EXPECT_EQ(step.signalsAfter, signals) << step.value;
        EXPECT_EQ(step.value, cust->IsEnabled());
    }
    // A load that changes the flag does not signal.
    ASSERT_NO_FATAL_FAILURE(StoreInstanceCustomization(*cust));
    cust->SetEnabled(false);
    signals = 0;
    cust->Load();
    EXPECT_TRUE(cust->IsEnabled());
    EXPECT_EQ(0, signals);
}

TEST_F(CuiInstanceCustomizationTest, TheRemoteJoinCommandTakesThePasswordAtEveryPlaceholder)
{
    const struct {
        const char *command;
        const char *password;
        const char *expanded;
    } rows[] = {
        {"join /u:a /p:%password% /c:%password%", "pw", "join /u:a /p:pw /c:pw"},
        {"join /u:a", "pw", "join /u:a"},
        {"%password%%password%", "x", "xx"},
        {"/p:%password%", "", "/p:"},
        // The password is not searched again, whatever it holds.
        {"/p:%password% /q:%password%", "a%password%b", "/p:a%password%b /q:a%password%b"},
        {"/p:%password%", "%pass", "/p:%pass"},
        // Positions count characters: a wider password does not shift the next search.
        {"\xc3\xa9/%password%/%password%", "p\xc3\xa4ss", "\xc3\xa9/p\xc3\xa4ss/p\xc3\xa4ss"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.command);
        cust->SetRemoteJoinCommand(row.command);
        EXPECT_EQ(row.expanded, S(cust->ExpandRemoteJoinCommand(row.password)));
    }
    cust->SetRemoteJoinCommand("join /p:%password%");
    cust->SetRemoteJoinPassword("stored");
    EXPECT_EQ("join /p:stored", S(cust->GetRemoteJoinCommandLine("")));
    EXPECT_EQ("join /p:given", S(cust->GetRemoteJoinCommandLine("given")));
    // The stored command itself keeps its placeholder.
    EXPECT_EQ("join /p:%password%", S(cust->GetRemoteJoinCommand()));
}

TEST_F(CuiInstanceCustomizationTest, RemoteJoinUsesThePasswordOnlyWhenOnAndAsked)
{
    const struct {
        bool enabled;
        bool remoteJoin;
        const char *command;
        bool uses;
    } rows[] = {
        {true, true, "join /p:%password%", true},
        {true, true, "join /p:secret", false},
        {true, false, "join /p:%password%", false},
        {false, true, "join /p:%password%", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.command);
        cust->SetEnabled(row.enabled);
        cust->SetRemoteJoinEnabled(row.remoteJoin);
        cust->SetRemoteJoinCommand(row.command);
        EXPECT_EQ(row.uses, cust->RemoteJoinUsesPassword());
    }
}

// The entries carry the passwords to a management server, and only to one.
TEST_F(CuiInstanceCustomizationTest, PasswordEntriesAreWrittenOnlyForAServer)
{
    cust->SetDomainAdminPassword("dj");
    cust->SetGuestPassword("gos");
    cust->SetRemoteJoinPassword("rdj");
    const struct {
        bool server;
        bool enabled;
        bool joinDomain;
        bool remoteJoin;
        const char *entries;
    } rows[] = {
        {false, true, true, true, ""},
        {true, true, true, false, "dj_password=dj/0; gos_password=gos/0; "},
        {true, true, true, true, "dj_password=dj/0; gos_password=gos/0; rdj_password=rdj/0; "},
        {true, true, false, true, "gos_password=gos/0; rdj_password=rdj/0; "},
        // While off the gated flags hold nothing back but the guest password.
        {true, false, true, true, "gos_password=gos/0; "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.entries);
        Put("mvmt/policy/policyState/val/header/policyServer/useServer", row.server ? "1" : "0");
        ASSERT_EQ(row.server, set->UsesPolicyServer());
        cust->SetEnabled(row.enabled);
        cust->SetJoinDomain(row.joinDomain);
        cust->SetRemoteJoinEnabled(row.remoteJoin);
        EXPECT_EQ(row.entries, Entries(*cust));
    }
}

TEST_F(CuiInstanceCustomizationTest, WithoutATemplateNothingLoadsAndNoGuestIsSupported)
{
    std::unique_ptr<InstanceCustomization> alone(new InstanceCustomization(nullptr, PkgPath()));
    EXPECT_FALSE(alone->IsGuestOSSupported());
    EXPECT_TRUE(alone->GetMiniSetupCmds().empty());
    cui::policy::InstancePolicySet instance(utf::string((vmRoot + "mvm/").c_str()));
    Put(std::string(kConfig) + "enabled", "1");
    InstanceCustomization ofInstance(&instance, PkgPath());
    EXPECT_FALSE(ofInstance.IsEnabled());
    EXPECT_FALSE(ofInstance.IsGuestOSSupported());
}

class CuiInstanceCustomizationGuestTest : public CuiManagedVMTest {};

TEST_F(CuiInstanceCustomizationGuestTest, OnlyTheListedWindowsKeysAreSupported)
{
    const struct {
        const char *guestOS;
        bool supported;
    } rows[] = {
        {"winvista-64", true}, {"windows7", true}, {"win2000pro", true}, {"winvista64", false},
        {"winvista-6", false}, {"ubuntu", false},  {nullptr, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.guestOS ? row.guestOS : "(none)");
        Entries config;
        if (row.guestOS != nullptr) {
            config["guestOS"] = row.guestOS;
        }
        MakeTemplate(config);
        cui::policy::MVMTPolicySet set(vm.get());
        InstanceCustomization cust(&set,
                                   utf::string((vmRoot + "mvmt/policy/" + kPkgSettings).c_str()));
        EXPECT_EQ(row.supported, cust.IsGuestOSSupported()) << S(vm->GetGuestOS().key);
    }
}

}  // namespace
