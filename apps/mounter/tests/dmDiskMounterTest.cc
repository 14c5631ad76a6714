// The mounter's decisions without the kernel: the reasons of files it cannot mount, the error
// window and its table, the log and its start-up. Each case runs in a child, as the mounter's
// start-up and quitting belong to the process.
#include <gtest/gtest.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "appKitApplication.h"
#include "appKitTableView.h"
#include "appleEventPeer.h"
#include "carbonProcesses.h"
#include "dmDiskMounter.h"
#include "dmLog.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "importDriver.h"
#include "unicode.h"
#include "testSupport.h"
#include "vmSupportPaths.h"

using namespace ombrix::test;

namespace {

// Must run inside the child process, because the shared application and its delegate belong to the
// whole process. It returns null when initWithHelper refuses to start and then leaves the delegate
// unset, so callers test the result before they use it.
DiskMounter *StartMounter(const std::string &helper = OMBRIX_MOUNTER_HELPER)
{
    // This comes first because it sets NSApp, which the setDelegate call below goes through.
    NSApplication::sharedApplication();
    DiskMounter *mounter = (new DiskMounter)->initWithHelper(helper.c_str());
    if (mounter != nullptr) {
        NSApp->setDelegate(mounter);
    }
    return mounter;
}

// A file that cannot be opened reads as an empty string, so a log that was never made looks like
// an empty one. Tests outside this namespace write ombrix::test::ReadFile in full, as the bare
// name there would find both functions.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Asks the table for the cell's value by column identifier, so a test sees what the table is given
// to show and not the failure list behind it. A null value or one that is not a string comes back
// as "<nil>", since the cast gives null for both.
std::string Cell(DiskMounter *mounter, const char *column, long row)
{
    NSTableView *table = mounter->diskTable();
    id value = table->objectValueForCell(table->tableColumnWithIdentifier(column), row);
    auto *text = dynamic_cast<NSString *>(value);
    return text != nullptr ? text->UTF8String() : "<nil>";
}

// REG_NEWLINE lets ^ and $ match at the line breaks inside the text, so one pattern can pick a
// single line out of a whole log, and a dot cannot run on into the next line. A pattern that does
// not compile counts as no match, which fails the expectation using it.
bool Matches(const std::string &text, const char *pattern)
{
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB | REG_NEWLINE) != 0) {
        return false;
    }
    bool found = regexec(&re, text.c_str(), 0, NULL, 0) == 0;
    regfree(&re);
    return found;
}

// GoogleTest builds a new fixture for each test, so tests do not share a home. The cases looped
// over inside one test do share it, along with the log below it.
class DiskMounterTest : public testing::Test {
protected:
    // The unprivileged cases write their log here too.
    void SetUp() override { chmod(home.path().c_str(), 0777); }
    std::string LogText() const
    {
        return ReadFile(home.path() + "/Library/Logs/DiskMounter/diskMounter.log");
    }
    SandboxHome home;
};

// Fits a stamp such as "Mar  7 14:05:09.042: ", where a day of one digit is padded with a space
// and the milliseconds have three digits. It holds no anchor, so the tests put ^ before it.
const char kStamp[] = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: ";

}  // namespace

// The function is static and needs no mounter, hence no child and no home. A split extent ends in
// "-s", exactly three digits and ".vmdk": "-s01" has too few digits, "-s0001" too many, and
// "-f001" has another letter.
TEST(DiskMounterSplitExtent, ThePattern)
{
    const struct {
        const char *path;
        bool split;
    } cases[] = {
        {"/vms/disk-s001.vmdk", true}, {"disk-s999.vmdk", true},   {"/vms/disk.vmdk", false},
        {"disk-s01.vmdk", false},      {"disk-s0001.vmdk", false}, {"disk-s001.vmdk.bak", false},
        {"disk-f001.vmdk", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DiskMounter::isSplitDiskExtent(c.path), c.split) << c.path;
    }
}

