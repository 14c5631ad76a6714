// The host's device access through libusb: devices are found by the bus and address that
// sysfs gives for their directory; one I/O thread runs libusb's events and so every
// completion.
#include <libusb.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "cfThreads.h"
#include "log.h"
#include "usbIo.h"
#include "usbSysfs.h"

// Outstanding counts transfers from just before their submission until their done callback has
// returned, and lock guards only that count. Close sleeps on idle until it reaches zero.
struct UsbIoDevice {
    libusb_device_handle *handle;
    std::mutex lock;
    std::condition_variable idle;
    int outstanding = 0;
};

namespace {

const UsbIoOps *installed;
// Serialises Start, so that two first opens cannot both make a context or both launch an event
// thread.
std::mutex startLock;
libusb_context *context;          // made once, kept for the process
std::atomic<bool> eventsRunning;  // the event thread runs: the process's exit ends it

// Completion callbacks run inside the libusb call here. The one-second timeout bounds how long a
// stop request can go unnoticed if no event or interrupt wakes the thread. Clearing eventsRunning
// on the way out lets the next Start launch a new thread on the same context.
void RunEvents(const std::shared_ptr<std::atomic<bool>> &stop)
{
    pthread_setname_np(pthread_self(), "usbEvents");
    while (!*stop) {
        struct timeval second = {1, 0};
        libusb_handle_events_timeout_completed(context, &second, NULL);
    }
    eventsRunning = false;
}

// The context, and its event thread started again when the thread list ended it.
bool Start()
{
    std::lock_guard<std::mutex> hold(startLock);
    if (context == NULL && libusb_init(&context) != 0) {
        Warning("USBGM: libusb cannot start\n");
        context = NULL;
        return false;
    }
    if (!eventsRunning) {
        // Both lambdas share ownership of the flag, so it outlives whichever of them is dropped
        // first.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        // Set before the thread exists: if it were set afterwards, a thread that ended at once
        // could have its own false overwritten, and no later Start would replace it.
        eventsRunning = true;
        if (CFThreads_Start([stop] { RunEvents(stop); },
                            [stop] {
                                *stop = true;
                                // Wakes a thread blocked waiting for events, so it sees the stop
                                // flag without sitting out the rest of its second.
                                libusb_interrupt_event_handler(context);
                            }) == 0) {
            eventsRunning = false;
            Warning("USBGM: cannot start the USB event thread\n");
        }
    }
    return true;
}

// For return codes of libusb calls. Codes without a case, such as LIBUSB_ERROR_ACCESS, become the
// general USBIO_ERROR.
uint32 ResultOf(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS: return USBIO_SUCCESS;
    case LIBUSB_ERROR_BUSY: return USBIO_EXCLUSIVE_ACCESS;
    case LIBUSB_ERROR_NO_DEVICE: return USBIO_NO_DEVICE;
    case LIBUSB_ERROR_PIPE: return USBIO_PIPE_STALLED;
    case LIBUSB_ERROR_TIMEOUT: return USBIO_TRANSACTION_TIMEOUT;
    case LIBUSB_ERROR_OVERFLOW: return USBIO_OVERRUN;
    default: return USBIO_ERROR;
    }
}

// For the outcome of a transfer or of one isochronous packet, which libusb numbers separately from
// its call errors. LIBUSB_TRANSFER_ERROR takes the default and reads as a device that did not
// respond.
uint32 ResultOfStatus(enum libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return USBIO_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return USBIO_TRANSACTION_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED: return USBIO_ABORTED;
    case LIBUSB_TRANSFER_STALL: return USBIO_PIPE_STALLED;
    case LIBUSB_TRANSFER_NO_DEVICE: return USBIO_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return USBIO_OVERRUN;
    default: return USBIO_NOT_RESPONDING;
    }
}

// Fails both when the file cannot be opened and when it does not begin with a number; Open takes
// either as a missing device.
bool ReadNumber(const std::string &path, int *value)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> *value);
}

