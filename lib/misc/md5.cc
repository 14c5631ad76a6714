#include "md5.h"

#include "digestEvp.h"

void MD5_Init(MD5Context *context)
{
    context->evp = DigestEvp_Begin(EVP_md5());
}

void MD5_Update(MD5Context *context, const unsigned char *data, size_t len)
{
    DigestEvp_Update(context->evp, data, len);
}

void MD5_Final(unsigned char digest[MD5_HASH_LEN], MD5Context *context)
{
    DigestEvp_End(context->evp, digest);
    context->evp = NULL;
}
