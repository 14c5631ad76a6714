// The two-way map between virtual scancodes (set-1 scan codes, plus 0x100 for the E0 prefix)
// and USB HID usages. A packed HID code holds the usage page in bits 0-15 and the usage id
// in bits 16-31; 0 means no mapping.
#pragma once

#include "vm_basic_types.h"

#define VSCANCODE_COUNT 512
#define VSCANCODE_HID_PAGE_GENERIC_DESKTOP 0x01
#define VSCANCODE_HID_PAGE_KEYBOARD 0x07
#define VSCANCODE_HID_PAGE_CONSUMER 0x0C

typedef struct VScancodeHIDPair {
    uint32 usage;
    uint32 vscancode;
} VScancodeHIDPair;

// Builds the lookup tables; call once before any lookup (again rebuilds the same tables).
void VScancode_Init(void);
// The packed HID code of a virtual scancode, 0 when it has none or is out of range.
uint32 VScancode_MapCode(uint16 vscancode);
// The virtual scancode of a packed HID code, 0 when it has none.
uint16 VScancode_FromHID(uint32 hid);

static inline uint32 VScancode_PackHID(uint16 page, uint16 usage)
{
    return (uint32)page | ((uint32)usage << 16);
}
