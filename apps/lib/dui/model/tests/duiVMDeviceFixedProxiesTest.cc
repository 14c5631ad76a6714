// The processor, display and printers items against a VM the host services manage: the CPU
// checks the items report, the supported combinations, the 3D warning by the host's OpenGL
// version, and the printers entry of a VM without a free serial port.
#include <set>
#include <string>

#include "cuiDeviceMgr.h"
#include "vmdeviceCpu.h"
#include "duiOpenGLVersion.h"
#include "duiSettingsFixture.h"
#include "duiVMDeviceFixedProxies.h"

namespace {

using ombrix::test::RuxDiff;
using ombrix::test::SettingsTest;

const char kInvalidVCPUs[] =
    "The current CPU configuration is not supported. The virtual machine will not power on.";
const char kMulticore[] =
    "The current multi-core CPU configuration cannot be used unless the virtual hardware is "
    "upgraded. To upgrade the virtual hardware, select Virtual Machine > Upgrade Virtual "
    "Machine.";
const char kNo3DStart[] = "3D acceleration requires features";
const char kFreeSerialPort[] =
    "To enable automatic printers, the virtual machine needs to have a free serial port.";

// A null array gives an empty vector, so an item that reports no reasons can be compared like one
// with an empty list.
std::vector<std::string> Texts(NSArray *reasons)
{
    std::vector<std::string> texts;
    for (CFIndex i = 0; reasons != nullptr && i < reasons->count(); i++) {
        texts.push_back(reasons->objectAtIndex(i)->description());
    }
    return texts;
}

// Compares only the first start.size() characters. A text shorter than the prefix compares unequal
// instead of throwing, because the position is 0.
bool HasTextStarting(NSArray *reasons, const std::string &start)
{
    for (const std::string &text : Texts(reasons)) {
        if (text.compare(0, start.size(), start) == 0) {
            return true;
        }
    }
    return false;
}

TEST(DuiOpenGLVersionTest, ThreeDNeedsVersionOnePointFourOrLater)
{
    // The minor number is compared as an integer, not as a decimal fraction: "1.10" passes since
    // 10 is at least 4. Text after the numbers is ignored, as in "2.1 Mesa 22.3", but a major
    // number alone is refused, so "3" fails although "2.1" passes. Null, empty and non-numeric
    // strings count as unsupported.
    struct Case {
        const char *version;
        bool supported;
    } cases[] = {{nullptr, false}, {"1.3", false}, {"1.4", true}, {"2.1 Mesa 22.3", true},
                 {"1.10", true},   {"0.9", false}, {"", false},   {"x.y", false},
                 {"3", false},     {"4.6", true}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.supported, DUIOpenGLVersionSupports3D(c.version))
            << (c.version != nullptr ? c.version : "NULL");
    }
}

class DuiVMDeviceFixedProxiesTest : public SettingsTest {
protected:
    void TearDown() override
    {
        // The version string is not tied to an item or a VM, so a value set by one test would
        // otherwise still be in force for the next one.
        DUISetOpenGLVersionString(nullptr);
        SettingsTest::TearDown();
    }
    template <typename T>
    T *Item(const char *key, int type)
    {
        // Each call builds another item on the same VM and leaves its release to the autorelease
        // pool. Tests use this after a save: a second CPU() or Display() shows what the VM now
        // holds, not what the edited item remembers.
        auto *item = Make<T>(vm, key, key, type, true);
        item->autorelease();
        return item;
    }
    DUIVMDeviceCPUProxy *CPU() { return Item<DUIVMDeviceCPUProxy>("vcpu", 0); }
    DUIVMDeviceDisplayProxy *Display() { return Item<DUIVMDeviceDisplayProxy>("svga", 0); }
    DUIVMDevicePrintersProxy *Printers()
    {
        return Item<DUIVMDevicePrintersProxy>("duiPrinters", DUIVMDeviceTypePrinters);
    }
    // The devices of the usual bundle with its hardware version replaced.
    // The guest limits the processor's device manager answers.
    static void Guest(DUIVMDeviceCPUProxy *cpu, int maxVcpus, int maxSockets)
    {
        // The limits go to the device manager reached through this item's own device, so the same
        // item has to be asked for its combinations afterwards. deviceCPU() must not be null here,
        // which some tests assert first.
        cui::GuestOSInfo guest;
        guest.key = "otherGuest";
        guest.maxVcpuNum = maxVcpus;
        guest.maxCPUSockets = maxSockets;
        cpu->deviceCPU()->GetDeviceMgr()->SetGuestOS(guest);
    }
    // Counts with their cores-per-socket lists, as "1:1 2:1,2".
    static std::string Listed(NSArray *supported)
    {
        // An entry with supportedCount 2 and supportedCPS 1 and 2 becomes "2:1,2"; entries are
        // joined by single blanks. The order of both arrays is kept, so a comparison also checks
        // the order in which the item offers them.
        std::string text;
        for (CFIndex i = 0; i < supported->count(); i++) {
            auto *entry = static_cast<NSDictionary *>(supported->objectAtIndex(i));
            text +=
                (text.empty() ? "" : " ") +
                std::to_string(
                    static_cast<NSNumber *>(entry->objectForKey("supportedCount"))->intValue()) +
                ":";
            auto *cores = static_cast<NSArray *>(entry->objectForKey("supportedCPS"));
            for (CFIndex j = 0; j < cores->count(); j++) {
                text +=
                    (j > 0 ? "," : "") +
                    std::to_string(static_cast<NSNumber *>(cores->objectAtIndex(j))->intValue());
            }
        }
        return text;
    }
    static std::string Devices(int hardwareVersion, const std::string &more = "")
    {
        // The replacement depends on the exact text of the version 7 line in the usual devices. If
        // that line were changed there, find would return npos and replace would throw, failing
        // each test that calls this.
        std::string lines = ombrix::test::kSettingsDevices;
        std::string from = "virtualHW.version = \"7\"";
        lines.replace(lines.find(from), from.size(),
                      "virtualHW.version = \"" + std::to_string(hardwareVersion) + "\"");
        return lines + more;
    }
};

