// Consoles of VMs: attached in-process (the VM's "mks" subtree mounted from its server) or
// through a remote console process whose DUDO pipe is a connection of the local database; and
// the responder that answers console requests of VMs without a console.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "crypto.h"
#include "dudoCnx.h"
#include "dudoMount.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"
#include "vmclientInt.h"
#include "vmhs.h"

#define VMCLIENT_NO_MKS_TEXT \
    "Unable to access the mouse, keyboard and screen of the virtual machine"
#define VMCLIENT_RMKS_PROGRAM "ombrix-remotemks"

namespace {

std::string Under(const char *base, const char *rel)
{
    char buf[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(base, rel, buf) == DUDO_S_OK ? buf : "";
}

VMClientMKS *FindConsole(VMClient *client, const char *vmPath, OffRBTreeNode **nodeOut = NULL)
{
    OffRBTreeNode *node = OffRBTree_Find(client->consoles, vmPath);
    if (nodeOut != NULL) {
        *nodeOut = node;
    }
    if (node != NULL && node->value == 0) {
        NOT_IMPLEMENTED();
    }
    return node == NULL ? NULL : (VMClientMKS *)node->value;
}

void OwnerMark(const VMClientMKS *mks, char *buf, size_t size)
{
    Str_Snprintf(buf, size, "%x.%p", (unsigned)getpid(), (const void *)mks);
}

}  // namespace

VMClientVMCnxParams::~VMClientVMCnxParams()
{
    free(host);
    free(user);
    if (password != NULL) {
        Crypto_Free(password, passwordLen);
    }
}

DudoRet VMClientGetVMCnxParams(VMClient *client, const char *vmPath, VMClientVMCnxParams *params)
{
    char cnxPath[DUDO_PATH_BUF_SIZE];
    if (VMClient_GetVMConnection(client, vmPath, cnxPath) != DUDO_S_OK) {
        return DUDO_S_OK;  // local
    }
    VMClientHost *host = VMClientFindHost(client, cnxPath);
    if (host == NULL) {
        return DUDO_E_FAIL;
    }
    if (host->url != NULL) {
        VMClientURL parts;
        if (!VMClientParseURL(host->url, &parts)) {
            return DUDO_E_NO_MEMORY;
        }
        params->host = parts.host;
        parts.host = NULL;
        params->port = parts.port;
        VMClientFreeURL(&parts);
    }
    params->user = host->user != NULL ? strdup(host->user) : NULL;
    if (host->password.password != NULL) {
        params->password = (char *)EncryptedPassword_Get(&host->password, &params->passwordLen);
        if (params->password == NULL) {
            return DUDO_E_NO_MEMORY;
        }
    }
    return DUDO_S_OK;
}

/*
 * Detaching.
 */

static DudoRet VMClientDetachRemoteMKS(VMClient *client, const char *vmPath, VMClientMKS *mks,
                                       int32 newState)
{
    std::string lastError = Under(mks->cnxPath, "lastError");
    Dudo_UnregisterCallback(client->ctx, lastError.c_str(), (void *)VMCCbMKSDisconnect);
    DudoRet ret = DudoCnx_RemoveConnection(Dudo_GetDb(client->ctx), mks->cnxPath);
    if (mks->controlSocket != -1) {
        close(mks->controlSocket);
        mks->controlSocket = -1;
    }
    std::string console = Under(vmPath, "mks");
    DudoRet unset =
        console.empty() ? DUDO_E_INVALID_PATH : Dudo_Unset(client->ctx, console.c_str());
    ret = ret < 0 ? ret : unset;
    mks->state = newState;
    free(mks->cnxPath);
    mks->cnxPath = NULL;
    mks->processA = -1;
    if (ret < 0) {
        Warning("VMClientDetachRemoteMKS failed: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    return DUDO_S_OK;
}

static DudoRet VMClientDetachLocalMKS(VMClient *client, const char *vmPath, VMClientMKS *mks,
                                      int32 newState)
{
    VMClientScratch scratch(client,
                            DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_CURRENT_PATH);
    DudoCtxH ctx = scratch.get();
    DudoRet ret = ctx == NULL ? DUDO_E_NO_MEMORY : Dudo_SetCurrentPath(ctx, vmPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret == DUDO_S_OK) {
        char mark[256];
        char owner[256] = "";
        OwnerMark(mks, mark, sizeof mark);
        ret = Dudo_Get(ctx, "rux/localMksOwner", owner, sizeof owner);
        if (ret >= 0 && strcmp(owner, mark) == 0) {
            ret = Dudo_Unset(ctx, "rux/localMksOwner");
        }
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
        if (ret == DUDO_E_STALE_DATA || ret == DUDO_E_PIPE_BROKEN) {
            ret = DUDO_S_OK;
        }
    }
    char cnxPath[DUDO_PATH_BUF_SIZE];
    if (ret >= 0 && VMClient_GetVMConnection(client, vmPath, cnxPath) != DUDO_S_OK) {
        ret = DUDO_E_FAIL;
    }
    if (ret >= 0) {
        mks->state = newState;
        ret = DudoMnt_Unmount(ctx, cnxPath, Under(vmPath, "mks").c_str(), TRUE);
    }
    if (ret < 0) {
        Warning("VMClientDetachLocalMKS failed: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    return DUDO_S_OK;
}

static DudoRet DetachConsole(VMClient *client, const char *vmPath, VMClientMKS *mks, int32 newState)
{
    return mks->cnxPath != NULL ? VMClientDetachRemoteMKS(client, vmPath, mks, newState)
                                : VMClientDetachLocalMKS(client, vmPath, mks, newState);
}

DudoRet VMClient_DisconnectMKS(VMClient *client, const char *vmPathArg)
{
    VMClientClearLastError(client);
    char vmPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(vmPathArg, vmPath);
    if (ret < 0) {
        return ret;
    }
    OffRBTreeNode *node = NULL;
    VMClientMKS *mks = FindConsole(client, vmPath, &node);
    if (mks == NULL || mks->state != VMCLIENT_MKS_ATTACHED) {
        return DUDO_S_OK;
    }
    if (Under(vmPath, "mks").empty()) {
        return DUDO_E_INVALID_PATH;
    }
    ret = DetachConsole(client, vmPath, mks, VMCLIENT_MKS_DETACHED);
    if (ret >= 0) {
        OffRBTree_Remove(client->consoles, node);
    }
    return ret;
}

void VMCCbMKSDisconnect(VMClient *client, DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET) {
        return;
    }
    Warning("VMCCbMKSDisconnect\n");
    std::string cnxPath = Under(updates->path, "..");
    std::string vmPath;
    VMClientMKS *mks = NULL;
    for (OffRBTreeNode *n = OffRBTree_First(client->consoles); n != NULL;
         n = OffRBTree_Next(client->consoles, n)) {
        VMClientMKS *candidate = (VMClientMKS *)n->value;
        if (candidate->cnxPath != NULL && cnxPath == candidate->cnxPath) {
            mks = candidate;
            vmPath = OffRBTree_Key(client->consoles, n);
            break;
        }
    }
    if (mks == NULL) {
        Warning("VMCCbMKSDisconnect: Couldn't find the open VM\n");
        return;
    }
    VMClientMKSDisconnectFn fn = mks->disconnectFn;
    void *data = mks->disconnectData;
    DudoRet ret = VMClient_DisconnectMKS(client, vmPath.c_str());
    if (ret < 0) {
        Warning("VMCCbMKSDisconnect failed: ret = %s\n", Dudo_GetErrorText(ret));
    } else if (fn != NULL) {
        fn(data);
    }
}

/*
 * Attaching.
 */

// The console in-process: take the owner mark, then mount the VM's "mks" subtree from its
// server. DUDO_S_FALSE when another client owns it (the caller falls back to a process);
// *marked tells whether this client's mark was committed.
static DudoRet AttachLocalMKS(VMClient *client, const char *vmPath, const char *cnxPath,
                              VMClientMKS *mks, Bool *marked)
{
    VMClientScratch scratch(client);
    DudoCtxH ctx = scratch.get();
    *marked = FALSE;
    DudoRet ret = ctx == NULL ? DUDO_E_NO_MEMORY : Dudo_SetCurrentPath(ctx, vmPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret < 0) {
        return ret;
    }
    char owner[256] = "";
    ret = Dudo_Get(ctx, "rux/localMksOwner", owner, sizeof owner);
    if (ret >= 0 && owner[0] != '\0') {
        Dudo_EndTransaction(ctx, FALSE);
        return DUDO_S_FALSE;
    }
    char mark[256];
    OwnerMark(mks, mark, sizeof mark);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "rux/localMksOwner", mark);
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    ret = ret < 0 ? ret : end;
    if (ret == DUDO_E_STALE_DATA) {
        return DUDO_S_FALSE;  // another client took it at the same time
    }
    if (ret < 0) {
        return ret;
    }
    *marked = TRUE;
    std::string console = Under(vmPath, "mks");
    ret = Dudo_Unset(ctx, console.c_str());
    if (ret >= 0) {
        ret = DudoMnt_Mount(ctx, cnxPath, console.c_str(), console.c_str(), -1);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// The console executable: the one configured, or the remote console program beside the VM
// process's executable (the host services' setup value).
static DudoRet RemoteMKSProgram(VMClient *client, std::string *program)
{
    if (client->remoteMksPath != NULL) {
        *program = client->remoteMksPath;
        return DUDO_S_OK;
    }
    char hostPath[DUDO_PATH_BUF_SIZE];
    char rux[DUDO_PATH_BUF_SIZE] = "";
    if (VMHS_GetHostPath(client->vmhs, hostPath) < 0 ||
        Dudo_Get(client->ctx, Under(hostPath, "setup/ruxFilePath/release").c_str(), rux,
                 sizeof rux) < 0) {
        return DUDO_E_FAIL;
    }
    const char *slash = strrchr(rux, '/');
    if (slash == NULL || rux[0] != '/') {
        return DUDO_E_FAIL;
    }
    *program = std::string(rux, slash + 1 - rux) + VMCLIENT_RMKS_PROGRAM;
    return DUDO_S_OK;
}

static DudoRet VMClientAttachRemoteMKS(VMClient *client, const char *host, int port,
                                       SSLVerifyParam *sslParams, const char *cfgPath,
                                       const char *user, const char *password, const char *vmPath,
                                       const char *extraArgs, VMClientMKS *mks)
{
    std::string program;
    DudoRet ret = RemoteMKSProgram(client, &program);
    if (ret < 0) {
        return ret;
    }
    char cnxPath[DUDO_PATH_BUF_SIZE] = "";
    int processA = -1, processB = -1, controlSocket = -1;
    char *text = NULL;
    ret = VMClient_ConnectMKS(host, port, sslParams, cfgPath, user, password, program.c_str(),
                              vmPath, cnxPath, &processA, &processB, &controlSocket,
                              (client->flags & VMCLIENT_FLAG_RMKS_M) != 0, client->ctx,
                              client->poll, extraArgs, &text);
    if (text != NULL) {
        VMClientSetLastError(client, "%s", text);
        free(text);
    }
    if (ret < 0) {
        return ret;
    }
    VMClientScratch scratch(client);
    std::string console = Under(vmPath, "mks");
    ret = scratch.get() == NULL ? DUDO_E_NO_MEMORY : Dudo_Unset(scratch.get(), console.c_str());
    if (ret >= 0) {
        ret = DudoMnt_Mount(scratch.get(), cnxPath, console.c_str(), console.c_str(), -1);
    }
    mks->cnxPath = ret >= 0 ? strdup(cnxPath) : NULL;
    if (ret < 0 || mks->cnxPath == NULL) {
        if (controlSocket != -1) {
            close(controlSocket);
        }
        DudoCnx_RemoveConnection(Dudo_GetDb(client->ctx), cnxPath);
        return ret < 0 ? ret : DUDO_E_NO_MEMORY;
    }
    mks->processA = processA;
    mks->processB = processB;
    mks->controlSocket = controlSocket;
    return DUDO_S_OK;
}

// A healthy attachment: 0. Otherwise the stale one is detached (state 0) and DUDO_S_FALSE
// tells the caller to attach again.
static DudoRet CheckAttached(VMClient *client, const char *vmPath, VMClientMKS *mks)
{
    if (mks->state == VMCLIENT_MKS_ATTACHING || mks->state == VMCLIENT_MKS_DETACHED) {
        return DUDO_E_IN_PROGRESS;
    }
    if (mks->cnxPath != NULL) {
        int32 lastError = 0;
        DudoRet ret =
            Dudo_GetInt(client->ctx, Under(mks->cnxPath, "lastError").c_str(), &lastError);
        if (ret >= 0 && lastError == 0) {
            return DUDO_S_OK;
        }
    } else {
        char mark[256];
        char owner[256] = "";
        OwnerMark(mks, mark, sizeof mark);
        Dudo_Get(client->ctx, Under(vmPath, "rux/localMksOwner").c_str(), owner, sizeof owner);
        if (strcmp(owner, mark) == 0) {
            return DUDO_S_OK;
        }
    }
    DudoRet ret = DetachConsole(client, vmPath, mks, VMCLIENT_MKS_ATTACHING);
    return ret < 0 ? ret : DUDO_S_FALSE;
}

static VMClientMKS *NewConsole(void)
{
    VMClientMKS *mks = (VMClientMKS *)calloc(1, sizeof *mks);
    if (mks != NULL) {
        mks->processA = mks->processB = mks->controlSocket = -1;
        mks->cnxInfo.socket = -1;
    }
    return mks;
}

DudoRet VMClient_AttachMKS(VMClient *client, const char *host, int port, SSLVerifyParam *sslParams,
                           const char *cfgPath, const char *user, const char *password,
                           const char *vmPathArg, const char *extraArgs,
                           VMClientMKSDisconnectFn disconnectFn, void *disconnectData)
{
    char vmPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(vmPathArg, vmPath);
    if (ret < 0) {
        return ret;
    }
    Bool forceRemote = FALSE;
    ret = Dudo_GetBool(client->ctx, "/user/prefState/val/mks/forceRemoteMks", &forceRemote);
    if (ret < 0) {
        return ret;
    }
    OffRBTreeNode *vmNode = OffRBTree_Find(client->vms, vmPath);
    const VMClientVM *vm = vmNode == NULL ? NULL : (const VMClientVM *)vmNode->value;
    Bool forceProcess = vm != NULL && (vm->flags & VMCLIENT_VM_FORCE_RMKS) != 0;
    if (vm != NULL && vm->hostCnxPath == NULL && !forceProcess) {
        return DUDO_S_OK;  // a local VM's console is not the client's business
    }
    OffRBTreeNode *node = NULL;
    VMClientMKS *mks = FindConsole(client, vmPath, &node);
    if (mks != NULL) {
        ret = CheckAttached(client, vmPath, mks);
        if (ret != DUDO_S_FALSE) {
            return ret;
        }
    } else {
        mks = NewConsole();
        if (mks == NULL ||
            (node = OffRBTree_Insert(client->consoles, vmPath, (uintptr_t)mks)) == NULL) {
            free(mks);
            return DUDO_E_NO_MEMORY;
        }
    }
    Bool attached = FALSE;
    ret = DUDO_S_FALSE;
    if (host == NULL && vm != NULL && !forceRemote && !forceProcess) {
        ret = AttachLocalMKS(client, vmPath, vm->hostCnxPath, mks, &attached);
    }
    if (ret == DUDO_S_FALSE) {
        attached = FALSE;
        ret = VMClientAttachRemoteMKS(client, host, port, sslParams, cfgPath, user, password,
                                      vmPath, extraArgs, mks);
        attached = ret >= 0;
        if (ret >= 0) {
            mks->disconnectFn = disconnectFn;
            mks->disconnectData = disconnectData;
            ret = Dudo_RegisterCallback(client->ctx, Under(mks->cnxPath, "lastError").c_str(),
                                        DUDO_CB_LIST, (void *)VMCCbMKSDisconnect);
        }
    }
    if (ret >= 0) {
        mks->state = VMCLIENT_MKS_ATTACHED;
        return DUDO_S_OK;
    }
    if (attached) {
        DetachConsole(client, vmPath, mks, VMCLIENT_MKS_DETACHED);
    }
    OffRBTree_Remove(client->consoles, node);
    return ret;
}

DudoRet VMClient_AttachMKSNoVerify(VMClient *client, const char *host, int port,
                                   const char *cfgPath, const char *user, const char *password,
                                   const char *vmPath, const char *extraArgs,
                                   VMClientMKSDisconnectFn disconnectFn, void *disconnectData)
{
    return VMClient_AttachMKS(client, host, port, NULL, cfgPath, user, password, vmPath, extraArgs,
                              disconnectFn, disconnectData);
}

DudoRet VMClient_AttachVMMKS(VMClient *client, const char *vmPath, const char *extraArgs,
                             VMClientMKSDisconnectFn disconnectFn, void *disconnectData)
{
    VMClientClearLastError(client);
    DudoRet ret = Dudo_SetCurrentPath(client->ctx, vmPath);
    char *cfgPath = NULL;
    if (ret >= 0) {
        ret = Dudo_AllocGet(client->ctx, NULL, "cfgPath", &cfgPath);
    }
    VMClientVMCnxParams params;
    if (ret >= 0) {
        ret = VMClientGetVMCnxParams(client, vmPath, &params);
    }
    if (ret >= 0) {
        ret = VMClient_AttachMKSNoVerify(client, params.host, params.port, cfgPath, params.user,
                                         params.password, vmPath, extraArgs, disconnectFn,
                                         disconnectData);
    }
    free(cfgPath);
    return ret;
}

/*
 * The remote console process.
 */

// The VM id given to the console process: the VM's key, which must be a plain word.
static Bool VMIdOf(const char *vmPath, char *vmId)
{
    char leaf[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetLeafName(vmPath, leaf) != DUDO_S_OK) {
        return FALSE;
    }
    const char *key = leaf[0] == '#' ? leaf + 1 : leaf;
    size_t len = strspn(key, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
    if (len == 0 || key[len] != '\0') {
        return FALSE;
    }
    strcpy(vmId, key);
    return TRUE;
}

static DudoRet ConnectConsoleSocket(const char *host, int port, SSLVerifyParam *sslParams,
                                    const char *cfgPath, const char *user, const char *password,
                                    VMClientCnxInfo *info, char **errorText)
{
    VMClientCnxConnectFn connect = VMClientGetCnxConnectFn();
    DudoRet ret = connect(NULL, 0, sslParams, "mks", cfgPath, user, password, info, errorText);
    if (ret < 0) {
        ret = connect(host, port, sslParams, "mks", cfgPath, user, password, info, errorText);
    }
    return ret;
}

DudoRet VMClient_ConnectMKS(const char *host, int port, SSLVerifyParam *sslParams,
                            const char *cfgPath, const char *user, const char *password,
                            const char *executable, const char *vmPath, char *cnxPath,
                            int *processA, int *processB, int *controlSocket, Bool optionM,
                            DudoCtxH ctx, IDudoPoll *poll, const char *extraArgs, char **errorText)
{
    char vmId[DUDO_PATH_BUF_SIZE];
    if (!VMIdOf(vmPath, vmId)) {
        Warning("VMClient_ConnectMKS: refusing the VM id of '%s'\n", vmPath);
        return DUDO_E_INVALID_PATH;
    }
    VMClientCnxInfo info;
    DudoRet ret =
        ConnectConsoleSocket(host, port, sslParams, cfgPath, user, password, &info, errorText);
    if (ret < 0) {
        return ret;
    }
    IDudoPipe *pipe = NULL;
    int socket = -1;
    ret = VMClientRMKS_Exec(executable, vmId, &info, &pipe, processA, processB, &socket, optionM,
                            SSL_GetVerifySSLCertificates(), extraArgs, errorText);
    char *principal = NULL;
    if (ret >= 0) {
        ret = Dudo_GetCtxUser(ctx, NULL, &principal);
    }
    if (ret >= 0) {
        ret = Dudo_AddPipeCnxEx(Dudo_GetDb(ctx), DUDO_CNX_SUB, pipe, poll, principal, cnxPath);
    }
    free(principal);
    if (pipe != NULL) {
        pipe->Release(pipe);
    }
    if (ret >= 0 && controlSocket != NULL) {
        *controlSocket = socket;
    } else if (socket != -1) {
        close(socket);
    }
    close(info.socket);  // the process has its own
    return ret;
}

DudoRet VMClient_ReconnectRemoteMKS(const char *host, int port, SSLVerifyParam *sslParams,
                                    const char *cfgPath, const char *user, const char *password,
                                    DudoCtxH ctx, int processB, int controlSocket, char **errorText)
{
    VMClientCnxInfo info;
    DudoRet ret = VMClientGetCnxConnectFn()(host, port, sslParams, "mks", cfgPath, user, password,
                                            &info, errorText);
    if (ret < 0) {
        return ret;
    }
    char cmd[DUDO_PATH_BUF_SIZE];
    char saved[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, saved);
    ret = VMClientEnterNewElement(ctx, "mks/remote/cmd/##", cmd);
    if (ret == DUDO_S_OK) {
        ret = Dudo_BeginTransaction(ctx);
        if (ret == DUDO_S_OK) {
            ret = Dudo_Set(ctx, "op", "reconnect");
            if (ret >= 0) {
                ret = Dudo_SetBool(ctx, "op/reconnect/in/sslRequired", info.usesSSL);
            }
            DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
            ret = ret < 0 ? ret : end;
        }
    }
    if (ret >= 0) {
        ret = VMClientRMKS_SendSocket(&info, processB, controlSocket) ? DUDO_S_OK : DUDO_E_FAIL;
    }
    if (cmd[0] != '\0') {
        Dudo_LocalArrayUnset(ctx, cmd, TRUE);
    }
    Dudo_SetCurrentPath(ctx, saved);
    close(info.socket);
    return ret < 0 ? DUDO_E_FAIL : DUDO_S_OK;
}

DudoRet VMClient_BeginMKSReconnect(VMClient *client, const char *host, int port,
                                   SSLVerifyParam *sslParams, const char *cfgPath, const char *user,
                                   const char *password, const char *vmPath, uint8 *usesSSL)
{
    VMClientClearLastError(client);
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(vmPath, path);
    VMClientMKS *mks = ret < 0 ? NULL : FindConsole(client, path);
    if (mks == NULL) {
        return ret < 0 ? ret : DUDO_S_OK;
    }
    if (mks->cnxInfo.socket >= 0) {
        close(mks->cnxInfo.socket);  // an earlier replacement that was never handed over
    }
    mks->cnxInfo.socket = -1;
    if (mks->state != VMCLIENT_MKS_ATTACHED && mks->state != VMCLIENT_MKS_RECONNECTING) {
        return DUDO_S_OK;
    }
    if (mks->cnxPath == NULL || usesSSL == NULL) {
        NOT_IMPLEMENTED();
    }
    ret = VMClientConnectService(client, host, port, sslParams, "mks", cfgPath, user, password,
                                 &mks->cnxInfo);
    if (ret < 0) {
        mks->cnxInfo.socket = -1;
        return ret;
    }
    mks->state = VMCLIENT_MKS_RECONNECTING;
    *usesSSL = mks->cnxInfo.usesSSL;
    return DUDO_S_OK;
}

DudoRet VMClient_BeginMKSReconnectNoVerify(VMClient *client, const char *host, int port,
                                           const char *cfgPath, const char *user,
                                           const char *password, const char *vmPath, uint8 *usesSSL)
{
    return VMClient_BeginMKSReconnect(client, host, port, NULL, cfgPath, user, password, vmPath,
                                      usesSSL);
}

DudoRet VMClient_FinishMKSReconnect(VMClient *client, const char *vmPath)
{
    char path[DUDO_PATH_BUF_SIZE];
    VMClientMKS *mks = VMClientNormalizePath(vmPath, path) < 0 ? NULL : FindConsole(client, path);
    if (mks == NULL) {
        return DUDO_E_FAIL;
    }
    if (mks->state != VMCLIENT_MKS_RECONNECTING || mks->cnxPath == NULL) {
        NOT_IMPLEMENTED();
    }
    mks->state = VMCLIENT_MKS_ATTACHED;
    Bool sent = VMClientRMKS_SendSocket(&mks->cnxInfo, mks->processB, mks->controlSocket);
    close(mks->cnxInfo.socket);
    mks->cnxInfo.socket = -1;
    return sent ? DUDO_S_OK : DUDO_E_FAIL;
}

/*
 * The no-console responder.
 */

DudoRet VMCNoMksRegister(VMClient *client)
{
    // Choosing the getScreenshot branch is a change of "op" itself: the branch node alone
    // would never be in a change list.
    static const char *const kPaths[] = {"/vm/#/mks/windowState/new", "/vm/#/mks/grabState/new",
                                         "/vm/#/mks/cmd/##/op/getScreenshot",
                                         "/vm/#/mks/cmd/##/op"};
    for (const char *path : kPaths) {
        DudoRet ret = Dudo_RegisterCallback(client->ctx, path, DUDO_CB_LIST, (void *)VMCNoMksOpCb);
        if (ret < 0) {
            Warning("VMCNoMksRegister failed: %s\n", Dudo_GetErrorText(ret));
            return ret;
        }
    }
    return DUDO_S_OK;
}

static DudoRet AnswerNoMks(DudoCtxH ctx, const DudoUpdateInfo *update)
{
    char leaf[DUDO_PATH_BUF_SIZE];
    char target[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetLeafName(update->path, leaf);
    Bool isRequest = ret == DUDO_S_OK && strcmp(leaf, "new") == 0;
    Bool isOp = ret == DUDO_S_OK && strcmp(leaf, "op") == 0;
    if (isOp && (update->value == NULL || strcmp(update->value, "getScreenshot") != 0)) {
        return DUDO_S_OK;  // another command
    }
    if (ret == DUDO_S_OK && !isRequest && !isOp && strcmp(leaf, "getScreenshot") != 0) {
        NOT_REACHED();
    }
    if (ret == DUDO_S_OK) {
        const char *rel = isRequest ? (update->value != NULL ? update->value : "")
                          : isOp    ? ".."
                                    : "../..";
        ret = Dudo_JoinPath(update->path, rel, target);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_SetCurrentPath(ctx, target);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_BeginTransaction(ctx);
    }
    if (ret != DUDO_S_OK) {
        return ret;
    }
    ret = Dudo_Set(ctx, "status", "error");
    if (ret >= 0) {
        ret = Dudo_SetInt(ctx, isRequest ? "status/error/id" : "status/error/errCode",
                          DUDO_E_BAD_STATE);
    }
    if (ret >= 0) {
        ret = Dudo_Set(ctx, isRequest ? "status/error/text" : "status/error/errMsg",
                       VMCLIENT_NO_MKS_TEXT);
    }
    if (ret >= 0 && isRequest) {
        ret = Dudo_Unset(ctx, "../../new");
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

void VMCNoMksOpCb(VMClient *client, DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET) {
        return;
    }
    // A mounted "mks" subtree is served by its console.
    char cnxPath[DUDO_PATH_BUF_SIZE];
    if (DudoCnx_GetMountConnection(Dudo_GetDb(client->ctx), updates->path, cnxPath) !=
        DUDO_S_FALSE) {
        return;
    }
    VMClientScratch scratch(client, DUDO_CLONE_USER);
    DudoRet ret = scratch.get() == NULL ? DUDO_E_NO_MEMORY : AnswerNoMks(scratch.get(), updates);
    if (ret < 0) {
        Warning("VMCNoMksOpCb failed: %s\n", Dudo_GetErrorText(ret));
    }
}
