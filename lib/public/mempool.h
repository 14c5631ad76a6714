// Allocator hooks behind every DUDO store and container, the offset heap that lays a pool out
// inside one caller-supplied block, and the handle front shared by the offset containers.
//
// Memory allocated from a pool never holds pointers: every link is an offset from the pool's
// heap base (0 = none), so a store kept in one block stays valid wherever the block is mapped.
// Offsets are pointer-sized because the default pool's base is 0 and offsets are addresses.
#pragma once

#include "syncMutex.h"
#include "vm_basic_types.h"

// Offset of an object from a pool's heap base; 0 means no object.
typedef uintptr_t MemOffset;

// Lock of an in-block pool.
typedef SyncMutex MemPoolMutex;

struct MemPool;

typedef void *(*MemPoolMallocFn)(MemPool *pool, size_t size);
typedef void *(*MemPoolCallocFn)(MemPool *pool, size_t count, size_t size);
typedef void *(*MemPoolReallocFn)(MemPool *pool, void *ptr, size_t size);
typedef void (*MemPoolFreeFn)(MemPool *pool, void *ptr);

// The hooks panic instead of returning NULL for a nonzero request; Realloc to 0 may give NULL.
// A hook uses only heap and mutex of the record it is passed.
struct MemPool {
    MemPoolMallocFn Malloc;
    MemPoolCallocFn Calloc;
    MemPoolReallocFn Realloc;
    MemPoolFreeFn Free;
    void *heap;           // base of all offsets; NULL for the default pool
    MemPoolMutex *mutex;  // lock of the in-block pool; NULL for the default pool
};

// Default pool over the C library allocator.
Bool MemPool_InitMalloc(MemPool *pool);
// In-block pool over a heap inside block; a nonzero size formats the block first, 0 attaches
// to a heap already formatted there. FALSE when the block cannot be formatted.
Bool MemPool_InitHeap(MemPool *pool, void *block, size_t size, MemPoolMutex *mutex);

static inline void *MemPool_OffsetToPtr(const void *heap, MemOffset offset)
{
    return offset == 0 ? NULL : (void *)((uintptr_t)heap + offset);
}

static inline MemOffset MemPool_PtrToOffset(const void *heap, const void *ptr)
{
    return ptr == NULL ? 0 : (uintptr_t)ptr - (uintptr_t)heap;
}

// The offset heap: a first-fit allocator of 32-bit block words inside one block.
int OffHeap_Init(void *block, size_t size);
void *OffHeap_Alloc(void *block, size_t size);
void OffHeap_Free(void *block, void *ptr);
void *OffHeap_Realloc(void *block, void *ptr, size_t size);

// Front of every offset container handle (red-black trees, sorted arrays, path trees). The
// handle is what the container passes to the pool hooks.
struct OffContainer;

typedef void (*OffFreeValueFn)(uintptr_t value);
typedef void (*OffFreeValueWithHandleFn)(OffContainer *handle, uintptr_t value);

struct OffContainer {
    MemPool pool;  // copied from the pool the container was made in
    OffFreeValueFn freeValue;
    OffFreeValueWithHandleFn freeValueWithHandle;  // used when freeValue is NULL
    uint8 selfAllocated;  // the handle came from the pool and Destroy frees it
    void *header;         // the container's header in pool memory
};
