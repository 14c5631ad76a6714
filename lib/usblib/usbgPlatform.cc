#include "usbgPlatform.h"

#include <stddef.h>

namespace {

const UsbgPlatformOps *platform;

UsbgDevice *DeviceOf(UsbUrb *urb)
{
    return static_cast<UsbgDevice *>(urb->pipe->device->backendState);
}

}  // namespace

void UsbgPlatform_Set(const UsbgPlatformOps *ops)
{
    platform = ops;
}

Bool UsbgMacosStart(UsbgHost *host)
{
    return platform == NULL || platform->start(host);
}

void UsbgMacosStop(UsbgHost *host)
{
    if (platform != NULL) {
        platform->stop(host);
    }
}

int UsbgMacosClaimDevice(UsbgHost *host, const UsbDeviceInfo *info, Bool userInitiated)
{
    return platform != NULL ? platform->claimDevice(host, info, userInitiated)
                            : USBG_CONNECT_NO_ARBITER;
}

void UsbgMacosCloseDevice(UsbgDevice *device)
{
    if (platform != NULL) {
        platform->closeDevice(device);
    }
}

Bool UsbgMacosSetConfiguration(UsbgDevice *device, const UsbDescEntry *config)
{
    return platform != NULL && platform->setConfiguration(device, config);
}

Bool UsbgMacosReadConfig(UsbgDevice *device, uint8 configValue, UsbDescEntry **entry)
{
    return platform != NULL && platform->readConfig(device, configValue, entry);
}

Bool UsbgMacosSetAltInterface(UsbgDevice *device, uint8 interfaceNum, uint8 altSetting)
{
    return platform != NULL && platform->setAltInterface(device, interfaceNum, altSetting);
}

Bool UsbgMacosAttachPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    return platform != NULL && platform->attachPipe(device, pipe);
}

void UsbgMacosDetachPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    if (platform != NULL) {
        platform->detachPipe(device, pipe);
    }
    pipe->platform.inFlight = NULL;
    pipe->platform.impl = NULL;
}

Bool UsbgMacosClearStall(UsbgDevice *device, UsbgPipe *pipe)
{
    return platform != NULL && platform->clearStall(device, pipe);
}

uint32 UsbgMacosAbortPipe(UsbgDevice *device, UsbgPipe *pipe)
{
    return platform != NULL ? platform->abortPipe(device, pipe) : USBG_RESULT_NO_DEVICE;
}

void UsbgMacosSubmitUrb(UsbUrb *urb)
{
    UsbgDevice *device = DeviceOf(urb);
    UsbgPipe *pipe = UsbgPipeOf(device, urb->endpoint);
    if (platform != NULL) {
        platform->submitUrb(device, pipe, urb);
        return;
    }
    urb->status = USB_URB_STATUS_ERROR;
    UsbLib_CompleteUrb(urb);
}

void UsbgMacosApplyClaimAll(UsbgHost *host)
{
    if (platform != NULL) {
        platform->applyClaimAll(host, UsbGeneric_ClaimAllActive());
    }
}

void UsbgMacosExcludeVolume(UsbgHost *host, const char *volumePath)
{
    if (platform != NULL) {
        platform->excludeVolume(host, volumePath);
    }
}

uint32 UsbgMacosResetDevice(UsbgDevice *device)
{
    return platform != NULL ? platform->resetDevice(device) : USBG_RESULT_NO_DEVICE;
}

uint32 UsbgMacosReEnumerate(UsbgDevice *device)
{
    return platform != NULL ? platform->reEnumerate(device) : USBG_RESULT_NO_DEVICE;
}

Bool UsbgMacosGetPortOwner(UsbgHost *host, const UsbDeviceInfo *info, char **name)
{
    return platform != NULL && platform->getPortOwner(host, info, name);
}
