// Instance verification with the management server, the offline key cache, the run-time
// authentication material and password changes through the server.
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "keySafe.h"
#include "koruscCalls.h"
#include "log.h"
#include "policyAction.h"
#include "policyFile.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyServer.h"

namespace {

enum {
    PROP_INSTANCE_ID = 2,
    PROP_CLEAR_CHALLENGE = 52,
};

bool Empty(const char *text)
{
    return text == NULL || text[0] == '\0';
}

bool ServerConnected(PolicyState *state)
{
    Bool connected = FALSE;
    return Dudo_GetBool(state->ctx, "metadata/serverConnected", &connected) >= 0 && connected;
}

// The wrapping key of the cached instance key for the credentials (none for kind 0).
PolicyError WrappingKey(const PolicyAuthInfo *info, const char *name, CryptoKey **key)
{
    *key = NULL;
    PolicyError err = POLICY_ERROR_NONE;
    if (info->kind == POLICY_AUTHENTICATION_PASSWORD) {
        err = PolicyDeriveKeyFromPassword(info->text1, key);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not derive key from password.\n", name);
        }
    } else if (info->kind == POLICY_AUTHENTICATION_SERVER_AD) {
        err = PolicyGetADCredsKey(info, key);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not derive key from AD creds.\n", name);
        }
    }
    return err;
}

PolicyError CurrentLevel(PolicyState *state, PolicyCryptoLevel *level)
{
    PolicyCryptoLevel pending;
    return PolicyGetCurrentCryptoLevels(state, level, &pending);
}

