// Disks on host devices: what the library knows of a host disk (block-device test,
// capacity, geometries, bus), the names of its nodes, and its partition tables as a list.
#pragma once

#include "diskLibInt.h"
#include "geometry.h"

struct PartitionList;
struct PartitionEntry;
struct DiskLibLinkInfo;
struct DiskLibChainInfo;

struct DiskLibDeviceInfo {
    uint64 capacity;  // sectors
    DiskGeometry geometry;
    DiskGeometry biosGeometry;
    Bool isIDE;
    char *devicePath;
    int32 numTableSectors;
    uint64 *tableSectors;  // sector 0, then the start of every extended partition
    PartitionList *tables;
};

struct DiskLibPartition {
    Bool use;  // mapped by the disk; FALSE: hidden
    uint64 start;
    uint64 length;
    char *typeName;
    const PartitionEntry *tableEntry;  // borrowed from deviceInfo's tables
};

struct DiskLibPartitionList {
    char *devicePath;  // NULL for a list read from a virtual disk
    int32 numPartitions;
    DiskLibPartition *partitions;
    DiskLibDeviceInfo *deviceInfo;
};

// Host layer.
Bool DeviceCreate_IsBlockDevice(const char *path);
DiskLibError DeviceCreate_GetCapacity(AIOMgrHandle *device, uint64 *capacity);
DiskLibError DeviceCreate_QueryDevice(const char *path, uint64 *capacity, DiskGeometry *geometry,
                                      DiskGeometry *biosGeometry, Bool *isIDE);
char *DeviceCreate_GetWholeDevice(const char *path);
char *DeviceCreate_FindPartitionDevice(const char *wholeDevice, uint64 startSector);
Bool DeviceCreate_HasPartitionDevices(void);
// Opens the device for reading, as the super user when the plain open is refused and the
// administrator right is granted.
DiskLibError DeviceCreateOpenDevice(const char *path, AIOMgrHandle **device);

// Partition layer.
DiskLibError DiskLib_GetDevicePartitions(const char *path, DiskLibPartitionList **list);
DiskLibError DiskLibCheckDevicePartitions(DiskLibHandleInt *handle, const DiskLibChainInfo *chain);
DiskLibError DiskLibGetPartitionList(const DiskLibLinkInfo *bottom, DiskLibPartitionList **list);
void DiskLibFreePartitionList(DiskLibPartitionList *list);
typedef int (*DeviceCreateSectorReader)(void *context, uint32 first, uint32 count, void *buffer);
DiskLibError DeviceCreateReadPartitions(DiskLibPartitionList *list, DiskLibDeviceInfo *info,
                                        DeviceCreateSectorReader reader, void *context);
int DeviceCreateAIOSectorReader(void *context, uint32 first, uint32 count, void *buffer);
int DeviceCreateDiskSectorReader(void *context, uint32 first, uint32 count, void *buffer);
