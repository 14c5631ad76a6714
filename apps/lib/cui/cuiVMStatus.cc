#include "cuiVMStatus.h"

#include "cuiDlg.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiScheduler.h"
#include "cuiSnapshot.h"
#include "cuiSnapshotTree.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"

namespace cui {

namespace {

const unsigned int kGuestOSPresumedFoundMs = 150000;

}  // namespace

VMStatus::~VMStatus()
{
    mGuestOSInstalledTimer.disconnect();
}

void VMStatus::SetDeviceConfig(const AbortSlot &, const DoneSlot &done)
{
    if (done) {
        done();
    }
}

void VMStatus::Init()
{
    mGuestOSInstalledStatus = GetGuestOSInstalledStatus();
    guestOSInstalledStatusChanged.emit();
    guestOSInstalledReported.connect(sigc::mem_fun(*this, &VMStatus::OnGuestOSInstalledReported));
}

void VMStatus::RefreshGuestOSInstalledStatus()
{
    int status = GetGuestOSInstalledStatus();
    if (status != mGuestOSInstalledStatus) {
        mGuestOSInstalledStatus = status;
        guestOSInstalledStatusChanged.emit();
    }
}

void VMStatus::UpdateGuestOSInstalledWatch(int powerState)
{
    mGuestOSInstalledTimer.disconnect();
    RefreshGuestOSInstalledStatus();
    if (powerState == 1) {
        mGuestOSInstalledTimer = ScheduleCallback(
            sigc::mem_fun(*this, &VMStatus::OnGuestOSInstalledTimeout), kGuestOSPresumedFoundMs);
    }
}

void VMStatus::OnGuestOSInstalledReported()
{
    RefreshGuestOSInstalledStatus();
    if (mGuestOSInstalledStatus == GOS_STATUS_NOT_FOUND) {
        mGuestOSInstalledTimer.disconnect();
    }
}

void VMStatus::OnGuestOSInstalledTimeout()
{
    mGuestOSInstalledStatus = GetGuestOSInstalledStatus();
    if (mGuestOSInstalledStatus == GOS_STATUS_UNKNOWN) {
        mGuestOSInstalledStatus = GOS_STATUS_PRESUMED_FOUND;
        guestOSInstalledStatusChanged.emit();
    }
}

bool VMStatus::IsEncrypted()
{
    return mVM->GetHost()->GetHostFS()->IsEncryptedConfigFile(GetCfgPath());
}

bool VMStatus::HasReplaySnapshots()
{
    SnapshotTree *tree = mVM->GetSnapshotTree();
    if (tree == nullptr) {
        return false;
    }
    for (SnapshotTree::const_iterator it = tree->begin(); it.IsValid(); ++it) {
        if ((*it)->IsReplay() || !(*it)->GetReplays().empty()) {
            return true;
        }
    }
    return false;
}

bool VM::IsConfigEncrypted()
{
    VMStatus *status = GetStatus();
    return status != nullptr && status->IsEncrypted();
}

void VMStatus::ReportUpgradeAbort(bool cancelled, const Error &error)
{
    DlgMgr *mgr = mVM->GetDlgMgr();
    if (cancelled || utf::string(error.what()).empty() || mgr == nullptr) {
        return;
    }
    mgr->NewError(
        Format(GetLocalString("@&!*@*@(msg.cui.vm.hardware.abortUpgrade)Unable to upgrade "
                              "virtual machine: %s.\n")
                   .c_str(),
               error.what()),
        utf::string());
}

void VMStatus::OnVirtualHWChanged(AbortSlot abort, DoneSlot done)
{
    VMEditable *editable = nullptr;
    try {
        editable = mVM->NewEditable();
        editable->Load();
        // The processors, memory and first display follow the new hardware version.
        editable->UpdateCPUHotPlug();
        editable->UpdateMemoryHotAdd();
        editable->UpdateAccel3D(true);
    } catch (const Error &e) {
        delete editable;
        CallAbort(abort, false, e);
        return;
    }
    editable->SaveAndDelete(abort, done);
}

}  // namespace cui
