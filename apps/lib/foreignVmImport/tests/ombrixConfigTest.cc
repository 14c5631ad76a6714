// Configurations of other VMs of this system, written by the tests.
#include <gtest/gtest.h>

#include "logCapture.h"
#include "ombrixConfig.h"
#include "scripted.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// The three keys without which the constructor refuses a configuration with 7. Each case adds its
// own keys to them.
const char *const kBase =
    "memsize = \"1024\"\ndisplayName = \"Other VM\"\nguestOS = \"winxppro\"\n";

// The part of a disk entry that the parser takes from the file, in a form that a table of cases
// can spell out.
struct Device {
    std::string bus;
    int controller;
    int unit;
    std::string path;
    bool connected;
};

std::vector<Device> Devices(const std::vector<ForeignDiskEntry> &entries)
{
    std::vector<Device> out;
    for (const ForeignDiskEntry &e : entries) {
        out.push_back({e.bus, e.controller, e.unit, e.path, e.connected});
    }
    return out;
}

// Lets whole lists be compared in one check, which covers their length and order as well as their
// contents.
bool operator==(const Device &a, const Device &b)
{
    return a.bus == b.bus && a.controller == b.controller && a.unit == b.unit && a.path == b.path &&
           a.connected == b.connected;
}

// The test framework finds this by the type's namespace and uses it in failure messages. A
// connected image at 1:0 prints as "ide1:0 /isos/a.iso"; a device that is not connected gets "
// off" at the end.
void PrintTo(const Device &d, std::ostream *os)
{
    *os << d.bus << d.controller << ":" << d.unit << " " << d.path << (d.connected ? "" : " off");
}

}  // namespace

