// USB devices of this host as the kernel shows them under <root>/sys/bus/usb/devices, and
// the kernel's uevent messages about them. The root is "" (the host's) unless a test points
// it at a private tree laid out the same way.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "usbString.h"
#include "vm_basic_types.h"

void UsbSysfs_SetRoot(const char *root);
std::string UsbSysfs_DevicesDir(void);

// The names of the device directories ("1-1.2"; interfaces "1-1.2:1.0" and the root hubs'
// "usb1" are left out), sorted.
std::vector<std::string> UsbSysfs_ListDevices(void);

// The port address of a device: the 32-bit location (bus in bits 24-31, one port per nibble
// from bits 20-23 downwards) and its packed port path. FALSE when the name has no such form
// (a port above 15, more than five levels).
Bool UsbSysfs_ParseLocation(const char *name, uint32 bus, uint32 *locationId, uint32 *path);

// The record of one device directory: ids, location word (locationId >> 4) in bits 32-59,
// hostIndex in bits 61-63, speed, family (from the quirks, else the device class and every
// interface of the "descriptors" file) and display name. FALSE when a required attribute is
// missing or malformed.
Bool UsbSysfs_GetDeviceInfo(const char *name, uint32 hostIndex, UsbDeviceInfo *info);

// The family of every interface descriptor (alternate setting 0 or not) in the raw
// "descriptors" bytes: the device descriptor followed by the configuration descriptors. A
// configuration that cannot be walked, or a descriptor of length 0, adds unknown.
uint32 UsbSysfs_DescriptorFamilies(const uint8 *bytes, size_t length);

struct UsbUevent {
    std::string action;   // "add", "remove", ...
    std::string devpath;
    std::string subsystem;
    std::string devtype;  // "usb_device" for a device
};

// Parses one kernel uevent message ("action@devpath" then NUL-separated KEY=VALUE lines).
Bool UsbUevent_Parse(const char *message, size_t length, UsbUevent *event);
// TRUE when the event adds or removes a USB device (not an interface).
Bool UsbUevent_IsDeviceChange(const UsbUevent *event);
