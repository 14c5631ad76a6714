// The tool end to end in private network, mount and PID namespaces: configure, start,
// status, stop and configure again, against the daemon stand-ins.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "netcfgToolSupport.h"

using namespace netcfgtest;

namespace {

// The interface's IPv4 address when it is up, "down" or "absent" otherwise.
std::string UpAddress(const char *name)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq req = {};
    // Cuts a name that is too long for the field and still terminates it.
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name);
    std::string result = "absent";
    if (ioctl(sock, SIOCGIFFLAGS, &req) == 0) {
        result = "down";
        // The flags and the address share one union in ifreq, so the flags are tested before the
        // second ioctl overwrites them. An interface that is up without an IPv4 address stays
        // "down".
        if ((req.ifr_flags & IFF_UP) != 0 && ioctl(sock, SIOCGIFADDR, &req) == 0) {
            // inet_ntoa returns a static buffer that its next call reuses; the assignment copies
            // the text at once.
            result = inet_ntoa(((struct sockaddr_in *)&req.ifr_addr)->sin_addr);
        }
    }
    close(sock);
    return result;
}

std::string HostAddress(const std::string &subnet)
{
    in_addr addr;
    inet_aton(subnet.c_str(), &addr);
    addr.s_addr = htonl(ntohl(addr.s_addr) + 1);
    return inet_ntoa(addr);
}

// With -t dhcpd only checks the configuration and starts no service; 0 means it was accepted. The
// quotes are needed because the settings folder has spaces in its path.
int DhcpdAccepts(const std::string &conf)
{
    std::string command = "/usr/sbin/dhcpd -t -q -cf '" + conf + "' >/dev/null 2>&1";
    return system(command.c_str());
}

