// The encryption of a VM of the local host services.
#pragma once

#include "cuiVMCrypto.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "utfString.h"
#include "vm_basic_types.h"

struct KeySafeUserRing;

namespace cui {

// Whether freeBytes hold the rewrite of bytes: encrypting asks for a quarter more. When they
// don't, reason names the whole amount needed (not the shortfall).
bool HasRoomForReencrypt(uint64 bytes, bool encrypting, uint64 freeBytes, utf::string &reason);

class VMCryptoDUDO : public VMCrypto {
public:
    VMCryptoDUDO(VM *vm, const utf::string &vmPath);
    ~VMCryptoDUDO() override;

    // The text of "keyLocatorCache/" under the VM's path.
    utf::string GetKeyLocatorCache() override;
    void Encrypt(const utf::string &password, DlgMgr *dlgMgr, const AbortSlot &abort,
                 const DoneSlot &done) override;
    void Decrypt(const utf::string &password, DlgMgr *dlgMgr, const AbortSlot &abort,
                 const DoneSlot &done) override;
    void ChangePassword(const utf::string &oldPassword, const utf::string &newPassword,
                        const AbortSlot &abort, const DoneSlot &done) override;

private:
    // A ring holding password with the configuration's cipher, else the preferred one; null
    // on failure (logged). The caller destroys it.
    KeySafeUserRing *CreateUserRing(const utf::string &password);
    // Leaves reason untouched when the estimate fails.
    bool HasEnoughDiskSpaceForReencrypt(bool encrypting, KeySafeUserRing *ring,
                                        utf::string &reason);
    dudoLayout::rpc::Cmd NewCryptoCmd(const char *op);
    // Connects the completion and error signals, shows the progress and invokes.
    void StartCryptoCmd(dudoLayout::rpc::Cmd &cmd, const char *progressText, DlgMgr *dlgMgr,
                        const AbortSlot &abort, const DoneSlot &done);
    void OnCryptoCmdDone(DoneSlot done);

    dudo::Ctx mVmCtx;
    // Copied at construction, not refreshed.
    utf::string mCfgPath;
};

}  // namespace cui
