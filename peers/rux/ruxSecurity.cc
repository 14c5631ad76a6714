// rux/security: an RSA key pair, its public half in "publicKey". The pair is made on a thread
// of its own from the start, so the process serves at once; the loop publishes the public half
// once made, and every use of the private key (and the key cache request, which the host
// answers only for a published key) waits for it. An encrypted configuration is loaded once
// the host answers the key cache request that every power request makes while it is locked.
// A password change ("passwordChangeStart") carries both passwords sealed for the public key;
// the configuration is re-keyed with them and the outcome reported through
// "passwordChangeComplete".
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "base64.h"
#include "cryptoHash.h"
#include "keySafe.h"
#include "rux.h"
#include "vmEncryptor.h"

namespace rux {

namespace {

// The key pair's maker. The thread owns privateKey and publicText until it is joined.
struct KeyPair {
    std::thread maker;
    int madeFds[2] = {-1, -1};  // a byte once the thread is done, read by the loop
    bool joined = true;
    bool published = false;
    CryptoKey *privateKey = NULL;  // never stored
    char *publicText = NULL;
};

KeyPair keyPair;

void WipeText(std::string &text)
{
    volatile char *p = &text[0];
    for (size_t i = 0; i < text.size(); i++) {
        p[i] = '\0';
    }
    text.clear();
}

void MakeKeyPair()
{
    const CryptoCipher *rsa = NULL;
    CryptoKey *publicKey = NULL;
    size_t size = 0;
    if (CryptoCipher_FromString("RSA-2048", &rsa) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Generate(rsa, &keyPair.privateKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_GetPublicKey(keyPair.privateKey, &publicKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Export(publicKey, NULL, &keyPair.publicText, &size) != CRYPTO_ERROR_SUCCESS) {
        Crypto_FreeString(keyPair.publicText);
        keyPair.publicText = NULL;
        CryptoKey_Free(keyPair.privateKey);
        keyPair.privateKey = NULL;
    }
    CryptoKey_Free(publicKey);
    char byte = 1;
    ssize_t n = write(keyPair.madeFds[1], &byte, 1);
    (void)n;
}

void OnKeyPairMade(void *);

// The private key once made (NULL when it could not be), its public half published first.
CryptoKey *PrivateKey()
{
    if (!keyPair.joined) {
        keyPair.maker.join();
        keyPair.joined = true;
        rux.peer.poll->Unregister(rux.peer.poll, DUDO_POLL_READ, OnKeyPairMade, NULL);
        for (int &fd : keyPair.madeFds) {
            close(fd);
            fd = -1;
        }
    }
    if (!keyPair.published) {
        keyPair.published = true;
        if (keyPair.publicText == NULL) {
            LogLine("security: the key pair cannot be made\n");
        } else if (Setting("ombrix.test.noPublicKey") != "1") {
            DudoRet ret = SetAt("rux/security/publicKey", keyPair.publicText);
            if (ret < 0) {
                LogLine("security: the public key cannot be published: %s\n",
                        Dudo_GetErrorText(ret));
            }
        }
    }
    return keyPair.privateKey;
}

void OnKeyPairMade(void *)
{
    PrivateKey();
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
    CryptoKey *key = PrivateKey();
    if (key != NULL && Base64_EasyDecode(sealed.c_str(), &bytes, &size) &&
        CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_DecryptWithMAC(key, mac, bytes, size, &plain, &plainSize) ==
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
    PrivateKey();  // the host seals its answer for the published key
    At("rux/security/keyLocatorCacheRequest/toggle", path);
    Dudo_GetBool(rux.peer.ctx, path, &toggle);
    Dudo_SetBool(rux.peer.ctx, path, !toggle);
    LogLine("key cache requested\n");
}

DudoRet Security_Start()
{
    if (pipe2(keyPair.madeFds, O_CLOEXEC) != 0) {
        return DUDO_E_FAIL;
    }
    DudoRet ret = rux.peer.poll->Register(rux.peer.poll, DUDO_POLL_READ, OnKeyPairMade, NULL,
                                          keyPair.madeFds[0]);
    if (ret < 0) {
        for (int &fd : keyPair.madeFds) {
            close(fd);
            fd = -1;
        }
        return ret;
    }
    keyPair.maker = std::thread(MakeKeyPair);
    keyPair.joined = false;
    if (Setting("ombrix.test.passwordChangeRefuse") == "1") {
        ret = Dudo_SetSecPolicy(rux.peer.db, RefusePasswordChanges());
    }
    ret = ret < 0 ? ret : Watch("rux/security/passwordChangeStart/toggle", OnPasswordChangeStart);
    return ret < 0 ? ret : Watch("rux/security/keyLocatorCacheRequest/data", OnKeyCacheData);
}

void Security_Stop()
{
    if (!keyPair.joined) {
        keyPair.published = true;  // nothing is published on the way out
        PrivateKey();
    }
    CryptoKey_Free(keyPair.privateKey);
    keyPair.privateKey = NULL;
    Crypto_FreeString(keyPair.publicText);
    keyPair.publicText = NULL;
}

}  // namespace rux
