// Poll on the run loop against a bare poll(2)/eventfd loop doing the same job: one-shot
// timers of 0 µs registered and run by one pass, and ready descriptors dispatched by one
// pass. The bare loop runs first; ours prints its time over it as xBare. Both run in a process
// that has had a thread, as the application's has.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "benchRatio.h"
#include "cfRunLoop.h"
#include "pollCF.h"
#include "pollTestLoop.h"

namespace {

int callCount;

void CountCall(void *)
{
    callCount++;
}

const PollClassSet kMain = {{1, 0, 0, 0}};

// The application's process runs threads, and the C library takes an uncontended mutex without
// a locked instruction only until a process's first thread: each side starts in a process that
// has had one, whether or not a benchmark before it in the binary made any.
void AsInAThreadedProcess()
{
    static std::once_flag once;
    std::call_once(once, [] { std::thread([] {}).join(); });
}

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// count descriptors that stay readable: duplicates of a pipe's read end holding a byte.
struct ReadableFds {
    int pipeFds[2];
    std::vector<int> fds;
    explicit ReadableFds(int count)
    {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (pipe(pipeFds) != 0 || write(pipeFds[1], "x", 1) != 1) {
            abort();
        }
        for (int i = 0; i < count; i++) {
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

// The run loop with an idle source, as the application's event source keeps it. The program's
// shared default loop goes down first (the next fixture to want it brings it back), so that
// this one is neither installed over it nor leaves the fixtures counting on a loop it exited.
struct InstalledPollCF {
    ombrix::test::OwnPollLoop noDefaultLoop{false};
    CFRunLoopSourceRef source;
    InstalledPollCF()
    {
        PollCF_Install();
        CFRunLoopSourceContext none = {};
        source = CFRunLoopSourceCreate(NULL, 0, &none);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    }
    ~InstalledPollCF()
    {
        Poll_Exit();
        CFRunLoopSourceInvalidate(source);
        CFRelease(source);
    }
};

struct BareTimer {
    double due;
    PollerFunction f;
    void *clientData;
    bool operator>(const BareTimer &other) const { return due > other.due; }
};

// A bare loop: a heap of timers and an eventfd for wake-ups, one poll(2) per pass.
struct BareLoop {
    std::priority_queue<BareTimer, std::vector<BareTimer>, std::greater<BareTimer>> timers;
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~BareLoop() { close(wakeFd); }
    void Pass(std::vector<struct pollfd> &fds, const std::vector<PollerFunction> &callbacks)
    {
        double now = Now();
        while (!timers.empty() && timers.top().due <= now) {
            BareTimer t = timers.top();
            timers.pop();
            t.f(t.clientData);
        }
        fds[0] = {wakeFd, POLLIN, 0};
        int ready = poll(fds.data(), fds.size(), 0);
        for (size_t i = 1; i < fds.size() && ready > 0; i++) {
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                callbacks[i](NULL);
                ready--;
            }
        }
    }
};

void BM_BareOneShotTimers(benchmark::State &state)
{
    const int count = (int)state.range(0);
    AsInAThreadedProcess();
    BareLoop loop;
    std::vector<struct pollfd> fds(1);
    std::vector<PollerFunction> callbacks(1);
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        for (int i = 0; i < count; i++) {
            loop.timers.push({Now(), CountCall, NULL});
        }
        loop.Pass(fds, callbacks);
    }
    run.KeepAs(benchratio::WithArg("oneShot", state));
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every timer ran");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_PollCFOneShotTimers(benchmark::State &state)
{
    const int count = (int)state.range(0);
    AsInAThreadedProcess();
    InstalledPollCF installed;
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        for (int i = 0; i < count; i++) {
            Poll_Callback(kMain, 0, CountCall, NULL, POLL_REALTIME, 0, NULL);
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, FALSE);
    }
    run.CompareTo(benchratio::WithArg("oneShot", state), "xBare");
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every timer ran");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_BareDevices(benchmark::State &state)
{
    const int count = (int)state.range(0);
    AsInAThreadedProcess();
    ReadableFds readable(count);
    BareLoop loop;
    std::vector<struct pollfd> fds(1);
    std::vector<PollerFunction> callbacks(1);
    for (int fd : readable.fds) {
        fds.push_back({fd, POLLIN, 0});
        callbacks.push_back(CountCall);
    }
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        loop.Pass(fds, callbacks);
    }
    run.KeepAs(benchratio::WithArg("devices", state));
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every descriptor was dispatched");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_PollCFDevices(benchmark::State &state)
{
    const int count = (int)state.range(0);
    AsInAThreadedProcess();
    ReadableFds readable(count);
    InstalledPollCF installed;
    for (int fd : readable.fds) {
        Poll_Callback(kMain, POLL_FLAG_PERIODIC | POLL_FLAG_READ, CountCall, NULL, POLL_DEVICE, fd,
                      NULL);
    }
    callCount = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, FALSE);
    }
    run.CompareTo(benchratio::WithArg("devices", state), "xBare");
    if (callCount != count * (int)state.iterations()) {
        state.SkipWithError("not every descriptor was dispatched");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(BM_BareOneShotTimers)->Arg(10000);
BENCHMARK(BM_PollCFOneShotTimers)->Arg(10000);
BENCHMARK(BM_BareDevices)->Arg(1000);
BENCHMARK(BM_PollCFDevices)->Arg(1000);
