// The cipher of the passphrase lockers in the key safe of an encrypted configuration file.
#include <stdlib.h>
#include <string.h>

#include "cryptoDict.h"
#include "dictionary.h"
#include "keySafeInt.h"
#include "log.h"
#include "msg.h"
#include "utilMem.h"

// Finds the one cipher that the passphrase lockers of an encrypted configuration file name,
// without unlocking its key safe. KeyLocator_ExtractCipherFromConfigFile works in two steps:
// ReadKeySafe loads the file and imports the safe, then CommonPassphraseCipher walks the locator
// pairs and compares the names. No passphrase is needed, because each name is read from the
// locker's key generation data. Both steps log their own failures, so the entry point only passes
// the error on.
#define KEYSAFE_ENTRY "encryption.keySafe"
#define DATA_ENTRY "encryption.data"

// The name is the "cipher" entry of a dictionary serialized in the key generation data. The locker
// must be of the passphrase type, since u.phrase is read without a test here;
// CommonPassphraseCipher checks the type first. On success the caller frees *cipherName.
static CryptoError KeyLocatorGetCipherNameFromPassphrase(const KeyLocatorIndirect *kli,
                                                         char **cipherName)
{
    CryptoDict *dict;
    *cipherName = NULL;
    CryptoError err =
        CryptoDict_CreateAndImport(kli->u.phrase.keyGenData, kli->u.phrase.keyGenDataSize, &dict);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    const char *cipher = CryptoDict_Get(dict, "cipher");
    if (cipher == CryptoDict_NotFound) {
        err = CRYPTO_ERROR_NAME_NOT_FOUND;
    } else {
        *cipherName = Util_SafeStrdup(cipher);
    }
    // The name was duplicated above because the looked-up string belongs to the dictionary freed
    // here.
    CryptoDict_Free(dict);
    return err;
}

// The key safe of a loaded, still locked configuration file.
static KeyLocError ReadKeySafe(const char *configFile, KeySafe **keySafe)
{
    static const char fn[] = "KeyLocator_ExtractCipherFromConfigFile";
    Dictionary *dict = Dictionary_Create();
    // Stays the result of each failing branch below; only a successful import replaces it.
    KeyLocError err = KEYLOC_UNKNOWN_ERROR;
    char *text = NULL;
    *keySafe = NULL;
    if (!Dictionary_Load(dict, configFile, 0)) {
        Warning("%s: Can't load dictionary %s: %s\n", fn, configFile, Msg_GetMessages());
    } else if (Dictionary_NotSet(dict, KEYSAFE_ENTRY) || Dictionary_NotSet(dict, DATA_ENTRY)) {
        Warning("%s: Dictionary %s is not encrypted\n", fn, configFile);
    } else if ((text = Dict_GetString(dict, NULL, KEYSAFE_ENTRY)) == NULL) {
        Warning("%s: Can't find KeySafe\n", fn);
    } else {
        KeySafeError ksErr = KeySafe_Import(text, strlen(text), keySafe);
        if (ksErr != KEYSAFE_SUCCESS) {
            Warning("%s: Failed to import the KeySafe: %s\n", fn, KeySafeError_ToString(ksErr));
        } else {
            err = KEYLOC_SUCCESS;
        }
    }
    free(text);
    Dictionary_Free(dict);
    return err;
}

// The common cipher of the passphrase lockers; *common stays NULL without any.
static KeyLocError CommonPassphraseCipher(KeyLocator *pairs, char **common)
{
    static const char fn[] = "KeyLocator_ExtractCipherFromConfigFile";
    *common = NULL;
    for (KeyLocator *e = KeyLocator_ListFirst(pairs); e != NULL;
         e = KeyLocator_ListNext(pairs, e)) {
        KeyLocatorPair *pair = KeyLocator_GetPair(e);
        if (pair == NULL) {
            Warning("%s: Missing key locator pair.\n", fn);
            continue;
        }
        if (pair->locker == NULL) {
            Warning("%s: Missing locker.\n", fn);
            continue;
        }
        if (KeyLocator_GetType(pair->locker) != KEYLOCATOR_TYPE_PASSPHRASE) {
            continue;
        }
        char *name;
        CryptoError cryptoErr =
            KeyLocatorGetCipherNameFromPassphrase(KeyLocator_GetIndirect(pair->locker), &name);
        if (cryptoErr != CRYPTO_ERROR_SUCCESS) {
            Warning("%s: Failed to get cipher name: %s\n", "KeyLocatorGetCipherNameFromPassphrase",
                    CryptoError_ToString(cryptoErr));
            Warning("%s: Failed to get cipher name: %s\n", fn,
                    KeyLocError_ToString(KEYLOC_CRYPTO_FAILED));
            return KEYLOC_CRYPTO_FAILED;
        }
        // The match is exact and case-sensitive. Lockers naming A, A and B fail at the third; A, A
        // and A give A.
        if (*common != NULL && strcmp(*common, name) != 0) {
            Warning("%s: Found passphrase key locators with different cipher types: %s %s\n", fn,
                    *common, name);
            free(name);
            return KEYLOC_CRYPTO_FAILED;
        }
        // Keeps the newest of the equal names, so one string is owned at a time. In the first
        // round *common is NULL, which free accepts.
        free(*common);
        *common = name;
    }
    return KEYLOC_SUCCESS;
}

// Success can come with *cipherName still NULL, when the safe has no passphrase locker, so callers
// must test both.
KeyLocError KeyLocator_ExtractCipherFromConfigFile(const char *configFile, char **cipherName)
{
    KeySafe *keySafe;
    *cipherName = NULL;
    KeyLocError err = ReadKeySafe(configFile, &keySafe);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    char *common;
    err = CommonPassphraseCipher(KeySafe_GetLocators(keySafe), &common);
    KeySafe_Destroy(keySafe);
    if (err != KEYLOC_SUCCESS) {
        // A failure at a later locker leaves the name from an earlier one here.
        free(common);
        return err;
    }
    *cipherName = common;
    return KEYLOC_SUCCESS;
}
