/*
 * Builds small Parallels XML configurations from text pieces, parses them and checks what the
 * reader reports. The helper functions put device elements into a complete document, which is
 * written to a temporary folder and read by the Para4Config constructor; the getters then give the
 * devices as the new VM will hold them. The constructor refuses unusable text with code 7, while
 * the running and suspended states are looked up in the VM's folder at the time of the call. A
 * disk that cannot be found is marked unreachable until a path is set for it.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "para4Config.h"
#include "scripted.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// The connected value is passed as text and not as a number, so that a test can also leave the
// element empty.
std::string Device(const char *kind, int interfaceType, int stackIndex, const std::string &name,
                   const char *connected = "1")
{
    return std::string("<") + kind + "><InterfaceType>" + std::to_string(interfaceType) +
           "</InterfaceType><StackIndex>" + std::to_string(stackIndex) +
           "</StackIndex><SystemName>" + name + "</SystemName><Connected>" + connected +
           "</Connected></" + kind + ">";
}

std::string Adapter(int emulatedType, int index, int connected)
{
    return "<NetworkAdapter><EmulatedType>" + std::to_string(emulatedType) +
           "</EmulatedType><Connected>" + std::to_string(connected) + "</Connected><Index>" +
           std::to_string(index) + "</Index></NetworkAdapter>";
}

// Wraps the devices in a document with fixed values: name "Win 7", guest number 2059 and 1024 MB
// of memory. A test that needs another guest replaces the text 2059 before parsing.
std::string Document(const std::string &hardware, const std::string &settings = "")
{
    return "<?xml version=\"1.0\"?>\n<ParallelsVirtualMachine><Identification><VmName>Win 7"
           "</VmName></Identification><Settings><General><OsNumber>2059</OsNumber></General>" +
           settings + "</Settings><Hardware><Memory><RAM>1024</RAM></Memory>" + hardware +
           "</Hardware></ParallelsVirtualMachine>\n";
}

}  // namespace

TEST(Para4Config, RecognisesTheFormatByItsFirstFiveBytes)
{
    TempDir dir;
    // Five bytes decide: "<?xml" or "<Para". The match is exact, so a leading space, a byte order
    // mark or capitals make it fail, and four bytes are too few. Anything that does not match is
    // reported as not XML, which is no error.
    struct Case {
        std::string start;
        bool xml;
    } cases[] = {{"<?xml version", true},
                 {"<Para", true},
                 {"<ParallelsVirtualMachine>", true},
                 {" <?xml", false},
                 {"\xEF\xBB\xBF<?xml", false},
                 {"<?xm", false},
                 {"<?XML", false},
                 {"[System]\n", false}};
    for (const Case &c : cases) {
        EXPECT_EQ(ConfigFileIsParallelsXml(dir.write("config.pvs", c.start)), c.xml) << c.start;
    }
    LogCapture log;
    // A file that cannot be read is an error and not a plain "no". The same goes for a directory.
    EXPECT_EQ(ImportCodeOf([&] { ConfigFileIsParallelsXml(dir.path() + "/none.pvs"); }), 7);
    EXPECT_EQ(ImportCodeOf([&] { ConfigFileIsParallelsXml(dir.path()); }), 7);
    // Opening a FIFO for reading normally blocks until there is a writer, and there is none here.
    // The check has to turn it away without waiting, or the test would hang.
    RunTool("mkfifo '" + dir.path() + "/fifo.pvs'");
    EXPECT_EQ(ImportCodeOf([&] { ConfigFileIsParallelsXml(dir.path() + "/fifo.pvs"); }), 7);
    EXPECT_TRUE(log.contains("ConfigFileIsParallelsXml: Unable to open config file " + dir.path() +
                             "/none.pvs\n"));
}

TEST(Para4Config, ReadsDevicesAsTheNewVmPlacesThem)
{
    TempDir dir;
    std::string path = dir.write(
        "VM.pvm/config.pvs",
        Document(Device("Hdd", 0, 0, "harddisk.hdd") + Device("Hdd", 0, 1, "/disks/two.hdd") +
                 Device("Hdd", 0, 2, "three.hdd", "0") + Device("Hdd", 0, 3, "four.hdd") +
                 Device("Hdd", 1, 5, "scsi.hdd") +
                 Device("CdRom", 0, 2, "IOService:/AppleACPIPlatformExpert/x") +
                 Device("CdRom", 0, 3, "setup.iso", "") + Adapter(1, 0, 1) + Adapter(2, 1, 0) +
                 Adapter(0, 2, 1) + Adapter(5, 3, 1) +
                 "<Fdd><Enabled>1</Enabled><SystemName>boot.fdd</SystemName></Fdd>"
                 "<Sound><Connected>1</Connected></Sound><USB><AutoConnect>0</AutoConnect>"
                 "</USB>"));
    Para4Config config(path);
    std::string folder = dir.path() + "/VM.pvm/";
    EXPECT_EQ(config.GetMemSize(), 1024);
    EXPECT_EQ(config.GetDisplayName(), "Win 7");
    // Guest number 2059 in the document becomes code 511.
    EXPECT_EQ(config.GetGuestOS(), 511);
    std::vector<ForeignDiskEntry> disks;
    config.GetDisks(disks);
    // An IDE stack index is split into controller = index / 2 and unit = index % 2: index 2
    // becomes 1:0 and index 3 becomes 1:1. The SCSI disk keeps its index 5 as the unit on
    // controller 0. Relative names are completed with the VM's folder, absolute ones stay as they
    // are.
    struct Expected {
        const char *bus;
        int32 controller;
        int32 unit;
        std::string path;
        bool connected;
    } expectedDisks[] = {{"ide", 0, 0, folder + "harddisk.hdd", true},
                         {"ide", 0, 1, "/disks/two.hdd", true},
                         {"ide", 1, 0, folder + "three.hdd", false},
                         {"ide", 1, 1, folder + "four.hdd", true},
                         {"scsi", 0, 5, folder + "scsi.hdd", true}};
    ASSERT_EQ(disks.size(), 5u);
    for (size_t i = 0; i < disks.size(); i++) {
        EXPECT_EQ(disks[i].bus, expectedDisks[i].bus) << i;
        EXPECT_EQ(disks[i].controller, expectedDisks[i].controller) << i;
        EXPECT_EQ(disks[i].unit, expectedDisks[i].unit) << i;
        EXPECT_EQ(disks[i].path, expectedDisks[i].path) << i;
        EXPECT_EQ(disks[i].connected, expectedDisks[i].connected) << i;
        EXPECT_EQ(disks[i].capacity + disks[i].footprint, 0u);
    }
    std::vector<ForeignDiskEntry> cdRoms;
    config.GetCdRoms(cdRoms);
    ASSERT_EQ(cdRoms.size(), 2u);
    EXPECT_EQ(cdRoms[0].path, "");  // a host drive
    // Checks both numbers at once: 10 means controller 1, unit 0, which is stack index 2.
    EXPECT_EQ(cdRoms[0].controller * 10 + cdRoms[0].unit, 10);
    EXPECT_EQ(cdRoms[1].path, folder + "setup.iso");
    EXPECT_FALSE(cdRoms[1].connected);  // an empty number reads as 0
    std::vector<ForeignNetworkEntry> networks;
    config.GetNetworks(networks);
    ASSERT_EQ(networks.size(), 4u);
    // Emulated types 1 and 2 keep their numbers; 0 and 5 both become 3.
    int32 types[] = {1, 2, 3, 3};
    for (uint32 i = 0; i < 4; i++) {
        EXPECT_EQ(networks[i].index, i);
        EXPECT_EQ(networks[i].connectionType, types[i]) << i;
    }
    EXPECT_FALSE(networks[1].connected);
    std::vector<ForeignFloppyEntry> floppies;
    config.GetFloppies(floppies);
    ASSERT_EQ(floppies.size(), 1u);
    EXPECT_EQ(floppies[0].image, folder + "boot.fdd");
    // The floppy element has no Connected entry, and an absent one counts as not connected even
    // though the drive is enabled.
    EXPECT_FALSE(floppies[0].connected);
    // Sound that is connected gives 2. USB whose AutoConnect is 0 gives 1.
    EXPECT_EQ(config.GetSound(), 2);
    EXPECT_EQ(config.GetUsb(), 1);
    // A guest set later takes the place of the one read from the file.
    config.SetGuestOS(145);
    EXPECT_EQ(config.GetGuestOS(), 145);
}

TEST(Para4Config, NumbersGuestsAndAbsentElements)
{
    // The text 0x80B would be 2059 if read as hexadecimal and would then give 511; the expected 0
    // shows that it is not. A guest number outside the table also gives 0. An absent Sound or USB
    // element gives 0, while one that is there without a usable value, such as "yes" or 1e30,
    // gives 1. A floppy is listed when it is both enabled and named.
    struct Case {
        const char *label;
        std::string osNumber;
        std::string extra;
        int32 osCode;
        int32 sound;
        int32 usb;
        size_t floppies;
    } cases[] = {
        {"xp", "2055", "", 135, 0, 0, 0},
        {"not in the table", "2312", "<Sound/><USB/>", 0, 1, 1, 0},
        {"hexadecimal text", "0x80B", "", 0, 0, 0, 0},
        {"mac", "1794", "<Sound><Connected>yes</Connected></Sound>", 243, 1, 0, 0},
        {"huge", "1e30", "<USB><AutoConnect>1e30</AutoConnect></USB>", 0, 0, 1, 0},
        {"floppy without name", "2305", "<Fdd><Enabled>1</Enabled><SystemName/></Fdd>", 145, 0, 0,
         0},
        {"floppy disabled", "2305",
         "<Fdd><Enabled>0</Enabled><SystemName>/f.img</SystemName></Fdd>", 145, 0, 0, 0},
        {"floppy", "2305", "<Fdd><Enabled>1</Enabled><SystemName>/f.img</SystemName></Fdd>", 145, 0,
         0, 1},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string text = Document(Device("Hdd", 0, 0, "a.hdd") + c.extra);
        // The guest number comes before the hardware in the document, so the first match is the
        // one to replace.
        text.replace(text.find("2059"), 4, c.osNumber);
        Para4Config config(dir.write("config.pvs", text));
        EXPECT_EQ(config.GetGuestOS(), c.osCode) << c.label;
        EXPECT_EQ(config.GetSound(), c.sound) << c.label;
        EXPECT_EQ(config.GetUsb(), c.usb) << c.label;
        std::vector<ForeignFloppyEntry> floppies;
        config.GetFloppies(floppies);
        EXPECT_EQ(floppies.size(), c.floppies) << c.label;
    }
    // A disk without interface or connection numbers is an IDE disk, not connected.
    TempDir dir;
    Para4Config bare(
        dir.write("config.pvs", "<Para><Hdd><SystemName>x.hdd</SystemName></Hdd></Para>"));
    std::vector<ForeignDiskEntry> disks;
    bare.GetDisks(disks);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].bus, "ide");
    EXPECT_FALSE(disks[0].connected);
    // An absent memory element reads as 0 and is not refused.
    EXPECT_EQ(bare.GetMemSize(), 0);
}

TEST(Para4Config, UnusableConfigurationsGive7)
{
    // The first text breaks off with its elements still open. The second is well-formed and has a
    // CD-ROM, but a VM without a hard disk is refused too.
    struct Case {
        const char *label;
        std::string text;
        const char *line;
    } cases[] = {
        {"not well-formed", "<?xml version=\"1.0\"?><Para><Hdd>",
         "Unable to parse the Parallels 4 "
         "config file "},
        {"cd-roms but no disk", Document(Device("CdRom", 0, 2, "a.iso")),
         "ParseDiskInfo: no hard disks found in config file\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        LogCapture log;
        EXPECT_EQ(ImportCodeOf([&] { Para4Config config(dir.write("config.pvs", c.text)); }), 7)
            << c.label;
        EXPECT_TRUE(log.contains(c.line)) << c.label;
    }
}

TEST(Para4Config, RunningAndSuspendedComeFromTheVmFolder)
{
    // Any name with a .mem extension means running, but the part before the dot must not be empty
    // and the extension must be in lower case. The two states are independent, so both can be
    // true.
    struct Case {
        std::vector<std::string> files;
        bool running;
        bool suspended;
    } cases[] = {
        {{}, false, false},
        {{"a.mem"}, true, false},
        {{".mem"}, false, false},
        {{"a.MEM"}, false, false},
        {{"suspended.png"}, false, true},
        {{"suspended.png", "x.mem"}, true, true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Para4Config config(dir.write("VM.pvm/config.pvs", Document(Device("Hdd", 0, 0, "a.hdd"))));
        // The files are added after the configuration has been read, so the states below must come
        // from a fresh look at the folder and not from something kept by the constructor.
        for (const std::string &f : c.files) {
            dir.write("VM.pvm/" + f, "");
        }
        EXPECT_EQ(config.IsRunning(), c.running) << c.files.size();
        EXPECT_EQ(config.IsSuspended(), c.suspended) << c.files.size();
    }
}

TEST(Para4Config, ABareFileNameResolvesBesideItself)
{
    TempDir dir;
    dir.write("config.pvs", Document(Device("Hdd", 0, 0, "a.hdd")));
    // The working folder belongs to the whole process, so it is changed in a child and the other
    // tests keep theirs.
    int status = ombrix::test::RunInChild([&] {
        CHILD_REQUIRE(chdir(dir.path().c_str()) == 0);
        Para4Config config("config.pvs");
        std::vector<ForeignDiskEntry> disks;
        config.GetDisks(disks);
        // With no folder in the configuration's name, the disk is resolved against "." and not
        // against an empty folder, which would give "/a.hdd".
        CHILD_REQUIRE(disks.size() == 1 && disks[0].path == "./a.hdd");
        CHILD_REQUIRE(!config.IsSuspended());
        // The same folder must be searched for the suspend mark: the answer changes from false to
        // true once the file is there.
        CHILD_REQUIRE(system("touch suspended.png") == 0);
        CHILD_REQUIRE(config.IsSuspended());
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

// A hard disk whose bundle is not there is unreachable until the user names it; the CD-ROM
// images are not asked for.
TEST(Para4Config, AMissingHardDiskIsUnreachableUntilLocated)
{
    TempDir dir;
    // Writing the descriptor also creates the bundle folder here.hdd, so the first disk exists and
    // the second does not.
    dir.write("VM.pvm/here.hdd/DiskDescriptor.xml", "<Parallels_disk_image/>");
    std::string path = dir.write(
        "VM.pvm/config.pvs", Document(Device("Hdd", 0, 0, "here.hdd") +
                                      Device("Hdd", 0, 1, "gone.hdd") +
                                      Device("CdRom", 0, 2, "gone.iso")));
    Para4Config config(path);
    std::vector<ForeignDiskEntry> disks;
    config.GetDisks(disks);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_FALSE(disks[0].unreachable);
    EXPECT_TRUE(disks[1].unreachable);
    std::vector<ForeignDiskEntry> cdRoms;
    config.GetCdRoms(cdRoms);
    ASSERT_EQ(cdRoms.size(), 1u);
    // The image is just as absent as the second disk, but it is not marked.
    EXPECT_FALSE(cdRoms[0].unreachable);
    // The entry from the list tells which disk is meant. The list is then fetched again to see the
    // new path and the cleared mark, and that the other disk has kept its own path.
    config.SetDiskPath(disks[1], "/found/gone.hdd");
    config.GetDisks(disks);
    EXPECT_EQ(disks[1].path, "/found/gone.hdd");
    EXPECT_FALSE(disks[1].unreachable);
    EXPECT_EQ(disks[0].path, dir.path() + "/VM.pvm/here.hdd");
}
