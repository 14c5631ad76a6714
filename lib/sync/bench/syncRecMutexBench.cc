// The recursive mutex guards every log line; compare it with the standard library's.
#include <benchmark/benchmark.h>

#include <mutex>

#include "syncRecMutex.h"

static void BM_SyncRecMutexLockUnlock(benchmark::State &state)
{
    // Static, so that all benchmark threads contend for one mutex; thread 0 alone initialises it,
    // before the loop whose start the threads wait for together.
    static SyncRecMutex m;
    if (state.thread_index() == 0) {
        SyncRecMutex_Init(&m, NULL);
    }
    for (auto _ : state) {
        SyncRecMutex_Lock(&m);
        // The nested pair only moves the count; the outer pair reaches the underlying mutex.
        SyncRecMutex_Lock(&m);
        SyncRecMutex_Unlock(&m);
        SyncRecMutex_Unlock(&m);
    }
}
BENCHMARK(BM_SyncRecMutexLockUnlock)->Threads(1)->Threads(4);

static void BM_StdRecursiveMutexLockUnlock(benchmark::State &state)
{
    static std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        m.lock();
        m.unlock();
        m.unlock();
    }
}
BENCHMARK(BM_StdRecursiveMutexLockUnlock)->Threads(1)->Threads(4);
