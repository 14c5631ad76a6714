// Creation and destruction of the VM client, its last error, local VMs and hot fixes.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cnx.h"
#include "dudoPath.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "vmclientInt.h"
#include "vmhs.h"

#define VMCLIENT_INIT_FAILURE \
    "@&!*@*@(msg.vmclient.initFailure)Failed to initialize virtual machine."

void VMClientClearLastError(VMClient *client)
{
    free(client->lastError);
    client->lastError = NULL;
}

void VMClientSetLastError(VMClient *client, const char *fmt, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    Str_Vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    free(client->lastError);
    client->lastError = strdup(buf);
}

void VMClientSetErrorText(char **errorText, const char *text)
{
    if (errorText != NULL) {
        free(*errorText);
        *errorText = text == NULL ? NULL : strdup(text);
    }
}

DudoCtxH VMClientScratchCtx(VMClient *client, uint32 flags)
{
    DudoCtxH scratch = NULL;
    return Dudo_CloneCtx(client->ctx, flags, &scratch) == DUDO_S_OK ? scratch : NULL;
}

DudoRet VMClientNormalizePath(const char *path, char *buf)
{
    if (path == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    return Dudo_JoinPath(path, "", buf);
}

DudoRet VMClientEnterNewElement(DudoCtxH ctx, const char *arrayPath, char *abs)
{
    char rel[DUDO_PATH_BUF_SIZE];
    abs[0] = '\0';
    DudoRet ret = Dudo_NewArrayIndex(ctx, arrayPath, rel);
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetAbsPath(ctx, rel, abs);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_SetCurrentPath(ctx, abs);
    }
    return ret;
}

// "/<root>/#<key>/" with a key of hexadecimal digits.
static Bool IsElementOf(const char *path, const char *root)
{
    size_t rootLen = strlen(root);
    if (path == NULL || strncmp(path, root, rootLen) != 0) {
        return FALSE;
    }
    const char *key = path + rootLen;
    size_t keyLen = strspn(key, "0123456789abcdef");
    return keyLen > 0 && strcmp(key + keyLen, "/") == 0;
}

Bool VMClientIsHostPath(const char *path)
{
    return IsElementOf(path, "/host2/#");
}

Bool VMClientIsVMPath(const char *path)
{
    return IsElementOf(path, "/vm/#");
}

/*
 * Map records.
 */

void VMClientFreeVM(uintptr_t value)
{
    VMClientVM *vm = (VMClientVM *)value;
    free(vm->hostCnxPath);
    free(vm);
}

void VMClientFreeMount(uintptr_t value)
{
    VMClientMount *mount = (VMClientMount *)value;
    free(mount->cnxPath);
    free(mount);
}

void VMClientFreeMKS(uintptr_t value)
{
    VMClientMKS *mks = (VMClientMKS *)value;
    free(mks->cnxPath);
    if (mks->controlSocket != -1) {
        close(mks->controlSocket);
    }
    if (mks->cnxInfo.socket >= 0) {
        close(mks->cnxInfo.socket);  // a replacement never handed over
    }
    free(mks);
}

void VMClientFreeHotFix(uintptr_t value)
{
    free((void *)value);
}

static OffRBTree *NewMap(OffFreeValueFn freeFn)
{
    OffRBTree *map = OffRBTree_Create();
    if (map != NULL) {
        OffRBTree_SetFreeFn(map, freeFn);
    }
    return map;
}

static void DestroyMap(OffRBTree *map)
{
    if (map != NULL) {
        OffRBTree_Destroy(map);
    }
}

