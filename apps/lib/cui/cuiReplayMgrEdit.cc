// Editing recordings: cutting before or after a replay snapshot, deleting one entry, adding
// replay snapshots and user markers, naming a recording and deleting it.
#include <list>
#include <vector>

#include "castrelHost.h"
#include "castrelMsg.h"
#include "castrelPropertyList.h"
#include "castrelProperties.h"
#include "castrelSnapshot.h"
#include "castrelSnapshotInfo.h"
#include "castrelVMPowerOps.h"
#include "castrelVMRecordReplay.h"
#include "castrelVMSnapshots.h"
#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiLazyString.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "cuiSnapshotName.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

// This is the bit that KindOf tests as 0x1, so a snapshot created with it and no replay flag is
// read back as KIND_NAMED.
const int kHiddenClientFlag = 1;
const int kNamedSnapshotOptions = 2;
const int kUserMarkerOptions = 4;
const int kUserMarkerValue = 2;

// Both %s take the entry's name, which AskToEdit passes twice. The marker question has a single %s
// and leaves the second argument over.
const char kConfirmDeleteBefore[] =
    "@&!*@*@(msg.cui.replayMgr.confirmDeleteBefore)If you delete the portion of the recording "
    "before \"%s\", all other replay snapshots and recorded state before \"%s\" will be "
    "lost.\n\nDo you want to continue?";
const char kConfirmDeleteAfter[] =
    "@&!*@*@(msg.cui.replayMgr.confirmDeleteAfter)If you delete the portion of the recording "
    "after \"%s\", all other replay snapshots and recorded state after \"%s\" will be "
    "lost.\n\nDo you want to continue?";
const char kConfirmDeleteMarker[] =
    "@&!*@*@(msg.cui.replayMgr.confirmDeleteMarker)Are you sure you want to delete \"%s\"?";
const char kRecordingNotFound[] =
    "@&!*@*@(msg.cui.replayMgr.save.recordingNotFound)The recording cannot be found.";

void LogThrown(const char *where, const castrel::Error &e)
{
    Log("%s --- Castrel error %s\n", where, Quib_GetErrorName(e.GetCode()));
    Log("    %s\n", e.what());
}

// A snapshot's name or description as the library keeps it.
utf::string ReadText(QuibHandle snapshot, int property)
{
    char *value = nullptr;
    QuibError err = Quib_GetProperties(snapshot, property, &value, 0);
    if (err != QUIB_OK) {
        // The buffer is given back before the throw, since nothing further up knows of it.
        Quib_FreeBuffer(value);
        throw castrel::Error(err);
    }
    utf::string text = RepairedText(value);
    Quib_FreeBuffer(value);
    return text;
}

}  // namespace

// The active recording and its entry uid; aborts (cancelled false) when either is missing.
ReplayIndex *ReplayMgr::EditEntryOrAbort(const char *where, int uid, const AbortSlot &abort)
{
    // Runs again at every stage of an edit, because the recording can be rebuilt while a question,
    // a pause or a revert is under way.
    Recording *recording = ActiveRecordingOrAbort(where, abort);
    if (recording == nullptr) {
        return nullptr;
    }
    ReplayIndex *entry = recording->FindEntry(uid);
    if (entry == nullptr) {
        Warning("%s --- the recording has no entry %d\n", where, uid);
        CallAbort(abort, false, Error("The recording has no such entry."));
    }
    return entry;
}

void ReplayMgr::AskToEdit(const char *key, const char *message, const utf::string &name,
                          const DoneSlot &agreed, const AbortSlot &abort)
{
    // name goes in as an argument, not as part of the pattern, so a percent sign in it does no
    // harm.
    utf::string text = Format(GetLocalString(message).c_str(), name.c_str(), name.c_str());
    auto *question = new Confirm(key, mVM->GetDlgMgr(), text, Confirm::yesNoButtons, 0, 0);
    question->declined.connect(MakeCancelSlot(abort));
    question->accepted.connect(agreed);
    question->Show();
}

