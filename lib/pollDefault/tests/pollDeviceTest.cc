// Descriptor callbacks: readiness, dispatch order, class tables and their limit.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "pollTestSupport.h"

using namespace polltest;
using Calls = std::vector<std::string>;

namespace {

const PollClassSet kPauseSet = {{2, 0, 0, 0}};
const PollClassSet kMainPauseSet = {{3, 0, 0, 0}};
const int kReadPeriodic = POLL_FLAG_READ | POLL_FLAG_PERIODIC;
const int kWritePeriodic = POLL_FLAG_WRITE | POLL_FLAG_PERIODIC;

// Descriptors that all refer to one open file, closed on destruction.
struct Dups {
    std::vector<int> fds;
    Dups(int fd, int count)
    {
        for (int i = 0; i < count; i++) {
            fds.push_back(dup(fd));
            EXPECT_GE(fds.back(), 0);
        }
    }
    ~Dups()
    {
        for (int fd : fds) {
            close(fd);
        }
    }
};

}  // namespace

TEST_F(PollTest, ReadRunsBeforeWriteOnOneDescriptor)
{
    struct {
        const char *name;
        bool oneRegistration;  // a single registration watching both ways
        bool otherReady;       // another descriptor ready in the same wait
        Calls expected;
    } cases[] = {
        {"two registrations, alone", false, false, {"read", "write"}},
        {"two registrations, among others", false, true, {"read", "write", "other"}},
        {"one registration, alone", true, false, {"both"}},
        {"one registration, among others", true, true, {"both", "other"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Poll_Exit();
        Poll_InitDefault();
        calls_.clear();
        ReadyPair pair;
        Pipe other(true);
        if (c.oneRegistration) {
            AddDevice(Cb("both"), pair.s[0], kReadPeriodic | POLL_FLAG_WRITE);
        } else {
            AddDevice(Cb("write"), pair.s[0], kWritePeriodic);
            AddDevice(Cb("read"), pair.s[0], kReadPeriodic);
        }
        if (c.otherReady) {
            AddDevice(Cb("other"), other.r, kReadPeriodic);
        }
        Turn();
        EXPECT_EQ(calls_, c.expected);
    }
}

TEST_F(PollTest, ReadyDescriptorsRunInTableOrder)
{
    Pipe a(true), b(true), c(true);
    Callback *first = Cb("a");
    AddDevice(first, a.r, kReadPeriodic);
    AddDevice(Cb("b"), b.r, kReadPeriodic);
    AddDevice(Cb("c"), c.r, kReadPeriodic);
    Turn();
    EXPECT_EQ(calls_, (Calls{"a", "b", "c"}));
    EXPECT_EQ(LastWaitFds(), (std::vector<int>{a.r, b.r, c.r}));

    // The last slot moves into the place of a removed one.
    calls_.clear();
    EXPECT_TRUE(RemoveDevice(first, kReadPeriodic));
    Turn();
    EXPECT_EQ(LastWaitFds(), (std::vector<int>{c.r, b.r}));
    EXPECT_EQ(calls_, (Calls{"c", "b"}));
}

TEST_F(PollTest, RemovedDescriptorIsNoLongerWatched)
{
    Pipe a;
    Callback *reader = Cb("reader");
    Callback *writer = Cb("writer");
    AddDevice(reader, a.r, POLL_FLAG_READ);
    AddDevice(writer, a.r, POLL_FLAG_WRITE);
    Turn();
    ASSERT_EQ(waits.back().events, std::vector<short>{POLLIN | POLLOUT});

    EXPECT_TRUE(RemoveDevice(writer, POLL_FLAG_WRITE));
    ASSERT_EQ(write(a.w, "x", 1), 1);
    Turn();
    EXPECT_EQ(waits.back().events, std::vector<short>{POLLIN});
    EXPECT_EQ(calls_, Calls{"reader"});

    // The one-shot reader left with its call: nothing is watched any more.
    waits.clear();
    Turn();
    EXPECT_TRUE(waits.empty());
}

TEST_F(PollTest, RemovingALaterDeviceCallbackOfTheSameWaitPreventsIt)
{
    Pipe a(true), b(true);
    ReadyPair pair;
    Callback *laterFd = Cb("laterFd");
    Callback *writer = Cb("writer");
    Bool removedFd = FALSE, removedWriter = FALSE;
    AddDevice(Cb("first",
                 [&] {
                     removedFd = RemoveDevice(laterFd, kReadPeriodic);
                     removedWriter = RemoveDevice(writer, kWritePeriodic);
                 }),
              pair.s[0], kReadPeriodic);
    AddDevice(writer, pair.s[0], kWritePeriodic);
    AddDevice(laterFd, b.r, kReadPeriodic);
    Turn();
    EXPECT_TRUE(removedFd);
    EXPECT_TRUE(removedWriter);
    EXPECT_EQ(calls_, Calls{"first"});
}

TEST_F(PollTest, HangUpAndErrorsCountAsReady)
{
    struct {
        const char *name;
        std::function<int(Pipe &)> prepare;  // returns the descriptor to watch
        int flags;
    } cases[] = {
        {"reader whose writer closed",
         [](Pipe &p) {
             close(p.w);
             p.w = -1;
             return p.r;
         },
         POLL_FLAG_READ},
        {"writer whose reader closed",
         [](Pipe &p) {
             close(p.r);
             p.r = -1;
             return p.w;
         },
         POLL_FLAG_WRITE},
        {"write registration on a hung-up read end",
         [](Pipe &p) {
             close(p.w);
             p.w = -1;
             return p.r;
         },
         POLL_FLAG_WRITE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Poll_Exit();
        Poll_InitDefault();
        calls_.clear();
        Pipe p;
        int fd = c.prepare(p);
        AddDevice(Cb("ready"), fd, c.flags);
        Turn();
        EXPECT_EQ(calls_, Calls{"ready"});
    }
}

TEST_F(PollTest, DevicesAreWatchedOnlyInTheClassesOfTheirSet)
{
    Pipe a(true);
    AddDevice(Cb("pause"), a.r, kReadPeriodic, kPauseSet);
    Turn(POLL_CLASS_MAIN);
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(calls_.empty());
    Turn(POLL_CLASS_PAUSE);
    EXPECT_EQ(calls_, Calls{"pause"});

    // Classes beyond the fixed ones have no table, yet the registration is kept.
    const PollClassSet high = {{0, 0x100, 0, 0}};
    Callback *unwatched = Cb("unwatched");
    EXPECT_EQ(AddDevice(unwatched, a.r, kReadPeriodic, high), OMBRIX_STATUS_SUCCESS);
    EXPECT_TRUE(RemoveDevice(unwatched, kReadPeriodic, high));
}

TEST_F(PollTest, LaterRegistrationTakesTheSlotOfAnEarlierOne)
{
    Pipe a(true);
    Callback *earlier = Cb("earlier");
    AddDevice(earlier, a.r, kReadPeriodic);
    AddDevice(Cb("later"), a.r, kReadPeriodic);
    Turn();
    EXPECT_EQ(calls_, Calls{"later"});

    // Removing the replaced one leaves the later one watching.
    calls_.clear();
    EXPECT_TRUE(RemoveDevice(earlier, kReadPeriodic));
    Turn();
    EXPECT_EQ(calls_, Calls{"later"});
}

TEST_F(PollTest, ClassTableHoldsFiveHundredTwelveDescriptors)
{
    Pipe a;
    Dups full(a.r, POLL_MAX_FDS);
    Dups more(a.r, 2);
    std::vector<Callback *> readers;
    for (int fd : full.fds) {
        readers.push_back(Cb("r"));
        ASSERT_EQ(AddDevice(readers.back(), fd, POLL_FLAG_READ), OMBRIX_STATUS_SUCCESS);
    }
    Callback *over = Cb("over");
    EXPECT_EQ(AddDevice(over, more.fds[0], POLL_FLAG_READ), OMBRIX_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(warnings, "POLL: reached limit of 512 events in class 0\n");
    EXPECT_FALSE(RemoveDevice(over, POLL_FLAG_READ)) << "a refused registration is not queued";

    // A descriptor already in the table still takes another registration.
    EXPECT_EQ(AddDevice(Cb("w"), full.fds[0], POLL_FLAG_WRITE), OMBRIX_STATUS_SUCCESS);

    // Room again once a descriptor has no registration left.
    EXPECT_TRUE(RemoveDevice(readers[0], POLL_FLAG_READ));
    EXPECT_EQ(AddDevice(Cb("still full"), more.fds[1], POLL_FLAG_READ),
              OMBRIX_STATUS_INSUFFICIENT_RESOURCES)
        << "the write registration keeps the first slot";
    EXPECT_TRUE(RemoveDevice(readers[1], POLL_FLAG_READ));
    EXPECT_EQ(AddDevice(Cb("fits"), more.fds[1], POLL_FLAG_READ), OMBRIX_STATUS_SUCCESS);
}

TEST_F(PollTest, RefusedRegistrationLeavesNoOtherClassWatching)
{
    Pipe a(true);
    Dups full(a.r, POLL_MAX_FDS);
    for (int fd : full.fds) {
        ASSERT_EQ(AddDevice(Cb("p"), fd, POLL_FLAG_READ, kPauseSet), OMBRIX_STATUS_SUCCESS);
    }
    Callback *both = Cb("both");
    EXPECT_EQ(AddDevice(both, a.r, kReadPeriodic, kMainPauseSet),
              OMBRIX_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(warnings, "POLL: reached limit of 512 events in class 1\n");
    EXPECT_FALSE(RemoveDevice(both, kReadPeriodic, kMainPauseSet));
    Turn(POLL_CLASS_MAIN);
    EXPECT_TRUE(waits.empty()) << "class MAIN must not watch the refused descriptor";
    EXPECT_TRUE(calls_.empty());
}

TEST_F(PollTest, EveryReadyCallbackOfAFullTableRunsInOneTurn)
{
    ReadyPair pair;
    Dups fds(pair.s[0], POLL_MAX_FDS);
    for (int fd : fds.fds) {
        ASSERT_EQ(AddDevice(Cb("w"), fd, kWritePeriodic), OMBRIX_STATUS_SUCCESS);
        ASSERT_EQ(AddDevice(Cb("r"), fd, kReadPeriodic), OMBRIX_STATUS_SUCCESS);
    }
    Turn();
    ASSERT_EQ(calls_.size(), 2u * POLL_MAX_FDS);
    for (size_t i = 0; i < calls_.size(); i += 2) {
        ASSERT_EQ(calls_[i], "r") << i;
        ASSERT_EQ(calls_[i + 1], "w") << i;
    }
}

TEST_F(PollTest, InterruptedWaitEndsTheTurn)
{
    Pipe a(true);
    AddDevice(Cb("reader"), a.r, kReadPeriodic);
    waitResult = [](struct pollfd *, nfds_t, int) {
        errno = EINTR;
        return -1;
    };
    Turn();
    EXPECT_TRUE(calls_.empty());
    waitResult = nullptr;
    Turn();
    EXPECT_EQ(calls_, Calls{"reader"});
}

TEST_F(PollTest, TableChangedDuringTheWaitDiscardsItsResults)
{
    Pipe a(true), b(true);
    AddDevice(Cb("a"), a.r, kReadPeriodic);
    Callback *newcomer = Cb("b");
    waitResult = [&](struct pollfd *fds, nfds_t count, int) {
        AddDevice(newcomer, b.r, kReadPeriodic);  // as another thread would
        return poll(fds, count, 0);
    };
    Turn();
    EXPECT_TRUE(calls_.empty());
    waitResult = nullptr;
    Turn();
    EXPECT_EQ(calls_, (Calls{"a", "b"}));
}

TEST_F(PollTest, ClosedRegisteredDescriptorIsFatalWithADump)
{
    EXPECT_DEATH(
        {
            Pipe a(true);
            AddDevice(Cb("reader"), a.r, kReadPeriodic);
            close(a.r);
            Turn();
        },
        "POLL fds [0-9]+: r-\nPOLL class 0\nPOLL func 0x[0-9a-f]+\\(0x[0-9a-f]+\\) flags 0x5 "
        "count 1 onQueue 1 handle [0-9]+ bad\n.*NOT_REACHED");
}

TEST_F(PollTest, BadDescriptorErrorOfTheWaitIsFatalWithADump)
{
    EXPECT_DEATH(
        {
            Pipe a;
            AddDevice(Cb("writer"), a.w, POLL_FLAG_WRITE | POLL_FLAG_TAG);
            waitResult = [](struct pollfd *, nfds_t, int) {
                errno = EBADF;
                return -1;
            };
            Turn();
        },
        "POLL fds [0-9]+: -w\nPOLL class 0\nPOLL func .* flags 0xa count 1 onQueue 1 handle "
        "[0-9]+ good\n.*NOT_REACHED");
}

/*
 * The locked variant.
 */

TEST_F(PollTest, LockedVariantTakesRegistrationsFromOtherThreads)
{
    UseLockedVariant();
    PollDefault_SetClock(NULL);
    PollDefault_SetWait(NULL);
    Pipe wake;
    Bool done = FALSE;
    Callback *reader = Cb("reader", [&] { done = TRUE; });
    int turns = 0;
    AddMainLoop(Cb("turn", [&] { turns++; }), TRUE);

    std::thread other([&] {
        ASSERT_EQ(AddDevice(reader, wake.r, POLL_FLAG_READ), OMBRIX_STATUS_SUCCESS);
        ASSERT_EQ(write(wake.w, "x", 1), 1);
    });
    // Short waits: a registration made during a wait is seen at the next turn.
    Poll_LoopTimeout(TRUE, &done, POLL_CLASS_MAIN, 2000);
    other.join();
    EXPECT_EQ(calls_.back(), "reader");
    EXPECT_GE(turns, 1);
}

TEST_F(PollTest, LockedVariantRunsTheSameDispatch)
{
    UseLockedVariant();
    ReadyPair pair;
    AddDevice(Cb("write"), pair.s[0], kWritePeriodic);
    AddDevice(Cb("read"), pair.s[0], kReadPeriodic);
    AddTimer(Cb("timer"), 0, FALSE);
    AddMainLoop(Cb("main"), FALSE);
    Turn();
    EXPECT_EQ(calls_, (Calls{"main", "timer", "read", "write"}));
}
