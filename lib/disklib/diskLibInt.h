// Module-internal records and routines of the disk library.
#pragma once

#include "utilMem.h"

#include <sys/uio.h>

#include "diskLib.h"
#include "syncMutex.h"

#define DISKLIB_SECTOR_SIZE 512
// The largest capacity a link may have, in sectors: chunk, page and byte counts derived from
// a capacity stay far from wrapping 64 bits.
#define DISKLIB_MAX_CAPACITY (1ull << 48)

// An open disk as the library-wide list sees it; the open code fills in how its chain
// closes.
struct DiskLibHandleInt {
    DiskLibHandleInt *next;
    DiskLibError (*closeChain)(DiskLibHandleInt *handle);
    void *chain;
    uint32 openFlags;
    int32 numIOs;
    int32 numSplitIOs;
    int32 numMergedIOs;
    struct ChangeTracker *changeTracker;  // NULL: no tracking
    struct DataCache *dataCache;          // NULL: requests go to the chain
    PoolCtx requestPool;                  // the records of its requests
};

// True when the handle is on the list of open disks.
Bool DiskLibHandleIsValid(const DiskLibHandleInt *handle);

// The open handles at this moment (caller frees the array); the count is returned.
int DiskLibHandleListCopy(DiskLibHandleInt ***out);
void DiskLibHandleListAdd(DiskLibHandleInt *handle);
Bool DiskLibHandleListRemove(DiskLibHandleInt *handle);

// The library lock around sparse shrinking and the copy override of grain coalescing.
SyncMutex *DiskLibLibraryLock(void);

// The library's 4096 zero bytes, page aligned; never freed by the extents that use it.
const uint8 *DiskLibZeroPage(void);

// Fails with NOINIT unless the library is initialised.
DiskLibError DiskLibCheckInit(void);

// Flags of the create-type table.
Bool DiskLibCreateTypeIsLegacy(int type);
Bool DiskLibCreateTypeIsChildCapable(int type);
Bool DiskLibCreateTypeIsSparse(int type);
Bool DiskLibCreateTypeIsGrowable(int type);
Bool DiskLibCreateTypeOwnsExtentFiles(int type);
Bool DiskLibCreateTypeIsMonolithic(int type);
Bool DiskLibCreateTypeIsFlat(int type);
Bool DiskLibCreateTypeIsZeldra(int type);
Bool DiskLibCreateTypeHasNoContentId(int type);
Bool DiskLibCreateTypeIsParentCapable(int type);
Bool DiskLibCreateTypeSupportsChangeTracking(int type);

// Extent file names; all newly allocated.
char *DiskLibExtentFileName(const char *path, int index, const char *infix);
char *DiskLibSparseExtentFileName(const char *path, int index);
char *DiskLibFlatExtentFileName(const char *path, int index);
char *DiskLibMonolithicFlatFileName(const char *path);
char *DiskLibZeldraExtentFileName(int createType, const char *path);
char *DiskLibLegacyExtentFileName(const char *path, int index);

// The form of a path that log lines show: tickets and options of remote paths cut off.
char *DiskLibPathForLog(const char *path);

DiskLibError DiskLibCreateFile(const char *path, const char *hintPath, Bool overwrite);

void DiskLibSetFailedFileName(const char *path);

struct DiskLibSpaceNeeded {
    char *fsId;
    char *path;
    uint64 sectors;
    DiskLibSpaceNeeded *next;
};
void DiskLibSpaceNeededAdd(DiskLibSpaceNeeded **list, const char *path, uint64 sectors);
void DiskLibSpaceNeededFree(DiskLibSpaceNeeded *list);

char *DiskLibNewUUID(void);

typedef Bool (*DiskLibProgressFunc)(void *data, uint64 done, uint64 total);

struct DiskLibProgress {
    uint64 total;
    uint64 done;
    uint64 interval;
    DiskLibProgressFunc callback;
    void *data;
    Bool cancelled;
};
void DiskLibProgressAdd(DiskLibProgress *progress, uint64 bytes);
// NULL without a callback; total and the reporting interval (total / 1000) are at least 1.
DiskLibProgress *DiskLibProgressCreate(DiskLibProgressFunc callback, void *data, uint64 total);

