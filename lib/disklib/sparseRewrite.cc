// Rewriting sparse extents: dropping grains by a bitmap, shrinking in place or by copying,
// and defragmenting by copying into a new file that then replaces the old one.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bitvector.h"
#include "encryption.h"
#include "file.h"
#include "log.h"
#include "sectorCipher.h"
#include "sparseUtil.h"
#include "str.h"
#include "syncMutex.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

// One allocated grain: the table and entry that point to it, and the file sector it starts at.
// Table and entry give its place on the disk, sector its place in the file, and compaction changes
// only the latter.
struct GrainRef {
    uint32 table;
    uint32 entry;
    uint32 sector;
};

// Callback for SparseUtil_ForEachGTE; data is the caller's std::vector<GrainRef>. It returns
// success even for entries it skips, so the walk goes on.
DiskLibError CollectGrain(SparseExtent *, uint32 table, uint32 entry, const uint32 *buffer,
                          void *data)
{
    // Entries 0 and 1 name no data sector, so they are left out and can never be moved or dropped.
    // Compact itself stores 0 for a dropped grain.
    if (buffer[entry] >= 2) {
        ((std::vector<GrainRef> *)data)->push_back({table, entry, buffer[entry]});
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

// Every allocated grain, ordered by its place in the file.
static DiskLibError LookupInfoInit(SparseExtent *s, std::vector<GrainRef> *grains)
{
    DiskLibError err = SparseUtil_ForEachGTE(s, TRUE, CollectGrain, grains);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: LookupInfoInit: could not iterate GTEs\n");
        // A partial list would make grains that were not collected look like free space, so
        // callers get an empty one with the error.
        grains->clear();
        return err;
    }
    // Compact depends on ascending sectors: it fills holes from the front with grains taken from
    // the back, so each move goes towards the start of the file.
    std::sort(grains->begin(), grains->end(),
              [](const GrainRef &a, const GrainRef &b) { return a.sector < b.sector; });
    return DISKLIB_SUCCESS;
}

namespace {

// First sector of the grain on the whole disk, not within the extent. With 512 entries per table,
// grains of 128 sectors and start 1000, table 1 entry 3 gives (512 + 3) * 128 + 1000 = 66920. The
// cast to uint64 keeps the product from wrapping at 32 bits.
uint64 DiskSector(SparseExtent *s, const GrainRef &g)
{
    return ((uint64)g.table * s->md->gtesPerGT + g.entry) * s->md->grainSize + s->start;
}

// Reads or writes one whole grain at fileSector and returns the outcome directly, as no callback
// is passed. buffer must hold a full grain. fileSector is separate from g.sector so that Compact
// can read a grain at its old place and write it at its new one.
DiskLibError GrainIO(SparseExtent *s, const GrainRef &g, uint64 fileSector, uint8 *buffer,
                     Bool write)
{
    uint64 bytes = s->md->grainSize * DISKLIB_SECTOR_SIZE;
    struct iovec entry = {buffer, (size_t)bytes};
    // The last argument is the grain's place on the disk, which a move does not alter. The cipher
    // layer therefore gets the same value when a grain is read at one file sector and written at
    // another.
    AIOMgrResult r =
        DiskLibCryptQueue(s->cipher, s->aio, &entry, 1, write, fileSector * DISKLIB_SECTOR_SIZE,
                          bytes, NULL, NULL, DiskSector(s, g));
    return AIOMGR_IS_SUCCESS(r) ? (DiskLibError)DISKLIB_SUCCESS : DiskLibMakeErrorFromAIO(r);
}

bool AllZero(const uint8 *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// Changes an entry in the cache only and marks its table dirty; nothing reaches the file until
// Commit.
DiskLibError SetEntryNoted(SparseExtent *s, const GrainRef &g, uint32 value)
{
    GTCache_SetEntry(s->md->gtCache, g.table, g.entry, value);
    SparseMDTracker *tr = &s->md->tracker;
    // numDirty counts tables, not entries, so it goes up only when the flag was clear. Ten changed
    // entries in one table add 1.
    if (!tr->gt.dirty[g.table]) {
        tr->gt.dirty[g.table] = 1;
        tr->gt.numDirty++;
    }
    // lowestDirty only moves down here, so it stays at or below the index of each table marked by
    // this function.
    if ((int32)g.table < tr->gt.lowestDirty) {
        tr->gt.lowestDirty = (int32)g.table;
    }
    // An extent with redundant metadata has a second set of tables with its own tracker. Marking
    // only the first set would let the two drift apart.
    if (SparseHasRedundant(s)) {
        if (!tr->rgt.dirty[g.table]) {
            tr->rgt.dirty[g.table] = 1;
            tr->rgt.numDirty++;
        }
        if ((int32)g.table < tr->rgt.lowestDirty) {
            tr->rgt.lowestDirty = (int32)g.table;
        }
    }
    return DISKLIB_SUCCESS;
}

// Writes every changed table and makes data and tables durable.
DiskLibError Commit(SparseExtent *s)
{
    // The sync runs even when the flush failed, but the flush error is the one returned; a sync
    // error counts only after a clean flush.
    DiskLibError err = SparseFlushTables(s, TRUE);
    AIOMgrResult r = AIOMgr_Sync(s->aio);
    if (DISKLIB_IS_SUCCESS(err) && !AIOMGR_IS_SUCCESS(r)) {
        err = DiskLibMakeErrorFromAIO(r);
    }
    return err;
}

// Compacts the file: dropped grains leave holes that the last kept grains fill, then the
// file is cut after the last sector still in use. Each step is durable before the next
// one reuses or frees space: the dropped grains' entries first, then the moved data, then
// the moved grains' entries, and only then the truncation.
DiskLibError Compact(SparseExtent *s, const std::vector<GrainRef> &grains,
                     const std::vector<bool> &dropped, const char *what)
{
    size_t n = grains.size();
    std::vector<std::pair<size_t, uint32>> moves;  // grain index, new sector
    size_t lo = 0;
    size_t hi = n;
    // Pairs holes from the front with kept grains from the back. With grains at sectors 128, 256,
    // 384 and 512 and only the second dropped, lo stops at index 1, hi - 1 is index 3, and the
    // grain at 512 is planned to move to 256. The next rounds pass index 2 and end the loop.
    while (lo < hi) {
        if (!dropped[lo]) {
            lo++;
            continue;
        }
        // Dropped grains at the back need no filling, as the truncation removes them. The bound lo
        // + 1 keeps hi from passing the hole at lo.
        while (hi > lo + 1 && dropped[hi - 1]) {
            hi--;
        }
        // No kept grain lies behind this hole, so it and what follows it can simply be cut off.
        if (hi <= lo + 1) {
            break;
        }
        moves.push_back({hi - 1, grains[lo].sector});
        hi--;
        lo++;
    }
    // Entries are cleared before any data moves. Otherwise a crash after a move could leave a
    // dropped grain's entry pointing at a sector that already holds another grain's data.
    for (size_t i = 0; i < n; i++) {
        if (dropped[i]) {
            SetEntryNoted(s, grains[i], 0);
        }
    }
    // On failure the move loop below does not start, so no data is overwritten; the buffer is
    // still freed before the error is returned.
    DiskLibError err = Commit(s);
    uint8 *buffer = (uint8 *)SparseAlignedAlloc(s->md->grainSize * DISKLIB_SECTOR_SIZE);
    for (size_t k = 0; k < moves.size() && DISKLIB_IS_SUCCESS(err); k++) {
        const GrainRef &g = grains[moves[k].first];
        err = GrainIO(s, g, g.sector, buffer, FALSE);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: %s: Could not read grain %d in \"%s\": %s (%d).\n", what,
                (int)moves[k].first, s->path, DiskLib_Err2String(err), err);
            break;
        }
        err = GrainIO(s, g, moves[k].second, buffer, TRUE);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: %s: Could not write grain %d in \"%s\": %s (%d).\n", what,
                (int)moves[k].first, s->path, DiskLib_Err2String(err), err);
        }
    }
    free(buffer);
    // The moved data must be durable before an entry points to it. Until then the old entries
    // still lead to the old copies, which remain intact because moves only write into the places
    // of dropped grains.
    if (DISKLIB_IS_SUCCESS(err)) {
        AIOMgrResult r = AIOMgr_Sync(s->aio);
        err = AIOMGR_IS_SUCCESS(r) ? (DiskLibError)DISKLIB_SUCCESS : DiskLibMakeErrorFromAIO(r);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // grains keeps the old sectors even now; the new ones live only in moves, which is why the end
    // of the file is worked out from both lists.
    for (const auto &move : moves) {
        SetEntryNoted(s, grains[move.first], move.second);
    }
    err = Commit(s);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The new end: after the last kept grain and after every grain table in the data area.
    uint64 g = s->md->grainSize;
    // Starting at the overhead means that even an extent with all grains dropped keeps its
    // metadata area.
    uint64 end = s->overhead;
    for (const auto &move : moves) {
        end = std::max<uint64>(end, move.second + g);
    }
    // Moved and dropped grains no longer occupy their old sectors, so counting them would keep the
    // file too long. In the example above, the moved grain ends at 256 + 128 = 384 and the kept
    // one at 384 + 128 = 512, so the file is cut at sector 512 instead of 640.
    for (size_t i = 0; i < n; i++) {
        bool moved = std::any_of(moves.begin(), moves.end(),
                                 [i](const std::pair<size_t, uint32> &m) { return m.first == i; });
        if (moved || dropped[i]) {
            continue;
        }
        end = std::max<uint64>(end, grains[i].sector + g);
    }
    uint64 gtSectors = SparseUtil_EntrySectors(s->md->gtesPerGT);
    // Grain tables are not moved, so one that lies behind the last grain sets the end of the file.
    // A directory entry of 0 means the table does not exist.
    for (uint32 t = 0; t < s->md->gd->count; t++) {
        uint32 sector = GDCache_Get(s->md->gd, t);
        if (sector != 0) {
            end = std::max<uint64>(end, sector + gtSectors);
        }
    }
    // The size call may only shorten the file, so the result is capped at the present end.
    end = std::min<uint64>(end, s->fileEnd);
    AIOMgrResult r = AIOMgr_SetSize(s->aio, end * DISKLIB_SECTOR_SIZE);
    if (!AIOMGR_IS_SUCCESS(r)) {
        err = DiskLibMakeErrorFromAIO(r);
        Log("DISKLIB-SPARSE: %s: Could not truncate extent \"%s\": %s (%d).\n", what, s->path,
            DiskLib_Err2String(err), err);
        return err;
    }
    // Updated only after the size change succeeded, so fileEnd still matches the file when
    // truncation fails.
    s->fileEnd = end;
    return DISKLIB_SUCCESS;
}

