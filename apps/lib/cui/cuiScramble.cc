#include "cuiScramble.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "cryptoRandom.h"
#include "cuiSecretBytes.h"
#include "locations.h"
#include "log.h"
#include "obfuskey.h"

namespace cui {

namespace {

const char kKeyedHash[] = "HMAC-SHA-1";
const char kDefaultKeyFile[] = LOCATION_USER_PREFERENCES "/koru.dat";

// The plain block: random bytes, the text's byte count (big-endian), the text, zeros.
const size_t kRandomSize = 16;
const size_t kHeaderSize = kRandomSize + 4;

struct KeyFree {
    void operator()(CryptoKey *key) const { CryptoKey_Free(key); }
};
typedef std::unique_ptr<CryptoKey, KeyFree> KeyPtr;

std::string KeyFilePath(const utf::string &keyFilePath)
{
    if (!keyFilePath.empty()) {
        return keyFilePath.ustr().raw();
    }
    char *path = Location_UserPath(kDefaultKeyFile);
    std::string result = path != NULL ? path : "";
    free(path);
    return result;
}

// The block size for a text of n bytes: one less than a multiple of 16, at least 47 and at
// least n + 20.
size_t PlainBlockSize(size_t n)
{
    return std::max<size_t>(48, 16 * ((n + kHeaderSize) / 16 + 1)) - 1;
}

bool BuildPlainBlock(const utf::string &text, SecretBytes *block)
{
    size_t n = text.bytes();
    block->size = PlainBlockSize(n);
    block->data = static_cast<uint8 *>(calloc(1, block->size));
    if (block->data == nullptr ||
        CryptoRandom_GetBytes(block->data, kRandomSize) != CRYPTO_ERROR_SUCCESS) {
        return false;
    }
    uint32_t count = static_cast<uint32_t>(n);
    block->data[kRandomSize] = static_cast<uint8>(count >> 24);
    block->data[kRandomSize + 1] = static_cast<uint8>(count >> 16);
    block->data[kRandomSize + 2] = static_cast<uint8>(count >> 8);
    block->data[kRandomSize + 3] = static_cast<uint8>(count);
    memcpy(block->data + kHeaderSize, text.c_str(), n);
    return true;
}

// The text of a decrypted block; false when the block cannot hold one.
bool ReadPlainBlock(const SecretBytes &plain, utf::string *text)
{
    if (plain.size < kHeaderSize) {
        return false;
    }
    const uint8 *field = plain.data + kRandomSize;
    size_t n = (size_t)field[0] << 24 | (size_t)field[1] << 16 | (size_t)field[2] << 8 | field[3];
    if (n > plain.size - kHeaderSize) {
        return false;
    }
    Glib::ustring bytes(std::string(reinterpret_cast<const char *>(plain.data + kHeaderSize), n));
    // Text reaches class code as valid UTF-8 or not at all.
    if (!bytes.validate()) {
        return false;
    }
    *text = utf::string(bytes);
    return true;
}

}  // namespace

CryptoKey *GetScrambleKey(const utf::string &keyFilePath)
{
    std::string path = KeyFilePath(keyFilePath);
    if (path.empty()) {
        return nullptr;
    }
    CryptoKey *key = nullptr;
    if (Obfuskey_LoadKey(path.c_str(), &key)) {
        return key;
    }
    if (Obfuskey_KeyFileExists(path.c_str())) {
        Warning("cui::GetScrambleKey: the key file for %s cannot be read; it is kept as it is\n",
                path.c_str());
        return nullptr;
    }
    if (!Obfuskey_GenerateKey(&key)) {
        return nullptr;
    }
    // No value is scrambled with a key that is not on disk.
    if (!Obfuskey_SaveNewKey(path.c_str(), key)) {
        CryptoKey_Free(key);
        return nullptr;
    }
    return key;
}

utf::string ScrambleString(const utf::string &text, const utf::string &keyFilePath)
{
    // The length field has 32 bits.
    if (text.empty() || text.bytes() > UINT32_MAX - 64) {
        return utf::string();
    }
    SecretBytes block;
    const CryptoKeyedHash *keyedHash;
    if (!BuildPlainBlock(text, &block) ||
        CryptoKeyedHash_FromString(kKeyedHash, &keyedHash) != CRYPTO_ERROR_SUCCESS) {
        return utf::string();
    }
    KeyPtr key(GetScrambleKey(keyFilePath));
    SecretBytes encrypted;
    if (key == nullptr ||
        CryptoKey_EncryptWithMAC(key.get(), keyedHash, block.data, block.size, &encrypted.data,
                                 &encrypted.size) != CRYPTO_ERROR_SUCCESS) {
        return utf::string();
    }
    char *base64 = nullptr;
    if (!Base64_EasyEncode(encrypted.data, encrypted.size, &base64)) {
        return utf::string();
    }
    utf::string stored(base64);
    free(base64);
    return stored;
}

utf::string UnscrambleString(const utf::string &stored, const utf::string &keyFilePath)
{
    if (stored.empty()) {
        return utf::string();
    }
    SecretBytes decoded;
    const CryptoKeyedHash *keyedHash;
    if (!Base64_EasyDecode(stored.c_str(), &decoded.data, &decoded.size) ||
        CryptoKeyedHash_FromString(kKeyedHash, &keyedHash) != CRYPTO_ERROR_SUCCESS) {
        return utf::string();
    }
    KeyPtr key(GetScrambleKey(keyFilePath));
    SecretBytes plain;
    utf::string text;
    if (key == nullptr ||
        CryptoKey_DecryptWithMAC(key.get(), keyedHash, decoded.data, decoded.size, &plain.data,
                                 &plain.size) != CRYPTO_ERROR_SUCCESS ||
        !ReadPlainBlock(plain, &text)) {
        return utf::string();
    }
    return text;
}

}  // namespace cui
