// Converting a disk into another create type or encryption through a complete copy beside it
// ("-converttmp"), which a separate commit puts in the disk's place or an abort removes; the
// re-encryption and legacy upgrades built on it.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "chain.h"
#include "createParam.h"
#include "diskClone.h"
#include "diskReplace.h"
#include "encryption.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "str.h"
#include "utilMem.h"

// Builds the new form under a temporary name, so the disk itself stays in place until the copy is
// complete. DiskLibConvertInt clears leftovers, then copies by a plain clone or, for a disk with a
// parent, through ConvertChild, and returns a state with both paths and clones of both key rings.
// That state must go to exactly one of commit or abort, which consume it. Re-encryption picks a
// target type to suit the disk and stops after the copy, while migration runs copy and commit in
// one call. Failures carry a reason text that serves only the log.
#define MIGRATE "DISKLIB-MIGRATE   : "

namespace {

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

DiskLibError ReadAdapterType(DiskHandle handle, int32 *adapterType)
{
    char *name = NULL;
    // The stored value is a name that is mapped to a number, where 0 stands for no usable type;
    // that becomes an error even though the lookup itself succeeded.
    DiskLibError err = DiskLib_DBGet(handle, "adapterType", &name);
    *adapterType = name != NULL ? DiskLibAdapterTypeFromName(name) : 0;
    free(name);
    if (DISKLIB_IS_SUCCESS(err) && *adapterType == 0) {
        err = DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return err;
}

// Opens path with the flags and reads its adapter type.
DiskLibError AdapterTypeOf(const char *path, int32 *adapterType, const char **reason)
{
    DiskHandle handle = NULL;
    // Opened read-only and without I/O, as only the disk's database is wanted; the handle is
    // closed again before the conversion opens the disk with a lock.
    DiskLibError err = DiskLib_Open(path,
                                    DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY,
                                    NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't open file and parents";
        return err;
    }
    err = ReadAdapterType(handle, adapterType);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't read adapter type";
    }
    DiskLibError closeErr = DiskLib_Close(handle);
    if (DISKLIB_IS_SUCCESS(err) && !DISKLIB_IS_SUCCESS(closeErr)) {
        *reason = "Couldn't close disk";
        err = closeErr;
    }
    return err;
}

// A leftover temporary disk goes only when the disk it was made from opens and none of its
// files belong to that disk.
DiskLibError ClearLeftover(const std::string &temp, const char *path, const char *what)
{
    // A commit stopped after its switch leaves the disk on the temporary disk's extent names.
    DiskLibError err = DiskLibFollowNames(temp.c_str(), path);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(MIGRATE "Convert: '%s' keeps the extent names of '%s': %s (%d).\n", path,
            temp.c_str(), DiskLib_Err2String(err), err);
    }
    if (!DiskLibLeftoverExists(temp.c_str(), path)) {
        return DISKLIB_SUCCESS;
    }
    Log(MIGRATE "Convert: temporary %s disk '%s' already exists. Removing.\n", what, temp.c_str());
    return DiskLibRemoveLeftover(temp.c_str(), path);
}

// A NULL ring gives NULL without an error, since a disk may have no ring. The error is written
// only on failure, so the caller must come in with it set to success.
KeySafeUserRing *CloneRing(KeySafeUserRing *ring, DiskLibError *err)
{
    KeySafeUserRing *copy = NULL;
    if (ring != NULL) {
        KeySafeError kerr = KeySafeUserRing_Clone(ring, &copy);
        if (kerr != KEYSAFE_SUCCESS) {
            *err = DiskLib_MakeError(DISKLIB_KEYSAFE, (uint32)kerr);
        }
    }
    return copy;
}

