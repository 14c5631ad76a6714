// The library's process-wide state: start-up and shut-down, tunables, create types and the
// list of open disks.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "diskLibInt.h"
#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

static const DiskLibTunables defaultTunables = {
    .flatAllocWriteSize = 128,
    .createSpaceSafetyMargin = 8192,
    .defaultEmbeddedDescSize = 20,
    .twoGBSparseExtentSize = 0x3ff800,
    .twoGBFlatExtentSize = 0x3ffe00,
    .defaultGTEsPerGT = 512,
    .gtCacheMode = 0,
    .gtCacheSize = 0,
    .simpleAioMgr = "Simple",
    .unbufAioMgr = "Unbuf",
    .httpAioMgr = "Http",
    .tmpShrinkDefragExtension = ".dfgshkgrw-tmp",
    .tmpDirectory = ".",
    .diskLocking = TRUE,
    .redundantGrainMetadata = TRUE,
    .disableSparseChecker = FALSE,
    .ignorePermissions = FALSE,
    .traceLevel = 0,
    .dataCachePageSize = 8,
    .dataCacheMinReadAheadSize = 0,
    .dataCacheMaxReadAheadSize = 512,
    .dataCacheMaxSeqRA = 0,
    .dataCacheMaxRABusyCnt = 1,
    .dataCacheUseExtraRA = 1,
    .dataCacheSeqThreshold = 8,
    .dataCacheMaxSize = 2048,
    .dataCacheUpdateFrequency = 10000,
    .bufferedMigrate = 3,
    .gtWritePolicy = 0,
    .rgtWritePolicy = 0,
    .maxChangesBeforeFlush = 5,
    .bigJobGTWritePolicy = 1,
    .bigJobRGTWritePolicy = 1,
    .bigJobMaxChangesBeforeFlush = 1000,
    .bigJobMaxDirtyGTEs = 1000,
    .grainCoalescing = TRUE,
    .maxNumGrainsCoalesced = 10,
    .sparseRFPWriteSizeThreshold = 32,
    .copyBufferSectors = 128,
    .defaultCipher = "AES-128",
    .sparseSplitStress = 0,
    .legacyCheckerTolerateHoles = TRUE,
    .redoGrainSize = 128,
    .sparseOpenForceCheck = FALSE,
    .sparseMaxFileSizeCheck = TRUE,
    .combineSize = 1280,
    .sparsePreallocSectors = 102400,
    .createFileMode = DISKLIB_CREATEFILE_LEGACY,
    .createFileFn = NULL,
};

enum {
    CT_LEGACY = 1 << 0,
    CT_CHILD = 1 << 1,
    CT_SPARSE = 1 << 2,
    CT_GROWABLE = 1 << 3,
    CT_OWNS_FILES = 1 << 4,
    CT_MONOLITHIC = 1 << 5,
    CT_FLAT = 1 << 6,
    CT_ZELDRA = 1 << 7,
    CT_NO_CID = 1 << 8,
    CT_PARENT = 1 << 9,
    CT_TRACKING = 1 << 10,
};

struct DiskLibCreateTypeInfo {
    const char *name;
    uint32 flags;
};

