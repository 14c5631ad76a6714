// Layer objects (chains, links, extents) and the operation interface through which the
// link layer reaches every extent back-end, with the records that cross it.
#pragma once

#include "diskLibInt.h"
#include "iovector.h"

struct SectorCipher;

enum {
    DISKLIB_LAYER_CHAIN = 0,
    DISKLIB_LAYER_LINK = 1,
    DISKLIB_LAYER_EXTENT = 2,
};

// The fixed head of every chain, link and extent block. The block ends in a client area
// that belongs to the layer above; its first word points back to the object.
struct DiskLibLayer {
    int32 kind;
    int32 size;  // bytes of the whole block
    const void *ops;
    void *client;
};

// A zeroed block of fixedSize bytes (which start with the layer head) and clientSize
// client bytes.
void *DiskLibLayerAlloc(int32 kind, size_t fixedSize, const void *ops, size_t clientSize);

struct DiskLibExtentOps;

struct DiskLibExtent {
    DiskLibLayer layer;
};

static inline const DiskLibExtentOps *DiskLibExtentGetOps(const DiskLibExtent *e)
{
    return (const DiskLibExtentOps *)e->layer.ops;
}

// What a link keeps of each extent, in the extent's client area.
struct DiskLibExtentNode {
    DiskLibExtent *extent;
    int32 access;  // 1 RDONLY, 2 RW, 3 NOACCESS
    DiskLibExtentNode *next;
    uint64 start;   // first sector within the link
    uint64 length;  // sectors
};

// Extent types of descriptors, create parameters and extent records.
enum {
    DISKLIB_EXTENT_SPARSE = 0,
    DISKLIB_EXTENT_FLAT = 1,
    DISKLIB_EXTENT_ZERO = 2,
    DISKLIB_EXTENT_ZELDRA = 3,
    DISKLIB_EXTENT_VPCSPARSE = 4,
    DISKLIB_EXTENT_NBD = 5,
    DISKLIB_EXTENT_VPCFLAT = 6,
    DISKLIB_EXTENT_LEGACYZELDRA = 7,
    DISKLIB_EXTENT_ZELDRASPARSE = 8,
    DISKLIB_EXTENT_EMPTY = 9,
    DISKLIB_EXTENT_ZELDRARDM = 10,
    DISKLIB_EXTENT_ZELDRARAW = 11,
    DISKLIB_EXTENT_ZELDRAFLATDELTA = 12,
    DISKLIB_EXTENT_LEGACYZELDRASPARSE = 13,
    DISKLIB_EXTENT_LEGACYZELDRARDM = 14,
    DISKLIB_EXTENT_PARALLELSSPARSE = 15,
    DISKLIB_EXTENT_PLUGIN = 16,       // index of the plug-in back-end
    DISKLIB_EXTENT_INFO_PLUGIN = 17,  // type that plug-in extents report in their record
};

// Allocation types of flat extents.
enum {
    DISKLIB_ALLOC_ON_DEMAND = 1,
    DISKLIB_ALLOC_ZELDRA_NONZERO = 2,
    DISKLIB_ALLOC_ZEROEDTHICK = 3,
    DISKLIB_ALLOC_ZERO = 5,
};

enum {
    DISKLIB_SPARSE_NEW = 1,
    DISKLIB_SPARSE_LEGACY = 2,
};

struct DiskLibExtentInfo {
    char *fileName;
    uint64 size;       // sectors
    uint64 allocated;  // bytes the file takes on the host
    int32 access;
    int32 type;
    int32 grainSize;
    int32 extra;
    uint32 cid;
    char *text1;
    char *text2;
    int32 compression;
};

void DiskLibExtentInfoFree(DiskLibExtentInfo *info);

// The header values of a new legacy sparse extent.
struct DiskLibLegacyMagic {
    Bool isRoot;
    char *driveType;  // "ide" or "scsi"
    int32 virtualHWVersion;
    int32 toolsVersion;
    int32 generation;
    int32 totalCylinders;
    int32 totalHeads;
    int32 totalSectors;
    int32 parentGeneration;
    char parentFileName[1024];
    int32 diskNum;
    int32 numDisks;
    uint32 totalCapacity;
    int32 singleCOWDiskSize;
};

