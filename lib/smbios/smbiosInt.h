// Module-internal pieces of the SMBIOS reader, open to its tests and fuzz target.
#pragma once

#include <stddef.h>

#include "smbios.h"

#define SMBIOS_WINDOW_ADDRESS 0xF0000
#define SMBIOS_WINDOW_SIZE 0x10000

// One CPUID leaf: EAX, EBX, ECX, EDX.
struct HostCPUIDRegs {
    uint32 eax, ebx, ecx, edx;
};

Bool SmbiosReadPhysMem(void *buffer, uint32 address, size_t length);
// Offset of the first valid entry point in the window, or -1.
int SmbiosFindEntryPoint(const uint8 *window, size_t size);
// The type-1 structure's strings from a structure table; NULL without one.
SmbiosHostInfo *SmbiosParseTable(const uint8 *table, size_t length);
// String n (from 1) of the structure, or NULL; reads nothing at or past end.
const char *SmbiosGetString(const uint8 *structure, uint8 n, const uint8 *end);
Bool HostCPUCheck64Bit(const HostCPUIDRegs *leaf0, const HostCPUIDRegs *leaf1,
                       const HostCPUIDRegs *leaf80000000, const HostCPUIDRegs *leaf80000001);
