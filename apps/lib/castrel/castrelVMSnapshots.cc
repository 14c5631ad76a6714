// The VM's snapshot tree: its refresh by cache mode, the VM-level queries and batches.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelSnapshot.h"
#include "castrelVM.h"
#include "castrelVMEvents.h"
#include "snapshotQuery.h"

#define JOB_RESULT_SNAPSHOT_NAME 3037

namespace {

int32 EntryCount(const SnapshotInfo *info)
{
    return info != NULL && info->entries != NULL && info->numSnapshots > 0 ? info->numSnapshots : 0;
}

// A VM handle locked for the life of the object; vm is NULL for a bad handle.
struct LockedVM {
    explicit LockedVM(QuibHandle handle) : vm(CastrelVMOfHandle(handle, &record))
    {
        if (vm != NULL) {
            CastrelLockHandleState(record);
        }
    }
    ~LockedVM()
    {
        if (vm != NULL) {
            CastrelUnlockHandleState(record);
        }
    }
    LockedVM(const LockedVM &) = delete;
    LockedVM &operator=(const LockedVM &) = delete;
    CastrelHandleState *record = NULL;
    CastrelVM *vm;
};

QuibError HandleOfEntry(CastrelVM *vm, int32 index, QuibHandle *out)
{
    return QuibSnapshot_Create(vm->vmHandleState, NULL, vm->snapshotInfo->entries[index].uid, out);
}

// The index of the nth root in array order, or -1.
int32 NthRoot(const SnapshotInfo *info, int32 n)
{
    for (int32 i = 0; i < EntryCount(info); i++) {
        if (CastrelSnapshotTreeParent(info, i) < 0 && n-- == 0) {
            return i;
        }
    }
    return -1;
}

std::vector<std::string> PathComponents(const char *path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = path;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
            if (*p == '\0') {
                return parts;
            }
        } else {
            part += *p;
        }
    }
}

// The entry named by path, read one component per level from the roots.
QuibError FindByPath(const SnapshotInfo *info, const char *path, int32 *outIndex)
{
    std::vector<std::string> parts = PathComponents(path);
    if (parts.empty()) {
        return QUIB_E_SNAPSHOT_NOTFOUND;
    }
    int32 matched = -1;
    for (const std::string &part : parts) {
        int32 next = -1;
        for (int32 i = 0; i < EntryCount(info); i++) {
            const char *name = info->entries[i].displayName;
            if (CastrelSnapshotTreeParent(info, i) != matched || name == NULL ||
                strlen(name) != part.size() || strncasecmp(name, part.c_str(), part.size()) != 0) {
                continue;
            }
            if (next >= 0) {
                return QUIB_E_SNAPSHOT_NONUNIQUE_NAME;
            }
            next = i;
        }
        if (next < 0) {
            return QUIB_E_SNAPSHOT_NOTFOUND;
        }
        matched = next;
    }
    *outIndex = matched;
    return QUIB_OK;
}

// The entry whose whole display name is name in any case: -1 for none, -2 for several.
int32 FindByWholeName(const SnapshotInfo *info, const char *name)
{
    int32 found = -1;
    for (int32 i = 0; i < EntryCount(info); i++) {
        const char *display = info->entries[i].displayName;
        if (display != NULL && strcasecmp(display, name) == 0) {
            if (found != -1) {
                return -2;
            }
            found = i;
        }
    }
    return found;
}

}  // namespace

QuibError QuibUpdateVmSnapshotTree(CastrelVM *vm, Bool force)
{
    if (vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (force || vm->snapshotCacheMode != 1 || vm->snapshotInfo == NULL) {
        const CastrelVMOps *ops = CastrelGetVMBackEndOps(vm->vmHandleState);
        QuibError err =
            ops != NULL && ops->updateSnapshotTree != NULL ? ops->updateSnapshotTree(vm) : QUIB_OK;
        if (force || err != QUIB_OK) {
            return err;
        }
    }
    if (vm->snapshotCacheMode == 2) {
        vm->snapshotCacheMode = 1;
    }
    return QUIB_OK;
}

QuibError CastrelVMCheckSnapshotSupport(CastrelVM *vm)
{
    int32 hostType = 0;
    QuibError err = CastrelVMGetHostTypeOfVm(vm, &hostType);
    if (err != QUIB_OK) {
        return err;
    }
    return hostType == 4 ? QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, NULL) : QUIB_OK;
}