// Accepts a state that is only partly filled, because DiskLibConvertInt calls it on failure paths
// before the paths are set and perhaps before the rings are.
void FreeState(DiskLibConvertState *state)
{
    if (state == NULL) {
        return;
    }
    if (state->newRing != NULL) {
        KeySafeUserRing_Destroy(state->newRing);
    }
    if (state->oldRing != NULL) {
        KeySafeUserRing_Destroy(state->oldRing);
    }
    free(state->srcPath);
    free(state->tmpPath);
    free(state);
}

// A child keeps its parent: the copy becomes a child of an empty temporary parent that
// carries the old child's parent content ID, so that it reads nothing but its own data.
struct ChildConversion {
    // oldDisk has no default and must be set first. parent is non-NULL only while it has to be
    // closed separately, and parentMade says that files at parentPath have to be removed.
    DiskHandle oldDisk;
    DiskHandle parent = NULL;
    std::string parentPath;
    Bool parentMade = FALSE;
};

DiskLibError MakeTemporaryParent(ChildConversion *c, int32 adapterType, const char *path,
                                 const char **reason)
{
    DiskChain *oldChain = ChainOf(c->oldDisk);
    DiskLibCreateParam param = {};
    param.adapterType = adapterType;
    param.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
    param.hintFile = (char *)path;
    param.fileName = (char *)c->parentPath.c_str();
    // The parent gets the old chain's capacity so that the two fit together; being sparse and
    // opened only for reading, it takes little space.
    param.u.sparse.capacity = oldChain->capacity;
    param.u.sparse.grainSize = 128;
    DiskLibError err = DiskLibCreateCloneTarget(&param, NULL, FALSE, -1, NULL, NULL);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Creation of parent failed";
        return err;
    }
    // Set as soon as the files exist, so that a failure in the steps below still gets them
    // removed.
    c->parentMade = TRUE;
    uint32 parentCid = oldChain->top->desc->parentCid;
    // The content ID is what ties a child to its parent. With the old parent's ID in place, both
    // the old disk and the new child can take this empty disk as theirs.
    err = DiskLibEditDiskInfo(param.fileName, [&](DiskLibLinkInfo *info) {
        info->cid = parentCid;
        return (DiskLibError)DISKLIB_SUCCESS;
    });
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't set info for Parent";
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_Open(param.fileName, DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_BUFFERED, NULL,
                           &c->parent);
        if (!DISKLIB_IS_SUCCESS(err)) {
            *reason = "Couldn't open parent";
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(MIGRATE "Create Parent failed %s (%d) %s.\n", c->parentPath.c_str(), err, *reason);
        *reason = "Couldn't create parent";
    }
    return err;
}

