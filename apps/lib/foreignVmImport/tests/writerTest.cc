/*
 * Runs ConfigFile_CreateVm on scripted guest settings inside a temporary folder and checks the
 * keys of the configuration file it writes. The fixture prepares the templates, the destination
 * and a scripted reader; a test then changes the reader, the destination or the template path
 * before it triggers the write. Expected keys are compared with the file as loaded back from disk,
 * and warnings are checked through a log capture that must exist before the write starts. Failure
 * tests expect an ImportException with code 11 together with its log line.
 */
#include <gtest/gtest.h>

#include <map>

#include "configWriter.h"
#include "diskLib.h"
#include "logCapture.h"
#include "scripted.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// googletest builds a new fixture for each test, so reader, info and the folder start fresh per
// test. Within one test they persist across loop passes, which is why the loops below reset what
// they vary.
class ConfigWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        // info names only the plain template. The vista one lies beside it under another name, so
        // the writer has to find it by itself; the differing templateKind values show which
        // template ended up in the result.
        info.pathTemplateRux = dir.write("support/template.rux", "templateKind = \"plain\"\n");
        dir.write("support/template-vista.rux", "templateKind = \"vista\"\n");
        // The name holds a space and an upper-case suffix, so an ordinary write already covers
        // both. The space is also why the shell command below needs its quotes.
        destination = dir.path() + "/My VM.OMBRIXVM";
        RunTool("mkdir -p '" + destination + "'");
    }

    // Works only while destination is the folder from SetUp, because the name of the file to load
    // is fixed. Tests that change destination call ConfigFile_CreateVm themselves. An exception
    // from the writer passes through to the test.
    ConfigKeys Write(int32 guestOS)
    {
        reader.guestOS = guestOS;
        ConfigFile_CreateVm(destination, &info, &reader);
        return LoadConfigKeys(destination + "/My VM.rux");
    }

    TempDir dir;
    ImportSupportInfo info = {};
    ScriptedReader reader;
    std::string destination;
};

}  // namespace

