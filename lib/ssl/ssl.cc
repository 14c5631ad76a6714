// Module state: initialisation, the default context, settings and OpenSSL's error queue.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "locations.h"
#include "log.h"
#include "sslInt.h"
#include "syncMutex.h"
#include "utilMem.h"
#include "vm_assert.h"

#define SSL_HOST_DIR LOCATION_HOST_APP_SUPPORT "/ssl"

Bool SSLModuleInitialized = FALSE;
int SSLVerifyParamIx = -1;
int SSLHandshakeTimeLimitSec = SSL_DEFAULT_HANDSHAKE_TIME_LIMIT_SEC;

static SSL_CTX *ssl_DefaultContext = NULL;
static SyncMutex *ssl_Locks = NULL;
static int ssl_NumLocks = 0;
static SSLVerifyType SSLVerifySSLCertificates = SSL_VERIFY_CERTIFICATES_DEFAULT;
static SSLDefaultVerifyType SSLDefaultVerifySSLCertificates = SSL_DEFAULT_VERIFY_CERTIFICATES_OFF;
static char *SSLCertFile = NULL;
static char *SSLKeyFile = NULL;
static char *SSLDHParamsFiles[2] = {NULL, NULL};
static Bool requireCertificates = TRUE;
static Bool loadCertificatesFromFile = FALSE;

/*
 * Locking callbacks. OpenSSL 3 locks for itself and no longer calls them; they stay
 * installed through the (now empty) legacy hooks and harmless when called.
 */

void SSLLockingCb(int mode, int n, const char *file, int line)
{
    UNUSED_VARIABLE(file);
    UNUSED_VARIABLE(line);
    if (!SSLModuleInitialized || n < 0 || n >= ssl_NumLocks) {
        return;
    }
    int savedErrno = errno;
    if (mode & CRYPTO_LOCK) {
        SyncMutex_Lock(&ssl_Locks[n]);
    } else if (mode & CRYPTO_UNLOCK) {
        SyncMutex_Unlock(&ssl_Locks[n]);
    }
    errno = savedErrno;
}

unsigned long SSLThreadIdCb(void)
{
    return (unsigned long)pthread_self();
}

int SSLAddLockCb(int *num, int amount, int type, const char *file, int line)
{
    UNUSED_VARIABLE(type);
    UNUSED_VARIABLE(file);
    UNUSED_VARIABLE(line);
    return std::atomic_ref<int>(*num).fetch_add(amount) + amount;
}

static void SSLCreateLocks(void)
{
    ssl_NumLocks = CRYPTO_num_locks();
    ssl_Locks = (SyncMutex *)Util_SafeCalloc(ssl_NumLocks, sizeof *ssl_Locks);
    for (int i = 0; i < ssl_NumLocks; i++) {
        VERIFY(SyncMutex_Init(&ssl_Locks[i], NULL));
    }
    CRYPTO_set_locking_callback(SSLLockingCb);
    CRYPTO_set_id_callback(SSLThreadIdCb);
    CRYPTO_set_add_lock_callback(SSLAddLockCb);
}

static void SSLDestroyLocks(void)
{
    CRYPTO_set_locking_callback(NULL);
    for (int i = 0; i < ssl_NumLocks; i++) {
        SyncMutex_Destroy(&ssl_Locks[i]);
    }
    free(ssl_Locks);
    ssl_Locks = NULL;
    ssl_NumLocks = 0;
}

/*
 * Errors.
 */

