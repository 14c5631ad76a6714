#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "nfcInt.h"
#include "ssl.h"
#include "str.h"
#include "utilMem.h"

namespace {

struct NfcNetTcpHandle {
    int fd;  // the listening socket of a server until its peer is accepted
    SSLSock sock;
    char errorText[256];
};

void SetText(NfcNetTcpHandle *h, const char *text)
{
    Str_Strcpy(h->errorText, text, sizeof h->errorText);
}

int FailSys(NfcNetTcpHandle *h, const char *line)
{
    SetText(h, Err_ErrString());
    NfcLogError("%s", line);
    return NFC_NETWORK_ERROR;
}

void CloseFd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

NfcNetTcpHandle *NewHandle()
{
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)calloc(1, sizeof(NfcNetTcpHandle));
    if (h != NULL) {
        h->fd = -1;
    }
    return h;
}

// The listener binds the host named in the params when there is one, else any address.
bool ResolveIPv4(const char *host, struct sockaddr_in *addr)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = NULL;
    if (getaddrinfo(host, NULL, &hints, &found) != 0 || found == NULL) {
        return false;
    }
    memcpy(addr, found->ai_addr, sizeof *addr);
    freeaddrinfo(found);
    return true;
}

// A peer that went away must fail the write, not kill the process with SIGPIPE.
ssize_t WriteWithoutSigpipe(SSLSock sock, const char *bytes, size_t length)
{
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    ssize_t n = SSL_Write(sock, bytes, length);
    int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, NULL, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    errno = savedErrno;
    return n;
}

int NfcNetTcpCreateListener(NfcConnectParams *params, void **out)
{
    NfcNetTcpHandle *h = NewHandle();
    if (h == NULL) {
        NfcLogError("NfcNetTcpCreateListener: calloc failed\n");
        return NFC_NO_MEMORY;
    }
    *out = h;
    h->fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (h->fd < 0) {
        return FailSys(h, "NfcNetTcpCreateListener: socked failed\n");
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (params->hostName[0] != '\0' && !ResolveIPv4(params->hostName, &addr)) {
        SetText(h, "Unable to resolve the listening address");
        CloseFd(&h->fd);
        return NFC_NETWORK_ERROR;
    }
    addr.sin_port = 0;
    int code = NFC_SUCCESS;
    socklen_t len = sizeof addr;
    if (bind(h->fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        code = FailSys(h, "NfcNetTcpCreateListener: bind failed\n");
    } else if (getsockname(h->fd, (struct sockaddr *)&addr, &len) != 0) {
        code = FailSys(h, "NfcNetTcpCreateListener: getsockname failed\n");
    } else if (listen(h->fd, 0) != 0) {
        code = FailSys(h, "NfcNetTcpCreateListener: listed failed\n");
    }
    if (code != NFC_SUCCESS) {
        CloseFd(&h->fd);
        return code;
    }
    params->port = ntohs(addr.sin_port);
    NfcLogDebug("Bound to port %d\n", params->port);
    return NFC_SUCCESS;
}

int NfcNetTcpWaitForAccept(NfcConnectParams *params, void *handle, volatile const uint8 *terminate,
                           int timeoutMs)
{
    (void)params;
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)handle;
    VmTimeType start = Hostinfo_SystemTimerUS();
    for (;;) {
        struct pollfd pfd = {h->fd, POLLIN, 0};
        int ready = poll(&pfd, 1, 50);
        if (ready < 0 && errno != EINTR) {
            int code = FailSys(h, "NfcNetTcpWaitForAccept: Select failed\n");
            CloseFd(&h->fd);
            return code;
        }
        if (ready > 0) {
            NfcLogDebug("NfcNetTcpWaitForAccept: ready to accept!\n");
            int fd = accept(h->fd, NULL, NULL);
            if (fd < 0) {
                int code = FailSys(h, "NfcNetTcpWaitForAccept: accept failed\n");
                CloseFd(&h->fd);
                return code;
            }
            int one = 1;
            if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
                int code = FailSys(h, "NfcNetTcpWaitForAccept: setsockopt failed\n");
                close(fd);
                CloseFd(&h->fd);
                return code;
            }
            CloseFd(&h->fd);
            h->sock = SSL_New(fd, TRUE);
            return NFC_SUCCESS;
        }
        if (NfcTerminateRequested(terminate)) {
            NfcLogError("NfcNetTcpWaitForAccept: termination requsted\n");
            CloseFd(&h->fd);
            return NFC_SESSION_TERMINATED;
        }
        if (timeoutMs != 0 && Hostinfo_SystemTimerUS() - start > (VmTimeType)timeoutMs * 1000) {
            Warning("Timeout waiting for accept\n");
            SetText(h, "Timeout waiting for accept");
            CloseFd(&h->fd);
            return NFC_NETWORK_ERROR;
        }
    }
}

