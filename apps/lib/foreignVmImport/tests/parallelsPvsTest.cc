/*
 * Writes small configuration texts to a temporary directory, opens them with ParallelsPvs and
 * checks the values read, the import codes and the log lines. Most checks run from tables in which
 * a row changes one detail of the text, so a failing label points to one parsing rule. The log
 * capture is created before the reader, because the constructor may already log or throw. The last
 * test goes beyond the text and adds files next to the configuration to change what the reader
 * reports.
 */
#include <gtest/gtest.h>

#include "logCapture.h"
#include "parallelsPvs.h"
#include "scripted.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::TempDir;

namespace {

// A complete section describing one usable hard disk at 0:0. The refusal table derives its rows
// from it by altering or removing a single key.
const char kDisk[] =
    "[IDE devices]\nDisk 0:0 = 1\nDisk 0:0 enabled = 1\nDisk 0:0 connected = 1\n"
    "Disk 0:0 media = 0\nDisk 0:0 image = winxp.hdd\n";

// The v directory and the WinXP.pvs name matter to the tests: relative image paths are resolved
// against the first, and the files that signal a suspended or running machine are named after the
// second.
struct Config {
    TempDir dir;
    std::string path;
    explicit Config(const std::string &text) { path = dir.write("v/WinXP.pvs", text); }
};

}  // namespace

TEST(ParallelsPvs, ReadsTheDevicesOfTheConfiguration)
{
    // Line ends are mixed on purpose: CR LF in the first section, a lone CR in the network section
    // and LF elsewhere. All three must end a line within the same file.
    Config config(std::string("[System]\r\nMemory = 256\r\nParallels VM Name = Win XP\r\n"
                              "OS Type = 135\r\n\r\n") +
                  kDisk +
                  "Disk 0:1 = 2\nDisk 0:1 enabled = 1\nDisk 0:1 connected = 1\n"
                  "Disk 0:1 media = 0\nDisk 0:1 image = /iso/setup.iso\n"
                  "Disk 1:0 = 2\nDisk 1:0 enabled = 1\nDisk 1:0 connected = 1\nDisk 1:0 media = 0\n"
                  "Disk 1:0 image = \n"
                  "[Network]\rNetwork = 3\rNetwork enabled = 1\rNetwork connected = 1\r"
                  "Network2 = 1\rNetwork2 enabled = 1\rNetwork3 = 0\rNetwork3 enabled = 1\r"
                  "Network4 = 2\rNetwork4 enabled = 0\rNetwork5 = 2\rNetwork5 enabled = 1\r"
                  "[Floppy disks]\nFloppy 0 = 1\nFloppy 0 enabled = 1\nFloppy 0 image = a.img\n"
                  "[Sound]\nSound = 1\nSound enabled = 1\nSound connected = 1\n"
                  "[Usb]\nUSB = 1\nUSB enabled = 1\n");
    LogCapture log;
    ParallelsPvs pvs(config.path);
    EXPECT_EQ(pvs.GetMemSize(), 256);
    EXPECT_EQ(pvs.GetDisplayName(), "Win XP");
    EXPECT_EQ(pvs.GetGuestOS(), 135);
    std::vector<ForeignDiskEntry> disks;
    pvs.GetDisks(disks);
    ASSERT_EQ(disks.size(), 1u);
    // The relative image name is joined to the configuration's directory, whereas the absolute
    // /iso/setup.iso below comes back unchanged.
    EXPECT_EQ(disks[0].path, config.dir.path() + "/v/winxp.hdd");
    EXPECT_EQ(disks[0].bus, "ide");
    EXPECT_TRUE(disks[0].connected);
    EXPECT_EQ(disks[0].controller * 10 + disks[0].unit, 0);
    std::vector<ForeignDiskEntry> cdRoms;
    pvs.GetCdRoms(cdRoms);
    ASSERT_EQ(cdRoms.size(), 2u);
    EXPECT_EQ(cdRoms[0].path, "/iso/setup.iso");
    EXPECT_TRUE(cdRoms[0].connected);
    EXPECT_EQ(cdRoms[1].path, "");  // the host's drive, disconnected
    EXPECT_FALSE(cdRoms[1].connected);
    EXPECT_EQ(cdRoms[1].controller, 1);
    EXPECT_TRUE(
        log.contains("ParallelsPvs::GetDisk importing Disk 1:0 as a disconnected "
                     "physical drive, no image specified.\n"));
    std::vector<ForeignNetworkEntry> networks;
    pvs.GetNetworks(networks);
    // Five adapters are described and three remain: Network3 has the value 0 and Network4 is not
    // enabled. Indexes come from the key's number less one and keep their gaps, so Network5
    // becomes 4. The values 3, 1 and 2 turn into connection types 1, 2 and 3. Each check packs
    // index * 10 + type into one number, for example 4 * 10 + 3 = 43.
    ASSERT_EQ(networks.size(), 3u);
    EXPECT_EQ(networks[0].index * 10 + networks[0].connectionType, 0u * 10 + 1);
    EXPECT_TRUE(networks[0].connected);
    EXPECT_EQ(networks[1].index * 10 + networks[1].connectionType, 1u * 10 + 2);
    EXPECT_EQ(networks[2].index * 10 + networks[2].connectionType, 4u * 10 + 3);
    std::vector<ForeignFloppyEntry> floppies;
    pvs.GetFloppies(floppies);
    ASSERT_EQ(floppies.size(), 1u);
    EXPECT_EQ(floppies[0].image, "a.img");
    // The text has no connected key for the floppy, so it is listed but counts as disconnected.
    EXPECT_FALSE(floppies[0].connected);
    // Sound is 2 here because it is connected; enabled without that key it is 1 in the table of
    // the next test. USB is 2 unless autoconnect = 0 lowers it to 1.
    EXPECT_EQ(pvs.GetSound(), 2);
    EXPECT_EQ(pvs.GetUsb(), 2);
    pvs.SetGuestOS(129);
    EXPECT_EQ(pvs.GetGuestOS(), 129);
}

