// Timers, observers, descriptor sockets, common modes and performs from other threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "coreFoundation.h"

namespace {

// Keeps the loop's modes from being empty, as an application's event source does.
struct KeepAlive {
    CFRunLoopSourceRef source;
    // The empty context has no perform function, and the source is never signalled: it only counts
    // as a member of the common modes, so a run there waits or times out instead of finishing at
    // once.
    KeepAlive()
    {
        CFRunLoopSourceContext none = {};
        source = CFRunLoopSourceCreate(NULL, 0, &none);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    }
    ~KeepAlive()
    {
        // Invalidating takes the source out of the loop, which outlives the test on this thread;
        // the release then drops the reference from the create.
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
};

// A limit of 0 seconds lets the loop handle what is ready in the mode and return without waiting.
void Pass(CFRunLoopMode mode = kCFRunLoopDefaultMode)
{
    CFRunLoopRunInMode(mode, 0, FALSE);
}

// info must point to a live int by the time a timer fires. The recycling test passes plain numbers
// or nothing instead, which works because its timers are never added to a loop.
void CountTimer(CFRunLoopTimerRef, void *info)
{
    ++*static_cast<int *>(info);
}

// An interval of 0 makes a one-shot, a positive one a repeating timer. The context has no retain
// or release, so count is only borrowed and must outlive the timer's stay in the loop; the caller
// releases the timer.
CFRunLoopTimerRef MakeTimer(int *count, double delay, double interval)
{
    CFRunLoopTimerContext ctx = {0, count, NULL, NULL, NULL};
    return CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent() + delay, interval, 0, 0,
                                CountTimer, &ctx);
}

TEST(CFRunLoopTimer, FiresInTheModesItWasAddedTo)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopMode privateMode = CFSTR("cfTestPrivateMode");
    const struct {
        const char *name;
        CFRunLoopMode added;
        bool addPrivateToCommon;
        int firesInPrivate;
    } cases[] = {
        {"default mode: waits in a private mode", kCFRunLoopDefaultMode, false, 0},
        {"common modes without the private mode", kCFRunLoopCommonModes, false, 0},
        {"common modes with the private mode", kCFRunLoopCommonModes, true, 1},
        {"the private mode itself", privateMode, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.addPrivateToCommon) {
            // Nothing takes the mode out of the common set again, so this case has to come after
            // the one that expects the private mode to be left out.
            CFRunLoopAddCommonMode(rl, privateMode);
        }
        int count = 0;
        CFRunLoopTimerRef timer = MakeTimer(&count, 0, 0);
        CFRunLoopAddTimer(rl, timer, c.added);
        Pass(privateMode);
        EXPECT_EQ(count, c.firesInPrivate);
        // In the first two cases the timer has not fired and is still in the loop, holding a
        // pointer to this round's count.
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    }
}

TEST(CFRunLoopTimer, OneShotEndsRepeatingGoesOn)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    int once = 0, repeating = 0;
    CFRunLoopTimerRef oneShot = MakeTimer(&once, 0, 0);
    CFRunLoopTimerRef periodic = MakeTimer(&repeating, 0, 0.001);
    CFRunLoopAddTimer(rl, oneShot, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(rl, periodic, kCFRunLoopDefaultMode);
    // Each run lasts about 0.01 s at most, so the bound on the rounds makes a timer that stops
    // repeating fail the test after some 1000 s rather than hang it.
    for (int i = 0; i < 100000 && repeating < 3; i++) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, FALSE);
    }
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(oneShot));
    EXPECT_FALSE(CFRunLoopContainsTimer(rl, oneShot, kCFRunLoopDefaultMode));
    EXPECT_GE(repeating, 3);
    EXPECT_TRUE(CFRunLoopTimerIsValid(periodic));
    // The date has moved on with the firings; the second of slack covers a timer that came due
    // since the last run.
    EXPECT_GT(CFRunLoopTimerGetNextFireDate(periodic), CFAbsoluteTimeGetCurrent() - 1);

    // Moving the fire date a day on keeps it from firing on the next pass.
    CFRunLoopTimerSetNextFireDate(periodic, CFAbsoluteTimeGetCurrent() + 86400);
    int before = repeating;
    Pass();
    EXPECT_EQ(repeating, before);
    // Removal, unlike invalidation, leaves the timer valid, but the loop no longer reaches it or
    // the local counter it points to.
    CFRunLoopRemoveTimer(rl, periodic, kCFRunLoopDefaultMode);
    EXPECT_FALSE(CFRunLoopContainsTimer(rl, periodic, kCFRunLoopDefaultMode));
    CFRelease(oneShot);
    CFRelease(periodic);
}

