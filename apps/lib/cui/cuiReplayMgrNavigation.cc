// Going to replay snapshots, creating snapshots while recording or replaying, the end
// behaviour of a replay, ending a recording and the preview picture of a position.
#include <memory>

#include "castrelEvents.h"
#include "castrelMsg.h"
#include "castrelPropertyList.h"
#include "castrelProperties.h"
#include "castrelVMEvents.h"
#include "castrelVMPowerOps.h"
#include "castrelVMRecordReplay.h"
#include "castrelVMSnapshots.h"
#include "cuiFilePath.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kEndBehaviorProperty = 6900;
const int kSnapshotCreatedEvent = 32;
const int kRunningSnapshotOptions = 6;

void LogThrown(const char *where, const castrel::Error &e)
{
    Log("%s --- Castrel error %s\n", where, Quib_GetErrorName(e.GetCode()));
    Log("    %s\n", e.what());
}

}  // namespace

// The caller's completion, reported once however many copies of the slot run.
struct ReplayMgr::OnceDone {
    DoneSlot slot;
    void Run()
    {
        // The slot is emptied before the call, so a second Run, even one made from inside the
        // completion, finds nothing to do. A blocked slot is dropped without being called.
        DoneSlot pending = slot;
        slot = DoneSlot();
        if (pending && !pending.blocked()) {
            pending();
        }
    }
};

// Builds the callback for a command that holds mCommandPending. A failure passes through OnError,
// which clears the pending state before the caller hears of it; on success the done slot has to
// clear that state itself. The result goes to a Quib call and then to Started.
castrel::Callback *ReplayMgr::NewJob(const DoneSlot &done, const AbortSlot &abort)
{
    auto *job = new castrel::Callback();
    job->ConnectDone(done);
    job->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnJobAbort), abort));
    return job;
}

// The cancelled flag is dropped because OnError works it out again from the error code.
void ReplayMgr::OnJobAbort(bool, const Error &error, AbortSlot abort)
{
    OnError(AsCastrelError(error), abort);
}

// A zero handle means that no job was started and the callback will not be run, so it is deleted
// here and the failure goes to OnError. After a false result the callback must not be touched and
// abort has already been dealt with. With a non-zero handle the callback is left to the running
// job.
bool ReplayMgr::Started(QuibHandle job, castrel::Callback *callback, const AbortSlot &abort)
{
    if (job != 0) {
        return true;
    }
    delete callback;
    OnError(castrel::Error(QUIB_E_OUT_OF_MEMORY), abort);
    return false;
}

void ReplayMgr::GotoSnapshot(int uid, const AbortSlot &abort, const DoneSlot &done)
{
    // Going to a snapshot replaces a random access stop that is still waiting. The target time
    // moves to that snapshot's entry if the active recording has one for the uid; otherwise it
    // keeps its old value, and listeners are told in both cases.
    if (mStopPending) {
        mStopPending = false;
        Recording *recording = FindRecording(mActiveRecording);
        if (ReplayIndex *entry = recording ? recording->FindEntry(uid) : nullptr) {
            mTargetTime = entry->GetTime();
        }
        randomAccessChanged.emit();
    }
    SetCommandPending(true);
    try {
        // The handle is looked up before the callback is allocated and before mSnapshotOpPending
        // is set. If the lookup throws, the handler below therefore has only the command flag to
        // undo.
        castrel::Handle snapshot = GetSnapshotHandle(uid);
        castrel::Callback *job = NewJob(
            sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnSnapshotRevertDone), abort, done, true),
            abort);
        // Has to be set before the job starts. When the start fails, Started calls OnError, which
        // clears this flag; setting it afterwards would leave it true with no job to end it.
        mSnapshotOpPending = true;
        Started(
            QuibVM_RevertToSnapshot(mHandle.Get(), snapshot.Get(), QUIB_VMPOWEROP_START_VM_PAUSED,
                                    0, castrel::Callback::EventProc, job),
            job, abort);
    } catch (const castrel::Error &e) {
        SetCommandPending(false);
        LogThrown("ReplayMgr::GotoSnapshot", e);
        CallAbort(abort, false, e);
    }
}

void ReplayMgr::GotoNextSnapshot(double t, const AbortSlot &abort, const DoneSlot &done)
{
    if (Recording *recording = ActiveRecordingOrAbort("ReplayMgr::GotoNextSnapshot", abort)) {
        GotoSnapshot(recording->NextSnapshotAfter(t), abort, done);
    }
}

void ReplayMgr::GotoPreviousSnapshot(double t, const AbortSlot &abort, const DoneSlot &done)
{
    if (Recording *recording = ActiveRecordingOrAbort("ReplayMgr::GotoPreviousSnapshot", abort)) {
        GotoSnapshot(recording->GetPreviousSnapshotForTime(t), abort, done);
    }
}

// A null result means that abort has been reported already, so callers just return and must not
// report it again.
Recording *ReplayMgr::ActiveRecordingOrAbort(const char *where, const AbortSlot &abort)
{
    Recording *recording = FindRecording(mActiveRecording);
    if (recording == nullptr) {
        Warning("%s --- no active recording\n", where);
        CallAbort(abort, false, Error("There is no active recording."));
    }
    return recording;
}

