// Hash and keyed-hash descriptors, their states and one-shot functions. HMAC is OpenSSL's.
#include "cryptoHash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"

// Fields in order: name, block size, output size, then the three operations. HMAC start-up checks
// these sizes, and the finish functions check the caller's buffer against the output size.
static const CryptoHash kSHA1 = {
    "SHA-1", 64, 20, CryptoSHA1_Start, CryptoSHA1_Process, CryptoSHA1_Finish,
};
static const CryptoHash kSHA256 = {
    "SHA-256", 64, 32, CryptoSHA256_Start, CryptoSHA256_Process, CryptoSHA256_Finish,
};
static const CryptoHash *const allHashes[] = {&kSHA1, &kSHA256};

// The first two entries run the same HMAC and differ only in output size: "HMAC-SHA-1-128" keeps
// the first 16 of the 20 bytes.
static const CryptoKeyedHash allKeyedHashes[] = {
    {"HMAC-SHA-1", 20, CryptoHMAC_SHA1_Start, CryptoHMAC_Process, CryptoHMAC_Finish},
    {"HMAC-SHA-1-128", 16, CryptoHMAC_SHA1_Start, CryptoHMAC_Process, CryptoHMAC_SHA1_128_Finish},
    {"HMAC-SHA-256", 32, CryptoHMAC_SHA256_Start, CryptoHMAC_Process, CryptoHMAC_Finish},
};

