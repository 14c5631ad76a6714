#include "cuiRecording.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "castrelError.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelSnapshot.h"
#include "castrelVMEvents.h"
#include "castrelWrappers.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kPositionProperty = 4211;
const int kStateTimeProperty = 4232;
const int kSizeProperty = 4230;

double Positive(double value)
{
    return value > 0 ? value : 0;
}

void DeleteAll(std::vector<ReplayIndex *> &entries)
{
    for (ReplayIndex *entry : entries) {
        delete entry;
    }
    entries.clear();
}

// The first entry no earlier than t in a time-ordered list (the end for a NaN t).
std::vector<ReplayIndex *>::const_iterator FirstFrom(const std::vector<ReplayIndex *> &entries,
                                                     double t)
{
    return std::lower_bound(
        entries.begin(), entries.end(), t,
        [](const ReplayIndex *entry, double at) { return entry->GetTime() < at; });
}

// Uid of the first entry at exactly t.
int EntryAtTime(const std::vector<ReplayIndex *> &entries, double t)
{
    auto it = FirstFrom(entries, t);
    return it != entries.end() && (*it)->GetTime() == t ? (*it)->GetUID() : -1;
}

QuibHandle HandleOf(VM *vm)
{
    return vm != nullptr ? vm->GetHandle().Get() : 0;
}

}  // namespace

Recording::Recording(VM *vm) : mVM(vm) {}

Recording::~Recording()
{
    DeleteAll(mSnapshots);
    mMarkers.clear();
    DeleteAll(mIndexPoints);
}

void Recording::AddEntry(int uid)
{
    AddEntry(std::make_unique<ReplayIndex>(mVM, uid));
}

void Recording::AddEntry(std::unique_ptr<ReplayIndex> entry)
{
    mByUIDValid = false;
    switch (entry->GetKind()) {
        case ReplayIndex::KIND_MARKER:
            mMarkers.push_back(entry.get());
            mIndexPoints.push_back(entry.release());
            break;
        case ReplayIndex::KIND_INDEX_POINT:
            mIndexPoints.push_back(entry.release());
            break;
        default:
            mSnapshots.push_back(entry.release());
            break;
    }
}

double Recording::GetPosition() const
{
    return Positive(mPosition);
}

double Recording::GetAbsolutePosition() const
{
    // An unknown position (-1) counts as the start, as GetPosition has it.
    return Positive(GetPosition() + mStartTime);
}

double Recording::GetAbsoluteLastSnapshotTime() const
{
    return Positive(mLastSnapshotTime + mStartTime);
}

double Recording::GetStateTime() const
{
    return Positive(mStateTime);
}

void Recording::ClearPending()
{
    mUpdating = false;
    mSizeUpdating = false;
}

int Recording::SnapshotAtTime(double t) const
{
    return EntryAtTime(mSnapshots, t);
}

int Recording::MarkerAtTime(double t) const
{
    return EntryAtTime(mMarkers, t);
}

int Recording::NextSnapshotAfter(double t) const
{
    auto it =
        std::upper_bound(mSnapshots.begin(), mSnapshots.end(), t,
                         [](double at, const ReplayIndex *entry) { return at < entry->GetTime(); });
    return it != mSnapshots.end() ? (*it)->GetUID() : -1;
}

int Recording::GetPreviousSnapshotForTime(double t) const
{
    auto it = FirstFrom(mSnapshots, t);
    if (it != mSnapshots.begin()) {
        return (*(it - 1))->GetUID();
    }
    // None is earlier: the first of several entries at t wins.
    if (it != mSnapshots.end() && (*it)->GetTime() == t) {
        return (*it)->GetUID();
    }
    Warning("Recording::GetPreviousSnapshotForTime --- failed to find a snapshot\n");
    return -1;
}

ReplayIndex *Recording::FindEntry(int uid) const
{
    if (!mByUIDValid) {
        // The first of the replay snapshots, then of the markers, holds a uid.
        mByUID.clear();
        for (const std::vector<ReplayIndex *> *list : {&mSnapshots, &mMarkers}) {
            for (ReplayIndex *entry : *list) {
                mByUID.emplace(entry->GetUID(), entry);
            }
        }
        mByUIDValid = true;
    }
    auto found = mByUID.find(uid);
    return found != mByUID.end() ? found->second : nullptr;
}

ReplayIndex *Recording::GetIndexPointBefore(double t) const
{
    auto it = FirstFrom(mIndexPoints, t);
    if (it != mIndexPoints.begin()) {
        return *(it - 1);
    }
    return mIndexPoints.empty() ? nullptr : mIndexPoints.front();
}

