// Certificates: thumbprints, peer verification, the default context's chain and
// caller-supplied chain verification.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "codeset.h"
#include "log.h"
#include "sslInt.h"
#include "utilMem.h"
#include "vm_assert.h"

typedef struct SSLIntermediateVerifyParam {
    SSLVerifyFunc cb;
    void *userData;
} SSLIntermediateVerifyParam;

// Context extra data holding the SSL_SetVerifyCb record, which lives as long as its context.
static int ssl_IntermediateParamIx = -1;

void SSLGetCommonName(X509 *cert, char *buf, size_t bufSize)
{
    buf[0] = '\0';
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, (int)bufSize) <
        0) {
        buf[0] = '\0';
    }
}

Bool SSLIsSelfSigned(X509 *cert)
{
    return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
}

static Bool SSLThumbprintsEqual(const char *a, const char *b)
{
    return strncasecmp(a, b, SSL_V_THUMBPRINT_STRING_SIZE) == 0;
}

Bool SSL_GetCertThumbprint(X509 *x509Cert, char *buf, size_t bufSize)
{
    if (bufSize > 0) {
        buf[0] = '\0';
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (!X509_digest(x509Cert, EVP_sha1(), md, &mdLen) || mdLen == 0) {
        return FALSE;
    }
    size_t len = 0;
    for (unsigned int i = 0; i < mdLen && len + 3 < bufSize; i++) {
        len += snprintf(buf + len, bufSize - len, i == 0 ? "%02X" : ":%02X", md[i]);
    }
    return TRUE;
}

void SSL_FreeDERCert(SSLDERCert *cert)
{
    if (cert != NULL) {
        free(cert->certBytes);
        free(cert->thumbprint);
        free(cert);
    }
}

SSLDERCert *SSL_GetDERCert(X509 *cert)
{
    int size = i2d_X509(cert, NULL);
    if (size <= 0) {
        SSLPrintErrors();
        return NULL;
    }
    SSLDERCert *der = (SSLDERCert *)Util_SafeCalloc(1, sizeof *der);
    der->certSize = size;
    der->certBytes = (unsigned char *)Util_SafeMalloc(size);
    unsigned char *out = der->certBytes;
    i2d_X509(cert, &out);
    der->thumbprint = (char *)Util_SafeMalloc(SSL_V_THUMBPRINT_STRING_SIZE);
    if (!SSL_GetCertThumbprint(cert, der->thumbprint, SSL_V_THUMBPRINT_STRING_SIZE)) {
        Warning("%s: SSL_GetCertThumbprint failed.\n", "SSL_GetDERCert");
        SSL_FreeDERCert(der);
        return NULL;
    }
    return der;
}

// Whether the certificate names the host: an address among its IP names, or the host among
// its DNS names, its common name counting only where it has no DNS name (OpenSSL's host check
// with its default flags).
static Bool SSLHostMatches(X509 *cert, const char *hostname)
{
    if (hostname == NULL || hostname[0] == '\0') {
        return FALSE;
    }
    Bool matches = X509_check_ip_asc(cert, hostname, 0) == 1 ||  // -2 for a name
                   X509_check_host(cert, hostname, 0, 0, NULL) == 1;
    ERR_clear_error();
    return matches;
}

// The findings of OpenSSL's chain verification, on the bits the certificate errors name; depth
// 0 is the certificate itself, more a certificate of its chain.
static uint64 SSLChainErrorBit(int error, int depth)
{
    switch (error) {
        case X509_V_OK:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:  // reported as self-signed
            return 0;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return SSL_CERT_ERROR_TIME_INVALID;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return SSL_CERT_ERROR_SIGNATURE_INVALID;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            return SSL_CERT_ERROR_PARTIAL_CHAIN;
        case X509_V_ERR_INVALID_PURPOSE:
            return depth == 0 ? SSL_CERT_ERROR_NOT_VALID_FOR_USAGE
                              : SSL_CERT_ERROR_CHAIN_NOT_VALID_FOR_USAGE;
        default:  // an unknown issuer, an untrusted root or any other reason not to trust it
            return SSL_CERT_ERROR_UNTRUSTED_ROOT;
    }
}

static int SSLCollectChainErrors(int preverifyOk, X509_STORE_CTX *storeCtx)
{
    if (!preverifyOk) {
        uint64 *errors = (uint64 *)X509_STORE_CTX_get_app_data(storeCtx);
        *errors |= SSLChainErrorBit(X509_STORE_CTX_get_error(storeCtx),
                                    X509_STORE_CTX_get_error_depth(storeCtx));
    }
    return 1;  // go on, so that every finding is collected
}

// Verifies the certificate against the system's trusted certificates (SSL_CERT_FILE and
// SSL_CERT_DIR name others), through the intermediates of peerChain (may be NULL), which are
// never trusted themselves, as a server's: its key usages must allow server authentication.
static uint64 SSLGetChainErrors(X509 *cert, STACK_OF(X509) *peerChain)
{
    uint64 errors = 0;
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *storeCtx = X509_STORE_CTX_new();
    ASSERT_MEM_ALLOC(store);
    ASSERT_MEM_ALLOC(storeCtx);
    X509_STORE_set_default_paths(store);
    ERR_clear_error();  // a missing default file or folder is no finding
    X509_STORE_set_verify_cb(store, SSLCollectChainErrors);
    if (X509_STORE_CTX_init(storeCtx, store, cert, peerChain) != 1) {
        errors = SSL_CERT_ERROR_UNTRUSTED_ROOT;
    } else if (X509_STORE_CTX_set_purpose(storeCtx, X509_PURPOSE_SSL_SERVER) != 1) {
        errors = SSL_CERT_ERROR_NOT_VALID_FOR_USAGE;
    } else {
        X509_STORE_CTX_set_app_data(storeCtx, &errors);
        if (X509_verify_cert(storeCtx) <= 0) {
            errors |= SSLChainErrorBit(X509_STORE_CTX_get_error(storeCtx),
                                       X509_STORE_CTX_get_error_depth(storeCtx));
        }
    }
    ERR_clear_error();
    X509_STORE_CTX_free(storeCtx);
    X509_STORE_free(store);
    return errors;
}

uint64 SSL_GetCertChainErrors(X509 *x509Cert, STACK_OF(X509) *peerChain, const char *hostname,
                              const char *expectedThumbprint)
{
    char thumbprint[SSL_V_THUMBPRINT_STRING_SIZE];
    if (!SSL_GetCertThumbprint(x509Cert, thumbprint, sizeof thumbprint)) {
        Warning("%s: SSL_GetCertThumbprint failed.\n", "SSL_GetCertErrors");
        return SSL_CERT_ERROR_NO_THUMBPRINT;
    }
    if (expectedThumbprint != NULL && SSLThumbprintsEqual(thumbprint, expectedThumbprint)) {
        return 0;
    }
    uint64 errors = 0;
    if (SSLIsSelfSigned(x509Cert)) {
        errors |= SSL_CERT_ERROR_SELF_SIGNED;
    }
    if (!SSLHostMatches(x509Cert, hostname)) {
        errors |= SSL_CERT_ERROR_NAME_MISMATCH;
    }
    return errors | SSLGetChainErrors(x509Cert, peerChain);
}

uint64 SSL_GetCertErrors(X509 *x509Cert, const char *hostname, const char *expectedThumbprint)
{
    return SSL_GetCertChainErrors(x509Cert, NULL, hostname, expectedThumbprint);
}

Bool SSL_VerifyX509(SSLVerifyParam *param, X509 *x509Cert)
{
    param->errorText[0] = '\0';
    param->selfSigned = SSLIsSelfSigned(x509Cert);
    param->hasError = FALSE;

    char thumbprint[SSL_V_THUMBPRINT_STRING_SIZE];
    if (!SSL_GetCertThumbprint(x509Cert, thumbprint, sizeof thumbprint)) {
        return FALSE;
    }
    if (SSLThumbprintsEqual(thumbprint, param->thumbprintString)) {
        return TRUE;
    }
    memcpy(param->thumbprintString, thumbprint, sizeof thumbprint);
    if (SSL_GetVerifySSLCertificates() == SSL_VERIFY_CERTIFICATES_ON) {
        char commonName[512];
        SSLGetCommonName(x509Cert, commonName, sizeof commonName);
        Warning("SSL_VerifyX509: Thumbprint mismatch for certificate with subject name: %s, %s\n",
                commonName, thumbprint);
        return FALSE;
    }
    return TRUE;
}

// The end-entity certificate of a verified connect must carry the expected thumbprint
// unless verification is switched off; otherwise the caller gets the presented thumbprint
// to decide on, and nothing has been sent to the peer.
static int SSLCheckEndEntity(SSLVerifyContext *verifyContext, X509 *cert)
{
    if (SSL_GetVerifySSLCertificates() == SSL_VERIFY_CERTIFICATES_OFF) {
        return 1;
    }
    char thumbprint[SSL_V_THUMBPRINT_STRING_SIZE];
    if (!SSL_GetCertThumbprint(cert, thumbprint, sizeof thumbprint)) {
        return 0;
    }
    if (SSLThumbprintsEqual(thumbprint, verifyContext->expected)) {
        return 1;
    }
    SSLVerifyParam *param = verifyContext->param;
    memcpy(param->thumbprintString, thumbprint, sizeof thumbprint);
    param->hasError = TRUE;
    snprintf(param->errorText, sizeof param->errorText,
             "The host's certificate has the thumbprint %s, which is not the expected one.",
             thumbprint);
    Warning("SSL: Thumbprint mismatch, the peer presented %s\n", thumbprint);
    return 0;
}

// Thumbprints decide, not chains: OpenSSL's own verdict is not consulted.
int SSLVerifyCb(int preverifyOk, X509_STORE_CTX *storeCtx)
{
    UNUSED_VARIABLE(preverifyOk);
    SSL *ssl = (SSL *)X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx());
    SSLVerifyContext *verifyContext =
        ssl != NULL ? (SSLVerifyContext *)SSL_get_ex_data(ssl, SSLVerifyParamIx) : NULL;
    X509 *cert = X509_STORE_CTX_get_current_cert(storeCtx);
    if (verifyContext == NULL || cert == NULL) {
        return 0;
    }
    if (!SSL_VerifyX509(verifyContext->param, cert)) {
        return 0;
    }
    if (X509_STORE_CTX_get_error_depth(storeCtx) == 0) {
        return SSLCheckEndEntity(verifyContext, cert);
    }
    return 1;
}

