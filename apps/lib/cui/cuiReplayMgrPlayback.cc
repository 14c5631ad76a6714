// Ending a replay and reading back the replay's trace setting.
#include "castrelMsg.h"
#include "castrelPropertyList.h"
#include "castrelSnapshot.h"
#include "castrelVMPowerOps.h"
#include "castrelVMSnapshots.h"
#include "cuiConfirm.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "castrelProperties.h"
#include "castrelVMEvents.h"
#include "castrelVMRecordReplay.h"
#include "cuiRecording.h"
#include "cuiReplayMgr.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kTraceProperty = 256;
const int kMarkerKindProperty = 4221;
const int kMarkerIdProperty = 4233;
// OnTimeMarkerReached accepts just this kind and id. If either differs from the values tested
// there, the marker is reached but mStopPending is not cleared and the user is not told.
const int kStopMarkerKind = 1;
const int kStopMarkerId = 0;

const char kConfirmPlay[] =
    "@&!*@*@(msg.cui.replayMgr.confirmPlay)While replaying, the virtual machine state is "
    "identical to the state it had while recording. The current state will be lost.\nDo you "
    "want to replay \"%s\"?";
const char kConfirmRandomAccess[] =
    "@&!*@*@(msg.cui.replayMgr.confirmRandomAccess)It can take some time to reach this point "
    "in the recording.\n\nAre you sure you want to go here?";

void LogThrown(const char *where, const castrel::Error &e)
{
    Log("%s --- Castrel error %s\n", where, Quib_GetErrorName(e.GetCode()));
    Log("    %s\n", e.what());
}

}  // namespace

// A request that does not apply, because nothing is replaying or something is still pending, is
// reported as done and not as an error.
void ReplayMgr::EndReplay(const AbortSlot &abort, const DoneSlot &done)
{
    if (mState != STATE_REPLAYING || mCommandPending || mUpdatePending ||
        mActiveRecording.empty()) {
        if (done) {
            done();
        }
        return;
    }
    SetCommandPending(true);
    castrel::Callback *job =
        NewJob(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnEndReplayDone), abort, done), abort);
    Started(QuibVM_EndReplay(mHandle.Get(), 0, 0, castrel::Callback::EventProc, job), job, abort);
}

void ReplayMgr::OnEndReplayDone(const AbortSlot &abort, const DoneSlot &done)
{
    SetState(STATE_LIVE, false);
    // A machine left paused by the replay is resumed first, and done then follows the resume.
    if (mVM->GetIsPaused()) {
        mVM->SetIsPaused(false, abort, done);
    } else if (done) {
        done();
    }
}

// Shared failure path for jobs built by NewJob and for those that Started could not start. The
// pending command, snapshot completion and snapshot operation are all dropped before abort is
// called, so the caller may issue a new command from inside it.
void ReplayMgr::OnError(const castrel::Error &error, const AbortSlot &abort)
{
    SetCommandPending(false);
    mPendingDone = sigc::slot<void>();
    mSnapshotOpPending = false;
    if (Recording *recording = FindRecording(mActiveRecording)) {
        recording->ClearPending();
    }
    // The upper bits are masked off first, so a cancel code that carries extra information there
    // is still passed to the caller as cancelled.
    bool cancelled = (error.GetCode() & 0xFFFF) == QUIB_E_CANCELLED;
    Log(cancelled ? "ReplayMgr::OnError --- operation cancelled: %s --- %s\n"
                  : "ReplayMgr::OnError --- unexpected error: %s --- %s\n",
        Quib_GetErrorName(error.GetCode()), error.what());
    if (abort) {
        abort(cancelled, error);
    }
}

