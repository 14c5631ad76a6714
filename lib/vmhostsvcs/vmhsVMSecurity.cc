// The VM process's questions about keys: a finished password change and the key cache.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudoCnx.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "productState.h"
#include "vmhsInt.h"
#include "vmhsMvmUtil.h"
#include "vmhsVMCb.h"

using vmhsmvm::Flag;
using vmhsmvm::Join;
using vmhsmvm::Text;
using vmhsmvm::Wipe;

namespace {

Bool IsSet(const DudoUpdateInfo *updates)
{
    return updates != NULL && updates->action == DUDO_ACTION_SET;
}

// Whether the new password opens the configuration file.
Bool OpensConfig(VMHSVM *vm)
{
    KeySafeUserRing *ring = NULL;
    if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS) {
        return FALSE;
    }
    Bool opens = FALSE;
    if (KeySafeUserRing_AddPassphrase(ring, vm->pendingPwdKeys.c_str(), "AES-128") ==
        KEYSAFE_SUCCESS) {
        Dictionary *dict = Dictionary_Create();
        opens = dict != NULL && Dictionary_LoadAndUnlock(dict, vm->cfgPath, NULL, ring, 0);
        if (dict != NULL) {
            Dictionary_Free(dict);
        }
    }
    KeySafeUserRing_Destroy(ring);
    return opens;
}

void VMHSVMCbPasswordChangeComplete(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    if (!IsSet(updates) || !vm->pendingPwdChange) {
        return;
    }
    std::string base = Join(vm->root, "rux/security/passwordChangeComplete/");
    Dudo_Unset(vm->ctx, Join(base, "toggle").c_str());
    if (!Flag(vm->ctx, Join(base, "succeeded"))) {
        Log("%s: %s reports that a password change request failed inside the RUX.\n",
            vm->cfgPath, "VMHSVMCbPasswordChangeComplete");
    } else if (!OpensConfig(vm)) {
        Log("%s: %s couldn't unlock the config file with the new password\n", vm->cfgPath,
            "VMHSVMCbPasswordChangeComplete");
    }
    VMHSVMAnswerPasswordChange(vm, DUDO_S_OK);  // its confirmation may come first
    vm->pendingPwdChange = FALSE;
    Wipe(vm->pendingPwdKeys);
}

// A change the VM process will never confirm ends here.
void DropPasswordChange(VMHSVM *vm, DudoRet result)
{
    VMHSVMAnswerPasswordChange(vm, result);
    vm->pendingPwdChange = FALSE;
    Wipe(vm->pendingPwdKeys);
}

// The outcome of the commit that hands a change to the VM process.
void VMHSVMCbPasswordChangeSent(void *data, void *cookie, DudoRet status)
{
    VMHSVM *vm = (VMHSVM *)data;
    if (cookie != VMHSVMPasswordChangeCookie(vm)) {
        return;
    }
    if (status >= 0) {
        VMHSVMAnswerPasswordChange(vm, DUDO_S_OK);
        return;
    }
    Log("%s: %s: the password change did not reach the VM process: %s\n", vm->cfgPath,
        "VMHSVMCbChangePwd", Dudo_GetErrorText(status));
    DropPasswordChange(vm, status);
}

// The cache encrypted to the public key, as Base64 text; "" when it cannot be made.
std::string SealCache(const std::string &publicKey, const char *cache, size_t size)
{
    CryptoKey *key = NULL;
    const CryptoKeyedHash *mac = NULL;
    uint8 *sealed = NULL;
    size_t sealedSize = 0;
    std::string text;
    if (CryptoKey_Import(publicKey.c_str(), publicKey.size(), NULL, &key) ==
            CRYPTO_ERROR_SUCCESS &&
        CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_EncryptWithMAC(key, mac, (const uint8 *)cache, size, &sealed, &sealedSize) ==
            CRYPTO_ERROR_SUCCESS) {
        std::vector<char> buf(Base64_EncodedLength(sealed, sealedSize) + 1);
        if (Base64_Encode(sealed, sealedSize, buf.data(), buf.size(), NULL)) {
            text = buf.data();
        }
        memset(buf.data(), 0, buf.size());
    }
    free(sealed);
    CryptoKey_Free(key);
    return text;
}

void VMHSVMCbKeyLocatorCacheRequest(void *data, DudoUpdateInfo *updates)
{
    VMHSVM *vm = (VMHSVM *)data;
    if (!IsSet(updates) || vm->klState == NULL || !VMHSVMFromVMProcess(vm, updates->path)) {
        return;
    }
    std::string base = Join(vm->root, "rux/security/");
    std::string publicKey = Text(vm->ctx, Join(base, "publicKey"));
    if (publicKey.empty() || !VMHSVMFromVMProcess(vm, Join(base, "publicKey").c_str())) {
        return;
    }
    char *cache = NULL;
    size_t size = 0;
    if (KeyLocator_ExportKeyCache(vm->klState, &cache, &size) != KEYLOC_SUCCESS) {
        return;
    }
    std::string sealed = SealCache(publicKey, cache, size);
    memset(cache, 0, size);
    free(cache);
    // Committed before the watcher returns: a synchronous commit that follows (a power
    // request) would be refused while an asynchronous one to the VM process is still queued.
    if (!sealed.empty()) {
        Dudo_Set(vm->ctx, Join(base, "keyLocatorCacheRequest/data").c_str(), sealed.c_str());
    }
    Wipe(sealed);
}

}  // namespace

// Only the attached VM process, through its own connection, is given the key cache.
Bool VMHSVMFromVMProcess(VMHSVM *vm, const char *path)
{
    if (vm->vmState != VMHS_VM_ONLINE || vm->cnxPath == NULL) {
        return FALSE;
    }
    char owner[DUDO_PATH_BUF_SIZE] = "";
    return DudoCnx_GetMountConnection(vm->owner->db, path, owner) == DUDO_S_OK &&
           strcmp(owner, vm->cnxPath) == 0;
}

DudoRet VMHSVMRegisterPasswordWatch(VMHSVM *vm)
{
    DudoRet ret = Dudo_RegisterCallback(
        vm->ctx, Join(vm->root, "rux/security/passwordChangeComplete/toggle").c_str(), DUDO_CB_LIST,
        (void *)VMHSVMCbPasswordChangeComplete);
    // The commit is another context's, so this one hears of its outcome.
    return ret < 0 ? ret
                   : Dudo_RegisterCompletionCallback(
                         vm->ctx, Join(vm->root, "rux/security/passwordChangeStart/toggle").c_str(),
                         DUDO_CB_LIST, (void *)VMHSVMCbPasswordChangeSent);
}

void VMHSVMPasswordChangeAfterPowerOff(VMHSVM *vm)
{
    if (!vm->pendingPwdChange) {
        return;
    }
    Log("%s: %s: the VM process ended before it confirmed the password change.\n", vm->cfgPath,
        "VMHSVMPasswordChangeAfterPowerOff");
    DropPasswordChange(vm, DUDO_E_PIPE_BROKEN);
}

DudoRet VMHSVMRegisterKeyCacheWatch(VMHSVM *vm)
{
    if (!ProductState_IsProduct((ProductMask)0x69)) {
        return DUDO_S_OK;
    }
    return Dudo_RegisterCallback(
        vm->ctx, Join(vm->root, "rux/security/keyLocatorCacheRequest/toggle").c_str(),
        DUDO_CB_LIST | DUDO_CB_HOLD, (void *)VMHSVMCbKeyLocatorCacheRequest);
}