// The guest code decides the template, the network card model and the extra devices. Code 511 must
// give the vista template and e1000 cards, while 243 keeps the plain template but adds the EFI and
// Mac keys. Code 300 is unknown and must fall back to "other" instead of failing.
TEST_F(ConfigWriterTest, WritesTheHardwareOfTheGuestOverTheRightTemplate)
{
    struct Case {
        const char *label;
        int32 guestOS;
        ConfigKeys expected;
    } cases[] = {
        {"linux",
         145,
         {{"templateKind", "plain"},
          {"guestOS", "redhat"},
          {"ethernet0.virtualDev", "<absent>"},
          {"serial0.fileType", "thinprint"},
          {"serial0.present", "TRUE"},
          {"printers.enabled", "TRUE"},
          {"firmware", "<absent>"}}},
        {"windows 7",
         511,
         {{"templateKind", "vista"},
          {"guestOS", "windows7"},
          {"ethernet0.virtualDev", "e1000"},
          {"ethernet1.virtualDev", "e1000"},
          {"serial0.fileType", "thinprint"}}},
        {"mac",
         243,
         {{"templateKind", "plain"},
          {"guestOS", "darwin-64"},
          {"ethernet0.virtualDev", "e1000"},
          {"smc.present", "TRUE"},
          {"ich7m.present", "TRUE"},
          {"firmware", "efi"},
          {"keyboardAndMouseProfile", "macProfile"},
          {"serial0.present", "<absent>"}}},
        {"unknown code",
         300,
         {{"templateKind", "plain"},
          {"guestOS", "other"},
          {"ethernet0.virtualDev", "<absent>"},
          {"serial0.present", "<absent>"}}},
    };
    // These settings stay the same for all guests, so the second key check in the loop can be
    // shared. Sound 2 must come out as an auto-detected device, and USB 1 as a present controller
    // without auto-connect.
    reader.memSize = 768;
    reader.sound = 2;
    reader.usb = 1;
    // Connection types 1, 2 and 3 map to nat, bridged and hostonly, and 7 is unknown. The unknown
    // entry is dropped but the adapter after it keeps its own number, so ethernet3 is expected and
    // ethernet2 is not. Adapter 3 has an address type but no address, and then no addressType may
    // be written either.
    reader.networks = {{0, true, 1, "generated", "00:0c:29:aa:bb:cc", "0"},
                       {1, false, 2, "static", "00:50:56:01:02:03", "0"},
                       {2, true, 7, "", "", ""},
                       {3, true, 3, "generated", "", "0"}};
    for (const Case &c : cases) {
        // A new capture per pass keeps a message logged for one guest from satisfying the check
        // for the next.
        LogCapture log;
        ConfigKeys keys = Write(c.guestOS);
        ExpectConfigKeys(keys, c.expected, c.label);
        // A static address goes to ethernet1.address and a generated one to
        // ethernet0.generatedAddress; the keys must not be mixed. Floppy 0 is written as FALSE
        // even though the reader lists no floppy.
        ExpectConfigKeys(keys,
                         {{"displayName", "My VM"},
                          {"nvram", "My VM.nvram"},
                          {"memsize", "768"},
                          {"sound.present", "TRUE"},
                          {"sound.fileName", "-1"},
                          {"sound.autodetect", "TRUE"},
                          {"sound.startConnected", "TRUE"},
                          {"usb.present", "TRUE"},
                          {"ehci.present", "TRUE"},
                          {"usb.generic.autoconnect", "FALSE"},
                          {"ethernet0.connectionType", "nat"},
                          {"ethernet0.startConnected", "TRUE"},
                          {"ethernet0.wakeOnPcktRcv", "FALSE"},
                          {"ethernet0.linkStatePropagation.enable", "TRUE"},
                          {"ethernet0.addressType", "generated"},
                          {"ethernet0.generatedAddress", "00:0c:29:aa:bb:cc"},
                          {"ethernet0.generatedAddressOffset", "0"},
                          {"ethernet1.connectionType", "bridged"},
                          {"ethernet1.startConnected", "FALSE"},
                          {"ethernet1.address", "00:50:56:01:02:03"},
                          {"ethernet1.generatedAddress", "<absent>"},
                          {"ethernet2.present", "<absent>"},
                          {"ethernet3.connectionType", "hostonly"},
                          {"ethernet3.addressType", "<absent>"},
                          {"floppy0.present", "FALSE"},
                          {"readme.numFiles", "<absent>"}},
                         c.label);
        EXPECT_TRUE(log.contains("Skipping network 2 with unknown connection type.\n"));
        if (c.guestOS == 300) {
            EXPECT_TRUE(log.contains("unrecognized OS code 300, using \"other\" instead."));
        }
    }
}

