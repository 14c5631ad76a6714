// The sparse back-end's data path: requests mapped into spans of allocated, absent and zero
// grains; reads of allocated grains; writes in place, into new grains at the end of the
// file (with the rest of a grain copied from the parent) and over the last compressed grain.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "encryption.h"
#include "log.h"
#include "panic.h"
#include "sparseExtent.h"
#include "sparseUtil.h"
#include "utilMem.h"
#include "vm_assert.h"

// Chains open on several threads at once, so the table is kept by pointer, set atomically.
static std::atomic<const SparseChainAccess *> chainAccess{nullptr};

// The pointer itself is stored, not a copy of the table, so the table must outlive the extents
// that use it. The release store pairs with the acquire loads in WriteUnallocated and
// CopyFromParent, which makes fields filled in before this call visible to them. While no table is
// set, writes that need the parent end with DISKLIB_NOTSUPPORTED.
void SparseSetChainAccess(const SparseChainAccess *access)
{
    chainAccess.store(access, std::memory_order_release);
}

namespace {

uint64 TableSpan(const SparseGrainMD *md)
{
    return (uint64)md->gtesPerGT * md->grainSize;
}

// Sectors from s to the end of its grain table's range, at most n.
uint64 RestOfTable(const SparseGrainMD *md, uint64 s, uint64 n)
{
    // With 512 entries of 128 sectors a table spans 65536 sectors, so s = 65000 leaves 536, and a
    // request of 1000 sectors is cut to 536. The result stays above zero while n does, which keeps
    // the splitting loops moving.
    uint64 rest = TableSpan(md) - s % TableSpan(md);
    return rest < n ? rest : n;
}

// Looks the entry up in the table cache, so callers bring the table in with EnsureTable first.
uint32 Entry(const SparseExtent *s, uint64 sector)
{
    const SparseGrainMD *md = s->md;
    return GTCache_GetEntry(md->gtCache, (uint32)SparseUtil_GDIndex(sector, md),
                            (uint32)SparseUtil_GTIndex(sector, md));
}

// Splits entries into the two reserved values and file sectors. Other code here relies on the same
// order, taking values of 2 and up as the sector where a grain starts.
int32 StateOf(uint32 gte)
{
    return gte == 0                  ? DISKLIB_SPAN_ABSENT
           : gte == SPARSE_MAGIC_GTE ? DISKLIB_SPAN_ZERO
                                     : DISKLIB_SPAN_PRESENT;
}

// The run from sector s (n sectors left, inside one table) whose grains go on alike.
uint64 RunLength(const SparseExtent *s, uint64 sector, uint64 n, uint32 maxGrains,
                 DiskLibIOCompletion *completion)
{
    uint64 g = s->md->grainSize;
    // The first grain counts up to its end even when the run starts inside it: with 128-sector
    // grains, sector 200 gives end = 256.
    uint64 end = sector - sector % g + g;
    if (maxGrains > 1) {
        uint32 h = Entry(s, sector);
        uint64 limit = sector + n;
        // Entries of the next table may not be loaded, so the run stops at the table's end.
        uint64 tableEnd = sector - sector % TableSpan(s->md) + TableSpan(s->md);
        for (uint32 k = 1; k < maxGrains && end < limit && end < tableEnd; k++) {
            uint32 next = Entry(s, end);
            // Absent and zero grains go on while the entry repeats. Allocated grains must also
            // follow each other in the file: after 2048 with 128-sector grains the next entries
            // must be 2176 and 2304, so that one transfer covers them all.
            uint32 want = h <= 1 ? h : h + k * (uint32)g;
            if (next != want) {
                // Only two allocated grains that lie apart in the file count as a split; a change
                // between allocated and unallocated does not.
                if (h >= 2 && next >= 2 && completion != NULL) {
                    completion->split = TRUE;
                }
                break;
            }
            end += g;
        }
        if (h >= 2 && end >= limit && n > g && completion != NULL) {
            completion->merged = TRUE;
        }
    }
    // The last grain may reach past the request, so the length is cut to n.
    return end - sector < n ? end - sector : n;
}

// Ends a piece that this back-end split off.
void Finish(VMIOVec *piece, DiskLibIOCompletion *completion, DiskLibError err)
{
    // The size is read first because the piece is gone once it is freed, and the completion needs
    // to know how many bytes have ended.
    uint64 bytes = piece->numBytes;
    IOV_Free(piece);
    DiskLibIOCompletionReport(completion, bytes, err);
}

// Makes sure the table of sector is in the cache; false (the piece reported) on failure.
bool EnsureTable(SparseExtent *s, VMIOVec *iov, DiskLibIOCompletion *completion, bool forRead)
{
    uint32 t = (uint32)SparseUtil_GDIndex(iov->startSector, s->md);
    if (GTCache_IsCached(s->md->gtCache, t)) {
        return true;
    }
    DiskLibError err = SparseLoadTable(s, t, forRead);
    if (DISKLIB_IS_SUCCESS(err)) {
        return true;
    }
    // The failed part is split off and reported here, up to the end of the table's range. That
    // moves iov forward, so callers just go on with their loop and the rest of the request can
    // still succeed under other tables.
    Finish(
        IOV_Split(iov, RestOfTable(s->md, iov->startSector, iov->numSectors), DISKLIB_SECTOR_SIZE),
        completion, err);
    return false;
}

// Refuses requests the extent cannot serve; true when the request was completed.
bool Refused(SparseExtent *s, VMIOVec *iov, DiskLibIOCompletion *completion)
{
    DiskLibError err = DISKLIB_SUCCESS;
    // Checked before anything else because the mapping and transfer code uses md and aio without
    // testing them.
    if (s->md == NULL || s->aio == NULL) {
        err = DiskLib_MakeError(DISKLIB_NOIO, 0);
    } else if (iov->startSector > s->capacity || iov->numSectors > s->capacity - iov->startSector) {
        // Subtracting instead of adding keeps a huge length from wrapping round: with capacity
        // 1000, a start of 990 leaves 10, so 20 sectors are refused. The test of the start comes
        // first so that the subtraction cannot go below zero.
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    } else if (!iov->read && (s->openFlags & DISKLIB_OPEN_READ_ONLY)) {
        err = DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        return false;
    }
    DiskLibIOCompletionReport(completion, iov->numBytes, err);
    return true;
}

}  // namespace

