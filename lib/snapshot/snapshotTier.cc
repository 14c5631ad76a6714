// Rolling snapshot tiers: the tier records in the configuration, the tier lists of the
// snapshots, and the clean-up that deletes the oldest members once they belong to no tier.
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"
#include "snapshotTier.h"
#include "utilMem.h"

namespace {

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type)
{
    return SnapshotMakeError(type, 0);
}

// Keeps an absent text absent: NULL comes back as NULL and is not turned into an empty string.
char *Dup(const char *s)
{
    return s != NULL ? Util_SafeStrdup(s) : NULL;
}

// A tier list is an int array closed by a 0, and a NULL pointer counts as an empty list. Since 0
// is the terminator, it can never be found as a tier uid.
bool InTier(const SnapshotTreeInt *node, int tierUid)
{
    for (const int *t = node->tiers; t != NULL && *t != 0; t++) {
        if (*t == tierUid) {
            return true;
        }
    }
    return false;
}

// Compares the creation time as two halves, the high one first; the low halves matter only when
// the high ones are equal. A time of (5, 9) is older than (6, 1) although 9 is greater than 1.
// Equal times give false both ways.
bool Older(const SnapshotTreeInt *a, const SnapshotTreeInt *b)
{
    return a->createTimeHigh != b->createTimeHigh ? a->createTimeHigh < b->createTimeHigh
                                                  : a->createTimeLow < b->createTimeLow;
}

// Carries the search key into the tree walk and the results out of it, since the callback gets
// just one data pointer.
struct Members {
    int tierUid;
    int count;
    // Points into the tree and is not a copy, so it must not be used once that node has been
    // deleted. It stays NULL when the tier has no members.
    SnapshotTreeInt *oldest;
};

// Derives membership from the snapshots' own lists on each call. No total is stored anywhere, so
// callers count again after they change a list or the tree.
Members CountMembers(SnapshotConfigInfo *info, int tierUid)
{
    Members m = {tierUid, 0, NULL};
    SnapshotTreeIntIterate(
        info->root,
        [](SnapshotTreeInt *node, void *data) {
            // The lambda captures nothing, which lets it convert to a plain function pointer; its
            // state arrives through data instead.
            Members *m = (Members *)data;
            if (InTier(node, m->tierUid)) {
                m->count++;
                // Older is strict, so among snapshots with equal times the one visited first is
                // kept.
                if (m->oldest == NULL || Older(node, m->oldest)) {
                    m->oldest = node;
                }
            }
            // Returning success for each node, member or not, lets the walk go on.
            return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
        },
        &m);
    return m;
}

// Returns a pointer into the rollingTiers array, which a later realloc of that array can
// invalidate.
SnapshotRollingTier *FindTier(SnapshotConfigInfo *info, int uid)
{
    for (int i = 0; i < info->numRollingTiers; i++) {
        // A record with uid 0 is one that Snapshot_RemoveRollingTier has cleared. The second test
        // keeps a lookup of 0 from matching it.
        if (info->rollingTiers[i].uid == uid && uid != 0) {
            return &info->rollingTiers[i];
        }
    }
    return NULL;
}

void SetTexts(SnapshotRollingTier *t, const char *displayName, const char *description)
{
    // Both copies are made before the old strings are freed, so a caller may pass the tier's own
    // current texts.
    char *name = Dup(displayName);
    char *text = Dup(description);
    free(t->displayName);
    free(t->description);
    t->displayName = name;
    t->description = text;
}

// Bundles the settings a caller may choose, so that adding and updating a tier share SetFields.
// The callers fill it by position, so a change in field order here must be repeated in both
// initializer lists.
struct TierFields {
    int interval;
    int baseTier;
    int baseTierInterval;
    int maximum;
    int clientFlags;
    Bool recording;
    Bool replaying;
    Bool live;
};

// Leaves uid, timeSinceLast and baseTierSnapshotCount alone, so an update keeps the tier's
// identity and its running state.
void SetFields(SnapshotRollingTier *t, const TierFields &f, const char *displayName,
               const char *description)
{
    t->interval = f.interval;
    t->baseTier = f.baseTier;
    t->baseTierInterval = f.baseTierInterval;
    t->maximum = f.maximum;
    t->clientFlags = f.clientFlags;
    t->recording = f.recording;
    t->replaying = f.replaying;
    t->live = f.live;
    SetTexts(t, displayName, description);
}

// Reads in open mode 2 (plain), runs change and writes back when it succeeds.
template <typename Change>
SnapshotError UpdatePlain(const char *op, const char *cfgPath, KeyLocatorState *keyLocatorState,
                          KeySafeUserRing *userRing, Change change)
{
    if (cfgPath == NULL) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        // The callback runs before this function returns, so the callers' lambdas can safely
        // capture their arguments by reference.
        err = change(h.info);
    }
    // An error from change skips the write, so a rejected edit does not reach the file even if the
    // configuration in memory was already touched.
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoWrite(h.info);
    }
    return SnapshotLogFailure(op, err);
}

