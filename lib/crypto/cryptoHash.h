// Message digests ("SHA-1", "SHA-256") and keyed digests ("HMAC-SHA-1", "HMAC-SHA-1-128",
// "HMAC-SHA-256"), looked up by name. Every state is ended by exactly one Finish, which
// frees it.
#pragma once

#include <sys/uio.h>

#include "cryptoError.h"
#include "vm_basic_types.h"

struct CryptoHashState;
struct CryptoKeyedHashState;

struct CryptoHash {
    const char *name;
    size_t blockSize;
    size_t outputSize;
    CryptoError (*Start)(CryptoHashState *state);
    void (*Process)(CryptoHashState *state, const uint8 *input, size_t inputSize);
    // Writes the digest when output is not NULL; always releases the context.
    void (*Finish)(CryptoHashState *state, uint8 *output);
};

struct CryptoKeyedHash {
    const char *name;
    size_t outputSize;
    CryptoError (*Start)(CryptoKeyedHashState *state, const uint8 *key, size_t keySize);
    void (*Process)(CryptoKeyedHashState *state, const uint8 *input, size_t inputSize);
    CryptoError (*Finish)(CryptoKeyedHashState *state, uint8 *output);
};

struct CryptoHashState {
    const CryptoHash *hash;
    void *hashPrivate;  // the digest context
};

struct CryptoKeyedHashState {
    const CryptoKeyedHash *keyedHash;
    void *hashPrivate;  // HMAC: its context
};

// Hashes.
CryptoError CryptoHash_FromString(const char *name, const CryptoHash **hash);
const char *CryptoHash_ToString(const CryptoHash *hash);
size_t CryptoHash_GetBlockSize(const CryptoHash *hash);
size_t CryptoHash_GetOutputSize(const CryptoHash *hash);
CryptoError CryptoHash_Compute(const CryptoHash *hash, const uint8 *input, size_t inputSize,
                               uint8 *output, size_t outputSize);
// The OpenSSL object id of the hash: only SHA-1 has one here.
Bool CryptoHash_ToNID(const CryptoHash *hash, int *nid);

// NULL when the state cannot be made.
CryptoHashState *CryptoHashState_Create(const CryptoHash *hash);
void CryptoHashState_Process(CryptoHashState *state, const uint8 *input, size_t inputSize);
// outputSize must be the hash's output size; a NULL output discards the digest.
CryptoError CryptoHashState_Finish(CryptoHashState *state, uint8 *output, size_t outputSize);
const CryptoHash *CryptoHashState_GetHash(CryptoHashState *state);

// Keyed hashes.
CryptoError CryptoKeyedHash_FromString(const char *name, const CryptoKeyedHash **keyedHash);
const char *CryptoKeyedHash_ToString(const CryptoKeyedHash *keyedHash);
size_t CryptoKeyedHash_GetOutputSize(const CryptoKeyedHash *keyedHash);
CryptoError CryptoKeyedHash_Compute(const CryptoKeyedHash *keyedHash, const uint8 *key,
                                    size_t keySize, const uint8 *data, size_t dataSize,
                                    uint8 *output, size_t outputSize);
// The pieces are processed in order as one contiguous input.
CryptoError CryptoKeyedHash_ComputeIov(const CryptoKeyedHash *keyedHash, const uint8 *key,
                                       size_t keySize, const struct iovec *data, size_t numData,
                                       uint8 *output, size_t outputSize);

CryptoKeyedHashState *CryptoKeyedHashState_Create(const CryptoKeyedHash *keyedHash,
                                                  const uint8 *key, size_t keySize);
void CryptoKeyedHashState_Process(CryptoKeyedHashState *state, const uint8 *input,
                                  size_t inputSize);
CryptoError CryptoKeyedHashState_Finish(CryptoKeyedHashState *state, uint8 *output,
                                        size_t outputSize);
const CryptoKeyedHash *CryptoKeyedHashState_GetKeyedHash(CryptoKeyedHashState *state);

// One key for many MACs: the context is keyed once, and each computation starts from the
// keyed state instead of deriving it from the key again. NULL when it cannot be made.
struct CryptoKeyedMac;
CryptoKeyedMac *CryptoKeyedMac_Create(const CryptoKeyedHash *keyedHash, const uint8 *key,
                                      size_t keySize);
// As CryptoKeyedHash_ComputeIov under the context's key.
CryptoError CryptoKeyedMac_ComputeIov(CryptoKeyedMac *mac, const struct iovec *data, size_t numData,
                                      uint8 *output, size_t outputSize);
void CryptoKeyedMac_Free(CryptoKeyedMac *mac);

// The descriptors' operations.
CryptoError CryptoSHA1_Start(CryptoHashState *state);
void CryptoSHA1_Process(CryptoHashState *state, const uint8 *input, size_t inputSize);
void CryptoSHA1_Finish(CryptoHashState *state, uint8 *output);
CryptoError CryptoSHA256_Start(CryptoHashState *state);
void CryptoSHA256_Process(CryptoHashState *state, const uint8 *input, size_t inputSize);
void CryptoSHA256_Finish(CryptoHashState *state, uint8 *output);
CryptoError CryptoHMAC_SHA1_Start(CryptoKeyedHashState *state, const uint8 *key, size_t keySize);
CryptoError CryptoHMAC_SHA256_Start(CryptoKeyedHashState *state, const uint8 *key, size_t keySize);
void CryptoHMAC_Process(CryptoKeyedHashState *state, const uint8 *input, size_t inputSize);
CryptoError CryptoHMAC_Finish(CryptoKeyedHashState *state, uint8 *output);
CryptoError CryptoHMAC_SHA1_128_Finish(CryptoKeyedHashState *state, uint8 *output);
