// Subnet pools probed through a scripted ping, the subnet and adapter address helpers, and
// the host adapter brought up and down on a TAP interface in a private network namespace.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "vnetlibTestSupport.h"

using namespace vnltest;

namespace {

// The scripted ping: answers per address, and every call's arguments.
std::map<std::string, int> pingAnswers;
int pingDefault = VNL_PING_NO_ANSWER;
int pingAnswersLeft;  // the next calls that answer, before the table is consulted
std::vector<std::vector<std::string>> pingCalls;

int ScriptedPing(const char *const *argv)
{
    std::vector<std::string> call;
    for (const char *const *p = argv; *p != NULL; p++) {
        call.push_back(*p);
    }
    pingCalls.push_back(call);
    if (pingAnswersLeft > 0) {
        pingAnswersLeft--;
        return VNL_PING_ANSWER;
    }
    auto it = pingAnswers.find(call.back());
    return it != pingAnswers.end() ? it->second : pingDefault;
}

class SubnetTest : public VnetlibTest {
protected:
    SubnetTest()
    {
        Mkdirs("/usr/bin");
        Write(Host("/usr/bin/ping"), "#!/bin/sh\nexit 1\n");
        chmod(Host("/usr/bin/ping").c_str(), 0755);
        pingAnswers.clear();
        pingDefault = VNL_PING_NO_ANSWER;
        pingAnswersLeft = 0;
        pingCalls.clear();
        VNLSetPingRunner(ScriptedPing);
    }
    ~SubnetTest() override { VNLSetPingRunner(NULL); }

