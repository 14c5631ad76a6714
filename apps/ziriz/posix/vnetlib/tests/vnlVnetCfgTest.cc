// Per-vnet settings, vnet names and the bridging of host adapters (with a fixture of the
// kernel's interface folder).
#include <set>

#include "systemConfiguration.h"
#include "vnetlibTestSupport.h"

using namespace vnltest;

namespace {

class VnetCfgTest : public VnetlibTest {
protected:
    VnetCfgTest()
    {
        Mkdirs("/sys");
        SCDynamicStore_SetTestInterfaceRoot(Host("/sys").c_str());
    }
    ~VnetCfgTest() override { SCDynamicStore_SetTestInterfaceRoot(NULL); }

    void AddInterface(const std::string &name, const char *carrier, const char *type = "1")
    {
        home_.dir().write("sys/" + name + "/type", std::string(type) + "\n");
        if (carrier != NULL) {
            home_.dir().write("sys/" + name + "/carrier", std::string(carrier) + "\n");
        }
    }

    // The bridged adapters of a vnet as "name:vnet" texts; "failed" when the call fails.
    std::multiset<std::string> Bridged(int32 vnet)
    {
        uint32 count = 99;
        VNL_HostAdapter *list = NULL;
        if (!VNLGetVnetBridge(vnet, &count, &list)) {
            return {"failed"};
        }
        std::multiset<std::string> names;
        for (VNL_HostAdapter *a = list; a != NULL; a = a->next) {
            names.insert(std::string(a->SystemName.bsdName) + ":" +
                         std::to_string(a->network.networkName.number));
        }
        EXPECT_EQ(count, names.size());
        VNLFreeHostAdapList(&list);
        EXPECT_EQ(list, nullptr);
        return names;
    }

