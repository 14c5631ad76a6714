// Cloning open disks into new disks of any creatable type, copying sector ranges between open
// disks, the disk database copy, and the space estimate of a clone.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "chain.h"
#include "bitvector.h"
#include "changeTracker.h"
#include "descriptorStorage.h"
#include "createParam.h"
#include "diskClone.h"
#include "diskReplace.h"
#include "encryption.h"
#include "file.h"
#include "log.h"
#include "panic.h"

#define LIB "DISKLIB-LIB   : "

namespace {

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

DiskLibError Inval(void)
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

// Follows the parent pointers from the top link down to the one without a parent. The top link is
// read unchecked, so the chain must hold at least one link.
DiskLink *BottomLink(DiskChain *chain)
{
    DiskLink *l = chain->top;
    while (l->parent != NULL) {
        l = l->parent;
    }
    return l;
}

void LogCloneFailure(DiskLibError err)
{
    Log(LIB "Failed to clone : %s (%d).\n", DiskLib_Err2String(err), err);
}

// Sector by sector through the library, skipping all-zero pieces of a thin destination.
DiskLibError SectorCopy(DiskHandle source, DiskHandle dest, uint64 capacity,
                        DiskLibProgressPhases *phases)
{
    // At least one sector per round: a tunable of zero or less would otherwise keep the loop from
    // advancing.
    uint64 piece = (uint64)std::max(1, DiskLib_Tunables()->copyBufferSectors);
    char *thin = NULL;
    DiskLib_DBGet(dest, "thinProvisioned", &thin);
    // A destination without the key leaves the pointer NULL, and the test stops before atoi reads
    // it. Zeros are then written out like other data.
    Bool skipZeros = thin != NULL && atoi(thin) == 1;
    free(thin);
    void *buffer = NULL;
    if (posix_memalign(&buffer, 4096, piece * DISKLIB_SECTOR_SIZE) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    DiskLibError err = DISKLIB_SUCCESS;
    for (uint64 at = 0; at < capacity && DISKLIB_IS_SUCCESS(err); at += piece) {
        // The last piece is cut to what is left. With pieces of 2048 sectors and a capacity of
        // 5000, the rounds copy 2048, 2048 and 904 sectors.
        uint64 n = std::min(piece, capacity - at);
        err = DiskLib_Read(source, at, n, buffer, NULL, NULL);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Read error: sector %llu: %s (%d).\n", (unsigned long long)at,
                DiskLib_Err2String(err), err);
            break;
        }
        uint8 *bytes = (uint8 *)buffer;
        size_t size = n * DISKLIB_SECTOR_SIZE;
        // The buffer is compared with itself shifted by one byte: if the first byte is zero and
        // every byte equals its neighbour, all are zero. Skipping the write is right only because
        // the destination is new and already reads zeros there.
        Bool zero = skipZeros && bytes[0] == 0 && memcmp(bytes, bytes + 1, size - 1) == 0;
        if (!zero) {
            err = DiskLib_Write(dest, at, n, buffer, NULL, NULL);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Log(LIB "Write error: sector %llu: %s (%d)\n", (unsigned long long)at,
                    DiskLib_Err2String(err), err);
                break;
            }
        }
        // Skipped pieces count as progress too. The report comes after the piece is written, so a
        // refusal on the last piece still makes the whole copy end as cancelled.
        if (!DiskLibProgressPhasesReport(phases, at + n, capacity)) {
            Log(LIB "Canceling disk clone operation @ sector %llu\n", (unsigned long long)at);
            err = DiskLib_MakeError(DISKLIB_CANCELLED, 0);
        }
    }
    free(buffer);
    return err;
}

// Lets the chain code and the create code report into a DiskLibProgressPhases through a plain
// callback and data pointer.
Bool PhasesProgress(void *data, uint64 done, uint64 total)
{
    return DiskLibProgressPhasesReport((DiskLibProgressPhases *)data, done, total);
}

// Completion callback of ChainCopy: puts the final result into the variable whose address was
// handed over as data.
void StoreResult(void *data, DiskLibError result)
{
    *(DiskLibError *)data = result;
}

// The chain's own copy: only what the source shows (full) or holds itself (child).
DiskLibError ChainCopy(DiskHandle source, DiskHandle dest, DiskLibProgressPhases *phases, Bool full)
{
    // DISKLIB_ASYNC doubles as the mark for "no result stored yet", which is checked again after
    // the syncs.
    DiskLibError result = DISKLIB_ASYNC;
    // Every destination here is new: it reads zeros wherever nothing is written.
    DiskLibError err = DiskChainCopyInto(ChainOf(source), ChainOf(dest), PhasesProgress, phases,
                                         StoreResult, &result, full, TRUE);
    // The copy was only started. Both chains are synced before the result is read, since
    // StoreResult fills it in from the completion.
    if (err == DISKLIB_ASYNC) {
        DiskChainSync(ChainOf(source));
        DiskChainSync(ChainOf(dest));
        err = result;
    }
    // Still the starting value, so no final result arrived. It becomes a real error here, because
    // callers test only for success and would otherwise pass on a status that means "pending".
    if (err == DISKLIB_ASYNC) {
        Log(LIB "The disk copy did not finish.\n");
        err = DiskLib_MakeError(DISKLIB_IOMGR, 0);
    }
    return err;
}