// Adds a VM entry in state 1 unless the path is present: 0, or DUDO_E_NO_MEMORY.
static DudoRet AddOpenVM(VMClient *client, const char *vmPath, uint32 flags)
{
    if (OffRBTree_Find(client->vms, vmPath) != NULL) {
        return DUDO_S_OK;
    }
    VMClientVM *vm = (VMClientVM *)calloc(1, sizeof *vm);
    if (vm == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    vm->state = VMCLIENT_STATE_OPEN;
    vm->flags = flags;
    if (OffRBTree_Insert(client->vms, vmPath, (uintptr_t)vm) == NULL) {
        VMClientFreeVM((uintptr_t)vm);
        return DUDO_E_NO_MEMORY;
    }
    return DUDO_S_OK;
}

static void RemoveEntry(OffRBTree *map, const char *key)
{
    OffRBTreeNode *node = OffRBTree_Find(map, key);
    if (node != NULL) {
        OffRBTree_Remove(map, node);
    }
}

/*
 * Creation and destruction.
 */

static void DispatchCallback(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    typedef void (*ClientCbFn)(VMClient * client, DudoUpdateInfo * updates);
    ((ClientCbFn)fn)((VMClient *)cbCtx, updates);
}

static DudoRet StartClient(VMClient *client, DudoCtxH ctx, char **vmhsError)
{
    DudoRet ret =
        Dudo_CloneCtx(ctx, DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS | DUDO_CLONE_POLL, &client->ctx);
    if (ret < 0) {
        return ret;
    }
    char *principal = NULL;
    ret = Dudo_GetCtxUser(client->ctx, NULL, &principal);
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(client->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)DispatchCallback);
    }
    if (ret >= 0) {
        ret = Dudo_SetCtxParam(client->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)client);
    }
    if (ret >= 0) {
        uint32 startFlags = (client->flags & VMCLIENT_FLAG_VMHS_STARTUP9) != 0 ? 9 : 1;
        ret = VMHSStartUp(Dudo_GetDb(client->ctx), client->poll, NULL, principal, startFlags,
                          &client->vmhs, vmhsError);
    }
    free(principal);
    char hostPath[DUDO_PATH_BUF_SIZE];
    if (ret >= 0) {
        ret = VMHS_GetHostPath(client->vmhs, hostPath);
    }
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(client->ctx, hostPath);
    }
    char *libdir = NULL;
    if (ret >= 0) {
        ret = VMCNoMksRegister(client);
    }
    if (ret >= 0) {
        ret = Dudo_AllocGet(client->ctx, NULL, "setup/libdirPath", &libdir);
    }
    if (ret >= 0) {
        SSL_Init(NULL, libdir, NULL);
    }
    free(libdir);
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet VMClient_AllocVMClient(DudoCtxH ctx, IDudoPoll *poll, uint32 flags, char **errorText,
                               VMClient **out)
{
    if (ctx == NULL || poll == NULL) {
        return DUDO_E_INVALID_POINTER;
    }
    char *vmhsError = NULL;
    DudoRet ret = DUDO_E_NO_MEMORY;
    VMClient *client = (VMClient *)calloc(1, sizeof *client);
    if (client != NULL) {
        client->flags = flags;
        client->poll = poll;
        poll->AddRef(poll);
        client->hosts = NewMap(VMClientFreeHost);
        client->mounts = NewMap(VMClientFreeMount);
        client->vms = NewMap(VMClientFreeVM);
        client->consoles = NewMap(VMClientFreeMKS);
        client->hotFixes = NewMap(VMClientFreeHotFix);
        if (client->hosts != NULL && client->mounts != NULL && client->vms != NULL &&
            client->consoles != NULL && client->hotFixes != NULL) {
            ret = StartClient(client, ctx, &vmhsError);
        }
    }
    if (ret >= 0) {
        *out = client;
        if (errorText != NULL) {
            free(*errorText);
            *errorText = vmhsError;
        } else {
            free(vmhsError);
        }
        return DUDO_S_OK;
    }
    char *message = ret == DUDO_E_MESSAGE && vmhsError != NULL && vmhsError[0] != '\0'
                        ? strdup(vmhsError)
                        : Msg_Format(VMCLIENT_INIT_FAILURE);
    Log("VMClient_AllocVMClient failed: %s, %s\n", Dudo_GetErrorText(ret),
        message != NULL ? message : "");
    free(vmhsError);
    if (errorText != NULL) {
        free(*errorText);
        *errorText = message;
    } else {
        free(message);
    }
    VMClient_FreeVMClient(client, FALSE);
    *out = NULL;
    return ret;
}

