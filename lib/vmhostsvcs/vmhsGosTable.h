// The built-in guest-operating-system catalogue published under "cfgLimits/gosinfos".
#pragma once

#include "vm_basic_types.h"

struct VMHSGosMemRow {
    int32 hostMb;  // host memory threshold; the last row of a table has minMb 0
    int32 minMb;
    int32 defaultMb;
    Bool warning;
};

struct VMHSGosProfile {
    int64 diskMb;
    int32 colorDepth;
    int32 maxVcpus;
    int32 maxSockets;  // 0: no limit
    uint32 flags;
    const VMHSGosMemRow *memory;
};

struct VMHSGosGuest {
    const char *key;
    const char *name;
    const VMHSGosProfile *profile;
};

struct VMHSGosMinHW {
    const char *guest;  // NULL ends the list; its version is the default
    int32 version;
};

struct VMHSGosFamily {
    const char *key;
    const char *name;
    const char *defaultGuest;
    const VMHSGosGuest *guests;
    int32 guestCount;
    const VMHSGosMinHW *minHW;  // may be NULL
};

struct VMHSGosTable {
    int32 id;
    const char *defaultFamily;
    const VMHSGosFamily *families;
    int32 familyCount;
};

// Guest flag bits.
enum : uint32 {
    VMHS_GOS_SUPPORTED = 1u << 0,
    VMHS_GOS_SCSI_DISK = 1u << 1,
    VMHS_GOS_SCSI_LSILOGIC = 1u << 2,
    VMHS_GOS_USB = 1u << 3,
    VMHS_GOS_AUDIO = 1u << 4,
    VMHS_GOS_64BIT = 1u << 5,
    VMHS_GOS_SMC = 1u << 6,
    VMHS_GOS_ICH7M = 1u << 7,
    VMHS_GOS_SCSI_LSISAS = 1u << 8,
    VMHS_GOS_VCPU_ADD = 1u << 9,
    VMHS_GOS_VCPU_ADDREMOVE = 1u << 10,
    VMHS_GOS_MEM_HOTADD = 1u << 11,
    VMHS_GOS_MULTIMON = 1u << 12,
    VMHS_GOS_MIRRORED_SF = 1u << 13,
    VMHS_GOS_ACCEL3D = 1u << 14,
    VMHS_GOS_ZALCORE = 1u << 15,
    VMHS_GOS_EFI = 1u << 16,
    VMHS_GOS_THINPRINT = 1u << 17,
    VMHS_GOS_GHI = 1u << 18,
};

// The tables in publishing order (8, then 7).
const VMHSGosTable *VMHSGosTables(int32 *count);
