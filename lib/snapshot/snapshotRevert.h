// Reverting to a snapshot and the configuration kept in a snapshot's checkpoint.
#pragma once

#include "snapshotInt.h"

SnapshotError Snapshot_Revert(const char *cfgPath, KeyLocatorState *keyLocatorState,
                              KeySafeUserRing *userRing, int uid, int *snapshotType);
SnapshotError Snapshot_GetConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                 KeySafeUserRing *userRing, int uid, char **cfgText);
SnapshotError Snapshot_SetConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                 KeySafeUserRing *userRing, int uid, const char *cfgText);
