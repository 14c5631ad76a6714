// The network access policy of templates made by the host services: zones, their rulesets and
// rules, the default zone, conditions and presets, each saved through "savePolicySet" and read
// back from the VM's tree by a fresh set.
#include <string>
#include <vector>

#include "cuiManagedVMFixture.h"
#include "cuiNetworkQuarantine.h"
#include "cuiPolicySet.h"
#include "cuiScriptBackend.h"
#include "cuiVMKoru.h"

namespace {

using cui::policy::NetworkQuarantine;
using cui::policy::NQRule;
using cui::policy::NQRuleset;
using cui::policy::NQZone;
using cui::policy::NQZoneRuleset;

const char kGuest[] = "policyState/val/policySet/guestQuarantine/";
const char kHost[] = "hostPolicyState/policySet/hostQuarantine/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

std::string Describe(const NQRuleset *rs)
{
    std::string text = S(rs->GetName()) + (rs->IsDefaultDeny() ? " deny" : " allow") + " [";
    for (const auto &rule : rs->GetRules()) {
        text += std::to_string(rule->GetIndex()) + (rule->IsDeny() ? " deny " : " allow ") +
                std::to_string(rule->GetDirection()) + " " + std::to_string(rule->GetProtocol()) +
                " {" + S(rule->GetAddresses().ToString()) + "} " +
                S(rule->GetLocalPorts().ToString()) + "/" + S(rule->GetRemotePorts().ToString()) +
                "; ";
    }
    return text + "]";
}

std::string Describe(const NQZoneRuleset *zr)
{
    std::string text = std::to_string(zr->GetKey()) + " " + S(zr->GetZone()->GetName());
    if (const auto *zone = dynamic_cast<const NQZone *>(zr->GetZone())) {
        utf::string domain;
        bool exact = false;
        zone->GetDomainName(domain, exact);
        text += " subnets{" + S(zone->GetSubnets().ToString()) + "} domain{" + S(domain) +
                (exact ? "} exact" : "} loose") + " dhcp{" + S(zone->GetDhcpServers().ToString()) +
                "} gw{" + S(zone->GetGateways().ToString()) + "} dns{" +
                S(zone->GetDnsServers().ToString()) + "}" +
                std::to_string(zone->GetMinDnsServersToMatch()) + " wins{" +
                S(zone->GetWinsServers().ToString()) + "}" +
                std::to_string(zone->GetMinWinsServersToMatch());
    }
    for (int i = 0; i < NQZoneRuleset::kRulesets; i++) {
        text += "\n  " + Describe(zr->GetRuleset(i));
    }
    return text;
}

// Everything Save writes, as text.
std::string Describe(const NetworkQuarantine *nq)
{
    std::string text = std::string(nq->IsGuestEnabled() ? "guest on" : "guest off") +
                       (nq->IsHostQuarantined() ? ", host on" : ", host off");
    for (const NQZoneRuleset *zr : nq->GetZoneRulesets()) {
        text += "\n" + Describe(zr);
    }
    return text;
}

class CuiNetworkQuarantineTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
        nq = set->GetNetworkQuarantine();
        ASSERT_NE(nullptr, nq);
    }
    void TearDown() override
    {
        set.reset();
        reopened.reset();
        CuiManagedVMTest::TearDown();
    }
    std::string GuestNode(const std::string &rel)
    {
        return Get(vmRoot + "mvmt/policy/" + kGuest + rel);
    }
    std::string HostNode(const std::string &rel)
    {
        return Get(vmRoot + "mvmt/policy/" + kHost + rel);
    }
    bool GuestHas(const std::string &rel)
    {
        return IsSetNode(vmRoot + "mvmt/policy/" + kGuest + rel);
    }
    bool HostHas(const std::string &rel)
    {
        return IsSetNode(vmRoot + "mvmt/policy/" + kHost + rel);
    }
    std::string Save()
    {
        return SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { nq->Save(cmd, "unused/"); });
    }
    NetworkQuarantine *Reopened()
    {
        reopened = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
        return reopened->GetNetworkQuarantine();
    }
    // Saves, reopens and expects the same policy.
    void ExpectSavedEqual()
    {
        ASSERT_EQ("", Save());
        EXPECT_EQ(Describe(nq), Describe(Reopened()));
    }
    // Stores zone descriptions (element, key, name) and a normal ruleset element per entry of
    // rulesets (element, key, ruleset name) through the host services.
    struct Stored {
        int element;
        int key;
        const char *name;
    };
    std::string Store(const std::vector<Stored> &zones, const std::vector<Stored> &rulesets = {},
                      const std::function<void(dudoLayout::rpc::Cmd &)> &more = {})
    {
        return SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
            const std::string g = kGuest;
            for (const Stored &z : zones) {
                const std::string e = g + "zoneDescription/#" + std::to_string(z.element) + "/";
                cmd.In((e + "key/").c_str()) = z.key;
                cmd.In((e + "name/").c_str()) = z.name;
            }
            for (const Stored &r : rulesets) {
                const std::string e = g + "normal/zone/#" + std::to_string(r.element) + "/";
                cmd.In((e + "key/").c_str()) = r.key;
                cmd.In((e + "filterRuleSet/name/").c_str()) = r.name;
            }
            if (more) {
                more(cmd);
            }
        });
    }
    std::vector<std::string> ZoneNames(const NetworkQuarantine *q)
    {
        std::vector<std::string> names;
        for (const NQZoneRuleset *zr : q->GetZoneRulesets()) {
            names.push_back(std::to_string(zr->GetKey()) + ":" + S(zr->GetZone()->GetName()));
        }
        return names;
    }

    std::unique_ptr<cui::policy::MVMTPolicySet> set, reopened;
    NetworkQuarantine *nq = nullptr;
};

