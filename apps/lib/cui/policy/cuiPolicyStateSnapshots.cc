// The managed snapshots of a policy state: the user's one snapshot and the reimage snapshot,
// taken, reverted and removed under the policies; every snapshot whose uid is not recorded
// is deleted after a take or a removal.

#include <set>

#include <sigc++/adaptors/track_obj.h>

#include "cuiConfirm.h"
#include "cuiDlg.h"
#include "cuiPolicyState.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "dudoError.h"
#include "log.h"
#include "policyInit.h"

namespace cui::policy {

namespace {

const char kInvalidOperation[] =
    "@&!*@*@(msg.cui.policy.policyState.invalidOperation)This "
    "operation is not permitted.";
const char kSnapshotError[] =
    "@&!*@*@(msg.cui.policy.policyState.snapshotError)There was an "
    "internal error setting up your snapshot.";
const char kKoruSnapshot[] = "@&!*@*@(msg.cui.policy.koruSnapshot)KORU Snapshot";
const char kKoruReimageSnapshot[] =
    "@&!*@*@(msg.cui.policy.koruReimageSnapshot)KORU Reimage Snapshot";
const char kImageCustomizationPeriod[] =
    "@&!*@*@(msg.cui.policy.imageCustomizationPeriod)Image customization failed. Not taking "
    "reimage snapshot.";
const char kTakeSnapshot[] =
    "@&!*@*@(msg.cui.policy.policyState.takeSnapshot)A snapshot saves the current state of your "
    "KORU. It can be restored at a later time.\n\nA powered-off snapshot uses less disk space "
    "and works better when restored on a different computer. Selecting this option will shut "
    "down your KORU. Save all your work before doing this.";
const char kReplaceSnapshot[] =
    "@&!*@*@(msg.cui.policy.policyState.replaceSnapshot)\n\nThis "
    "will replace the previous snapshot.";
const char *const kTakeSnapButtons[] = {
    "@&!*@*@(msg.cui.policy.policyState.takeSnap.0)_Take snapshot",
    "@&!*@*@(msg.cui.policy.policyState.takeSnap.1)_Power off and take snapshot",
    "@&!*@*@(msg.cui.policy.policyState.takeSnap.2)Cancel",
};
const int kAnswerTakeNow = 0;
const int kAnswerPowerOff = 1;
const int kAnswerCancel = 2;

// Indexed by (reimage recorded) * 2 + (user recorded).
const char *const kReimageTexts[] = {
    "@&!*@*@(msg.cui.policy.policyState.takeReimage)This operation will shut down your KORU and "
    "then take a new reimage snapshot of it while it is powered off.\n\nAre you sure you want "
    "to do this?",
    "@&!*@*@(msg.cui.policy.policyState.takeReimageWithUser)This operation will shut down your "
    "KORU and then take a new reimage snapshot of it while it is powered off. Your existing "
    "snapshot will be deleted.\n\nAre you sure you want to do this?",
    "@&!*@*@(msg.cui.policy.policyState.replaceReimage)This operation will shut down your KORU "
    "and then take a new reimage snapshot of it while it is powered off. It will replace the "
    "existing reimage snapshot.\n\nAre you sure you want to do this?",
    "@&!*@*@(msg.cui.policy.policyState.replaceReimageWithUser)This operation will shut down "
    "your KORU and then take a new reimage snapshot of it while it is powered off. It will "
    "replace the existing reimage snapshot and delete your existing snapshot.\n\nAre you sure "
    "you want to do this?",
};
const char kRevertToReimage[] =
    "@&!*@*@(msg.cui.policy.policyState.revertToReimage)Reverting to the reimage snapshot will "
    "result in the permanent loss of the work done since the reimage snapshot was taken.\n\n"
    "Consult with your KORU administrator before doing this operation since it is not "
    "undoable.\n\nAre you sure you want to do this?";
const char kRestoreSnapshot[] =
    "@&!*@*@(msg.cui.policy.policyState.restoreSnapshot)Reverting to the snapshot will result "
    "in the permanent loss of the work done since the snapshot was taken.\n\nAre you sure you "
    "want to do this?";
const char kRemoveSnapshot[] =
    "@&!*@*@(msg.cui.policy.policyState.removeSnapshot)Are you sure "
    "you want to delete your snapshot?";

void Refuse(const AbortSlot &abort)
{
    CallAbort(abort, false, Error(GetLocalString(kInvalidOperation)));
}

void Cancel(const AbortSlot &abort)
{
    CallAbort(abort, true, Error(utf::string()));
}

// Asks with a plain confirmation; accepted runs proceed, declined cancels.
void AskConfirm(DlgMgr *dlgMgr, const char *text, const AbortSlot &abort,
                const sigc::slot<void> &proceed)
{
    Confirm *confirm =
        new Confirm(utf::string(), dlgMgr, GetLocalString(text), std::vector<LazyString>(), 1, 0);
    confirm->accepted.connect(proceed);
    confirm->declined.connect(sigc::bind(sigc::ptr_fun(&Cancel), abort));
    confirm->Show();
}

// A policy that cannot be read allows nothing.
bool IsSnapshotOpAllowed(PolicyState &state, bool (PolicyState::*permission)())
{
    try {
        return state.IsManaged() && ((state.*permission)() || state.IsAdminOverrideActive());
    } catch (const dudo::Error &e) {
        Log("PolicyState: snapshot policy unreadable: %s\n", e.what());
        return false;
    }
}

// Take, record the new uid, then delete what is no longer recorded. The steps end with the
// state or the tree.
void RunTakeChain(PolicyState *state, SnapshotTree *tree, int type, const utf::string &name,
                  const AbortSlot &abort, const DoneSlot &done)
{
    PolicyState::UIDSlot deleteOld =
        sigc::track_obj([state, tree, type, abort, done](
                            int uid) { state->DeleteOldSnapshots(uid, type, tree, abort, done); },
                        *state, *tree);
    PolicyState::UIDSlot record =
        sigc::track_obj([state, type, abort, deleteOld](
                            int uid) { state->RecordSnapshotUID(uid, type, abort, deleteOld); },
                        *state, *tree);
    tree->Take(name, name, true, abort, record, SnapshotTree::ProgressSlot());
}

}  // namespace

void PolicyState::TakeUserSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr,
                                   const sigc::slot<void> &powerOff, const AbortSlot &abort,
                                   const DoneSlot &done)
{
    if (tree == nullptr || !IsSnapshotOpAllowed(*this, &PolicyState::IsTakeSnapshotAllowed)) {
        Refuse(abort);
        return;
    }
    utf::string text = GetLocalString(kTakeSnapshot);
    if (GetUserSnapshotUID() != -1) {
        text += GetLocalString(kReplaceSnapshot);
    }
    std::vector<utf::string> labels;
    for (const char *label : kTakeSnapButtons) {
        labels.push_back(GetLocalString(label));
    }
    Dlg *dlg = dlgMgr != nullptr ? dlgMgr->NewQuestion(text, labels, kAnswerCancel, kAnswerCancel,
                                                       utf::string(), 0)
                                 : nullptr;
    if (dlg == nullptr) {
        Cancel(abort);
        return;
    }
    const sigc::slot<void> takeChain = sigc::track_obj(
        sigc::bind(sigc::ptr_fun(&RunTakeChain), this, tree, int(POLICY_SNAPSHOT_DROVER),
                   GetLocalString(kKoruSnapshot), abort, done),
        *this, *tree);
    dlg->response.connect(sigc::track_obj(
        [this, dlg, takeChain, powerOff, abort]() {
            auto *choice = dynamic_cast<DlgChoice *>(dlg);
            OnTakeSnapshotAnswer(choice != nullptr ? choice->GetChoice() : kAnswerCancel, takeChain,
                                 powerOff, abort);
            return int(Dlg::DESTROY);
        },
        *this, *tree));
    dlg->Show();
}