// A one-shot's info goes once, after its call-out, whether the call-out invalidated the timer
// itself or left that to the loop; the timer is valid while its call-out runs until then.
struct InfoUse {
    int retains = 0;
    int releases = 0;
    int fires = 0;
    bool invalidateInCallout = false;
    bool validInCallout = false;
    // Starts at -1 so that a call-out that never ran can't pass for one that saw no release.
    int releasesInCallout = -1;
};

TEST(CFRunLoopTimer, AOneShotsInfoGoesOnceAfterItsCallOut)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    for (bool invalidate : {false, true}) {
        SCOPED_TRACE(invalidate ? "invalidated in its call-out" : "left to the loop");
        InfoUse use;
        use.invalidateInCallout = invalidate;
        // The timer calls retain once on creation and release once at its end, so both counts
        // should finish at 1.
        CFRunLoopTimerContext ctx = {
            0, &use,
            [](const void *info) {
                static_cast<InfoUse *>(const_cast<void *>(info))->retains++;
                return info;
            },
            [](const void *info) { static_cast<InfoUse *>(const_cast<void *>(info))->releases++; },
            NULL};
        CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
            NULL, CFAbsoluteTimeGetCurrent(), 0, 0, 0,
            [](CFRunLoopTimerRef t, void *info) {
                auto *u = static_cast<InfoUse *>(info);
                u->fires++;
                // Read before the invalidation below, which would make it false.
                u->validInCallout = CFRunLoopTimerIsValid(t);
                if (u->invalidateInCallout) {
                    CFRunLoopTimerInvalidate(t);
                }
                // Read last, so in the second round it shows that invalidating a timer inside its
                // own call-out leaves info held until the call-out returns.
                u->releasesInCallout = u->releases;
            },
            &ctx);
        CFRunLoopAddTimer(rl, timer, kCFRunLoopCommonModes);
        Pass();
        Pass();
        EXPECT_EQ(1, use.fires);
        EXPECT_TRUE(use.validInCallout);
        EXPECT_EQ(0, use.releasesInCallout);
        EXPECT_EQ(use.retains, use.releases);
        EXPECT_EQ(1, use.releases);
        EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
        EXPECT_FALSE(CFRunLoopContainsTimer(rl, timer, kCFRunLoopDefaultMode));
        CFRelease(timer);
    }
}