// The first failing check is the one reported: eight processors are invalid however many
// the host has.
TEST_F(DuiVMDeviceFixedProxiesTest, EightProcessorsReportOnlyTheInvalidCount)
{
    Open(Devices(7, "guestOS = \"winxppro\"\nnumvcpus = \"8\"\n"));
    DUIVMDeviceCPUProxy *cpu = CPU();
    ASSERT_NE(nullptr, cpu->deviceCPU());
    EXPECT_EQ(8, cpu->count());
    // The whole vector is compared, so a further reason after the first would fail the test too.
    EXPECT_EQ(std::vector<std::string>{kInvalidVCPUs}, Texts(cpu->warningReasons()));
}

// Multi-core on hardware without it: that text first, and one core per socket offered only.
TEST_F(DuiVMDeviceFixedProxiesTest, MultiCoreOnOldHardwareIsReportedAndNotOffered)
{
    Open(Devices(4, "guestOS = \"winxppro\"\nnumvcpus = \"4\"\ncpuid.coresPerSocket = \"2\"\n"));
    DUIVMDeviceCPUProxy *cpu = CPU();
    ASSERT_NE(nullptr, cpu->deviceCPU());
    std::vector<std::string> texts = Texts(cpu->warningReasons());
    ASSERT_FALSE(texts.empty());
    // Only the first text is compared, since other checks may add their own reasons after it.
    EXPECT_EQ(kMulticore, texts[0]);
    // With multi-core unavailable, each processor takes a socket of its own. Four sockets
    // therefore allow 1, 2 and 4, while a limit of one socket leaves only 1, even though the guest
    // would accept two processors. A guest limit of 0 gives an empty list, not a null one.
    struct Case {
        int maxVcpus;
        int maxSockets;
        const char *listed;
    } cases[] = {{4, 4, "1:1 2:1 4:1"}, {2, 1, "1:1"}, {0, 0, ""}};
    for (const Case &c : cases) {
        Guest(cpu, c.maxVcpus, c.maxSockets);
        EXPECT_EQ(c.listed, Listed(cpu->supportedCountsAndCoresPerSocket()))
            << c.maxVcpus << " " << c.maxSockets;
    }
    // From hardware version 4 on the count is edited while off.
    EXPECT_TRUE(cpu->isEditableProperty("count"));
}

