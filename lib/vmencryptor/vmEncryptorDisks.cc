// What the encryptor reads of the VM's disks, and their two-phase rewrite.
#include <stdlib.h>
#include <strings.h>

#include "chain.h"
#include "createParam.h"
#include "dictionary.h"
#include "diskLib.h"
#include "encryption.h"
#include "keySafe.h"
#include "log.h"
#include "utilMem.h"
#include "vmEncryptorInt.h"

static const uint64 kSectorSize = 512;

// Opens the disk read-only and without I/O, just to read its properties. The result is zeroed
// first, so on failure the caller finds no sizes or flags left from before. A NULL ring opens the
// disk without any keys.
VMEncryptorError VMEncryptorGetDiskInfo(const char *path, KeySafeUserRing *ring,
                                        VMEncryptorDiskInfo *info)
{
    *info = {};
    DiskLibEncryptionParams *params = NULL;
    if (ring != NULL) {
        params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, ring);
    }
    DiskHandle handle = NULL;
    DiskLibError err =
        DiskLib_Open(path, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY, params, &handle);
    DiskLib_EncryptionParamsFree(params);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("VEGDI: Could not open disk.\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
    DiskLibInfo *diskInfo = NULL;
    err = DiskLib_GetInfo(handle, &diskInfo);
    if (DISKLIB_IS_SUCCESS(err)) {
        info->descriptorEncrypted = diskInfo->descriptorEncrypted;
        // Data and descriptor are separate facts: a disk can have a locked descriptor while its
        // data is in the clear.
        info->dataEncrypted = diskInfo->cipher != NULL;
        info->compressed = diskInfo->compression != 0;
        info->createType = diskInfo->createType;
        // The capacity counts sectors: 2097152 of them make 1073741824 bytes.
        info->sizeBytes = diskInfo->capacity * kSectorSize;
        DiskLib_FreeInfo(diskInfo);
    }
    // Closed before the error is looked at, so that a failed query does not leak the handle.
    DiskLib_Close(handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("VEGDI: Could not get disk info.\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
    return VMENCRYPTOR_SUCCESS;
}

static const char *VMEncryptorDiskExpectation(Bool encrypted)
{
    return encrypted ? "encrypted" : "in the clear";
}

// Checks the disk against both expectations and logs the first that does not hold. A disk that
// cannot be opened counts as not valid. The flags are compared with !=, so pass exactly TRUE or
// FALSE, not just some non-zero value.
Bool VMEncryptorValidateDiskFile(const char *path, KeySafeUserRing *ring,
                                 Bool expectDataEncrypted, Bool expectDescriptorEncrypted)
{
    VMEncryptorDiskInfo info;
    if (VMEncryptorGetDiskInfo(path, ring, &info) != VMENCRYPTOR_SUCCESS) {
        Log("VMEVDF: Could not get disk information.\n");
        return FALSE;
    }
    if (info.dataEncrypted != expectDataEncrypted) {
        Log("VMEVDF: Data for %s should be %s.\n", path,
            VMEncryptorDiskExpectation(expectDataEncrypted));
        return FALSE;
    }
    if (info.descriptorEncrypted != expectDescriptorEncrypted) {
        Log("VMEVDF: Descriptor for %s should be %s.\n", path,
            VMEncryptorDiskExpectation(expectDescriptorEncrypted));
        return FALSE;
    }
    return TRUE;
}

VMEncryptorError VMEncryptorCreateDiskReencryptArray(const char *const *paths,
                                                     const char *const *nodes, int count,
                                                     VMEncryptorDisk **disks)
{
    *disks = NULL;
    if (count <= 0) {
        return VMENCRYPTOR_SUCCESS;
    }
    // The zeroed fields carry meaning: a NULL convert is a disk with no conversion under way, and
    // a NULL ring one that opens with the state's openRing.
    VMEncryptorDisk *array = (VMEncryptorDisk *)Util_SafeCalloc((size_t)count, sizeof *array);
    for (int i = 0; i < count; i++) {
        array[i].path = Util_SafeStrdup(paths[i]);
        array[i].node = nodes[i] != NULL ? Util_SafeStrdup(nodes[i]) : NULL;
    }
    *disks = array;
    return VMENCRYPTOR_SUCCESS;
}

void VMEncryptorFreeDiskArray(VMEncryptorDisk *disks, int count)
{
    if (disks == NULL) {
        return;
    }
    for (int i = 0; i < count; i++) {
        // Only conversions that were started and not committed are still set here, because the
        // commit clears the field. The entry owns its ring, so that is destroyed too.
        if (disks[i].convert != NULL) {
            DiskLib_ConvertAbort(disks[i].convert);
        }
        KeySafeUserRing_Destroy(disks[i].ring);
        free(disks[i].path);
        free(disks[i].node);
    }
    free(disks);
}

static KeySafeUserRing *VMEncryptorDiskRing(VMEncryptorReencryptState *state,
                                            VMEncryptorDisk *disk)
{
    // The ring is lent: it belongs to the disk or to the state, so callers join it into a copy of
    // their own and never destroy it.
    return disk->ring != NULL ? disk->ring : state->openRing;
}

// The target form of the disk's conversion; FALSE when its type stays.
static Bool VMEncryptorDiskOpParam(int32 kind, DiskLibCreateParam *param)
{
    *param = {};
    switch (kind) {
    case VMENCRYPTOR_DISKOP_PREALLOCATED:
        param->createType = DISKLIB_CREATETYPE_2GBMAX_FLAT;
        return TRUE;
    case VMENCRYPTOR_DISKOP_SPARSE:
    case VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED:
        param->createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        // The comparison gives 1 for the compressed kind and 0 for the plain sparse one, which
        // otherwise share the same form.
        param->u.sparse.compression = kind == VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED;
        return TRUE;
    default:
        return FALSE;
    }
}

// An independent-persistent disk is never left compressed.
static VMEncryptorError VMEncryptorIndependentOverride(VMEncryptorReencryptState *state,
                                                       VMEncryptorDisk *disk, Bool *hasParam,
                                                       DiskLibCreateParam *param)
{
    char *mode = Dict_GetString(state->config, "", "%s.mode", disk->node);
    Bool independent = strcasecmp(mode, "independent-persistent") == 0;
    free(mode);
    if (!independent) {
        return VMENCRYPTOR_SUCCESS;
    }
    // Where the compressed sparse form was asked for, this turns its compression from 1 back to 0.
    if (*hasParam && param->createType == DISKLIB_CREATETYPE_2GBMAX_SPARSE) {
        param->u.sparse.compression = 0;
    }
    VMEncryptorDiskInfo info;
    if (VMEncryptorGetDiskInfo(disk->path, VMEncryptorDiskRing(state, disk), &info) !=
        VMENCRYPTOR_SUCCESS) {
        Log("VEGDCP: Could not get disk information.\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
    // A disk that is compressed already needs a conversion even when no change of type was asked.
    // Setting hasParam keeps VMEncryptorReencryptDisksStart from skipping it.
    if (info.compressed) {
        VMEncryptorDiskOpParam(VMENCRYPTOR_DISKOP_SPARSE, param);
        *hasParam = TRUE;
    }
    return VMENCRYPTOR_SUCCESS;
}

// The encryption of a rewritten disk: none without a data ring (a plain descriptor), else
// the descriptor locked with the ring and the data encrypted in an encrypted state.
static DiskLibEncryptionParams *VMEncryptorTargetEncryption(VMEncryptorReencryptState *state)
{
    // NULL stands both for "no encryption" and for a failed allocation. VMEncryptorStartDisk tells
    // them apart by newDataRing. The caller frees the result.
    if (state->newDataRing == NULL) {
        return NULL;
    }
    DiskLibEncryptionParams *params =
        DiskLib_EncryptionParamsCreate(VMEncryptor_IsEncryptedState(state->targetState) ? 1 : 0);
    if (params != NULL) {
        DiskLib_EncryptionParamsSetKeySafe(params, state->newDataRing);
    }
    return params;
}

// Returns a new ring that the caller destroys; the two given stay unchanged. Rings A and B give a
// copy of A with B's keys added, NULL and B a copy of B, and A twice a copy of A. NULL comes back
// when both are NULL or the copy fails.
KeySafeUserRing *VMEncryptorJoinRings(KeySafeUserRing *first, KeySafeUserRing *second)
{
    KeySafeUserRing *joined = NULL;
    KeySafeUserRing *base = first != NULL ? first : second;
    if (base == NULL || KeySafeUserRing_Clone(base, &joined) != KEYSAFE_SUCCESS) {
        return NULL;
    }
    if (second != NULL && base != second) {
        KeySafeUserRing_AddRing(joined, second);
    }
    return joined;
}

static VMEncryptorError VMEncryptorStartDisk(VMEncryptorReencryptState *state,
                                             VMEncryptorDisk *disk, DiskLibCreateParam *param)
{
    DiskLibEncryptionParams *encryption = VMEncryptorTargetEncryption(state);
    // Going on with NULL here would write the disk in the clear although a data ring was asked
    // for.
    if (encryption == NULL && state->newDataRing != NULL) {
        Log("VERDS: DLCCP_C failed\n");
        return VMENCRYPTOR_ERR_NO_MEMORY;
    }
    VMEncryptorDiskInfo info;
    if (VMEncryptorGetDiskInfo(disk->path, VMEncryptorDiskRing(state, disk), &info) !=
        VMENCRYPTOR_SUCCESS) {
        Log("VERDS: Error getting disk size, DiskLib_ReencryptStart progress will be ignored "
            "for %s\n",
            disk->path);
        // The size serves the progress alone, so the conversion goes ahead; with 0,
        // VMEncryptorDiskProgress reports nothing for this disk.
        info.sizeBytes = 0;
    }
    state->diskSize = info.sizeBytes;
    // The position belongs to one disk. If the last one ended at 1000 and this were kept, a first
    // position of 100 on the next would count as no step.
    state->diskReported = 0;
    // The ring opens the disk and, for a child, the converted copy stacked on its parent.
    KeySafeUserRing *ring = VMEncryptorJoinRings(VMEncryptorDiskRing(state, disk),
                                                 state->newDataRing);
    DiskLibError err = DiskLib_ReencryptStart(disk->path, ring, encryption, param,
                                              VMEncryptorDiskProgress, state, &disk->convert);
    KeySafeUserRing_Destroy(ring);
    DiskLib_EncryptionParamsFree(encryption);
    // A cancel answered to the conversion's last report still counts.
    if (DISKLIB_IS_SUCCESS(err) && state->cancelled) {
        // Changes the success into a cancel so that the switch below handles it. The finished copy
        // stays in disk->convert and is aborted when the array is freed.
        err = DiskLib_MakeError(DISKLIB_CANCELLED, 0);
    }
    switch (DISKLIB_ERR_CATEGORY(err)) {
    case DISKLIB_SUCCESS:
        return VMENCRYPTOR_SUCCESS;
    case DISKLIB_CANCELLED:
        Log("VERDS: DiskLib_ReencryptStart cancelled\n");
        return VMENCRYPTOR_ERR_CANCELLED;
    case DISKLIB_NOSPACE:
        Log("VERDS: DiskLib_ReencryptStart not enough space\n");
        return VMENCRYPTOR_ERR_NO_SPACE;
    default:
        Log("VERDS: DiskLib_ReencryptStart failed\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
}

// Writes the converted copies and leaves them in each disk's convert for the commit. An error or a
// cancel returns at once; the copies made so far are aborted by VMEncryptorFreeDiskArray.
VMEncryptorError VMEncryptorReencryptDisksStart(VMEncryptorReencryptState *state,
                                                VMEncryptorDisk *disks, int count)
{
    Bool currentEncrypted = VMEncryptor_IsEncryptedState(state->currentState);
    Bool targetEncrypted = VMEncryptor_IsEncryptedState(state->targetState);
    // Going into or out of encryption rewrites the data; between two encrypted states only
    // fullDataReencrypt does, and between two unencrypted ones nothing does.
    Bool fullRewrite = (targetEncrypted || currentEncrypted) &&
                       !(targetEncrypted && currentEncrypted && !state->fullDataReencrypt);
    for (int i = 0; i < count; i++) {
        DiskLibCreateParam param;
        Bool hasParam = VMEncryptorDiskOpParam(state->diskOpKind, &param);
        if (state->checkIndependent &&
            VMEncryptorIndependentOverride(state, &disks[i], &hasParam, &param) !=
                VMENCRYPTOR_SUCCESS) {
            Log("VERDS: Could not get disk overrides.\n");
            return VMENCRYPTOR_ERR_DISKLIB;
        }
        // Such a disk keeps its data as it is; the commit still opens it to rewrite its
        // descriptor.
        if (!hasParam && !fullRewrite) {
            continue;
        }
        VMEncryptorError err = VMEncryptorStartDisk(state, &disks[i], hasParam ? &param : NULL);
        if (err != VMENCRYPTOR_SUCCESS) {
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

static VMEncryptorError VMEncryptorCommitConversion(VMEncryptorReencryptState *state,
                                                    VMEncryptorDisk *disk)
{
    VMEncryptorDiskInfo info;
    // Asked before the commit, while the disk still opens with the ring it had; afterwards it is
    // locked for the target state.
    if (VMEncryptorGetDiskInfo(disk->path, VMEncryptorDiskRing(state, disk), &info) !=
        VMENCRYPTOR_SUCCESS) {
        Log("VERDC: Error getting disk size, DiskLib_ReencryptCommit progress will be ignored "
            "for %s\n",
            disk->path);
        info.sizeBytes = 0;
    }
    DiskLibConvertState *convert = disk->convert;
    // Cleared before the commit, so that freeing the array does not abort a conversion already
    // handed over, even if the commit fails.
    disk->convert = NULL;
    if (!DISKLIB_IS_SUCCESS(DiskLib_ReencryptCommit(convert))) {
        Log("VERDC: DiskLib_ReencryptCommit failed\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
    VMEncryptorReportProgress(state, info.sizeBytes);
    return VMENCRYPTOR_SUCCESS;
}

// Re-keys (when asked) and rewrites the descriptor of the disk opened with ring.
static VMEncryptorError VMEncryptorRekeyDisk(VMEncryptorReencryptState *state,
                                             VMEncryptorDisk *disk, KeySafeUserRing *ring,
                                             Bool rekey)
{
    // Re-keying takes the keys of the parents, so a child opens with its chain; a parent
    // already re-keyed through its child opens with the new key.
    KeySafeUserRing *keys = VMEncryptorJoinRings(ring, state->newDataRing);
    DiskLibEncryptionParams *open = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(open, keys);
    DiskHandle handle = NULL;
    // Opened for writing, since the descriptor changes. The parents are opened only for a re-key;
    // otherwise just this disk's own descriptor is touched.
    DiskLibError err = DiskLib_Open(
        disk->path, DISKLIB_OPEN_NO_IO | (rekey ? DISKLIB_OPEN_PARENTS : 0), open, &handle);
    DiskLib_EncryptionParamsFree(open);
    KeySafeUserRing_Destroy(keys);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("VERDC: DiskLib_Open failed\n");
        return VMENCRYPTOR_ERR_DISKLIB;
    }
    VMEncryptorError result = VMENCRYPTOR_SUCCESS;
    if (rekey && !DISKLIB_IS_SUCCESS(DiskLib_Rekey(handle, state->newDataRing))) {
        Log("VERDC: DiskLib_Rekey failed.\n");
        result = VMENCRYPTOR_ERR_DISKLIB;
    }
    if (result == VMENCRYPTOR_SUCCESS) {
        // Runs after the re-key and only if that succeeded. Without a new data ring the params are
        // NULL and the descriptor is written in the clear.
        DiskLibEncryptionParams *params = VMEncryptorTargetEncryption(state);
        if (!DISKLIB_IS_SUCCESS(DiskLib_ReencryptDescriptor(handle, params))) {
            Log("VERDC: DiskLib_ReencryptDescriptor failed\n");
            result = VMENCRYPTOR_ERR_DISKLIB;
        }
        DiskLib_EncryptionParamsFree(params);
    }
    DiskLib_Close(handle);
    return result;
}

// Puts each converted copy in place, then reopens every disk, converted or not, to re-key it where
// needed and rewrite its descriptor. It stops at the first failure and does not put back the disks
// already done, so the configuration on disk must hold both the old and the new key while this
// runs.
VMEncryptorError VMEncryptorReencryptDisksCommit(VMEncryptorReencryptState *state,
                                                 VMEncryptorDisk *disks, int count)
{
    Bool currentEncrypted = VMEncryptor_IsEncryptedState(state->currentState);
    Bool targetEncrypted = VMEncryptor_IsEncryptedState(state->targetState);
    Bool bothEncrypted = currentEncrypted && targetEncrypted;
    // True when the data keeps its present form: neither state encrypted, or both without
    // fullDataReencrypt. From one encrypted state to another this is also a re-key; between
    // unencrypted ones only the descriptor is rewritten.
    Bool openOld = VMEncryptorHasDataEncryption(state->currentState) &&
                   ((!currentEncrypted && !targetEncrypted) ||
                    (bothEncrypted && !state->fullDataReencrypt));
    Bool rekeyOnly = openOld && bothEncrypted;
    for (int i = 0; i < count; i++) {
        Bool converted = disks[i].convert != NULL;
        if (converted) {
            VMEncryptorError err = VMEncryptorCommitConversion(state, &disks[i]);
            if (err != VMENCRYPTOR_SUCCESS) {
                return err;
            }
        }
        // A disk that keeps its key opens with the rings it had; a rewritten one with the
        // new key (plus the ancestors' keys).
        KeySafeUserRing *ring = VMEncryptorDiskRing(state, &disks[i]);
        if (!openOld) {
            // Taken in order: the new open ring if there is one, the new data ring for a converted
            // disk, else the ring the disk had. VMEncryptorRekeyDisk adds the new data ring in
            // each case.
            ring = state->newOpenRing != NULL ? state->newOpenRing
                   : converted               ? state->newDataRing
                                             : ring;
        }
        // A converted disk got the new ring when its copy was written, so it needs no re-key, only
        // the descriptor step.
        VMEncryptorError err =
            VMEncryptorRekeyDisk(state, &disks[i], ring, rekeyOnly && !converted);
        if (err != VMENCRYPTOR_SUCCESS) {
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

// While the scope lives, disk chains open with the joined keys, so during a commit a link can be
// under the old key or the new one. The scope owns the joined copy, and the two rings passed in
// stay with the caller.
VMEncryptorDiskKeyScope::VMEncryptorDiskKeyScope(KeySafeUserRing *first, KeySafeUserRing *second)
{
    Enter(VMEncryptorJoinRings(first, second));
}

VMEncryptorDiskKeyScope::VMEncryptorDiskKeyScope(Dictionary *config)
{
    KeySafeUserRing *ancestors = NULL;
    KeySafeUserRing *open = NULL;
    if (config != NULL &&
        VMEncryptorGetAncestorDataFileRing(config, &ancestors, &open) == VMENCRYPTOR_SUCCESS) {
        // Only the open ring is wanted here; the scope takes it over and destroys it at its end.
        KeySafeUserRing_Destroy(ancestors);
        Enter(open);
    }
}

void VMEncryptorDiskKeyScope::Enter(KeySafeUserRing *ring)
{
    ring_ = ring;
    // Remembers the ring that was set before, so scopes can nest as long as they end in reverse
    // order.
    previous_ = DiskLinkSetOpenRing(ring);
}

VMEncryptorDiskKeyScope::~VMEncryptorDiskKeyScope()
{
    // The earlier ring goes back before this one is destroyed, so the ring in force is never one
    // already freed.
    DiskLinkSetOpenRing(previous_);
    KeySafeUserRing_Destroy(ring_);
}
