// Ending a replay and reading back the replay's trace setting.
#include "castrelMsg.h"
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

}  // namespace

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
    auto *job = new castrel::Callback();
    job->ConnectDone(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnEndReplayDone), abort, done));
    job->ConnectAbort(
        [this, abort](bool, const Error &error) { OnError(AsCastrelError(error), abort); });
    if (QuibVM_EndReplay(mHandle.Get(), 0, 0, castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnError(castrel::Error(QUIB_E_OUT_OF_MEMORY), abort);
    }
}

void ReplayMgr::OnEndReplayDone(const AbortSlot &abort, const DoneSlot &done)
{
    SetState(STATE_LIVE, false);
    if (mVM->GetIsPaused()) {
        mVM->SetIsPaused(false, abort, done);
    } else if (done) {
        done();
    }
}

void ReplayMgr::OnError(const castrel::Error &error, const AbortSlot &abort)
{
    SetCommandPending(false);
    mPendingDone = sigc::slot<void>();
    mSnapshotOpPending = false;
    if (Recording *recording = FindRecording(mActiveRecording)) {
        recording->ClearPending();
    }
    bool cancelled = error.GetCode() == QUIB_E_CANCELLED;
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
    job->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnUpdateReplayStateDone), std::ref(*job)));
    job->ConnectAbort(
        [this](bool, const Error &error) { OnUpdateReplayStateError(AsCastrelError(error)); });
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

}  // namespace cui
