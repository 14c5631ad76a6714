// The FUSE engine: each mounted virtual disk is served as one flat file by its own daemon
// process, attached as a loop device and its partitions mounted as volumes. Processes agree
// on mounted disks through state records in the host's "fuse" run folder.
#pragma once

#include <sys/types.h>

#include "quibDiskLib.h"
#include "vm_basic_types.h"

typedef enum FuseMountError {
    FUSEMOUNT_SUCCESS = 0,
    FUSEMOUNT_MOUNTPT_NOT_FOUND = 1,
    FUSEMOUNT_MOUNTPT_IN_USE = 2,
    FUSEMOUNT_DISK_NOT_FOUND = 3,
    FUSEMOUNT_DISK_NOT_MOUNTED = 4,
    FUSEMOUNT_DISK_IS_MOUNTED = 5,
    FUSEMOUNT_DISK_INVALID = 6,
    FUSEMOUNT_DISK_NOT_SAFE = 7,
    FUSEMOUNT_DISK_CANT_OPEN = 8,
    FUSEMOUNT_CANT_READ_PARTS = 9,
    FUSEMOUNT_UMOUNT_APP_NOT_FOUND = 10,
    FUSEMOUNT_MOUNT_APP_NOT_FOUND = 11,
    FUSEMOUNT_UMOUNT = 12,
    FUSEMOUNT_NO_MOUNTABLE_PARTITIONS = 13,
    FUSEMOUNT_PARTITION_NOTFOUND = 14,
    FUSEMOUNT_PERM = 15,
    FUSEMOUNT_NOACCESS = 16,
    FUSEMOUNT_DICT = 17,
    FUSEMOUNT_DICT_LOCKED = 18,
    FUSEMOUNT_OPEN_HANDLES = 19,
    FUSEMOUNT_CANT_MAKE_VAR_DIR = 20,
    FUSEMOUNT_NO_ROOT = 21,
    FUSEMOUNT_LOOP_FAILED = 22,
    FUSEMOUNT_DAEMON = 23,
    FUSEMOUNT_INTERNAL = 24,
    FUSEMOUNT_SYSTEM = 25,
    FUSEMOUNT_MOUNTPT_EMPTY = 26,
    FUSEMOUNT_OS_NOT_SAFE = 27,
    FUSEMOUNT_NUM_ERRORS = 28,
} FuseMountError;

typedef struct FuseMountPartition {
    struct FuseMountPartition *next;
    char *mountPath;
    char *loopPath;
} FuseMountPartition;

typedef struct FuseDiskHandle {
    uint64 id;
    char *diskName;
    char *backingPath;
    char *mountPath;
    char *flatPath;
    char *infoPath;
    void *cryptoParam;
    char *rootBSDDev;
    int32 refCount;
    Bool privateFlatFile;
    FuseMountPartition *partitions;  // newest first
    Bool isRemote;
    Bool readOnly;
    Bool noRef;
    char *backingId;  // "<device>:<inode>" of a local disk file, found again after a rename
    char *holders;    // "<pid>:<start time>" of each process holding a reference, blank-separated
    uid_t owner;      // the real user who mounted the disk
} FuseDiskHandle;

#define FUSEMOUNT_OPEN_READ_ONLY 4

// The localised text of err (caller frees), followed by its system cause when this thread's
// last call that failed knew one.
char *FuseMount_GetErrorString(FuseMountError err);
// The code's name ("SUCCESS", ...); "UNKNOWN" outside the table.
const char *FuseMount_GetErrorName(FuseMountError err);

// Records and handles.
void FuseMount_CloseHandle(FuseDiskHandle *handle);
Bool FuseMount_IsMounted(const QuibDiskLibConnectParams *params, const char *diskPath);
FuseMountError FuseMount_OpenMountedDisk(const QuibDiskLibConnectParams *params,
                                         const char *diskPath, FuseDiskHandle **handle);
const char *FuseMount_GetPublicFlatFile(const FuseDiskHandle *handle);
FuseMountError FuseMount_GetPartitionMounts(FuseDiskHandle *handle, char ***paths,
                                            int *count);
Bool FuseMount_AnyDiskMounted(void);
FuseMountError FuseMount_FindByRootDevice(const char *device, FuseDiskHandle **handle,
                                          int *recordCount);
// Whether the disk's loop device holds its flat file still and one of its partitions is
// mounted where the record says.
Bool FuseMount_PartitionsInUse(FuseDiskHandle *handle);

// Mounting.
FuseMountError FuseMount_MountDisk(const QuibDiskLibConnectParams *params, const char *diskPath,
                                   const char *mountDir, uint32 openMode, void *cryptoParam,
                                   FuseDiskHandle **handle);
FuseMountError FuseMount_Unmount(FuseDiskHandle *handle, Bool force);
// Unmounts the disk mounted at mountPoint (its flat file's folder or one of its volumes),
// whatever its disk file is called now: volumes, loop device, flat file.
// FUSEMOUNT_MOUNTPT_EMPTY when no disk is mounted there.
FuseMountError FuseMount_UnmountAt(const char *mountPoint, Bool force);
FuseMountError FuseMount_CleanupStale(void);
// Clears the real user's records whose mount is gone: a mount whose daemon died is taken down,
// a record whose folder is no live mount (and that no running process holds) is removed.
FuseMountError FuseMount_ClearStale(void);

// Partitions.
FuseMountError FuseMount_MountAllPartitions(FuseDiskHandle *handle);
FuseMountError FuseMount_DetachRootDevice(FuseDiskHandle *handle);
