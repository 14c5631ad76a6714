// The VM client: the object through which the user interface reaches local VMs (managed by
// the host services) and remote hosts and VMs (subtrees of a server's database mounted into
// the local database). Every operation returns a DudoRet; DUDO_E_MESSAGE means a text was
// stored as the client's last error or handed out as error text.
#pragma once

#include "dudolib.h"
#include "ssl.h"
#include "vmclientrmks.h"  // VMClientCnxInfo, the result of one connect step

struct VMClient;
struct VMClientHost;
struct VMHSState;

// Creation flags.
enum {
    VMCLIENT_FLAG_RMKS_M = 0x20,         // remote console processes get their "-M" option
    VMCLIENT_FLAG_VMHS_STARTUP9 = 0x40,  // host services start with flags 9 instead of 1
};

// Flag of an opened VM: a console process even for a local VM.
#define VMCLIENT_VM_FORCE_RMKS 0x80000000u

// A host reported by a server.
struct VMClientHostEntry {
    VMClientHostEntry *next;
    char *path;  // the host tree on the server, "/host2/#<key>/"
    char *hostname;
};

// A VM known on a server's hosts.
struct VMClientVMEntry {
    VMClientVMEntry *next;
    char *hostPath;
    char *hostName;
    char *vmPath;  // "/vm/#<key>/"
    char *name;
    char *cfgPath;
    char *execState;  // NULL in entries of VMClient_QueryVMs
};

DudoRet VMClient_AllocVMClient(DudoCtxH ctx, IDudoPoll *poll, uint32 flags, char **errorText,
                               VMClient **client);
void VMClient_FreeVMClient(VMClient *client, Bool wait);
VMHSState *VMClient_GetVmhs(VMClient *client);
const char *VMClient_GetLastError(VMClient *client);
DudoRet VMClient_SetVMProcessArgs(VMClient *client, const char *const *args);
DudoRet VMClient_SetLocale(VMClient *client, const char *locale);
DudoRet VMClient_SetRemoteMKSPath(VMClient *client, const char *path);
DudoRet VMClient_CannotConnectLocally(VMClient *client);
DudoRet VMClient_GetHostPath(VMClient *client, char *buf);
DudoRet VMClient_GetVMRoot(VMClient *client, const char *cfgPath, char *buf);
DudoRet VMClient_IsVMRemote(VMClient *client, const char *vmPath);

// Local VMs and hot fixes.
DudoRet VMClient_ManageVM(VMClient *client, const char *cfgPath, uint32 flags, int32 extra,
                          char *vmPath);
DudoRet VMClient_AddVM(VMClient *client, const char *vmPath, uint32 flags);
DudoRet VMClient_CloseVM(VMClient *client, const char *vmPath, Bool flag);
// keyPath names the file whose managed-VM key unlocks the hot fix.
DudoRet VMClient_ManageHotFix(VMClient *client, const char *path, const char *keyPath,
                              int32 value, char *outPath);
DudoRet VMClient_UnmanageHotFix(VMClient *client, const char *path);

// Connections. Error texts are new strings the caller frees; an earlier value is freed first.
DudoRet VMClient_ConnectRUX(const char *host, int port, SSLVerifyParam *sslParams,
                            const char *cfgPath, const char *user, const char *password,
                            void *ignored, DudoCtxH ctx, IDudoPoll *poll, char *cnxPath,
                            char **errorText);
DudoRet VMClient_ConnectServer(DudoCtxH ctx, IDudoPoll *poll, const char *url, const char *user,
                               const char *password, char *cnxPath, Bool *usesSSL,
                               char **errorText);
DudoRet VMClient_Connect(VMClient *client, const char *url, const char *user, const char *password,
                         char *cnxPath);
DudoRet VMClient_Disconnect(VMClient *client, const char *cnxPath);
DudoRet VMClient_OpenRemoteVM(VMClient *client, const char *cnxPath, const char *vmPath);
DudoRet VMClient_QueryVMs(VMClient *client, VMClientHost *host);

// "/host2/#<key>/" and "/vm/#<key>/": the only paths a server may name as mount points.
Bool VMClientIsHostPath(const char *path);
Bool VMClientIsVMPath(const char *path);

// Look-ups on connected servers.
DudoRet VMClient_IsHostUnencrypted(VMClient *client, const char *cnxPath);
// which TRUE: the normalised URL; FALSE: the URL as given.
DudoRet VMClient_GetHostURL(VMClient *client, const char *cnxPath, Bool which, char *buf,
                            size_t size);
DudoRet VMClient_GetHosts(VMClient *client, const char *cnxPath, VMClientHostEntry **list);
DudoRet VMClient_GetVMs(VMClient *client, const char *cnxPath, VMClientVMEntry **list);
DudoRet VMCCbIsVMCOnnected(VMClient *client, const char *cnxPath, const char *vmPath);
DudoRet VMClient_GetVMName(VMClient *client, const char *cnxPath, const char *hostPath,
                           const char *vmPath, char **name);