void PolicyState::OnTakeSnapshotAnswer(int answer, const sigc::slot<void> &takeChain,
                                       const sigc::slot<void> &powerOff, const AbortSlot &abort)
{
    if (answer == kAnswerTakeNow) {
        takeChain();
    } else if (answer == kAnswerPowerOff) {
        powerOff();
    } else {
        Cancel(abort);
    }
}

void PolicyState::ConfirmTakeReimageSnapshot(DlgMgr *dlgMgr, const AbortSlot &abort,
                                             const sigc::slot<void> &proceed)
{
    if (!IsSnapshotOpAllowed(*this, &PolicyState::IsTakeReimageAllowed)) {
        Refuse(abort);
        return;
    }
    const int index =
        (GetReimageSnapshotUID() != -1 ? 2 : 0) + (GetUserSnapshotUID() != -1 ? 1 : 0);
    AskConfirm(dlgMgr, kReimageTexts[index], abort, proceed);
}

void PolicyState::TakeSnapshotWhenOffline(SnapshotTree *tree, int type, const AbortSlot &abort,
                                          const DoneSlot &done)
{
    if (GetVMState() == "offline") {
        TakeSnapshotStep(nullptr, tree, type, abort, done);
        return;
    }
    auto registration = std::make_shared<dudo::Context::CallData *>(nullptr);
    *registration = mCtx["vmstate/"].Register(
        [this, registration, tree, type, abort, done]() {
            if (*registration != nullptr) {
                TakeSnapshotStep(registration.get(), tree, type, abort, done);
            }
        },
        false);
}

