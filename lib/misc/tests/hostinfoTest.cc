#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostinfo.h"
#include "hostinfoInt.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::CommandOutput;
using ombrix::test::LogCapture;
using ombrix::test::TempDir;

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
    return s;
}

struct utsname MakeUts(const char *sysname, const char *release)
{
    struct utsname uts = {};
    strcpy(uts.sysname, sysname);
    strcpy(uts.release, release);
    return uts;
}

}  // namespace

/*
 * Host name and identification.
 */

TEST(Hostinfo, NameHash)
{
    struct {
        const char *name;
        uint32 hash;
    } cases[] = {
        {"", 5381},
        {"ab", 5863208},
        {"\xff", 5381 * 33 + 255},
        // Long names wrap around in 32 bits.
        {"abcdefghijklmnopqrstuvwxyz", 0},
    };
    uint32 longHash = 5381;
    for (const char *p = cases[3].name; *p != '\0'; p++) {
        longHash = longHash * 33 + (unsigned char)*p;
    }
    cases[3].hash = longHash;
    for (const auto &c : cases) {
        EXPECT_EQ(HostinfoNameHash(c.name), c.hash) << c.name;
    }
}

TEST(Hostinfo, HostNameIsTheNodeName)
{
    Unicode name = Hostinfo_HostName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), CommandOutput("uname -n"));
    free(name);

    ConstUnicode cached = Hostinfo_NameGet();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(std::string(cached), CommandOutput("uname -n"));
    EXPECT_EQ(Hostinfo_NameGet(), cached);
}

namespace {

// An interface list built in memory.
class FakeInterfaces {
public:
    void add(const char *name, unsigned flags, std::vector<uint8_t> address, int family = AF_PACKET)
    {
        Entry &e = entries_.emplace_back();
        e.name = name;
        e.link.sll_family = family;
        e.link.sll_halen = address.size();
        memcpy(e.link.sll_addr, address.data(), std::min(address.size(), sizeof e.link.sll_addr));
        e.ifa.ifa_flags = flags;
    }

    const struct ifaddrs *list()
    {
        struct ifaddrs *next = nullptr;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            it->ifa.ifa_name = it->name.data();
            it->ifa.ifa_addr = (struct sockaddr *)&it->link;
            it->ifa.ifa_next = next;
            next = &it->ifa;
        }
        return next;
    }

private:
    struct Entry {
        std::string name;
        struct sockaddr_ll link = {};
        struct ifaddrs ifa = {};
    };
    std::vector<Entry> entries_;
};

Bool IsEthDevice(const char *ifName)
{
    return strncmp(ifName, "eth", 3) == 0;
}

}  // namespace

TEST(Hostinfo, HardwareIDChoosesTheFirstDeviceInterface)
{
    const std::vector<uint8_t> mac1 = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> mac2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::vector<uint8_t> virt = {0xae, 0x51, 0xa8, 0x14, 0x7b, 0x06};
    const std::vector<uint8_t> zero(6, 0);
    const uint64 id1 = 0x01000000fc02ULL;  // first byte least significant
    const uint64 id2 = 0x554433221100ULL;
    const uint64 idVirt = 0x067b14a851aeULL;

    struct {
        const char *name;
        std::function<void(FakeInterfaces &)> build;
        uint64 expected;
    } cases[] = {
        {"none", [](FakeInterfaces &) {}, 0},
        {"loopback only", [&](FakeInterfaces &f) { f.add("lo", IFF_LOOPBACK, zero); }, 0},
        {"device",
         [&](FakeInterfaces &f) {
             f.add("lo", IFF_LOOPBACK, zero);
             f.add("eth0", 0, mac1);
         },
         id1},
        {"device after virtual interfaces",
         [&](FakeInterfaces &f) {
             f.add("ifb0", 0, virt);
             f.add("eth0", 0, mac1);
             f.add("eth1", 0, mac2);
         },
         id1},
        {"virtual only", [&](FakeInterfaces &f) { f.add("ifb0", 0, virt); }, idVirt},
        {"zero address skipped",
         [&](FakeInterfaces &f) {
             f.add("eth0", 0, zero);
             f.add("eth1", 0, mac2);
         },
         id2},
        {"not a link-level address",
         [&](FakeInterfaces &f) {
             f.add("eth0", 0, mac1, AF_INET);
             f.add("eth1", 0, mac2);
         },
         id2},
        {"other address length",
         [&](FakeInterfaces &f) {
             f.add("eth0", 0, {1, 2, 3, 4});
             f.add("eth1", 0, mac2);
         },
         id2},
    };
    for (const auto &c : cases) {
        FakeInterfaces f;
        c.build(f);
        EXPECT_EQ(HostinfoHardwareIDFromList(f.list(), IsEthDevice), c.expected) << c.name;
    }
}

