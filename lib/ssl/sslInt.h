// Shared state of the SSL layer's source files.
#pragma once

#include "ssl.h"
#include "syncRecMutex.h"

typedef enum IOState {
    IOSTATE_READY = 0,
    IOSTATE_READ_INPROGRESS = 1,
    IOSTATE_WRITE_INPROGRESS = 2,
} IOState;

struct SSLSockStruct {
    SSL *sslCnx;
    int fd;
    Bool encrypted;
    Bool closeFdOnShutdown;
    Bool connectionFailed;
    Bool loggedKernelReadBug;
    IOState ioState;
    int sslIOError;
    SyncRecMutex spinlock;
};

// What a connection carries during a verified handshake: the caller's record and the
// thumbprint it expected before verification overwrote the record.
struct SSLVerifyContext {
    SSLVerifyParam *param;
    char expected[SSL_V_THUMBPRINT_STRING_SIZE];
};

extern Bool SSLModuleInitialized;
extern int SSLVerifyParamIx;
extern int SSLHandshakeTimeLimitSec;
// The server certificate was loaded (or its failure tolerated) by an accept.
extern Bool acceptInitialized;

void SSLPrintErrors(void);
void SSLSetSystemError(int err);
int SSLSetErrorState(SSL *ssl, int result);
int SSLVerifyCb(int preverifyOk, X509_STORE_CTX *storeCtx);
DH *SSLTmpDHCallback(SSL *ssl, int isExport, int keyLength);
void SSLFreeDHParams(void);

// The first common name of a certificate's subject, or an empty text.
void SSLGetCommonName(X509 *cert, char *buf, size_t bufSize);
Bool SSLIsSelfSigned(X509 *cert);
// The default server files (owned by the module).
const char *SSLGetCertFile(void);
const char *SSLGetKeyFile(void);
const char *SSLGetDHParamFile(int index);
Bool SSLRequireCertificates(void);

// Legacy OpenSSL thread hooks (OpenSSL 3 locks for itself and no longer calls them).
void SSLLockingCb(int mode, int n, const char *file, int line);
unsigned long SSLThreadIdCb(void);
int SSLAddLockCb(int *num, int amount, int type, const char *file, int line);
