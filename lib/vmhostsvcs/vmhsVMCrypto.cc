// Per-VM commands that change how a VM's files are protected or synchronised: recovery keys,
// authentication of a managed VM's user, encryption, decryption and passwords, and the local
// session of a roaming VM.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dictionaryCrypt.h"
#include "err.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "policyAuth.h"
#include "policyAuthenticate.h"
#include "policyKeys.h"
#include "posix.h"
#include "roamingSession.h"
#include "snapshot.h"
#include "vmEncryptor.h"
#include "vmhsCmdInput.h"
#include "vmhsMvmUtil.h"
#include "vmhsSnapshot.h"
#include "vmhsVMCb.h"

namespace {

const char kRecoveryKeyArgs[] =
    "@&!*@*@(msg.vmhsvm.errRecoveryKeyArgs)Invalid arguments to create recovery key.";
const char kCancelled[] = "Operation cancelled";
const char kDecryptNeedPassword[] =
    "@&!*@*@(msg.vmhsvm.decryptVM.needPassword)You must specify the current password for this "
    "virtual machine.";
const char kDecryptReadOnly[] =
    "@&!*@*@(msg.vmhsvm.decryptVM.readOnlyConfig)You do not have permission to write to the VM's "
    "configuration file.";
const char kDecryptFailed[] =
    "@&!*@*@(msg.vmhsvm.decryptVM.failedInternal)There was an internal error while attempting to "
    "remove encryption on this virtual machine.";
const char kEncryptNeedPassword[] =
    "@&!*@*@(msg.vmhsvm.encryptVM.needPassword)You must specify a password.";
const char kEncryptReadOnly[] =
    "@&!*@*@(msg.vmhsvm.encryptVM.readOnlyConfig)You do not have permission to write to the VM's "
    "configuration file.";
const char kEncryptFailed[] =
    "@&!*@*@(msg.vmhsvm.encryptVM.failedInternal)There was an internal error while attempting to "
    "encrypt this virtual machine.";
const char kNoOldPassword[] =
    "@&!*@*@(msg.vmhsvm.changePassword.noOldPassword)You must specify the current password.\n";
const char kNoNewPassword[] =
    "@&!*@*@(msg.vmhsvm.changePassword.noNewPassword)You must specify the new password.\n";
const char kWrongPassword[] =
    "@&!*@*@(msg.vmhsvm.changePassword.wrongPassword)The current password is incorrect.";
const char kChangePasswordFailed[] =
    "@&!*@*@(msg.vmhsvm.changePassword.failedInternal)There was an internal error while "
    "attempting to change the password of this virtual machine.";
const char kPwdChangeInProgress[] =
    "@&!*@*@(msg.vmhsvm.pwdChangeInProgress)There is already a password change in progress, "
    "please wait";
const char kPwdIsIncorrect[] =
    "@&!*@*@(msg.vmhsvm.pwdIsIncorrect)The password you entered is incorrect.";
const char kPwdChangeFailed[] =
    "@&!*@*@(msg.vmhsvm.pwdChangeInternalError)There was an internal error while attempting to "
    "change your password";
// A literal: the progress text is the message's identifier and format.
#define COMBINE_PROGRESS                                                                         \
    "@&!*@*@(msg.vmhsvm.roamingVMCombinePendingDiskProgress)Sync in progress...\nDo not remove " \
    "the portable device!"

struct RoamingTexts {
    const char *internalError;
    const char *errorFormat;
};

const RoamingTexts kCommitTexts = {
    "@&!*@*@(msg.vmhsvm.roamingVMCommitInternalError)There was an internal error during "
    "synchronization.",
    "@&!*@*@(msg.vmhsvm.roamingVMCommitSynchronizationError)Synchronization error: %s"};
const RoamingTexts kDiscardTexts = {
    "@&!*@*@(msg.vmhsvm.roamingVMDiscardInternalError)There was an internal error discarding "
    "your session.",
    "@&!*@*@(msg.vmhsvm.roamingVMDiscardError)Error discarding your session: %s"};
const char kReopenFormat[] = "@&!*@*@(msg.vmhsvm.roamingVMOpenError)Error opening a new session: %s";
const RoamingTexts kCombineTexts = {
    "@&!*@*@(msg.vmhsvm.roamingVMCombineInternalError)There was an internal error during pending "
    "disk combination.",
    "@&!*@*@(msg.vmhsvm.roamingVMCombinePendingDiskError)Pending disk error: %s"};

VMHSVM *VMOf(void *data)
{
    return static_cast<VMHSVM *>(data);
}

std::string Join(const char *base, const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(base, rel, path) < 0 ? std::string() : std::string(path);
}

Bool GetBool(DudoCtxH ctx, const std::string &path)
{
    Bool value = FALSE;
    return Dudo_GetBool(ctx, path.c_str(), &value) < 0 ? FALSE : value;
}

/*
 * Recovery keys.
 */

// The private half goes into a new file only: never over another file or through a link.
bool WritePrivateKey(CryptoKey *key, const char *password, const std::string &path)
{
    char *text = NULL;
    size_t size = 0;
    if (CryptoKey_Export(key, password, &text, &size) != CRYPTO_ERROR_SUCCESS) {
        errno = 0;
        return false;
    }
    int fd = Posix_Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = write(fd, text, size) == (ssize_t)size && write(fd, "\n", 1) == 1;
        int err = errno;
        ok = close(fd) == 0 && ok;
        if (!ok) {
            unlink(path.c_str());
            errno = err;
        }
    }
    Crypto_Free(text, size);
    return ok;
}