// One pass through the tool's life in which each step builds on the state the last one left: the
// subnets picked by the first configure are the reference for the interfaces, the daemon arguments
// and the second configure.
TEST_F(ToolTest, ConfigureStartStatusStopAndConfigureAgain)
{
    if (access("/usr/sbin/dhcpd", X_OK) != 0) {
        GTEST_SKIP() << "needs dhcpd";
    }
    const std::string db = ConfigDir() + "/networking";
    const std::string argvDir = Host("/argv");
    const std::vector<std::string> env = {"ZIRIZ_PEER_ARGV_DIR=" + argvDir};
    // What a failing run printed goes to the test's output.
    auto RunTool = [&env](const std::vector<std::string> &args, const std::vector<std::string> &) {
        // The qualified name is required, since the plain one means this lambda here. The lambda
        // ignores its second parameter and passes the captured env.
        ToolRun run = netcfgtest::RunTool(args, env);
        if (run.status != 0) {
            fprintf(stderr, "netcfgtool %s: %d\n%s%s", args[0].c_str(), run.status, run.out.c_str(),
                    run.err.c_str());
        }
        return run;
    };
    // The body runs in a child process, so it uses CHILD_REQUIRE in place of the gtest macros, and
    // its outcome comes back as the status checked at the end.
    int status = InNamespaces([&] {
        ToolRun run = RunTool({"-c"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("Configured default networks - Bridged, Hostonly, NAT") !=
                      std::string::npos);
        std::string subnet1 = Answer(db, "VNET_1_HOSTONLY_SUBNET");
        std::string subnet8 = Answer(db, "VNET_8_HOSTONLY_SUBNET");
        // The two networks must not share a subnet, and a missing answer reads as "(absent)",
        // which would otherwise pass as a value.
        CHILD_REQUIRE(subnet1 != "(absent)" && subnet8 != "(absent)" && subnet1 != subnet8);
        CHILD_REQUIRE(Answer(db, "VNET_8_NAT") == "yes");
        CHILD_REQUIRE(DhcpdAccepts(ConfigDir() + "/ziriz1/dhcpd.conf") == 0);
        CHILD_REQUIRE(DhcpdAccepts(ConfigDir() + "/ziriz8/dhcpd.conf") == 0);
        CHILD_REQUIRE(!ombrix::test::ReadFile(ConfigDir() + "/ziriz8/nat.conf").empty());
        // ziriz1 is host-only, so a NAT configuration for it would be wrong.
        CHILD_REQUIRE(access((ConfigDir() + "/ziriz1/nat.conf").c_str(), F_OK) != 0);
        CHILD_REQUIRE(ombrix::test::ReadFile(ConfigDir() + "/locations")
                          .find("answer VNET_8_HOSTONLY_HOSTADDR " + HostAddress(subnet8)) !=
                      std::string::npos);

        run = RunTool({"--start"}, env);
        CHILD_REQUIRE(run.status == 0);
        // UpAddress gives an address only for an interface that is up, so one comparison covers
        // both the state and the address.
        CHILD_REQUIRE(UpAddress("ziriz1") == HostAddress(subnet1));
        CHILD_REQUIRE(UpAddress("ziriz8") == HostAddress(subnet8));
        // The arguments are stored one per line. The expected texts therefore include the line
        // breaks around them, so that each option matches as a whole argument and next to its own
        // value.
        std::string dhcpArgv = ombrix::test::ReadFile(argvDir + "/ziriz-dhcpd.argv");
        CHILD_REQUIRE(dhcpArgv.find(std::string(ZIRIZ_DAEMONS_BINDIR) + "/ziriz-dhcpd\n-s\n") == 0);
        CHILD_REQUIRE(dhcpArgv.find("\n-cf\n" + ConfigDir() + "/ziriz8/dhcpd.conf\n-lf\n" +
                                    Host("/var/db/ombrix/ziriz-dhcpd-ziriz8.leases") + "\n-pf\n" +
                                    Host("/var/run/ziriz-dhcpd-ziriz8.pid") + "\nziriz8\n") !=
                      std::string::npos);
        std::string natArgv = ombrix::test::ReadFile(argvDir + "/ziriz-natd.argv");
        CHILD_REQUIRE(natArgv.find("\n-d\n" + Host("/var/run/ziriz-natd-ziriz8.pid") + "\n-m\n") !=
                      std::string::npos);
        CHILD_REQUIRE(natArgv.find("\n-c\n" + ConfigDir() + "/ziriz8/nat.conf\n") !=
                      std::string::npos);

        // ziriz0's bridge needs no daemon here: the host is healthy.
        run = netcfgtest::RunTool({"--status"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("All the services configured on all the networks are running") !=
                      std::string::npos);
        CHILD_REQUIRE(run.out.find("DHCP service on ziriz1 is running") != std::string::npos);
        CHILD_REQUIRE(run.out.find("Hostonly virtual adapter on ziriz8 is enabled") !=
                      std::string::npos);
        CHILD_REQUIRE(run.out.find("DHCP service on ziriz8 is running") != std::string::npos);
        CHILD_REQUIRE(run.out.find("NAT service on ziriz8 is running") != std::string::npos);
        CHILD_REQUIRE(run.out.find("Hostonly virtual adapter on ziriz1 is enabled") !=
                      std::string::npos);

        run = RunTool({"--stop"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("Stopped all configured services on all networks") !=
                      std::string::npos);
        // Compared by inequality because a stopped adapter may be either down or gone; both differ
        // from the address.
        CHILD_REQUIRE(UpAddress("ziriz1") != HostAddress(subnet1));
        CHILD_REQUIRE(UpAddress("ziriz8") != HostAddress(subnet8));
        CHILD_REQUIRE(Answer(db, "VNL_DEFAULT_BRIDGE_VNET") != "-1");  // the bridge stays
        // Calls the helper directly: status 1 is the right answer while services are stopped, and
        // the lambda would report it as a failed run.
        run = netcfgtest::RunTool({"--status"}, env);
        CHILD_REQUIRE(run.status == 1);
        CHILD_REQUIRE(run.out.find("DHCP service on ziriz8 is not running") != std::string::npos);
        CHILD_REQUIRE(run.err.find("not running, on: ziriz1 ziriz8\n") != std::string::npos);

        // The database exists now, so this configure backs up the settings, rebuilds the networks
        // and restores them. Both subnets must come out as before, not freshly picked.
        run = RunTool({"-c"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("Backed up existing network settings\n") != std::string::npos);
        CHILD_REQUIRE(run.out.find("/tmp/ombrix.") == std::string::npos);  // removed by now
        CHILD_REQUIRE(run.out.find("Restored network settings") != std::string::npos);
        CHILD_REQUIRE(Answer(db, "VNET_1_HOSTONLY_SUBNET") == subnet1);
        CHILD_REQUIRE(Answer(db, "VNET_8_HOSTONLY_SUBNET") == subnet8);
        CHILD_REQUIRE(Answer(db, "VNET_8_NAT") == "yes");
        CHILD_REQUIRE(DhcpdAccepts(ConfigDir() + "/ziriz8/dhcpd.conf") == 0);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root, namespaces and /dev/net/tun");
}

// A configure on a running host stops the services to rebuild the networks and starts them
// again; the temporary folder it exports into is made when the root has none.
TEST_F(ToolTest, ConfigureStartsAgainWhatItStopped)
{
    const std::vector<std::string> env = {"ZIRIZ_PEER_ARGV_DIR=" + Host("/argv")};
    int status = InNamespaces([&] {
        // The first configure and the start only build the running host that the second configure
        // has to deal with.
        CHILD_REQUIRE(RunTool({"-c"}, env).status == 0);
        CHILD_REQUIRE(RunTool({"--start"}, env).status == 0);
        ToolRun run = RunTool({"--status"}, env);
        CHILD_REQUIRE(run.status == 0);
        // ziriz0's bridge has no service on this host: nothing is "not running" here.
        CHILD_REQUIRE((run.out + run.err).find("not running") == std::string::npos);

        // Removed after the first configure and with the services up, so it is the second
        // configure that has to make the folder again.
        std::filesystem::remove_all(Host("/tmp"));
        run = RunTool({"-c"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("Restored network settings") != std::string::npos);
        CHILD_REQUIRE(run.out.find("Starting again the services the configure stopped") !=
                      std::string::npos);
        // The message alone does not prove the restart; the status query has to find the services
        // up again.
        run = RunTool({"--status"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("NAT service on ziriz8 is running") != std::string::npos);
        CHILD_REQUIRE(RunTool({"--stop"}, env).status == 0);

        // A configure of a host whose services are stopped leaves them stopped.
        run = RunTool({"-c"}, env);
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(run.out.find("Starting again") == std::string::npos);
        // Status 1 confirms that the services are really still down, beyond the missing message.
        CHILD_REQUIRE(RunTool({"--status"}, env).status == 1);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root, namespaces and /dev/net/tun");
}

}  // namespace
