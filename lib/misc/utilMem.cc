#include "utilMem.h"

#include <stdlib.h>
#include <string.h>

#include "vm_assert.h"

struct PoolObjHeader {
    PoolObjHeader *next;
    PoolCtx *pool;
};

NORETURN static void UtilAllocationFailed(int bugNumber, const char *file, int lineno)
{
    if (bugNumber == -1) {
        Panic("Unrecoverable memory allocation failure at %s:%d\n", file, lineno);
    }
    Panic("Unrecoverable memory allocation failure at %s:%d.  Bug number: %d\n", file, lineno,
          bugNumber);
}

void *Util_SafeInternalMalloc(int bugNumber, size_t size, const char *file, int lineno)
{
    void *result = malloc(size);
    if (result == NULL && size != 0) {
        UtilAllocationFailed(bugNumber, file, lineno);
    }
    return result;
}

void *Util_SafeInternalRealloc(int bugNumber, void *ptr, size_t size, const char *file, int lineno)
{
    void *result = realloc(ptr, size);
    if (result == NULL && size != 0) {
        UtilAllocationFailed(bugNumber, file, lineno);
    }
    return result;
}

void *Util_SafeInternalCalloc(int bugNumber, size_t nmemb, size_t size, const char *file,
                              int lineno)
{
    void *result = calloc(nmemb, size);
    if (result == NULL && nmemb != 0 && size != 0) {
        UtilAllocationFailed(bugNumber, file, lineno);
    }
    return result;
}

char *Util_SafeInternalStrdup(int bugNumber, const char *s, const char *file, int lineno)
{
    if (s == NULL) {
        return NULL;
    }
    char *result = strdup(s);
    if (result == NULL) {
        UtilAllocationFailed(bugNumber, file, lineno);
    }
    return result;
}

char *Util_SafeInternalStrndup(int bugNumber, const char *s, size_t n, const char *file,
                               int lineno)
{
    if (s == NULL) {
        return NULL;
    }
    const void *nul = memchr(s, '\0', n);
    size_t len = nul != NULL ? (size_t)((const char *)nul - s) : n;
    if (len == SIZE_MAX) {
        UtilAllocationFailed(bugNumber, file, lineno);
    }
    char *result = (char *)Util_SafeInternalMalloc(bugNumber, len + 1, file, lineno);
    memcpy(result, s, len);
    result[len] = '\0';
    return result;
}

void PoolCtx_Init(PoolCtx *pool, unsigned int objSize)
{
    pool->objSize = objSize;
    pool->freeList = NULL;
}

void *PoolCtx_Alloc(PoolCtx *pool)
{
    PoolObjHeader *header = pool->freeList;
    if (header != NULL) {
        VERIFY(header->pool == pool);
        pool->freeList = header->next;
        header->next = NULL;
    } else {
        header = (PoolObjHeader *)Util_SafeMalloc(sizeof *header + pool->objSize);
        header->next = NULL;
        header->pool = pool;
    }
    return header + 1;
}

void PoolCtx_Free(void *obj)
{
    if (obj == NULL) {
        return;
    }
    PoolObjHeader *header = (PoolObjHeader *)obj - 1;
    PoolCtx *pool = header->pool;
    header->next = pool->freeList;
    pool->freeList = header;
}

void PoolCtx_Destroy(PoolCtx *pool)
{
    while (pool->freeList != NULL) {
        PoolObjHeader *header = pool->freeList;
        pool->freeList = header->next;
        memset(header + 1, 0, pool->objSize);
        free(header);
    }
}