// A new ring holding the instance key with server-key caching.
PolicyError RingWithKey(CryptoKey *key, KeyLocatorState *klState, KeySafeUserRing **ring)
{
    *ring = NULL;
    if (KeySafeUserRing_Create(ring) != KEYSAFE_SUCCESS) {
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    if (KeySafeUserRing_AddServerKeyWithCaching(*ring, key, klState) != KEYSAFE_SUCCESS) {
        KeySafeUserRing_Destroy(*ring);
        *ring = NULL;
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

bool PassphraseKind(const PolicyAuthInfo *info)
{
    return info->kind == POLICY_AUTHENTICATION_PASSWORD ||
           info->kind == POLICY_AUTHENTICATION_SERVER_AD;
}

PolicyError CheckClearCryptoAuth(PolicyState *state, KeySafeUserRing *ring)
{
    char *challenge = NULL;
    PolicyError err =
        Policy_GetProperties(state, PROP_CLEAR_CHALLENGE, &challenge, POLICY_PROP_END);
    if (err == POLICY_ERROR_NONE) {
        err = PolicyCheckClearCryptoAuthNoState(challenge, ring);
    }
    free(challenge);
    return err;
}

// At level clear the credentials' passphrase ring sets up (store) or opens (check) the
// clear-crypto challenge; kinds without a passphrase pass.
PolicyError ClearCryptoChallenge(PolicyState *state, const PolicyAuthInfo *info,
                                 KeyLocatorState *klState, bool store, const char *name)
{
    if (!PassphraseKind(info)) {
        return POLICY_ERROR_NONE;
    }
    KeySafeUserRing *ring = NULL;
    PolicyError err = PolicySetupPassphraseRing(klState, info, &ring);
    if (err == POLICY_ERROR_NONE) {
        err = store ? PolicySetupClearCryptoAuth(state, ring, FALSE, TRUE)
                    : CheckClearCryptoAuth(state, ring);
    }
    if (err != POLICY_ERROR_NONE) {
        Log(store ? "%s: Could not setup clear-auth.\n" : "%s: Could not validate clear auth.\n",
            name);
    }
    KeySafeUserRing_Destroy(ring);
    return err;
}

void DestroyRing(KeySafeUserRing **ring)
{
    if (ring != NULL) {
        KeySafeUserRing_Destroy(*ring);
        *ring = NULL;
    }
}

}  // namespace

PolicyError PolicyServerSetKeyInCache(PolicyState *state, const PolicyAuthInfo *info,
                                      CryptoKey *instanceKey)
{
    static const char kName[] = "PolicyServerSetKeyInCache";
    if (state == NULL || info == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyCryptoLevel level;
    PolicyError err = CurrentLevel(state, &level);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (level == POLICY_CRYPTO_CLEAR) {
        return ClearCryptoChallenge(state, info, NULL, true, kName);
    }
    if (instanceKey == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    CryptoKey *wrapping = NULL;
    err = WrappingKey(info, kName, &wrapping);
    if (err == POLICY_ERROR_NONE) {
        err = PolicyStoreInstanceKey(state, wrapping, instanceKey);
    }
    CryptoKey_Free(wrapping);
    return err;
}

PolicyError PolicyServerGetKeyFromCache(PolicyState *state, const PolicyAuthInfo *info,
                                        KeyLocatorState *klState, KeySafeUserRing **ring)
{
    static const char kName[] = "PolicyServerGetKeyFromCache";
    if (state == NULL || info == NULL || ring == NULL || !state->isServerManaged) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ring = NULL;
    PolicyCryptoLevel level;
    PolicyError err = CurrentLevel(state, &level);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (level == POLICY_CRYPTO_CLEAR) {
        return ClearCryptoChallenge(state, info, klState, false, kName);
    }
    CryptoKey *wrapping = NULL;
    CryptoKey *key = NULL;
    err = WrappingKey(info, kName, &wrapping);
    if (err == POLICY_ERROR_NONE) {
        err = PolicyRetrieveInstanceKey(state, wrapping, &key);
    }
    if (err == POLICY_ERROR_NONE && key == NULL) {
        Log("%s: Could not get instance key from cache.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    }
    if (err == POLICY_ERROR_NONE) {
        err = RingWithKey(key, klState, ring);
    }
    CryptoKey_Free(key);
    CryptoKey_Free(wrapping);
    return err;
}

namespace {

// Step 5 of the verification: the ring from the server's key, or from the cache offline.
PolicyError RingFromVerification(PolicyState *state, KoruScError verifyCode, const char *keyText,
                                 KeyLocatorState *klState, const PolicyAuthInfo *info,
                                 KeySafeUserRing **ring)
{
    static const char kName[] = "PolicyServerVerifyInstance";
    if (verifyCode != KORUSC_OK) {
        return PolicyServerGetKeyFromCache(state, info, klState, ring);
    }
    if (Empty(keyText)) {
        PolicyCryptoLevel level;
        PolicyError err = CurrentLevel(state, &level);
        if (err == POLICY_ERROR_NONE && level != POLICY_CRYPTO_CLEAR) {
            Log("%s: Null key for non-clear MVMs.\n", kName);
            err = POLICY_ERROR_INVALID_DATA;
        }
        return err == POLICY_ERROR_NONE ? PolicyServerSetKeyInCache(state, info, NULL) : err;
    }
    CryptoKey *key = NULL;
    PolicyError err = PolicyImportKey(keyText, strlen(keyText), &key);
    if (err == POLICY_ERROR_NONE) {
        err = RingWithKey(key, klState, ring);
    }
    if (err == POLICY_ERROR_NONE) {
        err = PolicyServerSetKeyInCache(state, info, key);
    }
    CryptoKey_Free(key);
    return err;
}

}  // namespace

PolicyError PolicyServerVerifyInstance(PolicyState *state, KeySafeUserRing **ring,
                                       KeyLocatorState *klState, const PolicyAuthInfo *info,
                                       Bool allowOffline, char **message)
{
    if (state == NULL || (ring != NULL && info == NULL)) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (ring != NULL) {
        *ring = NULL;
    }
    char *id = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_INSTANCE_ID, &id, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("Policy PSVI: Could not get instance id or connection status.\n");
        return err;
    }
    if (Empty(id)) {
        free(id);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    KoruScError verifyCode = KORUSC_FAILED_TO_CONNECT;
    int32_t flags = 0;
    char *keyText = NULL;
    if (ServerConnected(state)) {
        KoruScError code = KoruSc_InstanceGetState(state->session, id, &flags);
        err = PolicyHandleKoruScError(state, code, TRUE, 0, message);
        if (err == POLICY_ERROR_NONE && info != NULL) {
            KoruScCreds *creds = NULL;
            err = PolicyServerTranslateToKoruScCreds(info, &creds);
            if (err == POLICY_ERROR_NONE) {
                code = KoruSc_InstanceGetKey(state->session, creds, id, &keyText);
                err = PolicyHandleKoruScError(state, code, TRUE, (uint32)flags, message);
            }
            KoruSc_FreeCredentials(creds);
        }
        if (err == POLICY_ERROR_NONE) {
            verifyCode = KoruSc_InstanceVerify(state->session, id);
            err = PolicyHandleKoruScError(state, verifyCode, TRUE, (uint32)flags, message);
        }
    }
    if (err == POLICY_ERROR_NONE) {
        err = PolicyHandleKoruScError(state, verifyCode, allowOffline, (uint32)flags, message);
    }
    if (err == POLICY_ERROR_NONE && ring != NULL) {
        err = RingFromVerification(state, verifyCode, keyText, klState, info, ring);
        if (err != POLICY_ERROR_NONE) {
            DestroyRing(ring);
        }
    }
    PolicyZeroFree(keyText);
    free(id);
    return err;
}

PolicyError PolicyServerSetupRuntimeAuthInfo(PolicyState *state, KeyLocatorState *klState,
                                             const PolicyAuthInfo *info, CryptoKey *instanceKey,
                                             KeySafeUserRing **ring, char **message)
{
    static const char kName[] = "PolicyServerSetupRuntimeAuthInfo";
    if (state == NULL || info == NULL || ring == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ring = NULL;
    PolicyCryptoLevel level;
    PolicyError err = CurrentLevel(state, &level);
    if (err != POLICY_ERROR_NONE) {
        Log("Policy PSSRA: Could not determine runtime crypto type.\n");
        return err;
    }
    bool clear = level == POLICY_CRYPTO_CLEAR;
    if (info->kind == POLICY_AUTHENTICATION_SCRIPT) {
        KeySafeUserRing *script = NULL;
        err = PolicySetupScriptRing(state, klState, 0, &script, message);
        if (err != POLICY_ERROR_NONE) {
            Log(clear ? "%s: could not set up script ring for clear crypto authentication: %d.\n"
                      : "%s: Setup script key failed.\n",
                kName, err);
        } else if (!clear) {
            *ring = script;
            script = NULL;
        } else if ((err = PolicySetupClearCryptoAuth(state, script, FALSE, TRUE)) !=
                   POLICY_ERROR_NONE) {
            Log("%s: could not set up clear crypto script based authentication challenge: %d.\n",
                kName, err);
        }
        KeySafeUserRing_Destroy(script);
    } else if (info->kind == POLICY_AUTHENTICATION_NONE || PassphraseKind(info)) {
        if (!clear && instanceKey != NULL) {
            err = RingWithKey(instanceKey, klState, ring);
        }
        if (err == POLICY_ERROR_NONE) {
            err = PolicyServerSetKeyInCache(state, info, clear ? NULL : instanceKey);
            if (err != POLICY_ERROR_NONE) {
                Log(clear ? "%s: Setup implicit key in cache failed.\n"
                          : "%s: Set key in cache failed.\n",
                    kName);
            }
        }
    } else {
        Log("%s: Unknown type.\n", kName);
        err = POLICY_ERROR_INVALID_ARGS;
    }
    if (err != POLICY_ERROR_NONE) {
        DestroyRing(ring);
    }
    return err;
}

PolicyError PolicyServerChangePassword(PolicyState *state, PolicyAuthenticationType type,
                                       const PolicyAuthInfo *oldInfo,
                                       const PolicyAuthInfo *newInfo, char **message)
{
    static const char kName[] = "PolicyServerChangePassword";
    if (state == NULL || !state->isServerManaged || !Policy_CanChangePassword(state) ||
        oldInfo == NULL || newInfo == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (type != POLICY_AUTHENTICATION_PASSWORD && type != POLICY_AUTHENTICATION_SERVER_AD) {
        Log("%s: Unknown type.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyMVMAction *action = Policy_GetMVMAction(state);
    if (action == NULL) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    char *id = NULL;
    char *keyText = NULL;
    CryptoKey *key = NULL;
    KoruScCreds *creds = NULL;
    int32_t flags = 0;
    PolicyError err = Policy_GetProperties(state, PROP_INSTANCE_ID, &id, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get instance id.\n", kName);
    } else if (Empty(id)) {
        err = POLICY_ERROR_DUDO_FAILURE;
    } else {
        KoruScError code = KoruSc_InstanceGetState(state->session, id, &flags);
        err = PolicyHandleKoruScError(state, code, TRUE, 0, message);
    }
    if (err == POLICY_ERROR_NONE &&
        (err = PolicyServerTranslateToKoruScCreds(oldInfo, &creds)) != POLICY_ERROR_NONE) {
        Log("%s: Error translating into korusc creds.\n", kName);
    }
    if (err == POLICY_ERROR_NONE) {
        KoruScError code = KoruSc_InstanceGetKey(state->session, creds, id, &keyText);
        err = PolicyHandleKoruScError(state, code, FALSE, (uint32)flags, message);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not get instance key.\n", kName);
        } else if (!Empty(keyText) &&
                   (err = PolicyImportKey(keyText, strlen(keyText), &key)) != POLICY_ERROR_NONE) {
            Log("%s: Could not import key.\n", kName);
        }
    }
    if (err == POLICY_ERROR_NONE) {
        KoruScError code = KORUSC_OK;
        if (type == POLICY_AUTHENTICATION_PASSWORD) {
            if (Empty(newInfo->text1)) {
                Log("%s: new password not set.\n", kName);
                err = POLICY_ERROR_INVALID_ARGS;
            } else {
                code = KoruSc_InstanceChangePassword(state->session, id, oldInfo->text1,
                                                     newInfo->text1);
            }
        } else if (Empty(oldInfo->text2) || Empty(newInfo->text2)) {
            Log("%s: old and new password not set.\n", kName);
            err = POLICY_ERROR_INVALID_ARGS;
        } else {
            code = KoruSc_LdapUserChangePassword(state->session, id, creds, newInfo->text2);
        }
        if (err == POLICY_ERROR_NONE) {
            err = PolicyHandleKoruScError(state, code, FALSE, (uint32)flags, message);
        }
    }
    if (err == POLICY_ERROR_NONE && !action->needsUpdate &&
        (err = PolicyServerSetKeyInCache(state, newInfo, key)) != POLICY_ERROR_NONE) {
        Log("%s: Rekeying of cached key failed.\n", kName);
    }
    KoruSc_FreeCredentials(creds);
    CryptoKey_Free(key);
    PolicyZeroFree(keyText);
    free(id);
    free(action);
    return err;
}
