// Entry points for host clients: the partitions of a host disk, and the in-place rewrite of a
// disk with new encryption through a conversion and its commit.
#include "deviceCreate.h"
#include "diskLib.h"

DiskLibError DiskLib_CreateDeviceDisk(const char *devicePath, DiskLibPartitionList **list)
{
    if (list != NULL) {
        *list = NULL;
    }
    if (devicePath == NULL || list == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DiskLib_GetDevicePartitions(devicePath, list);
}

void DiskLib_FreePartitionList(DiskLibPartitionList *list)
{
    if (list != NULL) {
        DiskLibFreePartitionList(list);
    }
}

DiskLibError DiskLib_Convert(const char *path, KeySafeUserRing *oldRing,
                             DiskLibEncryptionParams *encryption, DiskLibProgressFunc progressFn,
                             void *progressData, DiskLibConvertState **state)
{
    return DiskLib_ReencryptStart(path, oldRing, encryption, NULL, progressFn, progressData,
                                  state);
}

DiskLibError DiskLib_ConvertCommitEntry(DiskLibConvertState *state)
{
    return DiskLib_ReencryptCommit(state);
}