// A bit past the end of the bitmap reads as clear, so grains the bitmap does not cover are kept.
// Words hold 32 bits: bit 37 is bit 5 of word 1.
bool TestBit(const BitVector *bv, uint64 bit)
{
    return bit < bv->bitCount && ((bv->words[bit / 32] >> (bit % 32)) & 1);
}

// Compressed blocks differ in length, so no block can be moved into another's place.
bool CannotCompact(SparseExtent *s, const char *what)
{
    if (SparseIsCompressed(s) || s->md == NULL) {
        Log("DISKLIB-SPARSE: %s: \"%s\" cannot be compacted in place.\n", what, s->path);
        return true;
    }
    return false;
}

}  // namespace

// Drops the grains whose bit is set in the bitmap and compacts the file in place. The result is
// returned directly; there is no completion to report to.
DiskLibError SparseInvalidateGrains(DiskLibExtent *e, uint64 sectorsPerBit,
                                    DiskLibProgress *progress, const BitVector *bitVector)
{
    SparseExtent *s = AsSparse(e);
    if (CannotCompact(s, "InvalidateGrains")) {
        return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
    }
    uint64 g = s->md->grainSize;
    if (sectorsPerBit == 0 || sectorsPerBit > g || bitVector == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    std::vector<GrainRef> grains;
    DiskLibError err = LookupInfoInit(s, &grains);
    // With no allocated grains there is nothing to drop, and err is then success.
    if (!DISKLIB_IS_SUCCESS(err) || grains.empty()) {
        return err;
    }
    const BitVector *bits = bitVector;
    // The bitmap is indexed by disk sector, so this extent's bits begin at an offset. With start
    // 1280 and 128 sectors per bit, the first bit is 10.
    uint64 first = s->start / sectorsPerBit;
    std::vector<bool> dropped(grains.size());
    for (size_t i = 0; i < grains.size(); i++) {
        // Sector relative to the extent, as first already accounts for the start. With 512 entries
        // per table and 128 sectors per grain and per bit, table 1 entry 3 is sector 65920, which
        // gives bit 10 + 515 = 525.
        uint64 sector = ((uint64)grains[i].table * s->md->gtesPerGT + grains[i].entry) * g;
        dropped[i] = TestBit(bits, first + sector / sectorsPerBit);
        DiskLibProgressAdd(progress, g * DISKLIB_SECTOR_SIZE);
    }
    return Compact(s, grains, dropped, "InvalidateGrains");
}

// Reads every allocated grain, drops those holding only zeros and compacts the rest. Errors reach
// the caller through the completion, since the return value is always DISKLIB_ASYNC. The caller
// must have ruled out compressed extents and a NULL md.
static DiskLibError InPlaceShrink(SparseExtent *s, DiskLibIOCompletion *completion,
                                  DiskLibProgress *progress)
{
    std::vector<GrainRef> grains;
    DiskLibError err = LookupInfoInit(s, &grains);
    std::vector<bool> dropped(grains.size());
    uint64 bytes = s->md->grainSize * DISKLIB_SECTOR_SIZE;
    uint8 *buffer = (uint8 *)SparseAlignedAlloc(bytes);
    // A failed lookup leaves the list empty and err set, so neither this loop nor Compact runs.
    // The first failed read ends the scan as well, before anything in the file has been changed.
    for (size_t i = 0; i < grains.size() && DISKLIB_IS_SUCCESS(err); i++) {
        err = GrainIO(s, grains[i], grains[i].sector, buffer, FALSE);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-SPARSE: InPlaceShrink: Could not read grain %d in \"%s\": %s (%d).\n",
                (int)i, s->path, DiskLib_Err2String(err), err);
        }
        dropped[i] = AllZero(buffer, bytes);
        DiskLibProgressAdd(progress, bytes);
    }
    free(buffer);
    if (DISKLIB_IS_SUCCESS(err) && !grains.empty()) {
        err = Compact(s, grains, dropped, "InPlaceShrink");
    }
    uint64 size = s->capacity * DISKLIB_SECTOR_SIZE;
    // The report covers the extent's size but never more than the completion still expects,
    // whatever the outcome.
    DiskLibIOCompletionReport(
        completion, completion->bytesOutstanding < size ? completion->bytesOutstanding : size, err);
    return DISKLIB_ASYNC;
}

