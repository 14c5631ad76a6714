#include "cnx.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cnxInt.h"
#include "log.h"
#include "ssl.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

// Most ticket reconnects of one connect; a daemon that keeps answering with tickets fails.
#define CNX_MAX_TICKETS 8

/*
 * Errors.
 */

static void CnxSetErrorV(CnxConnection *conn, int code, const char *fmt, va_list args)
{
    char text[CNX_LINE_SIZE];
    Str_Vsnprintf(text, sizeof text, fmt, args);  // a longer text is cut
    free(conn->errorText);
    conn->errorText = text[0] != '\0' ? Util_SafeStrdup(text) : NULL;
    conn->errorCode = code;
}

void CnxSetError(CnxConnection *conn, int code, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CnxSetErrorV(conn, code, fmt, args);
    va_end(args);
}

void CnxDisconnect(CnxConnection *conn)
{
    if (conn->sslSock != NULL) {
        SSL_Shutdown(conn->sslSock);
        conn->sslSock = NULL;
    }
    if (conn->sock != -1) {
        close(conn->sock);
        conn->sock = -1;
    }
}

void CnxFail(CnxConnection *conn, int code, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CnxSetErrorV(conn, code, fmt, args);
    va_end(args);
    CnxDisconnect(conn);
}

/*
 * The connection record.
 */

Bool Cnx_Init(void)
{
    return TRUE;
}

Bool Cnx_Exit(void)
{
    return TRUE;
}

CnxConnection *Cnx_NewConnection(void)
{
    CnxConnection *conn = (CnxConnection *)calloc(1, sizeof *conn);
    if (conn != NULL) {
        conn->fd = -1;
        conn->sock = -1;
    }
    return conn;
}

static void CnxDropTicket(CnxConnection *conn)
{
    free(conn->ticket.ticket);
    free(conn->ticket.host);
    memset(&conn->ticket, 0, sizeof conn->ticket);
    conn->hasTicket = FALSE;
}

void Cnx_FreeConnection(CnxConnection *conn)
{
    if (conn == NULL) {
        return;
    }
    CnxDisconnect(conn);
    if (conn->fd != -1) {
        close(conn->fd);
    }
    free(conn->errorText);
    free(conn->host);
    CnxDropTicket(conn);
    free(conn);
}

int Cnx_GetConnectionFd(CnxConnection *conn, Bool take)
{
    int fd = conn->fd;
    if (take) {
        conn->fd = -1;
    }
    return fd;
}

int Cnx_GetConnectionSocket(CnxConnection *conn, Bool take)
{
    int sock = conn->sock;
    if (take) {
        conn->sock = -1;
    }
    return sock;
}

Bool Cnx_UsesSSL(CnxConnection *conn)
{
    return conn->useSSL;
}

Bool Cnx_IsAuthenticated(CnxConnection *conn)
{
    return Cnx_UsesSSL(conn);
}

int Cnx_GetMKSDisplayProtocols(CnxConnection *conn)
{
    return conn->mksDisplayProtocols;
}

int Cnx_GetLastError(CnxConnection *conn, char **text)
{
    if (text != NULL) {
        *text = conn->errorCode != 0 && conn->errorText != NULL ? Util_SafeStrdup(conn->errorText)
                                                                : NULL;
    }
    return conn->errorCode;
}

const char *Cnx_GetErrorText(CnxConnection *conn)
{
    return conn != NULL ? conn->errorText : "NULL connection handle";
}

