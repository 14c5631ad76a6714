// The tools version recorded on a VM's disks: the current state's disks from the snapshot
// library, each disk's "toolsVersion" from its database through the disk library.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "diskLib.h"
#include "snapshot.h"
#include "snapshotQuery.h"
#include "toolsversion.h"
#include "vmhsInt.h"

namespace {

Bool CurrentDisks(const char *configPath, char ***disks, int *count)
{
    SnapshotStringList *devices = NULL;
    SnapshotStringList *files = NULL;
    int found = 0;
    SnapshotError err = Snapshot_GetCurrentDisks(configPath, NULL, NULL, &devices, &files, &found);
    Snapshot_FreeStringList(devices);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Snapshot_FreeStringList(files);
        return FALSE;
    }
    std::vector<char *> list;
    for (SnapshotStringList *f = files; f != NULL; f = f->next) {
        list.push_back(strdup(f->str));
    }
    Snapshot_FreeStringList(files);
    *disks = (char **)calloc(list.size() + 1, sizeof(char *));
    if (*disks == NULL) {
        for (char *disk : list) {
            free(disk);
        }
        return FALSE;
    }
    memcpy(*disks, list.data(), list.size() * sizeof(char *));
    *count = (int)list.size();
    return TRUE;
}

Bool DiskToolsVersion(const char *diskPath, char **value)
{
    DiskHandle handle = NULL;
    *value = NULL;
    DiskLibError err =
        DiskLib_Open(diskPath, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY,
                     NULL, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return FALSE;
    }
    DiskLib_DBGet(handle, "toolsVersion", value);
    DiskLib_Close(handle);
    return TRUE;
}

const ToolsVersionDiskOps kDiskOps = {CurrentDisks, DiskToolsVersion};

}  // namespace

void VMHSSetToolsVersionDiskOps(Bool ready)
{
    ToolsVersion_SetDiskOps(ready ? &kDiskOps : NULL);
}
