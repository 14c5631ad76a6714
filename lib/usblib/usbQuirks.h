// Per-device exceptions of the USB library, keyed by vendor and product id: built-in rows
// plus the rows of the configuration keys "usb.quirks.device%d".
#pragma once

#include <stddef.h>

#include "usbString.h"
#include "vm_basic_types.h"

#define USB_QUIRK_USER_DEFINED 0x1
#define USB_QUIRK_ALLOW 0x2
#define USB_QUIRK_SKIP_SETCONFIG 0x4
#define USB_QUIRK_NEEDS_BOOT_CAMP 0x8
#define USB_QUIRK_SMART_CARD 0x10
#define USB_QUIRK_SKIP_RESET 0x20
#define USB_QUIRK_SKIP_REFRESH 0x40

// A product id of 0xffff in a key stands for every product of the vendor.
#define USB_QUIRK_ANY_PRODUCT 0xffff

extern const UsbBitName UsbQuirkNames[];
extern const size_t UsbQuirkNamesCount;

// Builds the table once from the configuration and the built-in rows.
void UsbQuirks_Init(void);
// The flags of (vendor, product), else of (vendor, any product), else the default flags.
uint32 UsbQuirks_Get(uint64 id);
void UsbQuirks_Exit(void);

// One configured row: "vid[:pid]" then flag names separated by "," or whitespace. The flags
// always include user-defined.
Bool UsbString_ParseQuirks(const char *text, uint32 *vendor, uint32 *product, uint32 *flags);
// The flag names joined by ","; freed by the caller.
char *UsbString_QuirksToString(uint32 flags);