Bool Cnx_IsReadable(CnxConnection *conn)
{
    if (conn->sock == -1) {
        return FALSE;
    }
    struct pollfd pfd = {conn->sock, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

/*
 * TCP and the HTTP proxy.
 */

Bool CnxAuthdConnectTCP(CnxConnection *conn, const char *host, int port)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    char portText[16];
    Str_Snprintf(portText, sizeof portText, "%d", port);
    struct addrinfo *list = NULL;
    int err = getaddrinfo(host, portText, &hints, &list);
    if (err != 0) {
        CnxSetError(conn, CNX_ERR_NETWORK, "Host address lookup for server %s failed: %s", host,
                    gai_strerror(err));
        return FALSE;
    }
    for (struct addrinfo *ai = list; ai != NULL; ai = ai->ai_next) {
        int sock = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (sock == -1) {
            Log("Cannot open TCP stream socket for address family %d: %s", ai->ai_family,
                strerror(errno));
            continue;
        }
        if (connect(sock, ai->ai_addr, ai->ai_addrlen) != 0) {
            Log("Cannot connect to server %s:%d: %s", host, port, strerror(errno));
            close(sock);
            continue;
        }
        conn->sock = sock;
        freeaddrinfo(list);
        return TRUE;
    }
    freeaddrinfo(list);
    CnxSetError(conn, CNX_ERR_NETWORK, "Failed to connect to server %s:%d", host, port);
    return FALSE;
}

Bool CnxUseProxyForHost(const char *host, const char *noProxyList)
{
    if (noProxyList == NULL) {
        return TRUE;
    }
    size_t hostLen = strlen(host);
    const char *entry = noProxyList;
    for (;;) {
        const char *end = strchr(entry, ',');
        if (end == NULL) {
            end = entry + strlen(entry);
        }
        const char *first = entry;
        const char *last = end;
        while (first < last && (*first == ' ' || *first == '\t')) {
            first++;
        }
        while (last > first && (last[-1] == ' ' || last[-1] == '\t')) {
            last--;
        }
        size_t len = last - first;
        if (len > 0 && len <= hostLen && strncasecmp(host + hostLen - len, first, len) == 0) {
            return FALSE;
        }
        if (*end == '\0') {
            return TRUE;
        }
        entry = end + 1;
    }
}

Bool CnxParseHttpStatus(const char *line, int *status, char **reason, const char **error)
{
    if (strncmp(line, "HTTP/", 5) != 0) {
        *error = "Response status line did not begin with 'HTTP/'.";
        return FALSE;
    }
    const char *space = strchr(line, ' ');
    if (space == NULL) {
        *error = "Premature end of status line while getting version number.";
        return FALSE;
    }
    const char *code = space + 1;
    if (strlen(code) < 4) {
        *error = "Premature end of status line while getting status code.";
        return FALSE;
    }
    for (int i = 0; i < 3; i++) {
        if (code[i] < '0' || code[i] > '9') {
            *error = "Invalid data read while getting status code.";
            return FALSE;
        }
    }
    if (code[3] != ' ') {
        *error = "Invalid data read while getting status code.";
        return FALSE;
    }
    *status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    const char *text = code + 4;
    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) {
        len--;
    }
    *reason = Util_SafeStrndup(text, len);
    return TRUE;
}

// Opens a tunnel to the daemon through the HTTP proxy; conn->sock is the tunnel.
static Bool CnxAuthdConnectProxy(CnxAuthParams *params, CnxConnection *conn)
{
    if (params->proxyHost == NULL) {
        CnxSetError(conn, CNX_ERR_PROXY, "Proxy host not specified.");
        return FALSE;
    }
    if (params->proxyPort == 0) {
        CnxSetError(conn, CNX_ERR_PROXY, "Proxy port not specified.");
        return FALSE;
    }
    if (!CnxAuthdConnectTCP(conn, params->proxyHost, params->proxyPort)) {
        CnxSetError(conn, CNX_ERR_PROXY, "Could not establish a connection to the proxy.");
        return FALSE;
    }
    conn->sslSock = SSL_New(conn->sock, FALSE);
    if (!CnxAuthdProtoWriteLine(conn, "CONNECT %s:%d HTTP/1.1%sHost: %s%s", params->host,
                                params->port, "\r\n", params->host, "\r\n")) {
        CnxFail(conn, CNX_ERR_PROXY, "Could not establish a tunnel through proxy.");
        return FALSE;
    }
    char line[CNX_PROXY_LINE_SIZE];
    if (!CnxAuthdProtoReadLine(conn, line, sizeof line)) {
        CnxFail(conn, CNX_ERR_PROXY, "Invalid response from proxy while requesting tunnel.");
        return FALSE;
    }
    int status;
    char *reason = NULL;
    const char *error;
    if (!CnxParseHttpStatus(line, &status, &reason, &error)) {
        CnxFail(conn, CNX_ERR_PROXY, "%s", error);
        return FALSE;
    }
    if (status < 200 || status > 299) {
        CnxFail(conn, CNX_ERR_PROXY, "Failed to connect to proxy %s:%d.  Error %d: %s.",
                params->proxyHost, params->proxyPort, status, reason);
        free(reason);
        return FALSE;
    }
    free(reason);
    do {
        if (!CnxAuthdProtoReadLine(conn, line, sizeof line)) {
            CnxFail(conn, CNX_ERR_PROXY, "Tunnel connection was closed unexpectedly.");
            return FALSE;
        }
    } while (line[0] != '\0');
    SSL_Shutdown(conn->sslSock);
    conn->sslSock = NULL;
    return TRUE;
}

