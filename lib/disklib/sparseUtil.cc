// Grain-map arithmetic, synchronous metadata I/O, the walk over all grain-table entries and
// the diagnostic dumps of sparse extents.
#include "sparseUtil.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "panic.h"
#include "utilMem.h"

// Works out where the metadata of a sparse extent lies, moves it between file and memory, and lets
// callers visit or print it. Two on-disk forms run through the code: an extent with s->legacy set
// takes its numbers from that header, another from s->header, so the header must be loaded first.
// Places and sizes are kept in sectors and turned into bytes just before the I/O. Headers,
// directories and single tables pass through SparseUtil_SectorIO to SparseUtil_IO, which queues a
// transfer and waits for it; the table walk calls SparseUtil_IO directly with up to 32 buffers.
#define SPARSEUTIL_RUN_TABLES 32
// An entry takes 4 bytes, so a table of 512 entries fills 4 sectors and one of 4096 entries fills
// 32.
#define LEGACY_GTES 512u
#define ZELDRA_GTES 4096u

// Rounds up without forming a + b - 1, which could wrap for a large a: 2052 by 512 gives 4 + 1 =
// 5. A zero divisor yields 0, so a header with a zero grain size or table size counts as having no
// tables instead of trapping on the division.
static uint64 CeilDiv(uint64 a, uint64 b)
{
    return b == 0 ? 0 : a / b + (a % b != 0);
}

// A partly filled last sector counts whole: 128 entries need 1 sector, 129 need 2.
uint64 SparseUtil_EntrySectors(uint64 n)
{
    return CeilDiv(n * 4, DISKLIB_SECTOR_SIZE);
}

uint64 SparseUtil_Capacity(const SparseExtent *s)
{
    if (s->legacy != NULL && !(s->legacy->flags & LEGACYFLAG_ROOT)) {
        return s->legacy->numRootEntries;
    }
    return s->header != NULL ? s->header->capacity : s->capacity;
}

// A legacy extent whose magic says it is not the root takes its capacity from there. A root, or a
// legacy request without magic, uses the requested length like the newer format.
uint64 SparseUtil_ParamCapacity(const DiskLibExtentCreateParam *p)
{
    const DiskLibLegacyMagic *magic = p->u.sparse.legacyMagic;
    if (p->u.sparse.sparseLegacyType == DISKLIB_SPARSE_LEGACY && magic != NULL && !magic->isRoot) {
        return magic->totalCapacity;
    }
    return p->length;
}

// For a legacy extent the table size follows from s->zeldra and is not read from the header.
// Without a legacy header s->header must be set.
uint32 SparseUtil_GTEsPerGT(const SparseExtent *s)
{
    if (s->legacy != NULL) {
        return s->zeldra ? ZELDRA_GTES : LEGACY_GTES;
    }
    return s->header->numGTEsPerGT;
}

uint64 SparseUtil_GrainSize(const SparseExtent *s)
{
    return s->legacy != NULL ? s->legacy->grainSize : s->header->grainSize;
}

// A legacy header stores the table count, while the other form derives it. With 4096 sectors,
// grains of 128 and 512 entries a table covers 65536 sectors, so the result is 1: a partly used
// last table counts whole.
uint64 SparseUtil_NumGTs(const SparseExtent *s)
{
    if (s->legacy != NULL) {
        return s->legacy->numRootEntries;
    }
    return CeilDiv(s->header->capacity, s->header->grainSize * s->header->numGTEsPerGT);
}

// There is no header to ask before creation, so the table size comes from the tunables for
// DISKLIB_SPARSE_NEW and is 512 otherwise. Existing extents keep the size in their header when the
// tunable changes.
static uint64 ParamEntries(const DiskLibExtentCreateParam *p)
{
    return p->u.sparse.sparseLegacyType == DISKLIB_SPARSE_NEW
               ? (uint64)DiskLib_Tunables()->defaultGTEsPerGT
               : LEGACY_GTES;
}

