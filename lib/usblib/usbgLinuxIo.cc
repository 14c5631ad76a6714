// The transfer half of the host's platform part: opening a device that arrived under a claim,
// configurations, interfaces and pipes, and URBs carried as asynchronous transfers whose
// completions arrive on the I/O thread.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <vector>

#include "log.h"
#include "usbIo.h"
#include "usbgLinux.h"
#include "usbgLinuxInt.h"
#include "utilMem.h"

// OpenInterfaces stops claiming at this many entries. Interfaces beyond it stay unclaimed, and a
// pipe on one of them fails to attach in UsbgLinuxAttachPipe.
#define USBGM_MAX_INTERFACES 16
// With a 4 ms pause before each attempt but the first, 21 attempts pause 20 x 4 = 80 ms in all.
// UsbgMacosOpenDevice holds the host's lock meanwhile, so raising either number lengthens that
// hold.
#define USBGM_OPEN_ATTEMPTS 21
#define USBGM_OPEN_RETRY_NS 4000000

namespace {

// One claimed interface. It is held by unique_ptr because its address must stay put while the
// vector grows: LinuxPipe and pipe->platform.inFlight point into it. The list is a ring that is
// empty when its head links to itself.
struct LinuxInterface {
    int number;
    int altSetting;
    DblLnkLst_Links inFlight;
};

// Outlives the generic device while transfers that name it are still out.
struct LinuxDevice {
    std::mutex lock;  // the in-flight lists; taken after the framework's lock
    UsbIoDevice *io = NULL;
    // Set under the lock by UsbgLinuxCloseDevice and not cleared again. A completion that sees it
    // leaves the host and the lists alone and just drops its references.
    bool closed = false;
    std::vector<std::unique_ptr<LinuxInterface>> interfaces;
};

// The pipe's private state, hung on platform.impl from attach to detach. The interface stays NULL
// for a control pipe, whose URBs are listed on the device; otherwise it is a borrowed pointer that
// CloseInterfaces makes stale.
struct LinuxPipe {
    LinuxInterface *interface = NULL;
    // The largest packet size, in bytes, reserved so far. It rises only when a reservation
    // succeeds, so a failed one is tried again with the next URB.
    uint32 reservedBandwidth = 0;
    uint64 nextFrame = 0;
};

// One submitted URB. The io member must stay first: TransferDone gets its address and casts it
// back to the whole Transfer.
struct Transfer {
    UsbIoTransfer io;
    // Shared, so that a completion arriving after the close still finds the lock and the closed
    // flag.
    std::shared_ptr<LinuxDevice> device;
    UsbgHost *host;
    UsbUrb *urb;
    // Once the transfer is set up, io.frames points into this vector's storage, so it must not be
    // resized after that.
    std::vector<UsbIoFrame> frames;
};

// impl holds a heap-allocated shared_ptr, made by UsbgMacosOpenDevice and deleted by
// UsbgLinuxCloseDevice; call this only between the two. It returns a reference so that the close
// can delete that very object.
std::shared_ptr<LinuxDevice> &DeviceState(UsbgDevice *device)
{
    return *static_cast<std::shared_ptr<LinuxDevice> *>(device->platform.impl);
}

UsbgDevice *DeviceOfUrb(UsbUrb *urb)
{
    return static_cast<UsbgDevice *>(urb->pipe->device->backendState);
}

UsbgUrbArea *AreaOf(UsbUrb *urb)
{
    return static_cast<UsbgUrbArea *>(urb->backendArea);
}

const UsbIoOps *Io()
{
    return UsbIo_Get();
}

// The pointer is borrowed and lasts until CloseInterfaces. NULL means that the current
// configuration lacks the interface or that its claim failed.
LinuxInterface *FindInterface(LinuxDevice *device, int number)
{
    for (auto &interface : device->interfaces) {
        if (interface->number == number) {
            return interface.get();
        }
    }
    return NULL;
}

// Drops the device's interfaces; their URBs in flight stay with their transfers.
void CloseInterfaces(LinuxDevice *device)
{
    std::lock_guard<std::mutex> guard(device->lock);
    for (auto &interface : device->interfaces) {
        // The list head is freed with the interface below, so each URB is taken off first;
        // otherwise a late TransferDone would unlink through freed memory. TransferDone unlinks it
        // once more, so an unlinked entry must stand a second unlink.
        while (interface->inFlight.next != &interface->inFlight) {
            DblLnkLst_Unlink1(interface->inFlight.next);
        }
        Io()->releaseInterface(device->io, interface->number);
    }
    device->interfaces.clear();
}

// Claims the interfaces of the configuration just set. One that cannot be claimed is logged and
// skipped, and the others still work. It appends without looking for duplicates, so
// CloseInterfaces has to run first.
void OpenInterfaces(LinuxDevice *device, const UsbDescEntry *config)
{
    if (config == NULL) {
        return;
    }
    UsbDescInterfaceIter iter;
    UsbDesc_InterfaceIterInit(config, &iter);
    while (UsbDesc_InterfaceIterNext(&iter) && device->interfaces.size() < USBGM_MAX_INTERFACES) {
        // Byte 2 of an interface descriptor is bInterfaceNumber. A newly set configuration starts
        // its interfaces in setting 0, which is what gets recorded below.
        int number = iter.interface[2];
        uint32 result = Io()->claimInterface(device->io, number);
        if (result != USBIO_SUCCESS) {
            Log("USBGM: USBInterfaceOpenSeize failed (%x)\n", result);
            continue;
        }
        auto interface = std::make_unique<LinuxInterface>();
        interface->number = number;
        interface->altSetting = 0;
        DblLnkLst_Init(&interface->inFlight);
        // The lock covers just the append, so completions do not wait while an interface is being
        // claimed.
        std::lock_guard<std::mutex> guard(device->lock);
        device->interfaces.push_back(std::move(interface));
    }
}

// The endpoint descriptor of the address in the interface's current setting.
const uint8 *FindEndpoint(UsbgDevice *device, const LinuxInterface *interface, uint8 address)
{
    // The lookup uses the framework's configValue, so that must already name the configuration
    // whose pipes are being attached. Without a cached descriptor the result is NULL and the
    // attach fails.
    UsbDevice *fw = device->fwDevice;
    const UsbDescEntry *config = UsbDescCache_FindConfig(&fw->descCache, fw->configValue);
    if (config == NULL) {
        return NULL;
    }
    UsbDescEndpointIter iter;
    UsbDesc_EndpointIterInit(config, interface->altSetting, interface->number, &iter);
    while (UsbDesc_EndpointIterNext(&iter)) {
        // Byte 2 is bEndpointAddress with the direction in bit 7, so 0x81 and 0x01 are two
        // different endpoints.
        if (iter.endpoint[2] == address) {
            return iter.endpoint;
        }
    }
    return NULL;
}

// Both forms of the status are stored before the completion call, because that call hands the URB
// back and its owner may read them at once.
void CompleteNow(UsbUrb *urb, uint32 result)
{
    AreaOf(urb)->rawStatus = result;
    UsbgMacosSetStatus(urb, result);
    UsbLib_CompleteUrb(urb);
}

void SumIsochronousFrames(UsbUrb *urb, const Transfer *transfer)
{
    UsbgUrbArea *area = AreaOf(urb);
    urb->actualLength = 0;
    for (uint32 i = 0; i < urb->numPackets; i++) {
        const UsbIoFrame &frame = transfer->frames[i];
        area->frames[i].actualLength = (uint16)frame.actualLength;
        area->frames[i].status = (int32)frame.result;
        urb->packets[i].actualLength = frame.actualLength;
        // UsbgMacosSetStatus writes into a URB, so a zeroed one serves to translate the packet's
        // result without touching the real URB's status.
        UsbUrb probe = {};
        UsbgMacosSetStatus(&probe, frame.result);
        urb->packets[i].status = probe.status;
        urb->actualLength += frame.actualLength;
    }
}

void SetActualLength(UsbUrb *urb, const Transfer *transfer, uint32 transferred)
{
    UsbgPipe *pipe = UsbgPipeOf(DeviceOfUrb(urb), urb->endpoint);
    if (pipe->type == USB_XFER_ISOCHRONOUS) {
        SumIsochronousFrames(urb, transfer);
    } else if (pipe->type == USB_XFER_CONTROL) {
        // The transfer counts the data stage alone, while the URB's buffer starts with the 8 setup
        // bytes: an 18-byte descriptor gives 18 + 8 = 26.
        urb->actualLength = transferred + USB_SETUP_SIZE;
    } else {
        urb->actualLength = transferred;
    }
}

// On the I/O thread: completes the URB towards the framework unless an abort already did or
// the device was closed, then drops the transfer's reference.
void TransferDone(UsbIoTransfer *io, uint32 result, uint32 transferred)
{
    auto *transfer = reinterpret_cast<Transfer *>(io);
    UsbUrb *urb = transfer->urb;
    LinuxDevice *device = transfer->device.get();
    bool closed;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        closed = device->closed;
    }
    // The first look takes the device's lock alone and drops it before UsbgLock, which keeps the
    // order of host lock, then device lock. A close that slips in between is caught by the second
    // look.
    if (!closed) {
        UsbgLock(transfer->host);
        {
            std::lock_guard<std::mutex> guard(device->lock);
            if (!device->closed) {
                DblLnkLst_Unlink1(&AreaOf(urb)->links);
                // Cleared so that a later abort or close does not cancel a transfer that is about
                // to be deleted.
                AreaOf(urb)->transfer = NULL;
                if (urb->inFlight) {
                    SetActualLength(urb, transfer, transferred);
                    CompleteNow(urb, result);
                }
            }
        }
        UsbgUnlock(transfer->host);
    }
    // Pairs with the retain at submission and runs on each path. Deleting the transfer may drop
    // the last reference to the LinuxDevice, so no guard on its lock may be alive here.
    UsbLib_ReleaseUrb(urb);
    delete transfer;
}

