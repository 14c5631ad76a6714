// The file-transfer library's glue to the disk library: forwarders with fixed values filled in
// and condensed results, bound as the default DiskLibGlueOps table.
#pragma once

#include "nfcDiskLib.h"

struct BitVector;
struct KeySafeUserRing;

const DiskLibGlueOps *DiskLibGlue_Table(void);

Bool DiskLibGlue_Init(void);
Bool DiskLibGlue_Exit(void);

DiskLibError DiskLibGlue_CreateZeldraFlat(int adapter, void *encryption, const char *path,
                                          uint64 capacity, Bool onDemand, Bool scrubbed);
DiskLibError DiskLibGlue_CreateZeldraThinOrScrubbed(int adapter, const char *path,
                                                    uint64 capacity, Bool thin);
DiskLibError DiskLibGlue_CreateZeldraThinOrNonzero(int adapter, const char *path,
                                                   uint64 capacity, Bool thin);
DiskLibError DiskLibGlue_CreateZeldraSparse(int adapter, const char *path, uint64 capacity);
DiskLibError DiskLibGlue_CreateSplitFlat(int adapter, const char *path, uint64 capacity,
                                         Bool preallocate);
DiskLibError DiskLibGlue_CreateSplitSparse(int adapter, const char *path, uint64 capacity,
                                           uint64 grain);
DiskLibError DiskLibGlue_CreateMonolithicFlat(int adapter, const char *path, uint64 capacity,
                                              Bool zeroed);
DiskLibError DiskLibGlue_CreateMonolithicSparse(int adapter, const char *path, uint64 capacity,
                                                uint64 grain);
DiskLibError DiskLibGlue_CreateStreamOptimized(int adapter, const char *path, uint64 capacity,
                                               uint64 grain);

DiskLibError DiskLibGlue_CloneToZeldraSparse(NfcDiskHandle src, int adapter, const char *path,
                                             NfcDiskLibCloneProgressFn progress, void *data);
DiskLibError DiskLibGlue_CloneToZeldra(NfcDiskHandle src, int adapter, const char *path,
                                       NfcDiskLibCloneProgressFn progress, void *data);
DiskLibError DiskLibGlue_CloneToZeldraThin(NfcDiskHandle src, int adapter, const char *path,
                                           Bool thin, NfcDiskLibCloneProgressFn progress,
                                           void *data);
DiskLibError DiskLibGlue_CloneToSplitFlat(NfcDiskHandle src, int adapter, const char *path,
                                          Bool preallocate, NfcDiskLibCloneProgressFn progress,
                                          void *data);
DiskLibError DiskLibGlue_CloneToSplitSparse(NfcDiskHandle src, int adapter, const char *path,
                                            uint64 grain, NfcDiskLibCloneProgressFn progress,
                                            void *data);

// cryptoParam: the key ring of an encrypted disk, or NULL.
DiskLibError DiskLibGlue_Open(const char *path, int flags, void *cryptoParam,
                              NfcDiskHandle *disk);
DiskLibError DiskLibGlue_Close(NfcDiskHandle disk);
DiskLibError DiskLibGlue_Unlink(const char *path, void *ring);
DiskLibError DiskLibGlue_Rename(const char *src, const char *dst, void *ring);
DiskLibError DiskLibGlue_Read(NfcDiskHandle disk, uint64 sector, uint64 count, uint8 *buf);
DiskLibError DiskLibGlue_Write(NfcDiskHandle disk, uint64 sector, uint64 count,
                               const uint8 *buf);
DiskLibError DiskLibGlue_DBGet(NfcDiskHandle disk, const char *key, char **value);
DiskLibError DiskLibGlue_DBSet(NfcDiskHandle disk, const char *key, const char *value);
char **DiskLibGlue_DBEnum(NfcDiskHandle disk);
DiskLibError DiskLibGlue_SetAccessMode(NfcDiskHandle disk, uint32 mode);
DiskLibError DiskLibGlue_GetAllocatedChunks(NfcDiskHandle disk, int firstLink, int numLinks,
                                            uint64 *chunkSize, struct BitVector **chunks);

// Capacity in sectors and the disk's host bytes, each only when asked for.
DiskLibError DiskLibGlue_GetSizes(NfcDiskHandle disk, uint64 *capacity, uint64 *allocated);
// The creation type in the transfer library's numbering (0-6 as they are, 7-22 one up, 0 above).
DiskLibError DiskLibGlue_GetCreateType(NfcDiskHandle disk, int *type);
// "ide" 0, "buslogic" 1, "lsilogic" 2, "legacyTarn" 3, any other 4; nothing without a value.
DiskLibError DiskLibGlue_GetAdapterType(NfcDiskHandle disk, int *type);
Bool DiskLibGlue_IsSuccess(DiskLibError err);
uint32 DiskLibGlue_Category(DiskLibError err);
int DiskLibGlue_FileIOCode(DiskLibError err);
int DiskLibGlue_Errno(DiskLibError err);
// Copies of the names of the disk's extent files (caller frees each and the array).
DiskLibError DiskLibGlue_ListExtentFiles(const char *path, int *count, char ***names);
DiskLibError DiskLibGlue_HasParent(const char *path, Bool *answer);