uint64 SparseUtil_ParamNumGTs(const DiskLibExtentCreateParam *p)
{
    return CeilDiv(SparseUtil_ParamCapacity(p), p->u.sparse.grainSize * ParamEntries(p));
}

uint64 SparseUtil_GDSectors(uint64 capacity, uint64 grainSize, uint64 entries)
{
    return SparseUtil_EntrySectors(CeilDiv(capacity, grainSize * entries));
}

// Counts one copy of the directory and its tables, without the header or a redundant copy. A
// capacity of 4194304 sectors with grains of 128 and 512 entries needs 64 tables: 1 sector of
// directory and 64 * 4 of tables, 257 together. With tablesAllocatedLater the result is 1.
uint64 SparseUtil_MetadataSectors(uint64 capacity, uint64 grainSize, uint64 entries,
                                  Bool tablesAllocatedLater)
{
    uint64 tables = CeilDiv(capacity, grainSize * entries);
    uint64 sectors = SparseUtil_EntrySectors(tables);
    if (!tablesAllocatedLater) {
        // Rounding is done per table and not over the sum, because a directory entry names the
        // sector its table starts at.
        sectors += tables * SparseUtil_EntrySectors(entries);
    }
    return sectors;
}

uint64 SparseUtil_ParamMetadataSectors(const DiskLibExtentCreateParam *p)
{
    return SparseUtil_MetadataSectors(SparseUtil_ParamCapacity(p), p->u.sparse.grainSize,
                                      ParamEntries(p), p->u.sparse.dynamicAllocGT);
}

// withTables matters for legacy extents alone; the other form counts its tables regardless. Its
// sense is the opposite of tablesAllocatedLater, hence the negation in the last call.
uint64 SparseUtil_ExtentMetadataSectors(const SparseExtent *s, Bool withTables)
{
    if (s->legacy == NULL) {
        return SparseUtil_MetadataSectors(s->header->capacity, s->header->grainSize,
                                          s->header->numGTEsPerGT, FALSE);
    }
    return SparseUtil_MetadataSectors(s->legacy->totalSectors, s->legacy->grainSize,
                                      SparseUtil_GTEsPerGT(s), !withTables);
}

// The newer header records its overhead, which is returned as stored. For a legacy extent it is
// computed, and the 4 has to agree with SparseUtil_HeaderSectors.
uint64 SparseUtil_OverheadSectors(const SparseExtent *s, Bool withTables)
{
    if (s->legacy == NULL) {
        return s->header->overHead;
    }
    return 4 + SparseUtil_ExtentMetadataSectors(s, withTables);
}

uint64 SparseUtil_HeaderSectors(const SparseExtent *s)
{
    return s->legacy != NULL ? 4 : 1;
}

// sector counts from the start of the extent, as s->start is not subtracted here. With 512 entries
// and grains of 128 a table covers 65536 sectors, so sector 70000 falls in table 1. The cast makes
// the product 64-bit, and neither factor may be zero.
uint64 SparseUtil_GDIndex(uint64 sector, const SparseGrainMD *md)
{
    return sector / ((uint64)md->gtesPerGT * md->grainSize);
}

// The remainder drops the grains of earlier tables: sector 70000 lies in grain 546, which is entry
// 546 - 512 = 34 of table 1.
uint64 SparseUtil_GTIndex(uint64 sector, const SparseGrainMD *md)
{
    return (sector / md->grainSize) % md->gtesPerGT;
}

// Reverses the two index functions and then adds s->start. Table 1, entry 34 gives (512 + 34) *
// 128 = 69888, the first sector of the grain that holds 70000, when s->start is 0. Needs s->md.
uint64 SparseUtil_GrainStart(const SparseExtent *s, uint64 table, uint64 entry)
{
    return s->start + (table * s->md->gtesPerGT + entry) * s->md->grainSize;
}

