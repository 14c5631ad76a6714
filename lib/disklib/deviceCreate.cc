// Partition lists of host devices and of virtual disks, independent of the host: tables come
// through the partition-table reader and a sector reader, and lists are compared.
#include "deviceCreate.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "chain.h"
#include "log.h"
#include "partition.h"
#include "utilMem.h"

// Builds the list of partitions found on a disk and checks it against a virtual disk that maps the
// device. DeviceCreateReadPartitions does the parsing for both sides: it gets sectors through a
// callback, so the same checks run over a host device and over an open virtual disk.
// DiskLibCheckDevicePartitions reads both lists and compares them, while DiskLibGetPartitionList
// reads just the device and marks which partitions the disk's extents map. A list owns its device
// info, and through it the raw tables its entries point into, so it is released as a whole with
// DiskLibFreePartitionList.
#define DEVCREAT "DEVCREAT: "

namespace {

DiskLibError Error(uint32 category)
{
    return DiskLib_MakeError(category, 0);
}

void AddTableSector(DiskLibDeviceInfo *info, uint64 sector)
{
    info->tableSectors = (uint64 *)Util_SafeRealloc(
        info->tableSectors, ((size_t)info->numTableSectors + 1) * sizeof(uint64));
    info->tableSectors[info->numTableSectors++] = sector;
}

// INVALIDPARTITIONTABLE for an entry that cannot be true of the device; FALSE (and a log
// line) for one that is skipped.
DiskLibError CheckEntry(const PartitionEntry *e, uint64 capacity, Bool *take)
{
    *take = FALSE;
    // The tests run in order, so an entry that is not of BIOS kind, is empty or starts at sector 0
    // is skipped before its active flag or bounds are looked at, and cannot fail the whole table.
    if (e->kind != PARTITION_KIND_BIOS) {
        Log(DEVCREAT "Non-BIOS partition type encountered. Skipping.\n");
    } else if (e->size == 0) {
        Log(DEVCREAT "Zero size partition encountered. Skipping.\n");
    } else if (e->start == 0) {
        Log(DEVCREAT "Start sector 0 partition encountered. Skipping.\n");
    } else if (e->status != 0 && e->status != 0x80) {
        Log(DEVCREAT "Bogus partition table detected. Invalid active flag.\n");
        return Error(DISKLIB_INVALIDPARTITIONTABLE);
    } else if (!(e->start < capacity && e->size <= capacity && e->start + e->size <= capacity)) {
        // Start and size are each held to the capacity before their sum is tested. The end is
        // exclusive: on 1000 sectors, start 900 with size 100 passes and size 101 ends up here.
        Log(DEVCREAT "Bogus partition table detected. Invalid start/size.\n");
        return Error(DISKLIB_INVALIDPARTITIONTABLE);
    } else {
        *take = TRUE;
    }
    return DISKLIB_SUCCESS;
}

// The first extent of the link that lies on a block device.
const DiskLibExtentInfo *DeviceExtent(const DiskLibLinkInfo *link)
{
    for (int32 i = 0; i < link->numExtents; i++) {
        const char *name = link->extents[i]->fileName;
        if (name != NULL && DeviceCreate_IsBlockDevice(name)) {
            return link->extents[i];
        }
    }
    Log(DEVCREAT "Your disk doesn't have a single partition selected.  Please regenerate.\n");
    return NULL;
}

// The partitions of the whole device behind the disk's device extent.
DiskLibError DevicePartitionsOf(const DiskLibLinkInfo *link, DiskLibPartitionList **list)
{
    const DiskLibExtentInfo *extent = DeviceExtent(link);
    if (extent == NULL) {
        return Error(DISKLIB_PARTMISMATCH);
    }
    Log(DEVCREAT "Found a device: %s\n", extent->fileName);
    // The extent may name a partition node such as /dev/sda1, while the partition list is wanted
    // for the whole disk, here /dev/sda. The returned string belongs to this method.
    char *whole = DeviceCreate_GetWholeDevice(extent->fileName);
    if (whole == NULL) {
        return Error(DISKLIB_INVALIDDEVICE);
    }
    DiskLibError err = DiskLib_GetDevicePartitions(whole, list);
    free(whole);
    return err;
}

// Compares by position, so both lists must hold the same partitions in the same order. The
// arguments are not interchangeable, because the hidden type is looked for only on the disk side.
Bool SamePartitions(const DiskLibPartitionList *device, const DiskLibPartitionList *disk)
{
    if (device->numPartitions != disk->numPartitions) {
        Log(DEVCREAT "num Partition mismatch!\n");
        return FALSE;
    }
    for (int32 i = 0; i < disk->numPartitions; i++) {
        const DiskLibPartition *a = &device->partitions[i];
        const DiskLibPartition *b = &disk->partitions[i];
        if (a->start != b->start || a->length != b->length) {
            Log(DEVCREAT "Partition start or size mismatch\n");
            return FALSE;
        }
        // A partition typed as hidden in the virtual disk matches whatever type the device has,
        // though start and length must still agree. Other type names are compared without regard
        // to case.
        if (strcasecmp(b->typeName, Partition_TypeName(PARTITION_KIND_BIOS, PARTITION_HIDDEN_TYPE)) !=
                0 &&
            strcasecmp(a->typeName, b->typeName) != 0) {
            Log(DEVCREAT "Partition type mismatch\n");
            return FALSE;
        }
    }
    return TRUE;
}

// Sets each partition's use flag from the extent that begins at its start.
DiskLibError MarkUsed(DiskLibPartitionList *list, const DiskLibLinkInfo *link)
{
    // p is the offset at which extent j begins. Neither goes back, so partitions must come in
    // ascending order of start. With extents of 63, 1000 and 500 sectors and partitions at 63 and
    // 1063, the first partition stops at j = 1 and the second at j = 2.
    uint64 p = 0;
    int32 j = 0;
    for (int32 i = 0; i < list->numPartitions; i++) {
        DiskLibPartition *part = &list->partitions[i];
        while (p < part->start && j < link->numExtents) {
            p += link->extents[j++]->size;
        }
        // Overshooting the start, or running out of extents, means that no extent beginning
        // exactly there was found.
        if (p != part->start || j >= link->numExtents) {
            Log(DEVCREAT "Partition mismatch!\n");
            return Error(DISKLIB_PARTMISMATCH);
        }
        // Only a flat extent counts as mapped; another type leaves the partition marked hidden.
        part->use = link->extents[j]->type == DISKLIB_EXTENT_FLAT;
    }
    return DISKLIB_SUCCESS;
}

}  // namespace

