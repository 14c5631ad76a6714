/*
 * Checks file locks that are kept as member files in a ".lck" directory beside the locked file,
 * together with the numbers and identities those files record. Contention comes from two sources:
 * forked processes that take real locks, and hand-written member files that pose as other lockers.
 * A fake sleeper takes the place of real waiting, so a test can compare the exact sleeps of an
 * acquisition and change the lock directory between two of its passes. The sleep list, the hook
 * and the entry numbers are globals, so the fixture and the loops reset them before they count
 * again. Tests that alter process-wide state, such as the umask, the working directory or the
 * mounts, run in a child and report through its exit code.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "base64.h"
#include "file.h"
#include "fileLock.h"
#include "fileLockInt.h"
#include "hostinfo.h"
#include "testSupport.h"
#include "unicode.h"
#include "uuid.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;
using ombrix::test::TempDir;

namespace {

// Marks a member whose pid cannot be checked from here, so the locker has to respect it however
// dead that pid is on this host.
const char kOtherHost[] = "uuid=00-11-22-33-44-55-66-77-88-99-aa-bb-cc-dd-ee-ff";

// The fake sleeper records each sleep instead of sleeping; the hook lets a test act while
// a locker waits.
std::vector<uint32> gSleeps;
std::function<void()> gOnSleep;

void FakeSleeper(uint32 msec)
{
    // Recorded before the hook runs, so a hook that tests for size 1 acts during the first sleep.
    gSleeps.push_back(msec);
    if (gOnSleep) {
        gOnSleep();
    }
}

uint32 Slept()
{
    return std::accumulate(gSleeps.begin(), gSleeps.end(), 0u);
}

// Follows the shell's convention: exit code 3 stays 3, while death by SIGKILL gives 128 + 9 = 137.
// A crashed child can therefore not pass for 0, or for the 77 that means skip.
int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// lstat does not follow links, so a symbolic link counts as present even if its target is gone.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A path that cannot be resolved comes back unchanged. realpath allocates the result when given
// NULL, hence the free, which is harmless on a null pointer.
std::string RealPath(const std::string &path)
{
    char *real = realpath(path.c_str(), NULL);
    std::string out = real == NULL ? path : real;
    free(real);
    return out;
}

std::vector<std::string> Entries(const std::string &dir)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(dir.c_str(), &names);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        out.push_back(names[i]);
    }
    Unicode_FreeList(names, count);
    // Directory order is unspecified; sorting lets the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

// A forked process that takes a lock (or, with an empty path, just stays alive) until it
// is released or killed.
class Child {
public:
    // Returns only after the child has reported, so the lock is settled, taken or refused, before
    // the test goes on. The child asks with a budget of 0, and a refusal is no test failure here:
    // locked() tells the outcome.
    Child(const std::string &path, Bool readOnly)
    {
        EXPECT_EQ(pipe(toChild_), 0);
        EXPECT_EQ(pipe(fromChild_), 0);
        // Output still buffered at the fork would be copied into the child and could come out
        // twice.
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild_[1]);
            close(fromChild_[0]);
            int err = 0;
            // With an empty path the child reports 'F' and locked() is false; it serves merely as
            // a live pid with a known start time.
            void *token = path.empty() ? NULL : FileLock_Lock(path.c_str(), readOnly, 0, &err);
            char status = token != NULL ? 'L' : 'F';
            (void)!write(fromChild_[1], &status, 1);
            // Blocks here, holding the lock, until Release sends its byte or the other end of the
            // pipe is closed.
            char c;
            (void)!read(toChild_[0], &c, 1);
            if (token != NULL) {
                FileLock_Unlock(path.c_str(), token);
            }
            (void)!write(fromChild_[1], "U", 1);
            // Leaves at once, without running the test program's exit handlers or destructors in
            // the copy.
            _exit(0);
        }
        close(toChild_[0]);
        close(fromChild_[1]);
        char status = 0;
        EXPECT_EQ(read(fromChild_[0], &status, 1), 1);
        locked_ = status == 'L';
    }
    ~Child() { Release(); }

    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

    // Waits for the child's "U", which is sent after its unlock, and then reaps it. On return the
    // member file has been given up and the pid is gone, so a hook can call this in the middle of
    // a wait and rely on the result. A second call does nothing.
    void Release()
    {
        if (pid_ > 0) {
            char c;
            (void)!write(toChild_[1], "u", 1);
            (void)!read(fromChild_[0], &c, 1);
            Reap();
        }
    }

    // SIGKILL gives the child no chance to unlock, so its member file stays behind with a dead
    // owner. Reaping it first makes sure that the pid no longer exists when the caller looks.
    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
    }

private:
    void Reap()
    {
        while (waitpid(pid_, NULL, 0) == -1 && errno == EINTR) {
        }
        close(toChild_[1]);
        close(fromChild_[0]);
        // Turns later calls of Release and Kill, including the one from the destructor, into
        // no-ops, so no pid is signalled or waited for twice.
        pid_ = -1;
    }

    int toChild_[2];
    int fromChild_[2];
    pid_t pid_ = -1;
    bool locked_ = false;
};

pid_t DeadPid()
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    // Unlike Zombie below, this leaves no entry in the process table, so a look-up of the pid
    // finds nothing.
    waitpid(pid, NULL, 0);
    return pid;
}

// A child that has exited and is not reaped until this goes.
class Zombie {
public:
    // The wait makes certain that the child has really exited; without it the pid might still
    // belong to a running process when a test uses it.
    Zombie()
    {
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            _exit(0);
        }
        siginfo_t info{};
        // WNOWAIT leaves it unreaped.
        EXPECT_EQ(waitid(P_PID, pid_, &info, WEXITED | WNOWAIT), 0);
    }
    ~Zombie() { waitpid(pid_, NULL, 0); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Builds one record as tokens separated by single spaces: host, "12", 3, "X", "[" gives the host
// followed by "12 3 X [". An empty payload drops its token instead of leaving a gap, which yields
// a four-token record. The pid is text so that a test can write an unreadable one.
std::string MemberText(const std::string &machine, const std::string &pid, unsigned lamport,
                       const char *type, const std::string &payload, const std::string &rest = "")
{
    std::string text = machine + " " + pid + " " + std::to_string(lamport) + " " + type;
    if (!payload.empty()) {
        text += " " + payload;
    }
    if (!rest.empty()) {
        text += " " + rest;
    }
    return text;
}

// Writes a member file of exactly size bytes: the text, then zero bytes.
void WriteMember(const std::string &lockDir, const std::string &name, const std::string &text,
                 size_t size = FILELOCK_DATA_SIZE)
{
    // The result is ignored because the directory often exists already.
    mkdir(lockDir.c_str(), 0775);
    std::string data = text;
    data.resize(size, '\0');
    int fd = open((lockDir + "/" + name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but goes on.
    ASSERT_NE(fd, -1);
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
}

std::string StartTime(pid_t pid)
{
    return std::to_string(ProcessCreationTime(pid));
}

// Recomputes the path checksum independently of the locker. A byte above 0x7F is sign-extended and
// so subtracts: 0xC3 adds -61, modulo 2^32. For plain text, "a" gives 5381 * 33 + 97 = 177670.
uint32 Djb2(const std::string &text)
{
    uint32 hash = 5381;
    for (char c : text) {
        hash = hash * 33 + (uint32)(int32)(int8)c;
    }
    return hash;
}

// Gives each test a file to lock in a temporary directory of its own and names the lock directory
// that belongs to it. That directory is not created here, because several tests depend on its
// absence.
class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSleeps.clear();
        gOnSleep = nullptr;
        FileLockSetSleeper(FakeSleeper);
        path_ = dir_.write("vm.rux", "config");
        lockDir_ = path_ + ".lck";
    }
    void TearDown() override
    {
        FileLockSetSleeper(NULL);
        FileLockSetNumberSource(NULL);
        // Hooks capture test locals by reference, so one that outlived its test would reach into a
        // dead stack frame.
        gOnSleep = nullptr;
    }

    // The member files now in the lock directory.
    std::vector<std::string> Members(const std::string &lockDir) const
    {
        std::vector<std::string> out;
        for (const std::string &name : Entries(lockDir)) {
            // Leaves out the D and E entries, which belong to lockers still on their way in.
            if (name[0] == 'M') {
                out.push_back(name);
            }
        }
        return out;
    }
    std::vector<std::string> Members() const { return Members(lockDir_); }

    TempDir dir_;
    std::string path_;
    std::string lockDir_;
};

/*
 * Between processes.
 */