// Takes the tables to be packed right behind the directory: with a directory of 1 sector at sector
// 1 and tables of 4 sectors, table 3 starts at 1 + 1 + 3 * 4 = 14.
uint64 SparseUtil_PregeneratedGT(uint64 dirSector, uint64 gdSectors, uint64 gtSectors, uint64 table)
{
    return dirSector + gdSectors + table * gtSectors;
}

uint32 SparseUtil_VersionForFlags(uint32 flags)
{
    return SparseUtil_VersionFromFlags(flags);
}

// data must point to a SparseSyncTransfer that stays alive until this has run. The waiting side
// reads called to learn whether the other two fields hold an outcome.
void SparseSyncTransferDone(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    SparseSyncTransfer *t = (SparseSyncTransfer *)data;
    t->bytes = bytes;
    t->result = result;
    t->called = TRUE;
}

DiskLibError SparseSyncTransferWait(AIOMgrHandle *aio, SparseSyncTransfer *t, uint64 expected)
{
    if (!t->called) {
        AIOMgr_Wait(aio, FALSE, NULL);
    }
    AIOMgrResult result = t->result;
    // If the callback has still not run after the wait, the record holds no outcome and the
    // transfer ends like a short one. A failure reported by the callback keeps its own code, since
    // the byte count is compared for successes alone.
    if (!t->called || (AIOMGR_IS_SUCCESS(result) && t->bytes != expected)) {
        result = AIOMgr_MakeResult(AIOMGR_KIND_EOF, 0);
    }
    return AIOMGR_IS_SUCCESS(result) ? (DiskLibError)DISKLIB_SUCCESS
                                     : DiskLibMakeErrorFromAIO(result);
}

// Computes the place from the layout without reading a directory entry, so it holds just for
// extents whose tables were laid out in order behind dir.
uint64 SparseUtil_PregeneratedTable(const SparseExtent *s, uint64 dir, uint32 table)
{
    return SparseUtil_PregeneratedGT(dir, SparseUtil_EntrySectors(SparseUtil_NumGTs(s)),
                                     SparseUtil_EntrySectors(SparseUtil_GTEsPerGT(s)), table);
}

DiskLibError SparseUtil_IO(AIOMgrHandle *aio, uint64 bytes, Bool write, const struct iovec *entries,
                           int count, uint64 position)
{
    // The callback writes into this stack record, so the function must not return while the
    // request is pending.
    SparseSyncTransfer t = {0, AIOMGR_RESULT_ASYNC, FALSE};
    AIOMgrResult queued =
        AIOMgr_Queue(aio, entries, count, write, position, bytes, NULL, SparseSyncTransferDone, &t);
    // Returns early when the request was refused and no callback ran. If the callback has run
    // already or the request is pending, the outcome is taken from the record and not from queued.
    if (!t.called && !AIOMGR_IS_SUCCESS(queued) && queued != AIOMGR_RESULT_ASYNC) {
        return DiskLibMakeErrorFromAIO(queued);
    }
    return SparseSyncTransferWait(aio, &t, bytes);
}

// Passes an aligned buffer of whole sectors straight on and routes anything else through an
// aligned bounce buffer rounded up to sectors. In the bounced case a failed read leaves the
// caller's buffer as it was.
DiskLibError SparseUtil_SectorIO(AIOMgrHandle *aio, uint64 length, Bool write, void *buffer,
                                 uint64 position)
{
    bool aligned = ((uintptr_t)buffer % 4096) == 0 && length % DISKLIB_SECTOR_SIZE == 0;
    if (aligned) {
        struct iovec entry = {buffer, (size_t)length};
        return SparseUtil_IO(aio, length, write, &entry, 1, position);
    }
    uint64 rounded = CeilDiv(length, DISKLIB_SECTOR_SIZE) * DISKLIB_SECTOR_SIZE;
    uint8 *bounce = (uint8 *)SparseAlignedAlloc(rounded);
    struct iovec entry = {bounce, (size_t)rounded};
    DiskLibError err = DISKLIB_SUCCESS;
    // A write that ends inside a sector first reads the range, so the bytes behind length keep
    // their value: the 256 directory bytes of 64 tables are merged into the 512 on disk. If that
    // read fails or comes up short nothing is written, so the last sector must already exist in
    // the file.
    if (write && rounded != length) {
        err = SparseUtil_IO(aio, rounded, FALSE, &entry, 1, position);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        if (write) {
            memcpy(bounce, buffer, length);
        }
        err = SparseUtil_IO(aio, rounded, write, &entry, 1, position);
        if (!write && DISKLIB_IS_SUCCESS(err)) {
            memcpy(buffer, bounce, length);
        }
    }
    free(bounce);
    return err;
}

