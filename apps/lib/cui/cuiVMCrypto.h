// The encryption of a VM: whether it can be added or removed, and the encryption commands.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiListener.h"
#include "cuiProgressListener.h"
#include "utfString.h"

namespace cui {

class DlgMgr;
class VM;

class VMCrypto : public sigc::trackable {
public:
    explicit VMCrypto(VM *vm) : mVM(vm) {}
    virtual ~VMCrypto();

    // Whether encryption can be added or, for an encrypted VM, removed. A false result
    // always fills reason; a true one may fill warning. Both are cleared first.
    bool CanEncrypt(utf::string &reason, utf::string &warning);
    VM *GetVM() const { return mVM; }

    virtual utf::string GetKeyLocatorCache() = 0;
    // The key ring of an encrypted VM's automation handle as text with its passphrases; empty
    // for a VM that is not encrypted and on any failure (logged).
    virtual utf::string GetKeyRing();
    // Encrypts the VM with password; dlgMgr, when not null, shows the progress.
    virtual void Encrypt(const utf::string &password, DlgMgr *dlgMgr, const AbortSlot &abort,
                         const DoneSlot &done) = 0;
    // Removes the encryption; password must open the VM's files.
    virtual void Decrypt(const utf::string &password, DlgMgr *dlgMgr, const AbortSlot &abort,
                         const DoneSlot &done) = 0;
    // Refused while the VM is powered on or a power-on is pending.
    virtual void ChangePassword(const utf::string &oldPassword, const utf::string &newPassword,
                                const AbortSlot &abort, const DoneSlot &done) = 0;

    // After an encrypt or decrypt command has completed and its done slot has run.
    sigc::signal<void> encryptionChanged;

protected:
    // Powered on, or a power-on is pending.
    static bool IsPoweredOnOrPending(VM *vm);

    VM *mVM;

private:
    // The first reason of the ordered refusal tests, or empty.
    utf::string FirstRefusal(bool encrypted);
    // The linked-clone parent walk; false with reason for a missing parent.
    bool CheckParents(bool encrypted, utf::string &reason, utf::string &warning);
};

// The progress of an encryption command: shows "Cancelling..." when a cancel is asked.
class VMCryptoProgressListener : public progress::ProgressListener {
public:
    VMCryptoProgressListener(Listener *listener, const utf::string &text, bool blocking)
        : progress::ProgressListener(listener, text, blocking)
    {
    }

    void Cancel() override;
};

}  // namespace cui
