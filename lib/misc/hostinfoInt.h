// Pieces of the host-information module that work on given inputs instead of the running
// system; the module and its tests use them.
#pragma once

#include <ifaddrs.h>
#include <sys/utsname.h>

#include "hostinfo.h"

// The CPUID leaves that the processor record is computed from (EAX, EBX, ECX, EDX each).
struct HostinfoCpuidLeaves {
    uint32 leaf0[4];
    uint32 leaf1[4];
    uint32 leaf4[4];  // sub-leaf 0; used only when leaf 0 reports leaves above 3
    uint32 leafA[4];
    uint32 ext0[4];  // 0x80000000
    uint32 ext1[4];  // 0x80000001
    uint32 ext8[4];  // 0x80000008
};

Bool HostinfoCpuRecordFromLeaves(const HostinfoCpuidLeaves *leaves, uint32 numLogCPUs,
                                 HostinfoCpuRecord *info);

uint32 HostinfoNameHash(const char *name);

// Tells whether the named network interface sits on a device (not a virtual one).
typedef Bool (*HostinfoIsDeviceFunc)(const char *ifName);
// The hardware id taken from the interface list; 0 when no interface qualifies.
uint64 HostinfoHardwareIDFromList(const struct ifaddrs *list, HostinfoIsDeviceFunc isDevice);

// The systemd/D-Bus machine identity file (tests point it elsewhere).
extern const char *hostinfoMachineIdPath;
// The hardware id of a machine identity text: 32 hexadecimal digits, optionally ended by a
// newline, not all zero; the two 64-bit halves XORed. FALSE for any other text.
Bool HostinfoHardwareIDFromMachineIdText(const char *text, size_t length, uint64 *id);

// Where the Linux distribution's name comes from.
struct HostinfoDistroSources {
    const char *lsbCommand;          // a command printing the distribution's description
    const char *const *distroFiles;  // release files to try in order, NULL-terminated
    int bitness;                     // Hostinfo_GetSystemBitness
};

Bool HostinfoOSNameFrom(const struct utsname *uts, const HostinfoDistroSources *sources,
                        uint32 outBufFullLen, uint32 outBufLen, char *osNameFull, char *osName);

// Reads a release file into distro (distroSize bytes); FALSE with a warning when it cannot.
Bool HostinfoReadDistroFile(const char *filename, int distroSize, char *distro);

// Writes the short name of a distribution description into buf, or kernelDefault when no
// known distribution matches.
void HostinfoGetOSShortName(const char *distro, const char *kernelDefault, char *buf,
                            size_t bufSize);

// The output of a shell command with its lines joined (new, caller frees), or NULL.
char *HostinfoGetCmdOutput(const char *cmd);