TEST(OmbrixConfig, DevicesByKindAndPlace)
{
    TempDir dir;
    std::string folder = dir.file("vm") + "/";
    // In order, the cases show a relative name completed with the configuration's folder; CD-ROMs
    // sorted by place and not by their order in the file, with no path for a raw drive; entries
    // left out for an empty name, present = FALSE or a type that is no disk; SCSI devices read for
    // a listing; and the same SCSI disk ignored when listOnly is false.
    struct Case {
        std::string keys;
        bool listOnly;
        std::vector<Device> disks;
        std::vector<Device> cdRoms;
    } cases[] = {
        {"ide0:0.fileName = \"disk.vmdk\"\n",
         false,
         {{"ide", 0, 0, folder + "disk.vmdk", true}},
         {}},
        {"ide1:0.deviceType = \"cdrom-image\"\nide1:0.fileName = \"/isos/a.iso\"\n"
         "ide0:1.deviceType = \"cdrom-raw\"\nide0:1.connected = \"FALSE\"\n",
         false,
         {},
         {{"ide", 0, 1, "", false}, {"ide", 1, 0, "/isos/a.iso", true}}},
        {"ide0:0.deviceType = \"ATA-HARDDISK\"\nide0:0.fileName = \"/d/a.vmdk\"\n"
         "ide0:1.deviceType = \"disk\"\nide0:1.fileName = \"\"\n"
         "ide1:1.present = \"FALSE\"\nide1:1.fileName = \"gone.vmdk\"\n"
         "ide1:0.deviceType = \"floppy\"\nide1:0.fileName = \"f.vmdk\"\n",
         false,
         {{"ide", 0, 0, "/d/a.vmdk", true}},
         {}},
        {"scsi0:0.fileName = \"s.vmdk\"\nscsi3:15.deviceType = \"scsi-cdrom\"\n"
         "ide1:1.fileName = \"i.vmdk\"\n",
         true,
         {{"ide", 1, 1, folder + "i.vmdk", true}, {"scsi", 0, 0, folder + "s.vmdk", true}},
         {{"scsi", 3, 15, "", true}}},
        {"scsi0:0.fileName = \"s.vmdk\"\n", false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        std::string path = dir.write("vm/Other.rux", kBase + c.keys);
        LogCapture log;
        OmbrixConfig config(path, c.listOnly);
        std::vector<ForeignDiskEntry> disks, cdRoms;
        config.GetDisks(disks);
        config.GetCdRoms(cdRoms);
        EXPECT_EQ(Devices(disks), c.disks);
        EXPECT_EQ(Devices(cdRoms), c.cdRoms);
        for (const ForeignDiskEntry &d : disks) {
            // Reading the configuration does not measure the disks, so both sizes are still 0.
            EXPECT_EQ(d.capacity + d.footprint, 0u);
        }
        // A raw drive has no image to name, so the log shows [auto-detect] in place of a path.
        if (c.keys.find("cdrom-raw") != std::string::npos) {
            EXPECT_TRUE(log.contains("ParseCdRoms: CD at 0:1 : [auto-detect]\n"));
        }
    }
}

TEST(OmbrixConfig, AdaptersUsbAndGuest)
{
    TempDir dir;
    // The connection types are 1 for nat, 2 for bridged in any letter case and 3 for hostonly;
    // custom falls back to 1. Adapter 2 is dropped because it is not present and adapter 4 because
    // it has no connection type, and adapter 3 still keeps its index. Static and generated
    // addresses are carried over, while one of type vpx is left out together with its type. USB
    // gives 0 when absent, 2 when present and 1 when autoconnect is FALSE.
    struct Case {
        std::string keys;
        std::vector<ForeignNetworkEntry> networks;
        int32 usb;
    } cases[] = {
        {"ethernet0.connectionType = \"nat\"\nethernet1.connectionType = \"Bridged\"\n"
         "ethernet1.connected = \"FALSE\"\nethernet2.present = \"FALSE\"\n"
         "ethernet2.connectionType = \"nat\"\nethernet3.connectionType = \"hostonly\"\n"
         "ethernet4.present = \"TRUE\"\nusb.present = \"TRUE\"\n",
         {{0, true, 1, "", "", ""}, {1, false, 2, "", "", ""}, {3, true, 3, "", "", ""}},
         2},
        {"ethernet9.connectionType = \"custom\"\nethernet9.addressType = \"static\"\n"
         "ethernet9.address = \"00:50:56:01:02:03\"\nusb.present = \"TRUE\"\n"
         "usb.generic.autoconnect = \"FALSE\"\n",
         {{9, true, 1, "static", "00:50:56:01:02:03", "0"}},
         1},
        {"ethernet0.connectionType = \"nat\"\nethernet0.addressType = \"Generated\"\n"
         "ethernet0.generatedAddress = \"00:0c:29:aa:bb:cc\"\n"
         "ethernet0.generatedAddressOffset = \"10\"\n"
         "ethernet1.connectionType = \"nat\"\nethernet1.addressType = \"vpx\"\n"
         "ethernet1.address = \"00:50:56:00:00:01\"\n",
         {{0, true, 1, "Generated", "00:0c:29:aa:bb:cc", "10"}, {1, true, 1, "", "", ""}},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        std::string path = dir.write("a.rux", kBase + c.keys);
        LogCapture log;
        OmbrixConfig config(path, false);
        std::vector<ForeignNetworkEntry> networks;
        config.GetNetworks(networks);
        // Fatal, since the loop indexes both lists by the same i.
        ASSERT_EQ(networks.size(), c.networks.size());
        for (size_t i = 0; i < networks.size(); i++) {
            EXPECT_EQ(networks[i].index, c.networks[i].index);
            EXPECT_EQ(networks[i].connected, c.networks[i].connected);
            EXPECT_EQ(networks[i].connectionType, c.networks[i].connectionType);
            EXPECT_EQ(networks[i].addressType, c.networks[i].addressType);
            EXPECT_EQ(networks[i].address, c.networks[i].address);
            EXPECT_EQ(networks[i].generatedAddressOffset, c.networks[i].generatedAddressOffset);
        }
        EXPECT_EQ(config.GetUsb(), c.usb);
        // Comparing two truth values also checks that the warning is absent in the cases without a
        // custom network.
        EXPECT_EQ(
            log.contains("ParseNetwork: unexpected network type custom, switching to NAT for this "
                         "adapter\n"),
            c.keys.find("custom") != std::string::npos);
    }

    std::string path = dir.write("g.rux",
                                 "memsize = \"256\"\ndisplayName = \"G\"\n"
                                 "guestOS = \"some-future-os\"\n");
    OmbrixConfig config(path, false);
    EXPECT_EQ(config.GetMemSize(), 256);
    EXPECT_EQ(config.GetDisplayName(), "G");
    // A guest name that is not known gives code 255 but is kept as text. Setting a code afterwards
    // replaces the text with the name for that code.
    EXPECT_EQ(config.GetGuestOS(), 255);
    EXPECT_EQ(config.GetGuestOSString(), "some-future-os");
    config.SetGuestOS(135);
    EXPECT_EQ(config.GetGuestOSString(), "winxppro");
    EXPECT_FALSE(config.IsRunning());
    EXPECT_FALSE(config.IsSuspended());
    EXPECT_EQ(config.GetSound(), 2);
}

TEST(OmbrixConfig, RefusalsInTheOrderOfTheChecks)
{
    TempDir dir;
    // The first row lacks guestOS as well as memsize, yet the log line expected is the one about
    // memsize, which is checked first. A negative size is refused with the same line as an absent
    // one.
    struct Case {
        std::string text;
        const char *line;
    } cases[] = {
        {"displayName = \"x\"\n", "ParseRamSize: Unable to get memsize from Ombrix config file\n"},
        {"memsize = \"-1\"\ndisplayName = \"x\"\nguestOS = \"other\"\n",
         "ParseRamSize: Unable to get memsize from Ombrix config file\n"},
        {"memsize = \"64\"\nguestOS = \"other\"\n",
         "ParseDisplayName: Unable to get displayName from Ombrix config file\n"},
        {"memsize = \"64\"\ndisplayName = \"x\"\n",
         "ParseGuestOSString: Unable to get guestOS from Ombrix config file\n"},
    };
    for (const Case &c : cases) {
        std::string path = dir.write("bad.rux", c.text);
        LogCapture log;
        // The constructor does the parsing, so building the object is enough to get the refusal.
        EXPECT_EQ(ImportCodeOf([&] { OmbrixConfig config(path, false); }), 7) << c.text;
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
    // The captures of the loop have ended by now, so this one sees just the attempt to open a file
    // that does not exist.
    LogCapture log;
    EXPECT_EQ(ImportCodeOf([&] { OmbrixConfig config(dir.file("none.rux"), false); }), 7);
    EXPECT_TRUE(log.contains("OmbrixConfig: Failed to open config file. "));
}
