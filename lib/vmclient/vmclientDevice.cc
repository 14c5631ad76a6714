// Remote devices: the VM's "remoteDevice" service is connected through the authentication
// daemon and handed to the remote device library, which owns the socket from then on.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log.h"
#include "remoteDevice.h"
#include "str.h"
#include "vmclientInt.h"

#define VMCLIENT_DEVICE_SERVICE "remoteDevice"

// What the device library's handlers need; freed by the disconnect handler.
struct VMClientRemoteDevice {
    void *userData;
    VMClientDeviceDisconnectFn disconnectFn;
    VMClientDeviceConnectedFn connectedFn;
};

static void DeviceClosed(void *data, int code1, int code2)
{
    VMClientRemoteDevice *record = (VMClientRemoteDevice *)data;
    if (record != NULL) {
        if (record->disconnectFn != NULL) {
            record->disconnectFn(record->userData, code1, code2);
        }
        free(record);
    }
    Log("RemoteDeviceDisconnect %d:%d\n", code1, code2);
}

static void DeviceConnected(void *data, RemoteDevice *)
{
    VMClientRemoteDevice *record = (VMClientRemoteDevice *)data;
    if (record != NULL && record->connectedFn != NULL) {
        record->connectedFn(record->userData, 0);
    }
    Log("Remote device connected.");
}

// Connects the service and opens the device over the socket. The parameters that verify an
// SSL session are the caller's, or the connected host with no expected thumbprint.
static DudoRet OpenDevice(VMClient *client, const char *host, int port, SSLVerifyParam *ssl,
                          const char *cfgPath, const char *user, const char *password,
                          const RemoteDeviceSpec *spec, const char *deviceName,
                          VMClientRemoteDevice *record, RemoteDevice **opened)
{
    VMClientCnxInfo info;
    DudoRet ret = VMClientConnectService(client, host, port, ssl, VMCLIENT_DEVICE_SERVICE, cfgPath,
                                         user, password, &info);
    if (ret < 0) {
        return ret;
    }
    RemoteDevice *device = spec == NULL ? NULL : RemoteDevice_GetOps(spec);
    if (device == NULL) {
        close(info.socket);
        return DUDO_E_INVALID_ARG;
    }
    SSLVerifyParam params = {};
    if (ssl != NULL) {
        params = *ssl;
    } else {
        Str_Strcpy(params.hostName, info.hostName, sizeof params.hostName);
    }
    RemoteDeviceConnectInfo connect = {};
    connect.kind = REMOTEDEVICE_CONNECT_SOCKET;
    connect.name = deviceName;
    connect.socket = info.socket;
    connect.usesSSL = info.usesSSL;
    connect.sslVerifyParam = &params;
    if (opened != NULL) {
        *opened = device;
    }
    // The record may be gone when this returns: the close handler can run inside.
    RemoteDevice_Open(&connect, device, DeviceClosed,
                      record != NULL && record->connectedFn != NULL ? DeviceConnected : NULL,
                      record);
    return DUDO_S_OK;
}

DudoRet VMClient_ConnectRemoteDevice(VMClient *client, const VMClientDeviceTarget *target,
                                     const RemoteDeviceSpec *device, const char *deviceName,
                                     VMClientDeviceDisconnectFn disconnectFn,
                                     VMClientDeviceConnectedFn connectedFn, void *userData,
                                     Bool reserved, RemoteDevice **opened)
{
    if (reserved || target == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    VMClientRemoteDevice *record = (VMClientRemoteDevice *)calloc(1, sizeof *record);
    if (record == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    record->userData = userData;
    record->disconnectFn = disconnectFn;
    record->connectedFn = connectedFn;
    DudoRet ret =
        OpenDevice(client, target->hostName, target->port, target->sslVerifyParam, target->cfgPath,
                   target->user, target->password, device, deviceName, record, opened);
    if (ret < 0) {
        free(record);
    }
    return ret;
}

DudoRet VMClient_DisconnectRemoteDevice(RemoteDevice *device)
{
    RemoteDevice_Close(device);
    return DUDO_S_OK;
}

DudoRet VMClient_ConnectVMRemoteDevice(VMClient *client, const char *vmPath, const char *deviceName,
                                       const RemoteDeviceSpec *device, RemoteDevice **opened)
{
    VMClientClearLastError(client);
    char path[DUDO_PATH_BUF_SIZE];
    char execState[64] = "";
    char *cfgPath = NULL;
    DudoRet ret = Dudo_JoinPath(vmPath, "rux/execState/val", path);
    if (ret == DUDO_S_OK) {
        ret = Dudo_Get(client->ctx, path, execState, sizeof execState);
    }
    if (ret >= 0 && strcmp(execState, "poweredOn") != 0) {
        return DUDO_E_BAD_STATE;
    }
    if (ret >= 0) {
        ret = Dudo_JoinPath(vmPath, "cfgPath", path);
    }
    if (ret >= 0) {
        ret = Dudo_AllocGet(client->ctx, NULL, path, &cfgPath);
    }
    VMClientVMCnxParams params;
    if (ret >= 0) {
        ret = VMClientGetVMCnxParams(client, vmPath, &params);
    }
    if (ret >= 0) {
        ret = OpenDevice(client, params.host, params.port, NULL, cfgPath, params.user,
                         params.password, device, deviceName, NULL, opened);
    }
    free(cfgPath);
    return ret;
}
