// Taking, restoring and deleting snapshots, consolidation, screenshots, the back-end state
// refresh and the MRU list. Every operation ends in exactly one of its abort and done slots.
#include <algorithm>
#include <set>

#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "log.h"
#include "preference.h"

namespace cui {

namespace {

// Chosen by TakeRefusalText when CanTakeSnapshot sets its reason to 2; the next text belongs to
// reason 3.
const char kRawDiskErr[] =
    "@&!*@*@(msg.cui.SnapshotTree.Take.RawDiskErr)Snapshots cannot be "
    "taken for virtual machines with physical disks.";
const char kIndepPowerErr[] =
    "@&!*@*@(msg.cui.SnapshotTree.Take.IndepPowerErr)Snapshots cannot be taken for powered-on "
    "or suspended virtual machines that have independent disks.";
const char kUnknownErr[] = "@&!*@*@(msg.cui.SnapshotTree.Take.UnknownErr)Unknown error";
const char kInvalidName[] = "@&!*@*@(msg.cui.SnapshotTree.Take.InvalidName)Invalid snapshot name.";
const char kRevertQuestion[] =
    "@&!*@*@(msg.snapshotRevert)By restoring this snapshot, the current state will be "
    "lost.\nDo you want to restore \"%s\"?";
const char kDeleteOne[] =
    "@&!*@*@(msg.cui.SnapshotTree.Delete)Are you sure you want to delete snapshot \"%s\"?";
const char kDeleteOneWithClones[] =
    "@&!*@*@(msg.cui.SnapshotTree.DeleteLockedSnapshot)You have selected a snapshot that has "
    "linked virtual machines dependent upon it. Deleting this snapshot will destroy the linked "
    "virtual machines and you will no longer be able to use them.\n\nVirtual machines linked "
    "to this snapshot:\n%s\nAre you sure you want to delete this snapshot?";
const char kDeleteSeveral[] =
    "@&!*@*@(msg.cui.SnapshotTree.DeleteMultiple)Are you sure you "
    "want to delete these %u snapshots?";
// The clone list comes before the count here, so DeleteSnapshots passes its arguments in that
// order; the other text with a clone list takes no count.
const char kDeleteSeveralWithClones[] =
    "@&!*@*@(msg.cui.SnapshotTree.DeleteMultipleWithClones)You have selected a set of "
    "snapshots that has linked virtual machines dependent upon it. Deleting these snapshots "
    "will destroy the linked virtual machines and you will no longer be able to use "
    "them.\n\nVirtual machines linked to these snapshots:\n%s\nAre you sure you want to "
    "delete these %u snapshots?";
const char kConsolidateDone[] =
    "@&!*@*@(msg.cui.SnapshotTree.Consolidate.Done)Snapshot consolidation complete.";
const char kDeleteHint[] = "vmui.deleteSnapshot";

// Wording for the log line in Take, not shown to the user and so not localized.
const char *PowerStateName(int state)
{
    switch (state) {
        case VMPower::STATE_OFF:
            return "powered-off";
        case VMPower::STATE_SUSPENDED:
            return "suspended";
        case VMPower::STATE_ON:
            return "powered-on";
        default:
            return "power-state-unknown";
    }
}

// Maps the reason set by CanTakeSnapshot to a message. Other values, including the 0 that
// PrepareToTake starts with, give "Unknown error".
const char *TakeRefusalText(int reason)
{
    switch (reason) {
        case 2:
            return kRawDiskErr;
        case 3:
            return kIndepPowerErr;
        default:
            return kUnknownErr;
    }
}

// Lets callers leave out the done slot: an empty one is skipped.
void CallDone(const DoneSlot &done)
{
    if (done) {
        done();
    }
}

}  // namespace

// Wraps a caller's abort slot so that the failure is logged under the operation's name. The text
// is formatted twice: with the label "Take", Format turns %s into Take and %%s into %s, giving
// "SnapshotTree: Take failed: %s\n", and the logging slot fills in the rest. A label must
// therefore contain no percent sign.
AbortSlot SnapshotTree::MakeOpAbortSlot(const utf::string &label, const AbortSlot &abort)
{
    utf::string format = Format("SnapshotTree: %s failed: %%s\n", label.c_str());
    return MakeLoggingAbortSlot(format.c_str(), abort);
}

// First half of taking a snapshot: checks that the VM allows one, then has the back end begin. The
// done slot is where the caller goes on to Take, as Clone does; on a refusal it does not run.
void SnapshotTree::PrepareToTake(const AbortSlot &abort, const DoneSlot &done)
{
    AbortSlot stunAbort = MakeOpAbortSlot("Stun", abort);
    int reason = 0;
    if (!mVM->CanTakeSnapshot(&reason)) {
        CallAbort(stunAbort, false, Error(GetLocalString(TakeRefusalText(reason))));
        return;
    }
    try {
        mBackEnd->BeginCreateSnapshot(stunAbort, done);
    } catch (const Error &e) {
        CallAbort(stunAbort, false, e);
    }
}

// Second half, after PrepareToTake. On success the uid passes through OnTakeDone, which updates
// the MRU list before the caller's slot runs.
void SnapshotTree::Take(const utf::string &name, const utf::string &description,
                        bool saveDeviceState, const AbortSlot &abort, const UIDSlot &done,
                        const ProgressSlot &progress)
{
    AbortSlot takeAbort = MakeOpAbortSlot("Take", abort);
    VMPower *power = mVM->GetPower();
    Log("SnapshotTree: Taking %s snapshot\n",
        PowerStateName(power != nullptr ? power->GetState() : 0));
    try {
        // Checked inside the try block, so that a blank name also goes through CancelTake and does
        // not leave the begun snapshot open.
        if (name.trim().empty()) {
            throw Error(GetLocalString(kInvalidName));
        }
        UIDSlot takeDone = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnTakeDone), done);
        mBackEnd->CreateSnapshot(name, description, saveDeviceState, takeAbort, takeDone, progress);
    } catch (const Error &e) {
        // Copied because the cancel may finish after this handler has ended, when e no longer
        // exists. The first error is reported once the cancel succeeds; if the cancel itself
        // fails, its own error reaches takeAbort instead, so the caller gets one abort either way.
        Error failure(e);
        CancelTake(takeAbort, [takeAbort, failure] { CallAbort(takeAbort, false, failure); });
    }
}