// Raises the pipe's isochronous reservation to the URB's largest packet, once per size.
void ReserveIsochronous(UsbgDevice *device, UsbgPipe *pipe, UsbUrb *urb, Transfer *transfer)
{
    auto *linuxPipe = static_cast<LinuxPipe *>(pipe->platform.impl);
    LinuxDevice *state = DeviceState(device).get();
    uint32 largest = 0;
    transfer->frames.resize(urb->numPackets);
    for (uint32 i = 0; i < urb->numPackets; i++) {
        transfer->frames[i].requestedLength = urb->packets[i].length;
        AreaOf(urb)->frames[i].requestedLength = (uint16)urb->packets[i].length;
        largest = MAX(largest, urb->packets[i].length);
    }
    // Packets of 192 and 180 bytes reserve 192, and later URBs with packets up to 192 reserve
    // nothing more. A refusal is logged and the URB is submitted all the same.
    if (largest > linuxPipe->reservedBandwidth) {
        uint32 result = Io()->reserveBandwidth(state->io, pipe->endpoint, largest, pipe->interval);
        if (result == USBIO_SUCCESS) {
            linuxPipe->reservedBandwidth = largest;
        } else {
            Log("USBGM: SetPipePolicy failed (%x)\n", result);
        }
    }
    uint64 busFrame = 0;
    uint32 result = Io()->frameNumber(state->io, &busFrame);
    if (result != USBIO_SUCCESS) {
        Log("USBGM: GetBusFrameNumber failed (%x)\n", result);
    }
    if (linuxPipe->nextFrame <= busFrame) {
        linuxPipe->nextFrame = busFrame + 10;
    }
    linuxPipe->nextFrame += (urb->numPackets * pipe->interval + 7) / 8;
    transfer->io.numFrames = urb->numPackets;
    transfer->io.frames = transfer->frames.data();
}

}  // namespace

