// Taking snapshots, and what reverting and cloning share with it.
#pragma once

#include <string>

#include "snapshotInt.h"

// The state a powered-off snapshot keeps; a length of all ones marks an absent file.
struct SnapshotConfigData {
    char *cfgText;
    uint64 cfgLength;
    char *extText;
    uint64 extLength;
    uint8 *nvram;
    uint64 nvramLength;
};

SnapshotError SnapshotCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                             KeySafeUserRing *userRing, const char *displayName,
                             const char *description, int clientFlags, Bool auxDisks, int *uid);
SnapshotError Snapshot_BranchCurrentDisks(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                          KeySafeUserRing *userRing);

std::string SnapshotCheckpointName(const SnapshotConfigInfo *info, int uid);
SnapshotError SnapshotAllocUID(SnapshotConfigInfo *info, int type, int *uid);
SnapshotError SnapshotCheckSpaceAndSnapshotNum(SnapshotConfigInfo *info, int type);
SnapshotError SnapshotNewSnapshotNode(SnapshotConfigInfo *info, const char *displayName,
                                      const char *description, int type, int clientFlags,
                                      SnapshotTreeInt **node);
SnapshotError SnapshotConfigDataGet(SnapshotConfigInfo *info, SnapshotConfigData **data);
void SnapshotConfigDataFree(SnapshotConfigData *data);
SnapshotError SnapshotDumperDataWithDumper(Dumper *dumper, SnapshotConfigData *data, Bool dump,
                                           Bool cfgOnly);
SnapshotError SnapshotDumperData(SnapshotConfigInfo *info, const char *checkpoint,
                                 SnapshotConfigData *data, Bool save, Bool cfgOnly);
Dumper *SnapshotDumperCreate(SnapshotConfigInfo *info, CryptoKey *key);
// A free name for a delta (or linked-clone) disk of disk, as a full path; NULL when none.
char *SnapshotGenerateDiskName(SnapshotConfigInfo *info, const SnapshotDiskInfo *disk,
                               Bool isClone);
// Gives every persistent disk of the current state (or with aux, of node) a new delta disk;
// on failure the deltas made so far are deleted.
SnapshotError SnapshotBranch(SnapshotConfigInfo *info, Bool isClone, Bool aux,
                             SnapshotTreeInt *node);
