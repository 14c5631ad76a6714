// SHA-1 digests, computed by the system's cryptographic library.
#pragma once

#include "vm_basic_types.h"

#define SHA1_HASH_LEN 20

struct evp_md_ctx_st;

// Holds the running digest from SHA1Init until SHA1Final, which releases it; every
// SHA1Init must be ended by SHA1Final.
struct SHA1_CTX {
    struct evp_md_ctx_st *evp;
};

void SHA1Init(SHA1_CTX *context);
void SHA1Update(SHA1_CTX *context, const unsigned char *data, size_t len);
// Writes the digest and wipes the context.
void SHA1Final(unsigned char digest[SHA1_HASH_LEN], SHA1_CTX *context);