// info->capacity must be set beforehand, because CheckEntry measures entries against it. After a
// failure the list may be partly filled, but its count matches its contents, so the caller can
// still pass it to DiskLibFreePartitionList.
DiskLibError DeviceCreateReadPartitions(DiskLibPartitionList *list, DiskLibDeviceInfo *info,
                                        DeviceCreateSectorReader reader, void *context)
{
    PartitionList *tables = Partition_ReadTables(reader, context);
    if (tables == NULL) {
        Warning(DEVCREAT "Unable to read partitions from device\n");
        return Error(DISKLIB_INVALIDDEVICE);
    }
    info->tables = tables;
    // From here on the list owns info. If the tables could not be read this point is not reached,
    // which is why the callers attach info themselves before they free the list.
    list->deviceInfo = info;
    free(info->tableSectors);
    info->tableSectors = NULL;
    info->numTableSectors = 0;
    AddTableSector(info, 0);
    list->numPartitions = 0;
    for (const PartitionEntry *e = tables->first; e != NULL; e = e->next) {
        // An extended partition only contains further tables: its start is recorded as a table
        // sector and it gets no list entry.
        if (Partition_IsExtended(e->kind, e->type)) {
            AddTableSector(info, e->start);
            continue;
        }
        Bool take = FALSE;
        DiskLibError err = CheckEntry(e, info->capacity, &take);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        if (!take) {
            continue;
        }
        // Growing the array can move it, so part is taken afterwards and is valid only until the
        // next growth.
        list->partitions = (DiskLibPartition *)Util_SafeRealloc(
            list->partitions, ((size_t)list->numPartitions + 1) * sizeof(DiskLibPartition));
        DiskLibPartition *part = &list->partitions[list->numPartitions++];
        part->use = FALSE;
        part->start = e->start;
        part->length = e->size;
        part->typeName = Util_SafeStrdup(Partition_TypeName(e->kind, e->type));
        part->tableEntry = e;
    }
    Log(DEVCREAT "PartitionTables : %d\n", info->numTableSectors);
    for (int32 i = 0; i < info->numTableSectors; i++) {
        Log(DEVCREAT "At %lld\n", (long long)info->tableSectors[i]);
    }
    return DISKLIB_SUCCESS;
}

int DeviceCreateAIOSectorReader(void *context, uint32 first, uint32 count, void *buffer)
{
    // The casts widen before the multiplication: at 512 bytes a sector, sector 8388608 lies at
    // byte 4294967296, which 32 bits cannot hold.
    struct iovec entry = {buffer, (size_t)count * DISKLIB_SECTOR_SIZE};
    AIOMgrResult r = AIOMgr_Queue((AIOMgrHandle *)context, &entry, 1, FALSE,
                                  (uint64)first * DISKLIB_SECTOR_SIZE, entry.iov_len, NULL, NULL,
                                  NULL);
    return AIOMGR_KIND(r) == AIOMGR_KIND_SUCCESS;
}

