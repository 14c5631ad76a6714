// Key rings of managed VMs, the cached instance key, password-derived keys, file digests and
// the clear-crypto challenge.
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "cryptoPass2Key.h"
#include "dudovmcfg.h"
#include "fileIO.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "msg.h"
#include "policyFile.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

#define POLICY_CIPHER "AES-128"
#define POLICY_MAC "HMAC-SHA-1"
#define POLICY_PASS2KEY "PBKDF2-HMAC-SHA-1"
#define POLICY_PASS2KEY_ROUNDS 16

enum {
    PROP_RECOVERY_KEY = 28,
    PROP_CLEAR_CHALLENGE = 52,
    PROP_DEPLOY_CHALLENGE = 53,
    PROP_IMPLICIT_KEY = 55,
    PROP_CACHED_INSTANCE_KEY = 57,
    PROP_MVDI = 92,
};

// The data of a clear-crypto challenge safe: seven characters and their terminator.
static const char kChallengeMarker[8] = "CLRAUTH";

CryptoKey *PolicyGenerateKey(void)
{
    const CryptoCipher *cipher;
    CryptoKey *key = NULL;
    if (CryptoCipher_FromString(POLICY_CIPHER, &cipher) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Generate(cipher, &key) != CRYPTO_ERROR_SUCCESS) {
        return NULL;
    }
    return key;
}

