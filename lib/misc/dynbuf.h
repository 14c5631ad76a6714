// Growable byte buffer, and a counted array of fixed-size elements kept in one.
// Exhausted memory is reported by result (FALSE or NULL); nothing here stops the program.
#pragma once

#include "vm_basic_types.h"

struct DynBuf {
    char *data;        // malloc'ed storage, NULL until the first growth
    size_t size;       // bytes in use
    size_t allocated;  // bytes allocated at data
};

// The size of a buffer's first allocation, which small buffers double from.
#define DYNBUF_FIRST_ALLOCATION 1024

void DynBuf_Init(DynBuf *b);
void DynBuf_Destroy(DynBuf *b);
// A malloc'ed copy of exactly size bytes, or NULL when memory is exhausted.
void *DynBuf_AllocGet(const DynBuf *b);
// Frees the current storage and adopts data (a malloc'ed block of size bytes).
void DynBuf_Attach(DynBuf *b, size_t size, void *data);
// Hands the storage to the caller (who frees it); size keeps its value.
void *DynBuf_Detach(DynBuf *b);
Bool DynBuf_Enlarge(DynBuf *b, size_t minSize);
Bool DynBuf_Append(DynBuf *b, const void *data, size_t count);
// Shrinks the storage to exactly size bytes (none at all for an empty buffer).
Bool DynBuf_Trim(DynBuf *b);
Bool DynBuf_Copy(const DynBuf *src, DynBuf *dest);

struct DynBufArray {
    DynBuf buf;
    size_t width;  // bytes per element
};

Bool DynBufArray_Init(DynBufArray *a, size_t count, size_t width);
Bool DynBufArray_SetCount(DynBufArray *a, size_t count);
size_t DynBufArray_Count(const DynBufArray *a);
void DynBufArray_Sort(DynBufArray *a, int (*compare)(const void *, const void *));
void DynBufArray_Destroy(DynBufArray *a);
