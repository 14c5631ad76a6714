// The sparse back-end: the open extent record, its grain metadata and the routines its
// modules share (open and close, appends, table write-back, reads and writes, creation,
// rewriting, queries and checks).
#pragma once

#include "compression.h"
#include "extentOps.h"
#include "gtCache.h"
#include "sparse.h"

enum {
    SPARSE_POLICY_NO_DELAY = 0,
    SPARSE_POLICY_DELAY_TO_FLUSH = 1,
    SPARSE_POLICY_DELAY_TO_GT_CHANGE = 2,
    SPARSE_POLICY_DELAY_TO_N_CHANGES = 3,
    SPARSE_POLICY_PERIODIC = 4,
};

// Dirty and in-flight marks of one copy of the grain tables.
struct SparseTableMap {
    uint8 *dirty;
    uint8 *inFlight;
    int32 numDirty;
    int32 lowestDirty;
};

struct SparseMDTracker {
    SparseTableMap gt;
    SparseTableMap rgt;
    int32 lastChanged;
    int32 changes;
    int32 changeLimit;
    int32 gtPolicy;
    int32 rgtPolicy;
    int32 numTables;
};

struct SparsePendingWaiter;

// Grains given sectors whose data write has not completed.
struct SparsePendingAlloc {
    uint64 start;                  // extent sector, grain aligned
    uint64 length;                 // whole grains
    SparsePendingWaiter *waiters;  // oldest first
    SparsePendingAlloc *next;
};

struct SparseGrainMD {
    uint32 gtesPerGT;
    uint64 grainSize;
    uint32 gtBytes;
    GDCache *gd;
    uint64 gdOffset;
    GTCache *gtCache;
    SparseMDTracker tracker;
    SparsePendingAlloc *pending;
    uint64 appended;
};

enum {
    SPARSE_PREALLOC_ACTIVE = 1,
    SPARSE_PREALLOC_DISABLED = 2,
};

struct SparseExtent {
    DiskLibLayer layer;
    char *path;
    char *descDir;
    AIOMgrHandle *aio;
    uint64 fileEnd;  // next free sector (the end of the grown file for the ZELDRA variant)
    uint64 start;
    SparseGrainMD *md;
    SparseHeader *header;
    LegacyHeader *legacy;
    uint32 openFlags;
    uint64 chainCapacity;
    SectorCipher *cipher;
    const GrainCompressionAlgo *decompressor;
    Bool zeldra;
    Bool streamDirty;
    uint64 fileSize;
    uint64 preallocEnd;
    int32 preallocState;
    uint64 capacity;       // sectors
    uint64 overhead;       // sectors before the first grain
    DiskLibError mdError;  // the first failed metadata write since open
};

static inline SparseExtent *AsSparse(DiskLibExtent *e)
{
    return (SparseExtent *)e;
}

// The library's shared zero buffer and its size.
#define SPARSE_ZERO_BUFFER_SIZE (2 * 1024 * 1024)
const uint8 *SparseZeroBuffer(void);

// Page-aligned zeroed memory; exhaustion stops the process.
void *SparseAlignedAlloc(size_t size);

// Marks for the no-parent case of SparseRWv.
#define SPARSE_NO_PARENT ((DiskLibLayer *)(uintptr_t)0xDEADBEEF)

// Open and close.
DiskLibError SparseOpen(uint32 openFlags, int32 kind, const char *line, const char *descDir,
                        size_t extraBytes, uint64 start, uint64 sizeHint, SectorCipher *key,
                        DiskLibExtent **extent);
DiskLibError SparseClose(DiskLibExtent *e);
// Frees an extent without any I/O.
void SparseFreeExtent(SparseExtent *s);
Bool SparseWaitIO(DiskLibExtent *e);
DiskLibError SparseSetIOMode(DiskLibExtent *e, int32 mode);
void SparsePeriodicFlush(DiskLibExtent *e);

// Grain metadata.
Bool SparseIsCompressed(const SparseExtent *s);
// The stream layout: compressed blocks with markers and an end-of-stream sector.
Bool SparseIsStream(const SparseExtent *s);
Bool SparseHasRedundant(const SparseExtent *s);
uint64 SparseNextFree(const SparseExtent *s);
// Loads table t synchronously (its directory entry is not 0).
DiskLibError SparseLoadTable(SparseExtent *s, uint32 t, Bool forRead);
// Gives table t a zeroed table at the end of the file and rewrites the directory.
DiskLibError SparseAllocateTable(SparseExtent *s, uint32 t);
// After entries of table t changed: writes by the write policies.
DiskLibError SparseNoteTableChange(SparseExtent *s, uint32 t);
DiskLibError SparseFlushTables(SparseExtent *s, Bool wait);
// Appends sectors at the next free sector; *sector gets where they went. A compressed
// extent compresses data (not metadata) into one block and *sectors gets its length.
DiskLibError SparseAppend(SparseExtent *s, const struct iovec *entries, int numEntries,
                          uint64 *sectors, uint64 diskSector, Bool metadata, uint64 *sector);
// A GTE that points at a whole grain inside the file's data area.
DiskLibError SparseCheckGrain(const SparseExtent *s, uint32 gte);

// Reads and writes.
DiskLibError SparseRWvMap(DiskLibExtent *e, DiskLibLayer *link, DiskLibLayer *chain, VMIOVec *iov,
                          DiskLibIOCompletion *completion, SparseSpanHandler *spanHandler,
                          uint32 flags);
DiskLibError SparseRWv(DiskLibExtent *e, DiskLibLayer *chain, VMIOVec *iov,
                       DiskLibIOCompletion *completion, uint32 flags);
