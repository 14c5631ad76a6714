// Filter rulesets in memory: their defaults, the rule limit, the service switches and their
// signals, the access modes, the address limits of a rule, and stored rules that do not load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiNQRuleset.h"
#include "cuiNetworkQuarantine.h"
#include "cuiTestDb.h"
#include "cuiTestRulesetTree.h"

namespace {

using cui::policy::NQRule;
using cui::policy::NQRuleset;

// Copies the text into a std::string so that EXPECT_EQ compares contents and prints both sides
// when they differ.
std::string S(const utf::string &s)
{
    return s.c_str();
}

// Each test builds its rulesets as locals, so they are gone before the fixture that their signal
// handlers write into.
class CuiNQRulesetTest : public ::testing::Test {
protected:
    // Every signal of the ruleset as "dns:1", "dhcp:0" and so on, in order.
    void Record(NQRuleset &rs)
    {
        // The handlers append to the fixture's list, and 1 means the service has become blocked.
        // Only changes after this call are seen, so tests that prepare a ruleset first call Record
        // afterwards to leave the preparation out. Connecting the same ruleset twice would enter
        // each signal twice.
        rs.dnsBlockedChanged.connect([this](bool b) { events.push_back(b ? "dns:1" : "dns:0"); });
        rs.dhcpBlockedChanged.connect(
            [this](bool b) { events.push_back(b ? "dhcp:1" : "dhcp:0"); });
        rs.icmpBlockedChanged.connect(
            [this](bool b) { events.push_back(b ? "icmp:1" : "icmp:0"); });
    }
    // A rule of the ruleset made like a service rule, then changed by change.
    template <class F>
    NQRule *ServiceLike(NQRuleset &rs, int protocol, const char *remote, F change)
    {
        // AddRule puts the new rule at index 0, so callers can find it as GetRule(0). Direction
        // and local ports stay as AddRule made them, which is what a service rule needs.
        NQRule *rule = rs.AddRule();
        rule->SetDeny(true);
        rule->SetAddresses("0.0.0.0/0");
        rule->SetProtocol(protocol);
        rule->GetRemotePorts().Set(remote);
        // Runs last so that a case can override any of the values set above.
        change(rule);
        return rule;
    }

    ombrix::test::CuiTestDb db{false};
    // Starts empty in each test, because gtest builds a new fixture object for each one.
    std::vector<std::string> events;
};

TEST_F(CuiNQRulesetTest, ANewRulesetAllowsEverything)
{
    NQRuleset rs;
    EXPECT_EQ("Full Access", S(rs.GetName()));
    EXPECT_EQ(NQRuleset::FULL_ACCESS, rs.GetAccessMode());
    EXPECT_FALSE(rs.IsRestricted());
    EXPECT_TRUE(rs.IsDNSAllowed() && rs.IsDHCPAllowed() && rs.IsICMPAllowed());
}

TEST_F(CuiNQRulesetTest, DefaultDenyBlocksTheThreeServicesInOrder)
{
    NQRuleset rs;
    Record(rs);
    // With no rules in the set, the default alone decides, so all three services turn blocked in
    // this one call.
    rs.SetDefaultDeny(true);
    EXPECT_EQ((std::vector<std::string>{"dns:1", "dhcp:1", "icmp:1"}), events);
    EXPECT_TRUE(rs.IsRestricted());
    // SetDefaultDeny leaves the access mode alone: it stays FULL_ACCESS, although the ruleset is
    // already restricted, until UpdateAccessMode runs below.
    EXPECT_EQ(NQRuleset::FULL_ACCESS, rs.GetAccessMode());
    // Setting the value it already has signals nothing, so the count stays at three.
    rs.SetDefaultDeny(true);
    EXPECT_EQ(3u, events.size());
    rs.UpdateAccessMode();
    EXPECT_EQ(NQRuleset::NO_ACCESS, rs.GetAccessMode());
}

TEST_F(CuiNQRulesetTest, ThirtyTwoRulesAreTheLimitAndNewRulesComeFirst)
{
    NQRuleset rs;
    std::vector<NQRule *> added;
    for (int i = 0; i < 32; i++) {
        added.push_back(rs.AddRule());
        ASSERT_EQ(added.back(), rs.GetRule(0));
        EXPECT_EQ(0, added.back()->GetIndex());
    }
    // Every later rule pushed the earlier ones down by one: the first added (i = 0) is now at 31
    // and the last (i = 31) at 0. The stored index of each rule has to follow its position.
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(added[i], rs.GetRule(31 - i));
        EXPECT_EQ(31 - i, added[i]->GetIndex());
    }
    EXPECT_EQ(NQRuleset::CUSTOM_ACCESS, rs.GetAccessMode());
    try {
        rs.AddRule();
        // Reached only when the 33rd rule is accepted, which would otherwise let the test pass
        // without checking the message.
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_STREQ("A ruleset can contain a maximum of 32 rules.", e.what());
    }
    EXPECT_EQ(32u, rs.GetRules().size());
    // A switch that needs a rule fails the same way, without a signal.
    Record(rs);
    // No rule here is the ICMP service rule, so blocking ICMP has to add one, and the full list
    // refuses it. The exception must come before any signal, or listeners would show a block that
    // does not exist.
    EXPECT_THROW(rs.SetICMPAllowed(false), cui::Error);
    EXPECT_TRUE(events.empty());
}

