#include "cuiVMGuestDUDO.h"

#include "dudoContext.h"
#include "dudoError.h"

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

int VMGuestDUDO::ReadState(const char *path, const std::vector<const char *> &names)
{
    try {
        const utf::string value = mCtx[mVMPath + path];
        for (size_t i = 0; i < names.size(); i++) {
            if (value == names[i]) {
                return int(i);
            }
        }
    } catch (const dudo::Error &) {
    }
    return int(names.size()) - 1;
}

bool VMGuestDUDO::ReadFlag(const char *path)
{
    try {
        return bool(mCtx[mVMPath + path]);
    } catch (const dudo::Error &) {
        return false;
    }
}

int VMGuestDUDO::GetToolsVersionStatus()
{
    return ReadState("rux/guestTools/versionStatus/",
                     {"ok", "unmanaged", "notAvailable", "noTools", "oldTools", "unknown"});
}

int VMGuestDUDO::GetToolsLastInstallStatus()
{
    return ReadState("rux/guestTools/lastInstallStatus/", {"failure", "success", "unknown"});
}

int VMGuestDUDO::GetToolsRunningStatus()
{
    return ReadState("rux/guestTools/runningStatus/",
                     {"running", "notRunning", "scriptExecuting", "unknown"});
}

bool VMGuestDUDO::IsToolsInstallInitiated()
{
    try {
        return utf::string(mCtx[mVMPath + "rux/guestTools/installState/val/"]) == "initiated";
    } catch (const dudo::Error &) {
        return false;
    }
}

bool VMGuestDUDO::IsToolsDaemonRunning()
{
    return ReadFlag("rux/guestTools/toolsAppsRunning/daemon/");
}

bool VMGuestDUDO::IsToolsUserProcRunning()
{
    return ReadFlag("rux/guestTools/toolsAppsRunning/userProc/");
}

utf::string VMGuestDUDO::GetGuestIP()
{
    try {
        return mCtx[mVMPath + "guest/guestInfo/config/ip/"];
    } catch (const dudo::Error &) {
        return utf::string();
    }
}

}  // namespace cui