int NfcNetTcpConnect(NfcConnectParams *params, void **out)
{
    NfcNetTcpHandle *h = NewHandle();
    if (h == NULL) {
        NfcLogError("NfcNetTcpConnect: calloc failed\n");
        return NFC_NO_MEMORY;
    }
    *out = h;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return FailSys(h, "NfcNetTcpConnect: socket() failed\n");
    }
    int one = 1;
    struct sockaddr_in addr = {};
    int code = NFC_SUCCESS;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
        code = FailSys(h, "NfcNetTcpConnect: setsockopt() so_keepalive failed");
    } else if (!ResolveIPv4(params->hostName, &addr)) {
        SetText(h, "Unable to resolve the host name");
        NfcLogError("NfcNetTcpConnect: gethostbyname failed\n");
        code = NFC_NETWORK_ERROR;
    } else {
        addr.sin_port = htons((uint16)params->port);
        if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
            code = FailSys(h, "NfcNetTcpConnect: connect failed\n");
        }
    }
    if (code != NFC_SUCCESS) {
        close(fd);
        return code;
    }
    h->sock = SSL_New(fd, TRUE);
    return NFC_SUCCESS;
}

ssize_t NfcNetTcpWrite(void *handle, const void *bytes, size_t length)
{
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)handle;
    if (length == 0) {
        return 0;
    }
    if (h == NULL || h->sock == NULL) {
        return -1;
    }
    const char *p = (const char *)bytes;
    size_t done = 0;
    int timeouts = 0;
    int pollMs = Nfc_GetSettings().writePollMs;
    while (done < length) {
        struct pollfd pfd = {SSL_GetFd(h->sock), POLLOUT, 0};
        int ready = poll(&pfd, 1, pollMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            NfcLogError("NfcNetTcpWrite: numFdsReady: %d, errno: %d.\n", ready, errno);
            SetText(h, Err_ErrString());
            return -1;
        }
        if (ready == 0) {
            timeouts++;
            NfcLogDebug("NfcNetTcpWrite: timed out waiting for socket to be ready (%d)\n",
                        timeouts);
            if (timeouts > 100) {
                Log("NfcNetTcpWrite: timed out waiting for socket to be ready (%d)\n", timeouts);
                SetText(h, "Timed out waiting for the socket");
                return -1;
            }
            continue;
        }
        ssize_t n = WriteWithoutSigpipe(h->sock, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            SetText(h, Err_ErrString());
            NfcLogError("NfcNetTcpWrite: bWritten: %d\n", (int)n);
            return -1;
        }
        done += (size_t)n;
    }
    return (ssize_t)length;
}

int NfcNetTcpRead(void *handle, void *buffer, size_t length, int timeoutMs, size_t *got)
{
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)handle;
    *got = 0;
    if (length == 0) {
        return NFC_SUCCESS;
    }
    if (h == NULL || h->sock == NULL) {
        return NFC_SESSION_ERROR;
    }
    char *p = (char *)buffer;
    while (*got < length) {
        int pending = SSL_Pending(h->sock);
        if (pending <= 0) {
            int fd = SSL_GetFd(h->sock);
            int ready;
            do {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd, &set);
                struct timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
                ready = select(fd + 1, &set, NULL, NULL, &tv);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                Log("NfcNetTcpRead: timed out waiting for data\n");
                return NFC_TIMEOUT;
            }
            if (ready < 0) {
                SetText(h, Err_ErrString());
                NfcLogError("NfcNetTcpRead: pending: %d, numFdsReady: %d\n", pending, ready);
                return NFC_SESSION_ERROR;
            }
        }
        ssize_t n = SSL_Read(h->sock, p + *got, length - *got);
        if (n > 0) {
            *got += (size_t)n;
        } else if (n == 0) {
            SetText(h, "Connection closed by peer");
            NfcLogError("NfcNetTcpRead: EOF should not be reached\n");
            return NFC_SESSION_ERROR;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetText(h, Err_ErrString());
            NfcLogError("NfcNetTcpRead: bRead: %d\n", (int)n);
            return NFC_SESSION_ERROR;
        }
    }
    return NFC_SUCCESS;
}

void NfcNetTcpClose(void *handle)
{
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)handle;
    if (h == NULL) {
        return;
    }
    if (h->sock != NULL) {
        SSL_Shutdown(h->sock);
    }
    CloseFd(&h->fd);
    memset(h, 0, sizeof *h);
    free(h);
}

