/*
 * Encrypts a VM, decrypts it and changes its password through commands placed under the VM's own
 * path. Encrypt and Decrypt share one sequence: the refusal tests, a key ring made from the
 * password, a check of the files, a check of the disk space, and then the command. The ring serves
 * only the local checks, while the command receives the password itself. StartCryptoCmd connects
 * the slots and the progress before it invokes the command, and OnCryptoCmdDone announces the
 * change. Failures found on the way, including dudo::Error from building a command, reach the
 * caller through the abort slot.
 */
#include "cuiVMCryptoDUDO.h"

#include <stdlib.h>

#include <limits>

#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiGuard.h"
#include "cuiHost.h"
#include "cuiPrefs.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoLayoutMgr.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "vmEncryptor.h"

namespace cui {

namespace {

const char kCmdArray[] = "cmd/##";
const char kChangePwdPoweredOn[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.changePwd.poweredOn)Cannot change password because this "
    "virtual machine is powered on.";
const char kNotInTheClear[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.notInTheClear)This virtual machine is in an inconsistent "
    "state.\nIts configuration file is unencrypted but at least one of its components is already "
    "encrypted. Check to make sure it is not using a disk from an encrypted virtual machine.";
const char kGenericEncryptFail[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.genericEncryptFail)Failed to encrypt virtual machine.";
const char kGenericDecryptFail[] =
    "@&!*@*@(msg.cui.vmCyrptoDUDO.genericDecryptFail)Failed to remove encryption from virtual "
    "machine.";
const char kWrongPassword[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.wrongPassword)The password specified is incorrect.";
const char kFailedDiskSpace[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.failedDiskSpace)There is not enough disk space to encrypt this "
    "virtual machine. Please free up some disk space and try again later.";
const char kFailedDiskSpaceDecrypt[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.failedDiskSpaceDecrypt)There is not enough disk space to "
    "remove encryption from this virtual machine. Please free up some disk space and try again "
    "later.";
const char kNotEnoughGB[] =
    "@&!*@*@(msg.cui.vmCrypto.notEnoughGB)You don't have enough disk space to perform this "
    "operation. You must free up at least %.1lf GB.";
const char kNotEnoughMB[] =
    "@&!*@*@(msg.cui.vmCrypto.notEnoughMB)You don't have enough disk space to perform this "
    "operation. You must free up at least %.0lf MB.";
const char kEncrypting[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.encrypt.encrypting)Encrypting virtual machine...";
const char kDecrypting[] =
    "@&!*@*@(msg.cui.vmCryptoDUDO.decrypt.decrypting)Removing encryption from virtual machine...";

// A command input written straight from the caller's buffer, so that no copy of a secret is
// left behind unwiped in freed memory.
class SecretInput : public dudo::ProxyContext {
public:
    explicit SecretInput(const dudo::ProxyContext &node) : dudo::ProxyContext(node) {}

