// The test binary's calls that change a file, put in front of the C library's: recorded and
// failed on demand (syscallTrace.h), and counted to kill the process at one (killPoint.h).
// One object holds every such call so that two helpers never define the same one.
#include "syscallTrace.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "killPoint.h"

namespace ombrix::test {
namespace {

// Defines file-changing calls of the C library again, so that the test binary's calls come here
// first and reach the real ones through Next. While kill points are armed, the wrappers count
// calls on paths below the armed folder and kill the process at the chosen one, before it is made.
// fsync and rename also report to the current SyscallRecorder and fail when a path matches its
// settings. KillAtEveryCall drives the counting with a forked child for each point it tries. gLock
// guards the trace only.
std::mutex gLock;
SyscallTrace *gTrace = nullptr;

// Reads where the descriptor's /proc link points: a path for a file, text such as pipe:[123] for a
// pipe, empty when it can't be read.
std::string PathOfFd(int fd)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : std::string();
}

// An empty tail matches nothing, so an empty failFsyncOf or failRenameOf fails no call.
bool EndsWith(const std::string &s, const std::string &tail)
{
    return !tail.empty() && s.size() >= tail.size() &&
           s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The real call behind ours.
template <typename Fn>
Fn Next(const char *name)
{
    return (Fn)dlsym(RTLD_NEXT, name);
}

}  // namespace

SyscallRecorder::SyscallRecorder()
{
    std::lock_guard<std::mutex> hold(gLock);
    gTrace = &trace_;
}

SyscallRecorder::~SyscallRecorder()
{
    std::lock_guard<std::mutex> hold(gLock);
    gTrace = nullptr;
}

int SyscallRecorder::Find(const std::string &kind, const std::string &pathTail, int from) const
{
    std::lock_guard<std::mutex> hold(gLock);
    for (size_t i = (size_t)from; i < trace_.events.size(); i++) {
        const std::string &e = trace_.events[i];
        // The blank keeps a longer call name with the same start from matching. A rename event
        // ends with its destination, so pathTail is compared with that, not the source.
        if (e.compare(0, kind.size() + 1, kind + " ") == 0 && EndsWith(e, pathTail)) {
            return (int)i;
        }
    }
    return -1;
}


/*
 * Kill points.
 */

namespace {

std::atomic<bool> gArmed{false};
std::atomic<int> gCalls{0};
// This and the folder strings are set before the release store to gArmed; wrappers read them only
// after an acquire load sees true.
int gKillAt = 0;
std::string gFolder;      // as given
std::string gFolderReal;  // its real path
int gStepFd = -1;         // the child's end of the pipe KillPoint_Reached writes to

bool Below(const std::string &path)
{
    auto under = [&path](const std::string &folder) {
        // The character after the prefix must be a slash: for folder /t/a, /t/a/x is below it and
        // /t/ab is not.
        return !folder.empty() && path.compare(0, folder.size(), folder) == 0 &&
               (path.size() == folder.size() || path[folder.size()] == '/');
    };
    // Descriptors give resolved paths while path arguments keep the caller's spelling, so both
    // forms of the folder are tried.
    return under(gFolder) || under(gFolderReal);
}

// Joins text without resolving links or dots, so it also works for a name not yet created. A null
// name gives an empty path, which is below no folder.
std::string Absolute(int dirFd, const char *name)
{
    if (name == nullptr) {
        return std::string();
    }
    if (name[0] == '/') {
        return name;
    }
    if (dirFd != AT_FDCWD) {
        return PathOfFd(dirFd) + "/" + name;
    }
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + name : name;
}

void Count(bool below)
{
    // Calls elsewhere don't advance the count. With gKillAt 3, two calls go through and the third
    // kills the process; 0 is never reached, so calls are only counted.
    if (below && gCalls.fetch_add(1) + 1 == gKillAt) {
        kill(getpid(), SIGKILL);
    }
}

void CountFd(int fd)
{
    if (gArmed.load(std::memory_order_acquire)) {
        Count(Below(PathOfFd(fd)));
    }
}

void CountPaths(int dirFd, const char *path, int dirFd2, const char *path2)
{
    if (gArmed.load(std::memory_order_acquire)) {
        // A call with two paths counts once, even when both are below the folder.
        Count(Below(Absolute(dirFd, path)) || (path2 != nullptr && Below(Absolute(dirFd2, path2))));
    }
}

}  // namespace

void KillPoint_Arm(const std::string &folder, int n)
{
    gArmed.store(false);
    gFolder = folder;
    char *real = realpath(folder.c_str(), nullptr);
    gFolderReal = real != nullptr ? real : folder;
    free(real);
    gKillAt = n;
    gCalls.store(0);
    gArmed.store(true, std::memory_order_release);
}

void KillPoint_Disarm()
{
    // gCalls keeps its value, so KillPoint_Calls can still be read after the run.
    gArmed.store(false);
}

int KillPoint_Calls()
{
    return gCalls.load();
}

void KillPoint_Reached(int step)
{
    // Outside a KillAtEveryCall child gStepFd is -1 and nothing is sent. This write passes through
    // our wrapper too, but a pipe has no path below the folder, so it isn't counted.
    if (gStepFd >= 0 && write(gStepFd, &step, sizeof step) != (ssize_t)sizeof step) {
        abort();
    }
}

KillPointDir::KillPointDir()
{
    struct stat st;
    std::string root = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string templ = root + "/ombrix-killpoint-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        abort();
    }
    path_ = templ;
}

