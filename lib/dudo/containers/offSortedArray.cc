/*
 * Keeps string keys with attached values in sorted order, with storage taken from a MemPool and
 * linked by offsets from the pool's heap base. The handle leads to a header, the header to the
 * item vector, and an item to its own copy of the key. Insert makes room, finds the position by
 * binary search and then copies the key. Removal goes through RemoveRange, which releases values
 * and keys before closing the gap. A handle needs its pool set before Init, and Count, Find and
 * the accessors treat one without a header as empty.
 */
#include "offSortedArray.h"

#include <string.h>

namespace {

OffSortedArrayHeader *HeaderOf(const OffSortedArray *a)
{
    return a == NULL ? NULL : (OffSortedArrayHeader *)a->header;
}

// Needs a header. The result goes stale once Resize moves the vector, so fetch it again after any
// insert or removal.
OffSortedArrayItem *Items(const OffSortedArray *a)
{
    return (OffSortedArrayItem *)MemPool_OffsetToPtr(a->pool.heap, HeaderOf(a)->items);
}

const char *KeyOf(const OffSortedArray *a, const OffSortedArrayItem *item)
{
    return (const char *)MemPool_OffsetToPtr(a->pool.heap, item->key);
}

// A handle without a header has no valid index, so callers that pass this test may use Items
// directly.
bool InRange(const OffSortedArray *a, int32 index)
{
    OffSortedArrayHeader *hdr = HeaderOf(a);
    return hdr != NULL && index >= 0 && index < hdr->count;
}

// Gives the vector room for exactly n items; 0 leaves it without storage.
bool Resize(OffSortedArray *a, int32 n)
{
    // The header is a separate allocation, so a caller's header pointer survives this call even
    // when the vector moves.
    OffSortedArrayHeader *hdr = HeaderOf(a);
    void *old = MemPool_OffsetToPtr(a->pool.heap, hdr->items);
    void *items = a->pool.Realloc(&a->pool, old, (size_t)n * sizeof(OffSortedArrayItem));
    // A NULL result for zero items is success and is stored as offset 0. For any other size it is
    // a failure, and the header still describes the old vector.
    if (items == NULL && n != 0) {
        return false;
    }
    hdr->items = MemPool_PtrToOffset(a->pool.heap, items);
    hdr->capacity = n;
    return true;
}

void FreeValue(OffSortedArray *a, uintptr_t value)
{
    if (a->freeValue != NULL) {
        a->freeValue(value);
    } else if (a->freeValueWithHandle != NULL) {
        a->freeValueWithHandle(a, value);
    }
}

}  // namespace

OffSortedArray *OffSortedArray_CreateWithPool(const MemPool *pool, int32 initialCapacity,
                                              int32 growBy)
{
    // The pool functions take a non-const pool, so the first allocation goes through a local copy.
    MemPool copy = *pool;
    OffSortedArray *a = (OffSortedArray *)copy.Calloc(&copy, 1, sizeof *a);
    if (a == NULL) {
        return NULL;
    }
    a->pool = *pool;
    // Set before Init so that Destroy, called when Init fails, also frees the handle itself.
    a->selfAllocated = 1;
    if (!OffSortedArray_Init(a, initialCapacity, growBy)) {
        OffSortedArray_Destroy(a);
        return NULL;
    }
    return a;
}

OffSortedArray *OffSortedArray_Create(int32 initialCapacity, int32 growBy)
{
    MemPool pool;
    MemPool_InitMalloc(&pool);
    return OffSortedArray_CreateWithPool(&pool, initialCapacity, growBy);
}

Bool OffSortedArray_Init(OffSortedArray *a, int32 initialCapacity, int32 growBy)
{
    if (initialCapacity < 0) {
        a->header = NULL;
        return FALSE;
    }
    OffSortedArrayHeader *hdr = (OffSortedArrayHeader *)a->pool.Calloc(&a->pool, 1, sizeof *hdr);
    a->header = hdr;
    if (hdr == NULL) {
        return FALSE;
    }
    // A step below 1 would let Insert resize a full vector without gaining a slot.
    hdr->growBy = growBy < 1 ? 1 : growBy;
    if (initialCapacity > 0 && !Resize(a, initialCapacity)) {
        a->pool.Free(&a->pool, hdr);
        a->header = NULL;
        return FALSE;
    }
    return TRUE;
}

void OffSortedArray_Destroy(OffSortedArray *a)
{
    if (a == NULL) {
        return;
    }
    OffSortedArrayHeader *hdr = HeaderOf(a);
    if (hdr != NULL) {
        OffSortedArray_Clear(a);
        // Clear can leave an empty vector allocated when growBy exceeds its capacity, so the
        // storage is freed here.
        a->pool.Free(&a->pool, Items(a));
        a->pool.Free(&a->pool, hdr);
        a->header = NULL;
    }
    if (a->selfAllocated) {
        // The pool description lives inside the handle being freed, so it is copied out first.
        MemPool pool = a->pool;
        pool.Free(&pool, a);
    }
}

int32 OffSortedArray_Count(const OffSortedArray *a)
{
    return HeaderOf(a) == NULL ? 0 : HeaderOf(a)->count;
}

void OffSortedArray_SetGrowBy(OffSortedArray *a, int32 growBy)
{
    if (HeaderOf(a) != NULL) {
        HeaderOf(a)->growBy = growBy < 1 ? 1 : growBy;
    }
}

