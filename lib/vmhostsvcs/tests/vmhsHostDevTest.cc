#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hostDeviceInfo.h"
#include "logCapture.h"
#include "preference.h"
#include "vmhsFixture.h"
#include "vmhsHostDev.h"

namespace {

using ombrix::test::CommandOutput;
using ombrix::test::LogCapture;

class VMHSHostDevTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED); }

    // The values of leaf under each element of the array whose parent is parent.
    std::vector<std::string> Column(const std::string &parent, const std::string &leaf)
    {
        std::vector<std::string> values;
        for (const std::string &e : VmhsHostDevElementsInOrder(ctx, parent)) {
            values.push_back(Get(e + leaf));
        }
        return values;
    }
    std::vector<std::string> Devices(const std::string &leaf)
    {
        return Column(hostRoot + "dev/", leaf);
    }
    void Set(const std::string &path, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
    }
};

HostDeviceInfo *Node(const char *name, const char *path, uint32 flags = 0,
                     HostDeviceInfo *next = NULL)
{
    HostDeviceInfo *node = HostDeviceInfo_New(name, path, next);
    node->flags = flags;
    return node;
}

TEST_F(VMHSHostDevTest, VirtualAdaptersAreNumberedWithOneHostOnlyAndOneNat)
{
    std::string ziriz = hostRoot + "zirizState/val/ziriz/";
    std::vector<std::string> elements = VmhsHostDevElementsInOrder(ctx, ziriz);
    ASSERT_EQ(10u, elements.size());
    for (int n = 0; n < 10; n++) {
        const std::string &e = elements[n];
        EXPECT_EQ("1", Get(e + "present"));
        EXPECT_EQ(std::to_string(n), Get(e + "vnet"));
        EXPECT_EQ("/dev/ziriz" + std::to_string(n), Get(e + "name"));
        EXPECT_EQ(n == 1 ? "1" : "0", Get(e + "adapter/present")) << n;
        EXPECT_EQ(n == 8 ? "1" : "0", Get(e + "nat/present")) << n;
    }
    EXPECT_EQ("start", Get(hostRoot + "zirizState/val/services/nat"));
}

TEST(VMHSHostDevNicName, TheNameIsTheTrimmedTextBeforeTheColonWhenItBeginsWithEth)
{
    const struct {
        const char *line;
        const char *name;  // NULL: no interface
    } cases[] = {
        {"  eth0: 1565 2680 0 0 0 0 0 0 1565 2680 0 0 0 0 0 0", "eth0"},
        {"eth1:1 2 3", "eth1"},
        {" eth2 : 0 0", "eth2"},
        {"veth1234: 0 0", NULL},
        {"    lo: 1 2 3", NULL},
        {"enp3s0: 1 2", NULL},
        {" face |bytes    packets errs drop fifo frame", NULL},
        {"  eth3 no colon", NULL},
        {"", NULL},
        {":", NULL},
        {"  : eth4", NULL},
    };
    for (const auto &c : cases) {
        std::string name;
        bool found = VmhsHostDevNicName(c.line, &name);
        EXPECT_EQ(c.name != NULL, found) << c.line;
        if (c.name != NULL && found) {
            EXPECT_EQ(c.name, name) << c.line;
        }
    }
}

// The physical interfaces published from the host's own /proc/net/dev are those of
// `ip -o link` whose name begins with "eth".
TEST_F(VMHSHostDevTest, PhysicalInterfacesMatchTheHostsLinkList)
{
    std::string links = CommandOutput("ip -o link 2>/dev/null");
    if (links.empty()) {
        GTEST_SKIP() << "ip -o link gives nothing here";
    }
    std::vector<std::string> expected;
    std::istringstream in(links);
    for (std::string line; std::getline(in, line);) {
        // "4: eth0@if12: <...>": the name runs from after "N: " to the ":" or "@".
        size_t begin = line.find(": ");
        if (begin == std::string::npos) {
            continue;
        }
        std::string name = line.substr(begin + 2);
        name = name.substr(0, name.find_first_of(":@"));
        if (name.compare(0, 3, "eth") == 0) {
            expected.push_back(name);
        }
    }
    std::string nics = hostRoot + "zirizState/val/nic/";
    std::vector<std::string> names = Column(nics, "name");
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
    for (const std::string &type : Column(nics, "type")) {
        EXPECT_EQ("physical", type);
    }
    EXPECT_EQ(std::to_string(expected.size()), Get(hostRoot + "info/nic/nicHardwareCount"));
}

TEST_F(VMHSHostDevTest, AMissingInterfaceListIsNoFailure)
{
    LogCapture log;
    ASSERT_EQ(DUDO_S_OK, VmhsHostDevPopulateZirizStateNicFrom(ctx, hostRoot.c_str(),
                                                              "/nonexistent/net/dev"));
    EXPECT_TRUE(log.contains("Warning: Could not open /nonexistent/net/dev"));
}