TEST_F(CuiNetworkQuarantineTest, TheDefaultZoneIsNamedForTheZonesBeforeIt)
{
    std::vector<std::string> names;
    nq->defaultZoneNameChanged.connect([&](const utf::string &n) { names.push_back(S(n)); });
    NQZoneRuleset *everywhere = nq->GetDefaultZoneRuleset();
    EXPECT_EQ("Everywhere", S(everywhere->GetZone()->GetName()));
    EXPECT_EQ(0, everywhere->GetKey());
    EXPECT_EQ(everywhere, nq->GetZoneRuleset(0));
    nq->AddZone();
    EXPECT_EQ("Everywhere else", S(everywhere->GetZone()->GetName()));
    EXPECT_EQ(1, everywhere->GetKey());
    // Its own name setter changes nothing.
    everywhere->GetZone()->SetName("Elsewhere");
    EXPECT_EQ("Everywhere else", S(everywhere->GetZone()->GetName()));
    EXPECT_EQ("Guest unrestricted, Host unrestricted", S(nq->GetSummary()));
    ExpectSavedEqual();
    nq->RemoveZone(0);
    EXPECT_EQ("Everywhere", S(everywhere->GetZone()->GetName()));
    EXPECT_EQ((std::vector<std::string>{"Everywhere else", "Everywhere"}), names);
    ExpectSavedEqual();
    EXPECT_EQ("", GuestNode("zoneDescription/#0/name"));
}