TEST_F(FileLockTest, SharedHoldersCoexistAndTheLastOneOutRemovesTheDirectory)
{
    Child first(path_, TRUE);
    Child second(path_, TRUE);
    ASSERT_TRUE(first.locked());
    ASSERT_TRUE(second.locked());
    int err = -1;
    void *token = FileLock_Lock(path_.c_str(), TRUE, 0, &err);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(err, 0);
    // Each shared holder has a member file of its own, and each unlock takes away just that one.
    // That is how the directory can outlive the first two releases and vanish with the third.
    EXPECT_EQ(Members().size(), 3u);
    EXPECT_TRUE(gSleeps.empty());

    EXPECT_EQ(FileLock_Unlock(path_.c_str(), token), 0);
    first.Release();
    EXPECT_TRUE(Exists(lockDir_));
    second.Release();
    EXPECT_FALSE(Exists(lockDir_));
}

TEST_F(FileLockTest, ExclusiveAgainstLiveSharedHolderTimesOutAfterItsBudget)
{
    struct {
        // Waiting stops once the total has passed the budget, so a total equal to it earns one
        // more sleep: 100 leads to 100 + 100 = 200, and 2100 to 21 x 100 + 200 = 2300. For 10000,
        // the sleeps up to 1200 add up to 9800 and the next one, 1300, makes 11100. A budget of 0
        // does not sleep at all.
        uint32 budget;
        uint32 expectedWait;  // the sleep schedule: 21 x 100 ms, then growing by 100 ms
    } cases[] = {{0, 0}, {100, 200}, {2100, 2300}, {2500, 2600}, {10000, 11100}};
    Child holder(path_, TRUE);
    ASSERT_TRUE(holder.locked());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.budget);
        gSleeps.clear();
        int err = -1;
        // A null token with err 0 means that the time ran out; a real failure would set err.
        EXPECT_EQ(FileLock_Lock(path_.c_str(), FALSE, c.budget, &err), nullptr);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(Slept(), c.expectedWait);
        // Longer intervals are slept in pieces, for example 1000 as 900 and 100.
        for (uint32 piece : gSleeps) {
            EXPECT_LE(piece, 900u);
        }
        // Only the holder's member is left.
        EXPECT_EQ(Members().size(), 1u);
        // Counts the D and E entries as well, so a contender that gives up has to clear away
        // whatever it made while entering.
        EXPECT_EQ(Entries(lockDir_).size(), 1u);
    }
}

TEST_F(FileLockTest, ExclusiveHolderKeepsSharedRequestsOut)
{
    Child holder(path_, FALSE);
    ASSERT_TRUE(holder.locked());
    Child reader(path_, TRUE);
    EXPECT_FALSE(reader.locked());
    int err = -1;
    EXPECT_EQ(FileLock_Lock(path_.c_str(), TRUE, 0, &err), nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(Members().size(), 1u);
}

TEST_F(FileLockTest, WaiterGetsTheLockWhenTheHolderReleasesOrDies)
{
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "holder dies" : "holder releases");
        gSleeps.clear();
        Child holder(path_, FALSE);
        ASSERT_TRUE(holder.locked());
        // Runs inside the waiting call, between two of its passes. The holder goes during the
        // third sleep and the next pass takes the lock, hence exactly three sleeps.
        gOnSleep = [&] {
            if (gSleeps.size() == 3) {
                dies ? holder.Kill() : holder.Release();
            }
        };
        int err = -1;
        void *token = FileLock_Lock(path_.c_str(), FALSE, FILELOCK_WAIT_FOREVER, &err);
        // The hook refers to this round's holder, which is destroyed at the end of the loop body.
        gOnSleep = nullptr;
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(gSleeps.size(), 3u);
        // A dead holder's member was discarded; only mine is left.
        EXPECT_EQ(Members().size(), 1u);
        EXPECT_EQ(FileLock_Unlock(path_.c_str(), token), 0);
        EXPECT_FALSE(Exists(lockDir_));
    }
}

