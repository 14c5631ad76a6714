// What the interface may offer now: the manager's flag setters, the availability predicates
// and the texts it formats. All are cheap reads; none starts a job.
#include <math.h>

#include <optional>

#include "cuiHardwareVersion.h"
#include "cuiLazyString.h"
#include "cuiRecording.h"
#include "cuiReplayMgr.h"
#include "cuiSeamworkMgr.h"
#include "cuiSnapshotName.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"

namespace cui {

namespace {

// Compared for equality with the state from VMPower, unlike the constant of the same name in
// cuiReplayMgrSync.cc, which is a bit tested inside a property word.
const int kPoweredOn = 1;
// The test uses <=, so version 3 itself is refused and 4 is the lowest whole version that passes.
const int kMinimumHardwareVersion = 3;
const double kSecondsPerHour = 3600.0;
// 99:59:59, the widest time the format shows.
const double kLongestTime = 99 * 3600.0 + 59 * 60.0 + 59.0;

}  // namespace

const LazyString ReplayMgr::kRecordingNameFormat(
    "@&!*@*@(msg.cui.SnapshotTree.RecordingNameFmt)Recording %%d");
const LazyString ReplayMgr::kReplaySnapshotNameFormat(
    "@&!*@*@(msg.cui.SnapshotTree.ManualReplaySnapshotNameFmt)Replay Snapshot %%d");

// Emits changed only when the value differs, so repeated calls with the same value cause no
// further updates. SetBusyFlag has no such check and emits on every call.
void ReplayMgr::SetCommandPending(bool pending)
{
    if (pending == mCommandPending) {
        return;
    }
    // Stored before the signal, so a handler that asks one of the predicates below already gets
    // the answer for the new value.
    mCommandPending = pending;
    changed.emit();
}

void ReplayMgr::SetBusyFlag(bool busy)
{
    mBusy = busy;
    changed.emit();
}

// The two options have signals of their own; changed is not emitted for them, so a listener must
// connect to the option's signal.
void ReplayMgr::SetOptionA(bool on)
{
    mOptionA = on;
    optionAChanged.emit();
}

void ReplayMgr::SetOptionB(bool on)
{
    mOptionB = on;
    optionBChanged.emit();
}

// The gate shared by the recording and replay predicates. It does not look at mAvailable, so a
// predicate that depends on that flag has to test it separately.
bool ReplayMgr::IsReplayUsable()
{
    if (mVM->GetBusy(VM::BUSY_DUDO | VM::BUSY_VMHS | VM::BUSY_POWER, false)) {
        return false;
    }
    // Without a status the hardware version is not known, so it counts as too old.
    VMStatus *status = mVM->GetStatus();
    if (status == nullptr || status->GetHardwareVersion().GetVersion() <= kMinimumHardwareVersion) {
        return false;
    }
    SeamworkMgr *seamwork = mVM->GetSeamworkMgr();
    // A VM without a Seamwork manager counts as having Seamwork off.
    return seamwork == nullptr || !seamwork->IsOn();
}

namespace {

// A VM without a power object counts as not powered on, so callers need no null check of their
// own.
bool PoweredOn(VM *vm)
{
    return vm->GetPower() != nullptr && vm->GetPower()->GetState() == kPoweredOn;
}

bool ConfigEncrypted(VM *vm)
{
    return vm->IsConfigEncrypted();
}

// A missing status counts as Vassert off, and so does not block editing during a replay.
bool VassertOn(VM *vm)
{
    return vm->GetStatus() != nullptr && vm->GetStatus()->GetVassertEnabled();
}

}  // namespace

// Recording starts only from the live state. ignoreSnapshotCheck drops the CanTakeSnapshot test
// and nothing else; a paused VM or an encrypted configuration still refuses.
bool ReplayMgr::CanRecord(bool ignoreSnapshotCheck)
{
    // mStopPending is not part of idle, here or in the predicates below; those that must refuse
    // during a stop test it on their own.
    bool idle = !mCommandPending && !mUpdatePending && !mBusy && !mRandomAccess;
    return mAvailable && IsReplayUsable() && PoweredOn(mVM) &&
           (ignoreSnapshotCheck || mVM->CanTakeSnapshot(nullptr)) && mState == STATE_LIVE && idle &&
           !mDebuggerAttached && !mVM->GetIsPaused() && !ConfigEncrypted(mVM);
}

// Unlike CanRecord, this does not refuse a paused VM or an encrypted configuration, so a running
// recording can still be ended in those conditions.
bool ReplayMgr::CanEndRecording()
{
    bool idle = !mCommandPending && !mUpdatePending && !mBusy && !mRandomAccess;
    return mAvailable && IsReplayUsable() && PoweredOn(mVM) && mState == STATE_RECORDING && idle &&
           !mDebuggerAttached;
}

// Differs from IsReplayIdle only in ignoring mStopPending: while a stop is pending this can still
// be true when IsReplayIdle is false.
bool ReplayMgr::CanEndReplay()
{
    bool idle = !mCommandPending && !mUpdatePending && !mBusy && !mRandomAccess;
    return mAvailable && IsReplayUsable() && PoweredOn(mVM) && mState == STATE_REPLAYING && idle &&
           !mDebuggerAttached;
}

bool ReplayMgr::IsReplayIdle()
{
    bool idle = !mCommandPending && !mUpdatePending && !mBusy && !mRandomAccess;
    return mAvailable && IsReplayUsable() && PoweredOn(mVM) && mState == STATE_REPLAYING && idle &&
           !mStopPending && !mDebuggerAttached;
}

// Looser than IsReplayIdle in two ways: an attached debugger is accepted while the VM is paused,
// and mAvailable is not tested.
bool ReplayMgr::IsReplayIdleOrDebugPaused()
{
    bool idle = !mCommandPending && !mUpdatePending && !mBusy && !mRandomAccess;
    return IsReplayUsable() && PoweredOn(mVM) && mState == STATE_REPLAYING && idle &&
           !mStopPending && (!mDebuggerAttached || mVM->GetIsPaused());
}

// Holds while recording or replaying, if the snapshot tree allows a rename. Vassert blocks it
// during a replay but not during a recording. mUpdatePending is not tested, so a pending update
// does not block editing.
bool ReplayMgr::IsRecordingEditable()
{
    SnapshotTree *tree = mVM->GetSnapshotTree();
    return IsReplayUsable() && tree != nullptr &&
           tree->IsOperationAllowed(SnapshotTree::OP_RENAME) && PoweredOn(mVM) &&
           mState != STATE_LIVE && (mState != STATE_REPLAYING || !VassertOn(mVM)) &&
           !mCommandPending && !mBusy && !mRandomAccess && !mStopPending &&
           (!mDebuggerAttached || mVM->GetIsPaused());
}

// Covers both starting a replay from live and going on with one. Power is not tested, so a
// powered-off VM can qualify. A paused VM refuses only in the live state, since a paused replay
// must be able to continue. Pass checkEnd as false to ask without regard to the end of the
// recording, as the snapshot navigation does.
bool ReplayMgr::CanPlay(bool checkEnd)
{
    return mAvailable && IsReplayUsable() && !mCommandPending && !mUpdatePending &&
           !mRecordings.empty() && !mBusy && !mRandomAccess && mState != STATE_RECORDING &&
           !mDebuggerAttached && (mState != STATE_LIVE || !mVM->GetIsPaused()) &&
           !(checkEnd && IsAtEnd()) && !ConfigEncrypted(mVM);
}

bool ReplayMgr::IsAtEnd()
{
    if (mState != STATE_REPLAYING || !mVM->GetIsPaused()) {
        return false;
    }
    // The distance counts in both directions and must be below 1.0: with an end time of 120.0,
    // position 119.4 is at the end and 119.0 is not.
    Recording *active = FindRecording(mActiveRecording);
    // A NaN difference is not below the bound.
    return active != nullptr && fabs(active->GetPosition() - active->GetEndTime()) < 1.0;
}

bool ReplayMgr::IsAtSnapshot(int uid)
{
    if (!mAvailable || mState == STATE_RECORDING) {
        return false;
    }
    Recording *active = FindRecording(mActiveRecording);
    ReplayIndex *entry = active != nullptr ? active->FindEntry(uid) : nullptr;
    // The times must be exactly equal; unlike IsAtEnd there is no tolerance, so a position
    // slightly past the snapshot answers false.
    return entry != nullptr && active->GetPosition() == entry->GetTime();
}

bool ReplayMgr::CanGoToNextSnapshot()
{
    if (!mAvailable || !CanPlay(false)) {
        return false;
    }
    Recording *active = FindRecording(mActiveRecording);
    // The lookup answers -1 when no snapshot follows the current position.
    return active != nullptr && active->NextSnapshotAfter(active->GetPosition()) != -1 &&
           !mDebuggerAttached;
}

bool ReplayMgr::CanGoToPreviousSnapshot()
{
    // Looked up first, so a position before the first snapshot is warned about.
    Recording *active = FindRecording(mActiveRecording);
    int previous =
        active != nullptr ? active->GetPreviousSnapshotForTime(active->GetPosition()) : -1;
    // Refused while the position is exactly on the snapshot just looked up.
    return mAvailable && CanPlay(false) && !IsAtSnapshot(previous) && !mDebuggerAttached;
}

// Needs a recording or replay in progress. ignoreBusy lifts the mBusy test alone; a pending
// command, update or stop still refuses.
bool ReplayMgr::CanAddMarker(bool ignoreBusy)
{
    Recording *active = FindRecording(mActiveRecording);
    int s = active != nullptr ? active->SnapshotAtTime(active->GetPosition()) : -1;
    int m = active != nullptr ? active->MarkerAtTime(active->GetPosition()) : -1;
    bool allowed = IsReplayUsable() && PoweredOn(mVM) && mState != STATE_LIVE &&
                   (mState != STATE_REPLAYING || !VassertOn(mVM)) && !mCommandPending &&
                   !mUpdatePending && (ignoreBusy || !mBusy) && !mRandomAccess && !mStopPending &&
                   (!mDebuggerAttached || mVM->GetIsPaused());
    if (!allowed) {
        return false;
    }
    // During a replay a position holds at most one new mark, so an existing snapshot or marker
    // there refuses. Recording or an attached debugger lifts this rule.
    if (mState != STATE_RECORDING && !mDebuggerAttached && (s != -1 || m != -1)) {
        return false;
    }
    // IsAtEnd is false while recording, so without a debugger this refuses only a paused replay at
    // its end.
    return mDebuggerAttached || !IsAtEnd();
}

// Same conditions as CanAddMarker, except that a marker at the current position does not refuse;
// only a snapshot there does. A change to the shared conditions belongs in both.
bool ReplayMgr::CanAddNamedSnapshot(bool ignoreBusy)
{
    Recording *active = FindRecording(mActiveRecording);
    int s = active != nullptr ? active->SnapshotAtTime(active->GetPosition()) : -1;
    bool allowed = IsReplayUsable() && PoweredOn(mVM) && mState != STATE_LIVE &&
                   (mState != STATE_REPLAYING || !VassertOn(mVM)) && !mCommandPending &&
                   !mUpdatePending && (ignoreBusy || !mBusy) && !mRandomAccess && !mStopPending &&
                   (!mDebuggerAttached || mVM->GetIsPaused());
    if (!allowed) {
        return false;
    }
    if (mState != STATE_RECORDING && !mDebuggerAttached && s != -1) {
        return false;
    }
    return mDebuggerAttached || !IsAtEnd();
}

utf::string ReplayMgr::NewRecordingName()
{
    // "Recording %%d" formatted without arguments leaves "Recording %d".
    // The catalogue text is matched as plain text, never used as a format.
    utf::string pattern = SnapshotName_Unescape(kRecordingNameFormat.Get());
    // Numbering starts one above the count: with three recordings the first number tried is 4.
    int minimum = (int)GetRecordingCount() + 1;
    SnapshotTree *tree = mVM->GetSnapshotTree();
    if (tree != nullptr) {
        return tree->GetUniqueName(pattern, minimum);
    }
    // Without a tree the name is not checked against existing ones, and a pattern that does not
    // parse gives an empty name.
    std::optional<SnapshotNamePattern> parts = SnapshotName_ParsePattern(pattern);
    return parts ? SnapshotName_Format(*parts, minimum) : utf::string();
}

utf::string ReplayMgr::FormatTime(double seconds)
{
    // Clamped before any conversion: NaN and negative times show zero.
    double x = seconds > 0 ? seconds : 0;
    // The upper bound keeps the conversions to int in range; infinity and 400000 both show
    // 99:59:59.
    x = x < kLongestTime ? x : kLongestTime;
    // Fractions are cut, not rounded. 3725.9 gives h 1 and leaves 125.9, then m 2 and s 5, shown
    // as 01:02:05.
    int h = (int)(x / kSecondsPerHour);
    x -= h * kSecondsPerHour;
    int m = (int)(x / 60.0);
    int s = (int)(x - m * 60);
    return Format("%02d:%.2d:%.2d", h, m, s);
}

// Hours are rounded down: 90 minutes reads as 1 hour and 150 as 2 hours. From 1440 up the text is
// fixed and takes no number.
utf::string ReplayMgr::GetRollingTimeText(unsigned minutes)
{
    if (minutes < 60) {
        // The catalogue text is itself the format here, so a translation must keep exactly one
        // unsigned conversion.
        return Format(GetLocalString("@&!*@*@(msg.cui.replay.rolling.minutes)%u min").c_str(),
                      minutes);
    }
    if (minutes < 120) {
        return Format(
            GetLocalString("@&!*@*@(msg.cui.replay.rolling.hours.singular)%u hour").c_str(),
            minutes / 60);
    }
    if (minutes < 1440) {
        return Format(
            GetLocalString("@&!*@*@(msg.cui.replay.rolling.hours.plural)%u hours").c_str(),
            minutes / 60);
    }
    return GetLocalString("@&!*@*@(msg.cui.replay.rolling.days.singular)1 day");
}

}  // namespace cui