// Rewrites only the content ID, leaving the rest of the link's info as the edit helper presents
// it.
DiskLibError SetContentId(DiskLink *link, uint32 cid)
{
    return DiskLibEditLinkInfo(link, [cid](DiskLibLinkInfo *info) {
        info->cid = cid;
        return (DiskLibError)DISKLIB_SUCCESS;
    });
}

// The tracking file a new disk's descriptor names.
DiskLibError RecordTrackPath(DiskLink *link, const char *trackPath)
{
    char *name = NULL;
    DiskLibSplitPath(trackPath, NULL, &name);
    DiskLibDescriptor *desc = link->desc;
    // The descriptor owns its path string: the old one is released and the newly allocated name is
    // handed over, so it must not be freed here as well.
    free(desc->changeTrackPath);
    desc->changeTrackPath = name;
    desc->dirty = TRUE;
    return DescriptorWrite(desc, link->extents);
}

// The copy of a tracking file just flushed by its open tracker is complete: it loses the
// in-use mark (which otherwise stands for a crash) and opens as clean.
void MarkCopyClean(const char *trackPath)
{
    // Best effort: the function has no result, and a copy that can't be opened simply keeps the
    // marks it was copied with.
    int fd = open(trackPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    uint8 flags[4];
    // Four bytes are read at offset 32, but only the first is changed; the other three go back as
    // they were read. After a short read nothing is written.
    if (pread(fd, flags, sizeof flags, 32) == (ssize_t)sizeof flags) {
        flags[0] = (uint8)((flags[0] & ~CTK_FLAG_IN_USE) | CTK_FLAG_CLEAN);
        if (pwrite(fd, flags, sizeof flags, 32) != (ssize_t)sizeof flags) {
            Log(LIB "Could not mark \"%s\" clean.\n", trackPath);
        }
    }
    close(fd);
}

// A copy of the source's tracking file for the new disk, of the new disk's capacity.
uint32 CloneTracker(ChangeTracker *source, const char *destPath, uint64 capacity,
                    ChangeTracker **out)
{
    char *trackPath = ChangeTrackerFileName(destPath);
    uint32 code = 0;
    // A tracking file already under this name is not ours to replace. Code 15 is the one failure
    // that bypasses the unlink below, so that file survives.
    if (File_Exists(trackPath)) {
        code = 15;
    } else if (source->fileName == NULL || ChangeTracker_PeriodicFlush(source, TRUE) != 0 ||
               !File_Copy(source->fileName, trackPath, FALSE)) {
        // Reached when the source tracker has no file, or when its flush or the copy fails. The
        // flush has to come before the copy, so that the file holds what the tracker had in
        // memory. The fallback is a new tracker with the source's capacity and block size, not an
        // error.
        code = ChangeTracker_Create(destPath, source->capacity, source->blockSize, out);
    } else {
        MarkCopyClean(trackPath);
        // Opened with the source's capacity, because that is what the copied file describes; the
        // resize below then brings it to the new disk's size.
        code = ChangeTracker_Open(trackPath, destPath, FALSE, source->capacity, out);
    }
    if (code == 0 && (*out)->capacity != capacity) {
        code = ChangeTracker_Resize(*out, capacity);
    }
    // The tracker can be open here if only the resize failed. It is closed before its file is
    // unlinked, and the caller gets NULL back.
    if (code != 0 && code != 15) {
        if (*out != NULL) {
            ChangeTracker_Close(*out);
            *out = NULL;
        }
        File_UnlinkNoFollow(trackPath);
    }
    free(trackPath);
    return code;
}

// Change tracking of the new disk after a successful copy, by the clone's tracking type.
DiskLibError SetUpTracking(DiskHandle source, DiskHandle dest, const char *destPath, int32 type)
{
    ChangeTracker *sourceTracker = source->changeTracker;
    // Type 0 follows the source: 2 when it has a tracker, else 1. Type 1 means no tracking, type 3
    // copies the source's tracker, and the remaining case starts a new one.
    if (type == 0) {
        type = sourceTracker != NULL ? 2 : 1;
    }
    if (type == 1) {
        return DISKLIB_SUCCESS;
    }
    uint64 capacity = ChainOf(dest)->capacity;
    ChangeTracker *tracker = NULL;
    uint32 code;
    if (type == 3 && sourceTracker != NULL) {
        code = CloneTracker(sourceTracker, destPath, capacity, &tracker);
    } else {
        // The source's block size is carried over only when both disks have the same capacity;
        // otherwise 0 is passed in its place.
        uint64 blockSize = sourceTracker != NULL && sourceTracker->capacity == capacity
                               ? sourceTracker->blockSize
                               : 0;
        code = ChangeTracker_Create(destPath, capacity, blockSize, &tracker);
    }
    if (code != 0) {
        return DiskLib_MakeError(DISKLIB_CHANGETRACK, code);
    }
    // The descriptor is written first. Only when it names the tracking file does the handle take
    // over the tracker; on failure nothing else owns it, so it is closed here.
    DiskLibError err = RecordTrackPath(ChainOf(dest)->top, tracker->fileName);
    if (DISKLIB_IS_SUCCESS(err)) {
        dest->changeTracker = tracker;  // closed with the handle
    } else {
        ChangeTracker_Close(tracker);
    }
    return err;
}

}  // namespace