/*
 * Copying into a new extent.
 */

namespace {

// State shared by all spans of one copy; it lives on CopyInto's stack.
struct CopyJob {
    SparseExtent *src;
    SparseExtent *dst;
    Bool skipZeros;  // shrink: zero data is not written
    DiskLibProgress *progress;
    // First error of the copy. Once set, later spans are completed without being copied.
    DiskLibError result;
    uint8 *buffer;
};

// Sets the destination's entries of the span's grains to the zero-grain marker.
void MarkZeroGrains(SparseExtent *dst, uint64 start, uint64 sectors)
{
    uint64 g = dst->md->grainSize;
    // Starts at the grain boundary at or below start. With 128 sectors per grain, start 300 and
    // 100 sectors, it visits the grains at 256 and 384 and stops at 512.
    for (uint64 sector = start - start % g; sector < start + sectors; sector += g) {
        uint32 t = (uint32)SparseUtil_GDIndex(sector, dst->md);
        if (GDCache_Get(dst->md->gd, t) == 0 ||
            (!GTCache_IsCached(dst->md->gtCache, t) &&
             !DISKLIB_IS_SUCCESS(SparseLoadTable(dst, t, FALSE)))) {
            continue;
        }
        GTCache_SetEntry(dst->md->gtCache, t, (uint32)SparseUtil_GTIndex(sector, dst->md),
                         SPARSE_MAGIC_GTE);
        SparseNoteTableChange(dst, t);
    }
}

// Turns a completion callback into a result that can be checked. called tells a finished request
// from one still pending, which result alone cannot, as it starts out as success.
struct SyncDone {
    Bool called;
    DiskLibError result;
    static void Routine(void *data, DiskLibError result)
    {
        SyncDone *d = (SyncDone *)data;
        d->called = TRUE;
        d->result = result;
    }
};

// One synchronous transfer through an extent's own data path.
DiskLibError ExtentIO(SparseExtent *s, VMIOVec *iov)
{
    SyncDone done = {FALSE, DISKLIB_SUCCESS};
    DiskLibIOCompletion c = {};
    c.bytesOutstanding = iov->numBytes;
    c.routine = SyncDone::Routine;
    c.data = &done;
    SparseRWv((DiskLibExtent *)s, SPARSE_NO_PARENT, iov, &c, 0);
    // The completion may already have run inside SparseRWv; waiting is needed only when it has
    // not.
    if (!done.called) {
        AIOMgr_Wait(s->aio, FALSE, NULL);
    }
    // If the completion still has not run after the wait, the transfer counts as failed rather
    // than returning the initial success.
    return done.called ? done.result : DiskLib_MakeError(DISKLIB_IOMGR, 0);
}

// Handles one span of the source for SparseMapRequest. Whatever happens to the data, the span is
// freed and its bytes are reported; otherwise the whole request would never complete.
void CopySpan(void *data, SparseExtent *src, VMIOVec *span, DiskLibIOCompletion *completion,
              int32 state)
{
    CopyJob *job = (CopyJob *)data;
    // Saved now because the span is freed before the final report needs its size.
    uint64 bytes = span->numBytes;
    DiskLibError err = job->result;
    // Absent spans are not written, so a hole in the source stays a hole in the copy, for
    // defragmenting as well as for shrinking.
    if (DISKLIB_IS_SUCCESS(err) && state != DISKLIB_SPAN_ABSENT) {
        uint8 *buffer = (uint8 *)SparseAlignedAlloc(bytes);
        struct iovec entry = {buffer, (size_t)bytes};
        VMIOVec io;
        IOV_MakeSingleIOV(&io, &entry, span->startSector, span->numSectors, DISKLIB_SECTOR_SIZE,
                          buffer, TRUE);
        if (state == DISKLIB_SPAN_PRESENT) {
            err = ExtentIO(src, &io);
        }
        // The transfer used up the vector: the buffer itself tells whether it holds data.
        bool zero = state == DISKLIB_SPAN_ZERO || AllZero(buffer, bytes);
        // Shrinking saves space here: a span of zeros gets no data in the copy. Where the header
        // allows the zero-grain marker, the entry is set to it instead.
        if (DISKLIB_IS_SUCCESS(err) && zero && job->skipZeros) {
            if (job->dst->header != NULL && (job->dst->header->flags & SPARSEFLAG_MAGIC_GTE)) {
                MarkZeroGrains(job->dst, span->startSector, span->numSectors);
            }
        } else if (DISKLIB_IS_SUCCESS(err)) {
            // The vector is built afresh around the same buffer, this time for writing.
            IOV_MakeSingleIOV(&io, &entry, span->startSector, span->numSectors, DISKLIB_SECTOR_SIZE,
                              buffer, FALSE);
            err = ExtentIO(job->dst, &io);
        }
        free(buffer);
        DiskLibProgressAdd(job->progress, bytes);
        // Cancelling is noticed after each copied span and travels as an ordinary error, so the
        // later spans are skipped and the unfinished copy is removed. It does not hide a real I/O
        // error.
        if (job->progress != NULL && job->progress->cancelled && DISKLIB_IS_SUCCESS(err)) {
            err = DiskLib_MakeError(DISKLIB_CANCELLED, 0);
        }
        if (!DISKLIB_IS_SUCCESS(err) && DISKLIB_IS_SUCCESS(job->result)) {
            job->result = err;
        }
    }
    IOV_Free(span);
    DiskLibIOCompletionReport(completion, bytes, err);
}

// Builds creation parameters that give the copy the same capacity, grain size and kind as s. The
// result borrows path, magic and strings inside s, so all of them must stay alive until
// SparseCreate returns. magic is filled only for extents with a legacy header.
DiskLibExtentCreateParam ParamsFrom(SparseExtent *s, const char *path, DiskLibLegacyMagic *magic)
{
    DiskLibExtentCreateParam p = {};
    p.backingFile = (char *)path;
    p.hintFile = s->path;
    p.length = s->capacity;
    p.type = DISKLIB_EXTENT_SPARSE;
    p.u.sparse.grainSize = s->md->grainSize;
    if (s->header != NULL) {
        p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
        p.u.sparse.embeddedDescSize = s->header->descriptorSize;
        // The algorithm field is passed on only if the extent really is compressed; otherwise the
        // copy is created with 0.
        p.u.sparse.compression = SparseIsCompressed(s) ? s->header->compressionAlgorithm : 0;
        p.u.sparse.streamOptimized = (s->header->flags & SPARSEFLAG_MARKERS) != 0;
        return p;
    }
    const LegacyHeader *h = s->legacy;
    memset(magic, 0, sizeof *magic);
    magic->isRoot = (h->flags & LEGACYFLAG_ROOT) != 0;
    magic->diskNum = (int32)h->diskNum;
    // A stored count of 0 is taken as one disk.
    magic->numDisks = h->numDisks != 0 ? (int32)h->numDisks : 1;
    if (!magic->isRoot) {
        magic->totalCapacity = std::max(h->numSectors, h->totalCapacity);
        magic->parentGeneration = (int32)h->parentGeneration;
        // The last byte is not copied and stays 0 from the memset, so the name is terminated even
        // when it fills the field.
        memcpy(magic->parentFileName, h->u.parentFileName, sizeof magic->parentFileName - 1);
    } else {
        // Without the BIG flag the capacity comes from the geometry: 100 cylinders, 16 heads and
        // 63 sectors give 100800 sectors.
        magic->totalCapacity = (h->flags & LEGACYFLAG_BIG)
                                   ? h->totalCapacity
                                   : h->u.root.cylinders * h->u.root.heads * h->u.root.sectors;
        magic->totalCylinders = (int32)h->totalCylinders;
        magic->totalHeads = (int32)h->totalHeads;
        magic->totalSectors = (int32)h->totalSectors;
    }
    magic->driveType = (char *)h->driveType;
    magic->virtualHWVersion = (int32)h->virtualHWVersion;
    magic->toolsVersion = (int32)h->toolsVersion;
    magic->generation = (int32)h->generation;
    magic->singleCOWDiskSize = (int32)h->singleCOWDiskSize;
    p.u.sparse.sparseLegacyType = DISKLIB_SPARSE_LEGACY;
    p.u.sparse.legacyMagic = magic;
    return p;
}

// The copy's path next to the extent. The copy replaces the extent with one rename, so it
// must live in the same file system.
DiskLibError TempPath(SparseExtent *s, std::string *path)
{
    *path = std::string(s->path) + DiskLib_Tunables()->tmpShrinkDefragExtension;
    uint64 size = 0;
    AIOMgr_GetSize(s->aio, &size);
    // Old and new file exist side by side until the rename, so room for the full present size is
    // required, even if the copy turns out smaller.
    if (File_GetFreeSpace(path->c_str(), FALSE) < size) {
        Log("DISKLIB-SPARSE: Not enough space for '%s'\n", path->c_str());
        Log("DISKLIB-SPARSE: Not enough space.  You need %lld bytes free.\n", (long long)size);
        return DiskLib_MakeError(DISKLIB_NOSPACE, 0);
    }
    // A leftover copy under the same name is removed first. Failure is only logged here, and the
    // attempt goes on.
    if (File_UnlinkNoFollowIfExists(path->c_str()) != 0 && errno != ENOENT) {
        Log("DISKLIB-SPARSE: Failed to unlink '%s': %s\n", path->c_str(), strerror(errno));
    }
    return DISKLIB_SUCCESS;
}

// Clean-up after a failure: a failed unlink is logged but does not replace the error the caller is
// about to return.
void RemoveCopy(const std::string &path)
{
    if (File_UnlinkNoFollow(path.c_str()) != 0) {
        Log("DISKLIB-SPARSE: line %d\n", __LINE__);
        Log("DISKLIB-SPARSE: Failed to unlink '%s': %s\n", path.c_str(), strerror(errno));
    }
}

// Opens the file with the flags, start sector and cipher of s, so that the new object can later
// stand in for it. On failure the caller must not use *out.
DiskLibError OpenByPath(SparseExtent *s, const std::string &path, SparseExtent **out)
{
    // The path is handed over in double quotes, as the text of an extent line rather than as a
    // bare file name.
    std::string line = "\"" + path + "\"";
    DiskLibExtent *e = NULL;
    DiskLibError err =
        SparseOpen(s->openFlags, 0, line.c_str(), "", sizeof(void *), s->start, 0, s->cipher, &e);
    *out = AsSparse(e);
    return err;
}

// Copies the embedded descriptor, which is not grain data and so is not reached by CopyInto.
// Without a descriptor, or with too little room for it in the copy, nothing is written and the
// result is still success.
DiskLibError CopyDescriptorArea(SparseExtent *src, SparseExtent *dst)
{
    if (src->header == NULL || src->header->descriptorSize == 0 || dst->header == NULL ||
        dst->header->descriptorSize < src->header->descriptorSize) {
        return DISKLIB_SUCCESS;
    }
    uint64 bytes = src->header->descriptorSize * DISKLIB_SECTOR_SIZE;
    void *buffer = SparseAlignedAlloc(bytes);
    DiskLibError err = SparseUtil_SectorIO(src->aio, bytes, FALSE, buffer,
                                           src->header->descriptorOffset * DISKLIB_SECTOR_SIZE);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SparseUtil_SectorIO(dst->aio, bytes, TRUE, buffer,
                                  dst->header->descriptorOffset * DISKLIB_SECTOR_SIZE);
    }
    free(buffer);
    return err;
}

