// The policy sets of a template made by the host services and of an instance: policies made
// once on first use, the reload with its one signal, the paths the policies get, the host
// policies test and what deleting an instance set removes.
#include <string>

#include "cuiAuthentication.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "cuiPowerHook.h"
#include "cuiUpdateFrequency.h"
#include "dudoError.h"

namespace {

const char kAuth[] = "policyState/val/policySet/authentication/";

class CuiPolicySetTest : public CuiManagedVMTest {
protected:
    std::string PolicyRoot() const { return vmRoot + "mvmt/policy/"; }
};

TEST_F(CuiPolicySetTest, ATemplateSetKeepsItsPathsAndIsNotServerManagedWithoutAServer)
{
    MakeTemplate();
    cui::policy::MVMTPolicySet set(vm.get());
    EXPECT_EQ(PolicyRoot() + "policyState/val/policySet/",
              std::string(set.GetPolicySetPath().c_str()));
    EXPECT_EQ(PolicyRoot() + "hostPolicyState/", std::string(set.GetHostPolicyStatePath().c_str()));
    EXPECT_EQ(PolicyRoot() + "serverPolicyState/",
              std::string(set.GetServerPolicyStatePath().c_str()));
    EXPECT_EQ(vm.get(), set.GetVM());
    EXPECT_FALSE(set.IsServerManaged());
    EXPECT_EQ(atoi(Get(PolicyRoot() + "policyState/val/header/support/version").c_str()),
              set.GetPolicySetVersion());
}

// The policy is made once: a saved change reaches it only through the set's Load, which
// then emits changed once.
TEST_F(CuiPolicySetTest, AnAccessorMakesItsPolicyOnceAndLoadRereadsIt)
{
    MakeTemplate();
    cui::policy::MVMTPolicySet set(vm.get());
    int changes = 0;
    set.changed.connect([&] { ++changes; });
    cui::policy::Authentication *auth = set.GetAuthentication();
    ASSERT_NE(nullptr, auth);
    EXPECT_EQ(std::string(set.GetPolicySetPath().c_str()) + "authentication/",
              std::string(auth->GetPath().c_str()));
    EXPECT_EQ(static_cast<cui::policy::PolicySet *>(&set), auth->GetPolicySet());
    const std::string before = Get(PolicyRoot() + kAuth + "auth");
    ASSERT_NE("password", before);
    EXPECT_EQ(before, std::string(auth->GetType().c_str()));
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In((std::string(kAuth) + "auth/").c_str()) = "password";
              }));
    ASSERT_EQ("password", Get(PolicyRoot() + kAuth + "auth"));
    EXPECT_EQ(auth, set.GetAuthentication());
    EXPECT_EQ(before, std::string(auth->GetType().c_str()));
    EXPECT_EQ(0, changes);
    set.Load();
    EXPECT_EQ(1, changes);
    EXPECT_EQ(auth, set.GetAuthentication());
    EXPECT_TRUE(auth->IsPassword());
}

// A fresh set's Load makes every policy and emits once, after they are loaded.
TEST_F(CuiPolicySetTest, AFreshSetsLoadMakesThePoliciesAndEmitsOnceAfterThem)
{
    MakeTemplate();
    cui::policy::MVMTPolicySet set(vm.get());
    int changes = 0;
    bool loadedFirst = false;
    set.changed.connect([&] {
        ++changes;
        loadedFirst = set.GetAuthentication() != nullptr;
    });
    set.Load();
    EXPECT_EQ(1, changes);
    EXPECT_TRUE(loadedFirst);
    EXPECT_NE(nullptr, set.GetAuthentication());
    EXPECT_NE(nullptr, set.GetNetworkQuarantine());
    EXPECT_NE(nullptr, set.GetKioskMode());
}

// The update frequency lies at the set's own path, each hook below its word; each is made
// once and reloaded with the set.
TEST_F(CuiPolicySetTest, TheUpdateFrequencyAndTheHooksAreMadeOnceOnTheirPaths)
{
    MakeTemplate();
    cui::policy::MVMTPolicySet set(vm.get());
    const std::string p = set.GetPolicySetPath().c_str();
    cui::policy::UpdateFrequency *uf = set.GetUpdateFrequency();
    cui::policy::PowerOnHook *on = set.GetPowerOnHook();
    cui::policy::PowerOffHook *off = set.GetPowerOffHook();
    ASSERT_TRUE(uf != nullptr && on != nullptr && off != nullptr);
    EXPECT_EQ(p, std::string(uf->GetPath().c_str()));
    EXPECT_EQ(p + "poweronHook/", std::string(on->GetPath().c_str()));
    EXPECT_EQ(p + "poweroffHook/", std::string(off->GetPath().c_str()));
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In("policyState/val/policySet/updateFrequency/") = 120;
                  cmd.In("policyState/val/policySet/poweronHook/enabled/") = true;
              }));
    EXPECT_EQ(5, uf->GetUpdateCount());
    EXPECT_FALSE(on->IsEnabled());
    set.Load();
    EXPECT_EQ(uf, set.GetUpdateFrequency());
    EXPECT_EQ(on, set.GetPowerOnHook());
    EXPECT_EQ(off, set.GetPowerOffHook());
    EXPECT_EQ("2 hours", std::string(uf->GetSummary().c_str()));
    EXPECT_TRUE(on->IsEnabled());
    EXPECT_FALSE(off->IsEnabled());
}

