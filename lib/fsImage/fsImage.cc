#include "fsImage.h"

#include <stddef.h>

FSImageResult FSImage_FormatVolume(const FSImageOps *ops, const char *path, int fsType,
                                   int format, FSImageVolume **volume)
{
    if (path == NULL || volume == NULL || format != 1) {
        return FSIMAGE_VOLUME_E_ARGS;
    }
    if (fsType != FSIMAGE_FAT_FILE_SYSTEM) {
        return FSIMAGE_VOLUME_E_TYPE;
    }
    return FSImageFAT_Create(ops, path, FSIMAGE_FORMAT_1440K, FSIMAGE_FAT12, volume);
}

FSImageResult FSImage_OpenVolume(const FSImageOps *ops, const char *path, int fsType,
                                 FSImageVolume **volume)
{
    if (path == NULL || volume == NULL) {
        return FSIMAGE_VOLUME_E_ARGS;
    }
    if (fsType != FSIMAGE_FAT_FILE_SYSTEM) {
        return FSIMAGE_VOLUME_E_TYPE;
    }
    FSImageResult result = FSImageFAT_Open(ops, path, FSIMAGE_MODE_READWRITE, volume);
    return result == FSIMAGE_SUCCESS ? FSIMAGE_SUCCESS : FSIMAGE_VOLUME_E_FAILED;
}

FSImageResult FSImage_SkipVolumeBoot(FSImageVolume *volume, int fsType)
{
    if (volume == NULL) {
        return FSIMAGE_VOLUME_E_ARGS;
    }
    if (fsType != FSIMAGE_FAT_FILE_SYSTEM) {
        return FSIMAGE_VOLUME_E_TYPE;
    }
    FSImageResult result = FSImageFAT_MakeNonBootable(volume, FSIMAGE_MODE_READWRITE);
    if (result == FSIMAGE_SUCCESS) {
        return FSIMAGE_SUCCESS;
    }
    return result == FSIMAGE_E_INVALID ? FSIMAGE_VOLUME_E_ARGS : FSIMAGE_VOLUME_E_FAILED;
}

FSImageResult FSImage_Close(void *handle)
{
    return FSImageFAT_Close(handle);
}

FSImageResult FSImage_OpenRootDirectory(FSImageVolume *volume, FSImageDir **dir)
{
    return FSImageFAT_OpenRoot(volume, dir);
}

int FSImage_GetEntryCount(const FSImageDir *dir)
{
    return FSImageFAT_CountEntries(dir);
}

FSImageResult FSImage_GetCatInfo(const FSImageDir *dir, int index, Bool *exists, char **name,
                                 Bool *isDir, Bool *isReadOnly, uint32 *size)
{
    return FSImageFAT_GetEntry(dir, index, exists, name, isDir, isReadOnly, size);
}

FSImageResult FSImage_OpenFile(FSImageDir *dir, const char *name, FSImageFile **file)
{
    return FSImageFAT_OpenFile(dir, name, file);
}

FSImageResult FSImage_CreateFile(FSImageDir *dir, const char *name, FSImageFile **file)
{
    return FSImageFAT_CreateFile(dir, name, file);
}

FSImageResult FSImage_GetFileSize(const FSImageFile *file, uint32 *size)
{
    return FSImageFAT_GetFileSize(file, size);
}

FSImageResult FSImage_SetFileSize(FSImageFile *file, uint32 size)
{
    return FSImageFAT_SetFileSize(file, size);
}

FSImageResult FSImage_ReadFile(FSImageFile *file, int64 offset, void *buffer, int64 length,
                               int64 *bytesRead)
{
    return FSImageFAT_ReadFile(file, offset, buffer, length, bytesRead);
}

FSImageResult FSImage_WriteFile(FSImageFile *file, int64 offset, const void *buffer,
                                int64 length, int64 *bytesWritten)
{
    return FSImageFAT_WriteFile(file, offset, buffer, length, bytesWritten);
}