void OnCreateRecoveryKey(DudoCtxH ctx, const char *opPath, void *)
{
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput name(ctx, "in/keyName");
    VMHSCmdInput dir(ctx, "in/keyDir");
    VMHSCmdInput password(ctx, "in/password");
    if (name.empty() || dir.empty() || password.empty()) {
        VMHSCmdAnswer(ctx, opPath, DUDO_E_INVALID_ARG, kRecoveryKeyArgs);
        return;
    }
    std::string base = std::string(dir.c_str()) + "/" + name.c_str();
    std::string privPath = base + ".priv";
    std::string pubPath = base + ".pub";
    const CryptoCipher *cipher = NULL;
    CryptoKey *key = NULL;
    CryptoKey *publicKey = NULL;
    DudoRet ret = DUDO_E_FAIL;
    errno = 0;
    if (CryptoCipher_FromString("RSA-2048", &cipher) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_Generate(cipher, &key) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_GetPublicKey(key, &publicKey) == CRYPTO_ERROR_SUCCESS) {
        errno = 0;
        if (WritePrivateKey(key, password.c_str(), privPath)) {
            if (CryptoFile_ExportToFile(publicKey, NULL, pubPath.c_str()) != CRYPTO_ERROR_SUCCESS) {
                int err = errno;
                unlink(privPath.c_str());
                errno = err;
            } else if ((ret = Dudo_Set(ctx, "out/publicKey", pubPath.c_str())) < 0) {
                int err = errno;
                unlink(privPath.c_str());
                unlink(pubPath.c_str());
                errno = err;
            }
        }
    }
    int err = ret < 0 ? errno : 0;
    CryptoKey_Free(publicKey);
    CryptoKey_Free(key);
    if (ret < 0) {
        VMHSCmdAnswerErrno(ctx, opPath, ret, err);
    } else {
        VMHSCmdAnswer(ctx, opPath, DUDO_S_OK, NULL);
    }
}

/*
 * Authentication of a managed VM's user.
 */

void OnAuthenticate(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    if (vm->policyState == NULL) {
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, NULL);
        return;
    }
    PolicyAuthInfo *info = NULL;
    switch (Policy_GetCurrentAuthType(vm->policyState)) {
    case POLICY_AUTHENTICATION_PASSWORD: {
        VMHSCmdInput password(ctx, "in/auth/password");
        info = PolicyAuthInfo_CreatePassword(password.c_str());
        break;
    }
    case POLICY_AUTHENTICATION_SERVER_AD: {
        VMHSCmdInput user(ctx, "in/auth/ad/username");
        VMHSCmdInput password(ctx, "in/auth/ad/password");
        VMHSCmdInput domain(ctx, "in/auth/ad/domain");
        info = PolicyAuthInfo_CreateDirectoryUser(user.c_str(), password.c_str(), domain.c_str());
        break;
    }
    case POLICY_AUTHENTICATION_SCRIPT:
        info = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_SCRIPT);
        break;
    default:
        VMHSCmdAnswer(ctx, opPath, DUDO_E_INVALID_ARG, NULL);
        return;
    }
    if (info == NULL) {
        VMHSCmdAnswer(ctx, opPath, DUDO_E_NO_MEMORY, NULL);
        return;
    }
    char *message = NULL;
    VMHSProgress progress = {ctx, opPath};
    PolicyError err = Policy_AuthenticateMVM(vm->policyState, vm->cfgPath, vm->klState, info,
                                             VMHSVMMVMHelperProgressCb, &progress, &message);
    PolicyAuthInfo_Free(info);
    DudoRet ret = err == 0 ? DUDO_S_OK : err == 18 ? DUDO_E_KEY_MISSING : DUDO_E_FAIL;
    VMHSCmdAnswer(ctx, opPath, ret, message);
    free(message);
}

