// Keys from passwords, password-wrapped data and passphrase key strings.
#include "cryptoPass2Key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "config.h"
#include "cryptoDict.h"
#include "cryptoHash.h"
#include "cryptoInt.h"
#include "cryptoRandom.h"
#include "log.h"

// Derives cipher keys from passwords and uses them in two ways. Wrapping derives a key with a
// random salt, encrypts the data with a MAC, and exports the result as a dictionary that also
// names the algorithms, rounds and salt; unwrapping reads these back and derives the same key. A
// passphrase key string is instead the derived key itself in Base64, made with a fixed salt from
// the settings so that one passphrase gives the same string each time. Both go through
// CryptoPass2Key_MakeKey, which either uses the salt it is given or creates one.
#define WRAP_PASS2KEY "PBKDF2-HMAC-SHA-1"
#define WRAP_CIPHER "AES-128"
#define WRAP_MAC "HMAC-SHA-1"
// Wrapped data records its rounds, so a new value here leaves old data readable. Passphrase key
// strings use this number too but do not record it, so they would change, as they would with
// another WRAP_CIPHER.
#define WRAP_ROUNDS 1000
// Applies only when the caller supplies no salt.
#define NEW_SALT_SIZE 8

// The salt of passphrase key strings is a setting; its default keeps the key strings that
// existing installations stored.
#define PASSPHRASE_SALT_SETTING "crypto.passphraseSalt"
#define PASSPHRASE_SALT_DEFAULT "5d1c785d567e27f777a08737002031e5"
// Size in bytes; the setting's text needs two hex digits for each, 32 in all.
#define PASSPHRASE_SALT_SIZE 16

// The names are written into wrapped data and looked up again when it is read, so renaming or
// removing an entry makes stored data unreadable.
static const CryptoPass2Key allPass2Keys[] = {
    {WRAP_PASS2KEY, CryptoPBKDF2_HMAC_SHA1_Compute},
};

