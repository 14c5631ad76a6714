// Host information read from the tree the host services publish.
#include <functional>

#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "logCapture.h"

namespace {

class CuiHostInfoTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        info = Local()->GetHostInfo();
    }
    int Int(const std::string &rel) { return std::stoi(Get(hostRoot + rel)); }
    bool Flag(const std::string &rel) { return Get(hostRoot + rel) == "1"; }
    // A host device element as the host services write one.
    void AddDevice(const std::string &cls, const std::string &subclass, const std::string &name,
                   const std::string &path)
    {
        std::string dev = NewElement(hostRoot, "dev/#");
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        Dudo_Set(ctx, (dev + "class").c_str(), cls.c_str());
        if (!subclass.empty()) {
            Dudo_Set(ctx, (dev + "class/" + cls + "/subclass").c_str(), subclass.c_str());
        }
        Dudo_Set(ctx, (dev + "name").c_str(), name.c_str());
        Dudo_Set(ctx, (dev + "path").c_str(), path.c_str());
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
    // Drops the devices the host services found, so that a case sees only its own.
    void ClearDevices() { Dudo_Unset(ctx, (hostRoot + "dev").c_str()); }
    cui::HostInfo *info = nullptr;
};

TEST_F(CuiHostInfoTest, GettersGiveThePublishedTree)
{
    EXPECT_EQ(Get(hostRoot + "info/hostname"), info->GetHostName().c_str());
    EXPECT_EQ(Get(hostRoot + "setup/product/name"), info->GetProductName().c_str());
    EXPECT_EQ(Get(hostRoot + "setup/product/versionString"), info->GetProductVersion(true).c_str());
    EXPECT_EQ(Get(hostRoot + "setup/product/versionDotted"),
              info->GetProductVersion(false).c_str());
    EXPECT_EQ(Get(hostRoot + "info/os/version/string"), info->GetOSVersion().c_str());
    EXPECT_EQ(cui::HostInfo::OS_POSIX, info->GetOSType());
    EXPECT_EQ(unsigned(Int("setup/product/uiVersion")), info->GetUIVersion());
    EXPECT_EQ(Int("info/physCpuNum"), info->GetPhysCPUCount());
    EXPECT_EQ(Int("info/cpuNum"), info->GetCPUCount());
    EXPECT_EQ(Int("info/logCpuNum"), info->GetLogicalCPUCount());
    EXPECT_EQ(Int("info/memory/sizeMb"), info->GetMemorySize());
    EXPECT_EQ(Flag("info/supports64Bit"), info->Supports64Bit());
    EXPECT_TRUE(info->IsDUDOHost());
    EXPECT_EQ("/host2/#_client/", info->GetDUDOPath());
    int minMb, maxMb, defaultMb, hostLimitMb, vmLimitMb;
    info->GetMemoryLimits(&minMb, &maxMb, &defaultMb, &hostLimitMb, &vmLimitMb);
    EXPECT_EQ(Int("cfgLimits/allVMMemoryLimit/minMb"), minMb);
    EXPECT_EQ(Int("cfgLimits/allVMMemoryLimit/maxMb"), maxMb);
    EXPECT_EQ(Int("cfgLimits/allVMMemoryLimit/defaultMb"), defaultMb);
    EXPECT_EQ(Int("cfgLimits/allVMMemoryLimit/hostLimitMb"), hostLimitMb);
    EXPECT_EQ(Int("cfgLimits/perVMMemoryLimit/vmLimitMb"), vmLimitMb);
    EXPECT_EQ(Int("cfgLimits/dev/ideDev/maxPerCtlr"), info->GetMaxDevicesPerController(5));
    EXPECT_EQ(Int("cfgLimits/dev/scsiDev/maxPerCtlr"), info->GetMaxDevicesPerController(6));
}

