#include <stdlib.h>
#include <string.h>

#include "cnx.h"
#include "cnxInt.h"
#include "utilMem.h"
#include "vm_assert.h"

static char *CnxCopy(const char *text)
{
    return text != NULL ? Util_SafeStrdup(text) : NULL;
}

static void CnxReplace(char **field, const char *value)
{
    char *copy = CnxCopy(value);
    free(*field);
    *field = copy;
}

static void CnxWipeFree(char *secret)
{
    if (secret != NULL) {
        explicit_bzero(secret, strlen(secret));
        free(secret);
    }
}

static void CnxClearCredentials(CnxAuthParams *params)
{
    free(params->userName);
    CnxWipeFree(params->password);
    params->userName = NULL;
    params->password = NULL;
    params->scramblePassword = FALSE;
    params->authType = CNX_AUTHTYPE_NONE;
}

// A user name logs in with its password; without one the daemon takes the caller's identity.
static void CnxSetCredentials(CnxAuthParams *params, const char *userName, const char *password,
                              int authTypeWithoutUser)
{
    CnxClearCredentials(params);
    if (userName == NULL) {
        params->authType = authTypeWithoutUser;
        return;
    }
    params->authType = CNX_AUTHTYPE_PASSWORD;
    params->userName = CnxCopy(userName);
    params->password = CnxCopy(password != NULL ? password : "");
    params->scramblePassword = TRUE;
}

static void CnxClearTransport(CnxAuthParams *params)
{
    free(params->host);
    free(params->proxyHost);
    free(params->noProxyList);
    free(params->socketPath);
    params->host = params->proxyHost = params->noProxyList = params->socketPath = NULL;
    params->port = params->proxyPort = 0;
    params->useProxy = FALSE;
    params->transport = CNX_TRANSPORT_NONE;
}

static void CnxFreeVMArgs(CnxAuthParams *params)
{
    for (int i = 0; i < params->argCount; i++) {
        free(params->args[i]);
    }
    free(params->args);
    params->args = NULL;
    params->argCount = 0;
}

static void CnxClearConnectee(CnxAuthParams *params)
{
    if (params->connecteeType == 3) {
        NOT_IMPLEMENTED();
    }
    free(params->cfgPath);
    free(params->service);
    free(params->sessionId);
    params->cfgPath = params->service = params->sessionId = NULL;
    CnxFreeVMArgs(params);
    params->startVM = params->debug = FALSE;
    params->id = 0;
    params->connecteeType = 0;
}

CnxAuthParams *CnxUtil_NewAuthParamsEx(const char *host, int port,
                                       struct SSLVerifyParam *sslVerifyParams, const char *userName,
                                       const char *password, const char *cfgPath,
                                       const char *service)
{
    CnxAuthParams *params = (CnxAuthParams *)calloc(1, sizeof *params);
    if (params == NULL) {
        return NULL;
    }
    if (host != NULL) {
        CnxUtil_SetTCP(params, host, port != 0 ? port : CNX_DEFAULT_PORT, sslVerifyParams, userName,
                       password);
    } else {
        CnxUtil_SetLocal(params, NULL, userName, password);
    }
    if (cfgPath != NULL) {
        CnxUtil_SetConnecteeVM(params, cfgPath, service != NULL ? service : CNX_DEFAULT_VM_SERVICE,
                               TRUE, FALSE, 0);
    } else {
        CnxUtil_SetConnecteeServerd(params,
                                    service != NULL ? service : CNX_DEFAULT_SERVERD_SERVICE);
    }
    return params;
}

CnxAuthParams *CnxUtil_NewAuthParams(const char *host, int port, const char *userName,
                                     const char *password, const char *cfgPath, const char *service)
{
    return CnxUtil_NewAuthParamsEx(host, port, NULL, userName, password, cfgPath, service);
}

CnxAuthParams *CnxUtil_NewProxyAuthParams(const char *host, int port,
                                          struct SSLVerifyParam *sslVerifyParams,
                                          const char *service)
{
    CnxAuthParams *params = (CnxAuthParams *)calloc(1, sizeof *params);
    if (params == NULL) {
        return NULL;
    }
    if (host != NULL) {
        CnxUtil_SetTCP(params, host, port != 0 ? port : CNX_DEFAULT_PORT, sslVerifyParams, "", "");
    } else {
        CnxUtil_SetLocal(params, NULL, NULL, NULL);
    }
    CnxUtil_SetConnecteeProxy(params, service, NULL);
    return params;
}

