#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "logCapture.h"
#include "netdetectTestSupport.h"

using namespace ndtest;

namespace {

uint32 Addr(const char *dotted)
{
    uint32 addr = 0;
    EXPECT_EQ(1, inet_pton(AF_INET, dotted, &addr)) << dotted;
    return addr;
}

std::vector<std::string> Dotted(const IPAddrList &list)
{
    std::vector<std::string> out;
    for (uint32 i = 0; i < list.count; i++) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &list.addrs[i], text, sizeof text);
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> Names(const NetZoneDescription *list)
{
    std::vector<std::string> names;
    for (; list != NULL; list = list->next) {
        names.push_back(list->name + std::string("#") + std::to_string(list->id));
    }
    return names;
}

class ZonesDudoTest : public PolicyDbTest {};

TEST_F(ZonesDudoTest, DescriptionsComeFromThePolicySubtree)
{
    std::string base = kHostQuarantine;
    Set(base, {{"zoneDescription/#b/key", "1"},
               {"zoneDescription/#b/name", "Home"},
               {"zoneDescription/#a/key", "0"},
               {"zoneDescription/#a/name", "Office"},
               {"zoneDescription/#a/subnets", "10.0.0.0/8, 192.168.1.1"},
               {"zoneDescription/#a/domainName", "corp.server.example"},
               {"zoneDescription/#a/domainNameExactMatch", "1"},
               {"zoneDescription/#a/dhcpServers", "10.0.0.1"},
               {"zoneDescription/#a/gateways", "10.0.0.254,10.0.0.253"},
               {"zoneDescription/#a/dnsServers", "10.0.0.53, 10.0.0.54, 10.0.0.53"},
               {"zoneDescription/#a/minDnsServersToMatch", "2"},
               {"zoneDescription/#a/winsServers", "10.0.0.7"}});
    NdLog log;
    NetDetectConfig *config = Config();
    NetZoneDescription *zones = NetDetect_LoadZoneDescriptions(config);
    ASSERT_EQ(Names(zones), (std::vector<std::string>{"Office#0", "Home#1"}));

    const NetZoneDescription *office = zones;
    const IPMaskList *subnets = DnsAddr_GetMasks(office->subnets);
    ASSERT_NE(subnets, nullptr);
    ASSERT_EQ(subnets->count, 2u);
    // Entries go to the front: the combined list starts with the last one of the text.
    EXPECT_EQ(subnets->pairs[0].addr, Addr("192.168.1.1"));
    EXPECT_EQ(subnets->pairs[0].mask, Addr("255.255.255.255"));
    EXPECT_EQ(subnets->pairs[1].addr, Addr("10.0.0.0"));
    EXPECT_EQ(subnets->pairs[1].mask, Addr("255.0.0.0"));
    EXPECT_STREQ(office->domainName, "corp.server.example");
    EXPECT_TRUE(office->domainNameExactMatch);
    EXPECT_EQ(Dotted(office->dhcpServers), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(Dotted(office->gateways), (std::vector<std::string>{"10.0.0.254", "10.0.0.253"}));
    EXPECT_EQ(Dotted(office->dnsServers), (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
    EXPECT_EQ(office->minDnsServersToMatch, 2u);
    EXPECT_EQ(office->minWinsServersToMatch, 1u);  // the schema's default
    EXPECT_EQ(Dotted(office->winsServers), std::vector<std::string>{"10.0.0.7"});

    const NetZoneDescription *home = zones->next;
    EXPECT_EQ(home->subnets, nullptr);
    EXPECT_EQ(home->domainName, nullptr);
    EXPECT_EQ(home->dnsServers.count, 0u);

    EXPECT_EQ(NetDetect_FindZoneDescription(zones, "OFFICE"), zones);
    EXPECT_EQ(NetDetect_FindZoneDescription(zones, "Cafe"), nullptr);
    for (const char *line : {"Zone description # 0 is called \"Office\"\n",
                             "Zone description # 0 subnet(s): \"10.0.0.0/8, 192.168.1.1\"\n",
                             "Zone description # 0 domain name must exactly match: "
                             "\"corp.server.example\"\n",
                             "Zone description # 0 requires 2 DNS server(s): "
                             "\"10.0.0.53, 10.0.0.54, 10.0.0.53\"\n",
                             "Zone description # 0 requires 1 WINS server(s): \"10.0.0.7\"\n",
                             "Descriptions for 2 zone(s) were loaded.\n"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    NetDetect_FreeZoneDescriptions(zones);
    NetDetect_FreeConfig(config);
}

TEST_F(ZonesDudoTest, AtMostTenDescriptionsAndANamelessOneEndsLoading)
{
    std::string base = kHostQuarantine;
    for (int i = 0; i < 11; i++) {
        std::string element = "zoneDescription/#" + std::to_string(100 + i) + "/";
        Set(base, {{element + "key", std::to_string(i)}, {element + "name", "z" + std::to_string(i)}});
    }
    NetDetectConfig *config = Config();
    NetZoneDescription *zones = NetDetect_LoadZoneDescriptions(config);
    EXPECT_EQ(Names(zones).size(), 10u);
    NetDetect_FreeZoneDescriptions(zones);

    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (base + "zoneDescription/#103/name").c_str()));
    NdLog log;
    zones = NetDetect_LoadZoneDescriptions(config);
    EXPECT_EQ(Names(zones), (std::vector<std::string>{"z0#0", "z1#1", "z2#2"}));
    EXPECT_TRUE(log.contains("LoadZoneDescription: Rule 3 missing a name.\n"));
    NetDetect_FreeZoneDescriptions(zones);

    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (base + "zoneDescription/").c_str()));
    log.clear();
    EXPECT_EQ(NetDetect_LoadZoneDescriptions(config), nullptr);
    EXPECT_TRUE(log.contains("No zone descriptions were defined.\n"));
    NetDetect_FreeConfig(config);
}

TEST_F(ZonesDudoTest, ReaderKeysArraysAndDefaults)
{
    std::string base = kHostQuarantine;
    Set(base, {{"zoneDescription/#x/key", "4"}, {"zoneDescription/#y/key", "junk"},
               {"zoneDescription/#x/name", "Lab"}, {"enabled", "1"}});
    NetDetectConfig *config = Config();
    EXPECT_TRUE(NetDetect_GetBool(config, FALSE, "enabled"));
    EXPECT_EQ(NetDetect_GetLong(config, 9, "customErrorZone"), -1);  // the schema's default
    EXPECT_EQ(NetDetect_GetLong(config, 9, "no.such.key"), 9);
    EXPECT_EQ(ombrix::test::TakeString(NetDetect_GetString(config, "dflt", "zoneDescription.#x.name")),
              "Lab");
    EXPECT_EQ(ombrix::test::TakeString(NetDetect_GetString(config, "dflt", "no.such")), "dflt");
    EXPECT_EQ(NetDetect_GetString(config, NULL, "no.such"), nullptr);
    EXPECT_EQ(ombrix::test::TakeString(NetDetect_GetArrayElement(config, "zoneDescription", 4)),
              "zoneDescription.#x");
    EXPECT_EQ(NetDetect_GetArrayElement(config, "zoneDescription", 0), nullptr);
    EXPECT_EQ(NetDetect_GetArrayCount(config, "zoneDescription"), 2);
    EXPECT_EQ(NetDetect_GetArrayCount(config, "defaultZone.filterRuleSet.filterRule"), 0);
    NetDetect_FreeConfig(config);
}

TEST_F(ZonesDudoTest, LoadUsingDudoFailures)
{
    NdLog log;
    EXPECT_EQ(NetDetect_LoadUsingDudo(NULL, "x/"), nullptr);
    EXPECT_TRUE(log.contains("ND: NetDetect_LoadUsingDudo: invalid arguments.\n"));
    EXPECT_EQ(NetDetect_LoadUsingDudo(ctx, NULL), nullptr);
    log.clear();
    std::string tooLong(300, 'a');
    EXPECT_EQ(NetDetect_LoadUsingDudo(ctx, tooLong.c_str()), nullptr);
    EXPECT_TRUE(
        log.contains("ND: NetDetect_LoadUsingDudo: failed to set input DUDO path in new context.\n"));

    // The input context's current path is where the relative path starts.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/host/policySet/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "hostQuarantine/enabled", "1"));
    NetDetectConfig *config = NetDetect_LoadUsingDudo(ctx, "hostQuarantine/");
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(NetDetect_GetBool(config, FALSE, "enabled"));
    NetDetect_FreeConfig(config);
}

class ZonesPreferencesTest : public PreferencesTest {};

TEST_F(ZonesPreferencesTest, DescriptionsFromPreferencesStopAtTheFirstGap)
{
    Set({{"zoneDescription0.present", "TRUE"},
         {"zoneDescription0.name", "Office"},
         {"zoneDescription0.subnets", "10.1.0.0/16"},
         {"zoneDescription1.present", "FALSE"},
         {"zoneDescription1.name", "Gap"},
         {"zoneDescription2.present", "TRUE"},
         {"zoneDescription2.name", "Home"}});
    NetDetectConfig *config = NetDetect_AllocConfig();
    ASSERT_NE(config, nullptr);
    NetZoneDescription *zones = NetDetect_LoadZoneDescriptions(config);
    EXPECT_EQ(Names(zones), std::vector<std::string>{"Office#0"});
    ASSERT_NE(zones->subnets, nullptr);
    EXPECT_EQ(DnsAddr_GetMasks(zones->subnets)->pairs[0].mask, Addr("255.255.0.0"));
    EXPECT_EQ(zones->minDnsServersToMatch, 0u);
    NetDetect_FreeZoneDescriptions(zones);

    Set({{"rule0.key", "0"}, {"rule1.key", "1"}, {"rule2.key", "7"}, {"rule3.key", "3"}});
    EXPECT_EQ(NetDetect_GetArrayCount(config, "rule"), 2);
    NetDetect_FreeConfig(config);
}

TEST(NetDetectLogTest, SwitchesAndTheZonesPrefix)
{
    ombrix::test::LogCapture capture;
    NetDetect_Log("hidden %d\n", 1);
    NetDetect_SetErrorLogging(TRUE);
    NetDetect_Log("shown %d\n", 2);
    NetDetect_LogVerbose("hidden too\n");
    NetDetect_SetErrorLogging(FALSE);
    EXPECT_EQ(capture.text(), "ZONES: shown 2\n");

    NdLog log;
    std::string longText(600, 'x');
    NetDetect_Log("%s\n", longText.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].size(), 499u);  // one 500-character buffer
}

}  // namespace