/*
 * The local session of a roaming VM.
 */

void RoamingProgress(void *data, int percent)
{
    VMHSSnapshotProgress(data, percent);
}

// The prelude: a roaming VM, offline and not busy, then marked busy for this command; the
// check and the mark are one step, so of two commands at once one is refused.
bool RoamingPrelude(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const char *handler,
                    const RoamingTexts &texts)
{
    std::unique_lock<std::mutex> hold(vm->busyLock);
    const char *refusal = NULL;
    if (vm->roaming == NULL) {
        refusal = "%s: %s: called on non-roaming VM.\n";
    } else if (vm->vmState != VMHS_VM_OFFLINE) {
        refusal = "%s: %s: called on VM that is not offline.\n";
    } else if (VMHSCheckBusy(ctx, vm->root) != DUDO_S_FALSE) {
        refusal = "%s: %s: called on busy VM.\n";
    }
    if (refusal != NULL) {
        hold.unlock();
        Log(refusal, vm->cfgPath, handler);
        VMHSCmdAnswer(ctx, opPath, DUDO_E_INVALID_ARG, texts.internalError);
        return false;
    }
    VMHSSetBusy(ctx, vm->root, opPath, TRUE);
    hold.unlock();
    Dudo_SetCurrentPath(ctx, opPath);
    return true;
}

void AnswerRoaming(DudoCtxH ctx, const char *opPath, SnapshotError err, const char *format,
                   const RoamingTexts &texts)
{
    if (err == 0) {
        VMHSCmdAnswer(ctx, opPath, DUDO_S_OK, NULL);
        return;
    }
    char *reason = VMHSLocalize(
        Snapshot_Err2MsgString(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err)));
    char *message = Msg_Format(format, reason);
    free(reason);
    VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, message != NULL ? message : texts.internalError);
    free(message);
}

// The busy mark goes before the answer: a client that sees the command end finds the VM
// free, and nothing of the VM is touched once the command has ended. step runs the
// command and may choose another error format.
template <typename Step>
void RunRoamingCommand(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const char *handler,
                       const RoamingTexts &texts, Step step)
{
    Dudo_SetCurrentPath(ctx, opPath);
    if (!RoamingPrelude(ctx, opPath, vm, handler, texts)) {
        return;
    }
    const char *format = texts.errorFormat;
    SnapshotError err = step(&format);
    VMHSSetBusy(ctx, vm->root, opPath, FALSE);
    Dudo_SetCurrentPath(ctx, opPath);
    AnswerRoaming(ctx, opPath, err, format, texts);
}

void OnCommitRoaming(DudoCtxH ctx, const char *opPath, void *data)
{
    static const char handler[] = "VMHSVMCbCommitRoamingVMCache";
    VMHSVM *vm = VMOf(data);
    RunRoamingCommand(ctx, opPath, vm, handler, kCommitTexts, [&](const char **) {
        Bool commitDisks = GetBool(ctx, "in/commitDisks/");
        Bool partial = GetBool(ctx, "in/partialCommit/");
        SnapshotError err =
            partial ? Snapshot_SessionCommitPartial(vm->roaming, commitDisks, RoamingProgress, ctx)
                    : Snapshot_SessionCommit(vm->roaming, RoamingProgress, ctx);
        if (err != 0) {
            Log("%s: %s: failed %scommit session: %s.\n", vm->cfgPath, handler,
                partial ? "partial " : "", Snapshot_Err2String(err));
        }
        return err;
    });
}

void OnDiscardRoaming(DudoCtxH ctx, const char *opPath, void *data)
{
    static const char handler[] = "VMHSVMCbDiscardRoamingVMCache";
    VMHSVM *vm = VMOf(data);
    RunRoamingCommand(ctx, opPath, vm, handler, kDiscardTexts, [&](const char **format) {
        Bool reopen = GetBool(ctx, "in/reopen/");
        SnapshotError err = Snapshot_SessionDiscard(vm->roaming);
        if (err == 0 && reopen) {
            *format = kReopenFormat;
            err = Snapshot_SessionShadow(vm->roaming, 2, NULL, NULL);
        }
        if (err != 0) {
            Log("%s: %s: failed: %s.\n", vm->cfgPath, handler, Snapshot_Err2String(err));
        }
        return err;
    });
}