// Removes the first match only, which is enough because Snapshot_AddSnapshotToTier refuses
// duplicates. A uid that is not in the list changes nothing.
void RemoveFromList(SnapshotTreeInt *node, int tierUid)
{
    int *t = node->tiers;
    for (int i = 0; t != NULL && t[i] != 0; i++) {
        if (t[i] == tierUid) {
            // Shifts the rest one place left, terminator included. Removing 7 from {4, 7, 9, 0}
            // gives {4, 9, 0, 0}; the array keeps its size and the first 0 ends the list.
            for (int j = i; t[j] != 0; j++) {
                t[j] = t[j + 1];
            }
            return;
        }
    }
}

}  // namespace

SnapshotError Snapshot_AddRollingTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                      KeySafeUserRing *userRing, const char *displayName,
                                      const char *description, int interval, int baseTier,
                                      int baseTierInterval, int maximum, int clientFlags,
                                      Bool recording, Bool replaying, Bool live, int *uid)
{
    // Lives outside the lambda so that the chosen uid survives the update; the caller's variable
    // is set only after the whole update has succeeded.
    int newUid = 0;
    SnapshotError err = SnapshotUpdateConfig(
        "Snapshot_AddRollingTier", cfgPath, keyLocatorState, userRing,
        [&](SnapshotConfigInfo *info) {
            // The limit is checked before anything is changed, so a full table is refused without
            // growing the array.
            if (info->numRollingTiers >= SNAPSHOT_MAX_TIERS) {
                return Err(SNAPSHOTERR_INVAL);
            }
            // Picks the smallest positive uid not in use: with tiers 1 and 3 present the new one
            // gets 2. Starting at 1 keeps 0 free as the marker for a removed record and the end of
            // a tier list.
            newUid = 1;
            while (FindTier(info, newUid) != NULL) {
                newUid++;
            }
            info->rollingTiers = (SnapshotRollingTier *)Util_SafeRealloc(
                info->rollingTiers, (info->numRollingTiers + 1) * sizeof *info->rollingTiers);
            SnapshotRollingTier *t = &info->rollingTiers[info->numRollingTiers++];
            // The grown slot holds indeterminate bytes. It must be zeroed before SetFields,
            // because SetTexts frees the old string pointers and would otherwise free garbage.
            memset(t, 0, sizeof *t);
            t->uid = newUid;
            SetFields(t,
                      {interval, baseTier, baseTierInterval, maximum, clientFlags, recording,
                       replaying, live},
                      displayName, description);
            return Ok();
        });
    if (SNAPSHOT_IS_SUCCESS(err) && uid != NULL) {
        *uid = newUid;
    }
    return err;
}

SnapshotError Snapshot_UpdateRollingTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int uid,
                                         const char *displayName, const char *description,
                                         int interval, int baseTier, int baseTierInterval,
                                         int maximum, int clientFlags, Bool recording,
                                         Bool replaying, Bool live)
{
    return SnapshotUpdateConfig("Snapshot_UpdateRollingTier", cfgPath, keyLocatorState, userRing,
                                [&](SnapshotConfigInfo *info) {
                                    SnapshotRollingTier *t = FindTier(info, uid);
                                    if (t == NULL) {
                                        return Err(SNAPSHOTERR_INVAL);
                                    }
                                    // The count belongs to the previous base tier, so it starts
                                    // again from 0 when the base changes. This test has to come
                                    // before SetFields, which overwrites the old baseTier.
                                    if (t->baseTier != baseTier) {
                                        t->baseTierSnapshotCount = 0;
                                    }
                                    SetFields(t,
                                              {interval, baseTier, baseTierInterval, maximum,
                                               clientFlags, recording, replaying, live},
                                              displayName, description);
                                    return Ok();
                                });
}

SnapshotError Snapshot_RemoveRollingTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int uid)
{
    return SnapshotUpdateConfig("Snapshot_RemoveRollingTier", cfgPath, keyLocatorState, userRing,
                                [&](SnapshotConfigInfo *info) {
                                    for (int i = 0; i < info->numRollingTiers; i++) {
                                        if (info->rollingTiers[i].uid == uid) {
                                            // Marks the record by clearing its uid, after which
                                            // FindTier no longer returns it. The array is not
                                            // compacted, a uid that matches nothing still
                                            // succeeds, and the snapshots' tier lists are not
                                            // touched; Snapshot_KillTier clears those.
                                            info->rollingTiers[i].uid = 0;
                                        }
                                    }
                                    return Ok();
                                });
}

