// File-system-neutral names for floppy images. Only FAT (type FSIMAGE_FAT_FILE_SYSTEM)
// exists; every call forwards to the FAT library. Volumes, directories and files are the
// FAT library's handles.
#pragma once

#include "fsImageFAT.h"

#define FSIMAGE_FAT_FILE_SYSTEM 1

// Results of FSImage_OpenVolume and FSImage_SkipVolumeBoot.
#define FSIMAGE_VOLUME_E_ARGS 1
#define FSIMAGE_VOLUME_E_TYPE 2
#define FSIMAGE_VOLUME_E_FAILED 3

typedef FSImageFAT_Image FSImageVolume;
typedef FSImageFAT_Dir FSImageDir;
typedef FSImageFAT_File FSImageFile;

// Creates a formatted 1.44 MB FAT12 floppy at the path (written over a file there) and opens it.
// format must be 1. FSIMAGE_VOLUME_E_TYPE for another type; else the FAT library's result.
FSImageResult FSImage_FormatVolume(const FSImageOps *ops, const char *path, int fsType,
                                   int format, FSImageVolume **volume);
// 0, FSIMAGE_VOLUME_E_ARGS, FSIMAGE_VOLUME_E_TYPE or FSIMAGE_VOLUME_E_FAILED.
FSImageResult FSImage_OpenVolume(const FSImageOps *ops, const char *path, int fsType,
                                 FSImageVolume **volume);
// Writes INT 18h at the boot sector's jump target, so that booting passes on to the next
// device: 0, FSIMAGE_VOLUME_E_FAILED on a read or write failure, FSIMAGE_VOLUME_E_TYPE for
// another type, FSIMAGE_VOLUME_E_ARGS without a volume.
FSImageResult FSImage_SkipVolumeBoot(FSImageVolume *volume, int fsType);
// A volume, directory or file; directories and files before their volume.
FSImageResult FSImage_Close(void *handle);

FSImageResult FSImage_OpenRootDirectory(FSImageVolume *volume, FSImageDir **dir);
// Live entries: neither free, deleted nor long-name parts.
int FSImage_GetEntryCount(const FSImageDir *dir);
// *exists is FALSE past the last live entry; *name is new (caller frees). Every output but
// exists may be NULL.
FSImageResult FSImage_GetCatInfo(const FSImageDir *dir, int index, Bool *exists, char **name,
                                 Bool *isDir, Bool *isReadOnly, uint32 *size);

FSImageResult FSImage_OpenFile(FSImageDir *dir, const char *name, FSImageFile **file);
FSImageResult FSImage_CreateFile(FSImageDir *dir, const char *name, FSImageFile **file);
FSImageResult FSImage_GetFileSize(const FSImageFile *file, uint32 *size);
FSImageResult FSImage_SetFileSize(FSImageFile *file, uint32 size);
// 0 bytes read at the end; writing beyond the end grows the file.
FSImageResult FSImage_ReadFile(FSImageFile *file, int64 offset, void *buffer, int64 length,
                               int64 *bytesRead);
FSImageResult FSImage_WriteFile(FSImageFile *file, int64 offset, const void *buffer,
                                int64 length, int64 *bytesWritten);
