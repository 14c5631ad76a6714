// What the encryptor reads of the VM's disks.
#include "diskLib.h"
#include "encryption.h"
#include "log.h"
#include "vmEncryptorInt.h"

static const uint64 kSectorSize = 512;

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
        info->dataEncrypted = diskInfo->cipher != NULL;
        info->compressed = diskInfo->compression != 0;
        info->createType = diskInfo->createType;
        info->sizeBytes = diskInfo->capacity * kSectorSize;
        DiskLib_FreeInfo(diskInfo);
    }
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