const char *NfcNetTcpGetErrorText(void *handle)
{
    return handle == NULL ? "Socket not open" : ((NfcNetTcpHandle *)handle)->errorText;
}

int NfcNetTcpGetSockFd(void *handle)
{
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)handle;
    if (h == NULL || h->sock == NULL) {
        NfcLogError("NfcNetTcpGetSockFd: handle null \n");
        return -1;
    }
    int fd = SSL_GetFd(h->sock);
    NfcLogDebug("NfcNetTcpGetSockFd: sockFd = %d, sSockFd = %d \n", h->fd, fd);
    return fd;
}

const NfcNetOps kTcpOps = {
    NfcNetTcpCreateListener, NfcNetTcpWaitForAccept, NfcNetTcpConnect,      NfcNetTcpWrite,
    NfcNetTcpRead,           NfcNetTcpClose,         NfcNetTcpGetErrorText, NfcNetTcpGetSockFd,
};

void RecordSample(NfcSession *s, uint32 bytes)
{
    NfcRateSample &slot = s->window[s->windowIndex];
    s->bytesInWindow += bytes;
    s->bytesInWindow -= std::min<uint64>(slot.bytes, s->bytesInWindow);
    slot.bytes = bytes;
    slot.time = Hostinfo_SystemTimerUS();
    s->windowIndex = (s->windowIndex + 1) % 16;
}

uint32 CurrentRate(const NfcSession *s)
{
    if (s->bytesInWindow == 0) {
        return 0;
    }
    const NfcRateSample &newest = s->window[(s->windowIndex + 15) % 16];
    const NfcRateSample &oldest =
        s->window[s->window[s->windowIndex].time != 0 ? s->windowIndex : 0];
    uint32 diff = (uint32)newest.time - (uint32)oldest.time;
    if (diff == 0) {
        return 0;
    }
    uint64 megabits = s->bytesInWindow * 8 / 1000000;
    double rate = (double)megabits / ((double)diff / 1000000.0);
    if (rate <= 0) {
        return 0;
    }
    return rate >= 4294967295.0 ? 0xFFFFFFFFu : (uint32)rate;
}

void ApplyRateLimit(NfcSession *s)
{
    if (!s->trackRate) {
        return;
    }
    if (!s->trackingStarted) {
        memset(s->window, 0, sizeof s->window);
        s->bytesInWindow = 0;
        s->window[0].time = Hostinfo_SystemTimerUS();
        s->windowIndex = 1;
        s->trackingStarted = TRUE;
    }
    uint32 limit = NfcNetRateLimit(s);
    // A limit of 0 means no limit: waiting for a rate below 0 would never end.
    while (limit != 0 && CurrentRate(s) >= limit) {
        usleep(50000);
        RecordSample(s, 0);
    }
}

int NetFailure(NfcSession *session, int code, const char *what)
{
    const char *text = NfcNetErrorText(session);
    NfcSetError(session, code, what, text);
    NfcNet_Close(session);
    return code;
}

}  // namespace

const char *NfcNetErrorText(NfcSession *session)
{
    return session->netOps != NULL ? session->netOps->errorText(session->netHandle)
                                   : "Socket not open";
}

const NfcNetOps *NfcNetGetOps(int transport)
{
    if (transport != 0) {
        NOT_IMPLEMENTED();
    }
    return &kTcpOps;
}

void *NfcNetTcpHandleFromFd(int fd)
{
    NfcNetTcpHandle *h = NewHandle();
    if (h == NULL) {
        return NULL;
    }
    h->sock = SSL_New(fd, TRUE);
    return h;
}

void NfcNetThrottle(NfcSession *session, size_t bytes)
{
    ApplyRateLimit(session);
    if (session->trackRate) {
        RecordSample(session, (uint32)std::min<size_t>(bytes, 0xFFFFFFFFu));
    }
}

uint32 NfcNetRateLimit(const NfcSession *s)
{
    if (s->role == NFC_ROLE_SERVER && s->peerRatePresent) {
        if (s->maxRateMbps == 0) {
            return s->peerRateMbps;
        }
        return std::min(s->peerRateMbps, s->maxRateMbps);
    }
    return s->maxRateMbps;
}

int NfcNet_Send(NfcSession *session, const void *bytes, size_t length)
{
    ApplyRateLimit(session);
    ssize_t sent =
        session->netOps != NULL ? session->netOps->write(session->netHandle, bytes, length) : -1;
    if (sent < 0 || (size_t)sent != length) {
        NfcLogError("NfcNet_Send: requested %zd, sent only %zd bytes\n", (ssize_t)length,
                    sent < 0 ? (ssize_t)0 : sent);
        return NfcSetError(session, NFC_NETWORK_ERROR, "Failed to send complete message",
                           NfcNetErrorText(session));
    }
    if (session->trackRate) {
        RecordSample(session, (uint32)std::min<size_t>(length, 0xFFFFFFFFu));
    }
    return NFC_SUCCESS;
}

