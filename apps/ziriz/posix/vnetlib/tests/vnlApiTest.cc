// The public VNL_* calls: their shared frame, argument checks, buffers, the "use" family,
// services, bridging and the database as a whole.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileLock.h"
#include "vnetlibTestSupport.h"

using namespace vnltest;

namespace {

// Drives the public network calls against a host root in a temporary folder and judges them by
// return value, stored answers and log text. A test normally writes its records through Load,
// makes its calls, then reads back with Answer, ReadFile or Logged. ScriptedPing stands in for the
// ping program, and pingExit decides whether a probed address seems to be in use. Tests that need
// a daemon call LoadDhcpNetwork before StartDhcp, which records the process so that the fixture
// can end it. A few tests leave the library unloaded on purpose, because some calls must refuse
// that state and others need it.
int pingExit = 1;  // the scripted ping program's exit status: 1 = no answer

// Ignores the ping arguments, so a probe gets the same reply whatever address it asks about:
// pingExit 0 means the address is taken, other values mean it is free.
int ScriptedPing(const char *const *)
{
    return pingExit == 0 ? VNL_PING_ANSWER : VNL_PING_NO_ANSWER;
}

// Adds a scripted ping and daemon cleanup to the sandbox. Its destructor runs before that of the
// base class, so recorded daemons are gone before the library is unloaded.
class ApiTest : public VnetlibTest {
protected:
    ApiTest()
    {
        Mkdirs("/usr/bin");
        Mkdirs("/var/run");
        Write(Host("/usr/bin/ping"), "#!/bin/sh\nexit 1\n");
        chmod(Host("/usr/bin/ping").c_str(), 0755);
        // The variable is shared by the whole test program. Without this reset, a test that set it
        // to 0 would make later tests find no free subnet.
        pingExit = 1;
        VNLSetPingRunner(ScriptedPing);
    }
    ~ApiTest() override
    {
        // The runner is global too, so the replacement must not outlive the fixture.
        VNLSetPingRunner(NULL);
        for (pid_t pid : started_) {
            // SIGKILL is harmless to a daemon the test has already stopped but not yet reaped, and
            // waitpid then collects it, so no zombie is left for the next test.
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }

    // ziriz8 with DHCP, its dhcpd.conf and the daemon stand-ins; extra records follow.
    void LoadDhcpNetwork(const std::string &records = "")
    {
        // Detached stand-ins become children of this process, so they can be reaped here.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        Load(std::string("answer BINDIR ") + ZIRIZ_DAEMONS_BINDIR +
             "\nanswer VNET_8_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_8_DHCP yes\n" + records);
        Mkdirs("/Library/Application Support/Ombrix Halvar/ziriz8");
        Write(ConfigDir() + "/ziriz8/dhcpd.conf", "");
    }

    // Needs LoadDhcpNetwork first. A failed ASSERT here returns from this helper alone, and the
    // calling test carries on.
    void StartDhcp()
    {
        ASSERT_TRUE(VNL_StartService("ziriz8", VNL_SERVICE_DHCP));
        Bool missing;
        pid_t pid = VNLExtractPidFromFile(PidFile(8, VNET_SERVICE_DHCP).c_str(), &missing);
        // The check also protects the destructor: kill with 0 or -1 would signal a whole group of
        // processes instead of one daemon.
        ASSERT_GT(pid, 0);
        started_.push_back(pid);
    }

    // Process ids of started daemons, killed and reaped by the destructor even when a test ends
    // early on a failed assertion.
    std::vector<pid_t> started_;

    // Searches the whole log written so far, not just the last call's lines. A negative check
    // therefore has to come before any step that may log the same text.
    bool Logged(const std::string &text) const { return LogText().find(text) != std::string::npos; }