uint32 Open(const char *sysfsName, UsbIoDevice **device)
{
    const std::string dir = UsbSysfs_DevicesDir() + "/" + sysfsName;
    int bus, address;
    if (!Start() || !ReadNumber(dir + "/busnum", &bus) || !ReadNumber(dir + "/devnum", &address)) {
        return USBIO_NO_DEVICE;
    }
    libusb_device **list = NULL;
    ssize_t count = libusb_get_device_list(context, &list);
    libusb_device_handle *handle = NULL;
    // Stays in force when no entry matches, and also when listing fails: a negative count skips
    // the loop.
    int error = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; i++) {
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address) {
            error = libusb_open(list[i], &handle);
            break;
        }
    }
    // The 1 also drops the list's reference on each device; an opened handle keeps its own, so
    // this may come before the handle is used.
    libusb_free_device_list(list, 1);
    if (error != LIBUSB_SUCCESS) {
        return ResultOf(error);
    }
    // A kernel driver bound to an interface is detached when that interface is claimed and
    // attached again when it is released.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    *device = new UsbIoDevice;
    (*device)->handle = handle;
    return USBIO_SUCCESS;
}

uint32 Close(UsbIoDevice *device)
{
    // libusb wants every transfer finished before its handle closes.
    std::unique_lock<std::mutex> guard(device->lock);
    // The count falls only after a done callback returns, so closing a device from within one of
    // its own callbacks would wait forever.
    device->idle.wait(guard, [device]() { return device->outstanding == 0; });
    guard.unlock();
    unsigned char probe;
    int gone = libusb_get_configuration(device->handle, reinterpret_cast<int *>(&probe));
    libusb_close(device->handle);
    delete device;
    return gone == LIBUSB_ERROR_NO_DEVICE ? USBIO_NO_DEVICE : USBIO_SUCCESS;
}

int NumConfigurations(UsbIoDevice *device)
{
    struct libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(libusb_get_device(device->handle), &descriptor) != 0) {
        return 0;
    }
    return descriptor.bNumConfigurations;
}

// Reads twice, because the full size is known only from the descriptor's 9-byte header. Fewer than
// 9 bytes without a libusb error gives USBIO_ERROR.
uint32 ReadConfiguration(UsbIoDevice *device, int index, std::vector<uint8> *bytes)
{
    uint8 header[9];
    int got = libusb_get_descriptor(device->handle, LIBUSB_DT_CONFIG, (uint8)index, header,
                                    sizeof header);
    if (got < (int)sizeof header) {
        return got < 0 ? ResultOf(got) : USBIO_ERROR;
    }
    // The total length is little-endian in bytes 2 and 3: 0x20 and 0x01 give 0x20 | 0x100, or 288
    // bytes.
    bytes->resize(header[2] | (header[3] << 8));
    got = libusb_get_descriptor(device->handle, LIBUSB_DT_CONFIG, (uint8)index, bytes->data(),
                                (int)bytes->size());
    if (got < 0) {
        return ResultOf(got);
    }
    // A device may send less than it announced; the caller then sees only the bytes that arrived.
    bytes->resize(got);
    return USBIO_SUCCESS;
}

uint32 SetConfiguration(UsbIoDevice *device, int value)
{
    // libusb takes -1, not 0, as the request to leave the device unconfigured.
    return ResultOf(libusb_set_configuration(device->handle, value != 0 ? value : -1));
}

uint32 ClaimInterface(UsbIoDevice *device, int number)
{
    return ResultOf(libusb_claim_interface(device->handle, number));
}

uint32 ReleaseInterface(UsbIoDevice *device, int number)
{
    return ResultOf(libusb_release_interface(device->handle, number));
}

uint32 SetAltSetting(UsbIoDevice *device, int number, int altSetting)
{
    return ResultOf(libusb_set_interface_alt_setting(device->handle, number, altSetting));
}

uint32 ClearHalt(UsbIoDevice *device, uint8 endpoint)
{
    return ResultOf(libusb_clear_halt(device->handle, endpoint));
}

uint32 ReserveBandwidth(UsbIoDevice *, uint8, uint32, uint32)
{
    return USBIO_SUCCESS;  // the kernel reserves isochronous bandwidth per transfer
}

uint32 Reset(UsbIoDevice *device)
{
    return ResultOf(libusb_reset_device(device->handle));
}

// Carried as libusb's user_data. Submit allocates it; Done frees it, or Submit itself when the
// submission fails.
struct Pending {
    UsbIoDevice *device;
    UsbIoTransfer *transfer;
};

