// Copying what one chain shows into another: the source is read through its top link with a
// span handler, so every span of every extent comes here and is read and written piece by
// piece, or skipped when the destination already reads the same.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "chain.h"
#include "diskLibInt.h"
#include "panic.h"
#include "utilMem.h"

namespace {

struct ChainCopy {
    SparseSpanHandler handler;  // first, so that the handler leads back to the copy
    DiskChain *dest;
    DiskLibProgress *progress;
    Bool full;
    DiskLibIOCompletion completion;  // the whole disk
    DiskLibCompletionFn callback;
    void *data;
};

void CopyDone(void *data, DiskLibError result)
{
    ChainCopy *copy = (ChainCopy *)data;
    if (copy->callback != NULL) {
        copy->callback(copy->data, result);
    }
    free(copy->progress);
    free(copy);
}

uint8 *AlignedBuffer(uint64 bytes)
{
    void *buffer = NULL;
    if (posix_memalign(&buffer, 4096, bytes) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    return (uint8 *)buffer;
}

// One transfer of the copy with its own vector and completion; done reports to the copy's
// record and frees everything. The extents consume the vector they are given, so the range
// is kept beside it.
struct CopyLeg {
    VMIOVec iov;
    struct iovec entry;
    SectorType start;
    SectorType sectors;
    uint64 bytes;
    uint8 *buffer;
    DiskLibIOCompletion own;
    DiskLibIOCompletion *whole;
    ChainCopy *copy;
};

CopyLeg *NewLeg(ChainCopy *copy, DiskLibIOCompletion *whole, SectorType start, SectorType sectors,
                uint8 *buffer, Bool read, DiskLibCompletionFn routine)
{
    CopyLeg *leg = (CopyLeg *)Util_SafeCalloc(1, sizeof *leg);
    leg->start = start;
    leg->sectors = sectors;
    leg->bytes = sectors * DISKLIB_SECTOR_SIZE;
    leg->buffer = buffer;
    leg->whole = whole;
    leg->copy = copy;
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

void WriteDone(void *data, DiskLibError result)
{
    CopyLeg *leg = (CopyLeg *)data;
    DiskLibProgress *progress = leg->copy->progress;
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
        DiskLibIOCompletionReport(leg->whole, leg->bytes, result);
        free(leg->buffer);
        free(leg);
        return;
    }
    IOV_MakeSingleIOV(&leg->iov, &leg->entry, leg->start, leg->sectors, DISKLIB_SECTOR_SIZE,
                      leg->buffer, FALSE);
    leg->own.bytesOutstanding = leg->bytes;
    leg->own.result = DISKLIB_SUCCESS;
    leg->own.routine = WriteDone;
    DiskChainRWv(leg->copy->dest, &leg->iov, &leg->own, 0);
}

// A present span of the source: read and written in pieces of the copy buffer's size.
void CopyPresent(ChainCopy *copy, DiskChain *chain, DiskLink *link, DiskLibExtent *e,
                 const VMIOVec *span, DiskLibIOCompletion *whole)
{
    SectorType pieceMax = (SectorType)std::max(1, DiskLib_Tunables()->copyBufferSectors);
    SectorType at = span->startSector;
    SectorType end = span->startSector + span->numSectors;
    while (at < end) {
        if (!DISKLIB_IS_SUCCESS(whole->result)) {
            DiskLibIOCompletionReport(whole, (end - at) * DISKLIB_SECTOR_SIZE, whole->result);
            return;
        }
        SectorType n = std::min(pieceMax, end - at);
        CopyLeg *leg = NewLeg(copy, whole, at, n, AlignedBuffer(n * DISKLIB_SECTOR_SIZE), TRUE,
                              ReadDone);
        at += n;
        // The extent walks its vector after the piece may have completed and freed the leg.
        VMIOVec read;
        struct iovec entry;
        IOV_MakeSingleIOV(&read, &entry, leg->start, n, DISKLIB_SECTOR_SIZE, leg->buffer, TRUE);
        DiskLibError err = DiskLinkExtentRWv(link, chain, e, &read, &leg->own, 0);
        if (err != DISKLIB_ASYNC) {
            DiskLibIOCompletionReport(&leg->own, leg->bytes, err);
            if (at < end) {
                DiskLibIOCompletionReport(whole, (end - at) * DISKLIB_SECTOR_SIZE, err);
            }
            return;
        }
    }
}

// Zeros into a present span of a destination extent, piece by piece from one zeroed buffer
// that lives until the last piece is done.
struct ZeroFill {
    DiskLibIOCompletion own;
    uint8 *zeros;
    uint64 bytes;
    DiskLibIOCompletion *whole;
};

void ZeroFillDone(void *data, DiskLibError result)
{
    ZeroFill *fill = (ZeroFill *)data;
    DiskLibIOCompletionReport(fill->whole, fill->bytes, result);
    free(fill->zeros);
    free(fill);
}

void WriteZerosInto(DiskChain *chain, DiskLink *link, DiskLibExtent *e, const VMIOVec *span,
                    DiskLibIOCompletion *whole)
{
    SectorType pieceMax = (SectorType)std::max(1, DiskLib_Tunables()->copyBufferSectors);
    ZeroFill *fill = (ZeroFill *)Util_SafeCalloc(1, sizeof *fill);
    fill->zeros = AlignedBuffer(pieceMax * DISKLIB_SECTOR_SIZE);
    memset(fill->zeros, 0, pieceMax * DISKLIB_SECTOR_SIZE);
    fill->bytes = span->numBytes;
    fill->whole = whole;
    fill->own.bytesOutstanding = span->numBytes;
    fill->own.routine = ZeroFillDone;
    fill->own.data = fill;
    SectorType at = span->startSector;
    SectorType end = span->startSector + span->numSectors;
    while (at < end) {
        SectorType n = std::min(pieceMax, end - at);
        VMIOVec piece;
        struct iovec entry;
        IOV_MakeSingleIOV(&piece, &entry, at, n, DISKLIB_SECTOR_SIZE, fill->zeros, FALSE);
        at += n;
        DiskLibError err = DiskLinkExtentRWv(link, chain, e, &piece, &fill->own, 0);
        if (err != DISKLIB_ASYNC) {
            DiskLibIOCompletionReport(&fill->own, piece.numBytes + (end - at) * DISKLIB_SECTOR_SIZE,
                                      err);
            return;
        }
    }
}

// A span the destination need not read from the source: zeros for a stand-alone copy into a
// root, nothing otherwise.
void SkipSpan(ChainCopy *copy, const VMIOVec *span, DiskLibIOCompletion *whole)
{
    if (copy->dest->top->parent != NULL || !copy->full) {
        DiskLibProgressAdd(copy->progress, span->numBytes);
        DiskLibIOCompletionReport(whole, span->numBytes, DISKLIB_SUCCESS);
        return;
    }
    CopyLeg *leg = NewLeg(copy, whole, span->startSector, span->numSectors, NULL, FALSE, WriteDone);
    DiskLinkRWv(copy->dest->top, copy->dest, &leg->iov, &leg->own, &copy->handler,
                DISKLIB_IOFLAG_NEW_CONTENT_ID);
}

DiskLibError CopySpan(DiskLibLayer *chainLayer, DiskLibLayer *linkLayer, DiskLibExtent *e,
                      VMIOVec *span, DiskLibIOCompletion *whole, int32 mode,
                      SparseSpanHandler *handler, uint32 flags)
{
    ChainCopy *copy = (ChainCopy *)handler;
    DiskChain *chain = (DiskChain *)chainLayer;
    DiskLink *link = (DiskLink *)linkLayer;
    if (!DISKLIB_IS_SUCCESS(whole->result)) {
        DiskLibIOCompletionReport(whole, span->numBytes, whole->result);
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
            return DiskLinkRWv(link->parent, chain, span, whole, handler,
                               flags | DISKLIB_IOFLAG_NEW_CONTENT_ID);
        }
        return DiskChainDispatchSpan(chain, link, e, span, whole, mode, NULL, flags);
    }
    if (span->read) {
        CopyPresent(copy, chain, link, e, span, whole);
        return DISKLIB_ASYNC;
    }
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
    ChainCopy *copy = (ChainCopy *)Util_SafeCalloc(1, sizeof *copy);
    copy->handler.mode = DISKLIB_SPAN_ZERO;
    copy->handler.function = CopySpan;
    copy->dest = dest;
    copy->full = full;
    copy->callback = callback;
    copy->data = data;
    uint64 sectors = source->capacity;
    copy->progress = DiskLibProgressCreate(progressFn, progressData, sectors);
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
