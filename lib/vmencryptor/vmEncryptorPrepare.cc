#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keyLocator.h"
#include "log.h"
#include "vmEncryptorInt.h"

// A key-locator state with its key cache on, holding the keys cached in source (if any).
// The caller's state is only read.
static VMEncryptorError VMEncryptorCopyKeyLocatorState(KeyLocatorState *source,
                                                       KeyLocatorState **copy)
{
    KeyLocatorState *state = NULL;
    if (!KeyLocator_AllocState(NULL, NULL, &state) ||
        KeyLocator_EnableKeyCache(state) != KEYLOC_SUCCESS) {
        Log("VERVP: KL_AS failed\n");
        KeyLocator_FreeState(state);
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    if (source != NULL) {
        char *cache = NULL;
        size_t size = 0;
        VMEncryptorError err = VMENCRYPTOR_SUCCESS;
        KeyLocError exported = KeyLocator_ExportKeyCache(source, &cache, &size);
        if (exported == KEYLOC_CACHE_NOT_ENABLED) {
            // a state without a key cache has no cached keys to hand on
        } else if (exported != KEYLOC_SUCCESS) {
            Log("VERVP: KL_EKC failed\n");
            err = VMENCRYPTOR_ERR_CRYPTO;
        } else if (KeyLocator_ImportKeyCache(state, cache, size) != KEYLOC_SUCCESS) {
            Log("VERVP: KL_IKC failed\n");
            err = VMENCRYPTOR_ERR_CRYPTO;
        }
        Crypto_Free(cache, size);
        if (err != VMENCRYPTOR_SUCCESS) {
            KeyLocator_FreeState(state);
            return err;
        }
    }
    *copy = state;
    return VMENCRYPTOR_SUCCESS;
}

static VMEncryptorError VMEncryptorLoadConfig(const char *configPath, KeyLocatorState *state,
                                              KeySafeUserRing *userRing, Dictionary **config)
{
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Log("VERVP: Dictionary_Create failed, path \"%s\"\n", configPath);
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    if (!Dictionary_Load(dict, configPath, 0)) {
        Log("VERVP: Dictionary_Load failed, path \"%s\"\n", configPath);
        Dictionary_Free(dict);
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    if (!Dictionary_Unlock(dict, state, userRing, 0)) {
        Log("VERVP: Dictionary_Unlock failed, path \"%s\"\n", configPath);
        Dictionary_Free(dict);
        return VMENCRYPTOR_ERR_UNLOCK;
    }
    *config = dict;
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError VMEncryptorReencryptVMPrepare(const char *configPath,
                                               VMEncryptorCryptoState targetState,
                                               KeyLocatorState *keyLocatorState,
                                               KeySafeUserRing *userRing,
                                               KeySafeUserRing *authKeys,
                                               KeyLocatorState **newKeyLocatorState,
                                               Dictionary **config)
{
    *newKeyLocatorState = NULL;
    *config = NULL;
    if (configPath == NULL || (VMEncryptorHasDataEncryption(targetState) && authKeys == NULL)) {
        Log("VERVP: Bad parameter\n");
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    KeyLocatorState *state = NULL;
    VMEncryptorError err = VMEncryptorCopyKeyLocatorState(keyLocatorState, &state);
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    err = VMEncryptorLoadConfig(configPath, state, userRing, config);
    if (err != VMENCRYPTOR_SUCCESS) {
        KeyLocator_FreeState(state);
        return err;
    }
    *newKeyLocatorState = state;
    return VMENCRYPTOR_SUCCESS;
}
