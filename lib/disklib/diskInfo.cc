// Facts of an open disk and their write-back, creation parameters derived from an open disk,
// and the handle-level entries to the disk database.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "chain.h"
#include "createParam.h"
#include "deviceCreate.h"
#include "file.h"
#include "log.h"
#include "sectorCipher.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

#define LIB "DISKLIB-LIB   : "

namespace {

constexpr uint32 kNoParent = 0xffffffff;
constexpr uint32 kUnchangedContent = 0xfffffffe;

DiskChain *ChainOf(DiskHandle handle)
{
    return (DiskChain *)handle->chain;
}

DiskLibError Inval()
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

const char *FirstExtentFileName(const DiskLibLinkInfo *link)
{
    return link->numExtents > 0 ? link->extents[0]->fileName : NULL;
}

char *CopyOrNull(const char *text)
{
    return text != NULL ? Util_SafeStrdup(text) : NULL;
}

void FillFromChain(DiskLibInfo *info, const DiskLibChainInfo *chain)
{
    const DiskLibLinkInfo *top = chain->links[0];
    const DiskLibLinkInfo *bottom = chain->links[chain->numLinks - 1];
    info->capacity = top->capacity;
    info->encodingInHeader = top->encodingGiven;
    info->encoding = top->encoding;
    info->contentID = top->cid;
    info->keyID = (int32)top->keyId;
    info->hostBytes = top->allocated;
    info->contentUnchanged = top->cid == top->parentCid || top->cid == kUnchangedContent;
    info->descriptorEncrypted = top->encryptedDescriptor;
    info->hasKeys = top->hasKeySafe;
    info->compression = top->numExtents > 0 ? top->extents[0]->compression : 0;
    info->cipher = top->dataKey != NULL ? SectorCipher_GetCipher(top->dataKey) : NULL;
    // No extent back-end reports a record of its own; a non-zero word is its allocation kind.
    info->extentAux1 = 0;
    info->extentAux2 = top->firstExtentExtra != 0 ? top->firstExtentExtra : -1;
    info->createType = bottom->createType;
    info->parentFileNameHint = CopyOrNull(bottom->parentFileNameHint);
    info->parentContentID = bottom->parentCid;
    info->isNativeSnapshot = bottom->isNativeSnapshot;
    info->numLinks = chain->numLinks;
    info->linkFileNames = (char **)Util_SafeCalloc((size_t)chain->numLinks, sizeof(char *));
    for (int32 i = 0; i < chain->numLinks; i++) {
        char *full = File_FullPath(chain->links[i]->fileName);
        info->linkFileNames[i] = full != NULL ? full : Util_SafeStrdup(chain->links[i]->fileName);
    }
}

DiskLibError FillDevicePath(DiskLibInfo *info, const DiskLibChainInfo *chain, Bool partitions)
{
    const DiskLibLinkInfo *bottom = chain->links[chain->numLinks - 1];
    switch (info->createType) {
    case DISKLIB_CREATETYPE_LEGACY_SAFE_RAW:
    case DISKLIB_CREATETYPE_FULL_DEVICE:
    case DISKLIB_CREATETYPE_ZELDRA_RAW:
        info->devicePath = CopyOrNull(FirstExtentFileName(bottom));
        return DISKLIB_SUCCESS;
    case DISKLIB_CREATETYPE_PARTITIONED_DEVICE: {
        if (!partitions) {
            return DISKLIB_SUCCESS;
        }
        DiskLibError err = DiskLibGetPartitionList(bottom, &info->partitions);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Failed to get partition list\n");
            return err;
        }
        info->devicePath = CopyOrNull(info->partitions->devicePath);
        return DISKLIB_SUCCESS;
    }
    default:
        return DISKLIB_SUCCESS;
    }
}

