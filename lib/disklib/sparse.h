// The on-disk layout of sparse extents: the "KDMV" sparse header, the "COWD" legacy header,
// the checks made when a header is read, and the layout of a new extent.
#pragma once

#include "aioMgr.h"
#include "diskLib.h"
#include "extentOps.h"

#define SPARSE_MAGICNUMBER 0x564D444Bu  // "KDMV"
#define LEGACY_MAGICNUMBER 0x44574F43u  // "COWD"

#define SPARSEFLAG_LINE_END_TEST 0x1u
#define SPARSEFLAG_REDUNDANT_GRAIN_MD 0x2u
#define SPARSEFLAG_MAGIC_GTE 0x4u
#define SPARSEFLAG_COMPRESSED 0x10000u
#define SPARSEFLAG_MARKERS 0x20000u
#define SPARSEFLAG_INCOMPAT_FLAGS 0xFFFF0000u

#define SPARSE_GD_AT_END 0xFFFFFFFFFFFFFFFFull
// Grain offsets are 32-bit sector numbers: a sparse extent holds fewer sectors than this
// (2 TiB). Create, open and the checker refuse a capacity of this or more.
#define SPARSE_CAPACITY_LIMIT (1ull << 32)
#define SPARSE_MAGIC_GTE 1u

#define LEGACYFLAG_ROOT 0x01u
#define LEGACYFLAG_CHECKCAPABLE 0x02u
#define LEGACYFLAG_INCONSISTENT 0x04u
#define LEGACYFLAG_BIG 0x08u
#define LEGACYFLAG_VERSIONED 0x10u
#define LEGACY_DEFAULT_SINGLE_COW_SIZE 0x3FF800u

#pragma pack(push, 1)
struct SparseHeader {
    uint32 magicNumber;
    uint32 version;
    uint32 flags;
    uint64 capacity;
    uint64 grainSize;
    uint64 descriptorOffset;
    uint64 descriptorSize;
    uint32 numGTEsPerGT;
    uint64 rgdOffset;
    uint64 gdOffset;
    uint64 overHead;
    uint8 uncleanShutdown;
    uint8 lineEndTestBytes[4];
    uint16 compressionAlgorithm;
    uint8 reserved[433];
};

struct LegacyHeader {
    uint32 magicNumber;
    uint32 version;
    uint32 flags;
    uint32 numSectors;
    uint32 grainSize;
    uint32 rootOffset;
    uint32 numRootEntries;
    uint32 freeSector;
    union {
        struct {
            uint32 cylinders;
            uint32 heads;
            uint32 sectors;
        } root;
        char parentFileName[1024];
    } u;
    uint32 parentGeneration;
    uint32 generation;
    char name[60];
    char description[512];
    uint32 savedGeneration;
    char driveType[8];
    uint32 diskNum;
    uint32 numDisks;
    uint32 totalCylinders;
    uint32 totalHeads;
    uint32 totalSectors;
    uint32 totalCapacity;
    uint32 sequenceNumber;
    uint32 singleCOWDiskSize;
    uint32 virtualHWVersion;
    uint32 toolsVersion;
    uint8 reserved[360];
};
#pragma pack(pop)

static_assert(sizeof(SparseHeader) == 512, "the sparse header is one sector");
static_assert(sizeof(LegacyHeader) == 2048, "the legacy header is four sectors");

// 3 for incompatible flags, 2 for the zero-grain marker, else 1.
uint32 SparseUtil_VersionFromFlags(uint32 flags);

// 512 bytes from the file at a byte offset, or from buffer when it is not NULL; fails with
// INVAL unless the magic is "KDMV".
DiskLibError SparseReadHeader(AIOMgrHandle *aio, const uint8 *buffer, uint64 offset,
                              SparseHeader *header);
// The same at a sector; each output is optional.
Bool SparseProbeHeader(AIOMgrHandle *aio, const uint8 *buffer, uint64 sector,
                       uint64 *descriptorOffset, uint64 *descriptorSize, uint64 *capacity);
// *found is FALSE (and the result success) when the file has no "COWD" header.
DiskLibError SparseReadLegacyHeader(AIOMgrHandle *aio, LegacyHeader *header, Bool *found);
Bool SparseGetLegacySplitInfo(AIOMgrHandle *aio, uint32 *diskNum, uint32 *numDisks);

// Capacity in sectors of a legacy extent that starts at startSector within its disk.
uint64 SparseLegacyCapacity(const LegacyHeader *header, uint64 startSector);

// The legacy header as the library's legacy record, and back; both refuse headers or
// records without a legacy form.
DiskLibError SparseGetLegacyInfo(const LegacyHeader *header, LegacyDiskInfo *info);
DiskLibError SparseSetLegacyInfo(LegacyHeader *header, const LegacyDiskInfo *info);

// A header as an open finds it: the sparse header (or its footer) or the legacy header,
// checked, with the next free sector.
struct SparseHeaderState {
    Bool legacy;
    Bool zeldra;  // a legacy header opened from a "zeldraSparse" extent line
    SparseHeader sparse;
    LegacyHeader legacyHeader;
    uint64 fileSize;        // bytes
    uint64 nextFreeSector;  // where the next grain or table is appended
    uint64 grainSize;       // sectors
    uint64 gtes;            // entries per grain table
    uint64 numGDEntries;
};

// Reads and checks the header of an extent file. extentParams is the text of its extent
// line (for the "zeldraSparse" suffix) or NULL. On failure *reason holds a constant text.
DiskLibError SparseLoadHeader(AIOMgrHandle *aio, const char *fileName, const char *extentParams,
                              SparseHeaderState *state, const char **reason);

// The header of a new sparse extent (layout fields included).
struct SparseCreateLayout {
    uint64 capacity;
    uint64 grainSize;
    uint64 descriptorSize;
    uint32 gtesPerGT;
    Bool stream;
    Bool dynamicAllocGT;
    Bool redundant;
    int32 compression;
};
void SparseLayoutHeader(const SparseCreateLayout *layout, SparseHeader *header);

// Writes the 512-byte header at offset 0.
DiskLibError SparseWriteHeader(AIOMgrHandle *aio, const SparseHeader *header);