// Count 2 with no cores-per-socket value and the flag set takes the first listed for 2.
TEST_F(DuiVMDeviceFixedProxiesTest, ACountWithTheDefaultCoresIsSavedWithTheFirstListed)
{
    Open(Devices(7, "guestOS = \"winxppro\"\nnumvcpus = \"1\"\n"));
    DUIVMDeviceCPUProxy *cpu = CPU();
    Guest(cpu, 2, 2);
    // Two processors fit either as two sockets with one core or as one socket with two cores,
    // hence both values after "2:".
    EXPECT_EQ("1:1 2:1,2", Listed(cpu->supportedCountsAndCoresPerSocket()));
    // One socket at most: two processors are listed with two cores per socket only.
    Guest(cpu, 2, 1);
    // An assertion, because the expected core count below is taken from this list: the first and
    // only value offered for 2 is 2.
    ASSERT_EQ("1:1 2:2", Listed(cpu->supportedCountsAndCoresPerSocket()));
    int firstForTwo = 2;
    RuxDiff diff = Saved(cpu, [&] { cpu->setCount(2, 0, true); });
    EXPECT_EQ("2", Rux()["numvcpus"]);
    EXPECT_EQ(2, CPU()->count());
    EXPECT_EQ(firstForTwo, CPU()->coresPerSocket());
    EXPECT_TRUE(diff.Keys().count("numvcpus"));
}

// Each round sets the version first and then builds a new display item, so the warning is worked
// out for that version. An unknown version, given as null, warns just like one that is too old.
TEST_F(DuiVMDeviceFixedProxiesTest, TheThreeDWarningFollowsTheHostsOpenGLVersion)
{
    Open();
    struct Case {
        const char *version;
        bool warns;
    } cases[] = {{"1.3", true}, {"1.4", false}, {"2.1", false}, {nullptr, true}};
    for (const Case &c : cases) {
        DUISetOpenGLVersionString(c.version);
        EXPECT_EQ(c.warns, HasTextStarting(Display()->warningReasons(), kNo3DStart))
            << (c.version != nullptr ? c.version : "NULL");
    }
    DUIVMDeviceDisplayProxy *display = Display();
    ASSERT_NE(nullptr, display->deviceSVGA());
    EXPECT_TRUE(display->isEditableProperty("accel3D"));
    bool was = display->accel3D();
    // The value is flipped from whatever the VM has, so the save is a real change whichever
    // default the bundle carries.
    Saved(display, [&] { display->setAccel3D(!was); });
    EXPECT_EQ(!was, Display()->accel3D());
    EXPECT_EQ("display", TextOrNil(display->imageName()));
}

// Four serial ports leave none free for the printers' channel.
TEST_F(DuiVMDeviceFixedProxiesTest, WithoutAFreeSerialPortThePrintersCannotBeEnabled)
{
    std::string ports;
    // Adds serial1 to serial3 only; the first port has to come from the usual devices.
    for (int i = 1; i < 4; i++) {
        std::string key = "serial" + std::to_string(i);
        ports += key + ".present = \"TRUE\"\n" + key + ".fileType = \"file\"\n" + key +
                 ".fileName = \"s" + std::to_string(i) + ".txt\"\n";
    }
    Open(Devices(7, ports));
    DUIVMDevicePrintersProxy *printers = Printers();
    // State 3 goes together with a disabled, locked "enabled" property and one reason. With a free
    // port the state is 2, the property is editable and there are no reasons.
    EXPECT_EQ(3, printers->printerState());
    EXPECT_FALSE(printers->enabled());
    EXPECT_FALSE(printers->isEditableProperty("enabled"));
    // The lack of a port locks only the enabling, so the default-printer setting can still be
    // changed and saved below.
    EXPECT_TRUE(printers->isEditableProperty("matchDefault"));
    std::vector<std::string> texts = Texts(printers->warningReasons());
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(kFreeSerialPort, texts[0]);

    // The current value marks nothing dirty; a change does and is saved.
    bool current = printers->matchDefault();
    printers->setMatchDefault(current);
    EXPECT_FALSE(printers->isDirty());
    RuxDiff diff = Saved(printers, [&] { printers->setMatchDefault(!current); });
    EXPECT_FALSE(diff.Keys().empty());
    EXPECT_EQ(!current, Printers()->matchDefault());
    EXPECT_NE(std::string::npos, printers->description().find("{Enabled = 0, Match default = "));
}

TEST_F(DuiVMDeviceFixedProxiesTest, APrintersEntryOfAVMWithAFreePortCanBeEnabled)
{
    Open();
    DUIVMDevicePrintersProxy *printers = Printers();
    EXPECT_EQ(2, printers->printerState());
    EXPECT_TRUE(printers->isEditableProperty("enabled"));
    // Without a problem the item answers null here, not an empty array, so the pointer itself is
    // compared.
    EXPECT_EQ(nullptr, printers->warningReasons());
    Saved(printers, [&] { printers->setEnabled(true); });
    EXPECT_TRUE(Printers()->enabled());
}

}  // namespace
