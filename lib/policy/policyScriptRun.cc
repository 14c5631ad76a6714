// Running an administrator's command under "/bin/sh" with a time limit.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostinfoDaemon.h"
#include "koru.h"
#include "log.h"
#include "panic.h"
#include "policyInt.h"
#include "policyScript.h"
#include "util.h"
#include "utilMem.h"

#define SCRIPT_READ_CHUNK 2047
#define SCRIPT_STDERR_LOG_LIMIT 4096

static const char kRunName[] = "PolicyScriptHostRun";

namespace {

// A growing buffer whose old copies are zeroed: the output may be a key.
struct SecretBuffer {
    char *data = NULL;
    size_t size = 0;
    size_t capacity = 0;
    size_t limit = SIZE_MAX;  // bytes kept; the rest is read and dropped

    ~SecretBuffer() { PolicyZeroFreeBytes(data, capacity); }
    void append(const char *bytes, size_t count)
    {
        count = count < limit - size ? count : limit - size;
        if (size + count + 1 > capacity) {
            size_t grown = capacity == 0 ? 4096 : capacity;
            while (grown < size + count + 1) {
                grown *= 2;
            }
            char *bigger = (char *)Util_SafeMalloc(grown);
            if (size > 0) {
                memcpy(bigger, data, size);
            }
            PolicyZeroFreeBytes(data, capacity);
            data = bigger;
            capacity = grown;
        }
        memcpy(data + size, bytes, count);
        size += count;
        data[size] = '\0';
    }
    // The contents as a new NUL-terminated buffer; the buffer is left empty.
    char *take()
    {
        append("", 0);
        char *out = data;
        data = NULL;
        size = capacity = 0;
        return out;
    }
};

struct ScriptPipe {
    int fd = -1;
    SecretBuffer buffer;
    bool open() const { return fd >= 0; }
};

int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads what is there; closes the pipe at its end or at a read error.
void Drain(ScriptPipe *pipe)
{
    char chunk[SCRIPT_READ_CHUNK];
    ssize_t got = read(pipe->fd, chunk, sizeof chunk);
    if (got > 0) {
        pipe->buffer.append(chunk, (size_t)got);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(pipe->fd);
        pipe->fd = -1;
    }
    explicit_bzero(chunk, sizeof chunk);
}

// Waits up to waitMs for output of the open pipes and reads it.
void PollPipes(ScriptPipe *pipes, int count, int waitMs)
{
    struct pollfd fds[2];
    int used = 0;
    for (int i = 0; i < count; i++) {
        if (pipes[i].open()) {
            fds[used++] = {pipes[i].fd, POLLIN, 0};
        }
    }
    if (used == 0) {
        poll(NULL, 0, waitMs);
        return;
    }
    if (poll(fds, used, waitMs) <= 0) {
        return;
    }
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < used; j++) {
            if (pipes[i].fd == fds[j].fd && fds[j].revents != 0) {
                Drain(&pipes[i]);
            }
        }
    }
}

// In the child: a message on the error pipe (logged by the parent), then exit status 1.
[[noreturn]] void ChildFail(int errFd, const char *fmt, ...) PRINTF_DECL(2, 3);
void ChildFail(int errFd, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vdprintf(errFd, fmt, args);
    va_end(args);
    _exit(1);
}

// The script's environment, made before the fork so that the child calls only functions safe
// after one (another thread may hold the allocator's or the environment's lock as it forks):
// the process's own, with each variable of env set as setenv sets it. Its texts may be
// secrets and are zeroed when it goes.
class ScriptEnvironment {
public:
    ScriptEnvironment() = default;
    ScriptEnvironment(const ScriptEnvironment &) = delete;
    ScriptEnvironment &operator=(const ScriptEnvironment &) = delete;
    ~ScriptEnvironment()
    {
        for (std::string &entry : owned_) {
            explicit_bzero(entry.data(), entry.size());
        }
    }

    // False when a variable has no name, a name with "=", or no value.
    bool make(const PolicyScriptEnvVar *env, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            if (env[i].name == NULL || env[i].name[0] == '\0' || strchr(env[i].name, '=') != NULL ||
                env[i].value == NULL) {
                return false;
            }
        }
        for (char **entry = environ; entry != NULL && *entry != NULL; entry++) {
            const char *eq = strchr(*entry, '=');
            size_t nameLen = eq == NULL ? strlen(*entry) : (size_t)(eq - *entry);
            if (Named(env, count, 0, *entry, nameLen) == count) {
                pointers_.push_back(*entry);
            }
        }
        // Built in place, so that no copy of a value is left unzeroed.
        owned_.reserve(count);
        for (size_t i = 0; i < count; i++) {
            size_t nameLen = strlen(env[i].name);
            if (Named(env, count, i + 1, env[i].name, nameLen) != count) {
                continue;  // a later one of the same name wins, as it would over setenv
            }
            std::string &entry = owned_.emplace_back();
            entry.reserve(nameLen + 1 + strlen(env[i].value));
            entry.append(env[i].name).append("=").append(env[i].value);
            pointers_.push_back(entry.data());
        }
        pointers_.push_back(NULL);
        return true;
    }

    char *const *entries() const { return pointers_.data(); }

private:
    // The first variable from `from` on named by the nameLen bytes of name; count if none.
    static size_t Named(const PolicyScriptEnvVar *env, size_t count, size_t from,
                        const char *name, size_t nameLen)
    {
        for (size_t i = from; i < count; i++) {
            if (strncmp(env[i].name, name, nameLen) == 0 && env[i].name[nameLen] == '\0') {
                return i;
            }
        }
        return count;
    }

    std::vector<std::string> owned_;
    std::vector<char *> pointers_;
};

