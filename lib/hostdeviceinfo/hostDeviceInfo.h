// Lists of the host's devices that a VM may use: optical drives, floppies, serial and
// parallel ports, sound devices, whole disks, generic SCSI and PCI devices. Each finder
// hands out a linked list that the caller walks with the accessors and frees.
#pragma once

#include "vm_basic_types.h"

// Set when the device is attached through a SCSI interconnect.
#define HOSTDEVICEINFO_FLAG_SCSI 0x1

typedef struct HostDeviceInfoDetail {
    char *text1;
    char *text2;
    uint16 id1, id2, id3, id4;
    uint32 value;
} HostDeviceInfoDetail;

typedef struct HostDeviceInfo {
    char *name;
    char *path;
    char *longName;   // none from this host's finders
    char *extraText;  // none from this host's finders
    uint32 flags;
    uint32 value;                  // 0 from this host's finders
    HostDeviceInfoDetail *detail;  // none from this host's finders
    struct HostDeviceInfo *next;
} HostDeviceInfo;

Bool HostDeviceInfo_FindHostCDROMs(Bool unused, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostFloppies(Bool unused, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSerialPorts(Bool unused, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostParallelPorts(Bool unused, HostDeviceInfo **list);
// Prepends one node "output UID|input UID" (each escaped with '%') to *list.
Bool HostDeviceInfo_FindHostSoundDevices(Bool unused, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostDisks(Bool unused, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostSCSIDevices(Bool unused, HostDeviceInfo **list);
Bool HostDeviceInfo_FindHostPciDevices(Bool unused, HostDeviceInfo **list);

void HostDeviceInfo_Init(void);
void HostDeviceInfo_Exit(void);
Bool HostDeviceInfo_UseHAL(Bool unused);
Bool HostDeviceInfo_IsRawDiskSupported(void);

const char *HostDeviceInfo_GetName(const HostDeviceInfo *info);
const char *HostDeviceInfo_GetPath(const HostDeviceInfo *info);
const char *HostDeviceInfo_GetLongName(const HostDeviceInfo *info);
uint32 HostDeviceInfo_GetFlags(const HostDeviceInfo *info);
const HostDeviceInfoDetail *HostDeviceInfo_GetDetail(const HostDeviceInfo *info);
HostDeviceInfo *HostDeviceInfo_GetNext(const HostDeviceInfo *info);

HostDeviceInfo *HostDeviceInfo_New(const char *name, const char *path, HostDeviceInfo *next);
// A deep copy, in reverse order.
HostDeviceInfo *HostDeviceInfo_CopyList(const HostDeviceInfo *list);
HostDeviceInfo *HostDeviceInfo_Concat(HostDeviceInfo *list, HostDeviceInfo *other);
HostDeviceInfo *HostDeviceInfo_Reverse(HostDeviceInfo *list);
void HostDeviceInfo_FreeDetail(HostDeviceInfoDetail *detail);
void HostDeviceInfo_FreeNode(HostDeviceInfo *node);
void HostDeviceInfo_FreeList(HostDeviceInfo *list);
Bool HostDeviceInfo_HasPrefix(Bool caseSensitive, const char *prefix, const char *text);

// Starts the hardware abstraction layer's device watch; this host has none to start, so it
// answers TRUE.
Bool HostDeviceInfo_HalInit(void);