// registration: the pending offline wait, or null when the VM was offline at once.
void PolicyState::TakeSnapshotStep(dudo::Context::CallData **registration, SnapshotTree *tree,
                                   int type, const AbortSlot &abortSlot, const DoneSlot &doneSlot)
{
    if (GetVMState() != "offline") {
        return;
    }
    // The registration owns the closure holding the slots.
    const AbortSlot abort = abortSlot;
    const DoneSlot done = doneSlot;
    if (registration != nullptr) {
        dudo::Context::CallData *own = *registration;
        *registration = nullptr;
        mCtx["vmstate/"].Unregister(own);
    }
    if (type != POLICY_SNAPSHOT_REIMAGE) {
        RunTakeChain(this, tree, POLICY_SNAPSHOT_DROVER, GetLocalString(kKoruSnapshot), abort,
                     done);
        return;
    }
    if (IsInstanceCustomizationRequired()) {
        CallAbort(abort, true, Error(GetLocalString(kImageCustomizationPeriod)));
        return;
    }
    if (Policy_RecordSnapshotUID(mEngine, POLICY_SNAPSHOT_DROVER, -1) != 0) {
        CallAbort(abort, false, Error(GetLocalString(kSnapshotError)));
        return;
    }
    RunTakeChain(this, tree, POLICY_SNAPSHOT_REIMAGE, GetLocalString(kKoruReimageSnapshot), abort,
                 done);
}

void PolicyState::RevertToReimageSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr,
                                          const AbortSlot &abort, const DoneSlot &done)
{
    if (tree == nullptr || dlgMgr == nullptr ||
        !IsSnapshotOpAllowed(*this, &PolicyState::IsRevertToReimageAllowed)) {
        Refuse(abort);
        return;
    }
    tree->Restore(GetReimageSnapshotUID(), GetLocalString(kRevertToReimage), false, dlgMgr, abort,
                  sigc::hide(done), SnapshotTree::ProgressSlot());
}

void PolicyState::RevertToUserSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr, const AbortSlot &abort,
                                       const DoneSlot &done)
{
    if (tree == nullptr || !IsSnapshotOpAllowed(*this, &PolicyState::IsRevertSnapshotAllowed)) {
        Refuse(abort);
        return;
    }
    tree->Restore(GetUserSnapshotUID(), GetLocalString(kRestoreSnapshot), false, dlgMgr, abort,
                  sigc::hide(done), SnapshotTree::ProgressSlot());
}

void PolicyState::RemoveUserSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr, const AbortSlot &abort,
                                     const DoneSlot &done)
{
    if (tree == nullptr || !IsSnapshotOpAllowed(*this, &PolicyState::IsTakeSnapshotAllowed)) {
        Refuse(abort);
        return;
    }
    const UIDSlot deleteOld = sigc::track_obj(
        [this, tree, abort, done](int) {
            DeleteOldSnapshots(-1, POLICY_SNAPSHOT_DROVER, tree, abort, done);
        },
        *this, *tree);
    const sigc::slot<void> proceed = sigc::track_obj(
        [this, abort, deleteOld]() {
            RecordSnapshotUID(-1, POLICY_SNAPSHOT_DROVER, abort, deleteOld);
        },
        *this, *tree);
    AskConfirm(dlgMgr, kRemoveSnapshot, abort, proceed);
}

void PolicyState::DeleteOldSnapshots(int uid, int type, SnapshotTree *tree, const AbortSlot &abort,
                                     const DoneSlot &done)
{
    if (tree == nullptr || !IsSnapshotOpAllowed(*this, &PolicyState::IsManaged)) {
        Refuse(abort);
        return;
    }
    std::set<int> keep;
    const int recorded[] = {GetUserSnapshotUID(), GetReimageSnapshotUID(),
                            GetPostDiskSetupSnapshotUID()};
    for (int t = POLICY_SNAPSHOT_DROVER; t <= POLICY_SNAPSHOT_CRYPTO; t++) {
        int v = recorded[t];
        if (t == type) {
            if (v != uid) {
                Log("PolicyState::DeleteOldSnapshots: Recorded uid: %d but got back uid: %d\n.",
                    uid, v);
            }
            v = uid;
        }
        if (v != -1) {
            keep.insert(v);
        }
    }
    std::list<int> unrecorded;
    for (auto it = tree->begin(); it.IsValid(); ++it) {
        const int id = (*it)->GetUID();
        if (keep.count(id) == 0) {
            unrecorded.push_back(id);
        }
    }
    if (unrecorded.empty()) {
        done();
        return;
    }
    tree->DeleteSnapshots(unrecorded, false, false, nullptr, abort, done);
}

}  // namespace cui::policy
