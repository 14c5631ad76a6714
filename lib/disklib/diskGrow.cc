// Growing base disks: growable extents get longer or get new siblings in place; a monolithic
// sparse disk is rebuilt as a larger copy that then takes its place. The disk keeps its
// identity, database, geometry rule and change tracking.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "chain.h"
#include "changeTracker.h"
#include "createParam.h"
#include "diskClone.h"
#include "descriptorStorage.h"
#include "diskReplace.h"
#include "encryption.h"
#include "file.h"
#include "log.h"
#include "strutil.h"
#include "utilMem.h"

#define LIB "DISKLIB-LIB   : "

namespace {

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

// What the grow keeps of the disk across the size change.
struct SavedState {
    // Database keys with their values as they stood before the grow, the old geometry entries
    // among them.
    std::vector<std::pair<std::string, std::string>> entries;
    // Empty means the descriptor named no tracking file, and Restore then leaves that field alone.
    std::string trackPath;
    uint32 cid = 0;
    uint32 parentCid = 0;
    std::string parentHint;
    // Keeps a missing hint apart from an empty one: parentHint is "" in both cases, and only this
    // flag tells Restore whether to put back NULL or a string.
    Bool hasHint = FALSE;
    int32 createType = 0;
};

// Copies values out of the handle and of info and changes neither. Prepare calls it once the
// parent, adapter and create type checks have passed, but before the capacity check, so saved may
// be filled even when the grow is then refused.
void SaveState(DiskHandle handle, const DiskLibLinkInfo *info, SavedState *saved)
{
    DiskLink *top = ChainOf(handle)->top;
    // The caller owns both the array, which ends with a NULL entry, and each key in it; hence a
    // free per key in the loop and one for the array after it.
    char **keys = DiskLinkDBGetKeys(top);
    for (char **k = keys; k != NULL && *k != NULL; k++) {
        char *value = NULL;
        // A key whose read fails or gives no value is left out of entries, so Restore has nothing
        // to write for it. The free below is harmless then, since value starts as NULL.
        if (DISKLIB_IS_SUCCESS(DiskLib_DBGet(handle, *k, &value)) && value != NULL) {
            saved->entries.emplace_back(*k, value);
        }
        free(value);
        free(*k);
    }
    free(keys);
    if (top->desc->changeTrackPath != NULL) {
        saved->trackPath = top->desc->changeTrackPath;
    }
    saved->cid = info->cid;
    saved->parentCid = info->parentCid;
    saved->hasHint = info->parentFileNameHint != NULL;
    // A std::string must not be assigned from a NULL char pointer, so a missing hint is stored as
    // "".
    saved->parentHint = saved->hasHint ? info->parentFileNameHint : "";
    saved->createType = info->createType;
}

// Takes a count of sectors and converts it to bytes for the readable form. That form may come back
// as NULL, which is logged as an empty string.
void LogSize(const char *path, const char *what, uint64 sectors)
{
    char *human = StrUtil_FormatSizeInBytesUnlocalized(sectors * DISKLIB_SECTOR_SIZE);
    Log(LIB "Growing disk '%s' : %s = %llu sectors - %s\n", path, what, (unsigned long long)sectors,
        human != NULL ? human : "");
    free(human);
}

// The rebuild of a monolithic sparse disk into a larger copy beside it, which then replaces it
// in one rename.
DiskLibError GrowMonoSparse(DiskHandle *handle, const char *path, KeySafeUserRing *ring,
                            uint64 capacity, int32 adapterType, DiskLibProgressFunc progressFn,
                            void *progressData)
{
    // The extension is appended to the full path, so the copy lands in the same directory as the
    // disk and the final rename does not have to cross file systems.
    std::string temp = std::string(path) + DiskLib_Tunables()->tmpShrinkDefragExtension;
    // A leftover copy is never the only one: the disk itself is replaced in one rename.
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
        Log(LIB "Failed to unlink '%s': %s\n", temp.c_str(), strerror(errno));
    }
    DiskChain *chain = ChainOf(*handle);
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = DiskLinkGetInfo(chain->top, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "%s Failed to get lib info : %s (%d).\n", "DiskLibGrowMonoSparse",
            DiskLib_Err2String(err), err);
        return err;
    }
    uint64 freeBytes = File_GetFreeSpace(temp.c_str(), FALSE);
    // The estimate starts from what the disk has allocated now, not from the new capacity: the
    // copy is sparse too, so the added range takes no data space until it is written.
    uint64 need = info->allocated + DiskLib_Tunables()->createSpaceSafetyMargin * DISKLIB_SECTOR_SIZE;
    // All bits set is the error value of the free space call. It has to be tested before the
    // comparison below, where it would pass as an enormous amount of free space.
    if (freeBytes == ~0ULL) {
        Log(LIB "%s: free space check failed on %s.\n", "DiskLibGrowMonoSparse", temp.c_str());
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    } else if (freeBytes < need) {
        err = DiskLib_MakeError(DISKLIB_NOSPACE, 0);
    } else if (chain->top->dataKey != NULL && ring == NULL) {
        err = DiskLib_MakeError(DISKLIB_NEEDKEY, 0);
    }
    DiskLibCreateParam param = {};
    param.adapterType = adapterType;
    param.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    param.hintFile = (char *)path;
    // Borrowed pointers: temp and path have to stay alive until the clone returns.
    param.fileName = (char *)temp.c_str();
    param.changeTracking = 1;
    param.u.sparse.capacity = capacity;
    // Grain size and compression are taken from the first extent so the copy is laid out like its
    // source; 128 sectors is the fallback when there are no extents. These values must be read
    // before info is freed just below.
    param.u.sparse.grainSize = info->numExtents > 0 ? (uint64)info->extents[0]->grainSize : 128;
    param.u.sparse.compression = info->numExtents > 0 ? info->extents[0]->compression : 0;
    DiskLinkFreeInfo(info);
    if (DISKLIB_IS_SUCCESS(err) && chain->top->dataKey != NULL) {
        param.encryption = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(param.encryption, ring);
        param.encryption->keyList = DiskLibKeyListCreate();
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // The descriptor encoding of the source is handed on, so that the copy is written with the
        // same one.
        DiskLibDescriptor *desc = chain->top->desc;
        err = DiskLibCloneInt(*handle, &param, progressFn, progressData, ring, TRUE, TRUE,
                              desc->encodingInHeader, desc->encoding);
    }
    // The key list was attached by hand above, so it is freed by hand and the field cleared before
    // the parameters that held it are freed.
    if (param.encryption != NULL) {
        DiskLibKeyListFree(param.encryption->keyList);
        param.encryption->keyList = NULL;
        DiskLib_EncryptionParamsFree(param.encryption);
    }
    // The source has to stay open for the clone and be closed before its file is replaced.
    // Clearing the handle tells DiskLib_Grow that there is nothing left for it to close.
    DiskLib_Close(*handle);
    *handle = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibReplaceDisk(temp.c_str(), path);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("Failed to rename temporary disk: %s (%d).\n", DiskLib_Err2String(err), err);
        }
    }
    return err;
}

