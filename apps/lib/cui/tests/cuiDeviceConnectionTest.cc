// The device connection policy of templates made by the host services from configurations
// with drives, disks and ports, and of sets without a device manager: what is listed, the
// defaults written for new devices, stored settings surviving reloads, summaries and saves
// read back from the VM's tree.
#include <string>
#include <vector>

#include "cuiDeviceConnection.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "vmdeviceDevice.h"

namespace {

using cui::policy::DeviceConnection;

// Relative path shared by the tree reads and the save commands. The trailing slash matters because
// node names such as "#_serial0/" are appended directly.
const char kDevices[] = "policyState/val/policySet/devices/";

// Copies the text into a std::string, so comparisons, + and gtest's failure output work on plain
// strings.
std::string S(const utf::string &s)
{
    return s.c_str();
}

// A CD/DVD drive and a hard disk on the IDE controllers, two serial ports.
const CuiManagedVMTest::Entries kDriveAndDisk = {
    {"ide0:0.present", "TRUE"},      {"ide0:0.fileName", "t.vmdk"},
    {"ide1:0.present", "TRUE"},      {"ide1:0.deviceType", "cdrom-image"},
    {"ide1:0.fileName", "disc.iso"}, {"floppy0.present", "FALSE"},
};
const CuiManagedVMTest::Entries kPorts = {
    {"serial0.present", "TRUE"}, {"serial0.fileType", "file"}, {"serial0.fileName", "s0.txt"},
    {"serial1.present", "TRUE"}, {"serial1.fileType", "file"}, {"serial1.fileName", "s1.txt"},
};

// Takes a by value, so the shared constants stay unchanged. The two sets used here have no key in
// common, so the result does not depend on which one is passed first.
CuiManagedVMTest::Entries Merge(CuiManagedVMTest::Entries a, const CuiManagedVMTest::Entries &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

class CuiDeviceConnectionTest : public CuiManagedVMTest {
protected:
    std::string DevicesRoot() const { return vmRoot + "mvmt/policy/" + kDevices; }
    // Renders the list as one comparable line, in list order: key, type, then + for allowed or -
    // for disallowed. The CD drive gives "ide1:0:17+ ", where the first colon belongs to the key
    // and 17 is the type. Each entry ends in a space, so expected strings do too.
    std::string Keys(DeviceConnection *dc)
    {
        std::string text;
        for (const auto &e : dc->GetEntries()) {
            text += S(e.key) + ":" + std::to_string(e.type) + (e.allow ? "+" : "-") + " ";
        }
        return text;
    }
};

TEST_F(CuiDeviceConnectionTest, ATemplateListsItsDriveButNotItsDisk)
{
    MakeTemplate(kDriveAndDisk);
    // Constructing the set already loads it; the entries are there without a call to Load().
    cui::policy::MVMTPolicySet set(vm.get());
    DeviceConnection *dc = set.GetDeviceConnection();
    ASSERT_NE(nullptr, dc);
    // The disk on ide0:0 and the absent floppy are both left out. The size is asserted first
    // because the next step indexes entry 0.
    ASSERT_EQ(1u, dc->GetEntries().size()) << Keys(dc);
    const auto &entry = dc->GetEntries()[0];
    EXPECT_EQ(cui::vmdevice::Device::TYPE_CDROM, entry.type);
    EXPECT_EQ("ide1:0", S(entry.key));
    // The node path is the key between "#_" and a slash, the same form the stored nodes use below.
    EXPECT_EQ("#_ide1:0/", S(entry.nodePath));
    EXPECT_FALSE(entry.description.empty());
}

// A device the stored policy lacks is allowed, not present, and stored at once, before any
// save.
TEST_F(CuiDeviceConnectionTest, ANewDeviceIsStoredWithItsDefaultsByTheLoad)
{
    MakeTemplate(Merge(kDriveAndDisk, kPorts));
    const std::string node = DevicesRoot() + "#_serial1/";
    // Shows that the node is missing before the set exists, so the values read further down can
    // only come from the load.
    ASSERT_FALSE(IsSetNode(node + "key"));
    cui::policy::MVMTPolicySet set(vm.get());
    DeviceConnection *dc = set.GetDeviceConnection();
    EXPECT_EQ("ide1:0:17+ serial0:9+ serial1:9+ ", Keys(dc));
    const DeviceConnection::DeviceEntry *entry = dc->FindEntry("serial1");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("1", Get(node + "allow"));
    // The stored name is compared with the entry's own name, so the test does not depend on the
    // wording of the default.
    EXPECT_EQ(S(entry->name), Get(node + "name"));
    EXPECT_FALSE(entry->name.empty());
    EXPECT_EQ("serial1", Get(node + "key"));
    EXPECT_EQ("1", Get(node + "devIndex"));
    EXPECT_EQ("0", Get(node + "present"));
    EXPECT_EQ("9", Get(node + "type"));
}

// A stored setting wins over the device's: allow, name and index come from the tree, the
// description from the device.
TEST_F(CuiDeviceConnectionTest, AStoredDisallowSurvivesAReloadWithItsStoredName)
{
    MakeTemplate(Merge(kDriveAndDisk, kPorts));
    cui::policy::MVMTPolicySet set(vm.get());
    DeviceConnection *dc = set.GetDeviceConnection();
    // Pins the device's own name first; the different name after the reload must then come from
    // the tree.
    ASSERT_EQ("Serial Port", S(dc->FindEntry("serial0")->name));
    // Writes straight to the tree, bypassing dc, whose entries still hold the defaults until the
    // reload. An empty result means that the save succeeded.
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  const std::string node = std::string(kDevices) + "#_serial0/";
                  cmd.In((node + "allow/").c_str()) = false;
                  cmd.In((node + "name/").c_str()) = "Stored Port";
                  // An index unlike the 0 and 1 of two ports, so a value taken from the device
                  // would show up.
                  cmd.In((node + "devIndex/").c_str()) = 6;
              }));
    // The DeviceConnection pointer stays valid across the reload, but the entry is looked up again
    // afterwards instead of being kept from before.
    set.Load();
    EXPECT_EQ("ide1:0:17+ serial0:9- serial1:9+ ", Keys(dc));
    const DeviceConnection::DeviceEntry *entry = dc->FindEntry("serial0");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("Stored Port", S(entry->name));
    EXPECT_EQ(6, entry->devIndex);
    EXPECT_FALSE(entry->description.empty());
    // The summary uses the stored name too, not the device's "Serial Port".
    EXPECT_EQ("Disallow Stored Port", S(dc->GetSummary()));
}

