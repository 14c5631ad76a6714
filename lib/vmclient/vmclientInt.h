// The VM client's records and the steps its operations share.
#pragma once

#include "encryptedPassword.h"
#include "offRBTree.h"
#include "vmclient.h"

struct VMHSState;

struct VMClient {
    uint32 flags;
    IDudoPoll *poll;  // one reference held
    DudoCtxH ctx;
    VMHSState *vmhs;
    char *lastError;
    OffRBTree *hosts;     // connection path -> VMClientHost
    OffRBTree *mounts;    // host path -> VMClientMount
    OffRBTree *vms;       // VM path -> VMClientVM
    OffRBTree *consoles;  // VM path -> VMClientMKS
    OffRBTree *hotFixes;  // path -> VMClientHotFix
    char *remoteMksPath;
};

struct VMClientHost {
    char *cnxPath;
    char *url;      // normalised; NULL without URL
    char *hostArg;  // as given; NULL when empty
    char *user;     // NULL when empty
    EncryptedPassword password;
    VMClientHostEntry *hostEntries;
    VMClientVMEntry *vmEntries;
    Bool usesSSL;
};

enum {
    VMCLIENT_STATE_OPENING = 0,
    VMCLIENT_STATE_OPEN = 1,
    VMCLIENT_STATE_CLOSING = 2,
};

struct VMClientVM {
    int32 state;
    uint32 flags;
    char *hostCnxPath;  // NULL for a local VM
};

struct VMClientMount {
    int32 state;
    char *cnxPath;
};

struct VMClientHotFix {
    int32 state;  // 1 managed, 2 being released
    int32 value;
};

enum {
    VMCLIENT_MKS_ATTACHING = 0,
    VMCLIENT_MKS_ATTACHED = 1,
    VMCLIENT_MKS_DETACHED = 2,
    VMCLIENT_MKS_RECONNECTING = 3,  // a replacement socket waits to be handed over
};

struct VMClientMKS {
    int32 state;
    char *cnxPath;  // the remote console process's connection; NULL in-process
    int processA;
    int processB;
    int controlSocket;
    VMClientCnxInfo cnxInfo;  // a replacement console socket
    VMClientMKSDisconnectFn disconnectFn;
    void *disconnectData;
};

// The parts of a URL; strings owned.
struct VMClientURL {
    char *scheme;
    char *host;
    int port;
    char *path;
    Bool badPort;  // the port is not a number up to 65535
};

#define VMCLIENT_SCHEME "vmcnx"
#define VMCLIENT_DEFAULT_PORT 902
#define VMCLIENT_NO_TIME_LIMIT ((uintptr_t)(intptr_t)-1)

// Last error.
void VMClientClearLastError(VMClient *client);
void VMClientSetLastError(VMClient *client, const char *fmt, ...) PRINTF_DECL(2, 3);
// Replaces *errorText (when errorText is not NULL) with a copy of text.
void VMClientSetErrorText(char **errorText, const char *text);

// A clone of the client's context (same principal, callbacks) for path changes and
// transactions; NULL when it cannot be made.
DudoCtxH VMClientScratchCtx(VMClient *client,
                            uint32 flags = DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS);

// A scratch context freed when it goes out of scope; get() is NULL when none could be made.
class VMClientScratch {
public:
    explicit VMClientScratch(VMClient *client,
                             uint32 flags = DUDO_CLONE_USER | DUDO_CLONE_CALLBACKS)
        : ctx_(VMClientScratchCtx(client, flags))
    {
    }
    ~VMClientScratch()
    {
        if (ctx_ != NULL) {
            Dudo_FreeCtx(ctx_);
        }
    }
    VMClientScratch(const VMClientScratch &) = delete;
    VMClientScratch &operator=(const VMClientScratch &) = delete;
    DudoCtxH get() const { return ctx_; }

private:
    DudoCtxH ctx_;
};
// Joins path onto "" (directory form); DUDO_E_INVALID_PATH.
DudoRet VMClientNormalizePath(const char *path, char *buf);
// A new element of the array at arrayPath (relative to ctx), made absolute into abs (empty
// when none was made) and ctx's current path.
DudoRet VMClientEnterNewElement(DudoCtxH ctx, const char *arrayPath, char *abs);

// URLs.
Bool VMClientParseURL(const char *url, VMClientURL *parts);
void VMClientFreeURL(VMClientURL *parts);
// *normalized is NULL for a NULL URL; DUDO_E_MESSAGE with the last error set for a bad one.
DudoRet VMClientNormalizeURL(VMClient *client, const char *url, char **normalized);