void UsbgLinuxSubmitUrb(UsbgDevice *device, UsbgPipe *pipe, UsbUrb *urb)
{
    auto *linuxPipe = static_cast<LinuxPipe *>(pipe->platform.impl);
    if (!pipe->open) {
        Warning("USBGM: Submitting URB to ep %x without valid pipe\n", urb->endpoint);
        CompleteNow(urb, (uint32)-1);
        return;
    }
    // A control pipe has no interface and passes without one. The others need it, since their
    // in-flight list lives there.
    if (pipe->type != USB_XFER_CONTROL && (linuxPipe == NULL || linuxPipe->interface == NULL)) {
        Warning("USBGM: Submitting URB to ep %x without valid interface\n", urb->endpoint);
        CompleteNow(urb, (uint32)-1);
        return;
    }
    // The device is asked for the setup packet's wLength bytes after it: the guest's URB must
    // hold them, or the device would write past it.
    if (pipe->type == USB_XFER_CONTROL &&
        (urb->bufferLength < USB_SETUP_SIZE ||
         UsbDesc_Word(urb->buffer + 6) > urb->bufferLength - USB_SETUP_SIZE)) {
        // The buffer length was tested first, so the subtraction cannot wrap. A 26-byte URB leaves
        // 26 - 8 = 18 bytes, the largest wLength it may carry.
        Warning("USBGM: Control URB of %u bytes does not hold its setup packet and data\n",
                urb->bufferLength);
        CompleteNow(urb, USBIO_NOT_SENT);
        return;
    }
    const std::shared_ptr<LinuxDevice> &state = DeviceState(device);
    auto *transfer = new Transfer;
    transfer->io = {};
    transfer->io.type = pipe->type;
    transfer->io.endpoint = urb->endpoint;
    transfer->io.buffer = urb->buffer;
    transfer->io.length = urb->bufferLength;
    transfer->io.done = TransferDone;
    transfer->device = state;
    transfer->host = device->host;
    transfer->urb = urb;
    if (pipe->type == USB_XFER_ISOCHRONOUS) {
        ReserveIsochronous(device, pipe, urb, transfer);
    }
    // The completion can run on the I/O thread before submit returns, so the reference, the list
    // link and the transfer pointer must all be in place beforehand. After a successful submit
    // this function may touch neither the transfer nor the URB.
    UsbLib_RetainUrb(urb);
    DblLnkLst_Links *list = pipe->platform.inFlight;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        DblLnkLst_LinkLast(list, &AreaOf(urb)->links);
        AreaOf(urb)->transfer = &transfer->io;
    }
    uint32 result = Io()->submit(state->io, &transfer->io);
    if (result == USBIO_SUCCESS) {
        return;
    }
    {
        // A refused transfer gets no completion, so the preparations are undone here and the URB
        // is completed with submit's own result.
        std::lock_guard<std::mutex> guard(state->lock);
        DblLnkLst_Unlink1(&AreaOf(urb)->links);
        AreaOf(urb)->transfer = NULL;
    }
    delete transfer;
    UsbLib_ReleaseUrb(urb);
    CompleteNow(urb, result);
}

