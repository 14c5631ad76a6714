// Change tracking on open disks: turning it on and off, states and the changes between
// them, open epochs, and the changed areas of a report.
#include <stdlib.h>
#include <string.h>

#include "chain.h"
#include "changeTracker.h"
#include "diskLibInt.h"
#include "log.h"
#include "utilMem.h"

// Connects an open disk handle to its change tracker and turns tracker codes into library errors.
// Enabling creates the tracker and records its file in the top link's descriptor; stopping deletes
// it and clears that record. Changes can be asked for between two saved states, or followed
// through an epoch: open it, fetch its changes as often as needed, then close it, which also frees
// the state. Both ways produce a change info that owns its change set, can be read or marked
// without the handle, and ends with DiskLib_FreeChangeInfo.
#define LIB "DISKLIB-LIB   : "

namespace {

DiskLibError Inval()
{
    return DiskLib_MakeError(DISKLIB_INVAL, 0);
}

DiskLibError TrackerError(uint32 code)
{
    return DiskLibMakeErrorFromChangeTracker(code);
}

// The gate for most calls on a handle. Callers that alter the tracker pass FALSE and are refused
// on read-only or no-I/O handles, and that refusal comes before the test for a missing tracker.
DiskLibError GetTracker(DiskHandle handle, Bool readOnlyAllowed, ChangeTracker **tracker)
{
    if (!DiskLibHandleIsValid(handle)) {
        return Inval();
    }
    if (!readOnlyAllowed &&
        (handle->openFlags & (DISKLIB_OPEN_READ_ONLY | DISKLIB_OPEN_NO_IO)) != 0) {
        return DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    *tracker = handle->changeTracker;
    return *tracker != NULL ? (DiskLibError)DISKLIB_SUCCESS : TrackerError(2);
}

// The change information of a change set between two change IDs; the set becomes its map.
DiskLibChangeInfo *NewChangeInfo(const char *uuid, uint64 from, uint64 to,
                                 ChangeTrackerChangeSet *set)
{
    DiskLibChangeInfo *info = (DiskLibChangeInfo *)Util_SafeCalloc(1, sizeof *info);
    // Both IDs get the same UUID, because a change set spans two epochs of a single UUID.
    memcpy(info->fromUUID, uuid, sizeof info->fromUUID);
    memcpy(info->toUUID, uuid, sizeof info->toUUID);
    info->fromEpoch = from;
    info->toEpoch = to;
    // Block counts become sectors, and are widened first so that the product is formed in 64 bits:
    // 3 changed blocks of 128 sectors are reported as 384.
    info->accumulatedSectors = (uint64)set->unflushedCount * set->blockSize;
    info->changedSectors = (uint64)set->count * set->blockSize;
    info->changeMap = set;
    return info;
}

}  // namespace

DiskLibError DiskLibCloseChangeTracker(DiskHandle handle, int mode)
{
    ChangeTracker *tracker = handle->changeTracker;
    // A handle without a tracker succeeds in every mode. Modes other than keep and suspend fall
    // through to deletion.
    if (mode == DISKLIB_CTK_KEEP || tracker == NULL) {
        return DISKLIB_SUCCESS;
    }
    if (mode == DISKLIB_CTK_SUSPEND) {
        return DiskLibSuspendChangeTracker(handle);
    }
    // Cleared before the deletion so that the handle does not keep a pointer to a deleted tracker,
    // even if the deletion reports an error.
    handle->changeTracker = NULL;
    uint32 code = ChangeTracker_Delete(tracker);
    if (code != 0) {
        Log(LIB "Warning: could not %s change tracking info: %s (%d).\n", "stop",
            ChangeTracker_Err2String(code), (int)code);
    }
    // The descriptor is updated even if the deletion failed, so it stops naming the tracking file.
    // An error from this step takes precedence over the tracker's code, which is returned last.
    DiskLibError err = DiskChainSetChangeTrackPath((DiskChain *)handle->chain, 0, NULL);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Warning: Could not update disk descriptor.\n");
        return err;
    }
    return TrackerError(code);
}

