/*
 * Runs one OpenSSL digest from start to finish: DigestEvp_Begin allocates the context,
 * DigestEvp_Update feeds it in as many pieces as needed, and DigestEvp_End frees it, ending its
 * use.
 */
#include "digestEvp.h"

#include "vm_assert.h"

EVP_MD_CTX *DigestEvp_Begin(const EVP_MD *md)
{
    EVP_MD_CTX *evp = EVP_MD_CTX_new();
    ASSERT_MEM_ALLOC(evp);
    // Fails only when the library's configuration disables the algorithm.
    VERIFY(EVP_DigestInit_ex(evp, md, NULL) == 1);
    return evp;
}

void DigestEvp_Update(EVP_MD_CTX *evp, const void *data, size_t len)
{
    VERIFY(evp != NULL);
    VERIFY(EVP_DigestUpdate(evp, data, len) == 1);
}

void DigestEvp_End(EVP_MD_CTX *evp, unsigned char *digest)
{
    VERIFY(evp != NULL);
    VERIFY(EVP_DigestFinal_ex(evp, digest, NULL) == 1);
    EVP_MD_CTX_free(evp);
}