// Calls fn once for each span, in sector order, and hands the span over to it. IOV_Split takes the
// span off the front of iov, so iov is used up when this returns. Callers must have ruled out a
// missing md, as SparseRWvMap does with Refused.
void SparseMapRequest(SparseExtent *s, VMIOVec *iov, DiskLibIOCompletion *completion,
                      uint32 maxGrains, SparseSpanFn fn, void *data)
{
    int32 stress = DiskLib_Tunables()->sparseSplitStress;
    while (iov->numSectors > 0) {
        uint64 sector = iov->startSector;
        uint32 t = (uint32)SparseUtil_GDIndex(sector, s->md);
        uint64 n;
        int32 state;
        // A zero directory entry means that no table exists, so the whole rest of its range is
        // absent and nothing needs loading.
        if (GDCache_Get(s->md->gd, t) == 0) {
            n = RestOfTable(s->md, sector, iov->numSectors);
            state = DISKLIB_SPAN_ABSENT;
        } else {
            if (!EnsureTable(s, iov, completion, iov->read)) {
                // EnsureTable has already split off and reported the failed part, so the next
                // round starts after it.
                continue;
            }
            n = RunLength(s, sector, RestOfTable(s->md, sector, iov->numSectors), maxGrains,
                          completion);
            state = StateOf(Entry(s, sector));
        }
        // A positive setting caps the span length, which breaks requests into more spans than the
        // grains call for; zero or less leaves them alone. The state still holds for the shortened
        // span because all its grains are alike.
        if (stress > 0 && n > (uint64)stress) {
            n = (uint64)stress;
        }
        fn(data, s, IOV_Split(iov, n, DISKLIB_SECTOR_SIZE), completion, state);
    }
}

namespace {

struct LinkTarget {
    DiskLibLayer *link;
    DiskLibLayer *chain;
    SparseSpanHandler *handler;
    uint32 flags;
};

// Frees the span once the dispatch returns, as SparseMapRequest leaves it to the span function.
void ToLink(void *data, SparseExtent *s, VMIOVec *span, DiskLibIOCompletion *completion,
            int32 state)
{
    LinkTarget *target = (LinkTarget *)data;
    DiskLibLinkDispatchSpan(target->link, target->chain, (DiskLibExtent *)s, span, completion,
                            state, target->handler, target->flags);
    IOV_Free(span);
}

}  // namespace