TEST_F(CuiNetworkQuarantineTest, NewZonesComeFirstWithFreshNamesUpToTen)
{
    for (int i = 0; i < 3; i++) {
        nq->AddZone();
    }
    EXPECT_EQ((std::vector<std::string>{"0:New Zone 2", "1:New Zone 1", "2:New Zone",
                                        "3:Everywhere else"}),
              ZoneNames(nq));
    for (int i = 3; i < 10; i++) {
        nq->AddZone();
    }
    const std::vector<std::string> ten = ZoneNames(nq);
    try {
        nq->AddZone();
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_STREQ("The network access policy can contain a maximum of 10 zones.", e.what());
    }
    EXPECT_EQ(ten, ZoneNames(nq));
    ExpectSavedEqual();
    EXPECT_EQ("New Zone 9", GuestNode("zoneDescription/#0/name"));
    EXPECT_EQ("New Zone 9", HostNode("zoneDescription/#0/name"));
    EXPECT_EQ("New Zone", HostNode("zone/#9/descriptionName"));
}

TEST_F(CuiNetworkQuarantineTest, TwelveStoredZonesLoadButNoMoreCanBeAdded)
{
    std::vector<Stored> zones;
    for (int i = 0; i < 12; i++) {
        zones.push_back({i, i, "Stored"});
    }
    ASSERT_EQ("", Store(zones));
    NetworkQuarantine *loaded = Reopened();
    EXPECT_EQ(13u, loaded->GetZoneRulesets().size());
    EXPECT_EQ(12, loaded->GetDefaultZoneRuleset()->GetKey());
    EXPECT_THROW(loaded->AddZone(), cui::Error);
    EXPECT_EQ(13u, loaded->GetZoneRulesets().size());
}

// Stored keys order the zones and are renumbered; the next save writes the new numbers and
// nothing of the old elements.
TEST_F(CuiNetworkQuarantineTest, StoredKeysAreSortedAndRenumbered)
{
    ASSERT_EQ("", Store({{10, 5, "Five"}, {11, 0, "Zero"}, {12, 9, "Nine"}},
                        {{3, 9, "Nine's"}, {4, 5, "Five's"}, {5, 0, "Zero's"}}));
    nq->Load();
    EXPECT_EQ((std::vector<std::string>{"0:Zero", "1:Five", "2:Nine", "3:Everywhere else"}),
              ZoneNames(nq));
    EXPECT_EQ("Five's", S(nq->GetZoneRuleset(1)->GetRuleset(1)->GetName()));
    EXPECT_EQ("Nine's", S(nq->GetZoneRuleset(2)->GetRuleset(1)->GetName()));
    ExpectSavedEqual();
    const char *names[] = {"Zero", "Five", "Nine"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const std::string e = "#" + std::to_string(i) + "/";
        EXPECT_EQ(names[i], GuestNode("zoneDescription/" + e + "name"));
        EXPECT_EQ(std::to_string(i), GuestNode("zoneDescription/" + e + "key"));
        EXPECT_EQ(names[i], GuestNode("normal/zone/" + e + "descriptionName"));
        EXPECT_EQ(std::to_string(i), GuestNode("restricted/zone/" + e + "key"));
    }
    for (const char *stale : {"zoneDescription/#10/name", "zoneDescription/#12/name",
                              "normal/zone/#5/key", "normal/zone/#3/key"}) {
        EXPECT_FALSE(GuestHas(stale)) << stale;
    }
}

TEST_F(CuiNetworkQuarantineTest, TheFirstOfTwoRulesetElementsWithOneKeyWins)
{
    ASSERT_EQ("", Store({{0, 0, "Office"}}, {{1, 0, "First"}, {2, 0, "Second"}}));
    nq->Load();
    EXPECT_EQ("First", S(nq->GetZoneRuleset(0)->GetRuleset(1)->GetName()));
    // No element for the other two: empty rulesets.
    EXPECT_EQ("Full Access", S(nq->GetZoneRuleset(0)->GetRuleset(0)->GetName()));
    EXPECT_EQ("", S(nq->GetZoneRuleset(0)->GetRuleset(2)->GetPath()));
}