// Only the exclusive-access failure is retried, as the other holder may let go soon. Success or
// another failure ends the loop at once, and the last result is returned.
uint32 OpenWithRetries(const char *sysfsName, UsbIoDevice **io)
{
    uint32 result = USBIO_EXCLUSIVE_ACCESS;
    for (int attempt = 0; attempt < USBGM_OPEN_ATTEMPTS; attempt++) {
        if (attempt > 0) {
            struct timespec pause = {0, USBGM_OPEN_RETRY_NS};
            nanosleep(&pause, NULL);
        }
        result = Io()->open(sysfsName, io);
        if (result != USBIO_EXCLUSIVE_ACCESS) {
            break;
        }
    }
    return result;
}

// Cancels and forgets every transfer of the list; the caller holds the device's lock.
static void CancelInFlight(LinuxDevice *state, DblLnkLst_Links *list)
{
    // The head is taken each time because the unlink shrinks the list. The URBs are not completed
    // here; their TransferDone finds the device closed and releases them.
    while (list->next != list) {
        DblLnkLst_Links *links = list->next;
        auto *transfer = static_cast<UsbIoTransfer *>(AreaOf(UsbgUrbOfLinks(links))->transfer);
        if (transfer != NULL) {
            Io()->cancel(state->io, transfer);
        }
        DblLnkLst_Unlink1(links);
    }
}

