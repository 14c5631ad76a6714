#include "vmEncryptor.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "crypto.h"
#include "dictionary.h"
#include "dudoServiceRefs.h"
#include "keySafe.h"
#include "log.h"

const char *VMEncryptor_Err2String(VMEncryptorError code)
{
    static const char *const texts[] = {
        "The operation completed successfully.",
        "Memory exhausted.",
        "Unknown error.",
        "Dictionary error.",
        "Key locator error.",
        "Key safe error.",
        "File I/O error.",
        "Unrecoverable error, VM may be corrupted.",
        "VM is not currently encrypted.",
        "Bad parameter.",
        "Crypto error.",
        "Disklib error.",
        "Authentication keys are required.",
        "Operation cancelled by user.",
        "VM is not password-protected.",
        "Cannot encrypt/decrypt/reencrypt a VM with a checkpoint.",
        "Imported key is not a private key.",
        "Provided key does not work.",
        "Couldn't unlock the VM.",
        "Snapshot library error.",
        "Cannot encrypt/decrypt/reencrypt VM that has linked clones.",
        "Insufficient disk space to perform the operation.",
    };
    if (code < 0 || (size_t)code >= sizeof texts / sizeof texts[0]) {
        return "Unknown VMEncryptor error.";
    }
    return texts[code];
}

static const char *const stateWords[] = {"none", "encrypted", "obfuscated", "encryptedObfuscated"};

VMEncryptorCryptoState VMEncryptor_CryptoStateFromString(const char *word)
{
    if (word == NULL) {
        return VMENCRYPTOR_STATE_NONE;
    }
    for (int state = 0; state < (int)(sizeof stateWords / sizeof stateWords[0]); state++) {
        if (strcasecmp(word, stateWords[state]) == 0) {
            return state;
        }
    }
    return VMENCRYPTOR_STATE_NONE;
}

const char *VMEncryptor_CryptoStateToString(VMEncryptorCryptoState state)
{
    if (state < 0 || state >= (int)(sizeof stateWords / sizeof stateWords[0])) {
        return "unknown";
    }
    return stateWords[state];
}

Bool VMEncryptor_IsEncryptedState(VMEncryptorCryptoState state)
{
    return state == VMENCRYPTOR_STATE_ENCRYPTED || state == VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED;
}

Bool VMEncryptorHasDataEncryption(VMEncryptorCryptoState state)
{
    return state >= VMENCRYPTOR_STATE_ENCRYPTED && state <= VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED;
}

VMEncryptorCryptoState VMEncryptorReadCryptoState(Dictionary *config)
{
    char *word = Dict_GetString(config, "none", "cryptoState");
    VMEncryptorCryptoState state = VMEncryptor_CryptoStateFromString(word);
    free(word);
    return state;
}

void VMEncryptorWriteCryptoState(Dictionary *config, VMEncryptorCryptoState state)
{
    Dict_SetString(config, VMEncryptor_CryptoStateToString(state), "cryptoState");
}

