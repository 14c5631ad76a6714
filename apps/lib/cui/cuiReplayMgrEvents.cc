// The automation events the replay manager subscribes to; each arrives with the manager as
// client data.
#include "castrelMsg.h"
#include "castrelProperties.h"
#include "cuiNotificationMgr.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kMarkerKindProperty = 4221;
const int kMarkerOptionsProperty = 4233;
// Kind 1 with options 0 is the pair that RandomAccessImplStopAt puts on the marker it adds, so the
// two sets of constants have to change together.
const int kStopMarkerKind = 1;

const char kTargetTitle[] =
    "@&!*@*@(msg.cui.replayMgr.ra.done.hintTitle)The Virtual Machine has reached the target point.";
const char kTargetBody[] =
    "@&!*@*@(msg.cui.replayMgr.ra.done.hintBody)Press the Play button to continue playback.";

// Both ends are included: 12 and 15 match, 11 and 16 do not.
bool IsRecordReplayEvent(int32 eventType)
{
    return eventType >= 12 && eventType <= 15;
}

}  // namespace

// Clients of the changed signal hear of record and replay events only, while the snapshot tree is
// refreshed for other event types too.
void ReplayMgr::OnCastrelEventNotify(QuibHandle, int32 eventType, QuibHandle, void *clientData)
{
    auto *self = static_cast<ReplayMgr *>(clientData);
    Log("ReplayMgr::OnCastrelEventNotify --- got event %d\n", eventType);
    if (IsRecordReplayEvent(eventType)) {
        // Set before the signal so that listeners already see it. While it is true, EndReplay and
        // EndRecording send nothing and report done at once.
        self->mUpdatePending = true;
        self->changed.emit();
    }
    if (SnapshotTree *tree = self->mVM->GetSnapshotTree()) {
        tree->RefreshSnapshotState(AbortSlot(), DoneSlot());
    }
}

void ReplayMgr::OnTimeMarkerReached(QuibHandle, int32 eventType, QuibHandle moreInfo,
                                    void *clientData)
{
    auto *self = static_cast<ReplayMgr *>(clientData);
    Log("ReplayMgr::OnTimeMarkerReached --- got event %d\n", eventType);
    // Both are 64-bit properties.
    int64 kind = 0;
    int64 options = 0;
    QuibError err = Quib_GetProperties(moreInfo, kMarkerKindProperty, &kind, kMarkerOptionsProperty,
                                       &options, 0);
    // A failed read may have filled one of the two values, so both are reset. Kind 0 then fails
    // the test below and the event is ignored.
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::OnTimeMarkerReached", err);
        kind = 0;
        options = 0;
    }
    if (kind != kStopMarkerKind || options != 0) {
        return;
    }
    // The stop that OnStopAtDone announced has now happened. With mStopPending false, a later
    // GotoSnapshot leaves mTargetTime alone.
    self->mStopPending = false;
    self->mRandomAccess = false;
    self->mSnapshotOpPending = false;
    self->randomAccessChanged.emit();
    self->mVM->GetNotificationMgr()->Post(0, GetLocalString(kTargetTitle),
                                          GetLocalString(kTargetBody), 0, true);
}

void ReplayMgr::OnDebuggerAttached(QuibHandle, int32, QuibHandle, void *clientData)
{
    auto *self = static_cast<ReplayMgr *>(clientData);
    Log("ReplayMgr::OnDebuggerAttached --- debugger attached\n");
    // Set before anything is sent: from here on SpeedAgain skips its end behaviour step, so a
    // revert does not put behaviour 1 back over the 0 sent here.
    self->mDebuggerAttached = true;
    self->SetEndBehavior(0, AbortSlot(), DoneSlot());
    // Passing false lets the speed go out in any replay state, though SetSpeed still refuses while
    // a command is pending. mSpeed becomes 0 when the job completes, not here.
    self->SetSpeed(0, false, AbortSlot(), DoneSlot());
    self->changed.emit();
}

// Nothing is sent to the virtual machine here. End behaviour 1 returns with the next SpeedAgain,
// which runs after a snapshot revert.
void ReplayMgr::OnDebuggerDetached(QuibHandle, int32, QuibHandle, void *clientData)
{
    auto *self = static_cast<ReplayMgr *>(clientData);
    Log("ReplayMgr::OnDebuggerDetached --- debugger detached\n");
    self->mDebuggerAttached = false;
    self->changed.emit();
}

}  // namespace cui