// The outcome, refusals included, goes through the completion; the return value is DISKLIB_ASYNC
// in both cases and says nothing about success.
DiskLibError SparseRWvMap(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain, VMIOVec *iov,
                          DiskLibIOCompletion *completion, SparseSpanHandler *spanHandler,
                          uint32 flags)
{
    SparseExtent *s = AsSparse(e);
    if (Refused(s, iov, completion)) {
        return DISKLIB_ASYNC;
    }
    // The target can live on the stack because SparseMapRequest makes all its calls to ToLink
    // before it returns.
    LinkTarget target = {link, chain, spanHandler, flags};
    SparseMapRequest(s, iov, completion, (uint32)DiskLib_Tunables()->maxNumGrainsCoalesced, ToLink,
                     &target);
    return DISKLIB_ASYNC;
}

/*
 * Pending allocations.
 */

struct SparsePendingWaiter {
    // The waiter owns this run until it is processed again or cancelled.
    VMIOVec *iov;
    DiskLibIOCompletion *completion;
    // Kept so that the second pass can still copy from the parent if the grain turns out to be
    // unallocated after a failed write.
    DiskLibLayer *chain;
    SparsePendingWaiter *next;
};

namespace {

// Treats both ranges as half open, so 128 to 256 and 256 to 384 do not overlap. Returns the first
// match in list order, which is newest first.
SparsePendingAlloc *FindPending(SparseExtent *s, uint64 start, uint64 end)
{
    for (SparsePendingAlloc *p = s->md->pending; p != NULL; p = p->next) {
        if (start < p->start + p->length && p->start < end) {
            return p;
        }
    }
    return NULL;
}

// The region is in sectors relative to the extent and aligned to grains. It stays listed until
// RemovePending, so later requests for these grains wait instead of seeing them as unallocated and
// giving them space a second time.
SparsePendingAlloc *AddPending(SparseExtent *s, uint64 start, uint64 length)
{
    SparsePendingAlloc *p = (SparsePendingAlloc *)Util_SafeCalloc(1, sizeof *p);
    p->start = start;
    p->length = length;
    p->next = s->md->pending;
    s->md->pending = p;
    return p;
}

void AddWaiter(SparsePendingAlloc *p, VMIOVec *iov, DiskLibIOCompletion *completion,
               DiskLibLayer *chain)
{
    SparsePendingWaiter *w = (SparsePendingWaiter *)Util_SafeCalloc(1, sizeof *w);
    w->iov = iov;
    w->completion = completion;
    w->chain = chain;
    SparsePendingWaiter **tail = &p->waiters;
    // Waiters are added at the end, so overlapping writes are replayed in the order they came.
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    *tail = w;
}

// Takes the region off the list and processes the runs that waited for it, oldest first.
void RemovePending(SparseExtent *s, SparsePendingAlloc *p)
{
    // The region leaves the list before any waiter runs; otherwise SparseRWv would find it again
    // and queue the run on it once more.
    for (SparsePendingAlloc **link = &s->md->pending; *link != NULL; link = &(*link)->next) {
        if (*link == p) {
            *link = p->next;
            break;
        }
    }
    SparsePendingWaiter *w = p->waiters;
    free(p);
    while (w != NULL) {
        SparsePendingWaiter *next = w->next;
        // The run starts over from the table lookup, since its grains may now be allocated. It may
        // itself start a new allocation, for which the later waiters then queue up again.
        SparseRWv((DiskLibExtent *)s, w->chain, w->iov, w->completion, 0);
        IOV_Free(w->iov);
        free(w);
        w = next;
    }
}

}  // namespace

// Ends the waiting runs with DISKLIB_CANCELLED instead of running them, so their completions still
// get their bytes. The writes that own the regions are not completed here.
void SparsePendingFreeAll(SparseExtent *s)
{
    while (s->md->pending != NULL) {
        SparsePendingAlloc *p = s->md->pending;
        s->md->pending = p->next;
        while (p->waiters != NULL) {
            SparsePendingWaiter *w = p->waiters;
            p->waiters = w->next;
            Finish(w->iov, w->completion, DiskLib_MakeError(DISKLIB_CANCELLED, 0));
            free(w);
        }
        free(p);
    }
}

/*
 * Transfers of allocated grains.
 */

