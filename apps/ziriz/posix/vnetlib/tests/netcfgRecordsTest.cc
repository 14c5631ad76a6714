// Port forwards, DHCP reservations and bridge mappings through the record operations.
#include <string.h>

#include <algorithm>

#include "vnetlibTestSupport.h"

using namespace vnltest;

namespace {

// Runs port forwards, DHCP reservations and bridge mappings through add, lookup, enumerate and
// remove on one loaded cache. The constructor writes a database that holds just a header and loads
// it into db_, so Appended() returns exactly the records a test has caused, in order. Most tests
// compare that text with what lookups return, because a change has to reach the file and the table
// alike. The last test makes the appends fail and checks that the table stays as it was.
class NetCfgRecordsTest : public VnetlibTest {
protected:
    NetCfgRecordsTest()
    {
        OpenLog();
        WriteDb("VERSION=1,0\n");
        // EXPECT and not ASSERT, because an ASSERT returns from its function with a value-less
        // return that a constructor cannot use in GoogleTest.
        EXPECT_TRUE(VNLNetCfgLoad(DbPath().c_str(), &db_, FALSE));
    }
    ~NetCfgRecordsTest() override { VNLNetCfgUnload(&db_, FALSE); }

    // Works while the cache is still loaded, because a change is in the file by the time its call
    // returns.
    std::string Appended() const { return ReadFile(DbPath()).substr(strlen("VERSION=1,0\n")); }

    // Lists vnet 8 only. The offset starts at 0 and carries the position from call to call until
    // one returns false. The 16 bytes for the address hold the longest dotted form, 15 characters,
    // and its terminator.
    std::vector<uint16> EnumPorts(Bool tcp)
    {
        std::vector<uint16> ports;
        uint32 offset = 0;
        uint16 port;
        char ip[16];
        while (VNLNetCfgEnumNATPortFwd(db_, 8, tcp, &offset, &port, ip, sizeof ip, NULL, NULL, NULL)) {
            ports.push_back(port);
        }
        return ports;
    }

    VNLNetworkConfigurationDB *db_ = NULL;
};

TEST_F(NetCfgRecordsTest, PortForwardsAreReplacedPerVnetProtocolAndPort)
{
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 80, "10.0.0.1", 8080, "web", FALSE));
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, FALSE, 80, "10.0.0.2", 80, NULL, FALSE));
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 9, TRUE, 80, "10.0.0.3", 80, NULL, FALSE));
    // The same vnet, protocol and port as the first entry, so it replaces that one, target and
    // description included. The entries for udp and for vnet 9 differ in one part of the key and
    // stay.
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 80, "10.0.0.4", 81, NULL, FALSE));
    EXPECT_EQ(Appended(),
              "add_nat_portfwd 8 tcp 80 10.0.0.1 8080 web\n"
              "add_nat_portfwd 8 udp 80 10.0.0.2 80\n"
              "add_nat_portfwd 9 tcp 80 10.0.0.3 80\n"
              "remove_nat_portfwd 8 tcp 80\n"
              "add_nat_portfwd 8 tcp 80 10.0.0.4 81\n");
    char ip[16];
    uint16 vmPort;
    char desc[16] = "unchanged";
    size_t descLen = sizeof desc;
    ASSERT_TRUE(VNLNetCfgLookupNATPortFwd(db_, 8, TRUE, 80, ip, sizeof ip, &vmPort, desc, &descLen));
    EXPECT_STREQ(ip, "10.0.0.4");
    EXPECT_EQ(vmPort, 81);
    // Zero says that the entry has no description; an empty one would report 2.
    EXPECT_EQ(descLen, 0u);
    EXPECT_FALSE(VNLNetCfgLookupNATPortFwd(db_, 8, TRUE, 80, ip, 8, &vmPort, NULL, NULL));
    EXPECT_FALSE(VNLNetCfgLookupNATPortFwd(db_, 7, TRUE, 80, ip, sizeof ip, &vmPort, NULL, NULL));
}

TEST_F(NetCfgRecordsTest, DescriptionBuffersFollowTheLengthRule)
{
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 22, "10.0.0.1", 22, "ssh", FALSE));
    char ip[16];
    char desc[8];
    size_t len = 4;  // must exceed the length plus one
    EXPECT_FALSE(VNLNetCfgLookupNATPortFwd(db_, 8, TRUE, 22, ip, sizeof ip, NULL, desc, &len));
    // The 3 letters plus one make 4, and 5 is the first size above that; the call reports the same
    // 5 back.
    len = 5;
    ASSERT_TRUE(VNLNetCfgLookupNATPortFwd(db_, 8, TRUE, 22, ip, sizeof ip, NULL, desc, &len));
    EXPECT_STREQ(desc, "ssh");
    EXPECT_EQ(len, 5u);
}