void OnCombineRoaming(DudoCtxH ctx, const char *opPath, void *data)
{
    static const char handler[] = "VMHSVMCbCombineRoamingVMPendingDisks";
    VMHSVM *vm = VMOf(data);
    RunRoamingCommand(ctx, opPath, vm, handler, kCombineTexts, [&](const char **) {
        Msg_Progress(-1, FALSE, COMBINE_PROGRESS);
        SnapshotError err = Snapshot_CombinePendingDisks(vm->roaming, RoamingProgress, ctx);
        Msg_Progress(101, FALSE, NULL);
        if (err != 0) {
            Log("%s: %s: failed: %s.\n", vm->cfgPath, handler, Snapshot_Err2String(err));
        }
        return err;
    });
}

/*
 * Encryption, decryption and passwords of an encrypted VM.
 */

// A ring holding password for the configuration's cipher (or cipherName when given).
DudoRet PasswordRing(const char *cfgPath, const char *password, const char *cipherName,
                     KeyLocatorState *caching, KeySafeUserRing **ring)
{
    char *cipher = NULL;
    if (cipherName == NULL && KeyLocator_ExtractCipherFromConfigFile(cfgPath, &cipher) != 0) {
        return DUDO_E_FAIL;
    }
    const char *name = cipherName != NULL ? cipherName : cipher;
    DudoRet ret = DUDO_E_FAIL;
    if (KeySafeUserRing_Create(ring) == 0) {
        KeySafeError err = caching != NULL
                               ? KeySafeUserRing_AddPassphraseWithCaching(*ring, password, name,
                                                                         caching)
                               : KeySafeUserRing_AddPassphrase(*ring, password, name);
        if (err == 0) {
            ret = DUDO_S_OK;
        } else {
            KeySafeUserRing_Destroy(*ring);
            *ring = NULL;
        }
    }
    free(cipher);
    return ret;
}

// The configuration path of the VM: -6 when empty, -37 when the process cannot write it.
DudoRet WritableConfig(DudoCtxH ctx, VMHSVM *vm, const char *handler, const char *readOnly,
                       std::string *cfgPath, const char **message)
{
    VMHSCmdInput path(ctx, Join(vm->root, "cfgPath"));
    if (path.empty()) {
        Log("%s: Invalid VM config file.\n", handler);
        return DUDO_E_INVALID_ARG;
    }
    if (access(path.c_str(), W_OK) != 0) {
        *message = readOnly;
        return DUDO_E_ACCESS_DENIED;
    }
    *cfgPath = path.c_str();
    return DUDO_S_OK;
}

// After the keys changed: the cache published, the ring handed over, the tree reloaded.
DudoRet AfterKeyChange(DudoCtxH ctx, VMHSVM *vm, const std::string &cfgPath,
                       KeySafeUserRing *ring)
{
    DudoRet ret = VMHSVMPublishKeyLocatorCache(ctx, vm);
    if (ret < 0) {
        KeySafeUserRing_Destroy(ring);
        return ret;
    }
    if (VMHSVMUpdateCastrelKeyForVM(cfgPath.c_str(), ring) >= 0) {
        char *text = NULL;
        VMHSVMLoadConfig(vm, NULL, &text);
        free(text);
    }
    return DUDO_S_OK;
}

DudoRet EncryptorResult(VMEncryptorError err, const char *failLog, const char **message)
{
    if (err == VMENCRYPTOR_SUCCESS) {
        return DUDO_S_OK;
    }
    if (err == VMENCRYPTOR_ERR_CANCELLED) {
        *message = kCancelled;
        return DUDO_E_CANCELLED;
    }
    Log(failLog, VMEncryptor_Err2String(err));
    return DUDO_E_FAIL;
}

DudoRet DecryptVM(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const char **message)
{
    Dudo_SetInt(ctx, "../../allowCancel/", 1);
    VMHSCmdInput password(ctx, "in/password");
    if (password.empty()) {
        Log("VMHSVMCbDecryptVM: Invalid password.\n");
        *message = kDecryptNeedPassword;
        return DUDO_E_INVALID_ARG;
    }
    std::string cfgPath;
    DudoRet ret = WritableConfig(ctx, vm, "VMHSVMCbDecryptVM", kDecryptReadOnly, &cfgPath,
                                 message);
    KeySafeUserRing *ring = NULL;
    ret = ret < 0 ? ret : PasswordRing(cfgPath.c_str(), password.c_str(), NULL, NULL, &ring);
    if (ret < 0) {
        return ret;
    }
    VMHSSetBusy(ctx, vm->root, opPath, TRUE);
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSProgress progress = {ctx, opPath};
    // Only the password opens the VM here: keys the VM has cached would decrypt it for any
    // password.
    VMEncryptorError err =
        VMEncryptor_SetCryptoState(cfgPath.c_str(), VMENCRYPTOR_STATE_NONE, NULL, NULL, ring,
                                   NULL, VMHSVMEncryptorReencryptProgressFunc, &progress);
    KeySafeUserRing_Destroy(ring);
    ret = EncryptorResult(err, "VMHSVMDecryptVM: Failed to decrypt VM: %s\n", message);
    if (ret >= 0) {
        KeyLocator_ClearKeyCache(vm->klState);
        ret = AfterKeyChange(ctx, vm, cfgPath, NULL);
    }
    VMHSSetBusy(ctx, vm->root, opPath, FALSE);
    return ret;
}

