// SSLSock: connect, accept and I/O of one socket, in clear or through OpenSSL.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "id.h"
#include "log.h"
#include "sslInt.h"
#include "utilMem.h"
#include "vm_assert.h"

// usleep takes microseconds, so this is a tenth of a second; connect and accept share it.
#define SSL_HANDSHAKE_POLL_US 100000

Bool acceptInitialized = FALSE;

// The zeroed record starts in clear text: encrypted is FALSE, ioState is IOSTATE_READY, sslIOError
// equals SSL_ERROR_NONE and sslCnx is NULL until a connect or accept sets it. SSL_Shutdown
// releases the record, so fd has to stay open until then.
SSLSock SSL_New(int fd, Bool closeFdOnShutdown)
{
    SSLSock sSock = (SSLSock)Util_SafeCalloc(1, sizeof *sSock);
    sSock->fd = fd;
    sSock->closeFdOnShutdown = closeFdOnShutdown;
    if (!SyncRecMutex_Init(&sSock->spinlock, NULL)) {
        NOT_IMPLEMENTED();
    }
    return sSock;
}

// Returns FALSE so that a caller can fail in one statement. sslCnx is left in place for
// SSL_Shutdown to free.
static Bool SSLFail(SSLSock sSock, const char *warning)
{
    SSLPrintErrors();
    Warning("%s", warning);
    sSock->connectionFailed = TRUE;
    return FALSE;
}

