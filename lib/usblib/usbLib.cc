/*
 * Joins the separate back ends into one library by keeping a list of hosts and calling each
 * through its own table. Enumeration walks that list, while a lookup takes the host from the
 * identifier and then searches that host's open devices. URBs are allocated by the host's back
 * end, shared by reference count, and completed towards the framework through the table given to
 * UsbLib_SetFramework. Only the reference count is atomic; the list and tables take no lock here.
 */
#include "usbLib.h"

#include <stdlib.h>
#include <string.h>

#include "utilMem.h"

namespace {

const UsbFrameworkOps *framework;
const UsbLibCallbacks *callbacks;
// A circular list whose head points to itself when empty, so walks end on reaching the head, not
// NULL.
DblLnkLst_Links hosts = {&hosts, &hosts};

// Valid only for links embedded in a UsbHost; the list head has no record around it and must not
// be passed.
UsbHost *HostOf(DblLnkLst_Links *l)
{
    return reinterpret_cast<UsbHost *>(reinterpret_cast<char *>(l) - offsetof(UsbHost, links));
}

UsbDevice *DeviceOf(DblLnkLst_Links *l)
{
    return reinterpret_cast<UsbDevice *>(reinterpret_cast<char *>(l) - offsetof(UsbDevice, links));
}

int HostDeviceCount(UsbHost *host)
{
    int total = 0;
    host->backend->enumDevices(host, NULL, 0, &total);
    return total;
}

}  // namespace

void UsbLib_SetFramework(const UsbFrameworkOps *ops, const UsbLibCallbacks *clientCallbacks)
{
    framework = ops;
    callbacks = clientCallbacks;
}

const UsbFrameworkOps *UsbLib_Framework(void)
{
    return framework;
}

const UsbLibCallbacks *UsbLib_Callbacks(void)
{
    return callbacks;
}

void UsbLib_AddHost(UsbHost *host)
{
    DblLnkLst_Init(&host->links);
    DblLnkLst_LinkLast(&hosts, &host->links);
}

void UsbLib_RemoveHost(UsbHost *host)
{
    DblLnkLst_Unlink1(&host->links);
}

// Counts first, then fills. With hosts of 2 and 3 devices, the second writes from entry 2 with
// room for 3. Devices that appear between the passes cannot overrun the array, and the result is
// the number filled.
int UsbLib_EnumDevices(UsbDeviceInfo **array)
{
    int count = 0;
    for (DblLnkLst_Links *l = hosts.next; l != &hosts; l = l->next) {
        count += HostDeviceCount(HostOf(l));
    }
    if (array == NULL) {
        return count;
    }
    // At least one entry is allocated, so the caller gets an array to free even with no devices.
    UsbDeviceInfo *devices =
        static_cast<UsbDeviceInfo *>(Util_SafeCalloc(count > 0 ? count : 1, sizeof *devices));
    int filled = 0;
    for (DblLnkLst_Links *l = hosts.next; l != &hosts && filled < count; l = l->next) {
        UsbHost *host = HostOf(l);
        int total = 0;
        int got = host->backend->enumDevices(host, devices + filled, count - filled, &total);
        for (int i = filled; i < filled + got; i++) {
            UsbDevice *open = UsbLib_FindDevice(host, devices[i].id);
            devices[i].inUse = open != NULL ? open->tag : 0;
        }
        filled += got;
    }
    *array = devices;
    return filled;
}

UsbHost *UsbLib_FindHost(uint64 id)
{
    for (DblLnkLst_Links *l = hosts.next; l != &hosts; l = l->next) {
        if (HostOf(l)->index == USB_DEVICE_ID_BACKEND(id)) {
            return HostOf(l);
        }
    }
    return NULL;
}

UsbDevice *UsbLib_FindDevice(UsbHost *host, uint64 id)
{
    for (DblLnkLst_Links *l = host->devices.next; l != &host->devices; l = l->next) {
        if (DeviceOf(l)->info.id == id) {
            return DeviceOf(l);
        }
    }
    return NULL;
}

Bool UsbLib_GetDeviceOwner(const UsbDeviceInfo *info, char **name)
{
    UsbHost *host = UsbLib_FindHost(info->id);
    if (host != NULL && host->backend->getPortOwner != NULL) {
        return host->backend->getPortOwner(host, info, name);
    }
    if (name != NULL) {
        *name = NULL;
    }
    // Without a back-end answer, ownership rests on inUse as the caller's record holds it, and no
    // name is given.
    return info->inUse != 0;
}

Bool UsbLib_HasNoLocation(const UsbDeviceInfo *info)
{
    if (USB_DEVICE_TYPE(info->flags) == USB_DEVICE_TYPE_VIRTUAL) {
        return USB_DEVICE_ID_LOCATION(info->id) == 0;
    }
    return info->path == 0;
}

// The caller receives the first reference and gives it up with UsbLib_ReleaseUrb.
UsbUrb *UsbLib_NewUrb(UsbPipe *pipe, uint32 numPackets, uint32 dataSize)
{
    UsbUrb *urb = pipe->device->host->urbOps->allocUrb(numPackets, dataSize);
    urb->refCount = 1;
    urb->pipe = pipe;
    urb->endpoint = pipe->endpoint;
    urb->inFlight = FALSE;
    urb->bufferLength = dataSize;
    urb->actualLength = 0;
    urb->status = USB_URB_STATUS_SUCCESS;
    urb->numPackets = numPackets;
    for (uint32 i = 0; i < numPackets; i++) {
        urb->packets[i].actualLength = 0;
        urb->packets[i].status = 0;
    }
    return urb;
}

void UsbLib_RetainUrb(UsbUrb *urb)
{
    // Relaxed order is enough because the caller already holds a reference.
    __atomic_add_fetch(&urb->refCount, 1, __ATOMIC_RELAXED);
}

void UsbLib_ReleaseUrb(UsbUrb *urb)
{
    // Completions drop their references on the transfer thread.
    if (__atomic_sub_fetch(&urb->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
        // One free covers the whole URB, so allocUrb must return a single block from the malloc
        // family.
        free(urb);
    }
}

Bool UsbLib_CompleteUrb(UsbUrb *urb)
{
    if (!urb->inFlight) {
        return FALSE;
    }
    // Cleared before the callback, so a repeated completion from within it returns FALSE. The URB
    // is not touched afterwards, as the framework may drop the last reference.
    urb->inFlight = FALSE;
    if (framework != NULL && framework->RemoteUsb_UrbCompleted != NULL) {
        framework->RemoteUsb_UrbCompleted(urb);
    }
    return TRUE;
}
