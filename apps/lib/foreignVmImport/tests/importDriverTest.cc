// Whole imports: foreign VMs made by the tests (with disks from the disk-image tool and the
// image generator), the extractor's and the helper VM's stand-ins, and the messages the
// application sees.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "diskLib.h"
#include "file.h"
#include "importDriver.h"
#include "logCapture.h"
#include "reconfig.h"
#include "scripted.h"
#include "testSupport.h"
#include "vmdkCheck.h"

using namespace ombrix::test;

namespace {

// Builds an image in which every sector can be told from the others: it opens with its own number
// as text and is padded to 512 bytes with a fill byte of s % 200 + 3. Sector 5 is "system sector
// 5" followed by bytes of value 8. The fill runs from 3 to 202 and so is never zero, and although
// it repeats after 200 sectors, the text still differs. A sector that is lost, swapped or left
// empty by a conversion therefore shows up in the comparison.
std::string PlainImage(size_t sectors)
{
    std::string bytes;
    for (size_t s = 0; s < sectors; s++) {
        std::string sector = "system sector " + std::to_string(s);
        sector.resize(512, (char)(s % 200 + 3));
        bytes += sector;
    }
    return bytes;
}

// The messages of one import; a destination question is answered with answer, a missing
// disk with located (no path when it is empty), and the missing disks asked for are kept.
struct Session {
    std::vector<int32> kinds;
    std::string answer;
    std::string located;
    std::vector<std::string> missing;
};

// The progress callback handed to every import here; context is the test's Session. It notes the
// kind of the message first and then answers through auxData, whose type depends on the step. It
// returns true each time, so no test here stops an import from the callback.
bool Record(void *context, const ImportProgress *progress)
{
    Session *s = (Session *)context;
    // A run of converting messages is kept as one entry, since their number is of no interest to
    // the tests: start, converting, converting is kept as start, converting. Other kinds are kept
    // even when they repeat, so a question asked twice would be seen twice.
    if (s->kinds.empty() || s->kinds.back() != progress->currentStep ||
        progress->currentStep != IMPORT_STEP_CONVERTING) {
        s->kinds.push_back(progress->currentStep);
    }
    // The reply is a heap copy made with strdup, separate from the Session's string; the callback
    // does not free it.
    if (progress->currentStep == IMPORT_STEP_ASK_DESTINATION) {
        *(char **)progress->auxData = strdup(s->answer.c_str());
    }
    if (progress->currentStep == IMPORT_STEP_UNREACHABLE_DISK) {
        UnreachableDiskData *data = (UnreachableDiskData *)progress->auxData;
        s->missing.push_back(data->path);
        // NULL stands for a user who gives no path. An empty string would be a different answer,
        // so the empty case is turned into NULL here.
        data->correctedPath = s->located.empty() ? NULL : strdup(s->located.c_str());
    }
    return true;
}

// The helper runner's wait between polls: until the helper has ended.
void WaitForHelper(pid_t helper)
{
    siginfo_t info;
    // WNOWAIT leaves the ended child waitable, so that its exit status can still be collected by
    // whoever started it. Without the flag this wait would reap the helper and a later wait for
    // the same pid would fail.
    waitid(P_PID, helper, &info, WEXITED | WNOWAIT);
}

bool Has(const std::vector<int32> &kinds, int32 kind)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

class ImportDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so no import is
        // tried without the disk library.
        ASSERT_TRUE(DiskLib_Init());
        info.pathHalvarHelperVm = dir.file("shipped");
        info.pathImporterVm = dir.file("importer");
        info.pathHelperVm = dir.file("helper");
        info.pathToolsIso = dir.write("tools.iso", "iso");
        info.pathOmbrixRux = RUX_HELPER_PEER;
        info.pathUnrarTool = UNRAR_PEER;
        info.pathTemplateRux = dir.write("support/template.rux", "templateKind = \"plain\"\n");
        dir.write("support/template-vista.rux", "templateKind = \"vista\"\n");
        dir.write("shipped/helper.nvram", "nvram");
        dir.write("shipped/importer.rux", "shipped.only = \"TRUE\"\n");
        dir.write("helper/.keep", "");
        // By default the helper reports success with code 200; tests that need another report call
        // HelperSays again before importing.
        HelperSays("helperTest.line0 = \"Guest: 200 reconfig : done\"\n");
        // The new VM takes its name from this folder without the extension, which is why the tests
        // look for "New VM.rux" inside it.
        destination = dir.file("New VM.ombrixvm");
        RunTool("mkdir -p '" + destination + "'");
        // The hook outlives the fixture object, so TearDown sets it back to NULL.
        Reconfig_SetPollWait(WaitForHelper);
    }
    void TearDown() override
    {
        Reconfig_SetPollWait(NULL);
        DiskLib_Exit();
    }

    void HelperSays(const std::string &keys)
    {
        dir.write("importer/importer.rux", "config.version = \"8\"\n" + keys);
    }

    // Runs one import with Record as the callback and returns its result code, 0 for success. A
    // NULL dest leaves the destination to be asked for, and session->answer is then the reply. The
    // same info is passed each time, so what a test or an import changes in it is still there for
    // the next call.
    int32 Import(const std::string &config, Session *session, const char *dest,
                 ImportOptions options = {false, true, false})
    {
        return ForeignVmImport_Import(config.c_str(), dest, &options, &info, Record, session);
    }

    // A Parallels 2/3 VM with one plain image at ide0:0.
    std::string ParallelsVm(int osType)
    {
        // The path is kept in raw for the checks that follow. The image has 2021 sectors, or
        // 1,034,752 bytes. The configuration names it without a folder, so it has to be found
        // beside Old.pvs. Calling this again writes the image anew in the same place.
        raw = dir.write("pvm/System.hdd", PlainImage(2016 + 5));
        return dir.write(
            "pvm/Old.pvs",
            "[System]\nMemory = 256\nParallels VM Name = Old\nOS Type = " + std::to_string(osType) +
                "\n[IDE devices]\nDisk 0:0 = 1\nDisk 0:0 enabled = 1\n"
                "Disk 0:0 connected = 1\nDisk 0:0 media = 0\n"
                "Disk 0:0 image = System.hdd\n");
    }

    TempDir dir;
    ImportSupportInfo info = {};
    std::string destination;
    std::string raw;
};

}  // namespace

