#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "processUtil.h"
#include "testSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PROCESS_UTIL_ALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PROCESS_UTIL_ALLOC_HOOKS 1
#endif
#endif
#ifdef PROCESS_UTIL_ALLOC_HOOKS
// The sanitizer runtimes' allocation hooks (g++ ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void *));
#endif

namespace {

using ombrix::test::RunInChild;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

// The descriptors open in this process, without the one that lists them.
std::set<int> OpenDescriptors()
{
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == NULL) {
        return fds;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            fds.insert(atoi(entry->d_name));
        }
    }
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

// Ten descriptors from first on open, so that there is something to close.
bool OpenSpareDescriptors(int first = 3)
{
    for (int fd = first; fd < first + 10; fd++) {
        if (dup2(2, fd) != fd) {
            return false;
        }
    }
    return true;
}

TEST(ProcessUtilResetChildState, ClosesAllButTheStandardAndKeptDescriptors)
{
    static const int kKeep[] = {5, 9, 40};
    struct Case {
        const char *what;
        const int *keep;
        int count;
        std::set<int> open;
    } cases[] = {
        {"none kept", kKeep, 0, {0, 1, 2}},
        {"first entries only", kKeep, 2, {0, 1, 2, 5, 9}},
        {"an entry that is not open", kKeep, 3, {0, 1, 2, 5, 9}},
        {"no list", NULL, 3, {0, 1, 2}},
        {"negative count", kKeep, -1, {0, 1, 2}},
        // The standard descriptors stay even when the list names them.
        {"standard ones listed", (const int[]){1, 12}, 2, {0, 1, 2, 12}},
    };
    for (const Case &c : cases) {
        int status = RunInChild([&c] {
            if (!OpenSpareDescriptors()) {
                return 2;
            }
            ProcessUtil_ResetChildState(c.keep, c.count);
            return OpenDescriptors() == c.open ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
    }
}

void IgnoreSignal(int) {}

TEST(ProcessUtilResetChildState, StopsTimersAndRestoresDispositions)
{
    int status = RunInChild([] {
        struct itimerval later = {{100, 0}, {100, 0}};
        for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
            CHILD_REQUIRE(setitimer(timer, &later, NULL) == 0);
        }
        struct sigaction handled = {};
        handled.sa_handler = IgnoreSignal;
        for (int sig : {SIGUSR1, SIGTERM, SIGCHLD, SIGALRM}) {
            CHILD_REQUIRE(sigaction(sig, &handled, NULL) == 0);
        }
        signal(SIGPIPE, SIG_IGN);
        signal(SIGHUP, SIG_IGN);

        ProcessUtil_ResetChildState(NULL, 0);

        for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
            struct itimerval now;
            CHILD_REQUIRE(getitimer(timer, &now) == 0);
            CHILD_REQUIRE(now.it_value.tv_sec == 0 && now.it_value.tv_usec == 0);
            CHILD_REQUIRE(now.it_interval.tv_sec == 0 && now.it_interval.tv_usec == 0);
        }
        for (int sig = 1; sig < 32; sig++) {
            struct sigaction now;
            CHILD_REQUIRE(sigaction(sig, NULL, &now) == 0);
            if (now.sa_handler != SIG_DFL) {
                fprintf(stderr, "signal %d keeps its handler\n", sig);
                return 1;
            }
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What the runner of outside programs does: reset, make the pipe the standard output, exec.
// The program sees the raised address-space limit, none of signals 1 to 31 ignored and only 0
// to 2 open. Signals from 32 on are the C library's or real-time ones the reset leaves alone, and
// the environment may ignore them (its SigIgn bits from 31 on are not looked at).
TEST(ProcessUtilResetChildState, ProgramStartsWithTheRaisedLimitAndNoInheritedState)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = (rlim_t)1 << 46;  // below the hard limit, above any use here
        setrlimit(RLIMIT_AS, &limit);
        signal(SIGTERM, SIG_IGN);
        OpenSpareDescriptors(out[1] + 1);
        ProcessUtil_ResetChildState(out, 2);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c",
              "prlimit --as --noheadings --output SOFT,HARD; "
              "grep '^SigIgn:' /proc/$$/status; ls -v /proc/$$/fd",
              (char *)NULL);
        _exit(1);
    }
    close(out[1]);
    std::string report = ombrix::test::ReadToEnd(out[0]);
    close(out[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    struct rlimit ours;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &ours), 0);
    std::string hard = ours.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(ours.rlim_max);
    EXPECT_TRUE(ombrix::test::FullMatch(
        report, " *" + hard + " +" + hard + "\nSigIgn:\t[0-9a-f]{8}[08]0{7}\n0\n1\n2\n"))
        << report;
}

#ifdef PROCESS_UTIL_ALLOC_HOOKS
volatile bool gCountAllocations;
volatile int gAllocations;

void CountAllocation(const volatile void *, size_t)
{
    if (gCountAllocations) {
        gAllocations = gAllocations + 1;
    }
}

void IgnoreFree(const volatile void *) {}
#endif

// Another thread of the parent may hold the allocator's lock at the fork: the child must not
// allocate before its exec.
TEST(ProcessUtilResetChildState, AllocatesNothing)
{
#ifndef PROCESS_UTIL_ALLOC_HOOKS
    GTEST_SKIP() << "allocations are counted through the sanitizer's hooks";
#else
    int status = RunInChild([] {
        CHILD_REQUIRE(OpenSpareDescriptors());
        CHILD_REQUIRE(__sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree));
        int keep[] = {4, 11, 7, 3, 9};
        gCountAllocations = true;
        ProcessUtil_ResetChildState(keep, 5);
        gCountAllocations = false;
        return gAllocations == 0 ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(ProcessUtilFindProgramInPath, FindsWhatTheShellFinds)
{
    const char *sh = ProcessUtil_FindProgramInPath("sh");
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(std::string(sh), ombrix::test::RunToolLine("command -v sh"));
    EXPECT_EQ(ProcessUtil_FindProgramInPath(NULL), nullptr);
    EXPECT_EQ(ProcessUtil_FindProgramInPath(""), nullptr);
    EXPECT_EQ(ProcessUtil_FindProgramInPath("no-such-program-here"), nullptr);
}

// Makes an executable file whose full path has exactly length bytes; returns its folder and
// sets *name. Every longer path shares the folder.
std::string MakeProgramOfPathLength(const TempDir &tmp, size_t length, std::string *name)
{
    std::string dir = tmp.path();
    while (length - dir.size() - 1 > 250) {
        dir += "/" + std::string(200, 'd');
        mkdir(dir.c_str(), 0755);
    }
    *name = std::string(length - dir.size() - 1, 'p');
    std::string path = tmp.write((dir + "/" + *name).substr(tmp.path().size() + 1), "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
    return dir;
}

TEST(ProcessUtilFindProgramInPath, PathsLongerThanTheBufferAreNotCut)
{
    TempDir tmp;
    struct Case {
        size_t length;
        bool found;
    } cases[] = {{1000, true}, {1024, true}, {1025, false}, {1500, false}};
    for (const Case &c : cases) {
        std::string name;
        std::string dir = MakeProgramOfPathLength(tmp, c.length, &name);
        ScopedEnv path("PATH", dir.c_str());
        const char *found = ProcessUtil_FindProgramInPath(name.c_str());
        if (c.found) {
            ASSERT_NE(found, nullptr) << c.length;
            EXPECT_EQ(std::string(found), dir + "/" + name);
        } else {
            EXPECT_EQ(found, nullptr) << c.length;
        }
    }
}

}  // namespace
