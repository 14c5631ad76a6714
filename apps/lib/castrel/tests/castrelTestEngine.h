// What the automation library's tests share: each case that initialises the library's global
// state runs in a child process of its own and reports through its exit code, on the engine
// in in-line mode after the application's connect.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "cnxUnix.h"
#include "logLineCapture.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "pollLoopPass.h"
#include "testSupport.h"

namespace castrel_test {

using ombrix::test::LogLineCapture;

// The steps a child is in, outermost first, named by its failure messages: a case that
// repeats its checks says which round failed or stuck.
class ChildStep {
public:
    explicit ChildStep(std::string what) : at_(Steps().size())
    {
        Steps().push_back(std::move(what));
    }
    ~ChildStep() { Steps().resize(at_); }
    ChildStep(const ChildStep &) = delete;
    ChildStep &operator=(const ChildStep &) = delete;

    // The next step in the same place.
    void Now(std::string what) { Steps()[at_] = std::move(what); }

    // To standard error with write(2) alone, so that a signal handler may call it too.
    static void Print()
    {
        auto put = [](const char *text, size_t size) {
            return write(STDERR_FILENO, text, size) == (ssize_t)size;
        };
        for (const std::string &step : Steps()) {
            if (!put("  in ", 5) || !put(step.data(), step.size()) || !put("\n", 1)) {
                return;
            }
        }
    }

private:
    static std::vector<std::string> &Steps()
    {
        static std::vector<std::string> steps;
        return steps;
    }
    size_t at_;
};

// Ends the child: what failed, the steps it was in and the last lines it logged.
[[noreturn]] inline void ChildFailed(const std::string &what)
{
    fprintf(stderr, "%s\n", what.c_str());
    fflush(stderr);
    ChildStep::Print();
    std::vector<std::string> tail = LogLineCapture::Tail(40);
    if (!tail.empty()) {
        fprintf(stderr, "  the last %zu lines logged:\n", tail.size());
    }
    for (const std::string &logged : tail) {
        fprintf(stderr, "    %s%s", logged.c_str(),
                !logged.empty() && logged.back() == '\n' ? "" : "\n");
    }
    _exit(1);
}

#define CHILD_CHECK(cond)                                                                    \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            ::castrel_test::ChildFailed("check failed at line " + std::to_string(__LINE__) + \
                                        ": " #cond);                                         \
        }                                                                                    \
    } while (0)

// How long a child may run: one still running then ends naming the steps it was in, before
// the test's time limit ends the test without a word (a wait that never returns, a lock never
// given back).
constexpr unsigned kChildDeadlineSeconds = 100;

// The sanitizers' stack printer, absent from a build without them.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

// Names the steps and, where a sanitizer can, prints the stack the signal interrupted.
inline void OnChildDeadline(int)
{
    static const char what[] = "the child still ran after its deadline\n";
    if (write(STDERR_FILENO, what, sizeof what - 1) >= 0) {
        ChildStep::Print();
        if (__sanitizer_print_stack_trace != NULL) {
            __sanitizer_print_stack_trace();
        }
    }
    _exit(1);
}