// The smallest grain among the sparse extents of links [first, first + count); 0 when none.
uint64 DiskLibChainMinGrainSize(DiskChain *chain, int first, int count)
{
    // Links count from 0 at the top, and there are only parent pointers, so the walk starts at the
    // top even when the range begins lower. A range longer than the chain just ends at the base.
    uint64 grain = 0;
    int index = 0;
    for (DiskLink *l = chain->top; l != NULL && index < first + count; l = l->parent, index++) {
        DiskLibLinkInfo *info = NULL;
        // A link whose info can't be read is passed over rather than reported, so its grains have
        // no say in the result.
        if (index < first || !DISKLIB_IS_SUCCESS(DiskLinkGetInfo(l, &info))) {
            continue;
        }
        for (int32 i = 0; i < info->numExtents; i++) {
            // Negative sizes are clamped before the cast, as they would turn into huge unsigned
            // values. A 0 counts as "no grain": extents with 0, 128 and 16 give 16.
            uint64 g = (uint64)std::max(0, info->extents[i]->grainSize);
            if (g != 0 && (grain == 0 || g < grain)) {
                grain = g;
            }
        }
        DiskLinkFreeInfo(info);
    }
    return grain;
}

// The capacity field of a create type that has one.
uint64 *DiskLibCreateParamCapacity(DiskLibCreateParam *p)
{
    // The pointer leads into the caller's own parameters, so writing through it changes the
    // request. NULL makes CloneInPlace refuse the type unless it is the custom one, whose size
    // comes from its extents.
    switch (p->createType) {
        case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
        case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
            return &p->u.sparse.capacity;
        case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
            return &p->u.monolithicFlat.capacity;
        case DISKLIB_CREATETYPE_LEGACY_SPARSE:
            return &p->u.legacySparse.capacity;
        case DISKLIB_CREATETYPE_2GBMAX_FLAT:
            return &p->u.twoGbFlat.capacity;
        default:
            return NULL;
    }
}

DiskLibError DiskLibCreateCloneTarget(DiskLibCreateParam *p, DiskChain *parent,
                                      Bool encodingInHeader, int32 encoding,
                                      DiskLibProgressFunc progressFn, void *progressData)
{
    if (p == NULL || p->fileName == NULL) {
        return Inval();
    }
    // A copy starts thin unless the request says otherwise.
    if (p->createType == DISKLIB_CREATETYPE_MONOLITHIC_FLAT &&
        p->u.monolithicFlat.allocateType == 0) {
        // This default, like the grain size below, is written into the caller's structure and
        // stays there after the call.
        p->u.monolithicFlat.allocateType = DISKLIB_ALLOC_ON_DEMAND;
    }
    Bool sparse = p->createType == DISKLIB_CREATETYPE_MONOLITHIC_SPARSE ||
                  p->createType == DISKLIB_CREATETYPE_2GBMAX_SPARSE ||
                  p->createType == DISKLIB_CREATETYPE_STREAM_OPTIMIZED;
    if (sparse && p->u.sparse.grainSize == 0) {
        p->u.sparse.grainSize = 128;
    }
    // Without a parent the disk is finished after this call. With one, it is first created as a
    // disk of its own and then turned into a child by editing its descriptor.
    DiskLibError err =
        DiskLibCreateInt(p, FALSE, encodingInHeader, encoding, progressFn, progressData);
    if (!DISKLIB_IS_SUCCESS(err) || parent == NULL) {
        return err;
    }
    // The child records the parent's content ID as it is at this moment, which ties it to the
    // parent's present content.
    uint32 parentCid = parent->top->desc->cid;
    char *hint = DiskLibRelativeParentHint(p->fileName, parent->top->desc->fileName, NULL);
    // The edited info takes over the hint, and clearing the captured pointer turns the later free
    // into a no-op. If the edit fails before the callback runs, that free releases the hint
    // instead.
    err = hint == NULL ? Inval() : DiskLibEditDiskInfo(p->fileName, [&](DiskLibLinkInfo *info) {
        info->parentCid = parentCid;
        free(info->parentFileNameHint);
        info->parentFileNameHint = hint;
        hint = NULL;
        return (DiskLibError)DISKLIB_SUCCESS;
    });
    free(hint);
    if (!DISKLIB_IS_SUCCESS(err)) {
        // The disk exists by now, so a failed edit has to remove it; the caller treats an error as
        // "nothing was created".
        DiskLibRemoveDisk(p->fileName);
    }
    return err;
}

