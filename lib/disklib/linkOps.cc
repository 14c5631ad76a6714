// Link operations beyond opening and I/O: creating a link from a custom create parameter,
// writing its identity back, and passing the maintenance operations to its extents.
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>
#include <string.h>

#include "chain.h"
#include "createParam.h"
#include "descriptorStorage.h"
#include "diskLibInt.h"
#include "encryption.h"
#include "file.h"
#include "genFile.h"
#include "keySafe.h"
#include "log.h"
#include "nbd.h"
#include "sectorCipher.h"
#include "utilMem.h"

// Builds a link from its extents and later runs maintenance on it by walking the extent list and
// calling each extent type's operation table. Creation is split into validation, a space check and
// the create itself, which makes the extents first and the descriptor last so that a failure can
// unlink the new files. Calls that change identity or keys update the in-memory descriptor, mark
// it dirty and write it out. Defragment and shrink answer through a callback, sharing one heap
// record that counts the bytes still to be reported. Growing writes a fresh descriptor beside the
// old one and swaps it in.
#define LINK "DISKLIB-LINK  : "

namespace {

DiskLibError Inval(void)
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// Either flag is enough to refuse: a link opened without I/O counts as unwritable even when it was
// not opened read-only.
Bool NoWrites(const DiskLink *link)
{
    return (link->openFlags & (DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY)) != 0;
}

// A sparse extent is non-legacy only when its kind field is exactly 1, so a zero-filled parameter
// block counts as legacy.
Bool IsLegacySparse(const DiskLibExtentCreateParam *x)
{
    return x->type == DISKLIB_EXTENT_SPARSE && x->u.sparse.sparseLegacyType != 1;
}

// The extent's legacy kind field as the refusal lines print it (0 for non-sparse types).
int32 LegacyKind(const DiskLibExtentCreateParam *x)
{
    return x->type == DISKLIB_EXTENT_SPARSE ? x->u.sparse.sparseLegacyType : 0;
}

DiskLibError CheckExtentFields(const DiskLibExtentCreateParam *x, int32 i)
{
    if (x->backingFile == NULL) {
        Log(LINK "Invalid backing file for extent %d\n", i);
        return Inval();
    }
    // Access values run from 1 to 3; 0 and 4 are both refused.
    if (x->perm < 1 || x->perm > 3) {
        Log(LINK "Invalid permission for extent %d (%d)\n", i, x->perm);
        return Inval();
    }
    if (x->length == 0) {
        Log(LINK "Invalid length for extent %d\n", i);
        return Inval();
    }
    return DISKLIB_SUCCESS;
}

// Where the descriptor goes: its own file, or room the first extent reserves for it.
DiskLibError CheckDescriptorPlacement(const DiskLibCreateParam *p, const DiskLibExtentCreateParam *x,
                                      int32 i)
{
    // With a descriptor file of its own, or for extents after the first, reserved descriptor room
    // would give the descriptor two possible homes, so a sparse extent must ask for none.
    if (i > 0 || p->fileName != NULL) {
        if (x->type == DISKLIB_EXTENT_SPARSE && x->u.sparse.embeddedDescSize != 0) {
            Log(LINK "Invalid/ambiguous descriptor specified (%d)\n", 0);
            return Inval();
        }
        return DISKLIB_SUCCESS;
    }
    // Without a descriptor file the first extent has to hold it. A non-legacy sparse extent with
    // embeddedDescSize 1 is refused and one with 2 is accepted, while a flat extent can never
    // serve.
    Bool canHold = x->type == DISKLIB_EXTENT_LEGACYZELDRA || IsLegacySparse(x) ||
                   (x->type == DISKLIB_EXTENT_SPARSE && x->u.sparse.embeddedDescSize >= 2);
    if (!canHold) {
        Log(LINK "Invalid/ambiguous descriptor specified (%d, %d)\n", x->type, LegacyKind(x));
        return Inval();
    }
    return DISKLIB_SUCCESS;
}

// An extent file that Create makes itself (and removes again on failure).
Bool MakesNewFile(const DiskLibExtentCreateParam *x)
{
    switch (x->type) {
    case DISKLIB_EXTENT_ZERO:
        return FALSE;
    // For these types the caller's create flag decides. When it is clear the backing file is
    // expected to exist already, so it must neither trip the existence check nor be unlinked
    // during cleanup.
    case DISKLIB_EXTENT_FLAT:
    case DISKLIB_EXTENT_ZELDRA:
    case DISKLIB_EXTENT_LEGACYZELDRA:
    case DISKLIB_EXTENT_ZELDRASPARSE:
    case DISKLIB_EXTENT_ZELDRARDM:
    case DISKLIB_EXTENT_ZELDRAFLATDELTA:
    case DISKLIB_EXTENT_LEGACYZELDRASPARSE:
    case DISKLIB_EXTENT_LEGACYZELDRARDM:
        return x->create;
    case DISKLIB_EXTENT_ZELDRARAW:
        return FALSE;
    // Sparse extents land here: their file is always made anew.
    default:
        return TRUE;
    }
}

DiskLibError FileExists(const char *path)
{
    Log(LINK "File '%s' already exists.\n", path);
    return DiskLib_MakeError(DISKLIB_FILEIO, 3);
}

// Callers must have checked beforehand that these files did not exist, because whatever is found
// under the names now is deleted. A failed unlink is only logged, which keeps the original error
// as the one returned.
void UnlinkNewFiles(const DiskLibExtentCreateParam *extents, int32 count)
{
    for (int32 i = 0; i < count; i++) {
        if (MakesNewFile(&extents[i]) && File_Exists(extents[i].backingFile) &&
            File_UnlinkNoFollow(extents[i].backingFile) != 0) {
            Log(LINK "Failed to unlink '%s': (%d)\n", extents[i].backingFile, errno);
        }
    }
}

// The completion of an operation that every extent works on in turn with one record.
struct ExtentSweep {
    // Embedded in the record, so the record must stay allocated until the last outstanding byte
    // has been reported.
    DiskLibIOCompletion completion;
    DiskLibCompletionFn callback;
    void *data;
    DiskLibProgress *ownProgress;  // Shrink makes its own
};

// Runs once per sweep and ends the record's life. The caller's callback goes first, then the
// memory is released; ownProgress is NULL for a defragment, and freeing that does nothing.
void SweepDone(void *data, DiskLibError result)
{
    ExtentSweep *sweep = (ExtentSweep *)data;
    if (sweep->callback != NULL) {
        sweep->callback(sweep->data, result);
    }
    free(sweep->ownProgress);
    free(sweep);
}

ExtentSweep *NewSweep(uint64 bytes, DiskLibCompletionFn callback, void *data)
{
    ExtentSweep *sweep = (ExtentSweep *)Util_SafeCalloc(1, sizeof *sweep);
    sweep->completion.bytesOutstanding = bytes;
    sweep->completion.routine = SweepDone;
    // The completion carries a pointer to its enclosing record, which is how SweepDone finds the
    // callback and what to free.
    sweep->completion.data = sweep;
    sweep->callback = callback;
    sweep->data = data;
    return sweep;
}

// Leaves *sectors untouched on failure, so callers test the result before using it. The info block
// is released here and only the size survives.
DiskLibError ExtentSize(DiskLibExtent *e, uint64 *sectors)
{
    DiskLibExtentInfo *info = NULL;
    DiskLibError err = DiskLibExtentGetOps(e)->GetInfo(e, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        *sectors = info->size;
        DiskLibExtentInfoFree(info);
    }
    return err;
}

typedef DiskLibError (*SweepStep)(DiskLibExtent *e, DiskLibIOCompletion *completion, void *arg);

// Runs step on every extent; a synchronous answer reports the extent's bytes itself, and
// when even its size is unknown every byte left goes with that answer.
void Sweep(DiskLink *link, ExtentSweep *sweep, SweepStep step, void *arg, const char *infoFailure)
{
    // A local count is kept because reporting the last bytes can run SweepDone and free the sweep;
    // the loop test must not read the record after that.
    uint64 remaining = sweep->completion.bytesOutstanding;
    for (DiskLibExtent *e = link->extents; e != NULL && remaining != 0; e = DiskLinkNextExtent(e)) {
        uint64 bytes = DiskLinkNodeOf(e)->length * DISKLIB_SECTOR_SIZE;
        DiskLibError err = step(e, &sweep->completion, arg);
        // An asynchronous extent reports its own bytes later through the shared completion. They
        // are only deducted here, since reporting them as well would count them twice.
        if (err == DISKLIB_ASYNC) {
            remaining -= std::min(bytes, remaining);
            continue;
        }
        uint64 sectors = 0;
        if (!DISKLIB_IS_SUCCESS(ExtentSize(e, &sectors))) {
            Log("%s", infoFailure);
            // Handing over the whole remainder lets the completion reach zero even though the
            // later extents are never started; otherwise the caller's callback would not run.
            DiskLibIOCompletionReport(&sweep->completion, remaining, err);
            return;
        }
        // Clamped so that the reports cannot exceed the total announced at the start: with 300
        // bytes left and an extent of 512, only 300 are reported.
        bytes = std::min(sectors * DISKLIB_SECTOR_SIZE, remaining);
        remaining -= bytes;
        DiskLibIOCompletionReport(&sweep->completion, bytes, err);
    }
}

DiskLibError DefragStep(DiskLibExtent *e, DiskLibIOCompletion *completion, void *arg)
{
    return DiskLibExtentGetOps(e)->Defragment(e, completion, (DiskLibProgress *)arg);
}

struct ShrinkArgs {
    DiskLibProgress *progress;
    Bool isChild;
    int32 value;
};

// Unpacks the arguments before calling the extent. The ShrinkArgs block sits on DiskLinkShrink's
// stack, so an extent finishing later must not depend on it.
DiskLibError ShrinkStep(DiskLibExtent *e, DiskLibIOCompletion *completion, void *arg)
{
    ShrinkArgs *a = (ShrinkArgs *)arg;
    return DiskLibExtentGetOps(e)->Shrink(e, completion, a->progress, a->isChild, a->value);
}

}  // namespace

