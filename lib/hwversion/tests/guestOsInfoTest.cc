#include <gtest/gtest.h>

#include <string>

#include <set>

#include "guestOsCatalogue.h"
#include "guestOsInfo.h"

namespace {

struct LookupCase {
    uint32 version;
    const char *key;
    uint64 hostMB;
    uint64 flags, minMB, maxMB, recommendedMB;
};

TEST(GuestOsInfoTest, TellingRows)
{
    const uint64 big = 1ull << 32;
    const LookupCase cases[] = {
        {0, "WINDOWS7", 1024, 0x6791B, 512, 880, 512},
        {0, "windows7", 100, 0x6791B, 256, 272, 272},
        {0, "windows7", 512, 0x6791B, 256, 368, 368},
        {0, "windows7", big, 0x6791B, 1024, big - 144, 1024},
        {0, "winXPPro", 1024, 0x67019, 128, 880, 512},
        {0, "winXPPro", 1023, 0x67019, 128, 879, 256},
        {0, "ubuntu", 100, 0x2101F, 64, 64, 64},
        {0, "ubuntu", 300, 0x2101F, 128, 176, 128},
        {0, "darwin10", 2048, 0x100CF, 1024, 2048 - 460, 1024},
        {0, "darwin10", 600, 0x100CF, 512, 640, 512},
        {0, "zalcore", 4096, 0x8027, 2048, 4096 - 144, 2048},
        {8, "zalcore", 3191, 0x8027, 2048, 2048, 2048},
        {7, "winXPPro", 1024, 0x1019, 128, 880, 256},
        {7, "longhorn", 1024, 0x101F, 512, 880, 512},
        {0, "longhorn", 1024, 0x6791B, 512, 880, 512},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " v" + std::to_string(c.version) + " " +
                     std::to_string(c.hostMB));
        GuestOsInfo info = {};
        ASSERT_TRUE(GuestOsInfo_Lookup(c.version, c.key, c.hostMB, &info));
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.minMemoryMB, c.minMB);
        EXPECT_EQ(info.maxMemoryMB, c.maxMB);
        EXPECT_EQ(info.recommendedMemoryMB, c.recommendedMB);
    }
}

enum Adapter { BusLogic, LsiLogic, LsiSas };

Adapter AdapterOf(uint64 flags)
{
    return (flags & GUEST_OS_INFO_LSISAS) ? LsiSas : (flags & GUEST_OS_INFO_LSILOGIC) ? LsiLogic
                                                                                     : BusLogic;
}

TEST(GuestOsInfoTest, AdapterAndPrinterFlags)
{
    struct Case {
        uint32 version;
        const char *key;
        Adapter adapter;
        bool printer;
    } cases[] = {
        {8, "windows7srv-64", LsiSas, true}, {8, "longhorn-64", LsiSas, true},
        {8, "winvista", LsiLogic, true},     {8, "winNetWeb", LsiLogic, true},
        {8, "winXPHome", BusLogic, true},    {8, "winNT", BusLogic, false},
        {8, "win95", BusLogic, false},       {8, "win31", BusLogic, false},
        {8, "turbolinux", BusLogic, true},   {8, "turbolinux-64", LsiLogic, true},
        {8, "otherlinux", BusLogic, true},   {8, "otherlinux-64", LsiLogic, true},
        {8, "rhel6-64", LsiLogic, true},     {8, "darwin-64", LsiLogic, false},
        {8, "netware4", BusLogic, false},    {8, "netware6", LsiLogic, false},
        {8, "solaris9", LsiLogic, false},    {8, "solaris8", BusLogic, false},
        {8, "freeBSD-64", LsiLogic, false},  {8, "unixware7", BusLogic, false},
        {7, "rhel3", LsiLogic, false},       {7, "netware5", LsiLogic, false},
        {7, "winNetEnterprise", BusLogic, false}, {7, "solaris10", BusLogic, false},
    };
    for (const Case &c : cases) {
        GuestOsInfo info = {};
        ASSERT_TRUE(GuestOsInfo_Lookup(c.version, c.key, 1024, &info)) << c.key;
        EXPECT_EQ(AdapterOf(info.flags), c.adapter) << c.key;
        EXPECT_EQ((info.flags & GUEST_OS_INFO_THINPRINT) != 0, c.printer) << c.key;
    }
}

