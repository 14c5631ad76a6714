// Roaming VMs: the free space of the host's disk watched while a roaming VM runs, and the
// speed of the drive that holds one.
#pragma once

#include "roamingVM.h"

// Session-end actions of a run.
#define ROAMINGVM_END_COMMIT 0
#define ROAMINGVM_END_SYNC 1
#define ROAMINGVM_END_KEEP 2
#define ROAMINGVM_END_DISCARD 3

struct RoamingVMDiskSpaceWatch {
    char *masterConfigPath;
    char *shadowConfigPath;
    char *cacheRoot;
    int endAction;
    uint64 beginFree;
    uint64 baselineFree;
    int64 baselineTime;
    uint64 prevFree;
    int64 prevTime;
    uint64 curFree;
    int64 curTime;
    uint64 avgStart;
    uint64 avgRuntime;
    uint64 avgExit;
    uint64 reserve;
};

SnapshotError Snapshot_BeginRoamingVMDiskSpaceCheck(RoamingVMInfo *info, int endAction);
void Snapshot_ResetRoamingVMDiskSpaceBaseline(void);
Bool Snapshot_CheckRoamingVMDiskSpace(Bool *powerOff);
SnapshotError Snapshot_FinishRoamingVMDiskSpaceCheck(void);
Bool Snapshot_TestDriveSpeed(const char *path, int durationMs, int readPercent, int *kbps);
Bool Snapshot_RoamingVMDriveIsFast(const char *configPath, Bool checkRoaming);
void RoamingVMCommitProgressCb(void *clientData, int percent);

// Where free space and time come from; tests put their own in (NULL: the host's).
struct RoamingVMDiskSpaceSources {
    uint64 (*freeSpace)(const char *path, Bool doNotAscend);
    int64 (*secondsNow)(void);
    VmTimeType (*timerUS)(void);
};
void RoamingVMSetDiskSpaceSources(const RoamingVMDiskSpaceSources *sources);
// The watch of this process, or NULL.
const RoamingVMDiskSpaceWatch *RoamingVMGetDiskSpaceWatch(void);