KillPointDir::~KillPointDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void CopyTree(const std::string &from, const std::string &to)
{
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
}

// Runs operation in a new child on a fresh copy of model for each point, until a child is not
// killed, and returns that point less one. An operation with 3 counted calls is killed at points
// 1, 2 and 3, completes at 4 and gives 3. Where chosen skips points, the result is only an upper
// bound. It is -1 when pipe2 or fork fails, or when maxPoints is passed with no child surviving.
int KillAtEveryCall(const std::string &model, const std::string &folder,
                    const std::function<int()> &operation,
                    const std::function<void(const KillPointRun &)> &judge, int maxPoints,
                    const std::function<bool(int point)> &chosen)
{
    for (int point = 1; point <= maxPoints; point++) {
        if (chosen && !chosen(point)) {
            continue;
        }
        CopyTree(model, folder);
        int fds[2];
        // Close-on-exec keeps a program started by the operation from holding the write end open,
        // which would keep the read loop below waiting.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return -1;
        }
        // Output still buffered here would be copied into the child and could be printed twice.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            return -1;
        }
        if (pid == 0) {
            close(fds[0]);
            gStepFd = fds[1];
            KillPoint_Arm(folder, point);
            int rc = operation();
            KillPoint_Disarm();
            _exit(rc);
        }
        close(fds[1]);
        int step = 0, got = 0;
        // Draining before waitpid lets a child that reports many steps get past a full pipe. step
        // ends as the last one reported, 0 when there was none.
        while (read(fds[0], &got, sizeof got) == (ssize_t)sizeof got) {
            step = got;
        }
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by another signal is not a kill point: judge gets exit code -1 and the loop ends.
        bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        judge({point, killed, WIFEXITED(status) ? WEXITSTATUS(status) : -1, step});
        if (!killed) {
            return point - 1;
        }
    }
    return -1;
}
}  // namespace ombrix::test

using ombrix::test::EndsWith;
using ombrix::test::gLock;
using ombrix::test::gTrace;
using ombrix::test::Next;
using ombrix::test::PathOfFd;
using ombrix::test::CountFd;
using ombrix::test::CountPaths;

extern "C" int fsync(int fd)
{
    static auto real = Next<int (*)(int)>("fsync");
    // Counted before the trace is consulted, so an fsync that the recorder is about to fail is a
    // kill point as well.
    ombrix::test::CountFd(fd);
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (gTrace != nullptr) {
            std::string path = PathOfFd(fd);
            gTrace->events.push_back("fsync " + path);
            if (EndsWith(path, gTrace->failFsyncOf)) {
                errno = gTrace->failErrno;
                return -1;
            }
        }
    }
    return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    static auto real = Next<int (*)(const char *, const char *)>("rename");
    ombrix::test::CountPaths(AT_FDCWD, from, AT_FDCWD, to);
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (gTrace != nullptr) {
            // The source is resolved before the real rename, while it still exists; the
            // destination is recorded as given. In /t, renaming a.new to b records "rename
            // /t/a.new b".
            char *fullFrom = realpath(from, nullptr);
            std::string a = fullFrom != nullptr ? fullFrom : from;
            free(fullFrom);
            gTrace->events.push_back("rename " + a + " " + to);
            if (EndsWith(a, gTrace->failRenameOf) || EndsWith(to, gTrace->failRenameOf)) {
                errno = gTrace->failErrno;
                return -1;
            }
        }
    }
    return real(from, to);
}

