// The platform half of the generic USB back end on this host: devices are found under sysfs
// and followed through the kernel's uevents (read on the main loop, so arrivals and removals
// coalesce into one rescan), ports are claimed and released through the port arbiter, and
// released ports are kept from autoconnect for the lockout delay.
#pragma once

#include <string>
#include <vector>

#include "usbgPlatform.h"

const UsbgPlatformOps *UsbgLinux_Platform(void);

// Opens the socket that delivers kernel uevents (tests substitute their own); -1 on failure.
extern int (*usbgOpenUeventSocket)(void);

// The platform state of a host, for the transfer half and for tests.
struct UsbgLinuxHost;
UsbgLinuxHost *UsbgLinux_Host(UsbgHost *host);

// Handles the devices that appeared or disappeared since the last look at sysfs.
void UsbgLinux_Rescan(UsbgHost *host);
// Reads and handles every waiting uevent message, then rescans once when one of them added
// or removed a USB device.
void UsbgLinux_ReadUevents(void *hostData);

Bool UsbgMacosGetDeviceInfo(UsbgHost *host, const char *sysfsName, UsbDeviceInfo *info);
void UsbgDeviceAdded(UsbgHost *host, const std::vector<std::string> &sysfsNames);
void UsbgDeviceRemoved(UsbgHost *host, const std::vector<std::string> &sysfsNames);
void UsbgMacosRejectDevice(UsbgHost *host, const UsbDeviceInfo *info);
void UsbgMacosSetLockout(UsbgHost *host, uint32 location, VmTimeType now);
// path: the device's port path, asked of the autoconnect rules.
void UsbgMacosReleasePort(UsbgHost *host, uint32 location, uint32 path, Bool deviceGone);
// The sysfs name of a present device, "" when it is not present.
std::string UsbgLinux_SysfsName(UsbgHost *host, uint64 id);
// The URB status of a result code (USBIO_*).
void UsbgMacosSetStatus(UsbUrb *urb, uint32 result);
// Opens a device that arrived under a claim (the transfer half).
Bool UsbgMacosOpenDevice(UsbgHost *host, const UsbDeviceInfo *info, const char *sysfsName,
                         Bool userInitiated);