void VMClient_FreeVMClient(VMClient *client, Bool wait)
{
    if (client == NULL) {
        return;
    }
    while (client->hosts != NULL && OffRBTree_Count(client->hosts) > 0) {
        OffRBTreeNode *first = OffRBTree_First(client->hosts);
        VMClientDisconnect(client, ((VMClientHost *)first->value)->cnxPath);
    }
    if (client->ctx != NULL) {
        Dudo_FreeCtx(client->ctx);
    }
    // The host services name the flag the other way round: a wait tears them down now,
    // without one they are freed by the next sweep on the loop.
    if (client->vmhs != NULL) {
        VMHS_Shutdown(client->vmhs, !wait);
    }
    free(client->lastError);
    free(client->remoteMksPath);
    if (client->poll != NULL) {
        client->poll->Release(client->poll);
    }
    DestroyMap(client->hosts);
    DestroyMap(client->mounts);
    DestroyMap(client->vms);
    DestroyMap(client->consoles);
    DestroyMap(client->hotFixes);
    free(client);
}

/*
 * Accessors.
 */

VMHSState *VMClient_GetVmhs(VMClient *client)
{
    return client->vmhs;
}

const char *VMClient_GetLastError(VMClient *client)
{
    return client->lastError;
}

DudoRet VMClient_SetVMProcessArgs(VMClient *client, const char *const *args)
{
    return VMHS_SetVMProcessArgs(client->vmhs, args);
}

DudoRet VMClient_SetLocale(VMClient *client, const char *locale)
{
    return VMHS_SetLocale(client->vmhs, locale);
}

DudoRet VMClient_SetRemoteMKSPath(VMClient *client, const char *path)
{
    char *copy = NULL;
    if (path != NULL && (copy = strdup(path)) == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    free(client->remoteMksPath);
    client->remoteMksPath = copy;
    return DUDO_S_OK;
}

DudoRet VMClient_CannotConnectLocally(VMClient *client)
{
    VMClientClearLastError(client);
    return Cnx_CanConnectLocally() ? 0 : 1;
}

DudoRet VMClient_GetHostPath(VMClient *client, char *buf)
{
    VMClientClearLastError(client);
    return VMHS_GetHostPath(client->vmhs, buf);
}

// The host services name the root of any configuration; only a managed VM's tree is
// present.
DudoRet VMClient_GetVMRoot(VMClient *client, const char *cfgPath, char *buf)
{
    VMClientClearLastError(client);
    DudoRet ret = VMHSGetVMRoot(client->vmhs, cfgPath, buf);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    char present[DUDO_PATH_BUF_SIZE];
    Bool managed = FALSE;
    if (Dudo_JoinPath(buf, "present", present) != DUDO_S_OK ||
        Dudo_GetBool(client->ctx, present, &managed) < 0 || !managed) {
        return DUDO_S_FALSE;
    }
    return DUDO_S_OK;
}

DudoRet VMClient_IsVMRemote(VMClient *client, const char *vmPath)
{
    VMClientClearLastError(client);
    char hostRel[DUDO_PATH_BUF_SIZE];
    char host[DUDO_PATH_BUF_SIZE];
    char localHost[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vmPath, "host", hostRel);
    if (ret == DUDO_S_OK) {
        ret = Dudo_Get(client->ctx, hostRel, host, sizeof host);
    }
    if (ret >= 0) {
        ret = VMHS_GetHostPath(client->vmhs, localHost);
    }
    if (ret < 0) {
        return ret;
    }
    return strcmp(host, localHost) != 0 ? 1 : 0;
}

/*
 * Local VMs and hot fixes.
 */

// The host services' text becomes the last error.
static void TakeVmhsError(VMClient *client)
{
    const char *text = VMHS_GetErrorText(client->vmhs);
    if (text != NULL) {
        VMClientSetLastError(client, "%s", text);
    }
}

DudoRet VMClient_ManageVM(VMClient *client, const char *cfgPath, uint32 flags, int32 extra,
                          char *vmPath)
{
    VMClientClearLastError(client);
    DudoRet ret = VMHS_ManageVM(client->vmhs, cfgPath, flags & 0x80000003u, extra, NULL, vmPath);
    if (ret < 0) {
        TakeVmhsError(client);
        return ret;
    }
    if (AddOpenVM(client, vmPath, flags) < 0) {
        VMHS_UnmanageVM(client->vmhs, vmPath, TRUE);
        return DUDO_E_NO_MEMORY;
    }
    return ret;
}

DudoRet VMClient_AddVM(VMClient *client, const char *vmPath, uint32 flags)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(vmPath, path);
    return ret < 0 ? ret : AddOpenVM(client, path, flags);
}