// The hardware id a machine identity text stands for, computed apart from the module: the
// two halves of the 128-bit id XORed (the first half alone when they are equal).
uint64 MachineIdHardwareID(const std::string &hex)
{
    uint64 first = std::stoull(hex.substr(0, 16), nullptr, 16);
    uint64 second = std::stoull(hex.substr(16, 16), nullptr, 16);
    return first != second ? first ^ second : first;
}

TEST(Hostinfo, HardwareIDFromMachineIdText)
{
    const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    const struct {
        std::string text;
        bool accepted;
        uint64 expected;
    } cases[] = {
        {id + "\n", true, MachineIdHardwareID(id)},
        {id, true, MachineIdHardwareID(id)},
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", true, MachineIdHardwareID(id)},
        {"0123456789abcdef0123456789abcdef", true, 0x0123456789abcdefULL},
        {std::string(32, '0') + "\n", false, 0},           // systemd's "uninitialized" id
        {id.substr(0, 31) + "\n", false, 0},               // one digit short
        {id + "0\n", false, 0},                            // one digit long
        {id + "\n\n", false, 0},                           // more than one line
        {"uninitialized\n", false, 0},                    // first boot not finished
        {id.substr(0, 8) + "-" + id.substr(9), false, 0},  // not a digit
        {"", false, 0},
    };
    for (const auto &c : cases) {
        uint64 got = 7;
        EXPECT_EQ(HostinfoHardwareIDFromMachineIdText(c.text.data(), c.text.size(), &got) != FALSE,
                  c.accepted)
            << c.text;
        if (c.accepted) {
            EXPECT_EQ(got, c.expected) << c.text;
        }
    }
}

TEST(Hostinfo, StableHardwareIDReadsTheMachineIdFile)
{
    TempDir dir;
    const char *saved = hostinfoMachineIdPath;
    std::string path = dir.write("machine-id", "0123456789abcdeffedcba9876543210\n");
    hostinfoMachineIdPath = path.c_str();
    uint64 id = 0;
    EXPECT_TRUE(Hostinfo_StableHardwareID(&id));
    EXPECT_EQ(id, 0x0123456789abcdefULL ^ 0xfedcba9876543210ULL);
    dir.write("machine-id", "uninitialized\n");
    EXPECT_FALSE(Hostinfo_StableHardwareID(&id));
    std::string missing = dir.path() + "/none";
    hostinfoMachineIdPath = missing.c_str();
    EXPECT_FALSE(Hostinfo_StableHardwareID(&id));
    hostinfoMachineIdPath = saved;
}

TEST(Hostinfo, MachineIDMatchesTheSystem)
{
    // The machine identity file when it holds an id, else the first interface in index order
    // that sits on a device, as "ip" lists them.
    uint64 expectedID = 0;
    std::string expectedFrom = "/etc/machine-id";
    std::string machineId = ombrix::test::ReadFile("/etc/machine-id");
    if (machineId.size() == 33 && machineId[32] == '\n' &&
        machineId.find_first_not_of("0123456789abcdef") == 32 &&
        machineId != std::string(32, '0') + "\n") {
        expectedID = MachineIdHardwareID(machineId);
    } else {
        std::string expectedMac;
        std::istringstream links(CommandOutput("ip -o link 2>/dev/null"));
        std::string line;
        while (expectedMac.empty() && std::getline(links, line)) {
            std::istringstream words(line);
            std::string index, name, word;
            words >> index >> name;
            name = name.substr(0, name.find_first_of(":@"));
            struct stat st;
            if (stat(("/sys/class/net/" + name + "/device").c_str(), &st) != 0) {
                continue;
            }
            while (words >> word) {
                if (word == "link/ether" && words >> word) {
                    expectedMac = word;
                }
            }
        }
        if (expectedMac.empty()) {
            GTEST_SKIP() << "no machine id and no network device with an Ethernet address";
        }
        for (int i = 5; i >= 0; i--) {
            expectedID =
                (expectedID << 8) | std::stoul(expectedMac.substr(i * 3, 2), nullptr, 16);
        }
        expectedFrom = expectedMac;
    }

    uint32 hash;
    uint64 hardwareID;
    Hostinfo_MachineID(&hash, &hardwareID);
    EXPECT_EQ(hash, HostinfoNameHash(CommandOutput("uname -n").c_str()));
    EXPECT_EQ(hardwareID, expectedID) << expectedFrom;

    uint32 hashAgain;
    uint64 hardwareIDAgain;
    Hostinfo_MachineID(&hashAgain, &hardwareIDAgain);
    EXPECT_EQ(hashAgain, hash);
    EXPECT_EQ(hardwareIDAgain, hardwareID);
}

