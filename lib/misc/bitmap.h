// A bitmap over the whole 32-bit index space that costs memory only where bits differ from
// their neighbours: a three-level radix tree whose uniform subtrees collapse into markers.
// No lock: one thread uses a bitmap at a time.
#pragma once

#include "vm_basic_types.h"

#define BITMAP_NODE_ENTRIES 512

// One tree node; the bitmap handle is its root node.
typedef struct BitmapNode {
    uint16 numClear;  // entries equal to 0
    uint16 numSet;    // entries equal to 0xFFFFFFFF
    // Root and middle nodes: 0 (subtree clear), 0xFFFFFFFF (subtree set) or a child's
    // handle. Leaf nodes: 32 bits of the map each, bit 0 the lowest index.
    uint32 entries[BITMAP_NODE_ENTRIES];
} BitmapNode;

typedef BitmapNode Bitmap;

static_assert(sizeof(BitmapNode) == 2052, "node layout");

// A new, all-clear bitmap.
Bitmap *Bitmap_Create(void);

// Frees every node and sets *bitmap to NULL.
void Bitmap_Destroy(Bitmap **bitmap);

Bool Bitmap_Test(const Bitmap *bitmap, uint32 index);

// Sets the bit to value; returns its previous value.
Bool Bitmap_Set(Bitmap *bitmap, uint32 index, Bool value);

// The smallest index above index whose bit equals value (after the last index the search
// starts at 0; it never passes the last index); index itself when there is none.
uint32 Bitmap_FindNext(const Bitmap *bitmap, uint32 index, Bool value);

// Bytes held by the bitmap's nodes.
size_t Bitmap_MemoryUsage(const Bitmap *bitmap);
