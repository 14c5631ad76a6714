// The snapshot operations that instance customisation and the setup need, as a table that
// starts as the snapshot library's (PolicyImcSnapshotLibrary).
#pragma once

#include <stdint.h>

#include "vm_basic_types.h"

struct KeyLocatorState;
struct KeySafeUserRing;

struct PolicyImcSnapshotEntry {
    int32 uid;
    const char *name;
    const char *description;
};

struct PolicyImcSnapshotOps {
    // Each returns 0 or a snapshot error.
    int (*create)(const char *configPath, KeyLocatorState *klState, KeySafeUserRing *ring,
                  const char *name, const char *description, int32 *uid);
    int (*revert)(const char *configPath, KeyLocatorState *klState, int32 uid);
    int (*remove)(const char *configPath, KeyLocatorState *klState, int32 uid);
    // Calls visit for each snapshot of the VM; 9: the configuration's version is too old.
    int (*list)(const char *configPath, KeyLocatorState *klState, KeySafeUserRing *ring,
                void (*visit)(const PolicyImcSnapshotEntry *entry, void *data), void *data);
    // The English text of an error.
    const char *(*errorText)(int error);
    // Consolidates the disks after a deleted snapshot; NULL: nothing to consolidate.
    int (*consolidate)(const char *configPath, KeyLocatorState *klState);
};

extern const PolicyImcSnapshotOps *PolicyImcSnapshots;
extern const PolicyImcSnapshotOps PolicyImcSnapshotLibrary;