// Completion of the revert that GotoSnapshot starts. With finishOp false the snapshot operation
// stays marked as pending and only the command flag and the speed are handled.
void ReplayMgr::OnSnapshotRevertDone(AbortSlot abort, DoneSlot done, bool finishOp)
{
    if (finishOp) {
        mSnapshotOpPending = false;
        if (Recording *recording = FindRecording(mActiveRecording)) {
            recording->ClearPending();
        }
    }
    // Must come before SpeedAgain, because SetSpeed refuses to send anything while a command is
    // pending and the held speed would be lost.
    SetCommandPending(false);
    SpeedAgain(abort, done);
}

// The held speed is sent again after a revert; without a debugger the end behaviour is set
// to 1 first, and its failure does not stop the speed.
void ReplayMgr::SpeedAgain(const AbortSlot &abort, const DoneSlot &done)
{
    // mSpeed is copied into the slot now, so a change made while the end behaviour job is running
    // does not alter the speed that is sent.
    DoneSlot speed =
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::SetSpeed), mSpeed, false, abort, done);
    if (mDebuggerAttached) {
        speed();
        return;
    }
    // Hiding the two abort arguments gives the speed slot the shape of an abort slot, so the speed
    // follows whether the end behaviour was set or not.
    AbortSlot ignore = sigc::hide(sigc::hide(speed));
    SetEndBehavior(1, ignore, speed);
}

// First step of the random access chain when a revert is needed. On success mSnapshotOpPending
// stays true until RandomAccessImplStopAt clears it. The false given to StartReplayRevert keeps
// the machine paused, because the chain resumes it only after the stop marker has been added.
void ReplayMgr::RandomAccessImplRevert(int uid, const AbortSlot &abort, const DoneSlot &done)
{
    SetCommandPending(true);
    mVM->SetReplayPreview(false);
    mSnapshotOpPending = true;
    try {
        StartReplayRevert(uid, false, abort, done);
    } catch (const castrel::Error &e) {
        // A throw ends the random access as well, so the three flags are cleared before the caller
        // is told and may start something new.
        SetCommandPending(false);
        mRandomAccess = false;
        mSnapshotOpPending = false;
        LogThrown("ReplayMgr::RandomAccessImplRevert", e);
        CallAbort(abort, false, e);
    }
}

// The completion can be reached by two routes, the snapshot created event on the job and the end
// of the job itself. Both lead to the same OnceDone, so the caller hears at whichever comes first
// and the later one does nothing.
void ReplayMgr::CreateSnapshot(const utf::string &name, const utf::string &description, int options,
                               QuibHandle properties, const AbortSlot &abort, const DoneSlot &done)
{
    auto once = std::make_shared<OnceDone>();
    once->slot = sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnCreateSnapshotDone), done);
    mPendingDone = [once] { once->Run(); };
    SetCommandPending(true);
    auto *job = new castrel::Callback();
    // The slot is bound by value, so the job's end can still report after OnCreateSnapshotEvent
    // has emptied mPendingDone.
    job->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::FinishCreateSnapshot), mPendingDone));
    job->ConnectAbort(
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnCreateSnapshotError), once, abort));
    QuibHandle started =
        QuibVM_CreateSnapshot(mHandle.Get(), name.c_str(), description.c_str(), (uint32)options,
                              properties, castrel::Callback::EventProc, job);
    if (!Started(started, job, abort)) {
        return;
    }
    // Only one job is tracked in mCreateJob, so a subscription left from an earlier snapshot is
    // cancelled before the new one is made.
    CancelCreateEvent();
    QuibError err = Quib_SubscribeToEvents(started, kSnapshotCreatedEvent,
                                           &ReplayMgr::OnCreateSnapshotEvent, this);
    // Without the event the caller simply hears later, when the job ends. mCreateJob stays 0, so
    // CancelCreateEvent has nothing to cancel.
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::CreateSnapshot", err);
        return;
    }
    mCreateJob = started;
}

void ReplayMgr::CreateRunningSnapshot(const utf::string &name, const utf::string &description,
                                      const AbortSlot &abort, const DoneSlot &done)
{
    CreateSnapshot(name, description, kRunningSnapshotOptions, 0, abort, done);
}

void ReplayMgr::OnCreateSnapshotEvent(QuibHandle, int32, QuibHandle, void *clientData)
{
    auto *self = static_cast<ReplayMgr *>(clientData);
    self->CancelCreateEvent();
    // The member is emptied before the call because the completion may create another snapshot,
    // which stores its own slot in mPendingDone; clearing afterwards would wipe that one.
    sigc::slot<void> pending = self->mPendingDone;
    self->mPendingDone = sigc::slot<void>();
    if (pending) {
        pending();
    }
}

// The cancel call has to repeat the event, function and client data used to subscribe. Zeroing the
// handle makes further calls do nothing, which matters because the event, the job's end and the
// error path all come here.
void ReplayMgr::CancelCreateEvent()
{
    if (mCreateJob != 0) {
        Quib_CancelEventSubscription(mCreateJob, kSnapshotCreatedEvent,
                                     &ReplayMgr::OnCreateSnapshotEvent, this);
        mCreateJob = 0;
    }
}