/*
 * Kernel and operating-system names.
 */

TEST(Hostinfo, OSVersionMatchesUname)
{
    std::string release = CommandOutput("uname -r");
    EXPECT_EQ(std::string(Hostinfo_OSVersionString()), release);
    int major = -1, minor = -1, micro = -1;
    ASSERT_GE(sscanf(release.c_str(), "%d.%d.%d", &major, &minor, &micro), 2);
    EXPECT_EQ(Hostinfo_OSVersion(0), major);
    EXPECT_EQ(Hostinfo_OSVersion(1), minor);
    EXPECT_EQ(Hostinfo_OSVersion(2), micro);
    EXPECT_EQ(Hostinfo_OSVersion(4), 0);
    EXPECT_EQ(Hostinfo_OSVersion(100), 0);
}

TEST(Hostinfo, BitnessMatchesTheMachineName)
{
    std::string machine = CommandOutput("uname -m");
    int expected = machine == "x86_64" ? 64 : machine == "i686" ? 32 : -1;
    EXPECT_EQ(Hostinfo_GetSystemBitness(), expected);
}

TEST(Hostinfo, OSNameMatchesLsbRelease)
{
    std::string distro = CommandOutput("lsb_release -sd 2>/dev/null");
    if (distro.empty()) {
        GTEST_SKIP() << "lsb_release is not installed";
    }
    if (distro.front() == '"') {
        distro = distro.substr(1, distro.find('"', 1) - 1);
    }
    char full[512];
    char shortName[128];
    ASSERT_TRUE(Hostinfo_GetOSName(sizeof full, sizeof shortName, full, shortName));
    EXPECT_EQ(std::string(full),
              CommandOutput("uname -s") + CommandOutput("uname -r") + " " + distro);
    if (Lower(distro).find("debian") != std::string::npos) {
        EXPECT_EQ(std::string(shortName),
                  Hostinfo_GetSystemBitness() == 64 ? "Debian-64" : "Debian");
    }
}

TEST(Hostinfo, OSNameRefusesSmallBuffers)
{
    struct utsname uts;
    ASSERT_EQ(uname(&uts), 0);
    size_t base = strlen(uts.sysname) + strlen(uts.release);
    char full[512];
    char shortName[128];
    LogCapture log;
    EXPECT_FALSE(Hostinfo_GetOSName(base + 2, sizeof shortName, full, shortName));
    EXPECT_TRUE(log.contains("Hostinfo_GetOSName: Error: buffer too small\n")) << log.text();
}