DiskLibError ConvertChild(ChildConversion *c, DiskLibCreateParam *param, int32 adapterType,
                          const char *path, DiskLibProgressFunc progressFn, void *progressData,
                          const char **reason)
{
    DiskChain *oldChain = ChainOf(c->oldDisk);
    // Both values are copied out now: the content ID is given to the finished copy, and the hint
    // is written back at the very end.
    uint32 oldCid = oldChain->top->desc->cid;
    std::string oldHint = oldChain->top->desc->parentFileNameHint != NULL
                              ? oldChain->top->desc->parentFileNameHint
                              : "";
    DiskLibError err = MakeTemporaryParent(c, adapterType, path, reason);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // A child has to match its chain, so a capacity the caller gave is overridden. Types without a
    // capacity field return NULL and are left as they are.
    uint64 *capacity = DiskLibCreateParamCapacity(param);
    if (capacity != NULL) {
        *capacity = oldChain->capacity;
    }
    // Types 1 to 4 are accepted as given; a 0 from a zeroed parameter, for example, is replaced by
    // the old disk's type.
    if (param->adapterType < 1 || param->adapterType > 4) {
        param->adapterType = adapterType;
    }
    // The new child is created while c->parent is still a chain of its own, so this comes before
    // the attach.
    err = DiskLibCreateCloneTarget(param, ChainOf(c->parent), oldChain->top->desc->encodingInHeader,
                                   oldChain->top->desc->encoding, NULL, NULL);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't create child";
        return err;
    }
    // The old disk was opened without DISKLIB_OPEN_PARENTS, so its chain lacks a parent until this
    // call puts the empty one there. Closing the old disk then closes the parent too, which is why
    // c->parent is cleared afterwards.
    err = DiskLib_Attach(c->parent, c->oldDisk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't attach";
        return err;
    }
    c->parent = NULL;  // now part of the old disk's chain
    uint32 flags = DISKLIB_OPEN_PARENTS;
    // Bit 0 of the setting buffers the disk being written, and bit 1, tested in DiskLibConvertInt,
    // the one being read: 3 buffers both.
    if ((DiskLib_Tunables()->bufferedMigrate & 1) != 0) {
        flags |= DISKLIB_OPEN_BUFFERED;
    }
    DiskHandle newDisk = NULL;
    err = DiskLib_Open(param->fileName, flags, param->encryption, &newDisk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't open the new chain";
        return err;
    }
    err = DiskLibCopyDDB(c->oldDisk, newDisk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't DBSet";
        // newDisk is closed by hand only on this path; DiskLibCloneCopyChains below closes it
        // itself, so the failure path after that call must not.
        DiskLib_Close(newDisk);
        return err;
    }
    err = DiskLibCloneCopyChains(c->oldDisk, newDisk, progressFn, progressData, oldCid);
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Clone failed";
        return err;
    }
    // The new disk names the temporary parent, which is about to be removed. Now that newDisk is
    // closed, its file name hint is replaced by the old disk's; the parent content ID already
    // matches, as the temporary parent carried it.
    err = DiskLibEditDiskInfo(param->fileName, [&](DiskLibLinkInfo *info) {
        free(info->parentFileNameHint);
        info->parentFileNameHint = oldHint.empty() ? NULL : Util_SafeStrdup(oldHint.c_str());
        return (DiskLibError)DISKLIB_SUCCESS;
    });
    if (!DISKLIB_IS_SUCCESS(err)) {
        *reason = "Couldn't get info on new DiskLibHandleInt";
    }
    return err;
}

// The copy of the caller's parameters that names the temporary disk, and its extent names.
struct TargetParam {
    // param points into extents, names and the temporary path string, so the struct must stay in
    // place and the path alive until the clone is done.
    DiskLibCreateParam param;
    std::vector<DiskLibExtentCreateParam> extents;
    std::vector<std::string> names;
};

void PrepareTarget(const DiskLibCreateParam *given, const std::string &temp, TargetParam *t)
{
    t->param = *given;
    t->param.fileName = (char *)temp.c_str();
    // Custom types list their extents by file name. Without new names here, the copy would be
    // given the extent files the caller named.
    if (given->createType == DISKLIB_CREATETYPE_CUSTOM) {
        int32 n = given->u.custom.numExtents;
        t->extents.assign(given->u.custom.extents, given->u.custom.extents + n);
        for (int32 i = 0; i < n; i++) {
            char *name = DiskLibExtentFileName(temp.c_str(), i, "c");
            t->names.push_back(name);
            free(name);
        }
        // The pointers are taken in a second pass: a push_back that grows the vector may move the
        // strings, and the characters of a short one move with it.
        for (int32 i = 0; i < n; i++) {
            t->extents[i].backingFile = (char *)t->names[i].c_str();
        }
        t->param.u.custom.extents = t->extents.data();
    }
}

}  // namespace

