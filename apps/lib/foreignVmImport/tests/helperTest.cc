#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "configWriter.h"
#include "logCapture.h"
#include "reconfig.h"
#include "scripted.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// The shipped helper files, the importer files (whose "helperTest.*" keys script the
// helper stand-in), a writable helper folder, a tools image and a converted system disk.
class HelperVmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.pathHalvarHelperVm = dir.path() + "/shipped";
        info.pathImporterVm = dir.path() + "/importer";
        info.pathHelperVm = dir.path() + "/helper";
        info.pathToolsIso = dir.write("tools.iso", "iso");
        info.pathOmbrixRux = RUX_HELPER_PEER;
        dir.write("shipped/helper.nvram", "nvram");
        dir.write("shipped/importer.rux", "shipped.only = \"TRUE\"\n");
        dir.write("helper/.keep", "");
        destination = dir.path() + "/VM.ombrixvm";
        dir.write("VM.ombrixvm/System.vmdk", "disk");
        reader.disks = {Disk("/src/System.hdd", "ide", 0, 0)};
        reader.guestOS = 502;
        SetImporterKeys("");
    }

    void SetImporterKeys(const std::string &helperTestKeys)
    {
        dir.write("importer/importer.rux", "config.version = \"8\"\n" + helperTestKeys);
    }

    std::string HelperFile(const char *name) { return info.pathHelperVm + "/" + name; }

    TempDir dir;
    ImportSupportInfo info = {};
    ScriptedReader reader;
    std::string destination;
};

struct Message {
    int32 kind;
    uint32 value;
};

bool RecordMessage(void *context, const ImportProgress *progress)
{
    ((std::vector<Message> *)context)
        ->push_back({progress->currentStep, progress->percentCompleted});
    return true;
}

// Stands in for the five-second sleep: on the third wait it releases the helper and waits
// until it has ended (without reaping it), so the runner polls exactly three times.
std::string gReleaseFile;
int gWaits = 0;
void ReleaseOnThirdWait(pid_t helper)
{
    if (++gWaits == 3) {
        std::ofstream(gReleaseFile) << "go";
        siginfo_t info;
        waitid(P_PID, helper, &info, WEXITED | WNOWAIT);
    }
}

}  // namespace

TEST_F(HelperVmTest, AttachesTheSystemDiskAndTheToolsImageForEachImportType)
{
    const std::string vmdk = destination + "/System.vmdk";
    struct Case {
        const char *label;
        std::vector<ForeignDiskEntry> disks;
        int32 importType;
        ConfigKeys expected;
    } cases[] = {
        {"scsi system disk",
         {Disk("/src/Data.hdd", "ide", 1, 0), Disk("/src/System.hdd", "scsi", 0, 0)},
         0,
         {{"scsi0:1.present", "TRUE"},
          {"scsi0:1.fileName", vmdk},
          {"scsi0:0.present", "<absent>"},
          {"ide1:0.present", "<absent>"},
          {"ide0:0.present", "TRUE"},
          {"ide0:0.deviceType", "cdrom-image"},
          {"ide0:0.fileName", info.pathToolsIso},
          {"ide0:1.deviceType", "cdrom-image"},
          {"ide0:1.fileName", info.pathToolsIso},
          {"guestinfo.reconfigType", "importer"}}},
        {"ide system disk",
         {Disk("/src/System.hdd", "ide", 0, 0)},
         1,
         {{"ide0:0.present", "TRUE"},
          {"ide0:0.fileName", vmdk},
          {"ide0:0.deviceType", "<absent>"},
          {"ide0:1.fileName", info.pathToolsIso},
          {"guestinfo.reconfigType", "bootcamp-import"}}},
        {"trial archive",
         {Disk("/x/DISK.VHD", "scsi", 0, 0)},
         2,
         {{"scsi0:1.fileName", destination + "/DISK.vmdk"},
          {"guestinfo.reconfigType", "trialvhd"}}},
    };
    for (const Case &c : cases) {
        reader.disks = c.disks;
        info.importType = c.importType;
        Reconfig_SetupHelper(&info, destination, &reader);
        ConfigKeys keys = LoadConfigKeys(HelperFile(RECONFIG_HELPER_CONFIG));
        EXPECT_EQ(keys["config.version"], "8") << c.label;
        EXPECT_EQ(keys.count("shipped.only"), 0u) << c.label;  // the importer's copy wins
        ExpectConfigKeys(keys, c.expected, c.label);
        EXPECT_EQ(ReadFile(HelperFile("helper.nvram")), "nvram");
    }
}

