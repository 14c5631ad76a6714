// Safe allocation: never NULL for a non-empty request; a failure panics with the caller's
// file and line. Object pools of fixed-size objects with a free list.
#pragma once

#include <string.h>

#include "vm_basic_types.h"

void *Util_SafeInternalMalloc(int bugNumber, size_t size, const char *file, int lineno);
void *Util_SafeInternalRealloc(int bugNumber, void *ptr, size_t size, const char *file, int lineno);
void *Util_SafeInternalCalloc(int bugNumber, size_t nmemb, size_t size, const char *file,
                              int lineno);
char *Util_SafeInternalStrdup(int bugNumber, const char *s, const char *file, int lineno);
char *Util_SafeInternalStrndup(int bugNumber, const char *s, size_t n, const char *file,
                               int lineno);

#define Util_SafeMalloc(size) Util_SafeInternalMalloc(-1, (size), __FILE__, __LINE__)
#define Util_SafeRealloc(ptr, size) Util_SafeInternalRealloc(-1, (ptr), (size), __FILE__, __LINE__)
#define Util_SafeCalloc(nmemb, size) \
    Util_SafeInternalCalloc(-1, (nmemb), (size), __FILE__, __LINE__)
#define Util_SafeStrdup(s) Util_SafeInternalStrdup(-1, (s), __FILE__, __LINE__)
#define Util_SafeStrndup(s, n) Util_SafeInternalStrndup(-1, (s), (n), __FILE__, __LINE__)

// k words from the start of n bytes and k ending at their end, moved as words that may
// overlap: the whole of any n from k to 2 k words. The inline copies of a few bytes, where a
// call to memcpy costs more than the copy, take it for each size they tell apart.
template <typename Word, int k = 1>
static inline void Util_CopyEnds(char *to, const char *from, size_t n)
{
    for (int i = 0; i < k; i++) {
        Word head, tail;
        memcpy(&head, from + sizeof(Word) * i, sizeof head);
        memcpy(&tail, from + n - sizeof(Word) * (i + 1), sizeof tail);
        memcpy(to + sizeof(Word) * i, &head, sizeof head);
        memcpy(to + n - sizeof(Word) * (i + 1), &tail, sizeof tail);
    }
}

struct PoolObjHeader;

struct PoolCtx {
    unsigned int objSize;
    PoolObjHeader *freeList;
};

void PoolCtx_Init(PoolCtx *pool, unsigned int objSize);
void *PoolCtx_Alloc(PoolCtx *pool);
void PoolCtx_Free(void *obj);
void PoolCtx_Destroy(PoolCtx *pool);

// Moves the len bytes (fewer than 64) at src to dst, which they may overlap, in a few words that
// may overlap each other, all read before any is written: no byte outside either run is read or
// written. For runs that short the library's move would cost a call.
static inline void Util_MoveShort(void *to, const void *from, size_t len)
{
    char *dst = (char *)to;
    const char *src = (const char *)from;
    if (len >= 16) {
        uint64 w[8];
        memcpy(&w[0], src, 16);
        memcpy(&w[2], src + len - 16, 16);
        if (len > 32) {
            memcpy(&w[4], src + 16, 16);
            memcpy(&w[6], src + len - 32, 16);
            memcpy(dst + 16, &w[4], 16);
            memcpy(dst + len - 32, &w[6], 16);
        }
        memcpy(dst, &w[0], 16);
        memcpy(dst + len - 16, &w[2], 16);
    } else if (len >= 8) {
        uint64 head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + len - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + len - 8, &tail, 8);
    } else if (len >= 4) {
        uint32 head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + len - 4, 4);
        memcpy(dst, &head, 4);
        memcpy(dst + len - 4, &tail, 4);
    } else if (len != 0) {
        char first = src[0], middle = src[len / 2], last = src[len - 1];
        dst[0] = first;
        dst[len / 2] = middle;
        dst[len - 1] = last;
    }
}