void ReplayMgr::RevertBeforeCut(const char *where, int uid, const DoneSlot &reverted,
                                const AbortSlot &abort)
{
    try {
        castrel::Handle snapshot = GetSnapshotHandle(uid);
        castrel::Callback *job = NewJob(reverted, abort);
        // Set only after the snapshot lookup and the job's creation, either of which may throw, so
        // the catch block has no flag to take back.
        mSnapshotOpPending = true;
        // The VM comes up paused, so it does not run on from the snapshot while the entries are
        // being removed.
        Started(
            QuibVM_RevertToSnapshot(mHandle.Get(), snapshot.Get(), QUIB_VMPOWEROP_START_VM_PAUSED,
                                    0, castrel::Callback::EventProc, job),
            job, abort);
    } catch (const castrel::Error &e) {
        LogThrown(where, e);
        CallAbort(abort, false, e);
    }
}

// Passes through here twice when confirm is true: the first call only asks, and agreement leads
// over PauseThenDeleteBefore back here with confirm false.
void ReplayMgr::DeleteBeforeSnapshot(int uid, bool confirm, const AbortSlot &abort,
                                     const DoneSlot &done)
{
    const char *where = "ReplayMgr::DeleteBeforeSnapshot";
    ReplayIndex *entry = EditEntryOrAbort(where, uid, abort);
    if (entry == nullptr) {
        return;
    }
    if (confirm) {
        AskToEdit("vmui.recording.deleteBefore", kConfirmDeleteBefore, entry->GetName(),
                  sigc::bind(sigc::mem_fun(*this, &ReplayMgr::PauseThenDeleteBefore), uid, false,
                             abort, done),
                  abort);
        return;
    }
    DoneSlot reverted =
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnDeleteBeforeRevertDone), uid, abort, done);
    // A VM standing in the part to be removed is moved to the cut first. With the cut at 25 s,
    // position 10 s needs the revert; 25 s or 30 s does not, and the handler is called directly.
    if (entry->GetTime() > FindRecording(mActiveRecording)->GetPosition()) {
        RevertBeforeCut(where, uid, reverted, abort);
    } else {
        reverted();
    }
}

void ReplayMgr::PauseThenDeleteBefore(int uid, bool, AbortSlot abort, DoneSlot done)
{
    // The bool is not read, because PauseThenCut supplies false itself.
    PauseThenCut(&ReplayMgr::DeleteBeforeSnapshot, uid, abort, done);
}

void ReplayMgr::PauseThenDeleteAfter(int uid, bool, AbortSlot abort, DoneSlot done)
{
    PauseThenCut(&ReplayMgr::DeleteAfterSnapshot, uid, abort, done);
}

// A confirmed cut keeps a command pending from its pause to its end.
void ReplayMgr::PauseThenCut(CutOp cut, int uid, const AbortSlot &abort, const DoneSlot &done)
{
    // Set before the pause is asked for, so that the pause already counts as part of the command.
    SetCommandPending(true);
    // One slot serves both the pause and the cut: whichever fails, the pending flag is cleared
    // before the caller's abort is told.
    AbortSlot failed = sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnEditPauseFailed), abort);
    // Success takes another way out, through OnSnapshotRevertDone, which receives the caller's
    // abort and done.
    DoneSlot finished =
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnSnapshotRevertDone), abort, done, false);
    DoneSlot paused = sigc::bind(sigc::mem_fun(*this, cut), uid, false, failed, finished);
    mVM->SetIsPaused(true, failed, paused);
}

void ReplayMgr::OnEditPauseFailed(bool cancelled, const Error &error, AbortSlot abort)
{
    // Cleared first, so a caller that asks from inside its abort slot no longer finds the command
    // pending.
    SetCommandPending(false);
    CallAbort(abort, cancelled, error);
}

