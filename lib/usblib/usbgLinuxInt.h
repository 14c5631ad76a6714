// The two halves of the host's platform part, as the platform table joins them.
#pragma once

#include "usbgLinux.h"

// Discovery and arbitration.
Bool UsbgLinuxStart(UsbgHost *host);
// A second call does nothing, because the first clears the state pointer.
void UsbgLinuxStop(UsbgHost *host);
// Returns a USBG_CONNECT_* code; the port is claimed only when that is USBG_CONNECT_OK.
int UsbgLinuxClaimDevice(UsbgHost *host, const UsbDeviceInfo *info, Bool userInitiated);
void UsbgLinuxApplyClaimAll(UsbgHost *host, Bool active);
// Returns nothing: a volume that is not on a USB device is only logged.
void UsbgLinuxExcludeVolume(UsbgHost *host, const char *volumePath);
// name may be NULL if only the answer matters. TRUE can still come with a NULL name, for an owner
// that has no display name.
Bool UsbgLinuxGetPortOwner(UsbgHost *host, const UsbDeviceInfo *info, char **name);

// Transfers.
void UsbgLinuxCloseDevice(UsbgDevice *device);
Bool UsbgLinuxSetConfiguration(UsbgDevice *device, const UsbDescEntry *config);
Bool UsbgLinuxReadConfig(UsbgDevice *device, uint8 value, UsbDescEntry **entry);
Bool UsbgLinuxSetAltInterface(UsbgDevice *device, uint8 interfaceNum, uint8 altSetting);
Bool UsbgLinuxAttachPipe(UsbgDevice *device, UsbgPipe *pipe);
void UsbgLinuxDetachPipe(UsbgDevice *device, UsbgPipe *pipe);
Bool UsbgLinuxClearStall(UsbgDevice *device, UsbgPipe *pipe);
uint32 UsbgLinuxAbortPipe(UsbgDevice *device, UsbgPipe *pipe);
void UsbgLinuxSubmitUrb(UsbgDevice *device, UsbgPipe *pipe, UsbUrb *urb);
uint32 UsbgLinuxResetDevice(UsbgDevice *device);
uint32 UsbgLinuxReEnumerate(UsbgDevice *device);
void UsbgLinuxLockInFlight(UsbgDevice *device, Bool lock);