TEST_F(CuiNQRulesetTest, SwitchingDNSOffAddsTwoDenyRulesAndSignalsOnce)
{
    NQRuleset rs;
    Record(rs);
    rs.SetDNSAllowed(false);
    ASSERT_EQ(2u, rs.GetRules().size());
    // IP protocol numbers, in the order of the rules: UDP at index 0 and TCP at index 1. DNS uses
    // both, so one switch needs two rules but gives one signal.
    const int protocols[] = {17, 6};
    for (int i = 0; i < 2; i++) {
        const NQRule *rule = rs.GetRule(i);
        EXPECT_EQ(protocols[i], rule->GetProtocol());
        EXPECT_TRUE(rule->IsDeny());
        EXPECT_EQ(NQRule::DIRECTION_BOTH, rule->GetDirection());
        EXPECT_EQ("0.0.0.0/0", S(rule->GetAddresses().ToString()));
        EXPECT_EQ("53", S(rule->GetRemotePorts().ToString()));
        EXPECT_EQ("", S(rule->GetLocalPorts().ToString()));
    }
    EXPECT_EQ(NQRuleset::CUSTOM_ACCESS, rs.GetAccessMode());
    EXPECT_EQ((std::vector<std::string>{"dns:1"}), events);
    EXPECT_FALSE(rs.IsDNSAllowed());
    // The deny rules are already there, so a repeated call neither adds another pair nor signals
    // again.
    rs.SetDNSAllowed(false);
    EXPECT_EQ(2u, rs.GetRules().size());
    EXPECT_EQ(1u, events.size());
    // Switching back updates the same two rules.
    rs.SetDNSAllowed(true);
    EXPECT_EQ(2u, rs.GetRules().size());
    // Both rules stay in the list as allow rules; switching a service on does not remove them.
    EXPECT_FALSE(rs.GetRule(0)->IsDeny() || rs.GetRule(1)->IsDeny());
    EXPECT_EQ((std::vector<std::string>{"dns:1", "dns:0"}), events);
}

