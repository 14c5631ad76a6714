// Key safes: one secret sealed so that any of several users can open it, kept as a list of
// key locator pairs. User key rings: the keys a user or process holds, each with the locator
// that finds it again. Operations return a KeySafeError; out-parameters are cleared on failure.
#pragma once

#include "dbllnklst.h"
#include "keyLocator.h"
#include "vm_basic_types.h"

struct CryptoCipher;
struct CryptoKey;
struct KeyLocator;
struct KeyLocatorState;

typedef int KeySafeError;

enum {
    KEYSAFE_SUCCESS = 0,
    KEYSAFE_OUT_OF_MEMORY = 1,
    KEYSAFE_CRYPTO_FAILED = 2,
    KEYSAFE_NEED_KEY = 3,
    KEYSAFE_BAD_FORMAT = 4,
    KEYSAFE_UNKNOWN_ERROR = 5,
    KEYSAFE_LOCKED = 6,
    KEYSAFE_EMPTY = 7,
    KEYSAFE_IO_ERROR = 8,
    KEYSAFE_LOCATOR_ERROR = 9,
    KEYSAFE_BAD_PARAMETER = 10,
};

struct KeySafe {
    KeyLocator *klPairs;  // a LIST locator of PAIR locators
    uint8 *data;          // the opened secret; NULL while locked
    size_t dataSize;
};

struct KeySafeUserKey {
    DblLnkLst_Links links;
    KeyLocator *locator;  // a NULL-type locator for a key given directly
    CryptoKey *key;
    uint8 *encPass;  // passphrase and its NUL, encrypted with MAC under encPassKey
    size_t encPassSize;
    CryptoKey *encPassKey;
};

struct KeySafeUserRing {
    uint32 numKeys;
    DblLnkLst_Links userKeys;  // in insertion order
};

// Key safes.
KeySafeError KeySafe_Create(KeySafeUserRing *userRing, const uint8 *data, size_t dataSize,
                            KeySafe **keySafe);
// Seals *key (a new key of the ring's cipher when *key is NULL).
KeySafeError KeySafe_Seal(KeySafeUserRing *userRing, CryptoKey **key, KeySafe **keySafe,
                          char **exported, size_t *exportSize);
KeySafeError KeySafe_Import(const char *input, size_t inputSize, KeySafe **keySafe);
KeySafeError KeySafe_Unlock(KeyLocatorState *state, KeySafe *keySafe, KeySafeUserRing *userRing);
KeySafeError KeySafe_Unseal(KeyLocatorState *state, const char *input, size_t inputSize,
                            KeySafeUserRing *userRing, KeySafe **keySafe, CryptoKey **key);
void KeySafe_Lock(KeySafe *keySafe);
// The secret itself, not a copy.
KeySafeError KeySafe_GetData(KeySafe *keySafe, const uint8 **data, size_t *size);
KeyLocator *KeySafe_GetLocators(KeySafe *keySafe);
KeySafeError KeySafe_AddLocators(KeySafe *keySafe, KeySafeUserRing *userRing);
KeySafeError KeySafe_RegenerateUserRing(KeySafe *keySafe, KeyLocatorState *state,
                                        KeySafeUserRing **userRing);
// The size counts the text's terminating NUL.
KeySafeError KeySafe_Export(KeySafe *keySafe, char **text, size_t *size);
KeySafeError KeySafe_Clone(KeySafe *keySafe, KeySafe **copy);
void KeySafe_Destroy(KeySafe *keySafe);

// User key rings.
KeySafeError KeySafeUserRing_Create(KeySafeUserRing **ring);
void KeySafeUserRing_Destroy(KeySafeUserRing *ring);
KeySafeError KeySafeUserRing_Clone(KeySafeUserRing *ring, KeySafeUserRing **copy);
KeySafeError KeySafeUserRing_AddRing(KeySafeUserRing *ring, KeySafeUserRing *other);
Bool KeySafeUserRing_IsEmpty(KeySafeUserRing *ring);
uint32 KeySafeUserRing_GetNumKeys(KeySafeUserRing *ring);
KeySafeError KeySafeUserRing_GetKey(KeySafeUserRing *ring, uint32 index, CryptoKey **key);
KeySafeError KeySafeUserRing_AddLocator(KeySafeUserRing *ring, KeyLocator *locator, CryptoKey *key);
KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *ring, CryptoKey *key);
KeySafeError KeySafeUserRing_AddPassphrase(KeySafeUserRing *ring, const char *passphrase,
                                           const char *cipherName);
KeySafeError KeySafeUserRing_AddPassphraseWithCaching(KeySafeUserRing *ring, const char *passphrase,
                                                      const char *cipherName,
                                                      KeyLocatorState *state);
KeySafeError KeySafeUserRing_AddServerKeyWithCaching(KeySafeUserRing *ring, CryptoKey *key,
                                                     KeyLocatorState *state);
// NULL when the ring's one key has no passphrase; free it with Crypto_FreeString.
KeySafeError KeySafeUserRing_GetOnePassphrase(KeySafeUserRing *ring, char **passphrase);
KeySafeError KeySafeUserRing_GetAppropriateCipher(KeySafeUserRing *ring,
                                                  const CryptoCipher **cipher);
// The text is NUL-terminated; the size does not count the NUL. Free it with Crypto_Free.
KeySafeError KeySafeUserRing_Export(KeySafeUserRing *ring, Bool includePassphrases, char **data,
                                    size_t *size);
KeySafeError KeySafeUserRing_Import(const char *data, size_t size, KeySafeUserRing **ring);

const char *KeySafeError_ToMsgString(KeySafeError error);
const char *KeySafeError_ToString(KeySafeError error);

// The cipher of the passphrase lockers of an encrypted configuration file, or NULL.
KeyLocError KeyLocator_ExtractCipherFromConfigFile(const char *configFile, char **cipherName);