void OnDecryptVM(DudoCtxH ctx, const char *opPath, void *data)
{
    Dudo_SetCurrentPath(ctx, opPath);
    const char *message = NULL;
    DudoRet ret = DecryptVM(ctx, opPath, VMOf(data), &message);
    VMHSCmdAnswer(ctx, opPath, ret,
           message != NULL || ret == DUDO_E_CANCELLED ? message : kDecryptFailed);
}

// The display name stays outside the encrypted envelope, so lists can show it.
void KeepDisplayNameReadable(const std::string &cfgPath, VMHSVM *vm, KeySafeUserRing *ring)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL || !Dictionary_LoadAndUnlock(dict, cfgPath.c_str(), vm->klState, ring, 0)) {
        Log("VMHSVMEncryptVM: Failed to create dictionary to rewrite config with in-the-clear VM "
            "displayName.\n");
    } else {
        char *name = Dict_GetString(dict, NULL, "displayName");
        if (name != NULL) {
            Dict_SetStringPlain(dict, name, "displayName");
            free(name);
        }
        if (!Dictionary_Write(dict, cfgPath.c_str())) {
            Log("VMHSVMEncryptVM: Failed to rewrite config with in-the-clear VM displayName.\n");
        }
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
}

DudoRet EncryptVM(DudoCtxH ctx, const char *opPath, VMHSVM *vm, const char **message)
{
    Dudo_SetInt(ctx, "../../allowCancel/", 1);
    VMHSCmdInput password(ctx, "in/password/");
    if (password.empty()) {
        *message = kEncryptNeedPassword;
        return DUDO_E_INVALID_ARG;
    }
    VMHSCmdInput cipherName(ctx, "in/cipherName/");
    if (cipherName.empty()) {
        return DUDO_E_INVALID_ARG;
    }
    std::string cfgPath;
    DudoRet ret = WritableConfig(ctx, vm, "VMHSVMCbEncryptVM", kEncryptReadOnly, &cfgPath,
                                 message);
    KeySafeUserRing *ring = NULL;
    ret = ret < 0 ? ret
                  : PasswordRing(cfgPath.c_str(), password.c_str(), cipherName.c_str(),
                                 vm->klState, &ring);
    if (ret < 0) {
        return ret;
    }
    VMHSSetBusy(ctx, vm->root, opPath, TRUE);
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSProgress progress = {ctx, opPath};
    VMEncryptorError err =
        VMEncryptor_SetCryptoState(cfgPath.c_str(), VMENCRYPTOR_STATE_ENCRYPTED, NULL,
                                   vm->klState, NULL, ring, VMHSVMEncryptorReencryptProgressFunc,
                                   &progress);
    ret = EncryptorResult(err, "VMHSVMEncryptVM: Failed to encrypt VM: %s\n", message);
    if (ret >= 0) {
        KeepDisplayNameReadable(cfgPath, vm, ring);
        ret = AfterKeyChange(ctx, vm, cfgPath, ring);
    } else {
        KeySafeUserRing_Destroy(ring);
    }
    VMHSSetBusy(ctx, vm->root, opPath, FALSE);
    return ret;
}

void OnEncryptVM(DudoCtxH ctx, const char *opPath, void *data)
{
    Dudo_SetCurrentPath(ctx, opPath);
    const char *message = NULL;
    DudoRet ret = EncryptVM(ctx, opPath, VMOf(data), &message);
    VMHSCmdAnswer(ctx, opPath, ret,
           message != NULL || ret == DUDO_E_CANCELLED ? message : kEncryptFailed);
}

