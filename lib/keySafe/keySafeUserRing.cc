// User key rings: keys with the locators that find them, passphrases kept encrypted, and the
// exported form that carries a ring to another process.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config.h"
#include "crypto.h"
#include "cryptoDict.h"
#include "cryptoHash.h"
#include "keySafeInt.h"
#include "log.h"
#include "utilMem.h"

#define RING_PASSWORD_DEFAULT "{6C1A9B07-7D52-4e19-B6C8-5E2D07A93C41}"
#define DEFAULT_CIPHER "AES-128"

char *KeySafeRingPassword(void)
{
    return Config_GetString(RING_PASSWORD_DEFAULT, KEYSAFE_RING_PASSWORD_SETTING);
}

static KeySafeUserKey *UserKeyOf(KeySafeUserRing *ring, DblLnkLst_Links *links)
{
    if (links == &ring->userKeys) {
        return NULL;
    }
    return (KeySafeUserKey *)((char *)links - offsetof(KeySafeUserKey, links));
}

KeySafeUserKey *KeySafeUserRingFirst(KeySafeUserRing *ring)
{
    return ring != NULL ? UserKeyOf(ring, ring->userKeys.next) : NULL;
}

KeySafeUserKey *KeySafeUserRingNext(KeySafeUserRing *ring, KeySafeUserKey *userKey)
{
    return UserKeyOf(ring, userKey->links.next);
}

static void FreeUserKey(KeySafeUserKey *uk)
{
    KeyLocator_Destroy(uk->locator);
    CryptoKey_Free(uk->key);
    Crypto_Free(uk->encPass, uk->encPassSize);
    CryptoKey_Free(uk->encPassKey);
    free(uk);
}

// Takes over everything in uk.
static void AppendUserKey(KeySafeUserRing *ring, KeySafeUserKey *uk)
{
    DblLnkLst_Init(&uk->links);
    DblLnkLst_LinkLast(&ring->userKeys, &uk->links);
    ring->numKeys++;
}

KeySafeError KeySafeUserRing_Create(KeySafeUserRing **ring)
{
    *ring = (KeySafeUserRing *)Util_SafeCalloc(1, sizeof **ring);
    DblLnkLst_Init(&(*ring)->userKeys);
    return KEYSAFE_SUCCESS;
}

void KeySafeUserRing_Destroy(KeySafeUserRing *ring)
{
    if (ring == NULL) {
        return;
    }
    while (DblLnkLst_IsLinked(&ring->userKeys)) {
        KeySafeUserKey *uk = KeySafeUserRingFirst(ring);
        DblLnkLst_Unlink1(&uk->links);
        FreeUserKey(uk);
    }
    free(ring);
}

static KeySafeUserKey *CloneUserKey(const KeySafeUserKey *uk)
{
    KeySafeUserKey *copy = (KeySafeUserKey *)Util_SafeCalloc(1, sizeof *copy);
    if (uk->locator != NULL) {
        KeyLocator_Clone(uk->locator, &copy->locator);
    }
    copy->key = CryptoKey_Clone(uk->key);
    if (uk->encPass != NULL) {
        copy->encPass = (uint8 *)Util_SafeMalloc(uk->encPassSize > 0 ? uk->encPassSize : 1);
        memcpy(copy->encPass, uk->encPass, uk->encPassSize);
        copy->encPassSize = uk->encPassSize;
    }
    copy->encPassKey = uk->encPassKey != NULL ? CryptoKey_Clone(uk->encPassKey) : NULL;
    return copy;
}

KeySafeError KeySafeUserRing_AddRing(KeySafeUserRing *ring, KeySafeUserRing *other)
{
    // Counted, so that a ring may be added to itself.
    uint32 count = other->numKeys;
    KeySafeUserKey *uk = KeySafeUserRingFirst(other);
    for (uint32 i = 0; i < count; i++, uk = KeySafeUserRingNext(other, uk)) {
        AppendUserKey(ring, CloneUserKey(uk));
    }
    return KEYSAFE_SUCCESS;
}

KeySafeError KeySafeUserRing_Clone(KeySafeUserRing *ring, KeySafeUserRing **copy)
{
    KeySafeUserRing_Create(copy);
    return KeySafeUserRing_AddRing(*copy, ring);
}

Bool KeySafeUserRing_IsEmpty(KeySafeUserRing *ring)
{
    return ring == NULL || ring->numKeys == 0;
}

