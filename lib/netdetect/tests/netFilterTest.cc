#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostFilter.h"
#include "netFilter.h"
#include "netdetectTestSupport.h"

using namespace ndtest;

namespace {

typedef std::vector<std::pair<int, int>> Ranges;

Ranges RangesOf(const NetFilterPortRange *ports)
{
    Ranges out;
    for (; ports != NULL; ports = ports->next) {
        out.emplace_back(ports->low, ports->high);
    }
    return out;
}

class NetFilterDudoTest : public PolicyDbTest {
protected:
    // Zone descriptions "Office" (0) and "Home" (1) in the host quarantine subtree.
    NetZoneDescription *TwoZones(NetDetectConfig *config)
    {
        Set(kHostQuarantine, {{"zoneDescription/#1/key", "0"},
                              {"zoneDescription/#1/name", "Office"},
                              {"zoneDescription/#2/key", "1"},
                              {"zoneDescription/#2/name", "Home"}});
        return NetDetect_LoadZoneDescriptions(config);
    }
};

TEST_F(NetFilterDudoTest, DefaultZoneOnly)
{
    Set(kHostQuarantine, {{"defaultZone/filterRuleSet/defaultAllow", "0"}});
    NdLog log;
    NetDetectConfig *config = Config();
    NetFilterZoneMap *map = NULL;
    EXPECT_EQ(NetFilter_LoadRules(config, "", NULL, &map), 0);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->zones, nullptr);
    NetFilterZoneMapping *mapping = NULL;
    ASSERT_EQ(NetDetect_GetMappingForCurrentZone(FALSE, map, &mapping), 0);
    EXPECT_EQ(mapping, map->defaultMapping);
    EXPECT_EQ(NetFilter_GetMappingZoneIndex(mapping), -1);
    EXPECT_EQ(NetFilter_GetMappingZoneName(mapping), nullptr);
    EXPECT_EQ(NetDetect_GetMappingForCurrentZone(TRUE, map, &mapping), 0);
    EXPECT_EQ(mapping, map->defaultMapping);
    NetFilterRuleSet *set = NetFilter_GetMappingFilter(mapping);
    EXPECT_FALSE(set->defaultAllow);
    EXPECT_EQ(set->ruleCount, 0);
    EXPECT_TRUE(NetFilter_IsRestricted(set));
    EXPECT_TRUE(log.contains(
        "In addition to the default policy, policies for 0 zone(s) have been defined.\n"));
    NetFilter_FreeZoneMap(map);
    NetDetect_FreeConfig(config);
}

TEST_F(NetFilterDudoTest, RulesWithDefaultsAndPortRanges)
{
    std::string rules = std::string(kHostQuarantine) + "defaultZone/filterRuleSet/filterRule/";
    Set(rules, {{"#r1/key", "0"},
                {"#r1/allow", "1"},
                {"#r1/direction", "in"},
                {"#r1/localPorts", "80,8000-8080"},
                {"#r1/remotePorts", "http"},
                {"#r2/key", "1"},
                {"#r2/direction", "out"},
                {"#r2/IPproto", "6"},
                {"#r2/IPaddrs", "10.0.0.0/8"}});
    NdLog log;
    NetDetectConfig *config = Config();
    NetFilterZoneMap *map = NULL;
    ASSERT_EQ(NetFilter_LoadRules(config, "", NULL, &map), 0);
    NetFilterRuleSet *set = map->defaultMapping->ruleSet;
    EXPECT_TRUE(set->defaultAllow);
    ASSERT_EQ(set->ruleCount, 2);

    const NetFilterRule &first = set->rules[0];
    EXPECT_TRUE(first.allow);
    EXPECT_EQ(first.direction, NETFILTER_DIRECTION_IN);
    EXPECT_EQ(first.ipProto, NETFILTER_ANY_PROTO);
    const IPMaskList *any = DnsAddr_GetMasks(first.addrs);
    ASSERT_NE(any, nullptr);
    ASSERT_EQ(any->count, 1u);
    EXPECT_EQ(any->pairs[0].addr, 0u);
    EXPECT_EQ(any->pairs[0].mask, 0u);
    EXPECT_EQ(RangesOf(first.localPorts), (Ranges{{80, 80}, {8000, 8080}}));
    EXPECT_EQ(RangesOf(first.remotePorts), (Ranges{{0, 0}}));
    EXPECT_TRUE(log.contains("Couldn't figure out port for service \"http\""));

    const NetFilterRule &second = set->rules[1];
    EXPECT_FALSE(second.allow);
    EXPECT_EQ(second.direction, NETFILTER_DIRECTION_OUT);
    EXPECT_EQ(second.ipProto, 6);
    EXPECT_EQ(second.localPorts, nullptr);
    // A deny rule with addresses restricts even when the default allows.
    EXPECT_TRUE(NetFilter_IsRestricted(set));

    NetFilterRuleSet *copy = NetFilter_CopyRuleSet(set);
    NetFilter_FreeZoneMap(map);  // the copy owns its own rules, lists and ranges
    ASSERT_EQ(copy->ruleCount, 2);
    EXPECT_EQ(RangesOf(copy->rules[0].localPorts), (Ranges{{80, 80}, {8000, 8080}}));
    EXPECT_EQ(DnsAddr_GetMasks(copy->rules[1].addrs)->pairs[0].mask, htonl(0xFF000000));
    EXPECT_FALSE(NetFilter_ResolveRuleSet(copy));  // everything resolved already
    copy->rules[1].allow = TRUE;
    EXPECT_FALSE(NetFilter_IsRestricted(copy));
    NetFilter_FreeRuleSet(copy);
    NetDetect_FreeConfig(config);
}

