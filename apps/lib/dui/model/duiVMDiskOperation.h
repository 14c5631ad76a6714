// The disk operations of a hard-disk item's commit and clean-up: one asynchronous chain of
// states, each starting one operation on the disk file (read its layout, convert, grow,
// delete and re-create, copy or move it into the VM's folder, consolidate, compact,
// defragment) whose answer picks the next state; the last state writes the configuration.
// The decisions are plain functions so that each can be checked on its own.
#pragma once

#include "vm_basic_types.h"

enum DUIVMDiskOperationState : int {
    DUIVMDiskStateGetDiskInfo = 0,
    DUIVMDiskStateConsolidate = 1,
    DUIVMDiskStateMigrateDisk = 2,
    DUIVMDiskStateGrowDisk = 3,
    DUIVMDiskStateUnlinkDisk = 4,
    DUIVMDiskStateCreateDisk = 5,
    DUIVMDiskStateCloneDisk = 6,
    DUIVMDiskStateMoveDisk = 7,
    DUIVMDiskStateGetDiskSpaceForClone = 8,
    DUIVMDiskStateShrinkDisk = 9,
    DUIVMDiskStateDefragmentDisk = 10,
    DUIVMDiskStateFinish = 11,
};

// The capacity a commit stores for an edited size: hundredths of a GB, truncated.
uint64 DUIVMDiskCommittedCapacity(double sizeGB);
// The disk library's create type for a layout.
int DUIVMDiskCreateType(bool preallocated, bool split);
// The first state of a commit.
int DUIVMDiskInitialState(bool fileExists, int scheduledFileOperation);
// After the layout: whether the file needs converting first (else straight to the size).
bool DUIVMDiskNeedsMigrate(bool fileSplit, bool fileFlat, bool fileEmpty, int64 fileSize,
                           bool wantSplit, bool wantFlat, int64 wantSize);
// The size step: grow (3 then 11), re-create an empty disk (4) or leave it (11).
enum DUIVMDiskSizeAction : int {
    DUIVMDiskSizeKeep = 0,
    DUIVMDiskSizeGrow = 1,
    DUIVMDiskSizeRecreate = 2,
};
int DUIVMDiskSizeActionFor(int64 fileSize, int64 wantSize, bool fileEmpty);
// The compaction mode: 2 (no defragmentation after) when free space exceeds what a full copy
// needs by more than 40 MiB, else 1.
int DUIVMDiskShrinkMode(int64 bytesFree, int64 bytesNeeded);
// Percent of a copy; a total of 0 counts as complete.
int DUIVMDiskCopyPercent(uint64 done, uint64 total);
