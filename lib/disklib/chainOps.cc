// Whole-chain maintenance: checks and repairs, defragmenting and shrinking, keys, grain
// ranges of links, and the chain's picture in the log.
#include <stdlib.h>

#include <algorithm>

#include "bitvector.h"
#include "chain.h"
#include "diskLibInt.h"
#include "encryption.h"
#include "log.h"
#include "utilMem.h"

// Pasted in front of string literals at compile time, so it works only next to a literal format.
#define CHAIN "DISKLIB-CHAIN : "

namespace {

// Defragments one link after the other, top first, until a failure or the bottom.
struct ChainDefrag {
    // The link to defragment next, not the one in progress; NULL once the bottom link has been
    // started.
    DiskLink *link;
    // Shared by all the links of the run and freed together with this state.
    DiskLibProgress *progress;
    DiskLibCompletionFn callback;
    void *data;
};

// Serves both as the starter and as the completion function of each link: DiskLinkDefragment gets
// it as callback, so every finished link leads to the next. A failed result skips the remaining
// links.
void DefragNext(void *data, DiskLibError result)
{
    ChainDefrag *state = (ChainDefrag *)data;
    if (DISKLIB_IS_SUCCESS(result) && state->link != NULL) {
        DiskLink *link = state->link;
        // Must move on before the call below, because the callback may run inside that call, read
        // link again and even free state.
        state->link = link->parent;
        DiskLinkDefragment(link, state->progress, DefragNext, state);
        return;
    }
    // Reached once per run, with the first failure or with success after the bottom link.
    if (state->callback != NULL) {
        state->callback(state->data, result);
    }
    free(state->progress);
    free(state);
}

// Runs step on the links [first, first + count); INVAL when the chain is shorter.
template <typename Step>
DiskLibError EachLinkOf(DiskChain *chain, int first, int count, Step step)
{
    // A range may end exactly at the bottom: in a chain of 4, first 1 with count 3 passes and
    // first 2 with count 3 does not. A count of 0 succeeds without running step.
    if (first < 0 || count < 0 || first + count > DiskChainNumLinks(chain)) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DiskLink *link = DiskChainLinkAt(chain, first);
    // After the last link this may step to NULL, which is never followed because count ends the
    // loop first.
    for (int i = 0; i < count; i++, link = link->parent) {
        DiskLibError err = step(link);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

uint32 CountBits(const BitVector *bits)
{
    uint32 count = 0;
    uint32 at = 0;
    uint32 index = 0;
    while (BitVector_NextBit(bits, at, TRUE, &index)) {
        count++;
        // The next search has to start behind the bit just found, or it would find the same one
        // again.
        at = index + 1;
    }
    return count;
}

}  // namespace

// Supplies the shared collector with the way to the next link, the check of one link and the
// function that frees a result list. DiskChainRepair later matches results to links by position
// alone, so the list has to run top first with one node per link.
DiskLibError DiskChainCheck(DiskChain *chain, int32 value, DiskChainCheckResult **out)
{
    return DiskLibCollectCheckResults(
        chain->top, [](DiskLink *l) { return l->parent; },
        [value](DiskLink *l, DiskChainCheckResult *node) {
            return DiskLinkCheck(l, value, &node->result);
        },
        DiskChainFreeCheckResults, out);
}

// Walks links and results side by side and ends with the shorter of the two. The results stay with
// the caller, who frees them with DiskChainFreeCheckResults.
DiskLibError DiskChainRepair(DiskChain *chain, DiskChainCheckResult *results)
{
    DiskChainCheckResult *node = results;
    for (DiskLink *l = chain->top; l != NULL && node != NULL; l = l->parent, node = node->next) {
        // A link without a result needs no repair; continue still advances both link and node,
        // which keeps the pairs aligned.
        if (node->result == NULL) {
            continue;
        }
        DiskLibError err = DiskLinkRepair(l, node->result);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

void DiskChainFreeCheckResults(DiskChainCheckResult *results)
{
    while (results != NULL) {
        // Read before the node is freed, since the node holds the only pointer to the rest.
        DiskChainCheckResult *next = results->next;
        DiskLinkFreeCheckResults(results->result);
        free(results);
        results = next;
    }
}

// The return value is DISKLIB_ASYNC in every case; success or failure arrives only through
// callback, which may already have run when this returns.
DiskLibError DiskChainDefragment(DiskChain *chain, DiskLibProgressFunc progressFn,
                                 void *progressData, DiskLibCompletionFn callback, void *data)
{
    uint64 total = 0;
    Bool anyAnswered = FALSE;
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        uint64 sectors = 0;
        // A link that gives no size adds nothing to the progress total, yet DefragNext still
        // visits it as long as some other link gave one.
        if (DiskLinkGetDataSize(FALSE, l, &sectors)) {
            anyAnswered = TRUE;
            total += sectors;
        }
    }
    // With no size from any link nothing is started, and the callback gets DISKLIB_RDONLY at once.
    if (!anyAnswered) {
        if (callback != NULL) {
            callback(data, DiskLib_MakeError(DISKLIB_RDONLY, 0));
        }
        return DISKLIB_ASYNC;
    }
    ChainDefrag *state = (ChainDefrag *)Util_SafeCalloc(1, sizeof *state);
    state->link = chain->top;
    state->progress = DiskLibProgressCreate(progressFn, progressData, total);
    state->callback = callback;
    state->data = data;
    // The made-up success starts the first link. From here on state belongs to DefragNext, which
    // may have freed it by the time the call returns.
    DefragNext(state, DISKLIB_SUCCESS);
    return DISKLIB_ASYNC;
}

// Works on the top link alone; the parents are left as they are.
DiskLibError DiskChainShrink(DiskChain *chain, DiskLibProgressFunc progressFn, void *progressData,
                             DiskLibCompletionFn callback, void *data, int32 value)
{
    return DiskLinkShrink(chain->top, progressFn, progressData, callback, data, value);
}

// A given key list goes straight to the top link. Without one, the data keys of all the parents
// are gathered first, and the top link is rekeyed with that collection.
DiskLibError DiskChainRekey(DiskChain *chain, DiskLibKeyList *keyList, KeySafeUserRing *ring)
{
    if (keyList != NULL) {
        return DiskLinkRekey(chain->top, keyList, ring);
    }
    // The keys can only be gathered from links that are present, so a partial chain is refused
    // before anything changes.
    if (!chain->complete) {
        return DiskLib_MakeError(DISKLIB_PARTIALCHAIN, 0);
    }
    DiskLibKeyList *keys = DiskLibKeyListCreate();
    DiskLibError err = DISKLIB_SUCCESS;
    // Starts below the top, because the top is the link being rekeyed. The error test in the loop
    // also ends the walk after a missing key.
    for (DiskLink *l = chain->top->parent; l != NULL && DISKLIB_IS_SUCCESS(err); l = l->parent) {
        DiskLibLinkInfo *info = NULL;
        err = DiskLinkGetInfo(l, &info);
        if (!DISKLIB_IS_SUCCESS(err)) {
            break;
        }
        // A link with a key safe but no data key fails the whole call, as the list would lack its
        // key. A link with neither simply adds nothing.
        if (info->hasKeySafe && info->dataKey == NULL) {
            err = DiskLib_MakeError(DISKLIB_NOIO, 0);
        } else if (info->dataKey != NULL) {
            DiskLibKeyListAdd(keys, info->keyId, info->dataKey);
        }
        DiskLinkFreeInfo(info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLinkRekey(chain->top, keys, ring);
    }
    DiskLibKeyListFree(keys);
    return err;
}

// Goes from the top down and stops at the first failure, with the links above already done.
DiskLibError DiskChainReencryptDescriptor(DiskChain *chain, DiskLibEncryptionParams *params)
{
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        DiskLibError err = DiskLinkReencryptDescriptor(l, params);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(CHAIN ":DiskChainReencryptDescriptor: link ReencryptDescriptor failed\n");
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DiskChainInvalidateGrains(DiskChain *chain, int first, int count, uint64 blockSize,
                                       DiskLibProgressFunc progressFn, void *progressData,
                                       const BitVector *bitVector)
{
    // The progress total is in bytes: 3 set bits with a blockSize of 128 sectors make 384 sectors,
    // times the sector size.
    uint64 total = (uint64)CountBits(bitVector) * blockSize * DISKLIB_SECTOR_SIZE;
    DiskLibProgress *progress = DiskLibProgressCreate(progressFn, progressData, total);
    DiskLibError err = EachLinkOf(chain, first, count, [&](DiskLink *link) {
        return DiskLinkInvalidateGrains(link, blockSize, progress, bitVector);
    });
    // Freed on failure too, including a range that EachLinkOf refuses before visiting any link.
    free(progress);
    return err;
}

// Passes the same bit vector to each link in turn and keeps the largest range. out may be NULL,
// and it is written only when every link succeeded.
DiskLibError DiskChainGetMaxRange(DiskChain *chain, int first, int count, uint64 grainSize,
                                  BitVector *bitVector, uint64 *out)
{
    uint64 largest = 0;
    DiskLibError err = EachLinkOf(chain, first, count, [&](DiskLink *link) {
        uint64 one = 0;
        DiskLibError linkErr = DiskLinkGetMaxRange(link, grainSize, bitVector, &one);
        largest = std::max(largest, one);
        return linkErr;
    });
    if (DISKLIB_IS_SUCCESS(err) && out != NULL) {
        *out = largest;
    }
    return err;
}

// Logs the bottom link first and the top last: the first loop finds the bottom through parent, the
// second climbs back through child. Both pointers must agree for the picture to be complete.
void DiskChainDump(DiskChain *chain)
{
    DiskLink *bottom = chain->top;
    while (bottom != NULL && bottom->parent != NULL) {
        bottom = bottom->parent;
    }
    for (DiskLink *l = bottom; l != NULL; l = l->child) {
        // The corner marks show the joins: a backquote when a parent was drawn before this link, a
        // comma below when a child follows.
        Log(CHAIN "%s/----------------------------------------\n", l->parent != NULL ? "`" : " ");
        Log(CHAIN " |  ");
        DiskLinkDump(l);
        Log("\n" CHAIN "%s\\----------------------------------------\n", l->child != NULL ? "," : " ");
        if (l->child != NULL) {
            Log(CHAIN "|\n");
        }
    }
}
