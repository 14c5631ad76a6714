// The lock library against the host's own primitives: a mutex taken without and with
// contention (std::mutex first, ours as xStd; also a first-come first-served ticket lock whose
// waiters sleep on a futex, ours as xTicket, and contended a ticket lock built on std::mutex
// and a condition variable, ours as xFifo), and a semaphore ping-pong between two threads
// (sem_t first, ours as xSemT). Contended, ours is judged against std::mutex (xStd); the
// ticket and handoff locks' ratios swing with the machine's load and are for information.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "benchRatio.h"
#include "mxLock.h"

namespace {

// Every side runs in a process that has had a thread, as the programs that take these locks
// are: until a process's first thread the C library takes an uncontended mutex without a
// locked instruction, and a single-threaded run first in the binary met that one alone.
void AsInAThreadedProcess()
{
    static std::once_flag once;
    std::call_once(once, [] { std::thread([] {}).join(); });
}

// A baseline lock taken around one counter step by every thread of the run, its time kept
// under name and the run's thread count.
template <typename Mutex>
void TimeBaselineLock(benchmark::State &state, const std::string &name)
{
    AsInAThreadedProcess();
    static Mutex mutex;
    static long counter;
    benchratio::Run run(state);
    for (auto _ : state) {
        std::lock_guard<Mutex> lock(mutex);
        benchmark::DoNotOptimize(++counter);
    }
    if (state.thread_index() == 0) {
        run.KeepAs(name + std::to_string(state.threads()));
    }
}

void BM_StdMutex(benchmark::State &state)
{
    TimeBaselineLock<std::mutex>(state, "mutex");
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

void BM_FifoHandoffMutex(benchmark::State &state)
{
    TimeBaselineLock<FifoHandoffMutex>(state, "fifo");
}
BENCHMARK(BM_FifoHandoffMutex)->Threads(4);

// A ticket lock whose waiters sleep: each takes a ticket and sleeps on its own slot until
// the slot names its ticket; an unlock writes the next ticket into that ticket's slot and
// wakes its one sleeper when the ticket was taken. First come, first served, as our mutex
// under contention, and no spinning. Holds for fewer than kSlots threads.
class SleepingTicketMutex {
public:
    SleepingTicketMutex()
    {
        for (uint32_t i = 0; i < kSlots; i++) {
            slots_[i].turn.store(i == 0 ? 0 : UINT32_MAX);
        }
    }
    void lock()
    {
        uint32_t ticket = next_.fetch_add(1);
        std::atomic<uint32_t> &turn = slots_[ticket % kSlots].turn;
        for (uint32_t seen; (seen = turn.load(std::memory_order_acquire)) != ticket;) {
            syscall(SYS_futex, &turn, FUTEX_WAIT_PRIVATE, seen, NULL, NULL, 0);
        }
        owner_ = ticket;
    }
    void unlock()
    {
        uint32_t ticket = owner_ + 1;
        std::atomic<uint32_t> &turn = slots_[ticket % kSlots].turn;
        turn.store(ticket);
        if (next_.load() != ticket) {
            syscall(SYS_futex, &turn, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
        }
    }

private:
    static constexpr uint32_t kSlots = 64;
    // One futex word a cache line, so that a sleeper's slot is its own.
    struct alignas(64) Slot {
        std::atomic<uint32_t> turn;
    };
    Slot slots_[kSlots];
    std::atomic<uint32_t> next_{0};
    uint32_t owner_ = 0;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

void BM_SleepingTicketMutex(benchmark::State &state)
{
    TimeBaselineLock<SleepingTicketMutex>(state, "ticket");
}
BENCHMARK(BM_SleepingTicketMutex)->Threads(1)->Threads(4);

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
    AsInAThreadedProcess();
    MXMutex *mutex = SharedMXMutex();
    benchratio::Run run(state);
    for (auto _ : state) {
        MXMutex_Lock(mutex);
        benchmark::DoNotOptimize(++mxCounter);
        MXMutex_Unlock(mutex);
    }
    if (state.thread_index() == 0) {
        run.CompareTo("mutex" + std::to_string(state.threads()), "xStd");
        run.CompareTo("ticket" + std::to_string(state.threads()), "xTicket");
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