namespace {

// Carries a piece through one transfer; OnDataDone frees both the piece and this record.
struct DataDone {
    VMIOVec *piece;
    DiskLibIOCompletion *completion;
};

void OnDataDone(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    DataDone *d = (DataDone *)data;
    // A transfer that succeeds but moves fewer bytes than asked is turned into an end-of-file
    // error, so a short read does not pass as good data.
    if (AIOMGR_IS_SUCCESS(result) && bytes != d->piece->numBytes) {
        result = AIOMgr_MakeResult(AIOMGR_KIND_EOF, 0);
    }
    Finish(d->piece, d->completion,
           AIOMGR_IS_SUCCESS(result) ? (DiskLibError)DISKLIB_SUCCESS
                                     : DiskLibMakeErrorFromAIO(result));
    free(d);
}

// Where blocks may end: a stream file's end-of-stream marker stays readable until an
// append overwrites it.
uint64 FileEndForBlocks(const SparseExtent *s)
{
    return SparseNextFree(s) + (SparseIsStream(s) && !s->streamDirty ? 1 : 0);
}

// The piece must lie within one grain, as there is one entry and one block to unpack. SparseRWv
// sees to this by not coalescing on compressed extents. The offset picks the piece out of the
// unpacked grain: sector 200 with 128-sector grains starts 72 sectors in.
void ReadCompressed(SparseExtent *s, VMIOVec *piece, DiskLibIOCompletion *completion, uint32 gte)
{
    uint64 g = s->md->grainSize;
    uint64 sector = piece->startSector;
    DataDone *d = (DataDone *)Util_SafeMalloc(sizeof *d);
    *d = {piece, completion};
    GrainCompressedRead(s->decompressor, s->cipher, s->aio, piece->entries, (int)piece->numEntries,
                        gte, g, FileEndForBlocks(s), NULL, (sector % g) * DISKLIB_SECTOR_SIZE,
                        piece->numBytes, OnDataDone, d, sector - sector % g + s->start,
                        SparseIsStream(s));
}

// Appends whole grains from w (sectors of data in entries, padded with zeros) and returns
// where they went. Compressed extents store the grain as one block.
DiskLibError AppendGrains(SparseExtent *s, uint64 w, std::vector<struct iovec> *entries,
                          uint64 sectors, uint64 *fileSector)
{
    return SparseAppend(s, entries->data(), (int)entries->size(), &sectors, w + s->start, FALSE,
                        fileSector);
}

// Rewrites part of a compressed grain: only the last block of the file can be replaced.
DiskLibError RewriteCompressed(SparseExtent *s, VMIOVec *piece, uint32 gte)
{
    // The rewrite reads the old block and waits for it, and moves the end of the file back, so it
    // is refused while other transfers are under way.
    if (AIOMgr_IsBusy(s->aio)) {
        Log("DISKLIB-SPARSE: \"%s\" : can't RMW compressed disk with async AIOMgr.\n", s->path);
        return DiskLibMakeErrorFromAIO(AIOMgr_MakeResult(AIOMGR_KIND_RDONLY, 0));
    }
    uint64 g = s->md->grainSize;
    uint64 w = piece->startSector - piece->startSector % g;
    uint8 *grain = (uint8 *)SparseAlignedAlloc(g * DISKLIB_SECTOR_SIZE);
    struct iovec whole = {grain, (size_t)(g * DISKLIB_SECTOR_SIZE)};
    uint64 blockSectors = 0;
    SparseSyncTransfer r = {0, AIOMGR_RESULT_ASYNC, FALSE};
    GrainCompressedRead(s->decompressor, s->cipher, s->aio, &whole, 1, gte, g, FileEndForBlocks(s),
                        &blockSectors, 0, whole.iov_len, SparseSyncTransferDone, &r, w + s->start,
                        SparseIsStream(s));
    DiskLibError err = SparseSyncTransferWait(s->aio, &r, whole.iov_len);
    // A new block may differ in length from the old one, so the old one must be the last in the
    // file. A block at 5000 that takes 37 sectors qualifies only if the next free sector is 5037.
    if (DISKLIB_IS_SUCCESS(err) && gte + blockSectors != SparseNextFree(s)) {
        Log("DISKLIB-SPARSE: \"%s\" : can't RMW interior of compressed sparse disk.\n", s->path);
        err = DiskLibMakeErrorFromAIO(AIOMgr_MakeResult(AIOMGR_KIND_RDONLY, 0));
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // Lays the new data over the unpacked grain, so the sectors the piece does not cover keep
        // their old content.
        IOV_WriteIovToBuf(piece->entries, (int)piece->numEntries,
                          grain + (piece->startSector - w) * DISKLIB_SECTOR_SIZE, piece->numBytes);
        // Moving the end back to the block's start makes the append write over the old block. The
        // grain keeps its sector, which is why no table entry is changed here.
        s->fileEnd = gte;
        std::vector<struct iovec> entries = {whole};
        uint64 at = 0;
        err = AppendGrains(s, w, &entries, g, &at);
    }
    free(grain);
    return err;
}

void TransferAllocated(SparseExtent *s, VMIOVec *piece, DiskLibIOCompletion *completion)
{
    uint64 g = s->md->grainSize;
    uint64 sector = piece->startSector;
    uint32 gte = Entry(s, sector);
    // Counts grains between the first and last sector: 300 sectors from sector 200 with 128-sector
    // grains end at sector 499, so the result is 3 - 1 = 2.
    uint64 lastGrain = (sector + piece->numSectors - 1) / g - sector / g;
    DiskLibError err = SparseCheckGrain(s, gte);
    if (DISKLIB_IS_SUCCESS(err) && !SparseIsCompressed(s)) {
        // RunLength made sure that the grains follow each other, so the last one starts lastGrain
        // * g after the first. Checking both ends covers a run whose first grain is valid but
        // whose last is not.
        err = SparseCheckGrain(s, gte + (uint32)(lastGrain * g));
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Finish(piece, completion, err);
        return;
    }
    if (SparseIsCompressed(s)) {
        if (piece->read) {
            ReadCompressed(s, piece, completion, gte);
        } else {
            // A compressed rewrite is finished by the time it returns, so the piece is reported at
            // once.
            Finish(piece, completion, RewriteCompressed(s, piece, gte));
        }
        return;
    }
    DataDone *d = (DataDone *)Util_SafeMalloc(sizeof *d);
    *d = {piece, completion};
    // The file position is the grain's sector plus the offset in the grain: entry 2048 and sector
    // 200 give 2048 + 72 = 2120. OnDataDone takes over the piece and the record.
    DiskLibCryptQueue(s->cipher, s->aio, piece->entries, (int)piece->numEntries, !piece->read,
                      (gte + sector % g) * DISKLIB_SECTOR_SIZE, piece->numBytes, OnDataDone, d,
                      sector + s->start);
}

/*
 * New grains.
 */

bool IsSharedZero(const struct iovec &entry)
{
    // Compares addresses, not content: an entry counts only if it lies wholly inside the shared
    // zero buffer.
    const uint8 *zeros = SparseZeroBuffer();
    const uint8 *base = (const uint8 *)entry.iov_base;
    return base >= zeros && base + entry.iov_len <= zeros + SPARSE_ZERO_BUFFER_SIZE;
}

bool AllZeroBytes(const struct iovec &entry)
{
    const uint8 *p = (const uint8 *)entry.iov_base;
    for (size_t i = 0; i < entry.iov_len; i++) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// State of one write into unallocated grains, from WriteUnallocated to FinishNewGrains, which
// frees it on success and failure alike. The data around the run is held either in whole or in
// head and tail, not in both.
struct NewGrains {
    SparseExtent *s;
    VMIOVec *piece;  // the run's data
    DiskLibIOCompletion *completion;
    SparsePendingAlloc *pending;
    uint64 w, e;  // the grain-aligned region
    uint8 *head;  // NULL or [w, start) of the run
    uint64 headSectors;
    uint8 *tail;  // NULL or [end, tailEnd)
    uint64 tailSectors;
    uint8 *whole;  // whole-grain copy from the parent, or NULL
    uint64 wholeSectors;
    // Parent reads still open, plus one held by CopyFromParent while it issues them.
    int outstanding;
    // The first failure is kept; later results do not replace it.
    DiskLibError parentError;
};

// Gives the region's grains their sectors once their data is in the file: a crash in
// between leaves the grains unreferenced, never a table entry that points at no data.
DiskLibError WriteNewGrains(NewGrains *n)
{
    SparseExtent *s = n->s;
    uint64 g = s->md->grainSize;
    uint64 length = n->e - n->w;
    VERIFY(length % g == 0);
    // One table is enough for the region: the run was cut at the table's end, and a table's range
    // is a whole number of grains, so rounding out to grains does not cross it.
    uint32 t = (uint32)SparseUtil_GDIndex(n->w, s->md);
    uint32 first = (uint32)SparseUtil_GTIndex(n->w, s->md);
    VERIFY(Entry(s, n->w) <= SPARSE_MAGIC_GTE);
    std::vector<struct iovec> entries;
    // The whole copy already has the run's data laid over it, so the piece's own entries must not
    // be added again.
    if (n->whole != NULL) {
        entries.push_back({n->whole, (size_t)(n->wholeSectors * DISKLIB_SECTOR_SIZE)});
    } else {
        if (n->headSectors > 0) {
            entries.push_back({n->head, (size_t)(n->headSectors * DISKLIB_SECTOR_SIZE)});
        }
        entries.insert(entries.end(), n->piece->entries, n->piece->entries + n->piece->numEntries);
        if (n->tailSectors > 0) {
            entries.push_back({n->tail, (size_t)(n->tailSectors * DISKLIB_SECTOR_SIZE)});
        }
    }
    bool zeros = (s->header != NULL && (s->header->flags & SPARSEFLAG_MAGIC_GTE));
    // The caller's data counts as zero only if it comes from the shared zero buffer, while the
    // head and tail are checked byte by byte. A whole copy is neither, so it is written out even
    // when it holds nothing but zeros.
    for (const struct iovec &entry : entries) {
        zeros = zeros &&
                (IsSharedZero(entry) ||
                 ((entry.iov_base == n->head || entry.iov_base == n->tail) && AllZeroBytes(entry)));
    }
    uint64 grains = length / g;
    // Marking the grains as zero takes no space in the file. This needs the header flag that
    // allows such entries.
    if (zeros) {
        for (uint64 k = 0; k < grains; k++) {
            GTCache_SetEntry(s->md->gtCache, t, first + (uint32)k, SPARSE_MAGIC_GTE);
        }
        return SparseNoteTableChange(s, t);
    }
    uint64 sector = 0;
    DiskLibError err = AppendGrains(s, n->w, &entries, length, &sector);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: \"%s\" : failed to grow disk: %s (%d).\n", s->path,
            DiskLib_Err2String(err), err);
        AIOMgr_Wait(s->aio, FALSE, NULL);
        return err;
    }
    for (uint64 k = 0; k < grains; k++) {
        VERIFY(Entry(s, n->w + k * g) <= SPARSE_MAGIC_GTE);
        // The appended grains lie one after another: if the append went to 1024 with 128-sector
        // grains, the entries become 1024, 1152 and 1280.
        GTCache_SetEntry(s->md->gtCache, t, first + (uint32)k, (uint32)(sector + k * g));
    }
    return SparseNoteTableChange(s, t);
}

