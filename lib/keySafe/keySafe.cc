// Key safes: sealing a secret for the keys of a ring, and opening it again.
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "keySafeInt.h"
#include "log.h"
#include "utilMem.h"

// Seals a secret by wrapping it once for each key of a user ring, and opens it again through one
// of the wrapped copies. A KeySafe holds the list of pairs in klPairs and the clear secret in
// data, which is NULL while the safe is locked. KeySafe_Create copies the secret and adds the
// pairs; KeySafe_Import builds a locked safe from text, and KeySafe_Unlock fills data, trying the
// ring before the locator state. KeySafe_Seal and KeySafe_Unseal chain these steps for a secret
// that is itself an exported CryptoKey.
#define MSG_MAGIC_PREFIX "@&!*@*@"

// Indexed by the KeySafeError value, so the order must follow the enum: error 3 gives the needKey
// text. Values outside the table, such as 11, get kUnknownMessage.
static const char *const kMessages[] = {
    MSG_MAGIC_PREFIX "(msg.keysafe.success)The operation completed successfully",
    MSG_MAGIC_PREFIX "(msg.keysafe.mem)Memory exhausted",
    MSG_MAGIC_PREFIX "(msg.keysafe.failed)Cryptography failed",
    MSG_MAGIC_PREFIX "(msg.keysafe.needKey)Required key was not supplied",
    MSG_MAGIC_PREFIX "(msg.keysafe.badFormat)Import data format not recognized",
    MSG_MAGIC_PREFIX "(msg.keysafe.unknown)Unknown error",
    MSG_MAGIC_PREFIX "(msg.keysafe.locked)Operation not valid on locked key safe",
    MSG_MAGIC_PREFIX "(msg.keysafe.empty)Key safe contains no locators",
    MSG_MAGIC_PREFIX "(msg.keysafe.io)I/O error",
    MSG_MAGIC_PREFIX "(msg.keysafe.locator)Key locator error",
    MSG_MAGIC_PREFIX "(msg.keysafe.param)Bad parameter",
};

static const char kUnknownMessage[] = MSG_MAGIC_PREFIX "(msg.keysafe.inval)Unknown KeySafe error";

// The order in which lockers are followed through a locator state.
static const KeyLocatorType keyLocTypePriorityList[] = {
    KEYLOCATOR_TYPE_ROLE,
    KEYLOCATOR_TYPE_SCRIPT,
    KEYLOCATOR_TYPE_LDAP,
    KEYLOCATOR_TYPE_PASSPHRASE,
};

const char *KeySafeError_ToMsgString(KeySafeError error)
{
    if (error < 0 || (size_t)error >= sizeof kMessages / sizeof kMessages[0]) {
        return kUnknownMessage;
    }
    return kMessages[error];
}

// Returns the part after the message identifier, so "(msg.keysafe.mem)Memory exhausted" becomes
// "Memory exhausted". Every message must therefore contain a ')', or strchr would return NULL.
const char *KeySafeError_ToString(KeySafeError error)
{
    const char *msg = KeySafeError_ToMsgString(error);
    return strchr(msg, ')') + 1;
}

static uint8 *CopyData(const uint8 *data, size_t size)
{
    // An empty secret still gets one byte, because a NULL data pointer would mark the safe as
    // locked.
    uint8 *copy = (uint8 *)Util_SafeMalloc(size > 0 ? size : 1);
    if (size > 0) {
        memcpy(copy, data, size);
    }
    return copy;
}

// Gives NULL for a list element that is no pair as well as for a pair without a locker; callers
// skip both.
static KeyLocator *PairLocker(KeyLocator *elem)
{
    KeyLocatorPair *pair = KeyLocator_GetPair(elem);
    return pair != NULL ? pair->locker : NULL;
}

