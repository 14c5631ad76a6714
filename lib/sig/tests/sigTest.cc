// The module installs process-wide handlers, so every scenario runs in a forked child whose
// standard error stream (where the log goes) is captured for the parent.
#include <gtest/gtest.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "logInt.h"
#include "panic.h"
#include "pollDefault.h"
#include "pollRegistry.h"
#include "preference.h"
#include "sig.h"
#include "testSupport.h"
#include "vthread.h"

using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;

namespace {

// The status is the raw wait status, to be read through ExitedWith or KilledBy. Its initial -1
// satisfies neither of them, so a run that never started cannot pass for a clean exit. RunCoreDump
// replaces it with the status of a process one level further down.
struct Outcome {
    int status = -1;
    bool timedOut = false;
    int stops = 0;              // times the child stopped (and was continued)
    bool stoppedEarly = false;  // ended by the parent once stopWhen held
    std::string output;
};

// The child writes through the same open file description, so a plain read would move the child's
// write position as well. pread with its own offset leaves that position alone, which allows
// reading while the child is still running.
std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) {
        text.append(buf, n);
    }
    return text;
}

// Runs body in a child whose stdout and stderr go to a file. A stopped child is continued;
// a child still running after the timeout, or once stopWhen holds for its output, is killed.
Outcome RunCaptured(const std::function<int()> &body,
                    const std::function<bool(const std::string &)> &stopWhen = {},
                    int timeoutMs = 20000)
{
    Outcome out;
    char path[] = "/tmp/sigTestXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp";
        return out;
    }
    // The name goes at once and the file lives on through the descriptor, so nothing stays in /tmp
    // even when the child is killed.
    unlink(path);
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own whose parent (this test) is in another group of the session: the
        // kernel discards terminal stops sent to an orphaned group, as under a detached runner.
        setpgid(0, 0);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        // _exit skips the exit handlers and the buffered output that the child copied from the
        // test runner. The body's result becomes the exit status, of which only the low 8 bits
        // survive.
        _exit(body());
    }
    // Time is counted in turns of 5 ms rather than measured, so the default limit of 20000 is 4000
    // turns. A turn that only continues a stopped child counts too, though it does not sleep.
    for (int waited = 0;; waited += 5) {
        int status;
        // WUNTRACED makes a stop visible here; without it a stopped child would look like a
        // running one until the timeout. WNOHANG returns 0 while there is nothing to report.
        pid_t done = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (done == pid && WIFSTOPPED(status)) {
            out.stops++;
            kill(pid, SIGCONT);
            continue;
        }
        if (done == pid) {
            out.status = status;
            break;
        }
        // The predicate sees the whole output so far at every turn, not only what is new. When it
        // holds on the very turn the limit is reached, it wins and the run does not count as timed
        // out.
        bool stop = stopWhen && stopWhen(ReadAll(fd));
        if (stop || waited >= timeoutMs) {
            out.stoppedEarly = stop;
            out.timedOut = !stop;
            kill(pid, SIGKILL);
            // This wait blocks, so the child is reaped and its last output is in the file before
            // the final read below.
            waitpid(pid, &out.status, 0);
            break;
        }
        usleep(5000);
    }
    out.output = ReadAll(fd);
    close(fd);
    return out;
}

bool Found(const std::string &text, const std::string &pattern)
{
    // REG_NEWLINE lets ^ and $ match at every line of the output and keeps a dot from crossing a
    // line end. The patterns of the tests can therefore describe single log lines.
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB | REG_NEWLINE) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    bool found = regexec(&re, text.c_str(), 0, NULL, 0) == 0;
    regfree(&re);
    return found;
}

int CountOf(const std::string &text, const std::string &pattern)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return 0;
    }
    int count = 0;
    regmatch_t m;
    // Each search resumes where the last match ended, and rm_eo is relative to that start. The
    // pattern must consume at least one character: an empty match would leave the position
    // unchanged and the loop would not end.
    for (const char *at = text.c_str(); regexec(&re, at, 1, &m, 0) == 0; at += m.rm_eo) {
        count++;
    }
    regfree(&re);
    return count;
}

