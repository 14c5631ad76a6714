// The platform half of the generic back end: finding, claiming and opening devices and
// carrying their transfers. The operations dispatch to the installed platform table; without
// none installed the host's own half (sysfs, uevents, the port arbiter, libusb) serves.
#pragma once

#include "usbGeneric.h"

struct UsbgPlatformOps {
    Bool (*start)(UsbgHost *host);
    void (*stop)(UsbgHost *host);
    int (*claimDevice)(UsbgHost *host, const UsbDeviceInfo *info, Bool userInitiated);
    void (*closeDevice)(UsbgDevice *device);
    Bool (*setConfiguration)(UsbgDevice *device, const UsbDescEntry *config);
    Bool (*readConfig)(UsbgDevice *device, uint8 configValue, UsbDescEntry **entry);
    Bool (*setAltInterface)(UsbgDevice *device, uint8 interfaceNum, uint8 altSetting);
    Bool (*attachPipe)(UsbgDevice *device, UsbgPipe *pipe);
    void (*detachPipe)(UsbgDevice *device, UsbgPipe *pipe);
    Bool (*clearStall)(UsbgDevice *device, UsbgPipe *pipe);
    uint32 (*abortPipe)(UsbgDevice *device, UsbgPipe *pipe);  // the platform's result code
    void (*submitUrb)(UsbgDevice *device, UsbgPipe *pipe, UsbUrb *urb);
    void (*applyClaimAll)(UsbgHost *host, Bool active);
    void (*excludeVolume)(UsbgHost *host, const char *volumePath);
    uint32 (*resetDevice)(UsbgDevice *device);
    uint32 (*reEnumerate)(UsbgDevice *device);
    Bool (*getPortOwner)(UsbgHost *host, const UsbDeviceInfo *info, char **name);
    // Optional: guards the device's in-flight lists against the transfer thread.
    void (*lockInFlight)(UsbgDevice *device, Bool lock);
};

// Result codes of the platform half that the generic half tells apart.
#define USBG_RESULT_SUCCESS 0u
#define USBG_RESULT_NOT_OPEN 0x10000003u
#define USBG_RESULT_NO_DEVICE 0xe00002c0u

// Installs the platform table (NULL: none). Called before the first host starts.
void UsbgPlatform_Set(const UsbgPlatformOps *ops);

Bool UsbgMacosStart(UsbgHost *host);
void UsbgMacosStop(UsbgHost *host);
int UsbgMacosClaimDevice(UsbgHost *host, const UsbDeviceInfo *info, Bool userInitiated);
void UsbgMacosCloseDevice(UsbgDevice *device);
Bool UsbgMacosSetConfiguration(UsbgDevice *device, const UsbDescEntry *config);
Bool UsbgMacosReadConfig(UsbgDevice *device, uint8 configValue, UsbDescEntry **entry);
Bool UsbgMacosSetAltInterface(UsbgDevice *device, uint8 interfaceNum, uint8 altSetting);
Bool UsbgMacosAttachPipe(UsbgDevice *device, UsbgPipe *pipe);
void UsbgMacosDetachPipe(UsbgDevice *device, UsbgPipe *pipe);
Bool UsbgMacosClearStall(UsbgDevice *device, UsbgPipe *pipe);
uint32 UsbgMacosAbortPipe(UsbgDevice *device, UsbgPipe *pipe);
void UsbgMacosSubmitUrb(UsbUrb *urb);
void UsbgMacosApplyClaimAll(UsbgHost *host);
void UsbgMacosExcludeVolume(UsbgHost *host, const char *volumePath);
uint32 UsbgMacosResetDevice(UsbgDevice *device);
uint32 UsbgMacosReEnumerate(UsbgDevice *device);
Bool UsbgMacosGetPortOwner(UsbgHost *host, const UsbDeviceInfo *info, char **name);
void UsbgMacosLockInFlight(UsbgDevice *device, Bool lock);