DiskLibError DiskLib_BlockTrackEnable(DiskHandle handle, uint64 blockSize, Bool persistent)
{
    if (!DiskLibHandleIsValid(handle)) {
        return Inval();
    }
    if (handle->openFlags & DISKLIB_OPEN_READ_ONLY) {
        return DiskLib_MakeError(DISKLIB_RDONLY, 0);
    }
    DiskChain *chain = NULL;
    DiskLibError err = DiskLibGetChain(handle, &chain);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (handle->changeTracker != NULL) {
        return TrackerError(1);
    }
    DiskLibChainInfo *info = NULL;
    err = DiskChainGetInfo(chain, &info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    const DiskLibLinkInfo *top = info->links[0];
    // A persistent tracker needs a create type that supports one; the one type named here is
    // refused even for a tracker without a file.
    if ((persistent && !DiskLibCreateTypeSupportsChangeTracking(top->createType)) ||
        top->createType == DISKLIB_CREATETYPE_ZELDRA_RDMP) {
        err = TrackerError(21);
    } else {
        // A NULL name asks for a tracker that is not persistent. top points into info, so info is
        // freed only at the end.
        uint32 code = ChangeTracker_Create(persistent ? top->fileName : NULL, top->capacity,
                                           blockSize, &handle->changeTracker);
        err = TrackerError(code);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskChainSetChangeTrackPath(chain, 0, handle->changeTracker->fileName);
        if (!DISKLIB_IS_SUCCESS(err)) {
            // If the descriptor cannot record the tracker, it is removed again, so that the handle
            // does not go on tracking under a path the disk does not know.
            ChangeTracker_Delete(handle->changeTracker);
            handle->changeTracker = NULL;
        }
    }
    DiskChainFreeInfo(info);
    return err;
}

DiskLibError DiskLib_BlockTrackDisable(DiskHandle handle)
{
    ChangeTracker *tracker = NULL;
    DiskLibError err = GetTracker(handle, FALSE, &tracker);
    DiskChain *chain = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        // The chain is fetched before anything is stopped, so a failure here leaves tracking as it
        // was.
        err = DiskLibGetChain(handle, &chain);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibCloseChangeTracker(handle, DISKLIB_CTK_STOP);
    }
    return DISKLIB_IS_SUCCESS(err) ? DiskChainSetChangeTrackPath(chain, 0, NULL) : err;
}

DiskLibError DiskLib_BlockTrackGetState(DiskHandle handle, DiskLibBlockTrackState *state)
{
    if (state == NULL) {
        return Inval();
    }
    ChangeTracker *tracker = NULL;
    DiskLibError err = GetTracker(handle, TRUE, &tracker);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    uint32 epoch = 0;
    uint32 code = ChangeTracker_GetState(tracker, state->changeUUID, &epoch);
    // The epoch is stored only on success; status is not touched by this call.
    if (code == 0) {
        state->epoch = epoch;
    }
    return TrackerError(code);
}