struct DiskLibExtentCreateParam {
    char *backingFile;
    int32 perm;
    char *hintFile;
    uint64 length;  // sectors
    Bool create;
    int32 type;
    union {
        struct {
            uint64 grainSize;
            uint64 embeddedDescSize;
            int32 sparseLegacyType;
            DiskLibLegacyMagic *legacyMagic;
            Bool dynamicAllocGT;
            Bool streamOptimized;
            int32 compression;
        } sparse;
        struct {
            uint64 backingFileOffset;  // sectors
            int32 allocate;
            Bool skipLastSector;
        } flat;
        struct {
            Bool create;
            int32 allocate;
            int32 cowGran;
            char *devicePath;
        } zeldra;
    } u;
};

// Descriptor data that extents with their own headers keep.
struct LegacyDiskInfo {
    uint32 extentCount;
    uint32 memberIndex;
    uint64 capacity;
    uint64 memberSize;
    uint32 cid;
    int32 toolsVersion;
    int32 virtualHWVersion;
    int32 adapterType;
    Bool hasParent;
    uint32 parentCid;
    char *parentFileName;
    int32 cylinders;
    int32 heads;
    int32 sectors;
};

struct SparseSpanHandler;
// Takes one span (sectors of the link) instead of the chain. The span is only lent for the
// call; the function reports its bytes to the completion.
typedef DiskLibError (*SpanHandlerFn)(DiskLibLayer *chain, DiskLibLayer *link,
                                     DiskLibExtent *extent, VMIOVec *iov,
                                     DiskLibIOCompletion *completion, int32 mode,
                                     SparseSpanHandler *handler, uint32 flags);

// Passed down the I/O path; the chain hands it every span instead of doing the I/O.
struct SparseSpanHandler {
    int32 mode;  // 1: no spans that read as zeros
    SpanHandlerFn function;  // NULL: the chain serves the spans itself
};

enum {
    DISKLIB_SPAN_PRESENT = 0,
    DISKLIB_SPAN_ABSENT = 1,
    DISKLIB_SPAN_ZERO = 2,
};

// The link side of the I/O path: a link's operation table begins with its name and the
// routine that takes one span of an extent (sectors relative to the extent).
typedef DiskLibError (*DiskLibDispatchSpanFn)(DiskLibLayer *link, DiskLibLayer *chain,
                                              DiskLibExtent *extent, VMIOVec *iov,
                                              DiskLibIOCompletion *completion, int32 mode,
                                              SparseSpanHandler *spanHandler, uint32 flags);
struct DiskLibLinkOps {
    const char *name;
    DiskLibDispatchSpanFn DispatchSpan;
};

struct DiskLibSpaceNeeded;
struct DiskLibProgress;

// One table per back-end; every entry that the link layer may call is filled.
struct DiskLibExtentOps {
    const char *name;
    DiskLibError (*Open)(uint32 openFlags, int32 access, const char *location,
                         const char *descDir, size_t clientSize, uint64 start, uint64 length,
                         SectorCipher *dataKey, DiskLibExtent **extent);
    DiskLibError (*Close)(DiskLibExtent *e);
    DiskLibError (*RWvMap)(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain,
                           VMIOVec *iov, DiskLibIOCompletion *completion,
                           SparseSpanHandler *spanHandler, uint32 flags);
    DiskLibError (*RWv)(DiskLibExtent *e, DiskLibLayer *chain, VMIOVec *iov,
                        DiskLibIOCompletion *completion, uint32 flags);
    DiskLibError (*CheckCreateParam)(const DiskLibExtentCreateParam *param);
    DiskLibError (*SpaceNeeded)(const DiskLibExtentCreateParam *param,
                                DiskLibSpaceNeeded **spaceList, Bool *fits);
    DiskLibError (*Create)(const DiskLibExtentCreateParam *param, SectorCipher *dataKey,
                           uint64 start, DiskLibProgress *progress);
    DiskLibError (*MakeExtentLine)(const DiskLibExtentCreateParam *param, const char *descDir,
                                   char **line);
    char *(*GetFileName)(DiskLibExtent *e);
    uint64 (*DescriptorOffset)(const DiskLibExtentCreateParam *param);
    DiskLibError (*GetInfo)(DiskLibExtent *e, DiskLibExtentInfo **info);
    DiskLibError (*SetFileName)(DiskLibExtent *e, const DiskLibExtentInfo *info);
    DiskLibError (*Fragmentation)(DiskLibExtent *e, int32 *fragmented, int32 *total);
    DiskLibError (*Defragment)(DiskLibExtent *e, DiskLibIOCompletion *completion,
                               DiskLibProgress *progress);
    DiskLibError (*Shrink)(DiskLibExtent *e, DiskLibIOCompletion *completion,
                           DiskLibProgress *progress, Bool isChild, int32 value);
    Bool (*GetDataSize)(void *unused, DiskLibExtent *e, uint64 *sectors);
    DiskLibError (*Check)(DiskLibExtent *e, int32 value, void **result);
    DiskLibError (*Repair)(DiskLibExtent *e, void *result);
    void (*FreeCheckResult)(void *result);
    DiskLibError (*GetLegacyInfo)(DiskLibExtent *e, LegacyDiskInfo *info);
    DiskLibError (*SetLegacyInfo)(DiskLibExtent *e, const LegacyDiskInfo *info);
    Bool (*WaitIO)(DiskLibExtent *e);
    DiskLibError (*SetIOMode)(DiskLibExtent *e, int32 mode);
    void (*PeriodicFlush)(DiskLibExtent *e);
    DiskLibError (*InvalidateGrains)(DiskLibExtent *e, uint64 blockSize,
                                     DiskLibProgress *progress, const BitVector *bitVector);
    DiskLibError (*MarkAllocated)(DiskLibExtent *e, uint64 grainSize, BitVector *bitVector,
                                  uint64 *overhead);
    const void *reserved[5];