void SparsePendingFreeAll(SparseExtent *s);

// Creation and rewriting.
DiskLibError SparseCheckCreateParam(const DiskLibExtentCreateParam *param);
DiskLibError SparseSpaceNeeded(const DiskLibExtentCreateParam *param,
                               DiskLibSpaceNeeded **spaceList, Bool *fits);
DiskLibError SparseCreate(const DiskLibExtentCreateParam *param, SectorCipher *dataKey,
                          uint64 start, DiskLibProgress *progress);
DiskLibError SparseMakeExtentLine(const DiskLibExtentCreateParam *param, const char *descDir,
                                  char **line);
uint64 SparseDescriptorOffset(const DiskLibExtentCreateParam *param);
DiskLibError SparseDefragment(DiskLibExtent *e, DiskLibIOCompletion *completion,
                              DiskLibProgress *progress);
DiskLibError SparseShrink(DiskLibExtent *e, DiskLibIOCompletion *completion,
                          DiskLibProgress *progress, Bool isChild, int32 mode);
DiskLibError SparseInvalidateGrains(DiskLibExtent *e, uint64 sectorsPerBit,
                                    DiskLibProgress *progress, const BitVector *bitVector);
DiskLibError ToggleRedundant(SparseExtent *s, Bool on);

// Queries and checks.
char *SparseGetFileName(DiskLibExtent *e);
DiskLibError SparseGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info);
DiskLibError SparseSetFileName(DiskLibExtent *e, const DiskLibExtentInfo *info);
DiskLibError SparseFragmentation(DiskLibExtent *e, int32 *fragmented, int32 *allocated);
Bool SparseGetDataSize(void *unused, DiskLibExtent *e, uint64 *sectors);
DiskLibError SparseCheck(DiskLibExtent *e, int32 options, void **result);
DiskLibError SparseRepair(DiskLibExtent *e, void *result);
void SparseFreeCheckResult(void *result);
DiskLibError SparseMarkAllocated(DiskLibExtent *e, uint64 sectorsPerBit, BitVector *bitVector,
                                 uint64 *overhead);
DiskLibError SparseExtentGetLegacyInfo(DiskLibExtent *e, LegacyDiskInfo *info);
DiskLibError SparseExtentSetLegacyInfo(DiskLibExtent *e, const LegacyDiskInfo *info);

// Statistics counters: globals named by the module's name table, and per-instance sets.
struct DiskLibStatsInstance {
    const char *name;
    int32 count;
    const int32 *values;
};
struct DiskLibStats {
    int32 count;
    const char *const *names;
    const int32 *globals;  // NULL: no counters
    int32 numInstances;
    const DiskLibStatsInstance *instances;
};
typedef void (*DiskLibStatsPrinter)(const char *format, ...);
// Prints every non-zero counter of stats as a "STAT" or "STATINST" line tagged with number.
void DiskLibStatsDumpRecord(const DiskLibStats *stats, const char *module, uint32 number,
                            DiskLibStatsPrinter printer);
// The sparse module's statistics (its counter table is empty).
void SparseStatsDump(uint32 number, DiskLibStatsPrinter printer);

// What a check found; the report fields are read by the disk library.
struct DiskLibCheckReport {
    Bool errorsFound;
    Bool unrepairable;
    Bool corruption;
    Bool headerUnusable;
    uint64 sectorsAffected;
};

struct SparseCheckPlan;
struct LegacyCheckPlan;

struct DiskLibExtentCheckResult {
    Bool isLegacy;
    void *plan;
    DiskLibCheckReport report;
};

// Runs the matching checker; *plan is NULL when it found nothing to repair.
DiskLibError SparseChecker_Check(SparseExtent *s, DiskLibCheckReport *report,
                                 SparseCheckPlan **plan);
DiskLibError SparseChecker_Repair(SparseExtent *s, SparseCheckPlan *plan);
// True when all the check found is what a process stopped between a grain's data write and
// its grain-table writes leaves on an extent marked unclean: grains no entry points at, and
// entries that reached one copy of the tables only. The plan's report must still be alive.
Bool SparseChecker_OnlyInterruptedWrites(const SparseCheckPlan *plan);
void SparseChecker_Free(SparseCheckPlan *plan);
DiskLibError LegacyChecker_Check(SparseExtent *s, DiskLibCheckReport *report,
                                 LegacyCheckPlan **plan);
DiskLibError LegacyChecker_Repair(SparseExtent *s, LegacyCheckPlan *plan);
void LegacyChecker_Free(LegacyCheckPlan *plan);
// Runs the check and reports its findings (result NULL when nothing was found).
DiskLibError SparseCheckExtent(SparseExtent *s, DiskLibCheckReport *report,
                               DiskLibExtentCheckResult **result);

// What copy-on-write asks of the chain that issued a write: the capacity of its first link
// and reads of its data at disk sectors. The chain layer installs its routines.
struct SparseChainAccess {
    DiskLibError (*capacity)(DiskLibLayer *chain, uint64 *sectors);
    DiskLibError (*read)(DiskLibLayer *chain, VMIOVec *iov, DiskLibIOCompletion *completion,
                         uint32 flags);
};
// The table is kept by pointer: it must outlive its use (a static).
void SparseSetChainAccess(const SparseChainAccess *access);

// Maps a request inside the back-end: every span goes to fn instead of the link.
typedef void (*SparseSpanFn)(void *data, SparseExtent *s, VMIOVec *span,
                             DiskLibIOCompletion *completion, int32 state);
void SparseMapRequest(SparseExtent *s, VMIOVec *iov, DiskLibIOCompletion *completion,
                      uint32 maxGrains, SparseSpanFn fn, void *data);