int NfcNet_Recv(NfcSession *session, void *buffer, size_t length)
{
    size_t total = 0;
    int code = NFC_SESSION_ERROR;
    while (session->netOps != NULL) {
        size_t got = 0;
        code = session->netOps->read(session->netHandle, (char *)buffer + total, length - total,
                                     Nfc_GetSettings().readTimeoutMs, &got);
        total += got;
        if (code != NFC_TIMEOUT) {
            break;
        }
        NfcLogDebug("NfcNet_Recv: Timed out. Sending ping message\n");
        if (Nfc_SendPingMsg(session) != NFC_SUCCESS) {
            break;
        }
    }
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcNet_Recv: requested %zd, recevied only %zd bytes\n", (ssize_t)length,
                    (ssize_t)total);
        return NfcSetError(session, NFC_NETWORK_ERROR, "Failed to receive requested message",
                           NfcNetErrorText(session));
    }
    return NFC_SUCCESS;
}

int NfcNet_GetSockFd(NfcSession *session, int *fd)
{
    *fd = session->netOps != NULL ? session->netOps->getSockFd(session->netHandle) : -1;
    if (*fd == -1) {
        const char *text = "NfcNet_GetSockFd: ops->netGetSocketFd returned -1";
        NfcLogError("%s", text);
        return NfcSetError(session, NFC_UNSUPPORTED, text, NfcNetErrorText(session));
    }
    return NFC_SUCCESS;
}

void NfcNet_Close(NfcSession *session)
{
    if (session->netOps != NULL && session->netHandle != NULL) {
        session->netOps->close(session->netHandle);
    }
    session->netHandle = NULL;
}

int NfcNetStartListener(NfcSession *session, NfcConnectParams *params)
{
    session->netOps = NfcNetGetOps(params->transport);
    int code = session->netOps->createListener(params, &session->netHandle);
    return code == NFC_SUCCESS ? code : NetFailure(session, code, "Accept failed");
}

int NfcNetAcceptPeer(NfcSession *session, NfcConnectParams *params)
{
    int code = session->netOps->waitForAccept(params, session->netHandle, session->terminate,
                                              params->acceptTimeoutMs);
    return code == NFC_SUCCESS ? code : NetFailure(session, code, "Accept failed");
}

int NfcNetConnectPeer(NfcSession *session, NfcConnectParams *params)
{
    session->netOps = NfcNetGetOps(params->transport);
    int code = session->netOps->connect(params, &session->netHandle);
    return code == NFC_SUCCESS ? code
                               : NetFailure(session, code, "Connection to remote host failed");
}

int NfcNetSessionFromFdVerified(NfcSession **out, Bool useSSL, Bool sslServer, int fd,
                                SSLVerifyParam *verify, volatile const uint8 *terminate)
{
    *out = NULL;
    if (fd < 0) {
        return NFC_NETWORK_ERROR;
    }
    NfcNetTcpHandle *h = (NfcNetTcpHandle *)NfcNetTcpHandleFromFd(fd);
    if (h == NULL) {
        return NFC_NO_MEMORY;
    }
    // A session whose TLS handshake failed must not carry data in the clear.
    if (useSSL && !(sslServer ? SSL_Accept(h->sock) : SSL_ConnectAndVerify(h->sock, verify))) {
        NfcLogError("NfcNetSessionFromFd: SSL handshake failed\n");
        kTcpOps.close(h);
        return NFC_NETWORK_ERROR;
    }
    NfcSession *session;
    NfcNewSession(&session);
    session->netHandle = h;
    session->netOps = &kTcpOps;
    session->connected = TRUE;
    session->lastError = 0;
    session->role = NFC_ROLE_SERVER;
    session->transferState = NFC_STATE_IDLE;
    session->terminate = terminate;
    *out = session;
    return NFC_SUCCESS;
}

int NfcNetSessionFromFd(NfcSession **out, Bool useSSL, Bool sslServer, int fd,
                        volatile const uint8 *terminate, NfcServerCallback cb, void *cbData)
{
    int code = NfcNetSessionFromFdVerified(out, useSSL, sslServer, fd, NULL, terminate);
    if (code == NFC_SUCCESS) {
        (*out)->serverCb = cb;
        (*out)->serverCbData = cbData;
    }
    return code;
}
