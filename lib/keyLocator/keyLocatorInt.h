// Shared between the key locator sources only.
#pragma once

#include "keyLocator.h"

// The setting that holds the password wrapping the keys of locator texts and exported caches.
#define KEYLOCATOR_WRAP_PASSWORD_SETTING "keyLocator.wrapping.key"

// The wrapping password; free it with Crypto_FreeString.
char *KeyLocatorWrapPassword(void);

// The wrapping password, read when first needed and zeroed at the end of the scope.
class KeyLocatorPassword {
public:
    KeyLocatorPassword() = default;
    ~KeyLocatorPassword();
    KeyLocatorPassword(const KeyLocatorPassword &) = delete;
    KeyLocatorPassword &operator=(const KeyLocatorPassword &) = delete;

    const char *Get();

private:
    char *value_ = nullptr;
};

// Cache operations; the caller holds the state's lock.
KeyLocError KeyLocatorAddCacheEntry(KeyLocatorState *state, const char *uniqueId, CryptoKey *key);
CryptoKey *KeyLocatorFindCacheEntry(KeyLocatorState *state, const char *uniqueId);
void KeyLocatorClearCache(KeyLocatorState *state);
void KeyLocatorLockState(KeyLocatorState *state);
void KeyLocatorUnlockState(KeyLocatorState *state);
Bool KeyLocatorStateIsLocked(const KeyLocatorState *state);

// Adds the key under the locator's unique id when the locator is indirect; a failure is
// ignored (a disabled cache, a collision).
void KeyLocatorCacheKeyFor(KeyLocatorState *state, KeyLocator *kl, CryptoKey *key);
