/*
 * Runs one connection per lent device: it reaches the VM's side, sends a hello, then repeats the
 * cycle of receiving a header, receiving its payload and dispatching the message to the device's
 * ops. The steps share one RemoteDeviceConnection, and each receive is posted by the step before
 * it. RemoteDeviceTeardown ends the connection and frees it, so code that may have reached it must
 * return without touching cnx. USB devices share the connecting and the teardown, but their side
 * takes over the socket once connected. After RemoteDevice_InitMigration, a lost socket leads to a
 * reconnection instead of the teardown.
 */
#include <errno.h>
#include "remoteDevice.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "asyncsocket.h"
#include "cnx.h"
#include "log.h"
#include "remoteDeviceInt.h"
#include "ssl.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

// A larger payload is refused as one that cannot be allocated: the peer decides the length.
#define REMOTEDEVICE_MAX_PAYLOAD (64u << 20)

// STATE_MIGRATING is the one value that is tested, in RemoteDeviceSocketError: a socket error then
// leads to a reconnection, in the other states to the teardown.
enum {
    STATE_CONNECTING = 0,
    STATE_CONNECTED = 1,
    STATE_MIGRATING = 2,
    STATE_RECONNECTING = 3,
};

struct RemoteDeviceConnection {
    RemoteDevice *device;
    unsigned char header[REMOTEDEVICE_HEADER_SIZE];
    AsyncSocket *socket;
    char *name;
    RemoteDeviceCloseFn closeFn;
    RemoteDeviceConnectedFn connectedFn;
    void *clientData;
    uint32 kind;
    uint32 port;
    char *migrationHost;
    char *migrationTicket;
    char *migrationVMPath;
    int state;

    void *payload;  // of the message being received
    uint32 payloadLength;
    unsigned char spinByte;  // drained while an error message goes out
    Bool sendingError;
    int pendingReason;  // teardown once the close or error message went out
    int pendingCode;
    Bool tearingDown;
};

static void RemoteDeviceConnected(RemoteDeviceConnection *cnx, Bool reconnecting);
static void RemoteDeviceSocketError(int error, AsyncSocket *asock, void *data);
static void RemoteDevicePostHeader(RemoteDeviceConnection *cnx);

static Bool IsUsb(const RemoteDeviceConnection *cnx)
{
    return strcmp(cnx->name, "USB") == 0;
}

static void PutLe16(unsigned char *p, uint16 v)
{
    p[0] = v & 0xff;
    p[1] = v >> 8;
}

static void PutLe32(unsigned char *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (v >> (8 * i)) & 0xff;
    }
}

static uint32 GetLe32(const unsigned char *p)
{
    // The top byte is widened before the shift, since 0xfe << 24, as in the magic, does not fit an
    // int.
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32)p[3] << 24;
}

// A message of type with value and length bytes of payload; the caller fills the payload.
static unsigned char *NewMessage(uint32 type, uint32 value, uint32 length)
{
    unsigned char *msg = (unsigned char *)Util_SafeMalloc(REMOTEDEVICE_HEADER_SIZE + length);
    PutLe32(msg, REMOTEDEVICE_MAGIC);
    PutLe16(msg + 4, REMOTEDEVICE_VERSION);
    PutLe16(msg + 6, 0);
    PutLe32(msg + 8, type);
    PutLe32(msg + 12, value);
    PutLe32(msg + 16, length);
    return msg;
}

static void FreeSent(void *buf, int, AsyncSocket *, void *)
{
    free(buf);
}

/*
 * Teardown.
 */

static void RemoteDeviceReconnect(void *data);

static void RemoteDeviceTeardown(RemoteDeviceConnection *cnx, int reason, int code)
{
    if (cnx->tearingDown) {
        return;
    }
    // Set first, because the calls below can lead back here: AsyncSocket_Close may run
    // RemoteDeviceControlSent, which then only frees its buffer.
    cnx->tearingDown = TRUE;
    // A reconnection still queued would run on the freed cnx. The arguments must match those given
    // to Poll_Callback in RemoteDeviceSocketError for the entry to be found.
    Poll_CallbackRemove(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, RemoteDeviceReconnect, cnx,
                        POLL_REALTIME);
    // The device is released while cnx is still whole, then the owner is told. cnx itself goes
    // last, because send callbacks run by AsyncSocket_Close still read it.
    cnx->device->ops->Close(cnx->device, reason, code);
    cnx->closeFn(cnx->clientData, reason, code);
    if (cnx->socket != NULL) {
        AsyncSocket_Close(cnx->socket);  // runs the send callbacks of what is still queued
    }
    free(cnx->payload);
    free(cnx->name);
    free(cnx->migrationHost);
    free(cnx->migrationTicket);
    free(cnx->migrationVMPath);
    free(cnx);
}