Bool SSL_CheckCert(SSLSock sSock, const char *host, Bool allowSelfSigned)
{
    if (sSock->sslCnx == NULL) {
        Warning("SSL: Could not get the peer certificate\n");
        return FALSE;
    }
    long result = SSL_get_verify_result(sSock->sslCnx);
    if (result != X509_V_OK) {
        if (allowSelfSigned && (result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                                result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)) {
            Warning("SSL: Self signed certificate in chain\n");
        } else {
            Warning("SSL: Peer certificate does not verify (%d)\n", (int)result);
            return FALSE;
        }
    }
    X509 *peer = SSL_get1_peer_certificate(sSock->sslCnx);
    if (peer == NULL) {
        Warning("SSL: Could not get the peer certificate\n");
        return FALSE;
    }
    char commonName[256];
    SSLGetCommonName(peer, commonName, sizeof commonName);
    X509_free(peer);
    if (host != NULL && strcasecmp(commonName, host) == 0) {
        return TRUE;
    }
    Warning("SSL: Peer common name does not match host (%s != %s)!\n", commonName,
            host != NULL ? host : "");
    return FALSE;
}

/*
 * The default context's certificate chain.
 */

static BIO *SSLCreateMemoryBIOFromBuffer(const char *buf, int len)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (bio == NULL) {
        Warning("Create BIO failed.\n");
        return NULL;
    }
    if (BIO_write(bio, buf, len) != len) {
        Warning("Unable to write to BIO.\n");
        BIO_free(bio);
        return NULL;
    }
    return bio;
}

