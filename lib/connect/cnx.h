// Connections to services on the local or a remote host through the authentication daemon:
// TCP to a host's daemon (optionally through an HTTP proxy), a private daemon started over a
// socket pair, or straight to the server daemon's socket. Every call blocks; use them from
// worker threads or at start-up, never from a poll callback.
#pragma once

#include "vm_basic_types.h"

struct SSLSockStruct;
typedef struct SSLSockStruct *SSLSock;
struct SSLVerifyParam;

#define CNX_DEFAULT_PORT 902
#define CNX_DEFAULT_VM_SERVICE "rux-dudo"
#define CNX_DEFAULT_SERVERD_SERVICE "server-dudo"

// How to log in.
enum {
    CNX_AUTHTYPE_NONE = 0,
    CNX_AUTHTYPE_PASSWORD = 1,  // user name and password
    CNX_AUTHTYPE_LOCAL = 2,     // the caller's own identity (local daemon)
    CNX_AUTHTYPE_SESSION = 3,   // no login command; a session id may be sent
};

// How the daemon is reached.
enum {
    CNX_TRANSPORT_NONE = 0,
    CNX_TRANSPORT_TCP = 1,
    CNX_TRANSPORT_LOCAL = 2,   // daemon started by the library over a socket pair
    CNX_TRANSPORT_DIRECT = 3,  // the server daemon's socket, no daemon in between
};

// What to reach.
enum {
    CONNECTEE_TYPE_SERVERD = 1,
    CONNECTEE_TYPE_VM = 2,
    CONNECTEE_TYPE_ZORVA = 4,
    CONNECTEE_TYPE_AUTHD = 5,
    CONNECTEE_TYPE_PROXY = 6,
    CONNECTEE_TYPE_RAW_OLD = 7,
    CONNECTEE_TYPE_RAW = 8,
};

// Error codes of a connection.
enum {
    CNX_ERR_NONE = 0,
    CNX_ERR_SSL_ALLOC = 1,
    CNX_ERR_NETWORK = 2,
    CNX_ERR_CREDENTIALS = 3,
    CNX_ERR_PERMISSION = 4,
    CNX_ERR_NO_SOCKET = 5,
    CNX_ERR_VERSION = 6,
    CNX_ERR_LOCAL_DAEMON = 8,
    CNX_ERR_NOT_FOUND = 9,
    CNX_ERR_LOST = 10,
    CNX_ERR_UNEXPECTED = 11,
    CNX_ERR_MALFORMED = 12,
    CNX_ERR_LOCAL_CONSOLE = 13,
    CNX_ERR_PROXY = 14,
    CNX_ERR_PASS_FD = 15,
};

// Display protocols named by the daemon's greeting.
#define CNX_MKS_DISPLAY_IPC 0x1
#define CNX_MKS_DISPLAY_VNC 0x2

struct CnxAuthParams {
    int authType;
    char *userName;
    char *password;  // wiped before it is freed
    Bool scramblePassword;

    int transport;
    char *host;
    int port;
    struct SSLVerifyParam *sslVerifyParams;  // not owned
    Bool useProxy;
    char *proxyHost;
    int proxyPort;
    char *noProxyList;  // comma-separated host-name suffixes reached without the proxy
    char *socketPath;

    int connecteeType;
    char *cfgPath;
    char *service;  // service name, or the command argument (ZORVA, RAW)
    Bool startVM;
    Bool debug;
    char *sessionId;
    char **args;  // escaped VM arguments
    int argCount;
    unsigned id;
};

struct CnxTicket {
    char *ticket;
    char *host;
    int port;
};

struct CnxConnection;
typedef Bool (*CnxResponseFn)(struct CnxConnection *conn, void *arg);

struct CnxConnection {
    int fd;    // the result descriptor
    int sock;  // the socket while talking to the daemon
    int errorCode;
    char *errorText;
    int mksDisplayProtocols;
    Bool serverdSOAP;
    SSLSock sslSock;
    Bool useSSL;  // the caller must run an SSL client handshake on fd
    char *host;
    CnxResponseFn responseFn;
    Bool hasTicket;
    CnxTicket ticket;
    Bool argsSupported;
};

/*
 * Parameters.
 */

// With a host: TCP (port 902 for 0); without: the local daemon. A cfgPath makes a VM
// connectee (service "rux-dudo" by default), else the server daemon ("server-dudo").
CnxAuthParams *CnxUtil_NewAuthParams(const char *host, int port, const char *userName,
                                     const char *password, const char *cfgPath,
                                     const char *service);
