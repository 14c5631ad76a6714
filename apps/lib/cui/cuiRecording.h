// One record session of a VM: its entries in three time-ordered lists, its start and end, the
// replay position and the session's size. The replay manager builds one per session name
// from the snapshot tree and drops them all at the next rebuild.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "cuiError.h"
#include "cuiReplayIndex.h"
#include "utfString.h"

namespace castrel {
class Callback;
class Error;
}  // namespace castrel

namespace cui {

class VM;

class Recording : public sigc::trackable {
public:
    explicit Recording(VM *vm);
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    // Reads snapshot uid of the VM's tree and files it by its kind.
    void AddEntry(int uid);
    void AddEntry(std::unique_ptr<ReplayIndex> entry);

    const std::vector<ReplayIndex *> &GetSnapshots() const { return mSnapshots; }
    const std::vector<ReplayIndex *> &GetIndexPoints() const { return mIndexPoints; }
    const std::vector<ReplayIndex *> &GetMarkers() const { return mMarkers; }
    double GetEndTime() const { return mEndTime; }
    // 0 until a position is known.
    double GetPosition() const;
    void SetPosition(double position) { mPosition = position; }
    double GetAbsolutePosition() const;
    double GetAbsoluteLastSnapshotTime() const;
    double GetStateTime() const;
    int64 GetSize() const { return mSize; }
    utf::string GetName() const { return mName; }
    utf::string GetDescription() const { return mDescription; }
    utf::string GetSessionName() const { return mSessionName; }
    void ClearPending();

    // Lookups by time (seconds from the start, in the lists ArrangeEntries ordered) and uid;
    // uids are -1 for none.
    int SnapshotAtTime(double t) const;
    int MarkerAtTime(double t) const;
    int NextSnapshotAfter(double t) const;
    int GetPreviousSnapshotForTime(double t) const;
    // Replay snapshots and markers; plain index points are not searched.
    ReplayIndex *FindEntry(int uid) const;
    bool HasEntry(int uid) const { return FindEntry(uid) != nullptr; }
    ReplayIndex *GetIndexPointBefore(double t) const;

    // Sorts the lists, rebases every entry on the first replay snapshot and takes the ends;
    // throws std::runtime_error when there is no replay snapshot.
    void ArrangeEntries();
    // ArrangeEntries, then the names of the first replay snapshot, then the position and
    // size queries.
    void FinishIndexUpdate();
    // Starts the record-state query unless one is under way.
    void Update(const AbortSlot &abort, const DoneSlot &done);
    void UpdateSize();

    // Completions of the two queries.
    void OnUpdateDone(castrel::Callback &job, const DoneSlot &done);
    void OnUpdateError(const castrel::Error &error, const AbortSlot &abort);
    void OnUpdateSizeDone(castrel::Callback &job);
    void OnUpdateSizeError(const castrel::Error &error);

    sigc::signal<void> positionChanged;

private:
    VM *mVM;
    std::vector<ReplayIndex *> mSnapshots;
    std::vector<ReplayIndex *> mIndexPoints;
    // The markers of mIndexPoints again, not owned a second time.
    std::vector<ReplayIndex *> mMarkers;
    // FindEntry's index, made again after the lists change.
    mutable std::unordered_map<int, ReplayIndex *> mByUID;
    mutable bool mByUIDValid = false;
    double mEndTime = 0.0;
    double mStartTime = 0.0;
    double mPosition = -1.0;
    double mLastSnapshotTime = 0.0;
    double mStateTime = 0.0;
    int64 mSize = 0;
    utf::string mName;
    utf::string mDescription;
    utf::string mSessionName;
    bool mUpdating = false;
    bool mSizeUpdating = false;
};

}  // namespace cui