/*
 * The other calls that change a file: counted for the kill points, then made.
 */

#define OMBRIX_NEXT(name, type) static auto real = Next<type>(#name)

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    OMBRIX_NEXT(write, ssize_t (*)(int, const void *, size_t));
    CountFd(fd);
    return real(fd, buf, n);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    OMBRIX_NEXT(pwrite, ssize_t (*)(int, const void *, size_t, off_t));
    CountFd(fd);
    return real(fd, buf, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
    OMBRIX_NEXT(pwrite64, ssize_t (*)(int, const void *, size_t, off64_t));
    CountFd(fd);
    return real(fd, buf, n, at);
}

extern "C" ssize_t writev(int fd, const struct iovec *v, int n)
{
    OMBRIX_NEXT(writev, ssize_t (*)(int, const struct iovec *, int));
    CountFd(fd);
    return real(fd, v, n);
}

extern "C" ssize_t pwritev(int fd, const struct iovec *v, int n, off_t at)
{
    OMBRIX_NEXT(pwritev, ssize_t (*)(int, const struct iovec *, int, off_t));
    CountFd(fd);
    return real(fd, v, n, at);
}

extern "C" ssize_t pwritev64(int fd, const struct iovec *v, int n, off64_t at)
{
    OMBRIX_NEXT(pwritev64, ssize_t (*)(int, const struct iovec *, int, off64_t));
    CountFd(fd);
    return real(fd, v, n, at);
}

extern "C" int ftruncate(int fd, off_t length) noexcept
{
    OMBRIX_NEXT(ftruncate, int (*)(int, off_t));
    CountFd(fd);
    return real(fd, length);
}

extern "C" int ftruncate64(int fd, off64_t length) noexcept
{
    OMBRIX_NEXT(ftruncate64, int (*)(int, off64_t));
    CountFd(fd);
    return real(fd, length);
}

extern "C" int truncate(const char *path, off_t length) noexcept
{
    OMBRIX_NEXT(truncate, int (*)(const char *, off_t));
    CountPaths(AT_FDCWD, path, AT_FDCWD, nullptr);
    return real(path, length);
}

extern "C" int fallocate(int fd, int mode, off_t at, off_t length)
{
    OMBRIX_NEXT(fallocate, int (*)(int, int, off_t, off_t));
    CountFd(fd);
    return real(fd, mode, at, length);
}

extern "C" int fdatasync(int fd)
{
    OMBRIX_NEXT(fdatasync, int (*)(int));
    CountFd(fd);
    return real(fd);
}

// Each name is taken relative to its own directory descriptor. Unlike rename, this adds no event
// and is not failed by failRenameOf.
extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    OMBRIX_NEXT(renameat, int (*)(int, const char *, int, const char *));
    CountPaths(fromDir, from, toDir, to);
    return real(fromDir, from, toDir, to);
}

extern "C" int unlink(const char *path) noexcept
{
    OMBRIX_NEXT(unlink, int (*)(const char *));
    CountPaths(AT_FDCWD, path, AT_FDCWD, nullptr);
    return real(path);
}

extern "C" int unlinkat(int dirFd, const char *path, int flags) noexcept
{
    OMBRIX_NEXT(unlinkat, int (*)(int, const char *, int));
    CountPaths(dirFd, path, AT_FDCWD, nullptr);
    return real(dirFd, path, flags);
}

extern "C" int rmdir(const char *path) noexcept
{
    OMBRIX_NEXT(rmdir, int (*)(const char *));
    CountPaths(AT_FDCWD, path, AT_FDCWD, nullptr);
    return real(path);
}

