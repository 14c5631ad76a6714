#include "policyCrypto.h"

#include <stdlib.h>
#include <strings.h>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "msg.h"
#include "policyServer.h"

enum {
    PROP_DEPLOYED_DISK_FORMAT = 110,
};

// For an unknown level *cryptoState is not written, so a caller must look at the result before
// using it.
PolicyError PolicyCryptoLevelToVMCryptoState(PolicyCryptoLevel level,
                                             VMEncryptorCryptoState *cryptoState)
{
    switch (level) {
    case POLICY_CRYPTO_CLEAR:
        *cryptoState = VMENCRYPTOR_STATE_NONE;
        return POLICY_ERROR_NONE;
    case POLICY_CRYPTO_PARTIAL:
        *cryptoState = VMENCRYPTOR_STATE_OBFUSCATED;
        return POLICY_ERROR_NONE;
    case POLICY_CRYPTO_ENCRYPTED:
        *cryptoState = VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED;
        return POLICY_ERROR_NONE;
    default:
        Log("PolicyCryptoLevelToVMCryptoState: unknown crypto level %d.\n", (int)level);
        return POLICY_ERROR_INVALID_DATA;
    }
}

// The property's text is matched against a fixed table, ignoring case, so "Flat" and "flat" both
// give 0. On failure *type keeps the value the caller put there.
PolicyError PolicyGetDeployedDiskType(PolicyState *state, int32 *type)
{
    static const char kName[] = "PolicyGetDeployedDiskType";
    if (state == NULL || type == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *text = NULL;
    PolicyError err =
        Policy_GetProperties(state, PROP_DEPLOYED_DISK_FORMAT, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting properties: %d.\n", kName, err);
        return err;
    }
    static const struct {
        const char *text;
        int32 type;
    } kTypes[] = {
        {"flat", POLICY_DISK_FLAT},
        {"sparse", POLICY_DISK_SPARSE},
        {"sparseCompressed", POLICY_DISK_SPARSE_COMPRESSED},
        {"", POLICY_DISK_SPARSE_COMPRESSED},
    };
    // A missing text is treated like an empty one, which the last table row maps to
    // sparseCompressed; strcasecmp must not be given NULL.
    const char *given = text != NULL ? text : "";
    err = POLICY_ERROR_INVALID_DATA;
    for (const auto &t : kTypes) {
        if (strcasecmp(given, t.text) == 0) {
            *type = t.type;
            err = POLICY_ERROR_NONE;
            break;
        }
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unknown disk type string: %s.\n", kName, given);
    }
    free(text);
    return err;
}

// The chain stops at the first failure, and the write comes last, so a file that cannot be opened
// or rekeyed is not written back. A NULL ring given to Dictionary_Rekey takes the key away, which
// is how level clear is reached.
PolicyError PolicyEncryptComponentToLevel(PolicyCryptoLevel level, KeySafeUserRing *ring,
                                          const char *path)
{
    static const char kName[] = "PolicyEncryptComponentToLevel";
    if (ring == NULL || path == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    Dictionary *dict = Dictionary_Create();
    PolicyError err = POLICY_ERROR_NONE;
    if (!Dictionary_LoadAndUnlock(dict, path, NULL, ring, 0)) {
        Log("%s: unable to load and unlock '%s'.\n", kName, path);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (!Dictionary_Rekey(dict, level == POLICY_CRYPTO_CLEAR ? NULL : ring)) {
        Log("%s: failed to %s obfuscation key from dictionary for '%s'.\n", kName,
            level == POLICY_CRYPTO_CLEAR ? "remove" : "add", path);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if (!Dictionary_Write(dict, path)) {
        Log("%s: failed to write out dictionary for '%s'.\n", kName, path);
        err = POLICY_ERROR_FILE_FAILURE;
    }
    Dictionary_Free(dict);
    Msg_Reset(FALSE);
    return err;
}

// The level applied is the one from the third argument of PolicyGetCurrentCryptoLevels, here
// called pending; the second one is read but not used. That level depends on whether the set-up is
// still due, so the set-up flag must be changed before this call, as FinishSetup does.
PolicyError PolicySetComponentEncryptionForRuntime(PolicyState *state, int component)
{
    static const char kName[] = "PolicySetComponentEncryptionForRuntime";
    if (state == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    KeySafeUserRing *ring = NULL;
    char *path = NULL;
    PolicyCryptoLevel current = POLICY_CRYPTO_CLEAR;
    PolicyCryptoLevel pending = POLICY_CRYPTO_CLEAR;
    PolicyError err = PolicyGetObfuscationRing(&ring);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not create an obfuscation key ring %d.\n", kName, err);
        // Whatever stopped the ring from being made, the caller sees POLICY_ERROR_INVALID_DATA;
        // the original code is only in the log.
        err = POLICY_ERROR_INVALID_DATA;
    } else if (!KORU_GetPath(component, &path) || path == NULL) {
        Log("%s: could not retreive MVM component file path.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    } else if ((err = PolicyGetCurrentCryptoLevels(state, &current, &pending)) !=
               POLICY_ERROR_NONE) {
        Log("%s: could not get current crypto level: %d.\n", kName, err);
    } else if ((err = PolicyEncryptComponentToLevel(pending, ring, path)) != POLICY_ERROR_NONE) {
        Log("%s: error setting file '%s' upwith correct encryption setting.\n", kName, path);
    }
    free(path);
    KeySafeUserRing_Destroy(ring);
    return err;
}

PolicyError PolicyValidateMVMComponentFileEncryption(int component, PolicyCryptoLevel level)
{
    static const char kName[] = "PolicyValidateMVMComponentFileEncryption";
    char *path = NULL;
    if (!KORU_GetPath(component, &path)) {
        Log("%s: could not retreive MVM component file path.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    // A successful lookup may still yield no path, so NULL and empty text are refused before the
    // dictionary is made.
    if (path == NULL || *path == '\0') {
        Log("%s: MVM component file path not set.\n", kName);
        free(path);
        return POLICY_ERROR_INVALID_DATA;
    }
    Dictionary *dict = Dictionary_Create();
    KeySafeUserRing *ring = NULL;
    PolicyError err = POLICY_ERROR_NONE;
    if (dict == NULL) {
        Log("%s: could not create dictionary.\n", kName);
        err = POLICY_ERROR_OUT_OF_MEMORY;
    } else if (!Dictionary_Load(dict, path, 0)) {
        Log("%s: could not load dictionary.\n", kName);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if (level == POLICY_CRYPTO_CLEAR) {
        if (Dictionary_IsEncrypted(dict)) {
            Log("%s: file expected to be in the clear is encrypted.\n", kName);
            err = POLICY_ERROR_CRYPTO_FAILURE;
        }
    } else if (!Dictionary_IsEncrypted(dict)) {
        Log("%s: file expected to be encrypted is in the clear.\n", kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    } else if ((err = PolicyGetObfuscationRing(&ring)) != POLICY_ERROR_NONE) {
        Log("%s: could not create an obfuscation key ring %d.\n", kName, err);
        err = POLICY_ERROR_INVALID_DATA;
    } else if (!Dictionary_Unlock(dict, NULL, ring, 0)) {
        Log("%s: file expected to be obfuscated, but could not be unlocked with the "
            "obfuscation key.\n",
            kName);
        err = POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeySafeUserRing_Destroy(ring);
    Dictionary_Free(dict);
    free(path);
    Msg_Reset(FALSE);
    return err;
}

// During the commit the function is still told the percentage, but its answer is dropped. If it
// returns FALSE at 40 percent, this returns FALSE before the commit and TRUE during it.
Bool PolicyMVMCryptoProgress(void *clientData, int percent, Bool committing)
{
    const PolicyProgressRelay *relay = static_cast<const PolicyProgressRelay *>(clientData);
    if (relay->func == NULL) {
        return TRUE;
    }
    Bool goOn = relay->func(relay->data, NULL, percent);
    return committing ? TRUE : goOn;
}
