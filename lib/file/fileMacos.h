// Whole disks and partitions by their BSD names ("disk2", "/dev/disk2s1"): unmounting and
// ejecting through Disk Arbitration, mount requests, descriptions for the user, partition
// UUIDs, and what kind of device holds an open file.
#pragma once

#include "vm_basic_types.h"

typedef enum {
    FILEMACOS_UNMOUNT_SUCCESS = 0,
    FILEMACOS_UNMOUNT_SUCCESS_ALREADY = 1,  // the disk was not mounted
    FILEMACOS_UNMOUNT_ERROR = 2,
} FileMacosUnmountResult;

// Unmounts the disk (with wholeDisk, every volume of the whole disk), then ejects it when
// asked. Runs the calling thread's run loop in the default mode until Disk Arbitration has
// answered, for up to 30 seconds; other sources of that mode may fire meanwhile. A failed
// eject does not change the result.
FileMacosUnmountResult FileMacos_UnmountDev(const char *bsdName, Bool wholeDisk, Bool eject);
// Asks Disk Arbitration to mount the disk (as root with asSuperUser) and returns at once.
void FileMacos_MountDevAsyncNoResult(const char *bsdName, Bool asSuperUser);
// "<size> <media name>" for the user, or NULL. The caller frees the strings returned.
char *FileMacos_GetDiskDescription(const char *bsdName);
char *FileMacos_GetUUIDFromBSDName(const char *bsdName);
// "/dev/<BSD name>" of the partition with that UUID, or NULL.
char *FileMacos_GetDevicePathFromUUID(const char *uuid);
// TRUE when the descriptor's file system lives on a partition of a disk that is not
// internal.
Bool FileMacos_IsExternalDevice(int fd);
// TRUE when the descriptor's file system lives on a mounted disk image.
Bool FileMacos_IsDiskImage(int fd);