void ReplayMgr::OnDeleteBeforeRevertDone(int uid, AbortSlot abort, DoneSlot done)
{
    const char *where = "ReplayMgr::OnDeleteBeforeRevertDone";
    // Also reached without a revert, when the position was already at or after the cut; clearing
    // the flag then changes nothing.
    mSnapshotOpPending = false;
    ReplayIndex *entry = EditEntryOrAbort(where, uid, abort);
    if (entry == nullptr) {
        return;
    }
    Recording *recording = FindRecording(mActiveRecording);
    recording->ClearPending();
    // Time and uids are copied out here, and each removal step carries its uid by value, so the
    // chain does not lean on entry objects that a rebuild may replace.
    double t = entry->GetTime();
    std::vector<int> uids;
    std::vector<double> times;
    for (const ReplayIndex *snapshot : recording->GetSnapshots()) {
        uids.push_back(snapshot->GetUID());
        times.push_back(snapshot->GetTime());
    }
    try {
        // A recording's name and description are kept on its first snapshot, which is where Save
        // writes them. That snapshot is about to go, so both texts move to the snapshot at the
        // cut, which becomes the new first one.
        castrel::Handle first = GetSnapshotHandle(uids.front());
        utf::string name = ReadText(first.Get(), QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME);
        utf::string description = ReadText(first.Get(), QUIB_PROPERTY_SNAPSHOT_DESCRIPTION);
        castrel::Handle target = GetSnapshotHandle(uid);
        // The blocking form is used here, unlike in Save: the texts must be in place before the
        // first removal. If it fails, the cut ends with no snapshot deleted.
        QuibError err = QuibSnapshot_InternalOnlyChangeProperties(
            target.Get(), name.c_str(), description.c_str(), TRUE, 0, -1, nullptr);
        if (err != QUIB_OK) {
            throw castrel::Error(err);
        }
    } catch (const castrel::Error &e) {
        LogThrown(where, e);
        CallAbort(abort, false, e);
        return;
    }
    SlotChain &chain = StartChain(mDeleteChain);
    // Relies on the list being in time order, as it stops at the first entry not earlier than the
    // cut. With times 0, 10, 20, 30 and the cut at 20, the entries at 0 and 10 go.
    for (size_t i = 0; i < uids.size() && times[i] < t; i++) {
        // Binding argument 0 fixes the uid and leaves abort and done open, which the chain fills
        // in for each step.
        chain.Append(sigc::bind<0>(sigc::mem_fun(*this, &ReplayMgr::DeleteSnapshotImpl), uids[i]));
    }
    AppendTreeRefresh(chain);
    RunChain(mDeleteChain, abort, done);
}

void ReplayMgr::AppendTreeRefresh(SlotChain &chain)
{
    // Without a tree no step is added, and the chain ends with its last removal.
    if (SnapshotTree *tree = mVM->GetSnapshotTree()) {
        // The chain's steps return nothing, so the refresh's return value is hidden to make it
        // fit.
        chain.Append(sigc::hide_return(sigc::mem_fun(*tree, &SnapshotTree::RefreshSnapshotState)));
    }
}

void ReplayMgr::DeleteAfterSnapshot(int uid, bool confirm, const AbortSlot &abort,
                                    const DoneSlot &done)
{
    const char *where = "ReplayMgr::DeleteAfterSnapshot";
    ReplayIndex *entry = EditEntryOrAbort(where, uid, abort);
    if (entry == nullptr) {
        return;
    }
    Recording *recording = FindRecording(mActiveRecording);
    // Tested before the question, so the user is not asked about a cut that would change nothing.
    if (recording->GetSnapshots().front()->GetUID() == uid) {
        // Cutting after the start would leave no recording: nothing is removed.
        if (done) {
            done();
        }
        return;
    }
    if (confirm) {
        AskToEdit("vmui.recording.deleteAfter", kConfirmDeleteAfter, entry->GetName(),
                  sigc::bind(sigc::mem_fun(*this, &ReplayMgr::PauseThenDeleteAfter), uid, false,
                             abort, done),
                  abort);
        return;
    }
    DoneSlot reverted =
        sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnDeleteAfterRevertDone), uid, abort, done);
    // The mirror of the test in DeleteBeforeSnapshot. With the cut at 20 s, position 30 s lies in
    // the part to be removed and is reverted first; 20 s or less goes straight on.
    if (recording->GetPosition() > entry->GetTime()) {
        RevertBeforeCut(where, uid, reverted, abort);
    } else {
        reverted();
    }
}