    // The host: en0 and en3 unmapped or mapped to 0, en1 mapped to 2, a ziriz adapter, the
    // loopback and a name of 16 characters.
    void AddHost()
    {
        AddInterface("en0", "1");
        AddInterface("en1", "0");
        AddInterface("en3", NULL);
        AddInterface("ziriz1", "1");
        AddInterface("lo", "1", "772");
        AddInterface("abcdefghijklmnop", "1");
        Load("add_bridge_mapping en1 2\nadd_bridge_mapping en3 0\nadd_bridge_mapping en9 0\n");
    }
};

TEST_F(VnetCfgTest, VnetNamesAndNumbers)
{
    const std::pair<const char *, int> names[] = {
        {"ZIRIZ8", 8},     {"ziriz007", 7}, {"ziriz255", 255}, {"ziriz256", -1},
        {"ziriz", -1},     {"ziriz1a", -1}, {"ziriz-1", -1},   {"zirix1", -1},
        {"ziriz99999999999", -1},
    };
    for (const auto &[name, number] : names) {
        EXPECT_EQ(number, VNLConvVnetNameToNum(name)) << name;
    }
    EXPECT_EQ(-1, VNLConvVnetNameToNum(NULL));
    char buffer[20];
    ASSERT_TRUE(VNLConvVnetNumToName(255, buffer));
    EXPECT_STREQ("ziriz255", buffer);
    EXPECT_FALSE(VNLConvVnetNumToName(256, buffer));
    EXPECT_FALSE(VNLConvVnetNumToName(-1, buffer));
}

TEST_F(VnetCfgTest, NetworkIdsAreValidated)
{
    const struct {
        uint32 version, type;
        int32 vnet;
        bool valid;
    } cases[] = {{1, 1, 0, true},  {1, 1, -1, true}, {1, 1, 255, true}, {1, 1, 256, false},
                 {1, 1, -2, false}, {2, 1, 0, false}, {1, 2, 0, false}};
    for (const auto &c : cases) {
        VNL_VirtualNetworkId id = {};
        id.version = c.version;
        id.networkType = c.type;
        id.networkName.number = c.vnet;
        EXPECT_EQ(c.valid, VNLValidateNetIDStruct(&id) != FALSE) << c.version << c.type << c.vnet;
    }
}

TEST_F(VnetCfgTest, AccessorsCopyFlagsAndDefaults)
{
    Load("answer VNET_3_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_3_DHCP YES\n"
         "answer VNET_3_NAT no\nanswer VNET_3_VIRTUAL_ADAPTER yes\n");
    char buffer[16];
    size_t length = 5;
    EXPECT_FALSE(VNLGetVnetCfgCpy(3, "HOSTONLY_SUBNET", buffer, &length));
    EXPECT_EQ(11u, length);
    EXPECT_TRUE(VNLGetVnetCfgCpy(3, "HOSTONLY_SUBNET", buffer, &length));
    EXPECT_STREQ("172.16.5.0", buffer);
    length = sizeof buffer;
    EXPECT_FALSE(VNLGetVnetCfgCpy(4, "HOSTONLY_SUBNET", buffer, &length));
    EXPECT_EQ(sizeof buffer, length);

    EXPECT_TRUE(VNLGetVnetUseDHCP(3));
    EXPECT_FALSE(VNLGetVnetUseNAT(3));
    const std::pair<VnetConfigOption, bool> options[] = {
        {VNET_OPTION_DHCP, true},  {VNET_OPTION_NAT, false},     {VNET_OPTION_HOSTONLY_ADAPTER, true},
        {VNET_OPTION_SUBNET, true}, {VNET_OPTION_UNKNOWN, false}, {VNET_OPTION_BRIDGE, false},
    };
    for (const auto &[option, expected] : options) {
        EXPECT_EQ(expected, VNLVnetIsOptionConfigured(3, option) != FALSE) << option;
    }
    EXPECT_TRUE(VNLVnetIsOptionConfigured(0, VNET_OPTION_BRIDGE));  // the default bridge

    EXPECT_TRUE(VNLGetVnetVirtAdapter(3, buffer, sizeof buffer));
    EXPECT_STREQ("ziriz3", buffer);
    EXPECT_FALSE(VNLGetVnetVirtAdapter(3, buffer, 6));
    EXPECT_TRUE(VNLSetVnetVirtAdapter(3, "tap7"));
    EXPECT_TRUE(VNLGetVnetVirtAdapter(3, buffer, sizeof buffer));
    EXPECT_STREQ("tap7", buffer);
    EXPECT_FALSE(VNLSetVnetCfg(3, NULL, "x"));
}

TEST_F(VnetCfgTest, UninstallRemovesTheFeaturesSettings)
{
    Load("answer VNET_2_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_2_HOSTONLY_NETMASK 255.255.255.0\n"
         "answer VNET_2_NAT_PARAM_UDP_TIMEOUT 30\nanswer VNET_2_DHCP_PARAM_DOMAIN_NAME lan\n"
         "answer VNET_2_DHCP_CFG_HASH 00\nadd_dhcp_mac_to_ip 2 00:50:56:00:00:01 172.16.5.9\n"
         "add_nat_portfwd 2 udp 5353 172.16.5.128 53\n"
         "answer VNET_2_VIRTUAL_ADAPTER_ADDR 172.16.5.7\nanswer VNET_2_VIRTUAL_ADAPTER_NAME tap2\n");
    EXPECT_TRUE(VNLSetVnetUseNAT(2, TRUE, FALSE));
    EXPECT_STREQ("30", VNLGetVnetCfg(2, "NAT_PARAM_UDP_TIMEOUT"));
    EXPECT_TRUE(VNLSetVnetUseNAT(2, FALSE, TRUE));
    EXPECT_EQ(nullptr, VNLGetVnetCfg(2, "NAT_PARAM_UDP_TIMEOUT"));
    char ip[16];
    uint16 port;
    EXPECT_FALSE(VNLNATGetPortForward(2, FALSE, 5353, ip, sizeof ip, &port, NULL, NULL));

    EXPECT_TRUE(VNLSetVnetUseDHCP(2, TRUE, TRUE));
    EXPECT_TRUE(VNLGetVnetUseDHCP(2));
    EXPECT_EQ(nullptr, VNLGetVnetCfg(2, "DHCP_PARAM_DOMAIN_NAME"));
    EXPECT_EQ(nullptr, VNLGetVnetCfg(2, "DHCP_CFG_HASH"));
    EXPECT_FALSE(VNLDHCPGetIPToMAC(2, ip, sizeof ip, "00:50:56:00:00:01"));

    EXPECT_TRUE(VNLSetVnetUseAdapter(2, TRUE, TRUE));
    EXPECT_EQ(nullptr, VNLGetVnetCfg(2, "VIRTUAL_ADAPTER_ADDR"));
    EXPECT_EQ(nullptr, VNLGetVnetCfg(2, "VIRTUAL_ADAPTER_NAME"));
    EXPECT_STREQ("172.16.5.0", VNLGetVnetCfg(2, "HOSTONLY_SUBNET"));
    EXPECT_NE(std::string::npos, LogText().find("VIRTUAL_ADAPTER set to 1 in vnet config for vnet: 2"));
}

TEST_F(VnetCfgTest, TheDefaultBridgeAnswerDecidesUnmappedAdapters)
{
    const struct {
        const char *records;
        bool ok;
        int32 vnet;
        int32 loaded;  // the default bridge as the load read it
    } cases[] = {
        {"", true, 0, 0},
        {"answer VNL_DEFAULT_BRIDGE_VNET -1\n", true, -1, -1},
        {"answer VNL_DEFAULT_BRIDGE_VNET 3\n", false, 0, VNL_DEFAULT_BRIDGE_UNREAD},
        {"answer VNL_DEFAULT_BRIDGE_VNET abc\n", false, 0, VNL_DEFAULT_BRIDGE_UNREAD},
        {"answer VNL_DEFAULT_BRIDGE_VNET 0\nadd_bridge_mapping en0 5\n", true, 5, 0},
    };
    for (const auto &c : cases) {
        Load(c.records);
        EXPECT_EQ(c.loaded, vnlDefaultBridgeVnet) << c.records;
        int32 vnet = 99;
        EXPECT_EQ(c.ok, VNLGetBridgeMappingForAdapter("en0", &vnet) != FALSE) << c.records;
        if (c.ok) {
            EXPECT_EQ(c.vnet, vnet) << c.records;
        }
        VNL_Unload();
        vnlDefaultBridgeVnet = VNL_DEFAULT_BRIDGE_UNREAD;
    }
}

TEST_F(VnetCfgTest, HostAdaptersComeFromTheStore)
{
    AddHost();
    uint32 count = 0;
    VNL_HostAdapter *list = NULL;
    ASSERT_TRUE(VNLCreateHostAdapList(&count, &list));
    std::vector<std::pair<std::string, uint32>> seen;
    for (VNL_HostAdapter *a = list; a != NULL; a = a->next) {
        EXPECT_EQ(1u, a->version);
        EXPECT_STREQ(a->printName, a->SystemName.bsdName);
        seen.emplace_back(a->SystemName.bsdName, a->status);
    }
    VNLFreeHostAdapList(&list);
    EXPECT_EQ(4u, count);
    const std::vector<std::pair<std::string, uint32>> expected = {
        {"en0", 1}, {"en1", 2}, {"en3", 0}, {"ziriz1", 1}};
    EXPECT_EQ(expected, seen);
    EXPECT_NE(std::string::npos, LogText().find("Interface name abcdefghijklmnop is longer than allowed 16"));
}

TEST_F(VnetCfgTest, BridgedAdaptersIncludeTheDefaultBridgesOnesOnce)
{
    AddHost();
    EXPECT_EQ((std::multiset<std::string>{"en0:0", "en3:0", "en9:0"}), Bridged(0));
    EXPECT_EQ((std::multiset<std::string>{"en1:2"}), Bridged(2));
    EXPECT_EQ((std::multiset<std::string>{"en0:0", "en1:2", "en3:0", "en9:0"}),
              Bridged(VNL_ALL_VNETS));
    EXPECT_EQ(std::multiset<std::string>{}, Bridged(7));
    EXPECT_TRUE(VNLVnetIsOptionConfigured(2, VNET_OPTION_BRIDGE));
    EXPECT_FALSE(VNLVnetIsOptionConfigured(7, VNET_OPTION_BRIDGE));
}

TEST_F(VnetCfgTest, RemovingTheDefaultBridgeUnbridgesItsAdapters)
{
    AddHost();
    ASSERT_TRUE(VNLRemoveBridgeMappingsForVnet(0));
    int32 vnet = 0;
    ASSERT_TRUE(VNLGetDefaultBridgeVnet(&vnet));
    EXPECT_EQ(-1, vnet);
    EXPECT_EQ("-1", Answer(NULL, "VNL_DEFAULT_BRIDGE_VNET"));
    for (const char *adapter : {"en0", "en3", "en9"}) {
        int32 mapped = 0;
        EXPECT_TRUE(VNLNetCfgLookupVnetForHostAdapter(NULL, adapter, &mapped)) << adapter;
        EXPECT_EQ(-1, mapped) << adapter;
    }
    EXPECT_EQ(std::multiset<std::string>{}, Bridged(0));
    EXPECT_EQ(std::string::npos, LogText().find("VNLServiceStatus"));
}

TEST_F(VnetCfgTest, MappingSeveralAdaptersGoesOnPastAFailure)
{
    Load();
    VNL_HostAdapter bad = {}, good = {};
    bad.next = &good;
    snprintf(bad.SystemName.bsdName, sizeof bad.SystemName.bsdName, "bad name");
    snprintf(good.SystemName.bsdName, sizeof good.SystemName.bsdName, "en5");
    EXPECT_FALSE(VNLSetBridgeMappingForMultipleAdapters(4, &bad));
    int32 vnet = 0;
    EXPECT_TRUE(VNLNetCfgLookupVnetForHostAdapter(NULL, "en5", &vnet));
    EXPECT_EQ(4, vnet);
}

}  // namespace
