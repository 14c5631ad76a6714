/*
 * Gives tests folders, environment values, accounts and child processes that are undone when their
 * owner goes, and turns shell commands and child results into strings and wait statuses.
 * Construction acquires and destruction restores, so member order and scope decide when cleanup
 * happens. Children that end without destructors cannot clean up; their folders carry the test
 * process's id, and a listener in that process sweeps them after each test. The fork helpers all
 * pass through RunInChild, which carries a callback's result back as an exit status for
 * ExpectChildPassed to judge.
 */
#include "testSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <grp.h>
#include <pwd.h>
#include <regex.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "log.h"
#include "msg.h"
#include "preference.h"

namespace ombrix::test {

void LogLineToStderr(const char *fmt, va_list args)
{
    vfprintf(stderr, fmt, args);
}

void LogToStderr()
{
    Log_RegisterBasicFunctions(LogLineToStderr, LogLineToStderr);
}

namespace {

// An empty TMPDIR counts as unset; otherwise the templates built from it would start at "/"
// instead of "/tmp/".
std::string TempRoot()
{
    const char *tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A death test runs again in a child process (the threadsafe style) that dies without its
// destructors, and a child forked by a test ends with _exit, before the statics it made are
// destroyed: the folders either makes carry the test process's id, and that process removes
// them when the test ends.
std::string DeathFolderPrefix(pid_t parent)
{
    // The closing dash keeps ids apart: the prefix for process 12, "ombrix-death-12-", does not
    // match a folder of process 123, "ombrix-death-123-...".
    return "ombrix-death-" + std::to_string(parent) + "-";
}

// The VM process stand-in keeps its sockets in a folder of its own below P_tmpdir
// ("ombrix-rux..."), whose "configFile" link names the VM's configuration; a process killed,
// or ended by a test's fault, leaves it behind. Those of VMs below folder go with the folder.
void RemoveStandInSocketFolders(const std::string &folder)
{
    // With the slash, folder "/tmp/a" matches "/tmp/a/vm.cfg" but not "/tmp/ab/vm.cfg".
    const std::string prefix = folder + "/";
    std::error_code ec;
    std::filesystem::directory_iterator it(P_tmpdir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("ombrix-rux", 0) != 0) {
            continue;
        }
        // Kept apart from ec, which the loop condition tests: one socket folder without a readable
        // link must not end the whole scan.
        std::error_code linkError;
        const std::string cfg =
            std::filesystem::read_symlink(it->path() / "configFile", linkError).string();
        if (!linkError && cfg.compare(0, prefix.size(), prefix) == 0) {
            std::filesystem::remove_all(it->path(), linkError);
        }
    }
}

// A test that makes a file immutable (so that not even root may write it) and dies before
// undoing it would otherwise leave its folder behind for good.
void ClearImmutableFlags(const std::string &folder)
{
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec) || !(it->is_regular_file(ec) || it->is_directory(ec))) {
            continue;
        }
        const int fd = open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        int flags = 0;
        // FS_IOC_SETFLAGS replaces the whole flag set, so the current flags are read first and
        // written back with just these two bits cleared.
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
            flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
            (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
}

void RemoveTempFolder(const std::string &folder)
{
    RemoveStandInSocketFolders(folder);
    std::error_code ec;
    // A test may have taken away its own folder's permissions; without read, write and search for
    // the owner its entries could not be listed or removed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // remove_all reports an error as the largest unsigned value. The walk that clears file flags
    // touches the whole tree, so it runs only after a plain removal failed, followed by a second
    // try.
    if (std::filesystem::remove_all(folder, ec) == static_cast<std::uintmax_t>(-1) || ec) {
        ClearImmutableFlags(folder);
        std::filesystem::remove_all(folder, ec);
    }
}

class DeathFolderSweeper : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &) override
    {
        const std::string prefix = DeathFolderPrefix(getpid());
        // Paths are collected first and removed afterwards, because what a directory iterator
        // shows of entries deleted during its walk is unspecified.
        std::vector<std::string> left;
        std::error_code ec;
        std::filesystem::directory_iterator it(TempRoot(), ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (it->path().filename().string().rfind(prefix, 0) == 0) {
                left.push_back(it->path().string());
            }
        }
        for (const std::string &folder : left) {
            RemoveTempFolder(folder);
        }
    }
};

// The test events reach only the process that runs the tests, never a death test's child.
const bool kDeathFolderSweeperAdded = [] {
    // The constant exists for its initializer, which registers the listener before main runs. The
    // listener list takes ownership of the object.
    testing::UnitTest::GetInstance()->listeners().Append(new DeathFolderSweeper);
    return true;
}();

// The program's process and its parent as it started, before any test forked.
const pid_t kStartedAs = getpid();
// In a re-executed death-test child this is the test process, whose sweeper looks for folders
// under its own id.
const pid_t kStartedBy = getppid();

}  // namespace

