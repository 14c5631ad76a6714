// The built-in table of known guest operating systems per hardware version, with memory
// recommendations by host memory size and capability flags.
#pragma once

#include "vm_basic_types.h"

#define GUEST_OS_INFO_LSILOGIC 0x4      // the guest's SCSI adapter is LSI Logic
#define GUEST_OS_INFO_LSISAS 0x100      // ... LSI Logic SAS (test before LSILOGIC)
#define GUEST_OS_INFO_THINPRINT 0x20000  // the guest gets a virtual printer on a serial port

struct GuestOsInfo {
    uint64 flags;
    uint64 minMemoryMB;
    uint64 maxMemoryMB;
    uint64 recommendedMemoryMB;
};

// Looks the guest key up (without regard to case) in the table of hardwareVersion, or in
// every table (8, then 7) for 0. TRUE with *info filled when found; *info is untouched else.
Bool GuestOsInfo_Lookup(uint32 hardwareVersion, const char *guestKey, uint64 hostMemoryMB,
                        GuestOsInfo *info);