void SnapshotTree::CancelTake(const AbortSlot &abort, const DoneSlot &done)
{
    try {
        mBackEnd->CancelCreateSnapshot(abort, done);
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

void SnapshotTree::OnTakeDone(int uid, const UIDSlot &done)
{
    Log("SnapshotTree: Created snapshot %d\n", uid);
    PushMRU(uid, [done, uid] {
        if (done) {
            done(uid);
        }
    });
}

// Puts uid at the front of the MRU list, then runs next. With uid 7 and a list of 3, 7, 5 the new
// list is 7, 3, 5: the old entry is left out, so no uid appears twice.
void SnapshotTree::PushMRU(int uid, const DoneSlot &next)
{
    std::vector<int> items{uid};
    for (int item : GetMRUItems()) {
        if (item != uid) {
            items.push_back(item);
        }
    }
    // The list is a convenience, so failing to store it must not fail the take, fork or restore
    // that led here: the abort slot is logged and then runs next as well.
    AbortSlot ignore =
        MakeOpAbortSlot("Snapshot MRU", [next](bool, const Error &) { CallDone(next); });
    try {
        // The items are not cut here; the limit goes along with them.
        mBackEnd->SetMRU(items, static_cast<unsigned>(GetMaxMRUItems()), ignore, next);
    } catch (const Error &e) {
        CallAbort(ignore, false, e);
    }
}

// Asks first if there is a question to ask, then runs DoRestore. An empty messageText, or the
// preference turned off, skips the question; the preference defaults to asking.
void SnapshotTree::Restore(int uid, const utf::string &messageText, bool suppressPowerOn,
                           DlgMgr *dlgMgr, const AbortSlot &abort, const UIDSlot &done,
                           const ProgressSlot &progress)
{
    if (dlgMgr == nullptr) {
        dlgMgr = GetDlgMgr();
    }
    // Bound once and used on both paths, so restoring with or without the question does the same
    // work.
    DoneSlot worker = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DoRestore), uid,
                                 suppressPowerOn, abort, done, progress);
    if (messageText.empty() || !Preference_GetBool(TRUE, "warning.restoreSnapshot")) {
        worker();
        return;
    }
    // Paired with EndCuiBusy on the dialog's destroyed signal, not on an answer, so the VM stops
    // being busy whichever way the dialog ends.
    mVM->BeginCuiBusy();
    auto *confirm = new Confirm("", dlgMgr, messageText, Confirm::yesNoButtons, 1, 1);
    confirm->accepted.connect(worker);
    confirm->declined.connect(MakeCancelSlot(abort));
    confirm->destroyed.connect(sigc::mem_fun(*mVM, &VM::EndCuiBusy));
    confirm->Show();
}