SnapshotError Snapshot_ListRollingTiers(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, SnapshotRollingTier **tiers,
                                        int *count)
{
    static const char op[] = "Snapshot_ListRollingTiers";
    if (cfgPath == NULL || tiers == NULL || count == NULL) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_INVAL));
    }
    SnapshotInfoHolder h;
    SnapshotError err =
        SnapshotConfigInfoRead(cfgPath, keyLocatorState, userRing, snapshotProcessConfigMode,
                               SNAPSHOT_OPEN_LOCK_READ, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(op, err);
    }
    int n = h.info->numRollingTiers;
    // Allocates at least one element, so that a configuration without tiers still yields an array
    // to free, with a count of 0.
    SnapshotRollingTier *out = (SnapshotRollingTier *)Util_SafeCalloc(n > 0 ? n : 1, sizeof *out);
    for (int i = 0; i < n; i++) {
        // The struct copy shares its two string pointers with the configuration. The next two
        // lines replace them with duplicates, so that the caller owns everything in the result.
        out[i] = h.info->rollingTiers[i];
        out[i].displayName = Dup(out[i].displayName);
        out[i].description = Dup(out[i].description);
    }
    *tiers = out;
    *count = n;
    return Ok();
}

// Releases what Snapshot_ListRollingTiers returned. The count must be the one from that call,
// since it decides how many pairs of strings are freed; a NULL array is accepted.
void Snapshot_FreeRollingTiers(SnapshotRollingTier *tiers, int count)
{
    for (int i = 0; tiers != NULL && i < count; i++) {
        free(tiers[i].displayName);
        free(tiers[i].description);
    }
    free(tiers);
}

// The arrays run in parallel, entry k of each describing the same tier. If a uid occurs twice, the
// later entry wins.
SnapshotError Snapshot_TimeStampTiers(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                      KeySafeUserRing *userRing, const int *tierUids,
                                      const int *timeSinceLast, const int *baseTierSnapshotCount,
                                      int count)
{
    if (tierUids == NULL || timeSinceLast == NULL || count < 0) {
        return SnapshotLogFailure("Snapshot_TimeStampTiers", Err(SNAPSHOTERR_INVAL));
    }
    return SnapshotUpdateConfig("Snapshot_TimeStampTiers", cfgPath, keyLocatorState, userRing,
                                [&](SnapshotConfigInfo *info) {
                                    for (int k = 0; k < count; k++) {
                                        SnapshotRollingTier *t = FindTier(info, tierUids[k]);
                                        // A uid with no record is skipped and the remaining
                                        // entries are still applied.
                                        if (t != NULL) {
                                            t->timeSinceLast = timeSinceLast[k];
                                            // This array is optional; without it the stored counts
                                            // stay as they are.
                                            if (baseTierSnapshotCount != NULL) {
                                                t->baseTierSnapshotCount = baseTierSnapshotCount[k];
                                            }
                                        }
                                    }
                                    return Ok();
                                });
}

SnapshotError Snapshot_AddSnapshotToTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int snapshotUid, int tierUid)
{
    if (snapshotUid <= 0 || tierUid <= 0) {
        return SnapshotLogFailure("Snapshot_AddSnapshotToTier", Err(SNAPSHOTERR_INVAL));
    }
    return UpdatePlain("Snapshot_AddSnapshotToTier", cfgPath, keyLocatorState, userRing,
                       [&](SnapshotConfigInfo *info) {
                           SnapshotTreeInt *node = SnapshotTreeIntFind(info->root, snapshotUid);
                           // Adding a snapshot to a tier twice is an error, which keeps each uid
                           // unique within a list. The tier uid itself is not checked against the
                           // tier records.
                           if (node == NULL || InTier(node, tierUid)) {
                               return Err(SNAPSHOTERR_INVAL);
                           }
                           int n = 0;
                           while (node->tiers != NULL && node->tiers[n] != 0) {
                               n++;
                           }
                           if (n >= SNAPSHOT_MAX_TIERS) {
                               return Err(SNAPSHOTERR_INVAL);
                           }
                           // Makes room for the n existing entries, the new one and the
                           // terminator: a list of two needs four ints. With no list yet, n is 0
                           // and the realloc of NULL acts as a first allocation.
                           node->tiers =
                               (int *)Util_SafeRealloc(node->tiers, (n + 2) * sizeof(int));
                           node->tiers[n] = tierUid;
                           node->tiers[n + 1] = 0;
                           return Ok();
                       });
}

// Strips the uid from every snapshot the walk reaches but leaves the tier's record in place, which
// Snapshot_RemoveRollingTier handles. No snapshot is deleted, even one left without a tier.
SnapshotError Snapshot_KillTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                KeySafeUserRing *userRing, int tierUid)
{
    if (tierUid <= 0) {
        return SnapshotLogFailure("Snapshot_KillTier", Err(SNAPSHOTERR_INVAL));
    }
    return UpdatePlain("Snapshot_KillTier", cfgPath, keyLocatorState, userRing,
                       [&](SnapshotConfigInfo *info) {
                           return SnapshotTreeIntIterate(
                               info->root,
                               [](SnapshotTreeInt *node, void *data) {
                                   RemoveFromList(node, *(int *)data);
                                   return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
                               },
                               &tierUid);
                       });
}

