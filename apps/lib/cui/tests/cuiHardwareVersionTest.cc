// Virtual hardware versions: limits, feature tests and their refusals, texts, disk checks and
// the changes of moving a configuration, including versions a VM file may carry but the
// tables do not know (0, 8, INT_MAX).
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

#include "cuiHardwareVersion.h"
#include "cuiText.h"
#include "logCapture.h"
#include "msg.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

using cui::HardwareVersion;
using Lines = std::vector<std::string>;

Lines ToLines(const std::list<utf::string> &list)
{
    Lines out;
    for (const utf::string &s : list) {
        out.push_back(s.c_str());
    }
    return out;
}

class HardwareVersionTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

TEST_F(HardwareVersionTest, CompatibilityAndLimitsPerVersion)
{
    struct Case {
        int version, compat;
        int stored, configVersion;
        uint64 memory;
        int vcpus, ethernet;
    };
    const Case cases[] = {
        {6, 0, 1, 8, 8192, 2, 10},  {4, 0, 0, 8, 65532, 4, 4},  {3, 0, 0, 7, 16384, 4, 4},
        {5, 0, 0, 8, 65532, 4, 4},  {4, 1, 1, 8, 3600, 2, 4},   {7, 1, 1, 8, 32768, 4, 10},
        {7, 0, 1, 8, 32768, 4, 10}, {2, 1, 1, 6, 3600, 1, 4},   {0, 0, 0, 6, 16384, 4, 4},
        {8, 0, 1, 8, 32768, 4, 10}, {9, 1, 1, 8, 32768, 4, 10}, {INT_MAX, 0, 1, 8, 32768, 4, 10},
        {-1, 1, 1, 6, 3600, 1, 4},  {5, 2, 2, 8, 8192, 2, 4},
    };
    for (const Case &c : cases) {
        HardwareVersion hw(c.version, c.compat);
        std::string name = std::to_string(c.version) + "/" + std::to_string(c.compat);
        EXPECT_EQ(c.version, hw.GetVersion()) << name;
        EXPECT_EQ(c.stored, hw.IsHosted()) << name;
        EXPECT_EQ(c.configVersion, hw.GetConfigVersion()) << name;
        EXPECT_EQ(c.memory, hw.GetMaxMemory()) << name;
        EXPECT_EQ(c.vcpus, hw.GetMaxVCPUs()) << name;
        EXPECT_EQ(c.ethernet, hw.GetMaxEthernetAdapters()) << name;
    }
}

TEST_F(HardwareVersionTest, RefusedFeaturesExplainThemselves)
{
    enum Op { IDE, USB2, USB, Sound, Teams };
    struct Case {
        int version, compat;
        Op op;
        const char *refusal;  // null: supported
    };
    const Case cases[] = {
        {4, 0, IDE, "Tarn 3.x compatible virtual machines do not support IDE disks."},
        {3, 0, IDE, "Tarn 2.x compatible virtual machines do not support IDE disks."},
        {0, 0, IDE, "Tarn 2.x compatible virtual machines do not support IDE disks."},
        {6, 0, IDE, nullptr},
        {5, 0, Sound, "Sound adapter is not supported on Tarn 3.5 virtual machines."},
        {4, 0, USB, "USB is not supported on Tarn 3.x virtual machines."},
        {3, 0, USB, "USB is not supported on Tarn 2.x virtual machines."},
        {4, 1, Sound, nullptr},
        {4, 1, USB, nullptr},
        {4, 1, IDE, nullptr},
        {4, 1, USB2, "USB 2.0 is not supported on Trestle 5.x virtual machines."},
        {2, 1, USB2, "USB 2.0 is not supported on Legacy virtual machines."},
        {3, 1, Teams,
         "A Trestle 4.x virtual machine cannot be a member of a team. To upgrade it, go to VM "
         "> Upgrade or Change Version."},
        {4, 0, Teams, nullptr},
        {8, 0, USB2, nullptr},
        {8, 0, Sound, nullptr},
        {INT_MAX, 0, IDE, nullptr},
    };
    for (const Case &c : cases) {
        HardwareVersion hw(c.version, c.compat);
        auto test = [&](utf::string *why) {
            switch (c.op) {
                case IDE:
                    return hw.SupportsIDE(why);
                case USB2:
                    return hw.SupportsUSB2(why);
                case USB:
                    return hw.SupportsUSB(why);
                case Sound:
                    return hw.SupportsSound(why);
                default:
                    return hw.SupportsTeams(why);
            }
        };
        std::string name = std::to_string(c.version) + "/" + std::to_string(c.compat) + " op " +
                           std::to_string(c.op);
        utf::string why = "untouched";
        EXPECT_EQ(c.refusal == nullptr, test(&why)) << name;
        EXPECT_STREQ(c.refusal != nullptr ? c.refusal : "untouched", why.c_str()) << name;
        EXPECT_EQ(c.refusal == nullptr, test(nullptr)) << name;
    }
}