QuibError QuibVM_GetNumRootSnapshots(QuibHandle vmHandle, int32 *outCount)
{
    QUIB_LOG("QuibVM_GetNumRootSnapshots.\n");
    if (outCount == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outCount = 0;
    LockedVM locked(vmHandle);
    if (locked.vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = CastrelVMCheckSnapshotSupport(locked.vm);
    if (err == QUIB_OK) {
        err = QuibUpdateVmSnapshotTree(locked.vm, FALSE);
    }
    if (err != QUIB_OK) {
        return err;
    }
    int32 count = 0;
    while (NthRoot(locked.vm->snapshotInfo, count) >= 0) {
        count++;
    }
    QUIB_LOG("QuibVM_GetNumRootSnapshots. Found %d roots\n", count);
    *outCount = count;
    return QUIB_OK;
}

QuibError QuibVM_GetRootSnapshot(QuibHandle vmHandle, int32 index, QuibHandle *outSnapshot)
{
    QUIB_LOG("QuibVM_GetRootSnapshot. index = %d\n", index);
    if (outSnapshot == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outSnapshot = 0;
    LockedVM locked(vmHandle);
    if (locked.vm == NULL || index < 0) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = QuibUpdateVmSnapshotTree(locked.vm, FALSE);
    if (err != QUIB_OK) {
        return err;
    }
    int32 root = NthRoot(locked.vm->snapshotInfo, index);
    return root >= 0 ? HandleOfEntry(locked.vm, root, outSnapshot) : QUIB_E_SNAPSHOT_NOTFOUND;
}

QuibError QuibVM_GetCurrentSnapshot(QuibHandle vmHandle, QuibHandle *outSnapshot)
{
    if (outSnapshot == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outSnapshot = 0;
    LockedVM locked(vmHandle);
    if (locked.vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    QuibError err = CastrelVMCheckSnapshotSupport(locked.vm);
    if (err == QUIB_OK) {
        err = QuibUpdateVmSnapshotTree(locked.vm, FALSE);
    }
    if (err != QUIB_OK) {
        return err;
    }
    const SnapshotInfo *info = locked.vm->snapshotInfo;
    int32 current = info != NULL ? info->currentIndex : -1;
    QUIB_LOG("QuibVM_GetCurrentSnapshot. currentSnapshot = %d. numSnapshots = %d\n", current,
             EntryCount(info));
    if (current < 0 || current >= EntryCount(info)) {
        return QUIB_E_SNAPSHOT_NOTFOUND;
    }
    return HandleOfEntry(locked.vm, current, outSnapshot);
}

QuibError QuibVM_GetSnapshotByUid(QuibHandle vmHandle, int32 uid, QuibHandle *outSnapshot)
{
    QUIB_LOG("QuibVM_GetSnapshotByUid. uid = %d\n", uid);
    if (outSnapshot == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outSnapshot = 0;
    LockedVM locked(vmHandle);
    if (locked.vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    int32 hostType = 0;
    QuibError err = CastrelVMGetHostTypeOfVm(locked.vm, &hostType);
    if (err != QUIB_OK) {
        return err;
    }
    if (hostType != 3) {
        return QUIB_LOG_ERROR(QUIB_E_NOT_SUPPORTED, NULL);
    }
    err = QuibUpdateVmSnapshotTree(locked.vm, FALSE);
    if (err != QUIB_OK) {
        return err;
    }
    int32 index = CastrelSnapshotTreeFind(locked.vm->snapshotInfo, uid);
    QUIB_LOG("QuibVM_GetSnapshotByUid. foundUidInSnapshotTree = %d\n", index >= 0);
    return index >= 0 ? HandleOfEntry(locked.vm, index, outSnapshot) : QUIB_E_SNAPSHOT_NOTFOUND;
}

QuibError QuibVM_GetNamedSnapshot(QuibHandle vmHandle, const char *name, QuibHandle *outSnapshot)
{
    if (outSnapshot == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    *outSnapshot = 0;
    LockedVM locked(vmHandle);
    if (name == NULL || locked.vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!Quib_IsValidString(name)) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_UTF8_STRING, NULL);
    }
    QuibError err = CastrelVMCheckSnapshotSupport(locked.vm);
    if (err == QUIB_OK) {
        err = QuibUpdateVmSnapshotTree(locked.vm, FALSE);
    }
    if (err != QUIB_OK) {
        return err;
    }
    int32 index = FindByWholeName(locked.vm->snapshotInfo, name);
    if (index == -2) {
        return QUIB_E_SNAPSHOT_NONUNIQUE_NAME;
    }
    if (index < 0) {
        err = FindByPath(locked.vm->snapshotInfo, name, &index);
    }
    return err == QUIB_OK ? HandleOfEntry(locked.vm, index, outSnapshot) : err;
}

void QuibVM_ListSnapshots(QuibHandle vmHandle, QuibHandle job)
{
    QUIB_LOG("QuibVM_ListSnapshots\n");
    {
        LockedVM locked(vmHandle);
        if (locked.vm == NULL) {
            QuibJob_StartAsynchOpResultsFromOneVM(job, vmHandle,
                                                  QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        } else if (QuibError err = QuibUpdateVmSnapshotTree(locked.vm, FALSE)) {
            QuibJob_StartAsynchOpResultsFromOneVM(job, vmHandle, err);
        } else {
            QuibJob_StartAsynchOpResultsFromOneVM(job, vmHandle, QUIB_OK);
            const SnapshotInfo *info = locked.vm->snapshotInfo;
            for (int32 i = 0; i < EntryCount(info); i++) {
                const char *name = info->entries[i].displayName;
                QuibJob_AppendStringResult(job, JOB_RESULT_SNAPSHOT_NAME, name != NULL ? name : "");
            }
        }
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
}

QuibError QuibVM_BeginSnapshotBatch(QuibHandle vmHandle)
{
    LockedVM locked(vmHandle);
    if (locked.vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (locked.vm->snapshotBatch) {
        QUIB_LOG("%s: Tried to start a snapshot batch while one is already in progress.\n",
                 __func__);
        return QUIB_E_OBJECT_IS_BUSY;
    }
    locked.vm->snapshotBatch = TRUE;
    return QUIB_OK;
}

QuibError QuibVM_EndSnapshotBatch(QuibHandle vmHandle)
{
    LockedVM locked(vmHandle);
    if (locked.vm == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    if (!locked.vm->snapshotBatch) {
        QUIB_LOG("%s: Trying to end a snapshot batch when none exist.\n", __func__);
        return QUIB_E_FAIL;
    }
    QuibVMNotifyGUIOfConfigChanges(locked.vm);
    locked.vm->snapshotBatch = FALSE;
    return QUIB_OK;
}
