#include "usbGeneric.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "config.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "usbQuirks.h"
#include "usbgPlatform.h"
#include "utilMem.h"
#include "vm_assert.h"

#define USB_REQ_CLEAR_FEATURE 1
#define USB_REQ_SET_ADDRESS 5
#define USB_REQ_SET_CONFIGURATION 9
#define USB_REQ_SET_INTERFACE 11
#define USB_REQ_TYPE_MASK 0x60

VmTimeType (*usbgTimer)(void) = Hostinfo_SystemTimerUS;

const UsbDeviceBackend UsbgDeviceBackend = {
    "generic", UsbgDeviceAllocUrb, UsbgDeviceSubmitUrb, UsbgDeviceAbortPipe,
};

const UsbHostBackend UsbgHostBackend = {
    "Generic",
    &UsbgDeviceBackend,
    UsbgHostGetSizes,
    UsbgHostInit,
    UsbgHostExit,
    UsbgHostEnumDevices,
    UsbgHostConnect,
    UsbgHostDisconnect,
    UsbgHostRefreshDevice,
    UsbgHostResetDevice,
    UsbgHostGetPortOwner,
};

namespace {

// Library-wide claim-all state and the current host; changed only on the main loop.
Bool claimAll;
int claimAllHolds;
UsbgHost *currentHost;

UsbgHost *HostOf(UsbHost *fwHost)
{
    auto *host = static_cast<UsbgHost *>(fwHost->backendState);
    VERIFY(host->magic == USBG_HOST_MAGIC);
    return host;
}

UsbgDevice *DeviceOf(UsbDevice *fwDevice)
{
    auto *device = static_cast<UsbgDevice *>(fwDevice->backendState);
    VERIFY(device->magic == USBG_DEVICE_MAGIC);
    return device;
}

UsbConnectRequest *RequestOf(DblLnkLst_Links *l)
{
    return reinterpret_cast<UsbConnectRequest *>(reinterpret_cast<char *>(l) -
                                                 offsetof(UsbConnectRequest, links));
}

bool IsExcluded(const UsbgHost *host, uint32 location)
{
    for (int i = 0; i < host->numExcluded; i++) {
        if (host->excluded[i] == location) {
            return true;
        }
    }
    return false;
}

int FreeBootableDevices(void)
{
    UsbDeviceInfo *devices = NULL;
    int count = UsbLib_EnumDevices(&devices);
    int free_ = 0;
    for (int i = 0; i < count; i++) {
        free_ += (devices[i].family & USB_FAMILY_HID_BOOTABLE) != 0 && devices[i].inUse == 0;
    }
    free(devices);
    return free_;
}

int CheckInputDevice(const UsbgHost *host, const UsbConnectArgs *args)
{
    if (FreeBootableDevices() == 1 && !host->allowLastHID && host->allowHID) {
        Warning("USBG: Cancelling last HID device connect:%s\n", args->info.name);
        return USBG_CONNECT_LAST_HID;
    }
    if (!args->userInitiated) {
        Warning("USBG: Cancelling HID autoconnect:%s\n", args->info.name);
        return USBG_CONNECT_HID_AUTOCONNECT;
    }
    if (UsbgHintCancelled(TRUE,
                      "@&!*@*@(msg.msg.usb.generic.allowHID)This VM is trying to claim '%s'. If "
                      "you continue, the device will no longer be usable in the host.",
                      args->info.name)) {
        return USBG_CONNECT_CANCELLED;
    }
    return USBG_CONNECT_OK;
}

bool BootCampCancelled(const UsbConnectArgs *args)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (!args->userInitiated || (UsbQuirks_Get(args->info.id) & USB_QUIRK_NEEDS_BOOT_CAMP) == 0 ||
        cb == NULL || cb->guestOSType == NULL || !GuestOS_IsWindows(cb->guestOSType())) {
        return false;
    }
    return UsbgHintCancelled(
        TRUE,
        "@&!*@*@(msg.usb.generic.needsBootCamp)The \"%s\" device requires that you install "
        "Apple's Boot Camp driver disc in the virtual machine. If you have not yet completed this "
        "step, the device may act erratically or cause the guest operating system to crash. Do "
        "you wish to continue? You may cancel now and install the driver disc, if necessary.\n",
        args->info.name);
}

