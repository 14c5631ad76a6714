// Public-key encryption, signing and verification through a cipher's operations.
#include <stdlib.h>

#include "cryptoHash.h"
#include "cryptoInt.h"

// Checks that a key fits the requested public-key operation and then calls the matching function
// pointer of its cipher. Signing and verifying share one scheme: Start creates a hash state,
// Process feeds it any number of times, and Finish turns it into a digest that is signed or
// checked. The sign and verify states are plain hash states. A started state must be passed to its
// Finish function exactly once, even when the result is no longer wanted, and must not be used
// afterwards.
static Bool IsPublicKeyCipher(CryptoKey *key)
{
    return key->cipher->type == CRYPTO_CIPHER_PUBLIC;
}

CryptoError CryptoKey_PKEncrypt(CryptoKey *key, const uint8 *plainText, size_t plainTextSize,
                                uint8 **cipherText, size_t *cipherTextSize)
{
    if (!IsPublicKeyCipher(key) || key->cipher->PKEncrypt == NULL) {
        *cipherText = NULL;
        *cipherTextSize = 0;
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (plainTextSize == 0) {
        return CRYPTO_ERROR_SUCCESS;
    }
    *cipherText = NULL;
    *cipherTextSize = 0;
    // The outputs are already NULL and 0 here, so if the cipher's operation fails without setting
    // them, the caller has no stale pointer to free.
    return key->cipher->PKEncrypt(key, plainText, plainTextSize, cipherText, cipherTextSize);
}

// cipherTextSize is passed by pointer to the cipher's operation, because CryptoKey_DecryptWithMAC
// hands in all the bytes it has and reads back how many belonged to the ciphertext.
CryptoError CryptoKey_PKDecrypt(CryptoKey *key, const uint8 *cipherText, size_t *cipherTextSize,
                                uint8 **plainText, size_t *plainTextSize)
{
    *plainText = NULL;
    *plainTextSize = 0;
    if (!IsPublicKeyCipher(key) || key->cipher->PKDecrypt == NULL) {
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    return key->cipher->PKDecrypt(key, cipherText, cipherTextSize, plainText, plainTextSize);
}

static CryptoError StartDigest(const CryptoHash *hash, CryptoHashState **state)
{
    *state = CryptoHashState_Create(hash);
    return *state != NULL ? CRYPTO_ERROR_SUCCESS : CRYPTO_ERROR_NOMEM;
}

// Finishes the state into a new buffer of the hash's size (NULL digest: discarded).
static CryptoError FinishDigest(CryptoHashState *state, uint8 **digest)
{
    size_t size = CryptoHash_GetOutputSize(CryptoHashState_GetHash(state));
    if (digest == NULL) {
        return CryptoHashState_Finish(state, NULL, size);
    }
    *digest = (uint8 *)malloc(size);
    if (*digest == NULL) {
        // The state must be finished even though there is nowhere to put the digest, since callers
        // do not touch it again after this function.
        CryptoHashState_Finish(state, NULL, size);
        return CRYPTO_ERROR_NOMEM;
    }
    return CryptoHashState_Finish(state, *digest, size);
}

CryptoError CryptoKey_SignStart(const CryptoHash *hash, CryptoSignState **signState)
{
    return StartDigest(hash, signState);
}

void CryptoKey_SignProcess(CryptoSignState *signState, const uint8 *input, size_t inputSize)
{
    CryptoHashState_Process(signState, input, inputSize);
}

// Ends the state on every path, including those that refuse the key, so the caller need not clean
// it up. Passing NULL for signature abandons the signing; signatureSize is then left alone.
CryptoError CryptoKey_SignFinish(CryptoSignState *signState, CryptoKey *privateKey,
                                 uint8 **signature, size_t *signatureSize)
{
    // Hash and size are read before the state is finished, as both are still needed for the
    // signature afterwards.
    const CryptoHash *hash = CryptoHashState_GetHash(signState);
    size_t hashSize = CryptoHash_GetOutputSize(hash);
    if (signature != NULL) {
        *signature = NULL;
        *signatureSize = 0;
    }
    if (!IsPublicKeyCipher(privateKey) || !privateKey->hasPrivateKey ||
        privateKey->cipher->Sign == NULL) {
        // The key is examined only now and not in SignStart, so an unusable key is reported after
        // the data has been hashed, and the digest is thrown away.
        FinishDigest(signState, NULL);
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    if (signature == NULL) {
        return FinishDigest(signState, NULL);
    }
    uint8 *digest = NULL;
    CryptoError err = FinishDigest(signState, &digest);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err =
            privateKey->cipher->Sign(privateKey, hash, digest, hashSize, signature, signatureSize);
    }
    Crypto_Free(digest, hashSize);
    return err;
}

CryptoError CryptoKey_Sign(CryptoKey *privateKey, const uint8 *data, size_t dataSize,
                           const CryptoHash *hash, uint8 **signature, size_t *signatureSize)
{
    CryptoSignState *state;
    CryptoError err = CryptoKey_SignStart(hash, &state);
    if (err != CRYPTO_ERROR_SUCCESS) {
        // SignFinish normally clears the outputs, but it is not reached when no state could be
        // created.
        if (signature != NULL) {
            *signature = NULL;
            *signatureSize = 0;
        }
        return err;
    }
    CryptoKey_SignProcess(state, data, dataSize);
    return CryptoKey_SignFinish(state, privateKey, signature, signatureSize);
}

CryptoError CryptoKey_VerifyStart(const CryptoHash *hash, CryptoVerifyState **verifyState)
{
    return StartDigest(hash, verifyState);
}

void CryptoKey_VerifyProcess(CryptoVerifyState *verifyState, const uint8 *input, size_t inputSize)
{
    CryptoHashState_Process(verifyState, input, inputSize);
}

// Finishes the state whatever the outcome, as SignFinish does. The signature is checked against
// the digest of everything processed so far, under the hash chosen in VerifyStart.
CryptoError CryptoKey_VerifyFinish(CryptoVerifyState *verifyState, CryptoKey *publicKey,
                                   const uint8 *signature, size_t signatureSize)
{
    const CryptoHash *hash = CryptoHashState_GetHash(verifyState);
    size_t hashSize = CryptoHash_GetOutputSize(hash);
    if (!IsPublicKeyCipher(publicKey) || publicKey->cipher->Verify == NULL) {
        FinishDigest(verifyState, NULL);
        return CRYPTO_ERROR_INVALID_OPERATION;
    }
    uint8 *digest = NULL;
    CryptoError err = FinishDigest(verifyState, &digest);
    if (err == CRYPTO_ERROR_SUCCESS) {
        // An empty signature counts as a failed verification, and the cipher's operation is not
        // asked about it.
        err = signatureSize == 0 ? CRYPTO_ERROR_OPERATION_FAILED
                                 : publicKey->cipher->Verify(publicKey, hash, digest, hashSize,
                                                             signature, signatureSize);
    }
    Crypto_Free(digest, hashSize);
    return err;
}

// Verifies data held in one buffer. If VerifyStart fails there is no state to finish, so returning
// at once leaks nothing.
CryptoError CryptoKey_Verify(CryptoKey *publicKey, const uint8 *data, size_t dataSize,
                             const CryptoHash *hash, const uint8 *signature, size_t signatureSize)
{
    CryptoVerifyState *state;
    CryptoError err = CryptoKey_VerifyStart(hash, &state);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    CryptoKey_VerifyProcess(state, data, dataSize);
    return CryptoKey_VerifyFinish(state, publicKey, signature, signatureSize);
}