// One-shots due in one pass fire in the order of their dates, not of their adding; each is
// invalid and out of the loop once its call-out returned, before the next one's call-out, and
// a run nested in a later call-out does not fire an earlier one again.
TEST(CFRunLoopTimer, OneShotsOfOnePassAreGoneOneByOne)
{
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    // No KeepAlive here: the mode is the test's own and holds just these four timers, which is
    // what lets the last run below report it empty.
    CFRunLoopMode mode = CFSTR("cfTestOneShotsMode");
    const int kTimers = 4;
    // Inside this test the struct's name hides the Pass function, so the loop is run by its full
    // call.
    struct Pass {
        CFRunLoopTimerRef timers[kTimers] = {};
        std::vector<int> order;
        int releases[kTimers] = {};
        bool earlierGone = true;
        CFRunLoopRunResult nested = 0;
    } pass;
    struct Info {
        Pass *pass;
        int index;
    } infos[kTimers];
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    for (int i = 0; i < kTimers; i++) {
        infos[i] = {&pass, i};
        CFRunLoopTimerContext ctx = {
            0, &infos[i], NULL,
            [](const void *info) {
                const Info *in = static_cast<const Info *>(info);
                in->pass->releases[in->index]++;
            },
            NULL};
        // Added latest first: the dates put them back in order.
        pass.timers[i] = CFRunLoopTimerCreate(
            NULL, now - 10 + i, 0, 0, 0,
            [](CFRunLoopTimerRef, void *info) {
                Info *in = static_cast<Info *>(info);
                Pass *p = in->pass;
                // Recorded first, so the list ends with the running timer itself, which the check
                // below skips.
                p->order.push_back(in->index);
                for (int before : p->order) {
                    CFRunLoopTimerRef t = p->timers[before];
                    // An earlier timer counts as gone only if it is invalid, out of the mode and
                    // its info was released exactly once.
                    if (before != in->index &&
                        (CFRunLoopTimerIsValid(t) ||
                         CFRunLoopContainsTimer(CFRunLoopGetCurrent(), t,
                                                CFSTR("cfTestOneShotsMode")) ||
                         p->releases[before] != 1)) {
                        p->earlierGone = false;
                    }
                }
                if (in->index == 2) {
                    // Timers 0 and 1 are over by now; were one fired again in here, its index
                    // would stand twice in the order.
                    p->nested = CFRunLoopRunInMode(CFSTR("cfTestOneShotsMode"), 0, FALSE);
                }
            },
            &ctx);
    }
    for (int i = kTimers - 1; i >= 0; i--) {
        CFRunLoopAddTimer(rl, pass.timers[i], mode);
    }
    CFRunLoopRunInMode(mode, 0, FALSE);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), pass.order);
    EXPECT_TRUE(pass.earlierGone);
    // The nested run still had the last timer due and the running one in its mode.
    EXPECT_EQ(kCFRunLoopRunTimedOut, pass.nested);
    for (int i = 0; i < kTimers; i++) {
        EXPECT_EQ(1, pass.releases[i]) << i;
        EXPECT_FALSE(CFRunLoopTimerIsValid(pass.timers[i]));
        CFRelease(pass.timers[i]);
    }
    // With no timer left in it the mode is empty, so the run finishes instead of timing out.
    EXPECT_EQ(kCFRunLoopRunFinished, CFRunLoopRunInMode(mode, 0, FALSE));
}

// Another thread's invalidations race the loop's own of the one-shots it fires: each timer
// fires at most once and its info goes exactly once, with no call-out after it went.
TEST(CFRunLoopTimer, OneShotsInvalidatedFromAnotherThreadWhileTheyFire)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    const int kTimers = 2000;
    struct Counts {
        std::atomic<int> fires{0};
        std::atomic<int> releases{0};
        std::atomic<bool> firedAfterRelease{false};
    };
    // Sized once and never resized, since each timer keeps a pointer to its own element.
    std::vector<Counts> counts(kTimers);
    std::vector<CFRunLoopTimerRef> timers;
    for (int i = 0; i < kTimers; i++) {
        CFRunLoopTimerContext ctx = {
            0, &counts[i], NULL,
            [](const void *info) {
                static_cast<Counts *>(const_cast<void *>(info))->releases++;
            },
            NULL};
        timers.push_back(CFRunLoopTimerCreate(
            NULL, CFAbsoluteTimeGetCurrent(), 0, 0, 0,
            [](CFRunLoopTimerRef, void *info) {
                Counts *c = static_cast<Counts *>(info);
                // Looked at before the firing is counted: a release seen here means that the
                // call-out got info that was already let go.
                if (c->releases.load() != 0) {
                    c->firedAfterRelease = true;
                }
                c->fires++;
            },
            &ctx));
        CFRunLoopAddTimer(rl, timers.back(), kCFRunLoopDefaultMode);
    }
    std::atomic<bool> go{false};
    std::thread invalidator([&] {
        while (!go.load()) {
        }
        // Runs from the last timer to the first, while the loop fires the earliest dates first, so
        // that the two meet somewhere in the middle.
        for (int i = kTimers - 1; i >= 0; i--) {
            CFRunLoopTimerInvalidate(timers[i]);
        }
    });
    go = true;
    Pass();
    invalidator.join();
    Pass();
    for (int i = 0; i < kTimers; i++) {
        // Zero firings are right too, for a timer invalidated before the loop got to it; the
        // release must come in both cases.
        EXPECT_LE(counts[i].fires.load(), 1) << i;
        EXPECT_EQ(1, counts[i].releases.load()) << i;
        EXPECT_FALSE(counts[i].firedAfterRelease.load()) << i;
        EXPECT_FALSE(CFRunLoopContainsTimer(rl, timers[i], kCFRunLoopDefaultMode)) << i;
        CFRelease(timers[i]);
    }
}

