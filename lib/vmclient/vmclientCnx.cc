// Connections to a VM process ("rux-dudo") and to a server ("server-dudo"): the socket comes
// from the authentication daemon, is switched to SSL when the daemon asks for it, wrapped in a
// DUDO pipe and attached to the database as a subscribing connection.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cnx.h"
#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"
#include "vmclientInt.h"

static VMClientCnxConnectFn sCnxConnectFn = NULL;
static VMClientConnectServerFn sConnectServerFn = NULL;

void VMClientSetCnxConnectFn(VMClientCnxConnectFn fn)
{
    sCnxConnectFn = fn;
}

void VMClientSetConnectServerFn(VMClientConnectServerFn fn)
{
    sConnectServerFn = fn;
}

VMClientCnxConnectFn VMClientGetCnxConnectFn(void)
{
    return sCnxConnectFn != NULL ? sCnxConnectFn : VMClientCnxConnect;
}

static DudoRet ConnectStep(const char *host, int port, SSLVerifyParam *sslParams,
                           const char *service, const char *cfgPath, const char *user,
                           const char *password, VMClientCnxInfo *info, char **errorText)
{
    return VMClientGetCnxConnectFn()(host, port, sslParams, service, cfgPath, user, password, info,
                                     errorText);
}

static void FillInfo(CnxConnection *conn, const char *host, SSLVerifyParam *sslParams,
                     VMClientCnxInfo *info)
{
    info->socket = Cnx_GetConnectionFd(conn, TRUE);
    info->usesSSL = Cnx_UsesSSL(conn);
    Str_Strcpy(info->hostName, host != NULL ? host : "", sizeof info->hostName);
    Str_Strcpy(info->thumbprint, sslParams != NULL ? sslParams->thumbprintString : "",
               sizeof info->thumbprint);
    int protocols = Cnx_GetMKSDisplayProtocols(conn);
    info->displayProtocol = protocols != 0 ? protocols : CNX_MKS_DISPLAY_IPC;
}

DudoRet VMClientCnxConnect(const char *host, int port, SSLVerifyParam *sslParams,
                           const char *service, const char *cfgPath, const char *user,
                           const char *password, VMClientCnxInfo *info, char **errorText)
{
    if (host != NULL) {
        user = user != NULL ? user : "";
        password = password != NULL ? password : "";
    }
    info->socket = -1;
    CnxConnection *conn = Cnx_NewConnection();
    CnxAuthParams *params = CnxUtil_NewAuthParamsEx(host, port != 0 ? port : VMCLIENT_DEFAULT_PORT,
                                                    sslParams, user, password, cfgPath, service);
    DudoRet ret = DUDO_S_OK;
    if (conn == NULL || params == NULL) {
        ret = DUDO_E_NO_MEMORY;
    } else if (!Cnx_Connect(params, conn)) {
        char *text = NULL;
        int code = Cnx_GetLastError(conn, &text);
        VMClientSetErrorText(errorText, text != NULL ? text : "");
        free(text);
        ret = host != NULL && (code == CNX_ERR_UNEXPECTED || code == CNX_ERR_MALFORMED)
                  ? DUDO_E_NO_PEER
                  : DUDO_E_MESSAGE;
    } else {
        FillInfo(conn, host, sslParams, info);
    }
    if (params != NULL) {
        CnxUtil_FreeAuthParams(params);
    }
    if (conn != NULL) {
        Cnx_FreeConnection(conn);
    }
    return ret;
}

DudoRet VMClientConnectService(VMClient *client, const char *host, int port,
                               SSLVerifyParam *sslParams, const char *service, const char *cfgPath,
                               const char *user, const char *password, VMClientCnxInfo *info)
{
    char *text = NULL;
    DudoRet ret = ConnectStep(host, port, sslParams, service, cfgPath, user, password, info, &text);
    if (ret < 0 && text != NULL) {
        VMClientSetLastError(client, "%s", text);
    }
    free(text);
    return ret;
}

static void MakeNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        NOT_IMPLEMENTED();
    }
}

// Runs the client handshake that the daemon asked for. The parameters verify the peer: the
// caller's, or the connected host with no expected thumbprint.
static DudoRet StartSSL(SSLSock sock, const VMClientCnxInfo *info, SSLVerifyParam *callerParams,
                        char **errorText)
{
    SSLVerifyParam local;
    SSLVerifyParam *params = callerParams;
    if (params == NULL) {
        memset(&local, 0, sizeof local);
        Str_Strcpy(local.hostName, info->hostName, sizeof local.hostName);
        params = &local;
    }
    if (!SSL_ConnectAndVerify(sock, params)) {
        VMClientSetErrorText(errorText, params->errorText);
        return DUDO_E_MESSAGE;
    }
    return DUDO_S_OK;
}

