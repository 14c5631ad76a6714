// Reader of MBR partition tables (with extended partitions and BSD disklabels inside BSD
// slices): a sorted list of the partitions, a copy of every table area read, type names,
// hiding entries in the copies, a printed table and a BIOS geometry guess.
#pragma once

#include <stdio.h>

#include "dynbuf.h"
#include "vm_basic_types.h"

// Reads count sectors from firstSector into buffer; non-zero on success.
typedef int (*PartitionSectorReader)(void *device, uint32 firstSector, uint32 count,
                                     void *buffer);

enum {
    PARTITION_KIND_BIOS = 0,
    PARTITION_KIND_BSD = 1,
};

#define PARTITION_TABLE_SECTORS 63
#define PARTITION_TABLE_BYTES (PARTITION_TABLE_SECTORS * 512)
#define PARTITION_HIDDEN_TYPE 0x2D

struct PartitionEntry {
    uint32 number;
    Bool container;  // an extended partition or a BSD slice
    uint8 status;
    uint32 kind;
    uint32 type;
    uint64 start;  // sectors on the device
    uint64 size;   // sectors
    uint8 table;   // table copy holding the entry (data partitions of tables only)
    uint8 slot;
    PartitionEntry *next;
};

struct PartitionList {
    uint32 tableCount;
    DynBuf tables;  // PARTITION_TABLE_BYTES per table read: the MBR, then extended tables
    PartitionEntry *first;
};

struct PartitionGeometry {
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;
};

// NULL when any table is bad, loops or lies beyond 32-bit sector numbers.
PartitionList *Partition_ReadTables(PartitionSectorReader reader, void *device);
void Partition_FreeTables(PartitionList *list);
Bool Partition_IsExtended(uint32 kind, uint32 type);
const char *Partition_KindName(uint32 kind);
const char *Partition_TypeName(uint32 kind, uint32 type);
// Changes only the list's copy of the entry's table.
Bool Partition_Hide(PartitionList *list, const PartitionEntry *entry);
void Partition_PrintTable(FILE *out, Bool skipContainers, const PartitionEntry *first);
Bool Partition_GetDiskSignature(PartitionSectorReader reader, void *device, uint32 *signature);
// 0 with a geometry, or -1.
int Partition_GuessGeometry(const uint8 *firstSector, uint64 capacity, PartitionGeometry *geo);