void ReplayMgr::UpdateReplayState()
{
    auto *job = new castrel::Callback();
    // The callback is bound by reference because the result is read from its job handle once the
    // job is done. Copying the object is not wanted here.
    job->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnUpdateReplayStateDone), std::ref(*job)));
    // hide<0> drops the cancelled flag and compose converts the Error, which leaves a handler that
    // takes just a castrel::Error.
    job->ConnectAbort(
        sigc::hide<0>(sigc::compose(sigc::mem_fun(*this, &ReplayMgr::OnUpdateReplayStateError),
                                    sigc::ptr_fun(&AsCastrelError))));
    if (QuibVM_GetReplayState(mHandle.Get(), 0, 0, castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnUpdateReplayStateError(castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void ReplayMgr::OnUpdateReplayStateDone(castrel::Callback &job)
{
    QuibHandle handle = job.GetJob();
    if (handle == 0) {
        Warning("ReplayMgr::OnUpdateReplayStateDone --- got an invalid job handle\n");
    }
    Bool trace = FALSE;
    // A failed read keeps the old mTrace, and listeners are not told of a change.
    if (Quib_GetProperties(handle, kTraceProperty, &trace, 0) != QUIB_OK) {
        return;
    }
    mTrace = trace;
    replaySettingsChanged.emit();
}

void ReplayMgr::OnUpdateReplayStateError(const castrel::Error &error)
{
    Log("ReplayMgr::OnUpdateReplayStateError --- %s --- %s\n", Quib_GetErrorName(error.GetCode()),
        error.what());
}

// Replays from a snapshot in up to two passes. With confirm set it only asks, and the accepted
// answer calls Play again with confirm false and the uid already settled. The second pass starts
// the revert, after which speed and resume follow in OnReplayRevertDone.
void ReplayMgr::Play(Recording *recording, bool confirm, int uid, const AbortSlot &abort,
                     const DoneSlot &done)
{
    // An earlier random access no longer applies. This happens before the question is shown, so it
    // holds even if the user declines.
    mRandomAccess = false;
    mStopPending = false;
    mTargetTime = 0;
    // Uid 0 stands for the recording's first snapshot. With any other uid the recording is not
    // looked at and may be null.
    if (uid == 0) {
        if (recording == nullptr || recording->GetSnapshots().empty()) {
            CallAbort(abort, false, Error("The recording has no replay snapshot."));
            return;
        }
        uid = recording->GetSnapshots().front()->GetUID();
    }
    if (confirm) {
        // A snapshot that cannot be found only leaves the name in the question empty; the question
        // is still asked.
        Snapshot *snapshot =
            mVM->GetSnapshotTree() ? mVM->GetSnapshotTree()->GetSnapshot(uid) : nullptr;
        utf::string name = snapshot ? snapshot->GetDisplayName() : utf::string();
        utf::string text = Format(GetLocalString(kConfirmPlay).c_str(), name.c_str());
        // Paired with EndCuiBusy on the destroyed signal, so the busy state ends with the dialog
        // whichever answer is given.
        mVM->BeginCuiBusy();
        auto *question = new Confirm("vmui.replayRecording", mVM->GetDlgMgr(), text,
                                     Confirm::yesNoButtons, 0, 0);
        question->declined.connect(MakeCancelSlot(abort));
        question->accepted.connect(
            sigc::bind(sigc::mem_fun(*this, &ReplayMgr::Play), recording, false, uid, abort, done));
        question->destroyed.connect(sigc::mem_fun(*mVM, &VM::EndCuiBusy));
        question->Show();
        return;
    }
    SetCommandPending(true);
    try {
        StartReplayRevert(uid, true, abort, done);
    } catch (const castrel::Error &e) {
        SetCommandPending(false);
        LogThrown("ReplayMgr::Play", e);
        CallAbort(abort, false, e);
    }
}

// The revert leaves the machine paused, so the order here is end behaviour, speed, resume, then
// done. Play asks for the resume; random access does not, since its marker has to be added first.
void ReplayMgr::OnReplayRevertDone(bool commandPending, bool unpause, AbortSlot abort,
                                   DoneSlot done)
{
    // Both users of StartReplayRevert get false here. SetSpeed would refuse the held speed if the
    // command were still marked as pending.
    SetCommandPending(commandPending);
    DoneSlot last = done;
    if (unpause) {
        last = sigc::bind(sigc::mem_fun(*mVM, &VM::SetIsPaused), false, abort, done);
    }
    SpeedAgain(abort, last);
}

// A refusal calls done and not abort, so steps queued behind the speed still run: after a revert
// in Play the machine is resumed even if the speed was not sent.
void ReplayMgr::SetSpeed(int speed, bool onlyWhenReplaying, const AbortSlot &abort,
                         const DoneSlot &done)
{
    const char *refusal = nullptr;
    if (mCommandPending) {
        refusal = "ReplayMgr::SetSpeed --- a command is pending\n";
    } else if (onlyWhenReplaying && mState != STATE_REPLAYING) {
        refusal = "ReplayMgr::SetSpeed --- not currently playing\n";
    }
    if (refusal != nullptr) {
        Warning("%s", refusal);
        if (done) {
            done();
        }
        return;
    }
    auto *job = new castrel::Callback();
    job->ConnectDone(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnSetSpeedDone), speed, done));
    job->ConnectAbort(abort);
    if (QuibVM_SetSnapshotReplaySpeed(mHandle.Get(), 0, 1, speed, castrel::Callback::EventProc,
                                      job) == 0) {
        delete job;
        CallAbort(abort, false, castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void ReplayMgr::OnSetSpeedDone(int speed, DoneSlot done)
{
    // Stored only once the job has succeeded, so SpeedAgain resends the last speed that was
    // accepted and not one that failed.
    mSpeed = speed;
    replaySettingsChanged.emit();
    if (done) {
        done();
    }
}

// mTrace is not changed here. When the job is done, UpdateReplayState asks for the setting and
// stores what is actually in force.
void ReplayMgr::SetTrace(bool on)
{
    if (mState != STATE_REPLAYING) {
        Log("ReplayMgr::SetTrace called when not replaying\n");
        return;
    }
    castrel::Handle list;
    QuibError err = QuibPropertyList_AllocPropertyList(castrel::GetHostHandle(), list.Out(),
                                                       kTraceProperty, (Bool)on, 0);
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::SetTrace", err);
    }
    auto *job = new castrel::Callback();
    job->ConnectDone(sigc::mem_fun(*this, &ReplayMgr::OnSetTraceDone));
    job->ConnectAbort(sigc::hide<0>(sigc::compose(sigc::mem_fun(*this, &ReplayMgr::OnSetTraceError),
                                                  sigc::ptr_fun(&AsCastrelError))));
    if (QuibVM_SetReplayState(mHandle.Get(), 0, list.Get(), castrel::Callback::EventProc, job) ==
        0) {
        delete job;
        OnSetTraceError(castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void ReplayMgr::OnSetTraceDone()
{
    UpdateReplayState();
}

void ReplayMgr::OnSetTraceError(const castrel::Error &error)
{
    Log("ReplayMgr::OnSetTraceError --- %s --- %s\n", Quib_GetErrorName(error.GetCode()),
        error.what());
}

// Goes to a time in the active recording by building a chain of steps: revert to a snapshot if
// needed, add a stop marker at an index point, then resume. The replay runs on until
// OnTimeMarkerReached sees the marker. As in Play, confirm only asks and the accepted answer calls
// this again without it.
void ReplayMgr::RandomAccessExecute(double time, bool confirm, const AbortSlot &abort,
                                    const DoneSlot &done)
{
    if (mState == STATE_RECORDING) {
        Warning("ReplayMgr::RandomAccessExecute --- RECORDING, invalid state.\n");
    }
    // Set before the question is shown, so it is true while the dialog is open;
    // OnRandomAccessDeclined takes it back.
    mRandomAccess = true;
    if (confirm) {
        auto *question =
            new Confirm("vmui.replay.randomAccess", mVM->GetDlgMgr(),
                        GetLocalString(kConfirmRandomAccess), Confirm::okCancelButtons, 0, 0);
        question->declined.connect(
            sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnRandomAccessDeclined), abort));
        question->accepted.connect(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::RandomAccessExecute),
                                              time, false, abort, done));
        question->Show();
        return;
    }
    mTargetTime = time;
    mVM->SetReplayPreview(false);
    Recording *recording = FindRecording(mActiveRecording);
    ReplayIndex *before = recording ? recording->GetIndexPointBefore(mTargetTime) : nullptr;
    if (before == nullptr) {
        // Without an index point there is nowhere to stop.
        mRandomAccess = false;
        randomAccessChanged.emit();
        CallAbort(abort, false, Error("The recording has no index points."));
        return;
    }
    int target = recording->GetPreviousSnapshotForTime(mTargetTime);
    // Copied so that the steps, which run later, do not depend on an entry owned by the recording.
    ReplayIndex stopPoint = *before;
    SlotChain &chain = StartChain(mRandomAccessChain);
    double position = recording->GetPosition();
    // Replay only moves forward, so going back needs a revert, and so does a target with a nearer
    // snapshot. With snapshots at 0, 40 and 80 and position 50, time 60 plays on from 50, time 30
    // reverts to 40's predecessor at 0, and time 90 reverts to 80.
    bool revert = time <= position || recording->GetPreviousSnapshotForTime(position) != target;
    if (!revert) {
        mStopPending = true;
        mRandomAccess = false;
    } else {
        // bind<0> fixes the first argument and leaves abort and done open for the chain to supply.
        chain.Append(
            sigc::bind<0>(sigc::mem_fun(*this, &ReplayMgr::RandomAccessImplRevert), target));
    }
    randomAccessChanged.emit();
    chain.Append(
        sigc::bind<0>(sigc::mem_fun(*this, &ReplayMgr::RandomAccessImplStopAt), stopPoint));
    // Resuming comes last: after a revert the machine is paused, and letting it run before the
    // marker is in place could carry it past the stop point.
    chain.Append(sigc::bind<0>(sigc::mem_fun(*mVM, &VM::SetIsPaused), false));
    RunChain(mRandomAccessChain, abort, done);
}

void ReplayMgr::OnRandomAccessDeclined(AbortSlot abort)
{
    mRandomAccess = false;
    mVM->SetReplayPreview(false);
    ReportCancelled(abort);
}

void ReplayMgr::RandomAccessImplStopAt(const ReplayIndex &point, const AbortSlot &abort,
                                       const DoneSlot &done)
{
    // Ends the snapshot operation that RandomAccessImplRevert marked. Without a revert step this
    // changes nothing that step had set.
    mSnapshotOpPending = false;
    if (Recording *recording = FindRecording(mActiveRecording)) {
        recording->ClearPending();
    }
    auto *job = new castrel::Callback();
    job->ConnectDone(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnStopAtDone), done));
    job->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnStopAtError), abort));
    ReplayPoint at = point.GetReplayPoint();
    castrel::Handle list;
    // The list takes variable arguments, so no conversion happens by itself. The marker properties
    // are 64-bit, and a plain int here would be read with the wrong size.
    QuibError err = QuibPropertyList_AllocPropertyList(
        0, list.Out(), QUIB_PROPERTY_TIMEMARKER_EIP, at.eip, QUIB_PROPERTY_TIMEMARKER_BRANCHCOUNT,
        at.brCnt, kMarkerKindProperty, (int64)kStopMarkerKind, kMarkerIdProperty,
        (int64)kStopMarkerId, 0);
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::RandomAccessImplStopAt", err);
    }
    if (QuibVM_AddTimeMarker(mHandle.Get(), 0, 1, list.Get(), castrel::Callback::EventProc, job) ==
        0) {
        delete job;
        OnStopAtError(false, castrel::Error(QUIB_E_OUT_OF_MEMORY), abort);
        return;
    }
    // The command counts as finished once the marker job has started. The chain itself goes on to
    // the resume step only when OnStopAtDone calls done.
    mActiveRecording = FindRecordingName(point.GetUID());
    SetCommandPending(false);
}