TEST_F(NetFilterDudoTest, ZoneRuleSetsMapToDescriptions)
{
    NetDetectConfig *config = Config();
    NetZoneDescription *zones = TwoZones(config);
    Set(kHostQuarantine, {{"zone/#z1/key", "0"},
                          {"zone/#z1/descriptionName", "home"},
                          {"zone/#z1/filterRuleSet/defaultAllow", "0"},
                          {"zone/#z2/key", "1"},
                          {"zone/#z2/descriptionName", "Office"}});
    NdLog log;
    NetFilterZoneMap *map = NULL;
    ASSERT_EQ(NetFilter_LoadRules(config, "", zones, &map), 2);
    NetFilterZoneMapping *mapping = NULL;
    ASSERT_TRUE(NetDetect_FindZone(map, 0, &mapping));
    EXPECT_EQ(ombrix::test::TakeString(NetFilter_GetMappingZoneName(mapping)), "Home");
    EXPECT_FALSE(NetFilter_GetMappingFilter(mapping)->defaultAllow);
    ASSERT_TRUE(NetDetect_FindZone(map, 1, &mapping));
    EXPECT_EQ(NetFilter_GetMappingZoneIndex(mapping), 1);
    EXPECT_EQ(mapping->zone, zones);
    EXPECT_FALSE(NetDetect_FindZone(map, 2, &mapping));
    ASSERT_TRUE(NetDetect_FindZone(map, -1, &mapping));
    EXPECT_EQ(mapping, map->defaultMapping);
    EXPECT_TRUE(log.contains("Policy set # 0 has been defined for a zone called \"Home\"\n"));
    NetFilter_FreeZoneMap(map);
    NetDetect_FreeZoneDescriptions(zones);
    NetDetect_FreeConfig(config);
}

TEST_F(NetFilterDudoTest, GuestQuarantinePrefixes)
{
    Set(kGuestQuarantine, {{"restricted/defaultZone/filterRuleSet/defaultAllow", "0"},
                           {"normal/defaultZone/filterRuleSet/filterRule/#1/key", "0"}});
    NetDetectConfig *config = Config(kGuestQuarantine);
    NetFilterZoneMap *normal = NULL, *restricted = NULL;
    ASSERT_EQ(NetFilter_LoadRules(config, "normal/", NULL, &normal), 0);
    ASSERT_EQ(NetFilter_LoadRules(config, "restricted/", NULL, &restricted), 0);
    EXPECT_EQ(normal->defaultMapping->ruleSet->ruleCount, 1);
    EXPECT_TRUE(normal->defaultMapping->ruleSet->defaultAllow);
    EXPECT_FALSE(restricted->defaultMapping->ruleSet->defaultAllow);
    NetFilter_FreeZoneMap(normal);
    NetFilter_FreeZoneMap(restricted);
    NetDetect_FreeConfig(config);
}

TEST_F(NetFilterDudoTest, LoadFailuresFreeTheMapAndLeaveTheOutput)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> zone;
        bool passZones;
        const char *line;
    } cases[] = {
        {"missing description",
         {{"zone/#z2/key", "1"}, {"zone/#z2/descriptionName", "Cafe"}},
         true,
         "LoadHostFilterRule: Failed to locate zone description named 'Cafe'.\n"},
        {"no description name",
         {{"zone/#z2/key", "1"}},
         true,
         "LoadHostFilterRule: Rule 1 lacked a zone description.\n"},
        {"no descriptions passed",
         {},
         false,
         "LoadHostFilterRule: found zone based rule '0' but wasn't passed any zone "
         "descriptions.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (std::string(kHostQuarantine) + "zone/").c_str()));
        NetDetectConfig *config = Config();
        NetZoneDescription *zones = TwoZones(config);
        Set(kHostQuarantine, {{"zone/#z1/key", "0"},
                              {"zone/#z1/descriptionName", "Office"},
                              {"zone/#z1/filterRuleSet/filterRule/#1/key", "0"}});
        Set(kHostQuarantine, c.zone);
        NdLog log;
        NetFilterZoneMap *untouched = (NetFilterZoneMap *)&log;
        NetFilterZoneMap *map = untouched;
        // The sanitizer's leak check shows a map or rule set left behind.
        EXPECT_EQ(NetFilter_LoadRules(config, "", c.passZones ? zones : NULL, &map), -1);
        EXPECT_EQ(map, untouched);
        EXPECT_TRUE(log.contains(c.line));
        NetDetect_FreeZoneDescriptions(zones);
        NetDetect_FreeConfig(config);
    }
}

