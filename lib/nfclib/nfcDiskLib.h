// Late-bound entry points through which the transfer library reaches the disk library. The
// glue is the disk library's (diskLibGlue.h) unless the process installs another
// (NfcDiskLib_SetGlue); every entry point fills its slot of the operations table from the glue
// and calls it, and an unbound slot answers NOINIT.
#pragma once

#include "vm_basic_types.h"

typedef uint32 DiskLibError;
typedef struct NfcDisk *NfcDiskHandle;

// The disk library's error categories that the transfer library tells apart.
enum {
    NFC_DISKLIB_SUCCESS = 0,
    NFC_DISKLIB_NOINIT = 2,
    NFC_DISKLIB_TOOBIGFORFS = 12,
    NFC_DISKLIB_NOSPACE = 13,
    NFC_DISKLIB_INVALIDDISK = 15,
    NFC_DISKLIB_PERMISSIONS = 16,
    NFC_DISKLIB_OPENPARENT = 23,
    NFC_DISKLIB_FILENOTFOUND = 25,
    NFC_DISKLIB_NOTZELDRA = 35,
    NFC_DISKLIB_FILENOPERMISSION = 38,
    NFC_DISKLIB_FILEEXISTS = 39,
    NFC_DISKLIB_UNSUPPORTEDFEATURE = 57,
};

typedef Bool (*NfcDiskLibProgressFn)(void *data, int percent);
// Progress of a clone: units done of the maximum.
typedef Bool (*NfcDiskLibCloneProgressFn)(void *data, uint64 current, uint64 maximum);

// The disk library's glue functions as the host process binds them.
typedef struct DiskLibGlueOps {
    Bool (*init)(void);
    Bool (*exit)(void);
    DiskLibError (*open)(const char *path, int flags, void *cryptoParam, NfcDiskHandle *disk);
    DiskLibError (*close)(NfcDiskHandle disk);
    DiskLibError (*getSizes)(NfcDiskHandle disk, uint64 *capacitySectors, uint64 *allocated);
    DiskLibError (*read)(NfcDiskHandle disk, uint64 sector, uint64 count, uint8 *buf);
    DiskLibError (*write)(NfcDiskHandle disk, uint64 sector, uint64 count, const uint8 *buf);
    DiskLibError (*dbGet)(NfcDiskHandle disk, const char *key, char **value);
    DiskLibError (*dbSet)(NfcDiskHandle disk, const char *key, const char *value);
    char **(*dbEnum)(NfcDiskHandle disk);
    DiskLibError (*unlink)(const char *path, void *extra);
    DiskLibError (*rename)(const char *src, const char *dst, void *extra);
    DiskLibError (*getCreateType)(NfcDiskHandle disk, int *type);
    // Creation variants: adapter, path, capacity in sectors, then the variant's own value.
    DiskLibError (*createZeldraThinOrScrubbed)(int adapter, const char *path, uint64 capacity,
                                               Bool thin);
    DiskLibError (*createStreamOptimized)(int adapter, const char *path, uint64 capacity,
                                          uint64 grain);
    DiskLibError (*createMonolithicFlat)(int adapter, const char *path, uint64 capacity,
                                         Bool zeroed);
    DiskLibError (*createSplitFlat)(int adapter, const char *path, uint64 capacity,
                                    Bool preallocate);
    DiskLibError (*createMonolithicSparse)(int adapter, const char *path, uint64 capacity,
                                           uint64 grain);
    DiskLibError (*createSplitSparse)(int adapter, const char *path, uint64 capacity, uint64 grain);
    // Clone variants: the open source, adapter, destination, then the variant's own value.
    DiskLibError (*cloneToZeldraThin)(NfcDiskHandle src, int adapter, const char *path,
                                      Bool thin, NfcDiskLibCloneProgressFn progress, void *data);
    DiskLibError (*cloneToSplitFlat)(NfcDiskHandle src, int adapter, const char *path,
                                     Bool preallocate, NfcDiskLibCloneProgressFn progress,
                                     void *data);
    DiskLibError (*cloneToSplitSparse)(NfcDiskHandle src, int adapter, const char *path,
                                       uint64 grain, NfcDiskLibCloneProgressFn progress,
                                       void *data);
} DiskLibGlueOps;

// Installs the glue (copied); NULL binds the disk library again (the default). Slots already
// filled keep working until refilled.
void NfcDiskLib_SetGlue(const DiskLibGlueOps *glue);

Bool NfcDiskLib_Init(void);
Bool NfcDiskLib_Exit(void);
// Creates path by the creation flags from a request of the given capacity in bytes.
DiskLibError NfcDiskLib_Create(int creationFlags, uint64 capacityBytes, const char *path);
// Clones the open source of the given capacity (sectors) to path by the creation flags.
DiskLibError NfcDiskLib_Clone(NfcDiskHandle src, uint64 capacity, const char *path,
                              int creationFlags, NfcDiskLibCloneProgressFn progress, void *data);
DiskLibError NfcDiskLib_Open(const char *path, int flags, void *extra, NfcDiskHandle *disk);
DiskLibError NfcDiskLib_Close(NfcDiskHandle disk);
DiskLibError NfcDiskLib_GetInfo(NfcDiskHandle disk, uint64 *capacitySectors, uint64 *allocated);
DiskLibError NfcDiskLib_Read(NfcDiskHandle disk, uint64 sector, uint64 count, uint8 *buf);
DiskLibError NfcDiskLib_Write(NfcDiskHandle disk, uint64 sector, uint64 count, const uint8 *buf);
DiskLibError NfcDiskLib_DBGet(NfcDiskHandle disk, const char *key, char **value);
DiskLibError NfcDiskLib_DBSet(NfcDiskHandle disk, const char *key, const char *value);
char **NfcDiskLib_DBEnum(NfcDiskHandle disk);
DiskLibError NfcDiskLib_Unlink(const char *path, void *extra);
DiskLibError NfcDiskLib_Rename(const char *src, const char *dst, void *extra);
DiskLibError NfcDiskLib_GetCreateType(NfcDiskHandle disk, int *type);
// Like NfcDiskLib_GetCreateType, but UNSUPPORTEDFEATURE until that has run once.
DiskLibError NfcDiskLib_GetCreateTypeIfBound(NfcDiskHandle disk, int *type);
Bool NfcDiskLib_IsSuccess(DiskLibError err);
const char *NfcDiskLib_ErrorText(DiskLibError err);
int NfcDiskLib_FileIOCode(DiskLibError err);
int NfcDiskLib_Errno(DiskLibError err);