// One pair per user key, each put first; on failure the key safe is unchanged.
static KeySafeError KeySafeAddUserRing(KeySafe *keySafe, KeySafeUserRing *ring)
{
    KeyLocator *pairs;
    // Pairs are collected in a separate list first, so a key that fails halfway leaves klPairs
    // untouched.
    KeyLocator_CreateList(&pairs);
    for (KeySafeUserKey *uk = KeySafeUserRingFirst(ring); uk != NULL;
         uk = KeySafeUserRingNext(ring, uk)) {
        KeyLocator *pair;
        if (KeyLocator_CreatePair(uk->locator, uk->key, keySafe->data, keySafe->dataSize, &pair) !=
            KEYLOC_SUCCESS) {
            KeyLocator_Destroy(pairs);
            return KEYSAFE_LOCATOR_ERROR;
        }
        KeyLocator_ListAddLast(pairs, pair);
    }
    for (KeyLocator *pair; (pair = KeyLocator_ListFirst(pairs)) != NULL;) {
        KeyLocator_ListRemove(pairs, pair);
        // Adding at the front reverses the ring's order: keys A and B put before an existing pair
        // X give B, A, X.
        KeyLocator_ListAddFirst(keySafe->klPairs, pair);
    }
    KeyLocator_Destroy(pairs);
    return KEYSAFE_SUCCESS;
}

// The safe comes back unlocked, with its own copy of the data. A NULL ring is allowed and gives a
// safe without pairs; KeySafe_AddLocators can add them while it stays unlocked.
KeySafeError KeySafe_Create(KeySafeUserRing *userRing, const uint8 *data, size_t dataSize,
                            KeySafe **keySafe)
{
    KeySafe *ks = (KeySafe *)Util_SafeCalloc(1, sizeof *ks);
    ks->data = CopyData(data, dataSize);
    ks->dataSize = dataSize;
    KeySafeError err = KEYSAFE_SUCCESS;
    if (KeyLocator_CreateList(&ks->klPairs) != KEYLOC_SUCCESS) {
        err = KEYSAFE_LOCATOR_ERROR;
    } else if (userRing != NULL) {
        err = KeySafeAddUserRing(ks, userRing);
    }
    if (err != KEYSAFE_SUCCESS) {
        KeySafe_Destroy(ks);
        ks = NULL;
    }
    *keySafe = ks;
    return err;
}

// A key safe holding the key's text exported without a password.
static KeySafeError SealKey(KeySafeUserRing *userRing, CryptoKey *key, KeySafe **keySafe)
{
    char *text;
    size_t textSize;
    *keySafe = NULL;
    if (CryptoKey_Export(key, NULL, &text, &textSize) != CRYPTO_ERROR_SUCCESS) {
        return KEYSAFE_CRYPTO_FAILED;
    }
    KeySafeError err = KeySafe_Create(userRing, (const uint8 *)text, textSize, keySafe);
    // The safe holds its own copy, so the clear key text can go whether or not the creation
    // succeeded.
    Crypto_Free(text, textSize);
    return err;
}

// Seals *key, or generates one with a cipher suited to the ring when *key is NULL. Both outputs
// are optional, but exportSize must be given along with exported.
KeySafeError KeySafe_Seal(KeySafeUserRing *userRing, CryptoKey **key, KeySafe **keySafe,
                          char **exported, size_t *exportSize)
{
    Bool generated = FALSE;
    KeySafeError err = KEYSAFE_SUCCESS;
    KeySafe *ks = NULL;

    if (keySafe != NULL) {
        *keySafe = NULL;
    }
    if (exported != NULL) {
        *exported = NULL;
        *exportSize = 0;
    }
    if (*key == NULL) {
        const CryptoCipher *cipher;
        err = KeySafeUserRing_GetAppropriateCipher(userRing, &cipher);
        if (err == KEYSAFE_SUCCESS && CryptoKey_Generate(cipher, key) != CRYPTO_ERROR_SUCCESS) {
            err = KEYSAFE_CRYPTO_FAILED;
        }
        // Only a key made here is freed on a later failure; one passed in by the caller stays
        // untouched.
        generated = err == KEYSAFE_SUCCESS;
    }
    if (err == KEYSAFE_SUCCESS) {
        err = SealKey(userRing, *key, &ks);
    }
    if (err == KEYSAFE_SUCCESS && exported != NULL) {
        err = KeySafe_Export(ks, exported, exportSize);
    }
    if (err == KEYSAFE_SUCCESS && keySafe != NULL) {
        *keySafe = ks;
        // Ownership has moved to the caller, so the KeySafe_Destroy below must see NULL.
        ks = NULL;
    }
    KeySafe_Destroy(ks);
    if (err != KEYSAFE_SUCCESS && generated) {
        CryptoKey_Free(*key);
        *key = NULL;
    }
    return err;
}