TEST_F(FileLockTest, LongWaitsSleepInPiecesAndLevelOffAtTwoSeconds)
{
    Child holder(path_, FALSE);
    ASSERT_TRUE(holder.locked());
    gOnSleep = [&] {
        // The first 21 sleeps take 2100 ms and the growing intervals from 200 to 1900 another
        // 18900, so the wait levels off at 21000. Up to 35000 there is room for seven waits of
        // 2000 ms.
        if (Slept() >= 35000) {
            holder.Release();
        }
    };
    int err = -1;
    void *token = FileLock_Lock(path_.c_str(), TRUE, FILELOCK_WAIT_FOREVER, &err);
    ASSERT_NE(token, nullptr);
    FileLock_Unlock(path_.c_str(), token);

    // 21 x 100 ms, then 200 ms up to 2000 ms by 100 ms steps, then 2000 ms in pieces.
    std::vector<uint32> expected(21, 100);
    for (uint32 interval = 200; interval <= 1900; interval += 100) {
        // Cuts an interval as the locker does: 1900 becomes 900, 900, 100.
        for (uint32 left = interval; left > 0; left -= std::min(left, 900u)) {
            expected.push_back(std::min(left, 900u));
        }
    }
    // Adds whole waits of 2000 ms until the list is long enough; the resize after the loop then
    // trims it to the number of sleeps seen, should the lock be won between two pieces.
    while (expected.size() < gSleeps.size()) {
        expected.insert(expected.end(), {900, 900, 200});
    }
    expected.resize(gSleeps.size());
    EXPECT_EQ(gSleeps, expected);
}

/*
 * Members met in the lock directory.
 */