void ReplayMgr::OnStopAtDone(DoneSlot done)
{
    // The access moves from on its way to waiting for the marker. Both flags change before the
    // signal, so listeners do not see a mixture.
    mStopPending = true;
    mRandomAccess = false;
    randomAccessChanged.emit();
    if (done) {
        done();
    }
}

// Serves both a failed job and one that could not be started. The chain gets the abort, so the
// resume step is not run.
void ReplayMgr::OnStopAtError(bool, const Error &error, AbortSlot abort)
{
    castrel::Error quibError = AsCastrelError(error);
    Log("QuibVM_AddTimeMarker failed --- %s --- %s\n", Quib_GetErrorName(quibError.GetCode()),
        quibError.what());
    mStopPending = false;
    mRandomAccess = false;
    mSnapshotOpPending = false;
    randomAccessChanged.emit();
    CallAbort(abort, false, quibError);
}

SlotChain &ReplayMgr::StartChain(ChainRun &run)
{
    AbortSlot earlier = run.pendingAbort;
    // Taken out of the run before being called, so the earlier caller cannot be told a second time
    // that it was cut off.
    run.pendingAbort = AbortSlot();
    // The earlier run's steps die with its chain; its caller hears that it was cut off.
    run.chain = std::make_unique<SlotChain>(false);
    if (earlier) {
        ReportCancelled(earlier);
    }
    return *run.chain;
}

