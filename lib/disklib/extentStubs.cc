// Layer blocks, the map from extent types to back-ends, and the shared defaults of
// back-ends without a feature.
#include <stdlib.h>
#include <string.h>

#include "aioMgr.h"
#include "extentOps.h"
#include "log.h"
#include "nbd.h"
#include "parallels.h"
#include "vhd.h"
#include "utilMem.h"
#include "vm_assert.h"

// Allocates the blocks behind layer objects, selects the operation table for an extent type, and
// supplies the simple functions that back-ends put in table slots they have no feature for. Those
// defaults succeed without doing anything, refuse the call, or stop the program where a call would
// be a programming error. Mapping a request passes from the extent back to the link through the
// link's own table. Defragment and shrink defaults finish through the completion instead, using
// the GetInfo entry of the extent's table.
void *DiskLibLayerAlloc(int32 kind, size_t fixedSize, const void *ops, size_t clientSize)
{
    // One allocation holds both parts, so freeing the block also ends the client area. With
    // fixedSize 64 and clientSize 40 the block has 104 bytes and the client area starts at byte
    // 64.
    size_t size = fixedSize + clientSize;
    uint8 *block = (uint8 *)Util_SafeCalloc(1, size);
    DiskLibLayer *layer = (DiskLibLayer *)block;
    layer->kind = kind;
    layer->size = (int32)size;
    layer->ops = ops;
    layer->client = clientSize != 0 ? block + fixedSize : NULL;
    // The back pointer is written only if it fits; a smaller client area stays zeroed and cannot
    // lead back to the object.
    if (clientSize >= sizeof(void *)) {
        *(void **)layer->client = layer;
    }
    return block;
}

// Accepts NULL, which ReportWhole relies on when GetInfo fails. The three strings must be separate
// heap allocations or NULL.
void DiskLibExtentInfoFree(DiskLibExtentInfo *info)
{
    if (info != NULL) {
        free(info->fileName);
        free(info->text1);
        free(info->text2);
        free(info);
    }
}