TEST_F(CuiHostInfoTest, DeviceLimitsAndFlagsReadTheirKeys)
{
    const struct {
        int type;
        const char *key;
    } limits[] = {{5, "ideDev/maxCtlr"}, {6, "scsiDev/maxCtlr"}, {7, "floppy/max"},
                  {8, "nic/max"},        {9, "serial/max"},      {10, "parallel/max"},
                  {11, "usbCtlr/max"},   {12, "audio/max"},      {15, "vmciCtlr/max"}};
    for (const auto &c : limits) {
        EXPECT_EQ(Int(std::string("cfgLimits/dev/") + c.key), info->GetMaxDevices(c.type)) << c.key;
    }
    EXPECT_EQ(20, info->GetMaxDevices(18));

    using Getter = bool (cui::HostInfo::*)();
    const struct {
        Getter get;
        const char *key;
    } flags[] = {
        {&cui::HostInfo::CanEditSettings, "editSettings"},
        {&cui::HostInfo::CanCreateVM, "newVM"},
        {&cui::HostInfo::CanUnregisterVM, "unregisterVM"},
        {&cui::HostInfo::CanRegisterVM, "registerVM"},
        {&cui::HostInfo::CanDeleteVM, "deleteVM"},
        {&cui::HostInfo::CanSnapshot, "snapshot"},
        {&cui::HostInfo::CanShareFolders, "sharedFolders"},
        {&cui::HostInfo::CanUseRemoteCDROM, "remoteCDROM"},
        {&cui::HostInfo::GetDefaultCDROMRaw, "defaultCDROMRaw"},
        {&cui::HostInfo::CanEditVMPrivateAccess, "editVMPrivateAccess"},
        {&cui::HostInfo::CanEditVMRunAsUser, "editVMRunAsUser"},
        {&cui::HostInfo::CanEditVMStartupShutdown, "editVMStartupShutdown"},
        {&cui::HostInfo::GetPreTrestle4Disks, "preTRQ4Disks"},
        {&cui::HostInfo::GetNetworkName, "networkName"},
    };
    // Each flag flipped alone shows in its own getter only.
    for (const auto &c : flags) {
        std::string key = std::string("remoteCaps/") + c.key;
        bool published = Flag(key);
        EXPECT_EQ(published, (info->*c.get)()) << c.key;
        SetHostNode(key, published ? "0" : "1");
        EXPECT_EQ(!published, (info->*c.get)()) << c.key;
        SetHostNode(key, published ? "1" : "0");
    }
}

TEST_F(CuiHostInfoTest, ProductTypesAndDefaultConfigVersions)
{
    const struct {
        const char *text;
        int type;
    } products[] = {{"trestle", 0}, {"hollin-server", 1}, {"tarn-server", 2}, {"", 0}};
    for (const auto &c : products) {
        Dudo_Set(ctx, (hostRoot + "setup/product/type").c_str(), c.text);
        if (Get(hostRoot + "setup/product/type") == c.text) {
            EXPECT_EQ(c.type, info->GetProductType()) << c.text;
        }
    }
    const struct {
        const char *uiVersion;
        bool legacy;
        int config, hw;
    } versions[] = {{"6", false, 8, 7},
                    {"6", true, 7, 3},
                    {"5", false, 7, 3},
                    {"5", true, 7, 3},
                    {"7", true, 8, 7}};
    for (const auto &c : versions) {
        SetHostNode("setup/product/uiVersion", c.uiVersion);
        int config = 0, hw = 0;
        EXPECT_EQ(c.hw, info->GetDefaultConfigVersion(&config, &hw, c.legacy)) << c.uiVersion;
        EXPECT_EQ(c.config, config) << c.uiVersion << c.legacy;
        EXPECT_EQ(c.hw, hw) << c.uiVersion << c.legacy;
        EXPECT_EQ(c.hw, info->GetDefaultConfigVersion(nullptr, nullptr, c.legacy));
    }
}

