// The VM's side of the snapshot model: whether a snapshot can be taken and the unpause before
// one.
#include "castrelVMRecordReplay.h"
#include "castrelWrappers.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "log.h"

namespace cui {

namespace {

const int kReasonRawDisks = 2;
const int kReasonIndependentDisks = 3;
const int kReasonReadOnly = 4;
const int kReasonLegacyConfig = 13;
const int kReasonHostServicesBusy = 14;

}  // namespace

bool VM::CanTakeSnapshot(int *reason)
{
    // A VM without a status aspect has no configuration to refuse on; only the busy test
    // applies.
    VMStatus *status = GetStatus();
    int version = status != nullptr ? status->GetCfgVersionNumber() : -1;
    int code = 0;
    if (status != nullptr && status->IsReadOnlyCfg()) {
        code = kReasonReadOnly;
    } else if (status != nullptr && status->HasRawDisks()) {
        code = kReasonRawDisks;
    } else if (status != nullptr &&
               (mPower == nullptr || mPower->GetState() != VMPower::STATE_OFF) &&
               status->HasIndependentDisks()) {
        code = kReasonIndependentDisks;
    } else if (version >= 0 && version < 8) {
        // A version not known yet (the VM process reports it) refuses nothing.
        code = kReasonLegacyConfig;
    } else if (GetBusy(BUSY_VMHS, false)) {
        code = kReasonHostServicesBusy;
    }
    if (reason != nullptr) {
        *reason = code;
    }
    return code == 0;
}

void VM::SetIsPaused(bool pause, const AbortSlot &abort, const DoneSlot &done)
{
    Log("VM::SetIsPaused - %s\n", pause ? "pausing" : "unpausing");
    auto *job = new castrel::Callback();
    job->ConnectDone(done);
    job->ConnectAbort([this, abort, done](bool cancelled, const Error &error) {
        auto *quibError = dynamic_cast<const castrel::Error *>(&error);
        if (quibError != nullptr) {
            OnSetIsPausedError(*quibError, abort, done);
        } else {
            CallAbort(abort, cancelled, error);
        }
    });
    QuibHandle started =
        pause ? QuibVM_Pause(mHandle.Get(), 0, 0, castrel::Callback::EventProc, job)
              : QuibVM_Unpause(mHandle.Get(), 0, 0, castrel::Callback::EventProc, job);
    if (started == 0) {
        delete job;
        CallAbort(abort, false, castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void VM::SetReplayPreview(bool on)
{
    if (on != mReplayPreview) {
        mReplayPreview = on;
        stateChanged.emit();
    }
}

void VM::SetReplayPreview(bool on, const utf::string &picture)
{
    if (on != mReplayPreview || picture != mReplayPreviewPath) {
        mReplayPreview = on;
        mReplayPreviewPath = picture;
        stateChanged.emit();
    }
}

}  // namespace cui