bool ExitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool KilledBy(int status, int sig)
{
    // Tells a death by the signal itself from a handler that caught it and then exited with some
    // status.
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// The start of every child: preferences from the given settings only.
void PrepareChild(const std::vector<std::string> &settings)
{
    // Every test body calls this before Sig_Init, so the given settings are already in place when
    // the signal module starts.
    Preference_IDontWantPoll();
    Preference_Init();
    for (const std::string &s : settings) {
        Preference_SetFromString(s.c_str(), TRUE);
    }
}

// With core dumps off, a crash goes on to the panic in the same process. The core file test leaves
// this setting out and gets a forked copy instead.
const std::vector<std::string> kNoCore = {"signal.coreDump=FALSE"};

class SigTest : public testing::Test {
protected:
    SandboxHome home_;
};

/*
 * Primitives.
 */

int handlerCalls;

// Runs in the test process itself, not in a forked child, so the test that installs it has to put
// the old action back.
void CountingHandler(int)
{
    handlerCalls++;
}

// The signal is both ignored and blocked, and either one alone would keep a plain raise from
// killing. The death test passes only if Sig_ForceSig overrides both; returning from it fails the
// test.
TEST(SigDeathTest, ForceSigUsesTheDefaultActionDespiteHandlerAndMask)
{
    EXPECT_EXIT(
        {
            signal(SIGUSR1, SIG_IGN);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &set, NULL);
            Sig_ForceSig(SIGUSR1);
        },
        testing::KilledBySignal(SIGUSR1), "");
}

TEST(SigPrimitiveTest, ForceSigRestoresHandlerAndMask)
{
    handlerCalls = 0;
    struct sigaction action = {};
    struct sigaction old;
    action.sa_handler = CountingHandler;
    sigaction(SIGWINCH, &action, &old);
    sigset_t set, before, after;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    // Blocking the signal first makes a restored mask distinguishable from one that was merely
    // left open.
    pthread_sigmask(SIG_BLOCK, &set, &before);

    Sig_ForceSig(SIGWINCH);  // default action of SIGWINCH: ignored

    pthread_sigmask(SIG_SETMASK, NULL, &after);
    EXPECT_TRUE(sigismember(&after, SIGWINCH));
    EXPECT_EQ(handlerCalls, 0);
    // The signal is blocked again here, so raise only leaves it pending. Putting the earlier mask
    // back delivers it before pthread_sigmask returns, which takes the count from 0 to exactly 1.
    raise(SIGWINCH);
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    EXPECT_EQ(handlerCalls, 1) << "the handler is back";
    sigaction(SIGWINCH, &old, NULL);
}