void FinishNewGrains(NewGrains *n, DiskLibError err)
{
    free(n->head);
    free(n->tail);
    free(n->whole);
    SparseExtent *s = n->s;
    SparsePendingAlloc *pending = n->pending;
    VMIOVec *piece = n->piece;
    DiskLibIOCompletion *completion = n->completion;
    // The fields needed below were copied out first, as the record ends here.
    free(n);
    Finish(piece, completion, err);
    // Waiters run last, once the table entries are set, so they find the new grains allocated.
    // After a failure they find the old state and try for themselves.
    RemovePending(s, pending);
}

void OnParentRead(void *data, DiskLibError result)
{
    NewGrains *n = (NewGrains *)data;
    if (!DISKLIB_IS_SUCCESS(result) && DISKLIB_IS_SUCCESS(n->parentError)) {
        n->parentError = result;
    }
    // The caller that drops the last count does the write, so it starts after all reads have
    // ended, whether they ended at once or later.
    if (--n->outstanding > 0) {
        return;
    }
    DiskLibError err = n->parentError;
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DISKLIB-SPARSE: Failed to read grain from parent: %s (%d)\n", DiskLib_Err2String(err),
            err);
    } else {
        // The run's data goes over the parent's copy, so it has to wait until the read has filled
        // the buffer.
        if (n->whole != NULL) {
            IOV_WriteIovToBuf(n->piece->entries, (int)n->piece->numEntries,
                              n->whole + (n->piece->startSector - n->w) * DISKLIB_SECTOR_SIZE,
                              n->piece->numBytes);
        }
        err = WriteNewGrains(n);
    }
    FinishNewGrains(n, err);
}