TEST_F(HardwareVersionTest, FeatureTestsByVersion)
{
    // Snapshots, record/replay, 64-bit, 3D, multimon, battery, LSI SAS, VMCI, multicore,
    // at least 3, 4, 4 or hosted 3, 5, 6, 7.
    struct Case {
        int version, compat;
        const char *expected;
    };
    const Case cases[] = {
        {0, 1, "000000000000000"},       {2, 1, "000000000000000"}, {3, 0, "000000000100000"},
        {3, 1, "000000000101000"},       {4, 0, "111100000111000"}, {5, 0, "111100000111100"},
        {6, 0, "111111010111110"},       {7, 1, "111111111111111"}, {8, 0, "111111111111111"},
        {INT_MAX, 0, "111111111111111"},
    };
    for (const Case &c : cases) {
        HardwareVersion hw(c.version, c.compat);
        bool bits[] = {hw.SupportsSnapshots(), hw.SupportsRecordReplay(), hw.Supports64Bit(),
                       hw.Supports3D(),        hw.SupportsMultiMon(),     hw.SupportsBattery(),
                       hw.SupportsLsiSas(),    hw.SupportsVMCI(),         hw.SupportsMulticore(),
                       hw.IsAtLeast3(),        hw.IsAtLeast4(),           hw.IsAtLeast4OrHosted3(),
                       hw.IsAtLeast5(),        hw.IsAtLeast6(),           hw.IsAtLeast7()};
        std::string got;
        for (bool b : bits) {
            got += b ? '1' : '0';
        }
        EXPECT_EQ(c.expected, got) << c.version << "/" << c.compat;
    }
}

TEST_F(HardwareVersionTest, ProductTextsAndDescriptions)
{
    struct Case {
        int version, compat;
        const char *product, *description;
    };
    const Case cases[] = {
        {0, 1, "Legacy", "Legacy virtual machine"},
        {2, 1, "Legacy", "Legacy virtual machine"},
        {3, 1, "Trestle 4.x", "Trestle 4.x virtual machine"},
        {3, 0, "Trestle 4.x", "Trestle 4.x virtual machine; Tarn 2.x compatible"},
        {4, 1, "Trestle 5.x", "Trestle 5.x virtual machine"},
        {4, 0, "Trestle 5.x", "Trestle 5.x virtual machine; Tarn 3.x compatible"},
        {5, 1, "Tarn 3.5", "Tarn 3.5 virtual machine"},
        {6, 0, "Trestle 6.0", "Trestle 6.0 virtual machine"},
        {7, 1, "Trestle 6.5-7.0", "Trestle 6.5-7.0 virtual machine"},
        {8, 1, "Legacy", "Unrecognized virtual machine"},
        {INT_MAX, 0, "Legacy", "Unrecognized virtual machine"},
    };
    for (const Case &c : cases) {
        HardwareVersion hw(c.version, c.compat);
        EXPECT_STREQ(c.product, hw.GetCompatibleProductText().c_str()) << c.version;
        EXPECT_STREQ(c.description, hw.GetDescription().c_str()) << c.version << "/" << c.compat;
    }
}

