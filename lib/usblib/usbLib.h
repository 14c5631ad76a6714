// The USB library's side of the host framework that sits above it (the remote USB module):
// the framework's host, device, pipe and URB records the library works on, the framework's
// entry points and client callbacks (handed over as tables), the back-end tables, and the
// library-wide operations across back ends.
#pragma once

#include "dbllnklst.h"
#include "guestOS.h"
#include "usbDescCache.h"
#include "usbString.h"
#include "vm_basic_types.h"

#define USB_MAX_INTERFACES 32

// URB statuses.
enum {
    USB_URB_STATUS_SUCCESS = 0,
    USB_URB_STATUS_STALL = 3,
    USB_URB_STATUS_ERROR = 4,
    USB_URB_STATUS_OVERRUN = 5,
    USB_URB_STATUS_CANCELLED = 6,
};

struct UsbHostBackend;
struct UsbDeviceBackend;

// The framework's host: one per back end in use, kept in the library's host list.
struct UsbHost {
    DblLnkLst_Links links;
    const UsbHostBackend *backend;
    const UsbDeviceBackend *urbOps;  // set by the back end's init
    uint32 index;                    // bits 61-63 of its device identifiers
    DblLnkLst_Links devices;         // open UsbDevice records
    void *backendState;              // the room the back end asked for
};

// The framework's open device.
struct UsbDevice {
    DblLnkLst_Links links;
    UsbHost *host;
    UsbDeviceInfo info;
    uint32 tag;  // nonzero tag reported as UsbDeviceInfo.inUse
    UsbDescCache descCache;
    uint8 configValue;  // the configuration in force
    int numInterfaces;  // pairs in altSettings for that configuration
    uint8 altSettings[USB_MAX_INTERFACES][2];  // (interface number, alternate setting)
    void *backendState;
};

struct UsbPipe {
    UsbDevice *device;
    uint8 endpoint;
};

struct UsbIsoPacket {
    uint32 length;
    uint32 actualLength;
    int32 status;
};

// A URB: the framework's header, then the back end's area, then the data (a control URB's
// data begins with its 8-byte setup packet).
struct UsbUrb {
    int refCount;
    UsbPipe *pipe;
    uint8 endpoint;
    Bool inFlight;  // submitted and not yet completed towards the framework
    uint32 bufferLength;
    uint32 actualLength;
    int32 status;
    uint32 numPackets;
    UsbIsoPacket *packets;
    void *backendArea;
    uint8 *buffer;
};

// The framework's entry points that the library calls, always between the client's lock and
// unlock callbacks.
struct UsbFrameworkOps {
    // 0 with *device set: creates the framework device and appends it to the host's list.
    int (*RemoteUsb_CreateDevice)(UsbHost *host, const UsbDeviceInfo *info, const char *name,
                                  UsbDevice **device);
    void (*RemoteUsb_DeviceArrived)(const UsbDeviceInfo *info);
    // 0 when a connection for the device was found, 5 otherwise.
    int (*RemoteUsb_DeviceRemoved)(uint64 id);
    void (*RemoteUsb_UrbCompleted)(UsbUrb *urb);
    // 0 when the device may be opened.
    int (*RemoteUsb_CheckConnect)(const UsbDeviceInfo *info, Bool exclusive);
};

// The client's callbacks; the optional ones may be NULL.
struct UsbLibCallbacks {
    Bool (*isAutoconnectPort)(const UsbDeviceInfo *portOnly);
    const char *(*getConfigPath)(void);
    void (*lock)(void *lock);
    void (*unlock)(void *lock);
    Bool (*mayChangeClaimAll)(void);          // optional
    void (*devicesChanged)(UsbHost *host);    // optional
    Bool (*smartCardPassthrough)(void);
    void (*deviceCreated)(UsbDevice *device); // optional
    // optional; buttons 1: OK and Cancel, 0: OK only; answers 1 for Cancel
    int (*hint)(Bool show, int buttons, const char *message, const char *argument);
    GuestOSType (*guestOSType)(void);         // optional
};

struct UsbDeviceBackend {
    const char *name;
    UsbUrb *(*allocUrb)(uint32 numPackets, uint32 dataSize);
    void (*submitUrb)(UsbUrb *urb);
    void (*abortPipe)(UsbDevice *device, uint8 endpoint);
};

struct UsbConnectArgs {
    UsbDeviceInfo info;
    Bool userInitiated;
};

struct UsbHostBackend {
    const char *name;
    const UsbDeviceBackend *deviceOps;
    void (*getSizes)(size_t *hostSize, size_t *deviceSize, size_t *pipeSize);
    Bool (*init)(UsbHost *host, void *lock, uint32 flags, uint32 index);
    void (*exit)(UsbHost *host);
    int (*enumDevices)(UsbHost *host, UsbDeviceInfo *array, int capacity, int *total);
    int (*connect)(UsbHost *host, const UsbConnectArgs *args);
    int (*disconnect)(UsbDevice *device);
    void (*refreshDevice)(UsbDevice *device);
    void (*resetDevice)(UsbDevice *device);
    Bool (*getPortOwner)(UsbHost *host, const UsbDeviceInfo *info, char **name);
};

// Hands the framework's entry points and the client's callbacks to the library (both tables
// stay the caller's and must outlive the library's use).
void UsbLib_SetFramework(const UsbFrameworkOps *ops, const UsbLibCallbacks *callbacks);
const UsbFrameworkOps *UsbLib_Framework(void);
const UsbLibCallbacks *UsbLib_Callbacks(void);
void UsbLib_AddHost(UsbHost *host);
void UsbLib_RemoveHost(UsbHost *host);

// Every device of every host, inUse filled from the open devices; *array (caller frees) may
// be NULL to count only.
int UsbLib_EnumDevices(UsbDeviceInfo **array);
UsbHost *UsbLib_FindHost(uint64 id);
UsbDevice *UsbLib_FindDevice(UsbHost *host, uint64 id);
Bool UsbLib_GetDeviceOwner(const UsbDeviceInfo *info, char **name);
Bool UsbLib_HasNoLocation(const UsbDeviceInfo *info);

UsbUrb *UsbLib_NewUrb(UsbPipe *pipe, uint32 numPackets, uint32 dataSize);
void UsbLib_RetainUrb(UsbUrb *urb);
void UsbLib_ReleaseUrb(UsbUrb *urb);
// Completes a URB towards the framework once: FALSE (and nothing done) when it is no longer
// in flight. The caller holds the framework's lock.
Bool UsbLib_CompleteUrb(UsbUrb *urb);
