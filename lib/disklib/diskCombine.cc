// Long operations on an open disk: combining links of its chain, the free space a combine
// needs, shrinking, defragmenting, fragmentation, re-keying and the chain's access mode.
#include <stdlib.h>

#include <algorithm>

#include "bitvector.h"
#include "chain.h"
#include "changeTracker.h"
#include "diskLibInt.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

// Turns chain-level work into calls that either wait for the end or report through callbacks. A
// combine first checks its range, works out the space it needs and compares that with the free
// space at the destination; only then is the work handed to the chain. A waiting call keeps the
// result in a local variable, reaches it through a LongOp and must let the I/O finish before it
// returns. A change tracker is wrapped around the completion already in place, so a refusal has to
// unwrap in reverse order. Higher link indexes are older links.
#define LIB "DISKLIB-LIB   : "

namespace {

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

DiskLibError Inval()
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// NOINIT, or INVAL for a handle that is not open.
DiskLibError CheckHandle(DiskHandle handle)
{
    DiskLibError err = DiskLibCheckInit();
    if (DISKLIB_IS_SUCCESS(err) && !DiskLibHandleIsValid(handle)) {
        err = Inval();
    }
    return err;
}

// The completion of a long operation: the caller's, or a slot of a synchronous call.
struct LongOp {
    // Made by NewLongOp and freed by EndLongOp once done has run, or by DiskLibCombineInt when the
    // chain refuses the work.
    DiskLibCompletionFn done;
    void *data;
    DiskHandle handle;
};

// The slot is a local variable of the waiting call, so that call may not return before this has
// run.
void StoreResult(void *slot, DiskLibError result)
{
    *(DiskLibError *)slot = result;
}

// Access modes back to normal; a failed reset is reported only when the work succeeded.
void EndLongOp(LongOp *op, DiskLibError result, Bool lowerHint)
{
    // Mode 0 takes back the mode 1 set at the start and mode 2 takes back mode 3, so lowerHint
    // must be TRUE exactly for operations that set mode 3. The outcome of the second reset is
    // ignored.
    DiskLibError reset = DiskChainSetIOMode(ChainOf(op->handle), 0);
    if (lowerHint) {
        DiskChainSetIOMode(ChainOf(op->handle), 2);
    }
    if (DISKLIB_IS_SUCCESS(result) && !DISKLIB_IS_SUCCESS(reset)) {
        result = reset;
    }
    op->done(op->data, result);
    free(op);
}

// Synchronous combines end here as well, since they set the same two modes as a shrink.
void DiskLibShrinkDone(void *data, DiskLibError result)
{
    if (data != NULL) {
        EndLongOp((LongOp *)data, result, TRUE);
    }
}

void DiskLibDefragmentDone(void *data, DiskLibError result)
{
    if (data != NULL) {
        EndLongOp((LongOp *)data, result, FALSE);
    }
}

LongOp *NewLongOp(DiskLibCompletionFn done, void *data, DiskHandle handle)
{
    LongOp *op = (LongOp *)Util_SafeCalloc(1, sizeof *op);
    *op = {done, data, handle};
    return op;
}

// A synchronous combine passes stepped as FALSE and has nobody to ask for the next chunk, so a
// call here means the chain broke that agreement.
void NoNextChunk(void *, DiskLibError)
{
    NOT_REACHED();
}

// Change tracking follows the combine: the combined link's tracker is settled at the end.
struct TrackedCombine {
    // done and data hold the completion that was replaced: the caller's own for a stepped combine,
    // DiskLibShrinkDone with its LongOp for a synchronous one.
    DiskLibCompletionFn done;
    void *data;
    DiskHandle handle;
    ChangeTracker *tracker;
};

void TrackedCombineDone(void *data, DiskLibError result)
{
    TrackedCombine *t = (TrackedCombine *)data;
    // The tracker is settled before the wrapped completion runs, because after that call the
    // caller may treat the combine as finished.
    ChangeTracker_EndCombine(t->tracker, t->handle->changeTracker, DISKLIB_IS_SUCCESS(result));
    t->done(t->data, result);
    free(t);
}

// Gives the oldest link of the range the tracker it keeps after the combine; done and data
// are wrapped when it gets one.
DiskLibError BeginTrackedCombine(DiskHandle handle, const DiskLibLinkInfo *oldest, int index,
                                 DiskLibCompletionFn *done, void **data)
{
    Bool hasFile = oldest->changeTrackPath != NULL;
    ChangeTracker *tracker = NULL;
    uint32 code = ChangeTracker_DeriveForDisk(
        handle->changeTracker, oldest->fileName,
        DiskLibCreateTypeSupportsChangeTracking(oldest->createType), hasFile, &tracker);
    if (code != 0) {
        return DiskLibMakeErrorFromChangeTracker(code);
    }
    if (tracker != NULL) {
        TrackedCombine *t = (TrackedCombine *)Util_SafeCalloc(1, sizeof *t);
        *t = {*done, *data, handle, tracker};
        *done = TrackedCombineDone;
        *data = t;
        if (!hasFile) {
            DiskChainSetChangeTrackPath(ChainOf(handle), index, tracker->fileName);
        }
        return DISKLIB_SUCCESS;
    }
    // Without a tracker, a path the link still names is cleared, so that the link does not point
    // at tracking data that is no longer kept up.
    return hasFile ? DiskChainSetChangeTrackPath(ChainOf(handle), index, NULL)
                   : (DiskLibError)DISKLIB_SUCCESS;
}

// A caller with a completion hears of an early failure through it, inside the call, and gets
// DISKLIB_ASYNC back; a caller without one gets the error itself. Either way it is reported once.
DiskLibError CombineFailed(DiskLibError err, DiskLibCompletionFn done, void *data)
{
    Log(LIB "Failed to combine : %s (%d).\n", DiskLib_Err2String(err), err);
    if (done != NULL) {
        done(data, err);
        return DISKLIB_ASYNC;
    }
    return err;
}

// The need in 64 KiB units, as much of it as the code part holds.
DiskLibError NoSpace(uint64 need)
{
    // Rounds up: 65536 bytes give 1 unit and 65537 give 2. Testing the remainder, rather than
    // adding 65535 before dividing, cannot overflow.
    uint64 units = need / 65536 + (need % 65536 != 0);
    return DiskLib_MakeError(DISKLIB_NOSPACE, (uint32)std::min<uint64>(units, 0xFFFFFF));
}

Bool IsSet(const BitVector *bits, uint32 i)
{
    // An index past the end counts as clear, so a chunk the destination map does not cover is
    // charged as new space.
    return i < bits->bitCount && ((bits->words[i / 32] >> (i % 32)) & 1);
}

DiskLibError ChunksNeeded(DiskChain *chain, const DiskLibChainInfo *info, int offset,
                          int count, Bool downward, uint64 *need)
{
    uint64 g = DiskLibChainMinGrainSize(info, offset + count - 1, offset);
    if (g == 0) {
        g = 128;  // no extent of the range has grains: count in small chunks
    }
    uint64 capacity = info->links[0]->capacity;
    // A partial last chunk gets its own bit: 1000 sectors at a grain of 128 give 7 full chunks and
    // 1 more, so 8 bits.
    size_t bits = (size_t)(capacity / g + (capacity % g != 0));
    BitVector *source = BitVector_Alloc(bits);
    BitVector *dest = BitVector_Alloc(bits);
    DiskLibError err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    if (source != NULL && dest != NULL) {
        // The source is the whole range except the destination. With offset 1 and count 3, upward
        // reads links 1 and 2 and writes link 3; downward reads links 2 and 3 and writes link 1.
        err = DiskChainGetMaxRange(chain, downward ? offset + 1 : offset, count - 1, g, source,
                                   NULL);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "SpaceNeededForCombine: Failed to get allocated chunks for source disk(s).\n");
        } else {
            err = DiskChainGetMaxRange(chain, downward ? offset : offset + count - 1, 1, g, dest,
                                       NULL);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Log(LIB "SpaceNeededForCombine: Failed to get allocated chunks for dest disk.\n");
            }
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        uint64 chunks = 0;
        uint32 at = 0;
        uint32 i = 0;
        // Only chunks that a source holds and the destination lacks cost space: source bits 1, 4
        // and 5 against destination bit 4 give 2 chunks, or 256 sectors at a grain of 128, plus
        // the margin. The i < bits test ignores bits beyond the capacity.
        while (BitVector_NextBit(source, at, TRUE, &i) && i < bits) {
            chunks += !IsSet(dest, i);
            at = i + 1;
        }
        *need = (g * chunks + DiskLib_Tunables()->createSpaceSafetyMargin) * DISKLIB_SECTOR_SIZE;
    }
    BitVector_Free(source);
    BitVector_Free(dest);
    return err;
}

}  // namespace

