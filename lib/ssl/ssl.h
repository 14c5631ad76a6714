// TLS over OpenSSL: one process-wide default context, the default server certificate, key
// and Diffie-Hellman files, and SSLSock, a socket that runs in clear until a connect or an
// accept starts TLS on it. Peers are verified by certificate thumbprint (SHA-1 over the DER
// form, as colon-separated upper-case hex).
#pragma once

#include <sys/types.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "vm_basic_types.h"

// Digest bytes as "XX:XX:...": 59 characters for SHA-1, plus room for the terminator.
#define SSL_V_THUMBPRINT_STRING_SIZE 61

typedef struct SSLSockStruct *SSLSock;

typedef struct SSLVerifyParam {
    char hostName[512];  // the host connected to; not examined here
    // In: the expected thumbprint (may be empty). Out: the thumbprint of the last
    // certificate that did not match.
    char thumbprintString[SSL_V_THUMBPRINT_STRING_SIZE];
    Bool hasError;    // the verified connect refused the peer's certificate
    Bool selfSigned;  // the verified certificate's subject equals its issuer
    char errorText[512];
} SSLVerifyParam;

// What SSL_VerifyX509 does on a thumbprint mismatch.
typedef enum SSLVerifyType {
    SSL_VERIFY_CERTIFICATES_OFF = -1,
    SSL_VERIFY_CERTIFICATES_DEFAULT = 0,
    SSL_VERIFY_CERTIFICATES_ON = 1,
} SSLVerifyType;

typedef enum SSLDefaultVerifyType {
    SSL_DEFAULT_VERIFY_CERTIFICATES_OFF = 0,
    SSL_DEFAULT_VERIFY_CERTIFICATES_ON = 1,
} SSLDefaultVerifyType;

typedef struct SSLDERCert {
    size_t certSize;
    unsigned char *certBytes;
    char *thumbprint;  // SSL_V_THUMBPRINT_STRING_SIZE bytes
} SSLDERCert;

// Decides on a whole peer chain from its end-entity certificate; non-zero accepts.
typedef int (*SSLVerifyFunc)(X509 *cert, void *userData);

// Kept for the signature of SSL_Init: OpenSSL is linked, nothing is loaded.
typedef char *SSLLibFn(const char *libDir, const char *fileName);

// Codes that SSLSetSystemError turns into errno.
#define SSL_SOCK_WANT_RETRY 0       // EAGAIN
#define SSL_SOCK_LOST_CONNECTION 1  // EPERM

// How long a connect (and an accept's completion) may keep waiting for the handshake.
#define SSL_DEFAULT_HANDSHAKE_TIME_LIMIT_SEC 120

void SSL_InitEx(SSLLibFn *getLibFn, const char *defaultLib, const char *name, Bool useSystem,
                Bool doVersionCheck, Bool disableLoading);
void SSL_Init(SSLLibFn *getLibFn, const char *defaultLib, const char *name);
void SSL_Exit(void);
SSL_CTX *SSL_DefaultContext(void);

void SSL_SetVerifySSLCertificates(SSLVerifyType verify);
SSLVerifyType SSL_GetVerifySSLCertificates(void);
void SSL_SetDefaultVerifySSLCertificates(SSLDefaultVerifyType verify);
SSLDefaultVerifyType SSL_GetDefaultVerifySSLCertificates(void);

void SSL_SetCiphers(const char *ciphers);
// NULL leaves a name as it is.
void SSL_SetCerts(const char *certFile, const char *keyFile);
void SSL_SetDHParamFiles(const char *dh512File, const char *dh1024File);
void SSL_SetRequireCerts(Bool required);
void SSL_SetLoadCertificatesFromFile(Bool value);
// PEM texts: the first is the default context's certificate, the others its chain.
void SSL_SetCertChain(char **certChain, int numCerts);
void SSL_SetVerifyCb(SSL_CTX *sslCtx, SSLVerifyFunc func, void *userData);

// Limit of the handshake wait loops, in seconds (tests shorten it).
void SSL_SetHandshakeTimeLimit(int seconds);

