// A table of path patterns grouped by depth (the number of "/" in the path): groups in
// ascending depth, each group contiguous and sorted case-insensitively. The entry array and
// the path copies live in a MemPool and are kept by heap offset.
#pragma once

#include "mempool.h"
#include "vm_basic_types.h"

struct PathInfoEntry {
    uint32 value;      // the caller's
    MemOffset path;    // copy of the path, 0 for none
    int32 rank;        // position within its depth group, from 0
    int32 groupSize;   // entries of its depth
    int32 depth;
};

struct PathInfoTable {
    int32 count;
    int32 capacity;
    int32 cursor;  // kept on the same entry when an entry is inserted before it
    MemOffset entries;
};

Bool PathInfoTable_Init(PathInfoTable *table, int32 capacity, MemPool *pool);
// Inserts path with value at its place; the index of the new entry.
int32 PathInfoTable_Insert(PathInfoTable *table, const char *path, uint32 value, MemPool *pool);
PathInfoEntry *PathInfoTable_Entry(PathInfoTable *table, int32 index, MemPool *pool);
const char *PathInfoTable_Path(const PathInfoEntry *entry, MemPool *pool);
// Frees the path copies and the array; count, capacity and the array become 0.
void PathInfoTable_Destroy(PathInfoTable *table, MemPool *pool);
