// Taking snapshots, and what reverting and cloning share with it.
#pragma once

#include <string>

#include "snapshotInt.h"

struct DiskLibInfo;
struct SnapshotCloneParams;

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

// The names of UID uid's files, relative to the VM's directory.
std::string SnapshotCheckpointName(const SnapshotConfigInfo *info, int uid);
std::string SnapshotScreenshotName(const SnapshotConfigInfo *info, int uid);
std::string SnapshotReplayLogName(const SnapshotConfigInfo *info, int uid);
SnapshotError SnapshotAllocUID(SnapshotConfigInfo *info, int type, int *uid);
SnapshotError SnapshotCheckSpaceAndSnapshotNum(SnapshotConfigInfo *info, int type);
SnapshotError SnapshotNewSnapshotNode(SnapshotConfigInfo *info, const char *displayName,
                                      const char *description, int type, int clientFlags,
                                      SnapshotTreeInt **node);
// A screenshot entry below the current snapshot; current stays.
SnapshotError SnapshotNewScreenshotNode(SnapshotConfigInfo *info, const char *displayName,
                                        const char *description, int clientFlags,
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
// on failure the deltas made so far are deleted. params (a clone's, else NULL) choose the
// deltas' encryption.
SnapshotError SnapshotBranch(SnapshotConfigInfo *info, Bool isClone, Bool aux,
                             SnapshotTreeInt *node, SnapshotCloneParams *params);
// The disks of a new snapshot node: every persistent disk of the current state gets a delta,
// and with auxDisks every disk of node an auxiliary delta; *uid is the node's UID.
SnapshotError SnapshotBranchAfterCreate(SnapshotConfigInfo *info, SnapshotTreeInt *node,
                                        Bool auxDisks, int *uid);
// Whether a delta (or clone) of the disk source gets encrypted data, and an encrypted
// descriptor: as the source without params or with crypto mode 0, else as the mode says.
Bool SnapshotEncryptData(const DiskLibInfo *source, const SnapshotCloneParams *params);
Bool SnapshotEncryptDescriptor(const DiskLibInfo *source, const SnapshotCloneParams *params);
