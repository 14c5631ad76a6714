// Key locators: trees that say how to obtain a key (the key itself, a passphrase, a
// directory entry, a script, a role, alternatives, or data locked under a located key),
// their "ombrix:key/..." text form, and following them to the key with a per-state cache.
// Operations return a KeyLocError; out-parameters are cleared on failure.
#pragma once

#include "dbllnklst.h"
#include "syncRecMutex.h"
#include "vm_basic_types.h"

struct CryptoKey;
struct CryptoKeyedHash;

// The enumerations have a fixed type: any int read from outside is a defined value.
enum KeyLocatorType : int {
    KEYLOCATOR_TYPE_INVALID = 0,
    KEYLOCATOR_TYPE_NULL = 1,
    KEYLOCATOR_TYPE_KEY = 2,
    KEYLOCATOR_TYPE_PASSPHRASE = 3,
    KEYLOCATOR_TYPE_LDAP = 4,
    KEYLOCATOR_TYPE_SCRIPT = 5,
    KEYLOCATOR_TYPE_ROLE = 6,
    KEYLOCATOR_TYPE_LIST = 7,
    KEYLOCATOR_TYPE_PAIR = 8,
};

enum KeyLocatorClass : int {
    KEYLOCATOR_CLASS_INVALID = 0,
    KEYLOCATOR_CLASS_ATOMIC = 1,
    KEYLOCATOR_CLASS_INDIRECT = 2,
    KEYLOCATOR_CLASS_COMPOUND = 3,
};

enum KeyLocatorRole : int {
    KEYLOCATOR_ROLE_OBFUSCATION = 0,
    KEYLOCATOR_ROLE_ADMIN_IDENT = 1,
    KEYLOCATOR_ROLE_ADMIN_RECOVERY = 2,
    KEYLOCATOR_ROLE_SERVER = 3,
};

typedef int KeyLocError;

enum {
    KEYLOC_SUCCESS = 0,
    KEYLOC_OUT_OF_MEMORY = 1,
    KEYLOC_UNKNOWN_ERROR = 2,
    KEYLOC_CACHE_NOT_ENABLED = 3,
    KEYLOC_CACHE_COLLISION = 4,
    KEYLOC_BAD_EXPORTED_CACHE = 5,
    KEYLOC_WRONG_TYPE = 6,
    KEYLOC_INVALID_EXPORT = 7,
    KEYLOC_ILLEGAL_TYPE = 8,
    KEYLOC_INVALID_URL_ELEMENT = 9,
    KEYLOC_CRYPTO_FAILED = 10,
    KEYLOC_NOT_INITIALIZED = 11,
    KEYLOC_NULL_CALLBACK = 12,
};

// The most entries the key cache holds.
#define KEYLOCATOR_MAX_CACHE_ENTRIES 50
// The most steps KeyLocator_FollowExtract takes from one locator to its key.
#define KEYLOCATOR_MAX_CHAIN_LENGTH 16

// The text of keyGenData: an exported crypto dictionary with "pass2key", "cipher", "rounds"
// and "salt".
struct KeyLocatorPassphraseParams {
    char *keyGenData;
    size_t keyGenDataSize;
};

struct KeyLocatorLDAPParams {
    char *server;  // may be NULL
    char *domain;  // may be NULL
    uint32 port;
    Bool useSSL;
    char *path;
};

struct KeyLocatorScriptParams {
    char *relPath;
    uint8 *signature;      // may be NULL
    size_t signatureSize;  // counts the terminating NUL of a text signature
};

struct KeyLocatorIndirect {
    KeyLocatorType type;
    char *uniqueId;  // 8 random bytes in Base64
    union {
        KeyLocatorPassphraseParams phrase;
        KeyLocatorLDAPParams ldap;
        KeyLocatorScriptParams script;
        KeyLocatorRole role;
    } u;
};

struct KeyLocator;

struct KeyLocatorPair {
    KeyLocator *locker;  // finds the key that locks the data
    const CryptoKeyedHash *cryptoMAC;
    uint8 *lockedData;
    size_t lockedDataSize;
};

struct KeyLocator {
    DblLnkLst_Links links;  // membership in a parent list
    KeyLocatorType type;
    union {
        CryptoKey *key;
        KeyLocatorIndirect *kli;
        KeyLocatorPair *pair;
        DblLnkLst_Links anchor;
    } u;
};

struct KeyLocatorState;

// Supplies the material of one indirect locator: the passphrase of a PASSPHRASE locator, or
// for the other types the text form of another key locator (a non-zero last counted byte,
// NUL-terminated after size bytes). The data is malloc'ed; the follower zeroes and frees it.
typedef Bool (*KeyLocatorIndirectCallback)(KeyLocatorState *state, void *context,
                                           KeyLocatorIndirect *kli, uint8 **data, size_t *size);

struct KeyLocatorCacheEntry {
    DblLnkLst_Links links;
    char *uniqueId;
    CryptoKey *key;
};

