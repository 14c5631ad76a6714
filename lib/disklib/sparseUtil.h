// Shared routines of the sparse back-end and its checkers: the arithmetic of the grain map,
// synchronous metadata I/O, the walk over every grain-table entry and diagnostic dumps.
#pragma once

#include "sparseExtent.h"

uint64 SparseUtil_EntrySectors(uint64 n);
uint64 SparseUtil_Capacity(const SparseExtent *s);
uint64 SparseUtil_ParamCapacity(const DiskLibExtentCreateParam *param);
uint64 SparseUtil_NumGTs(const SparseExtent *s);
uint64 SparseUtil_ParamNumGTs(const DiskLibExtentCreateParam *param);
uint64 SparseUtil_GDSectors(uint64 capacity, uint64 grainSize, uint64 entries);
uint64 SparseUtil_MetadataSectors(uint64 capacity, uint64 grainSize, uint64 entries,
                                  Bool tablesAllocatedLater);
uint64 SparseUtil_ParamMetadataSectors(const DiskLibExtentCreateParam *param);
uint64 SparseUtil_ExtentMetadataSectors(const SparseExtent *s, Bool withTables);
uint64 SparseUtil_OverheadSectors(const SparseExtent *s, Bool withTables);
uint64 SparseUtil_HeaderSectors(const SparseExtent *s);
uint64 SparseUtil_GDIndex(uint64 sector, const SparseGrainMD *md);
uint64 SparseUtil_GTIndex(uint64 sector, const SparseGrainMD *md);
uint64 SparseUtil_GrainStart(const SparseExtent *s, uint64 table, uint64 entry);
uint64 SparseUtil_PregeneratedGT(uint64 dirSector, uint64 gdSectors, uint64 gtSectors,
                                 uint64 table);
uint32 SparseUtil_VersionForFlags(uint32 flags);
// Entries per grain table and grain size of an extent, from whichever header it has.
uint32 SparseUtil_GTEsPerGT(const SparseExtent *s);
uint64 SparseUtil_GrainSize(const SparseExtent *s);

// A transfer the caller waits for: its callback fills the record.
struct SparseSyncTransfer {
    uint64 bytes;
    AIOMgrResult result;
    Bool called;
};
void SparseSyncTransferDone(void *data, void *cookie, uint64 bytes, int unused,
                            AIOMgrResult result);
// Waits for the transfer unless it completed already; a transfer that moved other than
// expected bytes ends with the end-of-file kind.
DiskLibError SparseSyncTransferWait(AIOMgrHandle *aio, SparseSyncTransfer *t, uint64 expected);

// Where table `table` lies when the tables follow the directory at dir in order.
uint64 SparseUtil_PregeneratedTable(const SparseExtent *s, uint64 dir, uint32 table);

DiskLibError SparseUtil_IO(AIOMgrHandle *aio, uint64 bytes, Bool write, const struct iovec *entries,
                           int count, uint64 position);
DiskLibError SparseUtil_SectorIO(AIOMgrHandle *aio, uint64 length, Bool write, void *buffer,
                                 uint64 position);
DiskLibError SparseUtil_WriteHeader(SparseExtent *s);
DiskLibError SparseUtil_GTIO(SparseExtent *s, Bool write, uint64 sector, uint32 count,
                             void *buffer);
DiskLibError SparseUtil_GDIO(SparseExtent *s, Bool write, Bool redundant, void *buffer);
DiskLibError SparseUtil_SetGTE(SparseExtent *s, uint32 table, uint32 entry, uint32 value);

typedef DiskLibError (*SparseUtilGTEFn)(SparseExtent *s, uint32 table, uint32 entry,
                                        const uint32 *tableBuffer, void *data);
DiskLibError SparseUtil_ForEachGTE(SparseExtent *s, Bool useCache, SparseUtilGTEFn callback,
                                   void *data);

void SparseUtil_DumpHeader(const char *fileName, const SparseHeader *h);
void SparseUtil_DumpLegacyHeader(const char *fileName, const LegacyHeader *h);
void SparseUtil_DumpGD(const uint32 *entries, uint32 count);
void SparseUtil_DumpGT(const uint32 *table, uint32 number, uint32 sector, uint32 count);
void SparseUtil_DumpExtent(SparseExtent *s);