void ReplayMgr::OnDeleteAfterRevertDone(int uid, AbortSlot abort, DoneSlot done)
{
    mSnapshotOpPending = false;
    ReplayIndex *entry = EditEntryOrAbort("ReplayMgr::OnDeleteAfterRevertDone", uid, abort);
    if (entry == nullptr) {
        return;
    }
    Recording *recording = FindRecording(mActiveRecording);
    recording->ClearPending();
    double t = entry->GetTime();
    std::vector<ReplayIndex *> snapshots = recording->GetSnapshots();
    SlotChain &chain = StartChain(mDeleteChain);
    // Runs from the newest entry backwards and includes the one at the cut itself. With times 0,
    // 10, 20, 30 and the cut at 20, it removes 30 and then 20, leaving 0 and 10. A cut at the
    // first entry would remove them all, hence the early return in DeleteAfterSnapshot.
    for (auto it = snapshots.rbegin(); it != snapshots.rend() && !((*it)->GetTime() < t); ++it) {
        chain.Append(
            sigc::bind<0>(sigc::mem_fun(*this, &ReplayMgr::DeleteSnapshotImpl), (*it)->GetUID()));
    }
    AppendTreeRefresh(chain);
    RunChain(mDeleteChain, abort, done);
}

void ReplayMgr::DeleteSnapshotImpl(int uid, const AbortSlot &abort, const DoneSlot &done)
{
    // A running VM is paused first and the same call is repeated when the pause is done. A failed
    // pause goes to abort and nothing is removed.
    if (!mVM->GetIsPaused()) {
        mVM->SetIsPaused(
            true, abort,
            sigc::bind(sigc::mem_fun(*this, &ReplayMgr::DeleteSnapshotImpl), uid, abort, done));
        return;
    }
    try {
        castrel::Handle snapshot = GetSnapshotHandle(uid);
        // Built directly, not through NewJob, so a failure reaches abort without passing through
        // OnError. In a cut, that abort belongs to the chain.
        auto *job = new castrel::Callback();
        job->ConnectDone(done);
        job->ConnectAbort(abort);
        // A handle of 0 means that no job was made and the callback will not be called, so it is
        // deleted by hand. The throw then joins the path of a failed lookup, which logs and
        // aborts.
        if (QuibVM_RemoveSnapshot(mHandle.Get(), snapshot.Get(), 0, castrel::Callback::EventProc,
                                  job) == 0) {
            delete job;
            throw castrel::Error(QUIB_E_OUT_OF_MEMORY);
        }
    } catch (const castrel::Error &e) {
        LogThrown("ReplayMgr::DeleteSnapshotImpl", e);
        CallAbort(abort, false, e);
    }
}

void ReplayMgr::DeleteMarker(int uid, bool confirm, const AbortSlot &abort, const DoneSlot &done)
{
    ReplayIndex *entry = EditEntryOrAbort("ReplayMgr::DeleteMarker", uid, abort);
    if (entry == nullptr) {
        return;
    }
    // confirm is passed on unchanged, so the question is asked on the second pass, with the VM
    // paused. Agreement starts another pass with confirm false, which checks the entry and the
    // pause again.
    if (!mVM->GetIsPaused()) {
        mVM->SetIsPaused(
            true, abort,
            sigc::bind(sigc::mem_fun(*this, &ReplayMgr::DeleteMarker), uid, confirm, abort, done));
        return;
    }
    if (confirm) {
        AskToEdit(
            "vmui.recording.deleteMarker", kConfirmDeleteMarker, entry->GetName(),
            sigc::bind(sigc::mem_fun(*this, &ReplayMgr::DeleteMarker), uid, false, abort, done),
            abort);
        return;
    }
    // Left until the user has agreed, so that declining the question leaves the recording's
    // pending state alone.
    FindRecording(mActiveRecording)->ClearPending();
    DeleteSnapshotImpl(uid, abort, done);
}