TEST(Hostinfo, OSNameFromGivenSources)
{
    TempDir dir;
    const char *noFiles[] = {NULL};
    std::string fedora = dir.write("fedora-release", "Fedora release 8 (Werewolf)\n");
    const char *fedoraFiles[] = {fedora.c_str(), NULL};
    struct {
        const char *sysname;
        const char *release;
        const char *lsbCommand;
        const char *const *files;
        int bitness;
        const char *full;
        const char *shortName;
    } cases[] = {
        {"Darwin", "9.8.0", "true", noFiles, 64, "Darwin9.8.0", "-64"},
        {"Darwin", "9.8.0", "true", noFiles, 32, "Darwin9.8.0", ""},
        {"Linux", "2.6.32", "echo '\"Ubuntu 8.04\"'", noFiles, 32, "Linux2.6.32 Ubuntu 8.04",
         "Ubuntu"},
        {"Linux", "6.1.0", "echo 'Debian GNU/Linux 12 (bookworm)'", noFiles, 64,
         "Linux6.1.0 Debian GNU/Linux 12 (bookworm)", "Debian-64"},
        {"Linux", "2.6.18", "echo 'Red Hat Enterprise Linux Server release 5 (Tikanga)'", noFiles,
         32, "Linux2.6.18 Red Hat Enterprise Linux Server release 5 (Tikanga)", "rhel5"},
        {"Linux", "2.6.9", "echo 'Something Unheard Of'", noFiles, 32,
         "Linux2.6.9 Something Unheard Of", "other26xlinux"},
        {"Linux", "2.4.20", "echo 'Something Unheard Of'", noFiles, 32,
         "Linux2.4.20 Something Unheard Of", "other24xlinux"},
        {"Linux", "5.10.0", "echo 'Something Unheard Of'", noFiles, 64,
         "Linux5.10.0 Something Unheard Of", "otherlinux-64"},
        // Without command output the release files are read.
        {"Linux", "2.6.23", "true", fedoraFiles, 32, "Linux2.6.23 Fedora release 8 (Werewolf)",
         "Fedora"},
        {"FreeBSD", "7.0-RELEASE", "true", noFiles, 64, "FreeBSD7.0-RELEASE", "FreeBSD-64"},
        {"SunOS", "5.10", "true", noFiles, 32, "SunOS5.10", "solaris10"},
    };
    for (const auto &c : cases) {
        struct utsname uts = MakeUts(c.sysname, c.release);
        HostinfoDistroSources sources = {c.lsbCommand, c.files, c.bitness};
        char full[256];
        char shortName[64];
        ASSERT_TRUE(
            HostinfoOSNameFrom(&uts, &sources, sizeof full, sizeof shortName, full, shortName))
            << c.sysname << " " << c.lsbCommand;
        EXPECT_STREQ(full, c.full);
        EXPECT_STREQ(shortName, c.shortName);
    }
}

TEST(Hostinfo, OSNameBufferSizes)
{
    struct utsname uts = MakeUts("Linux", "6.1.0");
    const char *noFiles[] = {NULL};
    HostinfoDistroSources sources = {"echo 'Debian GNU/Linux 12'", noFiles, 64};
    const size_t fullNeeded = strlen("Linux6.1.0 Debian GNU/Linux 12") + 1;
    const size_t shortNeeded = strlen("Debian-64") + 1;
    struct {
        size_t fullLen;
        size_t shortLen;
        bool ok;
    } cases[] = {
        {fullNeeded, shortNeeded, true},
        {fullNeeded - 1, shortNeeded, false},  // no room for the distribution
        {strlen("Linux6.1.0") + 2, shortNeeded, false},
        {fullNeeded, shortNeeded - 1, false},   // no room for "-64"
        {fullNeeded, strlen("Debian"), false},  // no room for the short name itself
    };
    for (const auto &c : cases) {
        char full[256];
        char shortName[64];
        LogCapture log;
        EXPECT_EQ(HostinfoOSNameFrom(&uts, &sources, c.fullLen, c.shortLen, full, shortName), c.ok)
            << c.fullLen << " " << c.shortLen;
        EXPECT_EQ(log.contains("Hostinfo_GetOSName: Error: buffer too small\n"), !c.ok);
    }
}

TEST(Hostinfo, ShortNames)
{
    struct {
        const char *distro;
        const char *shortName;
    } cases[] = {
        {"Red Hat Enterprise Linux Server release 5", "rhel5"},
        {"Red Hat Enterprise Linux AS release 4 (Nahant)", "rhel4"},
        {"Red Hat Enterprise Linux", "rhel"},
        {"Red Hat Enterprise Linux release 0", "rhel"},
        {"Red Hat Linux release 9 (Shrike)", "redhat"},
        {"SUSE Linux Enterprise Server 11 (x86_64)", "sles11"},
        {"SUSE Linux Enterprise Server 10", "sles10"},
        {"SUSE Linux Enterprise Desktop 10", "sles"},
        {"Sun Java Desktop System (SuSE based)", "sjds"},
        {"Novell Linux Desktop 9 (SuSE)", "nld9"},
        {"openSUSE 11.0", "suse"},
        {"Mandrake Linux release 10.1", "mandrake"},
        {"TurboLinux 10", "turbolinux"},
        {"Sun Java Desktop", "sjds"},
        {"Ubuntu 8.04", "Ubuntu"},
        {"Debian GNU/Linux 12 (bookworm)", "Debian"},
        {"Fedora release 8", "Fedora"},
        {"Gentoo Base System release 1.12", "Gentoo"},
        {"Mandriva Linux 2008", "mandriva"},
        {"Slackware 12.0", "Slackware"},
        {"Yellow Dog Linux release 5", "Yellow Dog"},
        {"SME Server 7", "SMEServer"},
        {"Black Cat Linux", "BlackCat"},
        {"Arch Linux", "Arch"},
        {"Plan 9", "kernel default"},
    };
    for (const auto &c : cases) {
        char buf[64];
        LogCapture log;
        HostinfoGetOSShortName(c.distro, "kernel default", buf, sizeof buf);
        EXPECT_STREQ(buf, c.shortName) << c.distro;
        EXPECT_EQ(log.contains("could not read Red Hat Enterprise release version"),
                  strcmp(c.shortName, "rhel") == 0)
            << c.distro;
    }
}