uint32 KeySafeUserRing_GetNumKeys(KeySafeUserRing *ring)
{
    return ring != NULL ? ring->numKeys : 0;
}

KeySafeError KeySafeUserRing_GetKey(KeySafeUserRing *ring, uint32 index, CryptoKey **key)
{
    *key = NULL;
    if (ring == NULL || index >= ring->numKeys) {
        return KEYSAFE_BAD_PARAMETER;
    }
    KeySafeUserKey *uk = KeySafeUserRingFirst(ring);
    for (uint32 i = 0; i < index; i++) {
        uk = KeySafeUserRingNext(ring, uk);
    }
    *key = CryptoKey_Clone(uk->key);
    return KEYSAFE_SUCCESS;
}

// The locator a ring keeps for a key: never a raw key, so a KEY locator becomes NULL.
static KeySafeError RingLocator(KeyLocator *locator, KeyLocator **stored)
{
    KeyLocError err;
    if (locator == NULL || KeyLocator_GetType(locator) == KEYLOCATOR_TYPE_KEY) {
        err = KeyLocator_CreateNull(stored);
    } else {
        err = KeyLocator_Clone(locator, stored);
    }
    return err == KEYLOC_SUCCESS ? KEYSAFE_SUCCESS : KEYSAFE_LOCATOR_ERROR;
}

KeySafeError KeySafeUserRing_AddLocator(KeySafeUserRing *ring, KeyLocator *locator, CryptoKey *key)
{
    if (ring == NULL || key == NULL) {
        return KEYSAFE_BAD_PARAMETER;
    }
    KeyLocator *stored;
    KeySafeError err = RingLocator(locator, &stored);
    if (err != KEYSAFE_SUCCESS) {
        return err;
    }
    KeySafeUserKey *uk = (KeySafeUserKey *)Util_SafeCalloc(1, sizeof *uk);
    uk->locator = stored;
    uk->key = CryptoKey_Clone(key);
    AppendUserKey(ring, uk);
    return KEYSAFE_SUCCESS;
}

KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *ring, CryptoKey *key)
{
    KeyLocator *leaf;
    if (key == NULL || KeyLocator_CreateLeaf(key, &leaf) != KEYLOC_SUCCESS) {
        return KEYSAFE_BAD_PARAMETER;
    }
    KeySafeError err = KeySafeUserRing_AddLocator(ring, leaf, key);
    KeyLocator_Destroy(leaf);
    return err;
}

Bool KeySafePassphraseCallback(KeyLocatorState *state, void *context, KeyLocatorIndirect *kli,
                               uint8 **data, size_t *size)
{
    (void)state;
    (void)kli;
    const char *passphrase = (const char *)context;
    *data = (uint8 *)Util_SafeStrdup(passphrase);
    *size = strlen(passphrase);
    return TRUE;
}

