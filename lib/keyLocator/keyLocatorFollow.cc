// Following locators to their keys, opening pairs, and the per-state key cache.
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "crypto.h"
#include "cryptoDict.h"
#include "cryptoHash.h"
#include "cryptoPass2Key.h"
#include "keyLocatorInt.h"
#include "log.h"
#include "utilMem.h"

/*
 * State and cache.
 */

Bool KeyLocator_AllocState(KeyLocatorIndirectCallback callback, void *callbackContext,
                           KeyLocatorState **state)
{
    *state = (KeyLocatorState *)calloc(1, sizeof **state);
    if (*state == NULL) {
        return FALSE;
    }
    // A state without a working lock is of no use, so a failed init releases the allocation and
    // the caller gets NULL together with FALSE.
    if (!SyncRecMutex_Init(&(*state)->lock, NULL)) {
        free(*state);
        *state = NULL;
        return FALSE;
    }
    (*state)->callback = callback;
    (*state)->callbackContext = callbackContext;
    // An empty cache is a header linked to itself. The calloc above left keyCacheSize at 0 and
    // keyCacheEnabled FALSE, so keys are refused until KeyLocator_EnableKeyCache is called.
    DblLnkLst_Init(&(*state)->keyCache);
    return TRUE;
}

void KeyLocatorLockState(KeyLocatorState *state)
{
    SyncRecMutex_Lock(&state->lock);
}

Bool KeyLocatorStateIsLocked(const KeyLocatorState *state)
{
    return SyncRecMutex_IsHeldByCaller(&state->lock);
}

void KeyLocatorUnlockState(KeyLocatorState *state)
{
    SyncRecMutex_Unlock(&state->lock);
}

static KeyLocatorCacheEntry *EntryOf(DblLnkLst_Links *links)
{
    // Steps back from the embedded links member to the start of its entry. Passing the list header
    // itself would give a bogus entry, so callers check for it or for an empty list first.
    return (KeyLocatorCacheEntry *)((char *)links - offsetof(KeyLocatorCacheEntry, links));
}

// Unlinks and frees an entry together with its own copies of the id and key. The caller holds the
// lock, since the list and keyCacheSize must change together.
static void FreeCacheEntry(KeyLocatorState *state, KeyLocatorCacheEntry *entry)
{
    DblLnkLst_Unlink1(&entry->links);
    state->keyCacheSize--;
    free(entry->uniqueId);
    CryptoKey_Free(entry->key);
    free(entry);
}

// Drops every entry, enabled or not.
void KeyLocatorClearCache(KeyLocatorState *state)
{
    ASSERT(KeyLocatorStateIsLocked(state));
    // FreeCacheEntry unlinks the entry it is given, so the header's next pointer must be read
    // afresh on each pass. The loop ends when the header points to itself again.
    while (DblLnkLst_IsLinked(&state->keyCache)) {
        FreeCacheEntry(state, EntryOf(state->keyCache.next));
    }
}

void KeyLocator_FreeState(KeyLocatorState *state)
{
    if (state == NULL) {
        return;
    }
    // KeyLocatorClearCache asserts that the lock is held, and the mutex must be released again
    // before it is destroyed. No other thread may still be using the state at this point.
    KeyLocatorLockState(state);
    KeyLocatorClearCache(state);
    KeyLocatorUnlockState(state);
    SyncRecMutex_Destroy(&state->lock);
    free(state);
}

static KeyLocError SetCacheEnabled(KeyLocatorState *state, Bool enabled)
{
    if (state == NULL) {
        return KEYLOC_NOT_INITIALIZED;
    }
    KeyLocatorLockState(state);
    // Changes the flag alone. Entries already stored stay in the list when caching is turned off.
    state->keyCacheEnabled = enabled;
    KeyLocatorUnlockState(state);
    return KEYLOC_SUCCESS;
}

KeyLocError KeyLocator_EnableKeyCache(KeyLocatorState *state)
{
    return SetCacheEnabled(state, TRUE);
}

KeyLocError KeyLocator_DisableKeyCache(KeyLocatorState *state)
{
    return SetCacheEnabled(state, FALSE);
}

KeyLocError KeyLocator_ClearKeyCache(KeyLocatorState *state)
{
    if (state == NULL) {
        return KEYLOC_NOT_INITIALIZED;
    }
    KeyLocatorLockState(state);
    if (state->keyCacheEnabled) {
        KeyLocatorClearCache(state);
    }
    KeyLocatorUnlockState(state);
    return KEYLOC_SUCCESS;
}

