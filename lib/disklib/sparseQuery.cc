// Queries of sparse extents (name, information, fragmentation, data size, allocated grains)
// and the hooks that run and apply the consistency checkers.
#include <stdlib.h>
#include <string.h>

#include "bitvector.h"
#include "file.h"
#include "log.h"
#include "sparseUtil.h"
#include "str.h"
#include "utilMem.h"

// Drops the directory when it equals the descriptor's, so a file beside its descriptor shows by
// name alone and others by full path. The quotes are part of the text, and the caller frees the
// string.
char *SparseGetFileName(DiskLibExtent *e)
{
    SparseExtent *s = AsSparse(e);
    char *dir = NULL;
    char *name = NULL;
    File_GetPathName(s->path, &dir, &name);
    bool same = dir != NULL && strcmp(dir, s->descDir) == 0;
    char *text = Str_Asprintf(NULL, "\"%s\"", same ? name : s->path);
    free(dir);
    free(name);
    return text;
}

DiskLibError SparseGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    SparseExtent *s = AsSparse(e);
    *info = NULL;
    uint64 size = s->fileSize;
    // A writable extent can grow while open, so its size is asked from the file. Read-only and
    // no-I/O opens use the size already held, which also works without an open file. A writable
    // extent without a file ends in an error.
    if (!(s->openFlags & (DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY))) {
        AIOMgrResult r =
            s->aio != NULL ? AIOMgr_GetSize(s->aio, &size) : AIOMgr_MakeResult(AIOMGR_KIND_EOF, 0);
        if (!AIOMGR_IS_SUCCESS(r)) {
            return DiskLibMakeErrorFromAIO(r);
        }
    }
    // The zeroed record leaves the grain size and compression at 0 when there is no metadata or
    // header to take them from.
    DiskLibExtentInfo *i = (DiskLibExtentInfo *)Util_SafeCalloc(1, sizeof *i);
    i->fileName = Util_SafeStrdup(s->path);
    i->size = s->capacity;
    i->allocated = size;
    i->type = DISKLIB_EXTENT_SPARSE;
    if (s->md != NULL) {
        i->grainSize = (int32)(uint32)s->md->grainSize;
    }
    if (s->header != NULL) {
        i->compression = s->header->compressionAlgorithm;
    }
    *info = i;
    return DISKLIB_SUCCESS;
}

// Changes the stored path and nothing else. The old string is freed before the new one is copied,
// so info must hold its own string, as the one from SparseGetInfo does.
DiskLibError SparseSetFileName(DiskLibExtent *e, const DiskLibExtentInfo *info)
{
    SparseExtent *s = AsSparse(e);
    free(s->path);
    s->path = Util_SafeStrdup(info->fileName);
    return DISKLIB_SUCCESS;
}