// Wraps the connected socket (switched to SSL when the daemon asked for it) into a DUDO pipe
// with one reference. The socket is owned from then on.
static DudoRet OpenPipe(const VMClientCnxInfo *info, SSLVerifyParam *sslParams, char **errorText,
                        IDudoPipe **pipe)
{
    *pipe = NULL;
    if (!info->usesSSL) {
        MakeNonBlocking(info->socket);
        *pipe = DudoPipe_AllocOnStreams(info->socket, FALSE);
        if (*pipe == NULL) {
            char text[64];
            Str_Snprintf(text, sizeof text, "DudoPipe_AllocOnStreams(%d, FALSE) failed",
                         info->socket);
            VMClientSetErrorText(errorText, text);
            close(info->socket);
            return DUDO_E_MESSAGE;
        }
    } else {
        SSLSock sock = SSL_New(info->socket, TRUE);
        if (sock == NULL) {
            close(info->socket);
            return DUDO_E_NO_MEMORY;
        }
        DudoRet ret = StartSSL(sock, info, sslParams, errorText);
        if (ret < 0) {
            SSL_Shutdown(sock);
            return ret;
        }
        MakeNonBlocking(info->socket);
        *pipe = DudoPipe_AllocOnStreams((intptr_t)sock, TRUE);
        if (*pipe == NULL) {
            VMClientSetErrorText(errorText, "Failed to create a DUDO pipe");
            SSL_Shutdown(sock);
            return DUDO_E_NO_MEMORY;
        }
    }
    (*pipe)->AddRef(*pipe);
    return DUDO_S_OK;
}

static DudoRet AttachPipe(DudoCtxH ctx, IDudoPoll *poll, IDudoPipe *pipe, char *cnxPath)
{
    char *principal = NULL;
    DudoRet ret = Dudo_GetCtxUser(ctx, NULL, &principal);
    if (ret >= 0) {
        ret = Dudo_AddPipeCnxEx(Dudo_GetDb(ctx), DUDO_CNX_SUB, pipe, poll, principal, cnxPath);
    }
    free(principal);
    pipe->Release(pipe);  // the connection holds its own
    return ret;
}

DudoRet VMClient_ConnectRUX(const char *host, int port, SSLVerifyParam *sslParams,
                            const char *cfgPath, const char *user, const char *password,
                            void *ignored, DudoCtxH ctx, IDudoPoll *poll, char *cnxPath,
                            char **errorText)
{
    (void)ignored;
    VMClientCnxInfo info;
    SSLVerifyParam *usedParams = NULL;
    DudoRet ret = ConnectStep(NULL, 0, NULL, CNX_DEFAULT_VM_SERVICE, cfgPath, user, password, &info,
                              errorText);
    if (ret < 0) {
        usedParams = sslParams;
        ret = ConnectStep(host, port, sslParams, CNX_DEFAULT_VM_SERVICE, cfgPath, user, password,
                          &info, errorText);
    }
    if (ret < 0) {
        return ret;
    }
    if (info.socket < 0) {
        NOT_IMPLEMENTED();
    }
    IDudoPipe *pipe = NULL;
    ret = OpenPipe(&info, usedParams, errorText, &pipe);
    return ret < 0 ? ret : AttachPipe(ctx, poll, pipe, cnxPath);
}

DudoRet VMClientAttachServerSocket(DudoCtxH ctx, IDudoPoll *poll, const VMClientCnxInfo *info,
                                   char *cnxPath, Bool *usesSSL, char **errorText)
{
    IDudoPipe *pipe = NULL;
    DudoRet ret = OpenPipe(info, NULL, errorText, &pipe);
    if (ret >= 0) {
        ret = AttachPipe(ctx, poll, pipe, cnxPath);
    }
    if (ret >= 0 && usesSSL != NULL) {
        *usesSSL = info->usesSSL;
    }
    return ret;
}

DudoRet VMClient_ConnectServer(DudoCtxH ctx, IDudoPoll *poll, const char *url, const char *user,
                               const char *password, char *cnxPath, Bool *usesSSL, char **errorText)
{
    // Without a URL: the local daemon.
    VMClientURL parts;
    memset(&parts, 0, sizeof parts);
    if (url != NULL && !VMClientParseURL(url, &parts)) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = DUDO_S_OK;
    VMClientCnxInfo info;
    if (parts.badPort) {
        char text[600];
        Str_Snprintf(text, sizeof text, "Invalid port in '%s'\n", url);
        VMClientSetErrorText(errorText, text);
        ret = DUDO_E_MESSAGE;
    } else {
        ret = ConnectStep(parts.host, parts.port, NULL, CNX_DEFAULT_SERVERD_SERVICE, NULL, user,
                          password, &info, errorText);
    }
    VMClientFreeURL(&parts);
    if (ret < 0) {
        return ret;
    }
    if (info.socket < 0) {
        NOT_IMPLEMENTED();
    }
    return VMClientAttachServerSocket(ctx, poll, &info, cnxPath, usesSSL, errorText);
}

DudoRet VMClientConnectServerStep(DudoCtxH ctx, IDudoPoll *poll, const char *url, const char *user,
                                  const char *password, char *cnxPath, Bool *usesSSL,
                                  char **errorText)
{
    VMClientConnectServerFn fn =
        sConnectServerFn != NULL ? sConnectServerFn : VMClient_ConnectServer;
    return fn(ctx, poll, url, user, password, cnxPath, usesSSL, errorText);
}