// Moves the reopened file's state into the extent object the link keeps.
void TakeOver(SparseExtent *s, SparseExtent *fresh)
{
    // Both objects must begin at the same disk sector, or every later request would be mapped
    // wrongly.
    VERIFY(s->start == fresh->start);
    std::swap(s->aio, fresh->aio);
    std::swap(s->md, fresh->md);
    std::swap(s->header, fresh->header);
    std::swap(s->legacy, fresh->legacy);
    s->fileEnd = fresh->fileEnd;
    s->openFlags = fresh->openFlags;
    s->preallocEnd = fresh->preallocEnd;
    s->preallocState = fresh->preallocState;
    s->overhead = fresh->overhead;
    s->fileSize = fresh->fileSize;
    s->streamDirty = FALSE;
    s->mdError = DISKLIB_SUCCESS;
}

// Runs one read request over the whole capacity through the source's mapping, and CopySpan does
// the copying for each span. It returns the first error or success, but does not sync or close the
// copy.
DiskLibError CopyInto(SparseExtent *s, SparseExtent *dst, Bool skipZeros, DiskLibProgress *progress)
{
    CopyJob job = {s, dst, skipZeros, progress, DISKLIB_SUCCESS, NULL};
    SyncDone done = {FALSE, DISKLIB_SUCCESS};
    DiskLibIOCompletion c = {};
    VMIOVec *iov = IOV_Allocate(1);
    iov->read = TRUE;
    iov->startSector = 0;
    iov->numSectors = s->capacity;
    iov->numBytes = s->capacity * DISKLIB_SECTOR_SIZE;
    // No memory stands behind this entry; CopySpan allocates a buffer for each span, so the disk
    // is never held in memory as a whole.
    iov->entries[0] = {LAZY_ALLOC_MAGIC, (size_t)iov->numBytes};
    iov->numEntries = 1;
    c.bytesOutstanding = iov->numBytes;
    c.routine = SyncDone::Routine;
    c.data = &done;
    // One grain per span: every span is read and written alone.
    SparseMapRequest(s, iov, &c, 1, CopySpan, &job);
    IOV_Free(iov);
    // An empty extent has no span that could trigger the completion, so called proves nothing
    // here.
    if (s->capacity == 0) {
        return DISKLIB_SUCCESS;
    }
    return done.called ? done.result : DiskLib_MakeError(DISKLIB_IOMGR, 0);
}