DiskLibError DiskLibGetChain(DiskHandle handle, DiskChain **chain)
{
    DiskLibError err = DiskLibCheckInit();
    if (DISKLIB_IS_SUCCESS(err)) {
        *chain = ChainOf(handle);
    }
    return err;
}

DiskLibError DiskLib_SpaceNeededForCombine(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                                           Bool downward, uint64 *need)
{
    if (!DiskLibHandleIsValid(handle) || need == NULL) {
        return Inval();
    }
    DiskLibChainInfo *info = NULL;
    DiskLibError err = DiskChainGetInfo(ChainOf(handle), &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    uint64 n = (uint64)info->numLinks;
    // Zero links stands for the whole chain, which then fits only at offset 0. In a chain of 4,
    // offset 2 with 3 links gives 2 + 3 - 1 = 4 and is refused. The sum is taken in 64 bits so
    // that it cannot wrap.
    uint64 count = numLinks == 0 ? n : numLinks;
    uint64 offset = linkOffset;
    if (downward && DiskLibCreateTypeIsZeldra(info->links[0]->createType)) {
        Log(LIB "Cannot downward combine zeldra disks.\n");
        err = Inval();
    } else if (offset >= n || count > n || count == 0 || offset + count - 1 >= n) {
        Log(LIB "bogus numLinks, linkOffset or their sum:%d %d, chainLen = %d\n", (int)numLinks,
            (int)linkOffset, (int)n);
        err = Inval();
    } else {
        int first = (int)offset;
        int last = (int)(offset + count - 1);
        const DiskLibLinkInfo *dest = info->links[downward ? first : last];
        const DiskLibLinkInfo *oldest = info->links[last];
        if (!DiskLibCreateTypeIsSparse(dest->createType) ||
            DiskLibCreateTypeIsZeldra(dest->createType)) {
            *need = 0;
        } else if (downward && !DiskLibCreateTypeIsSparse(oldest->createType)) {
            // A destination already larger than the flat source needs nothing more.
            *need = oldest->allocated > dest->allocated ? oldest->allocated - dest->allocated : 0;
        } else {
            err = ChunksNeeded(ChainOf(handle), info, first, (int)count, downward, need);
        }
    }
    DiskChainFreeInfo(info);
    return err;
}

DiskLibError DiskLibCombineInt(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                               DiskLibProgressFunc progressFn, void *progressData,
                               DiskLibCompletionFn done, void *doneData,
                               DiskLibCompletionFn nextChunk, void *nextData,
                               Bool updateReadCache, Bool readCache, Bool downward)
{
    DiskLibError err = DiskLibCheckInit();
    // A single link has nothing to merge with, and zero is refused here even though the space
    // calculation takes it as the whole chain.
    if (DISKLIB_IS_SUCCESS(err) && (!DiskLibHandleIsValid(handle) || numLinks < 2)) {
        Log(LIB "Invalid handle or numLinksToCombine.\n");
        err = Inval();
    }
    if (DISKLIB_IS_SUCCESS(err) && (done == NULL) != (nextChunk == NULL)) {
        Log(LIB "Combine needs both a completion and a next-chunk callback, or neither.\n");
        err = Inval();
    }
    uint64 need = 0;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_SpaceNeededForCombine(handle, linkOffset, numLinks, downward, &need);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Combine: Failed to get space requirements.\n");
        }
    }
    DiskLibChainInfo *info = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskChainGetInfo(ChainOf(handle), &info);
    }
    uint64 freeSpace = 0;
    // The unsigned sum may wrap for a bad range, but it is used only after
    // DiskLib_SpaceNeededForCombine has accepted the range.
    int destIndex = (int)(downward ? linkOffset : linkOffset + numLinks - 1);
    if (DISKLIB_IS_SUCCESS(err)) {
        const char *destPath = info->links[destIndex]->fileName;
        freeSpace = File_GetFreeSpace(destPath, FALSE);
        // All ones is the failure value and has to be tested before the comparison, where it would
        // pass as plenty of space.
        if (freeSpace == ~0ull) {
            Log(LIB "Combine: Could not get free space on disk using %s.\n", destPath);
            err = Inval();
        } else if (freeSpace < need) {
            Log(LIB "Insufficient space for combine. Have %llu bytes, need %llu bytes.\n",
                (unsigned long long)freeSpace, (unsigned long long)need);
            err = NoSpace(need);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        DiskChainFreeInfo(info);
        return CombineFailed(err, done, doneData);
    }
    Log(LIB "%s Combine %u links at %u. Need %llu MB of free space (%llu MB available)\n",
        downward ? "Downward" : "Upward", numLinks, linkOffset, (unsigned long long)(need >> 20),
        (unsigned long long)(freeSpace >> 20));

    // From here the two styles part: a stepped combine keeps the caller's callbacks and leaves the
    // access modes alone, while a synchronous one sets modes 1 and 3 and supplies callbacks of its
    // own.
    Bool stepped = nextChunk != NULL;
    DiskLibError result = DISKLIB_ASYNC;
    DiskLibCompletionFn chainDone = done;
    void *chainData = doneData;
    if (!stepped) {
        err = DiskChainSetIOMode(ChainOf(handle), 1);
        if (!DISKLIB_IS_SUCCESS(err)) {
            DiskChainFreeInfo(info);
            return CombineFailed(err, done, doneData);
        }
        DiskChainSetIOMode(ChainOf(handle), 3);
        chainDone = DiskLibShrinkDone;
        chainData = NewLongOp(StoreResult, &result, handle);
        nextChunk = NoNextChunk;
    }
    int oldest = (int)(linkOffset + numLinks - 1);
    // This wraps chainDone last, so the tracker is settled before the LongOp restores the modes
    // and stores the result.
    err = BeginTrackedCombine(handle, info->links[oldest], oldest, &chainDone, &chainData);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskChainCombine(ChainOf(handle), (int)linkOffset, (int)numLinks, progressFn,
                               progressData, chainDone, chainData, nextChunk, nextData, stepped,
                               downward, updateReadCache, readCache);
    }
    DiskChainFreeInfo(info);
    // Once started, every outcome reaches the completion; only a refusal comes back here.
    if (err != DISKLIB_ASYNC && !DISKLIB_IS_SUCCESS(err)) {
        // Unwinding goes from the outside in: the tracker wrapper is opened first, since chainData
        // is the LongOp only once t->data has been taken out. The comparison also covers a failure
        // that came before the wrapper was made.
        if (chainDone == TrackedCombineDone) {
            TrackedCombine *t = (TrackedCombine *)chainData;
            ChangeTracker_EndCombine(t->tracker, handle->changeTracker, FALSE);
            chainData = t->data;
            free(t);
        }
        if (!stepped) {
            free(chainData);
            DiskChainSetIOMode(ChainOf(handle), 2);
            DiskChainSetIOMode(ChainOf(handle), 0);
        }
        return CombineFailed(err, done, doneData);
    }
    if (stepped) {
        return DISKLIB_ASYNC;
    }
    // The completion writes to the local result, so returning earlier would leave it with a
    // dangling pointer.
    DiskLibWaitForIO(handle);
    return result;
}

