#include "cuiVMGuestDUDO.h"

#include "dudoContext.h"

namespace cui {

VMGuest::~VMGuest() = default;

VMGuestDUDO::VMGuestDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mCtx(vmCtx), mVMPath(vmPath)
{
    Watch("guest/caps/resolutionSet/", resolutionSetChanged);
    Watch("guest/caps/seamworkFeatures/seamwork/", seamworkCapableChanged);
    Watch("rux/guestTools/runningStatus/", toolsRunningStatusChanged);
    Watch("rux/guestTools/toolsAppsRunning/daemon/", toolsDaemonRunningChanged);
    Watch("rux/guestTools/toolsAppsRunning/userProc/", toolsUserProcRunningChanged);
    Watch("rux/guestTools/versionStatus/", toolsVersionStatusChanged);
    Watch("rux/guestTools/installState/val/", toolsInstallStateChanged);
    Watch("rux/guestTools/lastInstallStatus/", toolsLastInstallStatusChanged);
}

// Each registration is bound to its signal and goes with it.
VMGuestDUDO::~VMGuestDUDO() = default;

void VMGuestDUDO::Watch(const char *path, sigc::signal<void> &signal)
{
    mCtx[mVMPath + path].Register(signal.make_slot(), false);
}

}  // namespace cui