// Shared by every follow of one client; the mutex guards the key cache.
struct KeyLocatorState {
    SyncRecMutex lock;
    KeyLocatorIndirectCallback callback;
    void *callbackContext;
    Bool keyCacheEnabled;
    int keyCacheSize;
    DblLnkLst_Links keyCache;  // most recently added first
};

KeyLocatorClass KeyLocatorTypeToClass(KeyLocatorType type);

// State and key cache.
Bool KeyLocator_AllocState(KeyLocatorIndirectCallback callback, void *callbackContext,
                           KeyLocatorState **state);
void KeyLocator_FreeState(KeyLocatorState *state);
KeyLocError KeyLocator_EnableKeyCache(KeyLocatorState *state);
KeyLocError KeyLocator_DisableKeyCache(KeyLocatorState *state);
KeyLocError KeyLocator_ClearKeyCache(KeyLocatorState *state);

// Construction. Each new indirect locator gets a fresh unique id.
KeyLocError KeyLocator_CreateNull(KeyLocator **kl);
KeyLocError KeyLocator_CreateList(KeyLocator **list);
KeyLocError KeyLocator_CreateLeaf(CryptoKey *key, KeyLocator **kl);
KeyLocError KeyLocator_CreateLinkToPassphrase(const char *cipherName, KeyLocator **kl);
KeyLocError KeyLocator_CreateLinkToLDAP(const char *server, const char *domain, uint32 port,
                                        Bool useSSL, const char *path, KeyLocator **kl);
KeyLocError KeyLocator_CreateLinkToScript(const char *relPath, const uint8 *signature,
                                          size_t signatureSize, KeyLocator **kl);
KeyLocError KeyLocator_CreateLinkToRole(KeyLocatorRole role, KeyLocator **kl);
KeyLocError KeyLocator_CreatePair(KeyLocator *locker, CryptoKey *key, const uint8 *data,
                                  size_t sizeData, KeyLocator **pair);

// Access.
KeyLocatorClass KeyLocator_GetClass(const KeyLocator *kl);
KeyLocatorType KeyLocator_GetType(const KeyLocator *kl);
KeyLocatorIndirect *KeyLocator_GetIndirect(KeyLocator *kl);
KeyLocatorPair *KeyLocator_GetPair(KeyLocator *kl);
KeyLocError KeyLocator_Extract(KeyLocator *kl, CryptoKey **key);

// Lists own their elements. The walkers give NULL at the ends and for non-lists; the adders
// give FALSE when the first argument is not a list.
Bool KeyLocator_ListIsEmpty(KeyLocator *list);
KeyLocator *KeyLocator_ListFirst(KeyLocator *list);
KeyLocator *KeyLocator_ListLast(KeyLocator *list);
KeyLocator *KeyLocator_ListNext(KeyLocator *list, KeyLocator *elem);
KeyLocator *KeyLocator_ListPrev(KeyLocator *list, KeyLocator *elem);
Bool KeyLocator_ListRemove(KeyLocator *list, KeyLocator *elem);
Bool KeyLocator_ListAddAfter(KeyLocator *list, KeyLocator *elem, KeyLocator *newElem);
Bool KeyLocator_ListAddBefore(KeyLocator *list, KeyLocator *elem, KeyLocator *newElem);
Bool KeyLocator_ListAddFirst(KeyLocator *list, KeyLocator *newElem);
Bool KeyLocator_ListAddLast(KeyLocator *list, KeyLocator *newElem);

// Deep copy; keys are shared by reference.
KeyLocError KeyLocator_Clone(KeyLocator *kl, KeyLocator **clone);
void KeyLocator_Destroy(KeyLocator *kl);

// Text form. The text is NUL-terminated and malloc'ed.
KeyLocError KeyLocator_Export(KeyLocator *kl, char **text);
KeyLocError KeyLocator_Import(const char *text, KeyLocator **kl);

// Following. A NULL callback means the state's.
KeyLocError KeyLocator_Follow(KeyLocatorState *state, KeyLocator *kl,
                              KeyLocatorIndirectCallback callback, void *callbackContext,
                              KeyLocator **target);
KeyLocError KeyLocator_FollowExtract(KeyLocatorState *state, KeyLocator *kl, Bool useCache,
                                     KeyLocatorIndirectCallback callback, void *callbackContext,
                                     CryptoKey **key);
// The opened data, NUL-terminated after size bytes; free it with Crypto_Free(data, size).
KeyLocError KeyLocator_UnlockPair(KeyLocatorState *state, KeyLocator *pair, CryptoKey *key,
                                  Bool useCache, uint8 **data, size_t *size);

// Cache transport between processes; the size counts the text's terminating NUL.
KeyLocError KeyLocator_ExportKeyCache(KeyLocatorState *state, char **cache, size_t *size);
KeyLocError KeyLocator_ImportKeyCache(KeyLocatorState *state, const char *cache, size_t size);

const char *KeyLocError_ToString(KeyLocError error);
