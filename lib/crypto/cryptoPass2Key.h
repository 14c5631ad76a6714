// Keys from passwords ("PBKDF2-HMAC-SHA-1"), the password-wrapped text form, the key string
// of a passphrase and console password entry.
#pragma once

#include "crypto.h"
#include "vm_basic_types.h"

struct CryptoPass2Key {
    const char *name;
    CryptoError (*Compute)(const CryptoPass2Key *pass2key, int rounds, const uint8 *password,
                           size_t passwordLen, const uint8 *salt, size_t saltSize, uint8 *key,
                           size_t keySize);
};

// Round counts read from a stored or received text above this are refused: this product
// writes 1000, and every round is spent before a wrong text can be told from a wrong password.
#define CRYPTO_PASS2KEY_MAX_READ_ROUNDS 1000000

CryptoError CryptoPass2Key_FromString(const char *name, const CryptoPass2Key **pass2key);
const char *CryptoPass2Key_ToString(const CryptoPass2Key *pass2key);
// Derives the cipher's keySize bytes into a new buffer. A NULL *salt is replaced by 8 new
// random bytes that the caller frees.
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key *pass2key, const CryptoCipher *cipher,
                                   int rounds, const uint8 *password, size_t passwordLen,
                                   uint8 **salt, size_t *saltSize, uint8 **key, size_t *keySize);
CryptoError CryptoPass2Key_MakeKey(const CryptoPass2Key *pass2key, const CryptoCipher *cipher,
                                   int rounds, const uint8 *password, size_t passwordLen,
                                   uint8 **salt, size_t *saltSize, CryptoKey **key);
CryptoError CryptoPBKDF2_HMAC_SHA1_Compute(const CryptoPass2Key *pass2key, int rounds,
                                           const uint8 *password, size_t passwordLen,
                                           const uint8 *salt, size_t saltSize, uint8 *key,
                                           size_t keySize);

// The wrapped text is NUL-terminated; outputSize excludes the terminator.
CryptoError Crypto_PasswordWrapData(const uint8 *password, size_t passwordLength,
                                    const uint8 *input, size_t inputSize, char **output,
                                    size_t *outputSize);
CryptoError Crypto_PasswordUnwrapData(const uint8 *password, size_t passwordLength,
                                      const char *input, size_t inputSize, uint8 **output,
                                      size_t *outputSize);
// The Base64 text of the AES-128 key of a passphrase (same passphrase, same text). Free it
// with Crypto_FreeString.
CryptoError Crypto_PassphraseToKeyString(const uint8 *passphrase, size_t passphraseLength,
                                         char **keyString);

// One line from a terminal on standard input with echo off (caller frees), or NULL.
char *Crypto_GetPassword(const char *prompt);
char *Crypto_ReadPassword(const char *prompt, Bool confirm);
