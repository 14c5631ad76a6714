// The guest side of a VM of the local host services, followed through the VM's DUDO tree.
#pragma once

#include <vector>

#include "cuiVMGuest.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VMGuestDUDO : public VMGuest {
public:
    // Watches below vmPath through vmCtx; throws dudo::Error when it cannot.
    VMGuestDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath);
    ~VMGuestDUDO() override;

    int GetToolsVersionStatus() override;
    int GetToolsLastInstallStatus() override;
    int GetToolsRunningStatus() override;
    bool IsToolsInstallInitiated() override;
    bool IsToolsDaemonRunning() override;
    bool IsToolsUserProcRunning() override;
    utf::string GetGuestIP() override;

private:
    // The index of the node's text in names; the last index for any other text or a read error.
    int ReadState(const char *path, const std::vector<const char *> &names);
    bool ReadFlag(const char *path);
    void Watch(const char *path, sigc::signal<void> &signal);

    dudo::Ctx mCtx;
    utf::string mVMPath;
};

}  // namespace cui
