// The VM's clone checks, its clone operation and its deletion from disk.
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiStreamMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMKoru.h"
#include "cuiVMPower.h"
#include "cuiVMSnapshot.h"
#include "cuiVMStatus.h"
#include "cuiWeakPtr.h"
#include "log.h"

namespace cui {

namespace {

// Each value up to 12 is the position of its text in kRefusalTexts, so neither list can be
// reordered alone: REFUSAL_CLONE_POWER, 8, picks the "clonePower" text. The texts at 3, 4, 10 and
// 13 have no name here. The table ends at 13, so code 15 gets the unknown-error text from
// GetSnapshotErrorText.
enum Refusal {
    REFUSAL_NONE = 0,
    REFUSAL_SNAPSHOT_NOT_FOUND = 1,
    REFUSAL_SNAPSHOT_RAW_DISK = 2,
    REFUSAL_CLONE_RAW_DISK = 5,
    REFUSAL_CLONE_LEGACY = 6,
    REFUSAL_CLONE_INDEPENDENT_DISK = 7,
    REFUSAL_CLONE_POWER = 8,
    REFUSAL_CLONE_RECORDING = 9,
    REFUSAL_CLONE_READ_ONLY = 11,
    REFUSAL_CLONE_STREAMING = 12,
    // A linked clone of the current state whose snapshot cannot be taken; no text of its own.
    REFUSAL_CLONE_NO_SNAPSHOT = 15,
};

// Indexed by refusal code.
const char *const kRefusalTexts[] = {
    "",
    "@&!*@*@(msg.cui.VM.error.snapshotNotFound)Snapshot not found. The selected snapshot may "
    "have been deleted by another user.",
    "@&!*@*@(msg.cui.VM.error.snapshotRawDisk)Snapshots cannot be used with virtual machines "
    "that have raw disks.",
    "@&!*@*@(msg.cui.VM.error.snapshotIndepPower)Snapshots cannot be taken of virtual machines "
    "with independent disks while they are running or suspended.",
    "@&!*@*@(msg.cui.VM.error.snapshotReadOnly)Snapshots cannot be taken of virtual machines "
    "that are read-only.",
    "@&!*@*@(msg.cui.VM.error.cloneRawDisk)You cannot make a clone of a virtual machine with a "
    "physical disk.",
    "@&!*@*@(msg.cui.VM.error.cloneLegacy)You cannot make a clone of a Trestle 4.x virtual "
    "machine.",
    "@&!*@*@(msg.cui.VM.error.cloneIndepDisk)You cannot make a linked clone of a virtual "
    "machine or snapshot with an independent disk.",
    "@&!*@*@(msg.cui.VM.error.clonePower)You cannot make a clone of a virtual machine or "
    "snapshot that is powered-on or suspended.",
    "@&!*@*@(msg.cui.VM.error.cloneRecording)You cannot make a clone of a recording.",
    "@&!*@*@(msg.cui.VM.error.cloneTemplateYAH)This virtual machine is a template. It can be "
    "cloned only from an existing snapshot.",
    "@&!*@*@(msg.cui.VM.error.cloneTemplateReadOnly)This virtual machine is read-only. You must "
    "set it as a template to create clones from it.",
    "@&!*@*@(msg.cui.VM.error.cloneStreamingVM)This virtual machine is being streamed. You must "
    "wait until it is fully downloaded before you can clone it.",
    "@&!*@*@(msg.cui.VM.error.snapshotLegacy)Snapshots cannot be taken of Trestle 4.x or older "
    "virtual machines.",
};
const char kUnknownRefusal[] = "@&!*@*@(msg.cui.VM.error.unknown)Unknown error.";

const char kCloneMissingFilePrompt[] =
    "@&!*@*@(msg.cui.VM.missingFile.clonePrompt)This file is required to clone this virtual "
    "machine.  If this file was moved, please provide its new location.";
const char kSourceVMClosed[] =
    "@&!*@*@(msg.cui.vmAceDUDO.noOriginalVM)The virtual machine closed before the cloning "
    "process could be completed.";

// The refusal for a clone of a snapshot that exists.
int SnapshotCloneRefusal(const Snapshot &snapshot, bool full)
{
    // Tested first, so a replay snapshot is refused as a recording whatever its power state.
    if (snapshot.IsReplay()) {
        return REFUSAL_CLONE_RECORDING;
    }
    if (snapshot.GetPowerState() != VMSnapshot::POWER_OFF) {
        return REFUSAL_CLONE_POWER;
    }
    // Independent disks stop only a linked clone; a full clone of the same snapshot goes through.
    if (!full && snapshot.HasIndependentDisks()) {
        return REFUSAL_CLONE_INDEPENDENT_DISK;
    }
    return REFUSAL_NONE;
}

// The step after the clone: a managed-VM template's clone takes the template's settings.
DoneSlot MakeCloneFinish(VM *vm, const utf::string &cfgPath, const AbortSlot &abort,
                         const DoneSlot &done)
{
    // Needs a VM with a status aspect: the pointer is used untested, and Clone refuses a VM
    // without one before it calls this.
    VMStatus *status = vm->GetStatus();
    if (!status->IsManagedVMTemplate()) {
        return done;
    }
    // The weak pointer lets the VM close while the clone runs. If it has closed, or has no VMKoru,
    // the caller gets abort instead of done, even though the clone step itself has finished.
    return [source = WeakPtr<VM>(vm), cfgPath, abort, done] {
        VMKoru *koru = source ? source->GetKoru() : nullptr;
        if (koru == nullptr) {
            CallAbort(abort, false, Error(GetLocalString(kSourceVMClosed)));
            return;
        }
        // Both slots are handed on, so the caller's done waits for the settings and is not run
        // here.
        koru->CloneKORUSettings(source, cfgPath, abort, done);
    };
}

}  // namespace

utf::string VM::GetSnapshotErrorText(int code)
{
    const int count = int(sizeof kRefusalTexts / sizeof kRefusalTexts[0]);
    return GetLocalString(code >= 0 && code < count ? kRefusalTexts[code] : kUnknownRefusal);
}

bool VM::SupportsSnapshotTree()
{
    return mSnapshotTree != nullptr && mSnapshotTree->CanDoMulti();
}

// The code is written for a permitted clone too, as REFUSAL_NONE; reason may be null.
bool VM::CanClone(int uid, bool full, int *reason)
{
    int code = CloneRefusal(uid, full);
    if (reason != nullptr) {
        *reason = code;
    }
    return code == REFUSAL_NONE;
}

// The order of the tests decides which refusal is reported. A read-only VM that is no template and
// is also powered on gets REFUSAL_CLONE_READ_ONLY, not REFUSAL_CLONE_POWER.
int VM::CloneRefusal(int uid, bool full)
{
    // Also guarantees that mSnapshotTree is not null for the lookup by uid below.
    if (!SupportsSnapshotTree()) {
        return REFUSAL_CLONE_LEGACY;
    }
    // A VM without a status aspect has no configuration to refuse on.
    VMStatus *status = GetStatus();
    if (status != nullptr && status->IsReadOnlyCfg() && !status->IsTemplateVM()) {
        return REFUSAL_CLONE_READ_ONLY;
    }
    // A VM that is off but busy is refused with the same code as one that is running.
    if (PowerState() != VMPower::STATE_OFF || GetBusy(BUSY_DUDO, false)) {
        return REFUSAL_CLONE_POWER;
    }
    if (status != nullptr && GetStreamMgr()->IsStreaming()) {
        return REFUSAL_CLONE_STREAMING;
    }
    // A uid of 0 means the current state of the VM; other values name a snapshot, which may have
    // been deleted meanwhile.
    if (uid != 0) {
        Snapshot *snapshot = mSnapshotTree->GetSnapshot(uid);
        return snapshot != nullptr ? SnapshotCloneRefusal(*snapshot, full)
                                   : REFUSAL_SNAPSHOT_NOT_FOUND;
    }
    return CurrentStateCloneRefusal(full);
}

int VM::CurrentStateCloneRefusal(bool full)
{
    VMStatus *status = GetStatus();
    int snapshotRefusal = REFUSAL_NONE;
    // A full clone needs no snapshot, so CanTakeSnapshot is not even asked for it. For a linked
    // clone it must succeed first, and its code is kept for the end of the method.
    if (full || CanTakeSnapshot(&snapshotRefusal)) {
        if (status != nullptr && status->HasRawDisks()) {
            return REFUSAL_CLONE_RAW_DISK;
        }
        if (!full && status != nullptr && status->HasIndependentDisks()) {
            return REFUSAL_CLONE_INDEPENDENT_DISK;
        }
        return REFUSAL_NONE;
    }
    // Translates the snapshot refusal into a clone refusal: raw disks, 2, become 5, and every
    // other code becomes 15.
    return snapshotRefusal == REFUSAL_SNAPSHOT_RAW_DISK ? REFUSAL_CLONE_RAW_DISK
                                                        : REFUSAL_CLONE_NO_SNAPSHOT;
}

void VM::Clone(int uid, bool full, const utf::string &name, const utf::string &cfgPath,
               const AbortSlot &abort, const DoneSlot &done, const DoneSlot &prepared)
{
    VMStatus *status = GetStatus();
    // Only a missing status or snapshot tree is refused here; the other refusals come from
    // CanClone, which this method does not call.
    if (status == nullptr || mSnapshotTree == nullptr) {
        CallAbort(abort, false, Error(GetSnapshotErrorText(REFUSAL_CLONE_LEGACY)));
        return;
    }
    // Built before the missing-file check, so whether the template's settings are copied depends
    // on the VM's status at this moment, not at the end of the clone.
    DoneSlot finish = MakeCloneFinish(this, cfgPath, abort, done);
    // The VM may close while the missing-file question is up: its tree goes with it.
    DoneSlot step = [vm = WeakPtr<VM>(this), uid, full, name, cfgPath, abort, finish, prepared] {
        if (!vm || vm->GetSnapshotTree() == nullptr) {
            CallAbort(abort, false, Error(GetLocalString(kSourceVMClosed)));
            return;
        }
        vm->GetSnapshotTree()->Clone(uid, full, name, cfgPath, abort, finish, prepared);
    };
    // The clone itself is in step, which is handed to the check together with abort; nothing is
    // cloned directly from this method.
    status->CheckMissingFiles(GetLocalString(kCloneMissingFilePrompt), false, abort, step);
}

void VM::DeleteFromDisk(const AbortSlot &abort)
{
    Host *host = GetHost();
    HostFS *fs = host != nullptr ? host->GetHostFS() : nullptr;
    if (fs == nullptr) {
        CallAbort(abort, false, Error("The virtual machine's host cannot delete its files."));
        return;
    }
    // The empty done slot means that this call passes on no news of success; the caller supplies
    // only abort.
    fs->DeleteVM(GetCfgPath(), GetDlgMgr(), false, abort, DoneSlot());
}

}  // namespace cui