int DeviceCreateDiskSectorReader(void *context, uint32 first, uint32 count, void *buffer)
{
    // first and count are passed on in sectors, unscaled, and the library's error code is reduced
    // to the nonzero-for-success answer expected of a reader.
    return DISKLIB_IS_SUCCESS(
        DiskLib_Read((DiskHandle)context, first, count, buffer, NULL, NULL));
}

// Writes *out only on success, so callers start from NULL. Later steps are skipped by testing err,
// and success and failure share the one place where the device is closed.
DiskLibError DiskLib_GetDevicePartitions(const char *path, DiskLibPartitionList **out)
{
    DiskLibError err = DISKLIB_SUCCESS;
    AIOMgrHandle *device = NULL;
    DiskLibPartitionList *list = NULL;
    if (path == NULL || out == NULL || !DeviceCreate_IsBlockDevice(path)) {
        Log(DEVCREAT "'%s' does not appear to be a device\n", path != NULL ? path : "(null)");
        err = Error(DISKLIB_INVALIDDEVICE);
    } else {
        err = DeviceCreateOpenDevice(path, &device);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        list = (DiskLibPartitionList *)Util_SafeCalloc(1, sizeof *list);
        DiskLibDeviceInfo *info = (DiskLibDeviceInfo *)Util_SafeCalloc(1, sizeof *info);
        err = DeviceCreate_QueryDevice(path, &info->capacity, &info->geometry,
                                       &info->biosGeometry, &info->isIDE);
        if (!DISKLIB_IS_SUCCESS(err)) {
            // info is not attached to the list yet and holds no allocations of its own, so a plain
            // free is enough.
            free(info);
        } else {
            info->devicePath = Util_SafeStrdup(path);
            list->devicePath = Util_SafeStrdup(path);
            err = DeviceCreateReadPartitions(list, info, DeviceCreateAIOSectorReader, device);
            if (list->deviceInfo == NULL) {
                list->deviceInfo = info;
            }
        }
    }
    if (device != NULL) {
        AIOMgr_Close(device);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(DEVCREAT "Failed to get partition list of '%s': %s (%d).\n",
            path != NULL ? path : "(null)", DiskLib_Err2String(err), err);
        DiskLibFreePartitionList(list);
        return err;
    }
    *out = list;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLibCheckDevicePartitions(DiskLibHandleInt *handle, const DiskLibChainInfo *chain)
{
    // The last link is indexed directly, so the chain must have at least one. Disks with another
    // create type pass without any reading.
    const DiskLibLinkInfo *bottom = chain->links[chain->numLinks - 1];
    if (bottom->createType != DISKLIB_CREATETYPE_PARTITIONED_DEVICE) {
        return DISKLIB_SUCCESS;
    }
    DiskLibPartitionList *device = NULL;
    DiskLibError err = DevicePartitionsOf(bottom, &device);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibPartitionList *disk = (DiskLibPartitionList *)Util_SafeCalloc(1, sizeof *disk);
    DiskLibDeviceInfo *info = (DiskLibDeviceInfo *)Util_SafeCalloc(1, sizeof *info);
    // Entries read from the virtual disk are bounded by the top link's capacity, those of the
    // device by the capacity the device reported.
    info->capacity = chain->links[0]->capacity;
    err = DeviceCreateReadPartitions(disk, info, DeviceCreateDiskSectorReader, handle);
    // Set even after a failed read, so that freeing the list also releases info.
    disk->deviceInfo = info;
    if (DISKLIB_IS_SUCCESS(err) && !SamePartitions(device, disk)) {
        err = Error(DISKLIB_PARTMISMATCH);
    }
    DiskLibFreePartitionList(device);
    DiskLibFreePartitionList(disk);
    return err;
}

DiskLibError DiskLibGetPartitionList(const DiskLibLinkInfo *bottom, DiskLibPartitionList **out)
{
    DiskLibPartitionList *list = NULL;
    DiskLibError err = DevicePartitionsOf(bottom, &list);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = MarkUsed(list, bottom);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(DEVCREAT "GetPartitionList failed: %s (%d).\n", DiskLib_Err2String(err), err);
        // list is still NULL when the device could not be read, which the free accepts.
        DiskLibFreePartitionList(list);
        return err;
    }
    *out = list;
    return DISKLIB_SUCCESS;
}

void DiskLibFreePartitionList(DiskLibPartitionList *list)
{
    if (list == NULL) {
        return;
    }
    for (int32 i = 0; i < list->numPartitions; i++) {
        free(list->partitions[i].typeName);
    }
    free(list->partitions);
    if (list->deviceInfo != NULL) {
        free(list->deviceInfo->devicePath);
        free(list->deviceInfo->tableSectors);
        // The partitions' tableEntry pointers lead into these tables, so they must not be used
        // after this.
        if (list->deviceInfo->tables != NULL) {
            Partition_FreeTables(list->deviceInfo->tables);
        }
        free(list->deviceInfo);
    }
    free(list->devicePath);
    free(list);
}