TEST(GuestOsInfoTest, UnknownKeysAndOtherVersionsLeaveTheRecord)
{
    struct Case {
        uint32 version;
        const char *key;
    } cases[] = {{0, "windows8"}, {7, "windows7"}, {7, "ubuntu"}, {6, "winXPPro"}, {0, ""}};
    for (const Case &c : cases) {
        GuestOsInfo info = {1, 2, 3, 4};
        EXPECT_FALSE(GuestOsInfo_Lookup(c.version, c.key, 1024, &info)) << c.key;
        EXPECT_EQ(info.flags, 1u);
        EXPECT_EQ(info.recommendedMemoryMB, 4u);
    }
}

// Every guest of the one catalogue, as the lookup and the published tables both see it: the
// SCSI adapter and printer bits follow the families' rules, and each memory table starts at
// a threshold of 0, ascends, and recommends no more than its maximum.
TEST(GuestOsInfoTest, EveryGuestFollowsTheCatalogueRules)
{
    const std::set<std::string> busLogic8 = {
        "winXPHome", "winXPPro",    "win2000Pro",  "winNT",         "win2000Serv", "win2000AdvServ",
        "winMe",     "win98",       "win95",       "win31",         "mandrake",    "nld9",
        "rhel2",     "redhat",      "turbolinux",  "other24xlinux", "otherlinux",  "linux",
        "netware4",  "solaris8",    "solaris7",    "solaris6",      "dos",         "os2",
        "other",     "openserver6", "openserver5", "unixware7"};
    const std::set<std::string> sas8 = {"windows7", "windows7-64", "windows7srv-64", "longhorn",
                                        "longhorn-64"};
    const std::set<std::string> noPrinterWindows = {"winNT", "winMe", "win98", "win95", "win31"};
    const std::set<std::string> lsi7 = {"longhorn", "rhel3", "netware6", "netware5"};
    int32 count = 0;
    const GuestOsTable *tables = GuestOsCatalogue_Tables(&count);
    ASSERT_EQ(count, 2);
    size_t guests[2] = {};
    for (int32 t = 0; t < count; t++) {
        for (int32 f = 0; f < tables[t].familyCount; f++) {
            const GuestOsFamily &family = tables[t].families[f];
            std::string familyKey = family.key;
            for (int32 g = 0; g < family.guestCount; g++) {
                const GuestOsGuest &guest = family.guests[g];
                std::string key = guest.key;
                SCOPED_TRACE(std::to_string(tables[t].id) + " " + key);
                guests[t]++;
                GuestOsInfo info = {};
                ASSERT_TRUE(GuestOsInfo_Lookup(tables[t].id, guest.key, 1024, &info));
                Adapter expected = tables[t].id == 7      ? (lsi7.count(key) ? LsiLogic : BusLogic)
                                   : sas8.count(key)      ? LsiSas
                                   : busLogic8.count(key) ? BusLogic
                                                          : LsiLogic;
                EXPECT_EQ(AdapterOf(info.flags), expected);
                bool printer = tables[t].id == 8 &&
                               ((familyKey == "windows" && !noPrinterWindows.count(key)) ||
                                familyKey == "linux");
                EXPECT_EQ((info.flags & GUEST_OS_INFO_THINPRINT) != 0, printer);
                const GuestOsMemRow *rows = guest.profile->memory;
                EXPECT_EQ(rows[0].hostMb, 0);
                for (int i = 0; rows[i].minMb != 0; i++) {
                    EXPECT_TRUE(rows[i].maxMb < 0 || rows[i].defaultMb <= rows[i].maxMb) << i;
                    EXPECT_TRUE(i == 0 || rows[i].hostMb > rows[i - 1].hostMb) << i;
                }
            }
        }
    }
    EXPECT_EQ(guests[0], 99u);
    EXPECT_EQ(guests[1], 38u);
}

}  // namespace