// The loop's objects are recycled per thread: ones made on one thread and let go on another,
// by threads that end, come back whole.
TEST(CFRunLoopTimer, TimersMadeAndFreedOnDifferentThreadsAreRecycledWhole)
{
    const int kRounds = 4;
    const int kTimers = 300;
    for (int round = 0; round < kRounds; round++) {
        std::vector<CFRunLoopTimerRef> made(kTimers);
        std::thread maker([&] {
            for (int i = 0; i < kTimers; i++) {
                // The pointer is just a number, different for each timer, and is never followed.
                CFRunLoopTimerContext ctx = {0, (void *)(intptr_t)(i + 1), NULL, NULL, NULL};
                made[i] = CFRunLoopTimerCreate(NULL, 1000.0 + i, 0, 0, i, CountTimer, &ctx);
            }
        });
        // The maker has ended before its timers are read, and the freer ends before the next
        // round, so each round can draw on blocks that dead threads gave back.
        maker.join();
        for (int i = 0; i < kTimers; i++) {
            // Each timer must still hold its own date, 1000 for the first and 1299 for the last; a
            // block handed out twice would show another's.
            EXPECT_EQ(1000.0 + i, CFRunLoopTimerGetNextFireDate(made[i]));
            EXPECT_TRUE(CFRunLoopTimerIsValid(made[i]));
        }
        std::thread freer([&] {
            for (CFRunLoopTimerRef t : made) {
                CFRelease(t);
            }
        });
        freer.join();
    }
    // A thread that takes part of a batch of recycled blocks and ends leaves none behind.
    std::vector<CFRunLoopTimerRef> kept(kTimers / 3);
    std::thread taker([&] {
        for (size_t i = 0; i < kept.size(); i++) {
            CFRunLoopTimerContext ctx = {};
            kept[i] = CFRunLoopTimerCreate(NULL, 0, 0, 0, 0, CountTimer, &ctx);
        }
        CFRelease(kept[0]);
        kept[0] = CFRunLoopTimerCreate(NULL, 0, 0, 0, 0, CountTimer, NULL);
    });
    taker.join();
    for (CFRunLoopTimerRef t : kept) {
        CFRelease(t);
    }
}

// A timer the loop's own thread adds as the pass is about to wait, due at once, ends the wait
// that was chosen before it (a day here, for a timer far ahead), and it stops the run.
TEST(CFRunLoopTimer, AddedBeforeWaitingFiresWithoutWaitingOut)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    int far = 0;
    CFRunLoopTimerRef later = MakeTimer(&far, 86400, 0);
    CFRunLoopAddTimer(rl, later, kCFRunLoopDefaultMode);
    Pass();  // takes the wake-ups of the additions so far
    struct Adder {
        CFRunLoopTimerRef added = NULL;
        // Stopping the run is how the test tells that the timer fired: the run then returns
        // stopped, not timed out.
        static void Stop(CFRunLoopTimerRef, void *) { CFRunLoopStop(CFRunLoopGetCurrent()); }
        static void BeforeWaiting(CFRunLoopObserverRef, CFRunLoopActivity, void *info)
        {
            Adder *adder = static_cast<Adder *>(info);
            CFRunLoopTimerContext ctx = {};
            adder->added = CFRunLoopTimerCreate(NULL, CFAbsoluteTimeGetCurrent(), 0, 0, 0, Stop,
                                                &ctx);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), adder->added, kCFRunLoopDefaultMode);
        }
    } adder;
    CFRunLoopObserverContext ctx = {0, &adder, NULL, NULL, NULL};
    CFRunLoopObserverRef observer = CFRunLoopObserverCreate(NULL, kCFRunLoopBeforeWaiting, FALSE,
                                                            0, Adder::BeforeWaiting, &ctx);
    CFRunLoopAddObserver(rl, observer, kCFRunLoopDefaultMode);
    // The limit is a day as well, so a loop that kept to the wait it had chosen would not return
    // in any useful time.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 86400, FALSE), kCFRunLoopRunStopped);
    EXPECT_FALSE(CFRunLoopTimerIsValid(adder.added));
    CFRunLoopTimerInvalidate(later);
    CFRelease(later);
    CFRelease(adder.added);
    CFRelease(observer);
}