    // Builds an identifier with the version the calls accept and the remaining fields zeroed. The
    // number is signed because the default bridge tests pass -1 for no network.
    static VNL_VirtualNetworkId NetId(int32 number)
    {
        VNL_VirtualNetworkId id = {};
        id.version = 1;
        id.networkType = 1;
        id.networkName.number = number;
        return id;
    }

};

TEST_F(ApiTest, CallsRefuseAnUnloadedLibraryWithoutAnExitTrace)
{
    // Opens the log without loading the library, so the usage count stays 0 while the refusals can
    // still be read.
    OpenLog();
    char buf[16];
    uint32 len = sizeof buf;
    EXPECT_FALSE(VNL_GetVnetSubnetAddr("ziriz1", buf, &len));
    EXPECT_FALSE(VNL_SetVnetUseDHCP("ziriz1", TRUE, FALSE));
    // The status call has no Boolean result, so its refusal shows as 0.
    EXPECT_EQ(0u, VNL_GetServiceStatus("ziriz1", VNL_SERVICE_DHCP));
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("Entering API Function, VNL_GetVnetSubnetAddr:"));
    EXPECT_NE(std::string::npos,
              log.find("VNL_GetVnetSubnetAddr - Vnetlib Un-Initialized. Aborting API Function: VNL_GetVnetSubnetAddr"));
    // The refusal comes after the entry line but leaves without the exit line, so a trace of an
    // aborted call has no closing entry.
    EXPECT_EQ(std::string::npos, log.find("Exiting API Function"));
    // This call works without a load. Its 256 fits the name check in the next test, where ziriz256
    // is already out of range.
    EXPECT_EQ(256u, VNL_GetNumberOfVnets());
}