CnxAuthParams *CnxUtil_NewDirectAuthParams(const char *service)
{
    CnxAuthParams *params = (CnxAuthParams *)calloc(1, sizeof *params);
    if (params == NULL) {
        return NULL;
    }
    CnxUtil_SetDirect(params);
    CnxUtil_SetConnecteeServerd(params, service);
    return params;
}

void CnxUtil_FreeAuthParams(CnxAuthParams *params)
{
    if (params == NULL) {
        return;
    }
    CnxClearCredentials(params);
    CnxClearTransport(params);
    CnxClearConnectee(params);
    free(params);
}

void CnxUtil_SetTCP(CnxAuthParams *params, const char *host, int port,
                    struct SSLVerifyParam *sslVerifyParams, const char *userName,
                    const char *password)
{
    CnxClearTransport(params);
    params->transport = CNX_TRANSPORT_TCP;
    params->host = CnxCopy(host);
    params->port = port;
    params->sslVerifyParams = sslVerifyParams;
    CnxSetCredentials(params, userName, password, CNX_AUTHTYPE_NONE);
}

void CnxUtil_SetLocal(CnxAuthParams *params, const char *socketPath, const char *userName,
                      const char *password)
{
    CnxClearTransport(params);
    params->transport = CNX_TRANSPORT_LOCAL;
    params->socketPath = CnxCopy(socketPath);
    CnxSetCredentials(params, userName, password, CNX_AUTHTYPE_LOCAL);
}

void CnxUtil_SetDirect(CnxAuthParams *params)
{
    CnxClearTransport(params);
    CnxClearCredentials(params);
    params->transport = CNX_TRANSPORT_DIRECT;
}

void CnxUtil_SetProxy(CnxAuthParams *params, const char *proxyHost, int proxyPort,
                      const char *noProxyList)
{
    if (params->transport != CNX_TRANSPORT_TCP) {
        return;
    }
    params->useProxy = TRUE;
    CnxReplace(&params->proxyHost, proxyHost);
    params->proxyPort = proxyPort;
    CnxReplace(&params->noProxyList, noProxyList);
}

void CnxUtil_SetConnecteeServerd(CnxAuthParams *params, const char *service)
{
    CnxClearConnectee(params);
    params->connecteeType = CONNECTEE_TYPE_SERVERD;
    params->service = CnxCopy(service);
}

void CnxUtil_SetConnecteeVM(CnxAuthParams *params, const char *cfgPath, const char *service,
                            Bool startVM, Bool debug, unsigned id)
{
    CnxClearConnectee(params);
    params->connecteeType = CONNECTEE_TYPE_VM;
    params->cfgPath = CnxCopy(cfgPath);
    params->service = CnxCopy(service != NULL ? service : CNX_DEFAULT_VM_SERVICE);
    params->startVM = startVM;
    params->debug = debug;
    params->id = id;
}

void CnxUtil_SetVMArgs(CnxAuthParams *params, const char *const *args)
{
    CnxFreeVMArgs(params);
    int count = 0;
    while (args != NULL && args[count] != NULL) {
        count++;
    }
    if (count == 0) {
        return;
    }
    params->args = (char **)Util_SafeCalloc(count, sizeof *params->args);
    for (int i = 0; i < count; i++) {
        params->args[i] = CnxAuthdEscapeArg(args[i]);
    }
    params->argCount = count;
}

void CnxUtil_SetConnecteeZorva(CnxAuthParams *params, const char *argument)
{
    CnxClearConnectee(params);
    params->connecteeType = CONNECTEE_TYPE_ZORVA;
    params->service = CnxCopy(argument);
}

void CnxUtil_SetConnecteeAuthd(CnxAuthParams *params)
{
    CnxClearConnectee(params);
    params->connecteeType = CONNECTEE_TYPE_AUTHD;
}

void CnxUtil_SetConnecteeProxy(CnxAuthParams *params, const char *service, const char *sessionId)
{
    CnxClearConnectee(params);
    params->connecteeType = CONNECTEE_TYPE_PROXY;
    params->service = CnxCopy(service);
    params->sessionId = CnxCopy(sessionId);
    params->authType = CNX_AUTHTYPE_SESSION;
}

void CnxUtil_SetConnecteeRaw(CnxAuthParams *params, const char *argument)
{
    CnxClearConnectee(params);
    params->connecteeType = CONNECTEE_TYPE_RAW;
    params->service = CnxCopy(argument);
    if (params->transport != CNX_TRANSPORT_LOCAL) {
        CnxClearTransport(params);
        params->transport = CNX_TRANSPORT_LOCAL;
    }
    params->authType = CNX_AUTHTYPE_SESSION;
}
