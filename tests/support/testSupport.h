// Shared helpers of the test suites: private temporary folders, scoped environment
// variables, shell commands and forked children (optionally without privileges).
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace ombrix::test {

// Routes Log and Warning to the standard error stream, the state every test starts in.
void LogToStderr();
// The function LogToStderr installs, for tests that route only one of the two.
void LogLineToStderr(const char *fmt, va_list args);

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it on destruction by the
// process that made it (a forked child that exits normally leaves its parent's folders).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string file(const std::string &rel) const;
    // Writes a file below the folder (creating parent folders) and returns its path.
    std::string write(const std::string &rel, const std::string &contents) const;

private:
    std::string path_;
    pid_t owner_;
};

std::string ReadFile(const std::string &path);
// Writes the file at the path, creating its parent folders; FALSE when it cannot be written.
bool WriteFile(const std::string &path, const std::string &contents);
// The bytes as lower-case hexadecimal digits, two per byte.
std::string HexOf(const std::string &bytes);
// Everything readable from fd until its end (or an error); fd stays open.
std::string ReadToEnd(int fd);

// Whole minutes, at most wanted, that an up-time clock reading (microseconds since the machine
// started) lies past a ten-second margin: a time that long before it is still a valid up-time,
// also on a machine up for less than wanted.
int UpTimeMinutesBack(long long upTimeUs, int wanted);
// The start of a duration of that many whole minutes plus under ten seconds, as "H:MM:0".
std::string DurationPrefixOfMinutes(int minutes);

// Whether the whole text matches the POSIX extended regular expression.
bool FullMatch(const std::string &text, const std::string &pattern);

// A caller-frees string as a std::string (ifNull for NULL); the string is freed.
std::string TakeString(char *s, const char *ifNull = "(null)");

// Runs a shell command; *out receives all it wrote to its standard output. Returns the wait
// status, or -1 when the command could not be started.
int RunCommand(const std::string &command, std::string *out);
// The command's standard output, trailing line ends removed; the exit status is not checked.
std::string CommandOutput(const std::string &command);
// The command's whole standard output; the test fails when it does not exit with status 0.
std::string RunTool(const std::string &command);
// RunTool's output with trailing line ends removed.
std::string RunToolLine(const std::string &command);

// Sets (or with unset, removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// A temporary folder that also serves as the host root ($OMBRIX_ROOT), as $HOME and as the
// user's runtime folder ($XDG_RUNTIME_DIR): the table of running applications is the test's
// own, so a test that ends a VM's applications by bundle identifier never reaches those of a
// test running beside it.
class SandboxHome {
public:
    SandboxHome();
    const TempDir &dir() const { return dir_; }
    const std::string &path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv root_;
    ScopedEnv home_;
    ScopedEnv runtime_;
};

// A message catalogue of one locale ("messages/<locale>/ombrix.vmsg" below a private
// library folder, the preferences started with that folder as "libdir" and $HOME in a
// sandbox). Use() makes its locale the message locale; the destructor resets the locale,
// the catalogue and the preferences.
class MessageCatalogue {
public:
    // entries: the catalogue text, lines of the form: id = "text"
    MessageCatalogue(const std::string &locale, const std::string &entries);
    ~MessageCatalogue();
    MessageCatalogue(const MessageCatalogue &) = delete;
    MessageCatalogue &operator=(const MessageCatalogue &) = delete;

    void Use() const;

private:
    SandboxHome home_;
    TempDir libDir_;
    std::string locale_;
};

// Checks inside forked children (RunInChild, RunUnprivileged) report through the exit status.
#define CHILD_REQUIRE(cond)                                                    \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                          \
        }                                                                      \
    } while (0)

// The exit status of a child whose checks cannot run on this host.
const int kChildSkipped = 77;

// Expects the wait status of a child that passed its checks; a child that exited with
// kChildSkipped skips the test, giving skipReason.
void ExpectChildPassed(int status, const char *skipReason);

// Runs fn in a forked child and returns the child's wait status. The child's exit status
// is fn's return value.
int RunInChild(const std::function<int()> &fn);

// Runs setup in a forked child, which then calls exit(0) (unless setup called it itself);
// check runs once exit's handlers ran (the stop and join of the process's thread list among
// them), before the statics made before main are destroyed, and its return value is the
// child's exit status. A child whose exit hangs dies of SIGALRM after 60 s. Returns the
// child's wait status.
int ExitInChild(const std::function<void()> &setup, const std::function<int()> &check);

// The same, after the child dropped to the unprivileged user nobody (65534) when running
// as root; lets permission-failure tests mean something in a root CI.
int RunUnprivileged(const std::function<int()> &fn);

// The same as nobody (65534) in an administrators' group (sudo, else wheel); the child exits
// with kChildSkipped when not run as root or without such a group.
int RunAsAdministrator(const std::function<int()> &fn);

// Runs body in a fresh process of the test binary (the test run again up to this call, as
// a death test is) and fails the test when a check in it failed, telling which. For what a
// process does once, at its start (an application's principal class and launch), that an
// earlier test of the same process may have done already.
void InFreshProcess(const std::function<void()> &body);

// A local account made for the test (useradd) and removed on destruction; empty name() with
// skipReason() set where no account can be made (not root, no useradd).
class TempAccount {
public:
    // group: a supplementary group to join, or NULL.
    explicit TempAccount(const char *group = NULL);
    ~TempAccount();
    TempAccount(const TempAccount &) = delete;
    TempAccount &operator=(const TempAccount &) = delete;

    const std::string &name() const { return name_; }
    const std::string &skipReason() const { return skipReason_; }
    unsigned uid() const { return uid_; }
    unsigned gid() const { return gid_; }

private:
    std::string name_;
    std::string skipReason_;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
};

}  // namespace ombrix::test