extern "C" int remove(const char *path) noexcept
{
    OMBRIX_NEXT(remove, int (*)(const char *));
    CountPaths(AT_FDCWD, path, AT_FDCWD, nullptr);
    return real(path);
}

namespace {

std::mutex gMkdirLock;
std::string gMkdirTail;
std::function<void(const char *)> gBeforeMkdir;

}  // namespace

// There is one hook: a second call replaces one that has not run yet. An empty pathTail never
// matches.
void ombrix::test::BeforeNextMkdir(const std::string &pathTail,
                                   std::function<void(const char *path)> run)
{
    std::lock_guard<std::mutex> hold(gMkdirLock);
    gMkdirTail = pathTail;
    gBeforeMkdir = std::move(run);
}

extern "C" int mkdir(const char *path, mode_t mode) noexcept
{
    OMBRIX_NEXT(mkdir, int (*)(const char *, mode_t));
    std::function<void(const char *)> before;
    {
        std::lock_guard<std::mutex> hold(gMkdirLock);
        const size_t n = gMkdirTail.size();
        if (gBeforeMkdir && path != nullptr && n > 0 && strlen(path) >= n &&
            strcmp(path + strlen(path) - n, gMkdirTail.c_str()) == 0) {
            // Taken out under the lock, so it runs for one mkdir only. It is called after the lock
            // is dropped, since a hook that itself calls mkdir would otherwise deadlock.
            before = std::move(gBeforeMkdir);
            gBeforeMkdir = nullptr;
        }
    }
    if (before) {
        before(path);
    }
    // Counted after the hook, so calls the hook makes below the folder take earlier numbers.
    CountPaths(AT_FDCWD, path, AT_FDCWD, nullptr);
    return real(path, mode);
}

extern "C" int mkdirat(int dirFd, const char *path, mode_t mode) noexcept
{
    OMBRIX_NEXT(mkdirat, int (*)(int, const char *, mode_t));
    CountPaths(dirFd, path, AT_FDCWD, nullptr);
    return real(dirFd, path, mode);
}

namespace {

// The mode argument of an open that creates.
#define OMBRIX_OPEN_MODE(flags, last)           \
    mode_t mode = 0;                            \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {    \
        va_list args;                           \
        va_start(args, last);                   \
        mode = (mode_t)va_arg(args, int);       \
        va_end(args);                           \
    }

// Opening with either flag counts even when the file already exists and is left as it was.
void CountOpen(int dirFd, const char *path, int flags)
{
    if (flags & (O_CREAT | O_TRUNC)) {
        CountPaths(dirFd, path, AT_FDCWD, nullptr);
    }
}

}  // namespace

extern "C" int open(const char *path, int flags, ...)
{
    OMBRIX_NEXT(open, int (*)(const char *, int, ...));
    // The mode may be read from the variable arguments only when the flags say the caller passed
    // one; otherwise 0 goes on, which the real call ignores.
    OMBRIX_OPEN_MODE(flags, flags);
    CountOpen(AT_FDCWD, path, flags);
    return real(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
    OMBRIX_NEXT(open64, int (*)(const char *, int, ...));
    OMBRIX_OPEN_MODE(flags, flags);
    CountOpen(AT_FDCWD, path, flags);
    return real(path, flags, mode);
}

extern "C" int openat(int dirFd, const char *path, int flags, ...)
{
    OMBRIX_NEXT(openat, int (*)(int, const char *, int, ...));
    OMBRIX_OPEN_MODE(flags, flags);
    CountOpen(dirFd, path, flags);
    return real(dirFd, path, flags, mode);
}

extern "C" int openat64(int dirFd, const char *path, int flags, ...)
{
    OMBRIX_NEXT(openat64, int (*)(int, const char *, int, ...));
    OMBRIX_OPEN_MODE(flags, flags);
    CountOpen(dirFd, path, flags);
    return real(dirFd, path, flags, mode);
}

extern "C" int creat(const char *path, mode_t mode)
{
    OMBRIX_NEXT(creat, int (*)(const char *, mode_t));
    // creat creates or truncates by definition, so there are no flags to check.
    CountPaths(AT_FDCWD, path, AT_FDCWD, nullptr);
    return real(path, mode);
}
