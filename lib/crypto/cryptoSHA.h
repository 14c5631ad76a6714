// The FIPS 180-2 digest functions on OpenSSL's contexts (state words, 64-bit bit count,
// 64-byte pending block), and the bare SHA-1 compression function.
#pragma once

#include <openssl/sha.h>

#include "vm_basic_types.h"

void SHA1_FIPS_Init(SHA_CTX *context);
void SHA1_FIPS_Update(SHA_CTX *context, const uint8 *data, size_t length);
// Writes the digest (big-endian) and zeroes the whole context.
void SHA1_FIPS_Final(uint8 digest[20], SHA_CTX *context);
// One compression of a 64-byte block into the five state words: no padding, no length.
void SHA1_FIPS_Transform(uint32 state[5], const uint8 block[64]);
// The same compression for a caller that does many under its own lock: the thread's
// scratch context is kept until SHA1_FIPS_TransformCleanse zeroes it.
void SHA1_FIPS_TransformOnce(uint32 state[5], const uint8 block[64]);
void SHA1_FIPS_TransformCleanse(void);

void SHA256_FIPS_Init(SHA256_CTX *context);
void SHA256_FIPS_Update(SHA256_CTX *context, const uint8 *data, size_t length);
void SHA256_FIPS_Final(uint8 digest[32], SHA256_CTX *context);
void SHA256Transform(uint32 state[8], const uint8 block[64]);
