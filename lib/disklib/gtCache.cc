// The item cache, the grain-table cache and the grain directory copy.
#include "gtCache.h"

#include <stdlib.h>
#include <string.h>

#include "panic.h"
#include "sparseUtil.h"
#include "utilMem.h"
#include "vm_assert.h"

// Keeps the grain tables and the grain directory of a sparse extent in memory. A GCache slot is
// empty (NULL), holds its own buffer, or holds a marker that reads as one shared zero item.
// GTCache adds a valid flag per table and a list of waiters, so a table can be cached while its
// content is still being loaded. The usual path is GTCache_Load or GTCache_NewTable, then
// GTCache_SetValid, then GTCache_WakeWaiters; from then on GTCache_Lookup answers from the
// entries. GDCache is a separate flat copy of the directory.
GCache *GCache_Create(uint32 count, uint32 itemSize)
{
    GCache *c = (GCache *)Util_SafeCalloc(1, sizeof *c);
    c->count = count;
    c->itemSize = itemSize;
    // A count of 0 still allocates one element, but count itself stays 0, so the range checks
    // reject every index.
    c->slots = (uint8 **)Util_SafeCalloc(count != 0 ? count : 1, sizeof *c->slots);
    c->pins = (uint8 *)Util_SafeCalloc(count != 0 ? count : 1, 1);
    return c;
}

void GCache_Destroy(GCache *c)
{
    if (c == NULL) {
        return;
    }
    for (uint32 i = 0; i < c->count; i++) {
        // The marker is not a heap address and must not be freed. The shared zero item is freed
        // once, after the loop.
        if (c->slots[i] != GCACHE_ZERO_MARKER) {
            free(c->slots[i]);
        }
    }
    free(c->zeroItem);
    free(c->slots);
    free(c->pins);
    free(c);
}

// Returns NULL for an empty slot. A marker slot yields the item shared by all such slots, so the
// result must not be written to; GCache_GetForWrite is the way to change an item.
uint8 *GCache_Get(GCache *c, uint32 i)
{
    VERIFY(i < c->count);
    return c->slots[i] == GCACHE_ZERO_MARKER ? c->zeroItem : c->slots[i];
}

Bool GCache_IsPresent(GCache *c, uint32 i)
{
    return GCache_Get(c, i) != NULL;
}

uint8 *GCache_GetForWrite(GCache *c, uint32 i)
{
    VERIFY(i < c->count);
    if (c->slots[i] == GCACHE_ZERO_MARKER) {
        // Gives the slot a buffer of its own, so that a write does not show up in every other zero
        // slot. Like the shared item, it depends on SparseAlignedAlloc returning zeroed memory, as
        // nothing here clears it. An empty slot stays empty and gives NULL.
        c->slots[i] = (uint8 *)SparseAlignedAlloc(c->itemSize);
    }
    return c->slots[i];
}

void GCache_Fill(GCache *c, uint32 i, GCacheFillFn fill, void *data)
{
    // Filling a used slot would lose its buffer while others may still point to it.
    VERIFY(i < c->count && c->slots[i] == NULL);
    c->slots[i] = (uint8 *)SparseAlignedAlloc(c->itemSize);
    if (fill != NULL) {
        fill(data, c->slots[i]);
    }
}

void GCache_Pin(GCache *c, uint32 i)
{
    // The counter has 8 bits, so a slot can hold at most 255 pins at once, and each pin needs one
    // matching unpin.
    c->pins[i]++;
}

void GCache_Unpin(GCache *c, uint32 i)
{
    c->pins[i]--;
}

Bool GCache_IsPinned(GCache *c, uint32 i)
{
    return c->pins[i] != 0;
}

