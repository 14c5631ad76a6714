// FAT12 and FAT16 floppy images: create a blank image, open an existing one, list, read,
// write, create and delete files and directories in it. Clusters of new images are one
// sector; the layout constants are those of a 3.5-inch floppy. Every change is written to
// the image at once; closing writes nothing.
//
// All access to the image goes through an FSImageOps table, so any storage with open, seek,
// read, write and close will do; no table selects host files through FileIO.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

typedef int64 FSImageResult;

#define FSIMAGE_SUCCESS 0
#define FSIMAGE_E_INVALID 1      // invalid argument or handle
#define FSIMAGE_E_UNSUPPORTED 2  // unsupported mode or format id
#define FSIMAGE_E_IO 3
#define FSIMAGE_E_FORMAT 4     // not a supported image, not an 8.3 name, entry gone, FAT32 chain
#define FSIMAGE_E_NO_SPACE 5   // no free cluster, no run of free directory slots
#define FSIMAGE_E_NOT_FOUND 6  // entry not found (open, delete) or already present (create)
#define FSIMAGE_E_WRONG_KIND 7 // a file where a directory is wanted or the reverse

#define FSIMAGE_FAT_NONE 0  // Create: a zero-filled image without a file system
#define FSIMAGE_FAT12 1
#define FSIMAGE_FAT16 2
#define FSIMAGE_FAT32 3

#define FSIMAGE_FORMAT_1440K 1
#define FSIMAGE_FORMAT_720K 2
#define FSIMAGE_FORMAT_EMPTY 3

#define FSIMAGE_MODE_READWRITE 1

typedef struct FSImageOps FSImageOps;
struct FSImageOps {
    // access and action as for FileIO_Open (3: read and write).
    Bool (*open)(FSImageOps *ops, const char *path, int access, int action);
    Bool (*seek)(FSImageOps *ops, int64 offset);  // absolute
    Bool (*read)(FSImageOps *ops, void *buf, size_t length, size_t *bytesRead);
    Bool (*write)(FSImageOps *ops, const void *buf, size_t length, size_t *bytesWritten);
    Bool (*close)(FSImageOps *ops);
    void *priv;
};

typedef struct FSImageFAT_Image FSImageFAT_Image;
typedef struct FSImageFAT_Dir FSImageFAT_Dir;
typedef struct FSImageFAT_File FSImageFAT_File;

// ops is copied into the image, which owns the copy; NULL selects host files.
FSImageResult FSImageFAT_Create(const FSImageOps *ops, const char *path, int formatId, int fatType,
                                FSImageFAT_Image **image);
FSImageResult FSImageFAT_Open(const FSImageOps *ops, const char *path, int mode,
                              FSImageFAT_Image **image);
// Any handle: image, directory or file. Directories and files before their image.
FSImageResult FSImageFAT_Close(void *handle);
// Makes the boot code return to the firmware at once.
FSImageResult FSImageFAT_MakeNonBootable(FSImageFAT_Image *image, int mode);

FSImageResult FSImageFAT_OpenRoot(FSImageFAT_Image *image, FSImageFAT_Dir **dir);
FSImageResult FSImageFAT_OpenDir(FSImageFAT_Dir *dir, const char *name, FSImageFAT_Dir **sub);
// Entries in use (not free, not long-name parts); 0 for an invalid handle.
int FSImageFAT_CountEntries(const FSImageFAT_Dir *dir);
// The n-th entry in use from 0; past the last, *found is FALSE and the result 0. *name is
// "NAME.EXT" (caller frees). Every output but found may be NULL.
FSImageResult FSImageFAT_GetEntry(const FSImageFAT_Dir *dir, int n, Bool *found, char **name,
                                  Bool *isDir, Bool *isReadOnly, uint32 *size);

// name is matched against the entries' short names ignoring case.
FSImageResult FSImageFAT_OpenFile(FSImageFAT_Dir *dir, const char *name, FSImageFAT_File **file);
FSImageResult FSImageFAT_CreateFile(FSImageFAT_Dir *dir, const char *name, FSImageFAT_File **file);
FSImageResult FSImageFAT_CreateDir(FSImageFAT_Dir *dir, const char *name, FSImageFAT_Dir **sub);
FSImageResult FSImageFAT_DeleteFile(FSImageFAT_Dir *dir, const char *name);

FSImageResult FSImageFAT_GetFileSize(const FSImageFAT_File *file, uint32 *size);
FSImageResult FSImageFAT_SetFileSize(FSImageFAT_File *file, uint32 size);
FSImageResult FSImageFAT_ReadFile(FSImageFAT_File *file, int64 offset, void *buf, int64 length,
                                  int64 *bytesRead);
FSImageResult FSImageFAT_WriteFile(FSImageFAT_File *file, int64 offset, const void *buf,
                                   int64 length, int64 *bytesWritten);