TEST_F(ImportDriverTest, AParallelsVmBecomesANewVmWhateverTheHelperReports)
{
    // Guest 145 needs no helper and gets no report, while guest 135 does. For it, a report of 200
    // gives 0, a report of 401 gives 17, and output without any report line gives 18.
    struct Case {
        int osType;
        std::string helperKeys;
        int32 result;
    } cases[] = {
        {145, "", 0},  // a Linux guest needs no helper
        {135, "helperTest.line0 = \"Guest: 200 reconfig : done\"\n", 0},
        {135, "helperTest.line0 = \"Guest: 401 reconfig : no licence\"\n", 17},
        {135, "helperTest.line0 = \"boot\"\n", 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.helperKeys);
        // The folder is emptied for each case; otherwise the disk and configuration checks could
        // pass on files left by the case before.
        RunTool("rm -rf '" + destination + "' && mkdir '" + destination + "'");
        HelperSays(c.helperKeys);
        std::string config = ParallelsVm(c.osType);
        // The checksum is taken again after the import to show that the source image was only
        // read.
        std::string before = RunToolLine("sha256sum < '" + raw + "'");
        Session session;
        LogCapture log;
        EXPECT_EQ(Import(config, &session, destination.c_str()), c.result) << log.text();
        // The disk and the configuration are checked for results 17 and 18 as well: a helper that
        // fails changes the result code but does not take the converted VM away.
        EXPECT_EQ(VmdkCompareWithRaw(destination + "/System.vmdk", raw), 0);
        EXPECT_TRUE(File_Exists((destination + "/New VM.rux").c_str()));
        EXPECT_EQ(Has(session.kinds, IMPORT_STEP_HELPER_SETUP), c.osType == 135);
        EXPECT_EQ(session.kinds.front(), IMPORT_STEP_START);
        EXPECT_TRUE(Has(session.kinds, IMPORT_STEP_FIRST_DISK));
        // The destination was passed in, so there is nothing to ask.
        EXPECT_FALSE(Has(session.kinds, IMPORT_STEP_ASK_DESTINATION));
        EXPECT_EQ(RunToolLine("sha256sum < '" + raw + "'"), before);
        EXPECT_TRUE(log.contains("Imported VM to be created in " + destination + "\n"));
        EXPECT_TRUE(log.contains("The on-disk footprint of the VM is 0 MB\n"));
    }
}

