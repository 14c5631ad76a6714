// The guest side of a VM of the local host services, followed through the VM's DUDO tree.
#pragma once

#include "cuiVMGuest.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VMGuestDUDO : public VMGuest {
public:
    // Watches below vmPath through vmCtx; throws dudo::Error when it cannot.
    VMGuestDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath);
    ~VMGuestDUDO() override;

private:
    void Watch(const char *path, sigc::signal<void> &signal);

    dudo::Ctx mCtx;
    utf::string mVMPath;
};

}  // namespace cui
