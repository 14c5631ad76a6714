// Safe allocation: never NULL for a non-empty request; a failure panics with the caller's
// file and line. Object pools of fixed-size objects with a free list.
#pragma once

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

struct PoolObjHeader;

struct PoolCtx {
    unsigned int objSize;
    PoolObjHeader *freeList;
};

void PoolCtx_Init(PoolCtx *pool, unsigned int objSize);
void *PoolCtx_Alloc(PoolCtx *pool);
void PoolCtx_Free(void *obj);
void PoolCtx_Destroy(PoolCtx *pool);
