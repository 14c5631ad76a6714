/*
 * Turns a sector count into cylinders, heads and sectors by choosing a row by size, fixing heads
 * and sectors, and dividing. The quotient is rounded down, so a remainder smaller than one
 * cylinder is left out. The firmware rule builds on the default rule for small or non-IDE disks.
 */
#include "geometry.h"

#include <algorithm>

#include "vm_assert.h"

#define DISKGEO_ADAPTER_IDE 1
#define DISKGEO_MAX_CYLINDERS 0x7FFFFFFFu

static void Set(DiskGeometry *geo, uint64 cylinders, uint32 heads, uint32 sectors)
{
    geo->cylinders = (uint32)cylinders;
    geo->heads = heads;
    geo->sectors = sectors;
}

static void FromCapacityIDE(uint64 n, DiskGeometry *geo)
{
    if (n < 63) {
        Set(geo, 1, 1, (uint32)n);
    } else if (n < 1008) {
        // 1007 sectors give 15 heads of 63, covering 945.
        Set(geo, 1, (uint32)(n / 63), 63);
    } else {
        Set(geo, std::min<uint64>(n / 1008, 16383), 16, 63);
    }
}

static void FromCapacitySCSI(uint64 n, Bool hostAligned, DiskGeometry *geo)
{
    if (n < 32) {
        Set(geo, 1, 1, (uint32)n);
    } else if (n < 2048) {
        Set(geo, 1, (uint32)(n / 32), 32);
    } else if (n < 0x200000) {
        Set(geo, n / 2048, 64, 32);
    } else if (n < 0x400000) {
        Set(geo, n / 4096, 128, 32);
    } else if (hostAligned && n < 0x1BE400000000ull) {
        // A cylinder is 255 * 56 = 14280 sectors, and tracks of 56 sectors are whole multiples of
        // 4 KiB. The upper bound is 2^31 * 14280, so the quotient stays within
        // DISKGEO_MAX_CYLINDERS; larger disks take the row below.
        Set(geo, n / 14280, 255, 56);
    } else {
        Set(geo, std::min<uint64>(n / 16065, DISKGEO_MAX_CYLINDERS), 255, 63);
    }
}

Bool DiskGeo_FromCapacity(int32 adapterType, uint64 capacity, Bool hostAligned,
                          DiskGeometry *geo)
{
    if (capacity == 0) {
        Set(geo, 0, 1, 1);
        return FALSE;
    }
    if (adapterType == DISKGEO_ADAPTER_IDE) {
        FromCapacityIDE(capacity, geo);
    } else {
        FromCapacitySCSI(capacity, hostAligned, geo);
    }
    return TRUE;
}

Bool DiskGeo_LegacyFromCapacity(int32 kind, uint64 capacity, uint32 *totalSectors,
                                DiskGeometry *geo)
{
    if (kind == 1) {
        geo->heads = 16;
        geo->sectors = 63;
        // The bound is 16383 * 1008 - 1, so this branch yields at most 16382 cylinders.
        if (capacity <= 0xFBFC0F) {
            geo->cylinders = (uint32)(capacity / 1008);
            *totalSectors = geo->cylinders * 1008;
            return geo->cylinders != 0;
        }
        geo->cylinders = 16383;
        *totalSectors = (uint32)capacity;
        return TRUE;
    }
    if (kind != 2) {
        NOT_REACHED();
    }
    Set(geo, capacity / 2048, 64, 32);
    // Each step tests the result of the previous one: 2097152 sectors give 1024 cylinders of 2048,
    // so the row becomes 512/128/32.
    if (geo->cylinders > 1023) {
        Set(geo, capacity / 4096, 128, 32);
    }
    if (geo->cylinders > 1023) {
        Set(geo, capacity / 16065, 255, 63);
    }
    *totalSectors = geo->cylinders * geo->heads * geo->sectors;
    return geo->cylinders != 0;
}

void DiskGeo_BiosFromCapacity(int32 adapterType, uint64 capacity, DiskGeometry *geo)
{
    // 0xFC000 is 1024 * 16 * 63, the most that 16 heads cover with 1024 cylinders. Each row below
    // doubles the heads to stay within that count, until 255 heads and the cap.
    if (adapterType != DISKGEO_ADAPTER_IDE || capacity <= 0xFC000) {
        DiskGeo_FromCapacity(adapterType, capacity, FALSE, geo);
        return;
    }
    if (capacity <= 0x1F8000) {
        Set(geo, capacity / 2016, 32, 63);
    } else if (capacity <= 0x3F0000) {
        Set(geo, capacity / 4032, 64, 63);
    } else if (capacity <= 0x7E0000) {
        Set(geo, capacity / 8064, 128, 63);
    } else {
        Set(geo, std::min<uint64>(capacity / 16065, 1024), 255, 63);
    }
}