DiskLibError DiskLibCopyDDB(DiskHandle source, DiskHandle dest)
{
    if (!DiskLibHandleIsValid(source) || !DiskLibHandleIsValid(dest)) {
        return Inval();
    }
    // The vector keeps the keys in the order found, from the top link to the base, and the set
    // drops repeats. A key present in three links is thus copied once, with the value
    // DiskLib_DBGet returns for the source as a whole.
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (DiskLink *l = ChainOf(source)->top; l != NULL; l = l->parent) {
        char **linkKeys = DiskLinkDBGetKeys(l);
        for (char **k = linkKeys; k != NULL && *k != NULL; k++) {
            if (seen.insert(*k).second) {
                keys.push_back(*k);
            }
            // Each key string and then the array belong to this function once returned, so both
            // are freed along the way.
            free(*k);
        }
        free(linkKeys);
    }
    // A source without a single key is an error here, and it fails a full clone.
    if (keys.empty()) {
        return Inval();
    }
    for (const std::string &key : keys) {
        // These two belong to the new disk itself: how it is allocated and which disk it is.
        // Copying the first could also mislead SectorCopy, which reads it from the destination to
        // decide about skipping zeros.
        if (strcasecmp(key.c_str(), "thinProvisioned") == 0 ||
            strcasecmp(key.c_str(), "uuid") == 0) {
            continue;
        }
        char *value = NULL;
        DiskLibError err = DiskLib_DBGet(source, key.c_str(), &value);
        // A key that reads successfully but has no value is passed over; a failed read or write
        // ends the copy, with the earlier keys already set.
        if (DISKLIB_IS_SUCCESS(err) && value != NULL) {
            err = DiskLib_DBSet(dest, key.c_str(), value);
        }
        free(value);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

namespace {

DiskLibError CloneInPlace(DiskHandle source, DiskLibCreateParam *p, DiskLibProgressFunc progressFn,
                          void *progressData, KeySafeUserRing *newRing, Bool keepCapacity,
                          Bool full, Bool encodingInHeader, int32 encoding);

// Takes ownership of the name and frees it in each case. The result says whether a file was really
// removed, which is what ends the search in RemoveCloneLeftover.
bool UnlinkTaken(char *name)
{
    bool removed = name != NULL && unlink(name) == 0;
    free(name);
    return removed;
}

// What a killed clone left under the temporary name: the disk, or the extents its create
// made before the descriptor was written (these names are the clone's own).
void RemoveCloneLeftover(const std::string &temp)
{
    const char *path = temp.c_str();
    if (File_Exists(path)) {
        Log(LIB "Removing %s, left by an earlier clone.\n", path);
        // A complete leftover goes as a disk, extents included. If that fails, its file is
        // unlinked and the extents are then looked for by name.
        if (DISKLIB_IS_SUCCESS(DiskLibRemoveDisk(path))) {
            return;
        }
        unlink(path);
    }
    UnlinkTaken(DiskLibMonolithicFlatFileName(path));
    // Both names are tried for each index before the test, and the first index with neither file
    // ends the loop. With leftovers at 0, 1 and 2, index 3 removes nothing and stops it.
    for (int i = 0;; i++) {
        bool sparse = UnlinkTaken(DiskLibSparseExtentFileName(path, i));
        bool flat = UnlinkTaken(DiskLibFlatExtentFileName(path, i));
        if (!sparse && !flat) {
            break;
        }
    }
}

}  // namespace

// A clone into files of its own is written under a temporary name and renamed once complete,
// so the final name never shows a half copy; a killed clone's temporary is removed first.
DiskLibError DiskLibCloneInt(DiskHandle source, DiskLibCreateParam *p,
                             DiskLibProgressFunc progressFn, void *progressData,
                             KeySafeUserRing *newRing, Bool keepCapacity, Bool full,
                             Bool encodingInHeader, int32 encoding)
{
    // Types without extent files of their own, and the Zeldra types, are created directly under
    // the requested name. A missing request or name also goes that way, as CloneInPlace refuses it
    // with a log entry.
    bool temporary = p != NULL && p->fileName != NULL &&
                     DiskLibCreateTypeOwnsExtentFiles(p->createType) &&
                     !DiskLibCreateTypeIsZeldra(p->createType);
    if (!temporary) {
        return CloneInPlace(source, p, progressFn, progressData, newRing, keepCapacity, full,
                            encodingInHeader, encoding);
    }
    char *finalName = p->fileName;
    // Checked before any work, because the copy itself runs under another name and would meet the
    // conflict only at the final rename.
    if (File_Exists(finalName)) {
        Log(LIB "File %s already exists.\n", finalName);
        return DiskLib_MakeError(DISKLIB_FILEEXISTS, 0);
    }
    std::string temp = std::string(finalName) + "-clonetmp";
    RemoveCloneLeftover(temp);
    // The request borrows the string's buffer, so the string must outlive the call. The caller's
    // own pointer is put back right after it, whether or not the clone worked.
    p->fileName = (char *)temp.c_str();
    DiskLibError err = CloneInPlace(source, p, progressFn, progressData, newRing, keepCapacity,
                                    full, encodingInHeader, encoding);
    p->fileName = finalName;
    if (DISKLIB_IS_SUCCESS(err)) {
        // The ring scope opened inside CloneInPlace has ended by now, so the rename gets one of
        // its own.
        DiskLinkOpenRingScope ring(p->encryption != NULL ? p->encryption->keyRing : NULL);
        err = DiskLib_Rename(temp.c_str(), finalName, NULL);
        if (!DISKLIB_IS_SUCCESS(err)) {
            LogCloneFailure(err);
            // CloneInPlace cleans up after its own failures; only a failed rename leaves a
            // finished disk under the temporary name, and it is removed here.
            DiskLibRemoveDisk(temp.c_str());
        }
    }
    return err;
}

namespace {

DiskLibError CloneInPlace(DiskHandle source, DiskLibCreateParam *p, DiskLibProgressFunc progressFn,
                          void *progressData, KeySafeUserRing *newRing, Bool keepCapacity,
                          Bool full, Bool encodingInHeader, int32 encoding)
{
    if (p != NULL) {
        DiskLibLogCreateParam(p, !full);
    }
    if (!DiskLibHandleIsValid(source) || p == NULL || p->fileName == NULL) {
        Log(LIB "Invalid handle\n");
        LogCloneFailure(Inval());
        return Inval();
    }
    if (p->createType < 1 || p->createType > 24) {
        Log(LIB "Invalid type (%d)\n", p->createType);
        LogCloneFailure(Inval());
        return Inval();
    }
    DiskChain *sourceChain = ChainOf(source);
    DiskLibError err = DISKLIB_SUCCESS;
    // A child clone stands beside the source's top link, on the same parent, so a source
    // consisting of a single link has nothing to build on.
    if (!full && sourceChain->top->parent == NULL) {
        Log(LIB "Cannot CloneChild a link with no parent!\n");
        err = Inval();
    } else if (!sourceChain->complete) {
        err = DiskLib_MakeError(DISKLIB_PARTIALCHAIN, 0);
    }
    uint64 capacity = sourceChain->capacity;
    // An adapter type outside 1 to 4 is replaced by the one named in the source's database. If
    // that is missing or unknown, the result is 0 and the clone is refused.
    if (DISKLIB_IS_SUCCESS(err) && (p->adapterType < 1 || p->adapterType > 4)) {
        char *adapter = NULL;
        DiskLib_DBGet(source, "adapterType", &adapter);
        p->adapterType = adapter != NULL ? DiskLibAdapterTypeFromName(adapter) : 0;
        free(adapter);
        if (p->adapterType == 0) {
            Log(LIB "Invalid adapter type\n");
            err = Inval();
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        uint64 *capacityField = DiskLibCreateParamCapacity(p);
        // Custom extents carry their own lengths, so their sum must match the source exactly: a
        // source of 8192 sectors accepts 4096 + 4096 but not 4096 + 8192.
        if (p->createType == DISKLIB_CREATETYPE_CUSTOM) {
            uint64 sum = 0;
            for (int32 i = 0; i < p->u.custom.numExtents; i++) {
                sum += p->u.custom.extents[i].length;
            }
            if (sum != capacity) {
                Log(LIB "The total capacity of your disk is different than the source.\n");
                err = Inval();
            }
        } else if (capacityField == NULL || p->createType == DISKLIB_CREATETYPE_LEGACY_SPARSE) {
            Log(LIB "Create type %d has no clone path.\n", p->createType);
            err = DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
        } else if (!keepCapacity) {
            *capacityField = capacity;
        }
    }
    // The tracking request is taken out here and replaced by 1, no tracking, for the creation.
    // SetUpTracking acts on the saved value once the data is in place, so no tracker is attached
    // to the new handle during the copy.
    int32 tracking = p->changeTracking;
    Bool sourceTracks = source->changeTracker != NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        if (tracking > 3 || tracking < 0) {
            Log(LIB "Requested change tracking type %d is not supported\n", tracking);
            err = Inval();
        } else if (!DiskLibCreateTypeSupportsChangeTracking(p->createType) &&
                   (tracking == 2 || (tracking == 3 && sourceTracks))) {
            Log(LIB "Change tracking not supported for disk type %d\n", p->createType);
            err = Inval();
        } else if ((tracking == 0 || tracking == 3) && !sourceTracks) {
            // With no tracker on the source there is nothing to follow or copy, so both types come
            // down to no tracking. That is why type 3 passes the check above for such a source
            // even on a disk type without tracking.
            tracking = 1;
        }
        p->changeTracking = 1;
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        // Up to here nothing has been created on disk, so a refusal needs no cleanup.
        LogCloneFailure(err);
        return err;
    }
    // The new disk's own opens use its ring.
    DiskLinkOpenRingScope ring(p->encryption != NULL ? p->encryption->keyRing : NULL);
    // One progress object serves both passes: first the creation, then, after firstPass is
    // cleared, the copy.
    DiskLibProgressPhases phases = {TRUE, FALSE, 0, progressFn, progressData};
    if (full) {
        err =
            DiskLibCreateCloneTarget(p, NULL, encodingInHeader, encoding, PhasesProgress, &phases);
    } else {
        DiskChain *parent = NULL;
        // The parent is opened without I/O because only its descriptor is needed, for the content
        // ID and the file name. It can be closed as soon as the child has been linked to it.
        err = DiskChainOpen(sourceChain->top->parent->desc->fileName,
                            DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY, NULL, &parent);
        if (DISKLIB_IS_SUCCESS(err)) {
            err = DiskLibCreateCloneTarget(p, parent, encodingInHeader, encoding, PhasesProgress,
                                           &phases);
            DiskChainClose(parent);
        }
    }
    phases.firstPass = FALSE;
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogCloneFailure(err);
        return err;
    }
    uint32 openFlags = full ? 0 : DISKLIB_OPEN_PARENTS;
    if ((DiskLib_Tunables()->bufferedMigrate & 1) != 0) {
        openFlags |= DISKLIB_OPEN_BUFFERED;
    }
    DiskHandle dest = NULL;
    err = DiskLib_Open(p->fileName, openFlags, p->encryption, &dest);
    // This matters when keepCapacity left the size to the caller: a larger destination is
    // accepted, a smaller one could not hold the source.
    if (DISKLIB_IS_SUCCESS(err) && ChainOf(dest)->capacity < capacity) {
        Log(LIB "The destination disk isn't large enough: %llu < %llu\n",
            (unsigned long long)ChainOf(dest)->capacity, (unsigned long long)capacity);
        err = DiskLib_MakeError(DISKLIB_RAWTOOSMALL, 0);
    }
    // A new ring is applied only when the source's top link has a data key. A NULL ring, as the
    // public clones pass, leaves the descriptor's encryption as created.
    if (DISKLIB_IS_SUCCESS(err) && newRing != NULL && sourceChain->top->dataKey != NULL) {
        DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, newRing);
        err = DiskChainReencryptDescriptor(ChainOf(dest), params);
        DiskLib_EncryptionParamsFree(params);
    }
    if (DISKLIB_IS_SUCCESS(err) && full) {
        err = DiskLibCopyDDB(source, dest);
        if (DISKLIB_IS_SUCCESS(err)) {
            // Set after the database copy, so that it replaces whatever value the source had for
            // this key.
            err = DiskLib_DBSet(dest, "deletable", "true");
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // The type of either end decides: a full clone to or from a Zeldra disk goes through plain
        // reads and writes, while a child clone uses the chain's copy in all cases.
        Bool zeldra = DiskLibCreateTypeIsZeldra(p->createType) ||
                      DiskLibCreateTypeIsZeldra(sourceChain->top->desc->createType);
        err = zeldra && full ? SectorCopy(source, dest, capacity, &phases)
                             : ChainCopy(source, dest, &phases, full);
    }
    // The new disk shows the source's content: it takes its content ID.
    if (DISKLIB_IS_SUCCESS(err)) {
        // Done only after a successful copy, so that an incomplete disk never claims the source's
        // content.
        err = SetContentId(ChainOf(dest)->top, sourceChain->top->desc->cid);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SetUpTracking(source, dest, p->fileName, tracking);
    }
    if (dest != NULL) {
        DiskLibError closeErr = DiskLib_Close(dest);
        // The first error wins, but a failed close also fails the clone. Removal comes after it,
        // when the files are no longer held open through this handle.
        err = DISKLIB_IS_SUCCESS(err) ? closeErr : err;
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        LogCloneFailure(err);
        DiskLibRemoveDisk(p->fileName);
    }
    return err;
}

}  // namespace

// Copies only what the source's top link holds itself and gives the destination the passed content
// ID. The destination handle is closed on success and on failure alike, so the caller must not use
// it again; the source stays open.
DiskLibError DiskLibCloneCopyChains(DiskHandle source, DiskHandle dest,
                                    DiskLibProgressFunc progressFn, void *progressData, uint32 cid)
{
    DiskLibProgressPhases phases = {FALSE, FALSE, 0, progressFn, progressData};
    DiskLibError err = ChainCopy(source, dest, &phases, FALSE);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SetContentId(ChainOf(dest)->top, cid);
    }
    DiskLibError closeErr = DiskLib_Close(dest);
    return DISKLIB_IS_SUCCESS(err) ? closeErr : err;
}