KeySafeError KeySafe_Import(const char *input, size_t inputSize, KeySafe **keySafe)
{
    *keySafe = NULL;
    if (input == NULL) {
        return KEYSAFE_BAD_PARAMETER;
    }
    // KeyLocator_Import takes a C string without a size, while the input need not end in a zero
    // byte.
    char *text = (char *)Util_SafeMalloc(inputSize + 1);
    memcpy(text, input, inputSize);
    text[inputSize] = '\0';
    KeyLocator *pairs;
    KeyLocError klErr = KeyLocator_Import(text, &pairs);
    Crypto_Free(text, inputSize + 1);
    if (klErr != KEYLOC_SUCCESS) {
        return KEYSAFE_LOCATOR_ERROR;
    }
    // The text may hold a valid locator of another type, but the rest of the code walks klPairs as
    // a list.
    if (KeyLocator_GetType(pairs) != KEYLOCATOR_TYPE_LIST) {
        KeyLocator_Destroy(pairs);
        return KEYSAFE_BAD_FORMAT;
    }
    *keySafe = (KeySafe *)Util_SafeCalloc(1, sizeof **keySafe);
    (*keySafe)->klPairs = pairs;
    return KEYSAFE_SUCCESS;
}

// KeySafeUserRingUnlockPassphrasePair: derives the pair's key from the user key's passphrase
// with the pair's own salt; a wrong passphrase fails the pair's MAC. The derivation never takes a
// cached key, so the passphrase is always checked; once it opens the pair, the key goes into the
// state's cache, where a later unlock with the state alone finds it.
static KeySafeError UnlockPassphrasePair(KeyLocatorState *state, KeySafeUserKey *userKey,
                                         KeyLocator *pairKl, uint8 **data, size_t *size)
{
    char *passphrase;
    if (userKey->encPass == NULL) {
        return KEYSAFE_NEED_KEY;
    }
    KeySafeError err = KeySafeUserKeyGetPassphrase(userKey, &passphrase);
    if (err != KEYSAFE_SUCCESS) {
        return err;
    }
    CryptoKey *key;
    // The pair's locker supplies the salt, so the key has to be derived anew for each pair.
    KeyLocError klErr = KeyLocator_FollowExtract(NULL, PairLocker(pairKl), FALSE,
                                                 KeySafePassphraseCallback, passphrase, &key);
    Crypto_FreeString(passphrase);
    if (klErr == KEYLOC_SUCCESS) {
        klErr = KeyLocator_UnlockPair(state, pairKl, key, state != NULL, data, size);
        CryptoKey_Free(key);
    }
    return klErr == KEYLOC_SUCCESS ? KEYSAFE_SUCCESS : KEYSAFE_LOCATOR_ERROR;
}

static Bool IsPassphrase(KeyLocator *kl)
{
    return kl != NULL && KeyLocator_GetType(kl) == KEYLOCATOR_TYPE_PASSPHRASE;
}