TEST_F(CuiNQRulesetTest, OnlyTheExactServiceRuleCountsForAService)
{
    // Each case changes one property of a UDP port 53 deny rule. The last column says whether the
    // result is still recognised as the DNS service rule. The remote ports are compared as
    // written, so " 53" does not match "53".
    const struct {
        const char *what;
        void (*change)(NQRule *);
        bool counts;
    } cases[] = {
        {"the service rule itself", [](NQRule *) {}, true},
        {"direction in", [](NQRule *r) { r->SetDirection(NQRule::DIRECTION_IN); }, false},
        {"a second address", [](NQRule *r) { r->AddAddress("10.0.0.1"); }, false},
        {"another address", [](NQRule *r) { r->SetAddresses("0.0.0.0/1"); }, false},
        {"local ports", [](NQRule *r) { r->GetLocalPorts().Set("53"); }, false},
        {"remote ports with a blank", [](NQRule *r) { r->GetRemotePorts().Set(" 53"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NQRuleset rs;
        ServiceLike(rs, 17, "53", c.change);
        // A rule that counts is a deny rule, so the service is blocked exactly when the rule is
        // found. A near match leaves the service reported as allowed.
        EXPECT_EQ(!c.counts, rs.IsAllowed(17, "53", ""));
        EXPECT_EQ(c.counts ? rs.GetRule(0) : nullptr, rs.FindRule(17, "53", ""));
        // TCP alone allowed is not enough either way.
        EXPECT_EQ(!c.counts, rs.IsDNSAllowed());
    }
}

TEST_F(CuiNQRulesetTest, RemovingARuleNotifiesWhatChanged)
{
    NQRuleset rs;
    // This adds the ICMP deny rule at index 0; the four plain rules added next push it down to
    // index 4.
    rs.SetICMPAllowed(false);
    for (int i = 0; i < 4; i++) {
        rs.AddRule();
    }
    Record(rs);
    // Five rules have indexes 0 to 4, so 5 is out of range and the call changes nothing and
    // signals nothing.
    rs.RemoveRule(5);
    EXPECT_EQ(5u, rs.GetRules().size());
    EXPECT_TRUE(events.empty());
    // Removes the ICMP deny rule. The default still allows, so ICMP opens again and is the only
    // service to signal. Four rules remain, which keeps the mode at custom.
    rs.RemoveRule(4);
    EXPECT_EQ((std::vector<std::string>{"icmp:0"}), events);
    EXPECT_EQ(NQRuleset::CUSTOM_ACCESS, rs.GetAccessMode());
    while (!rs.GetRules().empty()) {
        rs.RemoveRule(0);
    }
    // RemoveRule recomputes the mode, so taking out the last rule brings back full access.
    EXPECT_EQ(NQRuleset::FULL_ACCESS, rs.GetAccessMode());
}

TEST_F(CuiNQRulesetTest, MoveRulePlacesTheRuleAndRenumbers)
{
    NQRuleset rs;
    NQRule *c = rs.AddRule();
    NQRule *b = rs.AddRule();
    NQRule *a = rs.AddRule();
    // The list is a, b, c here, since new rules go first. The target is the position the rule has
    // afterwards: moving a to 2 gives b, c, a.
    rs.MoveRule(a, 2);
    EXPECT_EQ((std::vector<NQRule *>{b, c, a}),
              (std::vector<NQRule *>{rs.GetRule(0), rs.GetRule(1), rs.GetRule(2)}));
    EXPECT_EQ(2, a->GetIndex());
    EXPECT_EQ(0, b->GetIndex());
    rs.MoveRule(a, 0);
    EXPECT_EQ(a, rs.GetRule(0));
    // Three rules have positions 0 to 2; a target of 3 is ignored and does not move the rule to
    // the end.
    rs.MoveRule(a, 3);
    EXPECT_EQ(a, rs.GetRule(0));
}

TEST_F(CuiNQRulesetTest, AccessModesResetTheRuleset)
{
    NQRuleset rs;
    rs.SetName("Office");
    rs.AddRule()->SetDeny(true);
    // Choosing a mode discards the rules and the name given above, and sets the default to match:
    // deny for NO_ACCESS, allow for FULL_ACCESS.
    rs.SetAccessMode(NQRuleset::NO_ACCESS);
    EXPECT_TRUE(rs.GetRules().empty());
    EXPECT_EQ(NQRuleset::NO_ACCESS, rs.GetAccessMode());
    EXPECT_EQ("No Access", S(rs.GetName()));
    EXPECT_TRUE(rs.IsDefaultDeny());
    EXPECT_FALSE(rs.IsDNSAllowed() || rs.IsDHCPAllowed() || rs.IsICMPAllowed());
    rs.SetAccessMode(NQRuleset::FULL_ACCESS);
    EXPECT_TRUE(rs.GetRules().empty());
    EXPECT_EQ("Full Access", S(rs.GetName()));
    EXPECT_FALSE(rs.IsRestricted());
    rs.AddRule();
    rs.DeleteAllRules();
    // The mode follows the rules only where it is recomputed.
    EXPECT_EQ(NQRuleset::CUSTOM_ACCESS, rs.GetAccessMode());
    EXPECT_EQ("Custom Access", S(rs.GetName()));
}

TEST_F(CuiNQRulesetTest, ACopyOwnsRulesOfItsOwn)
{
    NQRuleset rs;
    rs.SetName("Lab");
    rs.SetDNSAllowed(false);
    NQRuleset copy(rs);
    ASSERT_EQ(2u, copy.GetRules().size());
    EXPECT_NE(rs.GetRule(0), copy.GetRule(0));
    // Changing the copy must not reach the original, which a copy sharing its rule pointers would
    // do.
    copy.GetRule(0)->SetDeny(false);
    EXPECT_TRUE(rs.GetRule(0)->IsDeny());
    EXPECT_EQ("Lab", S(copy.GetName()));
    NQRuleset other;
    other = rs;
    // Self-assignment must keep the rules; an assignment that cleared its own list before copying
    // would end up empty.
    other = other;
    EXPECT_EQ(2u, other.GetRules().size());
    EXPECT_EQ(NQRuleset::CUSTOM_ACCESS, other.GetAccessMode());
}

TEST_F(CuiNQRulesetTest, ARuleHoldsAtMostSixtyFourAddresses)
{
    NQRule rule("", 0);
    std::string many;
    for (int i = 1; i <= 65; i++) {
        many += (i > 1 ? "," : "") + std::string("10.0.0.") + std::to_string(i);
    }
    // A known earlier value, to show below that a refused list replaces nothing, not even with its
    // valid entries.
    rule.SetAddresses("server.example");
    try {
        rule.SetAddresses(many.c_str());
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_STREQ("A rule can contain a maximum of 64 addresses.", e.what());
    }
    EXPECT_EQ("server.example", S(rule.GetAddresses().ToString()));
    // A refused entry leaves the list too.
    EXPECT_THROW(rule.SetAddresses("10.0.0.1,-bad"), cui::policy::BadDNSAddress);
    EXPECT_EQ("server.example", S(rule.GetAddresses().ToString()));

    rule.SetAddresses(many.substr(0, many.rfind(",10.0.0.64")).c_str());
    ASSERT_EQ(63u, rule.GetAddresses().Count());
    rule.AddAddress("10.0.0.64");
    EXPECT_THROW(rule.AddAddress("10.0.0.65"), cui::Error);
    EXPECT_EQ(64u, rule.GetAddresses().Count());
    rule.RemoveAddress("10.0.0.64");
    // The address is already gone, so the second removal does nothing and the count stays at 63.
    rule.RemoveAddress("10.0.0.64");
    EXPECT_EQ(63u, rule.GetAddresses().Count());
    // Ports exist for TCP (6) and UDP (17) but not for ICMP (1).
    EXPECT_TRUE(NQRule::HasPorts(6) && NQRule::HasPorts(17) && !NQRule::HasPorts(1));
    EXPECT_TRUE(NQRule::IsOtherProtocol(47) && !NQRule::IsOtherProtocol(65535));
}

// A stored direction no rule knows fails the load with an error naming the rule; the rules
// before it stay, and nothing stops the program.
TEST_F(CuiNQRulesetTest, AStoredUnknownDirectionFailsTheLoad)
{
    ombrix::test::DeclareTestRulesetTree(db.db);
    const std::string rs = "/test/rs/";
    const struct {
        const char *element, *key, *direction;
    } rules[] = {{"#1", "0", "in"}, {"#2", "1", "sideways"}};
    ASSERT_EQ(0, db.Set(rs + "defaultAllow", "1"));
    // Both rules are complete and differ in element, key and direction, so the second one's
    // direction is the only thing that can fail the load.
    for (const auto &r : rules) {
        const std::string e = rs + "filterRule/" + r.element + "/";
        ASSERT_EQ(0, db.Set(e + "key", r.key));
        ASSERT_EQ(0, db.Set(e + "allow", "1"));
        ASSERT_EQ(0, db.Set(e + "direction", r.direction));
        ASSERT_EQ(0, db.Set(e + "IPaddrs", "10.0.0.1"));
        ASSERT_EQ(0, db.Set(e + "IPproto", "6"));
        ASSERT_EQ(0, db.Set(e + "localPorts", ""));
        ASSERT_EQ(0, db.Set(e + "remotePorts", "22"));
    }
    try {
        // The constructor loads from the path, so a bad stored value shows up as an exception
        // here.
        NQRuleset loaded(rs.c_str());
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("/test/rs/filterRule/#2/"))
            << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find("sideways")) << e.what();
    }
    // Only the direction is corrected, and the same tree then loads. This proves that nothing else
    // in the stored rule was refused.
    ASSERT_EQ(0, db.Set(rs + "filterRule/#2/direction", "out"));
    NQRuleset loaded(rs.c_str());
    ASSERT_EQ(2u, loaded.GetRules().size());
    EXPECT_EQ(NQRule::DIRECTION_OUT, loaded.GetRule(1)->GetDirection());
}

}  // namespace

