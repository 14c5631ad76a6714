// Lending a device of this machine to a VM on another host: one socket per device to the VM's
// side, over which requests arrive and replies go back in 20-byte-header messages. Everything
// runs on the thread of the main poll loop.
#pragma once

#include "vm_basic_types.h"

struct SSLVerifyParam;

// Device types.
enum {
    REMOTEDEVICE_CDROM_LEGACY = 0,
    REMOTEDEVICE_CDROM_IMAGE = 1,
    REMOTEDEVICE_CDROM_RAW = 2,
    REMOTEDEVICE_CDROM_PASSTHROUGH = 3,
    REMOTEDEVICE_FLOPPY = 4,
    REMOTEDEVICE_USB = 5,
};

// How the VM's side is reached.
enum {
    REMOTEDEVICE_CONNECT_TCP = 0,     // host and port
    REMOTEDEVICE_CONNECT_AUTHD = 1,   // the VM's "remoteDevice" service through the daemon
    REMOTEDEVICE_CONNECT_SOCKET = 2,  // an already connected descriptor
};

// Why a connection ended (with a code: see the messages below).
enum {
    REMOTEDEVICE_CLOSE_LOCAL = 0,       // closed by this side; code 0
    REMOTEDEVICE_CLOSE_PEER = 1,        // the peer sent close; code 0
    REMOTEDEVICE_CLOSE_CONNECTION = 2,  // could not connect or the socket failed; its error or 0
    REMOTEDEVICE_CLOSE_SENT_ERROR = 3,  // this side refused a message; the code it sent
    REMOTEDEVICE_CLOSE_PEER_ERROR = 4,  // the peer sent an error; its code
};

// Message types and the error codes this side sends.
enum {
    REMOTEDEVICE_MSG_HELLO = 0,
    REMOTEDEVICE_MSG_CLOSE = 1,
    REMOTEDEVICE_MSG_ERROR = 2,
    REMOTEDEVICE_MSG_DATA = 3,
    REMOTEDEVICE_MSG_USB_CONNECT = 4,
    REMOTEDEVICE_MSG_USB_RECONNECT = 5,
};
enum {
    REMOTEDEVICE_ERR_BAD_MAGIC = 3,
    REMOTEDEVICE_ERR_BAD_VERSION = 4,
    REMOTEDEVICE_ERR_NO_MEMORY = 7,
    REMOTEDEVICE_ERR_BAD_TYPE = 8,
};

#define REMOTEDEVICE_MAGIC 0xfeedf00du
#define REMOTEDEVICE_VERSION 1
#define REMOTEDEVICE_HEADER_SIZE 20

typedef struct RemoteDeviceConnection RemoteDeviceConnection;
typedef struct RemoteDevice RemoteDevice;

typedef struct RemoteDeviceOps {
    // One request of the peer; the payload is the caller's. 0 keeps the connection.
    int32 (*HandleRequest)(RemoteDevice *device, RemoteDeviceConnection *connection, uint32 value,
                           const void *payload, uint32 length);
    // Releases the local device and frees the device object.
    void (*Close)(RemoteDevice *device, int reason, int code);
} RemoteDeviceOps;

// Every device object of a kind begins with this.
struct RemoteDevice {
    const RemoteDeviceOps *ops;
    RemoteDeviceConnection *connection;  // set by RemoteDevice_Open
};

// What to open.
typedef struct RemoteDeviceSpec {
    uint32 type;
    const char *path;        // types 0-4: image file or host drive ("auto detect": the first)
    const char *fileType;    // type 4: "device" or "file"
    int32 floppyIndex;       // type 4
    const void *usbPattern;  // type 5: the USB device description to look for
} RemoteDeviceSpec;

// How to reach the VM's side.
typedef struct RemoteDeviceConnectInfo {
    uint32 kind;
    const char *name;  // sent in the hello; "USB" selects the USB behaviour
    int socket;        // kind 2; the library owns it from the open on
    Bool usesSSL;      // kind 2: start TLS on the socket, verified with sslVerifyParam
    struct SSLVerifyParam *sslVerifyParam;  // kinds 1 and 2
    const char *host;                       // kinds 0 and 1
    uint32 port;                            // kinds 0 and 1 (0: the daemon's default)
    const char *userName;                   // kind 1
    const char *password;                   // kind 1
    const char *cfgPath;                    // kind 1
} RemoteDeviceConnectInfo;

typedef void (*RemoteDeviceCloseFn)(void *clientData, int reason, int code);
typedef void (*RemoteDeviceConnectedFn)(void *clientData, RemoteDevice *device);

// The device object for spec, or NULL (after a warning) when the type is unknown or the
// device cannot be opened.
RemoteDevice *RemoteDevice_GetOps(const RemoteDeviceSpec *spec);
// Starts the connection; the outcome reaches the owner through the callbacks. closeFn is
// called exactly once (possibly before this returns); the device object is gone after it.
void RemoteDevice_Open(const RemoteDeviceConnectInfo *info, RemoteDevice *device,
                       RemoteDeviceCloseFn closeFn, RemoteDeviceConnectedFn connectedFn,
                       void *clientData);
// Ends the connection: a close message first (not for USB), then the teardown.
void RemoteDevice_Close(RemoteDevice *device);
// Tears the connection down at once.
void RemoteDevice_Abort(RemoteDevice *device, int reason, int code);
// Sends one data message; a payload of a non-zero length passes to the library (free()).
void RemoteDevice_SendData(RemoteDeviceConnection *connection, uint32 value, void *payload,
                           uint32 length);
// The VM moves to host: when the peer then drops the socket, the device reconnects there
// with the ticket as user name and password.
void RemoteDevice_InitMigration(RemoteDevice *device, const char *host, const char *ticket,
                                const char *vmPath);