DiskLibError DiskLib_Combine(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                             DiskLibProgressFunc progressFn, void *progressData)
{
    return DiskLib_CombineEx(handle, linkOffset, numLinks, progressFn, progressData, NULL, NULL,
                             NULL, NULL);
}

DiskLibError DiskLib_CombineEx(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                               DiskLibProgressFunc progressFn, void *progressData,
                               DiskLibCompletionFn done, void *doneData,
                               DiskLibCompletionFn nextChunk, void *nextData)
{
    return DiskLibCombineInt(handle, linkOffset, numLinks, progressFn, progressData, done,
                             doneData, nextChunk, nextData, FALSE, FALSE, FALSE);
}

DiskLibError DiskLib_CombineDownward(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                                     DiskLibProgressFunc progressFn, void *progressData,
                                     DiskLibCompletionFn done, void *doneData,
                                     DiskLibCompletionFn nextChunk, void *nextData)
{
    return DiskLibCombineInt(handle, linkOffset, numLinks, progressFn, progressData, done,
                             doneData, nextChunk, nextData, FALSE, FALSE, TRUE);
}

DiskLibError DiskLib_CombineWithReadCache(DiskHandle handle, uint32 linkOffset, uint32 numLinks,
                                          DiskLibProgressFunc progressFn, void *progressData,
                                          DiskLibCompletionFn done, void *doneData,
                                          DiskLibCompletionFn nextChunk, void *nextData,
                                          Bool readCache)
{
    // The other variants pass FALSE for both read cache arguments; only here does the caller's
    // readCache reach the chain.
    return DiskLibCombineInt(handle, linkOffset, numLinks, progressFn, progressData, done,
                             doneData, nextChunk, nextData, TRUE, readCache, FALSE);
}

