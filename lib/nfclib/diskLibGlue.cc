// The disk-library glue: each function forwards one disk-library call with the transfer
// library's fixed values, or condenses a disk-library result.
#include "diskLibGlue.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "bitvector.h"
#include "createParam.h"
#include "diskLib.h"
#include "encryption.h"
#include "extentOps.h"
#include "utilMem.h"

namespace {

// Serialises the disk library's start and end.
std::mutex startLock;

// Undoes the cast made in DiskLibGlue_Open: both libraries see the same handle value under two
// types, with no lookup or wrapper object between them.
DiskHandle Handle(NfcDiskHandle disk)
{
    return (DiskHandle)disk;
}

DiskLibError Create(DiskLibCreateParam *param)
{
    return DiskLib_Create(param, NULL, NULL);
}

// Everything not set here stays zero or NULL, so callers fill in only the fields their disk type
// needs. The path is borrowed, not copied; the const_cast is there only because the field is not
// const, and the string must outlive the returned struct.
DiskLibCreateParam Param(int adapter, int32 createType, const char *path)
{
    DiskLibCreateParam param = {};
    param.adapterType = adapter;
    param.createType = createType;
    param.fileName = const_cast<char *>(path);
    return param;
}

// A clone's progress as the transfer library counts it.
struct CloneProgress {
    // May be NULL, in which case RelayCloneProgress answers TRUE for every report.
    NfcDiskLibCloneProgressFn progress;
    void *data;
};

// Receives the CloneProgress that CloneInto passed as data and calls the caller's function with
// the caller's own data. The || reduces any nonzero answer to 1.
Bool RelayCloneProgress(void *data, uint64 done, uint64 total)
{
    const CloneProgress *relay = (const CloneProgress *)data;
    return relay->progress == NULL || relay->progress(relay->data, done, total);
}

// The full flag picks DiskLib_CloneEx over DiskLib_Clone; only DiskLibGlue_CloneToZeldraSparse
// passes FALSE. The relay lives in this stack frame, so its address is good only until the clone
// call returns.
DiskLibError CloneInto(NfcDiskHandle src, DiskLibCreateParam *param, Bool full,
                       NfcDiskLibCloneProgressFn progress, void *data)
{
    CloneProgress relay = {progress, data};
    return full ? DiskLib_CloneEx(Handle(src), param, RelayCloneProgress, &relay)
                : DiskLib_Clone(Handle(src), param, RelayCloneProgress, &relay);
}

struct ExtentNames {
    int count;
    char **names;
};

// Called back once per reported extent. The first call with a positive numExtents fixes the
// array's size; later calls only fill slots. With numExtents 3, indexes 0 to 2 are stored and
// index 3 or -1 is ignored. A slot that is never reported stays NULL.
void CollectExtent(void *data, const char *fileName, int32 numExtents, int32 index)
{
    ExtentNames *list = (ExtentNames *)data;
    if (list->names == NULL && numExtents > 0) {
        list->names = (char **)Util_SafeCalloc((size_t)numExtents, sizeof(char *));
        list->count = numExtents;
    }
    if (list->names != NULL && index >= 0 && index < list->count) {
        // An index reported twice keeps the later name without leaking the earlier one; on the
        // first report this frees NULL, which does nothing.
        free(list->names[index]);
        list->names[index] = Util_SafeStrdup(fileName);
    }
}

// The initialisers are positional, so their order must follow the fields of DiskLibGlueOps.
// Several entries share a signature, CreateMonolithicFlat and CreateSplitFlat for example, and
// swapping those would still compile but create the wrong kind of disk.
const DiskLibGlueOps kTable = {
    DiskLibGlue_Init,
    DiskLibGlue_Exit,
    DiskLibGlue_Open,
    DiskLibGlue_Close,
    DiskLibGlue_GetSizes,
    DiskLibGlue_Read,
    DiskLibGlue_Write,
    DiskLibGlue_DBGet,
    DiskLibGlue_DBSet,
    DiskLibGlue_DBEnum,
    DiskLibGlue_Unlink,
    DiskLibGlue_Rename,
    DiskLibGlue_GetCreateType,
    DiskLibGlue_CreateZeldraThinOrScrubbed,
    DiskLibGlue_CreateStreamOptimized,
    DiskLibGlue_CreateMonolithicFlat,
    DiskLibGlue_CreateSplitFlat,
    DiskLibGlue_CreateMonolithicSparse,
    DiskLibGlue_CreateSplitSparse,
    DiskLibGlue_CloneToZeldraThin,
    DiskLibGlue_CloneToSplitFlat,
    DiskLibGlue_CloneToSplitSparse,
};

}  // namespace

