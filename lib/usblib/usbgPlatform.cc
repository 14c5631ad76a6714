/*
 * Forwards each operation of the generic half to one table of function pointers, so that what lies
 * under the generic devices can be swapped. The table starts as the host's own, and
 * UsbgPlatform_Set replaces it without a lock, so it has to be set before other threads make
 * calls. Most wrappers pass arguments and results through unchanged; a submit first finds the
 * URB's device and pipe. Entries are called without a NULL test, except lockInFlight, which a
 * table may leave out.
 */
#include "usbgPlatform.h"

#include <stddef.h>

#include "usbgLinux.h"

namespace {

const UsbgPlatformOps *platform = UsbgLinux_Platform();

UsbgDevice *DeviceOf(UsbUrb *urb)
{
    return static_cast<UsbgDevice *>(urb->pipe->device->backendState);
}

}  // namespace

void UsbgPlatform_Set(const UsbgPlatformOps *ops)
{
    platform = ops != NULL ? ops : UsbgLinux_Platform();
}

Bool UsbgMacosStart(UsbgHost *host)
{
    return platform->start(host);
}

void UsbgMacosStop(UsbgHost *host)
{
    platform->stop(host);
}

int UsbgMacosClaimDevice(UsbgHost *host, const UsbDeviceInfo *info, Bool userInitiated)
{
    return platform->claimDevice(host, info, userInitiated);
}

void UsbgMacosCloseDevice(UsbgDevice *device)
{
    platform->closeDevice(device);
}

Bool UsbgMacosSetConfiguration(UsbgDevice *device, const UsbDescEntry *config)
{
    return platform->setConfiguration(device, config);
}

Bool UsbgMacosReadConfig(UsbgDevice *device, uint8 configValue, UsbDescEntry **entry)
{
    return platform->readConfig(device, configValue, entry);
}

Bool UsbgMacosSetAltInterface(UsbgDevice *device, uint8 interfaceNum, uint8 altSetting)
{
    return platform->setAltInterface(device, interfaceNum, altSetting);
}

Bool UsbgMacosAttachPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    return platform->attachPipe(device, pipe);
}

void UsbgMacosDetachPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    // The platform frees what impl points to, so both pointers are cleared here for whichever
    // table is installed. A later submit then finds NULL instead of freed state.
    platform->detachPipe(device, pipe);
    pipe->platform.inFlight = NULL;
    pipe->platform.impl = NULL;
}

Bool UsbgMacosClearStall(UsbgDevice *device, UsbgPipe *pipe)
{
    return platform->clearStall(device, pipe);
}

uint32 UsbgMacosAbortPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    return platform->abortPipe(device, pipe);
}

void UsbgMacosSubmitUrb(UsbUrb *urb)
{
    UsbgDevice *device = DeviceOf(urb);
    UsbgPipe *pipe = UsbgPipeOf(device, urb->endpoint);
    platform->submitUrb(device, pipe, urb);
}

void UsbgMacosApplyClaimAll(UsbgHost *host)
{
    // The claim-all state is read at the moment of the call, so call this again after it changes.
    platform->applyClaimAll(host, UsbGeneric_ClaimAllActive());
}

void UsbgMacosExcludeVolume(UsbgHost *host, const char *volumePath)
{
    platform->excludeVolume(host, volumePath);
}

uint32 UsbgMacosResetDevice(UsbgDevice *device)
{
    return platform->resetDevice(device);
}

uint32 UsbgMacosReEnumerate(UsbgDevice *device)
{
    return platform->reEnumerate(device);
}

Bool UsbgMacosGetPortOwner(UsbgHost *host, const UsbDeviceInfo *info, char **name)
{
    return platform->getPortOwner(host, info, name);
}

void UsbgMacosLockInFlight(UsbgDevice *device, Bool lock)
{
    if (platform->lockInFlight != NULL) {
        platform->lockInFlight(device, lock);
    }
}