// Builds the question from the snapshot's display name and hands over to Restore. With confirm
// false the message stays empty, which Restore takes as a request not to ask, and the uid is not
// looked up here.
void SnapshotTree::ConfirmAndRestore(int uid, bool suppressPowerOn, bool confirm, DlgMgr *dlgMgr,
                                     const AbortSlot &abort, const UIDSlot &done,
                                     const ProgressSlot &progress)
{
    utf::string message;
    if (confirm) {
        Snapshot *snapshot = GetSnapshot(uid);
        if (snapshot == nullptr) {
            // Nothing to name in the question, and nothing the user agreed to restore.
            ReportCancelled(abort);
            return;
        }
        message =
            Format(GetLocalString(kRevertQuestion).c_str(), snapshot->GetDisplayName().c_str());
    }
    Restore(uid, message, suppressPowerOn, dlgMgr, abort, done, progress);
}

void SnapshotTree::DoRestore(int uid, bool suppressPowerOn, const AbortSlot &abort,
                             const UIDSlot &done, const ProgressSlot &progress)
{
    // A paused VM is resumed first, and this method then runs again from the top with the same
    // arguments. If resuming fails, the caller's abort slot gets the result and nothing is
    // restored.
    if (mVM->GetIsPaused()) {
        mVM->SetIsPaused(false, abort,
                         sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DoRestore), uid,
                                    suppressPowerOn, abort, done, progress));
        return;
    }
    Log("SnapshotTree: Restoring snapshot %d\n", uid);
    AbortSlot restoreAbort = MakeOpAbortSlot("Restore", abort);
    UIDSlot restoreDone = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnRestoreDone), uid,
                                     suppressPowerOn, restoreAbort, done);
    try {
        // The power-on, when wanted, follows the MRU update and network resync here.
        mBackEnd->RevertToSnapshot(uid, true, restoreAbort, restoreDone, progress);
    } catch (const Error &e) {
        CallAbort(restoreAbort, false, e);
    }
}

// Runs after the revert and chains the rest: MRU update, device resync, then a power-on if one is
// wanted. The slots are built from last to first, since each step captures the one that follows
// it.
void SnapshotTree::OnRestoreDone(int powerState, int uid, bool suppressPowerOn,
                                 const AbortSlot &abort, const UIDSlot &done)
{
    // The caller's slot has the uid slot type, but what it receives here is the power state.
    DoneSlot finish = [done, powerState] {
        if (done) {
            done(powerState);
        }
    };
    // Powers on when the snapshot's state is POWER_ON and the caller did not suppress it. The
    // report then waits for the power-on, and a power-on failure ends in abort instead.
    if (!suppressPowerOn && powerState == VMSnapshot::POWER_ON) {
        DoneSlot report = finish;
        // Copied into a local so that the lambda holds the VM pointer and not this.
        VM *vm = mVM;
        finish = [vm, abort, report] { vm->PowerOp(VMPower::OP_POWER_ON, 2, abort, report); };
    }
    VM *vm = mVM;
    DoneSlot resync = [vm, finish] {
        VMStatus *status = vm->GetStatus();
        if (status == nullptr) {
            finish();
            return;
        }
        // Both slots lead to finish: the snapshot is already restored, so a failed resync does not
        // turn the operation into a failure. Without a status object the step is skipped.
        status->SetDeviceConfig([finish](bool, const Error &) { finish(); }, finish);
    };
    PushMRU(uid, resync);
}