// Works on a configuration already in memory and does not write it, so that both the public
// wrapper and Snapshot_CleanUpTier can use it. The caller has to save the result.
SnapshotError SnapshotRemoveSnapshotFromTier(SnapshotConfigInfo *info, int snapshotUid, int tierUid,
                                             Bool *inNoTier)
{
    static const char op[] = "SnapshotRemoveSnapshotFromTier";
    SnapshotTreeInt *node =
        info != NULL && snapshotUid > 0 ? SnapshotTreeIntFind(info->root, snapshotUid) : NULL;
    if (node == NULL || tierUid <= 0 || inNoTier == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    // The entry goes first, so that the search below cannot return this same snapshot as the
    // tier's oldest.
    RemoveFromList(node, tierUid);
    Log("SNAPSHOT: %s: Removed UID %d from rolling snapshot tier %d.\n", op, snapshotUid, tierUid);
    Members m = CountMembers(info, tierUid);
    if (m.oldest != NULL) {
        // The name, description and client flags of the snapshot that leaves pass to the oldest
        // one that stays. If A, B and C are members from old to new and A leaves, B takes over A's
        // texts. The node must therefore still exist here, and Snapshot_CleanUpTier deletes it
        // only afterwards.
        SnapshotSetInfo(info, m.oldest->uid, node->displayName, node->description,
                        node->clientFlags, -1, NULL);
    } else {
        Log("SNAPSHOT: %s: Can't find the oldest snapshot in tier %d\n", op, tierUid);
    }
    *inNoTier = node->tiers == NULL || node->tiers[0] == 0;
    return Ok();
}

SnapshotError Snapshot_RemoveSnapshotFromTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing, int snapshotUid,
                                              int tierUid, Bool *inNoTier)
{
    return UpdatePlain("Snapshot_RemoveSnapshotFromTier", cfgPath, keyLocatorState, userRing,
                       [&](SnapshotConfigInfo *info) {
                           return SnapshotRemoveSnapshotFromTier(info, snapshotUid, tierUid,
                                                                 inNoTier);
                       });
}

// Trims a tier to its maximum, taking the oldest member first. Failures before the loop leave the
// caller's deleted variable unset.
SnapshotError Snapshot_CleanUpTier(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                   KeySafeUserRing *userRing, int tierUid, Bool discardVMState,
                                   int *deleted)
{
    static const char op[] = "Snapshot_CleanUpTier";
    int count = 0;
    if (cfgPath == NULL || tierUid <= 0) {
        return SnapshotLogFailure(op, Err(SNAPSHOTERR_INVAL));
    }
    // Deleting snapshots works on their disks, so the names are expanded.
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &h.info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(op, err);
    }
    SnapshotConfigInfo *info = h.info;
    Log("SNAPSHOT: %s: Cleaning up tier %d\n", op, tierUid);
    for (;;) {
        // Counted afresh on each pass, because the previous one changed a list and may have
        // deleted a node.
        Members m = CountMembers(info, tierUid);
        SnapshotRollingTier *tier = FindTier(info, tierUid);
        // A maximum of 0 means no limit. An unknown tier or one within its limit is not an error;
        // the configuration is simply written and the loop ends.
        if (tier == NULL || tier->maximum == 0 || m.count <= tier->maximum) {
            err = SnapshotConfigInfoWrite(info);
            break;
        }
        // Decided before the removal, while m.count is still current. With a maximum of 3 and 5
        // members, the first pass sees 5 and continues, the second sees 4, removes one and is the
        // last.
        Bool lastOne = m.count == tier->maximum + 1;
        // The uid is copied out because the calls below need it by value or address, and the node
        // may be gone after the deletion.
        int oldest = m.oldest->uid;
        Bool inNoTier = FALSE;
        err = SnapshotRemoveSnapshotFromTier(info, oldest, tierUid, &inNoTier);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            break;
        }
        // A snapshot that another tier still lists loses only this membership and is kept.
        if (inNoTier) {
            count++;
            err = SnapshotDelete(info, &oldest, 1, FALSE, discardVMState);
            if (!SNAPSHOT_IS_SUCCESS(err)) {
                break;
            }
        }
        if (lastOne) {
            // Saves once the tier is down to its maximum, without another count. The error exits
            // above leave the loop without this write.
            err = SnapshotConfigInfoWrite(info);
            break;
        }
    }
    if (deleted != NULL) {
        *deleted = count;
    }
    return SnapshotLogFailure(op, err);
}