TEST_F(FileLockTest, StaleMembersOfThisHostAreDiscarded)
{
    // Takes no lock, but its pid and start time make a record look like that of a live owner.
    Child live("", FALSE);
    std::string host = FileLockGetMachineID();
    std::string livePid = std::to_string(live.pid());
    std::string liveStart = StartTime(live.pid());
    uint64 start = std::stoull(liveStart);
    std::string myPid = std::to_string(getpid());
    // Has to live through the whole loop: its destructor reaps the child, and the case would then
    // merely repeat the dead process.
    Zombie zombie;
    struct {
        const char *what;
        std::string text;
        // Decides both expectations: an exclusive request is granted only if the member was thrown
        // away. A start time 10000 above that of the live process marks a reused pid, while one
        // 3000000 below it still passes for the same owner. Pid 0 needs care because kill(0, 0)
        // addresses the caller's own process group and would succeed. What cannot be read, pid or
        // payload, does not prove an owner dead, so the member stays.
        bool discarded;
    } cases[] = {
        {"dead process", MemberText(host, std::to_string(DeadPid()), 3, "X", "["), true},
        {"exited, not yet reaped", MemberText(host, std::to_string(zombie.pid()), 3, "X", "["),
         true},
        {"reused pid", MemberText(host, livePid, 3, "X", std::to_string(start + 10000)), true},
        {"live owner", MemberText(host, livePid, 3, "X", liveStart), false},
        {"live owner, clock set back since",
         MemberText(host, livePid, 3, "X", std::to_string(start - 3000000)), false},
        {"live owner without payload", MemberText(host, livePid, 3, "S", "["), false},
        {"live owner, four tokens", MemberText(host, livePid, 3, "X", ""), false},
        {"process group instead of a pid", MemberText(host, "0", 3, "X", "["), true},
        {"unreadable pid", MemberText(host, "abc", 3, "X", "["), false},
        {"unreadable payload", MemberText(host, livePid, 3, "X", "soon"), false},
        {"this process, other path", MemberText(host, myPid, 3, "X", "[", "lc=1"), true},
        {"other host, dead pid", MemberText(kOtherHost, std::to_string(DeadPid()), 3, "X", "["),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteMember(lockDir_, "M00007.lck", c.text);
        int err = -1;
        void *token = FileLock_Lock(path_.c_str(), FALSE, 0, &err);
        EXPECT_EQ(err, 0);
        // With a budget of 0 there is no second chance, so a stale member has to be recognised and
        // dropped within the first pass.
        EXPECT_EQ(token != NULL, c.discarded);
        EXPECT_EQ(Exists(lockDir_ + "/M00007.lck"), !c.discarded);
        EXPECT_TRUE(gSleeps.empty());
        if (token != NULL) {
            EXPECT_EQ(FileLock_Unlock(path_.c_str(), token), 0);
        }
        unlink((lockDir_ + "/M00007.lck").c_str());
    }
}

TEST_F(FileLockTest, ProblematicMemberFilesAreRemoved)
{
    // Other hosts' members: only the form decides.
    std::string good = MemberText(kOtherHost, "12", 3, "X", "[");
    // The good record has five tokens; eleven pairs bring it to the limit of sixteen and a twelfth
    // exceeds it. Four tokens are the minimum. The last row fills the file completely, 5 bytes for
    // " pad=" and the rest with p, so the reader cannot count on a terminating zero.
    struct {
        const char *what;
        std::string text;
        size_t size;
        bool removed;
    } cases[] = {
        {"511 bytes", good, 511, true},
        {"513 bytes", good, 513, true},
        {"empty", "", 512, true},
        {"three tokens", kOtherHost + std::string(" 12 3"), 512, true},
        {"seventeen tokens", good + " a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=a k=b l=c", 512, true},
        {"sixteen tokens", good + " a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=a k=b", 512, false},
        {"bad ticket", kOtherHost + std::string(" 12 x X ["), 512, true},
        {"bad lock type", MemberText(kOtherHost, "12", 3, "R", "["), 512, true},
        {"pair without =", good + " lc", 512, true},
        {"empty key", good + " =5", 512, true},
        {"empty value", good + " lc=", 512, true},
        {"unknown key", good + " xy=5 lc=7", 512, false},
        {"spaces in runs", kOtherHost + std::string("   12  3 X  [   lc=9"), 512, false},
        {"no zero byte", good + " pad=" + std::string(512 - good.size() - 5, 'p'), 512, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteMember(lockDir_, "M00009.lck", c.text, c.size);
        int err = -1;
        void *token = FileLock_Lock(path_.c_str(), FALSE, 0, &err);
        EXPECT_EQ(err, 0);
        // A record that is kept is an exclusive one of another host and blocks the request;
        // getting the lock therefore proves that the file was rejected.
        EXPECT_EQ(token != NULL, c.removed);
        EXPECT_EQ(Exists(lockDir_ + "/M00009.lck"), !c.removed);
        if (token != NULL) {
            FileLock_Unlock(path_.c_str(), token);
        }
        unlink((lockDir_ + "/M00009.lck").c_str());
    }
}

TEST_F(FileLockTest, InvalidNamesAreRemovedFromTheLockDirectory)
{
    mkdir(lockDir_.c_str(), 0775);
    // Each name misses the pattern in one respect: the number of digits, their kind, the leading
    // letter or the ending.
    for (const char *junk :
         {"junk", "M1234.lck", "Mabcde.lck", "X00001.lck", "M000011.lck", "M00001.lckx"}) {
        WriteMember(lockDir_, junk, "");
    }
    // Begins with the D of an entering locker but is not a valid name, so it must be removed
    // rather than waited for.
    mkdir((lockDir_ + "/Dstray").c_str(), 0775);
    int err = -1;
    void *token = FileLock_Lock(path_.c_str(), TRUE, 0, &err);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(Entries(lockDir_).size(), 1u);
    FileLock_Unlock(path_.c_str(), token);
}

TEST_F(FileLockTest, ValidNames)
{
    // A valid name is M, D or E, exactly five digits and ".lck", in that case and with nothing
    // after it, not even a space.
    struct {
        const char *name;
        Bool valid;
    } cases[] = {{"M00000.lck", TRUE},   {"D65535.lck", TRUE},
                 {"E12345.lck", TRUE},   {"X12345.lck", FALSE},
                 {"m12345.lck", FALSE},  {"M1234a.lck", FALSE},
                 {"M12345.lcx", FALSE},  {"M12345.lck ", FALSE},
                 {"M123456.lck", FALSE}, {"", FALSE}};
    for (const auto &c : cases) {
        EXPECT_EQ(FileLockValidName(c.name), c.valid) << c.name;
    }
}

TEST_F(FileLockTest, MemberFileCarriesTheNextTicketAndTheLockersIdentity)
{
    // The path holds a byte above 0x7F, which the checksum adds as a negative value.
    std::string file = dir_.write("v\xc3\xa9/disk", "");
    std::string lockDir = file + ".lck";
    // Both members are shared, so they do not delay the request. Their tickets are 41 and 7: the
    // new one must be one more than the highest, 42, not one more than the last one read.
    WriteMember(lockDir, "M00001.lck", MemberText(kOtherHost, "5", 41, "S", "["));
    WriteMember(lockDir, "M00002.lck", MemberText(kOtherHost, "6", 7, "S", "["));
    int err = -1;
    char *token = (char *)FileLock_Lock(file.c_str(), TRUE, 0, &err);
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(gSleeps.empty());

    // The token is the path of the member file itself, which is why it can be opened here.
    std::string data = ReadFile(token);
    ASSERT_EQ(data.size(), 512u);
    std::string text = data.substr(0, data.find('\0'));
    // Behind the text, the record must be zero bytes up to its full 512.
    EXPECT_EQ(data.find_first_not_of('\0', text.size()), std::string::npos);
    std::string expected = std::string(FileLockGetMachineID()) + " " + std::to_string(getpid()) +
                           " 42 S " + StartTime(getpid()) +
                           " lc=" + std::to_string(Djb2(RealPath(file) + ".lck"));
    EXPECT_EQ(text, expected);
    // rfind with position 0 tests for a prefix: it can match at the very start or not at all.
    EXPECT_EQ(RealPath(token).rfind(RealPath(lockDir) + "/M", 0), 0u);
    EXPECT_EQ(FileLock_Unlock(file.c_str(), token), 0);
    EXPECT_EQ(Members(lockDir).size(), 2u);
}

// Entry numbers handed out in turn, then 9 for ever.
std::vector<uint32> gNumbers;

uint32 NextNumber()
{
    // The tests do not plan for this 9: a locker that draws more numbers than expected ends up as
    // M00009.lck and fails the comparison of names.
    if (gNumbers.empty()) {
        return 9;
    }
    uint32 number = gNumbers.front();
    gNumbers.erase(gNumbers.begin());
    return number;
}

// A number a member holds is given up for another: the member stays as it was, and the
// abandoned entry leaves nothing behind.
TEST_F(FileLockTest, AnEntryNumberAMemberHoldsIsNotTaken)
{
    std::string theirs = MemberText(kOtherHost, "1", 4, "S", "[");
    struct {
        const char *name;
        // Drawn from the front. With 7, 7, 3 the first two draws both meet M00007.lck, and the
        // third yields M00003.lck.
        std::vector<uint32> numbers;
        const char *ours;
    } cases[] = {{"taken once", {7, 8}, "M00008.lck"}, {"taken twice", {7, 7, 3}, "M00003.lck"}};
    FileLockSetNumberSource(NextNumber);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteMember(lockDir_, "M00007.lck", theirs);
        std::string before = ReadFile(lockDir_ + "/M00007.lck");
        gNumbers = c.numbers;
        int err = -1;
        char *token = (char *)FileLock_Lock(path_.c_str(), TRUE, 0, &err);
        ASSERT_NE(token, nullptr);
        // Keeps what follows the last slash of the token, the bare name of the member file.
        EXPECT_EQ(std::string(token).substr(std::string(token).rfind('/') + 1), c.ours);
        std::istringstream record(ReadFile(token));
        std::string machine, pid, ticket;
        record >> machine >> pid >> ticket;
        EXPECT_EQ(ticket, "5");  // after the member's 4: its record was read, not replaced
        EXPECT_EQ(ReadFile(lockDir_ + "/M00007.lck"), before);
        std::vector<std::string> both = {"M00007.lck", c.ours};
        // Entries returns a sorted list, and the expected pair is not in order when ours is
        // M00003.lck.
        std::sort(both.begin(), both.end());
        EXPECT_EQ(Entries(lockDir_), both);
        EXPECT_EQ(FileLock_Unlock(path_.c_str(), token), 0);
        // The other host's member keeps the directory in place after our unlock, and no D or E
        // entry remains from the numbers that were given up.
        EXPECT_EQ(Entries(lockDir_), std::vector<std::string>{"M00007.lck"});
    }
}

TEST_F(FileLockTest, ConflictingMemberOfAnotherHostIsWaitedForAndNeverRemoved)
{
    // Two shared locks go together; an exclusive one on either side makes the request wait.
    struct {
        const char *theirs;
        Bool readOnly;
        bool granted;
    } cases[] = {{"S", TRUE, true}, {"S", FALSE, false}, {"X", TRUE, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.theirs) + (c.readOnly ? " vs S" : " vs X"));
        gSleeps.clear();
        WriteMember(lockDir_, "M00003.lck", MemberText(kOtherHost, "1", 1, c.theirs, "["));
        int err = -1;
        void *token = FileLock_Lock(path_.c_str(), c.readOnly, 500, &err);
        EXPECT_EQ(token != NULL, c.granted);
        EXPECT_EQ(err, 0);
        // After five sleeps of 100 ms the total merely equals the budget of 500, so a sixth
        // follows and makes 600.
        EXPECT_EQ(Slept(), c.granted ? 0u : 600u);
        EXPECT_TRUE(Exists(lockDir_ + "/M00003.lck"));
        if (token != NULL) {
            FileLock_Unlock(path_.c_str(), token);
        }
    }
}