TEST_F(CuiPolicySetTest, HasHostPoliciesIsFalseOnlyWhenEveryHostValueIsNeutral)
{
    MakeTemplate();
    cui::policy::MVMTPolicySet set(vm.get());
    EXPECT_FALSE(set.HasHostPolicies());
    const std::string host = "hostPolicyState/policySet/";
    struct Row {
        const char *node;
        const char *value;
    };
    const Row rows[] = {
        {"allowVMs/", "0"},
        {"requiredCreatorID/", "creator-7"},
        {"showApplianceControls/", "1"},
        {"hostPoliciesID/", "host-3"},
    };
    const Row neutral[] = {
        {"allowVMs/", "1"},
        {"requiredCreatorID/", ""},
        {"showApplianceControls/", "0"},
        {"hostPoliciesID/", ""},
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(rows[i].node);
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      for (const Row &n : neutral) {
                          cmd.In((host + n.node).c_str()) = n.value;
                      }
                      cmd.In((host + rows[i].node).c_str()) = rows[i].value;
                  }));
        EXPECT_TRUE(set.HasHostPolicies());
    }
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                  for (const Row &n : neutral) {
                      cmd.In((host + n.node).c_str()) = n.value;
                  }
              }));
    EXPECT_FALSE(set.HasHostPolicies());
}

// An instance's set reads the instance's published policies, is server-managed without a
// read, and takes only its policy-set subtree with it.
TEST_F(CuiPolicySetTest, AnInstanceSetReadsTheInstanceAndRemovesOnlyItsPolicySet)
{
    MakeInstance({{"policySet.authentication.auth", "password"},
                  {"policySet.authentication.auth.password.passwordPolicy.minLength", "9"}});
    const std::string mvm = vmRoot + "mvm/";
    ASSERT_EQ("password", Get(mvm + kAuth + "auth"));
    auto set = std::make_unique<cui::policy::InstancePolicySet>(mvm.c_str());
    EXPECT_TRUE(set->IsServerManaged());
    cui::policy::Authentication *auth = set->GetAuthentication();
    ASSERT_NE(nullptr, auth);
    EXPECT_TRUE(auth->IsPassword());
    EXPECT_EQ(9u, auth->GetMinLength());
    EXPECT_EQ("", std::string(auth->GetRecoveryKeyPath().c_str()));
    EXPECT_EQ("", std::string(auth->GetWindowsSettings()->GetScriptsDirectory().c_str()));
    ASSERT_TRUE(IsSetNode(mvm + "policyState/val/header/support/mvmtid"));
    set.reset();
    EXPECT_FALSE(IsSetNode(mvm + "policyState/val/policySet/authentication/auth"));
    EXPECT_EQ("mvmt-1", Get(mvm + "policyState/val/header/support/mvmtid"));
}

// The local copy of an instance's policy tree: the set removes its policy set and leaves the
// host and server policy states; a copy already gone is logged and the set goes anyway.
TEST_F(CuiPolicySetTest, AnInstanceSetOfALocalCopyRemovesOnlyItsPolicySet)
{
    const std::string copy = "/instance/#1/policy/";
    const std::string nodes[] = {
        copy + kAuth + "auth",
        copy + "hostPolicyState/policySet/hostPoliciesID",
        copy + "serverPolicyState/sessionLifetime",
    };
    const char *values[] = {"ad", "host-3", "60"};
    for (size_t i = 0; i < std::size(nodes); i++) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, nodes[i].c_str(), values[i])) << nodes[i];
    }
    auto set = std::make_unique<cui::policy::InstancePolicySet>(copy.c_str());
    ASSERT_TRUE(set->GetAuthentication()->IsAD());
    set.reset();
    EXPECT_FALSE(IsSetNode(nodes[0]));
    EXPECT_EQ("host-3", Get(nodes[1]));
    EXPECT_EQ("60", Get(nodes[2]));

    set = std::make_unique<cui::policy::InstancePolicySet>("/instance/#2/policy/");
    EXPECT_NO_THROW(set.reset());
}

// A number past the field's range fails the policy's constructor: the error leaves the
// accessor, the slot stays empty and the next call builds the policy whole.
TEST_F(CuiPolicySetTest, AFailedConstructionLeavesTheSlotEmptyForTheNextCall)
{
    const std::string copy = "/instance/#1/policy/";
    const std::string node = copy + kAuth + "auth/password/lockout/threshold";
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (copy + kAuth + "auth").c_str(), "password"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node.c_str(), "99999999999"));
    cui::policy::InstancePolicySet set(copy.c_str());
    int changes = 0;
    set.changed.connect([&] { ++changes; });
    try {
        set.GetAuthentication();
        ADD_FAILURE() << "no error";
    } catch (const dudo::Error &e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("99999999999")) << e.what();
    }
    EXPECT_THROW(set.Load(), dudo::Error);
    EXPECT_EQ(0, changes);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node.c_str(), "7"));
    cui::policy::Authentication *auth = set.GetAuthentication();
    ASSERT_NE(nullptr, auth);
    EXPECT_TRUE(auth->IsPassword());
    EXPECT_EQ(7u, auth->GetLockoutThreshold());
    EXPECT_EQ(auth, set.GetAuthentication());
}

}  // namespace