// Gathers the nodes, removes duplicates, asks if interactive, then deletes and consolidates. Uids
// without a node are skipped; if none is left, done runs at once without a question or a
// consolidation.
void SnapshotTree::DeleteSnapshots(const std::list<int> &uids, bool deleteChildren,
                                   bool interactive, DlgMgr *dlgMgr, const AbortSlot &abort,
                                   const DoneSlot &done)
{
    if (dlgMgr == nullptr) {
        dlgMgr = GetDlgMgr();
    }
    std::vector<const Snapshot *> nodes;
    for (int uid : uids) {
        Snapshot *snapshot = GetSnapshot(uid);
        if (snapshot == nullptr) {
            continue;
        }
        nodes.push_back(snapshot);
        if (deleteChildren) {
            Snapshot::Children below = snapshot->GetDescendants();
            nodes.insert(nodes.end(), below.begin(), below.end());
        }
    }
    if (nodes.empty()) {
        CallDone(done);
        return;
    }
    // A node can come up twice, as a chosen one and as a descendant. If 3 lies below 2, uids {2,
    // 3} with deleteChildren collect 2, 3, 3 and leave 2, 3. The set finds repeats while the
    // vector keeps the order.
    std::set<const Snapshot *> seen;
    std::vector<const Snapshot *> unique;
    for (const Snapshot *node : nodes) {
        // Autosave snapshots the tree is not showing are left out, even when their uid was passed
        // directly.
        bool hiddenAutosave = !GetShowAutosave() && node->IsAutosave();
        if (seen.insert(node).second && !hiddenAutosave) {
            unique.push_back(node);
        }
    }
    std::list<int> chosen;
    for (const Snapshot *node : unique) {
        chosen.push_back(node->GetUID());
    }
    // Consolidation is the done slot of the deletion, so it starts after the back end has removed
    // the snapshots, and the caller's done runs after it. The final true is silent, which
    // suppresses the completion notice.
    DoneSlot consolidate =
        sigc::bind(sigc::mem_fun(*this, &SnapshotTree::Consolidate), interactive, abort, done,
                   static_cast<progress::ProgressListener::Ref *>(nullptr), true);
    DoneSlot worker = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::DoDeleteSnapshots), chosen,
                                 abort, consolidate);
    if (!interactive) {
        worker();
        return;
    }
    // The question counts what the user can see, while chosen may also hold nodes that are not
    // visible. Clones are collected from both, so a linked VM below a hidden node still shows up
    // in the warning.
    unsigned visible = 0;
    const Snapshot *firstVisible = nullptr;
    utf::string clones;
    for (const Snapshot *node : unique) {
        if (node->IsVisible()) {
            visible++;
            firstVisible = firstVisible != nullptr ? firstVisible : node;
        }
        if (node->HasClones()) {
            clones += node->GetCloneListText();
        }
    }
    // With nothing visible there is nothing to ask about: done runs and no snapshot is deleted.
    if (visible == 0) {
        CallDone(done);
        return;
    }
    utf::string text;
    utf::string hint;
    // Two choices, one or several and with or without linked clones, give four texts. The hint is
    // set just for the two without clones, so the warning about losing linked VMs goes to the
    // dialog with an empty hint.
    if (visible == 1 && clones.empty()) {
        text = Format(GetLocalString(kDeleteOne).c_str(), firstVisible->GetDisplayName().c_str());
        hint = kDeleteHint;
    } else if (visible == 1) {
        text = Format(GetLocalString(kDeleteOneWithClones).c_str(), clones.c_str());
    } else if (clones.empty()) {
        text = Format(GetLocalString(kDeleteSeveral).c_str(), visible);
        hint = kDeleteHint;
    } else {
        text = Format(GetLocalString(kDeleteSeveralWithClones).c_str(), clones.c_str(), visible);
    }
    // Escape answers the second button (No): a closed question deletes nothing.
    auto *confirm = new Confirm(hint, dlgMgr, text, Confirm::yesNoButtons, 0, 0);
    confirm->accepted.connect(worker);
    confirm->declined.connect(MakeCancelSlot(abort));
    confirm->Show();
}

void SnapshotTree::DeleteSnapshot(int uid, bool deleteChildren, bool interactive, DlgMgr *dlgMgr,
                                  const AbortSlot &abort, const DoneSlot &done)
{
    DeleteSnapshots({uid}, deleteChildren, interactive, dlgMgr, abort, done);
}