DiskLibError DiskLibConvertInt(const char *path, KeySafeUserRing *oldRing,
                               const DiskLibCreateParam *target, DiskLibProgressFunc progressFn,
                               void *progressData, DiskLibConvertState **out)
{
    if (out != NULL) {
        *out = NULL;
    }
    if (path == NULL || target == NULL || out == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    const char *reason = "";
    // The opens of the source pass NULL for encryption, so its keys come from this scope, which
    // lasts until the function returns.
    DiskLinkOpenRingScope ring(oldRing);
    DiskLibConvertState *state = (DiskLibConvertState *)Util_SafeCalloc(1, sizeof *state);
    std::string temp = std::string(path) + "-converttmp";
    std::string parentTemp = std::string(path) + "-parenttmp";
    // Both temporary names are freed before anything is created. If a leftover has to stay, the
    // conversion stops, since the copy would need its name.
    DiskLibError err = ClearLeftover(temp, path, "target");
    if (DISKLIB_IS_SUCCESS(err)) {
        err = ClearLeftover(parentTemp, path, "parent");
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        reason = "A temporary disk of an earlier attempt is kept";
        Log(MIGRATE "\"%s\" : failed to convert (%d) %s.\n", path, err, reason);
        FreeState(state);
        return err;
    }
    TargetParam t;
    PrepareTarget(target, temp, &t);
    int32 adapterType = 0;
    err = AdapterTypeOf(path, &adapterType, &reason);
    ChildConversion child;
    child.oldDisk = NULL;
    child.parentPath = parentTemp;
    Bool targetMade = FALSE;
    if (DISKLIB_IS_SUCCESS(err)) {
        uint32 flags = DISKLIB_OPEN_LOCK;
        if ((DiskLib_Tunables()->bufferedMigrate & 2) != 0) {
            flags |= DISKLIB_OPEN_BUFFERED;
        }
        err = DiskLib_Open(path, flags, NULL, &child.oldDisk);
        if (!DISKLIB_IS_SUCCESS(err)) {
            reason = "Couldn't open file";
        }
    }
    DiskLibLinkInfo *info = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLinkGetInfo(ChainOf(child.oldDisk)->top, &info);
        if (!DISKLIB_IS_SUCCESS(err)) {
            reason = "Couldn't get Info";
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        uint64 freeBytes = File_GetFreeSpace(temp.c_str(), FALSE);
        // info describes the top link only, which is also all that ConvertChild copies; a disk
        // without a parent has no other link.
        uint64 need = info->allocated +
                      DiskLib_Tunables()->createSpaceSafetyMargin * DISKLIB_SECTOR_SIZE;
        if (freeBytes < need) {
            err = DiskLib_MakeError(DISKLIB_NOSPACE, 0);
            reason = "Not enough disk space for conversion";
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // Set before the copy starts, because a clone that fails halfway may leave files. Until
        // then a file of this name was not made here and is left alone.
        targetMade = TRUE;
        // All ones as the parent content ID stands for no parent. Such a disk goes through the
        // plain clone; a child needs ConvertChild to keep its tie to the parent.
        if (info->parentCid == 0xFFFFFFFFu) {
            err = DiskLib_CloneEx(child.oldDisk, &t.param, progressFn, progressData);
            if (!DISKLIB_IS_SUCCESS(err)) {
                reason = "Clone failed";
            }
        } else {
            err = ConvertChild(&child, &t.param, adapterType, path, progressFn, progressData,
                               &reason);
        }
    }
    if (info != NULL) {
        DiskLinkFreeInfo(info);
    }
    // The old disk goes first and takes an attached temporary parent with it; child.parent is
    // still set only when the attach was not reached or failed. The parent's files are removed
    // after both closes.
    if (child.oldDisk != NULL) {
        DiskLibError closeErr = DiskLib_Close(child.oldDisk);
        if (!DISKLIB_IS_SUCCESS(closeErr)) {
            Log(MIGRATE "\"%s\" : old disk close failed: %s.\n", path, DiskLib_Err2String(closeErr));
            if (DISKLIB_IS_SUCCESS(err)) {
                err = closeErr;
                reason = "Couldn't close the old disk";
            }
        }
    }
    if (child.parent != NULL) {
        DiskLibError closeErr = DiskLib_Close(child.parent);
        if (!DISKLIB_IS_SUCCESS(closeErr)) {
            Log(MIGRATE "\"%s\" : parent disk close failed: %s.\n", path,
                DiskLib_Err2String(closeErr));
        }
    }
    if (child.parentMade) {
        DiskLibError unlinkErr = DiskLibRemoveDisk(parentTemp.c_str());
        // A temporary parent that cannot be removed turns a good copy into a failure, and the
        // target is then removed below as well.
        if (DISKLIB_IS_SUCCESS(err) && !DISKLIB_IS_SUCCESS(unlinkErr)) {
            err = unlinkErr;
            reason = "Couldn't unlink parent";
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // The state keeps clones because the commit or abort comes in a later call, when the
        // caller may have destroyed its own rings.
        state->oldRing = CloneRing(oldRing, &err);
        if (!DISKLIB_IS_SUCCESS(err)) {
            reason = "Couldn't clone the old user ring";
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        state->newRing = CloneRing(target->encryption != NULL ? target->encryption->keyRing : NULL,
                                   &err);
        if (!DISKLIB_IS_SUCCESS(err)) {
            reason = "Couldn't clone the new user ring";
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        if (targetMade && File_Exists(temp.c_str())) {
            DiskLibRemoveDisk(temp.c_str());
        }
        Log(MIGRATE "\"%s\" : failed to convert (%d) %s.\n", path, err, reason);
        FreeState(state);
        return err;
    }
    state->srcPath = Util_SafeStrdup(path);
    state->tmpPath = Util_SafeStrdup(temp.c_str());
    *out = state;
    return DISKLIB_SUCCESS;
}

// One ring that opens both the source and the converted disk.
KeySafeUserRing *BothRings(const DiskLibConvertState *state)
{
    KeySafeUserRing *both = NULL;
    // Starts from the new ring and adds the old one; when there is only the old ring, it is itself
    // the start and is not added twice. With no ring at all the result is NULL. The caller
    // destroys what it gets.
    KeySafeUserRing *first = state->newRing != NULL ? state->newRing : state->oldRing;
    if (first == NULL || KeySafeUserRing_Clone(first, &both) != KEYSAFE_SUCCESS) {
        return NULL;
    }
    if (state->oldRing != NULL && first != state->oldRing) {
        KeySafeUserRing_AddRing(both, state->oldRing);
    }
    return both;
}

DiskLibError DiskLib_ConvertAbort(DiskLibConvertState *state)
{
    if (state == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // Removal opens the temporary disk, which may need the new keys, and checks it against the
    // source, which may need the old ones.
    KeySafeUserRing *both = BothRings(state);
    DiskLibError err = DISKLIB_SUCCESS;
    if (File_Exists(state->tmpPath)) {
        DiskLinkOpenRingScope ring(both);
        err = DiskLibRemoveLeftover(state->tmpPath, state->srcPath);
    }
    if (both != NULL) {
        KeySafeUserRing_Destroy(both);
    }
    FreeState(state);
    return err;
}

DiskLibError DiskLib_ConvertCommit(DiskLibConvertState *state)
{
    if (state == NULL || state->srcPath == NULL || state->tmpPath == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // The converted disk takes the source's place in one rename; the source's files go after.
    KeySafeUserRing *both = BothRings(state);
    DiskLibError err;
    {
        // The inner block ends the scope before the ring it uses is destroyed.
        DiskLinkOpenRingScope ring(both);
        err = DiskLibReplaceDisk(state->tmpPath, state->srcPath);
    }
    if (both != NULL) {
        KeySafeUserRing_Destroy(both);
    }
    // The abort frees the state, so the caller must not use it after a failure either; what is
    // returned is the error of the replacement, not that of the abort.
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("DiskLib_ConvertCommit: Failed to rename temp file\n");
        // The source still stands: the copy can go.
        DiskLib_ConvertAbort(state);
        return err;
    }
    FreeState(state);
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_ReencryptCommit(DiskLibConvertState *state)
{
    return DiskLib_ConvertCommit(state);
}

DiskLibError DiskLib_ReencryptStart(const char *path, KeySafeUserRing *oldRing,
                                    DiskLibEncryptionParams *encryption,
                                    const DiskLibCreateParam *override,
                                    DiskLibProgressFunc progressFn, void *progressData,
                                    DiskLibConvertState **out)
{
    if (out != NULL) {
        *out = NULL;
    }
    if (path == NULL || out == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    const char *reason = "";
    DiskLinkOpenRingScope ring(oldRing);
    DiskChain *chain = NULL;
    DiskLibError err =
        DiskChainOpen(path, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY, NULL, &chain);
    DiskLibLinkInfo *info = NULL;
    if (!DISKLIB_IS_SUCCESS(err)) {
        reason = "Couldn't open file";
    } else if (!DISKLIB_IS_SUCCESS(err = DiskLinkGetInfo(chain->top, &info))) {
        reason = "Couldn't get Info";
    }
    int32 type = DISKLIB_CREATETYPE_NONE;
    int32 compression = 0;
    uint64 capacity = 0;
    Bool hasParent = FALSE;
    if (DISKLIB_IS_SUCCESS(err)) {
        // Of override only the create type and the compression are used; its capacity and grain
        // size are ignored in favour of the disk's own capacity and 128 sectors.
        type = override != NULL ? override->createType : info->createType;
        compression = info->numExtents > 0 ? info->extents[0]->compression : 0;
        if (override != NULL && (override->createType == DISKLIB_CREATETYPE_MONOLITHIC_SPARSE ||
                                 override->createType == DISKLIB_CREATETYPE_2GBMAX_SPARSE)) {
            compression = override->u.sparse.compression;
        } else if (override != NULL &&
                   override->createType == DISKLIB_CREATETYPE_STREAM_OPTIMIZED) {
            compression = 1;
        }
        capacity = chain->capacity;
        hasParent = info->parentCid != 0xFFFFFFFFu;
    }
    if (info != NULL) {
        DiskLinkFreeInfo(info);
    }
    // Closed before DiskLibConvertInt opens the same disk with a lock; what is needed later has
    // been copied into locals.
    if (chain != NULL) {
        DiskChainClose(chain);
    }
    int32 adapterType = 0;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = AdapterTypeOf(path, &adapterType, &reason);
        if (!DISKLIB_IS_SUCCESS(err) && strcmp(reason, "Couldn't read adapter type") == 0) {
            reason = "Couldn't get adapter type";
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(MIGRATE "ReencryptStart failed %s (%d) %s.\n", path, err, reason);
        return err;
    }
    // Four targets are possible. A disk with a parent is not made flat, since a flat disk cannot
    // leave data to its parent: a DISKLIB_CREATETYPE_2GBMAX_FLAT override on a child gives
    // DISKLIB_CREATETYPE_2GBMAX_SPARSE. A stream-optimized override ends up as one of these four
    // as well, with compression 1 if that is a sparse one.
    Bool monolithic = DiskLibCreateTypeIsMonolithic(type);
    Bool flat = DiskLibCreateTypeIsFlat(type) && !hasParent;
    DiskLibCreateParam param = {};
    param.adapterType = adapterType;
    param.hintFile = (char *)path;
    param.encryption = encryption;
    if (monolithic && flat) {
        param.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
        param.u.monolithicFlat.capacity = capacity;
        param.u.monolithicFlat.allocateType = DISKLIB_ALLOC_ON_DEMAND;
    } else if (!monolithic && flat) {
        param.createType = DISKLIB_CREATETYPE_2GBMAX_FLAT;
        param.u.twoGbFlat.capacity = capacity;
    } else {
        param.createType =
            monolithic ? DISKLIB_CREATETYPE_MONOLITHIC_SPARSE : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        param.u.sparse.capacity = capacity;
        param.u.sparse.grainSize = 128;
        param.u.sparse.compression = compression;
    }
    return DiskLibConvertInt(path, oldRing, &param, progressFn, progressData, out);
}

DiskLibError DiskLib_Migrate(const char *path, Bool single, KeySafeUserRing *ring,
                             DiskLibProgressFunc progressFn, void *progressData)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (path == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    const char *reason = "";
    DiskLinkOpenRingScope scope(ring);
    DiskChain *chain = NULL;
    err = DiskChainOpen(path, DISKLIB_OPEN_READ_ONLY, NULL, &chain);
    int32 type = DISKLIB_CREATETYPE_NONE;
    uint64 capacity = 0;
    if (!DISKLIB_IS_SUCCESS(err)) {
        reason = "Couldn't open file";
    } else {
        type = chain->top->desc->createType;
        capacity = chain->capacity;
        DiskChainClose(chain);
    }
    Bool migrated = FALSE;
    if (DISKLIB_IS_SUCCESS(err)) {
        switch (type) {
            case DISKLIB_CREATETYPE_LEGACY_SPARSE: {
                int32 adapterType = 0;
                err = AdapterTypeOf(path, &adapterType, &reason);
                DiskLibCreateParam param = {};
                param.adapterType = adapterType;
                param.createType = single ? DISKLIB_CREATETYPE_MONOLITHIC_SPARSE
                                          : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
                param.hintFile = (char *)path;
                param.u.sparse.capacity = capacity;
                param.u.sparse.grainSize = 128;
                DiskLibConvertState *state = NULL;
                if (DISKLIB_IS_SUCCESS(err)) {
                    err = DiskLibConvertInt(path, ring, &param, progressFn, progressData, &state);
                    reason = "Failed to convert disk";
                }
                if (DISKLIB_IS_SUCCESS(err)) {
                    // The commit frees the state on failure as well, so no abort follows.
                    err = DiskLib_ConvertCommit(state);
                    reason = "Failed to commit converted disk";
                }
                if (!DISKLIB_IS_SUCCESS(err)) {
                    Log(MIGRATE "\"%s\" : failed to migrateLegacySparse (%d) %s.\n", path, err,
                        reason);
                    reason = "Couldn't MigrateLegacySparse";
                }
                migrated = DISKLIB_IS_SUCCESS(err);
                break;
            }
            case DISKLIB_CREATETYPE_LEGACY_PLAIN:
                // Replacing the descriptor of plain legacy disks is not offered here.
                err = DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
                reason = "Couldn't MigrateLegacyPlain";
                break;
            case DISKLIB_CREATETYPE_LEGACY_SAFE_RAW:
                err = DiskLib_MakeError(DISKLIB_INVAL, 0);
                reason = "Not Implemented yet...";
                break;
            case DISKLIB_CREATETYPE_ZELDRA_LEGACY:
            case DISKLIB_CREATETYPE_ZELDRA_LEGACY_SPARSE:
            case DISKLIB_CREATETYPE_ZELDRA_UNNAMED:
                err = DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
                reason = "Couldn't MigrateLegacyZeldra";
                break;
            // A known type that needs no work leaves err at success, so the caller gets success
            // although nothing was migrated; a type without a name is an error.
            default: {
                char *name = DiskLib_CreateTypeName(type);
                if (name == NULL || type == DISKLIB_CREATETYPE_NONE) {
                    err = DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
                    reason = "Unknown disk type";
                } else {
                    reason = "No need to Migrate";
                }
                free(name);
                break;
            }
        }
    }
    if (migrated) {
        Log(MIGRATE "\"%s\" : migrated successfully.\n", path);
    } else {
        Log(MIGRATE "\"%s\" : failed to migrate (%d) %s.\n", path, err, reason);
    }
    return err;
}