// Runs body in a child process; it passes when the body returns.
inline void InChild(const std::function<void()> &body)
{
    EXPECT_EXIT(
        {
            signal(SIGALRM, OnChildDeadline);
            alarm(kChildDeadlineSeconds);
            body();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct AppHost {
    IDudoPoll *loopClass;
    DudoDbH db;
};

// The application's start: its own loop, database and host services (here none), in-line.
inline AppHost StartLikeTheApplication()
{
    Poll_InitDefault();
    AppHost app;
    app.loopClass = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    CHILD_CHECK(Dudo_AllocDb(&app.db) >= 0);
    return app;
}

// The default options leave the VMs unmounted (no host services).
// hostServices: the application's own, when it started them.
inline QuibHandle ConnectApp(const AppHost &app, int32 hostType = 3, const char *hostName = NULL,
                             uint32 options = 0x2203, VMHSState *hostServices = NULL)
{
    return QuibHost_ConnectEx(0, hostType, hostName, 0, NULL, NULL, options, 0, app.loopClass,
                              app.db, 0, hostServices, NULL, NULL);
}

// In-line, with the host services and without the network manager.
constexpr uint32 kMountingHost =
    (0x2203 & ~QUIB_HOSTOPTION_NEVER_MOUNT_VMS) | QUIB_HOSTOPTION_NO_VMNETMGR;

// How long a job may take: far beyond any job's run, within the test's time limit, so that
// a job that never completes fails the child naming where it was.
constexpr int kJobDeadlineSeconds = 60;

// In-line mode: the client turns the loop until the job's selectable object is readable.
inline void PumpUntilDone(QuibHandle job)
{
    int fd = QuibJob_GetSelectableObject(job);
    CHILD_CHECK(fd >= 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJobDeadlineSeconds);
    Bool done = FALSE;
    while (QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done) {
        if (std::chrono::steady_clock::now() > deadline) {
            ChildFailed("job " + std::to_string(job) + " not done after " +
                        std::to_string(kJobDeadlineSeconds) + " s");
        }
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    }
}

inline QuibHandle HostOf(QuibHandle job)
{
    PumpUntilDone(job);
    QuibHandle host = 0;
    CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
    CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &host, 0) == QUIB_OK);
    Quib_ReleaseHandle(job);
    return host;
}

// Opens path and returns the job's error; the handle, when one came, in *outVM.
inline QuibError Open(QuibHandle host, const std::string &path, uint32 options, QuibHandle *outVM)
{
    QuibHandle job = QuibVM_OpenEx(host, path.c_str(), options, NULL, 0, NULL, 0, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    QuibHandle vm = 0;
    if (err == QUIB_OK) {
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &vm, 0) == QUIB_OK);
    }
    Quib_ReleaseHandle(job);
    *outVM = vm;
    return err;
}

// Turns the loop until done() holds; false after that many turns of up to ten milliseconds.
template <typename Done>
bool PumpUntil(Done done, int turns = 1000)
{
    for (int turn = 0; turn < turns && !done(); turn++) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
    }
    return done();
}

// Returns once the loop has run a callback queued now: it has made a full pass over what was
// ready before the call.
inline void AwaitLoopPass()
{
    bool ran = false;
    CHILD_CHECK(ombrix::test::MarkLoopPass(&ran));
    CHILD_CHECK(PumpUntil([&] { return ran; }));
}

// The lines of a file, none when it cannot be read.
inline std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool LogHas(const std::string &needle)
{
    return LogLineCapture::Contains(needle);
}

// The engine in in-line mode, after the application's connect.
class InlineEngine {
public:
    InlineEngine() : app(StartLikeTheApplication()), host(HostOf(ConnectApp(app))) {}
    // With the host services the engine starts itself on the application's database.
    explicit InlineEngine(uint32 options)
        : app(StartLikeTheApplication()), host(HostOf(ConnectApp(app, 3, NULL, options)))
    {
    }
    AppHost app;
    QuibHandle host;
};

// A VM handle with its state and property cache, as the engine and the request code find it.
struct TestVM {
    TestVM()
    {
        record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &handle);
        vm = (CastrelVM *)calloc(1, sizeof *vm);
        vm->vmHandleState = record;
        vm->ruxConnection = &vm->ownRuntime;
        vm->ownRuntime.awaitingHeader = 1;
        record->typeState = vm;
        // Freed with free() when the record is destroyed.
        record->propertyCache = (QuibPropertyList *)calloc(1, sizeof(QuibPropertyList));
    }
    QuibHandle handle = 0;
    CastrelHandleState *record;
    CastrelVM *vm;
};