static Bool CnxAuthdConnectNetwork(CnxAuthParams *params, CnxConnection *conn,
                                   SSLVerifyParam *verify)
{
    Bool useProxy = params->useProxy;
    if (useProxy && params->noProxyList != NULL) {
        if (params->host == NULL) {
            NOT_IMPLEMENTED();
        }
        useProxy = CnxUseProxyForHost(params->host, params->noProxyList);
    }
    if (!useProxy) {
        if ((params->userName == NULL || params->userName[0] == '\0') &&
            params->connecteeType != CONNECTEE_TYPE_AUTHD &&
            params->authType != CNX_AUTHTYPE_SESSION) {
            CnxSetError(conn, CNX_ERR_CREDENTIALS, "Must specify username and password");
            return FALSE;
        }
        if (!CnxAuthdConnectTCP(conn, params->host, params->port)) {
            Log("%s: Returning false because CnxAuthdConnectTCP failed\n", "CnxAuthdConnect");
            return FALSE;
        }
        Str_Strcpy(verify->hostName, "", sizeof verify->hostName);
        Str_Strncat(verify->hostName, sizeof verify->hostName, params->host,
                    sizeof verify->hostName - 1);
        return TRUE;
    }
    if (!CnxAuthdConnectProxy(params, conn) || conn->sock == -1) {
        Log("%s: Returning false because CnxAuthdConnectProxy failed\n", "CnxAuthdConnect");
        return FALSE;
    }
    Str_Strcpy(verify->hostName, "", sizeof verify->hostName);
    Str_Strncat(verify->hostName, sizeof verify->hostName, params->proxyHost,
                sizeof verify->hostName - 1);
    return TRUE;
}

/*
 * Reaching the daemon.
 */

static Bool CnxAuthdStartSSL(CnxAuthParams *params, CnxConnection *conn, SSLVerifyParam *verify)
{
    if (params->transport == CNX_TRANSPORT_TCP) {
        if (!SSL_ConnectAndVerify(conn->sslSock, verify)) {
            Log("%s: Returning false because SSL_ConnectAndVerify failed\n", "CnxAuthdConnect");
            CnxFail(conn, CNX_ERR_NETWORK, "%s", verify->errorText);
            return FALSE;
        }
        return TRUE;
    }
    if (!SSL_Connect(conn->sslSock)) {
        Log("%s: Returning false because SSL_Connect failed\n", "CnxAuthdConnect");
        CnxFail(conn, CNX_ERR_NETWORK, "SSL connection to ombrix-authd failed");
        return FALSE;
    }
    return TRUE;
}

Bool CnxAuthdConnect(CnxAuthParams *params, CnxConnection *conn)
{
    SSLVerifyParam noVerify;
    memset(&noVerify, 0, sizeof noVerify);
    SSLVerifyParam *verify = params->sslVerifyParams != NULL ? params->sslVerifyParams : &noVerify;

    switch (params->transport) {
        case CNX_TRANSPORT_TCP:
            if (!CnxAuthdConnectNetwork(params, conn, verify)) {
                return FALSE;
            }
            break;
        case CNX_TRANSPORT_LOCAL:
            if (!CnxAuthdConnectUnix(params, conn)) {
                Log("%s: Returning false because CnxAuthdConnectUnix failed\n", "CnxAuthdConnect");
                return FALSE;
            }
            break;
        default:
            CnxSetError(conn, CNX_ERR_NO_SOCKET, "No transport to ombrix-authd");
            return FALSE;
    }

    int type = params->connecteeType;
    if (type == 3 || type == CONNECTEE_TYPE_RAW_OLD || type == CONNECTEE_TYPE_RAW) {
        return TRUE;
    }
    conn->sslSock = SSL_New(conn->sock, FALSE);
    if (conn->sslSock == NULL) {
        Log("%s: Returning false because CnxAllocSSLSocket failed\n", "CnxAuthdConnect");
        CnxFail(conn, CNX_ERR_SSL_ALLOC, "%s", "");
        return FALSE;
    }
    char greeting[CNX_LINE_SIZE];
    if (!CnxAuthdReadGreeting(conn, greeting, sizeof greeting)) {
        return FALSE;
    }
    return !conn->useSSL || CnxAuthdStartSSL(params, conn, verify);
}