void Recording::ArrangeEntries()
{
    mByUIDValid = false;
    // Stable, so entries at one time keep the tree's order.
    for (std::vector<ReplayIndex *> *list : {&mSnapshots, &mIndexPoints, &mMarkers}) {
        std::stable_sort(list->begin(), list->end(), ReplayIndex::IsEarlier);
    }
    if (mSnapshots.empty()) {
        throw std::runtime_error("Orphaned recording session");
    }
    mStartTime = mSnapshots.front()->GetTime();
    for (std::vector<ReplayIndex *> *list : {&mSnapshots, &mIndexPoints}) {
        for (ReplayIndex *entry : *list) {
            entry->Rebase(mStartTime);
        }
    }
    mLastSnapshotTime = mSnapshots.back()->GetTime();
    mEndTime = mLastSnapshotTime;
    if (!mIndexPoints.empty() && mIndexPoints.back()->GetTime() > mEndTime) {
        mEndTime = mIndexPoints.back()->GetTime();
    }
}

void Recording::FinishIndexUpdate()
{
    const char *where = "Recording::FinishIndexUpdate";
    ArrangeEntries();
    castrel::Handle snapshot;
    QuibError err =
        QuibVM_GetSnapshotByUid(HandleOf(mVM), mSnapshots.front()->GetUID(), snapshot.Out());
    if (err != QUIB_OK) {
        LogCastrelError(where, err);
    }
    char *texts[3] = {nullptr, nullptr, nullptr};
    err = Quib_GetProperties(snapshot.Get(), QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, &texts[0],
                             QUIB_PROPERTY_SNAPSHOT_DESCRIPTION, &texts[1],
                             QUIB_PROPERTY_SNAPSHOT_SESSION_NAME, &texts[2], 0);
    if (err != QUIB_OK) {
        LogCastrelError(where, err);
    }
    utf::string *members[3] = {&mName, &mDescription, &mSessionName};
    for (int i = 0; i < 3; i++) {
        if (texts[i] != nullptr) {
            *members[i] = RepairedText(texts[i]);
            Quib_FreeBuffer(texts[i]);
        }
    }
    Update(AbortSlot(), DoneSlot());
    UpdateSize();
}

void Recording::Update(const AbortSlot &abort, const DoneSlot &done)
{
    if (mUpdating) {
        return;
    }
    mUpdating = true;
    auto *job = new castrel::Callback();
    // Bound to this trackable object: a recording dropped by a rebuild hears nothing.
    job->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &Recording::OnUpdateDone), std::ref(*job), done));
    job->ConnectAbort(sigc::hide<0>(sigc::compose(
        sigc::bind(sigc::mem_fun(*this, &Recording::OnUpdateError), abort), &AsCastrelError)));
    if (QuibVM_GetRecordState(HandleOf(mVM), 0, 0, castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnUpdateError(castrel::Error(QUIB_E_OUT_OF_MEMORY), abort);
    }
}

void Recording::UpdateSize()
{
    if (mSizeUpdating) {
        return;
    }
    mSizeUpdating = true;
    auto *job = new castrel::Callback();
    job->ConnectDone(
        sigc::bind(sigc::mem_fun(*this, &Recording::OnUpdateSizeDone), std::ref(*job)));
    job->ConnectAbort(sigc::hide<0>(
        sigc::compose(sigc::mem_fun(*this, &Recording::OnUpdateSizeError), &AsCastrelError)));
    if (QuibVM_GetRecordState(HandleOf(mVM), 0, 0, castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnUpdateSizeError(castrel::Error(QUIB_E_OUT_OF_MEMORY));
    }
}

void Recording::OnUpdateDone(castrel::Callback &job, const DoneSlot &done)
{
    mUpdating = false;
    QuibHandle handle = job.GetJob();
    if (handle == 0) {
        Warning("Recording::OnUpdateDone --- got an invalid job handle\n");
    }
    int64 position = 0;
    int64 stateTime = 0;
    QuibError err =
        Quib_GetProperties(handle, kPositionProperty, &position, kStateTimeProperty, &stateTime, 0);
    if (err == QUIB_OK && !positionChanged.empty()) {
        double old = mPosition;
        mPosition = (double)(uint64)position / 1000000.0 - mStartTime;
        mStateTime = (double)(uint64)stateTime / 1000000.0;
        // A NaN on either side counts as a move.
        if (!(mPosition == old)) {
            positionChanged.emit();
        }
    }
    if (done && !done.blocked()) {
        done();
    }
}

void Recording::OnUpdateError(const castrel::Error &error, const AbortSlot &abort)
{
    Log("Recording::OnUpdateError --- %s --- %s\n", Quib_GetErrorName(error.GetCode()),
        error.what());
    mUpdating = false;
    if (abort && !abort.blocked()) {
        abort(false, error);
    }
}

void Recording::OnUpdateSizeDone(castrel::Callback &job)
{
    mSizeUpdating = false;
    int64 size = 0;
    QuibError err = Quib_GetProperties(job.GetJob(), kSizeProperty, &size, 0);
    if (err != QUIB_OK) {
        Log("Recording::OnUpdateSizeDone --- error retrieving current size --- %s\n",
            Quib_GetErrorName(err));
        return;
    }
    mSize = size;
}

void Recording::OnUpdateSizeError(const castrel::Error &error)
{
    Log("Recording::OnUpdateSizeError --- %s --- %s\n", Quib_GetErrorName(error.GetCode()),
        error.what());
    mSizeUpdating = false;
}

}  // namespace cui