// Holds the vector and its single entry for the length of the read; OnParentReadDone frees it, so
// the reader must not touch them after completion.
struct ParentRead {
    NewGrains *grains;
    VMIOVec iov;
    struct iovec entry;
};

void OnParentReadDone(void *data, DiskLibError result)
{
    ParentRead *r = (ParentRead *)data;
    NewGrains *n = r->grains;
    free(r);
    OnParentRead(n, result);
}

ParentRead *NewParentRead(NewGrains *n, uint64 start, uint64 sectors, uint8 *buffer)
{
    ParentRead *r = (ParentRead *)Util_SafeCalloc(1, sizeof *r);
    r->grains = n;
    // The parent is addressed by sectors of the whole disk, so the extent's start is added to the
    // extent's own sector.
    IOV_MakeSingleIOV(&r->iov, &r->entry, start + n->s->start, sectors, DISKLIB_SECTOR_SIZE, buffer,
                      TRUE);
    return r;
}

// Copy-on-write: the parts of the region the run leaves out come from the parent.
void CopyFromParent(NewGrains *n, DiskLibLayer *chain, uint64 clip)
{
    SparseExtent *s = n->s;
    uint64 g = s->md->grainSize;
    uint64 start = n->piece->startSector;
    uint64 end = start + n->piece->numSectors;
    uint64 threshold = (uint64)DiskLib_Tunables()->sparseRFPWriteSizeThreshold;
    // One read of the whole region replaces separate head and tail reads in two cases. The first
    // is when the disk ends inside a grain. The second is a short write with gaps on both sides:
    // with a threshold of 16, 8 sectors at sector 40 of a 128-sector grain cause one read, not
    // two.
    bool wholeGrain =
        (clip - n->w) % g != 0 || (n->piece->numSectors < threshold && start > n->w && end < clip);
    std::vector<ParentRead *> reads;
    if (wholeGrain) {
        n->wholeSectors = n->e - n->w;
        n->whole = (uint8 *)SparseAlignedAlloc(n->wholeSectors * DISKLIB_SECTOR_SIZE);
        // The buffer covers the full region, but the read stops at clip, where the disk ends.
        reads.push_back(NewParentRead(n, n->w, clip - n->w, n->whole));
    } else {
        if (start > n->w) {
            n->headSectors = start - n->w;
            n->head = (uint8 *)SparseAlignedAlloc(n->headSectors * DISKLIB_SECTOR_SIZE);
            reads.push_back(NewParentRead(n, n->w, n->headSectors, n->head));
        }
        if (end < n->e) {
            n->tailSectors = n->e - end;
            n->tail = (uint8 *)SparseAlignedAlloc(n->tailSectors * DISKLIB_SECTOR_SIZE);
            if (end < clip) {
                reads.push_back(NewParentRead(n, end, clip - end, n->tail));
            }
        }
    }
    // One count more than the reads keeps the record alive until every read is issued.
    n->outstanding = (int)reads.size() + 1;
    for (ParentRead *r : reads) {
        DiskLibIOCompletion *c = (DiskLibIOCompletion *)Util_SafeCalloc(1, sizeof *c);
        c->bytesOutstanding = r->iov.numBytes;
        c->routine = OnParentReadDone;
        c->data = r;
        c->freeWhenDone = TRUE;
        const SparseChainAccess *access = chainAccess.load(std::memory_order_acquire);
        DiskLibError err = access != NULL && access->read != NULL
                               ? access->read(chain, &r->iov, c, 1)
                               : DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
        // A read that ends at once is reported through its own completion, so that
        // OnParentReadDone runs for it as for the others and the count comes out right.
        if (err != DISKLIB_ASYNC) {
            DiskLibIOCompletionReport(c, c->bytesOutstanding, err);
        }
    }
    // Drops the extra count. If all reads are already done, the grains are written and n is freed
    // inside this call, so n must not be used afterwards.
    OnParentRead(n, DISKLIB_SUCCESS);
}