// A Parallels VM whose disk file is not where its configuration says: the user is asked for
// it before anything is converted; the disk found there is imported, and no answer ends the
// import with 19.
TEST_F(ImportDriverTest, AMissingParallelsDiskIsAskedFor)
{
    std::string config = ParallelsVm(145);
    std::string moved = dir.file("elsewhere/System.hdd");
    // Only the file moves. The configuration and raw still give the old place, which is therefore
    // the path the import has to ask about.
    RunTool("mkdir -p '" + dir.file("elsewhere") + "' && mv '" + raw + "' '" + moved + "'");
    struct Case {
        std::string located;
        int32 result;
    } cases[] = {{moved, 0}, {"", 19}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.located);
        RunTool("rm -rf '" + destination + "' && mkdir '" + destination + "'");
        Session session;
        session.located = c.located;
        LogCapture log;
        EXPECT_EQ(Import(config, &session, destination.c_str()), c.result) << log.text();
        // Comparing the whole list also shows that the disk was asked for exactly once.
        EXPECT_EQ(session.missing, std::vector<std::string>{raw});
        // With no answer the import ends before the first disk is begun.
        EXPECT_EQ(Has(session.kinds, IMPORT_STEP_FIRST_DISK), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(VmdkCompareWithRaw(destination + "/System.vmdk", moved), 0);
        }
    }
}

TEST_F(ImportDriverTest, VirtualPcAndTrialVmsImportThroughTheirOwnConverters)
{
    // A Virtual PC bundle: a property list from the scripting language's writer and a base
    // drive from the disk-image tool.
    std::string vhd = dir.file("XP.vpc7/Disk.vhdp/BaseDrive.vhd");
    // The pattern covers 9 KB from offset 4 KB, which is sectors 8 to 25 of the 2 MB disk; the
    // rest is never written and must read as zeros.
    RunTool("mkdir -p '" + dir.file("XP.vpc7/Disk.vhdp") + "' && qemu-img create -q -f vpc '" +
            vhd + "' 2M && qemu-io -f vpc -c 'write -P 0x61 4k 9k' '" + vhd + "' >/dev/null");
    // The expected contents are taken from the source by the same tool before the import, so they
    // do not depend on the code under test.
    RunTool("qemu-img convert -f vpc -O raw '" + vhd + "' '" + dir.file("vpc.raw") + "'");
    // The location names a folder /Old that the test does not create, while the drive lies inside
    // the bundle. The import succeeds only if it looks for Disk.vhdp there, since this session has
    // no path to offer.
    RunTool(
        "python3 -c 'import plistlib,sys; plistlib.dump({"
        "\"ServiceVersion/GuestOSShortName\": \"Windows XP\","
        "\"IDE/Drive/0/Location\": {\"_CFURLString\": \"file://localhost/Old/Disk.vhdp\"}},"
        " open(sys.argv[1], \"wb\"))' '" +
        dir.file("XP.vpc7/Configuration.plist") + "'");
    std::string vhdBefore = RunToolLine("sha256sum < '" + vhd + "'");
    Session session;
    EXPECT_EQ(Import(dir.file("XP.vpc7"), &session, destination.c_str()), 0);
    // The new disk is named after Disk.vhdp, not after the BaseDrive.vhd inside it.
    EXPECT_EQ(VmdkCompareWithRaw(destination + "/Disk.vmdk", dir.file("vpc.raw")), 0);
    EXPECT_EQ(RunToolLine("sha256sum < '" + vhd + "'"), vhdBefore);
    EXPECT_TRUE(Has(session.kinds, IMPORT_STEP_HELPER_SETUP));

    // A trial archive: the disk is unpacked beside its VMDK child.
    std::string trialDest = dir.file("Trial VM.ombrixvm");
    // The archive is a plain tar file under an .exe name. With -C its members carry no folder, so
    // they unpack straight into the destination.
    RunTool("mkdir '" + trialDest + "' && mkdir '" + dir.file("t") + "' && cp '" + vhd + "' '" +
            dir.file("t/Trial.vhd") + "' && echo hi > '" + dir.file("t/Readme.txt") +
            "' && tar -C '" + dir.file("t") + "' -cf '" + dir.file("Trial.exe") +
            "' Trial.vhd Readme.txt");
    Session trial;
    // Cleared so that the 2 read afterwards must have been set by this import and not by the one
    // before.
    info.importType = 0;
    EXPECT_EQ(Import(dir.file("Trial.exe"), &trial, trialDest.c_str()), 0);
    EXPECT_EQ(info.importType, 2);
    // The unpacked drive must equal the source byte for byte; it is kept as it is, not converted.
    EXPECT_EQ(ReadFile(trialDest + "/Trial.vhd"), ReadFile(vhd));
    EXPECT_EQ(ReadFile(trialDest + "/Readme.txt"), "hi\n");
    EXPECT_NE(ReadFile(trialDest + "/Trial VM.rux").find("readme0.fileName"), std::string::npos);
}

