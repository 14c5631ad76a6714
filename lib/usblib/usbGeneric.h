// The generic USB host back end ("Generic") between the host framework and the platform half:
// settings, the present and open devices, the connect-request queue, the rules on input
// devices, excluded addresses, the claim-all mode, devices and pipes, and the local handling
// of standard control requests.
#pragma once

#include <string>

#include "usbLib.h"
#include "vm_basic_types.h"

#define USBG_HOST_MAGIC 0x42389abcu
#define USBG_DEVICE_MAGIC 0x42389abdu
#define USBG_MAX_DEVICES 20
#define USBG_NUM_PIPES 32
#define USBG_CONNREQ_TIMEOUT_US 60000000ll
#define USBG_HOST_FLAG_CLEAN_STOP 0x10

// Connect results.
enum {
    USBG_CONNECT_OK = 0,
    USBG_CONNECT_EXCLUDED = 2,
    USBG_CONNECT_NO_PORT_NAME = 3,
    USBG_CONNECT_NO_ARBITER = 4,
    USBG_CONNECT_TOO_MANY = 7,
    USBG_CONNECT_UNMOUNT_FAILED = 9,
    USBG_CONNECT_CANCELLED = 10,
    USBG_CONNECT_ALREADY_OPEN = 14,
    USBG_CONNECT_HID_AUTOCONNECT = 17,
    USBG_CONNECT_LAST_HID = 18,
};

// Claim-all events of UsbGeneric_Notify.
enum {
    USBG_NOTIFY_CLAIM_ALL = 100,
    USBG_NOTIFY_UNCLAIM_ALL = 101,
    USBG_NOTIFY_RELEASE_HOLD = 102,
    USBG_NOTIFY_HOLD = 103,
};

struct UsbgHost;
struct UsbgDevice;

// The platform half's parts of the records; the generic half reads only what is named here.
struct UsbgHostPlatform {
    int numPresent;  // the present-device list
    UsbDeviceInfo *present;
    int presentCapacity;
    void *impl;
};

struct UsbgPipePlatform {
    DblLnkLst_Links *inFlight;  // the in-flight list of the pipe's interface record
    void *impl;
};

struct UsbgDevicePlatform {
    DblLnkLst_Links inFlight;  // the device-level record's URBs in flight
    void *impl;
};

// The back end's area of a URB.
struct UsbgIsocFrame {
    int32 status;
    uint16 requestedLength;
    uint16 actualLength;
};

struct UsbgUrbArea {
    DblLnkLst_Links links;  // in its record's in-flight list
    uint32 rawStatus;
    UsbgIsocFrame *frames;
    void *transfer;  // the platform's transfer while in flight
};

struct UsbgPipe {
    Bool open;
    uint8 type;  // USB_XFER_*
    uint16 maxPacketSize;
    uint8 endpoint;
    uint32 interval;    // 125-microsecond units
    int interfaceNum;   // -1 for the default pipe
    UsbgPipePlatform platform;
};

struct UsbConnectRequest {
    DblLnkLst_Links links;
    UsbDeviceInfo info;
    Bool userInitiated;
};

struct UsbgHost {
    uint32 magic;
    uint32 flags;
    uint32 hostIndex;
    Bool allowHID;
    Bool allowLastHID;
    Bool smartCardPassthrough;
    Bool autoconnect;
    Bool resetOnDisconnect;
    UsbHost *fwHost;
    uint32 *excluded;  // location words
    int numExcluded;
    void *lock;
    DblLnkLst_Links requests;  // oldest first
    VmTimeType headTime;       // when the current head became head
    int numOpen;
    UsbgDevice *open[USBG_MAX_DEVICES];
    UsbgHostPlatform platform;
};

struct UsbgDevice {
    uint32 magic;
    UsbDevice *fwDevice;
    UsbgHost *host;
    void *platformDevice;  // the platform's device handle
    uint64 id;
    uint32 quirks;
    UsbgPipe pipes[USBG_NUM_PIPES];
    UsbgDevicePlatform platform;
};

extern const UsbHostBackend UsbgHostBackend;
extern const UsbDeviceBackend UsbgDeviceBackend;

// The clock of the connect queue, in microseconds (tests move it by hand).
extern VmTimeType (*usbgTimer)(void);

void UsbgHostGetSizes(size_t *hostSize, size_t *deviceSize, size_t *pipeSize);
Bool UsbgHostInit(UsbHost *fwHost, void *lock, uint32 flags, uint32 hostIndex);
void UsbgHostExit(UsbHost *fwHost);
int UsbgHostEnumDevices(UsbHost *fwHost, UsbDeviceInfo *array, int capacity, int *total);
int UsbgHostConnect(UsbHost *fwHost, const UsbConnectArgs *args);
int UsbgHostDisconnect(UsbDevice *fwDevice);
void UsbgHostRefreshDevice(UsbDevice *fwDevice);
void UsbgHostResetDevice(UsbDevice *fwDevice);
Bool UsbgHostGetPortOwner(UsbHost *fwHost, const UsbDeviceInfo *info, char **name);

UsbUrb *UsbgDeviceAllocUrb(uint32 numPackets, uint32 dataSize);
void UsbgDeviceSubmitUrb(UsbUrb *urb);
void UsbgDeviceAbortPipe(UsbDevice *fwDevice, uint8 endpoint);

void UsbGeneric_Notify(int event);
Bool UsbGeneric_ClaimAllActive(void);
void UsbGeneric_ExcludeVolumes(const char *const *paths, int count);
void UsbgExcludeAddress(UsbgHost *host, uint32 location);
UsbgDevice *UsbgCreateDevice(UsbgHost *host, const UsbDeviceInfo *info, void *platformDevice);
Bool UsbgOpenPipe(UsbgDevice *device, uint8 type, uint16 maxPacketSize, uint8 endpoint,
                  uint32 interval, int interfaceNum);
void UsbgClosePipe(UsbgDevice *device, UsbgPipe *pipe);
Bool UsbgIsDeviceAllowed(const UsbgHost *host, uint32 family, uint64 id);
// The first queued request whose identifier agrees with id under mask, unlinked for the
// caller to free.
UsbConnectRequest *UsbgDequeueRequest(UsbgHost *host, uint64 id, uint64 mask);
UsbgPipe *UsbgPipeOf(UsbgDevice *device, uint8 endpoint);
// The URB whose back-end area holds these in-flight links.
UsbUrb *UsbgUrbOfLinks(DblLnkLst_Links *links);
// The device string of a record, for log lines.
std::string UsbgDeviceString(const UsbDeviceInfo *info);
// Shows a hint (message with one %s) through the client or the message library; TRUE when the
// user cancelled.
Bool UsbgHintCancelled(Bool okCancel, const char *message, const char *argument);
// Takes and releases the framework's lock of the host.
void UsbgLock(UsbgHost *host);
void UsbgUnlock(UsbgHost *host);
