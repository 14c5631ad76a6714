// RSA keys held as PEM text and used through OpenSSL's EVP interfaces.
#include "cryptoRSA.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "cryptoHash.h"
#include "cryptoInt.h"
#include "cryptoRandom.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

// OAEP with SHA-1 takes 2 * 20 + 2 bytes of every block.
#define OAEP_SHA1_OVERHEAD 42

namespace {

// Parses, creates, uses and writes RSA keys, and binds these operations into four cipher tables
// that differ only in name. CryptoRSA_InitKey turns a key's PEM bytes into an EVP_PKEY kept in
// cipherPrivate, which the other key operations borrow until CryptoRSA_FreeKey releases it.
// Encryption, decryption and signing each build a fresh context through the helpers, work into a
// buffer of their own and hand that buffer over only on success. OpenSSL's error queue is emptied
// after the work so that old entries don't show up in a later call.
void InitOpenSSL()
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, NULL);
    CryptoRandom_SSLSetOurRand();
}

// Returns the oldest queued code, or 0 when the queue is empty, and drops the rest. Callers that
// log must call it before anything else clears the queue.
unsigned int OpenSSLError()
{
    unsigned int code = (unsigned int)ERR_get_error();
    ERR_clear_error();
    return code;
}

// The handle is borrowed: the key still owns it, so callers must not free it.
EVP_PKEY *NativeKey(CryptoKey *key)
{
    return (EVP_PKEY *)key->cipherPrivate;
}

// The size is in whole bytes, so a 2048-bit key gives 256. A failure becomes 0, which the encrypt
// and decrypt paths refuse as a size.
size_t ModulusBytes(EVP_PKEY *pkey)
{
    int size = EVP_PKEY_get_size(pkey);
    return size > 0 ? (size_t)size : 0;
}

// Hands OpenSSL the caller's password (u), never a prompt on the terminal.
int PasswordCallback(char *buf, int size, int, void *u)
{
    const char *password = (const char *)u;
    size_t len = strlen(password);
    // The buffer needs no terminator, so a password of exactly size bytes fits. A longer one is
    // refused rather than cut short, because a shortened password would derive a different key.
    if (len > (size_t)size) {
        return -1;
    }
    memcpy(buf, password, len);
    return (int)len;
}

// A private key of any RSA PEM form, encrypted or not; NULL when the text holds none.
EVP_PKEY *ReadPrivateKey(BIO *bio, const char *password)
{
    // A missing password is passed as an empty string because PasswordCallback runs strlen on its
    // argument without a NULL check.
    EVP_PKEY *pkey =
        PEM_read_bio_PrivateKey(bio, NULL, PasswordCallback, (void *)(password ? password : ""));
    // The PEM reader accepts other key types as well, such as EC, and these are dropped here.
    if (pkey != NULL && !EVP_PKEY_is_a(pkey, "RSA")) {
        EVP_PKEY_free(pkey);
        pkey = NULL;
    }
    return pkey;
}

// A PKCS #1 "RSA PUBLIC KEY" block; NULL when the text holds none.
EVP_PKEY *ReadPublicKey(BIO *bio)
{
    unsigned char *der = NULL;
    long derSize = 0;
    char *name = NULL;
    if (!PEM_bytes_read_bio(&der, &derSize, &name, PEM_STRING_RSA_PUBLIC, bio, NULL, NULL)) {
        return NULL;
    }
    // d2i_PublicKey advances the pointer it is given, so it gets a copy and der still points at
    // the start of the allocation for OPENSSL_free.
    const unsigned char *p = der;
    EVP_PKEY *pkey = d2i_PublicKey(EVP_PKEY_RSA, NULL, &p, derSize);
    OPENSSL_free(der);
    OPENSSL_free(name);
    return pkey;
}

