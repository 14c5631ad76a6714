// The process table read from /proc and the named variables' table.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sysctl.h"

namespace {

// As callers do: asked again when processes started between the two calls outgrew the spare
// room (a busy machine).
std::vector<SysctlProcess> Table()
{
    // The first call sizes the buffer and the second fills it. Between them the table may grow, so
    // a failure with ENOMEM goes round again with a newly asked size.
    for (;;) {
        size_t size = 0;
        EXPECT_EQ(Sysctl_ProcessTable(nullptr, &size), 0);
        std::vector<SysctlProcess> records(size / sizeof(SysctlProcess));
        if (Sysctl_ProcessTable(records.data(), &size) == 0) {
            // size now holds the bytes really written, usually less than was asked because the
            // first answer includes spare room. Cutting the vector drops the unused zeroed
            // records, so that table.size() counts processes.
            records.resize(size / sizeof(SysctlProcess));
            return records;
        }
        EXPECT_EQ(ENOMEM, errno);
        // Any other error would repeat for ever, so it ends with an empty table after the failed
        // expectation.
        if (errno != ENOMEM) {
            return {};
        }
    }
}

// The result points into table, so it is good only while that vector lives and is not assigned
// again.
const SysctlProcess *Find(const std::vector<SysctlProcess> &table, pid_t pid)
{
    for (const SysctlProcess &p : table) {
        if (p.pid == pid) {
            return &p;
        }
    }
    return nullptr;
}

// A child named name running as uid until killed; its pid, once it has taken both.
pid_t StartChild(const char *name, uid_t uid)
{
    // The pipe makes the parent wait: the child writes its one byte after the name and user are
    // set, so a table read after this function returns shows both.
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        prctl(PR_SET_NAME, name);
        // A child staying with the current user skips the call, which lets tests without root use
        // this helper.
        if (uid != getuid() && setresuid(uid, uid, uid) != 0) {
            _exit(1);
        }
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    // The parent's own write end must go before the read. Otherwise a child that exits early would
    // leave the pipe open and the read would block instead of returning 0.
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    return pid;
}

void StopChild(pid_t pid)
{
    kill(pid, SIGKILL);
    // Waiting reaps the child; until then a killed process stays in /proc as a zombie.
    waitpid(pid, nullptr, 0);
}

// A child stopped when its scope ends, also when an assertion returns early: one left running
// would keep the test's output open.
class ScopedChild {
public:
    explicit ScopedChild(pid_t pid) : pid_(pid) {}
    ~ScopedChild() { Stop(); }
    // A copy would hold the same pid and stop it a second time, when the number may belong to
    // another process.
    ScopedChild(const ScopedChild &) = delete;
    ScopedChild &operator=(const ScopedChild &) = delete;
    pid_t pid() const { return pid_; }
    void Stop()
    {
        // Stop may be called early and again by the destructor; -1 marks it done. The test also
        // covers a failed fork, whose -1 would make kill signal every process it may reach.
        if (pid_ > 0) {
            StopChild(pid_);
            pid_ = -1;
        }
    }

private:
    pid_t pid_;
};

}  // namespace

TEST(SysctlTest, TableHoldsThisProcess)
{
    const std::vector<SysctlProcess> table = Table();
    const SysctlProcess *self = Find(table, getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->realUid, getuid());
    // The program's name, of which the kernel keeps 15 bytes, reads with 16.
    EXPECT_EQ(self->comm, std::string(program_invocation_short_name).substr(0, 16));
}

TEST(SysctlTest, TableHoldsAnotherUsersProcessByRealUid)
{
    // Taking user 65534 in StartChild needs privilege, so without root the child would exit before
    // it reported ready.
    if (getuid() != 0) {
        GTEST_SKIP() << "another user's process needs root";
    }
    const ScopedChild child(StartChild("other-user", 65534));
    const std::vector<SysctlProcess> table = Table();
    const SysctlProcess *found = Find(table, child.pid());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->realUid, 65534u);
    EXPECT_STREQ(found->comm, "other-user");
}

// The kernel keeps 15 bytes of a name: a program named with 16 reads whole, one whose name
// the process changed reads as the kernel has it.
TEST(SysctlTest, ASixteenByteProgramNameReadsWhole)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/sysctlTestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string program = std::string(dir) + "/sixteen-bytes-xy";
    const std::string copy = "cp /bin/sleep '" + program + "'";
    ASSERT_EQ(system(copy.c_str()), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "30", (char *)nullptr);
        _exit(127);
    }
    ScopedChild child(pid);
    const SysctlProcess *found = nullptr;
    // Declared outside the loop because found points into it and is used after the loop ends.
    std::vector<SysctlProcess> table;
    // Until its exec the child still bears this test program's name, so the table is read again
    // until a name of 15 bytes or more shows, for at most 200 rounds of 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && (found == nullptr || strcmp(found->comm, "sleep") == 0 ||
                                strlen(found->comm) < 15);
         ++i) {
        usleep(10000);
        table = Table();
        found = Find(table, child.pid());
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->comm, "sixteen-bytes-xy");
    child.Stop();
    // Of these 18 bytes the kernel keeps "0123456789abcde". The command line still names the test
    // program, which does not continue that text, so 15 bytes are expected.
    const ScopedChild renamed(StartChild("0123456789abcdefgh", getuid()));
    table = Table();
    found = Find(table, renamed.pid());
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->comm, "0123456789abcde");
    unlink(program.c_str());
    rmdir(dir);
}