// Drops requests that have had their 60 seconds at the head of the queue.
void ExpireRequests(UsbgHost *host, VmTimeType now)
{
    while (host->requests.next != &host->requests &&
           now >= host->headTime + USBG_CONNREQ_TIMEOUT_US) {
        UsbConnectRequest *head = RequestOf(host->requests.next);
        Log("USBG: CONNREQ: Removing stale request after %d ms for [%s]\n",
            (int)((now - host->headTime) / 1000), UsbgDeviceString(&head->info).c_str());
        host->headTime += USBG_CONNREQ_TIMEOUT_US;
        DblLnkLst_Unlink1(&head->links);
        free(head);
    }
}

bool IsQueued(UsbgHost *host, uint64 id)
{
    for (DblLnkLst_Links *l = host->requests.next; l != &host->requests; l = l->next) {
        if (RequestOf(l)->info.id == id) {
            return true;
        }
    }
    return false;
}

void CompleteLocally(UsbUrb *urb, int32 status)
{
    urb->actualLength = urb->bufferLength;
    urb->status = status;
    UsbLib_CompleteUrb(urb);
}

void OpenInterfacePipes(UsbgDevice *device, const UsbDescEntry *config, int altSetting,
                        int interfaceNum)
{
    UsbDescEndpointIter iter;
    UsbDesc_EndpointIterInit(config, altSetting, interfaceNum, &iter);
    while (UsbDesc_EndpointIterNext(&iter)) {
        const uint8 *ep = iter.endpoint;
        UsbgOpenPipe(device, ep[3] & 3, UsbDesc_Word(ep + 4), ep[2],
                     UsbDesc_EndpointInterval(device->fwDevice->info.speed, ep),
                     iter.interface[2]);
    }
}

void CloseInterfacePipes(UsbgDevice *device, int interfaceNum)
{
    for (UsbgPipe &pipe : device->pipes) {
        if (pipe.open && pipe.interfaceNum >= 0 &&
            (interfaceNum < 0 || pipe.interfaceNum == interfaceNum)) {
            UsbgClosePipe(device, &pipe);
        }
    }
}

void SetConfiguration(UsbgDevice *device, UsbUrb *urb, uint8 value)
{
    UsbDevice *fw = device->fwDevice;
    CloseInterfacePipes(device, -1);
    const UsbDescEntry *config = NULL;
    if (value != 0) {
        config = UsbDescCache_FindConfig(&fw->descCache, value);
        if (config == NULL) {
            Warning("USBG: bConfigurationValue=0x%02x not present in cache\n", value);
            UsbDescEntry *read = NULL;
            if (UsbgMacosReadConfig(device, value, &read)) {
                UsbDescCache_Store(&fw->descCache, read);
                config = UsbDescCache_FindConfig(&fw->descCache, value);
            }
        }
        if (config == NULL) {
            Warning("USBG: Failed to find bConfigurationValue=0x%02x. SetConfiguration will "
                    "fail!\n",
                    value);
            CompleteLocally(urb, USB_URB_STATUS_SUCCESS);
            return;
        }
    }
    if ((device->quirks & USB_QUIRK_SKIP_SETCONFIG) != 0 && value == fw->configValue) {
        Log("USBG: Skipping SetConfiguration(%d) due to device quirks\n", value);
    } else if (UsbgMacosSetConfiguration(device, config)) {
        fw->configValue = value;
    }
    if (config != NULL) {
        OpenInterfacePipes(device, config, 0, -1);
    }
    CompleteLocally(urb, USB_URB_STATUS_SUCCESS);
}

uint8 PreviousAltSetting(const UsbDevice *fw, uint8 interfaceNum)
{
    for (int i = 0; i < fw->numInterfaces && i < USB_MAX_INTERFACES; i++) {
        if (fw->altSettings[i][0] == interfaceNum) {
            return fw->altSettings[i][1];
        }
    }
    return 0;
}

void SetInterface(UsbgDevice *device, UsbUrb *urb, uint8 altSetting, uint8 interfaceNum)
{
    UsbDevice *fw = device->fwDevice;
    CloseInterfacePipes(device, interfaceNum);
    bool ok = UsbgMacosSetAltInterface(device, interfaceNum, altSetting);
    if (!ok) {
        // The pipes opened below follow the setting the interface is left in.
        altSetting = PreviousAltSetting(fw, interfaceNum);
        UsbgMacosSetAltInterface(device, interfaceNum, altSetting);
    }
    const UsbDescEntry *config = UsbDescCache_FindConfig(&fw->descCache, fw->configValue);
    if (config != NULL) {
        OpenInterfacePipes(device, config, altSetting, interfaceNum);
    }
    CompleteLocally(urb, ok ? USB_URB_STATUS_SUCCESS : USB_URB_STATUS_STALL);
}