TEST(ParallelsPvs, LookupsAndTheirDefaults)
{
    // Numbers may have leading blanks and a sign, and an empty one reads as 0, but trailing text
    // such as the MB of 256MB makes the value unusable. 4294967296 is 2 to the 32nd, one more than
    // 32 bits can hold. A blank after the closing bracket keeps the section from being recognised,
    // so its Memory is not found.
    struct Case {
        const char *label;
        std::string text;
        int32 memory;  // -1: GetMemSize throws 7
        int32 guestOS;
        int32 sound;
        int32 usb;
        const char *line;
    } cases[] = {
        {"units after the number", "[System]\nMemory = 256MB\n", -1, 0, 0, 0, ""},
        {"no memory", "[System]\nOS Type = 145\n", -1, 145, 0, 0, ""},
        {"unknown os", "[System]\nMemory = 64\nOS Type = 300\n", 64, 0, 0, 0,
         "ParallelsPVS::GetGuestOS found unrecognized OS code 300\n"},
        {"blanks and signs", "[System]\nMemory =  +512\nOS Type = -0\n", 512, 0, 0, 0, ""},
        {"empty number", "[System]\nMemory = \n", 0, 0, 0, 0, ""},
        {"too large", "[System]\nMemory = 4294967296\n", -1, 0, 0, 0, ""},
        {"header with a blank", "[System] \nMemory = 64\n", -1, 0, 0, 0, ""},
        {"later line wins", "[System]\nMemory = 64\nMemory = 128\n", 128, 0, 0, 0, ""},
        {"sound present", "[Sound]\nSound = 1\nSound enabled = 1\n", -1, 0, 1, 0, ""},
        {"sound not a device", "[Sound]\nSound = 2\nSound enabled = 1\n", -1, 0, 0, 0, ""},
        {"usb manual", "[Usb]\nUSB = 1\nUSB enabled = 1\nUSB autoconnect = 0\n", -1, 0, 0, 1, ""},
        {"usb enabled 2", "[Usb]\nUSB = 1\nUSB enabled = 2\n", -1, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        Config config(c.text);
        LogCapture log;
        ParallelsPvs pvs(config.path);
        // The inner comparison is reached when GetMemSize returns. In rows with -1 it throws
        // first, and the outer check expects code 7 instead of 0. The lookups after it must still
        // work on the same reader, as the row with OS code 145 and no memory shows.
        EXPECT_EQ(ImportCodeOf([&] { EXPECT_EQ(pvs.GetMemSize(), c.memory) << c.label; }),
                  c.memory < 0 ? 7 : 0)
            << c.label;
        EXPECT_EQ(pvs.GetGuestOS(), c.guestOS) << c.label;
        EXPECT_EQ(pvs.GetSound(), c.sound) << c.label;
        EXPECT_EQ(pvs.GetUsb(), c.usb) << c.label;
        EXPECT_TRUE(log.contains(c.line)) << c.label;
    }
}

TEST(ParallelsPvs, UnusableFilesAndDisksAreRefused)
{
    std::string disk(kDisk);
    // Returns kDisk with the first occurrence of from replaced. from must occur in it, since
    // replace throws std::out_of_range when find returns npos.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string text = disk;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Most disk problems mean the disk is skipped with a log line and code 0. A hard disk on a
    // physical drive ends the import with 16, and a missing media key counts as physical. The zero
    // byte row passes its length of 22 explicitly, because the string would otherwise end at the
    // zero.
    struct Case {
        const char *label;
        std::string text;
        int32 code;
        size_t disks;
        const char *line;
    } cases[] = {
        {"no blanks around =", "[System]\nMemory=256\n", 7, 0,
         "ParallelsPvs::ReadFile: malformed line 'Memory=256'\n"},
        {"physical hard disk", with("media = 0", "media = 1"), 16, 0, ""},
        {"disconnected hard disk", with("connected = 1", "connected = 0"), 0, 0,
         "ParallelsPvs::GetDisk skipping Disk 0:0, disconnected hard disks are not supported.\n"},
        {"no enabled key", with("Disk 0:0 enabled = 1\n", ""), 0, 0,
         "ParallelsPvs::GetDisk unable to find 'enabled' option for Disk 0:0, skipping this "
         "disk.\n"},
        {"disabled", with("enabled = 1", "enabled = 0"), 0, 0,
         "ParallelsPvs::GetDisk skipping disabled device Disk 0:0.\n"},
        {"no image", with("image = winxp.hdd", "image = "), 0, 0,
         "ParallelsPvs::GetDisk skipping Disk 0:0, no image file specified.\n"},
        {"no media key", with("Disk 0:0 media = 0\n", ""), 16, 0,
         "ParallelsPvs::GetDisk unable to find 'media' option for Disk 0:0, imported disk will "
         "use a physical drive.\n"},
        {"zero byte line", std::string("[System]\nMemory = 1\0x\n", 22), 0, 0, ""},
    };
    for (const Case &c : cases) {
        Config config(c.text);
        LogCapture log;
        std::vector<ForeignDiskEntry> disks;
        // The reader is built inside the step, so a malformed line and a refusal in GetDisks both
        // come back as a code. The disk count is checked after failures too.
        EXPECT_EQ(ImportCodeOf([&] { ParallelsPvs(config.path).GetDisks(disks); }), c.code)
            << c.label;
        EXPECT_EQ(disks.size(), c.disks) << c.label;
        EXPECT_TRUE(log.contains(c.line)) << c.label << ": " << log.text();
    }
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(ImportCodeOf([&] { ParallelsPvs pvs(dir.path()); }), 7);
    EXPECT_TRUE(log.contains("ParallelsPvs: file '" + dir.path() + "' not found or not file\n"));
}

TEST(ParallelsPvs, RunningAndSuspendedComeFromFilesBesideTheConfiguration)
{
    Config config("[System]\nMemory = 64\n");
    ParallelsPvs pvs(config.path);
    ImportSupportInfo info = {};
    info.parallelsIsRunning = true;
    EXPECT_FALSE(pvs.IsSuspended());
    // The same reader changes its answer once the file appears, so the check is made at each call
    // and not at construction. An empty file is enough.
    config.dir.write("v/WinXP.sav", "");
    EXPECT_TRUE(pvs.IsSuspended());

    config.dir.write("v/.WinXP.pvs.lock", "");
    EXPECT_FALSE(pvs.IsRunning());  // outside an import: nobody said the product runs
    {
        // With the lock file in place the flag decides. Clearing it through info takes effect at
        // once, so it is read during the call and info must outlive underWay.
        ImportUnderWay underWay(NULL, &info);
        EXPECT_TRUE(pvs.IsRunning());
        info.parallelsIsRunning = false;
        EXPECT_FALSE(pvs.IsRunning());
    }

    Config bare("[System]\nMemory = 64\n");
    // Without an extension there is no stem from which to name the .sav file, so the reader logs
    // this and answers not suspended.
    std::string noDot = bare.dir.write("v/config", "[System]\nMemory = 64\n");
    LogCapture log;
    EXPECT_FALSE(ParallelsPvs(noDot).IsSuspended());
    EXPECT_TRUE(log.contains("IsSuspended: config file " + noDot +
                             " has unexpected name, assuming not suspended\n"));
}
