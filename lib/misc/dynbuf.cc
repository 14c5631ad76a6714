/*
 * Grows a malloc'ed byte block on demand and lays a fixed-width array over it. Appends and array
 * resizes ask DynBufReserve for room, which calls DynBuf_Enlarge only when the allocation is
 * short; DynBufRealloc then resizes the block. A failed growth leaves the old bytes and counts in
 * place, so the buffer can still be used or destroyed. DynBuf_Destroy and DynBuf_Detach leave size
 * as it was, so DynBuf_Init must run before the buffer is appended to again.
 */
#include "dynbuf.h"

#include <stdlib.h>
#include <string.h>

// Small buffers double from the first allocation; past this they grow by the same amount at
// a time.
static const size_t kDynBufStep = 256 * 1024;

void DynBuf_Init(DynBuf *b)
{
    b->data = NULL;
    b->size = 0;
    b->allocated = 0;
}

void DynBuf_Destroy(DynBuf *b)
{
    free(b->data);
    b->data = NULL;
    b->allocated = 0;
}

void *DynBuf_AllocGet(const DynBuf *b)
{
    void *copy = malloc(b->size);
    if (copy != NULL && b->size > 0) {
        memcpy(copy, b->data, b->size);
    }
    return copy;
}

void DynBuf_Attach(DynBuf *b, size_t size, void *data)
{
    // Attaching the block already held only resets the counts; freeing it here would leave data
    // dangling.
    if (data != b->data) {
        free(b->data);
    }
    b->data = (char *)data;
    b->size = size;
    b->allocated = size;
}

void *DynBuf_Detach(DynBuf *b)
{
    void *data = b->data;
    b->data = NULL;
    b->allocated = 0;
    return data;
}

// Sets the allocation to exactly newAllocated bytes; size is never touched.
static Bool DynBufRealloc(DynBuf *b, size_t newAllocated)
{
    if (b->data != NULL && newAllocated > 0) {
        char *grown = (char *)realloc(b->data, newAllocated);
        // A failed realloc keeps the old block, so data and allocated still match.
        if (grown == NULL) {
            return FALSE;
        }
        b->data = grown;
    } else {
        free(b->data);
        b->data = NULL;
        b->allocated = 0;
        if (newAllocated > 0) {
            b->data = (char *)malloc(newAllocated);
            if (b->data == NULL) {
                return FALSE;
            }
        }
    }
    b->allocated = newAllocated;
    return TRUE;
}

Bool DynBuf_Enlarge(DynBuf *b, size_t minSize)
{
    size_t next;
    if (b->allocated == 0) {
        next = DYNBUF_FIRST_ALLOCATION;
    } else if (b->allocated < kDynBufStep) {
        next = b->allocated * 2;
    } else if (b->allocated <= SIZE_MAX - kDynBufStep) {
        next = b->allocated + kDynBufStep;
    } else {
        next = SIZE_MAX;
    }
    // An empty buffer asked for 100 bytes gets 1024, and asked for 5000 gets 5000; 524288
    // allocated bytes grow by the step to 786432.
    return DynBufRealloc(b, MAX(next, minSize));
}

// Makes room for needed bytes in all, growing only when the allocation is short.
static Bool DynBufReserve(DynBuf *b, size_t needed)
{
    return needed <= b->allocated || DynBuf_Enlarge(b, needed);
}

Bool DynBuf_Append(DynBuf *b, const void *data, size_t count)
{
    if (count == 0) {
        return TRUE;
    }
    // Tested by subtraction because size + count could wrap round and pass for a small request.
    // The source must lie outside b, since growing may move the storage.
    if (count > SIZE_MAX - b->size || !DynBufReserve(b, b->size + count)) {
        return FALSE;
    }
    memcpy(b->data + b->size, data, count);
    b->size += count;
    return TRUE;
}

Bool DynBuf_Trim(DynBuf *b)
{
    return DynBufRealloc(b, b->size);
}

Bool DynBuf_Copy(const DynBuf *src, DynBuf *dest)
{
    DynBuf_Init(dest);
    if (src->allocated > 0) {
        dest->data = (char *)malloc(src->allocated);
        if (dest->data == NULL) {
            return FALSE;
        }
        memcpy(dest->data, src->data, MIN(src->size, src->allocated));
    }
    dest->size = src->size;
    dest->allocated = src->allocated;
    return TRUE;
}

Bool DynBufArray_Init(DynBufArray *a, size_t count, size_t width)
{
    DynBuf_Init(&a->buf);
    a->width = width;
    return DynBufArray_SetCount(a, count);
}

Bool DynBufArray_SetCount(DynBufArray *a, size_t count)
{
    size_t needed;
    // A wrapped product would reserve too little, so overflow fails here. Added elements are not
    // cleared, and a lower count keeps the allocation.
    if (__builtin_mul_overflow(count, a->width, &needed) || !DynBufReserve(&a->buf, needed)) {
        return FALSE;
    }
    a->buf.size = needed;
    return TRUE;
}

size_t DynBufArray_Count(const DynBufArray *a)
{
    return a->width == 0 ? 0 : a->buf.size / a->width;
}

void DynBufArray_Sort(DynBufArray *a, int (*compare)(const void *, const void *))
{
    size_t count = DynBufArray_Count(a);
    if (count > 1) {
        qsort(a->buf.data, count, a->width, compare);
    }
}

void DynBufArray_Destroy(DynBufArray *a)
{
    DynBuf_Destroy(&a->buf);
}
