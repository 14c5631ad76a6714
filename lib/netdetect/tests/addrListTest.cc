#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "netdetectTestSupport.h"

using namespace ndtest;
using ombrix::test::ExpectChildPassed;
using ombrix::test::RunInChild;
using ombrix::test::TempDir;

namespace {

uint32 Addr(const char *dotted)
{
    uint32 addr = 0;
    EXPECT_EQ(1, inet_pton(AF_INET, dotted, &addr)) << dotted;
    return addr;
}

std::string Dotted(uint32 addr)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

std::vector<std::string> Dotted(const IPAddrList &list)
{
    std::vector<std::string> out;
    for (uint32 i = 0; i < list.count; i++) {
        out.push_back(Dotted(list.addrs[i]));
    }
    return out;
}

std::vector<std::string> Pairs(const IPMaskList *list)
{
    std::vector<std::string> out;
    for (uint32 i = 0; list != NULL && i < list->count; i++) {
        out.push_back(Dotted(list->pairs[i].addr) + "/" + Dotted(list->pairs[i].mask));
    }
    return out;
}

typedef std::vector<std::pair<std::string, std::string>> Hosts;

Bool Record(const char *host, uint32 mask, void *list)
{
    ((Hosts *)list)->emplace_back(host, Dotted(mask));
    return TRUE;
}

TEST(AddrListTest, ParsingEntriesAndPrefixLengths)
{
    struct Case {
        const char *text;
        Hosts hosts;
        std::vector<std::string> lines;
    } cases[] = {
        {"10.0.0.0/8, 192.168.1.1", {{"10.0.0.0", "255.0.0.0"}, {"192.168.1.1", "255.255.255.255"}}, {}},
        {"a/33", {{"a", "255.255.255.255"}}, {"NETDETECT: Invalid netmask specified (33), using 32.\n"}},
        {"a/ab", {{"a", "255.255.255.255"}}, {"NETDETECT: Invalid netmask specified (ab), using 32.\n"}},
        {"a/123", {{"a", "255.255.255.255"}}, {"NETDETECT: Invalid netmask specified (123), using 32.\n"}},
        {"a/", {{"a", "255.255.255.255"}}, {"NETDETECT: Invalid netmask specified (), using 32.\n"}},
        {"a/0", {{"a", "0.0.0.0"}}, {}},
        {"a/07", {{"a", "254.0.0.0"}}, {}},
        {"a/32", {{"a", "255.255.255.255"}}, {}},
        {"a/29", {{"a", "255.255.255.248"}}, {}},
        {"  host.server.example  /  24 extra", {{"host.server.example", "255.255.255.0"}}, {}},
        {"a,,b", {{"a", "255.255.255.255"}, {"b", "255.255.255.255"}},
         {"NETDETECT: Was given an empty hostname, skipping.\n"}},
        {" /16", {}, {"NETDETECT: Was given an empty hostname, skipping.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        NdLog log;
        Hosts hosts;
        std::string text = c.text;
        EXPECT_TRUE(NetDetect_ParseAddrList(text.data(), Record, &hosts));
        EXPECT_EQ(hosts, c.hosts);
        EXPECT_EQ(log.lines(), c.lines);
    }
    EXPECT_FALSE(NetDetect_ParseAddrList(NULL, Record, NULL));
}

TEST(AddrListTest, MaskedPairsAndPlainAddressesFromDottedTexts)
{
    IPMaskList masked = {};
    std::string text = "10.1.2.3/8, 192.168.1.1, 10.9.9.9/8";
    ASSERT_TRUE(NetDetect_ParseMaskedAddrs(text.data(), &masked));
    EXPECT_EQ(Pairs(&masked),
              (std::vector<std::string>{"10.0.0.0/255.0.0.0", "192.168.1.1/255.255.255.255"}));
    IPAddr_ClearMasked(&masked);

    IPAddrList plain = {};
    text = "10.1.2.3/8,10.1.2.3, 10.1.2.4";
    ASSERT_TRUE(NetDetect_ParseAddrs(text.data(), &plain));
    EXPECT_EQ(Dotted(plain), (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
    IPAddr_Clear(&plain);
}

TEST(AddrListTest, ListsGrowWithoutDuplicatesAndCopyDeeply)
{
    IPAddrList list = {};
    for (uint32 i = 0; i < 20; i++) {
        IPAddr_Add(htonl(0x0A000000 + i), &list);
        IPAddr_Add(htonl(0x0A000000 + i / 2), &list);
    }
    EXPECT_EQ(list.count, 20u);
    EXPECT_EQ(list.capacity, 32u);
    IPAddrList copy;
    IPAddr_Copy(&copy, &list);
    IPAddr_Clear(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.addrs, nullptr);
    ASSERT_EQ(copy.count, 20u);
    EXPECT_EQ(Dotted(copy.addrs[19]), "10.0.0.19");

    IPMaskList masks = {};
    IPAddr_AddMasked(Addr("10.1.2.3"), Addr("255.255.0.0"), &masks);
    IPAddr_AddMasked(Addr("10.1.9.9"), Addr("255.255.0.0"), &masks);
    IPAddr_AddMasked(Addr("10.1.9.9"), Addr("255.255.255.0"), &masks);
    EXPECT_EQ(masks.capacity, 8u);
    IPMaskList maskCopy;
    IPAddr_CopyMasked(&maskCopy, &masks);
    IPAddr_ClearMasked(&masks);
    EXPECT_EQ(Pairs(&maskCopy),
              (std::vector<std::string>{"10.1.0.0/255.255.0.0", "10.1.9.0/255.255.255.0"}));

    EXPECT_EQ(NetDetect_CountSubnetMatches(&copy, &maskCopy), 0);
    IPAddr_Add(Addr("10.1.9.200"), &copy);
    IPAddr_Add(Addr("10.1.200.1"), &copy);
    EXPECT_EQ(NetDetect_CountSubnetMatches(&copy, &maskCopy), 2);
    IPAddr_ClearMasked(&maskCopy);
    IPAddr_Clear(&copy);
}

TEST(AddrListTest, CountMatches)
{
    IPAddrList empty = {}, current = {}, wanted = {};
    for (const char *a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        IPAddr_Add(Addr(a), &current);
    }
    for (const char *a : {"10.0.0.3", "10.0.0.1", "10.0.0.9"}) {
        IPAddr_Add(Addr(a), &wanted);
    }
    EXPECT_EQ(NetDetect_CountMatches(&empty, &empty), -1);
    EXPECT_EQ(NetDetect_CountMatches(&current, &empty), -1);
    EXPECT_EQ(NetDetect_CountMatches(&empty, &wanted), -2);
    EXPECT_EQ(NetDetect_CountMatches(&current, &wanted), 2);
    IPMaskList noSubnets = {};
    EXPECT_EQ(NetDetect_CountSubnetMatches(&empty, &noSubnets), -1);
    IPAddr_Clear(&current);
    IPAddr_Clear(&wanted);
}

TEST(AddrListTest, AddressTextsOfDetection)
{
    IPAddrList list = {};
    struct AddCase {
        const char *text16;
        const char *line;  // NULL: nothing logged
    } adds[] = {
        {"10.0.0.1", NULL},
        {"10.0.0.1", NULL},  // already there
        {"", NULL},
        {"1.2.3", "AddIPV4AddrStringIfValid: string too short: 5.\n"},
        {"0.0.0.0", NULL},
        {"255.255.255.255", NULL},
        {"127.0.0.53", NULL},
        {"10.0.0.256", "Error converting IP addr string: 10.0.0.256.\n"},
        {"172.16.254.1xxxxTAIL", "Error converting IP addr string: 172.16.254.1xxxx.\n"},
        {"192.168.100.100", NULL},
        {NULL, "AddIPV4AddrStringIfValid: Got NULL address.\n"},
    };
    for (const AddCase &c : adds) {
        NdLog log;
        AddIPV4AddrStringIfValid(c.text16, &list);
        EXPECT_EQ(log.lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << (c.text16 ? c.text16 : "(null)");
    }
    EXPECT_EQ(Dotted(list), (std::vector<std::string>{"10.0.0.1", "192.168.100.100"}));

    NdLog log;
    EXPECT_TRUE(CheckIfAddrPresent("10.0.0.1", &list));
    EXPECT_TRUE(CheckIfAddrPresent("192.168.100.100junk", &list) == FALSE);
    EXPECT_FALSE(CheckIfAddrPresent("10.0.0.2", &list));
    EXPECT_FALSE(CheckIfAddrPresent("1.2.3", &list));
    EXPECT_FALSE(CheckIfAddrPresent(NULL, &list));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CheckIfAddrPresent: string too short: 5.\n",
                                                     "CheckIfAddrPresent: Got NULL address.\n"}));
    IPAddrList none = {};
    EXPECT_FALSE(CheckIfAddrPresent("10.0.0.1", &none));
    IPAddr_Clear(&list);
}

// Runs body in a child with its own mount namespace, where the host's name service reads
// only the given hosts file. Skips when namespaces are not available (not root).
class HostsFileTest : public testing::Test {
protected:
    void RunWithHosts(const std::string &hosts, const std::function<int(const std::string &)> &body)
    {
        std::string hostsPath = dir.write("hosts", hosts);
        std::string nsswitch = dir.write("nsswitch.conf", "hosts: files\n");
        std::string hostConf = dir.write("host.conf", "multi on\n");
        int status = RunInChild([&]() {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
                return ombrix::test::kChildSkipped;
            }
            if (mount(hostsPath.c_str(), "/etc/hosts", NULL, MS_BIND, NULL) != 0 ||
                mount(nsswitch.c_str(), "/etc/nsswitch.conf", NULL, MS_BIND, NULL) != 0 ||
                mount(hostConf.c_str(), "/etc/host.conf", NULL, MS_BIND, NULL) != 0) {
                fprintf(stderr, "bind mount: %s\n", strerror(errno));
                return ombrix::test::kChildSkipped;
            }
            return body(hostsPath);
        });
        ExpectChildPassed(status, "no private mount namespace (needs root)");
    }

    TempDir dir;
};

TEST_F(HostsFileTest, NamesResolveThroughTheHostsFile)
{
    RunWithHosts("192.0.2.10 multi.server.example\n192.0.2.11 multi.server.example\n"
                 "198.51.100.7 one.server.example\n127.0.0.1 localhost\n",
                 [](const std::string &) {
                     NdLog log;
                     IPAddrList list = {};
                     CHILD_REQUIRE(NetDetect_ResolveName("multi.server.example", &list));
                     CHILD_REQUIRE(Dotted(list) ==
                                   (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
                     CHILD_REQUIRE(log.contains(
                         "DNS name \"multi.server.example\" resolves to 192.0.2.11\n"));
                     CHILD_REQUIRE(NetDetect_ResolveName("localhost", &list));
                     CHILD_REQUIRE(NetDetect_ResolveName("203.0.113.5", &list));
                     CHILD_REQUIRE(list.count == 4);
                     CHILD_REQUIRE(Dotted(list.addrs[3]) == "203.0.113.5");

                     CHILD_REQUIRE(!NetDetect_ResolveName("missing.server.example", &list));
                     CHILD_REQUIRE(!NetDetect_ResolveName("9missing.server.example", &list));
                     std::vector<std::string> lines = log.lines();
                     auto has = [&](const std::string &prefix) {
                         for (const std::string &l : lines) {
                             if (l.rfind(prefix, 0) == 0) {
                                 return true;
                             }
                         }
                         return false;
                     };
                     CHILD_REQUIRE(has("NETDETECT: Failed lookup for 'missing.server.example': "));
                     CHILD_REQUIRE(has("NETDETECT: Failed name lookup for '9missing.server.example': "));
                     CHILD_REQUIRE(has("NETDETECT: Failed IP conversion '9missing.server.example': 0\n"));
                     CHILD_REQUIRE(log.contains("Could not resolve DNS name \"9missing.server.example\"\n"));
                     CHILD_REQUIRE(list.count == 4);
                     IPAddr_Clear(&list);
                     return 0;
                 });
}

TEST_F(HostsFileTest, NamedSubnetsAreReResolvedOnDemand)
{
    RunWithHosts("192.0.2.10 multi.server.example\n192.0.2.11 multi.server.example\n",
                 [](const std::string &hostsPath) {
                     NdLog log;
                     DnsAddrList *list =
                         DnsAddr_Create("multi.server.example/24, later.server.example");
                     CHILD_REQUIRE(list != NULL);
                     CHILD_REQUIRE(!list->allResolved);
                     CHILD_REQUIRE(Pairs(DnsAddr_GetMasks(list)) ==
                                   std::vector<std::string>{"192.0.2.0/255.255.255.0"});
                     // Entries run in reverse order of the text.
                     CHILD_REQUIRE(strcmp(list->entries->name, "later.server.example") == 0);
                     CHILD_REQUIRE(!list->entries->resolved);

                     // Nothing changed: no new answer.
                     CHILD_REQUIRE(!DnsAddr_Resolve(list, FALSE));
                     FILE *f = fopen(hostsPath.c_str(), "a");
                     CHILD_REQUIRE(f != NULL);
                     fputs("198.51.100.9 later.server.example\n", f);
                     fclose(f);
                     CHILD_REQUIRE(DnsAddr_Resolve(list, FALSE));
                     CHILD_REQUIRE(list->allResolved);
                     CHILD_REQUIRE(Pairs(DnsAddr_GetMasks(list)) ==
                                   (std::vector<std::string>{"198.51.100.9/255.255.255.255",
                                                             "192.0.2.0/255.255.255.0"}));
                     CHILD_REQUIRE(!DnsAddr_Resolve(list, FALSE));  // all resolved

                     DnsAddrList *clone = DnsAddr_Clone(list);
                     // The names go away: a forced round loses their addresses.
                     f = fopen(hostsPath.c_str(), "w");
                     CHILD_REQUIRE(f != NULL);
                     fclose(f);
                     CHILD_REQUIRE(DnsAddr_Resolve(list, TRUE));
                     CHILD_REQUIRE(!list->allResolved);
                     CHILD_REQUIRE(DnsAddr_GetMasks(list)->count == 0);
                     CHILD_REQUIRE(DnsAddr_GetMasks(clone)->count == 2);
                     DnsAddr_Free(clone);
                     DnsAddr_Free(list);
                     CHILD_REQUIRE(DnsAddr_GetMasks(NULL) == NULL);
                     CHILD_REQUIRE(!DnsAddr_Resolve(NULL, TRUE));
                     return 0;
                 });
}

TEST(DnsAddrTest, TextsWithoutEntries)
{
    NdLog log;
    EXPECT_EQ(DnsAddr_Create(NULL), nullptr);
    EXPECT_EQ(DnsAddr_Create(""), nullptr);
    EXPECT_EQ(DnsAddr_Create(" , "), nullptr);
    DnsAddrList *list = DnsAddr_Create("0.0.0.0/0");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->allResolved);
    EXPECT_EQ(Pairs(DnsAddr_GetMasks(list)), std::vector<std::string>{"0.0.0.0/0.0.0.0"});
    DnsAddr_Free(list);
}

}  // namespace