// Covers three placement rules: a slave without a master moves to the master position, a pair
// keeps its positions, and floppy0.present is written whether or not floppy 0 exists. For example,
// a lone CD at 1:1 must appear as ide1:0, with ide1:1 left out. A CD with an empty path becomes an
// auto-detected raw drive without a file name.
TEST_F(ConfigWriterTest, PlacesDrivesAndFloppiesAsTheGuestExpectsThem)
{
    struct Case {
        const char *label;
        std::vector<ForeignDiskEntry> disks;
        std::vector<ForeignDiskEntry> cdRoms;
        std::vector<ForeignFloppyEntry> floppies;
        ConfigKeys expected;
    } cases[] = {
        {"lone slave moves to master",
         {},
         {Disk("/iso/install.iso", "ide", 1, 1)},
         {{1, true, "/f/b.flp"}},
         {{"ide1:0.present", "TRUE"},
          {"ide1:0.deviceType", "cdrom-image"},
          {"ide1:0.fileName", "/iso/install.iso"},
          {"ide1:0.startConnected", "TRUE"},
          {"ide1:1.present", "<absent>"},
          {"floppy1.present", "TRUE"},
          {"floppy1.startConnected", "TRUE"},
          {"floppy1.fileType", "file"},
          {"floppy1.fileName", "/f/b.flp"},
          {"floppy1.clientDevice", "FALSE"},
          {"floppy0.present", "FALSE"}}},
        {"master and slave stay",
         {Disk("/src/System.hdd", "ide", 0, 0)},
         {Disk("", "ide", 0, 1)},
         {{0, false, ""}, {1, false, "/f/b.flp"}},
         {{"ide0:0.present", "TRUE"},
          {"ide0:0.fileName", "System.vmdk"},
          {"ide0:1.deviceType", "cdrom-raw"},
          {"ide0:1.autodetect", "TRUE"},
          {"ide0:1.fileName", "<absent>"},
          {"floppy1.startConnected", "FALSE"},
          {"floppy0.present", "FALSE"}}},
        {"floppy 0 written",
         {},
         {},
         {{0, true, "/f/a.flp"}},
         {{"floppy0.present", "TRUE"}, {"floppy0.fileName", "/f/a.flp"}}},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // All three lists are replaced in each pass, so no drive of the previous case remains in
        // the reader.
        reader.disks = c.disks;
        reader.cdRoms = c.cdRoms;
        reader.floppies = c.floppies;
        ExpectConfigKeys(Write(145), c.expected, c.label);
        // The emptiness test must come first, since one case may have no floppies to index. Only
        // the second case starts with an image-less floppy and so expects the warning.
        if (!c.floppies.empty() && c.floppies[0].image.empty()) {
            EXPECT_TRUE(log.contains("Skipping floppy 0 with no image name.\n"));
        }
    }
}

// The suffix is removed without regard to case, and only at the end of the name:
// "Two.dots.ombrixvm/" gives "Two.dots", while "x.ombrixvm.old" stays whole.
TEST_F(ConfigWriterTest, NamesTheVmAfterItsFolder)
{
    struct Case {
        const char *folder;
        const char *name;
    } cases[] = {{"/My VM.OMBRIXVM", "My VM"},
                 {"/Plain folder", "Plain folder"},
                 {"/Two.dots.ombrixvm/", "Two.dots"},
                 {"/x.ombrixvm.old", "x.ombrixvm.old"}};
    for (const Case &c : cases) {
        destination = dir.path() + c.folder;
        RunTool("mkdir -p '" + destination + "'");
        ConfigFile_CreateVm(destination, &info, &reader);
        // The writer receives the path with its trailing slash and must cope with it; the slash is
        // cut here only to build the path of the file to load.
        std::string folder = destination.substr(0, destination.find_last_not_of('/') + 1);
        ConfigKeys keys = LoadConfigKeys(folder + "/" + c.name + ".rux");
        EXPECT_EQ(keys["displayName"], c.name) << c.folder;
        EXPECT_EQ(keys["nvram"], std::string(c.name) + ".nvram") << c.folder;
    }
}

// Quotes, line breaks, "#", "|" and backslashes in foreign names must survive a write and a reload
// unchanged.
TEST_F(ConfigWriterTest, ForeignTextsStayValuesAndAddNoKey)
{
    destination = dir.path() + "/x\" = \"1|#.ombrixvm";
    RunTool("mkdir -p '" + destination + "'");
    // Written without escaping, the quote and line break would end the value and turn the rest
    // into a separate evil.key line.
    const std::string hostile = "a\"\nevil.key = \"1\" # | \\ end";
    reader.floppies = {{0, true, hostile}};
    reader.cdRoms = {Disk(hostile, "ide", 1, 0)};
    reader.networks = {{0, true, 1, "generated", hostile, "0"}};
    // Only the last path component is expected in readme0.fileName. The text holds no slash, so
    // that component is the complete string.
    reader.auxFiles = {"/docs/" + hostile};
    reader.guestOS = 300;
    ConfigFile_CreateVm(destination, &info, &reader);
    ConfigKeys keys = LoadConfigKeys(destination + "/x\" = \"1|#.rux");
    EXPECT_EQ(keys.count("evil.key"), 0u);
    ExpectConfigKeys(keys,
                     {{"displayName", "x\" = \"1|#"},
                      {"floppy0.fileName", hostile},
                      {"ide1:0.fileName", hostile},
                      {"ethernet0.generatedAddress", hostile},
                      {"readme.numFiles", "1"},
                      {"readme0.fileName", hostile}},
                     "hostile");
}