// The new extents (or the enlarged one) of an in-place grow.
DiskLibError InPlaceExtents(DiskLink *top, const DiskLibLinkInfo *info, const char *path,
                            uint64 oldCapacity, uint64 newCapacity,
                            std::vector<DiskLibExtentCreateParam> *extents,
                            std::vector<std::string> *names, Bool *replace)
{
    DiskLibTunables *t = DiskLib_Tunables();
    *replace = FALSE;
    switch (info->createType) {
        case DISKLIB_CREATETYPE_MONOLITHIC_FLAT: {
            // A monolithic flat disk has exactly one extent by definition, and the code below
            // relies on extents[0] being the whole disk.
            if (info->numExtents != 1) {
                return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
            }
            // The flat file grows on demand: what it held stays, the new end reads as zeros.
            DiskLibExtentCreateParam x = {};
            // The existing file name is reused, create stays zero from the initialiser, and length
            // is the full new capacity rather than the added part. Together with *replace = TRUE
            // this describes the old extent enlarged, not a sibling.
            names->push_back(info->extents[0]->fileName);
            x.perm = 2;
            x.length = newCapacity;
            x.type = DISKLIB_EXTENT_FLAT;
            x.u.flat.allocate = DISKLIB_ALLOC_ON_DEMAND;
            extents->push_back(x);
            *replace = TRUE;
            break;
        }
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_FLAT: {
            Bool sparse = info->createType == DISKLIB_CREATETYPE_2GBMAX_SPARSE;
            uint64 piece = sparse ? t->twoGBSparseExtentSize : t->twoGBFlatExtentSize;
            int index = info->numExtents;
            // Only the added range is cut up; existing extents keep their length, even a short
            // last one. With a piece of 4, growing from 10 to 19 gives new extents of 4, 4 and 1
            // sectors, starting at 10, 14 and 18. Numbering goes on from the present extent count.
            for (uint64 at = oldCapacity; at < newCapacity; at += piece, index++) {
                char *name = sparse ? DiskLibSparseExtentFileName(path, index)
                                    : DiskLibFlatExtentFileName(path, index);
                // A file by that name (left by a grow killed before its descriptor switch, or
                // anyone's) is passed over, never written over.
                while (File_Exists(name)) {
                    Log(LIB "'%s' already exists; the new extent takes the next name.\n", name);
                    free(name);
                    // The skipped number is used up for good: the loop's own step counts on from
                    // here, so two new extents never get the same name.
                    index++;
                    name = sparse ? DiskLibSparseExtentFileName(path, index)
                                  : DiskLibFlatExtentFileName(path, index);
                }
                names->push_back(name);
                free(name);
                DiskLibExtentCreateParam x = {};
                x.perm = 2;
                // The last piece is cut to what is left, so the lengths add up to exactly
                // newCapacity - oldCapacity.
                x.length = std::min(piece, newCapacity - at);
                x.create = TRUE;
                if (sparse) {
                    x.type = DISKLIB_EXTENT_SPARSE;
                    // New siblings take grain size and compression from the first extent, so the
                    // whole disk keeps one layout.
                    x.u.sparse.grainSize = (uint64)info->extents[0]->grainSize;
                    x.u.sparse.compression = info->extents[0]->compression;
                    x.u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
                } else {
                    x.type = DISKLIB_EXTENT_FLAT;
                    x.u.flat.allocate = DISKLIB_ALLOC_ZERO;
                }
                extents->push_back(x);
            }
            break;
        }
        default:
            return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
    }
    // The pointers are set only now that names is complete. Taken inside the loop, they could
    // dangle as soon as a later push_back moved the strings to new storage.
    for (size_t i = 0; i < extents->size(); i++) {
        (*extents)[i].backingFile = (char *)(*names)[i].c_str();
        (*extents)[i].hintFile = (char *)path;
    }
    (void)top;
    return DISKLIB_SUCCESS;
}

