// Cloning a VM, full or linked, from a snapshot or its current state, and deleting a VM with
// every file it owns.
#pragma once

#include "snapshotInt.h"

struct SnapshotCloneParams {
    Bool skipSpaceCheck;
    Bool noSourceLock;
    int cryptoMode;  // 0 as the source, 1 not encrypted, 2 and 3 new keys
    int diskType;    // 0 as the source, 1 preallocated, 2 and 3 sparse
};

#define SNAPSHOT_CLONE_FULL 0
#define SNAPSHOT_CLONE_LINKED 1
#define SNAPSHOT_CLONE_RECORD_LINKS 0x1
#define SNAPSHOT_CLONE_OVERWRITE 0x2

typedef Bool (*SnapshotCloneProgressFn)(void *data, int percent);

SnapshotError Snapshot_CloneWithFlags(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                      KeySafeUserRing *userRing, int uid, int cloneType, int flags,
                                      const char *destCfgPath, const char *destDisplayName,
                                      SnapshotCloneParams *params,
                                      SnapshotCloneProgressFn progressFn, void *progressData);
SnapshotError Snapshot_CloneEx(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, int cloneType,
                               const char *destCfgPath, const char *destDisplayName,
                               SnapshotCloneParams *params, SnapshotCloneProgressFn progressFn,
                               void *progressData);
SnapshotError Snapshot_GetSpaceRequiredForClone(const char *cfgPath,
                                                KeyLocatorState *keyLocatorState,
                                                KeySafeUserRing *userRing, int uid,
                                                SnapshotCloneParams *params, uint64 *bytes);
SnapshotError SnapshotGetSpaceRequiredForClone(SnapshotConfigInfo *info, int uid,
                                               SnapshotCloneParams *params, uint64 *bytes);
// Disks whose files do not all lie in the VM's directory are kept; the deletion still
// succeeds and appends a message (id SNAPSHOT_DELETEVM_LEFT_MSG_ID) naming them.
#define SNAPSHOT_DELETEVM_LEFT_MSG_ID "msg.snapshot.deleteVM.outside"
SnapshotError Snapshot_DeleteVM(const char *cfgPath, Bool keepDisks,
                                KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing,
                                char **parentCfgPath);