struct Activities {
    std::vector<CFRunLoopActivity> seen;
    static void Record(CFRunLoopObserverRef, CFRunLoopActivity activity, void *info)
    {
        static_cast<Activities *>(info)->seen.push_back(activity);
    }
};

TEST(CFRunLoopObserver, IsToldOfEachStageOfAPass)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    Activities all, once;
    CFRunLoopObserverContext allCtx = {0, &all, NULL, NULL, NULL};
    CFRunLoopObserverContext onceCtx = {0, &once, NULL, NULL, NULL};
    // TRUE keeps this observer for every pass, while FALSE below ends the other after its first
    // call.
    CFRunLoopObserverRef every = CFRunLoopObserverCreate(NULL, kCFRunLoopAllActivities, TRUE, 0,
                                                         Activities::Record, &allCtx);
    CFRunLoopObserverRef single = CFRunLoopObserverCreate(NULL, kCFRunLoopBeforeSources, FALSE, 0,
                                                          Activities::Record, &onceCtx);
    CFRunLoopAddObserver(rl, every, kCFRunLoopCommonModes);
    CFRunLoopAddObserver(rl, single, kCFRunLoopDefaultMode);
    // A timer ahead makes the pass wait, far enough ahead that a busy machine's pass reaches
    // its wait before the timer is due.
    int fired = 0;
    CFRunLoopTimerRef timer = MakeTimer(&fired, 0.2, 0);
    CFRunLoopAddTimer(rl, timer, kCFRunLoopDefaultMode);
    // The timer can take many short runs to come due, so the list may grow well past one pass;
    // only its first five entries are compared.
    while (fired == 0) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, TRUE);
    }
    ASSERT_GE(all.seen.size(), 5u);
    const std::vector<CFRunLoopActivity> firstPass = {
        kCFRunLoopEntry, kCFRunLoopBeforeTimers, kCFRunLoopBeforeSources, kCFRunLoopBeforeWaiting,
        kCFRunLoopAfterWaiting};
    EXPECT_EQ(std::vector<CFRunLoopActivity>(all.seen.begin(), all.seen.begin() + 5), firstPass);
    EXPECT_EQ(once.seen.size(), 1u);
    EXPECT_FALSE(CFRunLoopObserverIsValid(single));
    // Still valid after the runs, so it must be taken out before the list it writes to is gone.
    CFRunLoopObserverInvalidate(every);
    CFRelease(every);
    CFRelease(single);
    CFRelease(timer);
}

struct SocketEvents {
    std::vector<CFSocketCallBackType> seen;
    static void Record(CFSocketRef, CFSocketCallBackType type, CFDataRef, const void *, void *info)
    {
        static_cast<SocketEvents *>(info)->seen.push_back(type);
    }
};

TEST(CFSocket, OnePerDescriptorWithReadAndWriteCallBacks)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SocketEvents events;
    CFSocketContext ctx = {0, &events, NULL, NULL, NULL};
    CFSocketRef s = CFSocketCreateWithNative(
        NULL, fds[0], kCFSocketReadCallBack | kCFSocketWriteCallBack, SocketEvents::Record, &ctx);
    // The descriptor already has a socket, so that one comes back with a further reference; the 0
    // and NULL arguments don't replace its call-back, as the events recorded below show.
    CFSocketRef again = CFSocketCreateWithNative(NULL, fds[0], 0, NULL, NULL);
    EXPECT_EQ(again, s);
    CFRelease(again);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, s, 0);
    CFRunLoopSourceRef sameSource = CFSocketCreateRunLoopSource(NULL, s, 0);
    EXPECT_EQ(source, sameSource);
    CFRelease(sameSource);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);

    // Writable at once; write is not re-enabled by default, read is.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    for (int i = 0; i < 3; i++) {
        Pass();
    }
    int reads = 0, writes = 0;
    for (auto t : events.seen) {
        (t == kCFSocketReadCallBack ? reads : writes)++;
    }
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reads, 3);
    CFSocketDisableCallBacks(s, kCFSocketReadCallBack);
    // The byte is still waiting, so silence in the next pass comes from the disabling alone.
    events.seen.clear();
    Pass();
    EXPECT_TRUE(events.seen.empty());

    // With the close flag cleared, invalidating leaves fds[0] open for the sockets made from it
    // below.
    CFSocketSetSocketFlags(s, 0);
    CFSocketInvalidate(s);
    EXPECT_FALSE(CFRunLoopSourceIsValid(source));
    CFRelease(source);
    CFRelease(s);

    // An invalidated socket frees its descriptor for a new one; the flags decide about closing.
    const struct {
        const char *name;
        CFOptionFlags flags;
        bool staysOpen;
    } cases[] = {
        {"without close-on-invalidate the descriptor stays open", 0, true},
        {"close-on-invalidate closes it", kCFSocketCloseOnInvalidate, false},
    };
    // The order matters: the first case leaves the descriptor open for the second, which closes
    // it, so that only fds[1] remains to be closed by hand.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CFSocketRef fresh =
            CFSocketCreateWithNative(NULL, fds[0], kCFSocketReadCallBack, NULL, NULL);
        CFSocketSetSocketFlags(fresh, c.flags);
        CFSocketInvalidate(fresh);
        EXPECT_EQ(fcntl(fds[0], F_GETFD) != -1, c.staysOpen);
        CFRelease(fresh);
    }
    close(fds[1]);
}

