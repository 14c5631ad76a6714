// What a remote host's information back-end answers from its host system object.
#include <limits.h>

#include <string>

#include "cuiHostInfoQOR.h"
#include "cuiHostSettingsQOR.h"
#include "cuiRemoteHostFixture.h"
#include "gmorelError.h"
#include "gmorelProperty.h"
#include "logCapture.h"

namespace {

GObject *NewProduct(const char *line, const char *osType, const char *version = "1.2.3")
{
    return (GObject *)g_object_new(tessel_qor_about_info_get_type(), "productLineId", line,
                                   "osType", osType, "name", "Server Product", "version", version,
                                   "build", "456", nullptr);
}

// A host system carrying a configuration with that product (taken).
GObject *NewHostSystem(GObject *product)
{
    GObject *config = (GObject *)g_object_new(tessel_qor_host_config_info_get_type(), "product",
                                              product, nullptr);
    g_object_unref(product);
    GObject *system = (GObject *)g_object_new(tessel_qor_host_system_get_type(), "name",
                                              "server.example", "config", config, nullptr);
    g_object_unref(config);
    return system;
}

struct HostSystem {
    explicit HostSystem(GObject *product)
    {
        GObject *system = NewHostSystem(product);
        object = gmorel::Wrap(system);
        g_object_unref(system);
    }
    explicit HostSystem(const char *line = "tarn", const char *osType = "linux-x64")
        : HostSystem(NewProduct(line, osType))
    {
    }
    Glib::RefPtr<Glib::Object> object;
};

// The library's objects and wrappers set up as for a remote connection.
class CuiHostInfoQORTest : public CuiRemoteHostTest {};

TEST_F(CuiHostInfoQORTest, ProductLinesGiveProductTypes)
{
    const struct {
        const char *line;
        int type;
        bool logged;
    } cases[] = {
        {"tarn", 2, false}, {"hollin", 1, false}, {"trq", 0, false},
        {"Tarn", 0, true},  {"", 0, true},        {"hollin ", 0, true},
    };
    for (const auto &c : cases) {
        HostSystem system(c.line);
        cui::HostInfoQOR info(nullptr, system.object);
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.type, info.GetProductType()) << c.line;
        EXPECT_EQ(c.logged, log.text().find("unknown product line") != std::string::npos) << c.line;
    }
}

TEST_F(CuiHostInfoQORTest, OSTypesAndSixtyFourBitHosts)
{
    const struct {
        const char *osType;
        int type;
        bool is64;
    } cases[] = {
        {"quarlo-x64", 0, false}, {"quarlo-x86", 0, false}, {"win32-x64", 1, true},
        {"win32-x86", 1, false},  {"linux-x64", 0, true},   {"linux-x86", 0, false},
        {"solaris", 2, false},    {"Win32-x64", 2, false},
    };
    for (const auto &c : cases) {
        HostSystem system("tarn", c.osType);
        cui::HostInfoQOR info(nullptr, system.object);
        EXPECT_EQ(c.type, info.GetOSType()) << c.osType;
        EXPECT_EQ(c.is64, info.Supports64Bit()) << c.osType;
    }
}

TEST_F(CuiHostInfoQORTest, NamesAndVersionsFollowTheHostsConfiguration)
{
    HostSystem system;
    cui::HostInfoQOR info(nullptr, system.object);
    EXPECT_EQ("server.example", info.GetHostName());
    EXPECT_EQ("Server Product", info.GetProductName());
    EXPECT_EQ("1.2.3", info.GetProductVersion(false));
    EXPECT_EQ("1.2.3-456", info.GetProductVersion(true));

    // A new configuration with a new product description answers at once.
    GObject *product = NewProduct("hollin", "win32-x64", "2.0");
    g_object_set(product, "name", "Other Product", nullptr);
    GObject *config = (GObject *)g_object_new(tessel_qor_host_config_info_get_type(), "product",
                                              product, nullptr);
    g_object_unref(product);
    g_object_set(system.object->gobj(), "config", config, nullptr);
    g_object_unref(config);
    EXPECT_EQ("Other Product", info.GetProductName());
    EXPECT_EQ("2.0-456", info.GetProductVersion(true));
    EXPECT_EQ(1, info.GetProductType());
    EXPECT_EQ(1, info.GetOSType());
}