void ReplayMgr::AddNamedSnapshot(const utf::string &name, const utf::string &description,
                                 const AbortSlot &abort, const DoneSlot &done)
{
    castrel::Handle list;
    QuibError err = QuibPropertyList_AllocPropertyList(castrel::GetHostHandle(), list.Out(),
                                                       QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS,
                                                       kHiddenClientFlag, 0);
    // A failure here is logged and does not stop the snapshot from being requested.
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::AddNamedSnapshot", err);
    }
    CreateSnapshot(name, description, kNamedSnapshotOptions, list.Get(), abort,
                   sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnNamedSnapshotCreated), done));
}

void ReplayMgr::OnNamedSnapshotCreated(DoneSlot done)
{
    SnapshotTree *tree = mVM->GetSnapshotTree();
    if (tree == nullptr) {
        if (done) {
            done();
        }
        return;
    }
    // A refresh failure is shown in a dialog, not sent to the caller's abort: the snapshot exists
    // by now, and abort would report its creation as failed.
    tree->RefreshSnapshotState(DlgMgr::MakeErrorSlot(mVM->GetDlgMgr(), "%s"), done);
}

void ReplayMgr::AddReplaySnapshot(const AbortSlot &abort, const DoneSlot &done)
{
    utf::string pattern = SnapshotName_Unescape(kReplaySnapshotNameFormat.Get());
    SnapshotTree *tree = mVM->GetSnapshotTree();
    // With a tree, the number counts from 1 to a name not yet in use; without one, the pattern is
    // simply filled with 1.
    utf::string name = tree ? tree->GetUniqueName(pattern, 1) : Format(pattern.c_str(), 1);
    AddNamedSnapshot(name, utf::string(), abort, done);
}

void ReplayMgr::AddMarker(const utf::string &name, const utf::string &description,
                          const AbortSlot &abort, const DoneSlot &done)
{
    castrel::Handle list;
    QuibError err = QuibPropertyList_AllocPropertyList(
        castrel::GetHostHandle(), list.Out(), QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, name.c_str(),
        QUIB_PROPERTY_SNAPSHOT_DESCRIPTION, description.c_str(), 0);
    if (err != QUIB_OK) {
        LogCastrelError("ReplayMgr::AddMarker", err);
    }
    auto *job = new castrel::Callback();
    job->ConnectDone(done);
    job->ConnectAbort(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnAddMarkerError), abort));
    // As with a removal, a 0 handle means that the callback will not report, so it is deleted and
    // the error handler is called directly.
    if (QuibVM_AddTimeMarker(mHandle.Get(), kUserMarkerOptions, kUserMarkerValue, list.Get(),
                             castrel::Callback::EventProc, job) == 0) {
        delete job;
        OnAddMarkerError(false, castrel::Error(QUIB_E_OUT_OF_MEMORY), abort);
    }
}

// The cancelled argument is dropped: abort is told false in every case, so a marker that was not
// added is reported as a failure.
void ReplayMgr::OnAddMarkerError(bool, const Error &error, AbortSlot abort)
{
    // The conversion gives a plain error an automation code too, which the log line below needs.
    castrel::Error quibError = AsCastrelError(error);
    Log("QuibVM_AddTimeMarker failed --- %s --- %s\n", Quib_GetErrorName(quibError.GetCode()),
        quibError.what());
    CallAbort(abort, false, quibError);
}

void ReplayMgr::Save(const utf::string &recording, const utf::string &name,
                     const utf::string &description, const AbortSlot &abort, const DoneSlot &done)
{
    // Replaces a Save that is still waiting; otherwise the next rebuild would run both.
    mSaveConn.disconnect();
    // Connected before the refresh is started, since a rebuild that came first would be missed.
    mSaveConn =
        recordingsRebuilt.connect(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnSaveRefreshDone),
                                             recording, name, description, abort, done));
    RefreshTreeOrAbort(abort);
}