CnxAuthParams *CnxUtil_NewAuthParamsEx(const char *host, int port,
                                       struct SSLVerifyParam *sslVerifyParams, const char *userName,
                                       const char *password, const char *cfgPath,
                                       const char *service);
CnxAuthParams *CnxUtil_NewProxyAuthParams(const char *host, int port,
                                          struct SSLVerifyParam *sslVerifyParams,
                                          const char *service);
CnxAuthParams *CnxUtil_NewDirectAuthParams(const char *service);
void CnxUtil_FreeAuthParams(CnxAuthParams *params);

void CnxUtil_SetTCP(CnxAuthParams *params, const char *host, int port,
                    struct SSLVerifyParam *sslVerifyParams, const char *userName,
                    const char *password);
// socketPath must be NULL when the connection is made.
void CnxUtil_SetLocal(CnxAuthParams *params, const char *socketPath, const char *userName,
                      const char *password);
void CnxUtil_SetDirect(CnxAuthParams *params);
// Ignored unless the transport is TCP.
void CnxUtil_SetProxy(CnxAuthParams *params, const char *proxyHost, int proxyPort,
                      const char *noProxyList);
void CnxUtil_SetConnecteeServerd(CnxAuthParams *params, const char *service);
void CnxUtil_SetConnecteeVM(CnxAuthParams *params, const char *cfgPath, const char *service,
                            Bool startVM, Bool debug, unsigned id);
// args is NULL-terminated; replaces the earlier arguments.
void CnxUtil_SetVMArgs(CnxAuthParams *params, const char *const *args);
void CnxUtil_SetConnecteeZorva(CnxAuthParams *params, const char *argument);
void CnxUtil_SetConnecteeAuthd(CnxAuthParams *params);
void CnxUtil_SetConnecteeProxy(CnxAuthParams *params, const char *service, const char *sessionId);
void CnxUtil_SetConnecteeRaw(CnxAuthParams *params, const char *argument);

/*
 * Connections.
 */

Bool Cnx_Init(void);
Bool Cnx_Exit(void);

CnxConnection *Cnx_NewConnection(void);
void Cnx_FreeConnection(CnxConnection *conn);

// On TRUE the connected descriptor is in conn->fd.
Bool Cnx_Connect(CnxAuthParams *params, CnxConnection *conn);
// With take the record forgets the descriptor.
int Cnx_GetConnectionFd(CnxConnection *conn, Bool take);
int Cnx_GetConnectionSocket(CnxConnection *conn, Bool take);
Bool Cnx_UsesSSL(CnxConnection *conn);
// Whether the peer wants SSL on the descriptor before anything else is spoken.
Bool Cnx_IsAuthenticated(CnxConnection *conn);
int Cnx_GetMKSDisplayProtocols(CnxConnection *conn);
// The error code; *text (optional) gets a copy of the text, or NULL.
int Cnx_GetLastError(CnxConnection *conn, char **text);
const char *Cnx_GetErrorText(CnxConnection *conn);
Bool Cnx_IsReadable(CnxConnection *conn);

// Has the local daemon start the VM process; without wait, Cnx_CheckStartResponse reads the
// reply later.
Bool Cnx_StartVM(CnxAuthParams *params, Bool wait, CnxConnection *conn);
Bool Cnx_CheckStartResponse(CnxConnection *conn, void *arg);

Bool Cnx_CanConnectLocally(void);

// Connects and wraps the descriptor in an SSL socket (encrypted when the daemon asks for it).
// 0 or an error code. The service's handshake verifies its peer with sslVerifyParams, else
// with the parameters' record; over TCP without either it expects no thumbprint, so only
// switched-off verification lets it pass.
int Cnx_ConnectSSLSock(CnxAuthParams *params, CnxConnection *conn,
                       struct SSLVerifyParam *sslVerifyParams, SSLSock *out);
int Cnx_ConnectSSL(const char *host, int port, struct SSLVerifyParam *sslVerifyParams,
                   const char *userName, const char *password, const char *cfgPath,
                   const char *service, SSLSock *out);
int Cnx_ConnectSSLNoVerify(const char *host, int port, const char *userName, const char *password,
                           const char *cfgPath, const char *service, SSLSock *out);
// The proxied service's handshake is verified with the same record as the daemon's.
int Cnx_ConnectProxySSL(const char *host, int port, struct SSLVerifyParam *sslVerifyParams,
                        const char *service, SSLSock *out);
int Cnx_ConnectProxySSLNoVerify(const char *host, int port, const char *service, SSLSock *out);
int Cnx_ConnectServerdDirectSSL(const char *service, SSLSock *out);

// The daemon started for local connections instead of the configured one (copied).
void Cnx_SetAuthdPath(const char *path);