TEST_F(NetCfgRecordsTest, AnEnumerationSeesTheTableAsOfItsFirstCallAfterAChange)
{
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 1, "10.0.0.1", 1, NULL, FALSE));
    EXPECT_EQ(EnumPorts(TRUE).size(), 1u);
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 2, "10.0.0.1", 2, NULL, FALSE));
    // The first enumeration ran to its end before port 2 was added, so this one must not reuse
    // what that one saw. The result is sorted because the table promises no order.
    std::vector<uint16> ports = EnumPorts(TRUE);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<uint16>{1, 2}));
    EXPECT_TRUE(EnumPorts(FALSE).empty());
    ASSERT_TRUE(VNLNetCfgRemoveNATPortFwd(db_, 8, TRUE, 1));
    EXPECT_EQ(EnumPorts(TRUE), (std::vector<uint16>{2}));
    // Removing a port forward that is already gone fails, whereas removing an absent answer
    // succeeds.
    EXPECT_FALSE(VNLNetCfgRemoveNATPortFwd(db_, 8, TRUE, 1));
    EXPECT_TRUE(VNLNetCfgRemoveAllNATPortFwd(db_, 8, TRUE, TRUE, TRUE));
    // The vnet's table goes away together with its last entry.
    EXPECT_EQ(db_->natPortFwdCfg[8], nullptr);
    EXPECT_NE(Appended().find("remove_nat_portfwd 8 tcp 1\n"), std::string::npos);
    EXPECT_NE(Appended().rfind("remove_nat_portfwd 8 tcp 2\n"), std::string::npos);
}

TEST_F(NetCfgRecordsTest, DhcpReservationsNormaliseTheirMac)
{
    ASSERT_TRUE(VNLNetCfgAddDHCPMACToIP(db_, 3, "a:b:c:d:e:f", "10.0.3.3", FALSE));
    // Padded and in mixed case, this is the same address as the one above, so it replaces that
    // reservation. The file shows the normal form for both.
    ASSERT_TRUE(VNLNetCfgAddDHCPMACToIP(db_, 3, "0a:0B:0c:0d:0e:0f", "10.0.3.4", FALSE));
    EXPECT_EQ(Appended(),
              "add_dhcp_mac_to_ip 3 0A:0B:0C:0D:0E:0F 10.0.3.3\n"
              "remove_dhcp_mac_to_ip 3 0A:0B:0C:0D:0E:0F\n"
              "add_dhcp_mac_to_ip 3 0A:0B:0C:0D:0E:0F 10.0.3.4\n");
    char ip[16];
    ASSERT_TRUE(VNLNetCfgLookupDHCPMACToIP(db_, 3, "0A:0B:0C:0D:0E:0F", ip, sizeof ip));
    EXPECT_STREQ(ip, "10.0.3.4");
    uint32 offset = 0;
    // Six pairs of digits, five colons and the terminator make 18 bytes.
    char mac[18];
    // A buffer one byte short is refused without moving the offset, so the next call still returns
    // the first entry.
    EXPECT_FALSE(VNLNetCfgEnumDHCPMACToIP(db_, 3, &offset, mac, 17, ip, sizeof ip));
    ASSERT_TRUE(VNLNetCfgEnumDHCPMACToIP(db_, 3, &offset, mac, sizeof mac, ip, sizeof ip));
    EXPECT_STREQ(mac, "0A:0B:0C:0D:0E:0F");
    EXPECT_FALSE(VNLNetCfgEnumDHCPMACToIP(db_, 3, &offset, mac, sizeof mac, ip, sizeof ip));
    EXPECT_FALSE(VNLNetCfgAddDHCPMACToIP(db_, 3, "a:b:c:d:e", "10.0.3.3", FALSE));
    ASSERT_TRUE(VNLNetCfgRemoveDHCPMACToIP(db_, 3, "a:b:c:d:e:f"));
    EXPECT_FALSE(VNLNetCfgLookupDHCPMACToIP(db_, 3, "0A:0B:0C:0D:0E:0F", ip, sizeof ip));
}