// Linear search that ignores case. The key returned still belongs to the cache, so a caller must
// clone it before releasing the lock, as KeyLocator_FollowExtract does.
CryptoKey *KeyLocatorFindCacheEntry(KeyLocatorState *state, const char *uniqueId)
{
    ASSERT(KeyLocatorStateIsLocked(state));
    for (DblLnkLst_Links *l = state->keyCache.next; l != &state->keyCache; l = l->next) {
        if (strcasecmp(EntryOf(l)->uniqueId, uniqueId) == 0) {
            return EntryOf(l)->key;
        }
    }
    return NULL;
}

KeyLocError KeyLocatorAddCacheEntry(KeyLocatorState *state, const char *uniqueId, CryptoKey *key)
{
    ASSERT(KeyLocatorStateIsLocked(state));
    if (!state->keyCacheEnabled) {
        return KEYLOC_CACHE_NOT_ENABLED;
    }
    // An id that is already present keeps its old key. Testing this before the eviction below
    // means that a duplicate does not push out an unrelated entry.
    if (KeyLocatorFindCacheEntry(state, uniqueId) != NULL) {
        return KEYLOC_CACHE_COLLISION;
    }
    // New entries go in at the head and lookups do not reorder the list, so the tail is the entry
    // added longest ago.
    if (state->keyCacheSize >= KEYLOCATOR_MAX_CACHE_ENTRIES) {
        FreeCacheEntry(state, EntryOf(state->keyCache.prev));
    }
    KeyLocatorCacheEntry *entry = (KeyLocatorCacheEntry *)Util_SafeCalloc(1, sizeof *entry);
    entry->uniqueId = Util_SafeStrdup(uniqueId);
    // The entry owns clones of both id and key. The caller keeps its own key and still has to free
    // it.
    entry->key = CryptoKey_Clone(key);
    DblLnkLst_Init(&entry->links);
    DblLnkLst_LinkFirst(&state->keyCache, &entry->links);
    state->keyCacheSize++;
    return KEYLOC_SUCCESS;
}

void KeyLocatorCacheKeyFor(KeyLocatorState *state, KeyLocator *kl, CryptoKey *key)
{
    // A locator that is not indirect, or a pair without a locker, has no unique id to file the key
    // under and is skipped.
    KeyLocatorIndirect *kli = kl != NULL ? KeyLocator_GetIndirect(kl) : NULL;
    if (state == NULL || kli == NULL || kli->uniqueId == NULL) {
        return;
    }
    KeyLocatorLockState(state);
    KeyLocatorAddCacheEntry(state, kli->uniqueId, key);
    KeyLocatorUnlockState(state);
}

/*
 * Following.
 */

// The key a passphrase gives under the parameters of the locator's keyGenData.
static KeyLocError DeriveFromPassphrase(const KeyLocatorIndirect *kli, const uint8 *passphrase,
                                        size_t passphraseSize, CryptoKey **key)
{
    const KeyLocatorPassphraseParams *phrase = &kli->u.phrase;
    CryptoDict *dict;
    const CryptoPass2Key *pass2key;
    const CryptoCipher *cipher;
    uint32 rounds = 0;
    uint8 *salt = NULL;
    size_t saltSize = 0;

    *key = NULL;
    if (phrase->keyGenData == NULL ||
        CryptoDict_CreateAndImport(phrase->keyGenData, phrase->keyGenDataSize, &dict) !=
            CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    // Each step runs only if the previous ones succeeded, so MakeKey sees an algorithm, a cipher,
    // a round count and a salt that were all read. Failures fall through to the one cleanup below.
    CryptoError err = CryptoPass2Key_FromString(CryptoDict_Get(dict, "pass2key"), &pass2key);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_GetUint32(dict, "rounds", &rounds);
    }
    // The round count comes out of the locator and sets how long the derivation takes, so it is
    // bounded before any derivation starts.
    if (err == CRYPTO_ERROR_SUCCESS && rounds > CRYPTO_PASS2KEY_MAX_READ_ROUNDS) {
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_GetBase64(dict, "salt", &salt, &saltSize);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        // The salt and its size go in by address, so they are released after this call with
        // whatever values it leaves in them.
        err = CryptoPass2Key_MakeKey(pass2key, cipher, (int)rounds, passphrase, passphraseSize,
                                     &salt, &saltSize, key);
    }
    Crypto_Free(salt, saltSize);
    CryptoDict_Free(dict);
    return err == CRYPTO_ERROR_SUCCESS ? KEYLOC_SUCCESS : KEYLOC_CRYPTO_FAILED;
}