[[noreturn]] void RunChild(const char *command, const char *workDir, char *const *environment,
                           int outFd, int errFd)
{
    setpgid(0, 0);
    int keep[] = {STDIN_FILENO, outFd, errFd};
    Hostinfo_ResetProcessState(keep, 3);
    if (dup2(outFd, STDOUT_FILENO) < 0) {
        ChildFail(errFd, "%s: could not redirect output to pipe. Could not dup the pipe: %s.\n",
                  kRunName, strerror(errno));
    }
    if (dup2(errFd, STDERR_FILENO) < 0) {
        ChildFail(errFd, "%s: Could not redirect stderr to pipe. Could not dup the pipe: %s.\n",
                  kRunName, strerror(errno));
    }
    close(outFd);
    close(errFd);
    if (workDir != NULL && chdir(workDir) != 0) {
        ChildFail(STDERR_FILENO, "%s: could not change cwd to '%s': %s.\n", kRunName, workDir,
                  strerror(errno));
    }
    char sh[] = "sh";
    char dashC[] = "-c";
    char *const argv[] = {sh, dashC, (char *)command, NULL};
    execve("/bin/sh", argv, environment);
    ChildFail(STDERR_FILENO, "%s: unable to execute shell command '%s': %s.\n", kRunName, command,
              strerror(errno));
}

// Kills the script's process group (and the shell, should it have left the group) and reaps
// the shell.
void KillScript(pid_t pid, bool reaped)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    if (!reaped) {
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
    }
}

// Waits for the shell while draining both pipes. 0 with *status, 14 at the deadline, 6 when
// the wait fails. Once the shell is gone, what is left is read, but never past the deadline.
PolicyError Supervise(pid_t pid, ScriptPipe *pipes, int timeoutMs, int *status)
{
    const bool limited = timeoutMs >= 0;
    const int64_t deadline = NowMs() + (int64_t)(timeoutMs / 1000) * 1000;
    bool exited = false;
    for (;;) {
        if (!exited) {
            pid_t got = waitpid(pid, status, WNOHANG);
            if (got == pid) {
                exited = true;
            } else if (got < 0 && errno != EINTR) {
                Log("%s: unable to wait for child process: %s.\n", kRunName, strerror(errno));
                KillScript(pid, false);
                return POLICY_ERROR_SCRIPT_FAILURE;
            }
        }
        bool pipesOpen = pipes[0].open() || pipes[1].open();
        if (exited && !pipesOpen) {
            return POLICY_ERROR_NONE;
        }
        int64_t remaining = limited ? deadline - NowMs() : 1000;
        if (remaining <= 0) {
            KillScript(pid, exited);
            return exited ? POLICY_ERROR_NONE : POLICY_ERROR_TIMEOUT;
        }
        // Output wakes the wait; without open pipes the shell is checked often.
        int64_t step = !pipesOpen ? 10 : exited ? (limited ? remaining : -1) : 1000;
        PollPipes(pipes, 2, (int)(step < 0 ? -1 : step < remaining ? step : remaining));
    }
}

bool MakePipe(int fds[2], const char *fmt)
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Log(fmt, kRunName, strerror(errno));
        return false;
    }
    return true;
}

void LogStderr(const SecretBuffer &buffer)
{
    if (buffer.size > 0) {
        Log("%s: stderr from script: %s", kRunName, buffer.data);
    }
}

}  // namespace

PolicyError PolicyScriptHostRun(const char *command, int timeoutMs,
                                const PolicyScriptEnvVar *env, size_t envCount, char **output,
                                size_t *outputLength)
{
    if (geteuid() == 0 && getuid() != 0) {
        Panic("%s: scripts can not be run under elevated privileges.\n", kRunName);
    }
    if (command == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *workDir = NULL;
    if (KORU_IsManagedVM(NULL) && !KORU_GetPath(KORU_PATH_RESOURCES, &workDir)) {
        Log("%s: failed to get resources directory.\n", kRunName);
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    ScriptEnvironment environment;
    if (!environment.make(env, envCount)) {
        Log("%s: could not set up script environment.\n", kRunName);
        free(workDir);
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    int outFds[2], errFds[2] = {-1, -1};
    if (!MakePipe(outFds, "%s: could not create pipe: %s.\n")) {
        free(workDir);
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    if (!MakePipe(errFds, "%s: could not create pipe for stderr: %s.\n")) {
        close(outFds[0]);
        close(outFds[1]);
        free(workDir);
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(command, workDir, environment.entries(), outFds[1], errFds[1]);
    }
    int forkErrno = errno;
    free(workDir);
    close(outFds[1]);
    close(errFds[1]);
    ScriptPipe pipes[2];
    pipes[0].fd = outFds[0];
    pipes[1].fd = errFds[0];
    pipes[1].buffer.limit = SCRIPT_STDERR_LOG_LIMIT;
    if (pid < 0) {
        Log("%s: could not create child process: %s.\n", kRunName, strerror(forkErrno));
        close(outFds[0]);
        close(errFds[0]);
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    setpgid(pid, pid);  // also here, so that a kill at once reaches the group
    int status = 0;
    PolicyError err = Supervise(pid, pipes, timeoutMs, &status);
    for (ScriptPipe &pipe : pipes) {
        if (pipe.open()) {
            close(pipe.fd);
        }
    }
    LogStderr(pipes[1].buffer);
    if (err == POLICY_ERROR_NONE && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        err = POLICY_ERROR_SCRIPT_FAILURE;
    }
    if (err == POLICY_ERROR_NONE && output != NULL) {
        size_t length = pipes[0].buffer.size;
        *output = pipes[0].buffer.take();
        if (outputLength != NULL) {
            *outputLength = length;
        }
    }
    return err;
}