TEST_F(HardwareVersionTest, LimitsListWhatTheVersionCannotDoInOrder)
{
    auto head = [](uint64 mb, int vcpus, int ethernet) {
        return Lines{std::string(cui::FormatSize(mb * 1048576).c_str()) + " memory limit",
                     std::to_string(vcpus) + " processor limit",
                     std::to_string(ethernet) + " network adapter limit"};
    };
    const Lines none = head(32768, 4, 10);
    Lines old = head(3600, 1, 4);
    for (const char *line :
         {"No USB 2.0", "No snapshots", "No multiple monitor display", "No battery status",
          "No 64-bit guests", "No record and replay", "No 3D graphics acceleration",
          "No CPU hot plug", "No device hot plug", "No memory hot plug",
          "No LSI Logic SAS SCSI adapter", "No VMCI support", "No Virtual Printer"}) {
        old.push_back(line);
    }
    Lines server0 = old;
    server0[0] = head(16384, 4, 4)[0];
    server0[1] = head(16384, 4, 4)[1];
    server0.insert(server0.begin() + 4, "No IDE disks");

    EXPECT_EQ(none, ToLines(HardwareVersion(7, 1).GetLimits()));
    EXPECT_EQ(none, ToLines(HardwareVersion(INT_MAX, 0).GetLimits()));
    EXPECT_EQ(old, ToLines(HardwareVersion(3, 1).GetLimits()));
    EXPECT_EQ(server0, ToLines(HardwareVersion(0, 0).GetLimits()));
}

TEST_F(HardwareVersionTest, CompatibleProductsAreSortedAndEmptyOutsideThreeToSeven)
{
    Lines hosted5 = ToLines(HardwareVersion(5, 1).GetCompatibleProducts());
    Lines server5 = ToLines(HardwareVersion(5, 0).GetCompatibleProducts());
    auto has = [](const Lines &l, const char *s) {
        return std::find(l.begin(), l.end(), s) != l.end();
    };
    EXPECT_EQ(10u, hosted5.size());
    EXPECT_TRUE(has(hosted5, "Tarn 4.0"));
    EXPECT_FALSE(has(hosted5, "Tarn 3.5"));
    EXPECT_EQ(11u, server5.size());
    EXPECT_TRUE(has(server5, "Tarn 4.0") && has(server5, "Tarn 3.5"));
    EXPECT_EQ((Lines{"Bastide 1.x", "Bastide 2.0", "Halvar 1.1", "Halvar 2.0", "Halvar 3.0",
                     "Hollin Server 3.x", "KORU 1.x", "KORU 2.0", "KORU 2.5-2.6", "Tarn 2.x",
                     "Tarn 3.x", "Tarn 4.0", "Trestle 4.x", "Trestle 5.x", "Trestle 6.0",
                     "Trestle 6.5", "Trestle 7.0"}),
              ToLines(HardwareVersion(3, 0).GetCompatibleProducts()));
    EXPECT_EQ(7u, HardwareVersion(7, 0).GetCompatibleProducts().size());
    EXPECT_EQ(10u, HardwareVersion(6, 0).GetCompatibleProducts().size());
    EXPECT_EQ(12u, HardwareVersion(4, 1).GetCompatibleProducts().size());

    for (int version : {0, 2, 8, INT_MAX}) {
        ombrix::test::LogCapture log;
        EXPECT_TRUE(HardwareVersion(version, 1).GetCompatibleProducts().empty()) << version;
        EXPECT_TRUE(
            log.contains("no compatible products for hardware version " + std::to_string(version)))
            << log.text();
    }
}