// A table laid out elsewhere: entries that are no process, or whose files are missing or
// unreadable, are left out.
TEST(SysctlTest, ATableLaidOutElsewhereIsReadAndItsOddEntriesLeftOut)
{
    char dir[] = "/tmp/sysctlTableXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir;
    // Two of the six entries count. 101 reads from comm as it is; 102 has a 15-byte comm, which
    // its command line completes to the 16 bytes of "ombrix-rux-debug". The others lack a status,
    // have an unreadable uid, or have a folder name that is no plain pid.
    const struct {
        const char *entry;
        const char *comm;
        const char *status;
        const char *cmdline;
    } entries[] = {
        {"101", "ombrix-rux\n", "Name:\tombrix-rux\nUid:\t501\t501\t501\t501\n", ""},
        {"102", "ombrix-rux-debu\n", "Uid:\t0\t0\t0\t0\n", "/opt/x/ombrix-rux-debug"},
        {"103", "no-status\n", nullptr, ""},
        {"104", "bad-uid\n", "Uid:\tx\n", ""},
        {"self", "named\n", "Uid:\t1\n", ""},
        {"0105", "leading-zero\n", "Uid:\t1\n", ""},
    };
    for (const auto &e : entries) {
        const std::string folder = root + "/" + e.entry;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const struct {
            const char *name;
            const char *text;
        } files[] = {{"comm", e.comm}, {"status", e.status}, {"cmdline", e.cmdline}};
        for (const auto &f : files) {
            // A null text leaves the file out altogether, as for the status of 103.
            if (f.text != nullptr) {
                FILE *out = fopen((folder + "/" + f.name).c_str(), "w");
                ASSERT_NE(out, nullptr);
                fputs(f.text, out);
                fclose(out);
            }
        }
    }
    Sysctl_SetProcRoot(dir);
    std::vector<SysctlProcess> table = Table();
    // The root is process-wide, so it is restored before any assertion can return early and leave
    // later tests reading this folder.
    Sysctl_SetProcRoot(nullptr);
    ASSERT_EQ(table.size(), 2u);
    const SysctlProcess *rux = Find(table, 101);
    ASSERT_NE(rux, nullptr);
    EXPECT_STREQ(rux->comm, "ombrix-rux");
    EXPECT_EQ(rux->realUid, 501u);
    const SysctlProcess *debug = Find(table, 102);
    ASSERT_NE(debug, nullptr);
    EXPECT_STREQ(debug->comm, "ombrix-rux-debug");
    EXPECT_NE(Find(Table(), getpid()), nullptr);
    // An empty table reads as none.
    const std::string empty = root + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    Sysctl_SetProcRoot(empty.c_str());
    // There is room for one record, yet size comes back as 0: a filled table reports what was
    // written, without the spare room of a size query.
    SysctlProcess none[1];
    size_t size = sizeof none;
    EXPECT_EQ(Sysctl_ProcessTable(none, &size), 0);
    EXPECT_EQ(size, 0u);
    Sysctl_SetProcRoot(nullptr);
    const std::string remove = "rm -rf '" + root + "'";
    ASSERT_EQ(system(remove.c_str()), 0);
}