    // Second names of slots above, as the back-ends' side of the interface calls them.
    DiskLibError DataRWv(DiskLibExtent *e, DiskLibLayer *chain, VMIOVec *iov,
                         DiskLibIOCompletion *completion, uint32 flags) const
    {
        return RWv(e, chain, iov, completion, flags);
    }
    DiskLibError CheckSpace(const DiskLibExtentCreateParam *param, DiskLibSpaceNeeded **spaceList,
                            Bool *fits) const
    {
        return SpaceNeeded(param, spaceList, fits);
    }
    char *MakeExtentParams(DiskLibExtent *e) const { return GetFileName(e); }
    uint64 HeaderSectors(const DiskLibExtentCreateParam *param) const
    {
        return DescriptorOffset(param);
    }
    DiskLibError SetInfo(DiskLibExtent *e, const DiskLibExtentInfo *info) const
    {
        return SetFileName(e, info);
    }
    DiskLibError GetFragmentation(DiskLibExtent *e, int32 *fragmented, int32 *total) const
    {
        return Fragmentation(e, fragmented, total);
    }
    Bool GetReclaimableSpace(void *context, DiskLibExtent *e, uint64 *sectors) const
    {
        return GetDataSize(context, e, sectors);
    }
    Bool Poll(DiskLibExtent *e) const { return WaitIO(e); }
    DiskLibError SetAccessMode(DiskLibExtent *e, int32 mode) const { return SetIOMode(e, mode); }
    void FlushDeferred(DiskLibExtent *e) const { PeriodicFlush(e); }
    DiskLibError GetAllocatedChunks(DiskLibExtent *e, uint64 chunkSize, BitVector *bitVector,
                                    uint64 *out) const
    {
        return MarkAllocated(e, chunkSize, bitVector, out);
    }
};

// The table of a descriptor extent type. Types without a back-end here (the EMPTY type,
// plug-in images, out-of-range values) and back-ends not yet present are refused.
DiskLibError DiskLibExtentOpsForType(int32 type, const DiskLibExtentOps **ops);

// Hands a request on to the link as one span of the given mode. Neither this nor an extent's
// RWvMap or RWv frees the vector it is given: its maker does, once the call returns.
DiskLibError DiskLibLinkDispatchSpan(DiskLibLayer *link, DiskLibLayer *chain,
                                     DiskLibExtent *extent, VMIOVec *iov,
                                     DiskLibIOCompletion *completion, int32 mode,
                                     SparseSpanHandler *spanHandler, uint32 flags);