// A write to grains this file does not hold yet: zeros or the parent fill the rest.
void WriteUnallocated(SparseExtent *s, DiskLibLayer *chain, VMIOVec *piece,
                      DiskLibIOCompletion *completion, int32 state)
{
    uint64 g = s->md->grainSize;
    NewGrains *n = (NewGrains *)Util_SafeCalloc(1, sizeof *n);
    n->s = s;
    n->piece = piece;
    n->completion = completion;
    n->w = piece->startSector - piece->startSector % g;
    uint64 end = piece->startSector + piece->numSectors;
    // Rounds out to whole grains: sectors 200 to 300 with 128-sector grains give the region 128 to
    // 384.
    n->e = (end + g - 1) / g * g;
    // Listed before any parent read starts, because from then on other requests may arrive for the
    // same grains.
    n->pending = AddPending(s, n->w, n->e - n->w);
    // A zero grain already hides the parent's data, so its gaps are filled with zeros; only an
    // absent grain has to be copied from the parent.
    bool fromParent = state == DISKLIB_SPAN_ABSENT && chain != NULL && chain != SPARSE_NO_PARENT;
    uint64 clip = n->e;
    if (fromParent) {
        // The capacity is fetched once and kept in the extent; zero stands for not yet known.
        if (s->chainCapacity == 0) {
            const SparseChainAccess *access = chainAccess.load(std::memory_order_acquire);
            DiskLibError err = access != NULL && access->capacity != NULL
                                   ? access->capacity(chain, &s->chainCapacity)
                                   : DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
            if (!DISKLIB_IS_SUCCESS(err)) {
                FinishNewGrains(n, err);
                return;
            }
        }
        uint64 diskEnd = s->chainCapacity > s->start ? s->chainCapacity - s->start : 0;
        // Cuts the copy off at the end of the disk. With a disk of 1000 sectors, an extent
        // starting at 0 and 128-sector grains, the last grain covers 896 to 1024 and clip becomes
        // 1000.
        clip = diskEnd < n->e ? (diskEnd > n->w ? diskEnd : n->w) : n->e;
        // A run that covers its grains fully leaves nothing to copy, so the parent is not read.
        fromParent = !(piece->startSector == n->w && end == clip && (clip - n->w) % g == 0);
    }
    if (fromParent) {
        CopyFromParent(n, chain, clip);
        return;
    }
    // Zeros for the head and tail: from the shared buffer when it is long enough.
    uint64 headSectors = piece->startSector - n->w;
    uint64 tailSectors = n->e - end;
    if (headSectors > 0) {
        n->headSectors = headSectors;
        n->head = (uint8 *)SparseAlignedAlloc(headSectors * DISKLIB_SECTOR_SIZE);
    }
    if (tailSectors > 0) {
        n->tailSectors = tailSectors;
        n->tail = (uint8 *)SparseAlignedAlloc(tailSectors * DISKLIB_SECTOR_SIZE);
    }
    FinishNewGrains(n, WriteNewGrains(n));
}

}  // namespace