// Installs entry i; FALSE after a failure, which is logged.
static Bool SSLUseChainEntry(SSL_CTX *ctx, const char *pem, int i)
{
    BIO *bio = SSLCreateMemoryBIOFromBuffer(pem, (int)strlen(pem) + 1);
    if (bio == NULL) {
        Warning("SSL: Failed to create BIO");
        return FALSE;
    }
    X509 *cert = PEM_read_bio_X509(bio, NULL, NULL, NULL);
    BIO_free(bio);
    if (cert == NULL) {
        if (i == 0) {
            Warning("SSL: Invalid certificate in chain (0):\n%s\n", pem);
        } else {
            Warning("SSL: Invalid certificate in chain (%d):\n%s", i, pem);
        }
        SSLPrintErrors();
        return FALSE;
    }
    if (i == 0) {
        Bool used = SSL_CTX_use_certificate(ctx, cert) == 1;
        X509_free(cert);
        if (!used) {
            Warning("SSL: Failed to use certificate (0):\n%s\n", pem);
            SSLPrintErrors();
        }
        return used;
    }
    // The context owns the certificate once it is added.
    if (SSL_CTX_add_extra_chain_cert(ctx, cert) != 1) {
        X509_free(cert);
        Warning("SSL: Failed to use certificate (%d): %s", i, pem);
        SSLPrintErrors();
        return FALSE;
    }
    return TRUE;
}

