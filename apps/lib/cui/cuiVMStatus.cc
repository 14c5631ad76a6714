#include "cuiVMStatus.h"

#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiScheduler.h"
#include "cuiVM.h"

namespace cui {

namespace {

const unsigned int kGuestOSPresumedFoundMs = 150000;

}  // namespace

VMStatus::~VMStatus()
{
    mGuestOSInstalledTimer.disconnect();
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

}  // namespace cui