// A zone whose host ruleset restricts forces the guest's NAT to bridged there, under its key
// plus one; the default zone's entry is element 0. The host quarantine is then on.
TEST_F(CuiNetworkQuarantineTest, RestrictingHostRulesetsAreListedForForcedNAT)
{
    for (int i = 0; i < 4; i++) {
        nq->AddZone();
    }
    NQZoneRuleset *fourth = nq->GetZoneRuleset(3);
    fourth->GetZone()->SetName("Lab");
    fourth->GetRuleset(0)->AddRule()->SetDeny(true);
    EXPECT_FALSE(nq->IsHostEnabled());
    EXPECT_TRUE(nq->IsHostQuarantined());
    EXPECT_EQ("Guest unrestricted, Host restricted", S(nq->GetSummary()));
    ExpectSavedEqual();
    EXPECT_EQ("1", HostNode("enabled"));
    EXPECT_EQ("Lab", GuestNode("forceNATToBridgedInTheseZones/#4/descriptionName"));
    for (const char *none : {"#0", "#1", "#3"}) {
        EXPECT_FALSE(
            GuestHas(std::string("forceNATToBridgedInTheseZones/") + none + "/descriptionName"))
            << none;
    }
    EXPECT_TRUE(reopened->HasHostPolicies());

    nq->GetDefaultZoneRuleset()->GetRuleset(0)->SetDefaultDeny(true);
    nq->RemoveZone(3);
    ExpectSavedEqual();
    EXPECT_EQ("Default Zone", GuestNode("forceNATToBridgedInTheseZones/#0/descriptionName"));
    EXPECT_FALSE(GuestHas("forceNATToBridgedInTheseZones/#4/descriptionName"));
}

TEST_F(CuiNetworkQuarantineTest, ZoneDescriptionsAndRulesAreSavedAndReadBack)
{
    NQZoneRuleset *zr = nq->AddZone();
    auto *zone = dynamic_cast<NQZone *>(zr->GetZone());
    ASSERT_NE(nullptr, zone);
    // A new zone saved at once.
    ASSERT_EQ("", Save());
    const char *fresh[][2] = {{"key", "0"},
                              {"name", "New Zone"},
                              {"subnets", ""},
                              {"domainName", ""},
                              {"domainNameExactMatch", "0"},
                              {"minDnsServersToMatch", "0"},
                              {"minWinsServersToMatch", "0"}};
    for (const auto &node : fresh) {
        EXPECT_EQ(node[1], GuestNode(std::string("zoneDescription/#0/") + node[0])) << node[0];
    }
    zone->SetSubnets("10.0.0.0/8 , 192.168.1.0/255.255.255.0");
    zone->SetDomainName("", true);
    zone->SetDhcpServers("10.0.0.1");
    zone->SetGateways("10.0.0.254,gw.server.example");
    zone->SetDnsServers("10.0.0.2");
    zone->SetWinsServers(" ");
    EXPECT_TRUE(zone->HasSubnets() && zone->HasDhcpServers() && zone->HasGateways());
    EXPECT_FALSE(zone->HasDomainName() || zone->HasWinsServers());
    NQRuleset *host = zr->GetRuleset(0);
    host->SetName("Office host");
    NQRule *icmp = host->AddRule();
    icmp->SetProtocol(NQRule::PROTO_ICMP);
    icmp->SetAddresses("10.0.0.0/8, server.example");
    icmp->SetDirection(NQRule::DIRECTION_IN);
    NQRule *tcp = zr->GetRuleset(2)->AddRule();
    tcp->SetProtocol(NQRule::PROTO_TCP);
    tcp->SetDeny(true);
    tcp->SetDirection(NQRule::DIRECTION_OUT);
    tcp->GetLocalPorts().Set("1024-65535");
    tcp->GetRemotePorts().Set("80, 443");
    zr->GetRuleset(1)->SetDNSAllowed(false);
    ExpectSavedEqual();
    NetworkQuarantine *loaded = reopened->GetNetworkQuarantine();
    auto *back = dynamic_cast<NQZone *>(loaded->GetZoneRuleset(0)->GetZone());
    EXPECT_FALSE(back->HasDomainName());
    utf::string domain;
    bool exact = false;
    back->GetDomainName(domain, exact);
    EXPECT_TRUE(exact);
    EXPECT_EQ(2u, back->GetGateways().Count());
    EXPECT_EQ("Guest restricted, Host unrestricted", S(loaded->GetSummary()));
    // An unnamed ruleset with rules is stored under its mode's label; ICMP keeps no ports.
    EXPECT_EQ("Custom Access", GuestNode("normal/zone/#0/filterRuleSet/name"));
    EXPECT_EQ("Custom Access", S(loaded->GetZoneRuleset(0)->GetRuleset(1)->GetName()));
    EXPECT_TRUE(HostHas("zone/#0/filterRuleSet/filterRule/#0/IPproto"));
    EXPECT_FALSE(HostHas("zone/#0/filterRuleSet/filterRule/#0/localPorts"));
    EXPECT_EQ("1024-65535", GuestNode("restricted/zone/#0/filterRuleSet/filterRule/#0/localPorts"));
}

