// The built-in guest-operating-system catalogue: per virtual hardware version the known guests
// with their defaults, capability flags and memory recommendations by host memory size. The
// host services publish it; guest lookups (guestOsInfo.h) read it.
#pragma once

#include "vm_basic_types.h"

// One memory recommendation, from hostMb of host memory on; a negative maximum means the
// host memory less that many MB. The last row of a table has minMb 0.
struct GuestOsMemRow {
    int32 hostMb;
    int32 minMb;
    int32 maxMb;
    int32 defaultMb;
    Bool warning;
};

struct GuestOsProfile {
    int64 diskMb;
    int32 colorDepth;
    int32 maxVcpus;
    int32 maxSockets;  // 0: no limit
    uint32 flags;
    const GuestOsMemRow *memory;
};

struct GuestOsGuest {
    const char *key;
    const char *name;
    const GuestOsProfile *profile;
};

struct GuestOsMinHW {
    const char *guest;  // NULL ends the list; its version is the default
    int32 version;
};

struct GuestOsFamily {
    const char *key;
    const char *name;
    const char *defaultGuest;
    const GuestOsGuest *guests;
    int32 guestCount;
    const GuestOsMinHW *minHW;  // may be NULL
};

struct GuestOsTable {
    int32 id;
    const char *defaultFamily;
    const GuestOsFamily *families;
    int32 familyCount;
};

// Guest flag bits.
enum : uint32 {
    GUEST_OS_SUPPORTED = 1u << 0,
    GUEST_OS_SCSI_DISK = 1u << 1,
    GUEST_OS_SCSI_LSILOGIC = 1u << 2,
    GUEST_OS_USB = 1u << 3,
    GUEST_OS_AUDIO = 1u << 4,
    GUEST_OS_64BIT = 1u << 5,
    GUEST_OS_SMC = 1u << 6,
    GUEST_OS_ICH7M = 1u << 7,
    GUEST_OS_SCSI_LSISAS = 1u << 8,
    GUEST_OS_VCPU_ADD = 1u << 9,
    GUEST_OS_VCPU_ADDREMOVE = 1u << 10,
    GUEST_OS_MEM_HOTADD = 1u << 11,
    GUEST_OS_MULTIMON = 1u << 12,
    GUEST_OS_MIRRORED_SF = 1u << 13,
    GUEST_OS_ACCEL3D = 1u << 14,
    GUEST_OS_ZALCORE = 1u << 15,
    GUEST_OS_EFI = 1u << 16,
    GUEST_OS_THINPRINT = 1u << 17,
    GUEST_OS_GHI = 1u << 18,
};

// The tables in catalogue order (8, then 7).
const GuestOsTable *GuestOsCatalogue_Tables(int32 *count);