SSLSock SSL_New(int fd, Bool closeFdOnShutdown);
// With verifyParam, the peer must present the expected thumbprint. A mismatch fails the
// connect (unless verification is OFF) with hasError set, the peer's thumbprint in
// thumbprintString and a text in errorText, so that the caller can ask the user and retry
// with the presented thumbprint.
Bool SSL_ConnectAndVerifyWithContext(SSLSock sSock, SSLVerifyParam *verifyParam, SSL_CTX *ctx);
Bool SSL_ConnectAndVerify(SSLSock sSock, SSLVerifyParam *verifyParam);
// Unverified connect.
Bool SSL_Connect(SSLSock sSock);
Bool SSL_CheckCert(SSLSock sSock, const char *host, Bool allowSelfSigned);
// Starts the server handshake, which may still be pending on return.
Bool SSL_AcceptWithContext(SSLSock sSock, SSL_CTX *ctx);
Bool SSL_Accept(SSLSock sSock);
Bool SSL_CompleteAccept(SSLSock sSock);

ssize_t SSL_Read(SSLSock sSock, char *buf, size_t num);
// No descriptor passing: *fd is always -1.
ssize_t SSL_RecvDataAndFd(SSLSock sSock, char *buf, size_t num, int *fd);
ssize_t SSL_Write(SSLSock sSock, const char *buf, size_t num);
// For a socket shared between threads: 0 instead of waiting for the other thread or for
// OpenSSL to finish an interrupted operation of the other direction.
ssize_t SSL_SafeRead(SSLSock sSock, void *buf, size_t num);
ssize_t SSL_SafeWrite(SSLSock sSock, void *buf, size_t num);

int SSL_Pending(SSLSock sSock);
void SSL_SetCloseOnShutdownFlag(SSLSock sSock);
int SSL_Shutdown(SSLSock sSock);
int SSL_GetFd(SSLSock sSock);
long SSL_SetMode(SSLSock sSock, long mode);
int SSL_Want(SSLSock sSock);
Bool SSL_WantWrite(SSLSock sSock);
Bool SSL_WantRead(SSLSock sSock);

Bool SSL_GetCertThumbprint(X509 *x509Cert, char *buf, size_t bufSize);
SSLDERCert *SSL_GetDERCert(X509 *cert);
void SSL_FreeDERCert(SSLDERCert *cert);
// Bits of SSL_GetCertErrors.
#define SSL_CERT_ERROR_SELF_SIGNED (1ULL << 0)
#define SSL_CERT_ERROR_NAME_MISMATCH (1ULL << 1)
#define SSL_CERT_ERROR_CHAIN_NOT_VALID_FOR_USAGE (1ULL << 6)
#define SSL_CERT_ERROR_TIME_INVALID (1ULL << 22)
#define SSL_CERT_ERROR_SIGNATURE_INVALID (1ULL << 25)
#define SSL_CERT_ERROR_NOT_VALID_FOR_USAGE (1ULL << 26)
#define SSL_CERT_ERROR_UNTRUSTED_ROOT (1ULL << 27)
#define SSL_CERT_ERROR_PARTIAL_CHAIN (1ULL << 31)
#define SSL_CERT_ERROR_NO_THUMBPRINT (1ULL << 35)
// 0 when the thumbprint equals the expected one. Otherwise the self-signed and name-mismatch
// bits, and what verifying the certificate against the system's trusted certificates found
// (a self-signed certificate is reported by its own bit only). The host matches an IP or DNS
// name of the certificate, or its common name where it has no DNS name. The certificate is
// checked as a server's: key usages that do not allow server authentication are a finding.
uint64 SSL_GetCertErrors(X509 *x509Cert, const char *hostname, const char *expectedThumbprint);
// The same for a certificate a peer presented, verified through the intermediates the peer
// sent with it (peerChain, as SSL_get_peer_cert_chain gives it; NULL for none). They help to
// reach a trusted certificate; none of them is trusted for having been sent.
uint64 SSL_GetCertChainErrors(X509 *x509Cert, STACK_OF(X509) *peerChain, const char *hostname,
                              const char *expectedThumbprint);
Bool SSL_VerifyX509(SSLVerifyParam *param, X509 *x509Cert);
BIO *SSL_BIO_new_file(const char *filename, const char *mode);