TEST_F(CuiHostInfoQORTest, HardwareFiguresAndMemoryRoundedDown)
{
    GObject *cpu = (GObject *)g_object_new(tessel_qor_host_cpu_info_get_type(), "numCpuPackages", 2,
                                           "numCpuCores", 8, "numCpuThreads", 16, nullptr);
    const struct {
        gint64 bytes;
        int mb;
    } cases[] = {
        {2048LL * 1048576 + 1048575, 2048},
        {2048LL * 1048576, 2048},
        {1048575, 0},
        {(gint64)1024 * 1024 * 1048576, 1048576},  // 1 TiB
        // A server's figure beyond what the model holds, or below zero.
        {(gint64)INT_MAX * 1048576 + 1048575, INT_MAX},
        {((gint64)1 << 51) + 12345, INT_MAX},
        {G_MAXINT64, INT_MAX},
        {-1, 0},
        {-3 * 1048576, 0},
        {G_MININT64, 0},
    };
    for (const auto &c : cases) {
        GObject *hardware = (GObject *)g_object_new(tessel_qor_host_hardware_info_get_type(),
                                                    "cpuInfo", cpu, "memorySize", c.bytes, nullptr);
        HostSystem system;
        g_object_set(system.object->gobj(), "hardware", hardware, nullptr);
        g_object_unref(hardware);
        cui::HostInfoQOR info(nullptr, system.object);
        EXPECT_EQ(c.mb, info.GetMemorySize()) << c.bytes;
        EXPECT_EQ(2, info.GetPhysCPUCount());
        EXPECT_EQ(8, info.GetCPUCount());
        EXPECT_EQ(16, info.GetLogicalCPUCount());
    }
    g_object_unref(cpu);
}

// No configuration, product, hardware or CPU description: zeros and empty texts.
TEST_F(CuiHostInfoQORTest, AbsentObjectsAnswerZerosAndEmptyTexts)
{
    GObject *bare = (GObject *)g_object_new(tessel_qor_host_system_get_type(), nullptr);
    cui::HostInfoQOR info(nullptr, gmorel::Wrap(bare));
    g_object_unref(bare);
    ombrix::test::LogCapture log;
    EXPECT_EQ("", info.GetHostName());
    EXPECT_EQ("", info.GetProductName());
    EXPECT_EQ("-", info.GetProductVersion(true));
    EXPECT_EQ(0, info.GetProductType());
    EXPECT_EQ(2, info.GetOSType());
    EXPECT_FALSE(info.Supports64Bit());
    EXPECT_EQ(0, info.GetMemorySize());
    EXPECT_EQ(0, info.GetPhysCPUCount());
    EXPECT_EQ(0, info.GetCPUCount());
    EXPECT_EQ(0, info.GetLogicalCPUCount());
    // Maxima start at 0 before Load.
    for (int type = cui::HostInfo::DEV_IDE; type <= cui::HostInfo::DEV_SVGA; type++) {
        EXPECT_EQ(0, info.GetMaxDevices(type)) << type;
    }
    EXPECT_EQ(0, info.GetMaxDevicesPerController(cui::HostInfo::DEV_IDE));
    EXPECT_EQ(20, info.GetMaxDevices(cui::HostInfo::DEV_USB));
}