struct DiskLibProgressPhases {
    Bool firstPass;
    Bool twoPhase;
    uint64 firstTotal;
    DiskLibProgressFunc callback;
    void *data;
};
Bool DiskLibProgressPhasesReport(DiskLibProgressPhases *phases, uint64 done, uint64 total);

void DiskLibSplitPath(const char *path, char **directory, char **fileName);

// Requests and completions.
typedef void (*DiskLibCompletionFn)(void *data, DiskLibError result);

struct DiskLibIOCompletion {
    uint64 bytesOutstanding;
    DiskLibError result;
    DiskLibCompletionFn routine;
    void *data;
    Bool freeWhenDone;
    Bool split;
    Bool merged;
};

// Counts finished bytes; a failing status replaces the stored one; the routine runs when
// nothing is outstanding.
void DiskLibIOCompletionReport(DiskLibIOCompletion *completion, uint64 bytes, DiskLibError status);

struct DiskLibAioCompletion {
    uint64 bytes;
    DiskLibIOCompletion *completion;
};
DiskLibAioCompletion *DiskLibAioCompletionNew(DiskLibIOCompletion *completion, uint64 bytes);
void DiskLibAioCompletionDone(void *data, void *cookie, uint64 bytes, int unused,
                              AIOMgrResult result);

int DiskLibOpenFlagsToFileAccess(uint32 openFlags);

// Plug-in registry.
Bool PluginInt_Init(void);
void PluginInt_UnloadAll(void);

// Sector I/O through the handle's cache or chain: synchronous without a callback, else ASYNC
// and the callback reports. The caller keeps the vector's buffers until the end; the vector
// itself is copied.
struct VMIOVec;
DiskLibError DiskLibIOV(DiskHandle handle, VMIOVec *iov, DiskLibCompletionCB cb, void *cbData);
// Requests that reached the cache or chain and ended, in every handle since the process began.
int32 DiskLibNumFinishedRequests(void);

// Whole-disk operations: waiting for a chain, and the change tracker of a handle.
// Drives the chain until it is idle, then gives the tracker its periodic flush.
void DiskLibWaitForIO(DiskHandle handle);
// A diagnostic: whether a vector's entries agree with its byte and sector counts (a vector
// still waiting for its buffer passes); an invalid one is logged.
Bool DiskLibIOVIsValid(const VMIOVec *iov);
// Resumes the tracking the top link names; flags 0: the handle's own; path NULL: the top
// link's descriptor.
DiskLibError DiskLibOpenChangeTracker(DiskHandle handle, const char *path, uint32 flags);
// Mode 1 suspends (the state is written back), 2 stops (the file is deleted and the
// descriptor names none); the handle has no tracker afterwards.
enum { DISKLIB_CTK_KEEP = 0, DISKLIB_CTK_SUSPEND = 1, DISKLIB_CTK_STOP = 2 };
DiskLibError DiskLibCloseChangeTracker(DiskHandle handle, int mode);
DiskLibError DiskLibSuspendChangeTracker(DiskHandle handle);
DiskLibError DiskLibGetChain(DiskHandle handle, struct DiskChain **chain);
// Disk information and creation.
struct DiskGeometry;
DiskLibError DiskLibGetAdapterType(DiskLibHandleInt *handle, int32 *adapterType);
int32 DiskLibAllocTypeFromInfo(int32 extentAux2);
int64 DiskLibDBGetInt(DiskLibHandleInt *handle, const char *key, int64 defaultValue);
Bool DiskLibIsThinProvisioned(DiskLibHandleInt *handle);
DiskLibError DiskLibDBSetGeometry(DiskLibHandleInt *handle, const DiskGeometry *geometry,
                                  Bool bios);
DiskLibError DiskLibGetEncoding(DiskLibHandleInt *handle, Bool *encodingInHeader,
                                int32 *encoding);
// The create worker; noTailWrite keeps flat extents from writing their last sector.
DiskLibError DiskLibCreateInt(DiskLibCreateParam *param, Bool noTailWrite,
                              Bool encodingInHeader, int32 encoding,
                              DiskLibProgressFunc progressFn, void *progressData);
DiskLibError DiskLibCheckFreeSpace(const DiskLibCreateParam *customParam);
// The parent's path as a child's hint names it: its file name alone when both lie in one
// folder, else its full path. NULL when a path cannot be made full (failed: 1 the child's,
// 2 the parent's).
char *DiskLibRelativeParentHint(const char *childPath, const char *parentPath, int *failed);
