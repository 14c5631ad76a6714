#include "bitmap.h"

#include <stdlib.h>

#include <atomic>
#include <bit>
#include <mutex>
#include <vector>

#include "utilMem.h"
#include "vm_assert.h"

namespace {

constexpr uint32 kClear = 0;
constexpr uint32 kSet = 0xFFFFFFFF;
constexpr uint32 kEntryMask = BITMAP_NODE_ENTRIES - 1;
constexpr int kMiddleLevel = 1;
constexpr int kLeafLevel = 2;
constexpr uint32 kWordsPerMiddleEntry = BITMAP_NODE_ENTRIES;
constexpr uint32 kWordsPerRootEntry = kWordsPerMiddleEntry * BITMAP_NODE_ENTRIES;
constexpr uint32 kNumWords = kWordsPerRootEntry * BITMAP_NODE_ENTRIES;  // 2^27

/*
 * Root and middle entries are 32 bits wide, too narrow for a pointer on a 64-bit host, so
 * child nodes are named by process-wide 32-bit handles (never 0 or 0xFFFFFFFF, the markers).
 * Slots live in chunks that are never moved or freed, so a bitmap's owner reads its handles
 * without the lock.
 */
class NodeTable {
public:
    uint32 Add(BitmapNode *node)
    {
        std::lock_guard<std::mutex> guard(lock_);
        uint32 handle;
        if (!freeHandles_.empty()) {
            handle = freeHandles_.back();
            freeHandles_.pop_back();
        } else {
            VERIFY(nextHandle_ != kSet);
            handle = nextHandle_++;
        }
        std::atomic<BitmapNode *> *chunk = chunks_[handle >> kSlotBits].load();
        if (chunk == NULL) {
            chunk = new std::atomic<BitmapNode *>[kChunkSlots]();
            chunks_[handle >> kSlotBits].store(chunk);
        }
        chunk[handle & (kChunkSlots - 1)].store(node, std::memory_order_release);
        return handle;
    }

    BitmapNode *Get(uint32 handle) const
    {
        std::atomic<BitmapNode *> *chunk =
            chunks_[handle >> kSlotBits].load(std::memory_order_acquire);
        return chunk[handle & (kChunkSlots - 1)].load(std::memory_order_acquire);
    }

    void Remove(uint32 handle)
    {
        std::lock_guard<std::mutex> guard(lock_);
        freeHandles_.push_back(handle);
    }

private:
    static constexpr unsigned kSlotBits = 16;
    static constexpr uint32 kChunkSlots = 1u << kSlotBits;

    std::mutex lock_;
    std::vector<uint32> freeHandles_;
    uint32 nextHandle_ = 1;
    std::atomic<std::atomic<BitmapNode *> *> chunks_[1u << (32 - kSlotBits)] = {};
};

// Process-wide and never freed: bitmaps may outlive static destruction.
NodeTable &Nodes()
{
    static NodeTable *table = new NodeTable;
    return *table;
}

// The entry index for a bit index at a level: bits 23-31 (root), 14-22 (middle), 5-13 (leaf).
uint32 EntryIndex(uint32 index, int level)
{
    return (index >> (23 - 9 * level)) & kEntryMask;
}

Bool IsChild(uint32 entry)
{
    return entry != kClear && entry != kSet;
}

uint16 &CountOf(BitmapNode *node, uint32 marker)
{
    return marker == kClear ? node->numClear : node->numSet;
}

// A node whose entries all equal the marker.
uint32 AddUniformNode(uint32 marker)
{
    BitmapNode *node = (BitmapNode *)Util_SafeMalloc(sizeof *node);
    for (uint32 &entry : node->entries) {
        entry = marker;
    }
    node->numClear = marker == kClear ? BITMAP_NODE_ENTRIES : 0;
    node->numSet = marker == kSet ? BITMAP_NODE_ENTRIES : 0;
    return Nodes().Add(node);
}

void FreeNode(uint32 handle)
{
    free(Nodes().Get(handle));
    Nodes().Remove(handle);
}

// A leaf word just became the uniform marker: count it, and replace each node whose
// entries now all equal the marker by the marker in its parent, up to the root.
void CountUniformEntry(BitmapNode *const path[2], uint32 index, BitmapNode *leaf, uint32 marker)
{
    BitmapNode *node = leaf;
    int parentLevel = kMiddleLevel;
    while (++CountOf(node, marker) == BITMAP_NODE_ENTRIES && parentLevel >= 0) {
        uint32 &entry = path[parentLevel]->entries[EntryIndex(index, parentLevel)];
        FreeNode(entry);
        entry = marker;
        node = path[parentLevel--];
    }
}

// The word at a word position (index / 32), and how many words, aligned, share its value
// because a marker stands for them.
uint32 FetchWord(const Bitmap *bitmap, uint32 wordPos, uint32 *span)
{
    uint32 entry = bitmap->entries[wordPos / kWordsPerRootEntry];
    *span = kWordsPerRootEntry;
    if (IsChild(entry)) {
        entry = Nodes().Get(entry)->entries[(wordPos / kWordsPerMiddleEntry) & kEntryMask];
        *span = kWordsPerMiddleEntry;
    }
    if (IsChild(entry)) {
        entry = Nodes().Get(entry)->entries[wordPos & kEntryMask];
        *span = 1;
    }
    return entry;
}

template <typename Visit>
void ForEachChild(const BitmapNode *node, Visit visit)
{
    for (uint32 entry : node->entries) {
        if (IsChild(entry)) {
            visit(entry);
        }
    }
}

}  // namespace