TEST_F(NetCfgRecordsTest, BridgeMappings)
{
    ASSERT_TRUE(VNLNetCfgAddHostAdapterMapping(db_, "en0", 2, FALSE));
    ASSERT_TRUE(VNLNetCfgAddHostAdapterMapping(db_, "en0", 2, FALSE));  // the same: nothing written
    // Adapter names match without regard to case, so this replaces en0, and the removal is written
    // in the new spelling.
    ASSERT_TRUE(VNLNetCfgAddHostAdapterMapping(db_, "EN0", 3, FALSE));
    ASSERT_TRUE(VNLNetCfgAddHostAdapterMapping(db_, "wl0", -1, FALSE));
    EXPECT_FALSE(VNLNetCfgRemoveHostAdapterMapping(db_, "nothere"));
    EXPECT_FALSE(VNLNetCfgAddHostAdapterMapping(db_, "en9", 256, FALSE));
    EXPECT_EQ(Appended(),
              "add_bridge_mapping en0 2\n"
              "remove_bridge_mapping EN0\nadd_bridge_mapping EN0 3\n"
              "add_bridge_mapping wl0 -1\n");
    int32 vnet;
    ASSERT_TRUE(VNLNetCfgLookupVnetForHostAdapter(db_, "en0", &vnet));
    EXPECT_EQ(vnet, 3);

    // The value -1 selects the adapters mapped to -1 and is no wildcard; VNL_ALL_VNETS does that
    // job. Exclude turns the match around, so 3 then yields wl0. A vnet with no adapters is still
    // a success, with a count of 0 and an empty list.
    struct {
        int32 vnet;
        Bool exclude;
        std::vector<std::string> adapters;
    } cases[] = {
        {VNL_ALL_VNETS, FALSE, {"EN0", "wl0"}},
        {3, FALSE, {"EN0"}},
        {3, TRUE, {"wl0"}},
        {-1, FALSE, {"wl0"}},
        {7, FALSE, {}},
    };
    for (const auto &c : cases) {
        uint32 count;
        VNL_HostAdapter *list;
        ASSERT_TRUE(VNLNetCfgLookupHostAdaptersForVnet(db_, c.vnet, &count, &list, c.exclude));
        std::vector<std::string> names;
        for (VNL_HostAdapter *a = list; a != NULL; a = a->next) {
            EXPECT_EQ(a->version, 1u);
            EXPECT_EQ(a->network.networkType, 1u);
            names.push_back(a->SystemName.bsdName);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.adapters) << c.vnet;
        EXPECT_EQ(count, names.size());
        // The list belongs to the caller, who frees it after copying the names out.
        VNLFreeHostAdapList(&list);
    }
    ASSERT_TRUE(VNLNetCfgRemoveHostAdapterMapping(db_, "en0"));
    EXPECT_FALSE(VNLNetCfgLookupVnetForHostAdapter(db_, "en0", &vnet));
}

TEST_F(NetCfgRecordsTest, AFailedAppendLeavesTheTableAsItWas)
{
    ASSERT_TRUE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 80, "10.0.0.1", 80, "old", FALSE));
    ASSERT_TRUE(VNLNetCfgAddHostAdapterMapping(db_, "en0", 1, FALSE));
    ASSERT_TRUE(VNLNetCfgAddAnswerString(db_, "KEEP", "old"));
    // The real stream is kept aside so that it can be put back for the destructor's unload.
    FILE *file = db_->file;
    // A stream opened for reading rejects writes, so each append below fails while the file itself
    // stays intact.
    db_->file = fopen(DbPath().c_str(), "re");  // appends now fail
    // Replacing is the delicate case: the old entry must still be there after the new one could
    // not be recorded.
    EXPECT_FALSE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 80, "10.0.0.2", 81, "new", FALSE));
    EXPECT_FALSE(VNLNetCfgAddNATPortFwd(db_, 8, TRUE, 99, "10.0.0.2", 81, NULL, FALSE));
    EXPECT_FALSE(VNLNetCfgAddHostAdapterMapping(db_, "en0", 2, FALSE));
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db_, "KEEP", "new"));
    EXPECT_FALSE(VNLNetCfgAddAnswerString(db_, "FRESH", "new"));
    EXPECT_FALSE(VNLNetCfgRemoveAnswer(db_, "KEEP"));
    EXPECT_FALSE(VNLNetCfgRemoveHostAdapterMapping(db_, "en0"));
    fclose(db_->file);
    db_->file = file;

    char ip[16];
    char desc[16];
    size_t len = sizeof desc;
    // The lookups read the table in memory, so they show that no failed call left a half-made
    // change there.
    ASSERT_TRUE(VNLNetCfgLookupNATPortFwd(db_, 8, TRUE, 80, ip, sizeof ip, NULL, desc, &len));
    EXPECT_STREQ(ip, "10.0.0.1");
    EXPECT_STREQ(desc, "old");
    EXPECT_FALSE(VNLNetCfgLookupNATPortFwd(db_, 8, TRUE, 99, ip, sizeof ip, NULL, NULL, NULL));
    int32 vnet;
    ASSERT_TRUE(VNLNetCfgLookupVnetForHostAdapter(db_, "en0", &vnet));
    EXPECT_EQ(vnet, 1);
    EXPECT_EQ(Answer(db_, "KEEP"), "old");
    EXPECT_EQ(Answer(db_, "FRESH"), "(absent)");
}

}  // namespace
