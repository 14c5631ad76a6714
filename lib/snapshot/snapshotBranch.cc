// Giving disks new delta disks: the step that taking a snapshot, reverting and linked cloning
// share. A delta of an encrypted disk is encrypted the same way (or as a clone asks), with
// the VM's data key.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "createParam.h"
#include "diskLib.h"
#include "encryption.h"
#include "file.h"
#include "log.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotDisk.h"
#include "str.h"
#include "utilMem.h"

namespace {

const char kBranchDisk[] = "SnapshotBranchDisk";

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError DiskErr(DiskLibError derr)
{
    return SnapshotMakeDiskLibError(derr);
}

// Encrypts the new disk's descriptor with the VM's data key (or, without encryption, writes
// it plain); the child is deleted on failure.
DiskLibError SetChildDescriptor(SnapshotConfigInfo *info, const char *child,
                                DiskLibEncryptionParams *encryption)
{
    DiskHandle handle = NULL;
    DiskLibError derr = SnapshotDiskOpen(child, DISKLIB_OPEN_BUFFERED, info->allDataKeys, &handle);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s: Failed to open child disk for descriptor encryption '%s' : %s (%d)\n",
            kBranchDisk, child, DiskLib_Err2String(derr), derr);
    } else {
        derr = DiskLib_ReencryptDescriptor(handle, encryption);
        if (!DISKLIB_IS_SUCCESS(derr)) {
            Log("SNAPSHOT: %s: Failed to encrypt descriptor on child disk '%s' : %s (%d)\n",
                kBranchDisk, child, DiskLib_Err2String(derr), derr);
        }
        DiskLibError closed = DiskLib_Close(handle);
        derr = DISKLIB_IS_SUCCESS(derr) ? closed : derr;
    }
    if (!DISKLIB_IS_SUCCESS(derr)) {
        DiskLib_Unlink(child, info->allDataKeys);
    }
    return derr;
}

// One child of the open disk under the name child, encrypted as source and params ask.
DiskLibError CreateChild(SnapshotConfigInfo *info, DiskHandle parent, const DiskLibInfo *source,
                         const char *child, SnapshotCloneParams *params)
{
    DiskLibCreateParam param = {};
    DiskLibError derr = DiskLib_GetCreateParam(parent, child, &param);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s: Failed to get createParam for '%s' : %s (%d).", kBranchDisk, child,
            DiskLib_Err2String(derr), derr);
        return derr;
    }
    // New files take the permissions of the VM's configuration file.
    param.hintFile = info->cfgFilename;
    Bool encryptData = SnapshotEncryptData(source, params);
    Bool encryptDescriptor = SnapshotEncryptDescriptor(source, params);
    DiskLibEncryptionParams *encryption = NULL;
    if (encryptData || encryptDescriptor) {
        encryption = DiskLib_EncryptionParamsCreate(1);
        if (encryption == NULL) {
            derr = DiskLib_MakeError(DISKLIB_CRYPTO, 0);
        } else {
            DiskLib_EncryptionParamsSetKeySafe(encryption, info->dataKeyRing);
        }
    }
    if (DISKLIB_IS_SUCCESS(derr)) {
        param.encryption = encryptData ? encryption : NULL;
        derr = DiskLib_CreateChild(parent, &param, NULL, NULL);
    }
    // A disk created encrypted has an encrypted descriptor: a plain one is written back.
    if (DISKLIB_IS_SUCCESS(derr) && (encryptData || encryptDescriptor)) {
        derr = SetChildDescriptor(info, child, encryptDescriptor ? encryption : NULL);
    }
    DiskLib_EncryptionParamsFree(encryption);
    free(param.fileName);
    return derr;
}