DiskLibError GetInfo(DiskHandle handle, DiskLibInfo **out, Bool partitions)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibChainInfo *chain = NULL;
    DiskLibInfo *info = NULL;
    if (!DiskLibHandleIsValid(handle) || out == NULL) {
        err = Inval();
    } else {
        err = DiskChainGetInfo(ChainOf(handle), &chain);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        info = (DiskLibInfo *)Util_SafeCalloc(1, sizeof *info);
        info->openFlags = handle->openFlags;
        info->numIOs = handle->numIOs;
        info->numMergedIOs = handle->numMergedIOs;
        info->numSplitIOs = handle->numSplitIOs;
        FillFromChain(info, chain);
        err = FillDevicePath(info, chain, partitions);
        DiskChainFreeInfo(chain);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        DiskLib_FreeInfo(info);
        Log(LIB "Failed to get info : %s (%d).\n", DiskLib_Err2String(err), err);
        return err;
    }
    *out = info;
    return DISKLIB_SUCCESS;
}

// The chain's write-back: every link from the top with its info, up to the first remote one.
DiskLibError DiskChainSetInfo(DiskChain *chain, const DiskLibChainInfo *info)
{
    int32 i = 0;
    for (DiskLink *l = chain->top; l != NULL && i < info->numLinks; l = l->parent, i++) {
        if (strncmp(info->links[i]->fileName, "http://", 7) == 0) {
            break;
        }
        DiskLibError err = DiskLinkSetInfo(l, info->links[i]);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    chain->capacity = info->links[0]->capacity;
    chain->complete = info->links[info->numLinks - 1]->parentCid == kNoParent;
    return DISKLIB_SUCCESS;
}

// Makes the local links above the first remote one a chain of their own.
DiskLibError LocaliseChain(DiskLibChainInfo *chain)
{
    int32 remote = 0;
    while (remote < chain->numLinks &&
           strncmp(chain->links[remote]->fileName, "http://", 7) != 0) {
        remote++;
    }
    if (remote == 0 || remote == chain->numLinks) {
        return DISKLIB_SUCCESS;
    }
    for (int32 i = 0; i + 1 < remote; i++) {
        int failed = 0;
        char *hint = DiskLibRelativeParentHint(chain->links[i]->fileName,
                                               chain->links[i + 1]->fileName, &failed);
        if (hint == NULL) {
            Log(failed == 1 ? LIB "SetInfo: Failed to get child disk full path\n"
                            : LIB "SetInfo: Failed to get parent disk full path.\n");
            return Inval();
        }
        free(chain->links[i]->parentFileNameHint);
        chain->links[i]->parentFileNameHint = hint;
    }
    DiskLibLinkInfo *last = chain->links[remote - 1];
    free(last->parentFileNameHint);
    last->parentFileNameHint = NULL;
    last->parentCid = kNoParent;
    return DISKLIB_SUCCESS;
}

DiskLibError ApplyInfo(DiskHandle handle, const DiskLibInfo *info)
{
    DiskLibChainInfo *chain = NULL;
    DiskLibError err = DiskChainGetInfo(ChainOf(handle), &chain);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibLinkInfo *top = chain->links[0];
    DiskLibLinkInfo *bottom = chain->links[chain->numLinks - 1];
    bottom->createType = info->createType;
    if (strncmp(bottom->fileName, "http://", 7) != 0 || info->parentFileNameHint != NULL) {
        free(bottom->parentFileNameHint);
        bottom->parentFileNameHint = CopyOrNull(info->parentFileNameHint);
    } else {
        err = LocaliseChain(chain);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        top->cid = info->contentID;
        bottom->parentCid = info->parentContentID;
        top->keyId = (uint32)info->keyID;
        err = DiskChainSetInfo(ChainOf(handle), chain);
        DiskChainFreeInfo(chain);
        return err;
    }
    DiskChainFreeInfo(chain);
    Log(LIB "Failed to set info : %s (%d).\n", DiskLib_Err2String(err), err);
    return err;
}

template <typename T, typename Pick>
DiskLibError GetOne(DiskHandle handle, T *out, Pick pick)
{
    if (out == NULL) {
        return Inval();
    }
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_GetInfo(handle, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        *out = pick(info);
        DiskLib_FreeInfo(info);
    }
    return err;
}

Bool CloneChoicesValid(int32 createType, int32 adapterType, int32 allocType)
{
    if (createType < 1 || createType > DISKLIB_CREATETYPE_PLUGIN) {
        Log(LIB "Invalid createType for customizing clone createParam.\n");
        return FALSE;
    }
    if (adapterType < DISKLIB_ADAPTER_IDE || adapterType > DISKLIB_ADAPTER_LEGACY) {
        Log(LIB "Invalid adapterType for customizing clone createParam.\n");
        return FALSE;
    }
    if (allocType < 0 || allocType >= 6) {
        Log(LIB "Invalid allocType for customizing clone createParam.\n");
        return FALSE;
    }
    return TRUE;
}

// The type-specific fields of a clone; INVAL for a type that cannot be cloned into.
DiskLibError FillCloneType(DiskLibCreateParam *p, int32 kind, int32 allocType,
                           const DiskLibInfo *info)
{
    Bool likeSource = kind == DISKLIB_CLONE_LIKE_SOURCE;
    if (DiskLibCreateTypeIsZeldra(p->createType) && !DiskLibCreateTypeIsLegacy(p->createType)) {
        p->u.zeldra.capacity = info->capacity;
        p->u.zeldra.allocateType =
            likeSource ? DiskLibAllocTypeFromInfo(info->extentAux2) : allocType;
        return DISKLIB_SUCCESS;
    }
    switch (p->createType) {
    case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
    case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
    case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
        p->u.sparse.capacity = info->capacity;
        p->u.sparse.grainSize = 128;
        return DISKLIB_SUCCESS;
    case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
        p->u.monolithicFlat.capacity = info->capacity;
        p->u.monolithicFlat.allocateType = likeSource ? DISKLIB_ALLOC_ON_DEMAND : allocType;
        return DISKLIB_SUCCESS;
    case DISKLIB_CREATETYPE_LEGACY_SPARSE:
        p->u.legacySparse.capacity = info->capacity;
        return DISKLIB_SUCCESS;
    case DISKLIB_CREATETYPE_2GBMAX_FLAT:
        p->u.twoGbFlat.capacity = info->capacity;
        return DISKLIB_SUCCESS;
    case DISKLIB_CREATETYPE_ZELDRA_LEGACY:
    case DISKLIB_CREATETYPE_ZELDRA_LEGACY_SPARSE:
    case DISKLIB_CREATETYPE_ZELDRA_UNNAMED:
        Log(LIB "Unsupported legacy type while creating clone createParam.\n");
        return Inval();
    case DISKLIB_CREATETYPE_PLUGIN:
        Log(LIB "Unsupported plugin create type while creating clone createParam.\n");
        return Inval();
    default:
        return Inval();
    }
}

}  // namespace