TEST_F(HelperVmTest, SetupFailuresGiveTheirCodes)
{
    struct Case {
        const char *label;
        std::function<void()> prepare;
        int32 code;
        const char *line;
    } cases[] = {
        {"shipped folder missing", [&] { info.pathHalvarHelperVm = dir.path() + "/none"; }, 13,
         "Reconfig_SetupHelper: no helper VM files in "},
        {"shipped entry not copyable",
         [&] { RunTool("ln -s /nonexistent/file '" + dir.path() + "/shipped/broken'"); }, 13,
         "ReconfigMergeFolder: Unable to copy "},
        {"importer folder missing", [&] { info.pathImporterVm = dir.path() + "/none"; }, 12,
         "the importer files in "},
        {"importer entry not copyable",
         [&] { RunTool("ln -s /nonexistent/file '" + dir.path() + "/importer/broken'"); }, 12,
         "ReconfigMergeFolder: Unable to copy "},
        {"no disk at 0:0", [&] { reader.disks = {Disk("/src/Data.hdd", "ide", 0, 1)}; }, 12,
         "Reconfig_SetupHelper: the VM Scripted has no disk at controller 0, unit 0\n"},
    };
    for (const Case &c : cases) {
        HelperVmTest::TearDown();
        HelperVmTest::SetUp();
        c.prepare();
        LogCapture log;
        EXPECT_EQ(ImportCodeOf([&] { Reconfig_SetupHelper(&info, destination, &reader); }), c.code)
            << c.label;
        EXPECT_TRUE(log.contains(c.line)) << c.label << ": " << log.text();
        RunTool("rm -f '" + dir.path() + "/shipped/broken' '" + dir.path() + "/importer/broken'");
    }
}

TEST_F(HelperVmTest, RunsTheHelperUntilItEndsAndReadsItsResult)
{
    gReleaseFile = dir.path() + "/release";
    gWaits = 0;
    SetImporterKeys("helperTest.waitFor = \"" + gReleaseFile +
                    "\"\n"
                    "helperTest.line0 = \"boot\"\n"
                    "helperTest.line1 = \"Guest: 110 reconfig : Guest OS code 511\"\n"
                    "helperTest.line2 = \"Guest: 200 reconfig : done\"\n");
    Reconfig_SetupHelper(&info, destination, &reader);
    Reconfig_SetPollWait(ReleaseOnThirdWait);
    std::vector<Message> messages;
    LogCapture log;
    Reconfig_RunHelper(&info, RecordMessage, &messages);
    Reconfig_SetPollWait(NULL);

    EXPECT_EQ(log.count("Reconfig_RunHelper: Helper still running, will wait five seconds...\n"),
              3u);
    ASSERT_EQ(messages.size(), 3u);
    for (const Message &m : messages) {
        EXPECT_EQ(m.kind, IMPORT_STEP_HELPER_RUNNING);
        EXPECT_EQ(m.value, 95u);
    }
    EXPECT_TRUE(log.contains("Reconfig_RunHelper: About to fork helper VM...\n"));
    EXPECT_TRUE(log.contains("Reconfig_RunHelper: Helper completed.\n"));

    int32 code = reader.guestOS;
    EXPECT_EQ(Reconfig_ReadHelperLog(info.pathHelperVm, &code), 0);
    EXPECT_EQ(code, 511);
    EXPECT_TRUE(log.contains("Guest: 200 reconfig : done\n"));

    // The code the helper found names the guest of the new VM.
    reader.SetGuestOS(code);
    info.pathTemplateRux = dir.write("support/template.rux", "");
    dir.write("support/template-vista.rux", "");
    ConfigFile_CreateVm(destination, &info, &reader);
    EXPECT_EQ(LoadConfigKeys(destination + "/VM.rux")["guestOS"], "windows7");
}