// Runs on the event thread. Everything needed from the libusb transfer and the pending record is
// copied out before both are freed, and the caller's transfer is not touched once its done
// callback has run, so that callback may dispose of it.
void LIBUSB_CALL Done(struct libusb_transfer *usb)
{
    auto *pending = static_cast<Pending *>(usb->user_data);
    UsbIoTransfer *transfer = pending->transfer;
    uint32 transferred = (uint32)usb->actual_length;
    // libusb's overall actual_length is not meaningful for isochronous transfers; the lengths and
    // results that count are those of the packets.
    if (usb->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
        for (uint32 i = 0; i < transfer->numFrames; i++) {
            transfer->frames[i].actualLength = usb->iso_packet_desc[i].actual_length;
            transfer->frames[i].result = ResultOfStatus(usb->iso_packet_desc[i].status);
        }
    }
    uint32 result = ResultOfStatus(usb->status);
    UsbIoDevice *device = pending->device;
    delete pending;
    libusb_free_transfer(usb);
    transfer->done(transfer, result, transferred);
    std::lock_guard<std::mutex> guard(device->lock);
    if (--device->outstanding == 0) {
        // Notifying under the lock keeps a waiting Close from deleting the device while its
        // condition variable is still in use here.
        device->idle.notify_all();
    }
}

// The timeout of 0 in each fill call means none: a transfer ends by completion, error or
// cancellation.
uint32 Submit(UsbIoDevice *device, UsbIoTransfer *transfer)
{
    struct libusb_transfer *usb = libusb_alloc_transfer((int)transfer->numFrames);
    auto *pending = new Pending{device, transfer};
    switch (transfer->type) {
    case 0:
        // The length comes from the setup packet at the start of the buffer, not from
        // transfer->length: a wLength of 18 makes 8 + 18 = 26 bytes.
        libusb_fill_control_transfer(usb, device->handle, transfer->buffer, Done, pending, 0);
        break;
    case 1:
        libusb_fill_iso_transfer(usb, device->handle, transfer->endpoint, transfer->buffer,
                                 (int)transfer->length, (int)transfer->numFrames, Done, pending, 0);
        // Packets lie back to back in the buffer, so these lengths also fix where each starts:
        // after 192 and 192 bytes, the third begins at offset 384.
        for (uint32 i = 0; i < transfer->numFrames; i++) {
            usb->iso_packet_desc[i].length = transfer->frames[i].requestedLength;
        }
        break;
    case 2:
        libusb_fill_bulk_transfer(usb, device->handle, transfer->endpoint, transfer->buffer,
                                  (int)transfer->length, Done, pending, 0);
        break;
    default:
        libusb_fill_interrupt_transfer(usb, device->handle, transfer->endpoint, transfer->buffer,
                                       (int)transfer->length, Done, pending, 0);
        break;
    }
    // Stored before submission, since Cancel finds the libusb transfer through it.
    transfer->ioPrivate = usb;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        // Counted first because the event thread may run Done before libusb_submit_transfer
        // returns, and its decrement must find this transfer already counted.
        device->outstanding++;
    }
    int error = libusb_submit_transfer(usb);
    if (error == LIBUSB_SUCCESS) {
        return USBIO_SUCCESS;
    }
    // After a failed submission Done never runs, so its cleanup and count are undone here and the
    // caller learns of the failure only from the result.
    delete pending;
    libusb_free_transfer(usb);
    std::lock_guard<std::mutex> guard(device->lock);
    if (--device->outstanding == 0) {
        device->idle.notify_all();
    }
    return ResultOf(error);
}

// Only starts the cancellation; the transfer stays outstanding until Done reports it. One that
// libusb no longer has in progress yields USBIO_ERROR.
uint32 Cancel(UsbIoDevice *, UsbIoTransfer *transfer)
{
    return ResultOf(libusb_cancel_transfer(static_cast<struct libusb_transfer *>(transfer->ioPrivate)));
}

uint32 FrameNumber(UsbIoDevice *, uint64 *frame)
{
    *frame = 0;  // the kernel schedules isochronous packets as soon as possible
    return USBIO_SUCCESS;
}

}  // namespace

const UsbIoOps *UsbIo_Libusb(void)
{
    // Positional, so the order must match the fields of UsbIoOps. Reset appears twice because it
    // serves both reset and reEnumerate.
    static const UsbIoOps ops = {
        Open,          Close,           NumConfigurations, ReadConfiguration, SetConfiguration,
        ClaimInterface, ReleaseInterface, SetAltSetting,   ClearHalt,         ReserveBandwidth,
        Reset,         Reset,           Submit,            Cancel,            FrameNumber,
    };
    return &ops;
}

void UsbIo_Set(const UsbIoOps *ops)
{
    installed = ops;
}

const UsbIoOps *UsbIo_Get(void)
{
    return installed != NULL ? installed : UsbIo_Libusb();
}