void ReplayMgr::RunChain(ChainRun &run, const AbortSlot &abort, const DoneSlot &done)
{
    // Stored before the chain runs because the steps may finish inside Run; stored afterwards, it
    // would mark a finished run as still active. A caller without an abort slot gets one that does
    // nothing.
    run.pendingAbort = abort.empty() ? AbortSlot([](bool, const Error &) {}) : abort;
    run.chain->Run(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnChainAbort), &run, abort),
                   sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnChainDone), &run, done));
}

void ReplayMgr::OnChainAbort(bool cancelled, const Error &error, ChainRun *run, AbortSlot abort)
{
    // Cleared before the caller is told. If it starts a new random access from its abort slot,
    // StartChain then finds no earlier run to cancel.
    run->pendingAbort = AbortSlot();
    CallAbort(abort, cancelled, error);
}

void ReplayMgr::OnChainDone(ChainRun *run, DoneSlot done)
{
    run->pendingAbort = AbortSlot();
    if (done) {
        done();
    }
}

// GetSnapshotHandle may throw before a callback exists, so callers set their flags first and undo
// them in a catch block, as Play and RandomAccessImplRevert do. A job that cannot be started does
// not throw; Started reports it through OnError.
void ReplayMgr::StartReplayRevert(int uid, bool unpause, const AbortSlot &abort,
                                  const DoneSlot &done)
{
    castrel::Handle snapshot = GetSnapshotHandle(uid);
    castrel::Callback *job = NewJob(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnReplayRevertDone),
                                               false, unpause, abort, done),
                                    abort);
    Started(QuibVM_RevertToSnapshot(mHandle.Get(), snapshot.Get(), QUIB_VMPOWEROP_START_VM_PAUSED,
                                    0, castrel::Callback::EventProc, job),
            job, abort);
}

}  // namespace cui