// Turns the parameters toward the ticket's daemon: TCP with the ticket as credentials.
static void CnxFollowTicket(CnxAuthParams *params, CnxConnection *conn)
{
    Log("Connection has ticket.  Reconnecting\n");
    CnxDisconnect(conn);
    char *host = params->transport == CNX_TRANSPORT_TCP && params->host != NULL
                     ? Util_SafeStrdup(params->host)
                     : Util_SafeStrdup(conn->ticket.host);
    SSLVerifyParam *verify = params->sslVerifyParams;
    CnxUtil_SetTCP(params, host, conn->ticket.port, verify, conn->ticket.ticket,
                   conn->ticket.ticket);
    free(host);
    CnxDropTicket(conn);
}

static void CnxHandOver(CnxConnection *conn)
{
    if (conn->sslSock != NULL) {
        SSL_Shutdown(conn->sslSock);
        conn->sslSock = NULL;
    }
    conn->fd = conn->sock;
    conn->sock = -1;
}

Bool CnxConnectAuthd(CnxAuthParams *params, CnxConnection *conn)
{
    for (int tickets = 0;; tickets++) {
        if (!CnxAuthdConnect(params, conn)) {
            Log("%s: Returning false because CnxAuthdConnect failed\n", "CnxConnectAuthd");
            return FALSE;
        }
        int type = params->connecteeType;
        if (type == CONNECTEE_TYPE_AUTHD || type == CONNECTEE_TYPE_RAW_OLD ||
            type == CONNECTEE_TYPE_RAW) {
            break;
        }
        if (!CnxAuthdProtoAuthenticate(params, conn)) {
            Log("%s: Returning false because CnxAuthdProtoAuthenticate failed\n",
                "CnxConnectAuthd");
            return FALSE;
        }
        if (!CnxAuthdProtoConnect(params, conn)) {
            Log("%s: Returning false because CnxAuthdProtoConnect failed\n", "CnxConnectAuthd");
            return FALSE;
        }
        if (!conn->hasTicket) {
            break;
        }
        if (tickets == CNX_MAX_TICKETS) {
            CnxDropTicket(conn);
            CnxFail(conn, CNX_ERR_UNEXPECTED, "Too many tickets from ombrix-authd");
            return FALSE;
        }
        CnxFollowTicket(params, conn);
    }
    CnxHandOver(conn);
    return TRUE;
}

Bool Cnx_Connect(CnxAuthParams *params, CnxConnection *conn)
{
    Bool ok;
    if (params->transport == CNX_TRANSPORT_DIRECT) {
        if (params->connecteeType != CONNECTEE_TYPE_SERVERD) {
            Log("%s: Returning false because (params->connecteeType != "
                "CONNECTEE_TYPE_SERVERD)\n",
                "Cnx_Connect");
            CnxSetError(conn, CNX_ERR_NO_SOCKET,
                        "Only the server daemon can be reached without ombrix-authd");
            ok = FALSE;
        } else {
            ok = CnxServerdConnectDirect(params, conn);
            if (!ok) {
                Log("%s: Returning false because CnxServerdConnectDirect failed\n", "Cnx_Connect");
            }
        }
    } else {
        ok = CnxConnectAuthd(params, conn);
        if (!ok) {
            Log("%s: Returning false because CnxConnectAuthd failed\n", "Cnx_Connect");
        } else if (params->transport == CNX_TRANSPORT_TCP && params->host != NULL) {
            free(conn->host);
            conn->host = Util_SafeStrdup(params->host);
        }
    }
    if (!ok && conn->errorText != NULL) {
        Log("%s: Error message: %s\n", "Cnx_Connect", conn->errorText);
    }
    return ok;
}

/*
 * Starting VMs and probing the local daemon.
 */

Bool Cnx_StartVM(CnxAuthParams *params, Bool wait, CnxConnection *conn)
{
    if (params->transport == CNX_TRANSPORT_TCP) {
        CnxSetError(conn, CNX_ERR_PERMISSION, "Starting a VM on remote machine is not supported");
        return FALSE;
    }
    return CnxAuthdConnect(params, conn) && CnxAuthdProtoAuthenticate(params, conn) &&
           CnxAuthdProtoStart(params, conn, wait);
}

Bool Cnx_CheckStartResponse(CnxConnection *conn, void *arg)
{
    return conn->responseFn != NULL && conn->responseFn(conn, arg);
}

Bool Cnx_CanConnectLocally(void)
{
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL);
    CnxConnection *conn = Cnx_NewConnection();
    Bool ok = FALSE;
    if (params == NULL || conn == NULL) {
        Log("%s: Returning false because CnxUtil_NewAuthParams or Cnx_NewConnection failed\n",
            "Cnx_CanConnectLocally");
    } else if (!CnxAuthdConnectUnix(params, conn)) {
        Log("%s: Returning false because CnxAuthdConnectUnix failed\n", "Cnx_CanConnectLocally");
    } else {
        ok = TRUE;
    }
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
    return ok;
}

