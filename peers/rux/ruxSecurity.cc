// rux/security: an RSA key pair made at start, its public half in "publicKey". An encrypted
// configuration is loaded once the host answers the key cache request that every power
// request makes while it is locked. A password change ("passwordChangeStart") carries both
// passwords sealed for the public key; the configuration is re-keyed with them and the
// outcome reported through "passwordChangeComplete".
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "cryptoHash.h"
#include "keySafe.h"
#include "rux.h"
#include "vmEncryptor.h"

namespace rux {

namespace {

CryptoKey *privateKey = NULL;  // made at start, never stored

void WipeText(std::string &text)
{
    volatile char *p = &text[0];
    for (size_t i = 0; i < text.size(); i++) {
        p[i] = '\0';
    }
    text.clear();
}

// Makes the key pair and publishes its public half.
DudoRet PublishPublicKey()
{
    const CryptoCipher *rsa = NULL;
    CryptoKey *publicKey = NULL;
    char *text = NULL;
    size_t size = 0;
    if (CryptoCipher_FromString("RSA-2048", &rsa) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Generate(rsa, &privateKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_GetPublicKey(privateKey, &publicKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Export(publicKey, NULL, &text, &size) != CRYPTO_ERROR_SUCCESS) {
        CryptoKey_Free(publicKey);
        return DUDO_E_FAIL;
    }
    CryptoKey_Free(publicKey);
    DudoRet ret = Setting("ombrix.test.noPublicKey") == "1" ? DUDO_S_OK
                                                            : SetAt("rux/security/publicKey", text);
    Crypto_FreeString(text);
    return ret;
}

// Base64 text sealed for our public key, opened; "" when it does not open. A text sealed
// with its terminating zero byte must end with it.
std::string Unseal(const std::string &sealed, bool terminated)
{
    const CryptoKeyedHash *mac = NULL;
    uint8 *bytes = NULL;
    size_t size = 0;
    uint8 *plain = NULL;
    size_t plainSize = 0;
    std::string text;
    if (Base64_EasyDecode(sealed.c_str(), &bytes, &size) &&
        CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_DecryptWithMAC(privateKey, mac, bytes, size, &plain, &plainSize) ==
            CRYPTO_ERROR_SUCCESS) {
        if (!terminated) {
            text.assign((const char *)plain, plainSize);
        } else if (plainSize > 0 && plain[plainSize - 1] == '\0') {
            text.assign((const char *)plain, plainSize - 1);
        }
    }
    if (plain != NULL) {
        memset(plain, 0, plainSize);
        free(plain);
    }
    free(bytes);
    return text;
}

std::string SecurityText(const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    char *value = NULL;
    std::string text;
    if (At(rel, path) >= 0 && Dudo_AllocGet(rux.peer.ctx, NULL, path, &value) >= 0 &&
        value != NULL) {
        text = value;
        memset(value, 0, text.size());
    }
    free(value);
    return text;
}

// The host's answer: the cache, sealed for our key, opens the configuration.
void OnKeyCacheData(DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        updates->value[0] == '\0') {
        return;
    }
    std::string cache = Unseal(updates->value, false);
    if (cache.empty() ||
        KeyLocator_ImportKeyCache(rux.klState, cache.data(), cache.size()) != KEYLOC_SUCCESS) {
        LogLine("key cache: cannot be opened\n");
    } else {
        LogLine("key cache: imported\n");
        if (Config_Locked()) {
            LogLine("configuration: %s\n", Dudo_GetErrorText(Config_Load()));
        }
    }
    WipeText(cache);
}

// A password change the host asked for: the configuration re-keyed from the old password
// to the new one, and the outcome reported.
void OnPasswordChangeStart(DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        strcmp(updates->value, "1") != 0 || Setting("ombrix.test.passwordChangeHold") == "1") {
        return;
    }
    std::string newPassword =
        Unseal(SecurityText("rux/security/passwordChangeStart/newPassword"), true);
    std::string oldPassword =
        Unseal(SecurityText("rux/security/passwordChangeStart/oldPassword"), true);
    bool succeeded = false;
    KeySafeUserRing *ring = NULL;
    if (!newPassword.empty() && !oldPassword.empty() &&
        KeySafeUserRing_Create(&ring) == KEYSAFE_SUCCESS &&
        KeySafeUserRing_AddPassphrase(ring, oldPassword.c_str(), "AES-128") == KEYSAFE_SUCCESS) {
        VMEncryptorError err = VMEncryptor_ChangePassword(opts.cfgPath.c_str(), rux.klState, ring,
                                                          newPassword.c_str(), "AES-128");
        LogLine("password change: %s\n", VMEncryptor_Err2String(err));
        succeeded = err == VMENCRYPTOR_SUCCESS;
    } else {
        LogLine("password change: the passwords cannot be opened\n");
    }
    KeySafeUserRing_Destroy(ring);
    WipeText(newPassword);
    WipeText(oldPassword);
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeStart/toggle", "0");
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeStart/newPassword", "");
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeStart/oldPassword", "");
    ret = ret < 0 ? ret
                  : SetAt("rux/security/passwordChangeComplete/succeeded", succeeded ? "1" : "0");
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeComplete/toggle", "1");
    Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
}

// Refuses every write to "passwordChangeStart": the host's commit of a change fails.
IDudoSecPolicy *RefusePasswordChanges()
{
    static IDudoSecPolicy policy = {
        [](IDudoSecPolicy *p) { return p; },
        [](IDudoSecPolicy *) { return 1; },
        [](IDudoSecPolicy *, Bool) {},
        [](IDudoSecPolicy *, const char *, const char *path, DudoAction action, const char *,
           uint32 *, uint32 *) -> DudoRet {
            bool refused = action == DUDO_ACTION_SET && path != NULL &&
                           strstr(path, "rux/security/passwordChangeStart/") != NULL;
            return refused ? DUDO_E_ACCESS_DENIED : DUDO_S_OK;
        },
        NULL,
    };
    return &policy;
}

}  // namespace

// Asks the host for its key cache: a change of the toggle is the request.
void Security_RequestKeyCache()
{
    char path[DUDO_PATH_BUF_SIZE];
    Bool toggle = FALSE;
    At("rux/security/keyLocatorCacheRequest/toggle", path);
    Dudo_GetBool(rux.peer.ctx, path, &toggle);
    Dudo_SetBool(rux.peer.ctx, path, !toggle);
    LogLine("key cache requested\n");
}

DudoRet Security_Start()
{
    DudoRet ret = PublishPublicKey();
    if (ret >= 0 && Setting("ombrix.test.passwordChangeRefuse") == "1") {
        ret = Dudo_SetSecPolicy(rux.peer.db, RefusePasswordChanges());
    }
    ret = ret < 0 ? ret : Watch("rux/security/passwordChangeStart/toggle", OnPasswordChangeStart);
    return ret < 0 ? ret : Watch("rux/security/keyLocatorCacheRequest/data", OnKeyCacheData);
}

void Security_Stop()
{
    CryptoKey_Free(privateKey);
    privateKey = NULL;
}

}  // namespace rux
