// What the snapshot library reads of one disk link.
#pragma once

#include "diskLib.h"
#include "snapshotInt.h"

struct SnapshotDiskMeta {
    char *parentHint;      // NULL for a disk without a parent
    char *deletableValue;  // the database entry "deletable", NULL when absent
    Bool removableBase;
    uint32 cid;
    uint32 parentCid;
};

// Opens the disk for its metadata only (read-only unless writable); ring (or NULL) holds the
// keys of an encrypted descriptor.
uint32 SnapshotDiskReadMetaData(const char *path, Bool writable, KeySafeUserRing *ring,
                                SnapshotDiskMeta *meta);
uint32 SnapshotDiskGetCID(const char *path, KeySafeUserRing *ring, uint32 *cid);
// Points the child disk at a new parent file.
uint32 SnapshotDiskReparent(const char *childPath, const char *parentPath, KeySafeUserRing *ring);
// Deletes a disk's extent files and its descriptor.
Bool SnapshotDiskUnlink(const char *path);
// Merges the links [0, count) of the chain opened at topPath into the lowest of them.
uint32 SnapshotDiskCombine(const char *topPath, int count, SnapshotProgress *progress);

// Opens a disk of an encrypted VM with the ring of its data keys (NULL: no key).
uint32 SnapshotDiskOpen(const char *path, uint32 flags, KeySafeUserRing *ring, DiskHandle *handle);
