// The in-memory grain map of an open sparse extent: a cache of equally sized page-aligned
// items (one all-zero item may stand for many), the grain-table cache built on it, and the
// copy of the grain directory.
#pragma once

#include "diskLib.h"

struct SparseExtent;

// A slot holding this value is present and reads as the shared zero item.
#define GCACHE_ZERO_MARKER ((uint8 *)(uintptr_t)0xDEADBEEF)

struct GCache {
    uint32 count;
    uint32 itemSize;
    uint8 **slots;
    uint8 *pins;
    uint8 *zeroItem;
};

GCache *GCache_Create(uint32 count, uint32 itemSize);
void GCache_Destroy(GCache *c);
uint8 *GCache_Get(GCache *c, uint32 i);
Bool GCache_IsPresent(GCache *c, uint32 i);
uint8 *GCache_GetForWrite(GCache *c, uint32 i);
typedef void (*GCacheFillFn)(void *data, uint8 *buffer);
void GCache_Fill(GCache *c, uint32 i, GCacheFillFn fill, void *data);
void GCache_Pin(GCache *c, uint32 i);
void GCache_Unpin(GCache *c, uint32 i);
Bool GCache_IsPinned(GCache *c, uint32 i);
void GCache_DropIfZero(GCache *c, uint32 i);

typedef void (*GTCacheWaiterFn)(void *data);

struct GTCacheWaiter {
    uint32 table;
    GTCacheWaiterFn callback;
    void *data;
    GTCacheWaiter *next;
};

struct GTCache {
    GCache *cache;
    uint32 count;
    uint8 *valid;
    GTCacheWaiter *waiters;  // newest first
};

DiskLibError GTCache_Create(uint32 count, uint32 tableBytes, GTCache **g);
void GTCache_Destroy(GTCache *g);
Bool GTCache_IsValid(GTCache *g, uint32 t);
void GTCache_SetValid(GTCache *g, uint32 t);
void GTCache_ClearValid(GTCache *g, uint32 t);
Bool GTCache_IsCached(GTCache *g, uint32 t);
void GTCache_Load(GTCache *g, uint32 t, GCacheFillFn fill, void *data);
uint32 *GTCache_NewTable(GTCache *g, uint32 t);
uint32 *GTCache_GetTableForWrite(GTCache *g, uint32 t);
// The table's entries for reading (the shared zero item for a zero-marker table).
const uint32 *GTCache_GetTable(GTCache *g, uint32 t);
uint32 GTCache_GetEntry(GTCache *g, uint32 t, uint32 e);
void GTCache_SetEntry(GTCache *g, uint32 t, uint32 e, uint32 value);
void GTCache_Pin(GTCache *g, uint32 t);
void GTCache_Unpin(GTCache *g, uint32 t);
void GTCache_DropIfZero(GTCache *g, uint32 t);
void GTCache_AddWaiter(GTCache *g, uint32 t, GTCacheWaiterFn callback, void *data);
Bool GTCache_HasWaiters(GTCache *g, uint32 t);
void GTCache_WakeWaiters(GTCache *g, uint32 t);

enum {
    GTCACHE_LOOKUP_LOADED = 0,
    GTCACHE_LOOKUP_LOADING = 1,
    GTCACHE_LOOKUP_NOT_CACHED = 2,
};
// Lookup of an extent sector; with GTCACHE_LOOKUP_LOADED *state is a DISKLIB_SPAN_* value.
int GTCache_Lookup(SparseExtent *extent, uint64 sector, int32 *state);

struct GDCache {
    uint32 count;
    uint32 *entries;
};

DiskLibError GDCache_Init(SparseExtent *extent);
void GDCache_Free(GDCache *gd);
uint32 GDCache_Get(GDCache *gd, uint32 t);
void GDCache_Set(GDCache *gd, uint32 t, uint32 sector);
Bool GDCache_IsAllocated(GDCache *gd, uint32 t);
uint32 GDCache_GetRedundant(SparseExtent *extent, uint32 t);
