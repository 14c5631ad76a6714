// Record and replay of one VM's sessions: the VM process records and replays, the manager
// drives it through the automation API and keeps the recordings, the state and the flags the
// interface asks about.
#pragma once

#include <map>
#include <memory>

#include <sigc++/sigc++.h>

#include "castrelError.h"
#include "castrelWrappers.h"
#include "cuiError.h"
#include "cuiLazyString.h"
#include "cuiSlotChain.h"
#include "utfString.h"

namespace cui {

class VM;
class Recording;
class ReplayIndex;

// The automation library holds this object's address as client data, and many slots are bound to
// it. Deriving from sigc::trackable cuts the mem_fun slots when the manager dies; the automation
// subscriptions have to be cancelled by the destructor itself.
class ReplayMgr : public sigc::trackable {
public:
    enum State { STATE_LIVE = 0, STATE_RECORDING = 1, STATE_REPLAYING = 2 };

    // vm must not be null: its handle, connection and snapshot tree are read during construction,
    // and the pointer is kept for later operations.
    explicit ReplayMgr(VM *vm);
    virtual ~ReplayMgr();
    // A copy would share the event registrations made with the first object's address, and both
    // destructors would clear recordings through the same raw pointers.
    ReplayMgr(const ReplayMgr &) = delete;
    ReplayMgr &operator=(const ReplayMgr &) = delete;

    // force announces an unchanged recording or replaying state once more. Entering STATE_LIVE
    // from another state also resets speed, target time, pending flags and the active recording's
    // name.
    void SetState(int state, bool force);

    // State and flag queries.
    // Those that depend on availability answer false, or 0, for a remote VM.
    int GetState() const { return mAvailable ? mState : STATE_LIVE; }
    // Wider than the state itself: a running random access or a pending stop also counts as
    // replaying, even while mState says otherwise.
    bool IsReplaying() const
    {
        return mAvailable && (mState == STATE_REPLAYING || mRandomAccess || mStopPending);
    }
    // True for either kind of pending work. IsCommandPending and IsUpdatePending tell the two
    // apart, but they read the raw flags without asking about availability.
    bool IsBusy() const { return mAvailable && (mCommandPending || mUpdatePending); }
    bool IsAvailable() const { return mAvailable; }
    bool IsRandomAccessRunning() const { return mAvailable && mRandomAccess; }
    bool IsStopPending() const { return mAvailable && mStopPending; }
    bool IsSnapshotOpPending() const { return mAvailable && mSnapshotOpPending; }
    bool GetOptionA() const { return mAvailable && mOptionA; }
    bool GetOptionB() const { return mAvailable && mOptionB; }
    // This query and the ones for trace, debugger, speed and target time return the member as it
    // is, for a remote VM too.
    bool GetBusyFlag() const { return mBusy; }
    bool GetTrace() const { return mTrace; }
    bool IsDebuggerAttached() const { return mDebuggerAttached; }
    // Reads 5000 in a new manager, and again after each change to live from another state.
    int GetSpeed() const { return mSpeed; }
    double GetTargetTime() const { return mTargetTime; }
    // Empty after a return to live, because the reset clears the name.
    utf::string GetActiveRecordingName() const { return mActiveRecording; }
    utf::string GetLastRecordingName() const { return mLastRecording; }
    size_t GetRecordingCount() const { return mRecordings.size(); }
    bool IsCommandPending() const { return mCommandPending; }
    bool IsUpdatePending() const { return mUpdatePending; }
    // A replay-state change (recording, replaying, live) is under way.
    bool IsStateChangePending() const { return mAvailable && mUpdatePending; }

    // Setters.
    void SetCommandPending(bool pending);
    void SetBusyFlag(bool busy);
    void SetOptionA(bool on);
    void SetOptionB(bool on);

    // Availability predicates.
    bool IsReplayUsable();
    bool CanRecord(bool ignoreSnapshotCheck);
    bool CanEndRecording();
    bool CanEndReplay();
    bool IsReplayIdle();
    bool IsReplayIdleOrDebugPaused();
    bool IsRecordingEditable();
    bool CanPlay(bool checkEnd);
    bool IsAtEnd();
    bool IsAtSnapshot(int uid);
    bool CanGoToNextSnapshot();
    bool CanGoToPreviousSnapshot();
    bool CanAddMarker(bool ignoreBusy);
    bool CanAddNamedSnapshot(bool ignoreBusy);

    // Texts.
    utf::string NewRecordingName();
    // Name formats of a new recording and of a snapshot taken during replay.
    static const LazyString kRecordingNameFormat;
    static const LazyString kReplaySnapshotNameFormat;

    static utf::string FormatTime(double seconds);
    static utf::string GetRollingTimeText(unsigned minutes);

