/*
 * Hands out indices for 32-bit values and marks each slot used or free. Adding refills a free slot
 * or falls through to setting the one at count, and setting is what extends count and grows the
 * array. Removing leaves count as it is, so count bounds the range to scan and is not the number
 * of used slots. Growth can move the array, so a slot pointer must not be kept across an add or
 * set.
 */
#include "lookupTable.h"

#include <string.h>

namespace {

LookupSlot *Slots(LookupTable *table, MemPool *pool)
{
    return (LookupSlot *)MemPool_OffsetToPtr(pool->heap, table->entries);
}

// Grows the array by a quarter and one; the new slots are cleared. The hooks panic when
// memory runs out.
void Grow(LookupTable *table, MemPool *pool)
{
    // 4 slots become 4 + 1 + 1 = 6; the extra one lets even a single slot grow, to 2.
    int32 capacity = table->capacity + table->capacity / 4 + 1;
    LookupSlot *slots = (LookupSlot *)pool->Realloc(pool, Slots(table, pool),
                                                    (size_t)capacity * sizeof(LookupSlot));
    memset(slots + table->capacity, 0, (size_t)(capacity - table->capacity) * sizeof(LookupSlot));
    table->entries = MemPool_PtrToOffset(pool->heap, slots);
    table->capacity = capacity;
}

}  // namespace

void LookupTable_Init(LookupTable *table, int32 capacity, MemPool *pool)
{
    if (capacity < 1) {
        capacity = 1;
    }
    LookupSlot *slots = (LookupSlot *)pool->Calloc(pool, (size_t)capacity, sizeof(LookupSlot));
    table->count = 0;
    table->capacity = capacity;
    table->cursor = 0;
    table->entries = MemPool_PtrToOffset(pool->heap, slots);
}

int32 LookupTable_Add(LookupTable *table, uint32 value, MemPool *pool)
{
    LookupSlot *slots = Slots(table, pool);
    // A hole left by a removal or a skipped index is refilled first: with slots 0 to 2 set and 1
    // removed, the value gets index 1.
    for (int32 i = 0; i < table->count; i++) {
        if (!slots[i].used) {
            slots[i].value = value;
            slots[i].used = TRUE;
            return i;
        }
    }
    int32 index = table->count;
    LookupTable_Set(table, index, value, pool);
    return index;
}

uint32 LookupTable_Set(LookupTable *table, int32 index, uint32 value, MemPool *pool)
{
    if (index >= table->count) {
        table->count = index + 1;
        // The comparison keeps capacity above count, so one slot stays spare: setting index 4 with
        // 4 slots makes count 5 and grows once, to 6.
        while (table->capacity <= table->count) {
            Grow(table, pool);
        }
    }
    LookupSlot *slot = &Slots(table, pool)[index];
    slot->value = value;
    slot->used = TRUE;
    return value;
}

void LookupTable_Remove(LookupTable *table, int32 index, MemPool *pool)
{
    if (index < 0 || index >= table->count) {
        return;
    }
    LookupSlot *slot = &Slots(table, pool)[index];
    slot->value = 0;
    slot->used = FALSE;
}

LookupSlot *LookupTable_Get(LookupTable *table, int32 index, MemPool *pool)
{
    return &Slots(table, pool)[index];
}

Bool LookupTable_IsUsed(LookupTable *table, int32 index, MemPool *pool)
{
    if (index < 0 || index >= table->count) {
        return FALSE;
    }
    return Slots(table, pool)[index].used;
}

void LookupTable_Rewind(LookupTable *table)
{
    table->cursor = 0;
}

LookupSlot *LookupTable_NextUsed(LookupTable *table, int32 *index, MemPool *pool)
{
    LookupSlot *slots = Slots(table, pool);
    for (; table->cursor < table->count; table->cursor++) {
        // The cursor moves past the slot before it is returned, so the next call resumes behind it
        // even if the caller removes it.
        if (slots[table->cursor].used) {
            *index = table->cursor++;
            return &slots[*index];
        }
    }
    *index = -1;
    return NULL;
}

int32 LookupTable_Count(LookupTable *table)
{
    return table->count;
}

void LookupTable_Destroy(LookupTable *table, MemPool *pool)
{
    pool->Free(pool, Slots(table, pool));
    table->count = 0;
    table->capacity = 0;
    table->entries = 0;
}