// Connect step. The default obtains the socket through the authentication daemon; tests put a
// function of their own in its place (NULL restores the default).
typedef DudoRet (*VMClientCnxConnectFn)(const char *host, int port, SSLVerifyParam *sslParams,
                                        const char *service, const char *cfgPath, const char *user,
                                        const char *password, VMClientCnxInfo *info,
                                        char **errorText);
DudoRet VMClientCnxConnect(const char *host, int port, SSLVerifyParam *sslParams,
                           const char *service, const char *cfgPath, const char *user,
                           const char *password, VMClientCnxInfo *info, char **errorText);
void VMClientSetCnxConnectFn(VMClientCnxConnectFn fn);
// The connect step in use.
VMClientCnxConnectFn VMClientGetCnxConnectFn(void);
DudoRet VMClientConnectService(VMClient *client, const char *host, int port,
                               SSLVerifyParam *sslParams, const char *service, const char *cfgPath,
                               const char *user, const char *password, VMClientCnxInfo *info);
// Attaches a connected server socket as a subscribing connection of ctx's database; the socket
// is owned from then on, whatever the result.
DudoRet VMClientAttachServerSocket(DudoCtxH ctx, IDudoPoll *poll, const VMClientCnxInfo *info,
                                   char *cnxPath, Bool *usesSSL, char **errorText);

// The server connection step of VMClient_Connect, with VMClient_ConnectServer's arguments;
// tests may replace it (NULL restores VMClient_ConnectServer).
typedef DudoRet (*VMClientConnectServerFn)(DudoCtxH ctx, IDudoPoll *poll, const char *url,
                                           const char *user, const char *password, char *cnxPath,
                                           Bool *usesSSL, char **errorText);
void VMClientSetConnectServerFn(VMClientConnectServerFn fn);

// Server connections.
VMClientHost *VMClientFindHost(VMClient *client, const char *cnxPath);
DudoRet VMClientDisconnect(VMClient *client, const char *cnxPath);
DudoRet VMClientLoadHosts(VMClient *client, VMClientHost *host);
DudoRet VMClientLoadRegisteredVMs(VMClient *client, VMClientHost *host, const char *hostPath);
DudoRet VMClientMountPaths(VMClient *client, const char *cnxPath, const char *remoteBase,
                           const char *localBase, const char *const *names);
DudoRet VMClientUnmountPaths(VMClient *client, const char *cnxPath, const char *localPrefix,
                             Bool unset);
DudoRet VMClientUnmountPathsAndUnset(VMClient *client, const char *cnxPath,
                                     const char *localPrefix);
DudoRet VMClientMountHost(VMClient *client, const char *cnxPath, const char *hostPath);
DudoRet VMClientUnmountHost(VMClient *client, const char *hostPath);

// Value destructors of the maps.
void VMClientFreeHost(uintptr_t value);
void VMClientFreeVM(uintptr_t value);
void VMClientFreeMount(uintptr_t value);
void VMClientFreeMKS(uintptr_t value);
void VMClientFreeHotFix(uintptr_t value);

// VMClient_ConnectServer or the function tests put in its place.
DudoRet VMClientConnectServerStep(DudoCtxH ctx, IDudoPoll *poll, const char *url, const char *user,
                                  const char *password, char *cnxPath, Bool *usesSSL,
                                  char **errorText);
// Waits for the status of a mount request: 0, or the request's negative error.
DudoRet VMClientWaitForRequest(DudoCtxH ctx, const char *request);

// The no-console responder, registered at creation.
DudoRet VMCNoMksRegister(VMClient *client);
void VMCNoMksOpCb(VMClient *client, DudoUpdateInfo *updates);

// A remote VM's server credentials; a local VM has none. The strings are new; the password is
// wiped when the record goes.
struct VMClientVMCnxParams {
    char *host = NULL;
    int port = 0;
    char *user = NULL;
    char *password = NULL;
    size_t passwordLen = 0;
    VMClientVMCnxParams() = default;
    VMClientVMCnxParams(const VMClientVMCnxParams &) = delete;
    VMClientVMCnxParams &operator=(const VMClientVMCnxParams &) = delete;
    ~VMClientVMCnxParams();
};
// DUDO_E_FAIL when the VM's server is no longer connected.
DudoRet VMClientGetVMCnxParams(VMClient *client, const char *vmPath, VMClientVMCnxParams *params);