// The prefix decides who cleans up. If test process 500 forks 501, a folder made in 501 is named
// "ombrix-death-500-..." and swept by 500; one made in 500 itself is "ombrix-test-..." and goes
// with its object.
TempDir::TempDir() : owner_(getpid())
{
    std::string prefix = "ombrix-test-";
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        prefix = DeathFolderPrefix(kStartedBy);
    } else if (kStartedAs != 0 && getpid() != kStartedAs) {
        // A zero kStartedAs means this file's statics are not initialized yet, as for a TempDir
        // made by another file's static; such a folder keeps the ordinary prefix.
        prefix = DeathFolderPrefix(kStartedAs);
    }
    std::string templ = TempRoot() + "/" + prefix + "XXXXXX";
    // mkdtemp needs the six trailing X characters and overwrites them in place, so templ holds the
    // real path afterwards.
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + templ);
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    if (getpid() == owner_) {
        RemoveTempFolder(path_);
    }
}

std::string TempDir::file(const std::string &rel) const
{
    return path_ + "/" + rel;
}

std::string TempDir::write(const std::string &rel, const std::string &contents) const
{
    std::string p = file(rel);
    WriteFile(p, contents);
    return p;
}

bool WriteFile(const std::string &path, const std::string &contents)
{
    // A failure here needs no report of its own: the file then fails to open, and the stream state
    // returned below is false.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return bool(out.flush());
}

std::string HexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The bytes must be unsigned: a negative char shifted right would index before the table. Byte
    // 0xAF gives 10 and 15, so "af".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

int UpTimeMinutesBack(long long upTimeUs, int wanted)
{
    // An up-time of 310 s gives (310 - 10) / 60 = 5 minutes: wanted 30 returns 5, wanted 3 returns
    // 3. At 5 s the division truncates to 0.
    long long minutes = (upTimeUs / 1000000 - 10) / 60;
    return minutes < 0 ? 0 : minutes < wanted ? (int)minutes : wanted;
}

std::string DurationPrefixOfMinutes(int minutes)
{
    char text[32];
    // 75 minutes gives "1:15:0"; the last 0 is the tens digit of the seconds, so the prefix fits
    // 1:15:00 to 1:15:09.
    snprintf(text, sizeof text, "%d:%02d:0", minutes / 60, minutes % 60);
    return text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string ReadToEnd(int fd)
{
    std::string all;
    char buf[4096];
    ssize_t n;
    // A read interrupted by a signal is repeated with nothing appended; end of file or another
    // error ends the loop, keeping what was read so far.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n == -1 && errno == EINTR)) {
        if (n > 0) {
            all.append(buf, n);
        }
    }
    return all;
}

std::string TakeString(char *s, const char *ifNull)
{
    // The copy must come before the free. ifNull must not itself be NULL when s is, since a
    // std::string cannot be built from a null pointer.
    std::string copy = s != nullptr ? s : ifNull;
    free(s);
    return copy;
}

int RunCommand(const std::string &command, std::string *out)
{
    out->clear();
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char chunk[4096];
    size_t n;
    // The pipe is drained before pclose waits for the command. The result is a wait status, not an
    // exit code: exit 1 comes back as 256 on Linux, so callers compare with 0.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out->append(chunk, n);
    }
    return pclose(pipe);
}