namespace {

// The public clones keep the source's descriptor encoding.
DiskLibError CloneKeepingEncoding(DiskHandle source, DiskLibCreateParam *param,
                                  DiskLibProgressFunc progressFn, void *progressData, Bool full)
{
    // An invalid handle keeps these defaults and is left for the clone to refuse, since its
    // descriptor can't be read.
    Bool inHeader = FALSE;
    int32 encoding = -1;
    if (DiskLibHandleIsValid(source)) {
        DiskLibDescriptor *desc = ChainOf(source)->top->desc;
        inHeader = desc->encodingInHeader;
        encoding = desc->encoding;
    }
    return DiskLibCloneInt(source, param, progressFn, progressData, NULL, FALSE, full, inHeader,
                           encoding);
}

}  // namespace

// Full clone: the new disk has no parent and holds everything the whole source chain shows. Its
// capacity is taken from the source.
DiskLibError DiskLib_CloneEx(DiskHandle source, DiskLibCreateParam *param,
                             DiskLibProgressFunc progressFn, void *progressData)
{
    return CloneKeepingEncoding(source, param, progressFn, progressData, TRUE);
}

// Child clone: the new disk gets only the data of the source's top link and shares that link's
// parent. It fails for a source without a parent.
DiskLibError DiskLib_Clone(DiskHandle source, DiskLibCreateParam *param,
                           DiskLibProgressFunc progressFn, void *progressData)
{
    return CloneKeepingEncoding(source, param, progressFn, progressData, FALSE);
}