// The close or error message went out (or the socket closed under it).
static void RemoteDeviceControlSent(void *buf, int, AsyncSocket *, void *data)
{
    RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)data;
    free(buf);
    if (!cnx->tearingDown) {
        RemoteDeviceTeardown(cnx, cnx->pendingReason, cnx->pendingCode);
    }
}

static void RemoteDeviceSendControl(RemoteDeviceConnection *cnx, uint32 type, uint32 value,
                                    int reason, int code)
{
    unsigned char *msg = NewMessage(type, value, 0);
    // Stored before the send, since RemoteDeviceControlSent takes the reason and code from here
    // when it does the teardown. When the send is refused, the message is still owned here, so it
    // is freed and the teardown runs at once.
    cnx->pendingReason = reason;
    cnx->pendingCode = code;
    if (AsyncSocket_Send(cnx->socket, msg, REMOTEDEVICE_HEADER_SIZE, RemoteDeviceControlSent,
                         cnx) != ASOCKERR_SUCCESS) {
        free(msg);
        RemoteDeviceTeardown(cnx, reason, code);
    }
}

/*
 * Receiving.
 */

static void RemoteDeviceSpin(void *, int, AsyncSocket *asock, void *data)
{
    RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)data;
    Warning("SOCKET %d (%d) ", AsyncSocket_GetID(asock), AsyncSocket_GetFd(asock));
    Warning("REMDEV:receive spinning: got %d\n", cnx->spinByte);
    // Posts itself again, so input is taken one byte at a time until the teardown closes the
    // socket. The byte is logged and otherwise ignored.
    AsyncSocket_Recv(asock, &cnx->spinByte, 1, (void *)RemoteDeviceSpin, cnx);
}

static void RemoteDeviceDrainHeader(void *, int, AsyncSocket *asock, void *data)
{
    RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)data;
    AsyncSocket_Recv(asock, &cnx->spinByte, 1, (void *)RemoteDeviceSpin, cnx);
}

// Refuses the last message: the code goes to the peer, then the connection ends.
static void RemoteDeviceSendError(RemoteDeviceConnection *cnx, uint32 code)
{
    cnx->sendingError = TRUE;
    // Keeps a receive posted while the error goes out: first 20 bytes over the refused header,
    // then single bytes. None of it is parsed.
    AsyncSocket_Recv(cnx->socket, cnx->header, REMOTEDEVICE_HEADER_SIZE,
                     (void *)RemoteDeviceDrainHeader, cnx);
    RemoteDeviceSendControl(cnx, REMOTEDEVICE_MSG_ERROR, code, REMOTEDEVICE_CLOSE_SENT_ERROR,
                            (int)code);
}

static void RemoteDeviceDispatch(RemoteDeviceConnection *cnx)
{
    uint32 type = GetLe32(cnx->header + 8);
    uint32 value = GetLe32(cnx->header + 12);
    void *payload = cnx->payload;
    // Taken out of cnx first, because the branches free it themselves and the teardown would free
    // cnx->payload a second time.
    cnx->payload = NULL;
    switch (type) {
        case REMOTEDEVICE_MSG_CLOSE:
            free(payload);
            RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_PEER, 0);
            return;
        case REMOTEDEVICE_MSG_ERROR:
            free(payload);
            RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_PEER_ERROR, (int)value);
            return;
        case REMOTEDEVICE_MSG_DATA: {
            int32 ret = cnx->device->ops->HandleRequest(cnx->device, cnx, value, payload,
                                                        cnx->payloadLength);
            free(payload);
            // The next header is asked for only now, so the handler gets the messages one at a
            // time and in order. A non-zero result posts no further receive and closes the
            // connection from this side.
            if (ret == 0) {
                RemoteDevicePostHeader(cnx);
            } else {
                RemoteDevice_Close(cnx->device);
            }
            return;
        }
        // A hello (0) or a USB message (4 or 5) arriving here also counts as unknown, since this
        // loop accepts only close, error and data.
        default:
            free(payload);
            RemoteDeviceSendError(cnx, REMOTEDEVICE_ERR_BAD_TYPE);
            return;
    }
}

