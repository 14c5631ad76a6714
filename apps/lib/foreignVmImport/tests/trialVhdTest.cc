// Trial VHD archives through the extractor's stand-in (tar archives named ".exe"), and their
// disks turned into VMDK children of the unpacked images.
#include <gtest/gtest.h>

#include "diskLib.h"
#include "logCapture.h"
#include "scripted.h"
#include "testSupport.h"
#include "trialVhd.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

// Every sector the disk and its parents show.
std::string ReadDisk(const std::string &path)
{
    // Stays NULL unless the open succeeds; past the check below it is a live handle that has to be
    // closed.
    DiskHandle disk = NULL;
    if (DiskLib_Open(path.c_str(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY, NULL, &disk) !=
        0) {
        // A failed open comes back as text, so the caller's comparison with the expected bytes
        // fails instead of the run ending here.
        return "(cannot open)";
    }
    DiskLibInfo *info = NULL;
    DiskLib_GetInfo(disk, &info);
    // Capacity counts 512-byte sectors, so a capacity of 6144 gives a string of 3145728 bytes. The
    // string is sized before the read because the library writes straight into it.
    std::string data(info->capacity * 512, '\0');
    DiskLib_Read(disk, 0, info->capacity, data.data(), NULL, NULL);
    DiskLib_FreeInfo(info);
    DiskLib_Close(disk);
    return data;
}

class TrialVhdTest : public testing::Test {
protected:
    void SetUp() override { info.pathUnrarTool = UNRAR_PEER; }

    // An archive of the given members ({name, contents}), written by the scripting language's
    // tar writer so that any name can be given.
    std::string Archive(const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &members)
    {
        // Builds a small Python program: argv[1] is the archive to write, and each member adds a
        // few lines to it.
        std::string script = "import io,sys,tarfile\nt=tarfile.open(sys.argv[1],'w')\n";
        for (size_t i = 0; i < members.size(); i++) {
            // The contents travel through files named by index. Names such as "/abs.vhd" or
            // "../up.vhd" therefore appear only in the archive's headers and are never used as
            // paths here.
            std::string file = dir.write("members/" + std::to_string(i), members[i].second);
            // A TarInfo starts with size 0 and addfile copies only that many bytes, so the size
            // has to be set before the call.
            script += "d=open(" + Quoted(file) + ",'rb').read()\ni=tarfile.TarInfo(" +
                      Quoted(members[i].first) + ")\ni.size=len(d)\nt.addfile(i,io.BytesIO(d))\n";
        }
        script += "t.close()\n";
        std::string path = dir.file(name);
        dir.write("make.py", script);
        // Python reads the program from a file, so its quotes and backslashes never pass through
        // the shell. A later call overwrites make.py and the member files, which is fine because
        // the finished archive no longer needs them.
        RunTool("python3 '" + dir.file("make.py") + "' '" + path + "'");
        return path;
    }

    // Makes a Python string literal with every byte as a \xNN escape: "a.b" becomes
    // '\x61\x2e\x62'. Quotes, backslashes and control characters in a member's name cannot end or
    // change the literal.
    static std::string Quoted(const std::string &text)
    {
        std::string out = "'";
        // Unsigned bytes keep %02x to two digits; a sign-extended char would print eight for
        // values from 0x80 up.
        for (unsigned char c : text) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
        return out + "'";
    }

    TempDir dir;
    // ImportUnderWay receives the address of this member, which outlives the objects a test body
    // creates.
    ImportSupportInfo info = {};
};

}  // namespace