// The count follows the list through its watcher and counts only "physical" interfaces.
TEST_F(VMHSHostDevTest, TheHardwareCountFollowsThePhysicalInterfaces)
{
    std::string nics = hostRoot + "zirizState/val/nic/";
    for (const std::string &e : VMHSListElements(ctx, nics)) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, e.c_str()));
    }
    ASSERT_TRUE(RunUntil([&] { return Get(hostRoot + "info/nic/nicHardwareCount") == "0"; }));
    const struct {
        const char *name, *type;
    } added[] = {{"eth7", "physical"}, {"vnet0", "virtual"}, {"eth8", "physical"}};
    for (const auto &a : added) {
        char rel[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (nics + "#").c_str(), rel));
        char abs[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
        Set(std::string(abs) + "name", a.name);
        Set(std::string(abs) + "type", a.type);
    }
    EXPECT_TRUE(RunUntil([&] { return Get(hostRoot + "info/nic/nicHardwareCount") == "2"; }))
        << Get(hostRoot + "info/nic/nicHardwareCount");
}

TEST_F(VMHSHostDevTest, DevicesGetTheirClassNodes)
{
    size_t before = Devices("name").size();
    HostDeviceInfo *cdroms = Node("cd-ide", "/dev/sr0", 0, Node("cd-scsi", "/dev/sr1", 1));
    ASSERT_EQ(DUDO_S_OK, VmhsHostDevAddCDROMs(ctx, hostRoot.c_str(), cdroms));
    HostDeviceInfo *scsi = Node("tape", "/dev/sg3", 1);
    scsi->longName = strdup("Tape drive 3");
    ASSERT_EQ(DUDO_S_OK, VmhsHostDevAddSCSIs(ctx, hostRoot.c_str(), scsi));
    HostDeviceInfo *disk = Node("disk0", "/dev/sda");
    ASSERT_EQ(DUDO_S_OK, VmhsHostDevAddDisks(ctx, hostRoot.c_str(), disk));
    HostDeviceInfo *floppy = Node("fd0", "/dev/fd0");
    ASSERT_EQ(DUDO_S_OK, VmhsHostDevAddFloppies(ctx, hostRoot.c_str(), floppy));
    HostDeviceInfo *serial = Node("ttyS0", "/dev/ttyS0");
    ASSERT_EQ(DUDO_S_OK, VmhsHostDevAddSerialPorts(ctx, hostRoot.c_str(), serial));
    for (HostDeviceInfo *list : {cdroms, scsi, disk, floppy, serial}) {
        HostDeviceInfo_FreeList(list);
    }

    std::vector<std::string> elements = VmhsHostDevElementsInOrder(ctx, hostRoot + "dev/");
    ASSERT_EQ(before + 6, elements.size());
    const struct {
        const char *name, *path, *cls, *subclass;
    } expected[] = {
        {"cd-ide", "/dev/sr0", "ideDev", "cdrom"},   {"cd-scsi", "/dev/sr1", "scsiDev", "cdrom"},
        {"tape", "/dev/sg3", "scsiDev", "generic"},  {"disk0", "/dev/sda", "ideDev", "disk"},
        {"fd0", "/dev/fd0", "floppy", NULL},         {"ttyS0", "/dev/ttyS0", "serial", NULL},
    };
    for (size_t i = 0; i < 6; i++) {
        const std::string &e = elements[before + i];
        EXPECT_EQ(expected[i].name, Get(e + "name"));
        EXPECT_EQ(expected[i].path, Get(e + "path"));
        EXPECT_EQ(expected[i].cls, Get(e + "class"));
        if (expected[i].subclass != NULL) {
            EXPECT_EQ(expected[i].subclass,
                      Get(e + "class/" + expected[i].cls + "/subclass")) << expected[i].name;
        }
    }
    EXPECT_EQ("Tape drive 3",
              Get(elements[before + 2] + "class/scsiDev/subclass/generic/longName"));
}

TEST_F(VMHSHostDevTest, ARemovalTakesOnlyTheFirstMatch)
{
    VmhsHostDevWatcher *watcher = NULL;
    ASSERT_EQ(DUDO_S_OK, VmhsHostDev_CreateWatcher(ctx, hostRoot.c_str(), &watcher));
    watcher->cdromAdd(watcher, Node("Drive", "/dev/sr0"));
    watcher->cdromAdd(watcher, Node("drive", "/dev/sr0"));
    watcher->floppyAdd(watcher, Node("Drive", "/dev/fd0"));
    size_t before = Devices("name").size();

    watcher->cdromRemove(watcher, Node("DRIVE", "/dev/SR0"));
    std::vector<std::string> names = Devices("name");
    ASSERT_EQ(before - 1, names.size());
    EXPECT_EQ("drive", names[names.size() - 2]);  // the second CD-ROM stays
    EXPECT_EQ("Drive", names.back());             // and so does the floppy

    // A SCSI-marked removal looks for a "scsiDev" element and finds none.
    watcher->cdromRemove(watcher, Node("drive", "/dev/sr0", 1));
    EXPECT_EQ(before - 1, Devices("name").size());
    watcher->floppyRemove(watcher, Node("Drive", "/dev/fd0"));
    EXPECT_EQ(before - 2, Devices("name").size());
    VmhsHostDev_DestroyWatcher(watcher);
}