// The locator in a callback's text; the text counts no terminating NUL.
static KeyLocError ImportCallbackText(const uint8 *data, size_t size, KeyLocator **target)
{
    // A last byte of NUL means the callback counted the terminator, which is refused: the text
    // "abc" must come with size 3, not 4.
    if (data == NULL || size == 0 || data[size - 1] == '\0') {
        return KEYLOC_INVALID_EXPORT;
    }
    // KeyLocator_Import needs a terminated string and the callback's bytes have no terminator,
    // hence the copy. The copy may hold wrapped keys, so it is released with its full size of size
    // + 1.
    char *text = (char *)Util_SafeMalloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    KeyLocError err = KeyLocator_Import(text, target);
    Crypto_Free(text, size + 1);
    return err;
}

// Takes one step along a chain. The callback answers with a passphrase for a passphrase locator,
// from which a leaf holding the key is made, or with the text of another locator for the other
// indirect types. On success the caller owns *target.
KeyLocError KeyLocator_Follow(KeyLocatorState *state, KeyLocator *kl,
                              KeyLocatorIndirectCallback callback, void *callbackContext,
                              KeyLocator **target)
{
    *target = NULL;
    KeyLocatorIndirect *kli = KeyLocator_GetIndirect(kl);
    if (kli == NULL) {
        return KEYLOC_WRONG_TYPE;
    }
    // A callback passed in wins over the one in the state. When the state's callback is used, its
    // context comes with it and the callbackContext argument is ignored.
    if (callback == NULL) {
        if (state == NULL || state->callback == NULL) {
            return KEYLOC_NULL_CALLBACK;
        }
        callback = state->callback;
        callbackContext = state->callbackContext;
    }
    // Set here so that the shared Crypto_Free at the end has defined arguments even if the
    // callback fails without giving an answer.
    uint8 *data = NULL;
    size_t size = 0;
    KeyLocError err;
    if (!callback(state, callbackContext, kli, &data, &size)) {
        err = KEYLOC_UNKNOWN_ERROR;
    } else if (kli->type == KEYLOCATOR_TYPE_PASSPHRASE) {
        CryptoKey *key;
        // A missing passphrase is treated as an empty one: a valid pointer with length 0.
        err = DeriveFromPassphrase(kli, data != NULL ? data : (const uint8 *)"",
                                   data != NULL ? size : 0, &key);
        if (err == KEYLOC_SUCCESS) {
            err = KeyLocator_CreateLeaf(key, target);
            CryptoKey_Free(key);
        }
    } else {
        err = ImportCallbackText(data, size, target);
    }
    Crypto_Free(data, size);
    return err;
}

// Repeats KeyLocator_Follow until a leaf turns up and returns its key, which the caller owns. The
// lock is held just around the cache accesses here, not while callbacks run.
KeyLocError KeyLocator_FollowExtract(KeyLocatorState *state, KeyLocator *kl, Bool useCache,
                                     KeyLocatorIndirectCallback callback, void *callbackContext,
                                     CryptoKey **key)
{
    *key = NULL;
    KeyLocatorIndirect *kli = KeyLocator_GetIndirect(kl);
    Bool cacheable = state != NULL && useCache && kli != NULL && kli->uniqueId != NULL;
    if (cacheable) {
        KeyLocatorLockState(state);
        CryptoKey *cached = KeyLocatorFindCacheEntry(state, kli->uniqueId);
        // Cloned while the lock is held, because another thread could evict the entry and free its
        // key as soon as the lock is released.
        if (cached != NULL) {
            *key = CryptoKey_Clone(cached);
        }
        KeyLocatorUnlockState(state);
        if (*key != NULL) {
            return KEYLOC_SUCCESS;
        }
    }
    KeyLocator *current;
    // Working on a clone lets the loop destroy each link in the same way without touching the
    // caller's locator.
    KeyLocator_Clone(kl, &current);
    // A callback may answer with a locator that leads back to itself: the chain is bounded.
    for (int steps = 0;; steps++) {
        if (current->type == KEYLOCATOR_TYPE_KEY) {
            KeyLocator_Extract(current, key);
            KeyLocator_Destroy(current);
            // The key is filed under the id of the locator the caller passed, not of the links in
            // between. If A leads to B and B to a key, the next lookup of A skips both steps.
            if (cacheable) {
                KeyLocatorCacheKeyFor(state, kl, *key);
            }
            return KEYLOC_SUCCESS;
        }
        // The leaf test comes first, so a key reached after exactly KEYLOCATOR_MAX_CHAIN_LENGTH
        // steps is still returned.
        if (steps == KEYLOCATOR_MAX_CHAIN_LENGTH) {
            Log("KeyLocator_FollowExtract: no key after %d steps, giving up.\n", steps);
            KeyLocator_Destroy(current);
            return KEYLOC_UNKNOWN_ERROR;
        }
        KeyLocator *next;
        KeyLocError err = KeyLocator_Follow(state, current, callback, callbackContext, &next);
        // Destroyed before err is looked at, so the link is released on success and on failure
        // alike.
        KeyLocator_Destroy(current);
        if (err != KEYLOC_SUCCESS) {
            return err;
        }
        current = next;
    }
}