// Checks run from general to specific: the list itself, the fields common to all extents, the
// rules of the extent type, then descriptor placement and legacy mixing. The first problem found
// ends the check, and nothing on disk is changed here.
DiskLibError DiskLinkValidateCreateParams(const DiskLibCreateParam *p)
{
    int32 count = p->u.custom.numExtents;
    if (count <= 0) {
        Log(LINK "Invalid # of custom extents\n");
        return Inval();
    }
    if (p->u.custom.extents == NULL) {
        Log(LINK "Invalid custom extent descriptor list\n");
        return Inval();
    }
    for (int32 i = 0; i < count; i++) {
        const DiskLibExtentCreateParam *x = &p->u.custom.extents[i];
        DiskLibError err = CheckExtentFields(x, i);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        const DiskLibExtentOps *ops = NULL;
        err = DiskLibExtentOpsForType(x->type, &ops);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = ops->CheckCreateParam(x);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        err = CheckDescriptorPlacement(p, x, i);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        if (i == 0) {
            continue;
        }
        // Comparing each extent with its neighbour is enough to make the list all legacy sparse or
        // free of it. In legacy, legacy, flat the third entry fails, and in flat, legacy the
        // second does.
        const DiskLibExtentCreateParam *before = &p->u.custom.extents[i - 1];
        if (IsLegacySparse(x) && !IsLegacySparse(before)) {
            Log(LINK "Inconsistent legacy usage\n");
            return Inval();
        }
        if (!IsLegacySparse(x) && IsLegacySparse(before)) {
            Log(LINK "Inconsistent legacy usage (%d, %d)\n", x->type, LegacyKind(x));
            return Inval();
        }
    }
    return DISKLIB_SUCCESS;
}