    // Recordings and their session names.
    castrel::Handle GetSnapshotHandle(int uid);
    utf::string GetRecordingSessionName(const castrel::Handle &snapshot);
    utf::string GetRecordingSessionName(int uid);
    // The result can be null, for instance when no recording is active, so callers test it unless
    // they have just found an entry in that recording.
    Recording *FindRecording(const utf::string &name);
    utf::string FindRecordingName(int uid);
    Recording *GetRecordingForSnapshot(int uid);
    // The destructor runs this last, after the event subscriptions are cancelled.
    void ClearRecordings();

    // Keeping the state and the recordings in step with the VM.
    void OnSnapshotTreeRefresh();
    void OnUpdateCastrelDone();
    void OnUpdateCastrelError(const castrel::Error &error);
    void UpdateActiveRecording();
    void UpdateActiveRecordingSize();

    // Playback control.
    void Play(Recording *recording, bool confirm, int uid, const AbortSlot &abort,
              const DoneSlot &done);
    void EndReplay(const AbortSlot &abort, const DoneSlot &done);
    void SetSpeed(int speed, bool onlyWhenReplaying, const AbortSlot &abort, const DoneSlot &done);
    void SetTrace(bool on);
    void RandomAccessExecute(double time, bool confirm, const AbortSlot &abort,
                             const DoneSlot &done);
    void RandomAccessImplStopAt(const ReplayIndex &point, const AbortSlot &abort,
                                const DoneSlot &done);
    // SetState calls this on entering STATE_REPLAYING from another state, after changed has been
    // emitted; a forced repeat of the same state does not call it.
    void UpdateReplayState();

    // Navigation and snapshot operations.
    void GotoSnapshot(int uid, const AbortSlot &abort, const DoneSlot &done);
    void GotoNextSnapshot(double t, const AbortSlot &abort, const DoneSlot &done);
    void GotoPreviousSnapshot(double t, const AbortSlot &abort, const DoneSlot &done);
    void RandomAccessImplRevert(int uid, const AbortSlot &abort, const DoneSlot &done);
    // properties is a property list handle. AddNamedSnapshot passes one that sets the client flags
    // and keeps it in a local wrapper for the length of this call.
    void CreateSnapshot(const utf::string &name, const utf::string &description, int options,
                        QuibHandle properties, const AbortSlot &abort, const DoneSlot &done);
    void CreateRunningSnapshot(const utf::string &name, const utf::string &description,
                               const AbortSlot &abort, const DoneSlot &done);
    void SetEndBehavior(int behavior, const AbortSlot &abort, const DoneSlot &done);
    void EndRecording(const AbortSlot &abort, const DoneSlot &done);
    void ShowPreview(double t, const AbortSlot &abort, const DoneSlot &done);

    // Editing recordings.
    void DeleteBeforeSnapshot(int uid, bool confirm, const AbortSlot &abort, const DoneSlot &done);
    // When uid is the recording's first snapshot, done is called and nothing is removed or asked.
    void DeleteAfterSnapshot(int uid, bool confirm, const AbortSlot &abort, const DoneSlot &done);
    // Pauses the VM before it asks, whereas the two cuts ask first and pause once the user agrees.
    void DeleteMarker(int uid, bool confirm, const AbortSlot &abort, const DoneSlot &done);
    // Removes one snapshot and leaves the tree unrefreshed. The cuts use it as a chain step and
    // add one refresh after the last removal.
    void DeleteSnapshotImpl(int uid, const AbortSlot &abort, const DoneSlot &done);
    void AddNamedSnapshot(const utf::string &name, const utf::string &description,
                          const AbortSlot &abort, const DoneSlot &done);
    // Makes up the name itself and hands over to AddNamedSnapshot with an empty description.
    void AddReplaySnapshot(const AbortSlot &abort, const DoneSlot &done);
    void AddMarker(const utf::string &name, const utf::string &description, const AbortSlot &abort,
                   const DoneSlot &done);
    // recording is the name under which the recording is found now; name and description are what
    // its first snapshot gets. The work starts after the next rebuild of the recordings, not
    // inside this call.
    void Save(const utf::string &recording, const utf::string &name, const utf::string &description,
              const AbortSlot &abort, const DoneSlot &done);
    // Like Save, waits for a rebuild first. A recording that is gone by then counts as deleted, so
    // done is called, not abort.
    void DeleteRecording(const utf::string &recording, const AbortSlot &abort,
                         const DoneSlot &done);

    // Automation event handlers; clientData is the manager.
    static void OnCastrelEventNotify(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                     void *clientData);
    static void OnTimeMarkerReached(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                    void *clientData);
    static void OnDebuggerAttached(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                   void *clientData);
    static void OnDebuggerDetached(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                   void *clientData);

