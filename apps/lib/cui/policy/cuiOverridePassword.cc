#include "cuiOverridePassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "crypto.h"
#include "cryptoPass2Key.h"
#include "cuiSecretBytes.h"
#include "policyKeys.h"

namespace cui::policy {

const char OverrideSchemeMarker[] = "pbkdf2-sha256$600000$";

namespace {

const int kRounds = 600000;
const size_t kSaltBytes = 16;
const size_t kKeyBytes = 32;
const int kLegacyRounds = 16;

// A text the encoder made, wiped and freed with the object.
struct SecretText {
    char *text = nullptr;
    SecretText() = default;
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText()
    {
        if (text) {
            OPENSSL_cleanse(text, strlen(text));
            free(text);
        }
    }
};

struct Stored {
    bool legacy = false;
    SecretBytes salt;
    SecretBytes key;
};

bool DecodeBase64(const char *text, SecretBytes &out)
{
    return Base64_EasyDecode(text, &out.data, &out.size) && out.data;
}

// Splits the stored texts into their scheme and bytes; false for a form this code cannot check.
bool ParseStored(const utf::string &salt, const utf::string &key, Stored &stored)
{
    const char *saltText = salt.c_str();
    const size_t markerLength = strlen(OverrideSchemeMarker);
    if (strncmp(saltText, OverrideSchemeMarker, markerLength) == 0) {
        return DecodeBase64(saltText + markerLength, stored.salt) &&
               stored.salt.size == kSaltBytes && DecodeBase64(key.c_str(), stored.key) &&
               stored.key.size == kKeyBytes;
    }
    // Base64 has no "$": such a salt names a scheme this code does not know.
    if (strchr(saltText, '$') != nullptr) {
        return false;
    }
    stored.legacy = true;
    return DecodeBase64(saltText, stored.salt) && DecodeBase64(key.c_str(), stored.key);
}

bool SameKey(const SecretBytes &derived, const SecretBytes &stored)
{
    return derived.data && derived.size == stored.size &&
           CRYPTO_memcmp(derived.data, stored.data, stored.size) == 0;
}

bool MatchesLegacy(const uint8 *candidate, size_t length, const Stored &stored)
{
    const CryptoCipher *cipher = nullptr;
    const CryptoPass2Key *pass2key = nullptr;
    if (CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS ||
        CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &pass2key) != CRYPTO_ERROR_SUCCESS) {
        return false;
    }
    char *keyText = nullptr;
    if (Crypto_PassphraseToKeyString(candidate, length, &keyText) != CRYPTO_ERROR_SUCCESS ||
        !keyText) {
        return false;
    }
    SecretBytes salt;
    salt.data = static_cast<uint8 *>(malloc(stored.salt.size ? stored.salt.size : 1));
    salt.size = stored.salt.size;
    if (!salt.data) {
        OPENSSL_cleanse(keyText, strlen(keyText));
        Crypto_FreeString(keyText);
        return false;
    }
    memcpy(salt.data, stored.salt.data, stored.salt.size);
    SecretBytes derived;
    CryptoError err = CryptoPass2Key_Compute(
        pass2key, cipher, kLegacyRounds, reinterpret_cast<const uint8 *>(keyText), strlen(keyText),
        &salt.data, &salt.size, &derived.data, &derived.size);
    OPENSSL_cleanse(keyText, strlen(keyText));
    Crypto_FreeString(keyText);
    return err == CRYPTO_ERROR_SUCCESS && SameKey(derived, stored.key);
}

bool Derive(const uint8 *password, size_t length, const uint8 *salt, SecretBytes &key)
{
    if (length > INT_MAX) {
        return false;
    }
    key.data = static_cast<uint8 *>(malloc(kKeyBytes));
    if (!key.data) {
        return false;
    }
    key.size = kKeyBytes;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password), int(length), salt,
                             int(kSaltBytes), kRounds, EVP_sha256(), int(kKeyBytes), key.data) == 1;
}

bool Matches(const uint8 *candidate, size_t length, const Stored &stored)
{
    if (stored.legacy) {
        return MatchesLegacy(candidate, length, stored);
    }
    SecretBytes derived;
    return Derive(candidate, length, stored.salt.data, derived) && SameKey(derived, stored.key);
}

}  // namespace

bool NewOverrideKey(const utf::string &password, utf::string &salt, utf::string &key)
{
    uint8 saltBytes[kSaltBytes];
    if (RAND_bytes(saltBytes, int(kSaltBytes)) != 1) {
        return false;
    }
    SecretBytes derived;
    SecretText saltText, keyText;
    if (!Derive(reinterpret_cast<const uint8 *>(password.c_str()), password.bytes(), saltBytes,
                derived) ||
        !Base64_EasyEncode(saltBytes, kSaltBytes, &saltText.text) || !saltText.text ||
        !Base64_EasyEncode(derived.data, derived.size, &keyText.text) || !keyText.text) {
        return false;
    }
    salt = utf::string(OverrideSchemeMarker) + saltText.text;
    key.wipe();
    key = keyText.text;
    return true;
}

bool CheckOverridePassword(const utf::string &password, const utf::string &salt,
                           const utf::string &key)
{
    Stored stored;
    if (!ParseStored(salt, key, stored)) {
        return false;
    }
    if (Matches(reinterpret_cast<const uint8 *>(password.c_str()), password.bytes(), stored)) {
        return true;
    }
    char *copy = strdup(password.c_str());
    bool matches = false;
    if (copy && Policy_NormalizeSecret(&copy)) {
        matches = Matches(reinterpret_cast<const uint8 *>(copy), strlen(copy), stored);
    }
    if (copy) {
        OPENSSL_cleanse(copy, strlen(copy));
        free(copy);
    }
    return matches;
}

}  // namespace cui::policy
