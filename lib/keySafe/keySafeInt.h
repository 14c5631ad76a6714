// Shared between the key safe sources only.
#pragma once

#include "keyLocator.h"
#include "keySafe.h"

// The setting that holds the password wrapping the keys of exported user rings.
#define KEYSAFE_RING_PASSWORD_SETTING "keySafe.userRing.key"
#define KEYSAFE_MAC "HMAC-SHA-1"

// The ring password; free it with Crypto_FreeString.
char *KeySafeRingPassword(void);

// The user key that holds links, or NULL past the last one.
KeySafeUserKey *KeySafeUserRingFirst(KeySafeUserRing *ring);
KeySafeUserKey *KeySafeUserRingNext(KeySafeUserRing *ring, KeySafeUserKey *userKey);

// The passphrase of a passphrase key, NUL-terminated; free it with Crypto_FreeString.
KeySafeError KeySafeUserKeyGetPassphrase(KeySafeUserKey *userKey, char **passphrase);

// A locator callback that answers with a copy of the passphrase given as context.
Bool KeySafePassphraseCallback(KeyLocatorState *state, void *context, KeyLocatorIndirect *kli,
                               uint8 **data, size_t *size);