TEST(Hostinfo, DistroFiles)
{
    TempDir dir;
    struct {
        const char *name;
        std::string contents;
        bool ok;
        const char *distro;
        const char *warning;
    } cases[] = {
        {"lsb",
         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=8.04\nDISTRIB_CODENAME=hardy\n"
         "DISTRIB_DESCRIPTION=\"Ubuntu 8.04.1\"\n",
         true, "Ubuntu 8.04 hardy Ubuntu 8.04.1 ", NULL},
        {"lsb-partial", "DISTRIB_DESCRIPTION=\"Only Description\"\nOTHER=1\n", true,
         "Only Description ", NULL},
        {"plain", "Fedora release 8 (Werewolf)\n", true, "Fedora release 8 (Werewolf)\n", NULL},
        {"largest", std::string(254, 'x'), true, NULL, NULL},
        {"too-large", std::string(255, 'x'), false, NULL, "input buffer too small"},
    };
    for (const auto &c : cases) {
        std::string path = dir.write(c.name, c.contents);
        char distro[255];
        LogCapture log;
        EXPECT_EQ(HostinfoReadDistroFile(path.c_str(), sizeof distro, distro), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(std::string(distro), c.distro != NULL ? c.distro : c.contents) << c.name;
        } else {
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        }
    }
    char distro[255];
    LogCapture log;
    EXPECT_FALSE(HostinfoReadDistroFile(dir.file("missing").c_str(), sizeof distro, distro));
    EXPECT_TRUE(log.contains("HostinfoReadDistroFile: could not open file")) << log.text();
}