TEST(NetFilterPortsTest, PortTexts)
{
    struct Case {
        const char *text;
        Ranges ranges;
    } cases[] = {
        {"80,8000-8080", {{80, 80}, {8000, 8080}}},
        {"", {}},
        {"ssh", {{0, 0}}},
        {"1-ftp", {{1, 0}}},
        {"65536,70000", {{0, 0}, {70000 & 0xFFFF, 70000 & 0xFFFF}}},
        {"22,,23", {{22, 22}, {23, 23}}},
    };
    for (const Case &c : cases) {
        NetFilterPortRange *ports = NetFilterParsePorts(c.text);
        EXPECT_EQ(RangesOf(ports), c.ranges) << c.text;
        NetFilterFreePorts(ports);
    }
    EXPECT_EQ(NetFilterParsePorts(NULL), nullptr);
}

TEST(NetFilterPreferencesTest, RuleSetFromPreferences)
{
    ombrix::test::SandboxHome home;
    Preference_IDontWantPoll();
    Preference_Init();
    for (const char *pref : {"defaultZone.filterRuleSet.defaultAllow=FALSE",
                             "defaultZone.filterRuleSet.filterRule0.key=0",
                             "defaultZone.filterRuleSet.filterRule0.present=TRUE",
                             "defaultZone.filterRuleSet.filterRule0.allow=TRUE",
                             "defaultZone.filterRuleSet.filterRule0.direction=both",
                             "defaultZone.filterRuleSet.filterRule0.remotePorts=443"}) {
        Preference_SetFromString(pref, TRUE);
    }
    NetDetectConfig *config = NetDetect_AllocConfig();
    NetFilterZoneMap *map = NULL;
    ASSERT_EQ(NetFilter_LoadRules(config, "", NULL, &map), 0);
    const NetFilterRuleSet *set = map->defaultMapping->ruleSet;
    EXPECT_FALSE(set->defaultAllow);
    ASSERT_EQ(set->ruleCount, 1);
    EXPECT_TRUE(set->rules[0].allow);
    EXPECT_EQ(set->rules[0].direction, NETFILTER_DIRECTION_BOTH);
    EXPECT_EQ(RangesOf(set->rules[0].remotePorts), (Ranges{{443, 443}}));
    NetFilter_FreeZoneMap(map);
    NetDetect_FreeConfig(config);
    Preference_Exit();
}

std::vector<uint32> BlockOf(size_t i)
{
    HostFilterRequest request;
    EXPECT_TRUE(HostFilterStandIn_GetRequest(i, &request));
    EXPECT_EQ(request.request, NETFILTER_DROP_LOG_REQUEST);
    std::vector<uint32> words(4);
    memcpy(words.data(), request.block, 16);
    return words;
}

TEST(NetFilterDriverTest, DropLoggingIsSwitchedWithOneRequestPerChange)
{
    NetFilterDriver driver = {FALSE, HostFilterStandIn_Open()};
    ASSERT_GE(driver.fd, 0);
    EXPECT_TRUE(NetFilter_SetDropLogging(&driver, TRUE));
    EXPECT_TRUE(NetFilter_SetDropLogging(&driver, TRUE));
    EXPECT_TRUE(driver.logEnabled);
    ASSERT_EQ(HostFilterStandIn_RequestCount(), 1u);
    EXPECT_EQ(BlockOf(0), (std::vector<uint32>{0x1005, 1, 16, 3}));

    EXPECT_TRUE(NetFilter_SetDropLogging(&driver, FALSE));
    ASSERT_EQ(HostFilterStandIn_RequestCount(), 2u);
    EXPECT_EQ(BlockOf(1), (std::vector<uint32>{0x1005, 1, 16, 0}));
    EXPECT_TRUE(NetFilter_SetDropLogging(&driver, FALSE));
    EXPECT_EQ(HostFilterStandIn_RequestCount(), 2u);

    NdLog log;
    HostFilterStandIn_Refuse(EPERM);
    EXPECT_FALSE(NetFilter_SetDropLogging(&driver, TRUE));
    EXPECT_FALSE(driver.logEnabled);
    EXPECT_TRUE(log.contains("HostTrafficFilterLog enable failed: " + std::to_string(EPERM) + "\n"));
    EXPECT_EQ(HostFilterStandIn_RequestCount(), 3u);
    HostFilterStandIn_Close();
}

}  // namespace
