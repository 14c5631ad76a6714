// The running digests of sha1.cc and md5.cc over OpenSSL's EVP interface.
#pragma once

#include <openssl/evp.h>

#include "vm_basic_types.h"

EVP_MD_CTX *DigestEvp_Begin(const EVP_MD *md);
void DigestEvp_Update(EVP_MD_CTX *evp, const void *data, size_t len);
// Writes the digest and frees the context.
void DigestEvp_End(EVP_MD_CTX *evp, unsigned char *digest);
