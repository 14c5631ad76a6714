// The default pool over the C library and the in-block pool over an offset heap.
#include "mempool.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "vm_assert.h"

// Payloads hold pointer-sized offsets, so the in-block hooks keep every block a multiple of
// this size (the heap itself only guarantees 4).
static const size_t kInBlockAlign = sizeof(MemOffset);

// Does not return, so the hooks below can treat a pointer that passes their check as usable.
NORETURN static void MemPoolOutOfMemory(size_t size)
{
    Panic("Out of memory trying to allocate %zu bytes.", size);
}

// On overflow the true product fits no size_t, so SIZE_MAX is reported in its place.
static size_t MemPoolCheckedProduct(size_t count, size_t size)
{
    size_t product;
    if (__builtin_mul_overflow(count, size, &product)) {
        MemPoolOutOfMemory(SIZE_MAX);
    }
    return product;
}

static void *MemPoolDefaultMalloc(MemPool *, size_t size)
{
    void *p = malloc(size);
    // malloc(0) may legitimately return NULL, so only a nonzero request counts as failed.
    if (p == NULL && size != 0) {
        MemPoolOutOfMemory(size);
    }
    return p;
}

static void *MemPoolDefaultCalloc(MemPool *, size_t count, size_t size)
{
    // Computed for the overflow check and the failure test; calloc still gets the two factors.
    size_t total = MemPoolCheckedProduct(count, size);
    void *p = calloc(count, size);
    if (p == NULL && total != 0) {
        MemPoolOutOfMemory(total);
    }
    return p;
}

static void *MemPoolDefaultRealloc(MemPool *, void *ptr, size_t size)
{
    // Handled apart because realloc with size 0 varies between C libraries; past this point NULL
    // can only mean failure.
    if (size == 0) {
        free(ptr);
        return NULL;
    }
    void *p = realloc(ptr, size);
    if (p == NULL) {
        MemPoolOutOfMemory(size);
    }
    return p;
}

static void MemPoolDefaultFree(MemPool *, void *ptr)
{
    free(ptr);
}

// A pool without a mutex skips locking, which leaves serialization to its users.
static void MemPoolLock(MemPool *pool)
{
    if (pool->mutex != NULL && !SyncMutex_Lock(pool->mutex)) {
        NOT_REACHED();
    }
}

static void MemPoolUnlock(MemPool *pool)
{
    if (pool->mutex != NULL && !SyncMutex_Unlock(pool->mutex)) {
        NOT_REACHED();
    }
}

// The heap counts in 32-bit words; larger requests can never be served.
static size_t MemPoolInBlockSize(size_t size)
{
    // Leaves room for the rounding below, so the result still fits 32 bits.
    if (size > UINT32_MAX - kInBlockAlign) {
        MemPoolOutOfMemory(size);
    }
    // Rounds up to the next multiple: with 8-byte offsets, 13 becomes (13 + 7) & ~7 = 16, and 16
    // stays 16.
    return (size + kInBlockAlign - 1) & ~(kInBlockAlign - 1);
}

static void *MemPoolInBlockMalloc(MemPool *pool, size_t size)
{
    size_t rounded = MemPoolInBlockSize(size);
    MemPoolLock(pool);
    void *p = OffHeap_Alloc(pool->heap, rounded);
    // Released before the NULL check, so a panic never happens with the pool locked.
    MemPoolUnlock(pool);
    if (p == NULL) {
        MemPoolOutOfMemory(size);
    }
    return p;
}

static void *MemPoolInBlockCalloc(MemPool *pool, size_t count, size_t size)
{
    size_t total = MemPoolCheckedProduct(count, size);
    // The Malloc hook does the rounding and takes the lock itself, so this must run unlocked.
    void *p = pool->Malloc(pool, total);
    memset(p, 0, total);
    return p;
}

static void *MemPoolInBlockRealloc(MemPool *pool, void *ptr, size_t size)
{
    // Size 0 goes through unchanged: OffHeap_Realloc then frees ptr and returns NULL, which is no
    // failure here.
    size_t rounded = size == 0 ? 0 : MemPoolInBlockSize(size);
    MemPoolLock(pool);
    void *p = OffHeap_Realloc(pool->heap, ptr, rounded);
    MemPoolUnlock(pool);
    if (p == NULL && size != 0) {
        MemPoolOutOfMemory(size);
    }
    return p;
}

static void MemPoolInBlockFree(MemPool *pool, void *ptr)
{
    MemPoolLock(pool);
    OffHeap_Free(pool->heap, ptr);
    MemPoolUnlock(pool);
}

Bool MemPool_InitMalloc(MemPool *pool)
{
    // Leaves heap and mutex NULL; offsets from a NULL heap are plain addresses.
    memset(pool, 0, sizeof *pool);
    pool->Malloc = MemPoolDefaultMalloc;
    pool->Calloc = MemPoolDefaultCalloc;
    pool->Realloc = MemPoolDefaultRealloc;
    pool->Free = MemPoolDefaultFree;
    return TRUE;
}

Bool MemPool_InitHeap(MemPool *pool, void *block, size_t size, MemPoolMutex *mutex)
{
    memset(pool, 0, sizeof *pool);
    pool->Malloc = MemPoolInBlockMalloc;
    pool->Calloc = MemPoolInBlockCalloc;
    pool->Realloc = MemPoolInBlockRealloc;
    pool->Free = MemPoolInBlockFree;
    pool->heap = block;
    pool->mutex = mutex;
    // Payloads lie at multiples of kInBlockAlign from the block start, so they are aligned only if
    // the block is.
    if (block == NULL || ((uintptr_t)block & (kInBlockAlign - 1)) != 0) {
        return FALSE;
    }
    // Size 0 attaches to a heap already laid out in block and leaves its contents untouched.
    return size == 0 || OffHeap_Init(block, size) == 0;
}
