#include "hostinfoDaemon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "log.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"

// Signals 1 to 32; the C library keeps 32 for itself and refuses it, as it refuses SIGKILL
// and SIGSTOP, which is harmless here.
#define HOSTINFO_LAST_RESET_SIGNAL 32

static void HostinfoStopTimers(void)
{
    struct itimerval zero;
    memset(&zero, 0, sizeof zero);
    setitimer(ITIMER_REAL, &zero, NULL);
    setitimer(ITIMER_VIRTUAL, &zero, NULL);
    setitimer(ITIMER_PROF, &zero, NULL);
}

static void HostinfoResetSignals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig = 1; sig <= HOSTINFO_LAST_RESET_SIGNAL; sig++) {
        sigaction(sig, &sa, NULL);
    }
}

// Closes the descriptors from lastFd down to firstFd (both included).
static void HostinfoCloseRange(int firstFd, int lastFd)
{
    if (firstFd > lastFd) {
        return;
    }
    if (close_range(firstFd, lastFd, 0) == 0) {
        return;
    }
    for (int fd = lastFd; fd >= firstFd; fd--) {
        close(fd);
    }
}

// Runs in the child between fork and exec, where another thread of the parent may have held
// the allocator's lock at the fork: it allocates nothing.
static void HostinfoCloseDescriptors(const int *keepFds, size_t numKeepFds)
{
    long maxFds = sysconf(_SC_OPEN_MAX);
    int lastFd = maxFds > 0 ? (int)std::min<long>(maxFds - 1, INT32_MAX) : 1023;
    int next = 3;
    for (;;) {
        int kept = -1;  // the lowest kept descriptor from next on
        for (size_t i = 0; i < numKeepFds; i++) {
            int fd = keepFds[i];
            if (fd >= next && fd <= lastFd && (kept == -1 || fd < kept)) {
                kept = fd;
            }
        }
        if (kept == -1) {
            break;
        }
        HostinfoCloseRange(next, kept - 1);
        next = kept + 1;
    }
    HostinfoCloseRange(next, lastFd);
}

void Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds)
{
    HostinfoStopTimers();
    HostinfoResetSignals();
    HostinfoCloseDescriptors(keepFds, numKeepFds);

    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_AS, &limit);
    }
}

