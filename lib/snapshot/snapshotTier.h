// Rolling snapshot tiers: periodic snapshots kept up to a maximum per tier.
#pragma once

#include "snapshotInt.h"

SnapshotError Snapshot_AddRollingTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                      KeySafeUserRing *userRing, const char *displayName,
                                      const char *description, int interval, int baseTier,
                                      int baseTierInterval, int maximum, int clientFlags,
                                      Bool recording, Bool replaying, Bool live, int *uid);
SnapshotError Snapshot_UpdateRollingTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int uid,
                                         const char *displayName, const char *description,
                                         int interval, int baseTier, int baseTierInterval,
                                         int maximum, int clientFlags, Bool recording,
                                         Bool replaying, Bool live);
SnapshotError Snapshot_RemoveRollingTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int uid);
SnapshotError Snapshot_ListRollingTiers(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, SnapshotRollingTier **tiers,
                                        int *count);
void Snapshot_FreeRollingTiers(SnapshotRollingTier *tiers, int count);
SnapshotError Snapshot_TimeStampTiers(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                      KeySafeUserRing *userRing, const int *tierUids,
                                      const int *timeSinceLast, const int *baseTierSnapshotCount,
                                      int count);
SnapshotError Snapshot_AddSnapshotToTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int snapshotUid, int tierUid);
SnapshotError Snapshot_KillTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                KeySafeUserRing *userRing, int tierUid);
SnapshotError SnapshotRemoveSnapshotFromTier(SnapshotConfigInfo *info, int snapshotUid, int tierUid,
                                             Bool *inNoTier);
SnapshotError Snapshot_RemoveSnapshotFromTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing, int snapshotUid,
                                              int tierUid, Bool *inNoTier);
SnapshotError Snapshot_CleanUpTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                   KeySafeUserRing *userRing, int tierUid, Bool discardVMState,
                                   int *deleted);
