// Random bytes of the crypto library: a FIPS 186-2 generator over the SHA-1 compression
// function, reseeded from the host's random device at first use, every 1,000,000 blocks and
// in a child after fork.
#pragma once

#include "cryptoError.h"
#include "vm_basic_types.h"

struct CryptoPRNG {
    CryptoError (*ReadBytes)(CryptoPRNG *prng, void *buffer, size_t size);
    void (*DestroyPRNG)(CryptoPRNG *prng);
    CryptoError (*Seed)(CryptoPRNG *prng, const void *seed, size_t seedSize);
    size_t (*GetSeedSize)(CryptoPRNG *prng);
};

extern CryptoPRNG CryptoDefaultPRNG;

// On failure the buffer is all zeros.
CryptoError CryptoRandom_GetBytes(void *buffer, size_t size);
// At least CryptoRandom_GetSeedSize bytes; a NULL seed forces a reseed from the host.
CryptoError CryptoRandom_Seed(const void *seed, size_t seedSize);
size_t CryptoRandom_GetSeedSize(void);
// OpenSSL keeps its own generator: its DRBG is fork-safe and reseeds itself, so nothing is
// replaced here.
void CryptoRandom_SSLSetOurRand(void);

Bool RandomBytesHost(void *buffer, size_t size);