// At the close of an extent opened for writing: syncs its file, so that what the close
// acknowledges is on stable storage; a failure is logged as "<logPrefix> : \"<path>\" : ...".
// Nothing for a read-only extent or one without I/O.
struct AIOMgrHandle;
DiskLibError DiskLibExtentSyncAtClose(AIOMgrHandle *aio, uint32 openFlags, const char *logPrefix,
                                      const char *path);

// The shared defaults of back-ends without a feature.
DiskLibError DiskLibExtentRWvMapWhole(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain,
                                      VMIOVec *iov, DiskLibIOCompletion *completion,
                                      SparseSpanHandler *spanHandler, uint32 flags);
DiskLibError DiskLibExtentSuccessParam(const DiskLibExtentCreateParam *param);
DiskLibError DiskLibExtentSpaceFits(const DiskLibExtentCreateParam *param,
                                    DiskLibSpaceNeeded **spaceList, Bool *fits);
DiskLibError DiskLibExtentCreateNothing(const DiskLibExtentCreateParam *param,
                                        SectorCipher *dataKey, uint64 start,
                                        DiskLibProgress *progress);
DiskLibError DiskLibExtentNoExtentLine(const DiskLibExtentCreateParam *param,
                                       const char *descDir, char **line);
char *DiskLibExtentEmptyFileName(DiskLibExtent *e);
uint64 DiskLibExtentNoDescriptorOffset(const DiskLibExtentCreateParam *param);
DiskLibError DiskLibExtentKeepFileName(DiskLibExtent *e, const DiskLibExtentInfo *info);
DiskLibError DiskLibExtentZeroFragmentation(DiskLibExtent *e, int32 *fragmented, int32 *total);
DiskLibError DiskLibExtentDefragWhole(DiskLibExtent *e, DiskLibIOCompletion *completion,
                                      DiskLibProgress *progress);
DiskLibError DiskLibExtentShrinkWhole(DiskLibExtent *e, DiskLibIOCompletion *completion,
                                      DiskLibProgress *progress, Bool isChild, int32 value);
Bool DiskLibExtentNoDataSize(void *unused, DiskLibExtent *e, uint64 *sectors);
DiskLibError DiskLibExtentCheckNothing(DiskLibExtent *e, int32 value, void **result);
DiskLibError DiskLibExtentRepairNothing(DiskLibExtent *e, void *result);
void DiskLibExtentFreeNothing(void *result);
DiskLibError DiskLibExtentNoGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info);
DiskLibError DiskLibExtentNoSetLegacyInfo(DiskLibExtent *e, const LegacyDiskInfo *info);
Bool DiskLibExtentNoWaitIO(DiskLibExtent *e);
DiskLibError DiskLibExtentIgnoreIOMode(DiskLibExtent *e, int32 mode);
void DiskLibExtentNoFlush(DiskLibExtent *e);
DiskLibError DiskLibExtentRefuseInvalidate(DiskLibExtent *e, uint64 blockSize,
                                           DiskLibProgress *progress, const BitVector *bitVector);
DiskLibError DiskLibExtentMarkNothing(DiskLibExtent *e, uint64 grainSize, BitVector *bitVector,
                                      uint64 *overhead);

// Slots 13 to 21 of back-ends without fragmentation, consistency checks or legacy headers.
#define DISKLIB_EXTENT_NO_MAINTENANCE                                                     \
    DiskLibExtentZeroFragmentation, DiskLibExtentDefragWhole, DiskLibExtentShrinkWhole,   \
        DiskLibExtentNoDataSize, DiskLibExtentCheckNothing, DiskLibExtentRepairNothing,   \
        DiskLibExtentFreeNothing, DiskLibExtentNoGetLegacyInfo, DiskLibExtentNoSetLegacyInfo

extern const DiskLibExtentOps flatExtentOps;
extern const DiskLibExtentOps zeroExtentOps;
extern const DiskLibExtentOps sparseExtentOps;
extern const DiskLibExtentOps zeldraExtentOps;
extern const DiskLibExtentOps zeldraFamilyOps[7];

// Flat extent lines: the parsed parameters and the composed text.
struct FlatExtentLine {
    char *file;
    uint64 offset;
    char *partitionUUID;  // NULL without the keyword
};
// Fails with a reason text (constant) when the parameters do not parse.
Bool FlatExtentParseExtentLine(const char *params, FlatExtentLine *line, const char **reason);
void FlatExtentLineFree(FlatExtentLine *line);