void UsbgLinuxCloseDevice(UsbgDevice *device)
{
    // A copy, because the shared_ptr behind impl is deleted below while the state is still in use.
    // Transfers still out keep the LinuxDevice alive beyond this call.
    std::shared_ptr<LinuxDevice> state = DeviceState(device);
    {
        // From here on completions only drop their references.
        std::lock_guard<std::mutex> guard(state->lock);
        state->closed = true;
        for (auto &interface : state->interfaces) {
            CancelInFlight(state.get(), &interface->inFlight);
        }
        CancelInFlight(state.get(), &device->platform.inFlight);
    }
    // Comes after the cancels, which walk lists that live in the interfaces, and before the close,
    // since releasing an interface needs the open handle.
    CloseInterfaces(state.get());
    uint32 result = Io()->close(state->io);
    delete &DeviceState(device);
    device->platform.impl = NULL;
    UsbDeviceInfo &info = device->fwDevice->info;
    UsbgMacosReleasePort(device->host, USB_DEVICE_ID_LOCATION(info.id), info.path,
                         result == USBIO_NO_DEVICE);
}

// The old interfaces are released first, and new ones are claimed even when the setting fails.
// Pipes attached earlier point into the freed interfaces and have to be attached again before use.
Bool UsbgLinuxSetConfiguration(UsbgDevice *device, const UsbDescEntry *config)
{
    LinuxDevice *state = DeviceState(device).get();
    CloseInterfaces(state);
    // Byte 5 is bConfigurationValue. Without a configuration 0 is set, which in USB returns the
    // device to its unconfigured state.
    uint32 result = Io()->setConfiguration(state->io, config != NULL ? config->data[5] : 0);
    OpenInterfaces(state, config);
    if (result != USBIO_SUCCESS) {
        Log("USBGM: SetConfiguration failed (%x)\n", result);
        return FALSE;
    }
    return TRUE;
}

// Searches by value because a configuration's index and value are numbered separately; value 1
// often sits at index 0. Unreadable or too short descriptors are passed over. On FALSE *entry is
// left untouched.
Bool UsbgLinuxReadConfig(UsbgDevice *device, uint8 value, UsbDescEntry **entry)
{
    LinuxDevice *state = DeviceState(device).get();
    int count = Io()->numConfigurations(state->io);
    for (int index = 0; index < count; index++) {
        std::vector<uint8> bytes;
        if (Io()->readConfiguration(state->io, index, &bytes) != USBIO_SUCCESS ||
            bytes.size() < USB_CONFIG_DESC_SIZE || bytes[5] != value) {
            continue;
        }
        // The size comes from wTotalLength but is at least one 9-byte header, so a stated 4
        // becomes 9. The copy takes the smaller of that and the bytes read, which keeps it within
        // both buffers.
        uint32 total = MAX((uint32)UsbDesc_Word(bytes.data() + 2), (uint32)USB_CONFIG_DESC_SIZE);
        UsbDescEntry *found = UsbDescCache_NewEntry(total);
        found->type = USB_DESC_TYPE_CONFIG;
        found->index = (uint8)index;
        memcpy(found->data, bytes.data(), MIN((size_t)total, bytes.size()));
        *entry = found;
        return TRUE;
    }
    return FALSE;
}