DiskLibError SparseUtil_WriteHeader(SparseExtent *s)
{
    if (s->legacy != NULL) {
        if (!s->zeldra) {
            // Brings the in-memory header up to date as well as the file. Zeldra extents keep what
            // the field holds.
            s->legacy->freeSector = (uint32)s->fileEnd;
        }
        return SparseUtil_SectorIO(s->aio, sizeof *s->legacy, TRUE, s->legacy, 0);
    }
    return SparseUtil_SectorIO(s->aio, sizeof *s->header, TRUE, s->header, 0);
}

// sector is where the first table starts, and buffer must hold the whole transfer. A legacy extent
// moves one table whatever count says; the other form moves count consecutive tables, 2048 bytes
// each at 512 entries.
DiskLibError SparseUtil_GTIO(SparseExtent *s, Bool write, uint64 sector, uint32 count, void *buffer)
{
    uint64 bytes = s->legacy != NULL ? (uint64)SparseUtil_GTEsPerGT(s) * 4
                                     : (uint64)count * s->header->numGTEsPerGT * 4;
    return SparseUtil_SectorIO(s->aio, bytes, write, buffer, sector * DISKLIB_SECTOR_SIZE);
}

// Moves exactly 4 bytes per table, so buffer needs no rounding up to sectors. redundant has no
// effect on a legacy extent, which has a single rootOffset.
DiskLibError SparseUtil_GDIO(SparseExtent *s, Bool write, Bool redundant, void *buffer)
{
    uint64 offset;
    if (s->legacy != NULL) {
        offset = s->legacy->rootOffset;
    } else {
        offset = redundant ? s->header->rgdOffset : s->header->gdOffset;
    }
    uint64 bytes = SparseUtil_NumGTs(s) * 4;
    return SparseUtil_SectorIO(s->aio, bytes, write, buffer, offset * DISKLIB_SECTOR_SIZE);
}

// Rewrites one entry of the table at sector by reading, changing and writing the table.
static DiskLibError RewriteEntry(SparseExtent *s, uint64 sector, uint32 entry, uint32 value,
                                 const char *what)
{
    uint32 entries = SparseUtil_GTEsPerGT(s);
    uint32 *table = (uint32 *)SparseAlignedAlloc((size_t)entries * 4);
    DiskLibError err = SparseUtil_GTIO(s, FALSE, sector, 1, table);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("DISKLIB-SPUTIL: [%s] Unable to read in %s.\n", s->path, what);
    } else {
        // entry must be below entries. The rest of the table goes back as it was read above, so a
        // change made to it on disk in between would be overwritten.
        table[entry] = value;
        err = SparseUtil_GTIO(s, TRUE, sector, 1, table);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("DISKLIB-SPUTIL: [%s] Unable to write out %s.\n", s->path, what);
        }
    }
    free(table);
    return err;
}