Bitmap *Bitmap_Create(void)
{
    Bitmap *bitmap = (Bitmap *)Util_SafeCalloc(1, sizeof *bitmap);
    bitmap->numClear = BITMAP_NODE_ENTRIES;
    return bitmap;
}

void Bitmap_Destroy(Bitmap **bitmap)
{
    if (bitmap == NULL || *bitmap == NULL) {
        return;
    }
    ForEachChild(*bitmap, [](uint32 middle) {
        ForEachChild(Nodes().Get(middle), FreeNode);
        FreeNode(middle);
    });
    free(*bitmap);
    *bitmap = NULL;
}

Bool Bitmap_Test(const Bitmap *bitmap, uint32 index)
{
    const BitmapNode *node = bitmap;
    for (int level = 0; level < kLeafLevel; level++) {
        uint32 entry = node->entries[EntryIndex(index, level)];
        if (!IsChild(entry)) {
            return entry == kSet;
        }
        node = Nodes().Get(entry);
    }
    return (node->entries[EntryIndex(index, kLeafLevel)] >> (index & 31)) & 1;
}

Bool Bitmap_Set(Bitmap *bitmap, uint32 index, Bool value)
{
    const uint32 wanted = value ? kSet : kClear;
    const uint32 other = ~wanted;
    BitmapNode *path[2];
    BitmapNode *node = bitmap;
    for (int level = 0; level < kLeafLevel; level++) {
        uint32 &entry = node->entries[EntryIndex(index, level)];
        if (entry == wanted) {
            return value;
        }
        if (entry == other) {
            CountOf(node, other)--;
            entry = AddUniformNode(other);
        }
        path[level] = node;
        node = Nodes().Get(entry);
    }

    uint32 &word = node->entries[EntryIndex(index, kLeafLevel)];
    uint32 bit = 1u << (index & 31);
    Bool previous = (word & bit) != 0;
    if (previous == value) {
        return previous;
    }
    if (word == other) {
        CountOf(node, other)--;
    }
    word ^= bit;
    if (word == wanted) {
        CountUniformEntry(path, index, node, wanted);
    }
    return previous;
}

uint32 Bitmap_FindNext(const Bitmap *bitmap, uint32 index, Bool value)
{
    uint32 start = index + 1;  // wraps to 0 after the last index
    uint32 wordPos = start / 32;
    uint32 span;
    uint32 word = FetchWord(bitmap, wordPos, &span);
    uint32 candidates = (value ? word : ~word) & (kSet << (start & 31));
    while (candidates == 0) {
        // Every word a marker stands for is alike: skip them together.
        wordPos = (wordPos & ~(span - 1)) + span;
        if (wordPos >= kNumWords) {
            return index;
        }
        word = FetchWord(bitmap, wordPos, &span);
        candidates = value ? word : ~word;
    }
    return wordPos * 32 + std::countr_zero(candidates);
}

size_t Bitmap_MemoryUsage(const Bitmap *bitmap)
{
    size_t nodes = 1;
    ForEachChild(bitmap, [&nodes](uint32 middle) {
        nodes++;
        ForEachChild(Nodes().Get(middle), [&nodes](uint32) { nodes++; });
    });
    return nodes * sizeof(BitmapNode);
}
