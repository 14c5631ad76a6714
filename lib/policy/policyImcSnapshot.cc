// Instance customisation's snapshot operations on the snapshot library. Each answers the
// error's type (0 on success), which errorText turns back into the library's English text.
#include "policyImcSnapshot.h"

#include "snapshot.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "snapshotQuery.h"
#include "snapshotRevert.h"

namespace {

// Only the type part of the library's error leaves these functions, so callers can compare it with
// plain numbers and 0 means success.
int TypeOf(SnapshotError err)
{
    return (int)SNAPSHOT_ERROR_TYPE(err);
}

int Create(const char *configPath, KeyLocatorState *klState, KeySafeUserRing *ring,
           const char *name, const char *description, int32 *uid)
{
    // The uid handed back stays -1 unless the library reports success; the policy code reads -1 as
    // "no snapshot".
    int made = -1;
    SnapshotError err =
        SnapshotCreate(configPath, klState, ring, name, description, 0, FALSE, &made);
    *uid = SNAPSHOT_IS_SUCCESS(err) ? made : -1;
    return TypeOf(err);
}

int Revert(const char *configPath, KeyLocatorState *klState, int32 uid)
{
    int type = 0;
    return TypeOf(Snapshot_Revert(configPath, klState, NULL, uid, &type));
}

int Remove(const char *configPath, KeyLocatorState *klState, int32 uid)
{
    // The library takes an array with a count, so the single uid becomes an array of one.
    int uids[] = {uid};
    return TypeOf(Snapshot_Delete(configPath, klState, NULL, uids, 1, FALSE, FALSE));
}

int List(const char *configPath, KeyLocatorState *klState, KeySafeUserRing *ring,
         void (*visit)(const PolicyImcSnapshotEntry *entry, void *data), void *data)
{
    SnapshotInfo *info = NULL;
    SnapshotError err = Snapshot_GetSnapshotInfo(configPath, klState, ring, &info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return TypeOf(err);
    }
    for (int i = 0; i < info->numSnapshots; i++) {
        const SnapshotInfoEntry &snapshot = info->entries[i];
        // The entry borrows the library's strings, which are released with info after the loop, so
        // a visitor must copy whatever it wants to keep.
        PolicyImcSnapshotEntry entry = {snapshot.uid, snapshot.displayName, snapshot.description};
        visit(&entry, data);
    }
    Snapshot_FreeSnapshotInfo(info);
    return 0;
}

int Consolidate(const char *configPath, KeyLocatorState *klState)
{
    return TypeOf(Snapshot_Consolidate(configPath, klState, NULL, NULL, NULL));
}

const char *ErrorText(int error)
{
    // Rebuilds an error from the type alone, with 0 as its other part, so the text can depend on
    // nothing but the type.
    return Snapshot_Err2String(SnapshotMakeError((uint32)error, 0));
}

}  // namespace

// The initialiser is positional and must follow the member order of PolicyImcSnapshotOps.
const PolicyImcSnapshotOps PolicyImcSnapshotLibrary = {Create, Revert,    Remove,
                                                       List,   ErrorText, Consolidate};
// Callers go through this pointer at each call, so pointing it at another table redirects all
// later snapshot operations.
const PolicyImcSnapshotOps *PolicyImcSnapshots = &PolicyImcSnapshotLibrary;