OffFreeValueFn OffSortedArray_SetFreeFn(OffSortedArray *a, OffFreeValueFn fn)
{
    OffFreeValueFn old = a->freeValue;
    a->freeValue = fn;
    // At most one of the two callbacks is set. The returned one is NULL if the other kind was in
    // use.
    a->freeValueWithHandle = NULL;
    return old;
}

OffFreeValueWithHandleFn OffSortedArray_SetFreeWithHandleFn(OffSortedArray *a,
                                                            OffFreeValueWithHandleFn fn)
{
    OffFreeValueWithHandleFn old = a->freeValueWithHandle;
    a->freeValueWithHandle = fn;
    a->freeValue = NULL;
    return old;
}

const char *OffSortedArray_KeyAt(const OffSortedArray *a, int32 index)
{
    return InRange(a, index) ? KeyOf(a, &Items(a)[index]) : NULL;
}

uintptr_t OffSortedArray_ValueAt(const OffSortedArray *a, int32 index)
{
    // A result of 0 can also be a stored value, so check the index against Count where that
    // matters.
    return InRange(a, index) ? Items(a)[index].value : 0;
}

Bool OffSortedArray_SetValueAt(OffSortedArray *a, int32 index, uintptr_t value)
{
    if (!InRange(a, index)) {
        return FALSE;
    }
    // The replaced value is not passed to the free callback; it stays with the caller.
    Items(a)[index].value = value;
    return TRUE;
}

Bool OffSortedArray_Find(const OffSortedArray *a, const char *key, int32 *index)
{
    if (HeaderOf(a) == NULL || key == NULL) {
        return FALSE;
    }
    const OffSortedArrayItem *items = Items(a);
    int32 lo = 0;
    int32 hi = HeaderOf(a)->count - 1;
    while (hi >= lo) {
        int32 mid = lo + (hi - lo) / 2;
        int c = strcmp(key, KeyOf(a, &items[mid]));
        // With equal keys this is whichever the halving meets first: among three equal items it is
        // index 1. On a miss the index argument is left alone.
        if (c == 0) {
            if (index != NULL) {
                *index = mid;
            }
            return TRUE;
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return FALSE;
}

Bool OffSortedArray_Insert(OffSortedArray *a, const char *key, uintptr_t value)
{
    OffSortedArrayHeader *hdr = HeaderOf(a);
    if (hdr == NULL || key == NULL) {
        return FALSE;
    }
    if (hdr->count == hdr->capacity) {
        // Testing against INT32_MAX first keeps the sum from overflowing. A full vector of 10 with
        // growBy 5 becomes 15.
        if (hdr->capacity > INT32_MAX - hdr->growBy || !Resize(a, hdr->count + hdr->growBy)) {
            return FALSE;
        }
    }
    OffSortedArrayItem *items = Items(a);
    // After every item with an equal key.
    int32 lo = 0;
    int32 hi = hdr->count - 1;
    while (hi >= lo) {
        int32 mid = lo + (hi - lo) / 2;
        // Equality moves right. Inserting "b" into a, b, b, c tries indexes 1, 2 and 3 and ends
        // with lo = 3, just before "c".
        if (strcmp(key, KeyOf(a, &items[mid])) < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    size_t tail = (size_t)(hdr->count - lo) * sizeof *items;
    memmove(&items[lo + 1], &items[lo], tail);
    size_t len = strlen(key);
    char *copy = (char *)a->pool.Malloc(&a->pool, len + 1);
    if (copy == NULL) {
        // Closes the gap again, so a failed key copy leaves the items as they were, though the
        // vector may have grown.
        memmove(&items[lo], &items[lo + 1], tail);
        return FALSE;
    }
    memcpy(copy, key, len + 1);
    items[lo].key = MemPool_PtrToOffset(a->pool.heap, copy);
    items[lo].value = value;
    hdr->count++;
    return TRUE;
}

Bool OffSortedArray_RemoveRange(OffSortedArray *a, int32 first, int32 end)
{
    OffSortedArrayHeader *hdr = HeaderOf(a);
    // The range is half open, and an empty one is refused.
    if (hdr == NULL || first < 0 || first >= end || end > hdr->count) {
        return FALSE;
    }
    OffSortedArrayItem *items = Items(a);
    for (int32 i = first; i < end; i++) {
        FreeValue(a, items[i].value);
        a->pool.Free(&a->pool, (void *)KeyOf(a, &items[i]));
    }
    memmove(&items[first], &items[end], (size_t)(hdr->count - end) * sizeof *items);
    hdr->count -= end - first;
    // With growBy 4, capacity 8 and 5 items, removing one leaves 4 unused slots, so the vector
    // shrinks to 4.
    if (hdr->capacity - hdr->count >= hdr->growBy) {
        Resize(a, hdr->count);  // a failed shrink keeps the larger vector
    }
    return TRUE;
}

Bool OffSortedArray_RemoveAt(OffSortedArray *a, int32 index)
{
    return InRange(a, index) && OffSortedArray_RemoveRange(a, index, index + 1);
}

void OffSortedArray_Clear(OffSortedArray *a)
{
    int32 count = OffSortedArray_Count(a);
    if (count > 0) {
        OffSortedArray_RemoveRange(a, 0, count);
    }
}
