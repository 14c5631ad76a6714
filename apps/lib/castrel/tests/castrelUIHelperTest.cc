// The UI helper: programs started detached, the power-on event to the main application, the
// reload-state notification, the command-line splitter and the guest-OS proxy host type.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appleEvents.h"
#include "castrelTestEngine.h"
#include "castrelUIHelper.h"
#include "launchServices.h"
#include "notificationCenter.h"
#include "testSupport.h"

using namespace castrel_test;

namespace {

// Cuts blanks and newlines at the end only: "42 \n" becomes "42", and a text of nothing else
// becomes empty.
std::string Trimmed(const std::string &text)
{
    size_t end = text.find_last_not_of(" \n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Runs the command through the shell and collects its standard output. An output line longer than
// the buffer arrives in pieces that are joined again. When popen fails the result is empty, so
// callers have to check for that.
std::string Command(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe != NULL && fgets(buffer, sizeof buffer, pipe) != NULL) {
        out += buffer;
    }
    if (pipe != NULL) {
        pclose(pipe);
    }
    return Trimmed(out);
}

// Polls 500 times with 10 ms between, about five seconds in all. An empty file does not count,
// since it may have been created but not yet written.
bool WaitForFile(const std::string &path)
{
    for (int i = 0; i < 500; i++) {
        if (access(path.c_str(), F_OK) == 0 && !ombrix::test::ReadFile(path).empty()) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Does nothing, but its address differs from SIG_DFL and SIG_IGN, so the test can recognise its
// own handler afterwards.
void OnChild(int) {}

}  // namespace

// The program runs as a grandchild (ps shows another parent), without LD_LIBRARY_PATH; the
// caller's SIGCHLD handler is back afterwards.
TEST(CastrelUIHelperTest, TheProgramIsNoChildOfTheCaller)
{
    InChild([] {
        ombrix::test::TempDir dir;
        std::string pidFile = dir.file("pid");
        std::string envFile = dir.file("env");
        // Set so that its absence in the program means it was removed; ${LD_LIBRARY_PATH-unset}
        // prints "unset" only for a variable that does not exist, not for an empty one.
        setenv("LD_LIBRARY_PATH", "/nowhere", 1);
        signal(SIGCHLD, OnChild);
        // The environment file is written first and the pid file is renamed into place last, so
        // once the pid file is there both are complete. exec keeps the shell's pid for the sleep,
        // which stays alive long enough for ps to look at it.
        std::string script = "echo ${LD_LIBRARY_PATH-unset} > '" + envFile + "'; echo $$ > '" +
                             pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" + pidFile +
                             "'; exec sleep 30";
        const char *argv[] = {"/bin/sh", "-c", script.c_str(), NULL};
        // Started without waiting, so the call returns while the program may not have written its
        // files yet.
        CHILD_CHECK(CastrelUIHelperSpawnProcess("/bin/sh", argv, FALSE, TRUE));
        struct sigaction now;
        sigaction(SIGCHLD, NULL, &now);
        CHILD_CHECK(now.sa_handler == OnChild);
        CHILD_CHECK(WaitForFile(pidFile));
        std::string pid = Trimmed(ombrix::test::ReadFile(pidFile));
        std::string ppid = Command("ps -o ppid= -p " + pid);
        // Killed before the checks, so that a failed one does not leave the sleep behind.
        kill(atoi(pid.c_str()), SIGKILL);
        // An empty answer from ps would otherwise pass the comparison that follows.
        CHILD_CHECK(!ppid.empty());
        CHILD_CHECK(ppid != std::to_string(getpid()));
        CHILD_CHECK(Trimmed(ombrix::test::ReadFile(envFile)) == "unset");
    });
}

// Quiet sends the program's output to /dev/null; with wait the call returns after it ended.
TEST(CastrelUIHelperTest, QuietProgramsWriteNothingToTheTerminal)
{
    InChild([] {
        ombrix::test::TempDir dir;
        std::string captured = dir.file("out");
        std::string done = dir.file("done");
        // Text still buffered would otherwise be written into the capture file after the
        // redirection.
        fflush(stdout);
        int savedOut = dup(STDOUT_FILENO);
        int savedErr = dup(STDERR_FILENO);
        FILE *sink = fopen(captured.c_str(), "w");
        // Both descriptors share the sink's one file offset, so output and error lines follow each
        // other instead of overwriting.
        dup2(fileno(sink), STDOUT_FILENO);
        dup2(fileno(sink), STDERR_FILENO);
        std::string script = "echo loud; echo louder >&2; touch '" + done + "'";
        const char *argv[] = {"/bin/sh", "-c", script.c_str(), NULL};
        Bool quiet = CastrelUIHelperSpawnProcess("/bin/sh", argv, TRUE, TRUE);
        // Looked at straight after the call: the script touches this file last, so it exists only
        // if the call waited for the end.
        bool finishedFirst = access(done.c_str(), F_OK) == 0;
        unlink(done.c_str());
        Bool loud = CastrelUIHelperSpawnProcess("/bin/sh", argv, TRUE, FALSE);
        // Restored before any check, so that a failure message reaches the real standard error and
        // not the capture file.
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        fclose(sink);
        CHILD_CHECK(quiet && loud && finishedFirst);
        // One copy of each line: the quiet run added nothing and the other run wrote both.
        CHILD_CHECK(ombrix::test::ReadFile(captured) == "loud\nlouder\n");
    });
}

namespace {

// What the receiver saw of the last event. The starting values, such as sendMode -1, stay in place
// when no event arrives.
struct Received {
    int count = 0;
    uint32 eventClass = 0, eventID = 0;
    DescType addressType = 0;
    size_t addressLength = 0;
    int32 sendMode = -1;
    std::string conf;
    DescType confType = 0;
};

// Copies the event's fields into the Received passed as clientData. The parameter text is the
// caller's to free, so it is copied into conf first; a missing parameter becomes an empty string.
OSStatus Receive(const AppleEventsReceived *event, const AppleEvent *desc, void *clientData)
{
    Received *r = (Received *)clientData;
    r->count++;
    r->eventClass = event->eventClass;
    r->eventID = event->eventID;
    r->addressType = event->addressType;
    r->addressLength = event->addressLength;
    r->sendMode = event->sendMode;
    size_t length = 0;
    char *conf =
        AppleEvents_CopyParameter(desc, AE_FOUR_CHAR('c', 'o', 'n', 'f'), &r->confType, &length);
    r->conf = conf != NULL ? conf : "";
    free(conf);
    return noErr;
}

}  // namespace

// A configuration path with spaces reaches the 'PwOn' event unchanged as its 'conf' text;
// without the main application registered nothing is sent.
TEST(CastrelUIHelperTest, PowerOnEventCarriesTheConfigPath)
{
    Received received;
    AppleEvents_SetReceiver(Receive, &received);
    // Registrations are global to the process and this test runs in no child, so it starts from an
    // empty list and empties it again at the end.
    LaunchServices_ForgetApplications();
    const char *path = "/Users/some one/VMs/My VM.rux";
    EXPECT_FALSE(QuibUIHelper_PowerOnWithGUI(path));
    EXPECT_EQ(0, received.count);

    LaunchServices_RegisterApplication(QUIB_UI_BUNDLE_IDENTIFIER, "/Applications/Main.app");
    EXPECT_TRUE(QuibUIHelper_PowerOnWithGUI(path));
    EXPECT_EQ(1, received.count);
    EXPECT_EQ(AE_FOUR_CHAR('q', 'b', 'U', 'n'), received.eventClass);
    EXPECT_EQ(AE_FOUR_CHAR('P', 'w', 'O', 'n'), received.eventID);
    EXPECT_EQ(typeProcessSerialNumber, received.addressType);
    // A ProcessSerialNumber is two 32-bit words, hence 8 bytes.
    EXPECT_EQ(8u, received.addressLength);
    EXPECT_EQ(kAENoReply, received.sendMode);
    EXPECT_EQ(typeChar, received.confType);
    EXPECT_EQ(path, received.conf);
    EXPECT_EQ(1, LaunchServices_LaunchCount("/Applications/Main.app"));
    // The receiver holds a pointer to the local received, so it must be gone before the test
    // returns.
    AppleEvents_SetReceiver(NULL, NULL);
    LaunchServices_ForgetApplications();
}

// A format that does not parse is logged with the error and its position.
TEST(CastrelUIHelperTest, AFailedEventBuildIsLogged)
{
    ombrix::test::LogLineCapture log;
    AppleEvent event = {typeNull, NULL};
    AEBuildError error = {0, 0};
    ProcessSerialNumber psn = {0, 1};
    // The format lacks the colon between key and value. 'conf' with its quotes takes positions 0
    // to 5 and the blank is 6, so the parser stops at 7, the position in the logged text.
    OSStatus status = AEBuildAppleEvent(1, 2, typeProcessSerialNumber, &psn, sizeof psn, -1, 0,
                                        &event, &error, "'conf' TEXT(@)", "x");
    EXPECT_EQ(errAEBuildSyntaxError, status);
    EXPECT_EQ((uint32)aeBuildSyntaxNoColon, error.fError);
    CastrelUIHelperReportAppleEventError(&error, &event);
    EXPECT_TRUE(LogHas("Apple Event failure:  15:7 in \"'null'\""));
    // The failed build left the descriptor as it was initialised, which is also why the log shows
    // it as 'null'.
    EXPECT_EQ(NULL, event.dataHandle);
}

TEST(CastrelUIHelperTest, ReloadStateNotificationNamesTheConfigPath)
{
    ombrix::test::SandboxHome sandbox;  // the notification also goes to the user's run folder
    std::vector<std::pair<std::string, std::string>> seen;
    auto &center = foundation::DistributedNotificationCenter::defaultCenter();
    int token =
        center.addObserver([&](const std::string &name,
                               const std::string &object) { seen.emplace_back(name, object); },
                           QUIB_UI_RELOAD_STATE_NOTIFICATION);
    QuibUIHelper_SendReloadStateNotification("/vms/a b/c.rux");
    // The second notification is sent after the observer is gone and must not be recorded, so
    // exactly one entry is expected.
    center.removeObserver(token);
    QuibUIHelper_SendReloadStateNotification("/vms/other.rux");
    // ASSERT rather than EXPECT, because seen[0] below does not exist in an empty list.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("com.ombrix.quib.ui-reloadstate", seen[0].first);
    EXPECT_EQ("/vms/a b/c.rux", seen[0].second);
}

TEST(CastrelUIHelperTest, SplitCommandLine)
{
    // Quotes keep blanks inside one argument and runs of blanks or tabs separate only once. An
    // unclosed quote voids the whole line: a "b gives no arguments, not just a.
    struct Case {
        const char *text;
        std::vector<std::string> args;
    } cases[] = {
        {"  a \"b c\" d  ", {"a", "b c", "d"}},
        {"\"x y\" z", {"x y", "z"}},
        {"one", {"one"}},
        {"a\t\tb", {"a", "b"}},
        {"a \"b", {}},
        {"   ", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The splitter takes a char *, so each case hands it a writable copy instead of the
        // literal.
        std::string text = c.text;
        // Starts at -1 so that a count of zero has to be written by the splitter.
        int count = -1;
        char **argv = NULL;
        EXPECT_EQ((int)c.args.size(), CastrelUIHelperSplitCommandLine(text.data(), &count, &argv));
        EXPECT_EQ((int)c.args.size(), count);
        std::vector<std::string> got;
        for (int i = 0; i < count; i++) {
            got.push_back(argv[i]);
        }
        EXPECT_EQ(c.args, got);
        // A line without arguments gives a NULL array rather than an empty one.
        EXPECT_EQ(c.args.empty(), argv == NULL);
        free(argv);
    }
    int count = -1;
    char **argv = NULL;
    EXPECT_EQ(0, CastrelUIHelperSplitCommandLine(NULL, &count, &argv));
}

// No guest-OS proxy back-end exists: connecting with host type 7 fails as not supported.
TEST(CastrelUIHelperTest, GuestOSProxyHostTypeIsNotSupported)
{
    InChild([] {
        AppHost app = StartLikeTheApplication();
        QuibHandle job = ConnectApp(app, QUIB_HOSTTYPE_GUEST_PROXY);
        // The refusal comes as the job's error, not as a zero handle, so the loop has to be turned
        // before the error can be read. HostOf does not fit here because it requires the job to
        // succeed.
        CHILD_CHECK(job != 0);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_NOT_SUPPORTED);
        Quib_ReleaseHandle(job);
    });
}
