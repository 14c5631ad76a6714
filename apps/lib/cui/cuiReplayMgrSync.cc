// Keeping the replay manager in step with the VM process: after each change of the snapshot
// tree the power and record/replay state are re-read, the recordings rebuilt from the tree's
// replay snapshots and the state set.
#include <stdexcept>
#include <vector>

#include "castrelGuestOps.h"
#include "castrelMsg.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "cuiDlg.h"
#include "cuiNotificationMgr.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "log.h"

namespace cui {

namespace {

const int kPowerStateProperty = 129;
const int kRecordReplayStateProperty = 224;
const int kActiveSessionProperty = 264;
// The power and state values are bit masks here, so they are tested with & and never compared for
// equality.
const int kPoweredOn = 0x8;
const int kPoweredOff = 0x2;
const int kSuspended = 0x20;
const int kStateRecording = 0x1;
const int kStateReplaying = 0x2;

const char kStateError[] =
    "@&!*@*@(msg.cui.replayMgr.castrelUpdate.errorState)Unable to update record/replay state: %s";
const char kSessionError[] =
    "@&!*@*@(msg.cui.replayMgr.castrelUpdateActive.errorState)Unable "
    "to update active recording session name: %s";
const char kGoLiveTitle[] = "@&!*@*@(msg.cui.replayMgr.goLive.hintTitle)Information";
const char kGoLiveBody[] =
    "@&!*@*@(msg.cui.replayMgr.goLive.hintBody)The virtual machine is now live.";

// For the messages that add words after the error's name.
void WarnCastrelError(const char *format, QuibError err)
{
    Warning(format, Quib_GetErrorName(err));
    Warning("    %s\n", Quib_GetErrorText(err, nullptr));
}

}  // namespace

// Brings an update about in one of two ways. A VM that is not powered on is updated at once; a
// running one is first asked to refresh its properties, and the update follows when that job
// completes.
void ReplayMgr::OnSnapshotTreeRefresh()
{
    int32 power = 0;
    QuibError err = Quib_GetProperties(mHandle.Get(), kPowerStateProperty, &power, 0);
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::OnSnapshotTreeRefresh", err);
        // An unreadable power state is treated as not powered on, so the update still runs
        // directly.
        power = 0;
    }
    if (!(power & kPoweredOn)) {
        OnUpdateCastrelDone();
        return;
    }
    auto *job = new castrel::Callback();
    job->ConnectDone(sigc::mem_fun(*this, &ReplayMgr::OnUpdateCastrelDone));
    job->ConnectAbort(
        [this](bool, const Error &error) { OnUpdateCastrelError(AsCastrelError(error)); });
    // A result of 0 means no job was started and neither slot will be called, so the callback is
    // deleted and the failure reported here. On other results it must not be touched.
    if (QuibVM_RefreshVMProperties(mHandle.Get(), 0, castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnUpdateCastrelError(castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void ReplayMgr::OnUpdateCastrelError(const castrel::Error &error)
{
    Log("ReplayMgr::OnUpdateCastrelError --- %s --- %s\n", Quib_GetErrorName(error.GetCode()),
        error.what());
    // A VM that stopped during the refresh still needs its recordings and state updated. Other
    // errors end with the log line.
    if (error.GetCode() == QUIB_E_VM_NOT_RUNNING) {
        OnUpdateCastrelDone();
    }
}

// Rebuilds the recordings first, then reads the state, picks the active recording, tells listeners
// and finally sets the state. The recordings must exist before the active one can be looked up by
// name.
void ReplayMgr::OnUpdateCastrelDone()
{
    if (mHandle.Get() == 0) {
        Log("Ignoring replay state update from unmounted VM\n");
        return;
    }
    // A run started from one of the signals below replaces this one.
    unsigned run = ++mUpdateRun;
    // Name and position are copied now because ClearRecordings deletes the object and clears the
    // name. A position of -1.0 stands for no earlier active recording.
    utf::string kept = mActiveRecording;
    Recording *active = FindRecording(kept);
    double savedPosition = active != nullptr ? active->GetPosition() : -1.0;

    ClearRecordings();
    RebuildRecordings();
    FinishRecordings();

    int32 stateWord = 0;
    int32 powerWord = 0;
    if (!ReadStateWords(&stateWord, &powerWord)) {
        return;
    }
    // The former name stays when the VM is off or its state word is zero; otherwise
    // TakeActiveRecording replaces it with the name the VM reports.
    mActiveRecording = kept;
    if ((powerWord & kPoweredOn) && stateWord != 0 && !TakeActiveRecording(savedPosition)) {
        return;
    }
    recordingsRebuilt.emit();
    // A handler may have run a whole update inside the emit. If this was run 5 and the counter now
    // reads 6, the words read above are out of date and must not be applied.
    if (run != mUpdateRun) {
        return;
    }
    // While a snapshot operation is pending the state is left as it is; listeners only learn that
    // the update is over.
    if (mSnapshotOpPending) {
        mUpdatePending = false;
        changed.emit();
        return;
    }
    // Copied before the flag is cleared, because SetState still has to be told that an update was
    // pending.
    bool force = mUpdatePending;
    mUpdatePending = false;
    ApplyStateWord(stateWord, powerWord, force);
}

// Groups the tree's replay snapshots by session name, one Recording for each name. Snapshots in
// sessions A, B, A give two recordings, the first with two entries.
void ReplayMgr::RebuildRecordings()
{
    SnapshotTree *tree = mVM->GetSnapshotTree();
    if (tree == nullptr) {
        return;
    }
    try {
        for (SnapshotTree::const_iterator it = tree->begin(); it.IsValid(); ++it) {
            Snapshot *snapshot = *it;
            if (!snapshot->IsReplay()) {
                continue;
            }
            int uid = snapshot->GetUID();
            utf::string name = GetRecordingSessionName(uid);
            if (name.empty()) {
                continue;
            }
            // A reference into the map: a name not seen before is inserted with a null pointer,
            // which the new Recording then fills in place.
            Recording *&recording = mRecordings[name];
            if (recording == nullptr) {
                recording = new Recording(mVM);
                // Set when a name is first met, so it ends as the newest name in walk order, not
                // that of the last snapshot; for A, B, A it is B.
                mLastRecording = name;
            }
            recording->AddEntry(uid);
        }
    } catch (const SnapshotTree::const_iterator::InvalidatedError &) {
        // The tree changed under the walk; its change signal brings the next rebuild.
        Warning("ReplayMgr::OnUpdateCastrelDone --- snapshot tree changed during the rebuild\n");
    }
}

// Runs after all entries are added. A recording whose index cannot be completed is deleted, so
// lookups never find it.
void ReplayMgr::FinishRecordings()
{
    // Names are collected first because erasing from the map inside the loop over it would
    // invalidate the loop's iterator.
    std::vector<utf::string> orphans;
    for (auto &[name, recording] : mRecordings) {
        try {
            recording->FinishIndexUpdate();
        } catch (const std::runtime_error &e) {
            orphans.push_back(name);
        }
    }
    for (const utf::string &name : orphans) {
        auto it = mRecordings.find(name);
        delete it->second;
        mRecordings.erase(it);
    }
}

bool ReplayMgr::ReadStateWords(int32 *stateWord, int32 *powerWord)
{
    // Both words come from one call; the closing 0 ends the property list.
    QuibError err = Quib_GetProperties(mHandle.Get(), kRecordReplayStateProperty, stateWord,
                                       kPowerStateProperty, powerWord, 0);
    if (err != QUIB_OK) {
        WarnCastrelError("ReplayMgr::OnUpdateCastrelDone --- Castrel error %s updating state\n",
                         err);
        ReportUpdateError(kStateError, err);
        return false;
    }
    // Record and replay bits count only for a powered-on VM. State 0x1 with power 0x2 becomes 0,
    // which leads to the live state.
    if (!(*powerWord & kPoweredOn)) {
        *stateWord = 0;
    }
    return true;
}

// The VM names the active recording; false when the update ends here.
bool ReplayMgr::TakeActiveRecording(double savedPosition)
{
    char *session = nullptr;
    QuibError err = Quib_GetProperties(mHandle.Get(), kActiveSessionProperty, &session, 0);
    if (err != QUIB_OK) {
        WarnCastrelError("ReplayMgr::OnUpdateCastrelDone --- Castrel error %s updating session\n",
                         err);
        ReportUpdateError(kSessionError, err);
        return false;
    }
    if (session == nullptr) {
        Warning("ReplayMgr::OnUpdateCastrelDone --- active recording session name is NULL\n");
    }
    mActiveRecording = RepairedText(session);
    Quib_FreeBuffer(session);

    Recording *recording = FindRecording(mActiveRecording);
    if (recording == nullptr) {
        Warning(
            "ReplayMgr::OnUpdateCastrelDone --- Active recording '%s' not found in "
            "recording list.\n",
            mActiveRecording.c_str());
        // The caller returns at once on false and does not reach its own clearing of the flag, so
        // it is cleared here.
        if (mUpdatePending) {
            mUpdatePending = false;
            changed.emit();
        }
        // Empty slots: nothing waits for the outcome of this request.
        EndReplay(AbortSlot(), DoneSlot());
        return false;
    }
    recording->ClearPending();
    // The object was newly built in this update, so it takes over the position saved from the one
    // just deleted.
    recording->SetPosition(savedPosition);
    return true;
}

// The recording bit is tested first and wins if both are set: 0x3 gives STATE_RECORDING.
void ReplayMgr::ApplyStateWord(int32 stateWord, int32 powerWord, bool force)
{
    if (stateWord & kStateRecording) {
        SetState(STATE_RECORDING, force);
    } else if (stateWord & kStateReplaying) {
        SetState(STATE_REPLAYING, force);
    } else {
        // Has to come before SetState, as it needs the former state. Power 0x8 after a replay
        // posts the notice; 0x2 or 0x20 does not, because the VM is then not live.
        if (mState == STATE_REPLAYING && !(powerWord & (kPoweredOff | kSuspended))) {
            // The replay ended with the VM still running.
            mVM->GetNotificationMgr()->Post(0, GetLocalString(kGoLiveTitle),
                                            GetLocalString(kGoLiveBody), 0, true);
        }
        SetState(STATE_LIVE, force);
    }
}

void ReplayMgr::ReportUpdateError(const char *message, QuibError code)
{
    // Builds the usual abort slot for the message and calls it directly, so these errors are shown
    // the same way as those of a failed job.
    AbortSlot report = DlgMgr::MakeErrorSlot(mVM->GetDlgMgr(), GetLocalString(message));
    report(false, castrel::Error(code));
}

// The active recording when the VM records or replays and is powered on.
Recording *ReplayMgr::UpdatableActiveRecording()
{
    if (mState == STATE_LIVE || mVM->GetPower() == nullptr ||
        mVM->GetPower()->GetState() != VMPower::STATE_ON) {
        return nullptr;
    }
    return FindRecording(mActiveRecording);
}

void ReplayMgr::UpdateActiveRecording()
{
    Recording *recording = UpdatableActiveRecording();
    if (recording == nullptr) {
        return;
    }
    // Connects once per recording object. ClearRecordings drops the connection, so the first call
    // after a rebuild attaches to the new object.
    if (!mActiveRecordingConn.connected()) {
        mActiveRecordingConn =
            recording->positionChanged.connect(activeRecordingChanged.make_slot());
    }
    recording->Update(AbortSlot(), DoneSlot());
}

void ReplayMgr::UpdateActiveRecordingSize()
{
    Recording *recording = UpdatableActiveRecording();
    if (recording != nullptr) {
        recording->UpdateSize();
    }
}

}  // namespace cui