    sigc::signal<void> optionAChanged;
    sigc::signal<void> optionBChanged;
    sigc::signal<void> randomAccessChanged;
    // Emitted after mState is stored, so a listener that asks GetState gets the new state.
    sigc::signal<void> changed;
    // Carries the recording's name and whether its end had been requested. It is emitted before
    // mState leaves STATE_RECORDING and before the session's flags are reset.
    sigc::signal<void, const utf::string &, bool> recordingEnded;
    sigc::signal<void> activeRecordingChanged;
    sigc::signal<void> replaySettingsChanged;
    // Save and DeleteRecording wait for this signal to go on with fresh recordings. Each handler
    // disconnects itself first, so one request runs once.
    sigc::signal<void> recordingsRebuilt;

private:
    void Subscribe();
    // Walks the same table as Subscribe with the same handler and client data; an event type added
    // to the table is covered by both.
    void CancelSubscriptions();
    // recording may be null. Nothing is reported then, nor for a recording without snapshots or
    // one whose first snapshot is of kind 3.
    void EndRecordingReport(Recording *recording);
    // Leaves mOptionA, mOptionB, mTrace, mUpdatePending and mDebuggerAttached as they are: these
    // outlast a session. recording may be null.
    void ResetTransient(Recording *recording);
    void RebuildRecordings();
    void FinishRecordings();
    bool ReadStateWords(int32 *stateWord, int32 *powerWord);
    bool TakeActiveRecording(double savedPosition);
    void ApplyStateWord(int32 stateWord, int32 powerWord, bool force);
    Recording *UpdatableActiveRecording();
    void ReportUpdateError(const char *message, QuibError code);
    void OnError(const castrel::Error &error, const AbortSlot &abort);

    // Jobs: completion to done, failure through OnError to abort.
    castrel::Callback *NewJob(const DoneSlot &done, const AbortSlot &abort);
    void OnJobAbort(bool cancelled, const Error &error, AbortSlot abort);
    // False, with the job's callback gone and abort told, when no job could be made.
    bool Started(QuibHandle job, castrel::Callback *callback, const AbortSlot &abort);
    // After a null result abort has been dealt with, so a caller just returns and must not call it
    // again.
    Recording *ActiveRecordingOrAbort(const char *where, const AbortSlot &abort);

    // Navigation and snapshot creation.
    struct OnceDone;
    void OnSnapshotRevertDone(AbortSlot abort, DoneSlot done, bool finishOp);
    void SpeedAgain(const AbortSlot &abort, const DoneSlot &done);
    static void OnCreateSnapshotEvent(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                                      void *clientData);
    void CancelCreateEvent();
    void OnCreateSnapshotDone(DoneSlot done);
    void FinishCreateSnapshot(sigc::slot<void> pending);
    void OnCreateSnapshotError(bool cancelled, const Error &error, std::shared_ptr<OnceDone> once,
                               AbortSlot abort);
    void OnEndRecordingFailed(bool cancelled, const Error &error, AbortSlot abort);

    // Playback.
    void OnReplayRevertDone(bool commandPending, bool unpause, AbortSlot abort, DoneSlot done);
    // Reverts the VM to replay snapshot uid, started paused; throws castrel::Error when the
    // job cannot start.
    void StartReplayRevert(int uid, bool unpause, const AbortSlot &abort, const DoneSlot &done);
    void OnSetSpeedDone(int speed, DoneSlot done);
    void OnSetTraceDone();
    void OnSetTraceError(const castrel::Error &error);
    void OnRandomAccessDeclined(AbortSlot abort);
    void OnStopAtDone(DoneSlot done);
    void OnStopAtError(bool cancelled, const Error &error, AbortSlot abort);

    // One run of steps at a time: a new run cuts off the one still running and tells its
    // caller so.
    struct ChainRun {
        std::unique_ptr<SlotChain> chain;
        AbortSlot pendingAbort;  // set while a run is under way
    };
    // The caller appends its steps to the returned chain and then passes the same run to RunChain,
    // which gets the slots for the end of the whole sequence.
    SlotChain &StartChain(ChainRun &run);
    void RunChain(ChainRun &run, const AbortSlot &abort, const DoneSlot &done);
    void OnChainAbort(bool cancelled, const Error &error, ChainRun *run, AbortSlot abort);
    void OnChainDone(ChainRun *run, DoneSlot done);