static Bool AllZero(const uint8 *item, uint32 size)
{
    // Compares word by word, then the bytes left over: a size of 10 gives 2 words for bytes 0 to
    // 7, and the second loop tests bytes 8 and 9. memcpy keeps the word read free of alignment
    // demands.
    uint32 words = size / 4;
    for (uint32 k = 0; k < words; k++) {
        uint32 w;
        memcpy(&w, item + 4 * k, 4);
        if (w != 0) {
            return FALSE;
        }
    }
    for (uint32 k = words * 4; k < size; k++) {
        if (item[k] != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

void GCache_DropIfZero(GCache *c, uint32 i)
{
    VERIFY(i < c->count && c->slots[i] != NULL);
    // The shared item must exist before a slot gets the marker, or GCache_Get would return NULL
    // and the slot would look empty.
    if (c->zeroItem == NULL) {
        c->zeroItem = (uint8 *)SparseAlignedAlloc(c->itemSize);
    }
    if (c->slots[i] != GCACHE_ZERO_MARKER && AllZero(c->slots[i], c->itemSize)) {
        // Pointers to this buffer obtained earlier are dead from here on. Pins are not consulted,
        // so the caller must know that nobody still uses the item.
        free(c->slots[i]);
        c->slots[i] = GCACHE_ZERO_MARKER;
    }
}

DiskLibError GTCache_Create(uint32 count, uint32 tableBytes, GTCache **g)
{
    GTCache *cache = (GTCache *)Util_SafeCalloc(1, sizeof *cache);
    cache->cache = GCache_Create(count, tableBytes);
    cache->count = count;
    cache->valid = (uint8 *)Util_SafeCalloc(count != 0 ? count : 1, 1);
    *g = cache;
    return DISKLIB_SUCCESS;
}

void GTCache_Destroy(GTCache *g)
{
    if (g == NULL) {
        return;
    }
    // A waiter left at this point would never be called, and its node would leak.
    VERIFY(g->waiters == NULL);
    GCache_Destroy(g->cache);
    free(g->valid);
    free(g);
}

Bool GTCache_IsValid(GTCache *g, uint32 t)
{
    return g->valid[t] != 0;
}

void GTCache_SetValid(GTCache *g, uint32 t)
{
    // Only sets the flag; waiters run when GTCache_WakeWaiters is called afterwards.
    g->valid[t] = 1;
}

void GTCache_ClearValid(GTCache *g, uint32 t)
{
    g->valid[t] = 0;
}

Bool GTCache_IsCached(GTCache *g, uint32 t)
{
    return GCache_IsPresent(g->cache, t);
}

void GTCache_Load(GTCache *g, uint32 t, GCacheFillFn fill, void *data)
{
    GCache_Fill(g->cache, t, fill, data);
}

uint32 *GTCache_NewTable(GTCache *g, uint32 t)
{
    // With no fill function the slot just gets its buffer. The table does not count as valid until
    // GTCache_SetValid.
    GCache_Fill(g->cache, t, NULL, NULL);
    return (uint32 *)GCache_Get(g->cache, t);
}

uint32 *GTCache_GetTableForWrite(GTCache *g, uint32 t)
{
    return (uint32 *)GCache_GetForWrite(g->cache, t);
}

const uint32 *GTCache_GetTable(GTCache *g, uint32 t)
{
    return (const uint32 *)GCache_Get(g->cache, t);
}

uint32 GTCache_GetEntry(GTCache *g, uint32 t, uint32 e)
{
    const uint32 *table = GTCache_GetTable(g, t);
    // Entries are 4 bytes, so a table of 2048 bytes accepts e from 0 to 511. An uncached table
    // stops here too.
    VERIFY(table != NULL && e < g->cache->itemSize / 4);
    return table[e];
}

void GTCache_SetEntry(GTCache *g, uint32 t, uint32 e, uint32 value)
{
    // A zero-marker table gets its own buffer first. Only memory changes; writing the table to
    // disk is up to the caller.
    uint32 *table = GTCache_GetTableForWrite(g, t);
    VERIFY(table != NULL && e < g->cache->itemSize / 4);
    table[e] = value;
}

void GTCache_Pin(GTCache *g, uint32 t)
{
    GCache_Pin(g->cache, t);
}

void GTCache_Unpin(GTCache *g, uint32 t)
{
    GCache_Unpin(g->cache, t);
}

void GTCache_DropIfZero(GTCache *g, uint32 t)
{
    GCache_DropIfZero(g->cache, t);
}

void GTCache_AddWaiter(GTCache *g, uint32 t, GTCacheWaiterFn callback, void *data)
{
    GTCacheWaiter *w = (GTCacheWaiter *)Util_SafeMalloc(sizeof *w);
    w->table = t;
    w->callback = callback;
    w->data = data;
    w->next = g->waiters;
    g->waiters = w;
}

Bool GTCache_HasWaiters(GTCache *g, uint32 t)
{
    for (GTCacheWaiter *w = g->waiters; w != NULL; w = w->next) {
        if (w->table == t) {
            return TRUE;
        }
    }
    return FALSE;
}

void GTCache_WakeWaiters(GTCache *g, uint32 t)
{
    // Validity is tested again before each waiter, because a callback may clear it; the remaining
    // waiters then stay queued.
    while (GTCache_IsValid(g, t)) {
        // The oldest waiter of t is the last one of t in the list.
        GTCacheWaiter **oldest = NULL;
        // Keeps the address of the pointer that leads to the match, so the node can be unlinked
        // without a previous pointer. With tables 5, 7, 5 in the list, waking 5 runs the last node
        // first, then the first, and leaves 7.
        for (GTCacheWaiter **link = &g->waiters; *link != NULL; link = &(*link)->next) {
            if ((*link)->table == t) {
                oldest = link;
            }
        }
        if (oldest == NULL) {
            return;
        }
        GTCacheWaiter *w = *oldest;
        *oldest = w->next;
        // The node is already off the list, so the callback may add waiters or wake the table
        // again without meeting it. The search then restarts from the head.
        w->callback(w->data);
        free(w);
    }
}

int GTCache_Lookup(SparseExtent *s, uint64 sector, int32 *state)
{
    const SparseGrainMD *md = s->md;
    uint32 t = (uint32)SparseUtil_GDIndex(sector, md);
    if (!GTCache_IsCached(md->gtCache, t)) {
        return GTCACHE_LOOKUP_NOT_CACHED;
    }
    if (!GTCache_IsValid(md->gtCache, t)) {
        // The buffer exists but its content is not ready, so *state is left unset, as it is for a
        // table that is not cached.
        return GTCACHE_LOOKUP_LOADING;
    }
    uint32 gte = GTCache_GetEntry(md->gtCache, t, (uint32)SparseUtil_GTIndex(sector, md));
    *state = gte == 0                  ? DISKLIB_SPAN_ABSENT
             : gte == SPARSE_MAGIC_GTE ? DISKLIB_SPAN_ZERO
                                       : DISKLIB_SPAN_PRESENT;
    return GTCACHE_LOOKUP_LOADED;
}

DiskLibError GDCache_Init(SparseExtent *s)
{
    SparseGrainMD *md = s->md;
    GDCache *gd = (GDCache *)Util_SafeCalloc(1, sizeof *gd);
    gd->count = (uint32)SparseUtil_NumGTs(s);
    if (s->legacy != NULL) {
        md->gtesPerGT = SparseUtil_GTEsPerGT(s);
        md->grainSize = s->legacy->grainSize;
        md->gdOffset = s->legacy->rootOffset;
    } else if (s->header != NULL) {
        md->gtesPerGT = s->header->numGTEsPerGT;
        md->grainSize = s->header->grainSize;
        md->gdOffset = s->header->gdOffset;
    } else {
        NOT_REACHED();
    }
    // The 4 extra bytes keep the size above zero when count is 0.
    gd->entries = (uint32 *)SparseAlignedAlloc((size_t)gd->count * 4 + 4);
    DiskLibError err = SparseUtil_GDIO(s, FALSE, FALSE, gd->entries);
    if (!DISKLIB_IS_SUCCESS(err)) {
        GDCache_Free(gd);
        return err;
    }
    // Published only after a successful read, so a failed init does not leave md pointing to a
    // freed directory.
    md->gd = gd;
    return DISKLIB_SUCCESS;
}

void GDCache_Free(GDCache *gd)
{
    if (gd != NULL) {
        free(gd->entries);
        free(gd);
    }
}

uint32 GDCache_Get(GDCache *gd, uint32 t)
{
    VERIFY(t < gd->count);
    return gd->entries[t];
}

void GDCache_Set(GDCache *gd, uint32 t, uint32 sector)
{
    VERIFY(t < gd->count);
    gd->entries[t] = sector;
}

Bool GDCache_IsAllocated(GDCache *gd, uint32 t)
{
    return GDCache_Get(gd, t) != 0;
}

uint32 GDCache_GetRedundant(SparseExtent *s, uint32 t)
{
    // Assumes that each redundant table lies as far from rgdOffset as the main one from gdOffset:
    // entry 600 with gdOffset 540 and rgdOffset 21 gives 81. An entry of 0 is not treated
    // specially, so test GDCache_IsAllocated first. It needs s->header, which a legacy extent does
    // not use.
    return GDCache_Get(s->md->gd, t) + (uint32)s->header->rgdOffset - (uint32)s->header->gdOffset;
}