// A member is read once per acquisition, but a name that now belongs to another file (the
// member left and a new one took its number) is read again before it is judged.
TEST_F(FileLockTest, AMemberReplacedDuringTheAcquisitionIsReadAgain)
{
    struct {
        const char *later;  // the type of the member once the contender has left
        bool granted;
    } cases[] = {{"S", true}, {"X", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.later);
        gSleeps.clear();
        WriteMember(lockDir_, "M00003.lck", MemberText(kOtherHost, "1", 1, "S", "["));
        // Poses as another locker that is still entering. It makes the request sleep after its
        // first look at the directory, which opens the gap for the swap.
        ASSERT_EQ(mkdir((lockDir_ + "/D00009.lck").c_str(), 0775), 0);
        gOnSleep = [&] {
            if (gSleeps.size() == 1) {
                // Written under an E name and renamed over the member, so that M00003.lck becomes
                // a different file in one step. Rewriting the old file in place would not be the
                // case under test.
                WriteMember(lockDir_, "E00003.lck", MemberText(kOtherHost, "1", 1, c.later, "["));
                rename((lockDir_ + "/E00003.lck").c_str(), (lockDir_ + "/M00003.lck").c_str());
                // The wait for the entering locker ends here, and the next step is to judge the
                // members.
                rmdir((lockDir_ + "/D00009.lck").c_str());
            }
        };
        int err = -1;
        void *token = FileLock_Lock(path_.c_str(), TRUE, 500, &err);
        gOnSleep = nullptr;
        // A locker that relied on its first reading would still see "S" and wrongly grant the lock
        // in the second case.
        EXPECT_EQ(token != NULL, c.granted);
        EXPECT_EQ(err, 0);
        if (token != NULL) {
            FileLock_Unlock(path_.c_str(), token);
        }
        unlink((lockDir_ + "/M00003.lck").c_str());
    }
}