// Each case gets its own child and so a mounter with an empty failure list, which is why exactly
// one failure can be required. The extent and the notes files are never created, so their reasons
// cannot come from reading them.
TEST_F(DiskMounterTest, FilesItCannotMountAreListedWithTheirReason)
{
    std::string empty = home.dir().file("Empty.ombrixvm");
    // A bundle without a configuration: mountFile still returns false for it, but no failure is
    // listed.
    mkdir(empty.c_str(), 0755);
    std::string broken = home.dir().file("Broken.ombrixvm");
    mkdir(broken.c_str(), 0755);
    // The failure for this bundle is listed under the bare name "vm.rux", without the bundle's
    // folder.
    home.dir().write("Broken.ombrixvm/vm.rux", "\x01\x02 no configuration");
    const struct {
        std::string path;
        std::string listed;  // the failure's path; "" for none
        std::string name;    // its display name in the table
        std::string reason;
    } cases[] = {
        {home.dir().file("disk-s002.vmdk"), home.dir().file("disk-s002.vmdk"), "disk-s002.vmdk",
         "Cannot mount individual extents from a split disk."},
        {home.dir().file("notes.txt"), home.dir().file("notes.txt"), "notes.txt",
         "Unrecognized file type."},
        // A name that is not UTF-8 is still listed, its odd byte escaped.
        {home.dir().file("notes\xff.txt"), home.dir().file("notes\\xFF.txt"), "notes\\xFF.txt",
         "Unrecognized file type."},
        {"<boot camp>", "<boot camp>", "Partition.vmdk", "Cannot mount Boot Camp partitions."},
        {empty, "", "", ""},
        {broken, "vm.rux", "vm.rux", "Unrecognized file type."},
    };
    for (const auto &c : cases) {
        ExpectChildPassed(RunInChild([&] {
                              DiskMounter *mounter = StartMounter();
                              CHILD_REQUIRE(mounter != nullptr);
                              // The case table holds only the marker "<boot camp>". Here it
                              // becomes the path of Partition.vmdk in the support folder, for the
                              // file to mount and for the expected failure alike, while the
                              // expected display name stays "Partition.vmdk".
                              std::string bootCamp =
                                  VMBootCampSupportPath()->UTF8String() + "/Partition.vmdk";
                              std::string path = c.path == "<boot camp>" ? bootCamp : c.path;
                              std::string listed = c.listed == "<boot camp>" ? bootCamp : c.listed;
                              CHILD_REQUIRE(!mounter->mountFile(path));
                              auto failed = mounter->failedDisks();
                              if (listed.empty()) {
                                  CHILD_REQUIRE(failed.empty());
                                  return 0;
                              }
                              CHILD_REQUIRE(failed.size() == 1u);
                              CHILD_REQUIRE(failed[0].first == listed);
                              CHILD_REQUIRE(failed[0].second == c.reason);
                              mounter->showError();
                              CHILD_REQUIRE(mounter->window()->isVisible());
                              CHILD_REQUIRE(mounter->diskTable()->numberOfRows() == 1);
                              CHILD_REQUIRE(Cell(mounter, "image", 0) == c.name);
                              CHILD_REQUIRE(Cell(mounter, "reason", 0) == c.reason);
                              // Row 1 lies past the single failure: the table has to answer with
                              // no string there instead of failing.
                              CHILD_REQUIRE(Cell(mounter, "reason", 1) == "<nil>");
                              return 0;
                          }),
                          "");
    }
}

