/*
 * Judges from four CPUID leaves whether the host processor can run 64-bit guests. The wrapper
 * reads the leaves and a pure function decides, with rules per vendor; an unlisted vendor or a
 * non-x86 build gets FALSE.
 */
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "smbiosInt.h"

Bool HostCPUCheck64Bit(const HostCPUIDRegs *leaf0, const HostCPUIDRegs *leaf1,
                       const HostCPUIDRegs *leaf80000000, const HostCPUIDRegs *leaf80000001)
{
    if (leaf80000000->eax <= 0x80000000 || leaf0->eax == 0) {
        return FALSE;
    }
    if (!(leaf80000001->edx & (1u << 29))) {  // long mode
        return FALSE;
    }
    char vendor[12];
    // The registers are joined as ebx, ecx, edx, which is why the vendor names compared below look
    // scrambled.
    memcpy(vendor, &leaf0->ebx, 4);
    memcpy(vendor + 4, &leaf0->ecx, 4);
    memcpy(vendor + 8, &leaf0->edx, 4);
    if (memcmp(vendor, "AuthcAMDenti", 12) == 0) {
        uint32 family = (leaf1->eax >> 8) & 0xF;
        if (family == 15) {
            family += (leaf1->eax >> 20) & 0xFF;
        }
        // With eax 0x00100F00 the family is 15 + 1 = 16 and passes; family 15 itself needs a
        // nonzero extended model.
        return family != 15 || ((leaf1->eax >> 16) & 0xF) != 0;
    }
    if (memcmp(vendor, "GenuntelineI", 12) == 0) {
        return (leaf1->ecx & (1u << 5)) != 0;  // hardware virtualisation
    }
    return FALSE;
}

Bool HostCPU_Supports64BitGuests(void)
{
#if defined(__x86_64__) || defined(__i386__)
    HostCPUIDRegs leaves[4];
    const uint32 numbers[4] = {0, 1, 0x80000000, 0x80000001};
    for (int i = 0; i < 4; i++) {
        __cpuid(numbers[i], leaves[i].eax, leaves[i].ebx, leaves[i].ecx, leaves[i].edx);
    }
    return HostCPUCheck64Bit(&leaves[0], &leaves[1], &leaves[2], &leaves[3]);
#else
    return FALSE;
#endif
}