DiskLibError DiskLib_GetInfo(DiskHandle handle, DiskLibInfo **info)
{
    return GetInfo(handle, info, TRUE);
}

DiskLibError DiskLib_GetInfoWithoutPartitions(DiskHandle handle, DiskLibInfo **info)
{
    return GetInfo(handle, info, FALSE);
}

void DiskLib_FreeInfo(DiskLibInfo *info)
{
    if (info == NULL) {
        return;
    }
    for (int32 i = 0; info->linkFileNames != NULL && i < info->numLinks; i++) {
        free(info->linkFileNames[i]);
    }
    free(info->linkFileNames);
    free(info->parentFileNameHint);
    free(info->devicePath);
    free(info->reserved);
    DiskLibFreePartitionList(info->partitions);
    free(info);
}

DiskLibError DiskLib_SetInfo(DiskHandle handle, DiskLibInfo *info)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (!DiskLibHandleIsValid(handle) || info == NULL) {
        err = Inval();
        Log(LIB "Failed to set info : %s (%d).\n", DiskLib_Err2String(err), err);
        return err;
    }
    return ApplyInfo(handle, info);
}

DiskLibError DiskLib_GetContentID(DiskHandle handle, uint32 *contentID)
{
    return GetOne(handle, contentID, [](const DiskLibInfo *i) { return i->contentID; });
}

