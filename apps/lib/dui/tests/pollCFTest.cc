// Poll on the run loop: the registry's edge cases, modes, threads and allocation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pollTestLoop.h"
#include "cfRunLoop.h"
#include "cfSocket.h"
#include "logCapture.h"
#include "pollCF.h"

namespace {

// Both are constant-initialised, so operator new can use them even while other static objects are
// being constructed.
std::atomic<bool> countAllocations{false};
std::atomic<size_t> allocations{0};

}  // namespace

// Every form of new and delete goes through malloc, counting while asked to.
static void *CountedAlloc(size_t size)
{
    // Counting is off except in the one test that measures it, which keeps the test framework's
    // own allocations out.
    if (countAllocations.load(std::memory_order_relaxed)) {
        allocations++;
    }
    // malloc(0) may return null, which the callers would take for a failure, so an empty request
    // asks for one byte.
    return malloc(size == 0 ? 1 : size);
}

void *operator new(size_t size)
{
    void *p = CountedAlloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void *operator new[](size_t size)
{
    // Goes through the single-object form, so an array is counted once and failure throws in the
    // same way.
    return operator new(size);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    // Failure is reported as null here, with no exception, as the nothrow form promises.
    return CountedAlloc(size);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return CountedAlloc(size);
}

void operator delete(void *p) noexcept
{
    // Matches the malloc above. The new and delete forms have to be replaced together, or memory
    // from one allocator would be given back to another.
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

namespace {

const PollClassSet kMain = {{1, 0, 0, 0}};
// How long a test waits for what it expects of the loop: a bound on time, not on passes, as a
// pass that finds a source always ready returns at once.
const double kWaitSeconds = 60;

// A callback that counts its calls and then runs its action.
struct Probe {
    // Registered by address, usually from a test's stack, so a probe must have fired or been
    // removed before it goes out of scope if the loop is to run again.
    int calls = 0;
    std::function<void()> action;
    static void Run(void *data)
    {
        auto *p = static_cast<Probe *>(data);
        // Counted before the action runs, so an action sees its own call included: calls is 1
        // during the first.
        p->calls++;
        // Calling an empty std::function would throw, and a probe without an action is meant to
        // count only.
        if (p->action) {
            p->action();
        }
    }
};

struct SocketPair {
    int fd[2];
    // A constructor cannot use the ASSERT macros, which return from the function, hence EXPECT.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

bool IsOpen(int fd)
{
    // Reading the descriptor's flags changes nothing and fails once the descriptor is closed.
    return fcntl(fd, F_GETFD) != -1;
}

class PollCFTest : public testing::Test {
protected:
    // The program's shared loop goes down while this one is installed, and comes back at the
    // next fixture that takes it.
    ombrix::test::OwnPollLoop noDefaultLoop_{false};
    // The application's event source keeps the loop's modes from being empty.
    void SetUp() override
    {
        PollCF_Install();
        CFRunLoopSourceContext none = {};
        // The context is all zero, so the source has nothing to perform and is there only for its
        // presence. CFRunLoopRunInMode returns at once from a mode without sources or timers, and
        // RunUntil would then spin instead of waiting. Adding it to the common modes also covers a
        // mode that a test makes common later.
        eventSource_ = CFRunLoopSourceCreate(NULL, 0, &none);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), eventSource_, kCFRunLoopCommonModes);
    }
    void TearDown() override
    {
        Poll_Exit();
        CFRunLoopSourceInvalidate(eventSource_);
        CFRelease(eventSource_);
    }
    CFRunLoopSourceRef eventSource_ = NULL;

    // One pass of the loop in the mode, without waiting.
    static void Pass(CFRunLoopMode mode = kCFRunLoopDefaultMode)
    {
        // With a time limit of 0 the loop handles what is ready and returns.
        CFRunLoopRunInMode(mode, 0, FALSE);
    }
    // Runs passes (waiting for timers and descriptors) until done holds.
    static bool RunUntil(const std::function<bool()> &done,
                         CFRunLoopMode mode = kCFRunLoopDefaultMode)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kWaitSeconds;
        while (!done() && CFAbsoluteTimeGetCurrent() < deadline) {
            // Returns as soon as one source has been handled, so done is asked again promptly;
            // otherwise after at most about 50 ms of waiting.
            CFRunLoopRunInMode(mode, 0.05, TRUE);
        }
        return done();
    }
    // The meaning of info depends on the type: a descriptor for POLL_DEVICE, a delay in
    // microseconds for POLL_REALTIME.
    static OmbrixStatus Add(Probe *p, int flags, PollEventType type, int info = 0)
    {
        return Poll_Callback(kMain, flags, Probe::Run, p, type, info, NULL);
    }
    // Removal names the function, data, flags and type but no descriptor, so two device
    // registrations that differ only there look the same to it.
    static Bool Remove(Probe *p, int flags, PollEventType type)
    {
        return Poll_CallbackRemove(kMain, flags, Probe::Run, p, type);
    }
    // The socket the descriptor's registrations share (a new reference), or NULL.
    static CFSocketRef SocketOf(int fd)
    {
        // For a descriptor that already has a CFSocket, Core Foundation returns that same object
        // and ignores the arguments given here. A context with info set therefore belongs to
        // Poll's registration, while a null info marks a socket created by this very call.
        CFSocketRef s = CFSocketCreateWithNative(NULL, fd, 0, NULL, NULL);
        CFSocketContext context;
        CFSocketGetContext(s, &context);
        if (context.info == NULL) {
            CFSocketInvalidate(s);  // made here: nothing was registered
            CFRelease(s);
            return NULL;
        }
        return s;
    }
};

double Now()
{
    return CFAbsoluteTimeGetCurrent();
}

// The cases share one fixture and one installed Poll, so each has to end with its own
// registrations fired or removed; the probes live on the lambda's stack. A failed ASSERT leaves
// only the lambda it is in, and the next case still runs.
TEST_F(PollCFTest, EdgeCases)
{
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a one-shot timer of delay 0 fires once, on the next pass",
         [] {
             Probe p;
             Add(&p, 0, POLL_REALTIME, 0);
             // Even a delay of 0 waits for the loop: registering does not call back directly.
             EXPECT_EQ(p.calls, 0);
             Pass();
             EXPECT_EQ(p.calls, 1);
             for (int i = 0; i < 5; i++) {
                 Pass();
             }
             EXPECT_EQ(p.calls, 1);
             EXPECT_FALSE(Remove(&p, 0, POLL_REALTIME)) << "gone once it ran";
         }},
        {"a periodic timer of delay 0 fires about every millisecond",
         [] {
             Probe p;
             double first = 0;
             // The time is taken in the first call, not at registration, so that the wait before
             // it does not count as an interval.
             p.action = [&] {
                 if (p.calls == 1) {
                     first = Now();
                 }
             };
             Add(&p, POLL_FLAG_PERIODIC, POLL_REALTIME, 0);
             ASSERT_TRUE(RunUntil([&] { return p.calls >= 6; }));
             // Five intervals of 1 ms, less the lateness of the first call (under one interval).
             EXPECT_GE(Now() - first, 0.0039) << "the interval is clamped to 1 ms";
             EXPECT_TRUE(Remove(&p, POLL_FLAG_PERIODIC, POLL_REALTIME));
         }},
        {"a periodic timer of 1 s first fires after a second, then every second",
         [] {
             Probe p;
             std::vector<double> times;
             p.action = [&] { times.push_back(Now()); };
             double start = Now();
             // The delay is in microseconds, so 1000000 is one second.
             Add(&p, POLL_FLAG_PERIODIC, POLL_REALTIME, 1000000);
             ASSERT_TRUE(RunUntil([&] { return p.calls >= 2; }));
             EXPECT_GE(times[0] - start, 0.999);
             // Measured from the registration, not from the first call, so a late first firing
             // does not shorten the expected time. Both bounds allow 1 ms of slack.
             EXPECT_GE(times[1] - start, 1.999);
             EXPECT_TRUE(Remove(&p, POLL_FLAG_PERIODIC, POLL_REALTIME));
         }},
        {"a one-shot that registers itself again is registered afresh",
         [] {
             Probe p;
             // Registers again from inside its own callback. The new registration must wait for
             // the next pass, which is why three passes give exactly three calls and not more.
             p.action = [&] { Add(&p, 0, POLL_MAIN_LOOP); };
             Add(&p, 0, POLL_MAIN_LOOP);
             for (int i = 0; i < 3; i++) {
                 Pass();
             }
             EXPECT_EQ(p.calls, 3);
             // The third call left one registration behind: the first removal finds it and the
             // second finds nothing.
             EXPECT_TRUE(Remove(&p, 0, POLL_MAIN_LOOP));
             EXPECT_FALSE(Remove(&p, 0, POLL_MAIN_LOOP));
         }},
        {"read and write on one descriptor share an entry and a socket; removing read keeps "
         "write; the descriptor stays open",
         [] {
             SocketPair pair;
             Probe reader, writer;
             // The byte is never read, so the descriptor stays readable and a periodic reader is
             // called again and again.
             ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
             Add(&reader, POLL_FLAG_PERIODIC | POLL_FLAG_READ, POLL_DEVICE, pair.fd[0]);
             CFSocketRef socket = SocketOf(pair.fd[0]);
             ASSERT_NE(socket, nullptr);
             CFSocketContext before;
             CFSocketGetContext(socket, &before);
             Add(&writer, POLL_FLAG_PERIODIC | POLL_FLAG_WRITE, POLL_DEVICE, pair.fd[0]);
             CFSocketContext after;
             CFSocketGetContext(socket, &after);
             // The info pointer is the same before and after the writer joins, so the second
             // direction was added to the existing entry.
             EXPECT_EQ(before.info, after.info) << "one entry";
             CFSocketRef again = SocketOf(pair.fd[0]);
             EXPECT_EQ(again, socket) << "one socket";
             CFRelease(again);
             ASSERT_TRUE(RunUntil([&] { return reader.calls > 0 && writer.calls > 0; }));

             EXPECT_TRUE(Remove(&reader, POLL_FLAG_PERIODIC | POLL_FLAG_READ, POLL_DEVICE));
             EXPECT_TRUE(CFSocketIsValid(socket));
             int readerCalls = reader.calls, writerCalls = writer.calls;
             // Three further writer calls show that the loop kept serving the descriptor, while
             // the reader's count stands still although the byte is still waiting.
             ASSERT_TRUE(RunUntil([&] { return writer.calls > writerCalls + 2; }));
             EXPECT_EQ(reader.calls, readerCalls);

             EXPECT_TRUE(Remove(&writer, POLL_FLAG_PERIODIC | POLL_FLAG_WRITE, POLL_DEVICE));
             // Removing the last direction invalidates the shared socket. The reference held since
             // SocketOf keeps the object alive, so its state can still be asked for.
             EXPECT_FALSE(CFSocketIsValid(socket));
             EXPECT_TRUE(IsOpen(pair.fd[0]));
             CFRelease(socket);
         }},
        {"a device with neither read nor write is read; removal with the same flags finds it",
         [] {
             SocketPair pair;
             Probe p;
             ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
             // Flags of 0 also mean one-shot: the registration is used up by its first call.
             Add(&p, 0, POLL_DEVICE, pair.fd[0]);
             ASSERT_TRUE(RunUntil([&] { return p.calls == 1; }));
             // Registered once more so that the removal has something to find; no pass runs in
             // between, so it cannot have fired.
             Add(&p, 0, POLL_DEVICE, pair.fd[0]);
             EXPECT_TRUE(Remove(&p, 0, POLL_DEVICE));
             EXPECT_TRUE(IsOpen(pair.fd[0]));
         }},
        {"a second registration of a direction replaces the first",
         [] {
             SocketPair pair;
             Probe first, second;
             ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
             Add(&first, POLL_FLAG_PERIODIC | POLL_FLAG_READ, POLL_DEVICE, pair.fd[0]);
             // Same descriptor and direction but another probe. It takes the slot before any pass
             // has run, so the first probe is not called at all.
             Add(&second, POLL_FLAG_PERIODIC | POLL_FLAG_READ, POLL_DEVICE, pair.fd[0]);
             ASSERT_TRUE(RunUntil([&] { return second.calls > 2; }));
             EXPECT_EQ(first.calls, 0);
             // The replaced registration is gone for removal as well, not merely silent.
             EXPECT_FALSE(Remove(&first, POLL_FLAG_PERIODIC | POLL_FLAG_READ, POLL_DEVICE));
             EXPECT_TRUE(Remove(&second, POLL_FLAG_PERIODIC | POLL_FLAG_READ, POLL_DEVICE));
         }},
        {"identical registrations are removed newest first, one per call",
         [] {
             SocketPair older, newer;
             Probe p;
             // Only the older pair has something to read, so a call after the first removal can
             // come only from the older registration.
             ASSERT_EQ(write(older.fd[1], "x", 1), 1);
             Add(&p, POLL_FLAG_PERIODIC, POLL_DEVICE, older.fd[0]);
             Add(&p, POLL_FLAG_PERIODIC, POLL_DEVICE, newer.fd[0]);
             // Both registrations match; the checks below show that the one on the newer
             // descriptor went.
             EXPECT_TRUE(Remove(&p, POLL_FLAG_PERIODIC, POLL_DEVICE));
             CFSocketRef oldSocket = SocketOf(older.fd[0]);
             EXPECT_NE(oldSocket, nullptr) << "the older registration stays";
             EXPECT_EQ(SocketOf(newer.fd[0]), nullptr);
             ASSERT_TRUE(RunUntil([&] { return p.calls > 0; }));
             EXPECT_TRUE(Remove(&p, POLL_FLAG_PERIODIC, POLL_DEVICE));
             EXPECT_FALSE(Remove(&p, POLL_FLAG_PERIODIC, POLL_DEVICE));
             CFRelease(oldSocket);
         }},
        {"removal with flags that differ in one bit finds nothing",
         [] {
             Probe p;
             Add(&p, POLL_FLAG_PERIODIC | POLL_FLAG_TAG, POLL_MAIN_LOOP);
             // Two near misses, one without the tag flag and one with another event type. The
             // exact removal at the end succeeds, so neither of them took the entry away.
             EXPECT_FALSE(Remove(&p, POLL_FLAG_PERIODIC, POLL_MAIN_LOOP));
             EXPECT_FALSE(Poll_CallbackRemove(kMain, POLL_FLAG_PERIODIC | POLL_FLAG_TAG, Probe::Run,
                                              &p, POLL_REALTIME));
             EXPECT_TRUE(Remove(&p, POLL_FLAG_PERIODIC | POLL_FLAG_TAG, POLL_MAIN_LOOP));
         }},
        {"an exception from a callback is logged and the next callback runs",
         [] {
             ombrix::test::LogCapture log;
             Probe throwsStd, throwsOther, after;
             throwsStd.action = [] { throw std::runtime_error("disk on fire"); };
             // An int carries no what() text, so it exercises the general handler, while the
             // runtime_error has its text logged.
             throwsOther.action = [] { throw 42; };
             Add(&after, 0, POLL_MAIN_LOOP);
             Add(&throwsOther, 0, POLL_MAIN_LOOP);
             Add(&throwsStd, 0, POLL_MAIN_LOOP);
             // The three are due in the same pass, so a count of 1 for the plain probe shows that
             // neither exception ended it.
             Pass();
             EXPECT_EQ(after.calls, 1);
             EXPECT_TRUE(
                 log.contains("PollCFHandleCallback: Error: Unhandled exception disk on fire.\n"));
             EXPECT_TRUE(log.contains("PollCFHandleCallback: Error: unhandled exception\n"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST_F(PollCFTest, FiresInANestedRunOfAPrivateModeWhileDefaultModeTimersWait)
{
    CFRunLoopMode privateMode = CFSTR("DUITestModalMode");
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    // Makes the mode a common one, so what is attached to the common modes, such as the fixture's
    // event source, is served in it too.
    CFRunLoopAddCommonMode(rl, privateMode);
    struct Fired {
        int calls = 0;
        static void Count(CFRunLoopTimerRef, void *info) { static_cast<Fired *>(info)->calls++; }
    } defaultOnly;
    CFRunLoopTimerContext context = {0, &defaultOnly, NULL, NULL, NULL};
    // Due at once and without an interval, so it fires a single time. Only the mode it is added to
    // can hold it back.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(NULL, Now(), 0, 0, 0, Fired::Count, &context);

    Probe poll;
    Probe modal;
    modal.action = [&] {
        // Inside a default-mode callback, as a modal panel runs its own loop.
        CFRunLoopAddTimer(rl, timer, kCFRunLoopDefaultMode);
        // Registered while another callback is still running, and then served by a loop nested
        // inside that callback.
        Add(&poll, 0, POLL_REALTIME, 0);
        EXPECT_TRUE(RunUntil([&] { return poll.calls == 1; }, privateMode));
        // The timer has been due since before the nested run, but it belongs to the default mode
        // only, so it has to wait.
        EXPECT_EQ(defaultOnly.calls, 0);
    };
    Add(&modal, 0, POLL_MAIN_LOOP);
    Pass();
    ASSERT_EQ(modal.calls, 1);
    EXPECT_EQ(poll.calls, 1);
    // Back at the outer level, a pass in the default mode delivers the timer that was held back.
    Pass();
    EXPECT_EQ(defaultOnly.calls, 1);
    CFRelease(timer);
}

TEST_F(PollCFTest, OtherThreadsRegisterAndRemoveWhileCallbacksRunOnTheLoopThread)
{
    const std::thread::id loopThread = std::this_thread::get_id();
    std::atomic<int> fired{0};
    std::atomic<bool> wrongThread{false};
    // The callbacks are lambdas without captures, as Poll takes a plain function pointer, so what
    // they need travels through the data pointer.
    struct Ctx {
        std::atomic<int> *fired;
        std::atomic<bool> *wrongThread;
        std::thread::id loopThread;
    } ctx{&fired, &wrongThread, loopThread};
    PollerFunction count = [](void *data) {
        auto *c = static_cast<Ctx *>(data);
        if (std::this_thread::get_id() != c->loopThread) {
            *c->wrongThread = true;
        }
        (*c->fired)++;
    };
    // Due at once and always ready: removed while the loop may be calling them out.
    PollerFunction tick = [](void *data) {
        auto *c = static_cast<Ctx *>(data);
        if (std::this_thread::get_id() != c->loopThread) {
            *c->wrongThread = true;
        }
    };
    // The byte is left unread, so the device registrations are ready the moment they are made.
    SocketPair readable;
    ASSERT_EQ(write(readable.fd[1], "x", 1), 1);
    const int kTimers = 200;
    std::thread worker([&] {
        for (int i = 0; i < kTimers; i++) {
            // One-shot timers that are not removed: together they supply the 200 calls the loop
            // waits for. The main-loop callback below uses the same function and may add more,
            // hence the comparison with >=.
            Poll_Callback(kMain, 0, count, &ctx, POLL_REALTIME, 0, NULL);
            Poll_Callback(kMain, POLL_FLAG_PERIODIC, count, &ctx, POLL_MAIN_LOOP, 0, NULL);
            Poll_CallbackRemove(kMain, POLL_FLAG_PERIODIC, count, &ctx, POLL_MAIN_LOOP);
            Poll_Callback(kMain, POLL_FLAG_PERIODIC, tick, &ctx, POLL_REALTIME, 0, NULL);
            Poll_Callback(kMain, POLL_FLAG_PERIODIC | POLL_FLAG_READ, tick, &ctx, POLL_DEVICE,
                          readable.fd[0], NULL);
            // Gives the loop thread a chance to be in the middle of calling these two when they
            // are removed.
            std::this_thread::yield();
            // A periodic registration stays until it is removed, however often it has fired, so
            // the removal must find it.
            EXPECT_TRUE(Poll_CallbackRemove(kMain, POLL_FLAG_PERIODIC, tick, &ctx, POLL_REALTIME));
            EXPECT_TRUE(Poll_CallbackRemove(kMain, POLL_FLAG_PERIODIC | POLL_FLAG_READ, tick, &ctx,
                                            POLL_DEVICE));
        }
    });
    // An EXPECT, so that the join below is reached even after a timeout; destroying a thread that
    // is still joinable would end the process.
    EXPECT_TRUE(RunUntil([&] { return fired.load() >= kTimers; }));
    worker.join();
    EXPECT_FALSE(wrongThread.load());
}

TEST_F(PollCFTest, SteadyStateRegistrationAllocatesNothing)
{
    SocketPair pair;
    Probe p;
    // Covers a timer, a main-loop callback and both directions of one descriptor, and removes all
    // of them again, so each round starts from the same state.
    auto cycle = [&] {
        Add(&p, 0, POLL_REALTIME, 1000);
        Add(&p, POLL_FLAG_PERIODIC, POLL_MAIN_LOOP);
        Add(&p, POLL_FLAG_READ, POLL_DEVICE, pair.fd[0]);
        Add(&p, POLL_FLAG_WRITE, POLL_DEVICE, pair.fd[0]);
        Remove(&p, POLL_FLAG_WRITE, POLL_DEVICE);
        Remove(&p, POLL_FLAG_READ, POLL_DEVICE);
        Remove(&p, POLL_FLAG_PERIODIC, POLL_MAIN_LOOP);
        Remove(&p, 0, POLL_REALTIME);
    };
    // The first rounds may allocate as storage grows to the size a round needs; only what follows
    // has to do without.
    for (int i = 0; i < 3; i++) {
        cycle();
    }
    allocations = 0;
    countAllocations = true;
    for (int i = 0; i < 100; i++) {
        cycle();
    }
    // Switched off before the checks, since the test framework may allocate too. Only operator new
    // is counted, not direct calls of malloc.
    countAllocations = false;
    EXPECT_EQ(allocations.load(), 0u);
    // The loop does not run in this test, so the 1 ms timer and the other registrations have no
    // chance to fire.
    EXPECT_EQ(p.calls, 0);
}

TEST_F(PollCFTest, ExitRemovesEveryRegistrationAndLeavesDescriptorsOpen)
{
    SocketPair pair;
    Probe p;
    Add(&p, POLL_FLAG_PERIODIC, POLL_DEVICE, pair.fd[0]);
    Add(&p, POLL_FLAG_PERIODIC, POLL_MAIN_LOOP);
    // Both registrations are still in place here, and the probe is on the stack, so exit has to
    // drop them itself.
    Poll_Exit();
    EXPECT_TRUE(IsOpen(pair.fd[0]));
    EXPECT_EQ(SocketOf(pair.fd[0]), nullptr);
    // Installed again so that a pass could call the old registrations if they had survived, and so
    // that TearDown has an implementation to shut down.
    PollCF_Install();
    Pass();
    EXPECT_EQ(p.calls, 0);
}

using PollCFDeathTest = PollCFTest;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why the fixture
// gets a second name.
TEST_F(PollCFDeathTest, ProgrammingErrorsEndTheProcess)
{
    const struct {
        const char *name;
        std::function<void()> run;
        // A regular expression, looked for in what the dying process writes to its standard error.
        const char *report;
    } cases[] = {
        {"a negative delay",
         [] { Poll_Callback(kMain, 0, Probe::Run, NULL, POLL_REALTIME, -1, NULL); },
         "ASSERT .*pollCF"},
        {"an unknown kind", [] { Poll_Callback(kMain, 0, Probe::Run, NULL, POLL_VTIME, 0, NULL); },
         "NOT_IMPLEMENTED .*pollCF"},
        {"running the loop through Poll", [] { Poll_Loop(FALSE, NULL, POLL_CLASS_MAIN); },
         "NOT_IMPLEMENTED .*pollCF"},
        {"registration before the implementation is installed",
         [] {
             // Happens in the child process only, so the fixture's own Poll stays installed. The
             // register function is then called directly, as there is no implementation behind
             // Poll any more.
             Poll_Exit();
             PollCF_CallbackRegister(kMain, 0, Probe::Run, NULL, POLL_MAIN_LOOP, 0, NULL);
         },
         "ASSERT .*pollCF"},
    };
    // In this style the child starts the test program afresh instead of continuing from a bare
    // fork, which does not go well with threads that already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), c.report);
    }
}

}  // namespace