static const DiskLibCreateTypeInfo createTypeRows[DISKLIB_CREATETYPE_UNKNOWN] = {
    {NULL, 0},
    {"custom", CT_PARENT},
    {"monolithicSparse",
     CT_CHILD | CT_SPARSE | CT_GROWABLE | CT_OWNS_FILES | CT_MONOLITHIC | CT_PARENT | CT_TRACKING},
    {"monolithicFlat",
     CT_GROWABLE | CT_OWNS_FILES | CT_MONOLITHIC | CT_FLAT | CT_PARENT | CT_TRACKING},
    {"legacySparse", CT_LEGACY | CT_CHILD | CT_SPARSE | CT_OWNS_FILES | CT_PARENT},
    {"legacyPlain", CT_LEGACY | CT_OWNS_FILES | CT_FLAT | CT_NO_CID | CT_PARENT},
    {"legacySafeRaw", CT_LEGACY | CT_NO_CID | CT_PARENT},
    {"twoGbMaxExtentSparse",
     CT_CHILD | CT_SPARSE | CT_GROWABLE | CT_OWNS_FILES | CT_PARENT | CT_TRACKING},
    {"twoGbMaxExtentFlat", CT_GROWABLE | CT_OWNS_FILES | CT_FLAT | CT_PARENT | CT_TRACKING},
    {"fullDevice", CT_PARENT | CT_TRACKING},
    {"partitionedDevice", CT_PARENT | CT_TRACKING},
    {"zeldra", CT_GROWABLE | CT_OWNS_FILES | CT_MONOLITHIC | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {"zeldraSparse",
     CT_CHILD | CT_SPARSE | CT_OWNS_FILES | CT_MONOLITHIC | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {"zeldraLegacy", CT_LEGACY | CT_OWNS_FILES | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {"zeldraLegacySparse",
     CT_LEGACY | CT_CHILD | CT_SPARSE | CT_OWNS_FILES | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {NULL, CT_LEGACY | CT_OWNS_FILES | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {"zeldraRawDeviceMap", CT_OWNS_FILES | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {"zeldraPassthroughRawDeviceMap", CT_OWNS_FILES | CT_ZELDRA},
    {"zeldraFlatDelta", CT_CHILD | CT_OWNS_FILES | CT_ZELDRA | CT_PARENT | CT_TRACKING},
    {"zeldraRaw", CT_ZELDRA},
    {"vpcFlat", CT_OWNS_FILES | CT_MONOLITHIC | CT_FLAT | CT_PARENT},
    {"vpcSparse", CT_CHILD | CT_SPARSE | CT_OWNS_FILES | CT_MONOLITHIC | CT_PARENT},
    {"streamOptimized",
     CT_CHILD | CT_SPARSE | CT_OWNS_FILES | CT_MONOLITHIC | CT_PARENT | CT_TRACKING},
    {"parallels", CT_CHILD | CT_OWNS_FILES | CT_FLAT | CT_PARENT},
    {"plugin", CT_PARENT},
};

// The count is read by any thread that calls into the library while another client of the
// process initialises or exits it.
static struct {
    std::atomic<int32> initCount;
    DiskLibHandleInt *handles;
    SyncMutex handleLock;
    SyncMutex libraryLock;
    DiskLibTunables tunables;
    DiskLibCreateTypeInfo createTypes[DISKLIB_CREATETYPE_UNKNOWN];
    const uint8 *zeroPage;
} diskLib;

void DiskLibClearFailedFileName(void);

Bool DiskLib_Init(void)
{
    if (diskLib.initCount.fetch_add(1) > 0) {
        return TRUE;
    }
    diskLib.tunables = defaultTunables;
    if (!SyncMutex_Init(&diskLib.handleLock, NULL)) {
        diskLib.initCount = 0;
        return FALSE;
    }
    if (!SyncMutex_Init(&diskLib.libraryLock, NULL)) {
        SyncMutex_Destroy(&diskLib.handleLock);
        diskLib.initCount = 0;
        return FALSE;
    }
    if (!PluginInt_Init()) {
        SyncMutex_Destroy(&diskLib.libraryLock);
        SyncMutex_Destroy(&diskLib.handleLock);
        diskLib.initCount = 0;
        return FALSE;
    }
    AIOMgr_Init();
    if (diskLib.zeroPage == NULL) {
        void *page = NULL;
        if (posix_memalign(&page, 4096, 4096) != 0) {
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
        }
        memset(page, 0, 4096);
        diskLib.zeroPage = (const uint8 *)page;
    }
    memset(diskLib.createTypes, 0, sizeof diskLib.createTypes);
    memcpy(diskLib.createTypes, createTypeRows, sizeof createTypeRows);
    return TRUE;
}

void DiskLib_Exit(void)
{
    if (diskLib.initCount == 0) {
        Warning("DiskLib_Exit called on uninitialized DiskLib\n");
        return;
    }
    if (diskLib.initCount.fetch_sub(1) > 1) {
        return;
    }
    for (;;) {
        SyncMutex_Lock(&diskLib.handleLock);
        DiskLibHandleInt *handle = diskLib.handles;
        if (handle != NULL) {
            diskLib.handles = handle->next;
        }
        SyncMutex_Unlock(&diskLib.handleLock);
        if (handle == NULL) {
            break;
        }
        DiskLibError err = handle->closeChain(handle);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("DISKLIB-LIB   : Failed to close a disk: %s (%d).\n", DiskLib_Err2String(err), err);
        }
    }
    // Every request has ended by now (DiskLib_Close does not wait for them, so the handles'
    // owners did); the count tells a reader of the log how much I/O this process did.
    const int32 finished = DiskLibNumFinishedRequests();
    if (finished > 0) {
        Log("DISKLIB-LIB   : %d requests finished.\n", (int)finished);
    }
    PluginInt_UnloadAll();
    AIOMgr_Exit();
    DiskLibClearFailedFileName();
    SyncMutex_Destroy(&diskLib.libraryLock);
    SyncMutex_Destroy(&diskLib.handleLock);
}

Bool DiskLib_IsInitialized(void)
{
    return diskLib.initCount > 0;
}

DiskLibError DiskLibCheckInit(void)
{
    return diskLib.initCount > 0 ? 0u : DiskLib_MakeError(DISKLIB_NOINIT, 0);
}

DiskLibTunables *DiskLib_Tunables(void)
{
    return &diskLib.tunables;
}

Bool DiskLib_SetCreateFileFunc(const char *text)
{
    static const char *const modes[] = {"legacy", "posix-umask", "posix-clone"};
    for (int i = 0; i < (int)ARRAYSIZE(modes); i++) {
        if (text != NULL && strcmp(text, modes[i]) == 0) {
            diskLib.tunables.createFileMode = i;
            return TRUE;
        }
    }
    return FALSE;
}

SyncMutex *DiskLibLibraryLock(void)
{
    return &diskLib.libraryLock;
}

const uint8 *DiskLibZeroPage(void)
{
    return diskLib.zeroPage;
}

void DiskLibHandleListAdd(DiskLibHandleInt *handle)
{
    SyncMutex_Lock(&diskLib.handleLock);
    handle->next = diskLib.handles;
    diskLib.handles = handle;
    SyncMutex_Unlock(&diskLib.handleLock);
}

Bool DiskLibHandleIsValid(const DiskLibHandleInt *handle)
{
    Bool found = FALSE;
    SyncMutex_Lock(&diskLib.handleLock);
    for (DiskLibHandleInt *h = diskLib.handles; h != NULL && !found; h = h->next) {
        found = h == handle;
    }
    SyncMutex_Unlock(&diskLib.handleLock);
    return found;
}

int DiskLibHandleListCopy(DiskLibHandleInt ***out)
{
    SyncMutex_Lock(&diskLib.handleLock);
    int count = 0;
    for (DiskLibHandleInt *h = diskLib.handles; h != NULL; h = h->next) {
        count++;
    }
    *out = (DiskLibHandleInt **)Util_SafeCalloc((size_t)count + 1, sizeof **out);
    int i = 0;
    for (DiskLibHandleInt *h = diskLib.handles; h != NULL; h = h->next) {
        (*out)[i++] = h;
    }
    SyncMutex_Unlock(&diskLib.handleLock);
    return count;
}

Bool DiskLibHandleListRemove(DiskLibHandleInt *handle)
{
    Bool found = FALSE;
    SyncMutex_Lock(&diskLib.handleLock);
    for (DiskLibHandleInt **link = &diskLib.handles; *link != NULL; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            found = TRUE;
            break;
        }
    }
    SyncMutex_Unlock(&diskLib.handleLock);
    return found;
}

static Bool DiskLibCreateTypeHas(int type, uint32 flag)
{
    return type > 0 && type < DISKLIB_CREATETYPE_UNKNOWN &&
           (diskLib.createTypes[type].flags & flag) != 0;
}

Bool DiskLibCreateTypeIsLegacy(int type)
{
    return DiskLibCreateTypeHas(type, CT_LEGACY);
}
Bool DiskLibCreateTypeIsChildCapable(int type)
{
    return DiskLibCreateTypeHas(type, CT_CHILD);
}
Bool DiskLibCreateTypeIsSparse(int type)
{
    return DiskLibCreateTypeHas(type, CT_SPARSE);
}
Bool DiskLibCreateTypeIsGrowable(int type)
{
    return DiskLibCreateTypeHas(type, CT_GROWABLE);
}
Bool DiskLibCreateTypeOwnsExtentFiles(int type)
{
    return DiskLibCreateTypeHas(type, CT_OWNS_FILES);
}
Bool DiskLibCreateTypeIsMonolithic(int type)
{
    return DiskLibCreateTypeHas(type, CT_MONOLITHIC);
}
Bool DiskLibCreateTypeIsFlat(int type)
{
    return DiskLibCreateTypeHas(type, CT_FLAT);
}
Bool DiskLibCreateTypeIsZeldra(int type)
{
    return DiskLibCreateTypeHas(type, CT_ZELDRA);
}
Bool DiskLibCreateTypeHasNoContentId(int type)
{
    return DiskLibCreateTypeHas(type, CT_NO_CID);
}
Bool DiskLibCreateTypeIsParentCapable(int type)
{
    return DiskLibCreateTypeHas(type, CT_PARENT);
}
Bool DiskLibCreateTypeSupportsChangeTracking(int type)
{
    return DiskLibCreateTypeHas(type, CT_TRACKING);
}

int DiskLib_CreateTypeFromName(const char *name)
{
    for (int type = 1; type < DISKLIB_CREATETYPE_UNKNOWN; type++) {
        const char *rowName = diskLib.createTypes[type].name;
        if (rowName != NULL && name != NULL && strcasecmp(rowName, name) == 0) {
            return type;
        }
    }
    Log("DISKLIB-LIB   : Unknown type of disk '%s'\n", name != NULL ? name : "");
    return DISKLIB_CREATETYPE_UNKNOWN;
}

char *DiskLib_CreateTypeName(int createType)
{
    if (createType <= 0 || createType >= DISKLIB_CREATETYPE_UNKNOWN ||
        diskLib.createTypes[createType].name == NULL) {
        return NULL;
    }
    return Util_SafeStrdup(diskLib.createTypes[createType].name);
}