// Stored rules load in key order whatever their elements are called; a protocol without ports
// reads none, whatever is stored.
TEST_F(CuiNetworkQuarantineTest, StoredRulesLoadInKeyOrder)
{
    const std::string rs = std::string(kHost) + "defaultZone/filterRuleSet/";
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                  const struct {
                      const char *element;
                      int key, protocol;
                  } rules[] = {{"#7/", 1, 1}, {"#2/", 0, 17}};
                  for (const auto &r : rules) {
                      const std::string e = rs + "filterRule/" + r.element;
                      cmd.In((e + "key/").c_str()) = r.key;
                      cmd.In((e + "IPproto/").c_str()) = r.protocol;
                      cmd.In((e + "IPaddrs/").c_str()) = "0.0.0.0/0";
                      cmd.In((e + "remotePorts/").c_str()) = "53";
                      cmd.In((e + "allow/").c_str()) = false;
                  }
              }));
    const NQRuleset *loaded = Reopened()->GetDefaultZoneRuleset()->GetRuleset(0);
    ASSERT_EQ(2u, loaded->GetRules().size());
    EXPECT_EQ(17, loaded->GetRule(0)->GetProtocol());
    EXPECT_EQ(1, loaded->GetRule(1)->GetProtocol());
    EXPECT_EQ(1, loaded->GetRule(1)->GetIndex());
    EXPECT_EQ("", S(loaded->GetRule(1)->GetRemotePorts().ToString()));
    EXPECT_EQ("53", S(loaded->GetRule(0)->GetRemotePorts().ToString()));
    EXPECT_FALSE(loaded->IsDNSAllowed());
    EXPECT_FALSE(loaded->IsICMPAllowed());
    EXPECT_TRUE(Reopened()->IsHostQuarantined());
}

