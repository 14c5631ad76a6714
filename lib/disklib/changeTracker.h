// Change tracking: which blocks of an open disk were written in which change set, kept in
// a tracking file beside the descriptor and in memory since the last flush.
#pragma once

#include "vm_basic_types.h"

#define CTK_MAGIC 0xF61972A2u
#define CTK_HEADER_SIZE 512
#define CTK_MAX_MAP_BYTES 262144ull
#define CTK_MIN_BLOCK_SIZE 128
#define CTK_UUID_TEXT_SIZE 48
#define CTK_FLUSH_COUNTDOWN 100000

enum {
    CTK_FLAG_CLEAN = 0x1,
    CTK_FLAG_IN_USE = 0x2,
    CTK_FLAG_SINCE_CREATION = 0x4,
};

struct ChangeTrackerChangeSet {
    uint64 capacity;
    uint64 blockSize;
    uint32 count;
    uint32 startEpoch;
    uint64 *bitmap;  // blockCount bits
    uint32 blockCount;
    uint32 unflushedCount;
    uint32 endEpoch;
    ChangeTrackerChangeSet *next;  // older
};

struct ChangeTracker {
    char *fileName;  // NULL: in memory only
    int fd;
    uint64 capacity;
    uint32 blockCount;
    uint64 blockSize;
    char changeUuid[CTK_UUID_TEXT_SIZE];
    uint32 currentEpoch;
    uint32 flushedEpoch;
    uint32 lastChangedEpoch;
    int flushCountdown;
    Bool readOnly;
    Bool invalid;
    ChangeTrackerChangeSet *changeSets;  // newest first
    uint8 header[CTK_HEADER_SIZE];
};

struct ChangeTrackerArea {
    uint64 start;   // sectors
    uint64 length;  // sectors
};

// The tracking file of a descriptor: "disk.vmdk" tracks into "disk-ctk.vmdk" (new text).
char *ChangeTrackerFileName(const char *descriptorPath);

uint32 ChangeTracker_Create(const char *descriptorPath, uint64 capacity, uint64 blockSize,
                            ChangeTracker **tracker);
uint32 ChangeTracker_Open(const char *fileName, const char *descriptorPath, Bool readOnly,
                          uint64 capacity, ChangeTracker **tracker);
uint32 ChangeTracker_Close(ChangeTracker *tracker);
uint32 ChangeTracker_Delete(ChangeTracker *tracker);
uint32 ChangeTracker_Rename(ChangeTracker *tracker, const char *descriptorPath, Bool overwrite);
uint32 ChangeTracker_Resize(ChangeTracker *tracker, uint64 capacity);

void ChangeTracker_RecordWrite(ChangeTracker *tracker, uint64 firstSector, uint64 numSectors);
uint32 ChangeTracker_PeriodicFlush(ChangeTracker *tracker, Bool force);

uint32 ChangeTracker_NewChangeId(ChangeTracker *tracker, char *uuid, uint32 *epoch);
uint32 ChangeTracker_GetCurrentChangeId(ChangeTracker *tracker, char *uuid, uint32 *epoch);
uint32 ChangeTracker_QueryChanges(ChangeTracker *tracker, const char *uuid, uint32 from,
                                  uint32 to, ChangeTrackerChangeSet **result);
uint32 ChangeTracker_CommitChangeId(ChangeTracker *tracker, const char *uuid, uint32 epoch,
                                    ChangeTrackerChangeSet **result);
uint32 ChangeTracker_ReleaseChangeId(ChangeTracker *tracker, const char *uuid, uint32 epoch);
uint32 ChangeTracker_GetChangedAreas(const ChangeTrackerChangeSet *set, uint64 startSector,
                                     uint32 maxAreas, ChangeTrackerArea *areas,
                                     uint32 *numAreas, uint64 *covered);
// Areas must lie inside the disk and be at least a sector long (11 otherwise).
uint32 ChangeTracker_MarkAreas(ChangeTrackerChangeSet *set, const ChangeTrackerArea *areas,
                               uint32 numAreas, Bool set_);
void ChangeTracker_FreeChangeSet(ChangeTrackerChangeSet *set);
void ChangeTracker_SetTracksSinceCreation(ChangeTracker *tracker);

// Trackers for another disk. CopyForDisk makes the tracking file of descriptorPath from
// t's state (15 when it exists); DeriveForDisk gives a combined link a tracker: with a disk
// tracker that has a file, keep opens the link's own file and create makes a new one; without
// one, keep deletes the link's file.
uint32 ChangeTracker_CopyForDisk(ChangeTracker *t, const char *descriptorPath,
                                 ChangeTracker **out);
uint32 ChangeTracker_DeriveForDisk(ChangeTracker *t, const char *descriptorPath, Bool create,
                                   Bool keep, ChangeTracker **out);
// Ends a combine: on success s's file becomes a copy of other's; s is freed in every case.
uint32 ChangeTracker_EndCombine(ChangeTracker *s, ChangeTracker *other, Bool succeeded);
// The change UUID (48 bytes) and an epoch that every later write comes after; 14 when the
// tracker is invalid.
uint32 ChangeTracker_GetState(ChangeTracker *t, char *uuid, uint32 *epoch);