// Writes unencrypted PKCS #8, or PKCS #8 encrypted with AES-128-CBC under the password.
Bool WritePrivateKey(BIO *bio, EVP_PKEY *pkey, const char *password)
{
    // Only NULL selects the unencrypted form. An empty password still takes the encrypting branch
    // below.
    if (password == NULL) {
        return PEM_write_bio_PKCS8PrivateKey(bio, pkey, NULL, NULL, 0, NULL, NULL) == 1;
    }
    return PEM_write_bio_PKCS8PrivateKey(bio, pkey, EVP_aes_128_cbc(), password,
                                         (int)strlen(password), NULL, NULL) == 1;
}

Bool WritePublicKey(BIO *bio, EVP_PKEY *pkey)
{
    unsigned char *der = NULL;
    // Because der starts as NULL, i2d_PublicKey allocates the buffer itself, and it has to be
    // released with OPENSSL_free.
    int derSize = i2d_PublicKey(pkey, &der);
    if (derSize <= 0) {
        return FALSE;
    }
    Bool ok = PEM_write_bio(bio, PEM_STRING_RSA_PUBLIC, "", der, derSize) > 0;
    OPENSSL_free(der);
    return ok;
}

// Copies the memory BIO's contents into a new buffer; with a terminator when asked, which
// the size does not count.
CryptoError TakeBioText(BIO *bio, Bool terminate, uint8 **data, size_t *size)
{
    char *text = NULL;
    // text points into the BIO's own memory, so the copy must be made before the caller frees the
    // BIO. An empty BIO counts as a failure.
    long len = BIO_get_mem_data(bio, &text);
    if (len <= 0) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    // For 1700 bytes of text with a terminator, 1701 bytes are allocated and 1700 are reported.
    uint8 *copy = (uint8 *)Crypto_Alloc((size_t)len + (terminate ? 1 : 0));
    if (copy == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    memcpy(copy, text, len);
    if (terminate) {
        copy[len] = '\0';
    }
    *data = copy;
    *size = (size_t)len;
    return CRYPTO_ERROR_SUCCESS;
}

// A memory BIO whose buffer is cleansed when it is freed.
BIO *NewSecretBio()
{
    return BIO_new(BIO_s_secmem());
}

int ModulusBitsOf(const CryptoCipher *cipher)
{
    // Ciphers are recognised by address, so the argument must be one of the four table objects
    // themselves and not a copy of one.
    if (cipher == &CryptoCipherRSA512) {
        return 512;
    } else if (cipher == &CryptoCipherRSA1024) {
        return 1024;
    } else if (cipher == &CryptoCipherRSA2048) {
        return 2048;
    } else if (cipher == &CryptoCipherRSA4096) {
        return 4096;
    }
    NOT_REACHED();
}

// An operation context of the key with the given padding, initialised by init.
EVP_PKEY_CTX *NewOperation(CryptoKey *key, int (*init)(EVP_PKEY_CTX *), int padding)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(NULL, NativeKey(key), NULL);
    if (ctx == NULL) {
        return NULL;
    }
    // The init call has to come first because it selects the operation that the padding setting
    // applies to. On success the caller owns the context.
    if (init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, padding) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        return NULL;
    }
    return ctx;
}

EVP_PKEY_CTX *NewOAEPOperation(CryptoKey *key, int (*init)(EVP_PKEY_CTX *))
{
    EVP_PKEY_CTX *ctx = NewOperation(key, init, RSA_PKCS1_OAEP_PADDING);
    // Encryption and decryption both come through here, so they agree on SHA-1 for the label hash
    // and the mask. OAEP_SHA1_OVERHEAD depends on this choice of digest.
    if (ctx != NULL && (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) <= 0 ||
                        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) <= 0)) {
        EVP_PKEY_CTX_free(ctx);
        ctx = NULL;
    }
    return ctx;
}