// The table is constant and lives as long as the program, so callers must neither change nor free
// it.
const DiskLibGlueOps *DiskLibGlue_Table(void)
{
    return &kTable;
}

Bool DiskLibGlue_Init(void)
{
    std::lock_guard<std::mutex> hold(startLock);
    // The result is kept while the buffer setting is written, so the setting is applied whatever
    // the start returned and the caller still gets the start's own answer.
    Bool ok = DiskLib_Init();
    DiskLib_Tunables()->copyBufferSectors = 512;  // larger pieces for clones
    return ok;
}

// Takes the same lock as DiskLibGlue_Init, so a start and an end cannot overlap. The answer is a
// constant and says nothing about how the shutdown went.
Bool DiskLibGlue_Exit(void)
{
    std::lock_guard<std::mutex> hold(startLock);
    DiskLib_Exit();
    return TRUE;
}

// onDemand wins over scrubbed: TRUE with either value allocates on demand, FALSE with TRUE gives
// zeroed thick, and FALSE with FALSE gives the nonzero kind. The encryption argument must point to
// DiskLibEncryptionParams or be NULL; it is not a bare key ring like the one DiskLibGlue_Open
// takes.
DiskLibError DiskLibGlue_CreateZeldraFlat(int adapter, void *encryption, const char *path,
                                          uint64 capacity, Bool onDemand, Bool scrubbed)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_ZELDRA, path);
    param.encryption = (DiskLibEncryptionParams *)encryption;
    param.u.zeldra.capacity = capacity;
    param.u.zeldra.allocateType = onDemand   ? DISKLIB_ALLOC_ON_DEMAND
                                  : scrubbed ? DISKLIB_ALLOC_ZEROEDTHICK
                                             : DISKLIB_ALLOC_ZELDRA_NONZERO;
    param.u.zeldra.cowGran = 128;
    return Create(&param);
}

// Passing thin and !thin means exactly one of the two flags is set, so a thick disk here is zeroed
// thick and the nonzero kind cannot result.
DiskLibError DiskLibGlue_CreateZeldraThinOrScrubbed(int adapter, const char *path,
                                                    uint64 capacity, Bool thin)
{
    return DiskLibGlue_CreateZeldraFlat(adapter, NULL, path, capacity, thin, !thin);
}

// Differs from the scrubbed variant only for thick disks: with thin FALSE both flags are FALSE,
// which selects DISKLIB_ALLOC_ZELDRA_NONZERO.
DiskLibError DiskLibGlue_CreateZeldraThinOrNonzero(int adapter, const char *path,
                                                   uint64 capacity, Bool thin)
{
    return DiskLibGlue_CreateZeldraFlat(adapter, NULL, path, capacity, thin, FALSE);
}

// Uses the same u.zeldra fields as the flat disks, but leaves cowGran at zero.
DiskLibError DiskLibGlue_CreateZeldraSparse(int adapter, const char *path, uint64 capacity)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_ZELDRA_SPARSE, path);
    param.u.zeldra.capacity = capacity;
    param.u.zeldra.allocateType = 1;
    return Create(&param);
}

DiskLibError DiskLibGlue_CreateSplitFlat(int adapter, const char *path, uint64 capacity,
                                         Bool preallocate)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_2GBMAX_FLAT, path);
    param.u.twoGbFlat.capacity = capacity;
    param.u.twoGbFlat.preallocate = preallocate;
    return Create(&param);
}

// The split, monolithic and stream-optimized creators differ only in the type they pass here. All
// three use u.sparse, and the grain goes through unchanged, so a zero is not replaced by a default
// at this level.
static DiskLibError CreateSparse(int adapter, int32 type, const char *path, uint64 capacity,
                                 uint64 grain)
{
    DiskLibCreateParam param = Param(adapter, type, path);
    param.u.sparse.capacity = capacity;
    param.u.sparse.grainSize = grain;
    return Create(&param);
}

DiskLibError DiskLibGlue_CreateSplitSparse(int adapter, const char *path, uint64 capacity,
                                           uint64 grain)
{
    return CreateSparse(adapter, DISKLIB_CREATETYPE_2GBMAX_SPARSE, path, capacity, grain);
}

DiskLibError DiskLibGlue_CreateMonolithicFlat(int adapter, const char *path, uint64 capacity,
                                              Bool zeroed)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_MONOLITHIC_FLAT, path);
    param.u.monolithicFlat.capacity = capacity;
    // Without zeroed the file is allocated on demand, not preallocated with old contents.
    param.u.monolithicFlat.allocateType = zeroed ? DISKLIB_ALLOC_ZERO : DISKLIB_ALLOC_ON_DEMAND;
    return Create(&param);
}

