// Scatter-gather lists of sector-addressed disk transfers.
#pragma once

#include <sys/uio.h>

#include "vm_basic_types.h"

struct VMIOVec {
    Bool read;  // TRUE for a read, FALSE for a write
    SectorType startSector;
    SectorType numSectors;
    uint64 numBytes;  // total bytes described by the entries
    uint32 numEntries;
    struct iovec *entries;       // the entry array in use
    struct iovec *allocEntries;  // a separately allocated array owned by the vector, or NULL
};

// A vector and its entry array in one allocation; the vectors made here have this form.
struct VMIOVecAndEntries {
    VMIOVec iov;
    struct iovec e[];
};

// The first entry of a vector that has no data buffer yet.
#define LAZY_ALLOC_MAGIC ((void *)0xF0F0)

// A new vector with room for numEntries trailing entries; only numEntries, entries and
// allocEntries (NULL) are set.
VMIOVec *IOV_Allocate(int numEntries);
VMIOVec *IOV_Duplicate(const VMIOVec *iovIn);
// Copies iovIn's header into iovOut, and its entries into staticEntries when they fit,
// otherwise into a new array that becomes iovOut's allocEntries.
void IOV_DuplicateStatic(const VMIOVec *iovIn, int numStaticEntries, struct iovec *staticEntries,
                         VMIOVec *iovOut);
void IOV_Free(VMIOVec *iov);

void IOV_MakeSingleIOV(VMIOVec *v, struct iovec *entry, SectorType startSector,
                       SectorType numSectors, uint32 sectorSize, void *buffer, Bool read);
// A new vector for the first numSectors sectors of origV; origV keeps the rest (its entry
// array may be changed in place).
VMIOVec *IOV_Split(VMIOVec *origV, SectorType numSectors, uint32 sectorSize);

void IOV_Zero(VMIOVec *iov);
Bool IOV_IsZero(const VMIOVec *iov);

void IOV_WriteIovToBuf(const struct iovec *entries, int numEntries, uint8 *bufOut, size_t bufSize);
void IOV_WriteBufToIov(const uint8 *bufIn, size_t bufSize, const struct iovec *entries,
                       int numEntries);
// The same starting at byte iovOffset of the entries; return the bytes copied.
size_t IOV_WriteIovToBufPlus(const struct iovec *entries, int numEntries, uint8 *bufOut,
                             size_t bufSize, size_t iovOffset);
size_t IOV_WriteBufToIovPlus(const uint8 *bufIn, size_t bufSize, const struct iovec *entries,
                             int numEntries, size_t iovOffset);
// Copies the bytes of the sectors that both vectors cover; returns the bytes copied.
size_t IOV_WriteIovToIov(const VMIOVec *srcIov, VMIOVec *dstIov, uint32 sectorSizeShift);

void IOV_Log(const VMIOVec *iov);