DudoRet ChangePassword(DudoCtxH ctx, VMHSVM *vm, const char **message)
{
    VMHSCmdInput oldPassword(ctx, "in/oldPassword");
    VMHSCmdInput newPassword(ctx, "in/newPassword");
    if (oldPassword.empty() || newPassword.empty()) {
        *message = oldPassword.empty() ? kNoOldPassword : kNoNewPassword;
        return DUDO_E_INVALID_ARG;
    }
    VMHSCmdInput cfgPath(ctx, Join(vm->root, "cfgPath"));
    if (cfgPath.empty()) {
        return DUDO_E_INVALID_ARG;
    }
    char *cipher = NULL;
    if (KeyLocator_ExtractCipherFromConfigFile(cfgPath.c_str(), &cipher) != 0) {
        return DUDO_E_FAIL;
    }
    KeySafeUserRing *oldRing = NULL;
    DudoRet ret = PasswordRing(cfgPath.c_str(), oldPassword.c_str(), cipher, NULL, &oldRing);
    // The old password alone must open the files: cached keys would pass any password.
    if (ret >= 0 && VMEncryptor_ValidateVMEncryptedFiles(cfgPath.c_str(), oldRing, NULL) != 0) {
        *message = kWrongPassword;
        ret = DUDO_E_FAIL;
    }
    if (ret >= 0) {
        KeyLocator_ClearKeyCache(vm->klState);
        if (VMEncryptor_ChangePassword(cfgPath.c_str(), vm->klState, oldRing,
                                       newPassword.c_str(), cipher) != VMENCRYPTOR_SUCCESS) {
            ret = DUDO_E_FAIL;
        }
    }
    KeySafeUserRing_Destroy(oldRing);
    if (ret >= 0) {
        ret = VMHSVMPublishKeyLocatorCache(ctx, vm);
    }
    KeySafeUserRing *newRing = NULL;
    if (ret >= 0) {
        ret = PasswordRing(cfgPath.c_str(), newPassword.c_str(), cipher, NULL, &newRing);
    }
    if (ret >= 0) {
        ret = AfterKeyChange(ctx, vm, cfgPath.c_str(), newRing);
    }
    free(cipher);
    return ret;
}

void OnChangePassword(DudoCtxH ctx, const char *opPath, void *data)
{
    Dudo_SetCurrentPath(ctx, opPath);
    const char *message = NULL;
    DudoRet ret = ChangePassword(ctx, VMOf(data), &message);
    VMHSCmdAnswer(ctx, opPath, ret, message != NULL ? message : kChangePasswordFailed);
}

/*
 * Password change of a managed VM, carried out by its process.
 */

// The password encrypted for the VM process's public key, as Base64; NULL on failure.
char *SealForProcess(CryptoKey *key, const char *password)
{
    const CryptoKeyedHash *hash = NULL;
    uint8 *sealed = NULL;
    size_t size = 0;
    char *text = NULL;
    if (CryptoKeyedHash_FromString("HMAC-SHA-1", &hash) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_EncryptWithMAC(key, hash, (const uint8 *)password, strlen(password) + 1,
                                 &sealed, &size) == CRYPTO_ERROR_SUCCESS) {
        Base64_EasyEncode(sealed, size, &text);
    }
    if (sealed != NULL) {
        memset(sealed, 0, size);
        free(sealed);
    }
    return text;
}

// The old password must open the configuration; a password policy also takes its
// Unicode-normalised form.
DudoRet CheckOldPassword(VMHSVM *vm, const char *password)
{
    Dictionary *dict = Dictionary_Create();
    KeySafeUserRing *ring = NULL;
    if (dict == NULL || !Dictionary_Load(dict, vm->cfgPath, 0)) {
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
        return DUDO_E_FILE_NOT_FOUND;
    }
    DudoRet ret = PasswordRing(vm->cfgPath, password, "AES-128", NULL, &ring);
    Bool unlocked = ret >= 0 && Dictionary_Unlock(dict, NULL, ring, 0);
    if (ret >= 0 && !unlocked &&
        Policy_GetAuthTypes(vm->policyState) == POLICY_AUTHENTICATION_PASSWORD) {
        char *normalised = strdup(password);
        if (normalised != NULL && Policy_NormalizeSecret(&normalised) &&
            KeySafeUserRing_AddPassphrase(ring, normalised, "AES-128") == 0) {
            unlocked = Dictionary_Unlock(dict, NULL, ring, 0);
        }
        VMHSWipeFree(normalised);
    }
    KeySafeUserRing_Destroy(ring);
    Dictionary_Free(dict);
    return ret < 0 ? ret : unlocked ? DUDO_S_OK : DUDO_E_KEY_MISSING;
}