// Among 64 members of a live local process, each is judged by its own ticket and type, and a
// dead holder's member with the highest ticket goes without raising the next one.
TEST_F(FileLockTest, SixtyFourMembersAreEachJudgedByTheirOwnRecord)
{
    Child live("", FALSE);
    std::string host = FileLockGetMachineID();
    std::string pid = std::to_string(live.pid());
    std::string start = StartTime(live.pid());
    struct {
        const char *what;
        Bool readOnly;
        int exclusiveTicket;  // the one member of that ticket is exclusive; 0 for none
        bool granted;
    } cases[] = {
        {"shared among shared", TRUE, 0, true},
        {"exclusive among shared", FALSE, 0, false},
        {"shared behind one exclusive", TRUE, 10, false},
        {"shared behind the last exclusive", TRUE, 64, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs exactly its own 64 members, and the shared ones of the previous case are
        // still there.
        File_DeleteDirectoryTree(lockDir_.c_str());
        for (int i = 0; i < 64; i++) {
            // 37 is odd and so shares no factor with 64, which makes each ticket from 1 to 64
            // occur once: i = 0, 1, 2 give 1, 38, 11.
            unsigned ticket = (unsigned)(i * 37 % 64 + 1);  // 1..64, out of name order
            const char *type = (int)ticket == c.exclusiveTicket ? "X" : "S";
            char name[32];
            snprintf(name, sizeof name, "M%05d.lck", 100 + i);
            WriteMember(lockDir_, name, MemberText(host, pid, ticket, type, start));
        }
        // Ticket 900 would push the next one to 901 if this dead member were counted; the expected
        // ticket 65 follows the highest live one, 64.
        WriteMember(lockDir_, "M00099.lck",
                    MemberText(host, std::to_string(DeadPid()), 900, "X", "["));
        int err = -1;
        char *token = (char *)FileLock_Lock(path_.c_str(), c.readOnly, 0, &err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(token != NULL, c.granted);
        // Holds for refused requests too: the stale member is discarded whether or not the lock is
        // granted.
        EXPECT_FALSE(Exists(lockDir_ + "/M00099.lck"));
        EXPECT_TRUE(gSleeps.empty());
        if (token != NULL) {
            // Granted cases are shared requests, so cutting the text at " S " leaves the host, the
            // pid and the ticket.
            std::string text = ReadFile(token);
            EXPECT_EQ(text.substr(0, text.find(" S ")),
                      host + " " + std::to_string(getpid()) + " 65");
            EXPECT_EQ(FileLock_Unlock(path_.c_str(), token), 0);
        }
        // The request has withdrawn its own member, by unlocking or by giving up, and has left the
        // 64 others alone.
        EXPECT_EQ(Members().size(), 64u);
    }
}

TEST_F(FileLockTest, ContenderThatDiedInTheDoorwayIsClearedAfterAboutEightSeconds)
{
    for (bool vanishes : {false, true}) {
        SCOPED_TRACE(vanishes ? "entry directory goes" : "entry directory stays");
        gSleeps.clear();
        // The three entries share the number 01234, as if a locker had stopped halfway in. The
        // member is exclusive and from another host, so by itself it would block the request; it
        // is discarded only together with its entry directory.
        WriteMember(lockDir_, "M01234.lck", MemberText(kOtherHost, "1", 1, "X", "["));
        WriteMember(lockDir_, "E01234.lck", "partial", 100);
        ASSERT_EQ(mkdir((lockDir_ + "/D01234.lck").c_str(), 0775), 0);
        gOnSleep = [&] {
            if (vanishes && gSleeps.size() == 3) {
                rmdir((lockDir_ + "/D01234.lck").c_str());
                unlink((lockDir_ + "/M01234.lck").c_str());
                unlink((lockDir_ + "/E01234.lck").c_str());
            }
        };
        int err = -1;
        // The budget of 0 does not limit the wait for an entering locker; it applies to conflicts
        // with members.
        void *token = FileLock_Lock(path_.c_str(), FALSE, 0, &err);
        gOnSleep = nullptr;
        ASSERT_NE(token, nullptr);
        // 41 sleeps of 200 ms before the discard, one after it; a vanished entry directory
        // is dropped from the list one pass after it went.
        EXPECT_EQ(gSleeps, std::vector<uint32>(vanishes ? 4 : 42, 200));
        EXPECT_EQ(Entries(lockDir_).size(), 1u);
        FileLock_Unlock(path_.c_str(), token);
        EXPECT_FALSE(Exists(lockDir_));
    }
}

/*
 * The lock directory and its path.
 */

// An old-style lock file in place of the lock directory holds while it names a live process
// of this host or another host; a stale one goes and the lock is granted.
TEST_F(FileLockTest, PlainFileInPlaceOfTheLockDirectoryIsJudgedByItsOwner)
{
    struct Case {
        const char *name;
        std::string contents;
        bool held;
    } cases[] = {
        {"live process of this host", std::string("1 ") + FileLockGetMachineID() + "\n", true},
        {"other host", std::to_string(DeadPid()) + " " + kOtherHost + "\n", true},
        {"dead process of this host",
         std::to_string(DeadPid()) + " " + FileLockGetMachineID() + "\n", false},
        {"single word", "old style", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An old-style file does not tell shared from exclusive, so both kinds of request get the
        // same answer.
        for (Bool readOnly : {TRUE, FALSE}) {
            // Written anew for each request, because a granted one has put a directory in its
            // place and then removed that too.
            dir_.write("vm.rux.lck", c.contents);
            int err = -1;
            // The budget of 1000 goes unused: a held old-style file is refused at once, as the
            // empty sleep list at the end confirms.
            void *token = FileLock_Lock(path_.c_str(), readOnly, 1000, &err);
            EXPECT_EQ(err, 0);
            EXPECT_EQ(token == nullptr, c.held);
            if (c.held) {
                EXPECT_EQ(ReadFile(lockDir_), c.contents);
            } else {
                // The stale file must have made way for a real lock directory under the same name.
                struct stat st;
                ASSERT_EQ(stat(lockDir_.c_str(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(FileLock_Unlock(path_.c_str(), token), 0);
                EXPECT_FALSE(Exists(lockDir_));
            }
            unlink(lockDir_.c_str());
        }
    }
    EXPECT_TRUE(gSleeps.empty());
}

TEST_F(FileLockTest, OtherKindOfEntryInPlaceOfTheLockDirectoryIsReplaced)
{
    // A FIFO is neither a directory nor a regular file, and opening one for reading can block
    // until a writer appears.
    ASSERT_EQ(mkfifo(lockDir_.c_str(), 0644), 0);
    int err = -1;
    void *token = FileLock_Lock(path_.c_str(), FALSE, 0, &err);
    ASSERT_NE(token, nullptr);
    struct stat st;
    ASSERT_EQ(stat(lockDir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    FileLock_Unlock(path_.c_str(), token);
}

TEST_F(FileLockTest, SymbolicLinkIsLockedItself)
{
    std::string target = dir_.write("target/disk", "");
    std::string link = dir_.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    int err = -1;
    void *token = FileLock_Lock(link.c_str(), FALSE, 0, &err);
    ASSERT_NE(token, nullptr);
    EXPECT_TRUE(Exists(link + ".lck"));
    // The lock belongs to the link's own name, so a lock on the link does not show at its target.
    EXPECT_FALSE(Exists(target + ".lck"));
    EXPECT_TRUE(FileLock_IsLocked(link.c_str(), &err));
    EXPECT_EQ(FileLock_Unlock(link.c_str(), token), 0);
    EXPECT_FALSE(Exists(link + ".lck"));
}

// However the path is spelt, the lock lives beside the real path of the file (or of a link,
// which is locked itself).
TEST_F(FileLockTest, TheLockDirectoryIsBesideTheRealPath)
{
    std::string disk = dir_.write("real/disk", "");
    std::string base = dir_.file("");
    // Two kinds of link: "via" stands for a directory within the path, "real/link" for the last
    // component.
    ASSERT_EQ(symlink("real", dir_.file("via").c_str()), 0);
    ASSERT_EQ(symlink("disk", dir_.file("real/link").c_str()), 0);
    std::string real = RealPath(dir_.file("real"));
    // Links among the directories are resolved, but a link in last place keeps its own name:
    // via/link is locked as real/link.lck, not as real/disk.lck. The file need not exist, as the
    // row with "absent" shows.
    struct {
        std::string path;
        std::string lockDir;
    } cases[] = {
        {real + "/disk", real + "/disk.lck"},     {real + "//disk", real + "/disk.lck"},
        {real + "/./disk", real + "/disk.lck"},   {real + "/../real/disk", real + "/disk.lck"},
        {base + "/via/disk", real + "/disk.lck"}, {base + "/via/link", real + "/link.lck"},
        {real + "/absent", real + "/absent.lck"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int err = -1;
        char *token = (char *)FileLock_Lock(c.path.c_str(), FALSE, 0, &err);
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(std::string(token).substr(0, c.lockDir.size() + 1), c.lockDir + "/");
        EXPECT_TRUE(Exists(c.lockDir));
        EXPECT_EQ(FileLock_Unlock(c.path.c_str(), token), 0);
        EXPECT_FALSE(Exists(c.lockDir));
    }
}

TEST_F(FileLockTest, LockDirectoryIsNeverWorldWritableAndTheUmaskIsLeftAlone)
{
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the process, so a child keeps the change away from the other tests.
        // Each return code names the step that failed.
        int status = RunInChild([&] {
            umask(mask);
            int err = 0;
            void *token = FileLock_Lock(path_.c_str(), FALSE, 0, &err);
            if (token == NULL) {
                return 1;
            }
            struct stat st;
            // The mode asked for is 0775, less the umask: 0022 leaves 0755 and 0077 leaves 0700.
            // Even with an empty mask, others get no write permission.
            if (stat(lockDir_.c_str(), &st) != 0 || (st.st_mode & 07777) != (0775 & ~mask)) {
                return 2;
            }
            // umask can be read only by setting it; the call returns the value that was in force.
            if (umask(0) != mask) {
                return 3;
            }
            return FileLock_Unlock(path_.c_str(), token) == 0 ? 0 : 4;
        });
        EXPECT_EQ(ExitCode(status), 0);
    }
}

TEST_F(FileLockTest, WithoutWriteRightsSharedLocksAreImplicitAndExclusiveOnesFail)
{
    // Others may enter the directory and read the file but create nothing, so the request fails
    // just where it tries to make the lock directory.
    chmod(dir_.path().c_str(), 0755);
    chmod(path_.c_str(), 0644);
    int status = RunUnprivileged([&] {
        int err = -1;
        void *token = FileLock_Lock(path_.c_str(), TRUE, 0, &err);
        // The token is valid although nothing was written to disk; the unlock that follows has to
        // accept it and report success.
        if (token == NULL || err != 0 || Exists(lockDir_)) {
            return 1;
        }
        if (FileLock_Unlock(path_.c_str(), token) != 0) {
            return 2;
        }
        // Unlike a timeout, which leaves err at 0, this refusal carries its reason.
        if (FileLock_Lock(path_.c_str(), FALSE, 0, &err) != NULL || err != EACCES) {
            return 3;
        }
        return 0;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

TEST_F(FileLockTest, OnReadOnlyVolumeSharedLocksAreImplicitAndExclusiveOnesFail)
{
    std::string mountPoint = dir_.file("ro");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    int status = RunInChild([&] {
        // The private namespace keeps the mounts away from the rest of the system, and "/" is made
        // private first so that they do not propagate. This takes privileges that may be missing;
        // 77 then reports a skip instead of a failure.
        if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            return 77;
        }
        std::string file = mountPoint + "/disk";
        // The file has to exist before the remount, since nothing can be created on the volume
        // afterwards.
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") != 0) {
            return 77;
        }
        int err = -1;
        void *token = FileLock_Lock(file.c_str(), TRUE, 0, &err);
        if (token == NULL || err != 0 || FileLock_Unlock(file.c_str(), token) != 0) {
            return 1;
        }
        if (FileLock_Lock(file.c_str(), FALSE, 0, &err) != NULL || err != EROFS) {
            return 2;
        }
        return 0;
    });
    if (ExitCode(status) == 77) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(ExitCode(status), 0);
}

TEST_F(FileLockTest, PathThatCannotBeNormalisedIsInvalid)
{
    std::string gone = dir_.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    int status = RunInChild([&] {
        // In a directory that has been removed, the working directory has no path any more, so
        // "relative" cannot be made absolute.
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) {
            return 10;
        }
        int err = 0;
        if (FileLock_Lock("relative", FALSE, 0, &err) != NULL || err != EINVAL) {
            return 1;
        }
        err = 0;
        if (FileLock_IsLocked("relative", &err) || err != EINVAL) {
            return 2;
        }
        if (FileLock_DeleteFileRUX("relative") != EINVAL) {
            return 3;
        }
        int dummy;
        return FileLock_Unlock("relative", &dummy) == EINVAL ? 0 : 4;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

/*
 * Questions and clean-up.
 */

TEST_F(FileLockTest, IsLockedCountsMemberFilesOnly)
{
    int err = 0;
    EXPECT_FALSE(FileLock_IsLocked(path_.c_str(), &err));
    // ENOENT tells a missing lock directory apart from one that holds no member, for which err is
    // 0.
    EXPECT_EQ(err, ENOENT);
    ASSERT_EQ(mkdir(lockDir_.c_str(), 0775), 0);
    // An entering locker does not hold the lock yet, so its directory must not count.
    ASSERT_EQ(mkdir((lockDir_ + "/D00001.lck").c_str(), 0775), 0);
    EXPECT_FALSE(FileLock_IsLocked(path_.c_str(), &err));
    EXPECT_EQ(err, 0);
    // A stale member counts too.
    WriteMember(lockDir_, "M00002.lck",
                MemberText(FileLockGetMachineID(), std::to_string(DeadPid()), 1, "X", "["));
    EXPECT_TRUE(FileLock_IsLocked(path_.c_str(), &err));
}

TEST_F(FileLockTest, DeleteFileRUXDeletesOnlyWithExactlyOneMember)
{
    // One member can only be the caller's own; with two, somebody else still uses the file, and
    // with none the caller does not hold the lock.
    struct {
        int holders;
        bool deleted;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.holders);
        // The case with one holder deletes the file, so it is made again each time.
        path_ = dir_.write("vm.rux", "config");
        std::vector<void *> tokens;
        for (int i = 0; i < c.holders; i++) {
            int err;
            tokens.push_back(FileLock_Lock(path_.c_str(), TRUE, 0, &err));
            ASSERT_NE(tokens.back(), nullptr);
        }
        // The result is 0 even if nothing was deleted, so only the file itself shows what
        // happened.
        EXPECT_EQ(FileLock_DeleteFileRUX(path_.c_str()), 0);
        EXPECT_EQ(Exists(path_), !c.deleted);
        for (void *token : tokens) {
            FileLock_Unlock(path_.c_str(), token);
        }
        EXPECT_FALSE(Exists(lockDir_));
    }
}

TEST_F(FileLockTest, DeleteLockFilesRemovesWhateverLockThereIs)
{
    EXPECT_EQ(FileLock_DeleteLockFiles(path_.c_str()), 0);

    // There is no question of staleness here: a member of another host goes as readily as the
    // leftovers of an entry.
    WriteMember(lockDir_, "M00001.lck", MemberText(kOtherHost, "1", 1, "X", "["));
    WriteMember(lockDir_, "E00002.lck", "", 10);
    ASSERT_EQ(mkdir((lockDir_ + "/D00002.lck").c_str(), 0775), 0);
    EXPECT_EQ(FileLock_DeleteLockFiles(path_.c_str()), 0);
    EXPECT_FALSE(Exists(lockDir_));

    dir_.write("vm.rux.lck", "old style");
    EXPECT_EQ(FileLock_DeleteLockFiles(path_.c_str()), 0);
    EXPECT_FALSE(Exists(lockDir_));

    ASSERT_EQ(mkfifo(lockDir_.c_str(), 0644), 0);
    // A FIFO is refused here, whereas FileLock_Lock replaces it. The locked file itself has to
    // survive either way.
    EXPECT_EQ(FileLock_DeleteLockFiles(path_.c_str()), EINVAL);
    EXPECT_TRUE(Exists(path_));
}

TEST_F(FileLockTest, CleanupStaleLocksRefusesLiveLocalHolders)
{
    EXPECT_EQ(FileLock_CleanupStaleLocks(path_.c_str()), 0);

    Child holder(path_, TRUE);
    ASSERT_TRUE(holder.locked());
    WriteMember(lockDir_, "M00001.lck",
                MemberText(FileLockGetMachineID(), std::to_string(DeadPid()), 1, "S", "["));
    // One live local holder is enough to refuse the clean-up, even with a dead one's member beside
    // it.
    EXPECT_EQ(FileLock_CleanupStaleLocks(path_.c_str()), EBUSY);
    EXPECT_FALSE(Members().empty());

    // With its owner killed, the same member file is stale and no longer stands in the way.
    holder.Kill();
    EXPECT_EQ(FileLock_CleanupStaleLocks(path_.c_str()), 0);
    EXPECT_TRUE(Members().empty());
}

TEST_F(FileLockTest, CleanupStaleLocksRemovesOtherHostsMembersFromTheWholeFolder)
{
    const char thirdHost[] = "uuid=ff-ee-dd-cc-bb-aa-99-88-77-66-55-44-33-22-11-00";
    std::string disk = dir_.write("disk.vmdk", "");
    std::string other = dir_.write("other.vmdk", "");
    WriteMember(lockDir_, "M00001.lck", MemberText(kOtherHost, "1", 1, "X", "["));
    WriteMember(disk + ".lck", "M00002.lck", MemberText(kOtherHost, "2", 1, "X", "["));
    // This host has no member in the lock directory of vm.rux, and its lock on disk.vmdk must
    // survive the clean-up even though it shares the folder with locks that go.
    WriteMember(disk + ".lck", "M00003.lck", MemberText(thirdHost, "3", 2, "S", "["));
    WriteMember(other + ".lck", "M00004.lck", MemberText(kOtherHost, "4", 1, "S", "["));

    EXPECT_EQ(FileLock_CleanupStaleLocks(path_.c_str()), 0);
    EXPECT_FALSE(Exists(lockDir_));
    EXPECT_FALSE(Exists(other + ".lck"));
    EXPECT_EQ(Members(disk + ".lck"), std::vector<std::string>{"M00003.lck"});
}

TEST_F(FileLockTest, CleanupStaleLocksRemovesOldStyleLockFilesBesideThePath)
{
    dir_.write("vm.rux.lck", "");
    dir_.write("disk.vmdk.lck", "");
    dir_.write("notes.txt", "");
    EXPECT_EQ(FileLock_CleanupStaleLocks(path_.c_str()), 0);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"notes.txt", "vm.rux"}));
}

/*
 * Identity.
 */

TEST(FileLockIdentity, MachineIDIsTheHostUUIDJoinedWithDashes)
{
    char *uuid = UUID_GetHostUUID();
    ASSERT_NE(uuid, nullptr);
    std::string expected = std::string("uuid=") + uuid;
    free(uuid);
    std::replace(expected.begin(), expected.end(), ' ', '-');
    EXPECT_STREQ(FileLockGetMachineID(), expected.c_str());
    // This compares addresses, not text: the ID stays in one buffer across calls, so callers must
    // not free it.
    EXPECT_EQ(FileLockGetMachineID(), FileLockGetMachineID());
}

// Packs the 4-byte hash and the 8-byte hardware ID into 12 bytes, in this machine's byte order.
// Twelve is a multiple of three, so the Base64 text has 16 characters and no padding.
std::string OldStyleID(uint32 hash, uint64 hardwareID)
{
    uint8 raw[12];
    memcpy(raw, &hash, 4);
    memcpy(raw + 4, &hardwareID, 8);
    char *text = NULL;
    EXPECT_TRUE(Base64_EasyEncode(raw, sizeof raw, &text));
    std::string id = text;
    free(text);
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
}

TEST(FileLockIdentity, MachineIDsMatchByStyle)
{
    uint32 hash;
    uint64 hardwareID;
    Hostinfo_MachineID(&hash, &hardwareID);
    std::string mineOld = OldStyleID(hash + 1, hardwareID);  // renamed host, same hardware
    std::string otherOld = OldStyleID(hash, hardwareID + 1);
    // A host with a uuid ID accepts an old-style one if the hardware part is that of this machine,
    // whatever the hash says; this is why mineOld, with its hash off by one, matches. The reverse
    // does not hold: an old-style host matches neither mineOld nor a uuid. "AAAA" is valid Base64
    // but decodes to 3 bytes, too few for the 12 of an old-style ID.
    struct {
        std::string host;
        std::string other;
        Bool match;
    } cases[] = {
        {"uuid=aa-bb", "uuid=aa-bb", TRUE},  {"uuid=aa-bb", "uuid=aa-bc", FALSE},
        {"uuid=aa-bb", mineOld, TRUE},       {"uuid=aa-bb", otherOld, FALSE},
        {"uuid=aa-bb", "not*base64", FALSE}, {"uuid=aa-bb", "AAAA", FALSE},
        {otherOld, otherOld, TRUE},          {otherOld, mineOld, FALSE},
        {otherOld, "uuid=aa-bb", FALSE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileLockMachineIDMatch(c.host.c_str(), c.other.c_str()), c.match)
            << c.host << " / " << c.other;
    }
}

// Tickets, pids and start times in member files are read as sscanf reads them, so files
// that other lockers accept are accepted here too.
TEST(FileLockNumbers, ReadAsScanfReadsThem)
{
    const char *texts[] = {
        "42", " 7",   "+3",         "-1",  "12abc", "abc",        "",
        "-",  "0x10", "4294967296", "\t9", "007",   "2147483648", "99999999999999999999"};
    for (const char *text : texts) {
        SCOPED_TRACE(std::string("'") + text + "'");
        unsigned int expectedTicket = 0;
        int expectedPid = 0;
        unsigned long long expectedTime = 0;
        unsigned long long unsignedValue = 0;
        long long signedValue = 0;
        // The expected values come from the C library at run time, not from a table. Both sides
        // must agree on whether there is a number at all: "12abc" reads as 12, "0x10" as 0, and
        // "abc" fails.
        EXPECT_EQ(FileLockScanUnsigned(text, &unsignedValue),
                  sscanf(text, "%u", &expectedTicket) == 1);
        if (sscanf(text, "%u", &expectedTicket) == 1) {
            // The scanner returns 64 bits and the caller cuts them down: 4294967296, which is
            // 2^32, becomes ticket 0.
            EXPECT_EQ((uint32)unsignedValue, expectedTicket);
        }
        if (sscanf(text, "%llu", &expectedTime) == 1) {
            // Start times use the same scanner at full width, so here nothing is cut off.
            EXPECT_EQ(unsignedValue, expectedTime);
        }
        EXPECT_EQ(FileLockScanSigned(text, &signedValue), sscanf(text, "%d", &expectedPid) == 1);
        if (sscanf(text, "%d", &expectedPid) == 1) {
            EXPECT_EQ((int)signedValue, expectedPid);
        }
    }
}

TEST(FileLockIdentity, ExecutionIDFollowsTheConfiguredLockerPid)
{
    // FileLock_Init changes the ID for the whole process; outside a child, later tests would no
    // longer find their own pid.
    int status = RunInChild([] {
        char *id = FileLockGetExecutionID();
        bool own = std::string(id) == std::to_string(getpid());
        free(id);
        FileLock_Init(4242, FALSE);
        id = FileLockGetExecutionID();
        bool configured = std::string(id) == "4242";
        free(id);
        return own && configured ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

TEST(FileLockIdentity, ProcessCreationTimeIsWallClockAndStable)
{
    VmTimeType now;
    Hostinfo_GetTimeOfDay(&now);
    uint64 mine = ProcessCreationTime(getpid());
    // The times are in microseconds. The lower bound assumes that this test program started within
    // the last hour, and the upper one leaves a second for rounding.
    EXPECT_GT(mine, (uint64)now - 3600ULL * 1000000);
    EXPECT_LE(mine, (uint64)now + 1000000);
    // Member files store this value to recognise a reused pid, so a result that drifted between
    // two calls would make live owners look stale.
    EXPECT_EQ(ProcessCreationTime(getpid()), mine);
    // 0 means that there is no such process.
    EXPECT_EQ(ProcessCreationTime(DeadPid()), 0u);
}

}  // namespace
