/*
 * Checks how a panic ends the process by running it in forked children and comparing their exit
 * status and captured standard error with exact text. RunChild forks, redirects the stream to a
 * file and hands back status and text, and ExitCode turns the status into one comparable number.
 * Two log functions stand in for the real log: one marks its lines, the other panics again to
 * drive the nested paths. Panic settings are process-wide, so a change made in a child vanishes
 * with it, while one made in the test process stays until it is put back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cfThreads.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "preference.h"
#include "testSupport.h"
#include "vthread.h"

using ombrix::test::ReadFile;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

struct ChildRun {
    // The child is already reaped when the caller sees this, so the number serves only for
    // comparison with text such as the "Looping pid=" line.
    pid_t pid;
    int status;
    std::string err;  // everything the child wrote to its standard error stream
};

// Runs body in a forked child whose standard error stream goes to a file. A body that
// returns ends the child with status 99.
ChildRun RunChild(const std::function<void(const std::string &errPath)> &body)
{
    TempDir dir;
    std::string errPath = dir.file("stderr");
    // Empties the parent's stream buffers before the fork. Otherwise the child would inherit
    // pending output and write it a second time when the panic path flushes the standard streams.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
        body(errPath);
        // _exit keeps the child from returning into the test runner or running its exit handlers.
        // 99 differs from the statuses 255 and 1 of a panic, so a body that came back is
        // recognisable.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {pid, status, ReadFile(errPath)};
}

// A normal exit gives 0 to 255 and death by signal gives the negated signal number, so the two
// cannot be confused: a child killed by SIGKILL yields -9.
int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Log lines of the child, marked so that they can be told from the raw panic text.
void MarkedLog(const char *fmt, va_list args)
{
    // Larger than PANIC_TEXT_SIZE, so a cut seen in a marked line comes from the panic path and
    // not from this buffer.
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    std::string line = std::string("<L>") + buf + "</L>";
    ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    (void)n;
}

// A log that panics on each of its first logPanics calls, the panic path's own log
// calls included.
int logPanics;
// Counted in the children only, where PanickingLog is registered, so each forked child starts
// again from zero.
int logCalls;

// Writes its line before it panics, so the output shows the true nesting order. The counter goes
// up before the Panic call because that panic logs through this same function and must find the
// count already advanced.
void PanickingLog(const char *fmt, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    std::string line = std::string("LOG:") + buf;
    ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    (void)n;
    if (++logCalls <= logPanics) {
        Panic(logCalls == 1 ? "second" : "third");
    }
}

// The path in this text matches only when OMBRIX_ROOT is /sandbox-root, which the tests using it
// set first.
const char kSupportTail[] =
    "To collect data to submit to Ombrix support, choose \"Collect Support Information\" from "
    "the Help menu.\nYou can also run \"/sandbox-root/Library/Application Support/Ombrix "
    "Halvar/brannock.tool\" directly.\nWe will respond on the basis of your support "
    "entitlement.\n\n";

}  // namespace

// The panic path ends with _exit(-1), of which the parent sees the low eight bits, 255.
TEST(PanicDeathTest, FirstPanicEndsWithStatus255)
{
    EXPECT_EXIT(
        {
            Panic_SetCoreDumpOnPanic(FALSE);
            Panic("disk %s failed with %d\n", "sda", 5);
        },
        testing::ExitedWithCode(255), "disk sda failed with 5");
}

TEST(PanicTest, FirstPanicWritesTextThenShowsSupportMessage)
{
    ScopedEnv root("OMBRIX_ROOT", "/sandbox-root");
    ChildRun run = RunChild([](const std::string &) {
        Panic_SetCoreDumpOnPanic(FALSE);
        // The text reaches the user message as data: its own "%" signs stay as they are.
        Panic("%s", "disk 100% full %s %d %n\n");
    });
    EXPECT_EQ(ExitCode(run.status), 255);
    // rfind with position 0 can match only at the start, so this tests that the raw panic text
    // comes before anything else.
    EXPECT_EQ(run.err.rfind("disk 100% full %s %d %n\n", 0), 0u) << run.err;
    std::string message =
        std::string("\nOmbrix Halvar Error:\n") + "Ombrix Halvar unrecoverable error: (unknown)\n" +
        "disk 100% full %s %d %n\n" + "Please request support.  \n" + kSupportTail;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Backtrace:\n"), std::string::npos) << run.err;
}

// With one panic from the log, "first" is written and logged, the log call panics with "second",
// and that text and "Panic loop" are logged before the raw "Panic loop" and exit status 1. With
// two, logging "second" panics with "third", which goes straight to the raw line.
TEST(PanicTest, NestedPanicsEndInPanicLoop)
{
    struct Case {
        int panicsFromLog;
        const char *expectedStderr;
    } cases[] = {
        // The second panic logs its text and "Panic loop".
        {1, "firstLOG:firstsecondLOG:secondLOG:Panic loop\nPanic loop\n"},
        // The third logs nothing.
        {2, "firstLOG:firstsecondLOG:secondthirdPanic loop\n"},
    };
    for (const Case &c : cases) {
        ChildRun run = RunChild([&c](const std::string &) {
            Panic_SetCoreDumpOnPanic(FALSE);
            logPanics = c.panicsFromLog;
            Log_RegisterBasicFunctions(PanickingLog, PanickingLog);
            Panic("first");
        });
        EXPECT_EQ(ExitCode(run.status), 1) << c.panicsFromLog;
        EXPECT_EQ(run.err, c.expectedStderr);
    }
}

// A panic ends the process even while a thread that exit would stop and join waits for a
// lock the panicking thread holds: no exit handler waits for that thread. What the standard
// output stream buffered still goes out.
TEST(PanicTest, AThreadWaitingForTheHeldLockDoesNotHoldUpTheEnd)
{
    // The two rows cover both ways the panic path ends the process: the full path with status 255
    // and the nested path with status 1.
    struct Case {
        int panicsFromLog;
        int status;
        const char *tail;  // of the standard error stream
    } cases[] = {
        {0, 255, ")\nheld\nPlease request support.  \n"},
        {1, 1, "Panic loop\n"},
    };
    for (const Case &c : cases) {
        ChildRun run = RunChild([&c](const std::string &) {
            // Fails the run, rather than the suite's time, should the end hang.
            alarm(20);
            Panic_SetCoreDumpOnPanic(FALSE);
            // Both streams now share one file, so the order of their output can be checked.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            // Full buffering holds "<buffered>" back until something flushes the stream. Its place
            // at the very end of the file shows that the final flush wrote it.
            setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
            fputs("<buffered>", stdout);
            // Static, so that the thread's lambda can name it without a capture. It is locked
            // before the thread starts and never released, so that thread can never get it.
            static std::mutex held;
            held.lock();
            CFThreads_Start([] { std::lock_guard<std::mutex> waits(held); }, [] {});
            if (c.panicsFromLog > 0) {
                logPanics = c.panicsFromLog;
                Log_RegisterBasicFunctions(PanickingLog, PanickingLog);
            }
            Panic("held\n");
        });
        EXPECT_EQ(ExitCode(run.status), c.status) << c.panicsFromLog;
        EXPECT_EQ(run.err.rfind("held\n", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.tail), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("<buffered>")) << run.err;
    }
}

// The 1024-byte buffer keeps one byte for the terminator, which leaves 1023 of the 3000
// characters.
TEST(PanicTest, LongTextIsCutTo1023BytesEverywhere)
{
    const std::string cut(1023, 'x');
    ChildRun run = RunChild([](const std::string &) {
        Panic_SetCoreDumpOnPanic(FALSE);
        Log_RegisterBasicFunctions(MarkedLog, MarkedLog);
        Panic("%s", std::string(3000, 'x').c_str());
    });
    EXPECT_EQ(ExitCode(run.status), 255);
    // The 1024th byte is the "<" of the first marked log line, which proves that the raw text
    // stopped after 1023 characters.
    EXPECT_EQ(run.err.substr(0, 1024), cut + "<") << "standard error";
    EXPECT_NE(run.err.find("<L>" + cut + "</L>"), std::string::npos) << "log";
    EXPECT_NE(run.err.find("(unknown)\n" + cut + "Please request support."), std::string::npos)
        << "user message";
}

TEST(PanicTest, LoopOnPanicWaitsUntilTheFlagIsCleared)
{
    ChildRun run = RunChild([](const std::string &errPath) {
        ombrix::test::SandboxHome home;
        Preference_IDontWantPoll();  // no poll loop runs here
        Preference_Init();
        Preference_SetFromString("coreDumpOnPanic=FALSE", TRUE);
        Preference_SetFromString("panic.loopOnPanic=TRUE", TRUE);
        // Copies the preferences just set into the panic module, which does not look them up again
        // while panicking.
        Panic_Init();
        // Stands in for the debugger: clears the flag once the process reports it waits.
        std::thread([errPath] {
            while (ReadFile(errPath).find("Looping pid=") == std::string::npos) {
                usleep(10000);
            }
            // Changing the preference alone would not end the wait: Panic_Init has to run again to
            // store the new value in the flag that the loop polls once a second.
            Preference_SetFromString("panic.loopOnPanic=FALSE", TRUE);
            Panic_Init();
        }).detach();
        Panic("parked\n");
    });
    EXPECT_EQ(ExitCode(run.status), 255);
    std::string looping = "Looping pid=" + std::to_string(run.pid) + "\n";
    size_t at = run.err.find(looping);
    ASSERT_NE(at, std::string::npos) << run.err;
    // Searching from the looping line onwards shows that the user message came after the wait and
    // not before it.
    EXPECT_NE(run.err.find("unrecoverable error", at), std::string::npos) << run.err;
}

TEST(PanicTest, NoUserMessageWhenPostingIsOff)
{
    ChildRun run = RunChild([](const std::string &) {
        Panic_SetCoreDumpOnPanic(FALSE);
        Panic_SetPanicMsgPost(FALSE);
        Panic("quiet\n");
    });
    EXPECT_EQ(ExitCode(run.status), 255);
    EXPECT_EQ(run.err.rfind("quiet\n", 0), 0u);
    EXPECT_EQ(run.err.find("unrecoverable"), std::string::npos) << run.err;

    // The same rule checked without a panic, in the test process itself: posting writes nothing
    // and leaves no message pending. The setting is switched back on afterwards for later tests.
    Panic_SetPanicMsgPost(FALSE);
    testing::internal::CaptureStderr();
    Panic_PostPanicMsg("%s", "nothing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(Msg_Present());
    Panic_SetPanicMsgPost(TRUE);
}

TEST(PanicTest, CoreDumpOnPanicForksADumperAndEnds)
{
    TempDir cwd;
    std::string errPath = cwd.file("stderr");
    // The dumping child is a grandchild; a subreaper in between collects it.
    int status = ombrix::test::RunInChild([&] {
        // The dumper is orphaned when the panicking process ends. As subreaper this process
        // becomes its parent, without which the wait below could not collect it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The return values 10, 11 and 12 tell which step failed, since the parent sees only the
        // exit status.
        if (chdir(cwd.path().c_str()) != 0) {
            return 10;
        }
        pid_t panicking = fork();
        if (panicking == 0) {
            int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            Panic_SetCoreDumpOnPanic(TRUE);
            Panic("dump me\n");
        }
        int st = 0;
        waitpid(panicking, &st, 0);
        // Status 1 instead of 255, together with the absent user message, shows that a panic with
        // core dumps on does not reach the end of the normal path.
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 1) {
            return 11;
        }
        // Waits for whichever child is left, as the dumper's pid is not known here. It must have
        // died from SIGABRT.
        if (wait(&st) < 0 || !WIFSIGNALED(st) || WTERMSIG(st) != SIGABRT) {
            return 12;
        }
        return 0;
    });
    EXPECT_EQ(ExitCode(status), 0);
    std::string err = ReadFile(errPath);
    EXPECT_EQ(err.rfind("dump me\n", 0), 0u) << err;
    EXPECT_NE(err.find("core ...\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("unrecoverable"), std::string::npos) << err;
}

TEST(PanicTest, PanicMessageNamesCoreFileAndEarlierMessages)
{
    ScopedEnv root("OMBRIX_ROOT", "/sandbox-root");
    Panic_SetCoreDumpFileName("/cores/core.42");
    // The parenthesised identifier and the marker before it do not appear in the expected output;
    // only the sentence after them is shown.
    Msg_Append("@&!*@*@(msg.test.earlier)Cannot open the disk.\n");
    testing::internal::CaptureStderr();
    Panic_PostPanicMsg("%s", "lost 50%\n");
    std::string err = testing::internal::GetCapturedStderr();
    Panic_SetCoreDumpFileName(NULL);

    std::string message = std::string("\nOmbrix Halvar Error:\nCannot open the disk.\n") +
                          "\nOmbrix Halvar unrecoverable error: (unknown)\nlost 50%\n" +
                          "A core file is available in \"/cores/core.42\".  " +
                          "Please request support and include the contents of the core file.  " +
                          "\n" + kSupportTail;
    EXPECT_NE(err.find(message), std::string::npos) << err;
    // Posting also uses up the earlier messages, so none stays behind to appear again.
    EXPECT_FALSE(Msg_Present());
}

TEST(PanicTest, PanicMessageNamesTheThread)
{
    ChildRun run = RunChild([](const std::string &) {
        VThread_Init(VTHREAD_INVALID_ID, "main");
        VThreadID id =
            VThread_CreateThread([](void *) { Panic_PostPanicMsg("%s", "from a worker\n"); }, NULL,
                                 VTHREAD_INVALID_ID, "worker");
        VThread_WaitThread(id);
        VThread_DestroyThread(id);
    });
    // Panic_PostPanicMsg returns to its caller, so the child runs to the end of its body and exits
    // with 99.
    EXPECT_EQ(ExitCode(run.status), 99);
    EXPECT_NE(run.err.find("unrecoverable error: (worker)\nfrom a worker\n"), std::string::npos)
        << run.err;
}

TEST(PanicTest, CoreDumpFileNameIsAPrivateCopy)
{
    char name[] = "/cores/a";
    Panic_SetCoreDumpFileName(name);
    // Index 7 is the final letter, so a stored pointer would now read "/cores/b".
    name[7] = 'b';
    EXPECT_STREQ(Panic_GetCoreDumpFileName(), "/cores/a");
    Panic_SetCoreDumpFileName(NULL);
    EXPECT_EQ(Panic_GetCoreDumpFileName(), nullptr);
}

// The setter stores 2 for TRUE, while the configuration may also hold 1, which the getter reports
// as FALSE.
TEST(PanicTest, BreakOnPanicReadsTrueOnlyAboveOne)
{
    Panic_SetBreakOnPanic(TRUE);
    EXPECT_TRUE(Panic_GetBreakOnPanic());
    Panic_SetBreakOnPanic(FALSE);
    EXPECT_FALSE(Panic_GetBreakOnPanic());

    ombrix::test::SandboxHome home;
    Preference_IDontWantPoll();  // no poll loop runs here
    Preference_Init();
    struct {
        const char *setting;
        Bool expected;
    } cases[] = {{"panic.breakOnPanic=1", FALSE}, {"panic.breakOnPanic=2", TRUE}};
    for (const auto &c : cases) {
        Preference_SetFromString(c.setting, TRUE);
        Panic_Init();
        EXPECT_EQ(Panic_GetBreakOnPanic(), c.expected) << c.setting;
    }
    Preference_Exit();
    Panic_SetBreakOnPanic(FALSE);
}

TEST(PanicTest, InitReadsTheConfigurationKeys)
{
    // Before any preference is set, the defaults passed to the Config getters apply: dump on,
    // flags 0, break mode 0.
    Panic_Init();
    EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
    EXPECT_EQ(Panic_GetCoreDumpFlags(), 0);
    EXPECT_FALSE(Panic_GetBreakOnPanic());

    ombrix::test::SandboxHome home;
    Preference_IDontWantPoll();  // no poll loop runs here
    Preference_Init();
    Preference_SetFromString("coreDumpOnPanic=FALSE", TRUE);
    Preference_SetFromString("coreDumpFlags=0x11", TRUE);
    Panic_Init();
    EXPECT_FALSE(Panic_GetCoreDumpOnPanic());
    // The value is parsed as hexadecimal: 0x11 is 17.
    EXPECT_EQ(Panic_GetCoreDumpFlags(), 17);
    Preference_Exit();
    // With the preferences gone, a second read puts the defaults back for later tests.
    Panic_Init();
}

TEST(PanicDeathTest, AssertionFormsNameFileAndLine)
{
    Panic_SetCoreDumpOnPanic(FALSE);
    EXPECT_EXIT(NOT_IMPLEMENTED(), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED lib/panic/tests/panicTest.cc:[0-9]+\n");
    EXPECT_EXIT(ASSERT_BUG(1234, 1 == 2), testing::ExitedWithCode(255),
                "ASSERT lib/panic/tests/panicTest.cc:[0-9]+ bugNr=1234\n");
}