static void RemoteDevicePayloadReceived(void *, int, AsyncSocket *, void *data)
{
    RemoteDeviceDispatch((RemoteDeviceConnection *)data);
}

static void RemoteDeviceHeaderReceived(void *, int, AsyncSocket *, void *data)
{
    RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)data;
    if (GetLe32(cnx->header) != REMOTEDEVICE_MAGIC) {
        RemoteDeviceSendError(cnx, REMOTEDEVICE_ERR_BAD_MAGIC);
        return;
    }
    // Older versions pass: 0 and 1 are accepted, 2 is refused.
    if ((cnx->header[4] | cnx->header[5] << 8) > REMOTEDEVICE_VERSION) {
        RemoteDeviceSendError(cnx, REMOTEDEVICE_ERR_BAD_VERSION);
        return;
    }
    cnx->payloadLength = GetLe32(cnx->header + 16);
    // No receive is posted for an empty payload. The message is dispatched at once with a NULL
    // payload, so a handler must check the length before it reads.
    if (cnx->payloadLength == 0) {
        RemoteDeviceDispatch(cnx);
        return;
    }
    // Exactly 64 << 20 = 67108864 bytes is still allowed, one more is refused. The bound also
    // keeps the length within int for the cast below.
    cnx->payload =
        cnx->payloadLength <= REMOTEDEVICE_MAX_PAYLOAD ? malloc(cnx->payloadLength) : NULL;
    if (cnx->payload == NULL) {
        RemoteDeviceSendError(cnx, REMOTEDEVICE_ERR_NO_MEMORY);
        return;
    }
    AsyncSocket_Recv(cnx->socket, cnx->payload, (int)cnx->payloadLength,
                     (void *)RemoteDevicePayloadReceived, cnx);
}

static void RemoteDevicePostHeader(RemoteDeviceConnection *cnx)
{
    AsyncSocket_Recv(cnx->socket, cnx->header, REMOTEDEVICE_HEADER_SIZE,
                     (void *)RemoteDeviceHeaderReceived, cnx);
}

/*
 * Connecting.
 */

static void RemoteDeviceConnected(RemoteDeviceConnection *cnx, Bool reconnecting)
{
    Log("REMDEV:RemoteDeviceConnected %s reconnecting:%d\n", cnx->name, reconnecting ? 1 : 0);
    // The USB side takes the socket from here, so no hello is sent and no header receive is
    // posted. The owner hears of the first connection only, not of a reconnection.
    if (IsUsb(cnx)) {
        RemoteDeviceUsbConnected(cnx->device, cnx->socket, reconnecting);
        cnx->state = STATE_CONNECTED;
        if (cnx->connectedFn != NULL && !reconnecting) {
            cnx->connectedFn(cnx->clientData, cnx->device);
        }
        return;
    }
    // The terminating zero is part of the payload: "cdrom0" gives a length of 7 and a message of
    // 27 bytes.
    uint32 length = (uint32)strlen(cnx->name) + 1;
    unsigned char *hello = NewMessage(REMOTEDEVICE_MSG_HELLO, 0, length);
    memcpy(hello + REMOTEDEVICE_HEADER_SIZE, cnx->name, length);
    AsyncSocket_Send(cnx->socket, hello, REMOTEDEVICE_HEADER_SIZE + length, FreeSent, NULL);
    RemoteDevicePostHeader(cnx);
    cnx->state = STATE_CONNECTED;
    if (cnx->connectedFn != NULL) {
        cnx->connectedFn(cnx->clientData, cnx->device);
    }
}

static void RemoteDeviceTcpConnected(AsyncSocket *, void *data)
{
    RemoteDeviceConnected((RemoteDeviceConnection *)data, FALSE);
}

// Wraps a connected SSL socket; FALSE after the teardown when that fails.
static Bool RemoteDeviceAttach(RemoteDeviceConnection *cnx, SSLSock sslSock)
{
    int error = ASOCKERR_GENERIC;
    cnx->socket = AsyncSocket_AttachToSSLSock(sslSock, NULL, &error);
    // No AsyncSocket has taken the SSL socket over, so it is shut down by hand. cnx->socket is
    // NULL, and the teardown skips closing it.
    if (cnx->socket == NULL) {
        SSL_Shutdown(sslSock);
        RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_CONNECTION, error);
        return FALSE;
    }
    AsyncSocket_SetErrorFn(cnx->socket, RemoteDeviceSocketError, cnx);
    return TRUE;
}