void ClearHalt(UsbgDevice *device, UsbUrb *urb, uint8 endpoint)
{
    UsbgPipe *pipe = UsbgPipeOf(device, endpoint);
    if (pipe->open) {
        UsbgMacosClearStall(device, pipe);
    } else {
        Warning("USBG: ClearHalt on unknown endpoint %x\n", endpoint);
    }
    CompleteLocally(urb, USB_URB_STATUS_SUCCESS);
}

// Serves a standard request on the default pipe; FALSE when it goes to the device.
bool ServeStandardRequest(UsbgDevice *device, UsbUrb *urb)
{
    if (urb->bufferLength < USB_SETUP_SIZE) {
        return false;
    }
    const uint8 *setup = urb->buffer;
    const uint16 wValue = UsbDesc_Word(setup + 2);
    const uint16 wIndex = UsbDesc_Word(setup + 4);
    if ((setup[0] & USB_REQ_TYPE_MASK) != 0) {
        return false;
    }
    switch (setup[1]) {
    case USB_REQ_CLEAR_FEATURE:
        if (wValue != 0) {
            return false;
        }
        ClearHalt(device, urb, (uint8)wIndex);
        return true;
    case USB_REQ_SET_ADDRESS:
        CompleteLocally(urb, USB_URB_STATUS_SUCCESS);
        return true;
    case USB_REQ_SET_CONFIGURATION:
        SetConfiguration(device, urb, (uint8)wValue);
        return true;
    case USB_REQ_SET_INTERFACE:
        SetInterface(device, urb, (uint8)wValue, (uint8)wIndex);
        return true;
    default:
        return false;
    }
}

void ApplyClaimAllChange(bool wasActive)
{
    if (currentHost != NULL && (bool)UsbGeneric_ClaimAllActive() != wasActive) {
        UsbgMacosApplyClaimAll(currentHost);
    }
}

}  // namespace

std::string UsbgDeviceString(const UsbDeviceInfo *info)
{
    char *text = UsbString_Format(info);
    std::string result = text;
    free(text);
    return result;
}

Bool UsbgHintCancelled(Bool okCancel, const char *message, const char *argument)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (cb != NULL && cb->hint != NULL) {
        return cb->hint(TRUE, okCancel ? 1 : 0, message, argument) == 1;
    }
    return Msg_Hint(TRUE, okCancel ? HINT_OKCANCEL : HINT_OK, message, argument) == HINT_CANCEL;
}

void UsbgLock(UsbgHost *host)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (cb != NULL && cb->lock != NULL) {
        cb->lock(host->lock);
    }
}

void UsbgUnlock(UsbgHost *host)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (cb != NULL && cb->unlock != NULL) {
        cb->unlock(host->lock);
    }
}

UsbUrb *UsbgUrbOfLinks(DblLnkLst_Links *links)
{
    auto *area = reinterpret_cast<UsbgUrbArea *>(reinterpret_cast<char *>(links) -
                                                 offsetof(UsbgUrbArea, links));
    return *reinterpret_cast<UsbUrb **>(area + 1);
}

UsbgPipe *UsbgPipeOf(UsbgDevice *device, uint8 endpoint)
{
    return &device->pipes[(endpoint & 0xf) | ((endpoint & 0x80) >> 3)];
}

void UsbgHostGetSizes(size_t *hostSize, size_t *deviceSize, size_t *pipeSize)
{
    *hostSize = sizeof(UsbgHost);
    *deviceSize = sizeof(UsbgDevice);
    *pipeSize = sizeof(UsbgPipe);
}

Bool UsbgHostInit(UsbHost *fwHost, void *lock, uint32 flags, uint32 hostIndex)
{
    auto *host = static_cast<UsbgHost *>(fwHost->backendState);
    memset(host, 0, sizeof *host);
    host->magic = USBG_HOST_MAGIC;
    host->flags = flags;
    host->hostIndex = hostIndex & 7;
    host->allowHID = Config_GetBool(FALSE, "usb.generic.allowHID");
    host->allowLastHID = Config_GetBool(FALSE, "usb.generic.allowLastHID");
    host->autoconnect = Config_GetBool(TRUE, "usb.generic.autoconnect");
    host->resetOnDisconnect = Config_GetBool(FALSE, "usb.generic.resetOnDisconnect");
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    host->smartCardPassthrough =
        cb != NULL && cb->smartCardPassthrough != NULL && cb->smartCardPassthrough();
    host->fwHost = fwHost;
    host->lock = lock;
    DblLnkLst_Init(&host->requests);
    fwHost->urbOps = &UsbgDeviceBackend;
    if (!UsbgMacosStart(host)) {
        host->magic = 0;
        return FALSE;
    }
    currentHost = host;
    UsbgMacosApplyClaimAll(host);
    return TRUE;
}

