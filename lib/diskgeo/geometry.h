// Cylinders/heads/sectors geometries derived from a disk's capacity in 512-byte sectors.
// Pure functions: no state, no locks, no allocation.
#pragma once

#include "vm_basic_types.h"

struct DiskGeometry {
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;  // per track
};

// The default rule; adapter type 1 (IDE) selects the IDE table, every other value SCSI.
// False only for a capacity of 0, which still fills in 0/1/1.
Bool DiskGeo_FromCapacity(int32 adapterType, uint64 capacity, Bool hostAligned,
                          DiskGeometry *geo);

// The rule of legacy sparse disks (kind 1 IDE, 2 SCSI): also gives the capacity rounded to
// whole cylinders. False when it yields no cylinder.
Bool DiskGeo_LegacyFromCapacity(int32 kind, uint64 capacity, uint32 *totalSectors,
                                DiskGeometry *geo);

// The firmware's translated view of an IDE disk (LBA-assisted translation).
void DiskGeo_BiosFromCapacity(int32 adapterType, uint64 capacity, DiskGeometry *geo);
