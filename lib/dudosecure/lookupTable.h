// An index-addressed table of 32-bit values that reuses free slots. The slot array lives in a
// MemPool and is kept by heap offset, so that the table may sit in shared memory; every
// operation is given the pool whose heap turns offsets into addresses.
#pragma once

#include "mempool.h"
#include "vm_basic_types.h"

struct LookupSlot {
    uint32 value;
    uint8 used;
};

struct LookupTable {
    int32 count;     // slots in the used range
    int32 capacity;  // slots allocated
    int32 cursor;    // iteration position
    MemOffset entries;
};

void LookupTable_Init(LookupTable *table, int32 capacity, MemPool *pool);
// The first free slot below count takes the value, else slot count; the index used.
int32 LookupTable_Add(LookupTable *table, uint32 value, MemPool *pool);
// The slot at index takes the value and is in use from now on; slots skipped stay free.
uint32 LookupTable_Set(LookupTable *table, int32 index, uint32 value, MemPool *pool);
void LookupTable_Remove(LookupTable *table, int32 index, MemPool *pool);
// The slot at index, which must be below count.
LookupSlot *LookupTable_Get(LookupTable *table, int32 index, MemPool *pool);
Bool LookupTable_IsUsed(LookupTable *table, int32 index, MemPool *pool);
void LookupTable_Rewind(LookupTable *table);
// The next used slot at or after the cursor, its index in *index; NULL and -1 at the end.
LookupSlot *LookupTable_NextUsed(LookupTable *table, int32 *index, MemPool *pool);
int32 LookupTable_Count(LookupTable *table);
void LookupTable_Destroy(LookupTable *table, MemPool *pool);