// Creates a copy beside the extent, fills it, renames it over the original and reopens it into s.
// Up to the rename, any failure removes the copy and leaves the original file in place. A newFlags
// of -1 keeps the flags the copy was created with.
DiskLibError SparseCreateFromExtent(SparseExtent *s, DiskLibProgress *progress, Bool skipZeros,
                                    int64 newFlags)
{
    std::string copyPath;
    DiskLibError err = TempPath(s, &copyPath);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibLegacyMagic magic;
    DiskLibExtentCreateParam p = ParamsFrom(s, copyPath.c_str(), &magic);
    SparseExtent *dst = NULL;
    err = SparseCreate(&p, s->cipher, s->start, progress);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = OpenByPath(s, copyPath, &dst);
        if (!DISKLIB_IS_SUCCESS(err)) {
            RemoveCopy(copyPath);
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        AIOMgr_SetAccessHint(dst->aio, TRUE);
        err = CopyDescriptorArea(s, dst);
        if (DISKLIB_IS_SUCCESS(err) && newFlags != -1 && dst->header != NULL) {
            // The copy keeps its own redundancy: its tables are kept by what it opened with.
            uint32 flags = ((uint32)newFlags & ~SPARSEFLAG_REDUNDANT_GRAIN_MD) |
                           (dst->header->flags & SPARSEFLAG_REDUNDANT_GRAIN_MD);
            dst->header->flags = flags;
            // The version depends on the flags, so both are changed together before the header is
            // written.
            dst->header->version = SparseUtil_VersionFromFlags(flags);
            err = SparseUtil_WriteHeader(dst);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            // The copy is closed before it is unlinked, and dst must not be used after this.
            SparseClose((DiskLibExtent *)dst);
            RemoveCopy(copyPath);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: failed to create extent from extent.\n");
        return err;
    }
    // Sync and close run even after a failed copy, so that dst is always released. The error
    // returned is the first of copy, sync and close.
    err = CopyInto(s, dst, skipZeros, progress);
    AIOMgrResult synced = AIOMgr_Sync(dst->aio);
    DiskLibError closed = SparseClose((DiskLibExtent *)dst);
    if (DISKLIB_IS_SUCCESS(err) && !AIOMGR_IS_SUCCESS(synced)) {
        err = DiskLibMakeErrorFromAIO(synced);
    }
    err = DISKLIB_IS_SUCCESS(err) ? closed : err;
    if (!DISKLIB_IS_SUCCESS(err)) {
        RemoveCopy(copyPath);
        return err;
    }
    // The source's own state is written before the copy replaces it by one rename.
    SparseFlushTables(s, TRUE);
    // The source must be closed before its file is replaced. From here until TakeOver, s has no
    // open file and cannot serve requests.
    AIOMgr_Close(s->aio);
    s->aio = NULL;
    bool renamed = File_ReplaceEx(s->path, copyPath.c_str(), FALSE);
    // After a failed rename the original is still at s->path. It is reopened below so that s can
    // be used again, while the rename error is still returned.
    if (!renamed) {
        err = DiskLib_MakeError(DISKLIB_SYSTEM, errno);
        Log("DISKLIB-SPARSE: Failed to rename from '%s' to '%s': %s (%d)\n", copyPath.c_str(),
            s->path, DiskLib_Err2String(err), err);
        RemoveCopy(copyPath);
    }
    SparseExtent *fresh = NULL;
    DiskLibError reopened = OpenByPath(s, s->path, &fresh);
    if (!DISKLIB_IS_SUCCESS(reopened)) {
        // An earlier rename error takes precedence over the reopen error.
        return DISKLIB_IS_SUCCESS(err) ? reopened : err;
    }
    AIOMgr_SetAccessHint(fresh->aio, TRUE);
    // Pending frees belong to the old metadata, so they are settled before that metadata is
    // swapped out.
    SparsePendingFreeAll(s);
    TakeOver(s, fresh);
    SparseFreeExtent(fresh);
    return err;
}

// Delivers err through the completion and returns DISKLIB_ASYNC, so callers must look for the
// outcome in the completion and not in the return value.
DiskLibError ReportSize(SparseExtent *s, DiskLibIOCompletion *completion, DiskLibError err)
{
    uint64 size = s->capacity * DISKLIB_SECTOR_SIZE;
    DiskLibIOCompletionReport(
        completion, completion->bytesOutstanding < size ? completion->bytesOutstanding : size, err);
    return DISKLIB_ASYNC;
}

// Copies are made one at a time in the process: the library lock guards the copy.
DiskLibError LockedCopy(SparseExtent *s, DiskLibProgress *progress, Bool skipZeros, int64 newFlags)
{
    // The lock is held from creating the copy to reopening it, so two copies cannot meet at any
    // step. SparseCreateFromExtent has no jump past the unlock: all its exits return here.
    SyncMutex *lock = DiskLibLibraryLock();
    VERIFY(SyncMutex_Lock(lock));
    DiskLibError err = SparseCreateFromExtent(s, progress, skipZeros, newFlags);
    SyncMutex_Unlock(lock);
    return err;
}

}  // namespace

