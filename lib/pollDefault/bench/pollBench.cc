// Dispatch of the default loop against a bare poll(2) loop in the same process: ready
// descriptors (more than one class table holds are split over two classes, one poll(2) per
// class on both sides) and due timers (a binary heap on the bare side). The bare loop runs
// first; the default loop prints its time over it as xBare.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <queue>
#include <vector>

#include "benchRatio.h"
#include "hostinfo.h"
#include "pollDefault.h"

namespace {

// Shared by the six benchmarks, so each zeroes it just before timing and afterwards compares it
// with count times the iterations; a lost or doubled call fails the run.
int callCount;

void CountCall(void *)
{
    callCount++;
}

void RaiseDescriptorLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raising the soft limit up to the hard one needs no privilege. A failure is ignored here
        // and shows up as a failed dup in ReadableFds.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// count descriptors that stay readable: duplicates of a pipe's read end holding a byte.
struct ReadableFds {
    int pipeFds[2];
    std::vector<int> fds;
    explicit ReadableFds(int count)
    {
        RaiseDescriptorLimit();
        if (pipe(pipeFds) != 0 || write(pipeFds[1], "x", 1) != 1) {
            abort();
        }
        for (int i = 0; i < count; i++) {
            // The duplicates share one pipe and CountCall never reads the byte, so poll(2), being
            // level-triggered, reports each of them again on every turn.
            fds.push_back(dup(pipeFds[0]));
            if (fds.back() < 0) {
                abort();
            }
        }
    }
    ~ReadableFds()
    {
        for (int fd : fds) {
            close(fd);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
};

// Descriptor i goes to class i / chunk, so that no class table overflows.
int ClassCount(int count)
{
    // Division rounded up; count must be at least 1, since zero classes would make the callers'
    // chunk computation divide by zero.
    return (count + POLL_MAX_FDS - 1) / POLL_MAX_FDS;
}

void BM_PollDefaultDevices(benchmark::State &state)
{
    const int count = (int)state.range(0);
    const int classes = ClassCount(count);
    // Rounded up too, so that i / chunk stays below classes: 1000 descriptors over 2 classes give
    // chunk 500, with 0 to 499 in class 0 and 500 to 999 in class 1.
    const int chunk = (count + classes - 1) / classes;
    ReadableFds readable(count);
    Poll_InitDefault();
    for (int i = 0; i < count; i++) {
        PollClassSet set = PollClassSet_Singleton((PollClass)(i / chunk));
        // Without POLL_FLAG_PERIODIC the loop would dequeue a registration at its first dispatch
        // and later iterations would find nothing. A refused registration shows up in the count
        // check below.
        Poll_Callback(set, POLL_FLAG_READ | POLL_FLAG_PERIODIC, CountCall, NULL, POLL_DEVICE,
                      readable.fds[i], NULL);
    }
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        for (int c = 0; c < classes; c++) {
            // One turn of one class; the zero timeout keeps poll(2) from blocking.
            Poll_LoopTimeout(FALSE, NULL, (PollClass)c, 0);
        }
    }
    run.CompareTo(benchratio::WithArg("devices", state), "xBare");
    // Has to come before readable is destroyed: the loop panics when poll(2) reports a registered
    // descriptor as closed.
    Poll_Exit();
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every descriptor was dispatched");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_BarePollDevices(benchmark::State &state)
{
    const int count = (int)state.range(0);
    const int classes = ClassCount(count);
    const int chunk = (count + classes - 1) / classes;
    ReadableFds readable(count);
    std::vector<std::vector<struct pollfd>> groups(classes);
    // Parallel to groups, so that index i finds the callback of descriptor i and the call goes
    // through a pointer, as in the default loop.
    std::vector<std::vector<PollerFunction>> callbacks(classes);
    for (int i = 0; i < count; i++) {
        groups[i / chunk].push_back({readable.fds[i], POLLIN, 0});
        callbacks[i / chunk].push_back(CountCall);
    }
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        for (int c = 0; c < classes; c++) {
            std::vector<struct pollfd> &fds = groups[c];
            // poll(2) rewrites revents on each call, so the arrays are built once. An error
            // returns -1, which skips the scan and leaves the count short.
            int ready = poll(fds.data(), fds.size(), 0);
            for (size_t i = 0; i < fds.size() && ready > 0; i++) {
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    callbacks[c][i](NULL);
                    // Counting down ends the scan once the reported descriptors are handled, as
                    // CollectReady does.
                    ready--;
                }
            }
        }
    }
    run.KeepAs(benchratio::WithArg("devices", state));
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every descriptor was dispatched");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// count one-shot timers of 0 µs registered, then run by one turn.
void BM_PollDefaultOneShotTimers(benchmark::State &state)
{
    const int count = (int)state.range(0);
    Poll_InitDefault();
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        for (int i = 0; i < count; i++) {
            // Registration is timed as well, because a one-shot timer leaves the queue when it
            // fires and must be added again each iteration.
            Poll_CB_RTime(CountCall, NULL, 0, FALSE, NULL);
        }
        // The turn reads the clock after the registrations and starts a new timer phase, so timers
        // with delay 0 are already eligible.
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
    run.CompareTo(benchratio::WithArg("oneShot", state), "xBare");
    Poll_Exit();
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every timer ran");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

struct BareTimer {
    VmTimeType due;
    PollerFunction f;
    void *clientData;
    // With std::greater this turns the priority queue into a min-heap, whose top is the earliest
    // due timer.
    bool operator>(const BareTimer &other) const { return due > other.due; }
};
using BareTimerQueue =
    std::priority_queue<BareTimer, std::vector<BareTimer>, std::greater<BareTimer>>;

void RunDueBareTimers(BareTimerQueue &timers, VmTimeType now)
{
    while (!timers.empty() && timers.top().due <= now) {
        // Copied and popped before the call, since pop destroys the top element and a callback may
        // push to the heap.
        BareTimer t = timers.top();
        timers.pop();
        t.f(t.clientData);
    }
}

void BM_BareOneShotTimers(benchmark::State &state)
{
    const int count = (int)state.range(0);
    BareTimerQueue timers;
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        for (int i = 0; i < count; i++) {
            // Reads the clock once per timer, matching what a registration costs in the default
            // loop.
            timers.push({Hostinfo_SystemTimerUS(), CountCall, NULL});
        }
        RunDueBareTimers(timers, Hostinfo_SystemTimerUS());
    }
    run.KeepAs(benchratio::WithArg("oneShot", state));
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every timer ran");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// count periodic timers of one second, all due at every turn: the loop's clock is moved by
// one period per iteration instead of sleeping.
VmTimeType benchNow;

VmTimeType BenchClock()
{
    return benchNow;
}

const int kPeriod = 1000000;

void BM_PollDefaultPeriodicTimers(benchmark::State &state)
{
    const int count = (int)state.range(0);
    benchNow = 1000000000;
    // Must precede the registrations, which compute their due times from this clock; the start
    // value also keeps those times above zero, as the loop verifies.
    PollDefault_SetClock(BenchClock);
    Poll_InitDefault();
    for (int i = 0; i < count; i++) {
        Poll_CB_RTime(CountCall, NULL, kPeriod, TRUE, NULL);
    }
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        // Timers registered at 1000000000 are due at 1001000000, exactly the first turn's time.
        // Firing moves them to 1002000000, the second turn's time, so each runs once per turn.
        benchNow += kPeriod;
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
    }
    run.CompareTo(benchratio::WithArg("periodic", state), "xBare");
    Poll_Exit();
    // The clock setting outlives Poll_Exit; left in place, it would freeze time for any later use
    // of the loop in this process.
    PollDefault_SetClock(NULL);
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every timer ran");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_BarePeriodicTimers(benchmark::State &state)
{
    const int count = (int)state.range(0);
    VmTimeType now = 1000000000;
    BareTimerQueue timers;
    for (int i = 0; i < count; i++) {
        timers.push({now + kPeriod, CountCall, NULL});
    }
    std::vector<BareTimer> fired;
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        now += kPeriod;
        // Keeps its capacity, so the vector stops allocating after the first iteration.
        fired.clear();
        while (!timers.empty() && timers.top().due <= now) {
            fired.push_back(timers.top());
            timers.pop();
            fired.back().f(fired.back().clientData);
        }
        for (BareTimer &t : fired) {
            // Rescheduled from the turn's time rather than the old due time, the same rule as
            // FireTimer.
            t.due = now + kPeriod;
            timers.push(t);
        }
    }
    run.KeepAs(benchratio::WithArg("periodic", state));
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every timer ran");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

// Benchmarks run in registration order by default, so each bare one stands before its counterpart:
// KeepAs must have stored a time before CompareTo looks for it under the same label and argument.
BENCHMARK(BM_BarePollDevices)->Arg(512)->Arg(1000);
BENCHMARK(BM_PollDefaultDevices)->Arg(512)->Arg(1000);
BENCHMARK(BM_BareOneShotTimers)->Arg(1000);
BENCHMARK(BM_PollDefaultOneShotTimers)->Arg(1000);
BENCHMARK(BM_BarePeriodicTimers)->Arg(1000);
BENCHMARK(BM_PollDefaultPeriodicTimers)->Arg(1000);
