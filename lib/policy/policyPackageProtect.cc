// The keys that protect a new package: the packaging ring the clone is encrypted with, the
// server's protection key, and for a portable package what deployment opens it with.
#include <stdlib.h>

#include "config.h"
#include "crypto.h"
#include "keySafe.h"
#include "log.h"
#include "policyFile.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyPackage.h"

namespace {

enum {
    PROP_DEPLOY_SAFE = 54,
    PROP_AUTH_WITH_NO_ENC = 52,
};

// Packaging and deployment must agree on this word; data written with it depends on it.
const char kImplicitDeployPassword[] = "quillbarrow";

// Packaging ring and protection key being built; released unless handed out.
struct Protection {
    KeySafeUserRing *ring = NULL;
    CryptoKey *key = NULL;
    bool implicitKey = false;

    ~Protection()
    {
        KeySafeUserRing_Destroy(ring);
        CryptoKey_Free(key);
    }
};

// Whether the run-time level is clear; step names the caller in the log.
PolicyError RuntimeIsClear(const char *step, PolicyState *state, bool *clear)
{
    PolicyCryptoLevel current;
    PolicyError err = PolicyGetCurrentCryptoLevels(state, &current, NULL);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get current crypto level: %d.\n", step, err);
        return err;
    }
    *clear = current == POLICY_CRYPTO_CLEAR;
    return POLICY_ERROR_NONE;
}

PolicyError ServerProtection(PolicyState *state, Protection *p)
{
    static const char kName[] = "PolicySetupServerMVMPackageProtection";
    bool clear = true;
    PolicyError err = RuntimeIsClear(kName, state, &clear);
    if (err != POLICY_ERROR_NONE || clear) {
        return err;
    }
    if ((p->key = PolicyGenerateKey()) == NULL) {
        Log("%s: unable to create protection key.\n", kName);
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeySafeError ksErr = KeySafeUserRing_Create(&p->ring);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: error creating user ring: %s.\n", kName, KeySafeError_ToString(ksErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    ksErr = KeySafeUserRing_AddServerKeyWithCaching(p->ring, p->key, NULL);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: error adding key to ring: %s.\n", kName, KeySafeError_ToString(ksErr));
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError LocalProtection(PolicyState *state, Protection *p)
{
    static const char kName[] = "PolicySetupNonServerMVMPackageProtection";
    bool clear = true;
    PolicyError err = RuntimeIsClear(kName, state, &clear);
    if (err != POLICY_ERROR_NONE || clear) {
        return err;
    }
    if ((err = PolicySetupImplicitAuthKey(state, NULL, &p->ring)) != POLICY_ERROR_NONE) {
        Log("%s: could not set up implicit authentication key: %d.\n", kName, err);
        return err;
    }
    p->implicitKey = true;
    return POLICY_ERROR_NONE;
}

// Seals the run-time keys of ring in a key safe that the deployment password opens.
PolicyError StoreDeploySafe(PolicyState *state, KeySafeUserRing *ring,
                            KeySafeUserRing *passwordRing)
{
    static const char kName[] = "PolicySetupForPocketKORUDeployment";
    char *keys = NULL, *text = NULL;
    size_t keysSize = 0, textSize = 0;
    KeySafe *safe = NULL;
    PolicyError err = POLICY_ERROR_CRYPTO_FAILURE;
    KeySafeError ksErr = KeySafeUserRing_Export(ring, FALSE, &keys, &keysSize);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: failed to export original protection keys: %s.\n", kName,
            KeySafeError_ToString(ksErr));
    } else if ((ksErr = KeySafe_Create(passwordRing, (const uint8 *)keys, keysSize, &safe)) !=
               KEYSAFE_SUCCESS) {
        Log("%s: failed to create key safe for protection keys: %s.\n", kName,
            KeySafeError_ToString(ksErr));
    } else if ((ksErr = KeySafe_Export(safe, &text, &textSize)) != KEYSAFE_SUCCESS) {
        Log("%s: failed to export key safe for protection keys: %s.\n", kName,
            KeySafeError_ToString(ksErr));
    } else if ((err = Policy_SetProperties(state, PROP_DEPLOY_SAFE, text, PROP_AUTH_WITH_NO_ENC,
                                           "", POLICY_PROP_END)) != POLICY_ERROR_NONE) {
        Log("%s: error clearing old auth challenge: %d.\n", kName, err);
    }
    if (keys != NULL) {
        Crypto_Free(keys, keysSize);
    }
    if (text != NULL) {
        Crypto_Free(text, textSize);
    }
    KeySafe_Destroy(safe);
    return err;
}