TEST_F(ApiTest, NetworkNamesAreCheckedByEveryCall)
{
    Load("answer VNET_8_HOSTONLY_SUBNET 172.16.5.0\n");
    // The prefix matches in either case, and a number below 256 must follow with nothing after it.
    // Both spellings of ziriz8 reach the same record, hence the same subnet for both.
    static const struct {
        const char *name;
        bool valid;
    } kCases[] = {
        {"ziriz8", true}, {"ZIRIZ8", true},     {"ziriz256", false},
        {"ziriz", false}, {"ziriz8a", false},   {"eth0", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        char buf[16];
        uint32 len = sizeof buf;
        EXPECT_EQ(c.valid, (bool)VNL_GetVnetSubnetAddr(c.name, buf, &len));
        if (c.valid) {
            EXPECT_STREQ("172.16.5.0", buf);
        } else {
            EXPECT_TRUE(Logged(std::string("Invalid vnet name: ") + c.name));
        }
        // A setter is tried as well as a getter, to show that both apply the same name rule. For
        // the valid names this really stores the mask.
        EXPECT_EQ(c.valid, (bool)VNL_SetVnetSubnetMask(c.name, "255.255.255.0"));
    }
}

TEST_F(ApiTest, NullPointersAreInvalidArguments)
{
    // The library is loaded, so these refusals come from the argument checks and not from the
    // check for an unloaded library.
    Load();
    char buf[32];
    uint32 len = sizeof buf;
    Bool a, b;
    EXPECT_FALSE(VNL_GetVnetSubnetAddr(NULL, buf, &len));
    EXPECT_FALSE(VNL_GetVnetSubnetAddr("ziriz1", NULL, &len));
    EXPECT_FALSE(VNL_GetVnetSubnetAddr("ziriz1", buf, NULL));
    EXPECT_FALSE(VNL_SetVnetUseNAT(NULL, TRUE, FALSE));
    EXPECT_FALSE(VNL_GetVnetFeatures(NULL));
    EXPECT_FALSE(VNL_GetVnetAdapterStatus("ziriz1", &a, NULL));
    EXPECT_FALSE(VNL_SetDHCPIPToMAC("ziriz1", "172.16.5.9", NULL));
    EXPECT_FALSE(VNL_GetBridgeDefaultNetwork(NULL));
    EXPECT_FALSE(VNL_GetHostAdapterList(1, NULL));
    EXPECT_FALSE(VNL_BridgeMoveAdapter(NULL, NULL, NULL));
    EXPECT_FALSE(VNL_CheckSubnetAvailability("ziriz1", FALSE, 1, 1, NULL));
    EXPECT_FALSE(VNL_GetUnusedSubnet(NULL, 16, buf, 16));
    // A status call reports a bad argument as the unknown status rather than as FALSE.
    EXPECT_EQ(VNL_SERVICE_STATUS_UNKNOWN, VNL_GetServiceStatus(NULL, VNL_SERVICE_DHCP));
    // The text (nil) is how glibc prints a null pointer with %p.
    EXPECT_TRUE(Logged("Invalid argument - vnet: (nil), addr: "));
    EXPECT_TRUE(Logged("Invalid argument - ft: (nil)"));
    (void)b;
}

TEST_F(ApiTest, AddressBuffersMustHoldSixteenBytes)
{
    Load("answer VNET_1_HOSTONLY_SUBNET 192.168.100.0\nanswer VNET_1_HOSTONLY_NETMASK 255.255.255.0\n");
    char buf[16];
    memset(buf, 'x', sizeof buf);
    uint32 len = 15;
    EXPECT_FALSE(VNL_GetVnetSubnetAddr("ziriz1", buf, &len));
    // A refused call leaves both the length and the buffer as they were, which the filler 'x'
    // makes visible.
    EXPECT_EQ(15u, len);
    EXPECT_EQ('x', buf[0]);
    EXPECT_TRUE(Logged("Invalid argument - vnet: "));

    len = 16;
    ASSERT_TRUE(VNL_GetVnetSubnetAddr("ziriz1", buf, &len));
    EXPECT_STREQ("192.168.100.0", buf);
    // On success the length becomes the bytes used with the terminator: 13 characters and 1 make
    // 14. That is why len is set back to 16 before each further call.
    EXPECT_EQ(14u, len);
    len = 16;
    ASSERT_TRUE(VNL_GetVnetSubnetMask("ziriz1", buf, &len));
    EXPECT_STREQ("255.255.255.0", buf);
    len = 16;
    ASSERT_TRUE(VNL_GetVnetAdapterAddr("ziriz1", buf, &len, TRUE));
    EXPECT_STREQ("192.168.100.1", buf);

    char ip[16], mac[18];
    // A MAC address takes 17 characters and a terminator, so macLen is one byte short while ipLen
    // is just enough.
    uint32 off = 0, ipLen = 16, macLen = 17;
    EXPECT_FALSE(VNL_EnumDHCPIPToMAC("ziriz1", &off, ip, &ipLen, mac, &macLen));
}

TEST_F(ApiTest, SettersValidateAndRemove)
{
    Load();
    // 300 does not fit in an octet.
    EXPECT_FALSE(VNL_SetVnetSubnetAddr("ziriz2", "300.1.1.0"));
    EXPECT_TRUE(Logged("Subnet address is not valid: 300.1.1.0"));
    ASSERT_TRUE(VNL_SetVnetSubnetAddr("ziriz2", "172.16.9.0"));
    EXPECT_TRUE(Logged("Successfully set set the subnet address for vnet: ziriz2"));
    EXPECT_EQ("172.16.9.0", Answer(NULL, "VNET_2_HOSTONLY_SUBNET"));
    // The mask has a gap: ones follow zeros, so it describes no network prefix.
    EXPECT_FALSE(VNL_SetVnetSubnetMask("ziriz2", "255.0.255.0"));
    EXPECT_TRUE(Logged("Specified mask is not valid"));
    EXPECT_FALSE(VNL_SetVnetAdapterAddr("ziriz2", "1.2.3"));
    EXPECT_TRUE(Logged("Invalid adapter IP address: 1.2.3"));
    // NULL as the address is a request to remove the answer, not an invalid argument, unlike a
    // NULL network name.
    ASSERT_TRUE(VNL_SetVnetSubnetAddr("ziriz2", NULL));
    EXPECT_TRUE(Logged("Successfully removed set the subnet address for vnet: ziriz2"));
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_2_HOSTONLY_SUBNET"));
}

TEST_F(ApiTest, TheUseFamilyAssignsASubnetAndLeavesNoneBehindOnFailure)
{
    Load();
    // The database holds no subnet for ziriz8, so turning NAT on has to find one and store it.
    ASSERT_TRUE(VNL_SetVnetUseNAT("ziriz8", TRUE, FALSE));
    EXPECT_TRUE(VNL_GetVnetUseNAT("ziriz8"));
    EXPECT_NE("(absent)", Answer(NULL, "VNET_8_HOSTONLY_SUBNET"));

    // Every candidate answers a ping: no subnet can be had, and none is left half-assigned.
    pingExit = 0;
    // The subnet pools outlive a call. Resetting them makes the search for ziriz3 start afresh
    // instead of from what the ziriz8 call left.
    VNLResetSubnetPools();
    EXPECT_FALSE(VNL_SetVnetUseDHCP("ziriz3", TRUE, FALSE));
    EXPECT_FALSE(VNL_GetVnetUseDHCP("ziriz3"));
    // Both the subnet and the mask must be gone, since either one alone would leave the network
    // half configured.
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_3_HOSTONLY_SUBNET"));
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_3_HOSTONLY_NETMASK"));
    EXPECT_FALSE(VNL_SetVnetUseAdapter("ziriz4", TRUE, FALSE));
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_4_HOSTONLY_SUBNET"));
}

TEST_F(ApiTest, TheUseFamilyWithTheCurrentStateOnlyCleansUpWhenAsked)
{
    Load("answer VNET_1_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_1_DHCP yes\n"
         "answer VNET_1_DHCP_PARAM_DOMAIN_NAME lan\n");
    // DHCP is already on, so the call succeeds without changing anything. The last argument
    // decides whether the old DHCP settings are dropped: FALSE keeps the domain name, TRUE removes
    // it.
    EXPECT_TRUE(VNL_SetVnetUseDHCP("ziriz1", TRUE, FALSE));
    EXPECT_TRUE(Logged("Current DHCP status and requested status are same"));
    EXPECT_EQ("lan", Answer(NULL, "VNET_1_DHCP_PARAM_DOMAIN_NAME"));
    EXPECT_TRUE(VNL_SetVnetUseDHCP("ziriz1", TRUE, TRUE));
    EXPECT_TRUE(Logged("Cleaned up existing DHCP configuration for vnet: ziriz1"));
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_1_DHCP_PARAM_DOMAIN_NAME"));
    // The cleanup takes away the parameters but leaves DHCP itself switched on.
    EXPECT_TRUE(VNL_GetVnetUseDHCP("ziriz1"));
}

TEST_F(ApiTest, ParameterIdentifiersMustMap)
{
    Load("answer VNET_8_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_8_HOSTONLY_NETMASK 255.255.255.0\n");
    char buf[64];
    uint32 len = sizeof buf;
    ASSERT_TRUE(VNL_GetDHCPParam("ziriz8", VNL_DHCP_LEASE_START_IP, TRUE, buf, &len));
    EXPECT_STREQ("172.16.5.128", buf);
    // The returned length counts the terminator: 12 characters give 13.
    EXPECT_EQ(strlen(buf) + 1, len);
    static const uint32 kRefused[] = {13356, 13352, 0};
    for (uint32 id : kRefused) {
        SCOPED_TRACE(id);
        // The length is both input and output, so the full capacity is restored before each use.
        len = sizeof buf;
        EXPECT_FALSE(VNL_GetDHCPParam("ziriz8", id, TRUE, buf, &len));
        EXPECT_FALSE(VNL_SetDHCPParam("ziriz8", id, "1", 1));
    }
    // The value is taken by its length and not up to its terminator: 4 bytes of 7200xyz store
    // 7200.
    ASSERT_TRUE(VNL_SetDHCPParam("ziriz8", VNL_DHCP_SUBNET_MAX_LEASE_TIME, "7200xyz", 4));
    len = sizeof buf;
    ASSERT_TRUE(VNL_GetDHCPParam("ziriz8", VNL_DHCP_SUBNET_MAX_LEASE_TIME, FALSE, buf, &len));
    EXPECT_STREQ("7200", buf);
    EXPECT_FALSE(VNL_SetNATParam("ziriz8", 9028, "x", 1));
    EXPECT_TRUE(Logged("Unsupported NAT parameter: 9028"));
    ASSERT_TRUE(VNL_SetNATParam("ziriz8", VNL_NAT_UDP_TIMEOUT, "60", 2));
    len = sizeof buf;
    ASSERT_TRUE(VNL_GetNATParam("ziriz8", VNL_NAT_UDP_TIMEOUT, FALSE, buf, &len));
    EXPECT_STREQ("60", buf);
}

TEST_F(ApiTest, PortForwardDescriptionsHoldAtMost127Bytes)
{
    Load("answer VNET_8_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_8_NAT yes\n");
    // 127 characters and the terminator fill 128 bytes, the figure in the message. One character
    // more is refused.
    std::string longest(127, 'd');
    EXPECT_TRUE(VNL_SetNATPortForward("ziriz8", TRUE, 8080, "172.16.5.9", 80, longest.c_str(), 127));
    std::string tooLong(128, 'd');
    EXPECT_FALSE(VNL_SetNATPortForward("ziriz8", TRUE, 8081, "172.16.5.9", 80, tooLong.c_str(), 128));
    EXPECT_TRUE(Logged("Description is too long, allowed is: 128 bytes"));
    EXPECT_TRUE(VNL_SetNATPortForward("ziriz8", FALSE, 53, "172.16.5.9", 53, "", 0));
    char ip[16], desc[256];
    uint32 ipLen = sizeof ip, descLen = sizeof desc;
    uint16 port = 0;
    // The port read back is the one on the guest side, 80, while 8080 is the key of the lookup.
    ASSERT_TRUE(VNL_GetNATPortForward("ziriz8", TRUE, 8080, ip, &ipLen, &port, desc, &descLen));
    EXPECT_STREQ("172.16.5.9", ip);
    EXPECT_EQ(80, port);
    EXPECT_EQ(longest, std::string(desc));
    EXPECT_TRUE(Logged("description: null"));  // the empty description was stored as none
    // Port 0 is refused as the host side of a forward.
    EXPECT_FALSE(VNL_SetNATPortForward("ziriz8", TRUE, 0, "172.16.5.9", 80, NULL, 0));
}

TEST_F(ApiTest, FeaturesAnswerZeroOrOne)
{
    // The adapter names are chosen so that no such interface should exist on the host, which lets
    // a network be configured for an adapter that is not up.
    Load("answer VNET_1_HOSTONLY_SUBNET 172.16.5.0\nanswer VNET_1_DHCP yes\n"
         "answer VNET_1_VIRTUAL_ADAPTER yes\nanswer VNET_1_VIRTUAL_ADAPTER_NAME nosuchif1\n"
         "answer VNET_0_VIRTUAL_ADAPTER_NAME nosuchif0\nanswer VNET_2_VIRTUAL_ADAPTER_NAME nosuchif2\n");
    VNL_FeatureStruct ft = {};
    ft.version = 1;
    ft.network = NetId(1);
    // DHCP and the adapter are switched on in the database, but no daemon was started and the
    // interface is absent. The same features therefore read 1 in one group of fields and 0 in the
    // other.
    ASSERT_TRUE(VNL_GetVnetFeatures(&ft));
    EXPECT_TRUE(ft.hasSubnet);
    EXPECT_EQ(1, ft.CF.dhcp);
    EXPECT_EQ(0, ft.CF.nat);
    EXPECT_EQ(1, ft.CF.hostOnlyAdapter);
    EXPECT_EQ(0, ft.RT.dhcp);
    EXPECT_EQ(0, ft.RT.hostOnlyAdapter);

    VNL_FeatureStruct filter = {};
    filter.version = 1;
    filter.network = NetId(0);
    // The structure is both filter and result. With no feature asked for, network 0 itself
    // matches, although it has no subnet.
    ASSERT_TRUE(VNL_FindVnetWithFeatures(&filter));
    EXPECT_EQ(0, filter.network.networkName.number);
    EXPECT_FALSE(filter.hasSubnet);

    filter = {};
    filter.version = 1;
    filter.network = NetId(0);
    filter.CF.dhcp = 1;
    // A network without NAT satisfies the value 2, and the result overwrites it with the actual
    // state, 0. Network 0 is passed over because it has no DHCP, so the match is ziriz1.
    filter.CF.nat = 2;
    ASSERT_TRUE(VNL_FindVnetWithFeatures(&filter));
    EXPECT_EQ(1, filter.network.networkName.number);
    EXPECT_EQ(1, filter.CF.dhcp);
    EXPECT_EQ(0, filter.CF.nat);

    ft.network = NetId(256);
    EXPECT_FALSE(VNL_GetVnetFeatures(&ft));
    EXPECT_TRUE(Logged("Invalid vnet number: 256"));
    // The network number is still the invalid 256, yet the version is what gets reported, so the
    // version is checked before the number.
    ft.version = 2;
    EXPECT_FALSE(VNL_GetVnetFeatures(&ft));
    EXPECT_TRUE(Logged("Unsupported feature struct version: 2"));
}

TEST_F(ApiTest, ServicesCheckTheirTypeAndPreconditions)
{
    LoadDhcpNetwork();
    // Service types the library does not know give the unknown status, even on a network that is
    // properly set up.
    EXPECT_EQ(VNL_SERVICE_STATUS_UNKNOWN, VNL_GetServiceStatus("ziriz8", 0x8806));
    EXPECT_EQ(VNL_SERVICE_STATUS_UNKNOWN, VNL_GetServiceStatus("ziriz8", 0x8800));
    EXPECT_EQ(VNL_SERVICE_STATUS_STOPPED, VNL_GetServiceStatus("ziriz8", VNL_SERVICE_DHCP));
    // Network detection belongs to no single network, so a NULL name is accepted here, while DHCP
    // needs one.
    EXPECT_EQ(VNL_SERVICE_STATUS_STOPPED, VNL_GetServiceStatus(NULL, VNL_SERVICE_NETDETECT));
    EXPECT_FALSE(VNL_StartService(NULL, VNL_SERVICE_DHCP));
    // Stopping a service that is not running counts as success.
    EXPECT_TRUE(VNL_StopService(NULL, VNL_SERVICE_NETDETECT));
    EXPECT_FALSE(VNL_StartService("ziriz8", VNL_SERVICE_NAT));
    EXPECT_TRUE(Logged("\"NAT\" service is not configured for this vnet"));
    EXPECT_FALSE(VNL_StartService("ziriz9", VNL_SERVICE_NETIFUP));

    // DHCP without its dhcpd.conf: refused before anything is forked.
    unlink((ConfigDir() + "/ziriz8/dhcpd.conf").c_str());
    EXPECT_FALSE(VNL_StartService("ziriz8", VNL_SERVICE_DHCP));
    EXPECT_TRUE(Logged("DHCP configuration file needed for the service does not exist"));
    // This has to be checked before StartDhcp below, because the log keeps growing and a real
    // start may write that line.
    EXPECT_FALSE(Logged("Attempting to fork a child"));

    Write(ConfigDir() + "/ziriz8/dhcpd.conf", "");
    StartDhcp();
    EXPECT_EQ(VNL_SERVICE_STATUS_RUNNING, VNL_GetServiceStatus("ziriz8", VNL_SERVICE_DHCP));
    // Starting a service that already runs is a success, with a log line in place of a second
    // start.
    EXPECT_TRUE(VNL_StartService("ziriz8", VNL_SERVICE_DHCP));
    EXPECT_TRUE(Logged("\"DHCP\" Service is already running on the vnet: ziriz8"));
    EXPECT_TRUE(VNL_StopService("ziriz8", VNL_SERVICE_DHCP));
    EXPECT_EQ(VNL_SERVICE_STATUS_STOPPED, VNL_GetServiceStatus("ziriz8", VNL_SERVICE_DHCP));
}

TEST_F(ApiTest, NoNetworkIsDeletedWhileItsDhcpRuns)
{
    LoadDhcpNetwork("answer VNET_8_VIRTUAL_ADAPTER_NAME nosuchif8\n");
    StartDhcp();
    // The refusal must come before any record is removed. The subnet and the DHCP switch are read
    // back to show that nothing was deleted halfway.
    EXPECT_FALSE(VNL_DeleteVnetFromDatabase("ziriz8"));
    EXPECT_TRUE(Logged("DHCP service is still running on this vnet Cannot delete config information"));
    EXPECT_EQ("172.16.5.0", Answer(NULL, "VNET_8_HOSTONLY_SUBNET"));
    EXPECT_EQ("yes", Answer(NULL, "VNET_8_DHCP"));
    // Updating DHCP from the configuration is refused as well while the daemon runs.
    EXPECT_FALSE(VNL_UpdateDHCPFromConfig("ziriz8"));

    // Once the daemon has stopped, the same deletion goes through and takes the network's answers
    // with it.
    ASSERT_TRUE(VNL_StopService("ziriz8", VNL_SERVICE_DHCP));
    EXPECT_TRUE(VNL_DeleteVnetFromDatabase("ziriz8"));
    EXPECT_TRUE(Logged("Vnet: ziriz8 is successfully unconfigured"));
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_8_HOSTONLY_SUBNET"));
    EXPECT_FALSE(VNL_GetVnetUseDHCP("ziriz8"));
}

TEST_F(ApiTest, TheDefaultBridgeIsZiriz0OrNone)
{
    Load("answer VNL_DEFAULT_BRIDGE_VNET -1\nadd_bridge_mapping en0 -1\n");
    // Just 0 and -1 are tried as acceptable numbers, where -1 stands for no default bridge. The
    // database starts at -1, so asking for -1 again is a success that changes nothing.
    VNL_VirtualNetworkId id = NetId(5);
    EXPECT_FALSE(VNL_SetBridgeDefaultNetwork(&id));
    EXPECT_TRUE(Logged("Invalid vnet number for default bridge: 5"));
    id = NetId(-1);
    EXPECT_TRUE(VNL_SetBridgeDefaultNetwork(&id));
    EXPECT_TRUE(Logged("Current and requested values of DefaultBridgeVnet are same. Nothing to do"));
    id = NetId(0);
    ASSERT_TRUE(VNL_SetBridgeDefaultNetwork(&id));
    VNL_VirtualNetworkId got = {};
    // The caller fills in the version before the call, even though the structure is there to
    // receive the result.
    got.version = 1;
    ASSERT_TRUE(VNL_GetBridgeDefaultNetwork(&got));
    EXPECT_EQ(0, got.networkName.number);
}

TEST_F(ApiTest, TheHostAdapterListSkipsZirizAdapters)
{
    Load("answer VNL_DEFAULT_BRIDGE_VNET -1\nadd_bridge_mapping en0 2\n"
         "add_bridge_mapping ziriz1 1\nadd_bridge_mapping Ziriz8 3\n");
    VNL_HostAdapterList *list = NULL;
    // The first argument is a structure version, and 2 is refused.
    EXPECT_FALSE(VNL_GetHostAdapterList(2, &list));
    ASSERT_TRUE(VNL_GetHostAdapterList(1, &list));
    ASSERT_NE(nullptr, list);
    // The list depends on the host running the test, so the loop checks a property of the entries
    // and not their number. The comparison ignores case because the records hold both ziriz1 and
    // Ziriz8.
    for (VNL_HostAdapter *a = list->firstAdapter; a != NULL; a = a->next) {
        EXPECT_NE(0, strncasecmp(a->SystemName.bsdName, "ziriz", 5)) << a->SystemName.bsdName;
        EXPECT_EQ(1u, a->network.version);
    }
    // The caller owns the returned list and gives it back through this call.
    VNL_FreeHostAdapterList(list);

    VNL_HostAdapter adapter = {};
    adapter.version = 1;
    snprintf(adapter.SystemName.bsdName, sizeof adapter.SystemName.bsdName, "en0");
    VNL_VirtualNetworkId wrong = NetId(4), same = NetId(2);
    // The source must be the network the adapter is mapped to. en0 is recorded on 2, so naming 4
    // is refused.
    EXPECT_FALSE(VNL_BridgeMoveAdapter(&adapter, &wrong, NULL));
    EXPECT_TRUE(Logged("Souce vnet: 4 is not bridged to specified host adapter: en0"));
    // With source and destination both 2 there is nothing to move, and the call succeeds.
    EXPECT_TRUE(VNL_BridgeMoveAdapter(&adapter, &same, &same));
    EXPECT_TRUE(Logged("Host adapter: en0 is already configured as bridge for vnet: 2"));
}

TEST_F(ApiTest, CreatingTheDatabaseKeepsNumberedBackups)
{
    OpenLog();
    // Creation works without a load. FALSE means an existing database is not replaced, which is
    // why the same call fails once the file is there.
    EXPECT_TRUE(VNL_CreateNetworkingDB(FALSE));
    EXPECT_TRUE(VNL_NetworkingDBExists());
    EXPECT_TRUE(VNL_CanReadNetworkingDB());
    EXPECT_FALSE(VNL_CreateNetworkingDB(FALSE));
    Write(DbPath() + ".bak.0", "old0");
    Write(DbPath() + ".bak.1", "old1");
    Write(DbPath(), "VERSION=1,0\nanswer MARK here\n");
    // With .bak.0 and .bak.1 taken, the old database goes to the next free number, 2, and the
    // earlier backups keep their contents. The new database holds the version line alone.
    ASSERT_TRUE(VNL_CreateNetworkingDB(TRUE));
    EXPECT_EQ("VERSION=1,0\nanswer MARK here\n", ReadFile(DbPath() + ".bak.2"));
    EXPECT_EQ("old0", ReadFile(DbPath() + ".bak.0"));
    EXPECT_EQ("VERSION=1,0\n", ReadFile(DbPath()));

    ASSERT_TRUE(VNL_Load());
    // While the library is loaded, its database can be neither deleted nor replaced. After the
    // unload the deletion succeeds.
    EXPECT_FALSE(VNL_DeleteNetworkingDB());
    EXPECT_FALSE(VNL_CreateNetworkingDB(TRUE));
    VNL_Unload();
    EXPECT_TRUE(VNL_NetworkingDBExists());
    EXPECT_TRUE(VNL_DeleteNetworkingDB());
    EXPECT_FALSE(VNL_NetworkingDBExists());
    EXPECT_FALSE(VNL_CanReadNetworkingDB());
}

TEST_F(ApiTest, ExportsAreCreatedExclusivelyInAPrivateFolder)
{
    Load("answer VNET_1_HOSTONLY_SUBNET 172.16.5.0\n");
    ASSERT_TRUE(VNL_ExportDatabaseToFile(NULL));
    std::string folder = ConfigDir() + "/export";
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the folder would show its own
    // mode. The mask 0777 drops the file type bits before the comparison.
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_NE(std::string::npos,
              ReadFile(folder + "/networking_export").find("answer VNET_1_HOSTONLY_SUBNET 172.16.5.0"));
    EXPECT_TRUE(VNL_ExportDatabaseToFile(NULL));  // the default may be exported again

    std::string victim = home_.path() + "/victim";
    Write(victim, "untouched");
    std::string link = home_.path() + "/link";
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    // A path given by the caller must not exist yet. Neither a link nor a plain file is written
    // through, so the target keeps its text in both cases.
    EXPECT_FALSE(VNL_ExportDatabaseToFile(link.c_str()));
    EXPECT_EQ("untouched", ReadFile(victim));
    EXPECT_FALSE(VNL_ExportDatabaseToFile(victim.c_str()));
    EXPECT_EQ("untouched", ReadFile(victim));
    // The import is made on an unloaded library, and its result is read straight from the database
    // file.
    VNL_Unload();

    ASSERT_TRUE(VNL_ImportDatabaseFromFile(NULL));
    EXPECT_NE(std::string::npos, ReadFile(DbPath()).find("VNET_1_HOSTONLY_SUBNET 172.16.5.0"));
    EXPECT_FALSE(VNL_ImportDatabaseFromFile((home_.path() + "/missing").c_str()));
}

TEST_F(ApiTest, ALockHeldElsewhereFailsTheCall)
{
    Load();
    // One pipe tells the parent whether the child got the lock, the other keeps the child alive,
    // and so holding the lock, until the parent has made its call.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    std::string db = DbPath();
    // The lock has to be held by another process to stand for a second program using the database.
    pid_t child = fork();
    if (child == 0) {
        int err = 0;
        void *token = FileLock_Lock(db.c_str(), FALSE, 2500, &err);
        char c = token != NULL ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // Leaves without running exit handlers, so the copied test framework state does nothing in
        // the child.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for the lock. Without this wait the setter could run first
    // and succeed.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    EXPECT_FALSE(VNL_SetVnetSubnetAddr("ziriz2", "172.16.9.0"));
    EXPECT_TRUE(Logged("VNL_SetVnetSubnetAddr - Failed to obtain lock on vnet config"));
    EXPECT_EQ("(absent)", Answer(NULL, "VNET_2_HOSTONLY_SUBNET"));
    (void)!write(done[1], "x", 1);
    waitpid(child, NULL, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        close(fd);
    }
    // The child never released the lock itself. Its end is enough for the same call to succeed
    // now.
    EXPECT_TRUE(VNL_SetVnetSubnetAddr("ziriz2", "172.16.9.0"));
}

}  // namespace
