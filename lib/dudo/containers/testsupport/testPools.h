// Pools for the container tests: an in-block pool over a private block, a default pool
// whose allocations start failing after a set number, and one that counts its blocks.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mempool.h"

class InBlockPool {
public:
    explicit InBlockPool(size_t bytes) : block_(bytes / sizeof(uint64) + 1)
    {
        SyncMutex_Init(&mutex_, NULL);
        ok_ = MemPool_InitHeap(&pool, block_.data(), bytes, &mutex_);
    }
    ~InBlockPool() { SyncMutex_Destroy(&mutex_); }
    InBlockPool(const InBlockPool &) = delete;
    InBlockPool &operator=(const InBlockPool &) = delete;

    bool ok() const { return ok_; }
    void *base() { return block_.data(); }

    MemPool pool;

private:
    std::vector<uint64> block_;
    MemPoolMutex mutex_;
    bool ok_;
};

// Allocations through FailingPool succeed while allocationsLeft is positive.
struct FailingPool {
    static inline int allocationsLeft = 0;

    static void *Malloc(MemPool *, size_t size) { return take() ? malloc(size) : NULL; }
    static void *Calloc(MemPool *, size_t count, size_t size)
    {
        return take() ? calloc(count, size) : NULL;
    }
    static void *Realloc(MemPool *, void *ptr, size_t size)
    {
        if (size == 0) {
            free(ptr);
            return NULL;
        }
        return take() ? realloc(ptr, size) : NULL;
    }
    static void Free(MemPool *, void *ptr) { free(ptr); }

    static MemPool Make(int allocations)
    {
        allocationsLeft = allocations;
        return MemPool{Malloc, Calloc, Realloc, Free, NULL, NULL};
    }

private:
    static bool take() { return allocationsLeft-- > 0; }
};

// A process-heap pool that counts the blocks it has handed out and not taken back.
struct CountingPool {
    static inline long live = 0;

    static void *Malloc(MemPool *, size_t size)
    {
        live++;
        return malloc(size);
    }
    static void *Calloc(MemPool *, size_t count, size_t size)
    {
        live++;
        return calloc(count, size);
    }
    static void *Realloc(MemPool *, void *ptr, size_t size)
    {
        if (ptr == NULL) {
            live++;
        }
        if (size == 0) {
            live -= ptr != NULL;
            free(ptr);
            return NULL;
        }
        return realloc(ptr, size);
    }
    static void Free(MemPool *, void *ptr)
    {
        live -= ptr != NULL;
        free(ptr);
    }
    static MemPool Make()
    {
        live = 0;
        return MemPool{Malloc, Calloc, Realloc, Free, NULL, NULL};
    }
};