DiskLibError DiskLibExtentOpsForType(int32 type, const DiskLibExtentOps **ops)
{
    *ops = NULL;
    switch (type) {
        case DISKLIB_EXTENT_FLAT:
            *ops = &flatExtentOps;
            break;
        case DISKLIB_EXTENT_ZERO:
            *ops = &zeroExtentOps;
            break;
        case DISKLIB_EXTENT_ZELDRA:
            *ops = &zeldraExtentOps;
            break;
        // Types 7 and 8 take the first two slots by hand, because type 9 (EMPTY) has no table and
        // breaks the run of numbers.
        case DISKLIB_EXTENT_LEGACYZELDRA:
            *ops = &zeldraFamilyOps[0];
            break;
        case DISKLIB_EXTENT_ZELDRASPARSE:
            *ops = &zeldraFamilyOps[1];
            break;
        case DISKLIB_EXTENT_ZELDRARDM:
        case DISKLIB_EXTENT_ZELDRARAW:
        case DISKLIB_EXTENT_ZELDRAFLATDELTA:
        case DISKLIB_EXTENT_LEGACYZELDRASPARSE:
        // Types 10 to 14 map to slots 2 to 6: type 12 gives 12 - 10 + 2 = 4, the "zeldraFlatDelta"
        // table. Reordering either the enum or the array breaks this.
        case DISKLIB_EXTENT_LEGACYZELDRARDM:
            *ops = &zeldraFamilyOps[type - DISKLIB_EXTENT_ZELDRARDM + 2];
            break;
        case DISKLIB_EXTENT_SPARSE:
            *ops = &sparseExtentOps;
            break;
        case DISKLIB_EXTENT_VPCSPARSE:
            *ops = &vpcSparseExtentOps;
            break;
        case DISKLIB_EXTENT_NBD:
            *ops = &nbdExtentOps;
            break;
        case DISKLIB_EXTENT_VPCFLAT:
            *ops = &vpcFlatExtentOps;
            break;
        case DISKLIB_EXTENT_PARALLELSSPARSE:
            *ops = &parallelsExtentOps;
            break;
        default:
            // EMPTY, plug-in images and values outside the table come from descriptor text.
            Log("DISKLIB-LINK  : No extent back-end for extent type %d.\n", type);
            return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLibLinkDispatchSpan(DiskLibLayer *link, DiskLibLayer *chain,
                                     DiskLibExtent *extent, VMIOVec *iov,
                                     DiskLibIOCompletion *completion, int32 mode,
                                     SparseSpanHandler *spanHandler, uint32 flags)
{
    // The cast is unchecked, so the layer passed as link must really be a link; the ops pointer of
    // a chain or an extent has a different layout.
    const DiskLibLinkOps *ops = (const DiskLibLinkOps *)link->ops;
    return ops->DispatchSpan(link, chain, extent, iov, completion, mode, spanHandler, flags);
}

// For back-ends that do not track allocation: the entire request goes on as one present span, so
// nothing is reported as absent or zero.
DiskLibError DiskLibExtentRWvMapWhole(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain,
                                      VMIOVec *iov, DiskLibIOCompletion *completion,
                                      SparseSpanHandler *spanHandler, uint32 flags)
{
    return DiskLibLinkDispatchSpan(link, chain, e, iov, completion, DISKLIB_SPAN_PRESENT,
                                   spanHandler, flags);
}

// Accepts any parameters without reading them.
DiskLibError DiskLibExtentSuccessParam(const DiskLibExtentCreateParam *)
{
    return DISKLIB_SUCCESS;
}

// Only fits is written. The space list is left alone, so a caller must not read it unless it set
// it beforehand.
DiskLibError DiskLibExtentSpaceFits(const DiskLibExtentCreateParam *, DiskLibSpaceNeeded **,
                                    Bool *fits)
{
    *fits = TRUE;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLibExtentCreateNothing(const DiskLibExtentCreateParam *, SectorCipher *, uint64,
                                        DiskLibProgress *)
{
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLibExtentNoExtentLine(const DiskLibExtentCreateParam *, const char *, char **)
{
    // Only for tables whose extent type never gets a descriptor line; reaching it is a programming
    // error, not a disk error.
    NOT_REACHED();
}

// Returns a heap copy rather than a literal, so the caller can free it.
char *DiskLibExtentEmptyFileName(DiskLibExtent *)
{
    return Util_SafeStrdup("");
}

uint64 DiskLibExtentNoDescriptorOffset(const DiskLibExtentCreateParam *)
{
    NOT_REACHED();
}

// Reports success although the new name is ignored.
DiskLibError DiskLibExtentKeepFileName(DiskLibExtent *, const DiskLibExtentInfo *)
{
    return DISKLIB_SUCCESS;
}

// Gives 0 of 0, so a caller that computes a percentage has to handle a total of zero.
DiskLibError DiskLibExtentZeroFragmentation(DiskLibExtent *, int32 *fragmented, int32 *total)
{
    *fragmented = 0;
    *total = 0;
    return DISKLIB_SUCCESS;
}

// Reports the extent's whole size as done, with GetInfo's status.
static DiskLibError ReportWhole(DiskLibExtent *e, DiskLibIOCompletion *completion)
{
    DiskLibExtentInfo *info = NULL;
    // Goes through the extent's own table, so a back-end using the defragment or shrink default
    // must fill GetInfo.
    DiskLibError err = DiskLibExtentGetOps(e)->GetInfo(e, &info);
    // The size is in sectors and the completion counts bytes: with 512-byte sectors, 2048 sectors
    // are reported as 1048576. After a failure info is not read and zero bytes are reported.
    uint64 bytes = DISKLIB_IS_SUCCESS(err) ? info->size * DISKLIB_SECTOR_SIZE : 0;
    DiskLibExtentInfoFree(info);
    DiskLibIOCompletionReport(completion, bytes, err);
    // The outcome, good or bad, has already gone to the completion, so the return value is the
    // same even when GetInfo failed.
    return DISKLIB_ASYNC;
}

// Moves no data and never touches the progress object; the request simply counts as finished.
DiskLibError DiskLibExtentDefragWhole(DiskLibExtent *e, DiskLibIOCompletion *completion,
                                      DiskLibProgress *)
{
    return ReportWhole(e, completion);
}

DiskLibError DiskLibExtentShrinkWhole(DiskLibExtent *e, DiskLibIOCompletion *completion,
                                      DiskLibProgress *, Bool, int32)
{
    return ReportWhole(e, completion);
}

Bool DiskLibExtentNoDataSize(void *, DiskLibExtent *, uint64 *sectors)
{
    *sectors = 0;
    return TRUE;
}

// The NULL result goes with the repair and free defaults below, which ignore their result
// argument. A back-end that returns a real result needs its own versions of all three.
DiskLibError DiskLibExtentCheckNothing(DiskLibExtent *, int32, void **result)
{
    *result = NULL;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLibExtentRepairNothing(DiskLibExtent *, void *)
{
    return DISKLIB_SUCCESS;
}

void DiskLibExtentFreeNothing(void *) {}

DiskLibError DiskLibExtentNoGetLegacyInfo(DiskLibExtent *, LegacyDiskInfo *)
{
    // These two belong to back-ends without a header of their own to hold such data, and must not
    // be called for them.
    NOT_REACHED();
}

DiskLibError DiskLibExtentNoSetLegacyInfo(DiskLibExtent *, const LegacyDiskInfo *)
{
    NOT_REACHED();
}

Bool DiskLibExtentNoWaitIO(DiskLibExtent *)
{
    return FALSE;
}

// Any mode is accepted and dropped; the extent carries on as before.
DiskLibError DiskLibExtentIgnoreIOMode(DiskLibExtent *, int32)
{
    return DISKLIB_SUCCESS;
}

void DiskLibExtentNoFlush(DiskLibExtent *) {}

// Fails where most defaults succeed, since success would tell the caller that grains had been
// dropped when nothing was done.
DiskLibError DiskLibExtentRefuseInvalidate(DiskLibExtent *, uint64, DiskLibProgress *,
                                           const BitVector *)
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// Leaves the bit vector as the caller passed it. The overhead pointer is optional and is set to 0
// if given.
DiskLibError DiskLibExtentMarkNothing(DiskLibExtent *, uint64, BitVector *, uint64 *overhead)
{
    if (overhead != NULL) {
        *overhead = 0;
    }
    return DISKLIB_SUCCESS;
}

/*
 * The cluster file system kinds: never opened or created on this host.
 */

static DiskLibError ZeldraExtentOpen(uint32, int32, const char *, const char *, size_t, uint64,
                                     uint64, SectorCipher *, DiskLibExtent **extent)
{
    *extent = NULL;
    Log("ZeldraExtentOpen: Zeldra not supported on this product.\n");
    return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
}

// The refusal has to come from this check, because the Create entry in the same table does nothing
// and returns success.
static DiskLibError ZeldraRefuseParam(const DiskLibExtentCreateParam *)
{
    return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
}

// The initializer is positional, so its order must follow DiskLibExtentOps; the maintenance macro
// fills nine slots, from Fragmentation to SetLegacyInfo. Close, RWvMap, RWv and GetInfo can be
// NULL because they need an extent and Open never yields one.
#define ZELDRA_FAMILY_OPS(tableName)                                                      \
    {                                                                                     \
        tableName, ZeldraExtentOpen, NULL, NULL, NULL, ZeldraRefuseParam,                 \
            DiskLibExtentSpaceFits, DiskLibExtentCreateNothing, NULL,                     \
            DiskLibExtentEmptyFileName, DiskLibExtentNoDescriptorOffset, NULL, NULL,      \
            DISKLIB_EXTENT_NO_MAINTENANCE, NULL, DiskLibExtentIgnoreIOMode, NULL, NULL,   \
            NULL, {}                                                                      \
    }

// In type order: 7, 8, 10, 11, 12, 13, 14.
const DiskLibExtentOps zeldraFamilyOps[7] = {
    ZELDRA_FAMILY_OPS("zeldraLegacy"),       ZELDRA_FAMILY_OPS("zeldraSparse"),
    ZELDRA_FAMILY_OPS("zeldraRDM"),          ZELDRA_FAMILY_OPS("zeldraRaw"),
    ZELDRA_FAMILY_OPS("zeldraFlatDelta"),    ZELDRA_FAMILY_OPS("zeldraLegacySparse"),
    ZELDRA_FAMILY_OPS("zeldraLegacyRDM"),
};

// Must run while the handle is still open. The prefix and the path serve only the log message.
DiskLibError DiskLibExtentSyncAtClose(AIOMgrHandle *aio, uint32 openFlags, const char *logPrefix,
                                      const char *path)
{
    // Without a handle, or when opened read-only, there are no writes to make durable, so the
    // close succeeds at once.
    if (aio == NULL || (openFlags & DISKLIB_OPEN_READ_ONLY)) {
        return DISKLIB_SUCCESS;
    }
    AIOMgrResult synced = AIOMgr_Sync(aio);
    if (!AIOMGR_IS_SUCCESS(synced)) {
        Log("%s : \"%s\" : Failed to sync at close.\n", logPrefix, path);
        // The error is passed back and not just logged, so the close can report that written data
        // may not have reached the disk.
        return DiskLibMakeErrorFromAIO(synced);
    }
    return DISKLIB_SUCCESS;
}