// Rewrites the extent so that its grains are laid out in disk order, since CopyInto walks the
// capacity from sector 0 upwards. Zero data is not skipped and the flags stay as they are. An
// unsupported extent is refused by the return value, without touching the completion.
DiskLibError SparseDefragment(DiskLibExtent *e, DiskLibIOCompletion *completion,
                              DiskLibProgress *progress)
{
    SparseExtent *s = AsSparse(e);
    if (s->zeldra || s->md == NULL) {
        return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
    }
    return ReportSize(s, completion, LockedCopy(s, progress, FALSE, -1));
}

// Modes 0 and 2 shrink by copying, mode 1 in place. Refusals are returned directly and the
// completion is not called; once work has started, the outcome arrives through the completion.
DiskLibError SparseShrink(DiskLibExtent *e, DiskLibIOCompletion *completion,
                          DiskLibProgress *progress, Bool isChild, int32 mode)
{
    SparseExtent *s = AsSparse(e);
    if (s->zeldra || s->md == NULL) {
        return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
    }
    if (mode == 0 || mode == 2) {
        // Held in 64 bits so that -1, meaning no change, cannot be confused with a set of 32-bit
        // flags. Extents without this header keep -1.
        int64 flags = -1;
        if (s->header != NULL) {
            flags = s->header->flags;
            // In a child an unallocated grain shows the parent's data, so zeros need the explicit
            // marker. A base has no parent to show through, and its zero grains can simply stay
            // unallocated.
            if (isChild) {
                flags |= SPARSEFLAG_MAGIC_GTE;
            } else if (flags & SPARSEFLAG_MAGIC_GTE) {
                Log("DISKLIB-SPARSE: Removed MAGIC_GTE from older sparse base disk.\n");
                flags &= ~(int64)SPARSEFLAG_MAGIC_GTE;
            }
        }
        return ReportSize(s, completion, LockedCopy(s, progress, TRUE, flags));
    }
    if (mode == 1) {
        // Compact drops a grain by storing 0 in its entry; in a child that would bring the
        // parent's old data back instead of zeros.
        if (isChild) {
            Log("DISKLIB-SPARSE: Shrink: \"%s\": SHRINK_IN_PLACE not implemented for child "
                "links.\n",
                s->path);
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        if (s->legacy != NULL) {
            Log("DISKLIB-SPARSE:Shrink: \"%s\": in-place shrink not supported for legacy "
                "disks.\n",
                s->path);
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        if (CannotCompact(s, "InPlaceShrink")) {
            return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
        }
        return InPlaceShrink(s, completion, progress);
    }
    Log("DISKLIB-SPARSE:Shrink: \"%s\": invalid mode parameter.\n", s->path);
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}