// The exit status tells how the child ended: 0 can only come from the application quitting inside
// hideWindow:, as the function itself returns 3 if that call comes back.
TEST_F(DiskMounterTest, OpeningAFileThatFailsShowsTheWindowAndClosingItQuits)
{
    std::string split = home.dir().file("disk-s002.vmdk");
    int status = RunInChild([&] {
        DiskMounter *mounter = StartMounter();
        CHILD_REQUIRE(mounter != nullptr);
        // With one failing file and nothing mounted, this call brings up the window by itself,
        // without showError.
        CHILD_REQUIRE(!mounter->applicationOpenFile(NSString::stringWithUTF8String(split.c_str())));
        CHILD_REQUIRE(mounter->window()->isVisible());
        CHILD_REQUIRE(NSApp->keyWindow() == mounter->window());
        // Its button: the window goes, the list empties and, with nothing mounted, the
        // application ends.
        NSSendIfAnswered(mounter, "hideWindow:", {NSArgument::Object(nullptr)});
        return 3;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the application quits with status 0";
}

TEST_F(DiskMounterTest, WithoutRootEveryMountGivesTheRootReason)
{
    // The name has no "-s" and three digits, so the file is not turned down as a split extent and
    // the missing privilege is what gets reported.
    std::string disk = home.dir().write("disk.vmdk", "# Disk DescriptorFile\n");
    // The unprivileged user runs a copy in a folder it may enter: the build tree may lie below
    // one it cannot.
    std::string helper = home.dir().file("DiskMounterHelper");
    RunTool("cp '" OMBRIX_MOUNTER_HELPER "' '" + helper + "'");
    ExpectChildPassed(RunUnprivileged([&] {
                          DiskMounter *mounter = StartMounter(helper);
                          CHILD_REQUIRE(mounter != nullptr);
                          CHILD_REQUIRE(!mounter->mountFile(disk));
                          auto failed = mounter->failedDisks();
                          CHILD_REQUIRE(failed.size() == 1u);
                          CHILD_REQUIRE(failed[0].second ==
                                        "You must have root privileges to perform this action.");
                          return 0;
                      }),
                      "");
    // Read in the parent after the child has ended, so the child's lines are already in the file.
    std::string log = LogText();
    // The brackets, parentheses and full stop of the message are escaped to match literally. The
    // ".*" before the disk's name takes in the sandbox folder, which differs from run to run.
    EXPECT_TRUE(
        Matches(log, (std::string("^") + kStamp +
                      "-\\[DiskMounter mountAllPartitions:\\]: Error You must have root "
                      "privileges to perform this action\\. \\(0\\) for disk .*disk\\.vmdk$")
                         .c_str()))
        << log;
}

// The text has to follow the stamp directly: a thread name between the two would break the match.
TEST_F(DiskMounterTest, LogLinesCarryMillisecondsAndNoThreadName)
{
    ExpectChildPassed(RunInChild([&] {
                          CHILD_REQUIRE(StartMounter() != nullptr);
                          DiskMounter_Log("a line %d\n", 7);
                          // Empties the stream before the child ends, since a process that leaves
                          // through _exit does not flush its buffers.
                          fflush(stderr);
                          return 0;
                      }),
                      "");
    std::string log = LogText();
    EXPECT_TRUE(Matches(log, (std::string("^") + kStamp + "a line 7$").c_str())) << log;
}

// Shows that initWithHelper gives null when it has no log, and that StartMounter hands this null
// on to its caller.
TEST_F(DiskMounterTest, StartUpEndsWhenTheLogCannotOpen)
{
    // The library folder is a file: the log's folder cannot be made.
    home.dir().write("Library", "");
    ExpectChildPassed(RunInChild([&] {
                          CHILD_REQUIRE(StartMounter() == nullptr);
                          return 0;
                      }),
                      "");
}

// The parent registers a running copy, then a child asks quitIfOtherCopiesRunning about it. Status
// 0 means the files were handed over and the application ended, 5 that the mounter found no copy
// to use and carries on, and 4 that the call returned true without ending the application.
TEST_F(DiskMounterTest, FilesGoOnlyToARunningCopyOfTheSameUser)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's copy needs root";
    }
    // The message ports live below the home: no folder of it may be open to others here.
    chmod(home.path().c_str(), 0755);
    const char kID[] = "com.ombrix.halvar.DiskMounter";
    const std::string bundle = home.dir().file("DiskMounter.app");
    const std::string disk = home.dir().file("disk.vmdk");
    const struct {
        const char *name;
        bool sameUser;
    } cases[] = {{"the same user's copy", true}, {"another user's copy", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The copy: an inbox of the same user, or a process of nobody; both registered under
        // the mounter's identifier.
        std::unique_ptr<AppleEventPeer> peer;
        pid_t copy = -1;
        if (c.sameUser) {
            peer = std::make_unique<AppleEventPeer>(kID);
            ASSERT_TRUE(peer->ready());
            copy = peer->pid();
        } else {
            copy = fork();
            if (copy == 0) {
                // The group goes first: once the user is no longer root, the process may not
                // change its group.
                if (setgid(65534) == 0 && setuid(65534) == 0) {
                    execl("/bin/sleep", "sleep", "60", (char *)NULL);
                }
                _exit(127);
            }
            // This has to stop the test before the kill further down: after a failed fork copy is
            // -1, and kill takes -1 as every process it may signal.
            ASSERT_GT(copy, 0);
            // Owned by nobody once the program runs.
            struct stat st = {};
            // The owner of the folder in /proc shows which user the process runs as. The loop
            // looks up to 200 times, 10 ms apart, so it waits about two seconds before the
            // assertion below decides.
            for (int i = 0; i < 200 && (stat(("/proc/" + std::to_string(copy)).c_str(), &st) != 0 ||
                                        st.st_uid != 65534);
                 i++) {
                usleep(10000);
            }
            ASSERT_EQ(65534u, st.st_uid);
        }
        ASSERT_EQ(noErr, Carbon_RegisterApplication(copy, kID, bundle.c_str(), false, false));
        int status = RunInChild([&] {
            NSBundle_SetMainBundleIdentifier(kID);
            DiskMounter *mounter = StartMounter();
            CHILD_REQUIRE(mounter != nullptr);
            // No event loop runs in this child, so the launch step is called by hand.
            mounter->applicationWillFinishLaunching(nullptr);
            std::vector<std::string> files = {disk};
            // A hand-over terminates the application (status 0) before this returns.
            return mounter->quitIfOtherCopiesRunning(&files) ? 4 : 5;
        });
        // Only the forked sleep is killed and reaped. In the other case copy holds the pid of the
        // peer, which is not a child of this test to end.
        if (peer == nullptr) {
            kill(copy, SIGKILL);
            waitpid(copy, NULL, 0);
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.sameUser ? 0 : 5, WEXITSTATUS(status));
        // The same user's copy took the files; nothing went anywhere else.
        EXPECT_EQ(std::string::npos, LogText().find("Handing")) << LogText();
    }
}

// The expected statuses are 0 for help, 2 for a command line it cannot use and 1 for a file that
// did not mount. In the last case "--" ends the options, so "-s001.vmdk" is taken as a file
// despite its leading dash.
TEST_F(DiskMounterTest, TheCommandLineExplainsItselfAndRefusesWhatItDoesNotKnow)
{
    const std::string program = std::string(OMBRIX_MOUNTER_BUNDLE) + "/Contents/MacOS/DiskMounter";
    const struct {
        const char *args;
        int status;
        const char *out;  // what standard output starts with
        const char *err;  // what standard error holds
    } cases[] = {
        {"--help", 0, "Usage: DiskMounter [--mount] FILE...\n", ""},
        {"-h", 0, "Usage: DiskMounter [--mount] FILE...\n", ""},
        {"--bogus", 2, "", "DiskMounter: unknown option '--bogus'\nTry 'DiskMounter --help'.\n"},
        {"--unmount", 2, "",
         "DiskMounter: --unmount needs a volume or a disk file\nTry 'DiskMounter --help'.\n"},
        {"--mount", 2, "", "DiskMounter: --mount needs a file\nTry 'DiskMounter --help'.\n"},
        {"--mount -- -s001.vmdk", 1, "", "-s001.vmdk: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = home.dir().file("out"), err = home.dir().file("err");
        // The arguments stand unquoted so that the shell splits them into words. The change of
        // folder makes a relative file name resolve below the home, as the check of the last case
        // expects.
        int status = system(("cd '" + home.path() + "' && '" + program + "' " + c.args + " >'" +
                             out + "' 2>'" + err + "' </dev/null")
                                .c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(c.status, WEXITSTATUS(status));
        // Only the start is compared, so the help text may go on after its usage line.
        EXPECT_EQ(c.out, ombrix::test::ReadFile(out).substr(0, strlen(c.out)));
        if (c.status != 1) {
            EXPECT_EQ(c.err, ombrix::test::ReadFile(err));
        } else {
            // The relative name must come back as a full path: "-s001.vmdk" is reported as the
            // home's path, a slash and the name. The reason after the colon is left open.
            EXPECT_NE(std::string::npos, ombrix::test::ReadFile(err).find(home.path() + "/" + c.err))
                << ombrix::test::ReadFile(err);
        }
    }
}

// The product's own demo bundle is one the mounter reads: its configuration lists its disk.
TEST_F(DiskMounterTest, TheDemoBundleListsItsDiskToTheMounter)
{
    // The tool's output line is the path of the bundle it made, and the paths below are built on
    // it.
    const std::string bundle =
        RunToolLine(std::string("'" OMBRIX_DEMO_HOME_TOOL "' '") + home.dir().file("demo") + "'");
    int count = 0;
    char **disks = NULL;
    ASSERT_EQ(0, ForeignVmImport_ListDisks((bundle + "/Demo.rux").c_str(), &count, &disks));
    // Stops the test before disks[0] is read if the list is empty.
    ASSERT_EQ(1, count);
    EXPECT_EQ(bundle + "/Demo.vmdk", disks[0]);
    // The list belongs to the caller: the string goes back through Unicode_Free, the array through
    // free. One string is released because the count was just required to be 1.
    Unicode_Free(disks[0]);
    free(disks);
}
