// Change callbacks and navigation: fan-out of N changes to K registrations (templates among
// them), the latency from a commit on one thread to the callback on another thread's event
// loop against a bare pipe wake-up round trip (xPipe; xPipeCpu the process's CPU time over the
// pipe's, which a loaded machine's fast wake-ups expose and an idle one's slow ones hide; and the
// two round trips in turn on the same threads, which a loaded machine treats alike), and a
// traversal of 10k nodes against the iteration of a std::map of the same keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchRatio.h"
#include "dudoCtx.h"

namespace {

DudoRet DeclareNode(DudoDbH db, const char *path, DudoDataType type)
{
    DudoSchemaInfo info = {};
    info.flags = DUDO_FLAG_PEER_READ;
    info.dataType = type;
    return DudoAddSchemaNode(db, path, &info);
}

std::string Element(size_t i, const char *leaf)
{
    char path[64];
    snprintf(path, sizeof path, "/vm/#%zx/%s", i + 1, leaf);
    return path;
}

// A database with /vm/#/cmd/ and /vm/#/state/ and a context that counts its callbacks.
class Fixture {
public:
    Fixture()
    {
        Dudo_AllocDb(&db_);
        DeclareNode(db_, "/vm/", DUDO_TYPE_NONE);
        DeclareNode(db_, "/vm/#/", DUDO_TYPE_NONE);
        DeclareNode(db_, "/vm/#/cmd/", DUDO_TYPE_STR);
        DeclareNode(db_, "/vm/#/state/", DUDO_TYPE_STR);
        Dudo_AllocCtx(db_, &watcher_);
        Dudo_AllocCtx(db_, &writer_);
        Dudo_SetCtxParam(watcher_, DUDO_P_CALLBACK_FN, (uintptr_t)Count);
        Dudo_SetCtxParam(watcher_, DUDO_P_CALLBACK_CTX, (uintptr_t)this);
    }
    ~Fixture()
    {
        Dudo_FreeCtx(watcher_);
        Dudo_FreeCtx(writer_);
        Dudo_ReleaseDb(db_);
    }

    DudoDbH db() { return db_; }
    DudoCtxH watcher() { return watcher_; }
    DudoCtxH writer() { return writer_; }

    std::atomic<long> calls{0};
    std::atomic<long> changes{0};
    int notifyFd = -1;

private:
    static void Count(void *cbCtx, void *, DudoUpdateInfo *updates)
    {
        Fixture *f = (Fixture *)cbCtx;
        long n = 0;
        for (; updates != NULL; updates = updates->next) {
            n++;
        }
        f->changes += n;
        f->calls++;
        if (f->notifyFd >= 0) {
            char byte = 1;
            (void)!write(f->notifyFd, &byte, 1);
        }
    }