TEST_F(CuiNetworkQuarantineTest, MoveZoneShiftsTheZonesBetween)
{
    const struct {
        unsigned from, to;
        std::vector<std::string> order;
    } cases[] = {
        {0, 2, {"B", "C", "A"}},
        {2, 0, {"C", "A", "B"}},
        {1, 1, {"A", "B", "C"}},
        {0, 1, {"B", "A", "C"}},
        // Outside the list: nothing changes.
        {0, 3, {"A", "B", "C"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        nq->ClearZones();
        for (const char *name : {"C", "B", "A"}) {
            nq->AddZone()->GetZone()->SetName(name);
        }
        nq->MoveZone(nq->GetZoneRuleset(c.from), c.to);
        std::vector<std::string> order;
        for (unsigned i = 0; i < 3; i++) {
            EXPECT_EQ(int(i), nq->GetZoneRuleset(i)->GetKey());
            order.push_back(S(nq->GetZoneRuleset(i)->GetZone()->GetName()));
        }
        EXPECT_EQ(c.order, order);
        EXPECT_EQ(3, nq->GetDefaultZoneRuleset()->GetKey());
    }
    try {
        nq->MoveZone(nq->GetDefaultZoneRuleset(), 0);
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_STREQ("Cannot change order of the default zone.", e.what());
    }
    EXPECT_EQ(nullptr, nq->GetZoneRuleset(4));
    nq->RemoveZone(3);
    EXPECT_EQ(4u, nq->GetZoneRulesets().size());
    ExpectSavedEqual();
}

TEST_F(CuiNetworkQuarantineTest, TheStoredConditionSelectsTheScriptBackend)
{
    const struct {
        const char *stored;
        int condition;
        bool script;
    } cases[] = {{"version", 1, false}, {"script", 2, true}, {"none", 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In((std::string(kGuest) + "condition/").c_str()) = c.stored;
                  }));
        nq->Load();
        EXPECT_EQ(c.condition, nq->GetCondition());
        EXPECT_EQ(c.script, nq->GetScriptBackend() != nullptr);
    }
    nq->SetCondition(2);
    cui::policy::ScriptBackend *script = nq->GetScriptBackend();
    ASSERT_NE(nullptr, script);
    EXPECT_EQ(vmRoot + "mvmt/policy/" + kGuest + "script/", S(script->GetPath()));
    nq->SetCondition(1);
    EXPECT_EQ(script, nq->GetScriptBackend());
    // Save writes no condition.
    ASSERT_EQ("", Save());
    EXPECT_EQ("none", GuestNode("condition"));
}

TEST_F(CuiNetworkQuarantineTest, PresetOneGivesAnInternalZoneWithBasicHostAccess)
{
    nq->AddZone();
    nq->AddZone();
    nq->SetPreset(1);
    EXPECT_EQ(1, nq->GetPreset());
    EXPECT_TRUE(nq->IsGuestEnabled() && nq->IsHostEnabled());
    EXPECT_EQ((std::vector<std::string>{"0:Internal Zone", "1:Everywhere else"}), ZoneNames(nq));
    const NQRuleset *host = nq->GetZoneRuleset(0)->GetRuleset(0);
    EXPECT_EQ("Internal Host Access", S(host->GetName()));
    EXPECT_TRUE(host->IsDefaultDeny());
    EXPECT_TRUE(host->IsDHCPAllowed() && host->IsDNSAllowed() && host->IsICMPAllowed());
    ASSERT_EQ(5u, host->GetRules().size());
    const NQRule *allowBoth = host->GetRule(4);
    EXPECT_FALSE(allowBoth->IsDeny());
    EXPECT_EQ(NQRule::DIRECTION_BOTH, allowBoth->GetDirection());
    EXPECT_EQ(NQRule::PROTO_ANY, allowBoth->GetProtocol());
    EXPECT_TRUE(allowBoth->GetAddresses().IsEmpty());
    const NQRuleset *guest = nq->GetDefaultZoneRuleset()->GetRuleset(1);
    EXPECT_EQ("Remote KORU Instance Access", S(guest->GetName()));
    EXPECT_EQ(5u, guest->GetRules().size());
    EXPECT_EQ("Full Access", S(nq->GetZoneRuleset(0)->GetRuleset(1)->GetName()));
    EXPECT_EQ("Guest restricted, Host restricted", S(nq->GetSummary()));
    ExpectSavedEqual();

    // Preset 3 keeps everything and only switches the two sides.
    const std::string before = Describe(nq);
    nq->SetPreset(3);
    EXPECT_TRUE(nq->IsGuestEnabled());
    EXPECT_FALSE(nq->IsHostEnabled());
    EXPECT_EQ(before, Describe(nq));

    nq->SetPreset(2);
    EXPECT_EQ((std::vector<std::string>{"0:Everywhere"}), ZoneNames(nq));
    EXPECT_EQ("Remote Instance Access", S(nq->GetDefaultZoneRuleset()->GetRuleset(1)->GetName()));
    ExpectSavedEqual();
    nq->SetPreset(0);
    EXPECT_FALSE(nq->IsGuestEnabled() || nq->IsHostQuarantined());
    EXPECT_EQ("Guest unrestricted, Host unrestricted", S(nq->GetSummary()));
    ExpectSavedEqual();
}