TEST(CFSocket, RemovedBeforeWaitingIsNotWatched)
{
    KeepAlive alive;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);  // readable all along
    SocketEvents events;
    CFSocketContext ctx = {0, &events, NULL, NULL, NULL};
    CFSocketRef s =
        CFSocketCreateWithNative(NULL, fds[0], kCFSocketReadCallBack, SocketEvents::Record, &ctx);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, s, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    struct Remover {
        CFRunLoopSourceRef source;
        static void BeforeWaiting(CFRunLoopObserverRef, CFRunLoopActivity, void *info)
        {
            // Runs once the pass is about to sleep, so the loop must settle what it watches after
            // the observers were called, not before.
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), static_cast<Remover *>(info)->source,
                                  kCFRunLoopDefaultMode);
        }
    } remover{source};
    CFRunLoopObserverContext octx = {0, &remover, NULL, NULL, NULL};
    CFRunLoopObserverRef observer = CFRunLoopObserverCreate(NULL, kCFRunLoopBeforeWaiting, FALSE, 0,
                                                            Remover::BeforeWaiting, &octx);
    CFRunLoopAddObserver(CFRunLoopGetCurrent(), observer, kCFRunLoopDefaultMode);
    // A source seen despite its removal would end the run as handled, since TRUE returns after the
    // first one.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, TRUE), kCFRunLoopRunTimedOut);
    EXPECT_TRUE(events.seen.empty());
    CFRelease(observer);
    CFSocketInvalidate(s);
    CFRelease(source);
    CFRelease(s);
    close(fds[1]);
}

// A socket's call-out changes what the run watches: the run's next waits watch the change.
TEST(CFSocket, ChangesMadeDuringARunAreWatchedByItsNextWaits)
{
    struct Side {
        int fds[2];
        SocketEvents events;
        CFSocketRef socket;
        CFRunLoopSourceRef source;
        // A NULL info makes the side record into its own events. The context keeps that address,
        // so a Side must stay where it was built.
        explicit Side(CFSocketCallBack callout, void *info)
        {
            // EXPECT and not ASSERT, since ASSERT returns from the function, which a constructor
            // doesn't allow.
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            EXPECT_EQ(write(fds[1], "x", 1), 1);
            CFSocketContext ctx = {0, info != NULL ? info : &events, NULL, NULL, NULL};
            socket = CFSocketCreateWithNative(NULL, fds[0], kCFSocketReadCallBack, callout, &ctx);
            source = CFSocketCreateRunLoopSource(NULL, socket, 0);
        }
        ~Side()
        {
            CFSocketInvalidate(socket);
            CFRelease(source);
            CFRelease(socket);
            close(fds[1]);
        }
    };
    enum Change { kAddSource, kEnableRead };
    const struct {
        const char *name;
        Change change;
    } cases[] = {
        {"a source added", kAddSource},
        {"a read call-back enabled", kEnableRead},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Side later(SocketEvents::Record, NULL);
        // In this case the source is in the mode from the start but silent; in the other it is
        // ready but not in the mode.
        if (c.change == kEnableRead) {
            CFSocketDisableCallBacks(later.socket, kCFSocketReadCallBack);
            CFRunLoopAddSource(CFRunLoopGetCurrent(), later.source, kCFRunLoopDefaultMode);
        }
        struct Changer {
            Side *later;
            Change change;
            int calls = 0;
            static void Read(CFSocketRef s, CFSocketCallBackType, CFDataRef, const void *,
                             void *info)
            {
                Changer *changer = static_cast<Changer *>(info);
                char byte;
                EXPECT_EQ(read(CFSocketGetNative(s), &byte, 1), 1);  // not readable again
                if (changer->calls++ > 0) {
                    return;
                }
                if (changer->change == kAddSource) {
                    CFRunLoopAddSource(CFRunLoopGetCurrent(), changer->later->source,
                                       kCFRunLoopDefaultMode);
                } else {
                    CFSocketEnableCallBacks(changer->later->socket, kCFSocketReadCallBack);
                }
            }
        } changer{&later, c.change};
        // Declared last and so destroyed first, while the changer and the later side that its
        // call-out uses still exist.
        Side first(Changer::Read, &changer);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), first.source, kCFRunLoopDefaultMode);
        // The first wait watches only the first socket; its call-out makes the change.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.2, FALSE);
        EXPECT_EQ(changer.calls, 1);
        // Its byte is never read, so the number of events isn't fixed, only that at least one came
        // within the same run.
        EXPECT_FALSE(later.events.seen.empty());
    }
}

