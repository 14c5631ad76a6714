// The description of one USB device (UsbDeviceInfo) and its text form, the USB device string:
// pairs "key:value" separated by whitespace, with backslash escapes in values. Also the
// port-path notation, pattern matching of a record against a device, and display names.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

#define USB_NAME_SIZE 256
#define USB_HOST_SIZE 256

struct UsbDeviceInfo {
    char name[USB_NAME_SIZE];  // display name, UTF-8
    uint32 speed;              // USB_SPEED_* bits
    uint32 family;             // USB_FAMILY_* bits
    uint64 id;                 // product, vendor, location word, back-end index
    uint32 path;               // packed port path; 0 none, USB_PATH_INVALID
    uint32 inUse;              // 0 free, else the framework's tag of the open device
    uint32 flags;              // USB_FLAG_* and the device type in bits 4-6
    char host[USB_HOST_SIZE];  // empty for a local device
};

// The id seen as two words: the vendor and product ids (vendor << 16 | product) below, the
// info word (the location word and the back end's index) above.
#define USB_DEVICE_ID_VIDPID(id) ((uint32)((id)&0xffffffffu))
#define USB_DEVICE_ID_INFO(id) ((uint32)((id) >> 32))
#define USB_DEVICE_ID_PRODUCT(id) ((uint32)((id)&0xffff))
#define USB_DEVICE_ID_VENDOR(id) ((uint32)(((id) >> 16) & 0xffff))
#define USB_DEVICE_ID_LOCATION(id) ((uint32)(((id) >> 32) & 0xfffffff))
#define USB_DEVICE_ID_BACKEND(id) ((uint32)(((id) >> 61) & 0x7))
#define USB_DEVICE_ID_LOCATION_MASK (0xfffffffull << 32)
#define USB_DEVICE_ID_MAKE(backend, location, vendor, product)                          \
    (((uint64)(backend) << 61) | ((uint64)((location)&0xfffffff) << 32) |              \
     ((uint64)((vendor)&0xffff) << 16) | (uint64)((product)&0xffff))

#define USB_SPEED_LOW 0x1
#define USB_SPEED_FULL 0x2
#define USB_SPEED_HIGH 0x4
#define USB_SPEED_UNKNOWN 0x80000000u

#define USB_FAMILY_VENDOR 0x1
#define USB_FAMILY_UNKNOWN 0x2
#define USB_FAMILY_OTHER 0x4
#define USB_FAMILY_AUDIO 0x8
#define USB_FAMILY_COMM 0x10
#define USB_FAMILY_HID 0x20
#define USB_FAMILY_HID_BOOTABLE 0x40
#define USB_FAMILY_PHYSICAL 0x80
#define USB_FAMILY_IMAGING 0x100
#define USB_FAMILY_PRINTER 0x200
#define USB_FAMILY_STORAGE 0x400
#define USB_FAMILY_HUB 0x800
#define USB_FAMILY_SMART_CARD 0x1000
#define USB_FAMILY_SECURITY 0x2000
#define USB_FAMILY_VIDEO 0x4000
#define USB_FAMILY_WIRELESS 0x8000
#define USB_FAMILY_BLUETOOTH 0x10000
#define USB_FAMILY_WUSB 0x20000
#define USB_FAMILY_PDA 0x40000

#define USB_FLAG_AUTOCLEAN 0x1
#define USB_FLAG_DISABLED 0x2
#define USB_FLAG_TYPE_SHIFT 4
#define USB_FLAG_TYPE_MASK (0x7u << USB_FLAG_TYPE_SHIFT)

#define USB_DEVICE_TYPE_REMOTE_HOST 0x1
#define USB_DEVICE_TYPE_REMOTE_CLIENT 0x2
#define USB_DEVICE_TYPE_VIRTUAL 0x4
#define USB_DEVICE_TYPE(flags) (((flags)&USB_FLAG_TYPE_MASK) >> USB_FLAG_TYPE_SHIFT)
// The info word of the id identifies the device: set with the virtual type, whose location
// word stands where a port path would.
#define USB_FLAG_INFO_VALID (USB_DEVICE_TYPE_VIRTUAL << USB_FLAG_TYPE_SHIFT)

// Packed port path: bits 0-3 the level count (1..7), level k in bits 4(k+1)..4(k+1)+3.
#define USB_PATH_INVALID 15u
#define USB_PATH_MAX_LEVELS 7
#define USB_PATH_COUNT(path) ((path)&0xf)
#define USB_PATH_LEVEL(path, k) (((path) >> (4 * ((k) + 1))) & 0xf)

// One row of a bit-name table: a value prints as the names of every row whose whole mask it
// holds; a list of names parses to the OR of their masks.
struct UsbBitName {
    uint32 mask;
    const char *name;
};

extern const UsbBitName UsbSpeedNames[];
extern const size_t UsbSpeedNamesCount;
extern const UsbBitName UsbFamilyNames[];
extern const size_t UsbFamilyNamesCount;
extern const UsbBitName UsbDeviceTypeNames[];
extern const size_t UsbDeviceTypeNamesCount;

struct UsbFamilyDeviceName {
    uint32 mask;
    const char *text;  // localisable
};
extern const UsbFamilyDeviceName UsbFamilyDeviceNames[];
extern const size_t UsbFamilyDeviceNamesCount;

// Parses a copy of text; the caller's text is untouched.
Bool UsbString_Parse(const char *text, UsbDeviceInfo *info);
// Parses in place (keys and values are unescaped into buffer); zero-fills info first. On
// failure the fields set so far stay in info.
Bool UsbStringParseBuffer(char *buffer, UsbDeviceInfo *info);
// The device string of info; freed by the caller.
char *UsbString_Format(const UsbDeviceInfo *info);
// The device string of where the device is (path, type, host; ids for a virtual device).
char *UsbString_FormatLocation(const UsbDeviceInfo *info);
// Writes the path notation ("1/2/3", "<invalid>", ...) into buffer; returns the characters
// written, not counting the terminating NUL.
int UsbString_FormatPath(uint32 path, char *buffer, int size);
Bool UsbString_MatchDevice(const UsbDeviceInfo *pattern, const UsbDeviceInfo *device);
// A readable name from the vendor table, the device's texts and its family; always
// NUL-terminated within outSize (outSize > 0).
void UsbString_MakeDisplayName(uint64 id, uint32 family, const char *manufacturerText,
                               const char *productText, char *out, size_t outSize);
uint32 UsbString_ClassToFamily(uint8 usbClass, uint8 subclass, uint8 protocol);
// TRUE, with *outFamily = smart-card, when the device's quirks include smart-card.
Bool UsbString_QuirkFamily(uint64 id, uint32 *outFamily);

// Bit-name tables: the names of value joined by "," (caller frees), and the parse of a list
// of names separated by "," or whitespace (empty items skipped, unknown names fail).
char *UsbString_FormatBits(const UsbBitName *table, size_t count, uint32 value);
Bool UsbString_ParseBits(const UsbBitName *table, size_t count, const char *text, uint32 *value);
// The short form "vid[:pid]", each a C integer literal of 0..0xffff, nothing else.
Bool UsbString_ParseShortForm(const char *text, uint32 *vendor, uint32 *product);