TEST(Hostinfo, UnreadableReleaseFilesAreSkipped)
{
    TempDir dir;
    std::string locked = dir.write("locked-release", "Gentoo Base System\n");
    std::string missing = dir.file("missing-release");
    std::string usable = dir.write("usable-release", "Slackware 12.0\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    int status = ombrix::test::RunUnprivileged([&] {
        const char *files[] = {locked.c_str(), missing.c_str(), usable.c_str(), NULL};
        HostinfoDistroSources sources = {"true", files, 32};
        struct utsname uts = MakeUts("Linux", "2.6.30");
        char full[256];
        char shortName[64];
        LogCapture log;
        if (!HostinfoOSNameFrom(&uts, &sources, sizeof full, sizeof shortName, full, shortName)) {
            return 1;
        }
        if (strcmp(full, "Linux2.6.30 Slackware 12.0") != 0 ||
            strcmp(shortName, "Slackware") != 0) {
            return 2;
        }
        std::string expected = "HostinfoReadDistroFile: could not open file" + locked + ": 13\n";
        return log.contains(expected) ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Hostinfo, NoDistroFileFails)
{
    const char *files[] = {"/nonexistent/release", NULL};
    HostinfoDistroSources sources = {"true", files, 64};
    struct utsname uts = MakeUts("Linux", "6.1.0");
    char full[256];
    char shortName[64];
    LogCapture log;
    EXPECT_FALSE(
        HostinfoOSNameFrom(&uts, &sources, sizeof full, sizeof shortName, full, shortName));
    EXPECT_TRUE(log.contains(": Error: no distro file found\n")) << log.text();
}

TEST(Hostinfo, CommandOutputJoinsLines)
{
    struct {
        const char *command;
        const char *output;  // NULL: no output
    } cases[] = {
        {"printf 'one\\ntwo\\r\\nthree'", "onetwothree"},
        {"printf 'single\\n'", "single"},
        {"true", NULL},
        {"exit 3", NULL},
    };
    for (const auto &c : cases) {
        char *out = HostinfoGetCmdOutput(c.command);
        if (c.output == NULL) {
            EXPECT_EQ(out, nullptr) << c.command;
        } else {
            ASSERT_NE(out, nullptr) << c.command;
            EXPECT_STREQ(out, c.output);
        }
        free(out);
    }
}

/*
 * Processors.
 */

TEST(Hostinfo, CpuCountsMatchTheSystem)
{
    uint32 online = (uint32)std::stoul(CommandOutput("getconf _NPROCESSORS_ONLN"));
    EXPECT_EQ(Hostinfo_NumCPUs(), online);
    EXPECT_GE(Hostinfo_NumCPUs(), (uint32)std::stoul(CommandOutput("nproc")));
    EXPECT_EQ(Hostinfo_OSIsSMP(), std::stoul(CommandOutput("nproc --all")) > 1);
}

namespace {

void SetVendor(HostinfoCpuidLeaves *leaves, uint32 maxLeaf, const char vendor[13])
{
    leaves->leaf0[0] = maxLeaf;
    memcpy(&leaves->leaf0[1], vendor, 4);
    memcpy(&leaves->leaf0[3], vendor + 4, 4);
    memcpy(&leaves->leaf0[2], vendor + 8, 4);
}

}  // namespace

TEST(Hostinfo, CpuTopologyFromCpuidLeaves)
{
    struct {
        const char *name;
        const char *vendorText;
        uint32 maxLeaf;
        uint32 leaf1Eax, leaf1Ebx, leaf1Edx;
        uint32 leaf4Eax;
        uint32 maxExtLeaf, ext8Ecx;
        uint32 numLogCPUs;
        uint32 vendor, numPhysCPUs, numCores;
    } cases[] = {
        // 16 logical processors per package, leaf 4 reports 8 cores: 2 threads per core.
        {"Intel HT", "GenuineIntel", 0xB, 0x000106A5, 16u << 16, 1u << 28, 7u << 26, 0x80000008, 0,
         16, CPUID_VENDOR_INTEL, 1, 8},
        {"Intel HT two packages", "GenuineIntel", 0xB, 0x000106A5, 16u << 16, 1u << 28, 7u << 26,
         0x80000008, 0, 32, CPUID_VENDOR_INTEL, 2, 16},
        {"Intel HT old leaves", "GenuineIntel", 3, 0x00000F29, 2u << 16, 1u << 28, 0, 0, 0, 4,
         CPUID_VENDOR_INTEL, 2, 2},
        {"Intel without HT", "GenuineIntel", 0xB, 0x000006F6, 0, 0, 0, 0, 0, 4, CPUID_VENDOR_INTEL,
         4, 4},
        // Family 0xF plus extended family 1 is 0x10.
        {"AMD family 10h", "AuthenticAMD", 5, 0x00100F42, 0, 0, 0, 0x80000008, 3, 8,
         CPUID_VENDOR_AMD, 2, 8},
        {"AMD without leaf 0x80000008", "AuthenticAMD", 5, 0x00100F42, 0, 0, 0, 0x80000007, 3, 8,
         CPUID_VENDOR_AMD, 8, 8},
        {"AMD family 17h", "AuthenticAMD", 0xD, 0x00800F12, 0, 0, 0, 0x80000020, 15, 16,
         CPUID_VENDOR_AMD, 16, 16},
        {"other vendor", "CentaurHauls", 1, 0x000006A9, 0, 0, 0, 0, 0, 2, CPUID_VENDOR_UNKNOWN, 2,
         2},
    };
    for (const auto &c : cases) {
        HostinfoCpuidLeaves leaves = {};
        SetVendor(&leaves, c.maxLeaf, c.vendorText);
        leaves.leaf1[0] = c.leaf1Eax;
        leaves.leaf1[1] = c.leaf1Ebx;
        leaves.leaf1[2] = 0x12345678;
        leaves.leaf1[3] = c.leaf1Edx;
        leaves.leaf4[0] = c.leaf4Eax;
        leaves.ext0[0] = c.maxExtLeaf;
        leaves.ext8[2] = c.ext8Ecx;
        HostinfoCpuRecord record = {};
        ASSERT_TRUE(HostinfoCpuRecordFromLeaves(&leaves, c.numLogCPUs, &record)) << c.name;
        EXPECT_EQ(record.vendor, c.vendor) << c.name;
        EXPECT_EQ(record.numPhysCPUs, c.numPhysCPUs) << c.name;
        EXPECT_EQ(record.numCores, c.numCores) << c.name;
        EXPECT_EQ(record.numLogCPUs, c.numLogCPUs) << c.name;
        EXPECT_EQ(record.version, c.leaf1Eax) << c.name;
        EXPECT_EQ(record.family, (c.leaf1Eax >> 8) & 0xF) << c.name;
        EXPECT_EQ(record.model, (c.leaf1Eax >> 4) & 0xF) << c.name;
        EXPECT_EQ(record.stepping, c.leaf1Eax & 0xF) << c.name;
        EXPECT_EQ(record.features, c.leaf1Edx) << c.name;
        EXPECT_EQ(record.extFeatures, 0x12345678u) << c.name;
    }
}

TEST(Hostinfo, CpuTopologyFailuresAndBumps)
{
    HostinfoCpuidLeaves leaves = {};
    HostinfoCpuRecord record = {};
    {
        LogCapture log;
        EXPECT_FALSE(HostinfoCpuRecordFromLeaves(&leaves, 4, &record));
        EXPECT_TRUE(log.contains("HOSTINFO: No CPUID information available.\n"));
    }
    SetVendor(&leaves, 0xB, "GenuineIntel");
    {
        LogCapture log;
        EXPECT_FALSE(HostinfoCpuRecordFromLeaves(&leaves, (uint32)-1, &record));
        EXPECT_TRUE(log.contains("HOSTINFO: Failed to get logical CPU count.\n"));
    }
    // Fewer logical processors than one package claims: both counts are raised to 1.
    leaves.leaf1[1] = 16u << 16;
    leaves.leaf1[3] = 1u << 28;
    leaves.leaf4[0] = 7u << 26;
    {
        LogCapture log;
        ASSERT_TRUE(HostinfoCpuRecordFromLeaves(&leaves, 1, &record));
        EXPECT_EQ(record.numPhysCPUs, 1u);
        EXPECT_EQ(record.numCores, 1u);
        EXPECT_TRUE(log.contains("HOSTINFO: numPhysCPUs is 0, bumping to 1.\n"));
        EXPECT_TRUE(log.contains("HOSTINFO: numCores is 0, bumping to 1.\n"));
    }
}

TEST(Hostinfo, CpuidOfThisMachine)
{
    std::string vendor = CommandOutput("grep -m1 '^vendor_id' /proc/cpuinfo | sed 's/.*: //'");
    if (vendor.empty()) {
        GTEST_SKIP() << "no x86 processor";
    }
    HostinfoCpuRecord record = {};
    ASSERT_TRUE(Hostinfo_GetCpuid(&record));
    uint32 expectedVendor = vendor == "GenuineIntel"   ? CPUID_VENDOR_INTEL
                            : vendor == "AuthenticAMD" ? CPUID_VENDOR_AMD
                                                       : CPUID_VENDOR_UNKNOWN;
    EXPECT_EQ(record.vendor, expectedVendor);
    EXPECT_EQ(record.numLogCPUs, Hostinfo_NumCPUs());
    // The record keeps the base family, which reads 15 for every extended family.
    uint32 family =
        (uint32)std::stoul(CommandOutput("grep -m1 '^cpu family' /proc/cpuinfo | sed 's/.*: //'"));
    EXPECT_EQ(record.family, std::min(family, 15u));
    EXPECT_EQ(record.stepping,
              std::stoul(CommandOutput("grep -m1 '^stepping' /proc/cpuinfo | sed 's/.*: //'")));
}

TEST(Hostinfo, CpuDescriptionAndSpeed)
{
    std::string model = CommandOutput("grep -m1 '^model name' /proc/cpuinfo | sed 's/.*: //'");
    char *description = Hostinfo_GetCpuDescription(0);
    if (model.empty()) {
        EXPECT_EQ(description, nullptr);
    } else {
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(std::string(description), model);
    }
    free(description);

    std::string maxKHz =
        CommandOutput("cat /sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq 2>/dev/null");
    std::string mhzLine = CommandOutput("grep -m1 '^cpu MHz' /proc/cpuinfo | sed 's/.*: //'");
    uint32 mHz = 0;
    if (maxKHz.empty() && mhzLine.empty()) {
        EXPECT_FALSE(Hostinfo_GetRatedCpuMhz(0, &mHz));
        return;
    }
    ASSERT_TRUE(Hostinfo_GetRatedCpuMhz(0, &mHz));
    EXPECT_EQ(mHz, !maxKHz.empty() ? std::stoul(maxKHz) / 1000 : (uint32)std::stod(mhzLine));
}

TEST(Hostinfo, HypervisorSignature)
{
    uint32 *signature = Hostinfo_GetHypervisorSignature();
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(signature[3], 0u);
    std::string flags = CommandOutput("grep -m1 '^flags' /proc/cpuinfo");
    if (flags.find(" hypervisor") != std::string::npos) {
        EXPECT_NE(signature[0], 0u);
    }
    free(signature);
    EXPECT_FALSE(Hostinfo_TouchBackDoor());
    EXPECT_FALSE(Hostinfo_TouchOtherHypervisor());
}

/*
 * Memory, timers and load.
 */

TEST(Hostinfo, MemoryMatchesProcMeminfo)
{
    uint64 totalKB = std::stoull(CommandOutput("awk '/^MemTotal:/ {print $2}' /proc/meminfo"));
    uint64 freeKB = std::stoull(CommandOutput("awk '/^MemFree:/ {print $2}' /proc/meminfo"));
    unsigned int minSize, maxSize, currentSize;
    ASSERT_TRUE(Hostinfo_GetMemoryInfoInPages(&minSize, &maxSize, &currentSize));
    EXPECT_EQ(minSize, 128u);
    EXPECT_EQ(maxSize, totalKB / 4);
    // Free memory moves while the test runs.
    EXPECT_NEAR((double)currentSize, (double)(freeKB / 4), std::max(freeKB / 4 / 5.0, 16384.0));
    EXPECT_LE(currentSize, maxSize);
}

TEST(Hostinfo, SystemTimerIsMonotonicMicroseconds)
{
    VmTimeType before = Hostinfo_SystemTimerUS();
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    VmTimeType raw = Hostinfo_RawSystemTimerUS();
    VmTimeType upTime = Hostinfo_SystemUpTime();
    EXPECT_GE(raw - before, 20000);
    EXPECT_LT(raw - before, 2000000);
    EXPECT_GE(upTime, raw);
    EXPECT_LT(upTime - raw, 1000000);
}

TEST(Hostinfo, TimeOfDayIsWallClockMicroseconds)
{
    time_t before = time(nullptr);
    VmTimeType now;
    Hostinfo_GetTimeOfDay(&now);
    time_t after = time(nullptr);
    EXPECT_GE(now / 1000000, (VmTimeType)before);
    EXPECT_LE(now / 1000000, (VmTimeType)after);
}

TEST(Hostinfo, LoadAverageMatchesProcLoadavg)
{
    double expected = std::stod(CommandOutput("cut -d' ' -f1 /proc/loadavg"));
    uint32 avg = 0;
    ASSERT_TRUE(Hostinfo_GetLoadAverage(&avg));
    EXPECT_NEAR((double)avg, expected * 100, 100);

    LogCapture log;
    Hostinfo_LogLoadAverage();
    double one, five, fifteen;
    EXPECT_EQ(sscanf(log.text().c_str(), "LOADAVG: %lf %lf %lf\n", &one, &five, &fifteen), 3)
        << log.text();
}

TEST(Hostinfo, MemUsageLogsProcSelfStatm)
{
    LogCapture log;
    Hostinfo_LogMemUsage();
    int fields[7];
    ASSERT_EQ(sscanf(log.text().c_str(),
                     "RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n", &fields[0],
                     &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6]),
              7)
        << log.text();
    EXPECT_GT(fields[0], 0);
    EXPECT_GT(fields[1], 0);
}

/*
 * User and executable.
 */

TEST(Hostinfo, UserMatchesId)
{
    Unicode user = Hostinfo_GetUser();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(std::string(user), CommandOutput("id -un"));
    free(user);

    int status = ombrix::test::RunUnprivileged([] {
        Unicode name = Hostinfo_GetUser();
        bool ok = name != NULL && CommandOutput("id -un") == name;
        free(name);
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Hostinfo, ModulePathIsTheRunningExecutable)
{
    std::string expected = CommandOutput("readlink /proc/" + std::to_string(getpid()) + "/exe");
    for (uint32 priv : {0u, 1u}) {
        char *path = Hostinfo_GetModulePath(priv);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), expected);
        free(path);
    }
    LogCapture log;
    EXPECT_EQ(Hostinfo_GetModulePath(2), nullptr);
    EXPECT_TRUE(log.contains("Hostinfo_GetModulePath: invalid privilege parameter\n"));
}
