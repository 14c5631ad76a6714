#include "sha1.h"

#include "digestEvp.h"

void SHA1Init(SHA1_CTX *context)
{
    context->evp = DigestEvp_Begin(EVP_sha1());
}

void SHA1Update(SHA1_CTX *context, const unsigned char *data, size_t len)
{
    DigestEvp_Update(context->evp, data, len);
}

void SHA1Final(unsigned char digest[SHA1_HASH_LEN], SHA1_CTX *context)
{
    DigestEvp_End(context->evp, digest);
    context->evp = NULL;
}