DudoRet VMClient_GetVMConfigPath(VMClient *client, const char *cnxPath, const char *hostPath,
                                 const char *vmPath, char **cfgPath);
DudoRet VMClient_FindVMByConfigPath(VMClient *client, const char *cnxPath, const char *hostPath,
                                    const char *cfgPath, char *vmPath);
DudoRet VMClient_GetHostConnection(VMClient *client, const char *hostPath, char *buf);
DudoRet VMClient_GetVMConnection(VMClient *client, const char *vmPath, char *buf);

// Frees the lists that VMClient_GetHosts and VMClient_GetVMs hand out.
void VMClient_FreeHostEntries(VMClientHostEntry *list);
void VMClient_FreeVMEntries(VMClientVMEntry *list);

// Consoles. disconnectFn runs after a console was detached because its connection failed.
typedef void (*VMClientMKSDisconnectFn)(void *data);
DudoRet VMClient_AttachMKS(VMClient *client, const char *host, int port, SSLVerifyParam *sslParams,
                           const char *cfgPath, const char *user, const char *password,
                           const char *vmPath, const char *extraArgs,
                           VMClientMKSDisconnectFn disconnectFn, void *disconnectData);
DudoRet VMClient_AttachMKSNoVerify(VMClient *client, const char *host, int port,
                                   const char *cfgPath, const char *user, const char *password,
                                   const char *vmPath, const char *extraArgs,
                                   VMClientMKSDisconnectFn disconnectFn, void *disconnectData);
// With the VM's own server credentials; the client's context stays at the VM path.
DudoRet VMClient_AttachVMMKS(VMClient *client, const char *vmPath, const char *extraArgs,
                             VMClientMKSDisconnectFn disconnectFn, void *disconnectData);
// Detaches the console of a VM; 0 also when none is attached.
DudoRet VMClient_DisconnectMKS(VMClient *client, const char *vmPath);
DudoRet VMClient_ConnectMKS(const char *host, int port, SSLVerifyParam *sslParams,
                            const char *cfgPath, const char *user, const char *password,
                            const char *executable, const char *vmPath, char *cnxPath,
                            int *processA, int *processB, int *controlSocket, Bool optionM,
                            DudoCtxH ctx, IDudoPoll *poll, const char *extraArgs, char **errorText);
// ctx's current path is the VM path.
DudoRet VMClient_ReconnectRemoteMKS(const char *host, int port, SSLVerifyParam *sslParams,
                                    const char *cfgPath, const char *user, const char *password,
                                    DudoCtxH ctx, int processB, int controlSocket,
                                    char **errorText);
DudoRet VMClient_BeginMKSReconnect(VMClient *client, const char *host, int port,
                                   SSLVerifyParam *sslParams, const char *cfgPath, const char *user,
                                   const char *password, const char *vmPath, uint8 *usesSSL);
DudoRet VMClient_BeginMKSReconnectNoVerify(VMClient *client, const char *host, int port,
                                           const char *cfgPath, const char *user,
                                           const char *password, const char *vmPath,
                                           uint8 *usesSSL);
DudoRet VMClient_FinishMKSReconnect(VMClient *client, const char *vmPath);
// Callback on "lastError" of a remote console process's connection.
void VMCCbMKSDisconnect(VMClient *client, DudoUpdateInfo *updates);

// Remote devices: a device of this host lent to a VM over the VM's "remoteDevice" service.
struct RemoteDevice;
struct RemoteDeviceSpec;

// Where the VM is reached; a NULL host means the local authentication daemon.
struct VMClientDeviceTarget {
    int port;
    const char *hostName;
    const char *cfgPath;
    const char *user;
    const char *password;
    SSLVerifyParam *sslVerifyParam;
};

typedef void (*VMClientDeviceDisconnectFn)(void *userData, int code1, int code2);
typedef void (*VMClientDeviceConnectedFn)(void *userData, int code);

// 0 once the device library has started opening the device (its object goes to *opened when
// asked); DUDO_E_INVALID_ARG when the device type has no handler table.
DudoRet VMClient_ConnectRemoteDevice(VMClient *client, const VMClientDeviceTarget *target,
                                     const RemoteDeviceSpec *device, const char *deviceName,
                                     VMClientDeviceDisconnectFn disconnectFn,
                                     VMClientDeviceConnectedFn connectedFn, void *userData,
                                     Bool reserved, RemoteDevice **opened);
DudoRet VMClient_DisconnectRemoteDevice(RemoteDevice *device);
// DUDO_E_BAD_STATE when the VM is not powered on.
DudoRet VMClient_ConnectVMRemoteDevice(VMClient *client, const char *vmPath, const char *deviceName,
                                       const RemoteDeviceSpec *device, RemoteDevice **opened);