int Hostinfo_Execute(const char *command, char *const *args, Bool wait)
{
    if (command == NULL) {
        return 1;
    }
    pid_t pid = fork();
    if (pid == -1) {
        return -1;
    }
    if (pid == 0) {
        Hostinfo_ResetProcessState(NULL, 0);
        execvp(command, args);
        _exit(127);
    }
    if (!wait) {
        return 0;
    }
    int status;
    while (waitpid(pid, &status, 0) == -1) {
        if (errno == ECHILD) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

/*
 * Daemonizing.
 */

// What the caller prepared for the children; everything is converted before the fork.
struct HostinfoDaemonStart {
    int pipeFds[2];
    std::vector<int> keepFds;
    char *path;
    char *pidPath;
    char **args;
    HostinfoDaemonizeFlags flags;
};

// The step at which a child failed. The children run between fork and exec, where another
// thread of the caller may have held the log's lock or the allocator's at the fork and the
// log's descriptor is closed: they log nothing and report the step to the caller instead.
enum HostinfoDaemonStep : int32 {
    HOSTINFO_DAEMON_CHDIR = 1,
    HOSTINFO_DAEMON_OPEN_PID,
    HOSTINFO_DAEMON_WRITE_PID,
    HOSTINFO_DAEMON_EXEC,
    HOSTINFO_DAEMON_SETSID,
    HOSTINFO_DAEMON_FORK,
};

// What a child writes to the pipe before it exits.
struct HostinfoDaemonReport {
    int32 err;
    int32 step;
};

// Reports the failed step to the caller through the pipe and ends the child. A failed write
// leaves nothing to report it to.
NORETURN static void HostinfoDaemonFail(const HostinfoDaemonStart *start, HostinfoDaemonStep step,
                                        int err)
{
    HostinfoDaemonReport report = {err, step};
    ssize_t written = write(start->pipeFds[1], &report, sizeof report);
    UNUSED_VARIABLE(written);
    _exit(1);
}

// Writes the daemon's pid file; 0 or the error number, with the failed step in *step.
static int HostinfoWritePidFile(const char *pidPath, HostinfoDaemonStep *step)
{
    int fd = open(pidPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1) {
        *step = HOSTINFO_DAEMON_OPEN_PID;
        return errno;
    }
    char text[32];
    int len = Str_Snprintf(text, sizeof text, "%lld\n", (long long)getpid());
    int err = 0;
    if (len < 0) {
        err = EINVAL;
    } else if (write(fd, text, len) != len) {
        err = errno != 0 ? errno : EIO;
    }
    *step = HOSTINFO_DAEMON_WRITE_PID;
    close(fd);
    return err;
}

NORETURN static void HostinfoDaemonSecondChild(const HostinfoDaemonStart *start)
{
    if (!(start->flags & HOSTINFO_DAEMONIZE_NOCHDIR) && chdir("/") != 0) {
        HostinfoDaemonFail(start, HOSTINFO_DAEMON_CHDIR, errno);
    }
    if (!(start->flags & HOSTINFO_DAEMONIZE_NOCLOSE)) {
        static const struct {
            int fd;
            int mode;
        } nullFds[] = {{0, O_RDONLY}, {1, O_WRONLY}, {2, O_WRONLY}};
        for (const auto &target : nullFds) {
            int fd = open("/dev/null", target.mode);
            if (fd == -1) {
                continue;
            }
            if (fd != target.fd) {
                dup2(fd, target.fd);
                close(fd);
            }
        }
    }
    if (start->pidPath != NULL) {
        HostinfoDaemonStep step;
        int err = HostinfoWritePidFile(start->pidPath, &step);
        if (err != 0) {
            HostinfoDaemonFail(start, step, err);
        }
    }
    execv(start->path, start->args);
    HostinfoDaemonFail(start, HOSTINFO_DAEMON_EXEC, errno);
}

NORETURN static void HostinfoDaemonFirstChild(const HostinfoDaemonStart *start)
{
    Hostinfo_ResetProcessState(start->keepFds.data(), start->keepFds.size());
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, NULL);
    if (!(start->flags & HOSTINFO_DAEMONIZE_NOCLOSE) && setsid() == -1) {
        HostinfoDaemonFail(start, HOSTINFO_DAEMON_SETSID, errno);
    }
    pid_t pid = fork();
    if (pid == -1) {
        HostinfoDaemonFail(start, HOSTINFO_DAEMON_FORK, errno);
    }
    if (pid == 0) {
        HostinfoDaemonSecondChild(start);
    }
    _exit(0);
}

// Logs a child's report of its failed step.
static void HostinfoDaemonLogStep(const HostinfoDaemonStart *start,
                                  const HostinfoDaemonReport *report)
{
    const char *fn = "Hostinfo_Daemonize";
    int err = report->err;
    switch (report->step) {
        case HOSTINFO_DAEMON_CHDIR:
            Warning("%s: Couldn't chdir to /, error %u.\n", fn, err);
            break;
        case HOSTINFO_DAEMON_OPEN_PID:
            Warning("%s: Couldn't open PID path [%s], error %d.\n", fn, start->pidPath, err);
            break;
        case HOSTINFO_DAEMON_WRITE_PID:
            Warning("%s: Couldn't write PID to path [%s], error %d.\n", fn, start->pidPath, err);
            break;
        case HOSTINFO_DAEMON_EXEC:
            Warning("%s: Couldn't exec %s, error %d.\n", fn, start->path, err);
            break;
        case HOSTINFO_DAEMON_SETSID:
            Warning("%s: Couldn't create new session, error %d.\n", fn, err);
            break;
        case HOSTINFO_DAEMON_FORK:
            Warning("%s: Couldn't fork second child, error %d.\n", fn, err);
            break;
        default:
            break;
    }
}

// Reads a child's report: the bytes read (0 at end of file, -1 with errno on failure).
static ssize_t HostinfoDaemonReadReport(const HostinfoDaemonStart *start,
                                        HostinfoDaemonReport *report)
{
    size_t got = 0;
    while (got < sizeof *report) {
        ssize_t n = read(start->pipeFds[0], (char *)report + got, sizeof *report - got);
        if (n == -1 && errno == EINTR) {
            continue;
        }
        if (n == -1) {
            return got > 0 ? (ssize_t)got : -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return (ssize_t)got;
}

// Waits for the first child and reads the children's report; 0 when the daemon runs, else
// the error number.
static int HostinfoDaemonOutcome(pid_t child, const HostinfoDaemonStart *start)
{
    int status;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) {
            return errno;
        }
    }
    if (WIFSIGNALED(status)) {
        Warning("%s: Child %d exited with signal %d.\n", "Hostinfo_Daemonize", child,
                WTERMSIG(status));
        return EINVAL;
    }
    HostinfoDaemonReport report = {0, 0};
    ssize_t n = HostinfoDaemonReadReport(start, &report);
    int readErr = errno;
    if (n == (ssize_t)sizeof report) {
        HostinfoDaemonLogStep(start, &report);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        Warning("%s: Child %d exited with error %d.\n", "Hostinfo_Daemonize", child,
                WEXITSTATUS(status));
        return EINVAL;
    }
    if (n == 0) {
        return 0;
    }
    int err = report.err;
    if (n != (ssize_t)sizeof report || err == 0) {
        // A short or failed report still means the daemon did not start.
        err = n == -1 ? readErr : EINVAL;
    }
    Warning("%s: Child could not exec %s, read %d, error %u.\n", "Hostinfo_Daemonize", start->path,
            (int)n, (unsigned)err);
    return err;
}

// Converts what the children need; 0 or the error number (logged).
static int HostinfoDaemonPrepare(ConstUnicode path, ConstUnicode const *args, ConstUnicode pidPath,
                                 const int *keepFds, size_t numKeepFds, HostinfoDaemonStart *start)
{
    if (pipe(start->pipeFds) == -1) {
        int err = errno;
        Warning("%s: Couldn't create pipe, error %u.\n", "Hostinfo_Daemonize", err);
        return err;
    }
    start->keepFds.push_back(start->pipeFds[1]);
    start->keepFds.insert(start->keepFds.end(), keepFds, keepFds + numKeepFds);
    if (fcntl(start->pipeFds[1], F_SETFD, FD_CLOEXEC) == -1) {
        int err = errno;
        Warning("%s: Couldn't set close-on-exec for fd %d, error %u.\n", "Hostinfo_Daemonize",
                start->pipeFds[1], err);
        return err;
    }
    start->path = (char *)Unicode_GetAllocBytes(path, STRING_ENCODING_DEFAULT);
    if (start->path == NULL) {
        Warning("%s: Couldn't convert path [%s] to default encoding.\n", "Hostinfo_Daemonize",
                path);
        return EINVAL;
    }
    if (pidPath != NULL) {
        start->pidPath = (char *)Unicode_GetAllocBytes(pidPath, STRING_ENCODING_DEFAULT);
        if (start->pidPath == NULL) {
            Warning("%s: Couldn't convert path [%s] to default encoding.\n", "Hostinfo_Daemonize",
                    pidPath);
            return EINVAL;
        }
    }
    start->args = Unicode_GetAllocList((Unicode const *)args, -1, STRING_ENCODING_DEFAULT);
    if (start->args == NULL) {
        Warning("%s: Couldn't convert arguments to default encoding.\n", "Hostinfo_Daemonize");
        return EINVAL;
    }
    return 0;
}

static void HostinfoDaemonRelease(HostinfoDaemonStart *start)
{
    for (int fd : start->pipeFds) {
        if (fd != -1) {
            close(fd);
        }
    }
    free(start->path);
    free(start->pidPath);
    if (start->args != NULL) {
        Unicode_FreeList(start->args, -1);
    }
}

Bool Hostinfo_Daemonize(ConstUnicode path, ConstUnicode const *args, HostinfoDaemonizeFlags flags,
                        ConstUnicode pidPath, const int *keepFds, size_t numKeepFds)
{
    HostinfoDaemonStart start;
    start.pipeFds[0] = start.pipeFds[1] = -1;
    start.path = start.pidPath = NULL;
    start.args = NULL;
    start.flags = flags;

    int err = HostinfoDaemonPrepare(path, args, pidPath, keepFds, numKeepFds, &start);
    if (err == 0) {
        pid_t child = fork();
        if (child == -1) {
            err = errno;
            Warning("%s: Couldn't fork first child, error %u.\n", "Hostinfo_Daemonize", err);
        } else if (child == 0) {
            HostinfoDaemonFirstChild(&start);
        } else {
            close(start.pipeFds[1]);
            start.pipeFds[1] = -1;
            err = HostinfoDaemonOutcome(child, &start);
        }
    }
    HostinfoDaemonRelease(&start);

    if (err != 0) {
        if (pidPath != NULL) {
            char *pidFile = (char *)Unicode_GetAllocBytes(pidPath, STRING_ENCODING_DEFAULT);
            if (pidFile != NULL) {
                unlink(pidFile);
                free(pidFile);
            }
        }
        errno = err;
        return FALSE;
    }
    if (flags & HOSTINFO_DAEMONIZE_EXIT) {
        exit(0);
    }
    return TRUE;
}