    // Probes until the pool is exhausted; the subnets handed out.
    std::vector<std::string> ProbeAll()
    {
        std::vector<std::string> subnets;
        char subnet[16], mask[16];
        while (VNLSubnetProbe(subnet, mask)) {
            EXPECT_STREQ("255.255.255.0", mask);
            subnets.push_back(subnet);
        }
        return subnets;
    }
};

TEST_F(SubnetTest, ThePoolHoldsEveryFreePrivateSubnetOnce)
{
    const struct {
        const char *records;
        size_t count;
        const char *excluded;
    } cases[] = {
        {"", 512, ""},
        {"answer VNET_1_HOSTONLY_SUBNET 192.168.37.0\n", 511, "192.168.37.0"},
    };
    for (const auto &c : cases) {
        Load(c.records);
        std::vector<std::string> subnets = ProbeAll();
        std::set<std::string> unique(subnets.begin(), subnets.end());
        EXPECT_EQ(c.count, subnets.size()) << c.records;
        EXPECT_EQ(c.count, unique.size()) << c.records;
        EXPECT_EQ(0u, unique.count(c.excluded)) << c.records;
        EXPECT_EQ(1u, unique.count("172.16.255.0"));
        size_t calls = pingCalls.size();
        char subnet[16], mask[16];
        EXPECT_FALSE(VNLSubnetProbe(subnet, mask));
        EXPECT_EQ(calls, pingCalls.size()) << "an exhausted pool pings no more";
        VNL_Unload();
        VNLResetSubnetPools();
        pingCalls.clear();
    }
}

TEST_F(SubnetTest, AProbeSkipsSubnetsInUseAndMarksEveryOneItTried)
{
    const struct {
        int answering;  // how many candidates answer first
        bool found;
        size_t calls;
    } cases[] = {{3, true, 4}, {10, false, 10}, {0, true, 1}};
    for (const auto &c : cases) {
        Load();
        pingAnswersLeft = c.answering;
        char subnet[16] = "", mask[16] = "";
        EXPECT_EQ(c.found, VNLSubnetProbe(subnet, mask) != FALSE) << c.answering;
        ASSERT_EQ(c.calls, pingCalls.size()) << c.answering;
        std::set<std::string> tried;
        for (const auto &call : pingCalls) {
            EXPECT_EQ(9u, call.size());
            EXPECT_EQ("-b", call[7]);
            tried.insert(call.back());
        }
        EXPECT_EQ(c.calls, tried.size());
        if (c.found) {
            EXPECT_EQ(pingCalls.back().back(), subnet);
        }
        std::vector<std::string> rest = ProbeAll();
        EXPECT_EQ(512u - c.calls, rest.size()) << c.answering;
        for (const std::string &s : rest) {
            EXPECT_EQ(0u, tried.count(s)) << s;
        }
        VNL_Unload();
        VNLResetSubnetPools();
        pingCalls.clear();
    }
}

TEST_F(SubnetTest, PingOutcomesDecideWhetherASubnetIsFree)
{
    Load();
    const struct {
        bool broadcast;
        int network;  // the answer for the subnet's own address
        int host;     // the answer for address + 1
        bool free;
        size_t calls;
    } cases[] = {
        {true, VNL_PING_NO_ANSWER, VNL_PING_ANSWER, true, 1},
        {true, VNL_PING_ANSWER, VNL_PING_NO_ANSWER, false, 1},
        {true, VNL_PING_ERROR, VNL_PING_NO_ANSWER, true, 2},
        {true, VNL_PING_ERROR, VNL_PING_ERROR, true, 2},
        {true, VNL_PING_ERROR, VNL_PING_ANSWER, false, 2},
        {true, -1, VNL_PING_NO_ANSWER, false, 1},
        {false, VNL_PING_ANSWER, VNL_PING_NO_ANSWER, true, 1},
        {false, VNL_PING_NO_ANSWER, VNL_PING_ANSWER, false, 1},
        {false, VNL_PING_NO_ANSWER, -1, false, 1},
    };
    for (const auto &c : cases) {
        pingCalls.clear();
        pingAnswers = {{"10.1.2.0", c.network}, {"10.1.2.1", c.host}};
        EXPECT_EQ(c.free, VNLPingAndCheckSubnet("010.1.2.0", c.broadcast, 1, 1) != FALSE)
            << c.broadcast << c.network << c.host;
        EXPECT_EQ(c.calls, pingCalls.size()) << c.broadcast << c.network << c.host;
    }
    EXPECT_FALSE(VNLPingAndCheckSubnet("10.1.2", TRUE, 1, 1));
}

TEST_F(SubnetTest, ThePingProgramRunsWithAnArgumentVector)
{
    VNLSetPingRunner(NULL);
    Load();
    std::string record = Host("/ping.args");
    Write(Host("/usr/bin/ping"),
          "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record +
              "'\n"
              "case \"$*\" in *10.9.9.0) exit 2;; *10.9.9.1) exit 1;; *) exit 0;; esac\n");
    EXPECT_TRUE(VNLPingAndCheckSubnet("10.9.9.0", TRUE, 3, 1));
    EXPECT_FALSE(VNLPingAndCheckSubnet("10.9.8.0", FALSE, 1, 1));
    EXPECT_EQ("-n -q -c 1 -W 3 -b 10.9.9.0\n-n -q -c 1 -W 3 10.9.9.1\n-n -q -c 1 -W 1 10.9.8.1\n",
              ReadFile(record));
    // None below the root: the first one in an absolute folder of PATH, else none at all.
    Mkdirs("/pathbin");
    ASSERT_EQ(0, rename(Host("/usr/bin/ping").c_str(), Host("/pathbin/ping").c_str()));
    // One that others may change is not run as root.
    Mkdirs("/writable");
    std::filesystem::copy_file(Host("/pathbin/ping"), Host("/writable/ping"));
    chmod(Host("/writable/ping").c_str(), 0777);
    const struct {
        std::string path;
        std::string found;  // empty: none
    } cases[] = {
        {"relative:/nonexistent:" + Host("/pathbin") + ":/usr/bin", Host("/pathbin/ping")},
        {"pathbin:" + Host("/usr/bin"), ""},
        {Host("/writable"), geteuid() == 0 ? "" : Host("/writable/ping")},
        {"", ""},
    };
    for (const auto &c : cases) {
        ombrix::test::ScopedEnv path("PATH", c.path.c_str());
        char found[4096] = "";
        EXPECT_EQ(!c.found.empty(), VNL_FindPingProgram(found, sizeof found)) << c.path;
        EXPECT_EQ(c.found, std::string(found)) << c.path;
        EXPECT_EQ(!c.found.empty(), VNLPingAndCheckSubnet("10.9.9.0", TRUE, 1, 1)) << c.path;
    }
    EXPECT_NE(std::string::npos,
              LogText().find("Unable to find ping program in all the known directories"));
}

TEST_F(SubnetTest, AssigningAndRemovingASubnet)
{
    Load("answer VNET_5_HOSTONLY_SUBNET 172.16.5.0\n");
    ASSERT_TRUE(VNLAssignUnusedSubnetAddressToVNet(4));
    char subnet[16], mask[16];
    ASSERT_TRUE(VNLGetVnetSubnetAddr(4, subnet, sizeof subnet));
    ASSERT_TRUE(VNLGetVnetSubnetMask(4, mask, sizeof mask));
    EXPECT_STREQ("255.255.255.0", mask);
    EXPECT_NE("172.16.5.0", std::string(subnet));
    EXPECT_TRUE(VNLRemoveSubnetAssignment(4));
    EXPECT_FALSE(VNLGetVnetSubnetAddr(4, subnet, sizeof subnet));
    EXPECT_FALSE(VNLGetVnetSubnetMask(4, mask, sizeof mask));
    EXPECT_TRUE(VNLRemoveVnetSubnetAddr(4));  // absent is fine
    EXPECT_TRUE(VNLSubnetUsed(0xAC100500u));
    EXPECT_NE(std::string::npos, LogText().find("Marking subnet: "));

    pingDefault = VNL_PING_ANSWER;
    EXPECT_FALSE(VNLAssignUnusedSubnetAddressToVNet(6));
    EXPECT_NE(std::string::npos,
              LogText().find("Could not automatically determine available subnet."));
}

TEST_F(SubnetTest, AddressHelpers)
{
    Load(
        "answer VNET_5_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_5_HOSTONLY_NETMASK 255.255.255.0\n"
        "answer VNET_6_HOSTONLY_SUBNET 10.0.0.0\nanswer VNET_6_VIRTUAL_ADAPTER_ADDR 10.0.0.9\n");
    char buffer[16];
    EXPECT_TRUE(VNLGetBcastAddr("192.168.1.0", "255.255.255.0", buffer));
    EXPECT_STREQ("192.168.1.255", buffer);
    EXPECT_FALSE(VNLGetBcastAddr("192.168.1.0", NULL, buffer));
    EXPECT_FALSE(VNLGetBcastAddr("192.168.1", "255.255.255.0", buffer));
    EXPECT_TRUE(VNLCalcVirtAdapAddr("172.16.5.0", buffer));
    EXPECT_STREQ("172.16.5.1", buffer);

    const struct {
        int vnet;
        bool useDefault;
        const char *address;  // NULL: fails
    } addresses[] = {{5, true, "172.16.5.1"},
                     {5, false, NULL},
                     {6, false, "10.0.0.9"},
                     {6, true, "10.0.0.9"},
                     {7, true, NULL}};
    for (const auto &a : addresses) {
        bool ok = VNLGetVnetVirtAdapterAddr(a.vnet, buffer, sizeof buffer, a.useDefault);
        EXPECT_EQ(a.address != NULL, ok) << a.vnet << a.useDefault;
        if (ok && a.address != NULL) {
            EXPECT_STREQ(a.address, buffer);
        }
    }
    EXPECT_FALSE(VNLGetVnetVirtAdapterAddr(5, buffer, 10, TRUE));

    EXPECT_TRUE(VNLIPBelongsToSubnet(5, "172.16.5.77"));
    EXPECT_FALSE(VNLIPBelongsToSubnet(5, "172.16.6.77"));
    EXPECT_FALSE(VNLIPBelongsToSubnet(5, "garbage"));
    EXPECT_FALSE(VNLIPBelongsToSubnet(6, "10.0.0.1"));  // no mask stored
    uint32 subnet = 0;
    EXPECT_TRUE(VNLGetHostOnlySubnet(5, &subnet));
    EXPECT_EQ(0xAC100500u, subnet);
    EXPECT_FALSE(VNLLoadZirizDriver());
}

TEST_F(SubnetTest, MissingAdaptersAreAlreadyDisabled)
{
    Load("answer VNET_9_VIRTUAL_ADAPTER_NAME nosuchif9\n");
    EXPECT_EQ(ADAPTER_STATUS_NOT_FOUND, VNLAdapterStatus("nosuchif9"));
    EXPECT_TRUE(VNLVirtAdapterDisable(9));
    EXPECT_NE(std::string::npos, LogText().find("Virtual adapter is already disabled"));
    EXPECT_FALSE(VNLVirtAdapterEnable(9));  // no subnet
}

std::string InterfaceAddress(const char *name, unsigned long request)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq req = {};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
    bool ok = ioctl(sock, request, &req) == 0;
    close(sock);
    if (!ok) {
        return "none";
    }
    if (request == SIOCGIFHWADDR) {
        char mac[18];
        const unsigned char *b = (const unsigned char *)req.ifr_hwaddr.sa_data;
        snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4],
                 b[5]);
        return mac;
    }
    return inet_ntoa(((struct sockaddr_in *)&req.ifr_addr)->sin_addr);
}