DiskLibError DiskLibGlue_CreateMonolithicSparse(int adapter, const char *path, uint64 capacity,
                                                uint64 grain)
{
    return CreateSparse(adapter, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, path, capacity, grain);
}

DiskLibError DiskLibGlue_CreateStreamOptimized(int adapter, const char *path, uint64 capacity,
                                               uint64 grain)
{
    return CreateSparse(adapter, DISKLIB_CREATETYPE_STREAM_OPTIMIZED, path, capacity, grain);
}

DiskLibError DiskLibGlue_CloneToZeldraSparse(NfcDiskHandle src, int adapter, const char *path,
                                             NfcDiskLibCloneProgressFn progress, void *data)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_ZELDRA_SPARSE, path);
    return CloneInto(src, &param, FALSE, progress, data);
}

// Leaves allocateType at zero, so it builds the same request as DiskLibGlue_CloneToZeldraThin with
// thin FALSE. Like the other clone functions it sets no capacity.
DiskLibError DiskLibGlue_CloneToZeldra(NfcDiskHandle src, int adapter, const char *path,
                                       NfcDiskLibCloneProgressFn progress, void *data)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_ZELDRA, path);
    return CloneInto(src, &param, TRUE, progress, data);
}

DiskLibError DiskLibGlue_CloneToZeldraThin(NfcDiskHandle src, int adapter, const char *path,
                                           Bool thin, NfcDiskLibCloneProgressFn progress,
                                           void *data)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_ZELDRA, path);
    param.u.zeldra.allocateType = thin ? DISKLIB_ALLOC_ON_DEMAND : 0;
    return CloneInto(src, &param, TRUE, progress, data);
}

DiskLibError DiskLibGlue_CloneToSplitFlat(NfcDiskHandle src, int adapter, const char *path,
                                          Bool preallocate, NfcDiskLibCloneProgressFn progress,
                                          void *data)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_2GBMAX_FLAT, path);
    param.u.twoGbFlat.preallocate = preallocate;
    return CloneInto(src, &param, TRUE, progress, data);
}

DiskLibError DiskLibGlue_CloneToSplitSparse(NfcDiskHandle src, int adapter, const char *path,
                                            uint64 grain, NfcDiskLibCloneProgressFn progress,
                                            void *data)
{
    DiskLibCreateParam param = Param(adapter, DISKLIB_CREATETYPE_2GBMAX_SPARSE, path);
    param.u.sparse.grainSize = grain;
    return CloneInto(src, &param, TRUE, progress, data);
}

// The bare key ring is wrapped in a parameter block, and that block is passed only when a ring was
// given; a plain disk gets NULL instead of a block with an empty ring. The handle is stored even
// when the open fails, so callers must go by the returned error.
DiskLibError DiskLibGlue_Open(const char *path, int flags, void *cryptoParam, NfcDiskHandle *disk)
{
    DiskLibEncryptionParams encryption = {};
    encryption.keyRing = (KeySafeUserRing *)cryptoParam;
    DiskHandle handle = NULL;
    DiskLibError err = DiskLib_Open(path, (uint32)flags, cryptoParam != NULL ? &encryption : NULL,
                                    &handle);
    *disk = (NfcDiskHandle)handle;
    return err;
}

DiskLibError DiskLibGlue_Close(NfcDiskHandle disk)
{
    return DiskLib_Close(Handle(disk));
}

// Here the ring goes to the disk library directly, without the parameter block that opening needs.
DiskLibError DiskLibGlue_Unlink(const char *path, void *ring)
{
    return DiskLib_Unlink(path, (KeySafeUserRing *)ring);
}

DiskLibError DiskLibGlue_Rename(const char *src, const char *dst, void *ring)
{
    return DiskLib_Rename(src, dst, (KeySafeUserRing *)ring);
}

DiskLibError DiskLibGlue_Read(NfcDiskHandle disk, uint64 sector, uint64 count, uint8 *buf)
{
    return DiskLib_Read(Handle(disk), sector, count, buf, NULL, NULL);
}

DiskLibError DiskLibGlue_Write(NfcDiskHandle disk, uint64 sector, uint64 count, const uint8 *buf)
{
    return DiskLib_Write(Handle(disk), sector, count, buf, NULL, NULL);
}