// The VM's "remoteDevice" service through the authentication daemon.
static Bool RemoteDeviceConnectAuthd(RemoteDeviceConnection *cnx, const char *host, uint32 port,
                                     SSLVerifyParam *verify, const char *user, const char *password,
                                     const char *cfgPath)
{
    // Serves both the first connection and the reconnection after a migration. FALSE means that
    // cnx has been freed already.
    SSLSock sslSock = NULL;
    if (Cnx_ConnectSSL(host, (int)port, verify, user, password, cfgPath, "remoteDevice",
                       &sslSock) != 0 ||
        sslSock == NULL) {
        RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_CONNECTION, 0);
        return FALSE;
    }
    return RemoteDeviceAttach(cnx, sslSock);
}

static void RemoteDeviceOpenSocket(RemoteDeviceConnection *cnx, const RemoteDeviceConnectInfo *info)
{
    // The SSL socket closes the descriptor with itself: the library owns it now.
    SSLSock sslSock = SSL_New(info->socket, TRUE);
    if (sslSock == NULL) {
        close(info->socket);
        RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_CONNECTION, 0);
        return;
    }
    if (info->usesSSL && !SSL_ConnectAndVerify(sslSock, info->sslVerifyParam)) {
        SSL_Shutdown(sslSock);
        RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_CONNECTION, 0);
        return;
    }
    if (RemoteDeviceAttach(cnx, sslSock)) {
        RemoteDeviceConnected(cnx, FALSE);
    }
}

static void RemoteDeviceReconnect(void *data)
{
    RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)data;
    SSLVerifyParam verify = {};
    Str_Strcpy(verify.hostName, cnx->migrationHost != NULL ? cnx->migrationHost : "",
               sizeof verify.hostName);
    // cnx->port is filled only for REMOTEDEVICE_CONNECT_AUTHD; for the other kinds it is still 0,
    // which selects the daemon's default port.
    if (RemoteDeviceConnectAuthd(cnx, cnx->migrationHost, cnx->port, &verify, cnx->migrationTicket,
                                 cnx->migrationTicket, cnx->migrationVMPath)) {
        RemoteDeviceConnected(cnx, TRUE);
    }
}

// A peer that went away (under TLS the end of its stream arrives as a generic error without an
// errno; a killed one resets the connection) is reported as the hang-up it is.
static int RemoteDeviceSocketCode(AsyncSocket *asock, int error)
{
    // Errors other than the generic one get -1, which matches none of the tests, and pass through
    // unchanged. A generic error with errno 0 becomes ASOCKERR_REMOTE_DISCONNECT; with ETIMEDOUT
    // it stays generic.
    int sysErr = error == ASOCKERR_GENERIC ? AsyncSocket_GetGenericErrno(asock) : -1;
    if (sysErr == 0 || sysErr == ECONNRESET || sysErr == EPIPE) {
        return ASOCKERR_REMOTE_DISCONNECT;
    }
    return error;
}

static void RemoteDeviceSocketError(int error, AsyncSocket *asock, void *data)
{
    RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)data;
    Log("REMDEV: %d ConnectionError:%d errno:%d\n", AsyncSocket_GetID(asock), error,
        AsyncSocket_GetGenericErrno(asock));
    error = RemoteDeviceSocketCode(asock, error);
    // A connect that fails ends the connection too, not only a failure once connected.
    if (AsyncSocket_GetState(asock) == AsyncSocketClosed || cnx->tearingDown) {
        Log("REMDEV: Socket closed.\n");
        return;
    }
    if (cnx->state != STATE_MIGRATING) {
        RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_CONNECTION, error);
        return;
    }
    // The USB side was given this same socket in RemoteDeviceConnected, so it is told before the
    // socket is closed.
    if (IsUsb(cnx)) {
        RemoteDeviceUsbSocketGone(cnx->device);
    }
    AsyncSocket_Close(cnx->socket);
    // With NULL here, a close or teardown that comes before the reconnection does not use the
    // closed socket. Leaving STATE_MIGRATING means that a failure at the new host ends the
    // connection instead of trying again.
    cnx->socket = NULL;
    cnx->state = STATE_RECONNECTING;
    // The reconnection is left to the poll loop instead of running inside the error callback of
    // the old socket.
    Poll_Callback(PollClassSet_Singleton(POLL_CLASS_MAIN), 0, RemoteDeviceReconnect, cnx,
                  POLL_REALTIME, 0, NULL);
}

