// Roaming VM sessions: the shadow built stage by stage, the session's data written back to the
// master (completely or partially), thrown away, and the pending links a quick write-back
// leaves on the device combined.
#pragma once

#include "roamingVM.h"

// Declares the operations of a roaming session, the file and progress helpers under them, and the
// callbacks that handle one disk at a time. The callbacks share one signature, so they can be
// passed around interchangeably. They pass state to each other through the dictionary of the
// shadow configuration: DiskCbPointToParent records the name DiskCbUnshadow later needs, and
// DiskCbCreateCaches records the two cache names the write-back and delete callbacks look up.
// RoamingVMProgress carries byte counts through the long disk operations.
typedef void (*RoamingVMProgressFn)(void *clientData, int percent);

SnapshotError Snapshot_SessionShadow(RoamingVMInfo *info, uint32 targetLevel,
                                     RoamingVMProgressFn callback, void *clientData);
SnapshotError Snapshot_SessionCommit(RoamingVMInfo *info, RoamingVMProgressFn callback,
                                     void *clientData);
SnapshotError Snapshot_SessionCommitPartial(RoamingVMInfo *info, Bool commitDisks,
                                            RoamingVMProgressFn callback, void *clientData);
SnapshotError Snapshot_SessionDiscard(RoamingVMInfo *info);
SnapshotError Snapshot_CombinePendingDisks(RoamingVMInfo *info, RoamingVMProgressFn callback,
                                           void *clientData);
SnapshotError Snapshot_DiscardAndCreateNewCaches(RoamingVMInfo *info);
SnapshotError Snapshot_SessionCommitPolicyFiles(const char *configPath);

SnapshotError RoamingVMShadowMerge(RoamingVMInfo *info, Bool commit, Bool unshadow,
                                   Bool includeDisks, RoamingVMProgress *progress);
SnapshotError SnapshotSessionCommitInternal(RoamingVMInfo *info, Bool endSession, Bool commitDisks,
                                            RoamingVMProgress *progress);

// The VM's state files (NVRAM, memory, suspend state) and a managed VM's policy files.
SnapshotStringList *RoamingVMListStateFiles(RoamingVMInfo *info, Dictionary *dict, Bool states,
                                            Bool policy);
SnapshotError RoamingVMCopyFile(const char *sourceDir, const char *destinationDir,
                                const SnapshotStringList *names, Bool noCache,
                                RoamingVMProgress *progress);
Bool RoamingVMDeleteFiles(const char *dir, const SnapshotStringList *names);
void RoamingVMAddFileSizes(const char *dir, const SnapshotStringList *names,
                           RoamingVMProgress *progress);
// The disk callbacks use this one figure both for the expected total and for the size of a step,
// so the two stay in proportion.
uint64 RoamingVMGetDiskSize(const char *path, KeySafeUserRing *keyRing);

// Brackets one long disk operation: begin takes the bytes expected, and the disk callbacks call
// end whether the operation succeeded or failed.
void RoamingVMProgressBeginStep(RoamingVMProgress *progress, int64 bytes);
void RoamingVMProgressEndStep(RoamingVMProgress *progress);
void RoamingVMProgressReport(RoamingVMProgress *progress, uint64 bytesInStep);
// Handed to the disk library's clone and combine calls as their progress callback, with the
// RoamingVMProgress as the untyped first argument.
Bool RoamingVMProgressDiskCb(void *progress, uint64 current, uint64 maximum);

// The pending link name for a master disk: NULL when the name has no extension or the numbers
// 000 to 099 are all taken.
char *RoamingVMPendingName(const char *diskPath);

// The arguments are the session, the shadow dictionary, the device prefix of the keys, a disk file
// name and the progress. Many callbacks ignore some of these and look the names up in the
// dictionary instead.
Bool DiskCbPointToParent(RoamingVMInfo *, Dictionary *, const char *, const char *,
                         RoamingVMProgress *);
Bool DiskCbDeleteLockFiles(RoamingVMInfo *, Dictionary *, const char *, const char *,
                           RoamingVMProgress *);
Bool DiskCbCreateCaches(RoamingVMInfo *, Dictionary *, const char *, const char *,
                        RoamingVMProgress *);
Bool DiskCbDiscardWriteCache(RoamingVMInfo *, Dictionary *, const char *, const char *,
                             RoamingVMProgress *);
Bool DiskCbDeleteReadCache(RoamingVMInfo *, Dictionary *, const char *, const char *,
                           RoamingVMProgress *);
Bool DiskCbAddWriteCacheSize(RoamingVMInfo *, Dictionary *, const char *, const char *,
                             RoamingVMProgress *);
Bool DiskCbCollectLinkSizes(RoamingVMInfo *, Dictionary *, const char *, const char *,
                            RoamingVMProgress *);
// The result is an answer, not a status: FALSE also comes back when the disks could not be opened.
Bool DiskCbHasPendingLinks(RoamingVMInfo *, Dictionary *, const char *, const char *,
                           RoamingVMProgress *);
// Folds a single pending link per call, so a disk with three needs three calls.
Bool DiskCbCombinePendingSync(RoamingVMInfo *, Dictionary *, const char *, const char *,
                              RoamingVMProgress *);
Bool DiskCbCombineSync(RoamingVMInfo *, Dictionary *, const char *, const char *,
                       RoamingVMProgress *);
Bool DiskCbMoveAndReparentWC(RoamingVMInfo *, Dictionary *, const char *, const char *,
                             RoamingVMProgress *);
Bool DiskCbUnshadow(RoamingVMInfo *, Dictionary *, const char *, const char *, RoamingVMProgress *);
