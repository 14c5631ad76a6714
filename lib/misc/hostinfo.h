// Questions about the host: its name and identification, the kernel and operating system,
// the processors, memory, the system timer and time of day, the load, the current user and
// the running executable.
#pragma once

#include "unicodeTypes.h"
#include "vm_basic_types.h"

#define CPUID_VENDOR_UNKNOWN 0
#define CPUID_VENDOR_COMMON 1
#define CPUID_VENDOR_INTEL 2
#define CPUID_VENDOR_AMD 3
#define CPUID_VENDOR_CYRIX 4
#define CPUID_VENDOR_VIA 5

struct HostinfoCpuRecord {
    uint32 vendor;       // CPUID_VENDOR_*
    uint32 version;      // EAX of CPUID leaf 1
    uint8 family;        // bits 8-11 of version
    uint8 model;         // bits 4-7
    uint8 stepping;      // bits 0-3
    uint8 type;          // bits 12-13
    uint32 features;     // EDX of leaf 1
    uint32 extFeatures;  // ECX of leaf 1
    uint32 numPhysCPUs;  // packages
    uint32 numCores;     // cores in all
    uint32 numLogCPUs;   // logical processors in all
};

// The node name (new, caller frees), or NULL when there is none.
Unicode Hostinfo_HostName(void);
// The same, computed once and kept; owned by the module. NULL (retried next time) on failure.
ConstUnicode Hostinfo_NameGet(void);
// The host identification: a hash of the host name and a hardware id, which comes from the
// machine identity file when there is one (it lasts as long as the installed system) and
// otherwise from a network hardware address.
void Hostinfo_MachineID(uint32 *hostNameHash, uint64 *hostHardwareID);
// The hardware id of the machine identity file; FALSE when the file is missing or malformed.
Bool Hostinfo_StableHardwareID(uint64 *id);

// The kernel release text (owned by the module).
const char *Hostinfo_OSVersionString(void);
// Component i (0-3) of the kernel version; 0 for i above 3.
int Hostinfo_OSVersion(unsigned int i);
// Fills a long and a short operating-system name into buffers of the given sizes.
Bool Hostinfo_GetOSName(uint32 outBufFullLen, uint32 outBufLen, char *osNameFull, char *osName);
// 32 or 64; -1 when unknown.
int Hostinfo_GetSystemBitness(void);

// Logical processors online; (uint32)-1 on failure.
uint32 Hostinfo_NumCPUs(void);
Bool Hostinfo_OSIsSMP(void);
Bool Hostinfo_GetRatedCpuMhz(int32 cpuNumber, uint32 *mHz);
// The processor's brand text (new, caller frees), or NULL.
char *Hostinfo_GetCpuDescription(uint32 cpuNumber);
Bool Hostinfo_GetCpuid(HostinfoCpuRecord *info);
// EBX, ECX, EDX of CPUID leaf 0x40000000 and a zero word (new 16-byte buffer).
uint32 *Hostinfo_GetHypervisorSignature(void);
Bool Hostinfo_TouchBackDoor(void);
Bool Hostinfo_TouchOtherHypervisor(void);

// Sizes in 4096-byte pages: a fixed minimum, the physical memory and the free memory.
Bool Hostinfo_GetMemoryInfoInPages(unsigned int *minSize, unsigned int *maxSize,
                                   unsigned int *currentSize);

// Microseconds of the monotonic system clock (all three agree).
VmTimeType Hostinfo_RawSystemTimerUS(void);
VmTimeType Hostinfo_SystemTimerUS(void);
VmTimeType Hostinfo_SystemUpTime(void);
// Wall-clock microseconds since 1970.
void Hostinfo_GetTimeOfDay(VmTimeType *time);

// The one-minute load average times 100.
Bool Hostinfo_GetLoadAverage(uint32 *avg);
void Hostinfo_LogLoadAverage(void);
void Hostinfo_LogMemUsage(void);

// The login name of the real user (new, caller frees), or NULL.
Unicode Hostinfo_GetUser(void);
// The path of the running executable (new, caller frees), or NULL; priv must be 0 or 1.
char *Hostinfo_GetModulePath(uint32 priv);