/*
 * Interface.
 */

void RemoteDevice_Open(const RemoteDeviceConnectInfo *info, RemoteDevice *device,
                       RemoteDeviceCloseFn closeFn, RemoteDeviceConnectedFn connectedFn,
                       void *clientData)
{
    RemoteDeviceConnection *cnx =
        (RemoteDeviceConnection *)Util_SafeCalloc(1, sizeof(RemoteDeviceConnection));
    cnx->name = Util_SafeStrdup(info->name != NULL ? info->name : "");
    cnx->device = device;
    cnx->closeFn = closeFn;
    cnx->connectedFn = connectedFn;
    cnx->clientData = clientData;
    cnx->kind = info->kind;
    cnx->state = STATE_CONNECTING;
    // Linked before the first attempt, since a failing one runs the teardown, and with it the
    // device's Close, before this function returns.
    device->connection = cnx;

    switch (info->kind) {
        case REMOTEDEVICE_CONNECT_TCP: {
            int error = ASOCKERR_GENERIC;
            cnx->socket = AsyncSocket_Connect(info->host, info->port, RemoteDeviceTcpConnected, cnx,
                                              0, NULL, &error);
            if (cnx->socket == NULL) {
                RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_CONNECTION, error);
                return;
            }
            AsyncSocket_SetErrorFn(cnx->socket, RemoteDeviceSocketError, cnx);
            return;
        }
        case REMOTEDEVICE_CONNECT_AUTHD:
            cnx->port = info->port;
            if (RemoteDeviceConnectAuthd(cnx, info->host, info->port, info->sslVerifyParam,
                                         info->userName, info->password, info->cfgPath)) {
                RemoteDeviceConnected(cnx, FALSE);
            }
            return;
        case REMOTEDEVICE_CONNECT_SOCKET:
            RemoteDeviceOpenSocket(cnx, info);
            return;
        default:
            NOT_REACHED();
    }
}

void RemoteDevice_Close(RemoteDevice *device)
{
    RemoteDeviceConnection *cnx = device->connection;
    // Without a socket, as while a reconnection is waiting, no close message can be sent. On the
    // other path the device stays alive until the message went out, so the close callback may come
    // after this returns.
    if (IsUsb(cnx) || cnx->socket == NULL) {
        RemoteDeviceTeardown(cnx, REMOTEDEVICE_CLOSE_LOCAL, 0);
        return;
    }
    RemoteDeviceSendControl(cnx, REMOTEDEVICE_MSG_CLOSE, 0, REMOTEDEVICE_CLOSE_LOCAL, 0);
}

void RemoteDevice_Abort(RemoteDevice *device, int reason, int code)
{
    RemoteDeviceTeardown(device->connection, reason, code);
}

void RemoteDevice_SendData(RemoteDeviceConnection *cnx, uint32 value, void *payload, uint32 length)
{
    // The payload is copied behind the header so that both go out in one send, and the original is
    // freed at once. With length 0 the payload pointer is not touched.
    unsigned char *msg = NewMessage(REMOTEDEVICE_MSG_DATA, value, length);
    if (length != 0) {
        memcpy(msg + REMOTEDEVICE_HEADER_SIZE, payload, length);
        free(payload);
    }
    if (AsyncSocket_Send(cnx->socket, msg, REMOTEDEVICE_HEADER_SIZE + length, FreeSent, NULL) !=
        ASOCKERR_SUCCESS) {
        free(msg);
    }
}

void RemoteDevice_InitMigration(RemoteDevice *device, const char *host, const char *ticket,
                                const char *vmPath)
{
    RemoteDeviceConnection *cnx = device->connection;
    Log("REMDEV:Init Roamlift to host:%s vm:%s\n", host, vmPath);
    // This only records the target; the move begins when the old socket fails. The old strings are
    // freed before the new ones are copied, so the arguments must not point into them.
    free(cnx->migrationHost);
    free(cnx->migrationTicket);
    free(cnx->migrationVMPath);
    cnx->migrationHost = Util_SafeStrdup(host);
    cnx->migrationTicket = Util_SafeStrdup(ticket);
    cnx->migrationVMPath = Util_SafeStrdup(vmPath);
    cnx->state = STATE_MIGRATING;
}