TEST(CFRunLoopPerform, AnotherThreadsFunctionRunsOnTheLoopThread)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread other([&] {
        // The function captures locals by reference, which holds because the test stays here until
        // it has run.
        CFRunLoopPerformFunction(rl, kCFRunLoopCommonModes, [&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    while (!ran) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, TRUE);
    }
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// More functions from another thread than wake-ups the loop's pipe holds: every one runs, in
// the order queued, and a function queued once the loop is about to wait again still wakes it.
TEST(CFRunLoopPerform, AFloodFromAnotherThreadRunsInOrderAndTheNextStillWakes)
{
    KeepAlive alive;
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    const size_t kCount = 100000;  // all queued before the loop runs
    std::vector<size_t> order;
    // The thread is joined before the loop starts, so the whole queue builds up while nothing
    // drains it; order is touched on the loop's thread alone and needs no lock.
    std::thread([&] {
        for (size_t i = 0; i < kCount; i++) {
            // i is copied into each function, because the loop variable is gone by the time they
            // run.
            CFRunLoopPerformFunction(rl, kCFRunLoopCommonModes, [&order, i] { order.push_back(i); });
        }
    }).join();
    while (order.size() < kCount) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, TRUE);
    }
    size_t outOfPlace = 0;
    for (size_t i = 0; i < order.size(); i++) {
        // Adds 1 for each misplaced entry, giving one number to check in place of 100000
        // expectations.
        outOfPlace += order[i] != i;
    }
    EXPECT_EQ(outOfPlace, 0u);

    struct Late {
        CFRunLoopRef rl;
        std::thread thread;
        static void BeforeWaiting(CFRunLoopObserverRef, CFRunLoopActivity, void *info)
        {
            Late *late = static_cast<Late *>(info);
            // The thread starts only when the loop is about to sleep, so its function arrives just
            // before or during the wait. The stop it asks for is the sign that the wait was ended.
            late->thread = std::thread([rl = late->rl] {
                CFRunLoopPerformFunction(rl, kCFRunLoopCommonModes,
                                         [] { CFRunLoopStop(CFRunLoopGetCurrent()); });
            });
        }
    } late{rl, {}};
    CFRunLoopObserverContext ctx = {0, &late, NULL, NULL, NULL};
    CFRunLoopObserverRef waiting =
        CFRunLoopObserverCreate(NULL, kCFRunLoopBeforeWaiting, FALSE, 0, Late::BeforeWaiting, &ctx);
    CFRunLoopAddObserver(rl, waiting, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, FALSE), kCFRunLoopRunStopped);
    // Joinable only if the observer ran; the thread must be joined before late is destroyed, as
    // destroying a joinable std::thread ends the program.
    ASSERT_TRUE(late.thread.joinable());
    late.thread.join();
    CFRelease(waiting);
}

}  // namespace