void SSL_SetCertChain(char **certChain, int numCerts)
{
    SSL_CTX *ctx = SSL_DefaultContext();
    for (int i = 0; i < numCerts; i++) {
        if (!SSLUseChainEntry(ctx, certChain[i], i)) {
            return;
        }
    }
}

/*
 * Caller-supplied chain verification.
 */

static int SSL_IntermediateVerifyCb(X509_STORE_CTX *storeCtx, void *arg)
{
    SSLIntermediateVerifyParam *param = (SSLIntermediateVerifyParam *)arg;
    return param->cb(X509_STORE_CTX_get0_cert(storeCtx), param->userData);
}

static void SSLFreeIntermediateParam(void *parent, void *ptr, CRYPTO_EX_DATA *ad, int idx,
                                     long argl, void *argp)
{
    UNUSED_VARIABLE(parent);
    UNUSED_VARIABLE(ad);
    UNUSED_VARIABLE(idx);
    UNUSED_VARIABLE(argl);
    UNUSED_VARIABLE(argp);
    free(ptr);
}

void SSL_SetVerifyCb(SSL_CTX *sslCtx, SSLVerifyFunc func, void *userData)
{
    if (ssl_IntermediateParamIx < 0) {
        ssl_IntermediateParamIx =
            SSL_CTX_get_ex_new_index(0, NULL, NULL, NULL, SSLFreeIntermediateParam);
    }
    SSLIntermediateVerifyParam *param =
        (SSLIntermediateVerifyParam *)Util_SafeMalloc(sizeof *param);
    param->cb = func;
    param->userData = userData;
    free(SSL_CTX_get_ex_data(sslCtx, ssl_IntermediateParamIx));
    SSL_CTX_set_ex_data(sslCtx, ssl_IntermediateParamIx, param);
    SSL_CTX_set_verify(sslCtx, SSL_VERIFY_PEER, NULL);
    SSL_CTX_set_cert_verify_callback(sslCtx, SSL_IntermediateVerifyCb, param);
}

/*
 * Files.
 */

// The platform's alternate form of a name that the current encoding cannot hold.
static char *SSLAltPathName(const char *filename)
{
    char *utf16 = NULL;
    size_t utf16Size = 0;
    if (!CodeSet_Utf8ToUtf16le(filename, strlen(filename), &utf16, &utf16Size)) {
        return NULL;
    }
    utf16_t *alt = CodeSet_GetAltPathName((const utf16_t *)utf16);
    free(utf16);
    if (alt == NULL) {
        return NULL;
    }
    size_t units = 0;
    while (alt[units] != 0) {
        units++;
    }
    char *path = NULL;
    CodeSet_Utf16leToCurrent((const char *)alt, units * sizeof *alt, &path, NULL);
    free(alt);
    return path;
}

BIO *SSL_BIO_new_file(const char *filename, const char *mode)
{
    char *path = NULL;
    if (!CodeSet_Utf8ToCurrent(filename, strlen(filename), &path, NULL)) {
        path = SSLAltPathName(filename);
    }
    if (path == NULL) {
        return NULL;
    }
    BIO *bio = BIO_new_file(path, mode);
    free(path);
    return bio;
}