KeyLocError KeyLocator_UnlockPair(KeyLocatorState *state, KeyLocator *pairKl, CryptoKey *key,
                                  Bool useCache, uint8 **data, size_t *size)
{
    uint8 *plain;
    size_t plainSize;

    *data = NULL;
    *size = 0;
    KeyLocatorPair *pair = pairKl != NULL ? KeyLocator_GetPair(pairKl) : NULL;
    if (pair == NULL || key == NULL) {
        return KEYLOC_WRONG_TYPE;
    }
    if (pair->cryptoMAC == NULL ||
        CryptoKey_DecryptWithMAC(key, pair->cryptoMAC, pair->lockedData, pair->lockedDataSize,
                                 &plain, &plainSize) != CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    *data = (uint8 *)Util_SafeMalloc(plainSize + 1);
    // The buffer has one byte more than the data so that text can be used as a string. Five bytes
    // of plain text give a six-byte buffer and *size 5.
    memcpy(*data, plain, plainSize);
    (*data)[plainSize] = '\0';
    *size = plainSize;
    Crypto_Free(plain, plainSize);
    // Reached only after the MAC check has passed, so a key that does not open the pair is not
    // cached for its locker.
    if (useCache) {
        KeyLocatorCacheKeyFor(state, pair->locker, key);
    }
    return KEYLOC_SUCCESS;
}

/*
 * Cache transport.
 */

static KeyLocError FillCacheDict(KeyLocatorState *state, CryptoDict *dict,
                                 KeyLocatorPassword *password)
{
    char name[32];
    int i = 0;
    // The layout is "size", then uniqueId0 and expKey0, uniqueId1 and expKey1 and so on, from the
    // head of the list. AddCacheDictEntries relies on these names and on numbering without gaps.
    CryptoDict_SetUint32(dict, "size", (uint32)state->keyCacheSize);
    for (DblLnkLst_Links *l = state->keyCache.next; l != &state->keyCache; l = l->next, i++) {
        char *keyText;
        size_t keyTextSize;
        if (CryptoKey_Export(EntryOf(l)->key, password->Get(), &keyText, &keyTextSize) !=
            CRYPTO_ERROR_SUCCESS) {
            return KEYLOC_CRYPTO_FAILED;
        }
        snprintf(name, sizeof name, "uniqueId%d", i);
        CryptoDict_Set(dict, name, EntryOf(l)->uniqueId);
        snprintf(name, sizeof name, "expKey%d", i);
        CryptoDict_SetBase64(dict, name, (const uint8 *)keyText, keyTextSize);
        Crypto_Free(keyText, keyTextSize);
    }
    // Results of the set calls above are not checked one by one. The dictionary remembers a
    // failure and is asked once here.
    return CryptoDict_HadSetError(dict) ? KEYLOC_OUT_OF_MEMORY : KEYLOC_SUCCESS;
}

KeyLocError KeyLocator_ExportKeyCache(KeyLocatorState *state, char **cache, size_t *size)
{
    *cache = NULL;
    *size = 0;
    if (state == NULL) {
        return KEYLOC_NOT_INITIALIZED;
    }
    CryptoDict *dict;
    if (CryptoDict_Create(&dict) != CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_OUT_OF_MEMORY;
    }
    KeyLocatorPassword password;
    password.Get();  // a settings lookup, kept out of the locked section
    KeyLocatorLockState(state);
    // The flag is tested under the same lock as the walk, so caching cannot be switched off
    // between the two.
    KeyLocError err =
        state->keyCacheEnabled ? FillCacheDict(state, dict, &password) : KEYLOC_CACHE_NOT_ENABLED;
    KeyLocatorUnlockState(state);
    size_t textSize;
    if (err == KEYLOC_SUCCESS &&
        CryptoDict_Export(dict, FALSE, cache, &textSize) != CRYPTO_ERROR_SUCCESS) {
        err = KEYLOC_OUT_OF_MEMORY;
    }
    // Counts the terminating NUL: a text of 100 characters gives 101. KeyLocator_ImportKeyCache
    // accepts that size because it measures with strnlen.
    if (err == KEYLOC_SUCCESS) {
        *size = textSize + 1;
    }
    CryptoDict_Free(dict);
    return err;
}

static KeyLocError AddCacheDictEntries(KeyLocatorState *state, CryptoDict *dict,
                                       const char *password)
{
    char name[32];
    uint32 count;
    // A count above the limit would make later entries evict earlier ones of the same import, so
    // it is refused outright.
    if (CryptoDict_GetUint32(dict, "size", &count) != CRYPTO_ERROR_SUCCESS ||
        count > KEYLOCATOR_MAX_CACHE_ENTRIES) {
        return KEYLOC_BAD_EXPORTED_CACHE;
    }
    for (uint32 i = 0; i < count; i++) {
        snprintf(name, sizeof name, "uniqueId%u", i);
        const char *uniqueId = CryptoDict_Get(dict, name);
        uint8 *keyText;
        size_t keyTextSize;
        snprintf(name, sizeof name, "expKey%u", i);
        if (uniqueId == CryptoDict_NotFound ||
            CryptoDict_GetBase64(dict, name, &keyText, &keyTextSize) != CRYPTO_ERROR_SUCCESS) {
            return KEYLOC_BAD_EXPORTED_CACHE;
        }
        CryptoKey *key;
        CryptoError cryptoErr =
            CryptoKey_Import((const char *)keyText, keyTextSize, password, &key);
        Crypto_Free(keyText, keyTextSize);
        if (cryptoErr != CRYPTO_ERROR_SUCCESS) {
            return KEYLOC_CRYPTO_FAILED;
        }
        // The cache stores a clone, so the imported key is freed whether or not it was accepted. A
        // repeated id gives a collision and ends the import.
        KeyLocError err = KeyLocatorAddCacheEntry(state, uniqueId, key);
        CryptoKey_Free(key);
        if (err != KEYLOC_SUCCESS) {
            return err;
        }
    }
    return KEYLOC_SUCCESS;
}

KeyLocError KeyLocator_ImportKeyCache(KeyLocatorState *state, const char *cache, size_t size)
{
    if (state == NULL) {
        return KEYLOC_NOT_INITIALIZED;
    }
    char *password = KeyLocatorWrapPassword();
    KeyLocatorLockState(state);
    if (!state->keyCacheEnabled) {
        KeyLocatorUnlockState(state);
        Crypto_FreeString(password);
        return KEYLOC_CACHE_NOT_ENABLED;
    }
    // An import replaces the cache rather than merging into it, and the old entries are gone even
    // if the new text proves unusable.
    KeyLocatorClearCache(state);
    CryptoDict *dict = NULL;
    KeyLocError err = KEYLOC_BAD_EXPORTED_CACHE;
    // The size counts the text's terminating NUL, which is not part of the dictionary.
    if (cache != NULL &&
        CryptoDict_CreateAndImport(cache, strnlen(cache, size), &dict) == CRYPTO_ERROR_SUCCESS) {
        err = AddCacheDictEntries(state, dict, password);
        CryptoDict_Free(dict);
    }
    // Entries read before the failing one are already stored. Dropping them leaves an empty cache
    // instead of a partial one.
    if (err != KEYLOC_SUCCESS) {
        KeyLocatorClearCache(state);
    }
    KeyLocatorUnlockState(state);
    Crypto_FreeString(password);
    return err;
}