// A refresh that cannot start never rebuilds: the waiting operation hears the failure.
void ReplayMgr::RefreshTreeOrAbort(const AbortSlot &abort)
{
    SnapshotTree *tree = mVM->GetSnapshotTree();
    if (tree == nullptr) {
        // This function does not know which operation called it, so it drops both waiting
        // connections. A later rebuild then cannot run an operation whose caller has been told
        // that it failed.
        mSaveConn.disconnect();
        mDeleteRecordingConn.disconnect();
        CallAbort(abort, false, Error("The virtual machine has no snapshot tree."));
        return;
    }
    // The done slot is empty because the operation goes on from recordingsRebuilt, not from the
    // end of the refresh.
    tree->RefreshSnapshotState(abort, DoneSlot());
}

void ReplayMgr::OnSaveRefreshDone(utf::string recordingName, utf::string name,
                                  utf::string description, AbortSlot abort, DoneSlot done)
{
    // Disconnected before anything else: OnSaveDone refreshes the tree again, and the rebuild
    // after that would otherwise start another save.
    mSaveConn.disconnect();
    Recording *recording = FindRecording(recordingName);
    // The refresh may have shown that the recording is gone. Its first snapshot is needed below,
    // so an empty recording is treated the same way.
    if (recording == nullptr || recording->GetSnapshots().empty()) {
        CallAbort(abort, false, Error(GetLocalString(kRecordingNotFound)));
        return;
    }
    try {
        castrel::Handle first = GetSnapshotHandle(recording->GetSnapshots().front()->GetUID());
        castrel::Callback *job =
            NewJob(sigc::bind(sigc::mem_fun(*this, &ReplayMgr::OnSaveDone), abort, done), abort);
        Started(QuibSnapshot_InternalOnlyChangePropertiesAsync(
                    first.Get(), name.c_str(), description.c_str(), TRUE, 0, -1, nullptr,
                    castrel::Callback::EventProc, job),
                job, abort);
    } catch (const castrel::Error &e) {
        LogThrown("ReplayMgr::OnSaveRefreshDone", e);
        CallAbort(abort, false, e);
    }
}

void ReplayMgr::OnSaveDone(AbortSlot abort, DoneSlot done)
{
    if (SnapshotTree *tree = mVM->GetSnapshotTree()) {
        // The new name is only in the VM's snapshot so far; the refresh brings it into the tree,
        // and done waits for that.
        tree->RefreshSnapshotState(abort, done);
    } else if (done) {
        done();
    }
}

void ReplayMgr::DeleteRecording(const utf::string &recording, const AbortSlot &abort,
                                const DoneSlot &done)
{
    mDeleteRecordingConn.disconnect();
    mDeleteRecordingConn = recordingsRebuilt.connect(sigc::bind(
        sigc::mem_fun(*this, &ReplayMgr::OnDeleteRecordingRebuilt), recording, abort, done));
    RefreshTreeOrAbort(abort);
}

void ReplayMgr::OnDeleteRecordingRebuilt(utf::string recordingName, AbortSlot abort, DoneSlot done)
{
    mDeleteRecordingConn.disconnect();
    Recording *recording = FindRecording(recordingName);
    SnapshotTree *tree = mVM->GetSnapshotTree();
    // A recording that no longer exists is what the caller wanted, so this ends in done, where
    // Save reports an error for the same case.
    if (recording == nullptr || tree == nullptr) {
        if (done) {
            done();
        }
        return;
    }
    // The uids are gathered before the deletion begins, so the tree gets a list that does not
    // depend on the Recording object.
    std::list<int> uids;
    for (const ReplayIndex *snapshot : recording->GetSnapshots()) {
        uids.push_back(snapshot->GetUID());
    }
    tree->DeleteSnapshots(uids, false, false, nullptr, abort, done);
}

}  // namespace cui