    void Write(const utf::string &secret)
    {
        // Throws dudo::Error when the write is refused, so the command methods call it inside
        // their try blocks and the command is not invoked with an input missing.
        int ret = Dudo_Set(context().GetDudoCtx(), path().c_str(), secret.c_str());
        if (ret < 0) {
            dudo::ThrowError(dudo::Error(ret));
        }
    }
};

// bytes + bytes / 4 equals bytes + (bytes * 25) / 100 without the product's overflow; a sum
// past the largest value stays there.
uint64 WithMargin(uint64 bytes)
{
    // For 10 bytes the margin is 2 and the result 12, just as 10 * 25 / 100 gives 2. The
    // comparison subtracts from the maximum instead of adding first, because the sum could wrap
    // around to a small number.
    uint64 margin = bytes / 4;
    return bytes > std::numeric_limits<uint64>::max() - margin ? std::numeric_limits<uint64>::max()
                                                               : bytes + margin;
}

}  // namespace

// Encrypting asks for a quarter more than the bytes to rewrite, decrypting for just those bytes;
// exactly enough space passes. The reason is written only on failure.
bool HasRoomForReencrypt(uint64 bytes, bool encrypting, uint64 freeBytes, utf::string &reason)
{
    uint64 needed = encrypting ? WithMargin(bytes) : bytes;
    if (freeBytes >= needed) {
        return true;
    }
    Log("VMCrypto::HasEnoughDiskSpaceForReencrypt: Not enough disk space.\n");
    double gigabytes = double(needed) / double(1ULL << 30);
    double megabytes = double(needed) / double(1ULL << 20);
    // Encrypting 8 GB needs 10 GB and is reported as "10.0 GB". Encrypting 800 MB needs 1000 MB,
    // which is below one GB and is reported as "1000 MB". Exactly 1 GB is still given as 1024 MB.
    reason = gigabytes > 1.0 ? Format(GetLocalString(kNotEnoughGB).c_str(), gigabytes)
                             : Format(GetLocalString(kNotEnoughMB).c_str(), megabytes);
    return false;
}

VMCryptoDUDO::VMCryptoDUDO(VM *vm, const utf::string &vmPath)
    : VMCrypto(vm), mVmCtx(NewCtx()), mCfgPath(vm->GetCfgPath())
{
    // Relative paths such as "keyLocatorCache/" are resolved against this path, and NewCryptoCmd
    // builds the command path from it.
    mVmCtx->SetCurrentPath(vmPath);
}

VMCryptoDUDO::~VMCryptoDUDO() = default;

utf::string VMCryptoDUDO::GetKeyLocatorCache()
{
    // An error from this read is not caught here and reaches the caller.
    return mVmCtx["keyLocatorCache/"];
}

// Returns a ring holding just this password, or null after logging the failure. The caller owns
// the ring and must destroy it with KeySafeUserRing_Destroy.
KeySafeUserRing *VMCryptoDUDO::CreateUserRing(const utf::string &password)
{
    KeySafeUserRing *ring = nullptr;
    KeySafeError ksErr = KeySafeUserRing_Create(&ring);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("VMCryptoDUDO::CreateUserRing: Failed to create a key ring: %s\n",
            KeySafeError_ToString(ksErr));
        return nullptr;
    }
    char *fileCipher = nullptr;
    // A failure here is only logged: with no cipher name from the configuration file, the default
    // cipher from the preferences is used.
    KeyLocError klErr = KeyLocator_ExtractCipherFromConfigFile(mCfgPath.c_str(), &fileCipher);
    if (klErr != KEYLOC_SUCCESS) {
        Log("VMCryptoDUDO::CreateUserRing: Failed to get cipher name: %s\n",
            KeyLocError_ToString(klErr));
    }
    // Created after the extraction because the lambda copies the pointer as it is now; created
    // earlier it would free null and leak the name.
    Guard freeCipher([fileCipher] { free(fileCipher); });
    utf::string cipher =
        fileCipher != nullptr ? utf::string(fileCipher) : GetPrefs()->GetDefaultCipher();
    ksErr = KeySafeUserRing_AddPassphrase(ring, password.c_str(), cipher.c_str());
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("VMCryptoDUDO::CreateUserRing: Failed to add the password to the key ring: %s\n",
            KeySafeError_ToString(ksErr));
        // The ring is not yet the caller's on this path, so it has to be destroyed here.
        KeySafeUserRing_Destroy(ring);
        return nullptr;
    }
    return ring;
}

bool VMCryptoDUDO::HasEnoughDiskSpaceForReencrypt(bool encrypting, KeySafeUserRing *ring,
                                                  utf::string &reason)
{
    uint64 bytes = 0;
    // The ring goes into the last key argument when encryption is added and into the one before it
    // when encryption is removed; the other one is null.
    VMEncryptorError err = VMEncryptor_GetBytesToReencrypt(
        mCfgPath.c_str(), encrypting ? VMENCRYPTOR_STATE_ENCRYPTED : VMENCRYPTOR_STATE_NONE,
        nullptr, nullptr, encrypting ? nullptr : ring, encrypting ? ring : nullptr, &bytes);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VMCrypto::HasEnoughDiskSpaceForReencrypt: Failed to get number of bytes to "
            "reencrypt: %s\n",
            VMEncryptor_Err2String(err));
        // The reason is left untouched, which is how the callers tell this failure from a real
        // shortage: an empty reason makes them show their general disk-space text.
        return false;
    }
    return HasRoomForReencrypt(bytes, encrypting, File_GetFreeSpace(mCfgPath.c_str(), FALSE),
                               reason);
}

dudoLayout::rpc::Cmd VMCryptoDUDO::NewCryptoCmd(const char *op)
{
    return GetRpcMgr()->NewCmd(mVmCtx->GetCurrentPath() + kCmdArray, op);
}

