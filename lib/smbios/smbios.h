// The host machine's identity from the firmware's SMBIOS tables in physical memory, and
// whether the processor can run 64-bit guests.
#pragma once

#include "vm_basic_types.h"

struct SmbiosHostInfo {
    char *vendor;  // system manufacturer
    char *model;   // system product name
};

// NULL when the tables cannot be read or hold no System Information structure.
SmbiosHostInfo *Smbios_ReadHostInfo(void);
void Smbios_FreeHostInfo(SmbiosHostInfo *info);

Bool HostCPU_Supports64BitGuests(void);