PolicyError PortableProtection(PolicyState *state, const PolicyPackageOptions *options,
                               Protection *p)
{
    static const char kName[] = "PolicySetupForPocketKORUDeployment";
    PolicyCryptoLevel package, runtime;
    PolicyError err = PolicyGetPackageCryptoLevels(state, &package, &runtime);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting crypto levels: %d.\n", kName, err);
        return err;
    }
    const char *password = options->u.pocket.pocketKORUPassword;
    if (password == NULL && !p->implicitKey && package != POLICY_CRYPTO_CLEAR) {
        Log("%s: pocketKORUPassword is NULL when it shouldn't be.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    KeySafeUserRing *passwordRing = NULL;
    if ((err = PolicyGetPocketKORUPasswordRing(password, &passwordRing)) != POLICY_ERROR_NONE) {
        Log("%s: error getting pocket KORU password ring: %d.\n", kName, err);
        return err;
    }
    if (runtime != POLICY_CRYPTO_CLEAR) {
        if (p->ring == NULL && (err = PolicySetupImplicitAuthKey(state, NULL, &p->ring)) !=
                                   POLICY_ERROR_NONE) {
            Log("%s: could not set up implicit authentication key: %d.\n", kName, err);
        } else {
            err = StoreDeploySafe(state, p->ring, passwordRing);
        }
    }
    KeySafeUserRing_Destroy(p->ring);
    p->ring = NULL;
    if (err == POLICY_ERROR_NONE && package != POLICY_CRYPTO_CLEAR) {
        p->ring = passwordRing;
        passwordRing = NULL;
    } else if (err == POLICY_ERROR_NONE &&
               (err = PolicySetupClearCryptoAuth(state, passwordRing, TRUE, FALSE)) !=
                   POLICY_ERROR_NONE) {
        Log("%s: error setting up deployment clear crypto challenge: %d.\n", kName, err);
    }
    KeySafeUserRing_Destroy(passwordRing);
    if (runtime == POLICY_CRYPTO_CLEAR || !state->isServerManaged) {
        CryptoKey_Free(p->key);
        p->key = NULL;
    }
    return err;
}

}  // namespace

PolicyError PolicyGetPackageCryptoLevels(PolicyState *state, PolicyCryptoLevel *package,
                                         PolicyCryptoLevel *runtime)
{
    char *packageText = NULL, *runtimeText = NULL;
    PolicyError err = Policy_GetProperties(state, 8, &packageText, 9, &runtimeText,
                                           POLICY_PROP_END);
    *package = PolicyCryptoLevelFromString(packageText);
    *runtime = PolicyCryptoLevelFromString(runtimeText);
    free(packageText);
    free(runtimeText);
    if (err == POLICY_ERROR_NONE &&
        (*package == POLICY_CRYPTO_INVALID || *runtime == POLICY_CRYPTO_INVALID)) {
        err = POLICY_ERROR_INVALID_DATA;
    }
    return err;
}

PolicyError PolicyGetPocketKORUPasswordRing(const char *password, KeySafeUserRing **ring)
{
    static const char kName[] = "PolicyGetPocketKORUPasswordRing";
    if (ring == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *ring = NULL;
    char *implicit = NULL;
    if (password == NULL) {
        implicit = Config_GetString(kImplicitDeployPassword, "%s", POLICY_DEPLOY_PASSWORD_SETTING);
        password = implicit;
    }
    KeySafeUserRing *newRing = NULL;
    PolicyError err = POLICY_ERROR_CRYPTO_FAILURE;
    KeySafeError ksErr = KeySafeUserRing_Create(&newRing);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("%s: failed to create key ring for pocket KORU password: %s.\n", kName,
            KeySafeError_ToString(ksErr));
    } else if ((ksErr = KeySafeUserRing_AddPassphrase(newRing, password, "AES-128")) !=
               KEYSAFE_SUCCESS) {
        Log("%s: failed to add password to key pocket KORU password ring: %s.\n", kName,
            KeySafeError_ToString(ksErr));
    } else {
        *ring = newRing;
        newRing = NULL;
        err = POLICY_ERROR_NONE;
    }
    KeySafeUserRing_Destroy(newRing);
    PolicyZeroFree(implicit);
    return err;
}

PolicyError PolicySetupPackageProtection(PolicyState *state, const PolicyPackageOptions *options,
                                         KeySafeUserRing **packagingRing,
                                         CryptoKey **protectionKey)
{
    static const char kName[] = "PolicySetupPackageProtection";
    if (state == NULL || options == NULL || packagingRing == NULL || protectionKey == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *packagingRing = NULL;
    *protectionKey = NULL;
    Protection p;
    PolicyError err = state->isServerManaged ? ServerProtection(state, &p)
                                             : LocalProtection(state, &p);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (options->type == POLICY_PACKAGE_TYPE_POCKET_KORU &&
        (err = PortableProtection(state, options, &p)) != POLICY_ERROR_NONE) {
        Log("%s: error while setting up for a pocket KORU deployment: %d.\n", kName, err);
        return err;
    }
    *packagingRing = p.ring;
    *protectionKey = p.key;
    p.ring = NULL;
    p.key = NULL;
    return POLICY_ERROR_NONE;
}