// encPass and encPassKey: the passphrase with its NUL under a fresh key of the cipher.
static KeySafeError EncryptPassphrase(const char *passphrase, const char *cipherName,
                                      KeySafeUserKey *uk)
{
    const CryptoCipher *cipher;
    const CryptoKeyedHash *mac;
    if (CryptoCipher_FromString(cipherName, &cipher) != CRYPTO_ERROR_SUCCESS ||
        CryptoKeyedHash_FromString(KEYSAFE_MAC, &mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Generate(cipher, &uk->encPassKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_EncryptWithMAC(uk->encPassKey, mac, (const uint8 *)passphrase,
                                 strlen(passphrase) + 1, &uk->encPass,
                                 &uk->encPassSize) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    return KEYSAFE_SUCCESS;
}

// KeySafeUserRingAddPassphrase: a passphrase locator with a fresh salt and the key it gives.
static KeySafeError AddPassphrase(KeySafeUserRing *ring, const char *passphrase,
                                  const char *cipherName, KeyLocatorState *state)
{
    if (ring == NULL || passphrase == NULL || cipherName == NULL) {
        return KEYSAFE_BAD_PARAMETER;
    }
    KeySafeUserKey *uk = (KeySafeUserKey *)Util_SafeCalloc(1, sizeof *uk);
    KeySafeError err = KEYSAFE_SUCCESS;
    if (KeyLocator_CreateLinkToPassphrase(cipherName, &uk->locator) != KEYLOC_SUCCESS ||
        KeyLocator_FollowExtract(state, uk->locator, TRUE, KeySafePassphraseCallback,
                                 (void *)passphrase, &uk->key) != KEYLOC_SUCCESS) {
        err = KEYSAFE_LOCATOR_ERROR;
    }
    if (err == KEYSAFE_SUCCESS) {
        err = EncryptPassphrase(passphrase, cipherName, uk);
    }
    if (err != KEYSAFE_SUCCESS) {
        FreeUserKey(uk);
        return err;
    }
    AppendUserKey(ring, uk);
    return KEYSAFE_SUCCESS;
}

KeySafeError KeySafeUserRing_AddPassphrase(KeySafeUserRing *ring, const char *passphrase,
                                           const char *cipherName)
{
    return AddPassphrase(ring, passphrase, cipherName, NULL);
}

KeySafeError KeySafeUserRing_AddPassphraseWithCaching(KeySafeUserRing *ring, const char *passphrase,
                                                      const char *cipherName,
                                                      KeyLocatorState *state)
{
    return AddPassphrase(ring, passphrase, cipherName, state);
}

// Answers with the text of a leaf locator for the key given as context.
static Bool LeafTextCallback(KeyLocatorState *state, void *context, KeyLocatorIndirect *kli,
                             uint8 **data, size_t *size)
{
    (void)state;
    (void)kli;
    KeyLocator *leaf;
    char *text;
    if (KeyLocator_CreateLeaf((CryptoKey *)context, &leaf) != KEYLOC_SUCCESS) {
        return FALSE;
    }
    KeyLocError err = KeyLocator_Export(leaf, &text);
    KeyLocator_Destroy(leaf);
    if (err != KEYLOC_SUCCESS) {
        return FALSE;
    }
    *data = (uint8 *)text;
    *size = strlen(text);
    return TRUE;
}

KeySafeError KeySafeUserRing_AddServerKeyWithCaching(KeySafeUserRing *ring, CryptoKey *key,
                                                     KeyLocatorState *state)
{
    KeyLocator *role;
    if (ring == NULL || key == NULL) {
        return KEYSAFE_BAD_PARAMETER;
    }
    if (KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_SERVER, &role) != KEYLOC_SUCCESS) {
        return KEYSAFE_LOCATOR_ERROR;
    }
    KeySafeError err = KEYSAFE_SUCCESS;
    if (state != NULL) {
        // Following once puts the key into the state's cache under the role's id.
        CryptoKey *followed;
        if (KeyLocator_FollowExtract(state, role, TRUE, LeafTextCallback, key, &followed) !=
            KEYLOC_SUCCESS) {
            err = KEYSAFE_LOCATOR_ERROR;
        }
        CryptoKey_Free(followed);
    }
    if (err == KEYSAFE_SUCCESS) {
        err = KeySafeUserRing_AddLocator(ring, role, key);
    }
    KeyLocator_Destroy(role);
    return err;
}

KeySafeError KeySafeUserKeyGetPassphrase(KeySafeUserKey *userKey, char **passphrase)
{
    const CryptoKeyedHash *mac;
    uint8 *plain;
    size_t plainSize;
    *passphrase = NULL;
    if (userKey->encPass == NULL || userKey->encPassKey == NULL ||
        CryptoKeyedHash_FromString(KEYSAFE_MAC, &mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_DecryptWithMAC(userKey->encPassKey, mac, userKey->encPass, userKey->encPassSize,
                                 &plain, &plainSize) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    *passphrase = (char *)Util_SafeMalloc(plainSize + 1);
    memcpy(*passphrase, plain, plainSize);
    (*passphrase)[plainSize] = '\0';
    Crypto_Free(plain, plainSize);
    return KEYSAFE_SUCCESS;
}

KeySafeError KeySafeUserRing_GetOnePassphrase(KeySafeUserRing *ring, char **passphrase)
{
    *passphrase = NULL;
    if (ring == NULL || ring->numKeys != 1) {
        return KEYSAFE_BAD_PARAMETER;
    }
    KeySafeUserKey *uk = KeySafeUserRingFirst(ring);
    if (uk->encPass == NULL) {
        return KEYSAFE_SUCCESS;
    }
    return KeySafeUserKeyGetPassphrase(uk, passphrase);
}

KeySafeError KeySafeUserRing_GetAppropriateCipher(KeySafeUserRing *ring,
                                                  const CryptoCipher **cipher)
{
    if (cipher == NULL) {
        Log("KeySafeUserRing_GetAppropriateCipher: invalid parameter.\n");
        return KEYSAFE_BAD_PARAMETER;
    }
    *cipher = NULL;
    const CryptoCipher *found = NULL;
    for (KeySafeUserKey *uk = KeySafeUserRingFirst(ring); uk != NULL;
         uk = KeySafeUserRingNext(ring, uk)) {
        const CryptoCipher *c = CryptoKey_GetCipher(uk->key);
        if (CryptoCipher_GetType(c) != CRYPTO_CIPHER_SYMMETRIC) {
            continue;
        }
        if (found != NULL && found != c) {
            Log("KeySafeUserRing_GetAppropriateCipher: mixed symmetricciphers in input ring.\n");
            return KEYSAFE_CRYPTO_FAILED;
        }
        found = c;
    }
    if (found == NULL && CryptoCipher_FromString(DEFAULT_CIPHER, &found) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    *cipher = found;
    return KEYSAFE_SUCCESS;
}

/*
 * Exported rings.
 */

// Sets name to the Base64 of the key's text wrapped with the ring password.
static KeySafeError SetWrappedKey(CryptoDict *dict, const char *name, CryptoKey *key,
                                  const char *password)
{
    char *text;
    size_t textSize;
    if (CryptoKey_Export(key, password, &text, &textSize) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    CryptoError err = CryptoDict_SetBase64(dict, name, (const uint8 *)text, textSize);
    Crypto_Free(text, textSize);
    return err == CRYPTO_ERROR_SUCCESS ? KEYSAFE_SUCCESS : KEYSAFE_CRYPTO_FAILED;
}

// The exported per-key dictionary of one user key.
static KeySafeError ExportUserKey(KeySafeUserKey *uk, Bool includePassphrases, const char *password,
                                  char **text, size_t *textSize)
{
    CryptoDict *dict;
    char *locatorText;
    *text = NULL;
    if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    KeySafeError err = KEYSAFE_SUCCESS;
    if (uk->locator == NULL || KeyLocator_Export(uk->locator, &locatorText) != KEYLOC_SUCCESS) {
        err = KEYSAFE_LOCATOR_ERROR;
    } else {
        size_t locatorSize = strlen(locatorText) + 1;
        CryptoDict_SetBase64(dict, "locator", (const uint8 *)locatorText, locatorSize);
        Crypto_Free(locatorText, locatorSize);
        err = SetWrappedKey(dict, "key", uk->key, password);
    }
    if (err == KEYSAFE_SUCCESS && includePassphrases && uk->encPass != NULL) {
        CryptoDict_SetBase64(dict, "passdata", uk->encPass, uk->encPassSize);
        err = SetWrappedKey(dict, "passkey", uk->encPassKey, password);
    }
    if (err == KEYSAFE_SUCCESS &&
        (CryptoDict_HadSetError(dict) ||
         CryptoDict_Export(dict, FALSE, text, textSize) != CRYPTO_ERROR_SUCCESS)) {
        err = KEYSAFE_CRYPTO_FAILED;
    }
    CryptoDict_Free(dict);
    return err;
}

KeySafeError KeySafeUserRing_Export(KeySafeUserRing *ring, Bool includePassphrases, char **data,
                                    size_t *size)
{
    CryptoDict *dict;
    char name[32];
    *data = NULL;
    *size = 0;
    if (ring == NULL || CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
        return ring == NULL ? KEYSAFE_BAD_PARAMETER : KEYSAFE_CRYPTO_FAILED;
    }
    char *password = KeySafeRingPassword();
    KeySafeError err = KEYSAFE_SUCCESS;
    CryptoDict_SetUint32(dict, "numkeys", ring->numKeys);
    int i = 0;
    for (KeySafeUserKey *uk = KeySafeUserRingFirst(ring); uk != NULL && err == KEYSAFE_SUCCESS;
         uk = KeySafeUserRingNext(ring, uk), i++) {
        char *text;
        size_t textSize;
        err = ExportUserKey(uk, includePassphrases, password, &text, &textSize);
        if (err == KEYSAFE_SUCCESS) {
            snprintf(name, sizeof name, "userkey%d", i);
            CryptoDict_SetBase64(dict, name, (const uint8 *)text, textSize);
            Crypto_Free(text, textSize);
        }
    }
    Crypto_FreeString(password);
    if (err == KEYSAFE_SUCCESS &&
        (CryptoDict_HadSetError(dict) ||
         CryptoDict_Export(dict, FALSE, data, size) != CRYPTO_ERROR_SUCCESS)) {
        err = KEYSAFE_CRYPTO_FAILED;
    }
    CryptoDict_Free(dict);
    return err;
}

// The key of a Base64 entry that holds a key text wrapped with the ring password.
static KeySafeError GetWrappedKey(CryptoDict *dict, const char *name, const char *password,
                                  CryptoKey **key)
{
    uint8 *text;
    size_t textSize;
    *key = NULL;
    if (CryptoDict_GetBase64(dict, name, &text, &textSize) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    CryptoError err = CryptoKey_Import((const char *)text, textSize, password, key);
    Crypto_Free(text, textSize);
    return err == CRYPTO_ERROR_SUCCESS ? KEYSAFE_SUCCESS : KEYSAFE_CRYPTO_FAILED;
}

static KeySafeError ImportLocatorEntry(CryptoDict *dict, KeyLocator **locator)
{
    uint8 *text;
    size_t textSize;
    *locator = NULL;
    if (CryptoDict_GetBase64(dict, "locator", &text, &textSize) != CRYPTO_ERROR_SUCCESS ||
        textSize == 0 || text[textSize - 1] != '\0') {
        Crypto_Free(text, textSize);
        return KEYSAFE_BAD_FORMAT;
    }
    KeyLocator *imported;
    KeyLocError klErr = KeyLocator_Import((const char *)text, &imported);
    Crypto_Free(text, textSize);
    if (klErr != KEYLOC_SUCCESS) {
        return KEYSAFE_LOCATOR_ERROR;
    }
    KeySafeError err = RingLocator(imported, locator);
    KeyLocator_Destroy(imported);
    return err;
}

// One user key from the text of its exported per-key dictionary.
static KeySafeError ImportUserKey(const uint8 *text, size_t textSize, const char *password,
                                  KeySafeUserKey **userKey)
{
    CryptoDict *dict;
    *userKey = NULL;
    if (CryptoDict_CreateAndImport((const char *)text, textSize, &dict) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    KeySafeUserKey *uk = (KeySafeUserKey *)Util_SafeCalloc(1, sizeof *uk);
    KeySafeError err = ImportLocatorEntry(dict, &uk->locator);
    if (err == KEYSAFE_SUCCESS) {
        err = GetWrappedKey(dict, "key", password, &uk->key);
    }
    if (err == KEYSAFE_SUCCESS && CryptoDict_Get(dict, "passdata") != CryptoDict_NotFound) {
        if (CryptoDict_GetBase64(dict, "passdata", &uk->encPass, &uk->encPassSize) !=
            CRYPTO_ERROR_SUCCESS) {
            err = KEYSAFE_CRYPTO_FAILED;
        } else {
            err = GetWrappedKey(dict, "passkey", password, &uk->encPassKey);
        }
    }
    CryptoDict_Free(dict);
    if (err != KEYSAFE_SUCCESS) {
        FreeUserKey(uk);
        return err;
    }
    *userKey = uk;
    return KEYSAFE_SUCCESS;
}

static KeySafeError ImportUserKeys(CryptoDict *dict, const char *password, KeySafeUserRing *ring)
{
    uint32 numKeys;
    char name[32];
    if (CryptoDict_GetUint32(dict, "numkeys", &numKeys) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    for (uint32 i = 0; i < numKeys; i++) {
        uint8 *text;
        size_t textSize;
        snprintf(name, sizeof name, "userkey%u", i);
        if (CryptoDict_GetBase64(dict, name, &text, &textSize) != CRYPTO_ERROR_SUCCESS) {
            return KEYSAFE_CRYPTO_FAILED;
        }
        KeySafeUserKey *uk;
        KeySafeError err = ImportUserKey(text, textSize, password, &uk);
        Crypto_Free(text, textSize);
        if (err != KEYSAFE_SUCCESS) {
            return err;
        }
        AppendUserKey(ring, uk);
    }
    return KEYSAFE_SUCCESS;
}

KeySafeError KeySafeUserRing_Import(const char *data, size_t size, KeySafeUserRing **ring)
{
    CryptoDict *dict;
    *ring = NULL;
    if (data == NULL ||
        CryptoDict_CreateAndImport(data, strnlen(data, size), &dict) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    KeySafeUserRing *imported;
    KeySafeUserRing_Create(&imported);
    char *password = KeySafeRingPassword();
    KeySafeError err = ImportUserKeys(dict, password, imported);
    Crypto_FreeString(password);
    CryptoDict_Free(dict);
    if (err != KEYSAFE_SUCCESS) {
        KeySafeUserRing_Destroy(imported);
        return err;
    }
    *ring = imported;
    return KEYSAFE_SUCCESS;
}