// Names must match exactly, including case. The result points to a static descriptor, so it stays
// valid and is not freed.
CryptoError CryptoHash_FromString(const char *name, const CryptoHash **hash)
{
    for (const CryptoHash *h : allHashes) {
        if (strcmp(h->name, name) == 0) {
            *hash = h;
            return CRYPTO_ERROR_SUCCESS;
        }
    }
    *hash = NULL;
    return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const char *CryptoHash_ToString(const CryptoHash *hash)
{
    return hash->name;
}

size_t CryptoHash_GetBlockSize(const CryptoHash *hash)
{
    return hash->blockSize;
}

size_t CryptoHash_GetOutputSize(const CryptoHash *hash)
{
    return hash->outputSize;
}

// Compares addresses, not names, so only the descriptor handed out by CryptoHash_FromString
// matches. On FALSE *nid is left untouched.
Bool CryptoHash_ToNID(const CryptoHash *hash, int *nid)
{
    if (hash == &kSHA1) {
        *nid = NID_sha1;
        return TRUE;
    }
    return FALSE;
}

// Returns NULL both when memory runs out and when Start fails, so the caller cannot tell the two
// apart.
CryptoHashState *CryptoHashState_Create(const CryptoHash *hash)
{
    CryptoHashState *state = (CryptoHashState *)malloc(sizeof *state);
    if (state == NULL) {
        return NULL;
    }
    state->hash = hash;
    state->hashPrivate = NULL;
    if (hash->Start(state) != CRYPTO_ERROR_SUCCESS) {
        // A plain free is enough here, since no input has been processed yet.
        free(state);
        return NULL;
    }
    return state;
}

void CryptoHashState_Process(CryptoHashState *state, const uint8 *input, size_t inputSize)
{
    state->hash->Process(state, input, inputSize);
}

// Ends the state on every path, so the pointer must not be used afterwards, even when an error is
// returned.
CryptoError CryptoHashState_Finish(CryptoHashState *state, uint8 *output, size_t outputSize)
{
    const CryptoHash *hash = state->hash;
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    if (outputSize == hash->outputSize) {
        hash->Finish(state, output);
    } else {
        // A NULL output with another size is a deliberate discard and is not logged. A real buffer
        // of the wrong size, such as 20 bytes for SHA-256, is.
        if (output != NULL) {
            Log("hash outputs %u bytes but buffer is %u bytes\n", (unsigned)hash->outputSize,
                (unsigned)outputSize);
        }
        // Finish still has to run on a size mismatch, because it is what releases the digest
        // context.
        hash->Finish(state, NULL);
        err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    OPENSSL_cleanse(state, sizeof *state);
    free(state);
    return err;
}

const CryptoHash *CryptoHashState_GetHash(CryptoHashState *state)
{
    return state->hash;
}

CryptoError CryptoHash_Compute(const CryptoHash *hash, const uint8 *input, size_t inputSize,
                               uint8 *output, size_t outputSize)
{
    CryptoHashState *state = CryptoHashState_Create(hash);
    if (state == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    CryptoHashState_Process(state, input, inputSize);
    return CryptoHashState_Finish(state, output, outputSize);
}

CryptoError CryptoKeyedHash_FromString(const char *name, const CryptoKeyedHash **keyedHash)
{
    for (const CryptoKeyedHash &k : allKeyedHashes) {
        if (strcmp(k.name, name) == 0) {
            *keyedHash = &k;
            return CRYPTO_ERROR_SUCCESS;
        }
    }
    *keyedHash = NULL;
    return CRYPTO_ERROR_UNKNOWN_ALGORITHM;
}

const char *CryptoKeyedHash_ToString(const CryptoKeyedHash *keyedHash)
{
    return keyedHash->name;
}

size_t CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash *keyedHash)
{
    return keyedHash->outputSize;
}

// Keys the MAC at once through Start, so the state is ready for input when returned. NULL covers
// both a failed allocation and a failed Start.
CryptoKeyedHashState *CryptoKeyedHashState_Create(const CryptoKeyedHash *keyedHash,
                                                  const uint8 *key, size_t keySize)
{
    CryptoKeyedHashState *state = (CryptoKeyedHashState *)malloc(sizeof *state);
    if (state == NULL) {
        return NULL;
    }
    state->keyedHash = keyedHash;
    state->hashPrivate = NULL;
    if (keyedHash->Start(state, key, keySize) != CRYPTO_ERROR_SUCCESS) {
        free(state);
        return NULL;
    }
    return state;
}

void CryptoKeyedHashState_Process(CryptoKeyedHashState *state, const uint8 *input, size_t inputSize)
{
    state->keyedHash->Process(state, input, inputSize);
}

// Same contract as CryptoHashState_Finish, except that a keyed Finish can itself fail and its
// error is passed on. After an error the output must not be used.
CryptoError CryptoKeyedHashState_Finish(CryptoKeyedHashState *state, uint8 *output,
                                        size_t outputSize)
{
    const CryptoKeyedHash *keyedHash = state->keyedHash;
    CryptoError err;
    if (outputSize == keyedHash->outputSize) {
        err = keyedHash->Finish(state, output);
    } else {
        if (output != NULL) {
            Log("keyedHash outputs %u bytes but buffer is %u bytes\n",
                (unsigned)keyedHash->outputSize, (unsigned)outputSize);
        }
        keyedHash->Finish(state, NULL);
        err = CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    OPENSSL_cleanse(state, sizeof *state);
    free(state);
    return err;
}

const CryptoKeyedHash *CryptoKeyedHashState_GetKeyedHash(CryptoKeyedHashState *state)
{
    return state->keyedHash;
}

// One contiguous input is handled as a list with a single piece, so both forms share one path.
CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash *keyedHash, const uint8 *key,
                                    size_t keySize, const uint8 *data, size_t dataSize,
                                    uint8 *output, size_t outputSize)
{
    // The cast is needed because iov_base is not const; the data is only read.
    struct iovec piece = {(void *)data, dataSize};
    return CryptoKeyedHash_ComputeIov(keyedHash, key, keySize, &piece, 1, output, outputSize);
}

CryptoError CryptoKeyedHash_ComputeIov(const CryptoKeyedHash *keyedHash, const uint8 *key,
                                       size_t keySize, const struct iovec *data, size_t numData,
                                       uint8 *output, size_t outputSize)
{
    CryptoKeyedHashState *state = CryptoKeyedHashState_Create(keyedHash, key, keySize);
    if (state == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    for (size_t i = 0; i < numData; i++) {
        CryptoKeyedHashState_Process(state, (const uint8 *)data[i].iov_base, data[i].iov_len);
    }
    return CryptoKeyedHashState_Finish(state, output, outputSize);
}

// HMAC (RFC 2104) over the named digest; the state holds OpenSSL's MAC context.

static EVP_MAC *HMACMethod(void)
{
    // Fetched on the first call and kept for the life of the process. C++ runs this initialisation
    // once even if several threads arrive together.
    static EVP_MAC *const mac = EVP_MAC_fetch(NULL, OSSL_MAC_NAME_HMAC, NULL);
    return mac;
}

// An HMAC context with only its digest set, made once per digest: each computation
// duplicates it instead of looking the digest up by name again.
static EVP_MAC_CTX *HMACTemplate(const char *digest)
{
    EVP_MAC *method = HMACMethod();
    EVP_MAC_CTX *ctx = method != NULL ? EVP_MAC_CTX_new(method) : NULL;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char *)digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (ctx != NULL && !EVP_MAC_CTX_set_params(ctx, params)) {
        EVP_MAC_CTX_free(ctx);
        ctx = NULL;
    }
    return ctx;
}

// Copies the template, keys the copy and stores it in hashPrivate, from where FinishTruncated
// later frees it. On failure hashPrivate stays NULL, so the caller has only its own state to free.
static CryptoError CryptoHMAC_Start(CryptoKeyedHashState *state, const uint8 *key, size_t keySize,
                                    const CryptoHash *hash, const EVP_MAC_CTX *tmpl)
{
    // HMAC replaces a key longer than a block with its digest, which must then fit in one block.
    // Both hashes here do: 20 and 32 bytes against 64.
    if (hash->outputSize > hash->blockSize) {
        Log("output size (%u bytes) greater than block size (%u bytes)\n",
            (unsigned)hash->outputSize, (unsigned)hash->blockSize);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    // The shared template is never keyed or fed itself, so one caller's key cannot reach another's
    // context.
    EVP_MAC_CTX *ctx = tmpl != NULL ? EVP_MAC_CTX_dup(tmpl) : NULL;
    if (ctx == NULL) {
        return CRYPTO_ERROR_NOMEM;
    }
    // An empty key still needs a pointer: OpenSSL reads a NULL key as "no key given".
    static const uint8 kEmptyKey[1] = {0};
    if (!EVP_MAC_init(ctx, keySize > 0 ? key : kEmptyKey, keySize, NULL)) {
        EVP_MAC_CTX_free(ctx);
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    state->hashPrivate = ctx;
    return CRYPTO_ERROR_SUCCESS;
}

CryptoError CryptoHMAC_SHA1_Start(CryptoKeyedHashState *state, const uint8 *key, size_t keySize)
{
    // This is OpenSSL's digest name, not the "SHA-1" used by the lookup functions here. The
    // template is built on the first call and then reused.
    static EVP_MAC_CTX *const tmpl = HMACTemplate("SHA1");
    return CryptoHMAC_Start(state, key, keySize, &kSHA1, tmpl);
}

CryptoError CryptoHMAC_SHA256_Start(CryptoKeyedHashState *state, const uint8 *key, size_t keySize)
{
    static EVP_MAC_CTX *const tmpl = HMACTemplate("SHA256");
    return CryptoHMAC_Start(state, key, keySize, &kSHA256, tmpl);
}

void CryptoHMAC_Process(CryptoKeyedHashState *state, const uint8 *input, size_t inputSize)
{
    // Empty pieces add nothing to the MAC, and skipping them means an entry with a NULL base and
    // zero length never reaches OpenSSL.
    if (inputSize > 0) {
        EVP_MAC_update((EVP_MAC_CTX *)state->hashPrivate, input, inputSize);
    }
}

// Finishes the MAC into output (whose size is the keyed hash's) from the first bytes of
// the full digest, or only discards it; frees the context either way.
// The first outputSize bytes of the context's full digest into output.
static CryptoError FinalTruncated(EVP_MAC_CTX *ctx, uint8 *output, size_t outputSize)
{
    // Large enough for any digest, so the full MAC can be produced before it is cut: for
    // "HMAC-SHA-1-128", 20 bytes land here and 16 are copied out.
    uint8 full[EVP_MAX_MD_SIZE];
    size_t fullSize = 0;
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    if (EVP_MAC_final(ctx, full, &fullSize, sizeof full) && fullSize >= outputSize) {
        memcpy(output, full, outputSize);
    } else {
        err = CRYPTO_ERROR_OPERATION_FAILED;
    }
    // The full MAC includes bytes the caller was not given, so the stack copy is wiped.
    OPENSSL_cleanse(full, sizeof full);
    return err;
}

static CryptoError FinishTruncated(CryptoKeyedHashState *state, uint8 *output)
{
    EVP_MAC_CTX *ctx = (EVP_MAC_CTX *)state->hashPrivate;
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    // Without an output the MAC is never computed; the context is just released below.
    if (output != NULL) {
        err = FinalTruncated(ctx, output, state->keyedHash->outputSize);
    }
    EVP_MAC_CTX_free(ctx);
    state->hashPrivate = NULL;
    return err;
}

CryptoError CryptoHMAC_Finish(CryptoKeyedHashState *state, uint8 *output)
{
    return FinishTruncated(state, output);
}

// Needs no truncation code of its own: the 16 comes from the descriptor's outputSize, which
// FinishTruncated reads.
CryptoError CryptoHMAC_SHA1_128_Finish(CryptoKeyedHashState *state, uint8 *output)
{
    return FinishTruncated(state, output);
}

// Every keyed hash is an HMAC, whose context restarts from its keyed state when it is
// initialised again without a key.
struct CryptoKeyedMac {
    // Embedded by value so the descriptor's Start, Process and Finish can be used on it. It must
    // not go to CryptoKeyedHashState_Finish, which would free it.
    CryptoKeyedHashState state;
};

// Runs the costly keying once. The result is reused by CryptoKeyedMac_ComputeIov and ends with
// CryptoKeyedMac_Free.
CryptoKeyedMac *CryptoKeyedMac_Create(const CryptoKeyedHash *keyedHash, const uint8 *key,
                                      size_t keySize)
{
    CryptoKeyedMac *mac = (CryptoKeyedMac *)calloc(1, sizeof *mac);
    if (mac == NULL) {
        return NULL;
    }
    mac->state.keyedHash = keyedHash;
    if (keyedHash->Start(&mac->state, key, keySize) != CRYPTO_ERROR_SUCCESS) {
        free(mac);
        return NULL;
    }
    return mac;
}

// Each call changes the one context, so calls on the same mac must not overlap. Unlike the
// one-shot form, output must not be NULL.
CryptoError CryptoKeyedMac_ComputeIov(CryptoKeyedMac *mac, const struct iovec *data, size_t numData,
                                      uint8 *output, size_t outputSize)
{
    const CryptoKeyedHash *keyedHash = mac->state.keyedHash;
    // Checked before the context is touched, so a wrong size costs nothing and the mac stays
    // usable.
    if (outputSize != keyedHash->outputSize) {
        return CRYPTO_ERROR_BAD_BUFFER_SIZE;
    }
    EVP_MAC_CTX *ctx = (EVP_MAC_CTX *)mac->state.hashPrivate;
    // A NULL key means "keep the present key": it drops the input and result of the previous
    // computation, and so has to come before the first piece.
    if (!EVP_MAC_init(ctx, NULL, 0, NULL)) {
        return CRYPTO_ERROR_OPERATION_FAILED;
    }
    for (size_t i = 0; i < numData; i++) {
        keyedHash->Process(&mac->state, (const uint8 *)data[i].iov_base, data[i].iov_len);
    }
    // Calls FinalTruncated directly rather than the descriptor's Finish, which would free the
    // context needed for the next computation.
    return FinalTruncated(ctx, output, outputSize);
}

void CryptoKeyedMac_Free(CryptoKeyedMac *mac)
{
    if (mac == NULL) {
        return;
    }
    // With a NULL output Finish computes nothing and only frees the keyed context, which must
    // happen before the struct holding its pointer is wiped.
    mac->state.keyedHash->Finish(&mac->state, NULL);
    OPENSSL_cleanse(mac, sizeof *mac);
    free(mac);
}