void UsbgHostExit(UsbHost *fwHost)
{
    UsbgHost *host = HostOf(fwHost);
    UsbgMacosStop(host);
    free(host->excluded);
    host->excluded = NULL;
    host->numExcluded = 0;
    while (host->requests.next != &host->requests) {
        UsbConnectRequest *request = RequestOf(host->requests.next);
        DblLnkLst_Unlink1(&request->links);
        free(request);
    }
    if (currentHost == host) {
        currentHost = NULL;
    }
}

int UsbgHostEnumDevices(UsbHost *fwHost, UsbDeviceInfo *array, int capacity, int *total)
{
    UsbgHost *host = HostOf(fwHost);
    int count = MIN(capacity, host->platform.numPresent);
    if (count > 0) {
        memcpy(array, host->platform.present, count * sizeof *array);
    }
    *total = host->platform.numPresent;
    return MAX(count, 0);
}

int UsbgHostConnect(UsbHost *fwHost, const UsbConnectArgs *args)
{
    UsbgHost *host = HostOf(fwHost);
    const uint64 id = args->info.id;
    if (IsExcluded(host, USB_DEVICE_ID_LOCATION(id))) {
        return USBG_CONNECT_EXCLUDED;
    }
    for (int i = 0; i < host->numOpen; i++) {
        if (host->open[i]->id == id) {
            return USBG_CONNECT_ALREADY_OPEN;
        }
    }
    if (host->numOpen >= USBG_MAX_DEVICES) {
        Warning("USBG: Max number of devices (%d) reached\n", USBG_MAX_DEVICES);
        return USBG_CONNECT_TOO_MANY;
    }
    if ((args->info.family & USB_FAMILY_HID_BOOTABLE) != 0) {
        int result = CheckInputDevice(host, args);
        if (result != USBG_CONNECT_OK) {
            return result;
        }
    }
    if (BootCampCancelled(args)) {
        return USBG_CONNECT_CANCELLED;
    }
    VmTimeType now = usbgTimer();
    ExpireRequests(host, now);
    if (IsQueued(host, id)) {
        return USBG_CONNECT_OK;
    }
    auto *request = static_cast<UsbConnectRequest *>(Util_SafeCalloc(1, sizeof(UsbConnectRequest)));
    DblLnkLst_Init(&request->links);
    request->info = args->info;
    request->userInitiated = args->userInitiated;
    if (host->requests.next == &host->requests) {
        host->headTime = now;
    }
    DblLnkLst_LinkLast(&host->requests, &request->links);
    int result = UsbgMacosClaimDevice(host, &args->info, args->userInitiated);
    if (result != USBG_CONNECT_OK) {
        DblLnkLst_Unlink1(&request->links);
        free(request);
    }
    return result;
}

UsbConnectRequest *UsbgDequeueRequest(UsbgHost *host, uint64 id, uint64 mask)
{
    for (DblLnkLst_Links *l = host->requests.next; l != &host->requests; l = l->next) {
        UsbConnectRequest *request = RequestOf(l);
        if ((request->info.id & mask) != (id & mask)) {
            continue;
        }
        VmTimeType now = usbgTimer();
        if (l == host->requests.next) {
            Log("USBG: CONNREQ: Dequeued head request after %d ms for [%s]\n",
                (int)((now - host->headTime) / 1000), UsbgDeviceString(&request->info).c_str());
            host->headTime = now;
        } else {
            Log("USBG: CONNREQ: Dequeued non-head request for [%s]\n",
                UsbgDeviceString(&request->info).c_str());
        }
        DblLnkLst_Unlink1(l);
        return request;
    }
    return NULL;
}

Bool UsbgIsDeviceAllowed(const UsbgHost *host, uint32 family, uint64 id)
{
    if ((UsbQuirks_Get(id) & USB_QUIRK_ALLOW) != 0) {
        return TRUE;
    }
    return (family & USB_FAMILY_HUB) == 0 &&
           ((family & USB_FAMILY_HID_BOOTABLE) == 0 || host->allowHID) &&
           ((family & USB_FAMILY_SMART_CARD) == 0 || host->smartCardPassthrough);
}