TEST_F(ImportDriverTest, RefusalsComeAfterTheSummaryAndBeforeTheDestinationQuestion)
{
    dir.write("running/VM.pvs",
              "<?xml version='1.0'?><ParallelsVirtualMachine><Hardware>"
              "<Hdd><SystemName>d.hdd</SystemName></Hdd></Hardware>"
              "</ParallelsVirtualMachine>");
    // The .mem file beside the configuration marks the VM as running, which gives 14. The saved
    // state written below marks the other one as suspended, which gives 15.
    dir.write("running/VM.mem", "");
    dir.write("running/d.hdd", PlainImage(2016));
    RunTool("mkdir -p '" + dir.file("suspended.vpc7/d.vhdp") + "' && qemu-img create -q -f vpc '" +
            dir.file("suspended.vpc7/d.vhdp/BaseDrive.vhd") + "' 1M");
    dir.write("suspended.vpc7/Configuration.plist",
              "<plist><dict><key>IDE/Drive/0/Location</key><dict><key>_CFURLString</key>"
              "<string>/d.vhdp</string></dict></dict></plist>");
    dir.write("suspended.vpc7/SavedState.vsv", "");
    // The first VM could be imported as it stands; it is refused with 23 because info says that
    // Parallels itself is running.
    struct Case {
        std::string config;
        bool parallelsRunning;
        int32 result;
    } cases[] = {
        {ParallelsVm(145), true, 23},
        {dir.file("running/VM.pvs"), false, 14},
        {dir.file("suspended.vpc7"), false, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        info.parallelsIsRunning = c.parallelsRunning;
        Session session;
        LogCapture log;
        // No destination is given, so an import that got past the refusal would record the
        // question and fail the exact comparison of kinds below.
        EXPECT_EQ(Import(c.config, &session, NULL), c.result);
        EXPECT_EQ(session.kinds,
                  (std::vector<int32>{IMPORT_STEP_START, IMPORT_STEP_PARSED_CONFIG}));
        EXPECT_TRUE(log.contains("Imported VM to be created in [folder to be specified later]\n"));
    }
    // The import below must not be refused, whatever the last row of the table left in info.
    info.parallelsIsRunning = false;

    // Without a refusal the destination is asked for next.
    Session session;
    session.answer = destination;
    EXPECT_EQ(Import(ParallelsVm(145), &session, NULL), 0);
    // Fatal, because the next line reads the third message.
    ASSERT_GE(session.kinds.size(), 3u);
    EXPECT_EQ(session.kinds[2], IMPORT_STEP_ASK_DESTINATION);
    EXPECT_EQ(VmdkCompareWithRaw(destination + "/System.vmdk", raw), 0);
    // The support info is reachable during an import but not after it has returned.
    EXPECT_EQ(ForeignVmImport_GetSupportInfo(), nullptr);
}

TEST_F(ImportDriverTest, DiskListsOfConfigurations)
{
    std::string config = ParallelsVm(145);
    // Both outputs start with values that no result would have, so the checks after the failed
    // call prove that they were reset to 0 and NULL, not just left alone.
    int count = -1;
    char **list = (char **)&count;
    EXPECT_EQ(ParseConfigFile(dir.write("notes.txt", "x").c_str(), &count, &list), 7);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);

    ASSERT_EQ(ParseConfigFile(config.c_str(), &count, &list), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0], dir.file("pvm/System.hdd").c_str());
    // The caller owns the array and every string in it, and releases them with free, strings
    // first.
    free(list[0]);
    free(list);

    // A listing reads the SCSI disks of another VM too.
    std::string rux = dir.write("other/Other.rux",
                                "memsize = \"64\"\ndisplayName = \"O\"\n"
                                "guestOS = \"other\"\nscsi0:0.fileName = \"s.vmdk\"\n"
                                "ide0:0.fileName = \"i.vmdk\"\n");
    ASSERT_EQ(ParseConfigFile(rux.c_str(), &count, &list), 0);
    ASSERT_EQ(count, 2);
    // The IDE disk comes first although the file names the SCSI disk before it.
    EXPECT_STREQ(list[0], dir.file("other/i.vmdk").c_str());
    EXPECT_STREQ(list[1], dir.file("other/s.vmdk").c_str());
    for (int i = 0; i < count; i++) {
        free(list[i]);
    }
    free(list);
}