namespace {

// A stored condition no kind knows keeps the one before, and a load never keeps an old script
// back-end.
TEST_F(CuiNQRulesetTest, AnUnknownStoredConditionKeepsThePreviousOne)
{
    ombrix::test::DeclareTestRulesetTree(db.db);
    const std::string nq = "/test/nq/";
    ASSERT_EQ(0, db.Set(nq + "enabled", "1"));
    ASSERT_EQ(0, db.Set(nq + "normal/defaultZone/filterRuleSet/defaultAllow", "1"));
    ASSERT_EQ(0, db.Set(nq + "restricted/defaultZone/filterRuleSet/defaultAllow", "1"));
    // The order of the cases matters, because one policy object is loaded again for each.
    // "sometimes" keeps condition 2 from "script" but loses the script back-end, and the empty
    // value keeps 1 from "version".
    const struct {
        const char *stored;
        int condition;
        bool script;
    } cases[] = {
        {"script", 2, true}, {"sometimes", 2, false}, {"version", 1, false}, {"", 1, false}};
    cui::policy::NetworkQuarantine policy(nullptr, nq.c_str(), "/test/none/");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(0, db.Set(nq + "condition", c.stored));
        policy.Load();
        EXPECT_EQ(c.condition, policy.GetCondition());
        EXPECT_EQ(c.script, policy.GetScriptBackend() != nullptr);
    }
    EXPECT_TRUE(policy.IsGuestEnabled());
    EXPECT_FALSE(policy.IsHostQuarantined());
    EXPECT_EQ("", S(policy.GetDefaultZoneRuleset()->GetRuleset(0)->GetPath()));
}

}  // namespace