UsbgDevice *UsbgCreateDevice(UsbgHost *host, const UsbDeviceInfo *info, void *platformDevice)
{
    const UsbFrameworkOps *fw = UsbLib_Framework();
    UsbDevice *fwDevice = NULL;
    if (host->numOpen >= USBG_MAX_DEVICES || fw == NULL || fw->RemoteUsb_CreateDevice == NULL ||
        fw->RemoteUsb_CreateDevice(host->fwHost, info, "generic", &fwDevice) != 0 ||
        fwDevice == NULL) {
        return NULL;
    }
    auto *device = static_cast<UsbgDevice *>(fwDevice->backendState);
    memset(device, 0, sizeof *device);
    device->magic = USBG_DEVICE_MAGIC;
    device->fwDevice = fwDevice;
    device->host = host;
    device->platformDevice = platformDevice;
    device->id = info->id;
    DblLnkLst_Init(&device->platform.inFlight);
    UsbgOpenPipe(device, USB_XFER_CONTROL, 8, 0, 0, -1);
    device->quirks = UsbQuirks_Get(info->id);
    if (device->quirks != 0) {
        char *names = UsbString_QuirksToString(device->quirks);
        Log("USBG: Quirks for device %04x:%04x (%s)\n", USB_DEVICE_ID_VENDOR(info->id),
            USB_DEVICE_ID_PRODUCT(info->id), names);
        free(names);
    }
    host->open[host->numOpen++] = device;
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    if (cb != NULL && cb->deviceCreated != NULL) {
        cb->deviceCreated(fwDevice);
    }
    return device;
}

int UsbgHostDisconnect(UsbDevice *fwDevice)
{
    UsbgDevice *device = DeviceOf(fwDevice);
    UsbgHost *host = device->host;
    for (UsbgPipe &pipe : device->pipes) {
        if (pipe.open) {
            UsbgClosePipe(device, &pipe);
        }
    }
    for (int i = 0; i < host->numOpen; i++) {
        if (host->open[i] == device) {
            memmove(&host->open[i], &host->open[i + 1],
                    (host->numOpen - i - 1) * sizeof host->open[0]);
            host->numOpen--;
            break;
        }
    }
    UsbgMacosCloseDevice(device);
    device->magic = 0;
    return host->numOpen;
}

Bool UsbgOpenPipe(UsbgDevice *device, uint8 type, uint16 maxPacketSize, uint8 endpoint,
                  uint32 interval, int interfaceNum)
{
    UsbgPipe *pipe = UsbgPipeOf(device, endpoint);
    if (pipe->open) {
        UsbgClosePipe(device, pipe);
    }
    pipe->open = TRUE;
    pipe->type = type;
    pipe->maxPacketSize = maxPacketSize;
    pipe->endpoint = endpoint;
    pipe->interval = interval;
    pipe->interfaceNum = interfaceNum;
    if (type == USB_XFER_CONTROL) {
        pipe->platform.inFlight = &device->platform.inFlight;
    }
    if (!UsbgMacosAttachPipe(device, pipe)) {
        UsbgClosePipe(device, pipe);
        return FALSE;
    }
    return TRUE;
}

void UsbgClosePipe(UsbgDevice *device, UsbgPipe *pipe)
{
    UsbgMacosDetachPipe(device, pipe);
    pipe->open = FALSE;
}

void UsbgHostRefreshDevice(UsbDevice *fwDevice)
{
    UsbgDevice *device = DeviceOf(fwDevice);
    if ((device->quirks & USB_QUIRK_SKIP_REFRESH) != 0) {
        return;
    }
    uint32 result = UsbgMacosReEnumerate(device);
    if (result != USBG_RESULT_SUCCESS) {
        Log("USBGM: ResetDevice for UsbgHostRefreshDevice failed (%x)\n", result);
    }
}

void UsbgHostResetDevice(UsbDevice *fwDevice)
{
    UsbgMacosResetDevice(DeviceOf(fwDevice));
}

Bool UsbgHostGetPortOwner(UsbHost *fwHost, const UsbDeviceInfo *info, char **name)
{
    return UsbgMacosGetPortOwner(HostOf(fwHost), info, name);
}