TEST(SysctlTest, ShortBufferAsksForMoreRoom)
{
    SysctlProcess one[1];
    size_t size = sizeof one;
    // This process and its child make at least two records, so a buffer for one is too small on
    // any machine.
    ScopedChild child(StartChild("second", getuid()));
    errno = 0;
    EXPECT_EQ(Sysctl_ProcessTable(one, &size), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_GE(size, 2 * sizeof(SysctlProcess));
    EXPECT_EQ(size % sizeof(SysctlProcess), 0u);
    child.Stop();
    EXPECT_EQ(Sysctl_ProcessTable(one, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(SysctlTest, DriverInUseFollowsItsSwitch)
{
    const struct {
        SysctlDriverState state;
        int result;
        int error;
        int value;
    } cases[] = {
        {SYSCTL_DRIVER_FREE, 0, 0, 0},
        {SYSCTL_DRIVER_IN_USE_ONE, 0, 0, 1},
        {SYSCTL_DRIVER_UNREADABLE, -1, EPERM, -1},
    };
    for (const auto &c : cases) {
        Sysctl_SetDriverState(c.state);
        int value = -1;
        size_t size = sizeof value;
        // errno is cleared because a successful call is expected to leave it at 0, and an earlier
        // case's error would otherwise linger.
        errno = 0;
        EXPECT_EQ(Sysctl_ByName(SYSCTL_DRIVER_IN_USE, &value, &size), c.result) << c.state;
        EXPECT_EQ(errno, c.error) << c.state;
        EXPECT_EQ(value, c.value) << c.state;
    }
    Sysctl_SetDriverState(SYSCTL_DRIVER_FREE);
}

TEST(SysctlTest, ByNameErrors)
{
    // The 7 must survive to the end: neither the unknown name nor the later calls, which use other
    // buffers, may write here.
    int value = 7;
    size_t size = sizeof value;
    EXPECT_EQ(Sysctl_ByName("kern.nothing", &value, &size), -1);
    EXPECT_EQ(errno, ENOENT);
    char small[2];
    size = sizeof small;
    EXPECT_EQ(Sysctl_ByName(SYSCTL_DRIVER_IN_USE, small, &size), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(size, sizeof(int));
    // With a null value the incoming size does not matter: 0 is accepted and becomes sizeof(int).
    size = 0;
    EXPECT_EQ(Sysctl_ByName(SYSCTL_DRIVER_IN_USE, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof(int));
    EXPECT_EQ(value, 7);
}

TEST(SysctlTest, ParsesStatusUid)
{
    // The label must start its line, so the "Uid:" inside the Name line is passed over and 12 is
    // read. 4294967296 is 2^32, one more than a 32-bit uid_t holds. A refused text leaves uid at
    // 0.
    const struct {
        const char *text;
        bool ok;
        uid_t uid;
    } cases[] = {
        {"Name:\tx\nUid:\t501\t0\t0\t0\nGid:\t20\n", true, 501},
        {"Uid:\t0\t0\t0\t0", true, 0},
        {"Name:\tUid:\t7\nUid: 12 13 14 15\n", true, 12},
        {"Uid:\t\n", false, 0},
        {"Uid:\t-1\t0\n", false, 0},
        {"Uid:\t99999999999999999999\n", false, 0},
        {"Uid:\t4294967296\n", false, 0},
        {"Uid:\t12x\n", false, 0},
        {"Gid:\t5\n", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        uid_t uid = 0;
        EXPECT_EQ(Sysctl_ParseStatusUid(c.text, &uid), c.ok) << c.text;
        EXPECT_EQ(uid, c.uid) << c.text;
    }
}

TEST(SysctlTest, ParsesTheParentAndFindsOurOwn)
{
    // "Pid:" alone must not be taken for "PPid:", while a parent of 0 is a valid answer and not a
    // failure.
    const struct {
        const char *text;
        bool ok;
        pid_t parent;
    } cases[] = {
        {"Name:\tx\nPid:\t42\nPPid:\t17\nUid:\t0\n", true, 17},
        {"PPid:\t0\n", true, 0},
        {"PPid:\t-3\n", false, 0},
        {"PPid:\t4294967296\n", false, 0},
        {"PPid:\t9x\n", false, 0},
        {"Pid:\t42\n", false, 0},
    };
    for (const auto &c : cases) {
        pid_t parent = 0;
        EXPECT_EQ(Sysctl_ParseStatusParent(c.text, &parent), c.ok) << c.text;
        EXPECT_EQ(parent, c.parent) << c.text;
    }
    pid_t parent = 0;
    ASSERT_TRUE(Sysctl_ProcessParent(getpid(), &parent));
    EXPECT_EQ(parent, getppid());
    // No /proc folder is named 0, so the lookup fails.
    EXPECT_FALSE(Sysctl_ProcessParent(0, &parent));
}

TEST(SysctlTest, ParsesComm)
{
    // One trailing newline is dropped and no more, so "a b\n\n" keeps its first. The 19-byte text
    // is cut to its first 16.
    const struct {
        std::string text;
        const char *comm;
    } cases[] = {
        {"ombrix-rux\n", "ombrix-rux"},
        {"no newline", "no newline"},
        {"", ""},
        {"\n", ""},
        {"0123456789abcdefXYZ", "0123456789abcdef"},
        {"a b\n\n", "a b\n"},
    };
    for (const auto &c : cases) {
        char comm[SYSCTL_COMM_MAX + 1];
        // The fill leaves no stray zero byte behind, so a missing terminator would show in the
        // comparison.
        memset(comm, 'z', sizeof comm);
        Sysctl_ParseComm(c.text, comm);
        EXPECT_STREQ(comm, c.comm);
    }
}