TEST_F(CuiHostInfoTest, DevicesByTypeInTreeOrder)
{
    ClearDevices();
    AddDevice("scsiDev", "cdrom", "Optical", "/dev/sr0");
    AddDevice("ideDev", "disk", "Disk A", "/dev/hda");
    AddDevice("floppy", "", "Floppy", "/dev/fd0");
    AddDevice("scsiDev", "disk", "Disk B", "/dev/sdb");
    using List = cui::HostInfo::DeviceList;
    EXPECT_EQ((List{{"Disk A", "/dev/hda"}, {"Disk B", "/dev/sdb"}}), info->GetHostDevices(16));
    EXPECT_EQ((List{{"Optical", "/dev/sr0"}}), info->GetHostDevices(17));
    EXPECT_EQ((List{{"Floppy", "/dev/fd0"}}), info->GetHostDevices(7));
    EXPECT_EQ((List{}), info->GetHostDevices(8));
    EXPECT_EQ(
        (List{
            {"", "/dev/mouse"}, {"", "/dev/input/mice"}, {"", "/dev/psaux"}, {"", "/dev/psmouse"}}),
        info->GetHostDevices(14));
}

TEST_F(CuiHostInfoTest, DiskTypeFromTheTreeThenFromThePath)
{
    ClearDevices();
    AddDevice("floppy", "", "Odd", "/dev/sdz");
    AddDevice("ideDev", "disk", "Disk", "/dev/sdz");
    AddDevice("scsiDev", "disk", "Disk", "/dev/hdq");
    const struct {
        const char *path;
        int type;
        bool warns;
    } cases[] = {
        {"/dev/sdz", 0, false},  // a floppy with the path is passed over
        {"/dev/hdq", 1, false},  // the tree wins over the name
        {"/dev/sda", 1, false},    {"/dev/hdb", 0, false},
        {"/dev/nvme0n1", 0, true}, {"/dev/s", 0, true},
    };
    for (const auto &c : cases) {
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.type, info->GetDiskType(c.path)) << c.path;
        EXPECT_EQ(c.warns, log.contains("Unable to determine bus type for host device")) << c.path;
    }
}

TEST_F(CuiHostInfoTest, ChangesBelowDevicesAreAnnounced)
{
    int changes = 0;
    info->devicesChanged.connect([&] { changes++; });
    AddDevice("ideDev", "cdrom", "Optical", "/dev/hdc");
    ASSERT_TRUE(RunUntil([&] { return changes > 0; }));
    const std::vector<std::function<void()>> edits = {
        [&] { Dudo_Set(ctx, (hostRoot + "dev/#0/name").c_str(), "Renamed"); },
        [&] { ClearDevices(); },
    };
    for (const auto &edit : edits) {
        int before = changes;
        edit();
        EXPECT_TRUE(RunUntil([&] { return changes > before; }));
    }
}

TEST_F(CuiHostInfoTest, RawSupportAndHostPathCommands)
{
    ClearDevices();
    AddDevice("ideDev", "cdrom", "CDROM0", "/dev/hdc");
    bool raw = false, rawDone = false;
    std::string abortText;
    bool aborted = false;
    auto abort = [&](bool, const cui::Error &e) {
        aborted = true;
        abortText = e.what();
    };
    info->GetRawSupport(
        "CDROM0", [&](bool r) { raw = r, rawDone = true; }, abort);
    ASSERT_TRUE(RunUntil([&] { return rawDone || aborted; }));
    EXPECT_TRUE(rawDone) << abortText;
    EXPECT_TRUE(raw);

    std::string device, hostPath;
    bool pathDone = false;
    info->GetHostPath("CDROM0", abort, [&](const utf::string &d, const utf::string &p) {
        device = d.c_str();
        hostPath = p.c_str();
        pathDone = true;
    });
    ASSERT_TRUE(RunUntil([&] { return pathDone || aborted; }));
    EXPECT_EQ("CDROM0", device);

    aborted = false;
    info->GetRawSupport(
        "", [&](bool) { rawDone = true; }, abort);
    rawDone = false;
    ASSERT_TRUE(RunUntil([&] { return rawDone || aborted; }));
    EXPECT_TRUE(aborted);
}

}  // namespace