// A new delta disk for disk: its name replaces the disk's file (or, with aux, becomes its
// auxiliary delta); made lists it for the caller's clean-up.
SnapshotError BranchDisk(SnapshotConfigInfo *info, SnapshotDiskInfo *disk, Bool isClone, Bool aux,
                         SnapshotCloneParams *params, std::vector<std::string> *made)
{
    DiskHandle handle = NULL;
    DiskLibError derr = SnapshotDiskOpen(
        disk->fileName, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_LOCK,
        info->allDataKeys, &handle);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s Failed to open disk '%s' : %s (%d).\n", kBranchDisk, disk->fileName,
            DiskLib_Err2String(derr), derr);
        return DiskErr(derr);
    }
    DiskLibInfo *source = NULL;
    derr = DiskLib_GetInfo(handle, &source);
    if (!DISKLIB_IS_SUCCESS(derr)) {
        Log("SNAPSHOT: %s Failed to get info for disk '%s' : %s (%d).\n", kBranchDisk,
            disk->fileName, DiskLib_Err2String(derr), derr);
        DiskLib_Close(handle);
        return DiskErr(derr);
    }
    SnapshotError err = Ok();
    for (int attempt = 0; attempt < 5; attempt++) {
        char *child = SnapshotGenerateDiskName(info, disk, isClone);
        if (child == NULL) {
            Log("SNAPSHOT: %s: Failed to generate new non-clashing disk name.\n", kBranchDisk);
            err = SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
            break;
        }
        derr = CreateChild(info, handle, source, child, params);
        err = DiskErr(derr);
        if (DISKLIB_IS_SUCCESS(derr)) {
            made->push_back(child);
            char **slot = aux ? &disk->auxDeltaFileName : &disk->fileName;
            free(*slot);
            *slot = child;
            break;
        }
        // Only a name taken meanwhile is tried again.
        if (DISKLIB_ERR_CATEGORY(derr) != DISKLIB_FILEEXISTS) {
            Log("SNAPSHOT: %s: Failed to create child disk '%s' : %s (%d)\n", kBranchDisk, child,
                DiskLib_Err2String(derr), derr);
            free(child);
            break;
        }
        free(child);
    }
    if (!SNAPSHOT_IS_SUCCESS(err) && SNAPSHOT_ERROR_TYPE(err) != SNAPSHOTERR_DISKLIB) {
        Log("SNAPSHOT: %s failed for '%s' : %s (%d).\n", kBranchDisk, disk->fileName,
            Snapshot_Err2String(err), SNAPSHOT_ERROR_TYPE(err));
    }
    DiskLib_FreeInfo(source);
    DiskLib_Close(handle);
    return err;
}

}  // namespace

Bool SnapshotEncryptData(const DiskLibInfo *source, const SnapshotCloneParams *params)
{
    int mode = params != NULL ? params->cryptoMode : 0;
    return mode == 0 ? source->hasKeys : mode == 3;
}

Bool SnapshotEncryptDescriptor(const DiskLibInfo *source, const SnapshotCloneParams *params)
{
    int mode = params != NULL ? params->cryptoMode : 0;
    return mode == 0 ? source->descriptorEncrypted : mode == 2 || mode == 3;
}

SnapshotError SnapshotBranch(SnapshotConfigInfo *info, Bool isClone, Bool aux,
                             SnapshotTreeInt *node, SnapshotCloneParams *params)
{
    static const char name[] = "SnapshotBranch";
    SnapshotTreeInt *source = aux ? node : info->currentState;
    std::vector<std::string> made;
    SnapshotError err = Ok();
    for (int i = 0; i < info->currentState->numDisks && SNAPSHOT_IS_SUCCESS(err); i++) {
        SnapshotDiskInfo *disk = &source->disks[i];
        if (disk->mode != 0) {
            if (isClone) {
                Log("SNAPSHOT: %s: No linked clone of VMs with independent disks\n", name);
                err = SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
            }
            continue;
        }
        if (aux && disk->auxDeltaFileName != NULL) {
            Log("SNAPSHOT: %s: Auxiliary delta disk already exists.\n", name);
            err = SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
            continue;
        }
        err = BranchDisk(info, disk, isClone, aux, params, &made);
        if (SNAPSHOT_IS_SUCCESS(err) && isClone) {
            char *base = NULL;
            File_GetPathName(disk->fileName, NULL, &base);
            SnapshotStringListAdd(&info->sentinels, base);
            free(base);
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        for (const std::string &child : made) {
            Log("SNAPSHOT: %s: Unlinking '%s'.\n", name, child.c_str());
            DiskLib_Unlink(child.c_str(), info->allDataKeys);
        }
        Log("SNAPSHOT: %s failed: %s (%d).\n", name, Snapshot_Err2String(err),
            SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}

SnapshotError SnapshotBranchAfterCreate(SnapshotConfigInfo *info, SnapshotTreeInt *node,
                                        Bool auxDisks, int *uid)
{
    SnapshotError err = SnapshotBranch(info, FALSE, FALSE, NULL, NULL);
    if (SNAPSHOT_IS_SUCCESS(err) && auxDisks) {
        err = SnapshotBranch(info, FALSE, TRUE, node, NULL);
        // The node kept the disks the current state had: what differs now is a new delta,
        // and nothing will name it.
        for (int i = 0; !SNAPSHOT_IS_SUCCESS(err) && i < info->currentState->numDisks; i++) {
            const char *now = info->currentState->disks[i].fileName;
            const char *before = i < node->numDisks ? node->disks[i].fileName : NULL;
            if (now != NULL && before != NULL && strcmp(now, before) != 0) {
                Log("SNAPSHOT: %s: Unlinking '%s'.\n", "SnapshotBranchAfterCreate", now);
                DiskLib_Unlink(now, info->allDataKeys);
            }
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        *uid = node->uid;
    }
    return err;
}
