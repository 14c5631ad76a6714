// The built-in vendor-name table, generated at build time from the system's usb.ids list.
// Rows are ordered by name; ids are unique.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

struct UsbVendorName {
    uint32 id;
    const char *name;
};

extern const UsbVendorName UsbVendorNames[];
extern const size_t UsbVendorNamesCount;