// The last argument has no effect; the encoding comes from the source's descriptor, as in
// DiskLib_CloneEx.
DiskLibError DiskLibCloneEncodedEx(DiskHandle source, DiskLibCreateParam *param,
                                   DiskLibProgressFunc progressFn, void *progressData, void *)
{
    return DiskLib_CloneEx(source, param, progressFn, progressData);
}

DiskLibError DiskLibCloneEncoded(DiskHandle source, DiskLibCreateParam *param,
                                 DiskLibProgressFunc progressFn, void *progressData, void *)
{
    return DiskLib_Clone(source, param, progressFn, progressData);
}

DiskLibError DiskLib_CopyData(DiskHandle source, DiskHandle dest,
                              const DiskLibCopyDescriptor *copies, int count, void *,
                              DiskLibProgressFunc progressFn, void *progressData)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err) || count <= 0) {
        // A count of zero or less succeeds without looking at the handles or the descriptors.
        return err;
    }
    if (!DiskLibHandleIsValid(source) || !DiskLibHandleIsValid(dest) || copies == NULL) {
        return Inval();
    }
    uint64 sourceSize = ChainOf(source)->capacity;
    uint64 destSize = ChainOf(dest)->capacity;
    // The start is compared first, so the subtraction can't wrap, and start + length is never
    // formed. With a size of 100, a start of 90 and a length of 20 fail because 20 exceeds the 10
    // left.
    auto inside = [](uint64 start, uint64 length, uint64 size) {
        return start <= size && length <= size - start;
    };
    auto within = [](uint64 sector, uint64 start, uint64 length) {
        return sector >= start && sector - start < length;
    };
    // All regions are checked for bounds and overlap before the first write, so a refused request
    // leaves the destination untouched. An error during the copy itself leaves the earlier pieces
    // written.
    for (int i = 0; i < count && DISKLIB_IS_SUCCESS(err); i++) {
        const DiskLibCopyDescriptor &c = copies[i];
        if (!inside(c.sourceStart, c.numSectors, sourceSize) ||
            !inside(c.destStart, c.numSectors, destSize)) {
            Log(LIB "CopyData: end of copied region beyond source or destination size.\n");
            err = Inval();
        }
    }
    for (int i = 0; i < count && DISKLIB_IS_SUCCESS(err); i++) {
        // Each pair is tested both ways round because only the two ends of one region are looked
        // up in the other. With 0-99 and 10-19, neither 0 nor 99 lies in the second, but 10 lies
        // in the first when the roles are swapped.
        for (int j = 0; j < count && DISKLIB_IS_SUCCESS(err); j++) {
            const DiskLibCopyDescriptor &a = copies[i];
            const DiskLibCopyDescriptor &b = copies[j];
            // Empty regions overlap nothing, and their length minus one would wrap.
            if (i == j || a.numSectors == 0 || b.numSectors == 0) {
                continue;
            }
            uint64 aLast = a.numSectors - 1;
            if (within(a.sourceStart, b.sourceStart, b.numSectors) ||
                within(a.sourceStart + aLast, b.sourceStart, b.numSectors) ||
                within(a.destStart, b.destStart, b.numSectors) ||
                within(a.destStart + aLast, b.destStart, b.numSectors)) {
                Log(LIB "CopyData: overlapping area in chunk descriptor.\n");
                err = Inval();
            }
        }
    }
    const uint64 piece = 128;
    void *buffer = NULL;
    if (posix_memalign(&buffer, 4096, piece * DISKLIB_SECTOR_SIZE) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    for (int i = 0; i < count && DISKLIB_IS_SUCCESS(err); i++) {
        const DiskLibCopyDescriptor &c = copies[i];
        // The part made of full pieces. For 300 sectors it is 256: two pieces of 128, then a tail
        // of 44.
        uint64 whole = c.numSectors / piece * piece;
        for (uint64 at = 0; at < c.numSectors && DISKLIB_IS_SUCCESS(err);) {
            uint64 n = at < whole ? piece : c.numSectors - at;
            err = DiskLib_Read(source, c.sourceStart + at, n, buffer, NULL, NULL);
            if (DISKLIB_IS_SUCCESS(err)) {
                err = DiskLib_Write(dest, c.destStart + at, n, buffer, NULL, NULL);
            }
            // The callback gets the bytes of the piece just copied, not a running sum, against the
            // size of this one region. The tail is copied without a report, so a region below 128
            // sectors makes no call at all.
            if (DISKLIB_IS_SUCCESS(err) && at < whole && progressFn != NULL &&
                !progressFn(progressData, piece * DISKLIB_SECTOR_SIZE,
                            c.numSectors * DISKLIB_SECTOR_SIZE)) {
                err = DiskLib_MakeError(DISKLIB_CANCELLED, 0);
            }
            at += n;
        }
    }
    free(buffer);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "DiskLib_CopyData failed with %s.\n", DiskLib_Err2String(err));
    }
    return err;
}