DiskLibError DiskLib_BlockTrackQueryChanges(DiskHandle handle, const DiskLibBlockTrackState *from,
                                            const DiskLibBlockTrackState *to,
                                            DiskLibChangeInfo **out)
{
    // Works on read-only handles too. Once the arguments pass, *out is NULL unless the query
    // succeeds.
    if (from == NULL || to == NULL || out == NULL) {
        return Inval();
    }
    *out = NULL;
    ChangeTracker *tracker = NULL;
    DiskLibError err = GetTracker(handle, TRUE, &tracker);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Epochs can be compared only under the same UUID. The whole array is compared, not just the
    // text up to its terminator.
    if (memcmp(from->changeUUID, to->changeUUID, sizeof from->changeUUID) != 0) {
        return TrackerError(5);
    }
    // The tracker takes 32-bit epochs, so larger values are refused before the cast; 0x100000001
    // would otherwise turn into epoch 1.
    if (from->epoch > 0xFFFFFFFFull || to->epoch > 0xFFFFFFFFull) {
        return TrackerError(6);
    }
    ChangeTrackerChangeSet *set = NULL;
    uint32 code = ChangeTracker_QueryChanges(tracker, from->changeUUID, (uint32)from->epoch,
                                             (uint32)to->epoch, &set);
    if (code != 0) {
        return TrackerError(code);
    }
    *out = NewChangeInfo(from->changeUUID, from->epoch, to->epoch, set);
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_BlockTrackOpenEpoch(DiskHandle handle, DiskLibBlockTrackState **out)
{
    if (out == NULL) {
        return Inval();
    }
    *out = NULL;
    ChangeTracker *tracker = NULL;
    DiskLibError err = GetTracker(handle, FALSE, &tracker);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The state starts zeroed, its status included, and belongs to the caller until
    // DiskLib_BlockTrackCloseEpoch frees it.
    DiskLibBlockTrackState *state =
        (DiskLibBlockTrackState *)Util_SafeCalloc(1, sizeof *state);
    uint32 epoch = 0;
    uint32 code = ChangeTracker_NewChangeId(tracker, state->changeUUID, &epoch);
    if (code != 0) {
        free(state);
        return TrackerError(code);
    }
    state->epoch = epoch;
    *out = state;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_BlockTrackGetEpochChanges(DiskHandle handle, DiskLibBlockTrackState *state,
                                               DiskLibChangeInfo **out)
{
    if (state == NULL || out == NULL) {
        return Inval();
    }
    *out = NULL;
    ChangeTracker *tracker = NULL;
    DiskLibError err = GetTracker(handle, FALSE, &tracker);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The first tracker failure sticks: it is kept in the state, and later calls return it without
    // asking the tracker again. Errors from GetTracker are not kept.
    if (!DISKLIB_IS_SUCCESS(state->status)) {
        return state->status;
    }
    ChangeTrackerChangeSet *set = NULL;
    uint32 code = state->epoch > 0xFFFFFFFFull
                      ? 6
                      : ChangeTracker_CommitChangeId(tracker, state->changeUUID,
                                                     (uint32)state->epoch, &set);
    if (code != 0) {
        state->status = TrackerError(code);
        return state->status;
    }
    // The state moves on to the end of the committed range, so successive calls report adjoining
    // ranges. If epoch 5 is committed and the set ends at 6, the info covers 5 to 6 and the next
    // call starts from 6.
    uint64 old = state->epoch;
    state->epoch = set->endEpoch;
    *out = NewChangeInfo(state->changeUUID, old, state->epoch, set);
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLib_BlockTrackCloseEpoch(DiskHandle handle, DiskLibBlockTrackState *state)
{
    if (state == NULL) {
        return Inval();
    }
    ChangeTracker *tracker = NULL;
    DiskLibError err = GetTracker(handle, FALSE, &tracker);
    // These two refusals leave the state alive and still owned by the caller. After any other
    // outcome it has been freed, even if an error is returned.
    if (DISKLIB_ERR_CATEGORY(err) == DISKLIB_INVAL || DISKLIB_ERR_CATEGORY(err) == DISKLIB_RDONLY) {
        return err;
    }
    DiskLibError status = state->status;
    // What is needed later is copied out before the state is freed.
    char uuid[CTK_UUID_TEXT_SIZE];
    memcpy(uuid, state->changeUUID, sizeof uuid);
    uint64 epoch = state->epoch;
    free(state);
    // A failure recorded earlier is returned first, and in that case the tracker is not asked to
    // release the ID.
    if (!DISKLIB_IS_SUCCESS(status)) {
        return status;
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    return TrackerError(epoch > 0xFFFFFFFFull ? 6
                                              : ChangeTracker_ReleaseChangeId(tracker, uuid,
                                                                              (uint32)epoch));
}

DiskLibError DiskLib_BlockTrackGetChangedAreas(const DiskLibChangeInfo *info, uint64 start,
                                               uint32 maxAreas, DiskLibBlockTrackArea *areas,
                                               uint32 *numAreas, uint64 *covered)
{
    if (info == NULL || info->changeMap == NULL || maxAreas == 0 || areas == NULL ||
        numAreas == NULL || covered == NULL) {
        return Inval();
    }
    // The caller's array is handed over through a cast, so both structures must keep the same
    // fields in the same order; the assertion checks only their size.
    static_assert(sizeof(DiskLibBlockTrackArea) == sizeof(ChangeTrackerArea), "same shape");
    return TrackerError(ChangeTracker_GetChangedAreas(info->changeMap, start, maxAreas,
                                                      (ChangeTrackerArea *)areas, numAreas,
                                                      covered));
}

// Areas must be non-empty and lie inside the disk; others are refused before any bit moves.
DiskLibError DiskLib_BlockTrackMarkAreas(DiskLibChangeInfo *info,
                                         const DiskLibBlockTrackArea *areas, uint32 numAreas,
                                         Bool value)
{
    if (info == NULL || info->changeMap == NULL || areas == NULL || numAreas == 0) {
        return Inval();
    }
    uint64 capacity = info->changeMap->capacity;
    for (uint32 i = 0; i < numAreas; i++) {
        const DiskLibBlockTrackArea *a = &areas[i];
        // Testing start first keeps the subtraction from going below zero, and subtracting avoids
        // a start + length that could wrap. With a capacity of 1000 and start 900, length 100 is
        // accepted and 101 refused.
        if (a->length == 0 || a->start >= capacity || a->length > capacity - a->start) {
            return TrackerError(11);
        }
    }
    return TrackerError(ChangeTracker_MarkAreas(info->changeMap, (const ChangeTrackerArea *)areas,
                                                numAreas, value));
}

void DiskLib_FreeChangeInfo(DiskLibChangeInfo *info)
{
    if (info != NULL) {
        // The set is reached through info, so it has to be freed first.
        ChangeTracker_FreeChangeSet(info->changeMap);
        free(info);
    }
}