// Hands both passwords, sealed for the VM process's public key, to the process.
DudoRet StartProcessChange(DudoCtxH ctx, VMHSVM *vm, const char *oldPassword)
{
    std::string security = Join(vm->root, "rux/security/");
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    std::vector<char> publicKey(16384, '\0');
    ret = Dudo_Get(ctx, (security + "publicKey").c_str(), publicKey.data(),
                   (int)publicKey.size() - 1);
    CryptoKey *key = NULL;
    char *sealedNew = NULL;
    char *sealedOld = NULL;
    if (ret < 0 || publicKey[0] == '\0' ||
        !VMHSVMFromVMProcess(vm, (security + "publicKey").c_str())) {
        // Base64 hides nothing: without the process's own key no password leaves this process.
        Log("VMHSVMCbChangePwd: the VM process published no public key.\n");
        ret = DUDO_E_FAIL;
    } else if (CryptoKey_Import(publicKey.data(), strlen(publicKey.data()), NULL, &key) !=
                   CRYPTO_ERROR_SUCCESS ||
               (sealedNew = SealForProcess(key, vm->pendingPwdKeys.c_str())) == NULL ||
               (sealedOld = SealForProcess(key, oldPassword)) == NULL) {
        Log("VMHSVMCbChangePwd: failed to seal the passwords.\n");
        ret = DUDO_E_FAIL;
    } else {
        ret = Dudo_Set(ctx, (security + "passwordChangeStart/newPassword").c_str(), sealedNew);
        ret = ret < 0 ? ret
                      : Dudo_Set(ctx, (security + "passwordChangeStart/oldPassword").c_str(),
                                 sealedOld);
        ret = ret < 0 ? ret
                      : Dudo_SetInt(ctx, (security + "passwordChangeStart/toggle").c_str(), 1);
    }
    CryptoKey_Free(key);
    VMHSWipeFree(sealedNew);
    VMHSWipeFree(sealedOld);
    // Queued behind the writes still on their way to the process, which a synchronous commit
    // would be refused for.
    DudoRet end = ret >= 0 ? Dudo_EndTransactionAsync(ctx, TRUE, VMHSVMPasswordChangeCookie(vm))
                           : Dudo_EndTransaction(ctx, FALSE);
    return ret < 0 ? ret : end;
}

PolicyAuthInfo *PwdAnswer(Bool ad, const VMHSCmdInput &user, const char *password, const VMHSCmdInput &domain)
{
    return ad ? PolicyAuthInfo_CreateDirectoryUser(user.c_str(), password, domain.c_str())
              : PolicyAuthInfo_CreatePassword(password);
}

DudoRet ChangePwd(DudoCtxH ctx, VMHSVM *vm, char **message)
{
    VMHSCmdInput newPwd(ctx, "in/newPwd");
    VMHSCmdInput oldPwd(ctx, "in/oldPwd");
    Bool ad = GetBool(ctx, "in/ad");
    VMHSCmdInput user(ctx, ad ? "in/username" : "");
    VMHSCmdInput domain(ctx, ad ? "in/domain" : "");
    if (vm->policyState == NULL) {
        return DUDO_E_FAIL;
    }
    vmhsmvm::Wipe(vm->pendingPwdKeys);  // an assignment could free the old text unwiped
    vm->pendingPwdKeys = newPwd.c_str();
    PolicyAuthInfo *oldInfo = PwdAnswer(ad, user, oldPwd.c_str(), domain);
    PolicyAuthInfo *newInfo = PwdAnswer(ad, user, newPwd.c_str(), domain);
    Bool reencrypt = FALSE;
    DudoRet ret = DUDO_E_FAIL;
    if (oldInfo != NULL && newInfo != NULL &&
        Policy_ChangePassword(vm->policyState, oldInfo, newInfo, &reencrypt, message) == 0) {
        ret = DUDO_S_OK;
    }
    PolicyAuthInfo_Free(oldInfo);
    PolicyAuthInfo_Free(newInfo);
    if (ret < 0 || !reencrypt) {
        return ret;
    }
    ret = CheckOldPassword(vm, oldPwd.c_str());
    if (ret == DUDO_E_KEY_MISSING) {
        *message = strdup(kPwdIsIncorrect);
        return ret;
    }
    if (ret < 0) {
        return ret;
    }
    // Marked before the process is asked: its answer may come before this thread goes on,
    // and must find the change pending.
    vm->pendingPwdChange = TRUE;
    ret = StartProcessChange(ctx, vm, oldPwd.c_str());
    if (ret < 0) {
        vm->pendingPwdChange = FALSE;
    }
    return ret;
}

void OnChangePwd(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    if (vm->pendingPwdChange) {
        VMHSCmdAnswer(ctx, opPath, DUDO_E_FAIL, kPwdChangeInProgress);
        return;
    }
    char *message = NULL;
    // A change handed to the VM process is answered when its commit's outcome arrives.
    vm->pendingPwdCmdPath = opPath;
    DudoRet ret = ChangePwd(ctx, vm, &message);
    if (ret < 0 || !vm->pendingPwdChange) {
        vmhsmvm::Wipe(vm->pendingPwdKeys);
        vm->pendingPwdCmdPath.clear();
        VMHSCmdAnswer(ctx, opPath, ret, message != NULL ? message : kPwdChangeFailed);
    }
    free(message);
}