// These two results mean that the same OpenSSL call has to be repeated once the socket is ready;
// the callers treat other errors as final.
static Bool SSLWantsIO(int sslError)
{
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

// Repeats the handshake every 100 ms while it wants I/O, for at most the time limit.
static void SSLConnectHandshake(SSLSock sSock)
{
    int result = SSL_connect(sSock->sslCnx);
    sSock->sslIOError = SSL_get_error(sSock->sslCnx, result);
    // The limit takes effect on a non-blocking descriptor. On a blocking one SSL_connect itself
    // waits for the peer, and the loop is not entered for want of data.
    time_t start = time(NULL);
    while (SSLWantsIO(sSock->sslIOError) && time(NULL) - start < SSLHandshakeTimeLimitSec) {
        usleep(SSL_HANDSHAKE_POLL_US);
        result = SSL_connect(sSock->sslCnx);
        sSock->sslIOError = SSLSetErrorState(sSock->sslCnx, result);
    }
}

Bool SSL_ConnectAndVerifyWithContext(SSLSock sSock, SSLVerifyParam *verifyParam, SSL_CTX *ctx)
{
    VERIFY(SSLModuleInitialized);
    sSock->sslCnx = SSL_new(ctx);
    if (sSock->sslCnx == NULL) {
        return SSLFail(sSock, "Error creating sslCnx from ctx\n");
    }
    SSL_set_connect_state(sSock->sslCnx);

    SSLVerifyContext verifyContext;
    // Without a record no callback is installed here, and the verify settings that the connection
    // took over from ctx decide.
    if (verifyParam != NULL) {
        verifyParam->hasError = FALSE;
        verifyParam->errorText[0] = '\0';
        verifyContext.param = verifyParam;
        // The expected text is copied because the record's thumbprintString is also an output:
        // after a refusal it holds what the peer presented.
        snprintf(verifyContext.expected, sizeof verifyContext.expected, "%s",
                 verifyParam->thumbprintString);
        // The connection now points at a local variable, so each path from here has to reach the
        // line that clears the pointer before the function returns.
        SSL_set_ex_data(sSock->sslCnx, SSLVerifyParamIx, &verifyContext);
        SSL_set_verify(sSock->sslCnx, SSL_VERIFY_PEER, SSLVerifyCb);
    }

    Bool ok = FALSE;
    // A failure here does not return at once as the one above does, because the pointer set for
    // the callback must still be cleared.
    if (!SSL_set_fd(sSock->sslCnx, sSock->fd)) {
        SSLFail(sSock, "Error setting fd for SSL connection\n");
    } else {
        SSLConnectHandshake(sSock);
        if (sSock->sslIOError != SSL_ERROR_NONE) {
            SSLFail(sSock, "SSL: connect failed\n");
        } else {
            // Set only after a finished handshake. Until then SSL_Shutdown skips the closing alert
            // and just frees the connection.
            sSock->encrypted = TRUE;
            ok = TRUE;
        }
    }
    // The record is the caller's: it is referenced during the handshake only.
    SSL_set_ex_data(sSock->sslCnx, SSLVerifyParamIx, NULL);
    return ok;
}

Bool SSL_ConnectAndVerify(SSLSock sSock, SSLVerifyParam *verifyParam)
{
    return SSL_ConnectAndVerifyWithContext(sSock, verifyParam, SSL_DefaultContext());
}

Bool SSL_Connect(SSLSock sSock)
{
    Log("SSL_Connect: SECURITY WARNING: Should use SSL_ConnectAndVerify instead\n");
    return SSL_ConnectAndVerify(sSock, NULL);
}

/*
 * Server side.
 */

static Bool SSLLoadServerCertificate(SSL_CTX *ctx)
{
    Bool ok = FALSE;
    // The raised rights cover the reading of the certificate and key files. The branches below set
    // ok instead of returning, so that Id_EndSuperUser is reached in each case.
    uid_t uid = Id_BeginSuperUser();
    // The certificate goes first: OpenSSL compares a key with the certificate already in ctx, so a
    // key of another certificate fails here and is reported as a loading error, before the
    // separate check.
    if (SSL_CTX_use_certificate_file(ctx, SSLGetCertFile(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, SSLGetKeyFile(), SSL_FILETYPE_PEM) != 1) {
        SSLPrintErrors();
        Warning("Error loading server certificate\n");
    } else if (SSL_CTX_check_private_key(ctx) != 1) {
        Warning("Error verifying server certificate\n");
    } else {
        ok = TRUE;
    }
    Id_EndSuperUser(uid);
    return ok;
}

Bool SSL_AcceptWithContext(SSLSock sSock, SSL_CTX *ctx)
{
    VERIFY(SSLModuleInitialized);
    // The flag is set after a successful load or a tolerated failure, and later accepts then skip
    // the loading. A failure with certificates required leaves it FALSE, so the next accept reads
    // the files again.
    if (!acceptInitialized) {
        if (!SSLLoadServerCertificate(ctx) && SSLRequireCertificates()) {
            sSock->connectionFailed = TRUE;
            return FALSE;
        }
        acceptInitialized = TRUE;
    }
    sSock->sslCnx = SSL_new(ctx);
    if (sSock->sslCnx == NULL) {
        return SSLFail(sSock, "Error Creating SSL connection structure\n");
    }
    SSL_set_accept_state(sSock->sslCnx);
    if (!SSL_set_fd(sSock->sslCnx, sSock->fd)) {
        return SSLFail(sSock, "Error setting fd for SSL connection\n");
    }
    // One handshake step only. Its outcome stays in sslIOError and TRUE is returned even if it
    // wants more I/O or failed; the caller learns the result from SSL_CompleteAccept.
    int result = SSL_accept(sSock->sslCnx);
    sSock->sslIOError = SSL_get_error(sSock->sslCnx, result);
    sSock->encrypted = TRUE;
    return TRUE;
}

Bool SSL_Accept(SSLSock sSock)
{
    return SSL_AcceptWithContext(sSock, SSL_DefaultContext());
}

// Bounded by the same limit as the connect, so that a silent client cannot hold the
// caller forever.
Bool SSL_CompleteAccept(SSLSock sSock)
{
    if (sSock->connectionFailed) {
        SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
        return FALSE;
    }
    time_t start = time(NULL);
    // If the first SSL_accept already finished, sslIOError is SSL_ERROR_NONE and the loop is
    // skipped. Giving up sets connectionFailed, so a further call ends at the check above with
    // errno set.
    while (sSock->sslIOError != SSL_ERROR_NONE) {
        if (!SSLWantsIO(sSock->sslIOError) || time(NULL) - start >= SSLHandshakeTimeLimitSec) {
            sSock->connectionFailed = TRUE;
            return FALSE;
        }
        usleep(SSL_HANDSHAKE_POLL_US);
        int result = SSL_accept(sSock->sslCnx);
        sSock->sslIOError = SSL_get_error(sSock->sslCnx, result);
    }
    return TRUE;
}

/*
 * I/O.
 */

static int SSLClampLength(size_t num)
{
    // OpenSSL takes the length as an int. A request of 3221225472 bytes becomes 2147483647, so
    // callers must go by the returned count and not by what they asked for.
    return num > INT_MAX ? INT_MAX : (int)num;
}

// The result of an OpenSSL read or write: the count, or -1 with errno EAGAIN when it
// wants to be repeated. Other errors end the connection.
static ssize_t SSLFinishIO(SSLSock sSock, int result)
{
    sSock->sslIOError = SSLSetErrorState(sSock->sslCnx, result);
    if (sSock->sslIOError == SSL_ERROR_NONE) {
        return result;
    }
    if (!SSLWantsIO(sSock->sslIOError)) {
        sSock->connectionFailed = TRUE;
    }
    return -1;
}

ssize_t SSL_Read(SSLSock sSock, char *buf, size_t num)
{
    if (sSock->connectionFailed) {
        SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
        return -1;
    }
    if (sSock->encrypted) {
        return SSLFinishIO(sSock, SSL_read(sSock->sslCnx, buf, SSLClampLength(num)));
    }
    // In clear text the result of read is passed on with its errno, and an error does not mark the
    // connection as failed.
    ssize_t result = read(sSock->fd, buf, num);
    if (result != 0) {
        return result;
    }
    // A zero-length read on a socket that still accepts writes.
    if (write(sSock->fd, buf, 0) == 0 && !sSock->loggedKernelReadBug) {
        Log("Error: Encountered Apple bug #5202831.  Disconnecting.\n");
        // Limits the message to once per socket.
        sSock->loggedKernelReadBug = TRUE;
    }
    return 0;
}

// No descriptor is received here: *fd is -1 on return, whatever the result, and the data comes
// from SSL_Read.
ssize_t SSL_RecvDataAndFd(SSLSock sSock, char *buf, size_t num, int *fd)
{
    *fd = -1;
    if (sSock->connectionFailed) {
        SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
        return -1;
    }
    return SSL_Read(sSock, buf, num);
}

ssize_t SSL_Write(SSLSock sSock, const char *buf, size_t num)
{
    if (sSock->connectionFailed) {
        SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
        return -1;
    }
    if (!sSock->encrypted) {
        return write(sSock->fd, buf, num);
    }
    return SSLFinishIO(sSock, SSL_write(sSock->sslCnx, buf, SSLClampLength(num)));
}

// Runs with the spinlock held. Returns the count, 0 when nothing was moved and the call should be
// repeated, or -1 when the connection is lost; 0 is therefore not an end of stream.
static ssize_t SSLSafeIOLocked(SSLSock sSock, void *buf, size_t num, Bool isRead)
{
    IOState mine = isRead ? IOSTATE_READ_INPROGRESS : IOSTATE_WRITE_INPROGRESS;
    IOState other = isRead ? IOSTATE_WRITE_INPROGRESS : IOSTATE_READ_INPROGRESS;
    // For example, a write that wants I/O sets IOSTATE_WRITE_INPROGRESS. SSL_SafeRead then returns
    // 0 without calling OpenSSL until a repeated SSL_SafeWrite succeeds and sets IOSTATE_READY.
    if (sSock->ioState == other) {
        return 0;  // OpenSSL wants the interrupted operation repeated first
    }
    int result = isRead ? SSL_read(sSock->sslCnx, buf, SSLClampLength(num))
                        : SSL_write(sSock->sslCnx, buf, SSLClampLength(num));
    sSock->sslIOError = SSLSetErrorState(sSock->sslCnx, result);
    if (sSock->sslIOError == SSL_ERROR_NONE) {
        sSock->ioState = IOSTATE_READY;
        return result;
    }
    if (SSLWantsIO(sSock->sslIOError)) {
        if (sSock->ioState == IOSTATE_READY) {
            sSock->ioState = mine;
        }
        return 0;
    }
    SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
    sSock->connectionFailed = TRUE;
    return -1;
}

static ssize_t SSLSafeIO(SSLSock sSock, void *buf, size_t num, Bool isRead)
{
    if (sSock->connectionFailed) {
        SSLSetSystemError(SSL_SOCK_LOST_CONNECTION);
        return -1;
    }
    // A busy lock is answered like a wait for I/O, with 0, so the caller is not held up by another
    // thread's operation.
    if (!SyncRecMutex_Trylock(&sSock->spinlock)) {
        return 0;
    }
    ssize_t result = SSLSafeIOLocked(sSock, buf, num, isRead);
    // Unlocking may change errno, which the caller needs to tell why -1 was returned.
    int savedErrno = errno;
    SyncRecMutex_Unlock(&sSock->spinlock);
    errno = savedErrno;
    return result;
}

ssize_t SSL_SafeRead(SSLSock sSock, void *buf, size_t num)
{
    return SSLSafeIO(sSock, buf, num, TRUE);
}

ssize_t SSL_SafeWrite(SSLSock sSock, void *buf, size_t num)
{
    return SSLSafeIO(sSock, buf, num, FALSE);
}

/*
 * Accessors and shutdown.
 */

int SSL_Pending(SSLSock sSock)
{
    // Counts bytes already decrypted and held by OpenSSL. Polling the descriptor does not show
    // them, so a caller that polls should ask here first.
    return sSock->encrypted ? SSL_pending(sSock->sslCnx) : 0;
}

void SSL_SetCloseOnShutdownFlag(SSLSock sSock)
{
    sSock->closeFdOnShutdown = TRUE;
}

// Ends the life of sSock, which must not be used afterwards. The result is that of close, or 0
// when the descriptor is left open to its owner.
int SSL_Shutdown(SSLSock sSock)
{
    if (sSock->encrypted) {
        SSL_shutdown(sSock->sslCnx);
    }
    // A connection whose handshake failed is freed as well.
    SSL_free(sSock->sslCnx);
    int result = 0;
    if (sSock->closeFdOnShutdown) {
        result = close(sSock->fd);
    }
    SyncRecMutex_Destroy(&sSock->spinlock);
    free(sSock);
    return result;
}

int SSL_GetFd(SSLSock sSock)
{
    return sSock->fd;
}

long SSL_SetMode(SSLSock sSock, long mode)
{
    // Needs the connection object, so call it after a connect or accept has created it.
    return SSL_set_mode(sSock->sslCnx, mode);
}

int SSL_Want(SSLSock sSock)
{
    // Before a connect or accept there is no connection object; SSL_NOTHING then makes both
    // SSL_WantRead and SSL_WantWrite FALSE.
    return sSock->sslCnx != NULL ? SSL_want(sSock->sslCnx) : SSL_NOTHING;
}

Bool SSL_WantWrite(SSLSock sSock)
{
    return SSL_Want(sSock) == SSL_WRITING;
}

Bool SSL_WantRead(SSLSock sSock)
{
    return SSL_Want(sSock) == SSL_READING;
}
