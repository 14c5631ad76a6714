// Roaming VMs: a VM whose master copy lives on a removable or remote device and which runs
// from a per-host cache, the shadow. The master lists the hosts that hold a shadow.
#pragma once

#include "snapshotInt.h"

struct Dictionary;

struct RoamingVMInfo {
    Bool useProcessConfig;
    Bool masterPathChecked;
    char *masterDir;
    char *masterConfigPath;
    char *masterConfigName;
    char *shadowDir;
    char *shadowConfigPath;
    char *sessionId;
    int32 sessionIndex;
    uint32 shadowLevel;
    Bool syncing;
    const char *hostName;  // not owned
    char *cacheRoot;
    char *pendingCacheId;
    KeyLocatorState *keyLocator;
    KeySafeUserRing *keyRing;
};

struct RoamingVMSession {
    char *id;
    char *host;
    Bool syncing;
};

struct RoamingVMSessionList {
    int numValid;
    int numStored;
    Dictionary *dict;
    RoamingVMSession *entries;
};

struct RoamingVMDiscardedSession {
    char *id;
    char *cacheId;
};

struct RoamingVMDiscardedSessionList {
    int numValid;
    int numStored;
    Dictionary *dict;
    RoamingVMDiscardedSession *entries;
};

struct RoamingVMHostList {
    char *host;
    RoamingVMHostList *next;
};

Bool Snapshot_IsRoamingVM(const char *configPath);
SnapshotError Snapshot_InitRoamingVMCache(const char *configPath, Bool useProcessConfig,
                                          RoamingVMInfo **info);
void Snapshot_FreeRoamingVMInfo(RoamingVMInfo *info);
char *Snapshot_RoamingVMGetMasterConfigPath(const RoamingVMInfo *info);
char *Snapshot_RoamingVMGetShadowConfigPath(const RoamingVMInfo *info);
uint32 Snapshot_RoamingVMGetShadowLevel(const RoamingVMInfo *info);
uint32 Snapshot_RoamingVMGetEffectiveShadowLevel(const RoamingVMInfo *info);
Bool Snapshot_RoamingVMNeedsRecovery(const RoamingVMInfo *info);
SnapshotError Snapshot_ValidateRoamingVMSessions(RoamingVMInfo *info);
SnapshotError Snapshot_UnlockRoamingVM(RoamingVMInfo *info, KeyLocatorState *sourceKeyLocator,
                                       KeySafeUserRing *sourceKeyRing);
SnapshotError RoamingVMUpdateMasterPath(RoamingVMInfo *info);
void Snapshot_SetRoamingVMInParent(const char *configPath, Bool enabled);
Bool Snapshot_ClearRoamingVMConfig(const char *configPath);
SnapshotError Snapshot_GetRoamingVMOtherSessionHosts(const char *configPath,
                                                     RoamingVMHostList **hosts);
void Snapshot_FreeRoamingVMHostList(RoamingVMHostList *hosts);
SnapshotError Snapshot_ResetRoamingVMCacheId(const char *configPath);
SnapshotError Snapshot_DeleteDiscardedSessions(const char *configPath);
SnapshotError Snapshot_DiscardAllRoamingVMSessions(const char *configPath);
SnapshotError Snapshot_GetRoamingVMLastFullSyncTime(const char *configPath, int64 *seconds,
                                                    char **text);

Bool RoamingVMIsEnabled(Dictionary *dict);
char *RoamingVMGetCacheRoot(void);
char *RoamingVMGetShadowDir(Dictionary *masterDict, RoamingVMInfo *info);
char *RoamingVMMakeShadowConfigPath(const char *masterConfigPath, const char *shadowDir);
SnapshotError RoamingVMFindMasterConfig(const char *configPath, char **masterPath);
char *RoamingVMReadSessionID(const char *configPath);
SnapshotError RoamingVMClassifySessions(RoamingVMInfo *info, int32 *index, int *others,
                                        Bool *ownSyncing);
SnapshotError RoamingVMUpdateSessionList(RoamingVMInfo *info, Bool add);
RoamingVMSessionList *SessionListRead(const char *masterConfigPath);
Bool SessionListWrite(RoamingVMSessionList *list, RoamingVMInfo *info);
void SessionListFree(RoamingVMSessionList *list);
RoamingVMDiscardedSessionList *DiscardedSessionListRead(const char *masterConfigPath);
Bool DiscardedSessionListWrite(RoamingVMDiscardedSessionList *list, const char *masterConfigPath);
void DiscardedSessionListFree(RoamingVMDiscardedSessionList *list);

// Disks of a roaming VM and the keys of its configuration files.
struct DynBuf;

// The progress of one session operation, weighted in bytes.
struct RoamingVMProgress {
    void (*callback)(void *clientData, int percent);
    void *clientData;
    uint64 done;
    uint64 total;
    int64 stepBytes;
    DynBuf *linkSizes;  // {link count, sizes from the top link} per disk; owned by the caller
};

typedef Bool (*RoamingVMDiskCallback)(RoamingVMInfo *info, Dictionary *dict, const char *device,
                                      const char *fileName, RoamingVMProgress *progress);

// Key access flags: the process configuration store, the given dictionary, the plain accessor.
#define ROAMINGVM_KEY_PROCESS 1
#define ROAMINGVM_KEY_DICT 2
#define ROAMINGVM_KEY_PLAIN 4

// Calls back for every disk of the current state of the master or the shadow. All-mode: TRUE
// unless a callback failed; any-mode: TRUE when some callback succeeded.
Bool IterateDisks(RoamingVMInfo *info, RoamingVMDiskCallback callback, Dictionary *dict,
                  RoamingVMProgress *progress, Bool useMaster, Bool expand, Bool anyMode);
char *RoamingVMGetString(RoamingVMInfo *info, Dictionary *dict, int flags,
                         const char *defaultValue, const char *keyFormat, ...) PRINTF_DECL(5, 6);
void RoamingVMSetString(RoamingVMInfo *info, Dictionary *dict, int flags, const char *value,
                        const char *keyFormat, ...) PRINTF_DECL(5, 6);
void RoamingVMSetLong(RoamingVMInfo *info, Dictionary *dict, int flags, int32 value,
                      const char *keyFormat, ...) PRINTF_DECL(5, 6);
// A cache file name relative to the shadow directory made absolute (in place).
void RoamingVMCachePath(RoamingVMInfo *info, char **name);
Bool DiskCbRepointToMaster(RoamingVMInfo *info, Dictionary *dict, const char *device,
                           const char *fileName, RoamingVMProgress *progress);
void SessionListUnsetEntries(Dictionary *dict, int first, int end);
void SessionListSetSyncing(RoamingVMSessionList *list, RoamingVMInfo *info, Bool value);
void SessionListRemoveCurrent(RoamingVMSessionList *list, RoamingVMInfo *info);
