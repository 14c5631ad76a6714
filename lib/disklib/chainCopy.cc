// Copying what one chain shows into another: the source is read through its top link with a
// span handler, so every span of every extent comes here and is read and written piece by
// piece, or skipped when the destination already reads the same.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "chain.h"
#include "diskLibInt.h"
#include "log.h"
#include "panic.h"
#include "str.h"
#include "utilMem.h"

namespace {

// State of one whole-disk copy, allocated by DiskChainCopyInto and freed by CopyDone. Handler and
// completion are embedded, so the record has to outlive every request that points to them; it goes
// only when the last byte of the disk has been reported.
struct ChainCopy {
    SparseSpanHandler handler;  // first, so that the handler leads back to the copy
    DiskChain *dest;
    DiskLibProgress *progress;
    // FALSE: a span absent in the source's top link is skipped and not looked up in the links
    // below.
    Bool full;
    Bool destReadsZeros;  // a new destination: nothing to write where the source has nothing
    DiskLibIOCompletion completion;  // the whole disk
    DiskLibCompletionFn callback;
    void *data;
};

// Completion routine of the whole disk; DiskChainCopyInto also calls it directly for an empty
// source. The callback runs before the frees, and the completion record that led here is part of
// copy, so nothing may touch either afterwards.
void CopyDone(void *data, DiskLibError result)
{
    ChainCopy *copy = (ChainCopy *)data;
    if (copy->callback != NULL) {
        copy->callback(copy->data, result);
    }
    free(copy->progress);
    free(copy);
}

Bool AlreadyFailed(DiskLibIOCompletion *whole, const VMIOVec *span);

// Returns memory on a 4096-byte boundary that is released with plain free(). It never returns
// NULL: a failed allocation panics, so callers do not check.
uint8 *AlignedBuffer(uint64 bytes)
{
    void *buffer = NULL;
    if (posix_memalign(&buffer, 4096, bytes) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    return (uint8 *)buffer;
}

// A write from a buffer of its own, which goes when the write is done; the bytes are then
// reported to the whole request.
struct BufferWrite {
    DiskLibIOCompletion own;
    uint8 *buffer;
    // What is reported to whole at the end. It equals the buffer's size for a read-cache copy, but
    // WriteZerosInto sets it to the span's size, as one buffer is written many times there.
    uint64 bytes;
    DiskLibIOCompletion *whole;
};

void BufferWriteDone(void *data, DiskLibError result)
{
    BufferWrite *w = (BufferWrite *)data;
    DiskLibIOCompletionReport(w->whole, w->bytes, result);
    free(w->buffer);
    free(w);
}

// The record owns its buffer and is freed by BufferWriteDone once own has counted bufferBytes
// down. A caller that writes another amount has to change both bytes and own.bytesOutstanding
// before it issues anything.
BufferWrite *NewBufferWrite(uint64 bufferBytes, DiskLibIOCompletion *whole)
{
    BufferWrite *w = (BufferWrite *)Util_SafeCalloc(1, sizeof *w);
    w->buffer = AlignedBuffer(bufferBytes);
    w->bytes = bufferBytes;
    w->whole = whole;
    w->own.bytesOutstanding = bufferBytes;
    w->own.routine = BufferWriteDone;
    w->own.data = w;
    return w;
}

// One transfer with its own vector and completion: read from a source extent, then written
// into destLink; done reports to the whole request and frees everything. The extents consume
// the vector they are given, so the range is kept beside it.
struct CopyLeg {
    VMIOVec iov;
    struct iovec entry;
    SectorType start;
    SectorType sectors;
    uint64 bytes;
    uint8 *buffer;
    // Used twice: first for the read, then set up again by ReadDone for the write. The leg lives
    // until the second use ends or the read fails.
    DiskLibIOCompletion own;
    DiskLibIOCompletion *whole;
    DiskChain *destChain;
    DiskLink *destLink;
    uint32 writeFlags;
    DiskLibProgress *progress;
    DiskLink *cacheLink;  // also receives what was read (a combine's read-cache link), or NULL
    Bool skipCacheHoles;
};

void WriteReadCache(CopyLeg *leg);

// The leg takes over buffer, which may be NULL for a write of zeros. The routine is ReadDone for a
// leg that begins with a read and WriteDone for one that only writes; one of them frees the leg,
// so the caller must not use it after its I/O has been issued.
CopyLeg *NewLeg(DiskChain *destChain, DiskLink *destLink, DiskLibProgress *progress,
                DiskLibIOCompletion *whole, SectorType start, SectorType sectors, uint8 *buffer,
                Bool read, DiskLibCompletionFn routine)
{
    CopyLeg *leg = (CopyLeg *)Util_SafeCalloc(1, sizeof *leg);
    leg->start = start;
    leg->sectors = sectors;
    leg->bytes = sectors * DISKLIB_SECTOR_SIZE;
    leg->buffer = buffer;
    leg->whole = whole;
    leg->destChain = destChain;
    leg->destLink = destLink;
    leg->progress = progress;
    IOV_MakeSingleIOV(&leg->iov, &leg->entry, start, sectors, DISKLIB_SECTOR_SIZE,
                      buffer != NULL ? buffer : (uint8 *)LAZY_ALLOC_MAGIC, read);
    if (buffer == NULL) {
        leg->entry.iov_len = 0;  // no buffer: the vector only counts sectors
    }
    leg->own.bytesOutstanding = leg->bytes;
    leg->own.routine = routine;
    leg->own.data = leg;
    return leg;
}

// Last step of a leg. Progress advances by the leg's bytes even when the write failed, while a
// cancel noticed here turns a successful write into CANCELLED. That result goes to the whole
// request, where the later spans find it and stop doing work.
void WriteDone(void *data, DiskLibError result)
{
    CopyLeg *leg = (CopyLeg *)data;
    DiskLibProgress *progress = leg->progress;
    DiskLibProgressAdd(progress, leg->bytes);
    if (DISKLIB_IS_SUCCESS(result) && progress != NULL && progress->cancelled) {
        result = DiskLib_MakeError(DISKLIB_CANCELLED, 0);
    }
    DiskLibIOCompletionReport(leg->whole, leg->bytes, result);
    free(leg->buffer);
    free(leg);
}

// A piece read from the source goes on to the destination at the same sectors.
void ReadDone(void *data, DiskLibError result)
{
    CopyLeg *leg = (CopyLeg *)data;
    if (!DISKLIB_IS_SUCCESS(result)) {
        // The read-cache copy that will not be written counted too.
        uint64 counted = leg->cacheLink != NULL ? 2 * leg->bytes : leg->bytes;
        DiskLibIOCompletionReport(leg->whole, counted, result);
        free(leg->buffer);
        free(leg);
        return;
    }
    // The cache copy has to be taken before the destination write is issued: that write may
    // complete before DiskLinkRWv returns, and WriteDone then frees the buffer and the leg.
    if (leg->cacheLink != NULL) {
        WriteReadCache(leg);
    }
    IOV_MakeSingleIOV(&leg->iov, &leg->entry, leg->start, leg->sectors, DISKLIB_SECTOR_SIZE,
                      leg->buffer, FALSE);
    // The read has counted this record down to zero, so the count, the result and the routine are
    // set afresh before the write uses it.
    leg->own.bytesOutstanding = leg->bytes;
    leg->own.result = DISKLIB_SUCCESS;
    leg->own.routine = WriteDone;
    DiskLinkRWv(leg->destLink, leg->destChain, &leg->iov, &leg->own, NULL, leg->writeFlags);
}

// The read-cache link takes a copy of a combined span into its own extents; with
// skipHoles only where those extents already hold data.
struct ReadCacheHandler {
    SparseSpanHandler handler;  // first, so that the handler leads back to the flag
    Bool skipHoles;
};

// Called for each span of the cache link. It writes to that link's own extent even where the
// extent holds nothing yet, unless skipHoles is set; then such a span just reports its bytes as
// done. Here whole is the own record of the BufferWrite, not the combine's chunk.
DiskLibError ReadCacheSpan(DiskLibLayer *chainLayer, DiskLibLayer *linkLayer, DiskLibExtent *e,
                           VMIOVec *span, DiskLibIOCompletion *whole, int32 mode,
                           SparseSpanHandler *handler, uint32)
{
    if (AlreadyFailed(whole, span)) {
        return DISKLIB_ASYNC;
    }
    if (mode != DISKLIB_SPAN_PRESENT && ((ReadCacheHandler *)handler)->skipHoles) {
        DiskLibIOCompletionReport(whole, span->numBytes, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    return DiskLinkExtentRWv((DiskLink *)linkLayer, (DiskChain *)chainLayer, e, span, whole, 0);
}

// Both handlers are shared by all combines. That works because they carry no state of a request,
// only the flag.
ReadCacheHandler kReadCacheAll = {{DISKLIB_SPAN_ABSENT, ReadCacheSpan}, FALSE};
ReadCacheHandler kReadCacheHeld = {{DISKLIB_SPAN_ABSENT, ReadCacheSpan}, TRUE};

// A copy of the leg's data goes to the read-cache link; its bytes count a second time in
// the leg's whole request.
void WriteReadCache(CopyLeg *leg)
{
    // The data is duplicated because the two writes end in either order and each frees its own
    // buffer. This write adds nothing to the progress, so a combined span is counted there once
    // although its bytes are reported twice.
    BufferWrite *w = NewBufferWrite(leg->bytes, leg->whole);
    memcpy(w->buffer, leg->buffer, leg->bytes);
    VMIOVec iov;
    struct iovec entry;
    IOV_MakeSingleIOV(&iov, &entry, leg->start, leg->sectors, DISKLIB_SECTOR_SIZE, w->buffer,
                      FALSE);
    ReadCacheHandler *handler = leg->skipCacheHoles ? &kReadCacheHeld : &kReadCacheAll;
    DiskLinkRWv(leg->cacheLink, leg->destChain, &iov, &w->own, &handler->handler, 0);
}

// A present span of the source: read and written in pieces of the copy buffer's size.
void CopyPresent(ChainCopy *copy, DiskChain *chain, DiskLink *link, DiskLibExtent *e,
                 const VMIOVec *span, DiskLibIOCompletion *whole)
{
    // At least one sector, since a tunable of zero or less would keep the loop from advancing.
    SectorType pieceMax = (SectorType)std::max(1, DiskLib_Tunables()->copyBufferSectors);
    SectorType at = span->startSector;
    SectorType end = span->startSector + span->numSectors;
    while (at < end) {
        // Reading whole is allowed only while sectors remain: their bytes are not yet reported,
        // which keeps the request alive. Once the last piece is issued the request may be gone, so
        // the loop condition uses local values alone.
        if (!DISKLIB_IS_SUCCESS(whole->result)) {
            DiskLibIOCompletionReport(whole, (end - at) * DISKLIB_SECTOR_SIZE, whole->result);
            return;
        }
        SectorType n = std::min(pieceMax, end - at);
        CopyLeg *leg = NewLeg(copy->dest, copy->dest->top, copy->progress, whole, at, n,
                              AlignedBuffer(n * DISKLIB_SECTOR_SIZE), TRUE, ReadDone);
        at += n;
        // The extent walks its vector after the piece may have completed and freed the leg.
        VMIOVec read;
        struct iovec entry;
        IOV_MakeSingleIOV(&read, &entry, leg->start, n, DISKLIB_SECTOR_SIZE, leg->buffer, TRUE);
        DiskLibError err = DiskLinkExtentRWv(link, chain, e, &read, &leg->own, 0);
        if (err != DISKLIB_ASYNC) {
            // The extent refused the piece without a completion, so the error is reported to the
            // leg; ReadDone passes it on and frees the leg. As at already lies past this piece,
            // the remainder reported below does not count it again.
            DiskLibIOCompletionReport(&leg->own, leg->bytes, err);
            // With nothing left, the leg's report may have been the request's last one, and whole
            // must not be touched.
            if (at < end) {
                DiskLibIOCompletionReport(whole, (end - at) * DISKLIB_SECTOR_SIZE, err);
            }
            return;
        }
    }
}

// Zeros into a present span of a destination extent, piece by piece from one zeroed buffer
// that lives until the last piece is done.
void WriteZerosInto(DiskChain *chain, DiskLink *link, DiskLibExtent *e, const VMIOVec *span,
                    DiskLibIOCompletion *whole)
{
    SectorType pieceMax = (SectorType)std::max(1, DiskLib_Tunables()->copyBufferSectors);
    BufferWrite *fill = NewBufferWrite(pieceMax * DISKLIB_SECTOR_SIZE, whole);
    memset(fill->buffer, 0, pieceMax * DISKLIB_SECTOR_SIZE);
    // Replaces the buffer's size, set by NewBufferWrite, with the span's. Otherwise a span longer
    // than the buffer would complete, and free the buffer, while pieces are still to be written.
    fill->bytes = span->numBytes;
    fill->own.bytesOutstanding = span->numBytes;
    SectorType at = span->startSector;
    SectorType end = span->startSector + span->numSectors;
    while (at < end) {
        SectorType n = std::min(pieceMax, end - at);
        VMIOVec piece;
        struct iovec entry;
        IOV_MakeSingleIOV(&piece, &entry, at, n, DISKLIB_SECTOR_SIZE, fill->buffer, FALSE);
        at += n;
        DiskLibError err = DiskLinkExtentRWv(link, chain, e, &piece, &fill->own, 0);
        if (err != DISKLIB_ASYNC) {
            DiskLibIOCompletionReport(&fill->own, piece.numBytes + (end - at) * DISKLIB_SECTOR_SIZE,
                                      err);
            return;
        }
    }
}

// After a failure of the request every further span only reports its bytes.
Bool AlreadyFailed(DiskLibIOCompletion *whole, const VMIOVec *span)
{
    if (DISKLIB_IS_SUCCESS(whole->result)) {
        return FALSE;
    }
    // The bytes have to be reported although nothing was done with them, because the completion
    // routine runs only when the count reaches zero. This may be the last report, so callers
    // return at once and leave whole alone.
    DiskLibIOCompletionReport(whole, span->numBytes, whole->result);
    return TRUE;
}

// A span the destination need not read from the source: zeros for a stand-alone copy into a
// root, nothing otherwise.
void SkipSpan(ChainCopy *copy, const VMIOVec *span, DiskLibIOCompletion *whole)
{
    // No leg is made on this path, so the progress that WriteDone would add is added here.
    if (copy->dest->top->parent != NULL || !copy->full || copy->destReadsZeros) {
        DiskLibProgressAdd(copy->progress, span->numBytes);
        DiskLibIOCompletionReport(whole, span->numBytes, DISKLIB_SUCCESS);
        return;
    }
    // A leg without a buffer stands for zeros. It is written with the copy's own handler, so the
    // destination's spans arrive in CopySpan as writes: those its extents hold get real zeros from
    // WriteZerosInto, the others go to DiskChainDispatchSpan.
    CopyLeg *leg = NewLeg(copy->dest, copy->dest->top, copy->progress, whole, span->startSector,
                          span->numSectors, NULL, FALSE, WriteDone);
    DiskLinkRWv(copy->dest->top, copy->dest, &leg->iov, &leg->own, &copy->handler,
                DISKLIB_IOFLAG_NEW_CONTENT_ID);
}

// Serves two directions. Reads come from the source chain: a present span is copied, an absent one
// is followed to the parent when full is set, and the rest goes to SkipSpan. Writes come from the
// zeros SkipSpan sends to the destination, with chain and link then naming the destination's.
DiskLibError CopySpan(DiskLibLayer *chainLayer, DiskLibLayer *linkLayer, DiskLibExtent *e,
                      VMIOVec *span, DiskLibIOCompletion *whole, int32 mode,
                      SparseSpanHandler *handler, uint32 flags)
{
    ChainCopy *copy = (ChainCopy *)handler;
    DiskChain *chain = (DiskChain *)chainLayer;
    DiskLink *link = (DiskLink *)linkLayer;
    if (AlreadyFailed(whole, span)) {
        return DISKLIB_ASYNC;
    }
    Bool work = mode == DISKLIB_SPAN_PRESENT || !span->read ||
                (mode == DISKLIB_SPAN_ABSENT && link->parent != NULL && copy->full);
    if (!work) {
        SkipSpan(copy, span, whole);
        return DISKLIB_ASYNC;
    }
    if (mode != DISKLIB_SPAN_PRESENT) {
        if (span->read) {
            // The same handler goes down with the request, so the parent's spans come back to this
            // function with link one level lower, until some link holds the data or has no parent.
            return DiskLinkRWv(link->parent, chain, span, whole, handler,
                               flags | DISKLIB_IOFLAG_NEW_CONTENT_ID);
        }
        // A write to a place the destination's extent does not hold. The NULL handler leaves the
        // span to the chain's ordinary treatment instead of sending it back here.
        return DiskChainDispatchSpan(chain, link, e, span, whole, mode, NULL, flags);
    }
    if (span->read) {
        CopyPresent(copy, chain, link, e, span, whole);
        return DISKLIB_ASYNC;
    }
    // NewLeg puts this marker in place of an address when there is no buffer. It must never reach
    // an extent as memory to read from, hence the separate path that supplies zeros.
    Bool noData = span->numEntries > 0 && span->entries[0].iov_base == LAZY_ALLOC_MAGIC;
    if (noData) {
        WriteZerosInto(chain, link, e, span, whole);
        return DISKLIB_ASYNC;
    }
    return DiskLinkExtentRWv(link, chain, e, span, whole, 0);
}

}  // namespace

DiskLibError DiskChainCopy(DiskChain *source, DiskChain *dest, DiskLibProgressFunc progressFn,
                           void *progressData, DiskLibCompletionFn callback, void *data, Bool full)
{
    return DiskChainCopyInto(source, dest, progressFn, progressData, callback, data, full, FALSE);
}

// Always answers ASYNC, and callback may already have run by then. The whole source is issued as
// one read without a buffer; the handler splits it by span and allocates memory only for the
// pieces that are copied. The amount comes from the source's capacity, and the destination's is
// not compared with it.
DiskLibError DiskChainCopyInto(DiskChain *source, DiskChain *dest, DiskLibProgressFunc progressFn,
                               void *progressData, DiskLibCompletionFn callback, void *data,
                               Bool full, Bool destReadsZeros)
{
    ChainCopy *copy = (ChainCopy *)Util_SafeCalloc(1, sizeof *copy);
    copy->destReadsZeros = destReadsZeros;
    copy->handler.mode = DISKLIB_SPAN_ZERO;
    copy->handler.function = CopySpan;
    copy->dest = dest;
    copy->full = full;
    copy->callback = callback;
    copy->data = data;
    uint64 sectors = source->capacity;
    copy->progress = DiskLibProgressCreate(progressFn, progressData, sectors);
    // A request of zero bytes would have nothing to report and so never complete; the copy is
    // ended by hand.
    if (sectors == 0) {
        CopyDone(copy, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    copy->completion.bytesOutstanding = sectors * DISKLIB_SECTOR_SIZE;
    copy->completion.routine = CopyDone;
    copy->completion.data = copy;
    // The link splits its own duplicate of the request, which may end the copy before it returns.
    VMIOVec request;
    struct iovec entry;
    IOV_MakeSingleIOV(&request, &entry, 0, sectors, DISKLIB_SECTOR_SIZE, (uint8 *)LAZY_ALLOC_MAGIC,
                      TRUE);
    entry.iov_len = 0;
    DiskLinkRWv(source->top, source, &request, &copy->completion, &copy->handler, 0);
    return DISKLIB_ASYNC;
}

/*
 * Combining a range of links into one of them.
 */

struct ChainCombineState {
    SparseSpanHandler handler;  // first, so that the handler leads back to the state
    DiskChain *chain;
    DiskLink *rangeTop;
    DiskLink *rangeBottom;
    DiskLink *dest;
    // Sectors from the start of the disk already handed out in chunks. It moves before a chunk is
    // issued, so at the last chunk's completion it equals the capacity.
    uint64 issued;
    uint64 chunkSize;
    DiskLibProgress *progress;
    DiskLibCompletionFn done;
    void *doneData;
    DiskLibCompletionFn nextChunk;
    void *nextData;
    uint32 newCid;
    // There is only one such record, so just one chunk may be outstanding; the next may be asked
    // for only after the nextChunk callback.
    DiskLibIOCompletion chunkCompletion;
    // Chunk requests that arrived while the chain was syncing, taken off one by one by
    // DiskChainCombineTakeDeferred.
    int32 deferred;
    // TRUE only while DiskChainCombineNextChunk is inside the call that issues a chunk. It tells a
    // completion within that call from one that comes later.
    Bool inFlight;
    Bool topReceives;
    Bool stop;
    Bool updateReadCache;
    Bool skipReadCacheHoles;
};

namespace {

#define CHAIN "DISKLIB-CHAIN : "

// Reads the link's whole record, changes what is given and writes it back; a NULL cid or parentCid
// stays as it is. The full record is needed because DiskLinkSetInfo also writes the parent hint,
// create type, key ID and extent names.
DiskLibError SetLinkCids(DiskLink *link, const uint32 *cid, const uint32 *parentCid)
{
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = DiskLinkGetInfo(link, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (cid != NULL) {
        info->cid = *cid;
    }
    if (parentCid != NULL) {
        info->parentCid = *parentCid;
    }
    err = DiskLinkSetInfo(link, info);
    DiskLinkFreeInfo(info);
    return err;
}

// The destination takes the CID of the range's top, and the link above it names that CID.
// Two descriptors change; the child first records the CID its parent is about to get, so
// that a process stopped between the two writes leaves a chain that opens (DiskLinkAttachCheck
// takes either CID) and the child's own update drops the record in the same write.
DiskLibError FixIdentity(ChainCombineState *state)
{
    DiskLink *child = state->dest->child;
    DiskLibError err = DISKLIB_SUCCESS;
    if (child != NULL) {
        char cid[16];
        // Eight digits with leading zeros, the form the key is defined with: 0x1a2b becomes
        // "00001a2b".
        Str_Sprintf(cid, sizeof cid, "%08x", state->newCid);
        err = DiskLinkDBSet(child, DISKLIB_DDB_PENDING_PARENT_CID, cid);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(CHAIN "Combine: Failed to record the destination's new cid in its child.");
            return err;
        }
    }
    err = SetLinkCids(state->dest, &state->newCid, NULL);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(CHAIN "Combine: Failed to update cid of the destination.");
        return err;
    }
    if (child != NULL) {
        DiskLibDB_Remove(child->desc->ddb, DISKLIB_DDB_PENDING_PARENT_CID);
        err = SetLinkCids(child, NULL, &state->newCid);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(CHAIN "Combine: Failed to update parentCID of the destination's child.");
            return err;
        }
    }
    // The cache link and the link above it take the same CID, so this pair keeps matching too.
    DiskLink *cache = state->chain->readCacheLink;
    if (!state->updateReadCache || cache == NULL) {
        return err;
    }
    err = SetLinkCids(cache, &state->newCid, NULL);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(CHAIN "Combine: Failed to update cid of the readCache.");
        return err;
    }
    if (cache->child != NULL) {
        err = SetLinkCids(cache->child, NULL, &state->newCid);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(CHAIN "Combine: Failed to update parentCID of the readCache's child.");
        }
    }
    return err;
}

// True when the read-cache link is link or lies below it.
Bool CacheAtOrBelow(const DiskLink *cache, const DiskLink *link)
{
    for (const DiskLink *l = link; l != NULL; l = l->parent) {
        if (l == cache) {
            return TRUE;
        }
    }
    return FALSE;
}

// The single end of a combine, for success, failure and cancel. Identities change only after all
// data has been moved into the bottom link; a failure there becomes the final status. With
// topReceives no CID changes.
void Finish(ChainCombineState *state, DiskLibError status)
{
    if (DISKLIB_IS_SUCCESS(status) && !state->topReceives) {
        status = FixIdentity(state);
    }
    // Cleared before the callback, so that done finds the chain free and may start another
    // combine. The state is freed only after done, so a combine started there cannot get the same
    // address and be mistaken for this one in DiskChainCombineNextChunk.
    state->chain->combine = NULL;
    if (state->done != NULL) {
        state->done(state->doneData, status);
    }
    free(state->progress);
    free(state);
}

// Gets the chain rather than the state, because the state may be gone. The order of the tests
// matters: a failure ends the combine first, then the last chunk does. Otherwise a completion
// inside the issuing call only clears inFlight and lets that loop go on, while a later one asks
// the caller for the next chunk, unless a cancel has set stop.
void NextChunkDone(void *data, DiskLibError status)
{
    DiskChain *chain = (DiskChain *)data;
    ChainCombineState *state = chain->combine;
    if (state == NULL) {
        Log(CHAIN "NextChunkDone: Combine state has already been torn apart.\n");
        return;
    }
    if (!DISKLIB_IS_SUCCESS(status)) {
        Log(CHAIN "Combine failed due to %s (0x%x). Aborting.\n", DiskLib_Err2String(status), status);
        Finish(state, status);
    } else if (state->issued >= chain->capacity) {
        Finish(state, status);
    } else if (state->inFlight) {
        state->inFlight = FALSE;
    } else if (!state->stop && state->nextChunk != NULL) {
        state->nextChunk(state->nextData, status);
    }
}

// Copies the database entries from the lowest link upwards, so among the copied links the highest
// one's value stays for a key that several have. For links 1 to 3 with the bottom receiving, link
// 2 and then link 1 are copied into 3; with the top receiving, 3 and then 2 into 1.
DiskLibError CopyDDB(ChainCombineState *state)
{
    DiskLink *from = state->topReceives ? state->rangeBottom : state->rangeBottom->child;
    DiskLink *end = state->topReceives ? state->rangeTop : state->rangeTop->child;
    for (DiskLink *l = from; l != end; l = l->child) {
        char **keys = DiskLinkDBGetKeys(l);
        DiskLibError err = DISKLIB_SUCCESS;
        for (char **k = keys; k != NULL && *k != NULL; k++) {
            char *value = NULL;
            // This record concerns a link and its own parent; copied, it would let the destination
            // claim a parent CID that was never meant for it.
            if (strcmp(*k, DISKLIB_DDB_PENDING_PARENT_CID) != 0) {
                DiskLinkDBGet(l, *k, &value);
            }
            // After a failure the loop goes on without setting anything, because the remaining
            // keys still have to be freed.
            if (DISKLIB_IS_SUCCESS(err) && value != NULL) {
                err = DiskLinkDBSet(state->dest, *k, value);
                if (!DISKLIB_IS_SUCCESS(err)) {
                    Log(CHAIN "CombineCopyDDB: Failed to set DDB entry: %s (%d).\n",
                        DiskLib_Err2String(err), err);
                }
            }
            free(value);
            free(*k);
        }
        free(keys);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

// A span of the range moves into the destination unless the destination already shows it.
DiskLibError CombineSpan(DiskLibLayer *chainLayer, DiskLibLayer *linkLayer, DiskLibExtent *e,
                         VMIOVec *span, DiskLibIOCompletion *whole, int32 mode,
                         SparseSpanHandler *handler, uint32 flags)
{
    ChainCombineState *state = (ChainCombineState *)handler;
    DiskChain *chain = (DiskChain *)chainLayer;
    DiskLink *link = (DiskLink *)linkLayer;
    if (AlreadyFailed(whole, span)) {
        return DISKLIB_ASYNC;
    }
    // With links 0 to 2 and the bottom receiving, a span absent in 0 is looked up in 1; absent
    // there too, its parent is the destination, which already shows the right content. With the
    // top receiving, a span is in place when the top itself holds it, or when even the range's
    // bottom lacks it and it is read from below the range as before.
    Bool inPlace = mode == DISKLIB_SPAN_ABSENT
                       ? (state->topReceives ? link == state->rangeBottom : link->parent == state->dest)
                       : state->topReceives && link == state->dest;
    if (inPlace || (mode == DISKLIB_SPAN_ABSENT && link->parent == NULL)) {
        DiskLibProgressAdd(state->progress, span->numBytes);
        DiskLibIOCompletionReport(whole, span->numBytes, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    if (mode == DISKLIB_SPAN_ABSENT) {
        return DiskLinkRWv(link->parent, chain, span, whole, handler,
                           flags | DISKLIB_IOFLAG_NEW_CONTENT_ID);
    }
    uint32 writeFlags = 0;
    if (!state->topReceives && (state->dest == chain->genLink || state->dest == chain->genLink2)) {
        writeFlags = DISKLIB_IOFLAG_GENERATIONS;
    }
    uint8 *buffer = AlignedBuffer(span->numBytes);
    CopyLeg *leg = NewLeg(chain, state->dest, state->progress, whole, span->startSector,
                          span->numSectors, buffer, TRUE, ReadDone);
    leg->writeFlags = writeFlags;
    DiskLink *cache = chain->readCacheLink;
    if (!state->topReceives && state->updateReadCache && cache != NULL &&
        CacheAtOrBelow(cache, link)) {
        leg->cacheLink = cache;
        leg->skipCacheHoles = state->skipReadCacheHoles;
        // Raised before any I/O starts. The cache write and the destination write each report the
        // span's bytes, and without this the chunk could complete while one of them is still
        // running.
        whole->bytesOutstanding += span->numBytes;
    }
    // Zeros need no read, so the leg enters at ReadDone as if one had succeeded. They have to be
    // written out, since the destination may hold older data at these sectors that the zeros of a
    // higher link were hiding.
    if (mode == DISKLIB_SPAN_ZERO) {
        memset(buffer, 0, span->numBytes);
        ReadDone(leg, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    VMIOVec read;
    struct iovec entry;
    IOV_MakeSingleIOV(&read, &entry, leg->start, leg->sectors, DISKLIB_SECTOR_SIZE, buffer, TRUE);
    DiskLibError err = DiskLinkExtentRWv(link, chain, e, &read, &leg->own, 0);
    if (err != DISKLIB_ASYNC) {
        // The leg passes the error on through ReadDone, including the bytes of the cache copy, so
        // the caller is told ASYNC and must not report the span again.
        DiskLibIOCompletionReport(&leg->own, leg->bytes, err);
    }
    return DISKLIB_ASYNC;
}

}  // namespace

// Errors found before chain->combine is set are only returned, and done is not called for them.
// Once the combine is running its end goes through Finish to done, possibly before this function
// returns.
DiskLibError DiskChainCombine(DiskChain *chain, int first, int count,
                              DiskLibProgressFunc progressFn, void *progressData,
                              DiskLibCompletionFn done, void *doneData,
                              DiskLibCompletionFn nextChunk, void *nextData, Bool chunked,
                              Bool topReceives, Bool updateReadCache, Bool skipReadCacheHoles)
{
    if (chain->combine != NULL) {
        Log(CHAIN "combine is already in progress.\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // A range needs a source and a destination, hence two links at least. In a chain of 4 links,
    // first 2 with count 2 just fits, while count 3 is refused.
    if (first < 0 || count < 2 || first + count > DiskChainNumLinks(chain)) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    ChainCombineState *state = (ChainCombineState *)Util_SafeCalloc(1, sizeof *state);
    state->handler.mode = DISKLIB_SPAN_PRESENT;
    state->handler.function = CombineSpan;
    state->chain = chain;
    state->rangeTop = DiskChainLinkAt(chain, first);
    state->rangeBottom = DiskChainLinkAt(chain, first + count - 1);
    state->dest = topReceives ? state->rangeTop : state->rangeBottom;
    state->topReceives = topReceives;
    state->updateReadCache = updateReadCache;
    state->skipReadCacheHoles = skipReadCacheHoles;
    if (!topReceives) {
        DiskLibLinkInfo *info = NULL;
        DiskLibError err = DiskLinkGetInfo(state->rangeTop, &info);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(CHAIN "ChainCombine: Failed to get link info of bottommost link.\n");
            free(state);
            return err;
        }
        // Taken before any data moves and kept for FixIdentity, which gives it to the bottom link
        // at the end.
        state->newCid = info->cid;
        DiskLinkFreeInfo(info);
    }
    DiskLibError err = CopyDDB(state);
    if (!DISKLIB_IS_SUCCESS(err)) {
        free(state);
        return err;
    }
    state->progress = DiskLibProgressCreate(progressFn, progressData, chain->capacity);
    state->done = done;
    state->doneData = doneData;
    state->nextChunk = nextChunk;
    state->nextData = nextData;
    int32 combineSize = DiskLib_Tunables()->combineSize;
    // With a combineSize of 2048, a chain of 5000 sectors goes in chunks of 2048, 2048 and 904. A
    // tunable of zero or less means one request for all, as chunks of no sectors would never
    // advance.
    state->chunkSize = chunked && combineSize > 0 ? (uint64)combineSize : chain->capacity;
    chain->combine = state;
    return DiskChainCombineNextChunk(chain);
}

// Issues chunks for as long as they complete within the call, in a loop rather than by recursion
// from the completion. It returns once a chunk stays pending, the combine ends or a stop is seen.
DiskLibError DiskChainCombineNextChunk(DiskChain *chain)
{
    ChainCombineState *state = chain->combine;
    if (state == NULL) {
        Log(CHAIN "either combine is not set-up for asynchronous mode or hasbeen completed or "
                  "aborted or cancelled.\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // No new I/O may start during a sync; the request is only counted, and DiskChainPoll issues it
    // later.
    if (chain->syncing) {
        state->deferred++;
        return DISKLIB_ASYNC;
    }
    if (state->issued >= chain->capacity) {
        Log(CHAIN "either combine has already been completed or enough workhas been started to "
                  "complete the operation.\n ");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DiskLibError result = DISKLIB_ASYNC;
    for (;;) {
        uint64 n = std::min(chain->capacity - state->issued, state->chunkSize);
        VMIOVec chunk;
        struct iovec entry;
        IOV_MakeSingleIOV(&chunk, &entry, state->issued, n, DISKLIB_SECTOR_SIZE,
                          (uint8 *)LAZY_ALLOC_MAGIC, TRUE);
        entry.iov_len = 0;
        state->issued += n;
        state->chunkCompletion = {n * DISKLIB_SECTOR_SIZE, DISKLIB_SUCCESS, NextChunkDone, chain,
                                  FALSE, FALSE, FALSE};
        state->inFlight = TRUE;
        result = DiskLinkRWv(state->rangeTop, chain, &chunk, &state->chunkCompletion,
                             &state->handler, DISKLIB_IOFLAG_NEW_CONTENT_ID);
        // The state may be freed by now, so its address is compared and not followed. This test
        // has to come before any use of state below.
        if (chain->combine != state) {
            break;  // the last chunk ended the combine
        }
        if (state->inFlight) {
            state->inFlight = FALSE;  // pending: its completion asks for the next chunk
            break;
        }
        if (state->stop) {
            break;
        }
    }
    return result;
}

DiskLibError DiskChainCombineCancel(DiskChain *chain)
{
    ChainCombineState *state = chain->combine;
    if (state == NULL) {
        Log(CHAIN "Either combine has already completed or been aborted or is not cancellable.\n");
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // Set before the sync, so that a chunk completing meanwhile does not ask for another one.
    state->stop = TRUE;
    DiskChainSync(chain);
    // A last or failed chunk may have ended the combine during the sync, and done then got that
    // outcome instead of CANCELLED. The address alone is compared, as the state would be gone; the
    // answer is success in both cases.
    if (chain->combine == state) {
        Finish(state, DiskLib_MakeError(DISKLIB_CANCELLED, 0));
    }
    return DISKLIB_SUCCESS;
}

// Each TRUE obliges the caller to issue one chunk request. Requests still counted when the combine
// ends vanish with its state.
Bool DiskChainCombineTakeDeferred(DiskChain *chain)
{
    ChainCombineState *state = chain->combine;
    if (state == NULL || state->deferred <= 0) {
        return FALSE;
    }
    state->deferred--;
    return TRUE;
}

void DiskChainCombineAbort(DiskChain *chain)
{
    if (chain->combine != NULL) {
        Log(CHAIN "Closing handle while combine in progress. Aborting combine.\n");
        chain->combine->stop = TRUE;
        DiskChainSync(chain);
        // Read again from the chain, because a chunk that completed during the sync may have
        // finished the combine and freed its state.
        if (chain->combine != NULL) {
            Finish(chain->combine, DiskLib_MakeError(DISKLIB_CANCELLED, 0));
        }
    }
}