DiskLibError SparseRWv(DiskLibExtent *e, DiskLibLayer *chain, VMIOVec *iov,
                       DiskLibIOCompletion *completion, uint32)
{
    SparseExtent *s = AsSparse(e);
    if (Refused(s, iov, completion)) {
        return DISKLIB_ASYNC;
    }
    const DiskLibTunables *t = DiskLib_Tunables();
    // Compressed grains are separate blocks that must be unpacked one at a time, so each run is
    // kept to one grain.
    bool coalesce = t->grainCoalescing && !SparseIsCompressed(s);
    uint64 g = s->md->grainSize;
    while (iov->numSectors > 0) {
        uint64 sector = iov->startSector;
        uint32 table = (uint32)SparseUtil_GDIndex(sector, s->md);
        if (GDCache_Get(s->md->gd, table) == 0) {
            if (iov->read) {
                VMIOVec *piece = IOV_Split(iov, RestOfTable(s->md, sector, iov->numSectors),
                                           DISKLIB_SECTOR_SIZE);
                // With no table there is no data in this extent, so the read gets zeros; this path
                // does not look at the parent.
                IOV_Zero(piece);
                Finish(piece, completion, DISKLIB_SUCCESS);
                continue;
            }
            // A write needs a table to hold its new entries. On failure the part under this table
            // is reported and the loop goes on behind it.
            DiskLibError err = SparseAllocateTable(s, table);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Finish(IOV_Split(iov, RestOfTable(s->md, sector, iov->numSectors),
                                 DISKLIB_SECTOR_SIZE),
                       completion, err);
                continue;
            }
        }
        if (!EnsureTable(s, iov, completion, false)) {
            continue;
        }
        uint64 rest = RestOfTable(s->md, sector, iov->numSectors);
        uint32 maxGrains = coalesce ? (uint32)t->maxNumGrainsCoalesced : 1;
        uint64 n = RunLength(s, sector, rest, maxGrains, NULL);
        // The run is widened to whole grains, as pending regions cover whole grains: sectors 200
        // to 240 look for 128 to 256. Reads wait too, since the entry still says unallocated while
        // the data is on its way.
        SparsePendingAlloc *pending =
            FindPending(s, sector - sector % g, (sector + n + g - 1) / g * g);
        if (pending != NULL && maxGrains > 1) {
            // A long run that meets a pending region is cut back to its first grain and looked up
            // again, so grains ahead of the region can go on without waiting.
            n = RunLength(s, sector, rest, 1, NULL);
            pending = FindPending(s, sector - sector % g, (sector + n + g - 1) / g * g);
        }
        VMIOVec *piece = IOV_Split(iov, n, DISKLIB_SECTOR_SIZE);
        if (pending != NULL) {
            AddWaiter(pending, piece, completion, chain);
            continue;
        }
        // The entry is read after the pending check. RunLength made sure that it speaks for all
        // grains of the piece.
        int32 state = StateOf(Entry(s, sector));
        if (state == DISKLIB_SPAN_PRESENT) {
            TransferAllocated(s, piece, completion);
        } else if (piece->read) {
            IOV_Zero(piece);
            Finish(piece, completion, DISKLIB_SUCCESS);
        } else {
            WriteUnallocated(s, chain, piece, completion, state);
        }
    }
    return DISKLIB_ASYNC;
}