DiskLibError DiskLib_CombineNextChunk(DiskHandle handle)
{
    DiskLibError err = CheckHandle(handle);
    return DISKLIB_IS_SUCCESS(err) ? DiskChainCombineNextChunk(ChainOf(handle)) : err;
}

DiskLibError DiskLib_CombineCancel(DiskHandle handle)
{
    DiskLibError err = CheckHandle(handle);
    return DISKLIB_IS_SUCCESS(err) ? DiskChainCombineCancel(ChainOf(handle)) : err;
}

DiskLibError DiskLib_Shrink(DiskHandle handle, DiskLibProgressFunc progressFn, void *progressData,
                            DiskLibCompletionFn done, void *doneData, int32 shrinkMode)
{
    DiskLibError err = CheckHandle(handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibError result = DISKLIB_ASYNC;
    Bool sync = done == NULL;
    err = DiskChainSetIOMode(ChainOf(handle), 1);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    LongOp *op = sync ? NewLongOp(StoreResult, &result, handle) : NewLongOp(done, doneData, handle);
    Log(LIB "Shrink (%s) chain %p.\n", sync ? "Synchronous" : "Asynchronous", (void *)handle);
    DiskChainSetIOMode(ChainOf(handle), 3);
    err = DiskChainShrink(ChainOf(handle), progressFn, progressData, DiskLibShrinkDone, op,
                          shrinkMode);
    // Only work that really started is waited for, and result then replaces DISKLIB_ASYNC; an
    // asynchronous caller gets DISKLIB_ASYNC and hears of the end through done.
    if (sync && err == DISKLIB_ASYNC) {
        DiskLibWaitForIO(handle);
        return result;
    }
    return err;
}

DiskLibError DiskLib_Defragment(DiskHandle handle, DiskLibProgressFunc progressFn,
                                void *progressData)
{
    DiskLibError err = CheckHandle(handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Only mode 1 is set here and not mode 3, which is why DiskLibDefragmentDone passes FALSE for
    // lowerHint.
    err = DiskChainSetIOMode(ChainOf(handle), 1);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibError result = DISKLIB_ASYNC;
    LongOp *op = NewLongOp(StoreResult, &result, handle);
    Log(LIB "Defragment chain %p.\n", (void *)handle);
    err = DiskChainDefragment(ChainOf(handle), progressFn, progressData, DiskLibDefragmentDone, op);
    if (err == DISKLIB_ASYNC) {
        DiskLibWaitForIO(handle);
        return result;
    }
    DiskChainSetIOMode(ChainOf(handle), 0);
    return err;
}

DiskLibError DiskLib_GetFragmentation(DiskHandle handle, uint32 *percent)
{
    DiskLibError err = CheckHandle(handle);
    if (DISKLIB_IS_SUCCESS(err) && percent == NULL) {
        err = Inval();
    }
    return DISKLIB_IS_SUCCESS(err) ? DiskChainGetFragmentation(ChainOf(handle), percent) : err;
}

DiskLibError DiskLib_Rekey(DiskHandle handle, KeySafeUserRing *ring)
{
    DiskLibError err = CheckHandle(handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // An empty ring is refused like a missing one, before the chain is touched, since a ring
    // without keys would leave nothing to open the disk with.
    if (ring == NULL || KeySafeUserRing_IsEmpty(ring)) {
        return DiskLib_MakeError(DISKLIB_NOKEY, 0);
    }
    Log(LIB "Rekey chain %p.\n", (void *)handle);
    return DiskChainRekey(ChainOf(handle), NULL, ring);
}

DiskLibError DiskLib_SetAccessMode(DiskHandle handle, uint32 mode)
{
    DiskLibError err = CheckHandle(handle);
    // A shrink, a defragment or a synchronous combine sets modes from this same range and ends by
    // setting 0, so a mode chosen here may not outlast them.
    if (DISKLIB_IS_SUCCESS(err) && mode > 3) {
        err = Inval();
    }
    return DISKLIB_IS_SUCCESS(err) ? DiskChainSetIOMode(ChainOf(handle), (int32)mode) : err;
}