TEST_F(CuiHostInfoQORTest, FixedAnswersOfARemoteHost)
{
    HostSystem system;
    cui::HostInfoQOR info(nullptr, system.object);
    const struct {
        const char *name;
        bool (cui::HostInfo::*query)();
        bool expected;
    } cases[] = {
        {"CanEditSettings", &cui::HostInfo::CanEditSettings, true},
        {"CanCreateVM", &cui::HostInfo::CanCreateVM, true},
        {"CanUnregisterVM", &cui::HostInfo::CanUnregisterVM, false},
        {"CanRegisterVM", &cui::HostInfo::CanRegisterVM, true},
        {"CanDeleteVM", &cui::HostInfo::CanDeleteVM, true},
        {"CanSnapshot", &cui::HostInfo::CanSnapshot, true},
        {"CanShareFolders", &cui::HostInfo::CanShareFolders, true},
        {"CanUseRemoteCDROM", &cui::HostInfo::CanUseRemoteCDROM, true},
        {"GetDefaultCDROMRaw", &cui::HostInfo::GetDefaultCDROMRaw, true},
        {"CanEditVMPrivateAccess", &cui::HostInfo::CanEditVMPrivateAccess, true},
        {"CanEditVMRunAsUser", &cui::HostInfo::CanEditVMRunAsUser, false},
        {"CanEditVMStartupShutdown", &cui::HostInfo::CanEditVMStartupShutdown, true},
        {"GetPreTrestle4Disks", &cui::HostInfo::GetPreTrestle4Disks, false},
        {"GetNetworkName", &cui::HostInfo::GetNetworkName, true},
        {"IsDUDOHost", &cui::HostInfo::IsDUDOHost, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, (info.*c.query)()) << c.name;
    }
    EXPECT_TRUE(info.GetHostDevices(cui::HostInfo::DEV_CDROM).empty());
    int figures[5] = {11, 22, 33, 44, 55};
    info.GetMemoryLimits(&figures[0], &figures[1], &figures[2], &figures[3], &figures[4]);
    EXPECT_EQ((std::vector<int>{11, 22, 33, 44, 55}), std::vector<int>(figures, figures + 5));
    cui::HostSettingsQOR settings(nullptr, system.object);
    EXPECT_EQ(2, settings.GetToolsUpgradePolicy());
}

TEST_F(CuiHostInfoQORTest, RawSupportAndHostPathFailAsNotSupported)
{
    HostSystem system;
    cui::HostInfoQOR info(nullptr, system.object);
    int done = 0, aborted = 0;
    bool cancelled = true;
    auto abort = [&](bool c, const cui::Error &error) {
        aborted++;
        cancelled = c;
        EXPECT_EQ(std::string(gmorel::Error::NotSupported().what()), error.what());
    };
    info.GetRawSupport(
        "/dev/sda", [&](bool) { done++; }, abort);
    info.GetHostPath("/dev/sda", abort, [&](const utf::string &, const utf::string &) { done++; });
    EXPECT_EQ(0, done);
    EXPECT_EQ(2, aborted);
    EXPECT_FALSE(cancelled);
}

// After Load: the IDE maximum per VM is the per-controller one; a second serial-and-parallel
// option counts (the fixture lists two).
TEST_F(CuiRemoteHostTest, MaximaAfterLoadMatchThePerControllerOnes)
{
    Opening opening = Open();
    ASSERT_NE(nullptr, opening.host) << opening.message;
    cui::HostInfo *info = opening.host->GetHostInfo();
    EXPECT_EQ(info->GetMaxDevicesPerController(cui::HostInfo::DEV_IDE),
              info->GetMaxDevices(cui::HostInfo::DEV_IDE));
    EXPECT_EQ(info->GetMaxDevicesPerController(cui::HostInfo::DEV_SCSI),
              info->GetMaxDevices(cui::HostInfo::DEV_SCSI));
    EXPECT_EQ(15, info->GetMaxDevicesPerController(cui::HostInfo::DEV_SCSI));
    EXPECT_EQ(255, info->GetMaxDevicesPerController(cui::HostInfo::DEV_FLOPPY));
    EXPECT_EQ(4, info->GetMaxDevices(cui::HostInfo::DEV_SERIAL));
}

}  // namespace