UsbUrb *UsbgDeviceAllocUrb(uint32 numPackets, uint32 dataSize)
{
    // One block: header, packets, back-end area with its URB pointer, frames, then data; each
    // part starts aligned for any type.
    auto aligned = [](size_t size) { return (size + 15) & ~(size_t)15; };
    const size_t header = aligned(sizeof(UsbUrb));
    const size_t packets = aligned(numPackets * sizeof(UsbIsoPacket));
    const size_t area = aligned(sizeof(UsbgUrbArea) + sizeof(UsbUrb *));
    const size_t frames = aligned(numPackets * sizeof(UsbgIsocFrame));
    char *block =
        static_cast<char *>(Util_SafeCalloc(1, header + packets + area + frames + dataSize));
    auto *urb = reinterpret_cast<UsbUrb *>(block);
    urb->packets = reinterpret_cast<UsbIsoPacket *>(block + header);
    auto *backend = reinterpret_cast<UsbgUrbArea *>(block + header + packets);
    *reinterpret_cast<UsbUrb **>(backend + 1) = urb;
    DblLnkLst_Init(&backend->links);
    backend->frames = reinterpret_cast<UsbgIsocFrame *>(block + header + packets + area);
    urb->backendArea = backend;
    urb->buffer = reinterpret_cast<uint8 *>(block + header + packets + area + frames);
    urb->bufferLength = dataSize;
    urb->numPackets = numPackets;
    return urb;
}

void UsbgDeviceSubmitUrb(UsbUrb *urb)
{
    UsbgDevice *device = DeviceOf(urb->pipe->device);
    urb->inFlight = TRUE;
    if (urb->endpoint == 0 && ServeStandardRequest(device, urb)) {
        return;
    }
    UsbgMacosSubmitUrb(urb);
}

void UsbgDeviceAbortPipe(UsbDevice *fwDevice, uint8 endpoint)
{
    UsbgDevice *device = DeviceOf(fwDevice);
    UsbgPipe *pipe = UsbgPipeOf(device, endpoint);
    if (!pipe->open) {
        return;
    }
    if (pipe->type != USB_XFER_CONTROL) {
        uint32 result = UsbgMacosAbortPipe(device, pipe);
        if (result != USBG_RESULT_SUCCESS && result != USBG_RESULT_NOT_OPEN &&
            result != USBG_RESULT_NO_DEVICE) {
            Warning("USBGM: AbortPipe failed unexpectedly (%x)\n", result);
        }
    }
    DblLnkLst_Links *list = pipe->platform.inFlight;
    if (list == NULL) {
        return;
    }
    UsbgMacosLockInFlight(device, TRUE);
    for (DblLnkLst_Links *l = list->next; l != list; l = l->next) {
        UsbUrb *urb = UsbgUrbOfLinks(l);
        if (urb->inFlight) {
            urb->status = USB_URB_STATUS_CANCELLED;
            UsbLib_CompleteUrb(urb);
        }
    }
    UsbgMacosLockInFlight(device, FALSE);
}

void UsbGeneric_Notify(int event)
{
    const UsbLibCallbacks *cb = UsbLib_Callbacks();
    bool wasActive = UsbGeneric_ClaimAllActive();
    switch (event) {
    case USBG_NOTIFY_CLAIM_ALL:
    case USBG_NOTIFY_UNCLAIM_ALL:
        if (cb != NULL && cb->mayChangeClaimAll != NULL && !cb->mayChangeClaimAll()) {
            return;
        }
        claimAll = event == USBG_NOTIFY_CLAIM_ALL;
        break;
    case USBG_NOTIFY_RELEASE_HOLD:
        if (claimAllHolds > 0) {
            claimAllHolds--;
        }
        break;
    case USBG_NOTIFY_HOLD:
        claimAllHolds++;
        break;
    default:
        NOT_REACHED();
    }
    ApplyClaimAllChange(wasActive);
}

Bool UsbGeneric_ClaimAllActive(void)
{
    return currentHost != NULL && currentHost->autoconnect && claimAll && claimAllHolds == 0;
}

void UsbGeneric_ExcludeVolumes(const char *const *paths, int count)
{
    if (currentHost == NULL) {
        return;
    }
    free(currentHost->excluded);
    currentHost->excluded = NULL;
    currentHost->numExcluded = 0;
    for (int i = 0; i < count; i++) {
        UsbgMacosExcludeVolume(currentHost, paths[i]);
    }
}

void UsbgExcludeAddress(UsbgHost *host, uint32 location)
{
    if (IsExcluded(host, location)) {
        return;
    }
    host->excluded = static_cast<uint32 *>(
        Util_SafeRealloc(host->excluded, (host->numExcluded + 1) * sizeof *host->excluded));
    host->excluded[host->numExcluded++] = location;
    Log("USBG: Excluding device address (0x%08x)\n", location);
}