namespace {

// A load that fails on a bad stored value leaves the zones that were there, the default zone
// included.
TEST_F(CuiNQRulesetTest, AFailedQuarantineLoadKeepsThePolicy)
{
    ombrix::test::DeclareTestRulesetTree(db.db);
    const std::string nq = "/test/nq/";
    const std::string zone = nq + "zoneDescription/#1/";
    ASSERT_EQ(0, db.Set(nq + "enabled", "0"));
    // The default zone and zone #1 each get a normal and a restricted ruleset.
    for (const char *rs : {"normal/defaultZone/", "restricted/defaultZone/", "normal/zone/#1/",
                           "restricted/zone/#1/"}) {
        ASSERT_EQ(0, db.Set(nq + rs + "filterRuleSet/defaultAllow", "1"));
    }
    for (const char *field :
         {"key", "minDnsServersToMatch", "minWinsServersToMatch", "domainNameExactMatch"}) {
        ASSERT_EQ(0, db.Set(zone + field, "0"));
    }
    ASSERT_EQ(0, db.Set(zone + "name", "Branch"));
    ASSERT_EQ(0, db.Set(nq + "normal/zone/#1/key", "0"));
    ASSERT_EQ(0, db.Set(nq + "restricted/zone/#1/key", "0"));
    // Only the normal ruleset is named, and the name is read back below from GetRuleset(1), so
    // index 1 is the normal one.
    ASSERT_EQ(0, db.Set(nq + "normal/zone/#1/filterRuleSet/name", "Branch rules"));
    cui::policy::NetworkQuarantine policy(nullptr, nq.c_str(), "/test/none/");
    // The constructor has already loaded the policy: Branch and the default zone make two.
    ASSERT_EQ(2u, policy.GetZoneRulesets().size());
    // Kept to compare by address later: a load that replaced the zones, even with equal contents,
    // would give another pointer.
    cui::policy::NQZoneRuleset *branch = policy.GetZoneRuleset(0);

    // The bad rule goes into the default zone's normal ruleset. The commas at the end of its
    // address list leave empty entries, which the load refuses with BadAddress.
    const std::string rule = nq + "normal/defaultZone/filterRuleSet/filterRule/#0/";
    const char *fields[][2] = {{"key", "0"},
                               {"allow", "1"},
                               {"direction", "both"},
                               {"IPaddrs", "10.0.0.1,,"},
                               {"IPproto", "6"}};
    for (const auto &f : fields) {
        ASSERT_EQ(0, db.Set(rule + f[0], f[1]));
    }
    EXPECT_THROW(policy.Load(), cui::policy::BadAddress);
    // Comes before branch is used again, to show that the pointer still belongs to the policy.
    EXPECT_EQ(branch, policy.GetZoneRuleset(0));
    EXPECT_EQ("Branch rules", S(branch->GetRuleset(1)->GetName()));
    ASSERT_NE(nullptr, policy.GetDefaultZoneRuleset());
    EXPECT_EQ("Everywhere else", S(policy.GetDefaultZoneRuleset()->GetZone()->GetName()));
    EXPECT_EQ("Guest unrestricted, Host unrestricted", S(policy.GetSummary()));
}

}  // namespace