// Sorts archive members by extension without regard to case: ".VHD" is a disk, ".DOCX" and ".Html"
// are readmes, while "README" without an extension and "Setup.ini" are neither.
TEST_F(TrialVhdTest, TheListingGivesDisksAndReadmes)
{
    struct Case {
        const char *script;
        std::vector<std::pair<std::string, std::string>> members;
        std::vector<std::string> disks;
        // Bytes, parallel to disks. With "hexSizes" the 1024-byte member is listed as a
        // hexadecimal number and must still come out as 1024.
        std::vector<uint64> footprints;
        std::vector<std::string> readmes;
    } cases[] = {
        {"",
         {{"Disk1.vhd", std::string(4096, 'v')}, {"Readme.txt", "r"}, {"Setup.ini", "s"}},
         {"Disk1.vhd"},
         {4096},
         {"Readme.txt"}},
        {"hexSizes",
         {{"DISK.VHD", std::string(1024, 'v')}, {"notes.DOCX", "n"}},
         {"DISK.VHD"},
         {1024},
         {"notes.DOCX"}},
        {"malformed",
         {{"a/b.vhd", "x"}, {"c.Html", "h"}, {"README", "r"}},
         {"a/b.vhd"},
         {1},
         {"c.Html"}},
        // Names that would leave the folder, pass for options or hold control characters.
        {"",
         {{"../up.vhd", "u"},
          {"/abs.vhd", "a"},
          {"-rf.vhd", "o"},
          {"a\x01.vhd", "c"},
          {"x/../y.txt", "t"},
          {"ok.vhd", "k"}},
         {"ok.vhd"},
         {1},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string archive = Archive("Demo.Server.exe", c.members);
        // The constructor already runs the extractor to list the archive, so the script and the
        // import have to be in place before it.
        ScopedEnv env("OMBRIX_UNRAR_SCRIPT", c.script);
        // Without a destination the readmes come back under their bare member names; the next test
        // shows them with a folder in front.
        ImportUnderWay underWay(NULL, &info);
        LogCapture log;
        TrialVhdConfig config(archive);
        std::vector<ForeignDiskEntry> disks;
        config.GetDisks(disks);
        // Has to stop the test on a mismatch, as the loop indexes the expected lists by the actual
        // count.
        ASSERT_EQ(disks.size(), c.disks.size());
        for (size_t i = 0; i < disks.size(); i++) {
            EXPECT_EQ(disks[i].path, c.disks[i]);
            EXPECT_EQ(disks[i].footprint, c.footprints[i]);
            EXPECT_EQ(disks[i].bus, "scsi");
            // Each case leaves exactly one disk, so the first place, 0:0, is the only one
            // expected.
            EXPECT_EQ(disks[i].controller, 0);
            EXPECT_EQ(disks[i].unit, 0);
            EXPECT_TRUE(disks[i].connected);
        }
        std::vector<std::string> readmes;
        config.GetAuxFiles(readmes);
        EXPECT_EQ(readmes, c.readmes);
        // Only the first case has this third member; the log lines checked here name its files and
        // size.
        if (c.members.size() == 3 && c.members[2].first == "Setup.ini") {
            EXPECT_TRUE(log.contains("AddAuxFile: ignoring miscellaneous file Setup.ini\n"));
            EXPECT_TRUE(log.contains("AddVhdDisk: added disk Disk1.vhd size 4096\n"));
        }
        // Only the last extension is dropped, so the dot inside the name stays.
        EXPECT_EQ(config.GetDisplayName(), "Demo.Server");
    }
}

// The archive supplies disks and documents but no machine settings, so the reader answers with
// fixed values, which are pinned here one by one.
TEST_F(TrialVhdTest, TheFixedMachineAroundTheDisks)
{
    std::string archive = Archive("Trial.exe", {{"d.vhd", "x"}, {"Read me.txt", "hello\n"}});
    std::string destination = dir.file("VM.ombrixvm");
    ImportUnderWay underWay(destination.c_str(), &info);
    TrialVhdConfig config(archive);
    EXPECT_EQ(config.GetDisplayName(), "Trial");
    EXPECT_EQ(config.GetMemSize(), 512);
    EXPECT_EQ(config.GetGuestOS(), 143);
    EXPECT_EQ(config.GetGuestOSString(), "other");
    EXPECT_FALSE(config.IsRunning());
    EXPECT_FALSE(config.IsSuspended());
    EXPECT_EQ(config.GetSound(), 2);
    EXPECT_EQ(config.GetUsb(), 2);
    std::vector<ForeignDiskEntry> cdRoms;
    config.GetCdRoms(cdRoms);
    ASSERT_EQ(cdRoms.size(), 1u);
    EXPECT_EQ(cdRoms[0].controller, 1);
    EXPECT_FALSE(cdRoms[0].connected);
    EXPECT_EQ(cdRoms[0].path, "");
    std::vector<ForeignNetworkEntry> networks;
    config.GetNetworks(networks);
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0].connectionType, 1);
    EXPECT_TRUE(networks[0].connected);
    // The list starts with an entry, so an empty result proves that GetFloppies clears it and does
    // not merely add nothing.
    std::vector<ForeignFloppyEntry> floppies = {{1, true, "x"}};
    config.GetFloppies(floppies);
    EXPECT_TRUE(floppies.empty());

    std::vector<std::string> readmes;
    config.GetAuxFiles(readmes);
    // With a destination set, the readme is already named by its place there, although
    // ExtractAuxFiles unpacks it only further down.
    EXPECT_EQ(readmes, std::vector<std::string>{dir.file("VM.ombrixvm/Read me.txt")});
    RunTool("mkdir '" + dir.file("VM.ombrixvm") + "'");
    // The space in "Read me.txt" has to survive the way to the extractor, or the member would not
    // be found.
    config.ExtractAuxFiles(dir.file("VM.ombrixvm"));
    EXPECT_EQ(ReadFile(dir.file("VM.ombrixvm/Read me.txt")), "hello\n");

    // The host memory handed to the table: 4 KiB pages to MB, rounded to a multiple of 4.
    struct Rounding {
        uint64 pages;
        uint64 mb;
    } roundings[] = {{524288, 2048}, {524287, 2048}, {2050 * 256, 2052}, {0, 0}};
    // 524288 pages are exactly 2048 MB. One page fewer still gives 2048, and 2050 * 256 pages are
    // 2050 MB, midway between 2048 and 2052, which goes up. Zero stays zero.
    for (const Rounding &r : roundings) {
        EXPECT_EQ(TrialVhdHostMemoryMB(r.pages), r.mb) << r.pages;
    }
    // Replaces the default code 143. The memory size afterwards is only required to be positive,
    // not to be a certain number.
    config.SetGuestOS(135);
    EXPECT_EQ(config.GetGuestOS(), 135);
    EXPECT_GT(config.GetMemSize(), 0);
}