Bool UsbgLinuxSetAltInterface(UsbgDevice *device, uint8 interfaceNum, uint8 altSetting)
{
    LinuxDevice *state = DeviceState(device).get();
    LinuxInterface *interface = FindInterface(state, interfaceNum);
    uint32 result = interface != NULL
                        ? Io()->setAltSetting(state->io, interfaceNum, altSetting)
                        : USBIO_ERROR;
    // An interface that was not claimed ends here too, through USBIO_ERROR, so the pointer is not
    // NULL below.
    if (result != USBIO_SUCCESS) {
        Log("USBGM: SetAlternateInterface failed (%x)\n", result);
        return FALSE;
    }
    // Recorded because FindEndpoint looks in the current setting when pipes are attached
    // afterwards.
    interface->altSetting = altSetting;
    return TRUE;
}

Bool UsbgLinuxAttachPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    // Made before the search and left on the pipe even when no interface has the endpoint;
    // UsbgLinuxDetachPipe frees it.
    auto *linuxPipe = new LinuxPipe;
    pipe->platform.impl = linuxPipe;
    if (pipe->type == USB_XFER_CONTROL) {
        pipe->platform.inFlight = &device->platform.inFlight;
        return TRUE;
    }
    for (auto &interface : DeviceState(device)->interfaces) {
        if (FindEndpoint(device, interface.get(), pipe->endpoint) != NULL) {
            linuxPipe->interface = interface.get();
            pipe->platform.inFlight = &interface->inFlight;
            return TRUE;
        }
    }
    return FALSE;
}

void UsbgLinuxDetachPipe(UsbgDevice *, UsbgPipe *pipe)
{
    delete static_cast<LinuxPipe *>(pipe->platform.impl);
}

Bool UsbgLinuxClearStall(UsbgDevice *device, UsbgPipe *pipe)
{
    // In USB the next setup packet ends a control endpoint's stall, so there is no halt to clear.
    if (pipe->type == USB_XFER_CONTROL) {
        Warning("USBGM: ClearHalt on control pipe\n");
        return FALSE;
    }
    uint32 result = Io()->clearHalt(DeviceState(device)->io, pipe->endpoint);
    if (result != USBIO_SUCCESS) {
        Log("USBGM: ClearPipeStallBothEnds failed (%x)\n", result);
        return FALSE;
    }
    return TRUE;
}

// Cancels the pipe's transfers; their completions arrive later and are dropped.
uint32 UsbgLinuxAbortPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    LinuxDevice *state = DeviceState(device).get();
    DblLnkLst_Links *list = pipe->platform.inFlight;
    uint32 result = USBIO_SUCCESS;
    std::lock_guard<std::mutex> guard(state->lock);
    // The list is shared by all pipes of the interface, or by the device's control pipes, hence
    // the endpoint test. The URBs stay linked for TransferDone to take off.
    for (DblLnkLst_Links *l = list->next; l != list; l = l->next) {
        UsbUrb *urb = UsbgUrbOfLinks(l);
        auto *transfer = static_cast<UsbIoTransfer *>(AreaOf(urb)->transfer);
        if (urb->endpoint == pipe->endpoint && transfer != NULL) {
            uint32 cancelled = Io()->cancel(state->io, transfer);
            // A failed cancel does not stop the walk; the last failing code is what the caller
            // gets.
            result = cancelled != USBIO_SUCCESS ? cancelled : result;
        }
    }
    return result;
}

// The pair of calls must come from one thread. The mutex is not recursive, and submit, abort and
// close take it too, so none of them may be called in between.
void UsbgLinuxLockInFlight(UsbgDevice *device, Bool lock)
{
    LinuxDevice *state = DeviceState(device).get();
    if (lock) {
        state->lock.lock();
    } else {
        state->lock.unlock();
    }
}

uint32 UsbgLinuxResetDevice(UsbgDevice *device)
{
    uint32 result = Io()->reset(DeviceState(device)->io);
    if (result != USBIO_SUCCESS) {
        Log("USBGM: Failed to reset device (%d).\n", (int)result);
    }
    return result;
}