// Changes the tables in the file at their computed places and does not touch s->md. The redundant
// copy follows after the primary has succeeded, so an error from the second step leaves the
// primary already changed.
DiskLibError SparseUtil_SetGTE(SparseExtent *s, uint32 table, uint32 entry, uint32 value)
{
    uint64 gdOffset = s->legacy != NULL ? s->legacy->rootOffset : s->header->gdOffset;
    DiskLibError err =
        RewriteEntry(s, SparseUtil_PregeneratedTable(s, gdOffset, table), entry, value, "GT");
    if (DISKLIB_IS_SUCCESS(err) && s->legacy == NULL &&
        (s->header->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD)) {
        err = RewriteEntry(s, SparseUtil_PregeneratedTable(s, s->header->rgdOffset, table), entry,
                           value, "RGT");
    }
    return err;
}

namespace {

// State of one walk, set up by SparseUtil_ForEachGTE, which also frees what it allocated for it.
struct Walk {
    SparseExtent *s;
    // Decides where tables read from disk are stored; InCache looks into an existing cache
    // regardless.
    Bool useCache;
    SparseUtilGTEFn callback;
    void *data;
    uint32 entries;
    uint64 gtSectors;
    uint32 *buffer;  // SPARSEUTIL_RUN_TABLES tables when not reading into the cache
    // Points at the loaded directory or at a temporary copy, and is not freed through this field.
    const uint32 *gd;
};

// Visits the entries in ascending order. The first error from the callback stops it and is handed
// up, which ends the whole walk.
DiskLibError ReportTable(Walk *w, uint32 t, const uint32 *table)
{
    for (uint32 e = 0; e < w->entries; e++) {
        DiskLibError err = w->callback(w->s, t, e, table, w->data);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

// ReadRun enters tables in the cache before their contents arrive, so being cached is not enough
// and validity is checked too.
bool InCache(Walk *w, uint32 t)
{
    GTCache *cache = w->s->md != NULL ? w->s->md->gtCache : NULL;
    return cache != NULL && GTCache_IsCached(cache, t) && GTCache_IsValid(cache, t);
}

// Reads tables that lie back to back with one request at the first one's sector, then reports
// them. count must not exceed SPARSEUTIL_RUN_TABLES, the size of the iovec array.
DiskLibError ReadRun(Walk *w, uint32 first, uint32 count)
{
    if (count == 0) {
        return DISKLIB_SUCCESS;
    }
    size_t tableBytes = (size_t)w->entries * 4;
    struct iovec entries[SPARSEUTIL_RUN_TABLES];
    for (uint32 i = 0; i < count; i++) {
        uint8 *buffer = w->useCache ? (uint8 *)GTCache_NewTable(w->s->md->gtCache, first + i)
                                    : (uint8 *)w->buffer + i * tableBytes;
        entries[i] = {buffer, tableBytes};
    }
    DiskLibError err = SparseUtil_IO(w->s->aio, count * tableBytes, FALSE, entries, (int)count,
                                     (uint64)w->gd[first] * DISKLIB_SECTOR_SIZE);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPUTIL:  failed to read %d GTs, starting from #%d\n", count, first);
        return err;
    }
    for (uint32 i = 0; i < count; i++) {
        if (w->useCache) {
            // Done after the read has succeeded; a failed read returns above without marking the
            // new cache tables valid.
            GTCache_SetValid(w->s->md->gtCache, first + i);
        }
        err = ReportTable(w, first + i, (const uint32 *)entries[i].iov_base);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

// Handles three kinds of table: those without a sector, those already cached, and those to be read
// in runs. A directory entry of 0 means that no table exists, and the callback gets the shared
// zeros table in its place, so its entries are still visited.
DiskLibError WalkTables(Walk *w, uint32 numTables, const uint32 *zeros)
{
    uint32 t = 0;
    while (t < numTables) {
        if (w->gd[t] == 0) {
            DiskLibError err = ReportTable(w, t, zeros);
            if (!DISKLIB_IS_SUCCESS(err)) {
                return err;
            }
            t++;
            continue;
        }
        if (InCache(w, t)) {
            DiskLibError err = ReportTable(w, t, GTCache_GetTable(w->s->md->gtCache, t));
            if (!DISKLIB_IS_SUCCESS(err)) {
                return err;
            }
            t++;
            continue;
        }
        uint32 count = 1;
        // The run grows while the next table is uncached and starts where the previous one ends.
        // With tables of 4 sectors and directory entries 100, 104, 108, 200 it stops at 3 tables.
        // A zero entry ends it too, as the expected sector is above zero.
        while (t + count < numTables && count < SPARSEUTIL_RUN_TABLES && !InCache(w, t + count) &&
               (uint64)w->gd[t + count] == w->gd[t] + count * w->gtSectors) {
            count++;
        }
        uint32 next = t + count;
        // A cached table right behind the run is reported before the run is read, so table numbers
        // need not ascend: with 0 to 2 on disk and 3 cached the callback sees 3, 0, 1, 2.
        // Callbacks must not depend on the order.
        if (next < numTables && InCache(w, next) && w->gd[next] != 0) {
            DiskLibError err = ReportTable(w, next, GTCache_GetTable(w->s->md->gtCache, next));
            if (!DISKLIB_IS_SUCCESS(err)) {
                return err;
            }
            next++;
        }
        DiskLibError err = ReadRun(w, t, count);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        t = next;
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError SparseUtil_ForEachGTE(SparseExtent *s, Bool useCache, SparseUtilGTEFn callback,
                                   void *data)
{
    Walk w = {};
    w.s = s;
    // Tables are read into the cache just for non-legacy extents that have one; otherwise they go
    // to a private buffer.
    w.useCache = useCache && s->legacy == NULL && s->md != NULL && s->md->gtCache != NULL;
    w.callback = callback;
    w.data = data;
    w.entries = SparseUtil_GTEsPerGT(s);
    w.gtSectors = SparseUtil_EntrySectors(w.entries);
    uint32 numTables = (uint32)SparseUtil_NumGTs(s);
    uint32 *gdCopy = NULL;
    if (s->md != NULL && s->md->gd != NULL) {
        w.gd = s->md->gd->entries;
    } else {
        // The extra 4 bytes keep the size above zero when there are no tables.
        gdCopy = (uint32 *)SparseAlignedAlloc((size_t)numTables * 4 + 4);
        DiskLibError err = SparseUtil_GDIO(s, FALSE, FALSE, gdCopy);
        if (!DISKLIB_IS_SUCCESS(err)) {
            free(gdCopy);
            return err;
        }
        w.gd = gdCopy;
    }
    if (!w.useCache) {
        // Room for a full run: 32 tables of 512 entries take 64 KiB.
        w.buffer = (uint32 *)SparseAlignedAlloc((size_t)SPARSEUTIL_RUN_TABLES * w.entries * 4);
    }
    uint32 *zeros = (uint32 *)SparseAlignedAlloc((size_t)w.entries * 4);
    DiskLibError err = WalkTables(&w, numTables, zeros);
    free(zeros);
    // Null when tables went to the cache, as gdCopy is when the directory was in memory; free
    // accepts both.
    free(w.buffer);
    free(gdCopy);
    return err;
}

void SparseUtil_DumpHeader(const char *fileName, const SparseHeader *h)
{
    Log("DISKLIB-SPUTIL: ****** Dumping sparse header of \"%s\" ******\n", fileName);
    Log("DISKLIB-SPUTIL: \tmagicNumber:      %#x\n", h->magicNumber);
    Log("DISKLIB-SPUTIL: \tversion:          %#x\n", h->version);
    Log("DISKLIB-SPUTIL: \tflags:            %#x\n", h->flags);
    Log("DISKLIB-SPUTIL: \tcapacity:         %llu\n", (unsigned long long)h->capacity);
    Log("DISKLIB-SPUTIL: \tgrainSize:        %llu\n", (unsigned long long)h->grainSize);
    Log("DISKLIB-SPUTIL: \tdescriptorOffset: %llu\n", (unsigned long long)h->descriptorOffset);
    Log("DISKLIB-SPUTIL: \tdescriptorSize:   %llu\n", (unsigned long long)h->descriptorSize);
    Log("DISKLIB-SPUTIL: \tnumGTEsPerGT:     %d\n", h->numGTEsPerGT);
    Log("DISKLIB-SPUTIL: \trgdOffset:        %llu\n", (unsigned long long)h->rgdOffset);
    Log("DISKLIB-SPUTIL: \tgdOffset:         %llu\n", (unsigned long long)h->gdOffset);
    Log("DISKLIB-SPUTIL: \toverHead:         %llu\n", (unsigned long long)h->overHead);
    Log("DISKLIB-SPUTIL: ****** end of sparse header dump ******\n");
}

void SparseUtil_DumpLegacyHeader(const char *fileName, const LegacyHeader *h)
{
    const uint8 *m = (const uint8 *)&h->magicNumber;
    Warning("****** Dumping legacy header of \"%s\" ******\n", fileName);
    Warning("\tmagicNumber: %#x (%c%c%c%c)\n", h->magicNumber, m[0], m[1], m[2], m[3]);
    Warning("\tversion: %u\n", h->version);
    Warning("\tflags: %#x : %s%s%s%s%s\n", h->flags, (h->flags & LEGACYFLAG_ROOT) ? "ROOT " : "",
            (h->flags & LEGACYFLAG_BIG) ? "BIG " : "",
            (h->flags & LEGACYFLAG_VERSIONED) ? "VERSIONED " : "",
            (h->flags & LEGACYFLAG_CHECKCAPABLE) ? "CHECKCAPABLE " : "",
            (h->flags & LEGACYFLAG_INCONSISTENT) ? "INCONSISTENT" : "");
    Warning("\tnumSectors: %u\n", h->numSectors);
    Warning("\tgrainSize: %u\n", h->grainSize);
    Warning("\trootOffset: %u\n", h->rootOffset);
    Warning("\tnumRootEntries: %u\n", h->numRootEntries);
    Warning("\tfreeSector (useless): %u\n", h->freeSector);
    // The flag decides which member of the union is meaningful: the geometry of a root or the
    // parent's name.
    if (h->flags & LEGACYFLAG_ROOT) {
        Warning("\t  cylinders: %u\n", h->u.root.cylinders);
        Warning("\t  heads: %u\n", h->u.root.heads);
        Warning("\t  sectors: %u\n", h->u.root.sectors);
    } else {
        // Bounded copies, here and below, so that a text field filled to its end without a
        // terminator is not read past its limit by %s.
        std::string parent(h->u.parentFileName, strnlen(h->u.parentFileName, 1024));
        Warning("\t  parentFileName: %s\n", parent.c_str());
        Warning("\t  parentGeneration: %u\n", h->parentGeneration);
    }
    std::string name(h->name, strnlen(h->name, sizeof h->name));
    std::string description(h->description, strnlen(h->description, sizeof h->description));
    std::string driveType(h->driveType, strnlen(h->driveType, sizeof h->driveType));
    Warning("\tgeneration: %u\n", h->generation);
    Warning("\tname: %s\n", name.c_str());
    Warning("\tdescription: %s\n", description.c_str());
    Warning("\tsavedGeneration: %u\n", h->savedGeneration);
    Warning("\tdriveType: %s\n", driveType.c_str());
    Warning("\tdiskNum: %u\n", h->diskNum);
    Warning("\tnumDisks: %u\n", h->numDisks);
    Warning("\ttotalCylinders: %u\n", h->totalCylinders);
    Warning("\ttotalHeads: %u\n", h->totalHeads);
    Warning("\ttotalSectors: %u\n", h->totalSectors);
    Warning("\ttotalCapacity: %u\n", h->totalCapacity);
    Warning("\tsequenceNumber: %u\n", h->sequenceNumber);
    Warning("\tsingleCOWDiskSize: %u\n", h->singleCOWDiskSize);
    Warning("\tvirtualHWVersion: %u\n", h->virtualHWVersion);
    Warning("\ttoolsVersion: %u\n", h->toolsVersion);
    Warning("****** end of legacy header dump ******\n");
}

// Builds the listing in one string and logs it in one call, 8 entries to a row behind the index of
// the first: 10 entries give rows labelled 0 and 8.
static void DumpEntries(const uint32 *entries, uint32 count)
{
    std::string text;
    char piece[32];
    for (uint32 i = 0; i < count; i++) {
        if (i % 8 == 0) {
            snprintf(piece, sizeof piece, "\n%4d: ", i);
            text += piece;
        }
        snprintf(piece, sizeof piece, " %8u", entries[i]);
        text += piece;
    }
    Log("%s\n", text.c_str());
}

void SparseUtil_DumpGD(const uint32 *entries, uint32 count)
{
    Log("DISKLIB-SPUTIL: ****** Dumping Grain Directory ******\n");
    DumpEntries(entries, count);
    Log("DISKLIB-SPUTIL: ****** End of grain directory dump ******\n");
}

// number and sector just label the dump; table must hold count entries.
void SparseUtil_DumpGT(const uint32 *table, uint32 number, uint32 sector, uint32 count)
{
    Log("DISKLIB-SPUTIL: ****** Dumping Grain Table (%d @ %d)******\n", number, sector);
    DumpEntries(table, count);
    Log("DISKLIB-SPUTIL: ****** End of grain table dump ******\n");
}

// Dumps one directory copy and its tables; false when the directory cannot be read.
static bool DumpCopy(SparseExtent *s, Bool redundant)
{
    uint32 n = (uint32)SparseUtil_NumGTs(s);
    uint32 entries = SparseUtil_GTEsPerGT(s);
    uint32 *gd = (uint32 *)SparseAlignedAlloc((size_t)n * 4 + 4);
    if (!DISKLIB_IS_SUCCESS(SparseUtil_GDIO(s, FALSE, redundant, gd))) {
        Log("DISKLIB-SPUTIL:  Unable to read the %s.\n", redundant ? "RGD" : "GD");
        free(gd);
        return false;
    }
    SparseUtil_DumpGD(gd, n);
    uint32 *table = (uint32 *)SparseAlignedAlloc((size_t)entries * 4);
    for (uint32 t = 0; t < n; t++) {
        if (gd[t] == 0) {
            continue;
        }
        // Follows the directory entry as read, unlike SparseUtil_SetGTE, which computes the place.
        // A table that cannot be read is logged and the loop goes on.
        if (DISKLIB_IS_SUCCESS(SparseUtil_GTIO(s, FALSE, gd[t], 1, table))) {
            SparseUtil_DumpGT(table, t, gd[t], entries);
        } else {
            Log("DISKLIB-SPUTIL:  Unable to read %s %u!\n", redundant ? "RGT" : "GT", t);
        }
    }
    free(table);
    free(gd);
    return true;
}

// An unknown file size does not stop the dump, but an unreadable directory ends it without the
// closing line.
void SparseUtil_DumpExtent(SparseExtent *s)
{
    Log("DISKLIB-SPUTIL: ===== Extent dump (%s) =====\n", s->path);
    uint64 size = 0;
    if (AIOMGR_IS_SUCCESS(AIOMgr_GetSize(s->aio, &size))) {
        Log("DISKLIB-SPUTIL:  Filesize=%llu\n", (unsigned long long)size);
    } else {
        Log("DISKLIB-SPUTIL:  Unable to get filesize.\n");
    }
    if (!DumpCopy(s, FALSE)) {
        return;
    }
    if (s->legacy == NULL && (s->header->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD)) {
        Log("DISKLIB-SPUTIL: = Redundant =\n");
        if (!DumpCopy(s, TRUE)) {
            return;
        }
    }
    Log("DISKLIB-SPUTIL: ===== End of extent dump =====\n");
}