// Sends the whole list as one back-end command, so there is a single abort or done for all of it.
void SnapshotTree::DoDeleteSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                                     const DoneSlot &done)
{
    AbortSlot deleteAbort = MakeOpAbortSlot("Delete", abort);
    // The line is logged in pieces and ends at the newline below: uids 4 and 9 give "SnapshotTree:
    // Deleting snapshots 4 9".
    Log("SnapshotTree: Deleting snapshots");
    for (int uid : uids) {
        Log(" %d", uid);
    }
    Log("\n");
    try {
        mBackEnd->RemoveSnapshots(uids, deleteAbort, done);
    } catch (const Error &e) {
        CallAbort(deleteAbort, false, e);
    }
}

// Started directly or as the last step of DeleteSnapshots, which passes a null progressOut and
// silent true. The notice at the end needs interactive true and silent false.
void SnapshotTree::Consolidate(bool interactive, const AbortSlot &abort, const DoneSlot &done,
                               progress::ProgressListener::Ref *progressOut, bool silent)
{
    Log("SnapshotTree: Consolidating\n");
    AbortSlot consolidateAbort = MakeOpAbortSlot("Consolidate", abort);
    DoneSlot consolidated = sigc::bind(sigc::mem_fun(*this, &SnapshotTree::OnConsolidateDone),
                                       interactive && !silent, done);
    try {
        mBackEnd->Consolidate(consolidateAbort, consolidated, progressOut);
    } catch (const Error &e) {
        CallAbort(consolidateAbort, false, e);
    }
}

void SnapshotTree::OnConsolidateDone(bool showNotice, const DoneSlot &done)
{
    Log("SnapshotTree: Consolidation succeeded.\n");
    DlgMgr *dlgMgr = showNotice ? GetDlgMgr() : nullptr;
    DlgInfo *notice = dlgMgr != nullptr
                          ? dlgMgr->NewInfo(GetLocalString(kConsolidateDone), utf::string())
                          : nullptr;
    // No notice was wanted, or there is no dialog manager to show one: finish right away.
    // Otherwise done waits until the notice is destroyed.
    if (notice == nullptr) {
        CallDone(done);
        return;
    }
    notice->destroyed.connect(done);
}

void SnapshotTree::GetScreenshot(int uid, const AbortSlot &abort, const ScreenshotsSlot &done)
{
    AbortSlot screenshotAbort = MakeOpAbortSlot("GetScreenshot", abort);
    try {
        mBackEnd->GetScreenshot(uid, screenshotAbort, done);
    } catch (const Error &e) {
        CallAbort(screenshotAbort, false, e);
    }
}

// Joins callers that ask while a refresh is running, so one back-end command answers them all. It
// returns how many were already waiting: the first caller gets 0 and starts the command, a second
// and third get 1 and 2 and are just queued.
size_t SnapshotTree::RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &done)
{
    size_t waiting = mRefreshDones.size();
    // Both slots are stored before the command starts, since it may end at once and would
    // otherwise find the lists without this caller. They are added in pairs, empty slots included,
    // so either list's size tells whether a refresh is running.
    mRefreshAborts.push_back(abort);
    mRefreshDones.push_back(done);
    if (waiting > 0) {
        return waiting;
    }
    try {
        mBackEnd->RefreshSnapshotState(sigc::mem_fun(*this, &SnapshotTree::OnRefreshAborted),
                                       sigc::mem_fun(*this, &SnapshotTree::OnRefreshDone));
    } catch (const Error &e) {
        // A command that throws ends like one that fails later: the lists are emptied, so the next
        // request starts a new command instead of waiting for an answer that will not come.
        OnRefreshAborted(false, e);
    }
    return 0;
}

// Both lists are taken out before any slot runs: a slot that asks for a refresh again
// starts a command of its own instead of joining lists that are being walked.
void SnapshotTree::OnRefreshAborted(bool cancelled, const Error &error)
{
    std::vector<AbortSlot> aborts;
    aborts.swap(mRefreshAborts);
    // The done slots are dropped unused, as OnRefreshDone drops the abort slots, so each waiting
    // caller hears one outcome.
    mRefreshDones.clear();
    for (const AbortSlot &abort : aborts) {
        CallAbort(abort, cancelled, error);
    }
}

void SnapshotTree::OnRefreshDone()
{
    std::vector<DoneSlot> dones;
    dones.swap(mRefreshDones);
    mRefreshAborts.clear();
    for (const DoneSlot &done : dones) {
        CallDone(done);
    }
}

}  // namespace cui