// The export text under password (NULL: none) as a malloc'd string.
static PolicyError ExportKey(CryptoKey *key, const char *password, char **text, size_t *length)
{
    char *exported = NULL;
    size_t size = 0;
    if (CryptoKey_Export(key, password, &exported, &size) != CRYPTO_ERROR_SUCCESS) {
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    *text = (char *)Util_SafeMalloc(size + 1);
    memcpy(*text, exported, size);
    (*text)[size] = '\0';
    *length = size;
    Crypto_Free(exported, size);
    return POLICY_ERROR_NONE;
}

PolicyError PolicyExportKey(CryptoKey *key, char **text, size_t *length)
{
    if (key == NULL || text == NULL || length == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    return ExportKey(key, NULL, text, length);
}

PolicyError PolicyImportKey(const char *text, size_t length, CryptoKey **key)
{
    if (text == NULL || length == 0 || key == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (CryptoKey_Import(text, length, NULL, key) != CRYPTO_ERROR_SUCCESS) {
        *key = NULL;
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError PolicyDeriveKey(const uint8 *secret, size_t length, const char *saltSetting,
                            CryptoKey **key)
{
    uint8 saltBytes[POLICY_SALT_SIZE];
    const CryptoPass2Key *pass2key;
    const CryptoCipher *cipher;
    if (!PolicyGetSalt(saltSetting, saltBytes) ||
        CryptoPass2Key_FromString(POLICY_PASS2KEY, &pass2key) != CRYPTO_ERROR_SUCCESS ||
        CryptoCipher_FromString(POLICY_CIPHER, &cipher) != CRYPTO_ERROR_SUCCESS) {
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    uint8 *salt = saltBytes;
    size_t saltSize = sizeof saltBytes;
    CryptoError err = CryptoPass2Key_MakeKey(pass2key, cipher, POLICY_PASS2KEY_ROUNDS, secret,
                                             length, &salt, &saltSize, key);
    explicit_bzero(saltBytes, sizeof saltBytes);
    return err == CRYPTO_ERROR_SUCCESS ? POLICY_ERROR_NONE : POLICY_ERROR_CRYPTO_FAILURE;
}

PolicyError PolicyDeriveKeyFromPassword(const char *text, CryptoKey **key)
{
    if (text == NULL || key == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *key = NULL;
    return PolicyDeriveKey((const uint8 *)text, strlen(text), POLICY_PASSWORD_SALT_SETTING, key);
}

PolicyError PolicyMakeScriptKey(const char *text, size_t length, CryptoKey **key)
{
    if (text == NULL || key == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *key = NULL;
    return PolicyDeriveKey((const uint8 *)text, length, POLICY_SCRIPT_SALT_SETTING, key);
}

// User name, password and domain in one text; NULL when a text is missing.
static char *JoinDirectoryCredentials(const PolicyAuthInfo *info)
{
    if (info->text1 == NULL || info->text2 == NULL || info->text3 == NULL) {
        return NULL;
    }
    char *parts[] = {info->text1, info->text2, info->text3};
    return Util_CombineStrings(parts, 3);
}

PolicyError PolicyGetADCredsKey(const PolicyAuthInfo *info, CryptoKey **key)
{
    if (info == NULL || key == NULL) {
        Log("PolicyGetADCredsKey: Invalid args.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    *key = NULL;
    if (info->text1 == NULL || info->text2 == NULL || info->text3 == NULL) {
        Log("PolicyGetADCreds: Invalid credentials.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *joined = JoinDirectoryCredentials(info);
    if (joined == NULL) {
        Log("PolicyGetADCredsKey: Could not combine creds strings.\n");
        return POLICY_ERROR_INVALID_DATA;
    }
    PolicyError err = PolicyDeriveKeyFromPassword(joined, key);
    if (err != POLICY_ERROR_NONE) {
        Log("PolicyGetADCredsKey: Failed to derive key from creds.\n");
    }
    PolicyZeroFree(joined);
    return err;
}

/*
 * The instance-key cache.
 */

// Base64 of the export text encrypted with a MAC under the wrapping key.
static PolicyError WrapExport(CryptoKey *wrappingKey, const char *exported, size_t length,
                              char **text)
{
    const CryptoKeyedHash *mac;
    uint8 *wrapped = NULL;
    size_t wrappedSize = 0;
    if (CryptoKeyedHash_FromString(POLICY_MAC, &mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_EncryptWithMAC(wrappingKey, mac, (const uint8 *)exported, length, &wrapped,
                                 &wrappedSize) != CRYPTO_ERROR_SUCCESS) {
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    Bool encoded = Base64_EasyEncode(wrapped, wrappedSize, text);
    PolicyZeroFreeBytes(wrapped, wrappedSize);
    return encoded ? POLICY_ERROR_NONE : POLICY_ERROR_INVALID_DATA;
}

PolicyError PolicyStoreInstanceKey(PolicyState *state, CryptoKey *wrappingKey,
                                   CryptoKey *instanceKey)
{
    if (state == NULL || instanceKey == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *password = PolicyExportPassword();
    char *exported = NULL;
    size_t length = 0;
    PolicyError err = ExportKey(instanceKey, password, &exported, &length);
    Crypto_FreeString(password);
    char *text = NULL;
    if (err == POLICY_ERROR_NONE && wrappingKey != NULL) {
        err = WrapExport(wrappingKey, exported, length, &text);
        PolicyZeroFree(exported);
    } else {
        text = exported;
    }
    if (err == POLICY_ERROR_NONE) {
        err = Policy_SetProperties(state, PROP_CACHED_INSTANCE_KEY, text, POLICY_PROP_END);
    }
    PolicyZeroFree(text);
    return err == POLICY_ERROR_NONE ? Policy_SavePolicyFile(state) : err;
}

// The export text inside a wrapped cache text; 18 when the wrapping key does not open it.
static PolicyError UnwrapCache(CryptoKey *wrappingKey, const char *text, uint8 **plain,
                               size_t *plainSize)
{
    uint8 *wrapped = NULL;
    size_t wrappedSize = 0;
    if (!Base64_EasyDecode(text, &wrapped, &wrappedSize)) {
        return POLICY_ERROR_INVALID_DATA;
    }
    const CryptoKeyedHash *mac;
    PolicyError err = POLICY_ERROR_NONE;
    if (CryptoKeyedHash_FromString(POLICY_MAC, &mac) != CRYPTO_ERROR_SUCCESS) {
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (CryptoKey_DecryptWithMAC(wrappingKey, mac, wrapped, wrappedSize, plain,
                                        plainSize) != CRYPTO_ERROR_SUCCESS) {
        err = POLICY_ERROR_REENTER_AUTH;
    }
    PolicyZeroFreeBytes(wrapped, wrappedSize);
    return err;
}

PolicyError PolicyRetrieveInstanceKey(PolicyState *state, CryptoKey *wrappingKey,
                                      CryptoKey **instanceKey)
{
    if (state == NULL || instanceKey == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *instanceKey = NULL;
    char *text = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_CACHED_INSTANCE_KEY, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE || text == NULL || text[0] == '\0') {
        PolicyZeroFree(text);
        return err;
    }
    uint8 *exported = (uint8 *)text;
    size_t length = strlen(text);
    if (wrappingKey != NULL) {
        err = UnwrapCache(wrappingKey, text, &exported, &length);
        PolicyZeroFree(text);
    }
    if (err == POLICY_ERROR_NONE) {
        char *password = PolicyExportPassword();
        if (CryptoKey_Import((const char *)exported, length, password, instanceKey) !=
            CRYPTO_ERROR_SUCCESS) {
            *instanceKey = NULL;
            err = POLICY_ERROR_CRYPTO_FAILURE;
        }
        Crypto_FreeString(password);
        PolicyZeroFreeBytes(exported, length);
    }
    return err;
}

/*
 * Rings.
 */

PolicyError PolicySetupPassphraseRing(KeyLocatorState *klState, const PolicyAuthInfo *info,
                                      KeySafeUserRing **ringOut)
{
    static const char kName[] = "PolicySetupPassphraseRing";
    if (ringOut == NULL || info == NULL) {
        Log("%s: Failed argument validation.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ringOut = NULL;
    char *passphrase;
    switch (info->kind) {
    case POLICY_AUTHENTICATION_PASSWORD:
        if (info->text1 == NULL) {
            return POLICY_ERROR_INVALID_ARGS;
        }
        passphrase = Util_SafeStrdup(info->text1);
        break;
    case POLICY_AUTHENTICATION_SERVER_AD:
        passphrase = JoinDirectoryCredentials(info);
        if (passphrase == NULL) {
            return POLICY_ERROR_INVALID_ARGS;
        }
        break;
    default:
        NOT_REACHED();
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = POLICY_ERROR_NONE;
    if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS ||
        KeySafeUserRing_AddPassphraseWithCaching(ring, passphrase, POLICY_CIPHER, klState) !=
            KEYSAFE_SUCCESS) {
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (info->kind == POLICY_AUTHENTICATION_PASSWORD && Policy_NormalizeSecret(&passphrase)) {
        // Files locked with either form of the password must open.
        KeySafeError ksErr =
            KeySafeUserRing_AddPassphraseWithCaching(ring, passphrase, POLICY_CIPHER, klState);
        if (ksErr != KEYSAFE_SUCCESS) {
            Log("%s: Failed to add local passphrase: %s.\n", kName, KeySafeError_ToString(ksErr));
        }
    }
    PolicyZeroFree(passphrase);
    if (err != POLICY_ERROR_NONE) {
        KeySafeUserRing_Destroy(ring);
        return err;
    }
    *ringOut = ring;
    return POLICY_ERROR_NONE;
}

// A new ring holding the key as a server key; 9 (logged under name) on failure.
static PolicyError RingWithServerKey(const char *name, CryptoKey *key, KeyLocatorState *klState,
                                     KeySafeUserRing **ringOut)
{
    KeySafeUserRing *ring = NULL;
    KeySafeError ksErr = KeySafeUserRing_Create(&ring);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: could not create key ring: %s\n", name, KeySafeError_ToString(ksErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    ksErr = KeySafeUserRing_AddServerKeyWithCaching(ring, key, klState);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: could not initialize key ring and cache: %s\n", name,
            KeySafeError_ToString(ksErr));
        KeySafeUserRing_Destroy(ring);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    *ringOut = ring;
    return POLICY_ERROR_NONE;
}

PolicyError PolicySetupScriptRing(PolicyState *state, KeyLocatorState *klState, int scriptFlags,
                                  KeySafeUserRing **ringOut, char **errorMessage)
{
    static const char kName[] = "PolicySetupScriptRing";
    if (state == NULL || klState == NULL || ringOut == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ringOut = NULL;
    KeySafeUserRing *ring = NULL;
    KeySafeError ksErr = KeySafeUserRing_Create(&ring);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: could not create user ring: %s\n", kName, KeySafeError_ToString(ksErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    CryptoKey *key = NULL;
    char *scriptMessage = NULL;
    PolicyError err = PolicyRunAuthenticationScript(state, klState, scriptFlags, &key,
                                                    &scriptMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: running the script failed: %d.\n", kName, err);
        if (*errorMessage == NULL) {
            char *kind = Msg_GetString("@&!*@*@(msg.policy.msgNameKORU)KORU");
            *errorMessage = Msg_Format("@&!*@*@(msg.policyCrypto.authScriptFailure)Error running "
                                       "your %s's authentication script: %s",
                                       kind, scriptMessage != NULL ? scriptMessage : "");
            free(kind);
        }
    } else if ((ksErr = KeySafeUserRing_AddServerKeyWithCaching(ring, key, klState)) !=
               KEYSAFE_SUCCESS) {
        Log("%s: failed to server key with caching: %s.\n", kName, KeySafeError_ToString(ksErr));
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    free(scriptMessage);
    CryptoKey_Free(key);
    if (err != POLICY_ERROR_NONE) {
        KeySafeUserRing_Destroy(ring);
        return err;
    }
    *ringOut = ring;
    return POLICY_ERROR_NONE;
}

PolicyError PolicySetupImplicitAuthKey(PolicyState *state, KeyLocatorState *klState,
                                       KeySafeUserRing **ringOut)
{
    static const char kName[] = "PolicySetupImplicitAuthKey";
    if (state == NULL || ringOut == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ringOut = NULL;
    CryptoKey *key = PolicyGenerateKey();
    if (key == NULL) {
        Log("%s: could not create implicit auth key: %d.\n", kName, POLICY_ERROR_CRYPTO_FAILURE);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    char *text = NULL;
    size_t length = 0;
    PolicyError err = PolicyExportKey(key, &text, &length);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not export implicit auth key: %d.\n", kName, err);
    } else if ((err = Policy_SetProperties(state, PROP_IMPLICIT_KEY, text, POLICY_PROP_END)) !=
               POLICY_ERROR_NONE) {
        Log("%s: could not set implicit auth key property: %d.\n", kName, err);
    } else {
        err = RingWithServerKey(kName, key, klState, ringOut);
    }
    PolicyZeroFree(text);
    CryptoKey_Free(key);
    return err;
}

PolicyError PolicyRetrieveImplicitAuthKey(PolicyState *state, KeyLocatorState *klState,
                                          KeySafeUserRing **ringOut)
{
    static const char kName[] = "PolicyRetrieveImplicitAuthKey";
    if (state == NULL || ringOut == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ringOut = NULL;
    char *text = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_IMPLICIT_KEY, &text, POLICY_PROP_END);
    CryptoKey *key = NULL;
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get implicit auth key property: %d.\n", kName, err);
    } else if (text == NULL || text[0] == '\0') {
        Log("%s: no implicit key found.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    } else if ((err = PolicyImportKey(text, strlen(text), &key)) != POLICY_ERROR_NONE) {
        Log("%s: could not import implicit auth key: %d.\n", kName, err);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else {
        err = RingWithServerKey(kName, key, klState, ringOut);
    }
    PolicyZeroFree(text);
    CryptoKey_Free(key);
    return err;
}

PolicyError PolicyAddRecoveryKeyToRuntimeRing(PolicyState *state, KeySafeUserRing *ring)
{
    static const char kName[] = "PolicyAddRecoveryKeyToRuntimeRing";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyCryptoLevel level;
    char *text = NULL;
    PolicyError err = PolicyGetCurrentCryptoLevels(state, &level, NULL);
    if (err == POLICY_ERROR_NONE) {
        err = Policy_GetProperties(state, PROP_RECOVERY_KEY, &text, POLICY_PROP_END);
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting crypto and key properties.\n", kName);
        PolicyZeroFree(text);
        return err;
    }
    if (level == POLICY_CRYPTO_CLEAR || text == NULL || text[0] == '\0') {
        PolicyZeroFree(text);
        return POLICY_ERROR_NONE;
    }
    uint8 *decoded = NULL;
    size_t decodedSize = 0;
    CryptoKey *key = NULL;
    KeySafeError ksErr;
    if (!Base64_EasyDecode(text, &decoded, &decodedSize) || decodedSize == 0) {
        Log("%s: could not decode key.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    } else if (CryptoKey_Import((const char *)decoded, decodedSize, NULL, &key) !=
               CRYPTO_ERROR_SUCCESS) {
        Log("%s: could not import key.\n", kName);
        key = NULL;
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if ((ksErr = KeySafeUserRing_AddKey(ring, key)) != KEYSAFE_SUCCESS) {
        Log("%s: Error adding recovery key to runtime ring: %s\n", kName,
            KeySafeError_ToString(ksErr));
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    CryptoKey_Free(key);
    PolicyZeroFreeBytes(decoded, decodedSize);
    PolicyZeroFree(text);
    return err;
}

// At level clear: the ring of the kind becomes the challenge; nothing is handed out.
static PolicyError SetupClearChallenge(PolicyState *state, const PolicyAuthInfo *info,
                                       int scriptFlags, KeyLocatorState *klState,
                                       char **errorMessage)
{
    static const char kName[] = "PolicySetupLocalRuntimeAuthInfo";
    if (info->kind == POLICY_AUTHENTICATION_NONE) {
        return POLICY_ERROR_NONE;
    }
    bool script = info->kind == POLICY_AUTHENTICATION_SCRIPT;
    KeySafeUserRing *ring = NULL;
    PolicyError err = script ? PolicySetupScriptRing(state, klState, scriptFlags, &ring,
                                                     errorMessage)
                             : PolicySetupPassphraseRing(NULL, info, &ring);
    if (err != POLICY_ERROR_NONE) {
        Log(script ? "%s: could not set up script ring for clear crypto authentication: %d.\n"
                   : "%s: could not set up password ring for clear crypto authentication: %d.\n",
            kName, err);
        return err;
    }
    err = PolicySetupClearCryptoAuth(state, ring, FALSE, FALSE);
    if (err != POLICY_ERROR_NONE) {
        Log(script ? "%s: could not set up clear crypto script based authentication challenge: "
                     "%d.\n"
                   : "%s: could not set up clear crypto password based authentication "
                     "challenge: %d.\n",
            kName, err);
    }
    KeySafeUserRing_Destroy(ring);
    return err;
}

PolicyError PolicySetupLocalRuntimeAuthInfo(PolicyState *state, const PolicyAuthInfo *info,
                                            int scriptFlags, KeyLocatorState *klState,
                                            KeySafeUserRing **ringOut, char **errorMessage)
{
    static const char kName[] = "PolicySetupLocalRuntimeAuthInfo";
    if (state == NULL || klState == NULL || info == NULL || ringOut == NULL ||
        (state->isServerManaged && info->kind != POLICY_AUTHENTICATION_SCRIPT)) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ringOut = NULL;
    PolicyCryptoLevel level;
    PolicyError err = PolicyGetCurrentCryptoLevels(state, &level, NULL);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get runtime crypto level: %d.\n", kName, err);
        return err;
    }
    if (level == POLICY_CRYPTO_CLEAR) {
        return SetupClearChallenge(state, info, scriptFlags, klState, errorMessage);
    }
    switch (info->kind) {
    case POLICY_AUTHENTICATION_SCRIPT:
        err = PolicySetupScriptRing(state, klState, scriptFlags, ringOut, errorMessage);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: could not set up script ring: %d.\n", kName, err);
        }
        return err;
    case POLICY_AUTHENTICATION_PASSWORD:
        err = PolicySetupPassphraseRing(klState, info, ringOut);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: could not set up password ring: %d.\n", kName, err);
        }
        return err;
    case POLICY_AUTHENTICATION_NONE:
        err = PolicySetupImplicitAuthKey(state, klState, ringOut);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: could not set up implicit authentication key: %d.\n", kName, err);
        }
        return err;
    default:
        NOT_REACHED();
    }
}

/*
 * The clear-crypto challenge.
 */

char *Policy_GetExportedTrivialKeySafeForRing(KeySafeUserRing *ring)
{
    static const char kName[] = "Policy_GetExportedTrivialKeySafeForRing";
    KeySafe *safe = NULL;
    KeySafeError ksErr = KeySafe_Create(ring, (const uint8 *)kChallengeMarker,
                                        sizeof kChallengeMarker, &safe);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: could not create key safe: %s\n", kName, KeySafeError_ToString(ksErr));
        return NULL;
    }
    char *text = NULL;
    size_t size = 0;
    ksErr = KeySafe_Export(safe, &text, &size);
    KeySafe_Destroy(safe);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: could not export key safe: %s\n", kName, KeySafeError_ToString(ksErr));
        return NULL;
    }
    return text;
}

PolicyError PolicySetupClearCryptoAuth(PolicyState *state, KeySafeUserRing *ring,
                                       Bool portableDeployment, Bool save)
{
    static const char kName[] = "PolicySetupClearCryptoAuth";
    if (state == NULL || ring == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *text = Policy_GetExportedTrivialKeySafeForRing(ring);
    if (text == NULL) {
        Log("%s: error creating authentication safe.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyError err = Policy_SetProperties(
        state, portableDeployment ? PROP_DEPLOY_CHALLENGE : PROP_CLEAR_CHALLENGE, text,
        POLICY_PROP_END);
    free(text);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not set challenge: %d.\n", kName, err);
        return err;
    }
    if (save && (err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: could not save policy file: %d\n", kName, err);
    }
    return err;
}

PolicyError PolicyCheckClearCryptoAuthNoState(const char *challenge, KeySafeUserRing *ring)
{
    static const char kName[] = "PolicyCheckClearCryptoAuthNoState";
    if (challenge == NULL || ring == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    KeySafe *safe = NULL;
    KeySafeError ksErr = KeySafe_Import(challenge, strlen(challenge), &safe);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: could not import key safe: %s\n", kName, KeySafeError_ToString(ksErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    PolicyError err = POLICY_ERROR_NONE;
    const uint8 *data = NULL;
    size_t size = 0;
    ksErr = KeySafe_Unlock(NULL, safe, ring);
    if (ksErr == KEYSAFE_NEED_KEY) {
        err = POLICY_ERROR_REENTER_AUTH;
    } else if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: error unlocking key safe: %s\n", kName, KeySafeError_ToString(ksErr));
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if ((ksErr = KeySafe_GetData(safe, &data, &size)) != KEYSAFE_SUCCESS) {
        Log("%s: error getting key safe data: %s\n", kName, KeySafeError_ToString(ksErr));
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (data == NULL || size == 0) {
        Log("%s: no data found in key safe.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (size != sizeof kChallengeMarker || memcmp(data, kChallengeMarker, size) != 0) {
        Log("%s: unexpected data found in key safe.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeySafe_Destroy(safe);
    return err;
}

Bool Policy_NormalizeSecret(char **secret)
{
    if (secret == NULL || *secret == NULL) {
        return FALSE;
    }
    char *converted = (char *)Unicode_GetAllocBytes(*secret, STRING_ENCODING_DEFAULT);
    if (converted == NULL) {
        return FALSE;
    }
    if (strcmp(converted, *secret) == 0) {
        PolicyZeroFree(converted);
        return FALSE;
    }
    PolicyZeroFree(*secret);
    *secret = converted;
    return TRUE;
}

Bool Policy_IsMVDIKORU(PolicyState *state)
{
    uint8 mvdi = 0;
    PolicyError err = Policy_GetProperties(state, PROP_MVDI, &mvdi, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("Policy_IsMVDIKORU: could not read property to determine if this is an MVDI KORU: "
            "%d\n",
            err);
        return FALSE;
    }
    return mvdi != 0;
}

/*
 * Digests and signatures.
 */

// Feeds the whole open file to the hash state; FALSE on a read error.
static bool HashOpenFile(FileIODescriptor *file, CryptoHashState *hashState)
{
    uint8 block[4096];
    for (;;) {
        size_t got = 0;
        FileIOResult res = FileIO_Read(file, block, sizeof block, &got);
        CryptoHashState_Process(hashState, block, got);
        if (res == FILEIO_READ_ERROR_EOF) {
            return true;
        }
        if (res != FILEIO_SUCCESS) {
            return false;
        }
    }
}

PolicyError Policy_SHA1HashOfFile(const char *path, uint8 **digest, size_t *length)
{
    static const char kName[] = "Policy_SHA1HashOfFile";
    if (path == NULL || digest == NULL || length == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    FileIODescriptor file;
    FileIO_Invalidate(&file);
    FileIOResult res = FileIO_Open(&file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (res != FILEIO_SUCCESS) {
        Log("%s: unable to open file '%s': %d.\n", kName, path, res);
        return POLICY_ERROR_FILE_FAILURE;
    }
    const CryptoHash *hash;
    size_t size = 0;
    CryptoHashState *hashState = NULL;
    PolicyError err = POLICY_ERROR_CRYPTO_FAILURE;
    if (CryptoHash_FromString("SHA-1", &hash) != CRYPTO_ERROR_SUCCESS) {
        Log("%s: error getting crypto hash.\n", kName);
    } else if ((size = CryptoHash_GetOutputSize(hash)) == 0) {
        Log("%s: error getting crypto hash size.\n", kName);
    } else if ((hashState = CryptoHashState_Create(hash)) == NULL) {
        Log("%s: error creating hash state.\n", kName);
    } else if (!HashOpenFile(&file, hashState)) {
        Log("%s: read error reading file '%s'.\n", kName, path);
        err = POLICY_ERROR_FILE_FAILURE;
    } else {
        err = POLICY_ERROR_NONE;
    }
    uint8 *out = (uint8 *)Util_SafeMalloc(size > 0 ? size : 1);
    if (hashState != NULL) {
        CryptoError cryptoErr = CryptoHashState_Finish(hashState, out, size);
        if (err == POLICY_ERROR_NONE && cryptoErr != CRYPTO_ERROR_SUCCESS) {
            Log("%s: error finishing hash calculation: %s.\n", kName,
                CryptoError_ToString(cryptoErr));
            err = POLICY_ERROR_CRYPTO_FAILURE;
        }
    }
    FileIO_Close(&file);
    if (err != POLICY_ERROR_NONE) {
        free(out);
        return err;
    }
    *digest = out;
    *length = size;
    return POLICY_ERROR_NONE;
}

PolicyError PolicyGenerateSignature(const char *folder, const char *relativePath,
                                    char **signature)
{
    static const char kName[] = "PolicyGenerateSignature";
    if (folder == NULL || relativePath == NULL || signature == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *path = Str_SafeAsprintf(NULL, "%s/%s", folder, relativePath);
    uint8 *digest = NULL;
    size_t length = 0;
    PolicyError err = Policy_SHA1HashOfFile(path, &digest, &length);
    free(path);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error computing hash: %d.\n", kName, err);
        return err;
    }
    Bool encoded = Base64_EasyEncode(digest, length, signature);
    free(digest);
    if (!encoded) {
        Log("%s: error encoding hash.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError PolicyLoadSignatureFile(PolicyState *state, KeyLocatorState *klState,
                                    KeySafeUserRing *ring)
{
    static const char kName[] = "PolicyLoadSignatureFile";
    if (state == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (Policy_IsMVDIKORU(state)) {
        return POLICY_ERROR_NONE;
    }
    char *sigFile = NULL;
    if (!KORU_GetPath(KORU_PATH_RESOURCES_SIG, &sigFile)) {
        Log("%s: could not get signature file.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    char *subtree = Str_SafeAsprintf(NULL, "%sresourceSignatures", state->basePath);
    DudoRet ret = DudoVmCfgUtil_ReadFile(state->ctx, subtree, sigFile, klState, ring, FALSE);
    free(subtree);
    free(sigFile);
    if (ret < 0) {
        Log("%s: failed to read in signature file: %d.\n", kName, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}
