/*
 * Checks the wait queue through the descriptors it hands out, which must stay unreadable until a
 * wake-up and be readable after it. A parameterised fixture runs the common behaviour on an
 * anonymous queue and on a named one whose FIFOs live in a temporary folder. Separate tests look
 * at the FIFO names on disk, at reported failures and at running out of descriptors. That last
 * case runs in child processes, because the lowered limit holds for the whole process.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "syncWaitQ.h"
#include "testSupport.h"

using ombrix::test::TempDir;

// A hang-up counts as readable too, since poll may report a closed write end by POLLHUP alone. The
// default timeout of 0 only samples the state, and a timeout or a poll error gives false.
static bool Readable(int fd, int timeoutMs = 0)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

static std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') {
            names.insert(e->d_name);
        }
    }
    closedir(d);
    return names;
}

// False also when nothing exists at path, so the tests use it to check that a FIFO is gone.
static bool IsFifo(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Every behaviour is checked on an anonymous queue and on a named one.
class SyncWaitQKinds : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        named_ = GetParam();
        base_ = dir_.file("q");
        ASSERT_TRUE(SyncWaitQ_Init(&q_, named_ ? base_.c_str() : NULL));
    }
    // Runs before dir_ is destroyed, so the queue goes before its folder. It also runs after a
    // test that destroyed the queue itself, and so relies on a second destroy being harmless.
    void TearDown() override { SyncWaitQ_Destroy(&q_); }

    TempDir dir_;
    std::string base_;
    bool named_ = false;
    SyncWaitQ q_;
};

// The prefix is empty, so the names end in /Anonymous for false and /Named for true.
INSTANTIATE_TEST_SUITE_P(, SyncWaitQKinds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "Named" : "Anonymous";
                         });

TEST_P(SyncWaitQKinds, WakeUpMakesEveryWaiterOfTheGenerationReadable)
{
    int a = SyncWaitQ_Add(&q_);
    int b = SyncWaitQ_Add(&q_);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_FALSE(Readable(a));
    EXPECT_FALSE(Readable(b));

    ASSERT_TRUE(SyncWaitQ_WakeUp(&q_));
    EXPECT_TRUE(Readable(a));
    EXPECT_TRUE(Readable(b));

    // A later waiter belongs to the next generation.
    int c = SyncWaitQ_Add(&q_);
    ASSERT_GE(c, 0);
    EXPECT_FALSE(Readable(c));
    ASSERT_TRUE(SyncWaitQ_WakeUp(&q_));
    EXPECT_TRUE(Readable(c));

    for (int fd : {a, b, c}) {
        EXPECT_TRUE(SyncWaitQ_Remove(&q_, fd));
    }
}

TEST_P(SyncWaitQKinds, WakeUpWithoutWaitersDoesNothing)
{
    // Both fields are sampled before the wake-up, because an unneeded one would show as a new
    // generation or a replaced pipe.
    uint64 seq = q_.seq;
    uint64 handles = q_.rwHandles;
    EXPECT_TRUE(SyncWaitQ_WakeUp(&q_));
    EXPECT_EQ(q_.seq, seq);
    EXPECT_EQ(q_.rwHandles, handles);
    EXPECT_TRUE(Entries(dir_.path()).empty());

    // Nor does a second wake-up after the waiters were woken.
    int fd = SyncWaitQ_Add(&q_);
    ASSERT_TRUE(SyncWaitQ_WakeUp(&q_));
    // Sampled after the first wake-up, which does advance the generation; only the second must
    // leave it alone.
    seq = q_.seq;
    EXPECT_TRUE(SyncWaitQ_WakeUp(&q_));
    EXPECT_EQ(q_.seq, seq);
    EXPECT_TRUE(SyncWaitQ_Remove(&q_, fd));
}

TEST_P(SyncWaitQKinds, WaiterOnAnotherThreadIsWoken)
{
    int fd = SyncWaitQ_Add(&q_);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    std::atomic<bool> woken{false};
    // The descriptor was added before this thread started, so the wake-up counts even if it comes
    // before the poll. The 10 seconds only bound a failing run.
    std::thread waiter([&] { woken = Readable(fd, 10000); });
    ASSERT_TRUE(SyncWaitQ_WakeUp(&q_));
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(SyncWaitQ_Remove(&q_, fd));
}

// A waker that keeps waking while a waiter adds itself again and again: every descriptor
// must become readable, whatever the interleaving.
TEST_P(SyncWaitQKinds, NoWakeUpIsLostUnderContention)
{
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done) {
            SyncWaitQ_WakeUp(&q_);
            std::this_thread::yield();
        }
    });
    int missed = 0;
    for (int i = 0; i < 300; i++) {
        int fd = SyncWaitQ_Add(&q_);
        ASSERT_GE(fd, 0);
        // The waker never pauses for long, so five seconds without readiness counts as a lost
        // wake-up.
        if (!Readable(fd, 5000)) {
            missed++;
        }
        SyncWaitQ_Remove(&q_, fd);
        // Stopping at the first miss costs one timeout; 300 of them would take 1500 seconds.
        if (missed > 0) {
            break;
        }
    }
    done = true;
    waker.join();
    EXPECT_EQ(missed, 0);
}

TEST_P(SyncWaitQKinds, RemoveNeedsAnInitialisedQueue)
{
    int fd = SyncWaitQ_Add(&q_);
    ASSERT_GE(fd, 0);
    SyncWaitQ_Destroy(&q_);
    EXPECT_FALSE(q_.initialized);
    EXPECT_FALSE(SyncWaitQ_Remove(&q_, fd));
    // Remove refused the descriptor, so the test closes it itself.
    close(fd);
    SyncWaitQ_Destroy(&q_);  // a second destroy leaves it alone
}

TEST(SyncWaitQNamed, FifoOfEachGenerationLivesUntilItsWakeUp)
{
    TempDir dir;
    std::string base = dir.file("q");
    SyncWaitQ q;
    ASSERT_TRUE(SyncWaitQ_Init(&q, base.c_str()));
    EXPECT_TRUE(Entries(dir.path()).empty()) << "nothing is created before the first waiter";

    int a = SyncWaitQ_Add(&q);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(IsFifo(base + ".0"));
    ASSERT_TRUE(SyncWaitQ_WakeUp(&q));
    EXPECT_TRUE(Entries(dir.path()).empty());

    int b = SyncWaitQ_Add(&q);
    EXPECT_TRUE(IsFifo(base + ".1"));
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"q.1"});

    // Generations are written in lower-case hex.
    q.seq = 0xab;
    // Setting seq by hand reaches generation 171 without that many wake-ups; its FIFO must end in
    // .ab, not .171 or .AB.
    int c = SyncWaitQ_Add(&q);
    EXPECT_TRUE(IsFifo(base + ".ab"));

    SyncWaitQ_Destroy(&q);
    EXPECT_FALSE(IsFifo(base + ".ab")) << "destroy removes the current generation's FIFO";
    EXPECT_EQ(q.pathName, nullptr);
    // The queue is already destroyed and Remove would refuse, so the descriptors are closed
    // directly.
    for (int fd : {a, b, c}) {
        close(fd);
    }
}

TEST(SyncWaitQNamed, FailuresAreReported)
{
    TempDir dir;
    SyncWaitQ q;

    // No folder for the FIFO: the waiter gets -1.
    std::string missing = dir.file("absent/q");
    // Init succeeds even without the folder, since a named queue creates nothing until its first
    // waiter.
    ASSERT_TRUE(SyncWaitQ_Init(&q, missing.c_str()));
    EXPECT_EQ(SyncWaitQ_Add(&q), -1);
    SyncWaitQ_Destroy(&q);

    // Something that is not a FIFO where the generation's FIFO belongs.
    std::string base = dir.file("q");
    ASSERT_EQ(mkdir((base + ".0").c_str(), 0700), 0);
    ASSERT_TRUE(SyncWaitQ_Init(&q, base.c_str()));
    int fd = SyncWaitQ_Add(&q);
    // Capturing starts after the add, so the exact comparison sees only what the wake-up prints.
    // Opening a directory for writing fails with EISDIR.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SyncWaitQ_WakeUp(&q));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SyncWaitQWakeUpNamed: open failed, errno = " + std::to_string(EISDIR) + "\n");
    // Add may return a descriptor or -1 here; the test accepts both.
    if (fd >= 0) {
        SyncWaitQ_Remove(&q, fd);
    }
    SyncWaitQ_Destroy(&q);
}

// Lowers the descriptor limit so that the next new descriptor is refused.
static void ExhaustDescriptors()
{
    // dup returns the lowest free number. If 0 to 6 are in use, next is 7, and a limit of 7 allows
    // only 0 to 6; descriptors already open keep working.
    int next = dup(0);
    close(next);
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = next;
    setrlimit(RLIMIT_NOFILE, &lim);
}

static void AddWithoutDescriptors(const char *path)
{
    SyncWaitQ q;
    if (!SyncWaitQ_Init(&q, path)) {
        _exit(1);
    }
    // Lowered only after Init, so that it is Add that meets the limit.
    ExhaustDescriptors();
    SyncWaitQ_Add(&q);
    // Reached only if Add returned; exit status 0 without the message then fails the death test.
    _exit(0);
}

static void InitWithoutDescriptors()
{
    SyncWaitQ q;
    // Lowered before Init, because an anonymous queue needs its pipe from the start.
    ExhaustDescriptors();
    SyncWaitQ_Init(&q, NULL);
    _exit(0);
}

TEST(SyncWaitQDeathTest, RunningOutOfDescriptorsIsFatal)
{
    // Matched as a regular expression against the child's stderr.
    const char *tooMany =
        "SyncWaitQPanicOnFdLimit: Too many file descriptors are in use by the process.\n";
    TempDir dir;
    std::string base = dir.file("q");
    // Without descriptors even the exit path may fail: any death with the message counts.
    EXPECT_DEATH(AddWithoutDescriptors(NULL), tooMany);
    EXPECT_DEATH(AddWithoutDescriptors(base.c_str()), tooMany);
    EXPECT_DEATH(InitWithoutDescriptors(), tooMany);
}