// The host's own ping, in a private network namespace: an address of the namespace answers,
// a subnet without a route does not.
TEST_F(SubnetTest, TheHostsPingTellsAUsedSubnetFromAFreeOne)
{
    VNLSetPingRunner(NULL);
    std::string ping = access("/usr/bin/ping", X_OK) == 0 ? "/usr/bin/ping" : "/bin/ping";
    ASSERT_EQ(0, access(ping.c_str(), X_OK)) << "scripts/install-deps installs ping";
    Mkdirs("/usr/bin");
    std::filesystem::remove(Host("/usr/bin/ping"));
    std::filesystem::create_symlink(ping, Host("/usr/bin/ping"));
    int status = ombrix::test::RunInChild([&]() {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
            return ombrix::test::kChildSkipped;
        }
        CHILD_REQUIRE(system("ip link set lo up && ip addr add 10.77.0.1/24 dev lo") == 0);
        WriteDb("VERSION=1,0\n");
        CHILD_REQUIRE(VNL_Load());
        CHILD_REQUIRE(!VNLPingAndCheckSubnet("10.77.0.0", FALSE, 1, 1));
        CHILD_REQUIRE(VNLPingAndCheckSubnet("10.78.0.0", FALSE, 1, 1));
        VNL_Unload();
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and a network namespace");
}

TEST_F(SubnetTest, TheHostAdapterGoesUpAndDownOnATapInterface)
{
    Mkdirs("/var/run");
    int status = ombrix::test::RunInChild([&]() {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 || access("/dev/net/tun", F_OK) != 0) {
            return ombrix::test::kChildSkipped;
        }
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        WriteDb(
            std::string("VERSION=1,0\nanswer BINDIR ") + ZIRIZ_DAEMONS_BINDIR +
            "\nanswer VNET_4_HOSTONLY_SUBNET 172.16.5.0\n"
            "answer VNET_4_HOSTONLY_NETMASK 255.255.255.0\nanswer VNET_4_VIRTUAL_ADAPTER yes\n");
        CHILD_REQUIRE(VNL_Load());
        CHILD_REQUIRE(VNLServiceStart(4, VNET_SERVICE_NETIFUP));
        CHILD_REQUIRE(VNLAdapterStatus("ziriz4") == ADAPTER_STATUS_DISABLED);
        CHILD_REQUIRE(InterfaceAddress("ziriz4", SIOCGIFHWADDR) == "02:6B:4D:C0:00:04");
        CHILD_REQUIRE(VNLVirtAdapterEnable(4));
        CHILD_REQUIRE(VNLAdapterStatus("ziriz4") == ADAPTER_STATUS_ENABLED);
        CHILD_REQUIRE(InterfaceAddress("ziriz4", SIOCGIFADDR) == "172.16.5.1");
        CHILD_REQUIRE(InterfaceAddress("ziriz4", SIOCGIFNETMASK) == "255.255.255.0");
        CHILD_REQUIRE(InterfaceAddress("ziriz4", SIOCGIFBRDADDR) == "172.16.5.255");
        CHILD_REQUIRE(VNLVirtAdapterEnable(4));  // again: the address is replaced
        CHILD_REQUIRE(VNLVirtAdapterDisable(4));
        CHILD_REQUIRE(VNLAdapterStatus("ziriz4") == ADAPTER_STATUS_DISABLED);
        CHILD_REQUIRE(VNLServiceStop(4, VNET_SERVICE_NETIFUP));
        while (waitpid(-1, NULL, 0) > 0) {
        }
        CHILD_REQUIRE(VNLAdapterStatus("ziriz4") == ADAPTER_STATUS_NOT_FOUND);
        VNL_Unload();
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root, a network namespace and /dev/net/tun");
}

}  // namespace