/*
 * Reset of a password with a recovery key.
 */

const char *ResetPwdMessage(VMEncryptorError err)
{
    switch (err) {
    case VMENCRYPTOR_ERR_UNRECOVERABLE:
        return "@&!*@*@(msg.vmhsvm.resetPwdRecKey)Unable to read recovery key. This recovery key "
               "may be invalid\nor the recovery key password is incorrect.";
    case VMENCRYPTOR_ERR_NOT_PRIVATE_KEY:
        return "@&!*@*@(msg.vmhsvm.resetPwdNotPrivKey)This key is not a private recovery key.";
    case VMENCRYPTOR_ERR_BAD_KEY:
        return "@&!*@*@(msg.vmhsvm.resetPwdWrongRecKey)Unable to reset password with this key. It "
               "is not the private recovery key\nfor this virtual machine. Please select the "
               "private recovery key that\ncorresponds to this virtual machine.";
    default:
        return "@&!*@*@(msg.vmhsvm.resetPwdFailed)Unable to reset password.";
    }
}

void OnResetPwd(DudoCtxH ctx, const char *opPath, void *data)
{
    VMHSVM *vm = VMOf(data);
    Dudo_SetCurrentPath(ctx, opPath);
    VMHSCmdInput keyPath(ctx, "in/recKeyPath");
    VMHSCmdInput keyPassword(ctx, "in/recKeyPwd");
    VMHSCmdInput newPwd(ctx, "in/newPwd");
    if (keyPath.ret() < 0 || newPwd.ret() < 0) {
        DudoRet ret = keyPath.ret() < 0 ? keyPath.ret() : newPwd.ret();
        VMHSCmdAnswerErrno(ctx, opPath, ret, errno);
        return;
    }
    VMEncryptorError err = VMEncryptor_ResetPassword(vm->cfgPath, keyPath.c_str(),
                                                     keyPassword.c_str(), newPwd.c_str(),
                                                     "AES-128");
    VMHSCmdAnswer(ctx, opPath, err == VMENCRYPTOR_SUCCESS ? DUDO_S_OK : DUDO_E_FAIL,
           ResetPwdMessage(err));
}

}  // namespace

void VMHSWipeFree(char *text)
{
    if (text != NULL) {
        memset(text, 0, strlen(text));
        free(text);
    }
}

void VMHSCmdAnswer(DudoCtxH ctx, const char *opPath, DudoRet result, const char *message)
{
    if (result >= 0) {
        VMHSCmd_SetDone(ctx, opPath);
        return;
    }
    char *text = VMHSLocalize(message != NULL ? message : Dudo_GetErrorText(result));
    Log("Cmd %s failed: %s\n", opPath, text);
    VMHSCmd_SetError(ctx, opPath, result, "%s", text);
    free(text);
}

void VMHSCmdAnswerErrno(DudoCtxH ctx, const char *opPath, DudoRet result, int err)
{
    char *text = err != 0 ? Err_Errno2LocalString(err) : NULL;
    VMHSCmdAnswer(ctx, opPath, result, text);
    free(text);
}

void *VMHSVMPasswordChangeCookie(VMHSVM *vm)
{
    return &vm->pendingPwdChange;
}

void VMHSVMAnswerPasswordChange(VMHSVM *vm, DudoRet result)
{
    if (vm->pendingPwdCmdPath.empty()) {
        return;
    }
    std::string opPath;
    opPath.swap(vm->pendingPwdCmdPath);
    VMHSCmdAnswer(vm->ctx, opPath.c_str(), result, kPwdChangeFailed);
}

VMHSCmdHandlerData VMHSVMCryptoHandler(const char *op)
{
    static const struct {
        const char *op;
        VMHSCmdHandlerData handler;
    } kHandlers[] = {
        {"createRecoveryKey", OnCreateRecoveryKey},
        {"authenticate", OnAuthenticate},
        {"commitRoamingVMCache", OnCommitRoaming},
        {"discardRoamingVMCache", OnDiscardRoaming},
        {"combineRoamingVMPendingDisks", OnCombineRoaming},
        {"decryptVM", OnDecryptVM},
        {"encryptVM", OnEncryptVM},
        {"changePassword", OnChangePassword},
        {"changePwd", OnChangePwd},
        {"resetPwd", OnResetPwd},
    };
    for (const auto &row : kHandlers) {
        if (strcmp(row.op, op) == 0) {
            return row.handler;
        }
    }
    return NULL;
}