CryptoError CryptoPass2Key_FromString(const char *name, const CryptoPass2Key **pass2key)
{
    // The loop variable has to be a reference: its address is handed out and must point into the
    // static table, not at a copy that ends with the loop. Callers do not free the result.
    for (const CryptoPass2Key &p : allPass2Keys) {
        if (strcmp(p.name, name) == 0) {
            *pass2key = &p;
            return CRYPTO_ERROR_SUCCESS;
        }
    }
    *pass2key = NULL;
    return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const char *CryptoPass2Key_ToString(const CryptoPass2Key *pass2key)
{
    return pass2key->name;
}

CryptoError CryptoPBKDF2_HMAC_SHA1_Compute(const CryptoPass2Key *pass2key, int rounds,
                                           const uint8 *password, size_t passwordLen,
                                           const uint8 *salt, size_t saltSize, uint8 *key,
                                           size_t keySize)
{
    UNUSED_VARIABLE(pass2key);
    const CryptoKeyedHash *hmac;
    CryptoError err = CryptoKeyedHash_FromString(WRAP_MAC, &hmac);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    if (rounds <= 0) {
        Log("PBKDF2: at least one round required (%d requested)\n", rounds);
        // Key bytes are cleared on failure, so a caller that misses the error does not go on with
        // old buffer contents.
        OPENSSL_cleanse(key, keySize);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    // The OpenSSL function takes its lengths as int, so larger sizes are refused before the casts
    // could turn them negative.
    if (passwordLen > INT32_MAX || saltSize > INT32_MAX || keySize > INT32_MAX ||
        !PKCS5_PBKDF2_HMAC(password != NULL ? (const char *)password : "", (int)passwordLen,
                           salt != NULL ? salt : (const uint8 *)"", (int)saltSize, rounds,
                           EVP_sha1(), (int)keySize, key)) {
        OPENSSL_cleanse(key, keySize);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    return CRYPTO_ERROR_SUCCESS;
}

// Derives as many key bytes as the cipher needs. A NULL *salt asks for a new random one, which the
// caller then owns and must keep, since the key cannot be derived again without it. A salt passed
// in is used as it is and is not freed here, not even on failure.
CryptoError CryptoPass2Key_Compute(const CryptoPass2Key *pass2key, const CryptoCipher *cipher,
                                   int rounds, const uint8 *password, size_t passwordLen,
                                   uint8 **salt, size_t *saltSize, uint8 **key, size_t *keySize)
{
    *key = NULL;
    *keySize = 0;
    // A wrapped text names its cipher: a public-key cipher has no key to derive.
    if (cipher->keySize == SIZE_MAX) {
        Log("CryptoPass2Key_Compute: %s takes no derived key\n", cipher->name);
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    // Remembered at the start, because later *salt is set in both cases and no longer shows who
    // allocated it.
    Bool madeSalt = *salt == NULL;
    if (madeSalt) {
        *salt = (uint8 *)malloc(NEW_SALT_SIZE);
        if (*salt == NULL) {
            *saltSize = 0;
            return CRYPTO_ERROR_NOMEM;
        }
        *saltSize = NEW_SALT_SIZE;
    }
    CryptoError err = madeSalt ? CryptoRandom_GetBytes(*salt, NEW_SALT_SIZE) : CRYPTO_ERROR_SUCCESS;
    uint8 *buffer = NULL;
    if (err == CRYPTO_ERROR_SUCCESS) {
        buffer = (uint8 *)malloc(cipher->keySize);
        err = buffer != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
    }
    // Checked before the call so that the rule holds for each algorithm in the table, whatever its
    // own function tests.
    if (err == CRYPTO_ERROR_SUCCESS && rounds <= 0) {
        Log("CryptoPass2Key_Compute: at least one round required (%d requested)\n", rounds);
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = pass2key->Compute(pass2key, rounds, password, passwordLen, *salt, *saltSize, buffer,
                                cipher->keySize);
    }
    if (err != CRYPTO_ERROR_SUCCESS) {
        // Only a salt made here is released, and the caller's pointer goes back to NULL so that it
        // cannot be freed twice.
        if (madeSalt) {
            Crypto_Free(*salt, NEW_SALT_SIZE);
            *salt = NULL;
            *saltSize = 0;
        }
        Crypto_Free(buffer, cipher->keySize);
        return err;
    }
    *key = buffer;
    *keySize = cipher->keySize;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoPass2Key_MakeKey(const CryptoPass2Key *pass2key, const CryptoCipher *cipher,
                                   int rounds, const uint8 *password, size_t passwordLen,
                                   uint8 **salt, size_t *saltSize, CryptoKey **key)
{
    *key = NULL;
    // Compute cleans up its own salt when it fails; this flag covers the later case where the
    // derivation succeeds but creating the key does not.
    Bool madeSalt = *salt == NULL;
    uint8 *keyData;
    size_t keyDataSize;
    CryptoError err = CryptoPass2Key_Compute(pass2key, cipher, rounds, password, passwordLen, salt,
                                             saltSize, &keyData, &keyDataSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    err = CryptoKey_Create(cipher, keyData, keyDataSize, key);
    // The raw key bytes are an intermediate result and are released whether or not the key was
    // created.
    Crypto_Free(keyData, keyDataSize);
    if (err != CRYPTO_ERROR_SUCCESS && madeSalt) {
        Crypto_Free(*salt, *saltSize);
        *salt = NULL;
        *saltSize = 0;
    }
    return err;
}

// The exported text carries everything but the password that unwrapping needs, so the defaults
// above can change without touching data already wrapped.
CryptoError Crypto_PasswordWrapData(const uint8 *password, size_t passwordLength,
                                    const uint8 *input, size_t inputSize, char **output,
                                    size_t *outputSize)
{
    *output = NULL;
    *outputSize = 0;
    const CryptoPass2Key *pass2key;
    const CryptoCipher *cipher;
    const CryptoKeyedHash *mac;
    CryptoError err = CryptoPass2Key_FromString(WRAP_PASS2KEY, &pass2key);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoCipher_FromString(WRAP_CIPHER, &cipher);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoKeyedHash_FromString(WRAP_MAC, &mac);
    }
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }

    // NULL makes MakeKey create a fresh salt, so wrapping the same data twice with one password
    // uses different keys.
    uint8 *salt = NULL;
    size_t saltSize = 0;
    CryptoKey *key = NULL;
    uint8 *data = NULL;
    size_t dataSize = 0;
    CryptoDict *dict = NULL;
    err = CryptoPass2Key_MakeKey(pass2key, cipher, WRAP_ROUNDS, password, passwordLength, &salt,
                                 &saltSize, &key);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoKey_EncryptWithMAC(key, mac, input, inputSize, &data, &dataSize);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_Create(&dict);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        CryptoDict_Set(dict, "type", "wrappedData");
        CryptoDict_Set(dict, "pass2key", WRAP_PASS2KEY);
        CryptoDict_Set(dict, "cipher", WRAP_CIPHER);
        CryptoDict_SetUint32(dict, "rounds", WRAP_ROUNDS);
        err = CryptoDict_SetBase64(dict, "salt", salt, saltSize);
        CryptoDict_Set(dict, "mac", WRAP_MAC);
        if (err == CRYPTO_ERROR_SUCCESS) {
            err = CryptoDict_SetBase64(dict, "data", data, dataSize);
        }
        // The plain Set calls return nothing; the dictionary remembers a failure, and one query
        // after the last of them covers them all.
        if (CryptoDict_HadSetError(dict)) {
            err = CRYPTO_ERROR_NOMEM;
        }
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_Export(dict, FALSE, output, outputSize);
    }
    CryptoDict_Free(dict);
    Crypto_Free(data, dataSize);
    CryptoKey_Free(key);
    Crypto_Free(salt, saltSize);
    return err;
}

// The six parameters of a wrapped text; the first failure in reading order is returned.
struct WrapParams {
    const CryptoPass2Key *pass2key;
    const CryptoCipher *cipher;
    uint32 rounds;
    // This buffer and data belong to whoever holds the struct and must be freed, while the
    // algorithm pointers are lookup results and are not.
    uint8 *salt;
    size_t saltSize;
    const CryptoKeyedHash *mac;
    uint8 *data;
    size_t dataSize;
};

static CryptoError ReadWrapParams(CryptoDict *dict, WrapParams *params)
{
    // An initializer list is evaluated from left to right, and all six reads run even if an early
    // one fails. Salt and data may thus be allocated although an error is returned, so the caller
    // frees them in either case.
    CryptoError errors[] = {
        CryptoPass2Key_FromString(CryptoDict_Get(dict, "pass2key"), &params->pass2key),
        CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &params->cipher),
        CryptoDict_GetUint32(dict, "rounds", &params->rounds),
        CryptoDict_GetBase64(dict, "salt", &params->salt, &params->saltSize),
        CryptoKeyedHash_FromString(CryptoDict_Get(dict, "mac"), &params->mac),
        CryptoDict_GetBase64(dict, "data", &params->data, &params->dataSize),
    };
    for (CryptoError err : errors) {
        if (err != CRYPTO_ERROR_SUCCESS) {
            return err;
        }
    }
    return CRYPTO_ERROR_SUCCESS;
}

// Reads the parameters, derives the key again from the password and the stored salt, then decrypts
// and checks the MAC. The algorithms come from the text and not from the WRAP constants.
CryptoError Crypto_PasswordUnwrapData(const uint8 *password, size_t passwordLength,
                                      const char *input, size_t inputSize, uint8 **output,
                                      size_t *outputSize)
{
    *output = NULL;
    *outputSize = 0;
    CryptoDict *dict;
    CryptoError err = CryptoDict_CreateAndImport(input, inputSize, &dict);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // Zeroed so that the cleanup below sees NULL and 0 for values that were not read.
    WrapParams params = {};
    CryptoKey *key = NULL;
    err = ReadWrapParams(dict, &params);
    // The count comes from the input and decides how long the derivation runs, so it is bounded
    // first. Zero passes this test and is refused in CryptoPass2Key_Compute.
    if (err == CRYPTO_ERROR_SUCCESS && params.rounds > CRYPTO_PASS2KEY_MAX_READ_ROUNDS) {
        Log("Crypto_PasswordUnwrapData: %u rounds refused\n", params.rounds);
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoPass2Key_MakeKey(params.pass2key, params.cipher, (int)params.rounds, password,
                                     passwordLength, &params.salt, &params.saltSize, &key);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoKey_DecryptWithMAC(key, params.mac, params.data, params.dataSize, output,
                                       outputSize);
        // A wrong password gives a different key, which shows up only as bad padding or a MAC
        // mismatch. Every failure of this step is therefore reported as a bad password, while
        // earlier errors keep their own codes.
        if (err != CRYPTO_ERROR_SUCCESS) {
            Log("Crypto_PasswordUnwrapData: decryption failed\n");
            err = CRYPTO_ERROR_BAD_PASSWORD;
        }
    }
    CryptoKey_Free(key);
    Crypto_Free(params.salt, params.saltSize);
    Crypto_Free(params.data, params.dataSize);
    CryptoDict_Free(dict);
    return err;
}

// The 16 salt bytes from the setting's hex text.
static Bool PassphraseSalt(uint8 salt[PASSPHRASE_SALT_SIZE])
{
    char *hex = Config_GetString(PASSPHRASE_SALT_DEFAULT, PASSPHRASE_SALT_SETTING);
    Bool ok = hex != NULL && strlen(hex) == 2 * PASSPHRASE_SALT_SIZE;
    // Two digits make one byte: 3f gives 3 << 4 | 15, which is 63. The lookup returns a negative
    // value for a character that is not a hex digit, which ends the loop with the salt only partly
    // filled, so the bytes count only when the result is true.
    for (size_t i = 0; ok && i < PASSPHRASE_SALT_SIZE; i++) {
        long hi = OPENSSL_hexchar2int((unsigned char)hex[2 * i]);
        long lo = OPENSSL_hexchar2int((unsigned char)hex[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        salt[i] = (uint8)(hi << 4 | lo);
    }
    Crypto_FreeString(hex);
    return ok;
}

// Gives the same string for the same passphrase as long as the salt setting and the WRAP constants
// stay the same. On failure *keyString is NULL unless the encoder itself set it.
CryptoError Crypto_PassphraseToKeyString(const uint8 *passphrase, size_t passphraseLength,
                                         char **keyString)
{
    *keyString = NULL;
    uint8 saltBytes[PASSPHRASE_SALT_SIZE];
    if (!PassphraseSalt(saltBytes)) {
        Log("Crypto_PassphraseToKeyString: setting %s is not %d bytes in hex\n",
            PASSPHRASE_SALT_SETTING, PASSPHRASE_SALT_SIZE);
        OPENSSL_cleanse(saltBytes, sizeof saltBytes);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    const CryptoPass2Key *pass2key;
    const CryptoCipher *cipher;
    CryptoError err = CryptoPass2Key_FromString(WRAP_PASS2KEY, &pass2key);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoCipher_FromString(WRAP_CIPHER, &cipher);
    }
    // MakeKey expects the address of a salt pointer. As this one is not NULL, it neither allocates
    // a salt nor frees the stack array behind it.
    uint8 *salt = saltBytes;
    size_t saltSize = sizeof saltBytes;
    CryptoKey *key = NULL;
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoPass2Key_MakeKey(pass2key, cipher, WRAP_ROUNDS, passphrase, passphraseLength,
                                     &salt, &saltSize, &key);
    }
    if (err == CRYPTO_ERROR_SUCCESS &&
        !Base64_EasyEncode(key->keyData, key->keyDataSize, keyString)) {
        err = CRYPTO_ERROR_NOMEM;
    }
    CryptoKey_Free(key);
    // Reached on success and failure alike, as the steps above record their error and do not
    // return early.
    OPENSSL_cleanse(saltBytes, sizeof saltBytes);
    return err;
}