DiskLibError DiskLib_GetCompression(DiskHandle handle, int32 *compression)
{
    return GetOne(handle, compression, [](const DiskLibInfo *i) { return i->compression; });
}

DiskLibError DiskLib_GetCipher(DiskHandle handle, const CryptoCipher **cipher)
{
    return GetOne(handle, cipher, [](const DiskLibInfo *i) { return i->cipher; });
}

DiskLibError DiskLib_GetKeyID(DiskHandle handle, int32 *keyID)
{
    return GetOne(handle, keyID, [](const DiskLibInfo *i) { return i->keyID; });
}

DiskLibError DiskLib_GetCreateParam(DiskHandle handle, const char *fileName,
                                    DiskLibCreateParam *param)
{
    if (param == NULL) {
        return Inval();
    }
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_GetInfo(handle, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    memset(param, 0, sizeof *param);
    uint64 grainSize = (uint64)DiskLib_Tunables()->redoGrainSize;
    Bool monolithic = FALSE;
    if (DiskLibCreateTypeIsMonolithic(info->createType) && fileName != NULL && grainSize > 0) {
        uint64 grainBytes = grainSize * DISKLIB_SECTOR_SIZE;
        uint64 sectors = info->capacity + 8 * ((info->capacity + grainBytes - 1) / grainBytes);
        monolithic = File_SupportsFileSize(fileName, sectors * DISKLIB_SECTOR_SIZE);
    }
    if (DiskLibCreateTypeIsLegacy(info->createType)) {
        param->createType = DISKLIB_CREATETYPE_LEGACY_SPARSE;
        param->u.legacySparse.dynamicAllocGT = FALSE;
    } else {
        param->createType =
            monolithic ? DISKLIB_CREATETYPE_MONOLITHIC_SPARSE : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        param->u.sparse.grainSize = grainSize;
    }
    param->fileName = CopyOrNull(fileName);
    DiskLib_FreeInfo(info);
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_GetCloneCreateParam(DiskHandle handle, int32 kind, const char *fileName,
                                         int32 adapterType, int32 createType, int32 allocType,
                                         DiskLibEncryptionParams *encryption,
                                         DiskLibCreateParam *param)
{
    if (!DiskLibHandleIsValid(handle) || param == NULL || kind < DISKLIB_CLONE_LIKE_SOURCE ||
        kind > DISKLIB_CLONE_CHILD) {
        return Inval();
    }
    if (kind == DISKLIB_CLONE_CHILD) {
        return DiskLib_GetCreateParam(handle, fileName, param);
    }
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_GetInfo(handle, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    memset(param, 0, sizeof *param);
    if (kind == DISKLIB_CLONE_LIKE_SOURCE) {
        param->createType = info->createType;
        err = DiskLibGetAdapterType(handle, &param->adapterType);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Couldn't get adapter type of src disk while creating clone  param : "
                    "%s (%d).\n",
                DiskLib_Err2String(err), err);
            param->adapterType = 0;
        }
        err = DISKLIB_SUCCESS;
    } else if (CloneChoicesValid(createType, adapterType, allocType)) {
        param->createType = createType;
        param->adapterType = adapterType;
    } else {
        err = Inval();
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        param->encryption = encryption;
        err = FillCloneType(param, kind, allocType, info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        param->fileName = CopyOrNull(fileName);
    } else {
        memset(param, 0, sizeof *param);
    }
    DiskLib_FreeInfo(info);
    return err;
}

DiskLibError DiskLibGetAdapterType(DiskLibHandleInt *handle, int32 *adapterType)
{
    char *name = NULL;
    DiskLibError err = DiskLib_DBGet(handle, "adapterType", &name);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    int32 value = name != NULL ? DiskLibAdapterTypeFromName(name) : 0;
    free(name);
    if (value == 0) {
        return Inval();
    }
    *adapterType = value;
    return DISKLIB_SUCCESS;
}

int32 DiskLibAllocTypeFromInfo(int32 extentAux2)
{
    switch (extentAux2) {
    case 0:
        return geteuid() == 0 ? DISKLIB_ALLOC_ZELDRA_NONZERO : DISKLIB_ALLOC_ZEROEDTHICK;
    case 1:
        return DISKLIB_ALLOC_ZEROEDTHICK;
    case 2:
    case 3:
        return DISKLIB_ALLOC_ON_DEMAND;
    case -1:
        return 0;
    default:
        NOT_REACHED();
    }
}

int64 DiskLibDBGetInt(DiskLibHandleInt *handle, const char *key, int64 defaultValue)
{
    char *value = NULL;
    if (!DISKLIB_IS_SUCCESS(DiskLib_DBGet(handle, key, &value)) || value == NULL) {
        return defaultValue;
    }
    int64 number = strtoll(value, NULL, 10);
    free(value);
    return number;
}

Bool DiskLibIsThinProvisioned(DiskLibHandleInt *handle)
{
    return DiskLibDBGetInt(handle, "thinProvisioned", 0) == 1;
}

DiskLibError DiskLibDBSetGeometry(DiskLibHandleInt *handle, const DiskGeometry *geometry,
                                  Bool bios)
{
    const char *keys[3] = {"geometry.cylinders", "geometry.heads", "geometry.sectors"};
    const char *biosKeys[3] = {"geometry.biosCylinders", "geometry.biosHeads",
                               "geometry.biosSectors"};
    uint32 values[3] = {geometry->cylinders, geometry->heads, geometry->sectors};
    for (int i = 0; i < 3; i++) {
        char *text = Str_SafeAsprintf(NULL, "%u", values[i]);
        DiskLibError err = DiskLib_DBSet(handle, bios ? biosKeys[i] : keys[i], text);
        free(text);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLibGetEncoding(DiskLibHandleInt *handle, Bool *encodingInHeader,
                                int32 *encoding)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (!DiskLibHandleIsValid(handle) || encodingInHeader == NULL || encoding == NULL) {
        Log(LIB "Invalid handle or parameters.\n");
        return Inval();
    }
    DiskLibInfo *info = NULL;
    err = DiskLib_GetInfo(handle, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "%s Failed to get lib info : %s (%d).\n", __func__, DiskLib_Err2String(err),
            err);
        return err;
    }
    *encodingInHeader = info->encodingInHeader;
    *encoding = info->encoding;
    DiskLib_FreeInfo(info);
    return DISKLIB_SUCCESS;
}

char **DiskLib_DBEnum(DiskHandle handle)
{
    if (!DiskLibHandleIsValid(handle)) {
        return NULL;
    }
    size_t count = 0;
    char **all = (char **)Util_SafeCalloc(1, sizeof(char *));
    for (DiskLink *l = ChainOf(handle)->top; l != NULL; l = l->parent) {
        char **keys = DiskLinkDBGetKeys(l);
        for (size_t i = 0; keys != NULL && keys[i] != NULL; i++) {
            all = (char **)Util_SafeRealloc(all, (count + 2) * sizeof(char *));
            all[count++] = keys[i];
        }
        all[count] = NULL;
        free(keys);
    }
    return all;
}

DiskLibError DiskLib_ReencryptDescriptor(DiskHandle handle, DiskLibEncryptionParams *params)
{
    if (!DiskLibHandleIsValid(handle)) {
        Log(LIB "incorrect ReencryptDescriptor operation\n");
        return Inval();
    }
    return DiskChainReencryptDescriptor(ChainOf(handle), params);
}
