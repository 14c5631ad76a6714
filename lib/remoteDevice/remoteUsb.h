// The USB kind of remote device: the host framework above the USB library. It claims a local
// USB device, keeps a model of its pipes, runs the URBs the VM's side submits and streams
// their completions back; the stream survives a short unplug, a reset and a migration.
#pragma once

#include "asyncsocket.h"
#include "remoteDevice.h"
#include "usbLib.h"

#define REMOTEUSB_PROTOCOL_VERSION 10

// Stream message types.
enum {
    REMOTEUSB_MSG_URB = 0,
    REMOTEUSB_MSG_RESET = 1,
    REMOTEUSB_MSG_MIGRATE = 2,
    REMOTEUSB_MSG_DISCONNECTED = 3,
    REMOTEUSB_MSG_DEVICE_BACK = 4,
};

#define REMOTEUSB_URB_HEADER_SIZE 32
#define REMOTEUSB_RECONNECT_SIZE 280
// Bounds on what the peer asks this side to allocate.
#define REMOTEUSB_MAX_URB_BUFFER (16u << 20)
#define REMOTEUSB_MAX_ISO_PACKETS 1024u
#define REMOTEUSB_MAX_MIGRATION 4096u
#define REMOTEUSB_MIN_MIGRATION 48u

// Must run once before the first remote USB device is opened; hands the framework's entry
// points to the USB library together with callbacks (kept; they must outlive the library).
void RemoteUsb_Init(UsbLibCallbacks *callbacks);
// The open function of type 5: the first present device matching pattern, or NULL.
RemoteDevice *RemoteUsb_Open(const RemoteDeviceSpec *spec);
void RemoteUsb_Connected(AsyncSocket *socket, RemoteDevice *device, Bool reconnecting);

// The framework's entry points (also handed to the library as a table by RemoteUsb_Init).
int RemoteUsb_CreateDevice(UsbHost *host, const UsbDeviceInfo *info, const char *name,
                           UsbDevice **device);
void RemoteUsb_DeviceArrived(const UsbDeviceInfo *info);
int RemoteUsb_DeviceRemoved(uint64 id);
void RemoteUsb_UrbCompleted(UsbUrb *urb);
int RemoteUsb_CheckConnect(const UsbDeviceInfo *info, Bool exclusive);

// Releases the framework hosts and forgets the lists (tests and shutdown).
void RemoteUsb_Exit(void);