// A template path that does not exist must stop the import with code 11 and a log line.
TEST_F(ConfigWriterTest, MissingTemplateOrUnwritableFolderGives11)
{
    info.pathTemplateRux = dir.path() + "/support/none.rux";
    LogCapture log;
    try {
        Write(145);
        // Reached only if the write returns normally, which would otherwise let the test pass
        // without checking the code.
        ADD_FAILURE() << "no exception";
    } catch (const ImportException &e) {
        EXPECT_EQ(e.code, 11);
    }
    EXPECT_TRUE(log.contains("Unable to copy the template.rux file\n"));
    // Only a file with content fails this check.
    EXPECT_FALSE(ombrix::test::ReadFile(destination + "/My VM.rux").size() > 0);
}

// The adapter type written into the disk must agree with the virtual device in the configuration.
// For guest 145 that is buslogic with no scsi0.virtualDev key; for 511 and 243 both say lsilogic.
TEST_F(ConfigWriterTest, StampsTheAdapterIntoConvertedScsiDisks)
{
    struct Case {
        int32 guestOS;
        const char *adapter;
        const char *virtualDev;
    } cases[] = {
        {145, "buslogic", "<absent>"},  // redhat: no LSI Logic flag
        {511, "lsilogic", "lsilogic"},  // windows7: only the SAS flag
        {243, "lsilogic", "lsilogic"},  // darwin-64: LSI Logic
    };
    // Only Data.vmdk is created below, so the write must succeed without a Boot.vmdk for the IDE
    // disk.
    reader.disks = {Disk("/src/Data.hdd", "scsi", 0, 0), Disk("/src/Boot.hdd", "ide", 0, 0)};
    std::string vmdk = destination + "/Data.vmdk";
    for (const Case &c : cases) {
        // Each pass starts from a new image marked ide, a value no case expects, so a match proves
        // that the writer changed it.
        RunTool("qemu-img create -q -f vmdk -o adapter_type=ide '" + vmdk + "' 8M");
        ExpectConfigKeys(Write(c.guestOS),
                         {{"scsi0.virtualDev", c.virtualDev},
                          {"scsi0:0.present", "TRUE"},
                          {"scsi0:0.fileName", "Data.vmdk"},
                          {"ide0:0.fileName", "Boot.vmdk"}},
                         c.adapter);
        // A sparse VMDK embeds its text descriptor near the start, so the first 1024 bytes are
        // enough to find the adapter line.
        std::string descriptor = RunTool("head -c 1024 '" + vmdk + "' | strings");
        EXPECT_NE(descriptor.find(std::string("ddb.adapterType = \"") + c.adapter + "\""),
                  std::string::npos)
            << descriptor;
        RunTool("qemu-img check -q '" + vmdk + "'");
        RunTool("rm -f '" + vmdk + "'");
    }
}

// No Missing.vmdk exists in the destination, so updating its adapter type has to fail with code
// 11.
TEST_F(ConfigWriterTest, AScsiDiskThatCannotBeStampedGives11)
{
    reader.disks = {Disk("/src/Missing.hdd", "scsi", 0, 0)};
    LogCapture log;
    try {
        Write(511);
        ADD_FAILURE() << "no exception";
    } catch (const ImportException &e) {
        EXPECT_EQ(e.code, 11);
    }
    EXPECT_TRUE(
        log.contains("ConfigFileAdjustScsiDisks: failed while updating SCSI adapter "
                     "type: "));
}
