// First-fit heap inside one memory block. All words are 32-bit and all positions are
// offsets from the block start; kNone marks the end of the free list.
#include "mempool.h"

#include <string.h>

namespace {

const uint32 kNone = 0xffffffffu;
const uint32 kHeaderSize = 16;  // heap header and block header alike
const uint32 kMinHeapSize = 32;

struct HeapHeader {
    uint32 totalSize;
    uint32 firstFree;
    uint32 reserved[2];
};

struct BlockHeader {
    uint32 size;      // header included
    uint32 prevSize;  // size of the block physically before; 0 for the first
    uint32 nextFree;  // 0 while in use
    uint32 prevFree;  // 0 while in use
};

struct Heap {
    char *base;

    HeapHeader *header() const { return (HeapHeader *)base; }
    uint32 total() const { return header()->totalSize; }
    BlockHeader *at(uint32 offset) const { return (BlockHeader *)(base + offset); }
    uint32 offsetOf(const BlockHeader *b) const { return (uint32)((const char *)b - base); }
    static bool isFree(const BlockHeader *b) { return b->nextFree != 0 || b->prevFree != 0; }

    // The block physically after b, or NULL at the end of the heap.
    BlockHeader *follower(const BlockHeader *b) const
    {
        uint64 next = (uint64)offsetOf(b) + b->size;
        return next < total() ? at((uint32)next) : NULL;
    }

    void unlink(BlockHeader *b)
    {
        if (b->prevFree == kNone) {
            header()->firstFree = b->nextFree;
        } else {
            at(b->prevFree)->nextFree = b->nextFree;
        }
        if (b->nextFree != kNone) {
            at(b->nextFree)->prevFree = b->prevFree;
        }
    }

    void pushFree(BlockHeader *b)
    {
        uint32 off = offsetOf(b);
        b->nextFree = header()->firstFree;
        b->prevFree = kNone;
        if (b->nextFree != kNone) {
            at(b->nextFree)->prevFree = off;
        }
        header()->firstFree = off;
    }

    // Grows b over its free follower.
    void absorb(BlockHeader *b, BlockHeader *follower)
    {
        unlink(follower);
        b->size += follower->size;
        BlockHeader *after = this->follower(b);
        if (after != NULL) {
            after->prevSize = b->size;
        }
    }

    // First fitting block, or the lower-addressed of the first two that fit.
    BlockHeader *chooseFit(uint32 request) const
    {
        BlockHeader *chosen = NULL;
        for (uint32 off = header()->firstFree; off != kNone; off = at(off)->nextFree) {
            BlockHeader *b = at(off);
            if (request > b->size - kHeaderSize) {
                continue;
            }
            if (chosen == NULL) {
                chosen = b;
                continue;
            }
            return b < chosen ? b : chosen;
        }
        return chosen;
    }

    // Cuts a free block so that it keeps request bytes; the remainder takes its list place
    // once the chosen block is unlinked.
    void split(BlockHeader *b, uint32 request)
    {
        uint32 keep = request + kHeaderSize;
        uint32 off = offsetOf(b);
        BlockHeader *rest = at(off + keep);
        rest->size = b->size - keep;
        rest->prevSize = keep;
        rest->nextFree = b->nextFree;
        rest->prevFree = off;
        if (b->nextFree != kNone) {
            at(b->nextFree)->prevFree = off + keep;
        }
        b->nextFree = off + keep;
        b->size = keep;
        BlockHeader *after = follower(rest);
        if (after != NULL) {
            after->prevSize = rest->size;
        }
    }
};

BlockHeader *BlockOf(void *ptr)
{
    return (BlockHeader *)((char *)ptr - kHeaderSize);
}

}  // namespace

int OffHeap_Init(void *block, size_t size)
{
    if (block == NULL || size <= kMinHeapSize || size > UINT32_MAX || ((uintptr_t)block & 3) != 0) {
        return -1;
    }
    Heap heap = {(char *)block};
    heap.header()->totalSize = (uint32)size;
    heap.header()->firstFree = kHeaderSize;
    BlockHeader *first = heap.at(kHeaderSize);
    first->size = (uint32)size - kHeaderSize;
    first->prevSize = 0;
    first->nextFree = kNone;
    first->prevFree = kNone;
    return 0;
}

void *OffHeap_Alloc(void *block, size_t size)
{
    Heap heap = {(char *)block};
    // Larger requests can never fit; checking first keeps the rounding from wrapping.
    if (size > heap.total()) {
        return NULL;
    }
    uint64 rounded = ((uint64)size + 3) & ~(uint64)3;
    if (rounded > heap.total()) {
        return NULL;
    }
    uint32 request = (uint32)rounded;
    BlockHeader *chosen = heap.chooseFit(request);
    if (chosen == NULL) {
        return NULL;
    }
    if ((uint64)request + kHeaderSize < chosen->size - kHeaderSize) {
        heap.split(chosen, request);
    }
    heap.unlink(chosen);
    chosen->nextFree = 0;
    chosen->prevFree = 0;
    return (char *)chosen + kHeaderSize;
}

void OffHeap_Free(void *block, void *ptr)
{
    if (ptr == NULL) {
        return;
    }
    Heap heap = {(char *)block};
    BlockHeader *b = BlockOf(ptr);
    heap.pushFree(b);
    BlockHeader *next = heap.follower(b);
    if (next != NULL && Heap::isFree(next)) {
        heap.absorb(b, next);
    }
    if (b->prevSize != 0) {
        BlockHeader *prev = heap.at(heap.offsetOf(b) - b->prevSize);
        if (Heap::isFree(prev)) {
            heap.absorb(prev, b);
        }
    }
}

void *OffHeap_Realloc(void *block, void *ptr, size_t size)
{
    if (ptr == NULL) {
        return OffHeap_Alloc(block, size);
    }
    if (size == 0) {
        OffHeap_Free(block, ptr);
        return NULL;
    }
    size_t capacity = BlockOf(ptr)->size - kHeaderSize;
    if (size == capacity) {
        return ptr;
    }
    void *moved = OffHeap_Alloc(block, size);
    if (moved == NULL) {
        return NULL;
    }
    memcpy(moved, ptr, size < capacity ? size : capacity);
    OffHeap_Free(block, ptr);
    return moved;
}