namespace {

struct FragCount {
    uint64 grainSize;
    uint32 entries;
    int32 allocated;
    int32 fragmented;
};

DiskLibError CountFragments(SparseExtent *, uint32, uint32 entry, const uint32 *table, void *data)
{
    FragCount *f = (FragCount *)data;
    uint32 gte = table[entry];
    if (gte < 2) {
        return DISKLIB_SUCCESS;
    }
    f->allocated++;
    // Compares neighbours inside one table. With 128-sector grains, 2048 followed by 2176 is in
    // order, while 2048 followed by 2304 counts as one fragment. A following hole does not count,
    // and the last entry has no neighbour to compare.
    if (entry + 1 < f->entries && table[entry + 1] >= 2 && table[entry + 1] != gte + f->grainSize) {
        f->fragmented++;
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError SparseFragmentation(DiskLibExtent *e, int32 *fragmented, int32 *allocated)
{
    SparseExtent *s = AsSparse(e);
    *fragmented = *allocated = 0;
    if (s->md == NULL) {
        return DiskLib_MakeError(DISKLIB_NOIO, 0);
    }
    FragCount f = {s->md->grainSize, s->md->gtesPerGT, 0, 0};
    DiskLibError err = SparseUtil_ForEachGTE(s, TRUE, CountFragments, &f);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The log shows the raw counts, such as 3 of 40 as 7%, with no division when nothing is
    // allocated. Compressed blocks vary in size, so their distances say nothing about order, and
    // the caller gets 0 fragments for them.
    Log("DISKLIB-SPARSE: FRAGMENTATION=%d%% ngt=%d ngf=%d nga=%d\n",
        f.allocated != 0 ? f.fragmented * 100 / f.allocated : 0, (int)s->md->gd->count,
        f.fragmented, f.allocated);
    *fragmented = SparseIsCompressed(s) ? 0 : f.fragmented;
    *allocated = f.allocated;
    return DISKLIB_SUCCESS;
}

namespace {

DiskLibError CountGrains(SparseExtent *, uint32, uint32 entry, const uint32 *table, void *data)
{
    if (table[entry] >= 2) {
        (*(uint64 *)data)++;
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

Bool SparseGetDataSize(void *, DiskLibExtent *e, uint64 *sectors)
{
    SparseExtent *s = AsSparse(e);
    *sectors = 0;
    if (s->aio == NULL || (s->header == NULL && s->legacy == NULL)) {
        return FALSE;
    }
    // Compressed blocks are smaller than their grains, so the file size would not give the amount
    // of data; allocated grains are counted at full size instead.
    if (SparseIsCompressed(s)) {
        uint64 grains = 0;
        if (!DISKLIB_IS_SUCCESS(SparseUtil_ForEachGTE(s, FALSE, CountGrains, &grains))) {
            return FALSE;
        }
        *sectors = grains * SparseUtil_GrainSize(s);
        return TRUE;
    }
    uint64 size = 0;
    if (!AIOMGR_IS_SUCCESS(AIOMgr_GetSize(s->aio, &size))) {
        return FALSE;
    }
    uint64 overhead;
    if (s->header != NULL) {
        overhead = s->header->overHead;
    } else {
        uint64 n = SparseUtil_NumGTs(s);
        uint64 tables = 0;
        for (uint32 t = 0; s->md != NULL && t < s->md->gd->count; t++) {
            // Adds one for each table that exists, as unallocated tables take no room in the file.
            tables += GDCache_Get(s->md->gd, t) != 0;
        }
        overhead = s->legacy->rootOffset + SparseUtil_EntrySectors(n) +
                   tables * SparseUtil_EntrySectors(SparseUtil_GTEsPerGT(s));
    }
    // A partial last sector is dropped, and a file no larger than its overhead counts as 0 instead
    // of wrapping round.
    uint64 fileSectors = size / DISKLIB_SECTOR_SIZE;
    *sectors = fileSectors > overhead ? fileSectors - overhead : 0;
    return TRUE;
}

namespace {

// perGrain is the number of bits for one grain, and firstGrain shifts the marks by the extent's
// place in the disk.
struct MarkJob {
    BitVector *bits;
    uint64 perGrain;
    uint64 firstGrain;
    uint32 entries;
};

DiskLibError MarkGrain(SparseExtent *, uint32 table, uint32 entry, const uint32 *buffer, void *data)
{
    MarkJob *m = (MarkJob *)data;
    if (buffer[entry] >= 2 && m->perGrain > 0) {
        // With 512 entries per table, 2 bits per grain and an extent at 0, entry 3 of table 1 is
        // grain 515 and starts at bit 1030. A grain that starts beyond the vector is skipped.
        uint64 bit = ((uint64)table * m->entries + entry + m->firstGrain) * m->perGrain;
        if (bit < m->bits->bitCount) {
            BitVector_SetRange(m->bits, (uint32)bit, (uint32)m->perGrain, TRUE);
        }
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError SparseMarkAllocated(DiskLibExtent *e, uint64 sectorsPerBit, BitVector *bitVector,
                                 uint64 *overhead)
{
    SparseExtent *s = AsSparse(e);
    uint64 g = SparseUtil_GrainSize(s);
    // A unit larger than a grain cannot say which of its grains are allocated.
    if (sectorsPerBit > g || bitVector == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // A unit of 16 sectors gives 8 bits for a 128-sector grain; a unit of 0 means one bit per
    // grain.
    MarkJob m = {bitVector, sectorsPerBit != 0 ? g / sectorsPerBit : 1, s->start / g,
                 SparseUtil_GTEsPerGT(s)};
    DiskLibError err = SparseUtil_ForEachGTE(s, FALSE, MarkGrain, &m);
    if (DISKLIB_IS_SUCCESS(err) && overhead != NULL) {
        *overhead = SparseUtil_OverheadSectors(s, s->legacy == NULL);
    }
    return err;
}

DiskLibError SparseCheckExtent(SparseExtent *s, DiskLibCheckReport *report,
                               DiskLibExtentCheckResult **result)
{
    *result = NULL;
    void *plan = NULL;
    DiskLibError err;
    if (s->legacy != NULL) {
        err = LegacyChecker_Check(s, report, (LegacyCheckPlan **)&plan);
    } else {
        err = SparseChecker_Check(s, report, (SparseCheckPlan **)&plan);
    }
    // Success without a plan leaves the result NULL, which SparseRepair and SparseFreeCheckResult
    // both accept.
    if (!DISKLIB_IS_SUCCESS(err) || plan == NULL) {
        return err;
    }
    DiskLibExtentCheckResult *r = (DiskLibExtentCheckResult *)Util_SafeCalloc(1, sizeof *r);
    // Remembers which checker made the plan, as the untyped pointer must go back to the same one
    // for repair and release.
    r->isLegacy = s->legacy != NULL;
    r->plan = plan;
    // The report is copied because SparseCheck passes one from its own stack.
    r->report = *report;
    *result = r;
    return DISKLIB_SUCCESS;
}

DiskLibError SparseCheck(DiskLibExtent *e, int32, void **result)
{
    DiskLibCheckReport report = {};
    return SparseCheckExtent(AsSparse(e), &report, (DiskLibExtentCheckResult **)result);
}

DiskLibError SparseRepair(DiskLibExtent *e, void *result)
{
    SparseExtent *s = AsSparse(e);
    DiskLibExtentCheckResult *r = (DiskLibExtentCheckResult *)result;
    // A NULL result comes from a check that made no plan, so there is nothing to apply and the
    // repair succeeds.
    if (r == NULL) {
        return DISKLIB_SUCCESS;
    }
    if (r->report.unrepairable) {
        Log("DISKLIB-LIB   : Can't repair unrepairable disk\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    if (r->isLegacy) {
        return LegacyChecker_Repair(s, (LegacyCheckPlan *)r->plan);
    }
    return SparseChecker_Repair(s, (SparseCheckPlan *)r->plan);
}

// Frees the plan through the checker that made it, then the record. SparseRepair does not free the
// result, so this is needed after a repair too.
void SparseFreeCheckResult(void *result)
{
    DiskLibExtentCheckResult *r = (DiskLibExtentCheckResult *)result;
    if (r == NULL) {
        return;
    }
    if (r->isLegacy) {
        LegacyChecker_Free((LegacyCheckPlan *)r->plan);
    } else {
        SparseChecker_Free((SparseCheckPlan *)r->plan);
    }
    free(r);
}

namespace {

const char *const kSparseStatNames[] = {"sparse_Last"};
// With no globals the dump returns at once, so SparseStatsDump prints nothing for this record.
const DiskLibStats kSparseStats = {0, kSparseStatNames, NULL, 0, NULL};

}  // namespace

void DiskLibStatsDumpRecord(const DiskLibStats *stats, const char *module, uint32 number,
                            DiskLibStatsPrinter printer)
{
    // Without globals the instances are skipped as well.
    if (stats->globals == NULL) {
        return;
    }
    for (int32 i = 0; i < stats->count; i++) {
        if (stats->globals[i] != 0) {
            printer("STAT %u %-26s %10d\n", number, stats->names[i], stats->globals[i]);
        }
    }
    for (int32 n = 0; n < stats->numInstances; n++) {
        const DiskLibStatsInstance &set = stats->instances[n];
        // Bounded by both counts, because an instance may hold more values than there are names,
        // or fewer. Zero values are left out.
        for (int32 i = 0; i < set.count && i < stats->count; i++) {
            if (set.values[i] != 0) {
                printer("STATINST %u %s:%-20s %-15s %10d\n", number, module, set.name,
                        stats->names[i], set.values[i]);
            }
        }
    }
}

void SparseStatsDump(uint32 number, DiskLibStatsPrinter printer)
{
    DiskLibStatsDumpRecord(&kSparseStats, "sparse", number, printer);
}