// Each refusal comes from the constructor with code 7 and a log line naming the path. A readable
// archive that holds documents but no disk is refused with the same line as a file that is no
// archive.
TEST_F(TrialVhdTest, RefusedArchives)
{
    struct Case {
        std::string path;
        // A printf format with one %s, which the loop fills with the case's path.
        const char *line;
    } cases[] = {
        {dir.file("missing.exe"), "TrialVhdConfig: file '%s' not found or not file\n"},
        {dir.path(), "TrialVhdConfig: file '%s' not found or not file\n"},
        {Archive("Docs.exe", {{"a.txt", "a"}, {"b.doc", "b"}}),
         "ParseUnrarListing: file '%s' does not appear to be a RAR file\n"},
        {dir.write("NotAnArchive.exe", "MZ nothing here"),
         "ParseUnrarListing: file '%s' does not appear to be a RAR file\n"},
    };
    ImportUnderWay underWay(NULL, &info);
    for (const Case &c : cases) {
        // A fresh capture for each case, since two cases share each message.
        LogCapture log;
        EXPECT_EQ(ImportCodeOf([&] { TrialVhdConfig config(c.path); }), 7) << c.path;
        char line[1024];
        snprintf(line, sizeof line, c.line, c.path.c_str());
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
}

// Conversion unpacks the VHD into the destination and then creates a VMDK whose parent is that
// image. The sectors stay in the VHD, so the two files belong together.
TEST_F(TrialVhdTest, ADiskBecomesAChildOfItsUnpackedImage)
{
    ASSERT_TRUE(DiskLib_Init());
    std::string vhd = dir.file("src/Disk1.vhd");
    // Writes 100 KiB at 512 KiB, that is sectors 1024 to 1223, so the image has both written and
    // untouched ranges to read back through the chain.
    RunTool("mkdir -p '" + dir.file("src") + "' && qemu-img create -q -f vpc '" + vhd +
            "' 3M && qemu-io -f vpc -c 'write -P 0x3c 512k 100k' '" + vhd + "' > /dev/null");
    // The reference comes from the source image before any import code has touched it.
    RunTool("qemu-img convert -f vpc -O raw '" + vhd + "' '" + dir.file("disk.raw") + "'");
    std::string archive = Archive("Trial.exe", {{"Disk1.vhd", ReadFile(vhd)}});
    std::string destination = dir.file("VM.ombrixvm");
    ImportUnderWay underWay(destination.c_str(), &info);
    RunTool("mkdir '" + dir.file("VM.ombrixvm") + "'");
    TrialVhdConfig config(archive);
    std::vector<ForeignDiskEntry> disks;
    config.GetDisks(disks);
    ASSERT_EQ(disks.size(), 1u);
    ImportOptions options = {true, false, false};  // not used: the disk is a child

    std::vector<unsigned> seen;
    // Captures nothing, so it converts to a plain callback pointer; the vector travels through the
    // data argument instead.
    auto record = [](unsigned percent, void *data) {
        ((std::vector<unsigned> *)data)->push_back(percent);
        return true;
    };
    std::string target = dir.file("VM.ombrixvm/Disk1.vmdk");
    TrialVhdDisk disk(disks[0].path, &config);
    ASSERT_EQ(ImportCodeOf([&] {
                  disk.ConvertToVmdk(target, &options, IMPORT_ADAPTER_LSILOGIC, record, &seen);
              }),
              0);
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100u);
    // Compared after the child was made, so this covers the unpacking and also shows that creating
    // a child leaves its parent unchanged.
    EXPECT_EQ(ReadFile(dir.file("VM.ombrixvm/Disk1.vhd")), ReadFile(vhd));
    // Sparse although the first option is true, which gives a flat VMDK when a Virtual PC disk is
    // cloned.
    EXPECT_EQ(VmdkCreateType(target), "monolithicSparse");
    // The disk-image tool takes only VMDK parents for a VMDK: read the chain through the
    // disk library and compare it with the tool's raw conversion of the image.
    EXPECT_TRUE(ReadDisk(target) == ReadFile(dir.file("disk.raw")));
    EXPECT_NE(
        CommandOutput("qemu-img info --output=json '" + target + "' | grep '\"backing-filename\"'")
            .find("Disk1.vhd"),
        std::string::npos);

    // A stop during the unpacking, an image that is no disk, and no archive at all.
    auto stop = [](unsigned, void *) { return false; };
    // The same disk object is converted again under another name; the callback's false answer ends
    // it with code 3.
    EXPECT_EQ(ImportCodeOf([&] {
                  disk.ConvertToVmdk(dir.file("VM.ombrixvm/Again.vmdk"), &options, 1, stop, NULL);
              }),
              3);
    // The listing goes by the member's name, so these 2048 filler bytes pass as a disk until the
    // library tries to open the unpacked file.
    std::string bogus = Archive("Bogus.exe", {{"Bad.vhd", std::string(2048, 'z')}});
    TrialVhdConfig bogusConfig(bogus);
    LogCapture log;
    EXPECT_EQ(ImportCodeOf([&] {
                  TrialVhdDisk("Bad.vhd", &bogusConfig)
                      .ConvertToVmdk(dir.file("VM.ombrixvm/Bad.vmdk"), &options, 1, record, &seen);
              }),
              9);
    // The line goes on with a reason after the colon, which is not compared.
    EXPECT_TRUE(log.contains("ConvertToVmdk: unable to open source disk " +
                             dir.file("VM.ombrixvm/Bad.vhd") + ": "));
    // A disk without a configuration has no archive to unpack from and must end with code 9.
    EXPECT_EQ(ImportCodeOf([&] {
                  TrialVhdDisk("Disk1.vhd", NULL)
                      .ConvertToVmdk(dir.file("VM.ombrixvm/None.vmdk"), &options, 1, record, &seen);
              }),
              9);
    DiskLib_Exit();
}