// On success the string belongs to the caller, who releases it with free, as
// DiskLibGlue_GetAdapterType does.
DiskLibError DiskLibGlue_DBGet(NfcDiskHandle disk, const char *key, char **value)
{
    return DiskLib_DBGet(Handle(disk), key, value);
}

DiskLibError DiskLibGlue_DBSet(NfcDiskHandle disk, const char *key, const char *value)
{
    return DiskLib_DBSet(Handle(disk), key, value);
}

char **DiskLibGlue_DBEnum(NfcDiskHandle disk)
{
    return DiskLib_DBEnum(Handle(disk));
}

DiskLibError DiskLibGlue_SetAccessMode(NfcDiskHandle disk, uint32 mode)
{
    return DiskLib_SetAccessMode(Handle(disk), mode);
}

DiskLibError DiskLibGlue_GetAllocatedChunks(NfcDiskHandle disk, int firstLink, int numLinks,
                                            uint64 *chunkSize, BitVector **chunks)
{
    return DiskLib_GetAllocatedChunks(Handle(disk), firstLink, numLinks, chunkSize, chunks);
}

DiskLibError DiskLibGlue_GetSizes(NfcDiskHandle disk, uint64 *capacity, uint64 *allocated)
{
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_GetInfo(Handle(disk), &info);
    // On failure both outputs keep whatever the caller had in them, and there is no info to
    // release.
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (capacity != NULL) {
        *capacity = info->capacity;
    }
    if (allocated != NULL) {
        *allocated = info->hostBytes;
    }
    // Both numbers have been copied out by now, so nothing returned points into the freed info.
    DiskLib_FreeInfo(info);
    return err;
}

DiskLibError DiskLibGlue_GetCreateType(NfcDiskHandle disk, int *type)
{
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_GetInfo(Handle(disk), &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Worked values: 6 stays 6, 7 becomes 8, 22 becomes 23, and 23 becomes 0. The result 7 is
    // never produced, so it cannot stand for any disk library type.
    int32 t = info->createType;
    *type = t <= 6 ? t : t <= 22 ? t + 1 : 0;
    DiskLib_FreeInfo(info);
    return err;
}

// The presence of a value, not the error code, decides whether the type is written. When there is
// no value the output is left untouched, so callers should check the error before using it.
DiskLibError DiskLibGlue_GetAdapterType(NfcDiskHandle disk, int *type)
{
    static const char *const names[] = {"ide", "buslogic", "lsilogic", "legacyTarn"};
    char *value = NULL;
    DiskLibError err = DiskLib_DBGet(Handle(disk), "adapterType", &value);
    if (value != NULL) {
        *type = 4;
        // The type starts at 4 and a match overwrites it: "lsilogic" ends as 2. The comparison is
        // exact, so "LSILogic" stays 4.
        for (int i = 0; i < 4; i++) {
            if (strcmp(value, names[i]) == 0) {
                *type = i;
            }
        }
        free(value);
    }
    return err;
}

Bool DiskLibGlue_IsSuccess(DiskLibError err)
{
    return NfcDiskLib_IsSuccess(err);
}

// Keeps the low eight bits of the error: 0x1234 gives 0x34.
uint32 DiskLibGlue_Category(DiskLibError err)
{
    return err & 0xFF;
}

int DiskLibGlue_FileIOCode(DiskLibError err)
{
    return NfcDiskLib_FileIOCode(err);
}

int DiskLibGlue_Errno(DiskLibError err)
{
    return NfcDiskLib_Errno(err);
}

// The outputs are set even when the listing fails, so names gathered before the error still have
// to be freed. If no extent was reported, the count is 0 and the array is NULL. Entries can be
// NULL when their index was never reported.
DiskLibError DiskLibGlue_ListExtentFiles(const char *path, int *count, char ***names)
{
    ExtentNames list = {0, NULL};
    DiskLibError err = DiskLib_EnumExtentFiles(path, NULL, CollectExtent, &list);
    *count = list.count;
    *names = list.names;
    return err;
}

DiskLibError DiskLibGlue_HasParent(const char *path, Bool *answer)
{
    DiskHandle handle = NULL;
    DiskLibError err = DiskLib_Open(path, 5, NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibInfo *info = NULL;
    err = DiskLib_GetInfo(handle, &info);
    // The answer is written only on success; after an error the caller's variable is unchanged.
    if (DISKLIB_IS_SUCCESS(err)) {
        *answer = info->parentFileNameHint != NULL;
        DiskLib_FreeInfo(info);
    }
    // Reached whether or not the query worked, so the handle is not leaked. The close result is
    // dropped, leaving err to describe the query.
    DiskLib_Close(handle);
    return err;
}