// Changing one flag changes one entry; the tree follows only through a save, read back here.
TEST_F(CuiDeviceConnectionTest, SetAllowedChangesOneEntryAndTheSaveStoresIt)
{
    MakeTemplate(Merge(kDriveAndDisk, kPorts));
    cui::policy::MVMTPolicySet set(vm.get());
    DeviceConnection *dc = set.GetDeviceConnection();
    EXPECT_TRUE(dc->SetAllowed("serial1", false));
    // An unknown key returns false and changes nothing. The next call shows that the match is
    // case-sensitive: "SERIAL0" does not find serial0.
    EXPECT_FALSE(dc->SetAllowed("serial9", false));
    EXPECT_FALSE(dc->SetAllowed("SERIAL0", false));
    EXPECT_EQ("ide1:0:17+ serial0:9+ serial1:9- ", Keys(dc));
    // Still the default written by the load, since SetAllowed touches only the entry in memory.
    EXPECT_EQ("1", Get(DevicesRoot() + "#_serial1/allow"));
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { dc->Save(cmd, kDevices); }));
    EXPECT_EQ("0", Get(DevicesRoot() + "#_serial1/allow"));
    EXPECT_EQ("1", Get(DevicesRoot() + "#_serial0/allow"));
    // The reload replaces the entries with what was saved, so the same line as before proves the
    // round trip.
    set.Load();
    EXPECT_EQ("ide1:0:17+ serial0:9+ serial1:9- ", Keys(dc));
}

