// Access to one USB device of this host: open, configure, and asynchronous transfers whose
// completions arrive on the I/O thread. Results use the result codes below, so that every
// access layer maps onto the same URB statuses. The host's layer speaks to the kernel through
// libusb; tests install a fake device instead.
#pragma once

#include <stddef.h>

#include <vector>

#include "vm_basic_types.h"

#define USBIO_SUCCESS 0u
#define USBIO_ERROR 0xe00002bcu
#define USBIO_NO_DEVICE 0xe00002c0u
#define USBIO_EXCLUSIVE_ACCESS 0xe00002c5u
#define USBIO_UNDERRUN 0xe00002e7u
#define USBIO_OVERRUN 0xe00002e8u
#define USBIO_ABORTED 0xe00002ebu
#define USBIO_NOT_RESPONDING 0xe00002edu
#define USBIO_NOT_SENT 0xe000400fu
#define USBIO_PIPE_STALLED 0xe000404fu
#define USBIO_TRANSACTION_RETURNED 0xe0004050u
#define USBIO_TRANSACTION_TIMEOUT 0xe0004051u

struct UsbIoDevice;

struct UsbIoFrame {
    uint32 requestedLength;
    uint32 actualLength;
    uint32 result;
};

// One asynchronous transfer; done runs once, on the I/O thread, unless submit failed.
struct UsbIoTransfer {
    uint8 type;      // USB_XFER_*
    uint8 endpoint;  // direction in bit 7
    uint8 *buffer;   // a control transfer starts with its 8-byte setup packet
    uint32 length;
    uint32 numFrames;  // isochronous
    UsbIoFrame *frames;
    void (*done)(UsbIoTransfer *transfer, uint32 result, uint32 transferred);
    void *context;
    void *ioPrivate;  // the layer's own
};

struct UsbIoOps {
    // USBIO_EXCLUSIVE_ACCESS while another driver holds the device.
    uint32 (*open)(const char *sysfsName, UsbIoDevice **device);
    // USBIO_NO_DEVICE when the device was gone.
    uint32 (*close)(UsbIoDevice *device);
    int (*numConfigurations)(UsbIoDevice *device);
    // The whole configuration descriptor at index.
    uint32 (*readConfiguration)(UsbIoDevice *device, int index, std::vector<uint8> *bytes);
    uint32 (*setConfiguration)(UsbIoDevice *device, int value);
    uint32 (*claimInterface)(UsbIoDevice *device, int interfaceNum);
    uint32 (*releaseInterface)(UsbIoDevice *device, int interfaceNum);
    uint32 (*setAltSetting)(UsbIoDevice *device, int interfaceNum, int altSetting);
    uint32 (*clearHalt)(UsbIoDevice *device, uint8 endpoint);
    // Reserves room for isochronous packets of up to maxPacket bytes on the endpoint.
    uint32 (*reserveBandwidth)(UsbIoDevice *device, uint8 endpoint, uint32 maxPacket,
                               uint32 interval);
    uint32 (*reset)(UsbIoDevice *device);
    uint32 (*reEnumerate)(UsbIoDevice *device);
    uint32 (*submit)(UsbIoDevice *device, UsbIoTransfer *transfer);
    // Asks for the transfer to end; done still runs (with USBIO_ABORTED), never from within
    // this call.
    uint32 (*cancel)(UsbIoDevice *device, UsbIoTransfer *transfer);
    // The current bus frame number.
    uint32 (*frameNumber)(UsbIoDevice *device, uint64 *frame);
};

// The access layer in use: the host's by default; tests install theirs (NULL: the host's).
void UsbIo_Set(const UsbIoOps *ops);
const UsbIoOps *UsbIo_Get(void);
// The host's layer over libusb.
const UsbIoOps *UsbIo_Libusb(void);