uint32 UsbgLinuxReEnumerate(UsbgDevice *device)
{
    return Io()->reEnumerate(DeviceState(device)->io);
}

namespace {

const char hostDriverHint[] =
    "@&!*@*@(msg.usb.disconnectHostDriver2)The USB device \"%s\" is unable to connect to the "
    "guest due to a host application or driver claiming the device. Please close or uninstall "
    "the host software and retry the operation.";

}  // namespace

void UsbgMacosSetStatus(UsbUrb *urb, uint32 result)
{
    switch (result) {
    case USBIO_SUCCESS:
    // A short transfer counts as success; the URB's actualLength tells how much arrived.
    case USBIO_UNDERRUN: urb->status = USB_URB_STATUS_SUCCESS; break;
    case USBIO_OVERRUN: urb->status = USB_URB_STATUS_OVERRUN; break;
    case USBIO_ABORTED:
    case USBIO_TRANSACTION_RETURNED: urb->status = USB_URB_STATUS_CANCELLED; break;
    case USBIO_PIPE_STALLED: urb->status = USB_URB_STATUS_STALL; break;
    case USBIO_NOT_RESPONDING:
    case USBIO_NOT_SENT:
    case USBIO_TRANSACTION_TIMEOUT: urb->status = USB_URB_STATUS_ERROR; break;
    // An unlisted code is logged with its value and reported as an error, so the URB gets a
    // definite status in each case.
    default:
        Log("USBGM: Unhandled status %x\n", result);
        urb->status = USB_URB_STATUS_ERROR;
        break;
    }
}

// Under the host's lock this asks the framework, opens the device, creates the generic device and
// installs its state. A failed step skips the rest and ends in the common cleanup, which locks out
// the port and rejects the device.
Bool UsbgMacosOpenDevice(UsbgHost *host, const UsbDeviceInfo *info, const char *sysfsName,
                         Bool userInitiated)
{
    const UsbFrameworkOps *fw = UsbLib_Framework();
    UsbIoDevice *io = NULL;
    UsbgDevice *device = NULL;
    UsbgLock(host);
    bool ok = fw != NULL && fw->RemoteUsb_CheckConnect != NULL &&
              fw->RemoteUsb_CheckConnect(info, userInitiated) == 0;
    if (ok) {
        uint32 result = OpenWithRetries(sysfsName, &io);
        // The device is still held after all retries, which the user can do something about, so a
        // hint is shown. Other failures are only logged.
        if (result == USBIO_EXCLUSIVE_ACCESS) {
            UsbgHintCancelled(FALSE, hostDriverHint, info->name);
        } else if (result != USBIO_SUCCESS) {
            Log("USBGM: USBDeviceOpenSeize failed (%x)\n", result);
        }
        ok = result == USBIO_SUCCESS;
    }
    if (ok) {
        device = UsbgCreateDevice(host, info, io);
        ok = device != NULL;
    }
    if (ok) {
        auto state = std::make_shared<LinuxDevice>();
        state->io = io;
        // Installed before the framework hears of the device, because the operations it may then
        // ask for go through DeviceState.
        device->platform.impl = new std::shared_ptr<LinuxDevice>(state);
        if (fw->RemoteUsb_DeviceArrived != NULL) {
            fw->RemoteUsb_DeviceArrived(info);
        }
        UsbgUnlock(host);
        return TRUE;
    }
    // The handle is set here when UsbgCreateDevice failed; no device owns it then, so it is closed
    // at this point.
    if (io != NULL) {
        Io()->close(io);
    }
    Warning("USBGM: Connect failed for %llx\n", (unsigned long long)info->id);
    UsbgUnlock(host);
    UsbgMacosSetLockout(host, USB_DEVICE_ID_LOCATION(info->id), usbgTimer());
    UsbgMacosRejectDevice(host, info);
    return FALSE;
}