// A shortage is not an error: it comes back through *fits with a success result, while the return
// value reports failures to work out the need.
DiskLibError DiskLinkCheckCreateSpace(const DiskLibCreateParam *p, DiskLibSpaceNeeded **spaceList,
                                      Bool *fits)
{
    *fits = TRUE;
    if (p->fileName != NULL) {
        DiskLibSpaceNeededAdd(spaceList, p->fileName, 1);
    }
    for (int32 i = 0; i < p->u.custom.numExtents; i++) {
        const DiskLibExtentCreateParam *x = &p->u.custom.extents[i];
        const DiskLibExtentOps *ops = NULL;
        DiskLibError err = DiskLibExtentOpsForType(x->type, &ops);
        Bool extentFits = TRUE;
        if (DISKLIB_IS_SUCCESS(err)) {
            err = ops->SpaceNeeded(x, spaceList, &extentFits);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        // The loop goes on after an extent that does not fit, so spaceList still gathers the needs
        // of the remaining ones.
        if (!extentFits) {
            *fits = FALSE;
        }
    }
    return DISKLIB_SUCCESS;
}

// Does not validate its parameters, so DiskLinkValidateCreateParams has to have accepted them:
// extents[0] is used without a count check when there is no descriptor file.
DiskLibError DiskLinkCreate(const DiskLibCreateParam *p, DiskLibProgressFunc progressFn,
                            void *progressData)
{
    const DiskLibExtentCreateParam *extents = p->u.custom.extents;
    int32 count = p->u.custom.numExtents;
    // All names are tested before anything is made. This also protects the cleanup below, which
    // deletes by name and would otherwise remove files that were there before the call.
    for (int32 i = 0; i < count; i++) {
        if (MakesNewFile(&extents[i]) && File_Exists(extents[i].backingFile)) {
            return FileExists(extents[i].backingFile);
        }
    }
    if (p->fileName != NULL && File_Exists(p->fileName)) {
        return FileExists(p->fileName);
    }
    SectorCipher *dataKey = NULL;
    // A zero kind makes no data key, and the extents are then created with a NULL one. The key
    // ring is still passed to the descriptor below.
    if (p->encryption != NULL && p->encryption->kind != 0) {
        CryptoError cerr = SectorCipher_Generate(p->encryption->cipher, &dataKey);
        if (cerr != CRYPTO_ERROR_SUCCESS) {
            return DiskLib_MakeError(DISKLIB_CRYPTO, (uint32)cerr);
        }
    }
    uint64 total = 0;
    for (int32 i = 0; i < count; i++) {
        total += extents[i].length;
    }
    DiskLibProgress *progress = DiskLibProgressCreate(progressFn, progressData, total);
    DiskLibError err = DISKLIB_SUCCESS;
    uint64 start = 0;
    int32 made = 0;
    // Each extent is told the sector where it begins within the link: lengths 100 and 50 give
    // starts 0 and 100. The count also advances past an extent whose creation failed, so if the
    // second of three fails, made ends as 2 and cleanup covers its partial file too.
    for (; made < count && DISKLIB_IS_SUCCESS(err); made++) {
        const DiskLibExtentOps *ops = NULL;
        err = DiskLibExtentOpsForType(extents[made].type, &ops);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = ops->Create(&extents[made], dataKey, start, progress);
        }
        start += extents[made].length;
    }
    char *genPath = NULL;
    if (DISKLIB_IS_SUCCESS(err) && p->genLink) {
        // The generation file is named after the descriptor file, or after the first extent when
        // the descriptor is embedded there.
        const char *owner = p->fileName != NULL ? p->fileName : extents[0].backingFile;
        genPath = DiskLibExtentFileName(owner, -1, "gen");
        err = GenFile_Create(genPath, p->hintFile);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        char *genName = NULL;
        if (genPath != NULL) {
            char *dir = NULL;
            // Only the file name, without its directory, is handed to the descriptor.
            DiskLibSplitPath(genPath, &dir, &genName);
            free(dir);
        }
        KeySafeUserRing *ring = p->encryption != NULL ? p->encryption->keyRing : NULL;
        // Stored after the extents because an embedded descriptor needs the first extent's file to
        // exist.
        err = DescriptorStoreNew(p, dataKey, ring, genName, NULL);
        free(genName);
        if (!DISKLIB_IS_SUCCESS(err) && genPath != NULL) {
            File_UnlinkNoFollow(genPath);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        UnlinkNewFiles(extents, made);
    }
    free(genPath);
    free(progress);
    // This function's hold on the key ends here on success and failure alike.
    if (dataKey != NULL) {
        SectorCipher_Release(dataKey);
    }
    return err;
}

// A link served over NBD asks the server for its keys, others read the descriptor's own database.
// NULL also stands for a failed NBD request.
char **DiskLinkDBGetKeys(DiskLink *link)
{
    if (link->nbd != NULL) {
        char **keys = NULL;
        return Nbd_DBGetAll(link->nbd, &keys) == NBD_ERR_SUCCESS ? keys : NULL;
    }
    return DiskLibDB_GetKeys(link->desc->ddb);
}

// Pairs info entries with extents by position and stops at the shorter of the two. An extent's
// refusal returns before the descriptor is marked dirty or written, although earlier extents have
// already taken their new names.
DiskLibError DiskLinkSetInfo(DiskLink *link, const DiskLibLinkInfo *info)
{
    DiskLibDescriptor *desc = link->desc;
    int32 i = 0;
    for (DiskLibExtent *e = link->extents; e != NULL && i < info->numExtents;
         e = DiskLinkNextExtent(e), i++) {
        const DiskLibExtentOps *ops = DiskLibExtentGetOps(e);
        info->extents[i]->cid = info->cid;
        DiskLibError err = ops->SetFileName(e, info->extents[i]);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        if (i < desc->extentCount) {
            // The descriptor owns its location strings, so the old one is freed and the name
            // returned by the extent takes its place.
            free(desc->extents[i].location);
            desc->extents[i].location = ops->GetFileName(e);
        }
    }
    // The old hint is freed before the new one is copied, so info must hold its own string and not
    // point at the descriptor's.
    free(desc->parentFileNameHint);
    desc->parentFileNameHint =
        info->parentFileNameHint != NULL ? Util_SafeStrdup(info->parentFileNameHint) : NULL;
    desc->createType = info->createType;
    desc->cid = info->cid;
    desc->parentCid = info->parentCid;
    desc->keyId = info->keyId;
    desc->dirty = TRUE;
    return DescriptorWrite(desc, link->extents);
}

// Stops at the first extent that fails; extents already handled stay invalidated.
DiskLibError DiskLinkInvalidateGrains(DiskLink *link, uint64 blockSize, DiskLibProgress *progress,
                                      const BitVector *bitVector)
{
    if (NoWrites(link)) {
        return Inval();
    }
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        DiskLibError err = DiskLibExtentGetOps(e)->InvalidateGrains(e, blockSize, progress, bitVector);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

// Every extent marks the same bit vector while the per-extent results are summed. out may be NULL,
// and it is written only when all extents succeed, though the vector may by then be partly marked.
DiskLibError DiskLinkGetMaxRange(DiskLink *link, uint64 grainSize, BitVector *bitVector,
                                 uint64 *out)
{
    uint64 sum = 0;
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        uint64 one = 0;
        DiskLibError err = DiskLibExtentGetOps(e)->MarkAllocated(e, grainSize, bitVector, &one);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        sum += one;
    }
    if (out != NULL) {
        *out = sum;
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLinkGetFragmentation(DiskLink *link, uint64 *fragmented, uint64 *total)
{
    *fragmented = 0;
    *total = 0;
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        // The counts are signed, and a negative one adds nothing. Cast directly to uint64, -1
        // would become 18446744073709551615 and swamp the sum.
        int32 f = 0;
        int32 t = 0;
        DiskLibError err = DiskLibExtentGetOps(e)->Fragmentation(e, &f, &t);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        *fragmented += f > 0 ? (uint64)f : 0;
        *total += t > 0 ? (uint64)t : 0;
    }
    return DISKLIB_SUCCESS;
}

// A failure leaves the extents before it in the new mode and those after it in the old one.
DiskLibError DiskLinkSetIOMode(DiskLink *link, int32 mode)
{
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        DiskLibError err = DiskLibExtentGetOps(e)->SetIOMode(e, mode);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

// Without force, a link that cannot be written returns FALSE and leaves *sectors alone.
// DiskLinkShrink passes TRUE because it has already made that test.
Bool DiskLinkGetDataSize(Bool force, DiskLink *link, uint64 *sectors)
{
    if (!force && NoWrites(link)) {
        return FALSE;
    }
    uint64 sum = 0;
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        // Reset for every extent, so one that stores no size adds zero and not its predecessor's
        // value.
        uint64 one = 0;
        DiskLibExtentGetOps(e)->GetDataSize(NULL, e, &one);
        sum += one;
    }
    *sectors = sum;
    return TRUE;
}

DiskLibError DiskLinkCheck(DiskLink *link, int32 value, DiskLinkCheckResult **out)
{
    return DiskLibCollectCheckResults(
        link->extents, DiskLinkNextExtent,
        [value](DiskLibExtent *e, DiskLinkCheckResult *node) {
            // The operation table is kept in the node so that DiskLinkFreeCheckResults can release
            // the result without needing the extent.
            node->ops = DiskLibExtentGetOps(e);
            return node->ops->Check(e, value, &node->result);
        },
        DiskLinkFreeCheckResults, out);
}

// Results are matched to extents purely by position, so the list must come from DiskLinkCheck on
// this link with its extents unchanged. The list stays with the caller, who still has to free it.
DiskLibError DiskLinkRepair(DiskLink *link, DiskLinkCheckResult *results)
{
    if (link->openFlags & DISKLIB_OPEN_READ_ONLY) {
        return DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    DiskLinkCheckResult *node = results;
    for (DiskLibExtent *e = link->extents; e != NULL && node != NULL;
         e = DiskLinkNextExtent(e), node = node->next) {
        // No result means nothing to repair for this extent; the loop still advances both lists,
        // keeping them in step.
        if (node->result == NULL) {
            continue;
        }
        DiskLibError err = DiskLibExtentGetOps(e)->Repair(e, node->result);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

void DiskLinkFreeCheckResults(DiskLinkCheckResult *results)
{
    while (results != NULL) {
        // The successor is read first because the node is freed before the loop moves on.
        DiskLinkCheckResult *next = results->next;
        if (results->result != NULL) {
            results->ops->FreeCheckResult(results->result);
        }
        free(results);
        results = next;
    }
}

// Returns DISKLIB_ASYNC in all cases; the real outcome, including early success or failure,
// reaches the caller only through the callback, which may run before this returns. An unwritable
// or empty link counts as success with nothing to do.
DiskLibError DiskLinkDefragment(DiskLink *link, DiskLibProgress *progress,
                                DiskLibCompletionFn callback, void *data)
{
    if (NoWrites(link) || link->extents == NULL) {
        if (callback != NULL) {
            callback(data, DISKLIB_SUCCESS);
        }
        return DISKLIB_ASYNC;
    }
    uint64 total = 0;
    for (DiskLibExtent *e = link->extents; e != NULL; e = DiskLinkNextExtent(e)) {
        uint64 sectors = 0;
        DiskLibError err = ExtentSize(e, &sectors);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LINK ":Failed to get extent info.\n");
            if (callback != NULL) {
                callback(data, err);
            }
            return DISKLIB_ASYNC;
        }
        total += sectors;
    }
    ExtentSweep *sweep = NewSweep(total * DISKLIB_SECTOR_SIZE, callback, data);
    // With no bytes outstanding no extent would ever report, so the completion is run by hand to
    // deliver the callback and free the record.
    if (total == 0) {
        SweepDone(sweep, DISKLIB_SUCCESS);
        return DISKLIB_ASYNC;
    }
    Sweep(link, sweep, DefragStep, progress, LINK ":Failed to get extent info.\n");
    return DISKLIB_ASYNC;
}

DiskLibError DiskLinkShrink(DiskLink *link, DiskLibProgressFunc progressFn, void *progressData,
                            DiskLibCompletionFn callback, void *data, int32 value)
{
    // DISKLIB_ASYNC serves here as the mark for "no early answer"; any other value goes straight
    // to the callback.
    DiskLibError early = DISKLIB_ASYNC;
    // Tested first, so a copy-on-write link with a parent gets the cannot-shrink error even when
    // it is also read-only.
    if (link->desc->type == DESCRIPTOR_TYPE_COW && link->parent != NULL) {
        early = DiskLib_MakeError(DISKLIB_CANTSHRINK, 0);
    } else if (NoWrites(link)) {
        early = DiskLib_MakeError(DISKLIB_RDONLY, 0);
    } else if (link->capacity == 0) {
        early = DISKLIB_SUCCESS;
    }
    if (early != DISKLIB_ASYNC) {
        if (callback != NULL) {
            callback(data, early);
        }
        return DISKLIB_ASYNC;
    }
    uint64 dataSize = 0;
    DiskLinkGetDataSize(TRUE, link, &dataSize);
    ExtentSweep *sweep = NewSweep(link->capacity * DISKLIB_SECTOR_SIZE, callback, data);
    // Two totals are in play: progress is measured against the data the extents hold, while
    // completion counts the bytes of the full capacity. SweepDone frees this progress object.
    sweep->ownProgress = DiskLibProgressCreate(progressFn, progressData, dataSize);
    ShrinkArgs args = {sweep->ownProgress, link->parent != NULL, value};
    Sweep(link, sweep, ShrinkStep, &args, LINK ":Failed to get info.\n");
    return DISKLIB_ASYNC;
}

// Replaces the key safe around the existing data key. The data key and its id stay the same, so
// the extents' contents need no re-encryption. The key must already be unlocked in the link, and
// it is added to the caller's keyList.
DiskLibError DiskLinkRekey(DiskLink *link, DiskLibKeyList *keyList, KeySafeUserRing *ring)
{
    if (link->openFlags & DISKLIB_OPEN_READ_ONLY) {
        return DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    if (link->desc->keySafe == NULL) {
        return DiskLib_MakeError(DISKLIB_NOTENCRYPTED, 0);
    }
    if (link->dataKey == NULL) {
        return DiskLib_MakeError(DISKLIB_NEEDKEY, 0);
    }
    DiskLibKeyListAdd(keyList, link->desc->keyId, link->dataKey);
    KeySafe *sealed = NULL;
    DiskLibError err = DiskLibKeyListSeal(ring, keyList, &sealed);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The old key safe is dropped only after the new one is sealed, so a sealing failure leaves
    // the descriptor as it was.
    KeySafe_Destroy(link->desc->keySafe);
    link->desc->keySafe = sealed;
    link->desc->dirty = TRUE;
    return DescriptorWrite(link->desc, link->extents);
}

// Changes the protection of the descriptor text alone, not of the data. NULL params turn it into a
// plain descriptor. A copy-on-write descriptor is refused.
DiskLibError DiskLinkReencryptDescriptor(DiskLink *link, DiskLibEncryptionParams *params)
{
    DiskLibDescriptor *desc = link->desc;
    if (desc->type != DESCRIPTOR_TYPE_NORMAL && desc->type != DESCRIPTOR_TYPE_ENCRYPTED) {
        Log(LINK ":DiskLinkReencryptDescriptor: can only reencrypt normal and encrypted "
                 "descriptors\n");
        return DiskLib_MakeError(DISKLIB_NOTNORMAL, 0);
    }
    // Built before the old key safe is destroyed, so an error here changes nothing. It stays NULL
    // for a plain descriptor, keeping the key safe and the type in agreement.
    KeySafe *descKeySafe = NULL;
    if (params != NULL) {
        DiskLibError err = DiskLibNewKeySafeFromUserRing(params->keyRing, &descKeySafe);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    if (desc->descKeySafe != NULL) {
        KeySafe_Destroy(desc->descKeySafe);
    }
    desc->descKeySafe = descKeySafe;
    desc->type = params != NULL ? DESCRIPTOR_TYPE_ENCRYPTED : DESCRIPTOR_TYPE_NORMAL;
    desc->dirty = TRUE;
    return DescriptorWrite(desc, link->extents);
}

void DiskLinkDump(const DiskLink *link)
{
    Log("%s", link->desc->fileName);
}

namespace {

// How the new descriptor describes an extent the link already has.
DiskLibExtentCreateParam ExistingExtent(const DiskLibExtentInfo *info, const char *descriptorPath,
                                        uint64 firstGrainSize)
{
    DiskLibExtentCreateParam x = {};
    char *dir = NULL;
    char *name = NULL;
    File_GetPathName(info->fileName != NULL ? info->fileName : "", &dir, &name);
    free(dir);
    // The name becomes the property of the returned value, and DiskLinkGrow frees it; hintFile is
    // only borrowed from the descriptor.
    x.backingFile = name;
    x.hintFile = (char *)descriptorPath;
    x.perm = info->access;
    x.length = info->size;
    x.type = info->type;
    if (x.type == DISKLIB_EXTENT_SPARSE) {
        x.u.sparse.grainSize = firstGrainSize;
        // Set explicitly because the zero left by initialisation would make IsLegacySparse treat
        // the extent as legacy.
        x.u.sparse.sparseLegacyType = 1;
    } else {
        x.u.flat.allocate = DISKLIB_ALLOC_ON_DEMAND;
    }
    return x;
}

// Writes the grown link's descriptor under a temporary name, then moves it over the old one.
DiskLibError ReplaceDescriptor(DiskLink *link, DiskLibCreateParam *param, KeySafeUserRing *ring)
{
    DiskLibDescriptor *desc = link->desc;
    std::string temp = std::string(desc->fileName) + DiskLib_Tunables()->tmpShrinkDefragExtension;
    // Clears a leftover from an earlier run. A missing file is the normal case and is not logged.
    if (File_UnlinkNoFollow(temp.c_str()) != 0 && errno != ENOENT) {
        Log(LINK "Failed to unlink '%s': %s\n", temp.c_str(), strerror(errno));
    }
    param->fileName = (char *)temp.c_str();
    KeySafeUserRing *descRing = desc->type == DESCRIPTOR_TYPE_ENCRYPTED ? ring : NULL;
    DiskLibError err =
        DescriptorStoreNew(param, link->dataKey, descRing, NULL, desc->changeTrackPath);
    // The name pointed into the local string temp, so it is cleared before that string goes away.
    param->fileName = NULL;
    if (!DISKLIB_IS_SUCCESS(err)) {
        File_UnlinkNoFollow(temp.c_str());
        return err;
    }
    if (!File_ReplaceEx(desc->fileName, temp.c_str(), FALSE)) {
        // errno is turned into an error before the unlink, which could overwrite it.
        err = DiskLibMakeErrorFromErrno(errno);
        File_UnlinkNoFollow(temp.c_str());
        return err;
    }
    // The text in memory describes the old extents: closing must not write it over the new one.
    desc->dirty = FALSE;
    return err;
}

}  // namespace

// Appends count extents, or with replace swaps in a single one. Existing extents are described
// again from the link's info, the new files are created, and only then is the descriptor replaced.
// The open link's own extent list and capacity are not updated here.
DiskLibError DiskLinkGrow(DiskLink *link, KeySafeUserRing *keyMaterial,
                          const DiskLibExtentCreateParam *newExtents, int32 count,
                          int32 adapterType, Bool replace, DiskLibProgressFunc progressFn,
                          void *progressData)
{
    DiskLibDescriptor *desc = link->desc;
    if (count <= 0 || (replace && count != 1)) {
        return Inval();
    }
    // The descriptor inside the first extent would be replaced by a file of its own.
    if (desc->embeddedSize != 0) {
        Log(LINK "Cannot grow '%s': its descriptor is embedded.\n", desc->fileName);
        return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
    }
    // The rewritten descriptor has to carry the data key again, and that takes key material to
    // seal it with.
    if (link->dataKey != NULL && keyMaterial == NULL) {
        return DiskLib_MakeError(DISKLIB_NEEDKEY, 0);
    }
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = DiskLinkGetInfo(link, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    std::vector<DiskLibExtentCreateParam> extents;
    uint64 newSectors = 0;
    if (replace) {
        extents.push_back(newExtents[0]);
        // Only the growth counts as work: replacing 1000 sectors with 1500 gives 500. The min
        // keeps the unsigned subtraction from wrapping, so a replacement of 800 gives 0.
        newSectors = newExtents[0].length - std::min(newExtents[0].length, info->extents[0]->size);
    } else {
        uint64 grain = info->numExtents > 0 ? (uint64)info->extents[0]->grainSize : 0;
        for (int32 i = 0; i < info->numExtents; i++) {
            extents.push_back(ExistingExtent(info->extents[i], desc->fileName, grain));
        }
        for (int32 j = 0; j < count; j++) {
            extents.push_back(newExtents[j]);
            newSectors += newExtents[j].length;
        }
    }
    size_t firstNew = replace ? 0 : (size_t)info->numExtents;
    DiskLibCreateParam param = {};
    param.adapterType = adapterType;
    param.createType = DISKLIB_CREATETYPE_CUSTOM;
    param.hintFile = desc->fileName;
    param.u.custom.flag = info->encodingGiven;
    param.u.custom.encoding = info->encoding;
    param.u.custom.numExtents = (int32)extents.size();
    param.u.custom.extents = extents.data();
    if (keyMaterial != NULL && link->dataKey != NULL) {
        param.encryption = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(param.encryption, keyMaterial);
        param.encryption->keyList = DiskLibKeyListCreate();
    }
    DiskLibProgress *progress = DiskLibProgressCreate(progressFn, progressData, newSectors);
    // Checked for all appended extents before the first is created. A replacement skips this,
    // since it may name a file that is already there.
    for (int32 j = 0; j < count && !replace && DISKLIB_IS_SUCCESS(err); j++) {
        if (MakesNewFile(&newExtents[j]) && File_Exists(newExtents[j].backingFile)) {
            Log(LINK "'%s' already exists. Aborting the process.\n", newExtents[j].backingFile);
            err = DiskLib_MakeError(DISKLIB_FILEIO, 3);
        }
    }
    // Appended extents begin where the link now ends: with a capacity of 1000, new lengths 200 and
    // 300 start at 1000 and 1200.
    uint64 start = link->capacity;
    for (int32 j = 0; j < count && DISKLIB_IS_SUCCESS(err); j++) {
        const DiskLibExtentOps *ops = NULL;
        err = DiskLibExtentOpsForType(newExtents[j].type, &ops);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = ops->Create(&newExtents[j], link->dataKey, start, progress);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LINK "Failed to create '%s'\n.", newExtents[j].backingFile);
            if (!replace) {
                UnlinkNewFiles(newExtents, j);
            }
        }
        start += newExtents[j].length;
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        if (replace && extents[0].type == DISKLIB_EXTENT_FLAT) {
            // Alters only the copy that goes into the descriptor; Create above was given the
            // caller's own entry with its offset intact.
            extents[0].u.flat.backingFileOffset = 0;
        }
        err = ReplaceDescriptor(link, &param, keyMaterial);
    }
    // Frees just the names made by ExistingExtent. Entries from firstNew on borrow the caller's
    // strings, and with replace there is nothing to free.
    for (size_t i = 0; i < firstNew; i++) {
        free(extents[i].backingFile);
    }
    if (param.encryption != NULL) {
        DiskLibKeyListFree(param.encryption->keyList);
        // Cleared so that freeing the parameters cannot reach the list that was just released.
        param.encryption->keyList = NULL;
        DiskLib_EncryptionParamsFree(param.encryption);
    }
    free(progress);
    DiskLinkFreeInfo(info);
    return err;
}