void VMCryptoDUDO::StartCryptoCmd(dudoLayout::rpc::Cmd &cmd, const char *progressText,
                                  DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done)
{
    // All handlers are connected before Invoke, so that a command that ends quickly still finds
    // them. The inputs must have been written by the caller before this method is called.
    cmd->ConnectDone(sigc::bind(sigc::mem_fun(*this, &VMCryptoDUDO::OnCryptoCmdDone), done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    progress::ProgressListener::Ref listener(
        new VMCryptoProgressListener(cmd.get().operator->(), GetLocalString(progressText), true));
    // The progress goes to the host's manager, not the VM's, and is added even when there is no
    // dialog manager to show it.
    mVM->GetHost()->GetProgressMgr()->AddProgress(listener);
    if (dlgMgr != nullptr) {
        DlgMgr::ShowProgress(dlgMgr, listener);
    }
    cmd->Invoke();
}

void VMCryptoDUDO::OnCryptoCmdDone(DoneSlot done)
{
    // An empty or blocked done slot is skipped, but encryptionChanged is emitted all the same.
    if (done && !done.blocked()) {
        done();
    }
    encryptionChanged.emit();
}

void VMCryptoDUDO::Encrypt(const utf::string &password, DlgMgr *dlgMgr, const AbortSlot &abort,
                           const DoneSlot &done)
{
    utf::string reason, warning;
    // Also leaves reason empty when it succeeds, which the test after the disk-space check relies
    // on. The warning does not stop the command.
    if (!CanEncrypt(reason, warning)) {
        CallAbort(abort, false, Error(reason));
        return;
    }
    // Checked without a key ring, so it fails if some component is already encrypted although the
    // VM itself is not.
    VMEncryptorError err = VMEncryptor_ValidateVMEncryptedFiles(mCfgPath.c_str(), nullptr, nullptr);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VMCryptoDUDO::Encrypt: Failed to validate the current crypto state of the virtual "
            "machine: %s\n",
            VMEncryptor_Err2String(err));
        CallAbort(abort, false, Error(GetLocalString(kNotInTheClear)));
        return;
    }
    KeySafeUserRing *ring = CreateUserRing(password);
    // Set up right after the ring is made, so that every return below destroys it.
    Guard destroyRing([ring] { KeySafeUserRing_Destroy(ring); });
    if (ring == nullptr) {
        CallAbort(abort, false, Error(GetLocalString(kGenericEncryptFail)));
        return;
    }
    if (!HasEnoughDiskSpaceForReencrypt(true, ring, reason)) {
        CallAbort(abort, false, Error(reason.empty() ? GetLocalString(kFailedDiskSpace) : reason));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = NewCryptoCmd("encryptVM");
        SecretInput(cmd.In("password/")).Write(password);
        cmd.In("cipherName/") = GetPrefs()->GetDefaultCipher();
        StartCryptoCmd(cmd, kEncrypting, dlgMgr, abort, done);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMCryptoDUDO::Decrypt(const utf::string &password, DlgMgr *dlgMgr, const AbortSlot &abort,
                           const DoneSlot &done)
{
    utf::string reason, warning;
    if (!CanEncrypt(reason, warning)) {
        CallAbort(abort, false, Error(reason));
        return;
    }
    // Made before the files are validated, unlike in Encrypt, because here the validation is what
    // tests the password.
    KeySafeUserRing *ring = CreateUserRing(password);
    Guard destroyRing([ring] { KeySafeUserRing_Destroy(ring); });
    if (ring == nullptr) {
        CallAbort(abort, false, Error(GetLocalString(kGenericDecryptFail)));
        return;
    }
    VMEncryptorError err = VMEncryptor_ValidateVMEncryptedFiles(mCfgPath.c_str(), ring, nullptr);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VMCryptoDUDO::Decrypt: Failed to validate the current crypto state of the virtual "
            "machine: %s\n",
            VMEncryptor_Err2String(err));
        // Any validation failure ends up here and is shown as a wrong password; the actual error
        // is only in the log.
        CallAbort(abort, false, Error(GetLocalString(kWrongPassword)));
        return;
    }
    if (!HasEnoughDiskSpaceForReencrypt(false, ring, reason)) {
        CallAbort(abort, false,
                  Error(reason.empty() ? GetLocalString(kFailedDiskSpaceDecrypt) : reason));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = NewCryptoCmd("decryptVM");
        SecretInput(cmd.In("password/")).Write(password);
        // Unlike Encrypt, this command is given no cipher name, only the password.
        StartCryptoCmd(cmd, kDecrypting, dlgMgr, abort, done);
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

void VMCryptoDUDO::ChangePassword(const utf::string &oldPassword, const utf::string &newPassword,
                                  const AbortSlot &abort, const DoneSlot &done)
{
    // Tested before the command is created, so a refused change sends neither password anywhere.
    if (IsPoweredOnOrPending(mVM)) {
        CallAbort(abort, false, Error(GetLocalString(kChangePwdPoweredOn)));
        return;
    }
    try {
        dudoLayout::rpc::Cmd cmd = NewCryptoCmd("changePassword");
        SecretInput(cmd.In("oldPassword/")).Write(oldPassword);
        SecretInput(cmd.In("newPassword/")).Write(newPassword);
        // Connected directly and not through OnCryptoCmdDone: a new password leaves the VM
        // encrypted, so encryptionChanged is not emitted. No progress is shown either. The old
        // password is not tested here; an error reported by the command goes to abort.
        cmd->ConnectDone(done);
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        CallAbort(abort, false, e);
    }
}

}  // namespace cui