// The VM process stand-in for a configuration (plain, with extra lines), with its run folder
// in a sandbox.
struct StandIn {
    // settings: more "-s" settings of the process ("key=value").
    explicit StandIn(const std::string &fault = "", const std::string &extraConfig = "",
                     const std::vector<std::string> &settings = {})
    {
        cfg = home.dir().write("vm/a.rux",
                               "config.version = \"8\"\nvirtualHW.version = \"7\"\n" + extraConfig);
        int ready[2];
        CHILD_CHECK(pipe(ready) == 0);
        std::string pipeArg = "pipe=" + DudoSocket() + ";readyEvent=3";
        std::vector<std::string> args = {OMBRIX_RUX, "-s", "ombrix.test.automationFault=" + fault};
        for (const std::string &setting : settings) {
            args.insert(args.end(), {"-s", setting});
        }
        args.insert(args.end(), {"-@", pipeArg, cfg});
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(NULL);
        pid = fork();
        if (pid == 0) {
            // Only the ready pipe: a process left behind by a failed check must not hold the
            // test's own pipes open.
            dup2(ready[1], 3);
            closefrom(4);
            execv(OMBRIX_RUX, argv.data());
            _exit(127);
        }
        close(ready[1]);
        char byte = 0;
        CHILD_CHECK(read(ready[0], &byte, 1) == 1);
        close(ready[0]);
    }
    ~StandIn()
    {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    // Where the process serves its DUDO tree.
    std::string DudoSocket() const { return home.dir().file("p.sock"); }
    // The host's end of a direct connection.
    int Connect()
    {
        int sock = CnxUnix_ConnectPath(cfg.c_str(), "testAutomation-fd", 5);
        CHILD_CHECK(sock >= 0);
        int mine = -1, theirs = -1;
        CHILD_CHECK(CnxUnix_SocketPair(&mine, &theirs));
        CHILD_CHECK(CnxUnix_PassFD(sock, theirs, NULL, FALSE, FALSE, NULL) == 0);
        close(theirs);
        close(sock);
        return mine;
    }
    ombrix::test::SandboxHome home;
    std::string cfg;
    pid_t pid = -1;
};

// A VM the engine's own host services mount and launch (the stand-in as VM process).
struct HostedVM {
    struct Options {
        std::string extraConfig;  // more configuration lines
        uint32 openOptions = QUIB_VMOPEN_MOUNT_VM_IN_DUDO;
        bool shortRetry = true;  // the connect retried every 20 ms instead of the default
    };
    explicit HostedVM(const std::string &extraConfig = "") : HostedVM(Options{extraConfig}) {}
    explicit HostedVM(const Options &options) : engine(kMountingHost)
    {
        cfg = home.dir().write("vm/guest.rux",
                               "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                               "displayName = \"guest\"\n" +
                                   options.extraConfig);
        quibLogLevel = 1;
        if (options.shortRetry) {
            QuibConfig_SetInt("quib.connectRetryInMicroseconds", 20000);
        }
        CHILD_CHECK(Open(engine.host, cfg, options.openOptions, &handle) == QUIB_OK);
    }
    ~HostedVM() { Quib_ReleaseHandle(handle); }
    std::string ProcessLogPath() const { return home.dir().file("vm/ombrix.log"); }
    std::vector<std::string> ProcessLog() const
    {
        std::vector<std::string> lines;
        std::ifstream file(ProcessLogPath());
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    ombrix::test::SandboxHome home;
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    LogLineCapture log;
    InlineEngine engine;
    std::string cfg;
    QuibHandle handle = 0;
};

// The id of the VM process that started last, from the line each start logs in the
// process's log; -1 when none did.
inline pid_t ProcessIdFromLog(const std::string &logPath)
{
    pid_t pid = -1;
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);) {
        size_t at = line.find("process ");
        if (at != std::string::npos && line.find(" parent ", at) != std::string::npos) {
            pid = (pid_t)atoi(line.c_str() + at + strlen("process "));
        }
    }
    return pid;
}

// Ended: no such process, or one that has exited and waits for its reaper.
inline bool ProcessEnded(pid_t pid)
{
    if (kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    std::string stat = ombrix::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0;
}

}  // namespace castrel_test
