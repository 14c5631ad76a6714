// A wake-up that runs while a waiter is being added. The test binary's own mkfifo and dup
// stand in for the C library's, so that the wake-up happens at exactly that moment.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "syncWaitQ.h"
#include "testSupport.h"

using ombrix::test::TempDir;

static SyncWaitQ *wakeDuringAdd;
static std::thread waker;

extern "C" int mkfifo(const char *path, mode_t mode)
{
    int rc = mknod(path, S_IFIFO | mode, 0);
    if (wakeDuringAdd != NULL) {
        SyncWaitQ *q = wakeDuringAdd;
        wakeDuringAdd = NULL;
        SyncWaitQ_WakeUp(q);
    }
    return rc;
}

// The wake-up runs on another thread (it takes the queue's mutex, which the waiter may hold
// around the dup); the waiter then duplicates the pipe that the wake-up installed, as if it
// had read the handles only after the wake-up.
extern "C" int dup(int fd)
{
    if (wakeDuringAdd != NULL) {
        SyncWaitQ *q = wakeDuringAdd;
        wakeDuringAdd = NULL;
        uint64 handles = std::atomic_ref<uint64>(q->rwHandles).load();
        waker = std::thread([q] { SyncWaitQ_WakeUp(q); });
        while (std::atomic_ref<uint64>(q->rwHandles).load() == handles) {
            std::this_thread::yield();
        }
        fd = (int)(uint32)std::atomic_ref<uint64>(q->rwHandles).load();
    }
    return syscall(SYS_dup, fd);
}

static bool ReadableNow(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(SyncWaitQRace, NamedWaiterAddedDuringWakeUpIsReadableAtOnce)
{
    TempDir dir;
    std::string base = dir.file("q");
    SyncWaitQ q;
    ASSERT_TRUE(SyncWaitQ_Init(&q, base.c_str()));
    wakeDuringAdd = &q;
    int fd = SyncWaitQ_Add(&q);
    ASSERT_EQ(wakeDuringAdd, nullptr) << "the wake-up did not run";
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ReadableNow(fd));
    EXPECT_EQ(access((base + ".0").c_str(), F_OK), -1) << "stale FIFO left behind";
    SyncWaitQ_Remove(&q, fd);
    SyncWaitQ_Destroy(&q);
}

TEST(SyncWaitQRace, AnonymousWaiterAddedDuringWakeUpIsReadableAtOnce)
{
    SyncWaitQ q;
    ASSERT_TRUE(SyncWaitQ_Init(&q, NULL));
    wakeDuringAdd = &q;
    int fd = SyncWaitQ_Add(&q);
    ASSERT_EQ(wakeDuringAdd, nullptr) << "the wake-up did not run";
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ReadableNow(fd));
    SyncWaitQ_Remove(&q, fd);
    waker.join();
    SyncWaitQ_Destroy(&q);
}
