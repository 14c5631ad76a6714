// The crypto library's core: result codes, the cipher registry, reference-counted keys,
// block modes, encryption with a MAC, public-key operations and the key text forms.
// On failure every output pointer is NULL and every output size 0 unless noted.
#pragma once

#include "cryptoError.h"
#include "unicodeTypes.h"
#include "vm_basic_types.h"

struct CryptoHash;
struct CryptoKeyedHash;
struct CryptoHashState;
struct CryptoKey;

typedef enum {
    CRYPTO_CIPHER_INVALID = 0,
    CRYPTO_CIPHER_SYMMETRIC = 1,
    CRYPTO_CIPHER_PUBLIC = 2,
} CryptoCipher_Type;

// A cipher's constant descriptor. Any operation may be NULL.
struct CryptoCipher {
    const char *name;
    CryptoCipher_Type type;
    size_t ivSize;   // block size; SIZE_MAX for public-key ciphers
    size_t keySize;  // key bytes; SIZE_MAX for public-key ciphers

    CryptoError (*InitKey)(CryptoKey *key);
    CryptoError (*GenerateKey)(const CryptoCipher *cipher, uint8 **keyData, size_t *keyDataSize);
    CryptoError (*GetPublicKey)(CryptoKey *key, uint8 **keyData, size_t *keyDataSize);
    void (*FreeKey)(CryptoKey *key);
    // One block; input and output may be the same.
    void (*ECBEncrypt)(CryptoKey *key, const uint8 *plainText, uint8 *cipherText);
    void (*ECBDecrypt)(CryptoKey *key, const uint8 *cipherText, uint8 *plainText);
    CryptoError (*PKEncrypt)(CryptoKey *key, const uint8 *plainText, size_t plainTextSize,
                             uint8 **cipherText, size_t *cipherTextSize);
    // Consumes one cipher block from the front and stores how many bytes it used.
    CryptoError (*PKDecrypt)(CryptoKey *key, const uint8 *cipherText, size_t *cipherTextSize,
                             uint8 **plainText, size_t *plainTextSize);
    CryptoError (*Sign)(CryptoKey *key, const CryptoHash *hash, const uint8 *hashData,
                        size_t hashSize, uint8 **signature, size_t *signatureSize);
    CryptoError (*Verify)(CryptoKey *key, const CryptoHash *hash, const uint8 *hashData,
                          size_t hashSize, const uint8 *signature, size_t signatureSize);
    CryptoError (*ImportKey)(const char *text, size_t textSize, const char *password,
                             CryptoKey **key);
    CryptoError (*ExportKey)(CryptoKey *key, const char *password, char **text, size_t *textSize);
    CryptoError (*GetNativeKey)(CryptoKey *key, void **handle);
    // Whole-buffer modes with the same results as the generic ones; the IV is updated.
    CryptoError (*CBCEncrypt)(CryptoKey *key, const uint8 *plainText, uint8 *cipherText, uint8 *iv,
                              size_t numBlocks);
    CryptoError (*CBCDecrypt)(CryptoKey *key, const uint8 *cipherText, uint8 *plainText, uint8 *iv,
                              size_t numBlocks);
    CryptoError (*CTRCrypt)(CryptoKey *key, uint64 byteOffset, const uint8 *input, uint8 *output,
                            size_t size);
};

typedef CryptoHashState CryptoSignState;
typedef CryptoHashState CryptoVerifyState;

// Ciphers.
CryptoError CryptoCipher_FromString(const char *name, const CryptoCipher **cipher);
const char *CryptoCipher_ToString(const CryptoCipher *cipher);
CryptoCipher_Type CryptoCipher_GetType(const CryptoCipher *cipher);
size_t CryptoCipher_GetIVSize(const CryptoCipher *cipher);

// Key lifecycle. Keys are immutable and may be shared between threads.
CryptoError CryptoKey_Create(const CryptoCipher *cipher, const uint8 *keyData, size_t keyDataSize,
                             CryptoKey **key);
CryptoError CryptoKey_Generate(const CryptoCipher *cipher, CryptoKey **key);
CryptoKey *CryptoKey_Clone(CryptoKey *key);
void CryptoKey_Free(CryptoKey *key);
// The key's own bytes, not a copy.
void CryptoKey_GetKeyData(CryptoKey *key, const uint8 **keyData, size_t *keyDataSize);
const CryptoCipher *CryptoKey_GetCipher(CryptoKey *key);
Bool CryptoKey_HasPrivateKey(CryptoKey *key);
CryptoError CryptoKey_GetPublicKey(CryptoKey *privateKey, CryptoKey **publicKey);
CryptoError CryptoKey_GetNative(CryptoKey *key, void **handle);