// Without a device manager the stored nodes are the list, with no description; a save
// writes each back where it was read.
TEST_F(CuiDeviceConnectionTest, ASetWithoutDevicesListsAndSavesItsStoredNodes)
{
    const std::string copy = "/instance/#1/policy/";
    const std::string devices = copy + kDevices;
    // Rows are in the order the list is expected to have, since the check below pairs them by
    // index.
    const struct {
        const char *node;
        const char *allow;
        const char *name;
        const char *type;
    } stored[] = {
        {"#_ide1:0/", "0", "Drive", "17"},
        {"#_serial0/", "1", "Port", "9"},
    };
    for (const auto &row : stored) {
        const std::string node = devices + row.node;
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (node + "allow").c_str(), row.allow));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (node + "name").c_str(), row.name));
        // Cuts the key out of the node name by dropping "#_" and the final slash: "#_ide1:0/" has
        // 9 characters, so 6 are taken from offset 2, giving "ide1:0".
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (node + "key").c_str(),
                                      std::string(row.node + 2, strlen(row.node) - 3).c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (node + "type").c_str(), row.type));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (node + "devIndex").c_str(), "0"));
    }
    // The nodes have to be written before this, because the constructor reads them.
    cui::policy::InstancePolicySet instance(copy.c_str());
    DeviceConnection *dc = instance.GetDeviceConnection();
    ASSERT_EQ(2u, dc->GetEntries().size()) << Keys(dc);
    for (size_t i = 0; i < std::size(stored); i++) {
        const auto &entry = dc->GetEntries()[i];
        EXPECT_EQ(stored[i].node, S(entry.nodePath));
        EXPECT_EQ(stored[i].name, S(entry.name));
        EXPECT_EQ(stored[i].type, std::to_string(entry.type));
        EXPECT_EQ(std::string(stored[i].allow) == "1", entry.allow);
        EXPECT_TRUE(entry.description.empty());
    }
    // The port was stored as allowed, so the "0" found after the save shows that the change in
    // memory was written, while the drive's "0" is its stored value.
    EXPECT_TRUE(dc->SetAllowed("serial0", false));

    // The template's configuration names neither device, so the nodes read back come from the
    // instance's save. The same relative path is used, now below the VM's root.
    MakeTemplate();
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { dc->Save(cmd, kDevices); }));
    EXPECT_EQ("0", Get(DevicesRoot() + "#_ide1:0/allow"));
    EXPECT_EQ("Drive", Get(DevicesRoot() + "#_ide1:0/name"));
    EXPECT_EQ("0", Get(DevicesRoot() + "#_serial0/allow"));
    EXPECT_EQ("serial0", Get(DevicesRoot() + "#_serial0/key"));
}

TEST_F(CuiDeviceConnectionTest, TheSummaryNamesWhatIsDisallowed)
{
    MakeTemplate(Merge(kDriveAndDisk, kPorts));
    cui::policy::MVMTPolicySet set(vm.get());
    DeviceConnection *dc = set.GetDeviceConnection();
    // A reference to the live entries: the names and flags set through it are what GetSummary
    // reads.
    auto &entries = dc->GetEntries();
    ASSERT_EQ(3u, entries.size());
    entries[0].name = "Drive";
    entries[1].name = "Port A";
    entries[2].name = "Port B";
    struct Row {
        bool allow[3];
        const char *summary;
    };
    // All allowed and all disallowed have texts of their own; a mixture names just the disallowed
    // entries, in list order and joined by commas.
    const Row rows[] = {
        {{true, true, true}, "Allow all"},
        {{false, false, false}, "Disallow all"},
        {{true, false, false}, "Disallow Port A, Port B"},
        {{false, true, true}, "Disallow Drive"},
    };
    for (const Row &row : rows) {
        for (size_t i = 0; i < 3; i++) {
            entries[i].allow = row.allow[i];
        }
        EXPECT_EQ(row.summary, S(dc->GetSummary()));
    }
    // With no entries at all, the summary is a separate text and not "Allow all", although nothing
    // is disallowed.
    MakeTemplate({{"floppy0.present", "FALSE"}});
    cui::policy::MVMTPolicySet bare(vm.get());
    EXPECT_EQ("", Keys(bare.GetDeviceConnection()));
    EXPECT_EQ("No devices present", S(bare.GetDeviceConnection()->GetSummary()));
}

}  // namespace