DiskLibError DiskLib_GetClonedSize(DiskHandle handle, int32 targetType, uint64 *size)
{
    if (!DiskLibHandleIsValid(handle) || size == NULL) {
        return Inval();
    }
    DiskChain *chain = ChainOf(handle);
    uint64 capacity = chain->capacity;
    int32 baseType = BottomLink(chain)->desc->createType;
    int32 chosen = targetType != 0 ? targetType : baseType;
    // Without grains at both ends the clone is counted at its full capacity. A target type of 0
    // stands for the type of the base link.
    if (!DiskLibCreateTypeIsSparse(baseType) ||
        (targetType != 0 && !DiskLibCreateTypeIsSparse(targetType)) ||
        DiskLibCreateTypeIsZeldra(chosen)) {
        *size = capacity * DISKLIB_SECTOR_SIZE;
        return DISKLIB_SUCCESS;
    }
    uint64 grain = DiskLibChainMinGrainSize(chain, 0, DiskChainNumLinks(chain));
    if (grain == 0) {
        grain = 128;
    }
    // Rounded up, so that a partial last grain gets a bit: 1000 sectors in grains of 128 need 8.
    uint64 chunks = (capacity + grain - 1) / grain;
    BitVector *bits = BitVector_Alloc(chunks);
    if (bits == NULL) {
        return Inval();
    }
    uint64 overhead = 0;
    // One map covers all links, so a grain allocated in several of them is counted once, as a
    // flattened clone would store it.
    DiskLibError err =
        DiskChainGetMaxRange(chain, 0, DiskChainNumLinks(chain), grain, bits, &overhead);
    if (DISKLIB_IS_SUCCESS(err)) {
        // Counts the set bits by resuming one past each hit. Three set grains of 128 give 384
        // sectors, to which the overhead and the safety margin are added before the conversion to
        // bytes. On an error the caller's size is left unwritten.
        uint64 set = 0;
        for (uint32 at = 0, i = 0; BitVector_NextBit(bits, at, TRUE, &i); at = i + 1) {
            set++;
        }
        *size = (grain * set + overhead + DiskLib_Tunables()->createSpaceSafetyMargin) *
                DISKLIB_SECTOR_SIZE;
    }
    BitVector_Free(bits);
    return err;
}