// PKCS #1 version 1.5 signatures over the DigestInfo of a SHA-1 digest.
EVP_PKEY_CTX *NewSignatureOperation(CryptoKey *key, const CryptoHash *hash,
                                    int (*init)(EVP_PKEY_CTX *), CryptoError *err)
{
    int nid;
    // A hash with no NID is reported as an invalid operation, which callers can tell apart from an
    // OpenSSL failure.
    if (!CryptoHash_ToNID(hash, &nid)) {
        *err = CRYPTO_ERROR_INVALID_OPERATION;
        return NULL;
    }
    EVP_PKEY_CTX *ctx = NewOperation(key, init, RSA_PKCS1_PADDING);
    // With the digest type set, sign and verify expect a finished digest of that type's length,
    // not the message itself.
    if (ctx != NULL && EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbynid(nid)) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        ctx = NULL;
    }
    *err = ctx != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_OPERATION_FAILED;
    return ctx;
}

}  // namespace

CryptoError CryptoRSA_InitKey(CryptoKey *key)
{
    InitOpenSSL();
    // BIO_new_mem_buf takes an int length, and a negative one makes it call strlen, which would
    // overrun key data that has no terminator.
    if (key->keyDataSize > INT_MAX) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    BIO *bio = BIO_new_mem_buf(key->keyData, (int)key->keyDataSize);
    if (bio == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    EVP_PKEY *pkey = ReadPrivateKey(bio, NULL);
    // Recorded before the fallback below, which reuses pkey for a public key.
    Bool hasPrivateKey = pkey != NULL;
    BIO_free(bio);
    if (pkey == NULL) {
        // The first attempt has already consumed its BIO, so the public reader needs a new one
        // over the same bytes.
        bio = BIO_new_mem_buf(key->keyData, (int)key->keyDataSize);
        if (bio == NULL) {
            return CRYPTO_ERROR_NOMEM;
        }
        pkey = ReadPublicKey(bio);
        BIO_free(bio);
    }
    // When the key is public, the failed private attempt has left errors queued even though
    // loading succeeded.
    ERR_clear_error();
    if (pkey == NULL) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    key->cipherPrivate = pkey;
    key->hasPrivateKey = hasPrivateKey;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoRSA_GenerateKey(const CryptoCipher *cipher, uint8 **keyData, size_t *keyDataSize)
{
    InitOpenSSL();
    *keyData = NULL;
    *keyDataSize = 0;
    // The public exponent is OpenSSL's default, 65537.
    EVP_PKEY *pkey = EVP_RSA_gen((unsigned int)ModulusBitsOf(cipher));
    if (pkey == NULL) {
        ERR_clear_error();
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    BIO *bio = NewSecretBio();
    CryptoError err = CRYPTO_ERROR_NOMEM;
    if (bio != NULL) {
        // A NULL password gives unencrypted PKCS #8 without a terminator, the form that
        // CryptoRSA_InitKey reads back.
        err = WritePrivateKey(bio, pkey, NULL) ? TakeBioText(bio, FALSE, keyData, keyDataSize)
                                               : CRYPTO_ERROR_OPERATION_FAILED;
        BIO_free(bio);
    }
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return err;
}

CryptoError CryptoRSA_GetPublicKey(CryptoKey *key, uint8 **keyData, size_t *keyDataSize)
{
    *keyData = NULL;
    *keyDataSize = 0;
    // An ordinary memory BIO is enough, since only the modulus and public exponent are written,
    // even when the key holds a private part.
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    CryptoError err = WritePublicKey(bio, NativeKey(key))
                          ? TakeBioText(bio, FALSE, keyData, keyDataSize)
                          : CRYPTO_ERROR_OPERATION_FAILED;
    BIO_free(bio);
    ERR_clear_error();
    return err;
}

void CryptoRSA_FreeKey(CryptoKey *key)
{
    // EVP_PKEY_free ignores NULL, and clearing the pointer afterwards makes a second call do
    // nothing and CryptoRSA_GetNative report failure.
    EVP_PKEY_free(NativeKey(key));
    key->cipherPrivate = NULL;
}

CryptoError CryptoRSA_PKEncrypt(CryptoKey *key, const uint8 *plainText, size_t plainTextSize,
                                uint8 **cipherText, size_t *cipherTextSize)
{
    *cipherText = NULL;
    *cipherTextSize = 0;
    size_t k = ModulusBytes(NativeKey(key));
    // The first test keeps the unsigned subtraction from wrapping. A 2048-bit key has k = 256 and
    // takes at most 214 bytes of plaintext; a 512-bit key has k = 64 and takes 22.
    if (k < OAEP_SHA1_OVERHEAD || plainTextSize > k - OAEP_SHA1_OVERHEAD) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    EVP_PKEY_CTX *ctx = NewOAEPOperation(key, EVP_PKEY_encrypt_init);
    uint8 *out = (uint8 *)malloc(k);
    CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
    size_t outSize = k;
    // A NULL context falls through to the operation error set above, and both frees below accept
    // NULL, so there is a single exit for every outcome.
    if (out == NULL) {
        err = CRYPTO_ERROR_NOMEM;
    } else if (ctx != NULL && EVP_PKEY_encrypt(ctx, out, &outSize, plainText, plainTextSize) > 0 &&
               outSize == k) {
        *cipherText = out;
        *cipherTextSize = k;
        // Ownership has moved to the caller, so the free below must see NULL.
        out = NULL;
        err = CRYPTO_ERROR_SUCCESS;
    }
    free(out);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return err;
}

CryptoError CryptoRSA_PKDecrypt(CryptoKey *key, const uint8 *cipherText, size_t *cipherTextSize,
                                uint8 **plainText, size_t *plainTextSize)
{
    *plainText = NULL;
    *plainTextSize = 0;
    size_t k = ModulusBytes(NativeKey(key));
    // The input may be longer than one block. Only the first k bytes are used and the size is set
    // to k, so with a 256-byte modulus and 300 bytes of input the caller learns that 256 were
    // consumed. This happens even if decryption then fails.
    if (k == 0 || *cipherTextSize < k) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    *cipherTextSize = k;
    if (!key->hasPrivateKey) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    EVP_PKEY_CTX *ctx = NewOAEPOperation(key, EVP_PKEY_decrypt_init);
    uint8 *out = (uint8 *)Crypto_Alloc(k);
    CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
    // outSize carries the buffer's capacity in and the plaintext length out. OAEP always leaves
    // the plaintext shorter than k.
    size_t outSize = k;
    if (out == NULL) {
        err = CRYPTO_ERROR_NOMEM;
    } else if (ctx != NULL && EVP_PKEY_decrypt(ctx, out, &outSize, cipherText, k) > 0 &&
               outSize < k) {
        *plainText = out;
        *plainTextSize = outSize;
        out = NULL;
        err = CRYPTO_ERROR_SUCCESS;
    }
    // Gets the allocated size k rather than outSize, which the decrypt call may have changed.
    Crypto_Free(out, k);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return err;
}

CryptoError CryptoRSA_Sign(CryptoKey *key, const CryptoHash *hash, const uint8 *hashData,
                           size_t hashSize, uint8 **signature, size_t *signatureSize)
{
    *signature = NULL;
    *signatureSize = 0;
    CryptoError err;
    EVP_PKEY_CTX *ctx = NewSignatureOperation(key, hash, EVP_PKEY_sign_init, &err);
    // The helper has already set err to the reason, so it is returned unchanged.
    if (ctx == NULL) {
        ERR_clear_error();
        return err;
    }
    size_t k = ModulusBytes(NativeKey(key));
    size_t size = k;
    // malloc(0) may return NULL, which would look like running out of memory, so at least one byte
    // is requested.
    uint8 *out = (uint8 *)malloc(k > 0 ? k : 1);
    if (out == NULL) {
        err = CRYPTO_ERROR_NOMEM;
    } else if (EVP_PKEY_sign(ctx, out, &size, hashData, hashSize) > 0) {
        *signature = out;
        *signatureSize = size;
        // err is still the success value set by NewSignatureOperation, so this branch needs only
        // to give up the buffer.
        out = NULL;
    } else {
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    free(out);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return err;
}

CryptoError CryptoRSA_Verify(CryptoKey *key, const CryptoHash *hash, const uint8 *hashData,
                             size_t hashSize, const uint8 *signature, size_t signatureSize)
{
    CryptoError err;
    EVP_PKEY_CTX *ctx = NewSignatureOperation(key, hash, EVP_PKEY_verify_init, &err);
    // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative value for an error,
    // so only 1 may pass. With a NULL context, err keeps the helper's reason.
    if (ctx != NULL && EVP_PKEY_verify(ctx, signature, signatureSize, hashData, hashSize) != 1) {
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return err;
}

CryptoError CryptoRSA_Export(CryptoKey *key, const char *password, char **text, size_t *textSize)
{
    InitOpenSSL();
    *text = NULL;
    *textSize = 0;
    BIO *bio = NewSecretBio();
    if (bio == NULL) {
        Log("CryptoKey_PEMExport: call to BIO_new failed, error code = 0x%x\n", OpenSSLError());
        return CRYPTO_ERROR_NOMEM;
    }
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    // The password matters only for a private key. A public key is written in the clear whether or
    // not a password was given.
    if (key->hasPrivateKey) {
        if (!WritePrivateKey(bio, NativeKey(key), password)) {
            Log("CryptoKey_PEMExport: call to PEM_write_bio_PKCS8PrivateKey failed, "
                "error code = 0x%x\n",
                OpenSSLError());
            err = CRYPTO_ERROR_OPERATION_FAILED;
        }
    } else if (!WritePublicKey(bio, NativeKey(key))) {
        Log("CryptoKey_PEMExport: call to PEM_write_bio_RSAPublicKey failed, "
            "error code = 0x%x\n",
            OpenSSLError());
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        uint8 *data;
        // Unlike stored key data, exported text gets a terminator, which textSize leaves out.
        err = TakeBioText(bio, TRUE, &data, textSize);
        if (err == CRYPTO_ERROR_SUCCESS) {
            *text = (char *)data;
        }
    }
    BIO_free(bio);
    ERR_clear_error();
    return err;
}

namespace {

// Reads the key from the text: a private key under the password, else a public key.
CryptoError ParseImportText(const char *text, size_t textSize, const char *password,
                            EVP_PKEY **pkey, Bool *isPrivate)
{
    *pkey = NULL;
    // The first pass tries a private key and the second a public key, each with a new BIO because
    // reading consumes it. A wrong password also falls through to the second pass and ends in the
    // failure below. The int cast relies on CryptoRSA_Import having checked the size.
    for (int attempt = 0; attempt < 2 && *pkey == NULL; attempt++) {
        BIO *bio = BIO_new_mem_buf(text, (int)textSize);
        if (bio == NULL) {
            Log("CryptoRSA_Import: call to BIO_new_mem_buf failed, error code = 0x%x\n",
                OpenSSLError());
            return CRYPTO_ERROR_NOMEM;
        }
        *isPrivate = attempt == 0;
        *pkey = attempt == 0 ? ReadPrivateKey(bio, password) : ReadPublicKey(bio);
        BIO_free(bio);
    }
    if (*pkey == NULL) {
        Log("CryptoRSA_Import: call to PEM_read_bio_RSAPublicKey failed, error code = 0x%x\n",
            OpenSSLError());
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    ERR_clear_error();
    return CRYPTO_ERROR_SUCCESS;
}

// The key in its stored PEM form.
CryptoError WriteStoredForm(EVP_PKEY *pkey, Bool isPrivate, uint8 **pem, size_t *pemSize)
{
    BIO *bio = NewSecretBio();
    if (bio == NULL) {
        Log("CryptoRSA_Import: call to BIO_new failed, error code = 0x%x\n", OpenSSLError());
        return CRYPTO_ERROR_NOMEM;
    }
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    // Whatever form was imported, encrypted or not, the private key is written again with no
    // password, because CryptoRSA_InitKey reads stored keys without one.
    if (isPrivate && !WritePrivateKey(bio, pkey, NULL)) {
        Log("CryptoRSA_Import: call to PEM_write_bio_PKCS8PrivateKey, error code = 0x%x\n",
            OpenSSLError());
        err = CRYPTO_ERROR_OPERATION_FAILED;
    } else if (!isPrivate && !WritePublicKey(bio, pkey)) {
        Log("CryptoRSA_Import: call to PEM_write_bio_RSAPublicKey, error code = 0x%x\n",
            OpenSSLError());
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = TakeBioText(bio, FALSE, pem, pemSize);
    }
    BIO_free(bio);
    return err;
}

}  // namespace

CryptoError CryptoRSA_Import(const char *text, size_t textSize, const char *password,
                             CryptoKey **key)
{
    InitOpenSSL();
    *key = NULL;
    if (textSize > INT_MAX) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    EVP_PKEY *pkey;
    Bool isPrivate;
    CryptoError err = ParseImportText(text, textSize, password, &pkey, &isPrivate);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    uint8 *pem = NULL;
    size_t pemSize = 0;
    err = WriteStoredForm(pkey, isPrivate, &pem, &pemSize);
    // Whole bytes times eight: a 256-byte modulus gives 2048, which becomes the name "RSA-2048"
    // below. A 3072-bit key is refused.
    int bits = (int)ModulusBytes(pkey) * 8;
    if (err == CRYPTO_ERROR_SUCCESS && bits != 512 && bits != 1024 && bits != 2048 &&
        bits != 4096) {
        Log("CryptoRSA_Import: bit number not supported.\n");
        err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
    }
    const CryptoCipher *cipher = NULL;
    if (err == CRYPTO_ERROR_SUCCESS) {
        char name[16];
        Str_Snprintf(name, sizeof name, "RSA-%d", bits);
        if (CryptoCipher_FromString(name, &cipher) != CRYPTO_ERROR_SUCCESS) {
            Log("CryptoRSA_Import: CryptoCipher_FromString failed.\n");
            err = CRYPTO_ERROR_OPERATION_FAILED;
        }
    }
    if (err == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_Create(cipher, pem, pemSize, key) != CRYPTO_ERROR_SUCCESS) {
        Log("CryptoRSA_Import: CryptoKey_Create failed.\n");
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    // The PEM copy and the parsed key are working objects here, so both are released on success as
    // well as on failure.
    Crypto_Free(pem, pemSize);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return err;
}

CryptoError CryptoRSA_GetNative(CryptoKey *key, void **handle)
{
    *handle = key->cipherPrivate;
    // The handle stays owned by the key and stops being valid once CryptoRSA_FreeKey runs.
    return *handle != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_OPERATION_FAILED;
}

// The initialisers are positional, so their order must follow the fields of CryptoCipher. A NULL
// marks an operation that these ciphers don't supply.
#define RSA_CIPHER(cipherName)                                                            \
    {                                                                                     \
        cipherName, CRYPTO_CIPHER_PUBLIC, SIZE_MAX, SIZE_MAX, CryptoRSA_InitKey,          \
            CryptoRSA_GenerateKey, CryptoRSA_GetPublicKey, CryptoRSA_FreeKey, NULL, NULL, \
            CryptoRSA_PKEncrypt, CryptoRSA_PKDecrypt, CryptoRSA_Sign, CryptoRSA_Verify,   \
            CryptoRSA_Import, CryptoRSA_Export, CryptoRSA_GetNative, NULL, NULL, NULL,    \
    }

// The address of each table identifies its modulus size in ModulusBitsOf, and its name must match
// the one CryptoRSA_Import builds. A new size needs changes in both places.
const CryptoCipher CryptoCipherRSA512 = RSA_CIPHER("RSA-512");
const CryptoCipher CryptoCipherRSA1024 = RSA_CIPHER("RSA-1024");
const CryptoCipher CryptoCipherRSA2048 = RSA_CIPHER("RSA-2048");
const CryptoCipher CryptoCipherRSA4096 = RSA_CIPHER("RSA-4096");