// With a policy server the internal zone's host ruleset also lets the host reach the server.
TEST_F(CuiNetworkQuarantineTest, PresetOneOnAServerManagedTemplateAllowsTheServer)
{
    const std::string server = "policyState/val/header/policyServer/";
    SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
        cmd.In((server + "useServer/").c_str()) = true;
        cmd.In((server + "hostname/").c_str()) = " server.example ";
        cmd.In((server + "port/").c_str()) = 8443;
    });
    ASSERT_TRUE(set->IsServerManaged()) << Get(vmRoot + "mvmt/policy/" + server + "useServer");
    nq->SetPreset(1);
    const NQRuleset *host = nq->GetZoneRuleset(0)->GetRuleset(0);
    ASSERT_EQ(6u, host->GetRules().size());
    const NQRule *rule = host->GetRule(0);
    EXPECT_FALSE(rule->IsDeny());
    EXPECT_EQ(NQRule::PROTO_TCP, rule->GetProtocol());
    EXPECT_EQ("server.example", S(rule->GetAddresses().ToString()));
    EXPECT_EQ("8443", S(rule->GetRemotePorts().ToString()));
    EXPECT_EQ("", S(rule->GetLocalPorts().ToString()));
    EXPECT_FALSE(host->GetRule(5)->IsDeny());
}

TEST_F(CuiNetworkQuarantineTest, AnInstancesPolicyTakesNoPreset)
{
    MakeInstance({{"policySet.guestQuarantine.enabled", "1"}});
    cui::policy::InstancePolicySet instance((vmRoot + "mvm/").c_str());
    NetworkQuarantine *policy = instance.GetNetworkQuarantine();
    ASSERT_NE(nullptr, policy);
    EXPECT_TRUE(policy->IsGuestEnabled());
    EXPECT_EQ((std::vector<std::string>{"0:Everywhere"}), ZoneNames(policy));
    const std::string before = Describe(policy);
    try {
        policy->SetPreset(1);
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_STREQ("Invalid operation. Policy is not part of an MVMTPolicySet.", e.what());
    }
    EXPECT_EQ(before, Describe(policy));
    EXPECT_EQ(0, policy->GetPreset());
}

}  // namespace

namespace {

// A zone ruleset reloads from where it was built; a new one keeps what the policy gave it.
TEST_F(CuiNetworkQuarantineTest, AZoneRulesetReloadsFromItsStoredTrees)
{
    ASSERT_EQ("", Store({{4, 0, "Office"}}, {{2, 0, "Office rules"}}));
    nq->Load();
    NQZoneRuleset *office = nq->GetZoneRuleset(0);
    ASSERT_EQ("", Store({{4, 0, "Head office"}}, {{2, 0, "New rules"}}));
    office->Reload();
    EXPECT_EQ("Head office", S(office->GetZone()->GetName()));
    EXPECT_EQ("New rules", S(office->GetRuleset(1)->GetName()));
    NQZoneRuleset *fresh = nq->AddZone();
    fresh->GetRuleset(0)->AddRule();
    fresh->Reload();
    EXPECT_EQ("New Zone", S(fresh->GetZone()->GetName()));
    EXPECT_EQ(0, fresh->GetKey());
    EXPECT_TRUE(fresh->GetRuleset(0)->GetRules().empty());
    nq->GetDefaultZoneRuleset()->Reload();
    EXPECT_EQ("Everywhere else", S(nq->GetDefaultZoneRuleset()->GetZone()->GetName()));
}

}  // namespace