TEST_F(VMHSHostDevTest, SkippedProbingStillPublishesTheNetwork)
{
    Preference_IDontWantPoll();
    Preference_Init();
    Preference_SetFromString("scsi.skipProbing=TRUE", TRUE);
    std::string ziriz = hostRoot + "zirizState/val/ziriz/";
    size_t before = VMHSListElements(ctx, ziriz).size();
    LogCapture log;
    EXPECT_EQ(DUDO_S_OK, VMHS_PopulateHostDevices(state));
    EXPECT_TRUE(log.contains("scsi.skipProbing = TRUE. Skipping scsi device probing."));
    EXPECT_EQ(before + 10, VMHSListElements(ctx, ziriz).size());
    Preference_Exit();
}

// A VM's configured devices, written as the configuration reader would.
class VMHSAutodetectTest : public VMHSHostDevTest {
protected:
    const std::string vmRoot = "/vm/#0123456789abcdef/";

    void SetUp() override
    {
        VMHSHostDevTest::SetUp();
        Preference_IDontWantPoll();
        Preference_Init();
        // Host CD-ROMs in tree order cd0, cd1, cd2; sound devices snd0, snd1.
        HostDeviceInfo *cdroms =
            Node("cd0", "/dev/cd0", 0, Node("cd1", "/dev/cd1", 0, Node("cd2", "/dev/cd2")));
        ASSERT_EQ(DUDO_S_OK, VmhsHostDevAddCDROMs(ctx, hostRoot.c_str(), cdroms));
        HostDeviceInfo_FreeList(cdroms);
        for (const char *snd : {"snd0", "snd1"}) {
            char rel[DUDO_PATH_BUF_SIZE], abs[DUDO_PATH_BUF_SIZE];
            ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, (hostRoot + "dev/#").c_str(), rel));
            ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
            Set(std::string(abs) + "name", snd);
            Set(std::string(abs) + "path", snd);
            Set(std::string(abs) + "class", "audio");
        }
    }
    void TearDown() override
    {
        Preference_Exit();
        VMHSHostDevTest::TearDown();
    }
    std::string Dev(const std::string &key) { return vmRoot + "rux/cfgState/val/dev/#_" + key + "/"; }
    void CDROM(const std::string &key, bool present, bool autodetect, const char *hostdev = "")
    {
        std::string d = Dev(key);
        Set(d + "present", present ? "1" : "0");
        Set(d + "key", key);
        Set(d + "class", "ideDev");
        Set(d + "class/ideDev/subclass", "cdrom");
        Set(d + "class/ideDev/subclass/cdrom/hostif", "device");
        std::string device = d + "class/ideDev/subclass/cdrom/hostif/device/";
        Set(device + "autodetect", autodetect ? "1" : "0");
        Set(device + "hostdev", hostdev);
    }
    void Sound(const std::string &key)
    {
        std::string d = Dev(key);
        Set(d + "present", "1");
        Set(d + "key", key);
        Set(d + "class", "audio");
        Set(d + "class/audio/emulation", "es1371");
    }
    std::string Backing(const std::string &key)
    {
        return Get(vmRoot + "rux/autodetect/#_" + key + "/hostdev");
    }
    DudoRet Resolve()
    {
        return VMHSVMResolveAutodetectDeviceBackings(ctx, hostRoot.c_str(), vmRoot.c_str());
    }
};

TEST_F(VMHSAutodetectTest, PreferencesCountPerClassAndUsedDevicesAreStruck)
{
    Preference_SetFromString("defaultDevice.cdrom1=/dev/cd0", TRUE);
    CDROM("ide0_0", true, true);   // counter 0: unset, so the first free host drive
    CDROM("ide0_1", true, true);   // counter 1: the preference
    CDROM("ide1_0", true, false, "/DEV/CD1");  // fixed: cd1 is used
    CDROM("ide1_1", false, true);  // not present: ignored entirely
    ASSERT_EQ(DUDO_S_OK, Resolve());
    EXPECT_EQ("/dev/cd0", Backing("ide0_1"));
    EXPECT_EQ("/dev/cd2", Backing("ide0_0"));
    EXPECT_EQ("", Backing("ide1_0"));
    EXPECT_EQ("", Backing("ide1_1"));
}

TEST_F(VMHSAutodetectTest, PendingDevicesFollowTheVMsOrderUntilNoneIsLeft)
{
    CDROM("ide0_0", true, true);
    CDROM("ide0_1", true, true);
    CDROM("ide1_0", true, true);
    CDROM("ide1_1", true, true);
    Sound("sound");
    ASSERT_EQ(DUDO_S_OK, Resolve());
    // The host lists run against the host tree: drives are taken from its end, sound from
    // its start.
    EXPECT_EQ("/dev/cd2", Backing("ide0_0"));
    EXPECT_EQ("/dev/cd1", Backing("ide0_1"));
    EXPECT_EQ("/dev/cd0", Backing("ide1_0"));
    EXPECT_EQ("", Backing("ide1_1"));
    EXPECT_EQ("snd0", Backing("sound"));
}

}  // namespace
