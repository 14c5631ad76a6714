// The lock library against the host's own primitives: a mutex taken without and with
// contention (std::mutex first, ours as xStd; contended also a first-come first-served lock
// built on std::mutex, ours as xFifo), and a semaphore ping-pong between two threads (sem_t
// first, ours as xSemT).
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "benchRatio.h"
#include "mxLock.h"

namespace {

std::mutex stdMutex;
long stdCounter;

void BM_StdMutex(benchmark::State &state)
{
    benchratio::Run run(state);
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(stdMutex);
        benchmark::DoNotOptimize(++stdCounter);
    }
    if (state.thread_index() == 0) {
        run.KeepAs("mutex" + std::to_string(state.threads()));
    }
}
BENCHMARK(BM_StdMutex)->Threads(1)->Threads(4);

// A ticket lock on std::mutex and a condition variable: an unlock hands the lock to the
// oldest waiter, the order our mutex keeps under contention.
class FifoHandoffMutex {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(inner_);
        uint64_t ticket = next_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(inner_);
            serving_++;
        }
        turn_.notify_all();
    }

private:
    std::mutex inner_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

FifoHandoffMutex fifoMutex;
long fifoCounter;

void BM_FifoHandoffMutex(benchmark::State &state)
{
    benchratio::Run run(state);
    for (auto _ : state) {
        std::lock_guard<FifoHandoffMutex> lock(fifoMutex);
        benchmark::DoNotOptimize(++fifoCounter);
    }
    if (state.thread_index() == 0) {
        run.KeepAs("fifo" + std::to_string(state.threads()));
    }
}
BENCHMARK(BM_FifoHandoffMutex)->Threads(4);

MXMutex *SharedMXMutex()
{
    static MXMutex *mutex = [] {
        static MXMutex m;
        MXMutex_Init(&m, 1);
        return &m;
    }();
    return mutex;
}

long mxCounter;

// Contended, an unlock hands the lock straight to a sleeping waiter, which owns it from then
// on: the lock stays idle for a whole pipe wake-up (one way of the ping-pong below), about one
// lock in several hundred. std::mutex lets a running thread take it again instead.
void BM_MXMutex(benchmark::State &state)
{
    MXMutex *mutex = SharedMXMutex();
    benchratio::Run run(state);
    for (auto _ : state) {
        MXMutex_Lock(mutex);
        benchmark::DoNotOptimize(++mxCounter);
        MXMutex_Unlock(mutex);
    }
    if (state.thread_index() == 0) {
        run.CompareTo("mutex" + std::to_string(state.threads()), "xStd");
        run.CompareTo("fifo" + std::to_string(state.threads()), "xFifo");
    }
}
BENCHMARK(BM_MXMutex)->Threads(1)->Threads(4);

// Runs rounds of ping (up there, down here) against a partner that answers each one.
template <typename Sema>
void PingPong(benchmark::State &state, Sema *ping, Sema *pong, void (*up)(Sema *),
              void (*down)(Sema *))
{
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            down(ping);
            if (stop) {
                return;
            }
            up(pong);
        }
    });
    for (auto _ : state) {
        up(ping);
        down(pong);
    }
    stop = true;
    up(ping);
    partner.join();
}

void SemTUp(sem_t *s)
{
    sem_post(s);
}

void SemTDown(sem_t *s)
{
    while (sem_wait(s) != 0) {
    }
}

void BM_SemTPingPong(benchmark::State &state)
{
    sem_t ping, pong;
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    benchratio::Run run(state);
    PingPong<sem_t>(state, &ping, &pong, SemTUp, SemTDown);
    run.KeepAs("pingpong");
    sem_destroy(&ping);
    sem_destroy(&pong);
}
BENCHMARK(BM_SemTPingPong)->UseRealTime();

void BM_MXSemaPingPong(benchmark::State &state)
{
    MXSemaphore ping, pong;
    MXSema_Init("ping", 0, &ping);
    MXSema_Init("pong", 0, &pong);
    benchratio::Run run(state);
    PingPong<MXSemaphore>(state, &ping, &pong, MXSema_Up, MXSema_Down);
    run.CompareTo("pingpong", "xSemT");
    MXSema_Destroy(&ping);
    MXSema_Destroy(&pong);
}
BENCHMARK(BM_MXSemaPingPong)->UseRealTime();

}  // namespace
