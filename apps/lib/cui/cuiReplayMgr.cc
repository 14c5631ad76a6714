/*
 * Ties a manager to one VM's automation events and carries out its changes between live, recording
 * and replaying. Construction decides whether the VM is local; if so, it connects to the snapshot
 * tree and subscribes to the events in the table, and the destructor undoes the subscriptions.
 * SetState runs in a fixed order: report an ended recording, reset the session's flags, store the
 * new state, then tell listeners.
 */
#include "cuiReplayMgr.h"

#include "castrelEvents.h"
#include "castrelMsg.h"
#include "castrelProperties.h"
#include "cuiCnx.h"
#include "cuiNotificationMgr.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kPowerStateProperty = 129;
const int kPowerStateSuspended = 0x20;
const int kSpeedDefault = 5000;

struct Subscription {
    int32 eventType;
    QuibEventProc proc;
};

// In the order they are made and cancelled.
const Subscription kSubscriptions[] = {
    {12, &ReplayMgr::OnCastrelEventNotify}, {14, &ReplayMgr::OnCastrelEventNotify},
    {13, &ReplayMgr::OnCastrelEventNotify}, {15, &ReplayMgr::OnCastrelEventNotify},
    {26, &ReplayMgr::OnCastrelEventNotify}, {25, &ReplayMgr::OnCastrelEventNotify},
    {27, &ReplayMgr::OnTimeMarkerReached},  {29, &ReplayMgr::OnDebuggerAttached},
    {30, &ReplayMgr::OnDebuggerDetached},
};

}  // namespace

ReplayMgr::ReplayMgr(VM *vm) : mVM(vm), mHandle(vm->GetHandle())
{
    // A VM built without a connection is one of the local host services.
    mAvailable = vm->GetCnx() == nullptr || vm->GetCnx() == GetLocalCnx();
    // A VM on another connection gets no tree link and no subscriptions, which is why the
    // destructor tests the same flag before cancelling.
    if (!mAvailable) {
        return;
    }
    if (SnapshotTree *tree = vm->GetSnapshotTree()) {
        tree->changed.connect(sigc::mem_fun(*this, &ReplayMgr::OnSnapshotTreeRefresh));
    }
    Subscribe();
}

ReplayMgr::~ReplayMgr()
{
    if (mAvailable) {
        CancelSubscriptions();
    }
    CancelCreateEvent();
    ClearRecordings();
}

void ReplayMgr::Subscribe()
{
    for (const Subscription &sub : kSubscriptions) {
        QuibError err = Quib_SubscribeToEvents(mHandle.Get(), sub.eventType, sub.proc, this);
        // One refused subscription is only logged, and the remaining ones are still made.
        if (err != QUIB_OK) {
            LogCastrelError("ReplayMgr::ReplayMgr", err);
        }
    }
}

void ReplayMgr::CancelSubscriptions()
{
    for (const Subscription &sub : kSubscriptions) {
        Quib_CancelEventSubscription(mHandle.Get(), sub.eventType, sub.proc, this);
    }
}

void ReplayMgr::SetState(int state, bool force)
{
    int old = mState;
    Recording *recording = FindRecording(mActiveRecording);
    // The report comes before the reset because it needs mActiveRecording, which ResetTransient
    // clears. Listeners of recordingEnded still see STATE_RECORDING.
    if (old == STATE_RECORDING && state == STATE_LIVE) {
        EndRecordingReport(recording);
    }
    if (state == STATE_LIVE && old != STATE_LIVE) {
        // The recording is looked up again, since listeners to the report may have changed the
        // recordings and left the earlier pointer stale.
        ResetTransient(FindRecording(mActiveRecording));
    }
    // Going from live to live is still announced without force; recording to recording or
    // replaying to replaying needs force.
    if (state == old && !force && old != STATE_LIVE) {
        return;
    }
    mState = state;
    changed.emit();
    if (state == STATE_REPLAYING && old != STATE_REPLAYING) {
        UpdateReplayState();
    }
}

// A recording that ended while the VM was suspended is not reported.
void ReplayMgr::EndRecordingReport(Recording *recording)
{
    Log("ReplayMgr::SetState --- Ending the recording\n");
    int32 power = 0;
    QuibError err = Quib_GetProperties(mHandle.Get(), kPowerStateProperty, &power, 0);
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::SetState", err);
        // An unreadable power state counts as not suspended, so the recording is still reported.
        power = 0;
    }
    if (recording == nullptr || recording->GetSnapshots().empty() ||
        recording->GetSnapshots().front()->GetKind() == 3 || (power & kPowerStateSuspended)) {
        return;
    }
    // Name and flag are copied before the signal, so a listener that changes the manager's state
    // does not alter what later listeners are told.
    utf::string name = mActiveRecording;
    bool requested = mEndRequested;
    mEndRequested = false;
    recordingEnded.emit(name, requested);
}

void ReplayMgr::ResetTransient(Recording *recording)
{
    if (recording != nullptr) {
        recording->ClearPending();
    }
    mCommandPending = false;
    // The waiting slot is dropped here without being called.
    mPendingDone = sigc::slot<void>();
    mBusy = false;
    mRandomAccess = false;
    mStopPending = false;
    mSnapshotOpPending = false;
    mTargetTime = 0;
    mSpeed = kSpeedDefault;
    mActiveRecording.clear();
}

}  // namespace cui
