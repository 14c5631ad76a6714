// Deleting snapshots and consolidating unneeded delta disks.
#pragma once

#include <vector>

#include "snapshotInt.h"

// A run of disks to merge: from top (an ancestor) down to bottom, every disk between them an
// unowned delta with one child.
struct SnapshotConsolidateRun {
    SnapshotDiskTree *bottom;
    SnapshotDiskTree *top;
};

// The first consolidation run of a running VM, for the process that has its disks open.
struct SnapshotConsolidateWorkItem {
    char *cfgPath;
    KeyLocatorState *keyLocatorState;  // borrowed
    KeySafeUserRing *userRing;         // borrowed
    KeySafeUserRing *dataKeys;
    Bool prepared;
    char **files;  // from the starting disk up to the run's top
    int numFiles;
    int count;  // files from the run's bottom to its top
    Bool inCurrentChain;
    int distance;  // parent steps from the current disk to the run's bottom
    char *device;
    uint32 result;  // of the last open
};

struct DiskLibHandleInt;

SnapshotError Snapshot_ConsolidateWorkItemGet(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing,
                                              SnapshotConsolidateWorkItem **item);
// Opens the item's disks as one chain; the child-most handle is handed back.
uint32 Snapshot_ConsolidateWorkItemOpenDisks(SnapshotConsolidateWorkItem *item, int openFlags,
                                             DiskLibHandleInt **chain);
SnapshotError Snapshot_ConsolidateWorkItemDone(SnapshotConsolidateWorkItem *item);
void Snapshot_FreeConsolidateWorkItem(SnapshotConsolidateWorkItem *item);

SnapshotError Snapshot_Delete(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, int *uids, int count,
                              Bool deleteChildren, Bool discardVMState);
SnapshotError Snapshot_Consolidate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                   KeySafeUserRing *userRing,
                                   Bool (*progressFn)(void *data, int percent),
                                   void *progressData);
SnapshotError Snapshot_DeleteCurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing, Bool walkUp);
// The number of runs a consolidation would merge; -1 on any failure.
int Snapshot_CountConsolidateWorkItems(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing);
SnapshotError Snapshot_OnlineConsolidateDone(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                             KeySafeUserRing *userRing);
SnapshotError SnapshotDelete(SnapshotConfigInfo *info, const int *uids, int count,
                             Bool deleteChildren, Bool discardVMState);
SnapshotError SnapshotDeleteNode(SnapshotTreeInt *node, void *args);
SnapshotStringList *SnapshotListDeletableDisks(SnapshotConfigInfo *info, SnapshotTreeInt *node,
                                               Bool walkUp);
void SnapshotDeleteDisks(SnapshotConfigInfo *info, SnapshotTreeInt *node, Bool walkUp);
SnapshotStringList *SnapshotListUnusedReplayLogs(SnapshotConfigInfo *info, SnapshotTreeInt *node);
void SnapshotDeleteScreenshot(SnapshotConfigInfo *info, SnapshotTreeInt *node);
SnapshotError SnapshotConsolidateFillArray(SnapshotDiskTree *tree,
                                           std::vector<SnapshotConsolidateRun> *runs);
SnapshotError SnapshotFixDisksAfterCombine(SnapshotConfigInfo *info, SnapshotDiskTree *bottom,
                                           SnapshotDiskTree *top);