    DudoDbH db_;
    DudoCtxH watcher_;
    DudoCtxH writer_;
};

// K registrations: every fourth one on the template with its subtree and a list, the
// others on the commands of single elements.
void BM_CallbackFanOut(benchmark::State &state)
{
    const size_t changes = state.range(0);
    const size_t regs = state.range(1);
    Fixture f;
    std::vector<std::string> paths;
    for (size_t i = 0; i < changes; i++) {
        paths.push_back(Element(i, "cmd"));
    }
    for (size_t k = 0; k < regs; k++) {
        if (k % 4 == 0) {
            Dudo_RegisterCallback(f.watcher(), "/vm/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST, (void *)k);
        } else {
            Dudo_RegisterCallback(f.watcher(), Element(k % changes, "cmd").c_str(), 0, (void *)k);
        }
    }
    size_t round = 0;
    for (auto _ : state) {
        std::string value = std::to_string(round++);
        Dudo_BeginTransaction(f.writer());
        for (const std::string &p : paths) {
            Dudo_Set(f.writer(), p.c_str(), value.c_str());
        }
        Dudo_EndTransaction(f.writer(), TRUE);
        Dudo_DeliverCallbacks(f.watcher());
    }
    state.SetItemsProcessed(state.iterations() * changes * regs);
    state.counters["calls/iter"] = (double)f.calls / state.iterations();
}

// An event loop over poll(2) on its own thread. Registrations are only changed on the loop's
// thread once it runs (the work-queue pool re-arms from inside its callback).
class LoopThread {
public:
    LoopThread()
    {
        iface_.poll = {AddRef, Release, Register, Unregister, NULL, NULL};
        iface_.self = this;
        (void)!pipe(stop_);
    }
    ~LoopThread()
    {
        close(stop_[0]);
        close(stop_[1]);
    }
    IDudoPoll *poll() { return &iface_.poll; }

    void Start()
    {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        char byte = 0;
        (void)!write(stop_[1], &byte, 1);
        thread_.join();
    }

private:
    struct Reg {
        DudoPollFn fn;
        void *data;
        int fd;
    };
    struct Iface {
        IDudoPoll poll;
        LoopThread *self;
    };

    static LoopThread *Self(IDudoPoll *p) { return ((Iface *)p)->self; }
    static int32 AddRef(IDudoPoll *) { return 1; }
    static int32 Release(IDudoPoll *) { return 1; }
    static DudoRet Register(IDudoPoll *p, int32, DudoPollFn fn, void *data, int fd)
    {
        Self(p)->regs_.push_back({fn, data, fd});
        return DUDO_S_OK;
    }
    static DudoRet Unregister(IDudoPoll *p, int32, DudoPollFn fn, void *data)
    {
        std::vector<Reg> &regs = Self(p)->regs_;
        for (size_t i = 0; i < regs.size(); i++) {
            if (regs[i].fn == fn && regs[i].data == data) {
                regs.erase(regs.begin() + i);
                return DUDO_S_OK;
            }
        }
        return DUDO_E_FAIL;
    }

    void Run()
    {
        for (;;) {
            std::vector<Reg> snapshot = regs_;
            std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}};
            for (const Reg &r : snapshot) {
                fds.push_back({r.fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                return;
            }
            for (size_t i = 0; i < snapshot.size(); i++) {
                if (fds[i + 1].revents != 0) {
                    snapshot[i].fn(snapshot[i].data);
                }
            }
        }
    }

    Iface iface_;
    std::vector<Reg> regs_;
    int stop_[2];
    std::thread thread_;
};

void WaitByte(int fd)
{
    char byte;
    while (read(fd, &byte, 1) != 1) {
    }
}

void BM_CommitToCallbackLatency(benchmark::State &state)
{
    Fixture f;
    LoopThread loop;
    int back[2];
    (void)!pipe(back);
    f.notifyFd = back[1];
    Dudo_PollRegister(f.watcher(), loop.poll());
    Dudo_RegisterCallback(f.watcher(), "/vm/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST, NULL);
    loop.Start();
    size_t round = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        Dudo_Set(f.writer(), "/vm/#1/state", std::to_string(round++).c_str());
        WaitByte(back[0]);
    }
    run.CompareTo("pipe", "xPipe");
    run.CompareCpuTo("pipe cpu", "xPipeCpu");
    loop.Stop();
    Dudo_PollUnregister(f.watcher());
    close(back[0]);
    close(back[1]);
}

// The same round trip with a bare pipe: write, wake the loop thread, answer on a pipe.
void BM_PipeWakeUpRoundTrip(benchmark::State &state)
{
    int there[2];
    int back[2];
    (void)!pipe(there);
    (void)!pipe(back);
    std::thread echo([&] {
        char byte;
        for (;;) {
            pollfd fd = {there[0], POLLIN, 0};
            ::poll(&fd, 1, -1);
            if (read(there[0], &byte, 1) != 1 || byte == 0) {
                return;
            }
            (void)!write(back[1], &byte, 1);
        }
    });
    benchratio::Run run(state);
    for (auto _ : state) {
        char byte = 1;
        (void)!write(there[1], &byte, 1);
        WaitByte(back[0]);
    }
    run.KeepAs("pipe");
    run.KeepCpuAs("pipe cpu");
    char stop = 0;
    (void)!write(there[1], &stop, 1);
    echo.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
}

// The two round trips in turn, iteration by iteration, on the same two threads: the loop
// thread watches the store's descriptor and a bare pipe whose handler answers on the same back
// pipe. Each side is timed by its own clocks, so a loaded machine's wake-ups, sent to another
// CPU or run on the waker's, fall on both sides of the ratio alike.
struct Echo {
    int in;
    int out;

    static void Answer(void *data)
    {
        Echo *e = (Echo *)data;
        char byte;
        if (read(e->in, &byte, 1) == 1) {
            (void)!write(e->out, &byte, 1);
        }
    }
};

void BM_CommitToCallbackInterleaved(benchmark::State &state)
{
    Fixture f;
    LoopThread loop;
    int back[2];
    int there[2];
    (void)!pipe(back);
    (void)!pipe(there);
    f.notifyFd = back[1];
    Echo echo = {there[0], back[1]};
    Dudo_PollRegister(f.watcher(), loop.poll());
    loop.poll()->Register(loop.poll(), 0, Echo::Answer, &echo, there[0]);
    Dudo_RegisterCallback(f.watcher(), "/vm/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST, NULL);
    loop.Start();
    size_t round = 0;
    benchratio::Turns turns(state);
    for (auto _ : state) {
        std::string value = std::to_string(round++);
        turns.Take("store", 1, [&] {
            Dudo_Set(f.writer(), "/vm/#1/state", value.c_str());
            WaitByte(back[0]);
            return true;
        });
        turns.Take("pipe", 1, [&] {
            char byte = 1;
            (void)!write(there[1], &byte, 1);
            WaitByte(back[0]);
            return true;
        });
        turns.EndSample();
    }
    turns.Report();
    turns.Compare("store", "pipe", "xPipe");
    loop.Stop();
    Dudo_PollUnregister(f.watcher());
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
}

const size_t kTraversalElements = 5000;  // each with two values: 10k leaf nodes

DudoRet CountVisit(DudoCtxH, const char *, void *data)
{
    ++*(long *)data;
    return DUDO_S_OK;
}

void BM_Traverse10k(benchmark::State &state)
{
    Fixture f;
    Dudo_BeginTransaction(f.writer());
    for (size_t i = 0; i < kTraversalElements; i++) {
        Dudo_Set(f.writer(), Element(i, "cmd").c_str(), "c");
        Dudo_Set(f.writer(), Element(i, "state").c_str(), "s");
    }
    Dudo_EndTransaction(f.writer(), TRUE);
    long visited = 0;
    for (auto _ : state) {
        visited = 0;
        Dudo_Traverse(f.writer(), "/vm/", CountVisit, &visited, DUDO_TRAVERSE_PREORDER);
        benchmark::DoNotOptimize(visited);
    }
    state.SetItemsProcessed(state.iterations() * visited);
}

void BM_MapIterate10k(benchmark::State &state)
{
    std::map<std::string, std::string> map;
    for (size_t i = 0; i < kTraversalElements; i++) {
        map.try_emplace(Element(i, ""), "");
        map.try_emplace(Element(i, "cmd/"), "c");
        map.try_emplace(Element(i, "state/"), "s");
    }
    map.try_emplace("/vm/", "");
    long visited = 0;
    for (auto _ : state) {
        visited = 0;
        for (const auto &entry : map) {
            benchmark::DoNotOptimize(entry.second.data());
            visited++;
        }
    }
    state.SetItemsProcessed(state.iterations() * visited);
}

BENCHMARK(BM_CallbackFanOut)
    ->Args({100, 1})
    ->Args({100, 10})
    ->Args({100, 100})
    ->Args({1000, 10})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipeWakeUpRoundTrip)->UseRealTime();
BENCHMARK(BM_CommitToCallbackLatency)->UseRealTime();
BENCHMARK(BM_CommitToCallbackInterleaved)->UseRealTime();
BENCHMARK(BM_Traverse10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapIterate10k)->Unit(benchmark::kMicrosecond);

}  // namespace