static std::string WithoutLineEnds(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string CommandOutput(const std::string &command)
{
    std::string out;
    RunCommand(command, &out);
    return WithoutLineEnds(out);
}

std::string RunTool(const std::string &command)
{
    std::string out;
    // A non-fatal check, so the output is still returned to the caller after a failure.
    EXPECT_EQ(RunCommand(command, &out), 0) << command;
    return out;
}

std::string RunToolLine(const std::string &command)
{
    return WithoutLineEnds(RunTool(command));
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    const char *old = getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) {
        // Copied before the variable changes, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        old_ = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    // hadOld_ tells a variable that was empty from one that was unset, so each comes back as it
    // was.
    if (hadOld_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Members are built in declaration order, so dir_ exists before its path is exported; in reverse,
// the variables are restored before the folder is removed.
SandboxHome::SandboxHome()
    : root_("OMBRIX_ROOT", dir_.path().c_str()),
      home_("HOME", dir_.path().c_str()),
      runtime_("XDG_RUNTIME_DIR", dir_.path().c_str())
{
}

// The fatal check and the skip return from this function alone; statements after the call in the
// test still run.
void ExpectChildPassed(int status, const char *skipReason)
{
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kChildSkipped) {
        GTEST_SKIP() << skipReason;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

MessageCatalogue::MessageCatalogue(const std::string &locale, const std::string &entries)
    : locale_(locale)
{
    // The home_ member is already built here, so the preferences start with $HOME in the sandbox,
    // and the catalogue file exists before libdir points to it.
    libDir_.write("messages/" + locale + "/ombrix.vmsg", entries);
    Preference_IDontWantPoll();
    Preference_Init();
    Preference_SetFromString(("libdir=" + libDir_.path()).c_str(), TRUE);
}

MessageCatalogue::~MessageCatalogue()
{
    Msg_SetLocale(NULL, "ombrix");
    Msg_Exit();
    Preference_Exit();
}

void MessageCatalogue::Use() const
{
    Msg_SetLocale(locale_.c_str(), "ombrix");
}

int RunInChild(const std::function<int()> &fn)
{
    // Output still buffered at the fork would be copied into the child and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // _exit skips exit handlers and static destructors inherited from the test process. Just
        // the low eight bits of the result survive, so fn should return 0 to 255.
        _exit(fn());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

namespace {

// Made before main, so destroyed after every exit handler registered since: there it ends an
// ExitInChild child with its check's result.
struct AfterExitCheck {
    std::function<int()> check;
    // The body runs before the member is destroyed, so check can still be called. In a process
    // that never set it, exit goes on with its own status.
    ~AfterExitCheck()
    {
        if (check) {
            _exit(check());
        }
    }
} gAfterExitCheck;

}  // namespace

int ExitInChild(const std::function<void()> &setup, const std::function<int()> &check)
{
    return RunInChild([&]() -> int {
        // Set before setup, so the time limit covers setup as well as the exit handlers and the
        // check.
        alarm(60);
        // Stored before setup, which may call exit itself. exit does not unwind the stack, so
        // locals that check refers to are still there when it runs.
        gAfterExitCheck.check = check;
        setup();
        exit(0);
    });
}

int RunUnprivileged(const std::function<int()> &fn)
{
    return RunInChild([&fn] {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Status 125 marks a failed drop; a process that is not root runs fn as it is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 125;
        }
        return fn();
    });
}

int RunAsAdministrator(const std::function<int()> &fn)
{
    return RunInChild([&fn] {
        struct group *grp = getgrnam("sudo");
        if (grp == NULL) {
            grp = getgrnam("wheel");
        }
        if (geteuid() != 0 || grp == NULL) {
            return kChildSkipped;
        }
        gid_t admin = grp->gr_gid;
        // All three calls need root, so the user id changes last. Setting the real, effective and
        // saved ids leaves no way back to root, and setgroups replaces the inherited groups with
        // the administrators' one.
        if (setgroups(1, &admin) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            return 2;
        }
        return fn();
    });
}

namespace {
const char kAccountsLock[] = "/run/lock/ombrixtest-accounts.lock";
}  // namespace

TempAccount::TempAccount(const char *group)
{
    if (geteuid() != 0) {
        skipReason_ = "making a second account needs root";
        return;
    }
    if (access("/usr/sbin/useradd", X_OK) != 0) {
        skipReason_ = "no useradd on this host";
        return;
    }
    static int made = 0;
    // The process id separates suites running in parallel, the counter separates accounts within
    // one process: "ombt500x0", then "ombt500x1".
    std::string name = "ombt" + std::to_string(getpid()) + "x" + std::to_string(made++);
    // One account change at a time: parallel suites share /etc/passwd's lock (the lock file is
    // ordinaryAccount.sh's too, which makes its two accounts under it).
    std::string cmd =
        std::string("flock ") + kAccountsLock + " /usr/sbin/useradd -M -N -s /usr/sbin/nologin";
    if (group != NULL) {
        cmd += std::string(" -G ") + group;
    }
    std::string out;
    if (RunCommand(cmd + " " + name + " 2>&1", &out) != 0) {
        skipReason_ = "useradd failed: " + out;
        return;
    }
    struct passwd *pw = getpwnam(name.c_str());
    if (pw == NULL) {
        skipReason_ = "the new account cannot be looked up";
        return;
    }
    // Set only once the account was made and looked up; the destructor takes a non-empty name_ as
    // the order to delete it.
    name_ = name;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
}

TempAccount::~TempAccount()
{
    if (!name_.empty()) {
        std::string out;
        RunCommand(std::string("flock ") + kAccountsLock + " /usr/sbin/userdel " + name_ + " 2>&1",
                   &out);
    }
}

bool FullMatch(const std::string &text, const std::string &pattern)
{
    regex_t re;
    // The parentheses make the anchors hold for the whole pattern: "a|b" would otherwise become
    // "^a|b$" and accept "axx".
    if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        ADD_FAILURE() << "bad regular expression " << pattern;
        return false;
    }
    bool matches = regexec(&re, text.c_str(), 0, NULL, 0) == 0;
    regfree(&re);
    return matches;
}

void InFreshProcess(const std::function<void()> &body)
{
    // The statement runs in the re-executed child, while the parent just checks the exit status.
    // Failures in body are recorded in the child's own test result, so they are printed to
    // standard error and turned into status 1.
    EXPECT_EXIT(
        {
            body();
            // The child's own report of its failures is not shown: they go where the parent
            // shows them.
            const testing::TestResult *result =
                testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result->total_part_count(); i++) {
                const testing::TestPartResult &part = result->GetTestPartResult(i);
                if (part.failed()) {
                    fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                            part.line_number(), part.message());
                }
            }
            fflush(nullptr);
            _exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace ombrix::test
