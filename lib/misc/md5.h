// MD5 digests, computed by the system's cryptographic library.
#pragma once

#include "vm_basic_types.h"

#define MD5_HASH_LEN 16

struct evp_md_ctx_st;

// Holds the running digest from MD5_Init until MD5_Final, which releases it; every
// MD5_Init must be ended by MD5_Final.
struct MD5Context {
    struct evp_md_ctx_st *evp;
};

void MD5_Init(MD5Context *context);
void MD5_Update(MD5Context *context, const unsigned char *data, size_t len);
// Writes the digest and wipes the context.
void MD5_Final(unsigned char digest[MD5_HASH_LEN], MD5Context *context);