TEST_F(SigTest, ThreadSignalsAreBlockedOnlyOnceInitialised)
{
    Outcome out = RunCaptured([] {
        sigset_t unblocked, mask;
        sigemptyset(&unblocked);
        pthread_sigmask(SIG_SETMASK, &unblocked, NULL);
        // Before Sig_Init this call must leave the mask alone. The mask was emptied just above, so
        // finding SIGUSR1 in it can only come from here.
        Sig_BlockThreadSignals();
        pthread_sigmask(SIG_SETMASK, NULL, &mask);
        if (sigismember(&mask, SIGUSR1)) {
            return 1;
        }
        PrepareChild({});
        Sig_Init();
        Sig_BlockThreadSignals();
        pthread_sigmask(SIG_SETMASK, NULL, &mask);
        const int blocked[] = {SIGHUP,  SIGINT, SIGQUIT,   SIGALRM, SIGTERM, SIGURG,
                               SIGTSTP, SIGIO,  SIGVTALRM, SIGUSR1, SIGUSR2};
        for (int sig : blocked) {
            if (!sigismember(&mask, sig)) {
                // The exit status names the signal that stayed open: SIGALRM, number 14, gives 24.
                // The smallest such value is 11, which keeps clear of the codes 1 and 2.
                return 10 + sig;
            }
        }
        // Faults and child notices still reach every thread.
        if (sigismember(&mask, SIGSEGV) || sigismember(&mask, SIGCHLD)) {
            return 2;
        }
        return 0;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.status << out.output;
}

/*
 * Installation.
 */

TEST_F(SigTest, BrokenPipesAreIgnoredAndChildrenCanStillBeWaitedFor)
{
    Outcome out = RunCaptured([] {
        PrepareChild({});
        Sig_Init();
        int fds[2];
        if (pipe(fds) != 0) {
            return 1;
        }
        close(fds[0]);
        // With the read end closed, the write must fail with EPIPE. Under the default action of
        // SIGPIPE the child would die here instead of returning a code.
        if (write(fds[1], "x", 1) != -1 || errno != EPIPE) {
            return 2;
        }
        pid_t child = fork();
        if (child == 0) {
            _exit(7);
        }
        int status;
        // Collecting the status 7 shows that SIGCHLD is not set to be ignored: in that case the
        // kernel discards the status and waitpid fails.
        if (waitpid(child, &status, 0) != child || !ExitedWith(status, 7)) {
            return 3;
        }
        // A second installation changes nothing.
        Sig_Init();
        return 0;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.status << out.output;
    EXPECT_NE(out.output.find("Sig_Init already initialized \n"), std::string::npos) << out.output;
}

TEST_F(SigTest, SignalsTheUserSendsEndTheProcessAfterAWarning)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        Outcome out = RunCaptured([sig] {
            PrepareChild(kNoCore);
            Sig_Init();
            raise(sig);
            return 0;
        });
        // The process has to die of the very signal it was sent, not exit with a code, so that
        // whoever waits for it sees the real cause. The body's return 0 is reached only if the
        // signal failed to end it.
        EXPECT_TRUE(KilledBy(out.status, sig)) << sig << ": " << out.status << out.output;
        EXPECT_TRUE(Found(out.output, "^Caught signal " + std::to_string(sig) +
                                          " -- pid [0-9]+ \\(eip 0x[0-9a-f]{8,}\\)$"))
            << out.output;
        // A signal sent by the user gets the one line with the eip and no dump of registers or
        // stack.
        EXPECT_EQ(out.output.find("SIGNAL:"), std::string::npos) << out.output;
    }
}

TEST_F(SigTest, AStopFromTheTerminalContinuesAndLeavesTheCrashPathReady)
{
    Outcome out = RunCaptured([] {
        PrepareChild(kNoCore);
        Sig_Init();
        // The default stop really happens: the child halts inside raise, RunCaptured sees it
        // stopped and sends SIGCONT, and raise then returns. That accounts for the single stop
        // expected below.
        raise(SIGTSTP);
        fprintf(stderr, "continued\n");
        fflush(stderr);
        // A real crash afterwards is not taken for a crash inside the crash path.
        raise(SIGUSR1);
        return 0;
    });
    EXPECT_EQ(out.stops, 1);
    EXPECT_TRUE(Found(out.output, "^Caught signal 20 -- pid [0-9]+ \\(eip 0x[0-9a-f]+\\)$"))
        << out.output;
    EXPECT_NE(out.output.find("continued\n"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Exiting on unexpected signal."), std::string::npos) << out.output;
    // Had the stop left the module marked as being inside a crash, SIGUSR1 would be reported as a
    // loop instead of as a first crash.
    EXPECT_EQ(out.output.find("Loop on signal"), std::string::npos) << out.output;
}

/*
 * The crash path.
 */

TEST_F(SigTest, AnUnhandledSignalLogsRegistersStackAndBacktraceThenPanics)
{
    Outcome out = RunCaptured([] {
        PrepareChild(kNoCore);
        Sig_Init();
        raise(SIGUSR1);
        return 0;
    });
    EXPECT_FALSE(out.timedOut);
    EXPECT_FALSE(ExitedWith(out.status, 0)) << out.output;
    const std::string &text = out.output;
    EXPECT_TRUE(Found(text, "^Caught signal 10 -- pid [0-9]+$")) << text;
    EXPECT_TRUE(Found(text, "^SIGNAL: eip 0x[0-9a-f]+ esp 0x[0-9a-f]+ ebp 0x[0-9a-f]+$")) << text;
    EXPECT_TRUE(Found(text,
                      "^SIGNAL: eax 0x[0-9a-f]+ ebx 0x[0-9a-f]+ ecx 0x[0-9a-f]+ "
                      "edx 0x[0-9a-f]+ esi 0x[0-9a-f]+ edi 0x[0-9a-f]+$"))
        << text;
    // Eight lines of four 4-byte words make up the 128 bytes of stack.
    EXPECT_EQ(CountOf(text, "^SIGNAL: stack 0x[0-9a-f]+ :( 0x[0-9a-f]{8}){4}$"), 8) << text;
    EXPECT_NE(text.find("Exiting on unexpected signal.\n"), std::string::npos) << text;

    // The stack lines cover the 128 bytes from the stack pointer up.
    unsigned long esp = 0, first = 0, last = 0;
    size_t at = text.find("SIGNAL: eip");
    ASSERT_NE(at, std::string::npos);
    // The %*s skips the eip value, so only the stack pointer is stored.
    sscanf(text.c_str() + at, "SIGNAL: eip %*s esp 0x%lx", &esp);
    at = text.find("SIGNAL: stack");
    ASSERT_NE(at, std::string::npos);
    sscanf(text.c_str() + at, "SIGNAL: stack %lx", &first);
    at = text.rfind("SIGNAL: stack");
    sscanf(text.c_str() + at, "SIGNAL: stack %lx", &last);
    EXPECT_EQ(first, esp);
    // Each line covers 16 bytes, so the eighth begins 7 * 16 = 112 bytes above the first.
    EXPECT_EQ(last, esp + 7 * 16);
}

TEST_F(SigTest, TheCrashPathWritesItsDumpWhileAnotherThreadHoldsTheLogLock)
{
    std::string dir = home_.path();
    Outcome out = RunCaptured([&] {
        Log_RegisterBasicFunctions(NULL, NULL);
        PrepareChild(kNoCore);
        VThread_Init(VTHREAD_INVALID_ID, "main");
        Log_SetConfigDir(dir.c_str());
        if (!Log_InitForApp(NULL, "x.log.filename", "x", "App", "1.0")) {
            return 3;
        }
        Sig_Init();
        std::atomic<bool> held{false};
        std::thread holder([&] {
            // The lock is never released, as the thread sleeps on inside pause. A crash path that
            // waited for it would hang, and the run would end as timed out.
            LogLock(LogGetLogState());
            held = true;
            pause();
        });
        // The thread never ends, so it cannot be joined, and destroying a joinable std::thread
        // would terminate the process.
        holder.detach();
        // The crash must not start before the lock is really held, or the run would prove nothing
        // about contention.
        while (!held) {
            usleep(1000);
        }
        // raise targets the calling thread, so the crash is handled here and not in the thread
        // that holds the lock.
        raise(SIGUSR1);
        return 0;
    });
    EXPECT_FALSE(out.timedOut) << out.output;
    std::string log = ReadFile(home_.dir().file("ombrix-x.log"));
    EXPECT_TRUE(Found(log, "Caught signal 10 -- pid [0-9]+$")) << log;
    // The log's own formatting writes %p as bare hexadecimal.
    EXPECT_EQ(CountOf(log, "SIGNAL: stack (0x)?[0-9a-fA-F]+ :( 0x[0-9a-f]{8}){4}$"), 8) << log;
    EXPECT_NE(out.output.find("Exiting on unexpected signal."), std::string::npos) << out.output;
}

// Whether the loop panic's own line faults a third time.
bool faultOnLoopLine = false;

// A log line of the crash path faults again.
void FaultOnRegisterLine(const char *fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    fputs(text, stderr);
    // The line is written before the fault, so it still reaches the captured output. SIGUSR1 leads
    // to the register line, which raises SIGSEGV, whose loop line can in turn raise SIGBUS. Each
    // prefix is compared over its full length, 11 and 14 characters.
    if (strncmp(text, "SIGNAL: eip", 11) == 0) {
        raise(SIGSEGV);
    } else if (faultOnLoopLine && strncmp(text, "Loop on signal", 14) == 0) {
        raise(SIGBUS);
    }
}

TEST_F(SigTest, AFaultInsideTheCrashPathPanicsWithALoopMessage)
{
    Outcome out = RunCaptured([] {
        PrepareChild(kNoCore);
        Log_RegisterBasicFunctions(FaultOnRegisterLine, FaultOnRegisterLine);
        Sig_Init();
        raise(SIGUSR1);
        return 0;
    });
    EXPECT_FALSE(ExitedWith(out.status, 0));
    // The message names the second signal, 11, and not the 10 that started the crash.
    EXPECT_TRUE(Found(out.output, "^Loop on signal 11 -- pid [0-9]+ at 0x[0-9a-f]{8,}\\.$"))
        << out.output;
    EXPECT_EQ(out.output.find("Exiting on unexpected signal."), std::string::npos) << out.output;
}

// A third crash ends the process with status 1 at once: exit's handlers, which may wait on
// what the failed code holds, do not run.
TEST_F(SigTest, AThirdCrashEndsWithOneWithoutExitHandlers)
{
    Outcome out = RunCaptured([] {
        // Fails the run, rather than the suite's time, should the end hang.
        alarm(20);
        PrepareChild(kNoCore);
        // Being static, the mutex can be used by the lambda without a capture, which atexit
        // requires, and it outlives this function. It stays locked, so an end that ran the exit
        // handlers would wait on it.
        static std::mutex held;
        held.lock();
        atexit([] { std::lock_guard<std::mutex> waits(held); });
        faultOnLoopLine = true;
        Log_RegisterBasicFunctions(FaultOnRegisterLine, FaultOnRegisterLine);
        Sig_Init();
        raise(SIGUSR1);
        return 0;
    });
    // The status must be 1 even though the last signal was SIGBUS: the process exits by itself
    // instead of dying of the signal.
    EXPECT_TRUE(ExitedWith(out.status, 1)) << out.status << out.output;
    EXPECT_TRUE(Found(out.output, "^Loop on signal 11 -- pid [0-9]+ at 0x[0-9a-f]{8,}\\.$"))
        << out.output;
}

TEST_F(SigTest, WithLoopSetACrashParksTheProcess)
{
    Outcome out = RunCaptured(
        [] {
            PrepareChild({"signal.coreDump=FALSE", "signal.loop=TRUE"});
            Sig_Init();
            raise(SIGUSR2);
            return 0;
        },
        [](const std::string &text) { return text.find("Looping...\n") != std::string::npos; });
    // True only if the parent saw the looping line and killed the child. A child that panicked or
    // ran into the timeout leaves it false.
    EXPECT_TRUE(out.stoppedEarly) << out.output;
    EXPECT_TRUE(Found(out.output, "^Caught signal 12 -- pid [0-9]+$")) << out.output;
    EXPECT_EQ(out.output.find("Exiting on unexpected signal."), std::string::npos);
}

// Runs crash in a child and collects it and the copy it forks: returns the child's status
// and the copy's through *copyStatus.
Outcome RunCoreDump(const std::function<void()> &crash, int *copyStatus)
{
    // Three levels are at work: the child of RunCaptured, the process that crashes, and the copy
    // which that process forks. The first one collects the other two.
    Outcome out = RunCaptured([&] {
        // Orphaned grandchildren come back to this process to be waited for.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        struct rlimit noCore = {0, 0};
        // A limit of 0 also fixes the size that the module reports, which the core file test looks
        // for in the output.
        setrlimit(RLIMIT_CORE, &noCore);
        pid_t child = fork();
        if (child == 0) {
            PrepareChild({});
            crash();
            // Status 99 marks a crash function that came back when it should have ended the
            // process.
            _exit(99);
        }
        int childStatus = -1, otherStatus = -1, status;
        // wait fails once no child is left, so the loop ends only after both processes are gone.
        // The pid tells the child from the copy, whichever ends first.
        for (pid_t done; (done = wait(&status)) > 0;) {
            (done == child ? childStatus : otherStatus) = status;
        }
        // Two raw statuses do not fit in an exit code, so they travel as text in the captured
        // output. An exit with status 1, for example, appears as 256.
        fprintf(stderr, "child %d copy %d\n", childStatus, otherStatus);
        return 0;
    });
    int childStatus = -1;
    *copyStatus = -1;
    size_t at = out.output.rfind("child ");
    if (at != std::string::npos) {
        sscanf(out.output.c_str() + at, "child %d copy %d", &childStatus, copyStatus);
    }
    // From here on the caller sees the crashing process's status, or -1 if the line with the
    // statuses was not found.
    out.status = childStatus;
    return out;
}

TEST_F(SigTest, CoreFilesComeFromAForkedCopyThatDiesOfAbort)
{
    struct Case {
        const char *name;
        std::function<void()> crash;
        const char *before;
    } cases[] = {
        {"crash",
         [] {
             Sig_Init();
             raise(SIGUSR1);
         },
         "SIGNAL: stack"},
        {"on request", [] { Sig_CoreDump(); }, ""},
        // A live thread of the thread library, which would go on alone, does not keep the
        // process.
        {"on request beside a live thread",
         [] {
             // The thread returns to pause after any signal it handles, so it is still alive when
             // the core dump is requested.
             VThread_CreateThread(
                 [](void *) {
                     for (;;) {
                         pause();
                     }
                 },
                 NULL, VTHREAD_INVALID_ID, "idle");
             Sig_CoreDump();
         },
         ""},
    };
    for (const Case &c : cases) {
        int copyStatus;
        Outcome out = RunCoreDump(c.crash, &copyStatus);
        // The original process exits with 1, while the abort happens only in the copy.
        EXPECT_TRUE(ExitedWith(out.status, 1)) << c.name << ": " << out.status << out.output;
        EXPECT_TRUE(KilledBy(copyStatus, SIGABRT)) << c.name << ": " << copyStatus;
        EXPECT_NE(
            out.output.find("Your core dump size limit is 0 kb.\nAttempting to dump core ...\n"),
            std::string::npos)
            << c.name << ": " << out.output;
        EXPECT_NE(out.output.find(c.before), std::string::npos) << c.name;
    }
}

/*
 * Registered callbacks.
 */

// A clock the loop's waits move forward, so that the periodic dispatch runs at every turn.
VmTimeType fakeNow = 1000000000;

VmTimeType FakeClock()
{
    return fakeNow;
}

int FakeWait(struct pollfd *fds, nfds_t count, int timeoutMs)
{
    // The clock counts microseconds, so a wait of 100 ms adds 100000. Widening before the
    // multiplication keeps long waits from overflowing an int.
    fakeNow += (VmTimeType)timeoutMs * 1000;
    // Descriptors are still checked, but with a zero timeout, so no test spends real time waiting.
    return poll(fds, count, 0);
}

// A wait of one dispatch period and the timer phase after it.
void Turn()
{
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
}

void StartLoop()
{
    // The clock and the wait are replaced before the loop is created, and the tests call this
    // before Sig_Init, so the loop runs on fake time from its start.
    PollDefault_SetClock(FakeClock);
    PollDefault_SetWait(FakeWait);
    Poll_InitDefault();
}

std::vector<int> dispatched;

void Record(int sig, siginfo_t *info, void *context, void *clientData)
{
    // A safe callback runs from the main loop, outside any signal handler, so it gets neither
    // siginfo nor context. Wrong arguments store the number negated, so SIGUSR1 would appear as
    // -10 and fail the comparisons.
    bool plain = info == NULL && context == NULL && clientData == &dispatched;
    dispatched.push_back(plain ? sig : -sig);
}

TEST_F(SigTest, ASafeSignalIsDispatchedOnceUntilContinued)
{
    Outcome out = RunCaptured([] {
        PrepareChild({});
        StartLoop();
        Sig_Init();
        Sig_Callback(SIGUSR1, SIG_SAFE, Record, &dispatched);
        // Three deliveries are queued and none is merged. The second turn adds nothing because the
        // first dispatch has not been continued yet; each continue then allows one more, giving 2
        // and 3, after which the queue is empty.
        struct Step {
            const char *action;
            size_t dispatches;
        } steps[] = {
            {"raise", 0}, {"raise", 0},    {"raise", 0}, {"turn", 1},
            {"turn", 1},  {"continue", 1}, {"turn", 2},  {"continue", 2},
            {"turn", 3},  {"continue", 3}, {"turn", 3},
        };
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
            std::string action = steps[i].action;
            if (action == "raise") {
                raise(SIGUSR1);
            } else if (action == "turn") {
                Turn();
            } else {
                Sig_Continue(SIGUSR1);
            }
            if (dispatched.size() != steps[i].dispatches) {
                fprintf(stderr, "step %zu: %zu dispatches\n", i, dispatched.size());
                return 1;
            }
        }
        for (int sig : dispatched) {
            if (sig != SIGUSR1) {
                return 2;
            }
        }
        return 0;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.output;
}

TEST_F(SigTest, QueuedSignalsAreDispatchedLowestFirst)
{
    Outcome out = RunCaptured([] {
        PrepareChild({});
        StartLoop();
        Sig_Init();
        Sig_Callback(SIGUSR2, SIG_SAFE, Record, &dispatched);
        Sig_Callback(SIGUSR1, SIG_SAFE, Record, &dispatched);
        // Both the registrations and the raises put 12 before 10, so the expected order can only
        // come from the signal numbers. One turn dispatches both, since waiting for a continue
        // concerns a single signal.
        raise(SIGUSR2);
        raise(SIGUSR1);
        Turn();
        return dispatched == std::vector<int>{SIGUSR1, SIGUSR2} ? 0 : 1;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.output;
}

TEST_F(SigTest, RemovingASafeRegistrationDropsWhatIsQueued)
{
    Outcome out = RunCaptured([] {
        PrepareChild({});
        StartLoop();
        Sig_Init();
        Sig_Callback(SIGUSR1, SIG_SAFE, Record, &dispatched);
        raise(SIGUSR1);
        raise(SIGUSR1);
        Sig_Callback(SIGUSR1, SIG_NOHANDLER, NULL, NULL);
        Turn();
        if (!dispatched.empty()) {
            return 1;
        }
        // Registered again, it starts afresh.
        Sig_Callback(SIGUSR1, SIG_SAFE, Record, &dispatched);
        // Exactly one dispatch is expected: the two deliveries dropped earlier must not come back,
        // and they must not hold up the new one.
        raise(SIGUSR1);
        Turn();
        return dispatched.size() == 1 ? 0 : 2;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.output;
    // Two deliveries were queued, yet the drop is logged once.
    EXPECT_EQ(CountOf(out.output, "^Dropping unhandled signal 10\\.$"), 1) << out.output;
}

TEST_F(SigTest, AfterExitTheMainLoopNoLongerDispatches)
{
    Outcome out = RunCaptured([] {
        PrepareChild({});
        StartLoop();
        Sig_Init();
        Sig_Callback(SIGUSR1, SIG_SAFE, Record, &dispatched);
        Sig_Exit();
        // The signal must still not kill the process after Sig_Exit, or the child could not return
        // 0. It just stays undispatched, even over two turns.
        raise(SIGUSR1);
        Turn();
        Turn();
        return dispatched.empty() ? 0 : 1;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.output;
}

std::vector<std::string> order;

void PreviousHandler(int, siginfo_t *info, void *context)
{
    // A chained handler must receive both the siginfo and the context of the delivery, as if the
    // kernel had called it directly.
    order.push_back(info != NULL && context != NULL ? "previous" : "previous without info");
}

void Immediate(int sig, siginfo_t *info, void *context, void *clientData)
{
    // Unlike a safe callback, an immediate one gets the context, but its siginfo is still NULL.
    bool inHandler = info == NULL && context != NULL && clientData == &order && sig == SIGUSR2;
    order.push_back(inHandler ? "immediate" : "immediate with wrong arguments");
}

TEST_F(SigTest, RegisteredTypesDecideWhatADeliveryDoes)
{
    Outcome out = RunCaptured([] {
        struct sigaction previous = {};
        previous.sa_sigaction = PreviousHandler;
        previous.sa_flags = SA_SIGINFO;
        // The handler has to be in place before Sig_Init, which records the action it finds as the
        // one to chain to. It also needs SA_SIGINFO, since chaining over a one-argument handler
        // panics.
        sigaction(SIGUSR2, &previous, NULL);
        sigaction(SIGHUP, &previous, NULL);
        PrepareChild({});
        Sig_Init();

        // Immediate and chained: the previous handler first, inside the signal handler.
        Sig_Callback(SIGUSR2, SIG_IMMEDIATE | SIG_CHAIN, Immediate, &order);
        raise(SIGUSR2);
        // No loop turn comes in between: both handlers have already run when raise returns.
        if (order != std::vector<std::string>{"previous", "immediate"}) {
            return 1;
        }
        // A removal with the chain flag: only the previous handler.
        Sig_Callback(SIGHUP, SIG_SAFE, Record, NULL);
        // Removing with the chain flag keeps the link to the earlier handler. SIGHUP then neither
        // reaches Record nor ends the process.
        Sig_Callback(SIGHUP, SIG_NOHANDLER | SIG_CHAIN, NULL, NULL);
        order.clear();
        raise(SIGHUP);
        if (order != std::vector<std::string>{"previous"}) {
            return 2;
        }
        // Allowed: dropped.
        Sig_Callback(SIGUSR1, SIG_ALLOW, NULL, NULL);
        // Without SIG_ALLOW this signal would enter the crash path; here raise simply returns.
        raise(SIGUSR1);
        return 0;
    });
    EXPECT_TRUE(ExitedWith(out.status, 0)) << out.status << out.output;
}

// Never called: it only has to be the action found at installation, set without SA_SIGINFO.
void OneArgumentHandler(int) {}

TEST_F(SigTest, RegistrationMistakesPanic)
{
    struct Case {
        const char *name;
        std::function<void()> misuse;
        const char *panic;
    } cases[] = {
        {"chain over a one-argument handler",
         [] {
             signal(SIGUSR1, OneArgumentHandler);
             Sig_Init();
             Sig_Callback(SIGUSR1, SIG_SAFE | SIG_CHAIN, Record, NULL);
         },
         "NOT_IMPLEMENTED .*sig\\.cc"},
        {"registered twice",
         [] {
             Sig_Init();
             Sig_Callback(SIGUSR1, SIG_SAFE, Record, NULL);
             // Changing the type is no exception: a signal must be removed before it is registered
             // again.
             Sig_Callback(SIGUSR1, SIG_IMMEDIATE, Record, NULL);
         },
         "ASSERT .*sig\\.cc:[0-9]+ bugNr=5516"},
        {"removed without registration",
         [] {
             Sig_Init();
             Sig_Callback(SIGUSR1, SIG_NOHANDLER, NULL, NULL);
         },
         "NOT_REACHED .*sig\\.cc"},
        {"monitor action",
         [] {
             Sig_Init();
             Sig_Callback(SIGUSR1, SIG_MONACTION, Record, NULL);
         },
         "NOT_IMPLEMENTED .*sig\\.cc"},
        {"ignored signal",
         [] {
             Sig_Init();
             // Sig_Init sets SIGPIPE to be ignored, and such a signal cannot take a callback. It
             // trips the same assertion as a double registration.
             Sig_Callback(SIGPIPE, SIG_SAFE, Record, NULL);
         },
         "ASSERT .*bugNr=5516"},
    };
    for (const Case &c : cases) {
        // A panic ends its process, so each misuse gets a child of its own.
        Outcome out = RunCaptured([&] {
            PrepareChild({});
            c.misuse();
            return 0;
        });
        EXPECT_FALSE(ExitedWith(out.status, 0)) << c.name;
        EXPECT_TRUE(Found(out.output, c.panic)) << c.name << ": " << out.output;
    }
}

}  // namespace