void SSLPrintErrors(void)
{
    unsigned long err;
    while ((err = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(err, text, sizeof text);
        Warning("SSL Error: %s\n", text);
    }
}

void SSLSetSystemError(int err)
{
    switch (err) {
        case SSL_SOCK_WANT_RETRY:
            errno = EAGAIN;
            break;
        case SSL_SOCK_LOST_CONNECTION:
            errno = EPERM;
            break;
        default:
            NOT_REACHED();
    }
}

int SSLSetErrorState(SSL *ssl, int result)
{
    int sslError = SSL_get_error(ssl, result);
    switch (sslError) {
        case SSL_ERROR_SSL:
            Warning("SSL: Unknown SSL Error\n");
            break;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            SSLSetSystemError(SSL_SOCK_WANT_RETRY);
            break;
        default:
            break;
    }
    return sslError;
}

/*
 * Initialisation.
 */

static char *SSLDefaultPath(const char *fileName)
{
    char macPath[256];
    snprintf(macPath, sizeof macPath, "%s/%s", SSL_HOST_DIR, fileName);
    return Location_HostPath(macPath);
}

static void SSLCreateDefaultContext(void)
{
    ssl_DefaultContext = SSL_CTX_new(TLS_method());
    if (ssl_DefaultContext == NULL) {
        SSLPrintErrors();
        Panic("Error Starting Up Default SSL context\n");
    }
    SSL_CTX_set_options(ssl_DefaultContext, SSL_OP_ALL | SSL_OP_SINGLE_DH_USE | SSL_OP_NO_SSLv2);
    // Older protocol versions are refused; the default security level stays in force.
    SSL_CTX_set_min_proto_version(ssl_DefaultContext, TLS1_2_VERSION);
    SSL_CTX_set_mode(ssl_DefaultContext, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_session_cache_mode(ssl_DefaultContext, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_quiet_shutdown(ssl_DefaultContext, 1);
    SSL_CTX_set_cipher_list(ssl_DefaultContext, "AES256-SHA,AES128-SHA");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    SSL_CTX_set_tmp_dh_callback(ssl_DefaultContext, SSLTmpDHCallback);
#pragma GCC diagnostic pop
}

void SSL_InitEx(SSLLibFn *getLibFn, const char *defaultLib, const char *name, Bool useSystem,
                Bool doVersionCheck, Bool disableLoading)
{
    UNUSED_VARIABLE(getLibFn);
    UNUSED_VARIABLE(defaultLib);
    UNUSED_VARIABLE(name);
    UNUSED_VARIABLE(useSystem);
    UNUSED_VARIABLE(doVersionCheck);
    UNUSED_VARIABLE(disableLoading);
    if (SSLModuleInitialized) {
        return;
    }
    SSL_library_init();
    SSL_load_error_strings();
    RAND_status();

    SSLCreateLocks();
    SSLCreateDefaultContext();
    SSLVerifyParamIx = SSL_get_ex_new_index(0, NULL, NULL, NULL, NULL);

    SSLCertFile = SSLDefaultPath("rui.crt");
    SSLKeyFile = SSLDefaultPath("rui.key");
    SSLDHParamsFiles[0] = SSLDefaultPath("dh512.pem");
    SSLDHParamsFiles[1] = SSLDefaultPath("dh1024.pem");
    SSLModuleInitialized = TRUE;
}

void SSL_Init(SSLLibFn *getLibFn, const char *defaultLib, const char *name)
{
    SSL_InitEx(getLibFn, defaultLib, name, TRUE, TRUE, FALSE);
}

static void SSLFreeName(char **name)
{
    free(*name);
    *name = NULL;
}

void SSL_Exit(void)
{
    if (!SSLModuleInitialized) {
        return;
    }
    SSL_CTX_free(ssl_DefaultContext);
    ssl_DefaultContext = NULL;
    CRYPTO_set_add_lock_callback(NULL);
    CRYPTO_set_id_callback(NULL);
    SSLDestroyLocks();
    SSLFreeName(&SSLCertFile);
    SSLFreeName(&SSLKeyFile);
    SSLFreeName(&SSLDHParamsFiles[0]);
    SSLFreeName(&SSLDHParamsFiles[1]);
    SSLFreeDHParams();
    acceptInitialized = FALSE;
    SSLModuleInitialized = FALSE;
}

SSL_CTX *SSL_DefaultContext(void)
{
    return ssl_DefaultContext;
}

/*
 * Settings.
 */

void SSL_SetVerifySSLCertificates(SSLVerifyType verify)
{
    SSLVerifySSLCertificates = verify;
}

SSLVerifyType SSL_GetVerifySSLCertificates(void)
{
    return SSLVerifySSLCertificates;
}

void SSL_SetDefaultVerifySSLCertificates(SSLDefaultVerifyType verify)
{
    SSLDefaultVerifySSLCertificates = verify;
}

SSLDefaultVerifyType SSL_GetDefaultVerifySSLCertificates(void)
{
    return SSLDefaultVerifySSLCertificates;
}

void SSL_SetCiphers(const char *ciphers)
{
    ASSERT(SSLModuleInitialized);
    if (!SSL_CTX_set_cipher_list(ssl_DefaultContext, ciphers)) {
        SSLPrintErrors();
    }
}

static void SSLReplaceName(char **name, const char *value)
{
    if (value != NULL) {
        free(*name);
        *name = Util_SafeStrdup(value);
    }
}

void SSL_SetCerts(const char *certFile, const char *keyFile)
{
    SSLReplaceName(&SSLCertFile, certFile);
    SSLReplaceName(&SSLKeyFile, keyFile);
}

void SSL_SetDHParamFiles(const char *dh512File, const char *dh1024File)
{
    SSLReplaceName(&SSLDHParamsFiles[0], dh512File);
    SSLReplaceName(&SSLDHParamsFiles[1], dh1024File);
}

void SSL_SetRequireCerts(Bool required)
{
    requireCertificates = required;
}

void SSL_SetLoadCertificatesFromFile(Bool value)
{
    loadCertificatesFromFile = value;
}

void SSL_SetHandshakeTimeLimit(int seconds)
{
    SSLHandshakeTimeLimitSec = seconds;
}

const char *SSLGetCertFile(void)
{
    return SSLCertFile;
}

const char *SSLGetKeyFile(void)
{
    return SSLKeyFile;
}

const char *SSLGetDHParamFile(int index)
{
    return SSLDHParamsFiles[index];
}

Bool SSLRequireCertificates(void)
{
    return requireCertificates;
}