TEST_F(HardwareVersionTest, DisksAreCheckedAgainstTheVersion)
{
    struct Case {
        int version, compat;
        cui::DiskInfo disk;
        const char *refusal;
    };
    const Case cases[] = {
        {7,
         1,
         {.kind = 0, .ctlrType = 1, .legacy = true, .hwVersion = 3},
         "The selected virtual disk is too old to be used with this Trestle 6.5-7.0 virtual "
         "machine."},
        {7,
         1,
         {.kind = 1, .ctlrType = 1, .legacy = false, .hwVersion = 3},
         "The existing disk file is for a physical disk. Please select \"Use a Physical Disk\" "
         "to reuse an existing physical disk."},
        {4,
         1,
         {.kind = 0, .ctlrType = 1, .legacy = false, .hwVersion = 6},
         "The selected virtual disk is incompatible with this Trestle 5.x virtual machine. "
         "Adding this disk will make this virtual machine incompatible with older Ombrix "
         "products"},
        {4,
         0,
         {.kind = 0, .ctlrType = 0, .legacy = false, .hwVersion = 4},
         "Tarn 3.x compatible virtual machines do not support IDE disks."},
        {4, 0, {.kind = 0, .ctlrType = 1, .legacy = false, .hwVersion = 4}, nullptr},
        {4, 1, {.kind = 0, .ctlrType = 0, .legacy = false, .hwVersion = 4}, nullptr},
        {8, 0, {.kind = 0, .ctlrType = 0, .legacy = false, .hwVersion = 8}, nullptr},
        {0,
         0,
         {.kind = 0, .ctlrType = 1, .legacy = false, .hwVersion = 1},
         "The selected virtual disk is incompatible with this Legacy "
         "virtual machine. Adding this disk will make this virtual "
         "machine incompatible with older Ombrix products"},
    };
    for (const Case &c : cases) {
        utf::string why = "untouched";
        EXPECT_EQ(c.refusal == nullptr,
                  HardwareVersion(c.version, c.compat).CheckDisk(c.disk, &why))
            << c.version;
        EXPECT_STREQ(c.refusal != nullptr ? c.refusal : "untouched", why.c_str()) << c.version;
    }
}

// Small configurations written by the test, moved between versions.
TEST_F(HardwareVersionTest, ConfigChangesOfSmallConfigurations)
{
    ombrix::test::TempDir dir;
    struct Case {
        const char *name;
        const char *config;
        int from, to;
        Lines add, remove;
    };
    const Case cases[] = {
        {"printer port down to 4",
         "serial0.present = \"TRUE\"\nserial0.fileType = \"thinprint\"\n",
         7,
         4,
         {},
         {"serial0"}},
        {"hot add down to 6",
         "vcpu.hotadd = \"TRUE\"\nmem.hotadd = \"TRUE\"\n",
         7,
         6,
         {},
         {"vcpu.hotadd", "mem.hotadd"}},
        {"USB without EHCI to 6", "usb.present = \"TRUE\"\n", 5, 6, {"pciBridge0", "ehci"}, {}},
        {"USB with EHCI to 6",
         "usb.present = \"TRUE\"\nehci.present = \"TRUE\"\n",
         5,
         6,
         {"pciBridge0"},
         {}},
        {"4 to 7",
         "usb.present = \"TRUE\"\n",
         4,
         7,
         {"pciBridge0", "ehci", "pciBridge4", "pciBridge5", "pciBridge6", "pciBridge7", "VMCI"},
         {}},
        {"7 to 7", "vmci0.present = \"TRUE\"\n", 7, 7, {}, {}},
    };
    for (const Case &c : cases) {
        std::string path = dir.write(std::string(c.name) + ".rux", c.config);
        std::list<utf::string> add, remove;
        EXPECT_TRUE(HardwareVersion(c.to, 1).GetConfigChanges(c.from, path.c_str(), add, remove))
            << c.name;
        EXPECT_EQ(c.add, ToLines(add)) << c.name;
        EXPECT_EQ(c.remove, ToLines(remove)) << c.name;
    }
    // Versions the tables do not know still give an answer.
    std::string path = dir.write("odd.rux", "usb.present = \"TRUE\"\n");
    for (int version : {0, 8, INT_MAX}) {
        std::list<utf::string> add, remove;
        EXPECT_TRUE(
            HardwareVersion(version, 0).GetConfigChanges(version, path.c_str(), add, remove));
        EXPECT_TRUE(HardwareVersion(version, 0).GetConfigChanges(0, path.c_str(), add, remove));
    }
}

TEST_F(HardwareVersionTest, AnUnreadableConfigurationGivesFalseAndLeavesNoMessage)
{
    ombrix::test::TempDir dir;
    for (const std::string &path : {dir.file("missing.rux"), dir.path()}) {
        std::list<utf::string> add{"kept"}, remove;
        EXPECT_FALSE(HardwareVersion(7, 1).GetConfigChanges(4, path.c_str(), add, remove)) << path;
        EXPECT_EQ((Lines{"kept"}), ToLines(add));
        EXPECT_TRUE(remove.empty());
        const char *pending = Msg_GetMessagesAndReset();
        EXPECT_TRUE(pending == NULL || pending[0] == '\0') << pending;
    }
}

}  // namespace
