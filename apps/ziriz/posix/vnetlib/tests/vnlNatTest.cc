// NAT parameters and "nat.conf", checked against the expected text and an INI reader.
#include <unistd.h>

#include "vnetlibTestSupport.h"

using namespace vnltest;

namespace {

const char kSubnet8[] =
    "answer VNET_8_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_8_HOSTONLY_NETMASK 255.255.255.0\n"
    "answer VNET_8_NAT yes\n";

const char kDefaultNatConf[] =
    "# Linux NAT configuration file\n"
    "[host]\n"
    "# NAT gateway address\n"
    "ip = 172.16.5.2\n"
    "netmask = 255.255.255.0\n"
    "# ZIriz device if not specified on command line\n"
    "device = /dev/ziriz8\n"
    "# Allow PORT/EPRT FTP commands (they need incoming TCP stream ...)\n"
    "activeFTP = 1\n"
    "# Allows the source to have any OUI.  Turn this one if you change the OUI\n"
    "# in the MAC address of your virtual machines.\n"
    "allowAnyOUI = 1\n"
    "[udp]\n"
    "# Timeout in seconds, 0 = no timeout, default = 60; real value might\n"
    "# be up to 100% longer\n"
    "timeout = 60\n"
    "[incomingudp]\n"
    "\n"
    "[incomingtcp]\n"
    "\n";

class NatTest : public VnetlibTest {
protected:
    std::string NatConf() const { return ConfigDir() + "/ziriz8/nat.conf"; }
};

TEST_F(NatTest, DefaultsGiveTheExpectedFile)
{
    Load(kSubnet8);
    ASSERT_TRUE(VNLNATUpdateFromConfig(8));
    EXPECT_EQ(kDefaultNatConf, ReadFile(NatConf()));
    EXPECT_NE(0, access((NatConf() + ".bak").c_str(), F_OK));
}

TEST_F(NatTest, ForwardsAndSettingsAreWrittenAndParse)
{
    Load(kSubnet8);
    ASSERT_TRUE(VNLNATUpdateFromConfig(8));
    ASSERT_TRUE(VNLNATSetPortForward(8, FALSE, 5353, "172.16.5.128", 53, "mdns"));
    ASSERT_TRUE(VNLNATSetPortForward(8, TRUE, 8080, "172.16.5.129", 80, NULL));
    ASSERT_TRUE(VNLNATSetParameter(8, VNL_NAT_PARAM_ACTIVE_FTP, "0"));
    ASSERT_TRUE(VNLNATSetParameter(8, VNL_NAT_PARAM_UDP_TIMEOUT, "0"));
    ASSERT_TRUE(VNLNATSetParameter(8, VNL_NAT_PARAM_GATEWAY_IP, "172.16.5.254"));
    ASSERT_TRUE(VNLNATUpdateFromConfig(8));
    std::string text = ReadFile(NatConf());
    EXPECT_NE(std::string::npos, text.find("[incomingudp]\n5353 = 172.16.5.128:53\n\n[incomingtcp]\n"
                                           "8080 = 172.16.5.129:80\n\n"));
    EXPECT_EQ(kDefaultNatConf, ReadFile(NatConf() + ".bak"));

    std::string script =
        "import configparser,sys\n"
        "p=configparser.RawConfigParser()\n"
        "p.read(sys.argv[1])\n"
        "for s in p.sections():\n"
        "  for k,v in p.items(s): print(s+'.'+k+'='+v)\n";
    std::string parsed = ombrix::test::RunTool("python3 -c \"" + script + "\" '" + NatConf() + "'");
    EXPECT_EQ("host.ip=172.16.5.254\nhost.netmask=255.255.255.0\nhost.device=/dev/ziriz8\n"
              "host.activeftp=0\nhost.allowanyoui=1\nudp.timeout=0\n"
              "incomingudp.5353=172.16.5.128:53\nincomingtcp.8080=172.16.5.129:80\n",
              parsed);
}

TEST_F(NatTest, ParameterValuesAreChecked)
{
    Load(kSubnet8);
    const struct {
        uint32 id;
        const char *value;
        bool accepted;
    } cases[] = {
        {VNL_NAT_PARAM_ACTIVE_FTP, "yes", false},  {VNL_NAT_PARAM_ACTIVE_FTP, "01", false},
        {VNL_NAT_PARAM_ACTIVE_FTP, "0", true},     {VNL_NAT_PARAM_ALLOW_ANY_OUI, "2", false},
        {VNL_NAT_PARAM_ALLOW_ANY_OUI, "1", true},  {VNL_NAT_PARAM_CONFIG_PORT, "0", false},
        {VNL_NAT_PARAM_CONFIG_PORT, "65536", false}, {VNL_NAT_PARAM_CONFIG_PORT, "1", true},
        {VNL_NAT_PARAM_CONFIG_PORT, "65535", true}, {VNL_NAT_PARAM_CONFIG_PORT, "0x50", false},
        {VNL_NAT_PARAM_UDP_TIMEOUT, "-1", false},  {VNL_NAT_PARAM_UDP_TIMEOUT, "60 ", false},
        {VNL_NAT_PARAM_UDP_TIMEOUT, "120", true},  {VNL_NAT_PARAM_GATEWAY_IP, "172.16.5.300", false},
        {VNL_NAT_PARAM_GATEWAY_IP, "172.16.5.3", true}, {VNL_NAT_PARAM_GATEWAY_NETMASK, "255.0.0.0", false},
        {VNL_NAT_PARAM_DEVICE, "/dev/null", false}, {VNL_NAT_PARAM_BASE, "1", false},
        {VNL_NAT_PARAM_MAX, "1", false},           {VNL_NAT_PARAM_ACTIVE_FTP, NULL, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.accepted, VNLNATSetParameter(8, c.id, c.value) != FALSE)
            << c.id << " " << (c.value ? c.value : "(null)");
    }
    EXPECT_NE(std::string::npos, LogText().find("Unrecognized NAT parameter ID: 13860"));
    char buffer[16];
    EXPECT_TRUE(VNLNATGetParameter(8, VNL_NAT_PARAM_CONFIG_PORT, FALSE, buffer, sizeof buffer));
    EXPECT_STREQ("65535", buffer);
    EXPECT_FALSE(VNLNATGetParameter(8, VNL_NAT_PARAM_DEVICE, FALSE, buffer, sizeof buffer));
    EXPECT_FALSE(VNLNATGetParameter(8, VNL_NAT_PARAM_DEVICE, TRUE, buffer, 8));
    EXPECT_TRUE(VNLNATGetParameter(8, VNL_NAT_PARAM_DEVICE, TRUE, buffer, sizeof buffer));
    EXPECT_STREQ("/dev/ziriz8", buffer);
    EXPECT_FALSE(VNLNATGetParameter(9, VNL_NAT_PARAM_GATEWAY_IP, TRUE, buffer, sizeof buffer));

    const std::pair<uint32, uint32> ids[] = {{9027, 13859}, {9030, 13862}, {9031, 13863},
                                             {9032, 13864}, {9033, 13866}, {9028, 13867}};
    for (const auto &[publicID, internal] : ids) {
        EXPECT_EQ(internal, VNLNATMapIntParamID(publicID)) << publicID;
    }
    EXPECT_STREQ("\"activeFTP\"", VNLNATMapParamIDToName(13863));
    EXPECT_STREQ("", VNLNATMapParamIDToName(13858));
    EXPECT_EQ(nullptr, VNLNATMapParamIDToConfigOption(13868));
}

TEST_F(NatTest, TurningNatOffRemovesTheFiles)
{
    Load(kSubnet8);
    ASSERT_TRUE(VNLNATUpdateFromConfig(8));
    ASSERT_TRUE(VNLNATUpdateFromConfig(8));  // makes the backup
    ASSERT_EQ(0, access((NatConf() + ".bak").c_str(), F_OK));
    ASSERT_TRUE(VNLSetVnetUseNAT(8, FALSE, FALSE));
    EXPECT_TRUE(VNLNATUpdateFromConfig(8));
    EXPECT_NE(0, access(NatConf().c_str(), F_OK));
    EXPECT_NE(0, access((NatConf() + ".bak").c_str(), F_OK));
    EXPECT_NE(0, access((ConfigDir() + "/ziriz8").c_str(), F_OK));
}

TEST_F(NatTest, WithoutASubnetNothingIsWritten)
{
    Load("answer VNET_8_NAT yes\n");
    EXPECT_FALSE(VNLNATUpdateFromConfig(8));
    EXPECT_NE(0, access(NatConf().c_str(), F_OK));
}

}  // namespace