// Block modes of symmetric keys. ECB takes exactly one block (or nothing).
CryptoError CryptoKey_ECBEncrypt(CryptoKey *key, const uint8 *plainText, uint8 *cipherText,
                                 size_t textSize);
CryptoError CryptoKey_ECBDecrypt(CryptoKey *key, const uint8 *cipherText, uint8 *plainText,
                                 size_t textSize);
// CBC over whole blocks; iv is updated so that a following call continues the chain. On a
// failure the output area is zeroed. Input and output may be the same buffer.
CryptoError CryptoKey_CBCEncrypt(CryptoKey *key, uint8 *iv, size_t ivSize, const uint8 *plainText,
                                 uint8 *cipherText, size_t textSize);
CryptoError CryptoKey_CBCDecrypt(CryptoKey *key, uint8 *iv, size_t ivSize, const uint8 *cipherText,
                                 uint8 *plainText, size_t textSize);
// Counter mode at a byte offset of the stream; decryption is the same operation.
CryptoError CryptoKey_CTREncrypt(CryptoKey *key, uint64 byteOffset, const uint8 *plainText,
                                 uint8 *cipherText, size_t textSize);
CryptoError CryptoKey_CTRDecrypt(CryptoKey *key, uint64 byteOffset, const uint8 *cipherText,
                                 uint8 *plainText, size_t textSize);
// The padded size of size bytes: always at least one byte more.
size_t GetPaddedSize(CryptoKey *key, size_t size);

// Encryption with a MAC: IV, CBC cipher text of the padded plaintext, keyed hash of the
// plaintext (public keys: a wrapped data key in front). The caller frees the output.
CryptoError CryptoKey_EncryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const uint8 *plainText, size_t plainTextSize, uint8 **output,
                                     size_t *outputSize);
CryptoError CryptoKey_DecryptWithMAC(CryptoKey *key, const CryptoKeyedHash *keyedHash,
                                     const uint8 *input, size_t inputSize, uint8 **plainText,
                                     size_t *plainTextSize);

// Public-key operations.
CryptoError CryptoKey_PKEncrypt(CryptoKey *key, const uint8 *plainText, size_t plainTextSize,
                                uint8 **cipherText, size_t *cipherTextSize);
CryptoError CryptoKey_PKDecrypt(CryptoKey *key, const uint8 *cipherText, size_t *cipherTextSize,
                                uint8 **plainText, size_t *plainTextSize);
CryptoError CryptoKey_SignStart(const CryptoHash *hash, CryptoSignState **signState);
void CryptoKey_SignProcess(CryptoSignState *signState, const uint8 *input, size_t inputSize);
// Consumes the state in every case. A NULL signature only discards the digest.
CryptoError CryptoKey_SignFinish(CryptoSignState *signState, CryptoKey *privateKey,
                                 uint8 **signature, size_t *signatureSize);
CryptoError CryptoKey_Sign(CryptoKey *privateKey, const uint8 *data, size_t dataSize,
                           const CryptoHash *hash, uint8 **signature, size_t *signatureSize);
CryptoError CryptoKey_VerifyStart(const CryptoHash *hash, CryptoVerifyState **verifyState);
void CryptoKey_VerifyProcess(CryptoVerifyState *verifyState, const uint8 *input, size_t inputSize);
CryptoError CryptoKey_VerifyFinish(CryptoVerifyState *verifyState, CryptoKey *publicKey,
                                   const uint8 *signature, size_t signatureSize);
CryptoError CryptoKey_Verify(CryptoKey *publicKey, const uint8 *data, size_t dataSize,
                             const CryptoHash *hash, const uint8 *signature, size_t signatureSize);

// Key texts. password is NUL-terminated or NULL; texts are NUL-terminated, sizes exclude
// the terminator. Free the text with Crypto_Free (text, size) or Crypto_FreeString.
CryptoError CryptoKey_Export(CryptoKey *key, const char *password, char **text, size_t *textSize);
CryptoError CryptoKey_DefaultExport(CryptoKey *key, const char *password, char **text,
                                    size_t *textSize);
CryptoError CryptoKey_Import(const char *text, size_t textSize, const char *password,
                             CryptoKey **key);
CryptoError CryptoKey_DefaultImport(const char *text, size_t textSize, const char *password,
                                    CryptoKey **key);
CryptoError CryptoFile_ExportToFile(CryptoKey *key, const char *password, ConstUnicode path);
CryptoError CryptoFile_ImportFromFile(ConstUnicode path, const char *password, CryptoKey **key);

// Buffers that may hold secrets.
void *Crypto_Alloc(size_t size);
void Crypto_Free(void *buffer, size_t size);
void Crypto_FreeString(char *string);