// A new ring holding key (which the ring takes a reference of).
static VMEncryptorError VMEncryptorRingOfKey(CryptoKey *key, const char *prefix,
                                             KeySafeUserRing **ring)
{
    KeySafeUserRing *newRing = NULL;
    if (KeySafeUserRing_Create(&newRing) != KEYSAFE_SUCCESS) {
        Log("%s: KSUR_C failed.\n", prefix);
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    if (KeySafeUserRing_AddKey(newRing, key) != KEYSAFE_SUCCESS) {
        Log("%s: KSUR_AK failed.\n", prefix);
        KeySafeUserRing_Destroy(newRing);
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    *ring = newRing;
    return VMENCRYPTOR_SUCCESS;
}

// Hands out newKey and its ring as asked; frees what is not taken.
static VMEncryptorError VMEncryptorHandOutKey(CryptoKey *newKey, CryptoKey **key,
                                              KeySafeUserRing **ring)
{
    if (ring != NULL) {
        VMEncryptorError err = VMEncryptorRingOfKey(newKey, "VE_CDFK", ring);
        if (err != VMENCRYPTOR_SUCCESS) {
            CryptoKey_Free(newKey);
            return err;
        }
    }
    if (key != NULL) {
        *key = newKey;
    } else {
        CryptoKey_Free(newKey);
    }
    return VMENCRYPTOR_SUCCESS;
}

static Bool VMEncryptorClearKeyOutputs(CryptoKey **key, KeySafeUserRing **ring)
{
    if (key != NULL) {
        *key = NULL;
    }
    if (ring != NULL) {
        *ring = NULL;
    }
    if (key == NULL && ring == NULL) {
        Log("VE_CDFK: Need either key or userRing.\n");
        return FALSE;
    }
    return TRUE;
}

VMEncryptorError VMEncryptor_CreateDataFileKey(const CryptoCipher *cipher, CryptoKey **key,
                                               KeySafeUserRing **ring)
{
    if (!VMEncryptorClearKeyOutputs(key, ring)) {
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    if (cipher == NULL && CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS) {
        Log("VE_CDFK: CC_FS failed.\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    CryptoKey *newKey = NULL;
    if (CryptoKey_Generate(cipher, &newKey) != CRYPTO_ERROR_SUCCESS) {
        Log("VE_CDFK: CK_G failed.\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    return VMEncryptorHandOutKey(newKey, key, ring);
}

VMEncryptorError VMEncryptorGetDataFileKey(Dictionary *config, CryptoKey **key,
                                           KeySafeUserRing **ring)
{
    if (!VMEncryptorClearKeyOutputs(key, ring)) {
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    char *text = Dict_GetString(config, NULL, "dataFileKey");
    if (text == NULL) {
        return VMENCRYPTOR_SUCCESS;
    }
    CryptoKey *dataKey = NULL;
    CryptoError cryptoErr = CryptoKey_Import(text, strlen(text), NULL, &dataKey);
    Crypto_FreeString(text);
    if (cryptoErr != CRYPTO_ERROR_SUCCESS) {
        Log("VE_CDFK: CryptoKey_Import failed.\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    return VMEncryptorHandOutKey(dataKey, key, ring);
}

static VMEncryptorError VMEncryptorImportAncestorRing(Dictionary *config,
                                                      KeySafeUserRing **ancestorRing)
{
    char *text = Dict_GetString(config, NULL, "ancestorDataFileKeys");
    if (text == NULL) {
        return VMENCRYPTOR_SUCCESS;
    }
    KeySafeError err = KeySafeUserRing_Import(text, strlen(text), ancestorRing);
    Crypto_FreeString(text);
    if (err != KEYSAFE_SUCCESS) {
        *ancestorRing = NULL;
        Log("VEGADFR: KSUR_I failed.\n");
        return VMENCRYPTOR_ERR_KEY_LOCATOR;
    }
    return VMENCRYPTOR_SUCCESS;
}

static VMEncryptorError VMEncryptorJoinAncestorRing(KeySafeUserRing *ancestorRing,
                                                    KeySafeUserRing **openRing)
{
    if (*openRing != NULL) {
        if (KeySafeUserRing_AddRing(*openRing, ancestorRing) != KEYSAFE_SUCCESS) {
            Log("VEGADFR: KSUR_AR failed.\n");
            return VMENCRYPTOR_ERR_KEY_LOCATOR;
        }
    } else if (KeySafeUserRing_Clone(ancestorRing, openRing) != KEYSAFE_SUCCESS) {
        *openRing = NULL;
        Log("VEGADFR: KSUR_C failed.\n");
        return VMENCRYPTOR_ERR_KEY_LOCATOR;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError VMEncryptorGetAncestorDataFileRing(Dictionary *config,
                                                    KeySafeUserRing **ancestorRing,
                                                    KeySafeUserRing **openRing)
{
    *ancestorRing = NULL;
    VMEncryptorError err = VMEncryptorGetDataFileKey(config, NULL, openRing);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VEGADFR: VEGDFK failed.\n");
        return err;
    }
    err = VMEncryptorImportAncestorRing(config, ancestorRing);
    if (err == VMENCRYPTOR_SUCCESS && *ancestorRing != NULL) {
        err = VMEncryptorJoinAncestorRing(*ancestorRing, openRing);
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        KeySafeUserRing_Destroy(*ancestorRing);
        KeySafeUserRing_Destroy(*openRing);
        *ancestorRing = NULL;
        *openRing = NULL;
    }
    return err;
}

VMEncryptorError VMEncryptorSetDataFileKey(Dictionary *config, CryptoKey *key)
{
    if (key == NULL) {
        Dictionary_Unset(config, "dataFileKey");
        return VMENCRYPTOR_SUCCESS;
    }
    char *text = NULL;
    size_t size = 0;
    if (CryptoKey_Export(key, NULL, &text, &size) != CRYPTO_ERROR_SUCCESS) {
        Log("VESDFK: CryptoKey_Export failed.\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    Dict_SetString(config, text, "dataFileKey");
    Crypto_Free(text, size);
    return VMENCRYPTOR_SUCCESS;
}

namespace {
DudoServiceRefs gServices;
}

Bool VMEncryptor_Init(DudoDbH db, IDudoPoll *poll)
{
    DudoServiceRefs_Hold(&gServices, db, poll);
    return TRUE;
}

Bool VMEncryptor_Exit(void)
{
    DudoServiceRefs_Release(&gServices);
    return TRUE;
}
