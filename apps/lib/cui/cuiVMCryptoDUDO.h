// The encryption of a VM of the local host services.
#pragma once

#include "cuiVMCrypto.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VMCryptoDUDO : public VMCrypto {
public:
    VMCryptoDUDO(VM *vm, const utf::string &vmPath);
    ~VMCryptoDUDO() override;

    // The text of "keyLocatorCache/" under the VM's path.
    utf::string GetKeyLocatorCache() override;
    void ChangePassword(const utf::string &oldPassword, const utf::string &newPassword,
                        const AbortSlot &abort, const DoneSlot &done) override;

private:
    dudo::Ctx mVmCtx;
    // Copied at construction, not refreshed.
    utf::string mCfgPath;
};

}  // namespace cui