void ReplayMgr::OnCreateSnapshotDone(DoneSlot done)
{
    // Cleared first so that the caller's completion can issue a command, such as SetSpeed, that is
    // refused while one is pending.
    SetCommandPending(false);
    if (done) {
        done();
    }
}

void ReplayMgr::FinishCreateSnapshot(sigc::slot<void> pending)
{
    CancelCreateEvent();
    if (pending) {
        pending();
    }
}

void ReplayMgr::OnCreateSnapshotError(bool, const Error &error, std::shared_ptr<OnceDone> once,
                                      AbortSlot abort)
{
    castrel::Error quibError = AsCastrelError(error);
    CancelCreateEvent();
    // Only the low 16 bits are compared, so codes such as 0x50003 and 0x3 would count as the same
    // error. A machine that is not running is treated as a normal completion, not as a failure.
    if ((quibError.GetCode() & 0xFFFF) == QUIB_E_VM_NOT_RUNNING) {
        once->Run();
        return;
    }
    // An empty slot means that done has run. Calling abort as well would give the caller two
    // outcomes for one request.
    if (!once->slot) {
        // The caller heard of the snapshot at the job's event already.
        Log("ReplayMgr::OnCreateSnapshotError --- %s after the snapshot was reported\n",
            Quib_GetErrorName(quibError.GetCode()));
        return;
    }
    // From here the outcome is abort, so any copy of the pending slot that still runs finds
    // nothing to report.
    once->slot = DoneSlot();
    OnError(quibError, abort);
}

// Leaves mCommandPending alone and reports failures straight to abort instead of through OnError.
// SpeedAgain relies on this when it treats a failure as a reason to carry on.
void ReplayMgr::SetEndBehavior(int behavior, const AbortSlot &abort, const DoneSlot &done)
{
    castrel::Handle list;
    QuibError err = QuibPropertyList_AllocPropertyList(castrel::GetHostHandle(), list.Out(),
                                                       kEndBehaviorProperty, behavior, 0);
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::SetEndBehavior", err);
    }
    auto *job = new castrel::Callback();
    job->ConnectDone(done);
    job->ConnectAbort(abort);
    if (QuibVM_SetReplayState(mHandle.Get(), 0, list.Get(), castrel::Callback::EventProc, job) ==
        0) {
        delete job;
        CallAbort(abort, false, castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

// When there is no recording to end, or a command or state update is under way, the request counts
// as done and nothing is sent.
void ReplayMgr::EndRecording(const AbortSlot &abort, const DoneSlot &done)
{
    if (GetState() != STATE_RECORDING || mCommandPending || mUpdatePending ||
        mActiveRecording.empty()) {
        if (done) {
            done();
        }
        return;
    }
    // Set before the job starts, since OnEndRecordingFailed clears it both for a job that fails
    // and for one that cannot be started. Success leaves it set here.
    mEndRequested = true;
    auto *job = new castrel::Callback();
    job->ConnectDone(done);
    job->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnEndRecordingFailed), abort));
    if (QuibVM_EndRecording(mHandle.Get(), 0, 0, castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnEndRecordingFailed(false, castrel::Error(QUIB_E_OUT_OF_MEMORY), abort);
    }
}

void ReplayMgr::OnEndRecordingFailed(bool, const Error &error, AbortSlot abort)
{
    castrel::Error quibError = AsCastrelError(error);
    Log("ReplayMgr::OnEndRecordingFailed --- %s --- %s\n", Quib_GetErrorName(quibError.GetCode()),
        quibError.what());
    mEndRequested = false;
    CallAbort(abort, false, quibError);
}

// Shows the stored picture of an index point and pauses the machine behind it. The preview stays
// on until SetReplayPreview(false), which the random access steps call.
void ReplayMgr::ShowPreview(double t, const AbortSlot &abort, const DoneSlot &done)
{
    Recording *recording = ActiveRecordingOrAbort("ReplayMgr::ShowPreview", abort);
    ReplayIndex *point = recording ? recording->GetIndexPointBefore(t) : nullptr;
    // Checked apart from the missing index point because ActiveRecordingOrAbort has already called
    // abort in this case.
    if (recording == nullptr) {
        return;
    }
    if (point == nullptr) {
        CallAbort(abort, false, Error("The recording has no index points."));
        return;
    }
    FilePathPosix paths;
    // Pictures are looked for beside the configuration file: with /vm/a.cfg and the file name
    // p3.png the path is /vm/p3.png.
    utf::string picture = paths.Join(paths.GetParent(mVM->GetCfgPath()), point->GetFileName());
    mVM->SetReplayPreview(true, picture);
    // The caller's completion waits for the pause when one is needed; a machine that is already
    // paused reports done at once.
    if (!mVM->GetIsPaused()) {
        mVM->SetIsPaused(true, abort, done);
    } else if (done) {
        done();
    }
}

}  // namespace cui