DudoRet VMClient_CloseVM(VMClient *client, const char *vmPath, Bool flag)
{
    VMClientClearLastError(client);
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(vmPath, path);
    if (ret < 0) {
        return ret;
    }
    OffRBTreeNode *node = OffRBTree_Find(client->vms, path);
    if (node == NULL) {
        return VMHS_UnmanageVM(client->vmhs, vmPath, flag);
    }
    VMClientVM *vm = (VMClientVM *)node->value;
    if (vm->state != VMCLIENT_STATE_OPEN) {
        return DUDO_S_FALSE;
    }
    vm->state = VMCLIENT_STATE_CLOSING;
    VMClient_DisconnectMKS(client, path);
    if (vm->hostCnxPath != NULL) {
        ret = VMClientUnmountPathsAndUnset(client, vm->hostCnxPath, path);
        if (ret < 0) {
            return ret;
        }
    } else {
        VMHS_UnmanageVM(client->vmhs, path, flag);
        ret = DUDO_S_OK;
    }
    RemoveEntry(client->vms, path);
    return ret;
}

DudoRet VMClient_ManageHotFix(VMClient *client, const char *path, const char *keyPath,
                              int32 value, char *outPath)
{
    VMClientClearLastError(client);
    DudoRet ret = VMHS_ManageHotFix(client->vmhs, path, keyPath, 0, outPath);
    if (ret < 0) {
        TakeVmhsError(client);
        return ret;
    }
    if (OffRBTree_Find(client->hotFixes, outPath) != NULL) {
        return ret;
    }
    VMClientHotFix *hotFix = (VMClientHotFix *)calloc(1, sizeof *hotFix);
    if (hotFix != NULL) {
        hotFix->state = 1;
        hotFix->value = value;
        if (OffRBTree_Insert(client->hotFixes, outPath, (uintptr_t)hotFix) != NULL) {
            return ret;
        }
        free(hotFix);
    }
    VMHS_UnmanageHotFix(client->vmhs, outPath);
    return DUDO_E_NO_MEMORY;
}

DudoRet VMClient_UnmanageHotFix(VMClient *client, const char *path)
{
    VMClientClearLastError(client);
    char key[DUDO_PATH_BUF_SIZE];
    DudoRet ret = VMClientNormalizePath(path, key);
    if (ret < 0) {
        return ret;
    }
    OffRBTreeNode *node = OffRBTree_Find(client->hotFixes, key);
    if (node == NULL || ((VMClientHotFix *)node->value)->state != 1) {
        return DUDO_S_FALSE;
    }
    ((VMClientHotFix *)node->value)->state = 2;
    ret = VMHS_UnmanageHotFix(client->vmhs, key);
    RemoveEntry(client->hotFixes, key);
    return ret;
}
