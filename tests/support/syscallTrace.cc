#include "syscallTrace.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

namespace ombrix::test {
namespace {

std::mutex gLock;
SyscallTrace *gTrace = nullptr;

std::string PathOfFd(int fd)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : std::string();
}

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
        if (e.compare(0, kind.size() + 1, kind + " ") == 0 && EndsWith(e, pathTail)) {
            return (int)i;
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

extern "C" int fsync(int fd)
{
    static auto real = Next<int (*)(int)>("fsync");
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
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (gTrace != nullptr) {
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
