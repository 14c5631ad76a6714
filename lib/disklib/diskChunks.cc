// The allocated-chunk maps of a range of a chain's links: finding the allocated parts, and
// discarding the grains a map names.
#include "bitvector.h"
#include "chain.h"
#include "diskClone.h"
#include "log.h"

#define LIB "DISKLIB-LIB   : "

namespace {

DiskLibError Inval(void)
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// Checks the link range (a count of 0 runs down to the base) and finds its native chunk size:
// the smallest grain of the range when its deepest link is sparse, else 128 sectors for one
// link or the smallest grain of the links above the deepest.
DiskLibError RangeAndChunkSize(DiskHandle handle, int first, int *count, uint64 *chunk)
{
    if (!DiskLibHandleIsValid(handle)) {
        return Inval();
    }
    DiskChain *chain = (DiskChain *)handle->chain;
    int links = DiskChainNumLinks(chain);
    if (first < 0 || first >= links || *count < 0 || *count > links - first) {
        return Inval();
    }
    if (*count == 0) {
        *count = links - first;
    }
    DiskLink *deepest = chain->top;
    for (int i = 0; i < first + *count - 1; i++) {
        deepest = deepest->parent;
    }
    if (DiskLibCreateTypeIsSparse(deepest->desc->createType)) {
        *chunk = DiskLibChainMinGrainSize(chain, first, *count);
    } else if (*count == 1) {
        *chunk = 128;
    } else {
        *chunk = DiskLibChainMinGrainSize(chain, first, *count - 1);
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError DiskLib_GetAllocatedChunks(DiskHandle handle, int firstLink, int numLinks,
                                        uint64 *chunkSize, BitVector **chunkMap)
{
    if (chunkSize == NULL || chunkMap == NULL) {
        return Inval();
    }
    *chunkMap = NULL;
    uint64 chunk = 0;
    DiskLibError err = RangeAndChunkSize(handle, firstLink, &numLinks, &chunk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (chunk == 0) {
        chunk = 128;
    }
    DiskChain *chain = (DiskChain *)handle->chain;
    BitVector *bits = BitVector_Alloc((chain->capacity + chunk - 1) / chunk);
    if (bits == NULL) {
        return Inval();
    }
    err = DiskChainGetMaxRange(chain, firstLink, numLinks, chunk, bits, NULL);
    if (!DISKLIB_IS_SUCCESS(err)) {
        BitVector_Free(bits);
        return err;
    }
    *chunkSize = chunk;
    *chunkMap = bits;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_InvalidateChunks(DiskHandle handle, int firstLink, int numLinks,
                                      DiskLibProgressFunc progressFn, void *progressData,
                                      uint64 chunkSize, const BitVector *chunkMap)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // A chunk size of 0 would divide by zero below and in the extents: refused.
    if (chunkSize == 0 || (chunkSize & (chunkSize - 1)) != 0 || chunkMap == NULL) {
        Log(LIB "Invalid chunk size %llu.\n", (unsigned long long)chunkSize);
        return Inval();
    }
    uint64 native = 0;
    err = RangeAndChunkSize(handle, firstLink, &numLinks, &native);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskChain *chain = (DiskChain *)handle->chain;
    uint64 chunk = chunkSize;
    BitVector *map = BitVector_Dup(chunkMap);
    if (map == NULL) {
        return Inval();
    }
    if (native != 0 && native != chunkSize) {
        // The caller's chunks re-expressed in the range's own.
        BitVector *nativeMap = BitVector_Alloc((chain->capacity + native - 1) / native);
        if (nativeMap == NULL) {
            BitVector_Free(map);
            return Inval();
        }
        for (uint32 at = 0, i = 0; BitVector_NextBit(map, at, TRUE, &i); at = i + 1) {
            uint64 firstSector = (uint64)i * chunkSize;
            if (firstSector >= chain->capacity) {
                break;
            }
            uint64 firstNative = firstSector / native;
            uint64 covered = chunkSize > native ? chunkSize / native : 1;
            BitVector_SetRange(nativeMap, (uint32)firstNative, (uint32)covered, TRUE);
        }
        BitVector_Free(map);
        map = nativeMap;
        chunk = native;
    }
    err = DiskChainInvalidateGrains(chain, firstLink, numLinks, chunk, progressFn, progressData,
                                    map);
    BitVector_Free(map);
    return err;
}