TEST_F(HelperVmTest, AStopWhileTheHelperRunsEndsAndReapsIt)
{
    std::string pidFile = dir.path() + "/helper.pid";
    SetImporterKeys("helperTest.pidFile = \"" + pidFile +
                    "\"\n"
                    "helperTest.waitFor = \"" +
                    dir.path() + "/never\"\n");
    Reconfig_SetupHelper(&info, destination, &reader);
    // Wait for the helper's pid file before answering the first message.
    auto waitForPid = [](void *context, const ImportProgress *) {
        const std::string &path = *(std::string *)context;
        while (ReadFile(path).find('\n') == std::string::npos) {
            usleep(10000);
        }
        return false;
    };
    EXPECT_EQ(ImportCodeOf([&] { Reconfig_RunHelper(&info, waitForPid, &pidFile); }), 3);
    pid_t pid = atoi(ReadFile(pidFile).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1);  // gone, not a zombie
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(HelperVmTest, AHelperThatNeverStartsCannotPassAnOldResultAsNew)
{
    dir.write("helper/ombrix.log", "Guest: 200 reconfig : an earlier import\n");
    Reconfig_SetupHelper(&info, destination, &reader);
    EXPECT_FALSE(ombrix::test::ReadFile(HelperFile(RECONFIG_HELPER_LOG)).size() > 0);
    info.pathOmbrixRux = dir.path() + "/no-such-program";
    Reconfig_RunHelper(&info, NULL, NULL);
    int32 code = 502;
    LogCapture log;
    EXPECT_EQ(Reconfig_ReadHelperLog(info.pathHelperVm, &code), 18);
    EXPECT_TRUE(log.contains("Reconfig_ReadHelperLog: cannot open logfile " +
                             HelperFile(RECONFIG_HELPER_LOG) + "\n"));
}

TEST_F(HelperVmTest, AHelperThatRejectsItsConfigurationOrCrashesLeavesNoResult)
{
    for (const char *keys : {"helperTest.crash = \"TRUE\"\n", ""}) {
        SetImporterKeys(keys);
        Reconfig_SetupHelper(&info, destination, &reader);
        if (*keys == '\0') {
            RunTool("rm '" + destination + "/System.vmdk'");  // the helper checks the disk
        }
        Reconfig_RunHelper(&info, NULL, NULL);
        int32 code = 502;
        EXPECT_EQ(Reconfig_ReadHelperLog(info.pathHelperVm, &code), 18) << keys;
        EXPECT_EQ(code, 502);
    }
}

TEST(HelperLog, TheLastResultLineDecides)
{
    static const char kZeroBytes[] =
        "Guest: 401 reconfig\0\nGuest: 110 reconfig : Guest OS code 145\n";
    std::string huge(1 << 20, 'x');
    struct Case {
        const char *label;
        std::string log;
        int32 result;
        int32 code;
    } cases[] = {
        {"400 then 200", "Guest: 400 reconfig : failed\nGuest: 200 reconfig : ok\n", 0, 502},
        {"200 then 401", "Guest: 200 reconfig\r\nGuest: 401 reconfig\r\n", 17, 502},
        {"201", "prefix Guest: 201 reconfig suffix", 0, 502},
        {"200 then 400", "Guest: 200 reconfig\rGuest: 400 reconfig : disk\r", 18, 502},
        {"code only", "Guest: 110 reconfig : Guest OS code 511\n", 18, 511},
        {"no result", "booting\nGuest: 300 reconfig\n", 18, 502},
        {"empty", "", 18, 502},
        {"code not a number", "Guest: 110 reconfig : Guest OS code abc\nGuest: 200 reconfig\n", 0,
         502},
        {"code too large", "Guest: 110 reconfig : Guest OS code 99999999999\n", 18, 502},
        {"huge line before the result", huge + "\nGuest: 200 reconfig\n", 0, 502},
        {"result behind a huge prefix", huge + " Guest: 200 reconfig\n", 18, 502},
        {"zero bytes", std::string(kZeroBytes, sizeof kZeroBytes - 1), 17, 145},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("ombrix.log", c.log);
        int32 code = 502;
        EXPECT_EQ(Reconfig_ReadHelperLog(dir.path(), &code), c.result) << c.label;
        EXPECT_EQ(code, c.code) << c.label;
    }
}

TEST(HelperLog, ReportsFailuresAndTheHelpersLinesInTheLog)
{
    TempDir dir;
    dir.write("ombrix.log", "noise\nGuest: 400 reconfig : no system disk\nGuest: other reconfig\n");
    LogCapture log;
    int32 code = 0;
    EXPECT_EQ(Reconfig_ReadHelperLog(dir.path(), &code), 18);
    EXPECT_TRUE(
        log.contains("Reconfig_ReadHelperLog: helper failed with error Guest: 400 "
                     "reconfig : no system disk\n"));
    EXPECT_TRUE(log.contains("Guest: other reconfig\n"));
    EXPECT_FALSE(log.contains("noise"));
}

TEST(ReconfigIsNeeded, WindowsAndUnknownGuestsOnly)
{
    struct Case {
        int32 code;
        bool needed;
    } cases[] = {{0, true},    {143, true},  {255, true},  {133, true},  {139, true},
                 {501, true},  {513, true},  {132, false}, {140, false}, {145, false},
                 {243, false}, {500, false}, {514, false}, {300, false}};
    for (const Case &c : cases) {
        ScriptedReader reader;
        reader.guestOS = c.code;
        EXPECT_EQ(Reconfig_IsNeeded(&reader), c.needed) << c.code;
    }
}
