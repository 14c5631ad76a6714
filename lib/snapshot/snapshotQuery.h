// What callers outside the library learn of a VM's snapshots, and the descriptive settings
// they may change: names, flags, tiers, the MRU list, the suspend state and missing files.
#pragma once

#include <stddef.h>

#include <string>

#include "snapshotInt.h"

struct SnapshotInfoVPlay {
    char *sessionName;
    char *fileName;
    uint64 elapsedTime;
    uint64 brCnt;
    uint64 eip;
    uint64 ecx;
    SnapshotInfoVPlay *next;
};

struct SnapshotInfoEntry {
    int uid;
    char *filename;
    char *displayName;
    char *description;
    SnapshotStringList *clones;
    int type;
    int clientFlags;
    int *tiers;  // 0-terminated; NULL when none
    uint32 createTimeLow;
    uint32 createTimeHigh;
    Bool hasIndependentDisk;
    SnapshotInfoVPlay *vplays;
    SnapshotStringList *diskFiles;     // reverse order
    SnapshotStringList *auxDiskFiles;  // aligned with diskFiles; NULL strings where none
    int parent;
    int nextSibling;
    int firstChild;
};

// The tree flattened depth first: a node, its children, then its next sibling.
struct SnapshotInfo {
    Bool hasSuspendState;
    Bool currentHasIndependentDisk;
    Bool needConsolidate;
    SnapshotStringList *cloneOf;
    char *vmsdFilename;
    uint32 reserved[2];
    int currentIndex;
    int mruCount;
    int *mru;
    int numSnapshots;
    SnapshotInfoEntry *entries;
};

SnapshotError Snapshot_GetSnapshotInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, SnapshotInfo **info);
SnapshotError Snapshot_GetSnapshotInfoFromBuffers(const char *vmText, const char *vmsdText,
                                                  SnapshotInfo **info);
void Snapshot_FreeSnapshotInfo(SnapshotInfo *info);
SnapshotInfo *Snapshot_CopySnapshotInfo(const SnapshotInfo *info);
void SnapshotFilterMRU(SnapshotConfigInfo *info, int count, int *uids);

SnapshotError Snapshot_GetCurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, SnapshotStringList **devices,
                                       SnapshotStringList **files, int *count);
SnapshotError Snapshot_GetDisksOfSnapshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing, int uid,
                                          SnapshotStringList **devices, SnapshotStringList **files,
                                          int *count);
SnapshotError Snapshot_GetDisksOfSnapshotFromBuffers(const char *vmText, const char *vmsdText,
                                                     int uid, SnapshotStringList **devices,
                                                     SnapshotStringList **files, int *count);
SnapshotError Snapshot_GetAuxDisksOfSnapshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                             KeySafeUserRing *userRing, int uid,
                                             SnapshotStringList **devices,
                                             SnapshotStringList **auxFiles, int *auxCount);
SnapshotError Snapshot_GetInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, char **displayName,
                               char **description, int *clientFlags);
int64 Snapshot_GetModifiedTime(const char *cfgPath);
SnapshotError Snapshot_LookupDisk(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, const char *diskFile, Bool *inSnapshot,
                                  Bool *isCurrent, int *stateCount);
SnapshotError Snapshot_GetConfigBuffers(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, char **vmText, size_t *vmLength,
                                        char **vmsdText, size_t *vmsdLength);
SnapshotError Snapshot_PrintInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                 KeySafeUserRing *userRing);
// The tree drawn in columns of 8 characters, one chain of first children per line.
void SnapshotPrintTree(SnapshotTreeInt *node, std::string *text, int depth);

SnapshotError SnapshotSetInfo(SnapshotConfigInfo *info, int uid, const char *displayName,
                              const char *description, int clientFlags, int numTiers,
                              const int *tiers);
SnapshotError Snapshot_SetInfo(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, const char *displayName,
                               const char *description, int clientFlags, int numTiers,
                               const int *tiers);
SnapshotError Snapshot_SetMRU(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, int count, int *uids);
SnapshotError Snapshot_PushMRU(const char *cfgPath, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *userRing, int uid, int maxCount);
SnapshotError Snapshot_SetVMState(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, const char *vmState, Bool readOnly);
SnapshotError Snapshot_CheckMissingFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, Bool openCurrentWritable,
                                         SnapshotMissingFile **missing);
SnapshotError Snapshot_SupplyMissingFile(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, SnapshotMissingFile *missing,
                                         const char *newPath);
void Snapshot_FreeMissingFile(SnapshotMissingFile *missing);
SnapshotError Snapshot_DefragmentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, const char *device, int threshold,
                                       Bool (*progressFn)(void *, int), void *progressData);