/*
 * Connections wrapped in SSL sockets.
 */

// The service's handshake on the handed-over descriptor verifies its peer as the daemon's
// did: with the caller's record, else the one of the parameters, else, over the network, a
// record expecting no thumbprint, which only switched-off verification lets pass. Over the
// private pair the peer is the one the local daemon connected, as for the daemon's handshake.
static Bool CnxStartServiceSSL(CnxAuthParams *params, SSLVerifyParam *verify, SSLSock sock)
{
    if (verify == NULL) {
        verify = params->sslVerifyParams;
    }
    if (verify != NULL) {
        return SSL_ConnectAndVerify(sock, verify);
    }
    if (params->transport != CNX_TRANSPORT_TCP) {
        return SSL_Connect(sock);
    }
    SSLVerifyParam hostOnly;
    memset(&hostOnly, 0, sizeof hostOnly);
    Str_Strncat(hostOnly.hostName, sizeof hostOnly.hostName,
                params->host != NULL ? params->host : "", sizeof hostOnly.hostName - 1);
    return SSL_ConnectAndVerify(sock, &hostOnly);
}

int Cnx_ConnectSSLSock(CnxAuthParams *params, CnxConnection *conn,
                       struct SSLVerifyParam *sslVerifyParams, SSLSock *out)
{
    if (!Cnx_Connect(params, conn)) {
        Warning("Error %d: %s\n", conn->errorCode, conn->errorText != NULL ? conn->errorText : "");
        return conn->errorCode;
    }
    SSLSock sock = SSL_New(Cnx_GetConnectionFd(conn, TRUE), TRUE);
    int flags = fcntl(SSL_GetFd(sock), F_GETFL);
    if (flags == -1 || fcntl(SSL_GetFd(sock), F_SETFL, flags | O_NONBLOCK) == -1) {
        SSL_Shutdown(sock);
        return CNX_ERR_PASS_FD;
    }
    if (conn->useSSL) {
        if (!CnxStartServiceSSL(params, sslVerifyParams, sock)) {
            SSL_Shutdown(sock);
            return CNX_ERR_NETWORK;
        }
    }
    *out = sock;
    return 0;
}

// Runs Cnx_ConnectSSLSock on new parameters and a new connection, both freed after.
static int CnxConnectWithParams(CnxAuthParams *params, struct SSLVerifyParam *sslVerifyParams,
                                SSLSock *out)
{
    CnxConnection *conn = Cnx_NewConnection();
    int result = 1;
    if (params != NULL && conn != NULL) {
        result = Cnx_ConnectSSLSock(params, conn, sslVerifyParams, out);
    }
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
    return result;
}

int Cnx_ConnectSSL(const char *host, int port, struct SSLVerifyParam *sslVerifyParams,
                   const char *userName, const char *password, const char *cfgPath,
                   const char *service, SSLSock *out)
{
    if (out == NULL) {
        return CNX_ERR_CREDENTIALS;
    }
    return CnxConnectWithParams(
        CnxUtil_NewAuthParamsEx(host, port, sslVerifyParams, userName, password, cfgPath, service),
        sslVerifyParams, out);
}

int Cnx_ConnectSSLNoVerify(const char *host, int port, const char *userName, const char *password,
                           const char *cfgPath, const char *service, SSLSock *out)
{
    return Cnx_ConnectSSL(host, port, NULL, userName, password, cfgPath, service, out);
}

int Cnx_ConnectProxySSL(const char *host, int port, struct SSLVerifyParam *sslVerifyParams,
                        const char *service, SSLSock *out)
{
    if (out == NULL) {
        return CNX_ERR_CREDENTIALS;
    }
    return CnxConnectWithParams(CnxUtil_NewProxyAuthParams(host, port, sslVerifyParams, service),
                                sslVerifyParams, out);
}

int Cnx_ConnectProxySSLNoVerify(const char *host, int port, const char *service, SSLSock *out)
{
    return Cnx_ConnectProxySSL(host, port, NULL, service, out);
}

int Cnx_ConnectServerdDirectSSL(const char *service, SSLSock *out)
{
    if (out == NULL) {
        return CNX_ERR_CREDENTIALS;
    }
    return CnxConnectWithParams(CnxUtil_NewDirectAuthParams(service), NULL, out);
}