// Plans the extents, checks that they fit, grows the link, then resizes the change tracker, each
// step only if the one before succeeded. The handle stays open and remains the caller's to close.
DiskLibError GrowInPlace(DiskHandle handle, const DiskLibLinkInfo *info, const char *path,
                         KeySafeUserRing *ring, uint64 newCapacity, int32 adapterType,
                         DiskLibProgressFunc progressFn, void *progressData)
{
    DiskChain *chain = ChainOf(handle);
    std::vector<DiskLibExtentCreateParam> extents;
    std::vector<std::string> names;
    names.reserve(64);
    Bool replace = FALSE;
    DiskLibError err = InPlaceExtents(chain->top, info, path, chain->capacity, newCapacity,
                                      &extents, &names, &replace);
    if (DISKLIB_IS_SUCCESS(err)) {
        // This parameter block serves the space check alone: it wraps the planned extents as a
        // custom disk, a form that takes an explicit extent list. It does not alter the disk's own
        // create type.
        DiskLibCreateParam custom = {};
        custom.createType = DISKLIB_CREATETYPE_CUSTOM;
        custom.fileName = (char *)path;
        custom.u.custom.numExtents = (int32)extents.size();
        custom.u.custom.extents = extents.data();
        DiskLibSpaceNeeded *space = NULL;
        Bool fits = TRUE;
        err = DiskLinkCheckCreateSpace(&custom, &space, &fits);
        DiskLibSpaceNeededFree(space);
        // Lack of space is reported through fits, not through err, so it has to be turned into an
        // error here, before any extent is changed.
        if (DISKLIB_IS_SUCCESS(err) && !fits) {
            err = DiskLib_MakeError(DISKLIB_NOSPACE, 0);
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLinkGrow(chain->top, ring, extents.data(), (int32)extents.size(), adapterType,
                           replace, progressFn, progressData);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Unable to grow disk '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
        }
    }
    // Comes after the grow, so that the tracker never covers more than the disk holds. A failed
    // resize is only logged: the disk already has its new size, and err stays success.
    if (DISKLIB_IS_SUCCESS(err) && handle->changeTracker != NULL) {
        uint32 code = ChangeTracker_Resize(handle->changeTracker, newCapacity);
        if (code != 0) {
            Log(LIB ":Warning: Could not resize the change tracking info: %s.\n",
                ChangeTracker_Err2String(code));
        }
    }
    return err;
}

