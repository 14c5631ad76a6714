// Temporary Diffie-Hellman parameters of the server side, read from the two PEM files.
// OpenSSL 3 keeps this callback interface as deprecated; the default security level refuses
// parameters that are too short.
#include <mutex>

#include <openssl/pem.h>

#include "log.h"
#include "sslInt.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static std::mutex ssl_DHLock;
static DH *ssl_DHParams[2];  // 512-bit and 1024-bit sets

static DH *SSLReadDHParams(const char *file)
{
    BIO *bio = file != NULL ? SSL_BIO_new_file(file, "r") : NULL;
    if (bio == NULL) {
        Warning("Error opening DH parameter file");
        return NULL;
    }
    DH *dh = PEM_read_bio_DHparams(bio, NULL, NULL, NULL);
    BIO_free(bio);
    if (dh == NULL) {
        Warning("Error reading DH parameter file");
    }
    return dh;
}

DH *SSLTmpDHCallback(SSL *ssl, int isExport, int keyLength)
{
    UNUSED_VARIABLE(ssl);
    UNUSED_VARIABLE(isExport);
    std::lock_guard<std::mutex> guard(ssl_DHLock);
    if (ssl_DHParams[0] == NULL || ssl_DHParams[1] == NULL) {
        for (int i = 0; i < 2; i++) {
            DH_free(ssl_DHParams[i]);
            ssl_DHParams[i] = SSLReadDHParams(SSLGetDHParamFile(i));
        }
    }
    return keyLength == 512 ? ssl_DHParams[0] : ssl_DHParams[1];
}

void SSLFreeDHParams(void)
{
    std::lock_guard<std::mutex> guard(ssl_DHLock);
    for (int i = 0; i < 2; i++) {
        DH_free(ssl_DHParams[i]);
        ssl_DHParams[i] = NULL;
    }
}

#pragma GCC diagnostic pop
