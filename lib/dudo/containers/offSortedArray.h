// A vector of (string key, pointer-sized value) items sorted by strcmp of the keys, kept in
// pool memory with offset links. Equal keys stay in insertion order. The vector grows by
// growBy items when full and shrinks to fit once growBy or more slots are unused.
#pragma once

#include "mempool.h"

struct OffSortedArrayHeader {
    MemOffset items;  // the item vector; 0 without storage
    int32 count;
    int32 capacity;
    int32 growBy;  // at least 1
};

struct OffSortedArrayItem {
    MemOffset key;  // offset of the key copy
    uintptr_t value;
};

struct OffSortedArray : OffContainer {};

OffSortedArray *OffSortedArray_Create(int32 initialCapacity, int32 growBy);
OffSortedArray *OffSortedArray_CreateWithPool(const MemPool *pool, int32 initialCapacity,
                                              int32 growBy);
Bool OffSortedArray_Init(OffSortedArray *array, int32 initialCapacity, int32 growBy);
void OffSortedArray_Destroy(OffSortedArray *array);
int32 OffSortedArray_Count(const OffSortedArray *array);
void OffSortedArray_SetGrowBy(OffSortedArray *array, int32 growBy);
OffFreeValueFn OffSortedArray_SetFreeFn(OffSortedArray *array, OffFreeValueFn fn);
OffFreeValueWithHandleFn OffSortedArray_SetFreeWithHandleFn(OffSortedArray *array,
                                                            OffFreeValueWithHandleFn fn);
const char *OffSortedArray_KeyAt(const OffSortedArray *array, int32 index);
uintptr_t OffSortedArray_ValueAt(const OffSortedArray *array, int32 index);
Bool OffSortedArray_SetValueAt(OffSortedArray *array, int32 index, uintptr_t value);
Bool OffSortedArray_Find(const OffSortedArray *array, const char *key, int32 *index);
Bool OffSortedArray_Insert(OffSortedArray *array, const char *key, uintptr_t value);
Bool OffSortedArray_RemoveAt(OffSortedArray *array, int32 index);
Bool OffSortedArray_RemoveRange(OffSortedArray *array, int32 first, int32 end);
void OffSortedArray_Clear(OffSortedArray *array);