// Geometry entries of the grown disk: heads and sectors kept unless asked to derive anew.
DiskLibError WriteGeometry(DiskLink *top, const SavedState &saved, uint64 capacity,
                           int32 adapterType, Bool recompute)
{
    int heads = 0, sectors = 0;
    for (const auto &entry : saved.entries) {
        if (entry.first == "geometry.heads") {
            heads = atoi(entry.second.c_str());
        } else if (entry.first == "geometry.sectors") {
            sectors = atoi(entry.second.c_str());
        }
    }
    DiskGeometry geo = {};
    // A missing or unparsable entry leaves 0, as atoi gives 0 for text without a number, and so
    // falls back to a derived geometry. This also keeps zero out of the divisions below.
    if (recompute || heads <= 0 || sectors <= 0) {
        if (!DiskGeo_FromCapacity(adapterType, capacity, FALSE, &geo)) {
            Log(LIB "Invalid disk size of %llu sectors specified\n", (unsigned long long)capacity);
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
    } else {
        geo.heads = (uint32)heads;
        geo.sectors = (uint32)sectors;
        // Both divisions round down, so sectors beyond the last whole cylinder are not described
        // by the geometry. With 255 heads and 63 sectors, a capacity of 20971520 gives 1305
        // cylinders. The count is capped at the largest signed 32-bit value.
        uint64 cylinders = capacity / geo.heads / geo.sectors;
        geo.cylinders = cylinders > 2147483647u ? 2147483647u : (uint32)cylinders;
    }
    std::string values[][2] = {{"geometry.cylinders", std::to_string(geo.cylinders)},
                               {"geometry.heads", std::to_string(geo.heads)},
                               {"geometry.sectors", std::to_string(geo.sectors)}};
    DiskLibError err = DISKLIB_SUCCESS;
    for (auto &v : values) {
        // After the first failure the remaining entries are not written, and that first error is
        // the one returned.
        if (DISKLIB_IS_SUCCESS(err)) {
            err = DiskLinkDBSet(top, v[0].c_str(), v[1].c_str());
        }
    }
    return err;
}

// After the size change: the identity, the database, the geometry and the tracking file. The
// link is written directly: the handle took the rewritten descriptor's parent ID at open.
DiskLibError Restore(const char *path, const SavedState &saved, uint64 capacity,
                     int32 adapterType, Bool recompute)
{
    DiskHandle handle = NULL;
    // Opens the disk afresh, so it works on the descriptor left by the grow, for the in-place and
    // the rebuilt case alike. The first handle must be closed by then, as this open asks for the
    // lock again.
    DiskLibError err = DiskLib_Open(path, DISKLIB_OPEN_LOCK | DISKLIB_OPEN_NO_IO, NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Unable to open disk '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
        return err;
    }
    DiskLink *top = ChainOf(handle)->top;
    err = DiskLibEditLinkInfo(top, [&saved](DiskLibLinkInfo *info) {
        info->cid = saved.cid;
        info->parentCid = saved.parentCid;
        info->createType = saved.createType;
        // The hint string belongs to info: the old one is freed and replaced by a heap copy, never
        // by a pointer into saved.
        free(info->parentFileNameHint);
        info->parentFileNameHint = saved.hasHint ? Util_SafeStrdup(saved.parentHint.c_str()) : NULL;
        return (DiskLibError)DISKLIB_SUCCESS;
    });
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Unable to set info '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        for (const auto &entry : saved.entries) {
            // One failed entry does not stop the loop, so as many entries as possible are
            // restored; err ends up holding the last failure and blocks the steps after it.
            DiskLibError setErr = DiskLinkDBSet(top, entry.first.c_str(), entry.second.c_str());
            if (!DISKLIB_IS_SUCCESS(setErr)) {
                Log(LIB "Failed to set DDB %s (%d).\n", DiskLib_Err2String(setErr), setErr);
                err = setErr;
            }
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = WriteGeometry(top, saved, capacity, adapterType, recompute);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Unable to set geometry '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
        }
    }
    if (DISKLIB_IS_SUCCESS(err) && !saved.trackPath.empty()) {
        DiskLibDescriptor *desc = top->desc;
        free(desc->changeTrackPath);
        desc->changeTrackPath = Util_SafeStrdup(saved.trackPath.c_str());
        // The field is changed directly in the descriptor, so it has to be marked dirty before the
        // write that puts the path on disk.
        desc->dirty = TRUE;
        err = DescriptorWrite(desc, top->extents);
    }
    DiskLibError closeErr = DiskLib_Close(handle);
    // The first error wins; a failed close is reported only when all else succeeded.
    return DISKLIB_IS_SUCCESS(err) ? closeErr : err;
}