    // Editing.
    using CutOp = void (ReplayMgr::*)(int, bool, const AbortSlot &, const DoneSlot &);
    // Null means that abort has been told already. The entry belongs to the recording, so later
    // steps carry its uid and look it up again instead of keeping this pointer.
    ReplayIndex *EditEntryOrAbort(const char *where, int uid, const AbortSlot &abort);
    // name fills each %s of message, up to two. Declining the question ends in abort, agreeing
    // calls agreed.
    void AskToEdit(const char *key, const char *message, const utf::string &name,
                   const DoneSlot &agreed, const AbortSlot &abort);
    // reverted runs when the VM stands paused at snapshot uid. It is one of the two RevertDone
    // handlers, which also clear mSnapshotOpPending.
    void RevertBeforeCut(const char *where, int uid, const DoneSlot &reverted,
                         const AbortSlot &abort);
    void PauseThenDeleteBefore(int uid, bool confirm, AbortSlot abort, DoneSlot done);
    void PauseThenDeleteAfter(int uid, bool confirm, AbortSlot abort, DoneSlot done);
    // cut is called a second time from here, now with confirm false, which is what keeps the
    // question from coming up again.
    void PauseThenCut(CutOp cut, int uid, const AbortSlot &abort, const DoneSlot &done);
    void OnEditPauseFailed(bool cancelled, const Error &error, AbortSlot abort);
    void OnDeleteBeforeRevertDone(int uid, AbortSlot abort, DoneSlot done);
    void OnDeleteAfterRevertDone(int uid, AbortSlot abort, DoneSlot done);
    void AppendTreeRefresh(SlotChain &chain);
    void OnNamedSnapshotCreated(DoneSlot done);
    void OnAddMarkerError(bool cancelled, const Error &error, AbortSlot abort);
    // Shared by Save and DeleteRecording, which must connect to recordingsRebuilt before they call
    // it.
    void RefreshTreeOrAbort(const AbortSlot &abort);
    // The arguments come by value because the handler begins by disconnecting the slot that stores
    // them; references into that slot would dangle. OnDeleteRecordingRebuilt does the same.
    void OnSaveRefreshDone(utf::string recordingName, utf::string name, utf::string description,
                           AbortSlot abort, DoneSlot done);
    void OnSaveDone(AbortSlot abort, DoneSlot done);
    void OnDeleteRecordingRebuilt(utf::string recordingName, AbortSlot abort, DoneSlot done);
    void OnEndReplayDone(const AbortSlot &abort, const DoneSlot &done);
    void OnUpdateReplayStateDone(castrel::Callback &job);
    void OnUpdateReplayStateError(const castrel::Error &error);

    // Decided in the constructor by the VM's connection. While false, GetState answers STATE_LIVE
    // whatever mState holds.
    bool mAvailable = false;
    VM *mVM;
    castrel::Handle mHandle;
    // Kept as a name and looked up at each use, so a rebuild that replaces the Recording objects
    // leaves no stale pointer here.
    utf::string mActiveRecording;
    utf::string mLastRecording;
    // The pointers are raw, so the map's own destructor frees no Recording; the destructor calls
    // ClearRecordings.
    std::map<utf::string, Recording *> mRecordings;
    int mState = STATE_LIVE;
    bool mCommandPending = false;
    bool mUpdatePending = false;
    sigc::slot<void> mPendingDone;
    bool mBusy = false;
    bool mOptionA = false;
    bool mOptionB = false;
    // The same number as kSpeedDefault in cuiReplayMgr.cc, which the reset uses; a change to one
    // needs the other.
    int mSpeed = 5000;
    bool mTrace = false;
    bool mRandomAccess = false;
    bool mStopPending = false;
    double mTargetTime = 0;
    // Set when a cut starts its revert and cleared at the start of the handler that follows the
    // revert.
    bool mSnapshotOpPending = false;
    bool mDebuggerAttached = false;
    // Passed on with recordingEnded and cleared just before the signal goes out, so it counts for
    // one recording.
    bool mEndRequested = false;
    // Random access and deletion have a run each, so starting one kind does not cut off steps of
    // the other.
    ChainRun mRandomAccessChain;
    ChainRun mDeleteChain;
    // The snapshot-creation job whose event 32 the manager follows; 0 for none.
    QuibHandle mCreateJob = 0;
    sigc::connection mActiveRecordingConn;
    // Holds the one waiting Save. A new Save disconnects it first, and mDeleteRecordingConn works
    // the same way for deletions.
    sigc::connection mSaveConn;
    sigc::connection mDeleteRecordingConn;
    // Counts the state updates, so that one started while another runs replaces it.
    unsigned mUpdateRun = 0;

    // Added for the query tests: they set the members the predicates read.
    friend class ReplayMgrTestAccess;
    // The state tests set the members the transitions reset.
    friend class ReplayMgrStateTestAccess;
};

}  // namespace cui