// Tries each user key against every pair until one opens, so two keys and three pairs take at most
// six attempts. A failed attempt is not reported; the search just moves on.
static Bool UnlockWithRing(KeyLocatorState *state, KeySafe *ks, KeySafeUserRing *ring)
{
    for (KeySafeUserKey *uk = KeySafeUserRingFirst(ring); uk != NULL;
         uk = KeySafeUserRingNext(ring, uk)) {
        for (KeyLocator *e = KeyLocator_ListFirst(ks->klPairs); e != NULL;
             e = KeyLocator_ListNext(ks->klPairs, e)) {
            KeyLocator *locker = PairLocker(e);
            if (locker == NULL) {
                continue;
            }
            Bool opened;
            // With passphrases on both sides the user key's ready key is not used, as it need not
            // come from this pair's salt.
            if (IsPassphrase(locker) && IsPassphrase(uk->locator)) {
                opened = UnlockPassphrasePair(state, uk, e, &ks->data, &ks->dataSize) ==
                         KEYSAFE_SUCCESS;
            } else {
                opened = KeyLocator_UnlockPair(state, e, uk->key, TRUE, &ks->data, &ks->dataSize) ==
                         KEYLOC_SUCCESS;
            }
            if (opened) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

static Bool UnlockWithState(KeyLocatorState *state, KeySafe *ks)
{
    // Type comes before list position: a role locker at the end is tried before a passphrase
    // locker at the front. Lockers of types not in the priority list are never followed.
    for (KeyLocatorType type : keyLocTypePriorityList) {
        for (KeyLocator *e = KeyLocator_ListFirst(ks->klPairs); e != NULL;
             e = KeyLocator_ListNext(ks->klPairs, e)) {
            KeyLocator *locker = PairLocker(e);
            CryptoKey *key;
            if (locker == NULL || KeyLocator_GetType(locker) != type ||
                KeyLocator_FollowExtract(state, locker, TRUE, NULL, NULL, &key) != KEYLOC_SUCCESS) {
                continue;
            }
            KeyLocError err = KeyLocator_UnlockPair(state, e, key, TRUE, &ks->data, &ks->dataSize);
            CryptoKey_Free(key);
            if (err == KEYLOC_SUCCESS) {
                return TRUE;
            }
        }
    }
    return FALSE;
}

KeySafeError KeySafe_Unlock(KeyLocatorState *state, KeySafe *keySafe, KeySafeUserRing *userRing)
{
    if (keySafe == NULL) {
        return KEYSAFE_BAD_PARAMETER;
    }
    // An unlocked safe succeeds at once, without checking the ring or state against it.
    if (keySafe->data != NULL) {
        return KEYSAFE_SUCCESS;
    }
    if (KeyLocator_ListIsEmpty(keySafe->klPairs)) {
        return KEYSAFE_EMPTY;
    }
    // Pairs without a locker are only logged; the unlock attempts skip them, and the others can
    // still open the safe.
    for (KeyLocator *e = KeyLocator_ListFirst(keySafe->klPairs); e != NULL;
         e = KeyLocator_ListNext(keySafe->klPairs, e)) {
        if (PairLocker(e) == NULL) {
            Log("%s: Missing key locator pair.\n", __FUNCTION__);
        }
    }
    if (userRing != NULL && UnlockWithRing(state, keySafe, userRing)) {
        return KEYSAFE_SUCCESS;
    }
    if (state == NULL) {
        return KEYSAFE_NEED_KEY;
    }
    return UnlockWithState(state, keySafe) ? KEYSAFE_SUCCESS : KEYSAFE_NEED_KEY;
}

KeySafeError KeySafe_Unseal(KeyLocatorState *state, const char *input, size_t inputSize,
                            KeySafeUserRing *userRing, KeySafe **keySafe, CryptoKey **key)
{
    KeySafe *ks;
    if (keySafe != NULL) {
        *keySafe = NULL;
    }
    if (key != NULL) {
        *key = NULL;
    }
    KeySafeError err = KeySafe_Import(input, inputSize, &ks);
    if (err == KEYSAFE_SUCCESS) {
        err = KeySafe_Unlock(state, ks, userRing);
    }
    // The secret must be the exported text of a key, as SealKey writes it. A caller passing a NULL
    // key can unseal other data.
    if (err == KEYSAFE_SUCCESS && key != NULL &&
        CryptoKey_Import((const char *)ks->data, ks->dataSize, NULL, key) != CRYPTO_ERROR_SUCCESS) {
        err = KEYSAFE_CRYPTO_FAILED;
    }
    if (err == KEYSAFE_SUCCESS && keySafe != NULL) {
        *keySafe = ks;
        ks = NULL;
    }
    KeySafe_Destroy(ks);
    return err;
}

// Drops the clear secret but keeps the pairs, so the safe can be unlocked again. Pointers obtained
// from KeySafe_GetData are invalid afterwards.
void KeySafe_Lock(KeySafe *keySafe)
{
    Crypto_Free(keySafe->data, keySafe->dataSize);
    keySafe->data = NULL;
    keySafe->dataSize = 0;
}

// Lends the safe's own buffer without copying; the caller must not free it or use it after
// KeySafe_Lock or KeySafe_Destroy.
KeySafeError KeySafe_GetData(KeySafe *keySafe, const uint8 **data, size_t *size)
{
    *data = NULL;
    *size = 0;
    if (keySafe->data == NULL) {
        return KEYSAFE_LOCKED;
    }
    *data = keySafe->data;
    *size = keySafe->dataSize;
    return KEYSAFE_SUCCESS;
}

// The list still belongs to the safe and also works while locked, as the cipher lookup on
// configuration files needs.
KeyLocator *KeySafe_GetLocators(KeySafe *keySafe)
{
    return keySafe->klPairs;
}

KeySafeError KeySafe_AddLocators(KeySafe *keySafe, KeySafeUserRing *userRing)
{
    // New pairs wrap the clear secret, so it has to be present.
    if (keySafe->data == NULL) {
        return KEYSAFE_LOCKED;
    }
    return KeySafeAddUserRing(keySafe, userRing);
}

// Rebuilds a ring from the lockers that the state can follow and skips the rest, so success may
// return an empty ring. An error while adding gives up the whole ring and returns NULL.
KeySafeError KeySafe_RegenerateUserRing(KeySafe *keySafe, KeyLocatorState *state,
                                        KeySafeUserRing **userRing)
{
    KeySafeUserRing *ring;
    KeySafeError err = KeySafeUserRing_Create(&ring);
    for (KeyLocator *e = KeyLocator_ListFirst(keySafe->klPairs);
         e != NULL && err == KEYSAFE_SUCCESS; e = KeyLocator_ListNext(keySafe->klPairs, e)) {
        KeyLocator *locker = PairLocker(e);
        CryptoKey *key;
        if (locker == NULL ||
            KeyLocator_FollowExtract(state, locker, TRUE, NULL, NULL, &key) != KEYLOC_SUCCESS) {
            continue;
        }
        err = KeySafeUserRing_AddLocator(ring, locker, key);
        CryptoKey_Free(key);
    }
    if (err != KEYSAFE_SUCCESS) {
        KeySafeUserRing_Destroy(ring);
        ring = NULL;
    }
    *userRing = ring;
    return err;
}

// The size counts the final zero byte, so a text of 10 characters reports 11. Only the pairs are
// written, so a locked safe exports too.
KeySafeError KeySafe_Export(KeySafe *keySafe, char **text, size_t *size)
{
    *size = 0;
    if (KeyLocator_Export(keySafe->klPairs, text) != KEYLOC_SUCCESS) {
        return KEYSAFE_LOCATOR_ERROR;
    }
    *size = strlen(*text) + 1;
    return KEYSAFE_SUCCESS;
}

// The copy is unlocked if the source is, with its own buffer, so locking one leaves the other
// open.
KeySafeError KeySafe_Clone(KeySafe *keySafe, KeySafe **copy)
{
    KeySafe *ks = (KeySafe *)Util_SafeCalloc(1, sizeof *ks);
    KeyLocator_Clone(keySafe->klPairs, &ks->klPairs);
    if (keySafe->data != NULL) {
        ks->data = CopyData(keySafe->data, keySafe->dataSize);
        ks->dataSize = keySafe->dataSize;
    }
    *copy = ks;
    return KEYSAFE_SUCCESS;
}

// Accepts NULL, which KeySafe_Seal and KeySafe_Unseal rely on after handing their safe over.
void KeySafe_Destroy(KeySafe *keySafe)
{
    if (keySafe == NULL) {
        return;
    }
    KeySafe_Lock(keySafe);
    KeyLocator_Destroy(keySafe->klPairs);
    free(keySafe);
}