// The checks and the saved state before the size change.
DiskLibError Prepare(DiskHandle handle, const char *path, uint64 *newCapacity, int32 *adapterType,
                     SavedState *saved, DiskLibLinkInfo **infoOut)
{
    DiskChain *chain = ChainOf(handle);
    DiskLibLinkInfo *info = NULL;
    DiskLibError err = DiskLinkGetInfo(chain->top, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Unable to get information for '%s' : %s (%d).\n", path, DiskLib_Err2String(err),
            err);
        return err;
    }
    *infoOut = info;
    // All bits set marks a disk without a parent. Any other value means the disk depends on one,
    // and such a disk is refused.
    if (info->parentCid != 0xFFFFFFFFu) {
        Log(LIB "Cannot grow child disk.\n");
        return DiskLib_MakeError(DISKLIB_PARTIALCHAIN, 0);
    }
    char *adapter = NULL;
    // The result is not looked at: a missing entry leaves adapter NULL, which becomes type 0 and
    // is turned down by the range check below.
    DiskLib_DBGet(handle, "adapterType", &adapter);
    *adapterType = adapter != NULL ? DiskLibAdapterTypeFromName(adapter) : 0;
    free(adapter);
    if (*adapterType < 1 || *adapterType > 4) {
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
        Log(LIB "Unable to get adaptertype for '%s' : %s (%d)\n", path, DiskLib_Err2String(err),
            err);
        return err;
    }
    char *typeName = DiskLib_CreateTypeName(info->createType);
    if (!DiskLibCreateTypeIsGrowable(info->createType)) {
        Log(LIB "Grow operation not implemented for createType = %s\n",
            typeName != NULL ? typeName : "");
        free(typeName);
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    SaveState(handle, info, saved);
    Log(LIB "Growing disk '%s' : createType = %s\n", path, typeName != NULL ? typeName : "");
    free(typeName);
    LogSize(path, "capacity", chain->capacity);
    LogSize(path, "new capacity", *newCapacity);
    // An equal size is refused as well as a smaller one. The test uses the size as asked for; the
    // rounding below can only raise it, so the result still exceeds the old capacity.
    if (*newCapacity <= chain->capacity) {
        Log(LIB "capacity needs to be bigger than : %llu (%llu)\n.\n",
            (unsigned long long)chain->capacity, (unsigned long long)*newCapacity);
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // Sparse extents are made of whole grains, so the capacity is rounded up to a multiple of the
    // grain size. With a grain of 128, a request for 1000 sectors becomes (1000 + 127) / 128 = 8
    // grains, or 1024 sectors.
    if (DiskLibCreateTypeIsSparse(info->createType) && info->numExtents > 0 &&
        info->extents[0]->grainSize > 0) {
        uint64 grain = (uint64)info->extents[0]->grainSize;
        *newCapacity = (*newCapacity + grain - 1) / grain * grain;
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

// Works in two phases: the size change under a first open, then Restore under a second one.
// Restore runs only if the size change succeeded, so an error from Restore means that the disk may
// already have its new size.
DiskLibError DiskLib_Grow(const char *path, KeySafeUserRing *ring, uint64 newCapacity,
                          Bool recomputeGeometry, DiskLibProgressFunc progressFn,
                          void *progressData)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (path == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // Lives until the function returns and so spans both the open below and the one in Restore,
    // neither of which is handed the ring itself.
    DiskLinkOpenRingScope scope(ring);
    DiskHandle handle = NULL;
    err = DiskLib_Open(path, DISKLIB_OPEN_LOCK | DISKLIB_OPEN_BUFFERED, NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Unable to open disk '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
        Log(LIB "Failed to grow disk '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
        return err;
    }
    SavedState saved;
    DiskLibLinkInfo *info = NULL;
    int32 adapterType = 0;
    err = Prepare(handle, path, &newCapacity, &adapterType, &saved, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        // The only type that is rebuilt as a copy. It gets the address of the handle because it
        // closes the disk itself; the in-place way leaves the handle open.
        if (info->createType == DISKLIB_CREATETYPE_MONOLITHIC_SPARSE) {
            err = GrowMonoSparse(&handle, path, ring, newCapacity, adapterType, progressFn,
                                 progressData);
        } else {
            err = GrowInPlace(handle, info, path, ring, newCapacity, adapterType, progressFn,
                              progressData);
        }
    }
    if (info != NULL) {
        DiskLinkFreeInfo(info);
    }
    // Still open after an in-place grow or a failed check, already NULL after a rebuild. It has to
    // be closed before Restore opens the same path with the lock.
    if (handle != NULL) {
        DiskLib_Close(handle);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = Restore(path, saved, newCapacity, adapterType, recomputeGeometry);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to grow disk '%s' : %s (%d).\n", path, DiskLib_Err2String(err), err);
    }
    return err;
}
