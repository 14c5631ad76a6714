// The FUSE engine's inner operations: records, the daemon, the mount programs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "fuseMount.h"

#define FUSEMOUNT_LOCK_WAIT_MS 2500
// The most bytes of text a daemon sends after a failure's status byte.
#define FUSEMOUNT_STATUS_TEXT_MAX 1024

// Keeps the system error behind the failure a call is about to return, for the error text
// (0 clears it; each mount clears it first).
void FuseMountSetCause(int error);
// Says in words what the failure about to be returned concerns (a disk, a folder) and, when
// no system error tells it, why (the disk library's text); the error text gives it with the
// cause.
void FuseMountSetDetail(const std::string &detail);
Bool FuseMountHasDetail(void);

// The host's state folder of records and private mount folders, its links resolved (caller
// frees).
char *FuseMountStateDir(void);
// The host's folder of every user's volume folders (caller frees).
char *FuseMountHostVolumeRoot(void);
// The real user's folder below it, in which that user's partitions are mounted as volumes: root's,
// and entered by that user alone (caller frees).
char *FuseMountVolumeRoot(void);
// Whether the real user may change the record (its owner, or root).
Bool FuseMountOwns(const FuseDiskHandle *handle);

char *FuseMountDiskName(const QuibDiskLibConnectParams *params, const char *path);
uint64 FuseMountDiskId(const char *diskName);
char *FuseMountRecordPath(uint64 id);
char *FuseMountPrivateDir(uint64 id);
// Makes the private mount folder (or takes root's existing directory, never a link): root's,
// mode 0755, so that nobody else may put anything in it before or after the mount.
Bool FuseMountMakePrivateDir(const char *path);
// Makes the real user's volume folder: root's, mode 0700, with an access entry that lets that
// user (alone) list and enter it.
Bool FuseMountMakeVolumeRoot(const char *path);
// Whether dir is the root of a live flat-file mount of this engine.
Bool FuseMountIsLiveMount(const char *dir);
// The flat file of the handle's live mount, opened once without following links and checked to
// lie on that mount (caller closes), or -1. Run as root.
int FuseMountOpenFlatFile(const FuseDiskHandle *handle);

FuseDiskHandle *FuseMountNewHandle(void);
void FuseMountFreeHandle(FuseDiskHandle *handle);
FuseMountError FuseMountLoadRecord(uint64 id, FuseDiskHandle **handle);
FuseMountError FuseMountWriteRecord(const FuseDiskHandle *handle);
FuseMountError FuseMountReloadRecord(FuseDiskHandle *handle);
FuseMountError FuseMountAddRef(FuseDiskHandle *handle);
FuseMountError FuseMountRelease(FuseDiskHandle *handle);
// Records device as the disk's attached whole device (NULL: none is attached), in the handle
// and in its record.
FuseMountError FuseMountSetRootDevice(FuseDiskHandle *handle, const char *device);
// Gives up the references of holders whose process is gone (see the holders field).
FuseMountError FuseMountDropGoneHolders(FuseDiskHandle *handle);
// "<device>:<inode>" of the regular file at path (caller frees), or NULL.
char *FuseMountFileId(const char *path);
FuseMountError FuseMountAddPartition(FuseDiskHandle *handle, const char *mountDir,
                                     const char *device);
FuseMountError FuseMountRemovePartition(FuseDiskHandle *handle, const char *mountDir);
FuseMountError FuseMountRemoveRecord(uint64 id);
FuseMountError FuseMountOpenHandle(const QuibDiskLibConnectParams *params, const char *path,
                                   Bool noRef, FuseDiskHandle **handle);
FuseMountError FuseMountListHandles(FuseDiskHandle ***handles, int *count);
void FuseMountFreeHandleList(FuseDiskHandle **handles, int count);
// Keeps the first listed handle that match accepts and closes the others and the list; the
// kept handle (the caller closes it), or NULL.
FuseDiskHandle *FuseMountTakeMatch(FuseDiskHandle **handles, int count,
                                   const std::function<bool(const FuseDiskHandle *)> &match);
Bool FuseMountIsMountPointInUse(const char *dir);
// The record lock: the token, or NULL with *result the error for the caller (notMounted for
// a missing record).
void *FuseMountLockRecord(const FuseDiskHandle *handle, Bool shared, FuseMountError notMounted,
                          FuseMountError *result);
Bool FuseMountUnlockRecord(const FuseDiskHandle *handle, void *token);

Bool FuseMountCanUnmount(const FuseDiskHandle *handle);
int FuseMountCheckMountPoint(const char *path);
FuseMountError FuseMountRunMount(const char *device, const char *dir, Bool useDir, const char *type,
                                 const char *options);
FuseMountError FuseMountMountWithTypes(const char *device, const char *dir, Bool skipCheck,
                                       const char *const *types, const char *options);
FuseMountError FuseMountRunUmount(const char *dir);
// Whether files on a file system of the (Linux) type have no owners of their own, so that the
// mount gives them one.
Bool FuseMountIsOwnerless(const char *type);
// The Linux name of a file-system type of the lists (NULL for "auto").
const char *FuseMountLinuxType(const char *type);
// "umount -l": detaches a mount that cannot answer (its daemon died).
FuseMountError FuseMountRunUmountLazy(const char *dir);
// The loop device backed by flatPath (caller frees), or NULL.
char *FuseMountFindLoopDevice(const char *flatPath);
// Waits for a child: its exit status, 128 when a signal ended it, -1 when the wait failed.
int FuseMountWaitChild(pid_t pid);
FuseMountError FuseMountAttachAndMount(FuseDiskHandle *handle, int fd);

// The mount and umount programs, run by absolute path only; tests point them at stand-ins.
typedef struct FuseMountPrograms {
    const char *mount;
    const char *umount;
} FuseMountPrograms;
void FuseMount_SetPrograms(const FuseMountPrograms *programs);  // NULL: the system's
const FuseMountPrograms *FuseMountGetPrograms(void);

// Whether a local disk may be changed (not attached to a suspended VM, not inside a snapshot
// chain). Until the snapshot library answers, every disk is taken as safe.
typedef Bool (*FuseMountModifySafeFn)(const char *diskPath);
void FuseMount_SetModifySafeCheck(FuseMountModifySafeFn fn);  // NULL: the default

// The daemon (runs in the forked child; never returns).
void FuseDaemon_Run(const QuibDiskLibConnectParams *params, FuseDiskHandle *handle, int statusFd);
