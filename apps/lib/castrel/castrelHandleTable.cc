// The table itself: growth, allocation, lookup, scheduling and reaping of records.
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "castrelAsyncOps.h"
#include "castrelBacking.h"
#include "castrelCallback.h"
#include "castrelClientMetaData.h"
#include "castrelDevice.h"
#include "castrelEvents.h"
#include "castrelFile.h"
#include "castrelHandlesInt.h"
#include "castrelHost.h"
#include "castrelHostDisk.h"
#include "castrelLanSegment.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"
#include "castrelPropDefs.h"
#include "castrelSnapshot.h"
#include "castrelTeam.h"
#include "castrelVM.h"
#include "dictionary.h"

namespace {

struct HandleTable {
    SyncRecMutex lock;
    bool initialised = false;
    CastrelHandleState **blocks = nullptr;
    uint32 blockCount = 0;
    uint32 slotCount = 0;
    uint32 slotLimit = CASTREL_HANDLE_MAX_SLOTS;
    uint32 liveCount = 0;
    uint32 idMask = 0;
    CastrelHandleState *freeList = nullptr;
    CastrelHandleState *destroyList = nullptr;
};

HandleTable table;
CastrelHandleTypeInfo handleTypes[CASTREL_HANDLE_TYPE_COUNT];

struct TableLock {
    TableLock() { SyncRecMutex_Lock(&table.lock); }
    ~TableLock() { SyncRecMutex_Unlock(&table.lock); }
};

int32 AtomicAdd(int32 &value, int32 delta)
{
    return std::atomic_ref<int32>(value).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

int32 AtomicLoad(int32 &value)
{
    return std::atomic_ref<int32>(value).load(std::memory_order_acquire);
}

uint32 IndexOf(QuibHandle id)
{
    return id & CASTREL_HANDLE_INDEX_MASK;
}

uint32 GenerationOf(QuibHandle id)
{
    return (id & CASTREL_HANDLE_GENERATION_MASK) >> CASTREL_HANDLE_GENERATION_SHIFT;
}

// Adds one block of records; FALSE at the slot limit or when memory is short.
bool GrowTable()
{
    if (table.slotCount + CASTREL_HANDLE_BLOCK_SIZE > table.slotLimit) {
        Log("%s: Exceeding the handle limit in the system\n", "CastrelGrowHandleTable");
        return false;
    }
    CastrelHandleState **blocks =
        (CastrelHandleState **)realloc(table.blocks, (table.blockCount + 1) * sizeof *blocks);
    if (blocks == NULL) {
        return false;
    }
    table.blocks = blocks;
    CastrelHandleState *block =
        (CastrelHandleState *)calloc(CASTREL_HANDLE_BLOCK_SIZE, sizeof *block);
    if (block == NULL) {
        return false;
    }
    uint32 first = table.blockCount * CASTREL_HANDLE_BLOCK_SIZE;
    for (uint32 slot = 0; slot < CASTREL_HANDLE_BLOCK_SIZE; slot++) {
        CastrelHandleState *record = &block[slot];
        record->handleId = first + slot;
        if (record->handleId != 0) {
            record->nextLink = table.freeList;
            table.freeList = record;
        }
    }
    table.blocks[table.blockCount++] = block;
    table.slotCount += CASTREL_HANDLE_BLOCK_SIZE;
    return true;
}

// Everything but the index, the generation and the free-list link back to its empty state.
void PrepareRecord(CastrelHandleState *record, int32 type, CastrelFile *xmlFile)
{
    uint32 index = IndexOf(record->handleId);
    int32 generation = record->generation + 1;
    CastrelHandleState *next = record->nextLink;
    memset(record, 0, sizeof *record);
    record->generation = generation;
    record->nextLink = next;
    record->handleType = type;
    record->handleId =
        index | ((uint32)(generation & 0xF) << CASTREL_HANDLE_GENERATION_SHIFT) | table.idMask;
    record->refCount = 1;
    record->xmlFile = xmlFile;
    if (xmlFile != NULL) {
        CastrelFile_AddRef(xmlFile);
    }
    DynBufArray_Init(&record->cachedIntIds, 0, 4);
    DynBufArray_Init(&record->cachedIntValues, 0, 4);
    record->ops = &handleTypes[type].ops;
    record->propertyDefs = handleTypes[type].propertyDefs;
    record->propertyCacheMask = 0x30;
}

CastrelHandleLock *NewLock()
{
    CastrelHandleLock *lock = (CastrelHandleLock *)calloc(1, sizeof *lock);
    if (lock == NULL || !SyncRecMutex_Init(&lock->mutex, NULL)) {
        free(lock);
        return NULL;
    }
    lock->shareCount = 1;
    return lock;
}

void DropLock(CastrelHandleLock *lock)
{
    if (lock != NULL && AtomicAdd(lock->shareCount, -1) == 0) {
        SyncRecMutex_Destroy(&lock->mutex);
        free(lock);
    }
}

void SetTypeEntry(int32 type, const char *name, uint32 flags)
{
    handleTypes[type].name = name;
    handleTypes[type].typeFlags = flags;
}

CastrelHandleState *PopDestroyList()
{
    TableLock guard;
    CastrelHandleState *record = table.destroyList;
    if (record != NULL) {
        table.destroyList = record->nextLink;
        record->nextLink = NULL;
    }
    return record;
}

void ReleaseHandleField(QuibHandle &handle)
{
    QuibHandle old = handle;
    handle = 0;
    Quib_ReleaseHandle(old);
}

// Frees what the record owns and puts it back on the free list.
void DestroyRecord(CastrelHandleState *record)
{
    const CastrelHandleOps *ops = &handleTypes[record->handleType].ops;
    QuibHandle pendingJob = record->handleType == CASTREL_HANDLE_TYPE_HOST && record->typeState
                                ? CastrelHost_GetPendingJob(record)
                                : 0;
    // Operations waiting for this handle to go run once its slot is free. The list and the
    // path leave the record together under the table lock: a search by path either finds the
    // record and joins the list taken here, or finds nothing and opens afresh.
    CastrelAsyncOp *waiting[2];
    char *configPath;
    {
        TableLock guard;
        waiting[0] = (CastrelAsyncOp *)record->delayedOps[0];
        waiting[1] = (CastrelAsyncOp *)record->delayedOps[1];
        record->delayedOps[0] = record->delayedOps[1] = NULL;
        configPath = record->configPath;
        record->configPath = NULL;
    }
    free(configPath);
    if (record->propertyCache != NULL) {
        CastrelPropertyList_FreeNodes(record->propertyCache);
        free(record->propertyCache);
        record->propertyCache = NULL;
    }
    CastrelReleaseBackEndData(record);
    // The dictionary is the record's even when its load failed (flag 0x100 clear).
    if (record->configDict != NULL) {
        Dictionary_Free(record->configDict);
    }
    record->configDict = NULL;
    if (record->metadataHandle != 0) {
        CastrelDeleteHandle(record->metadataHandle);
        ReleaseHandleField(record->metadataHandle);
    }
    CastrelEvents_FreeQueuedEvents(record);
    ReleaseHandleField(record->repairJob);
    if (record->typeState != NULL && ops->freeTypeState != NULL) {
        ops->freeTypeState(record->typeState);
    }
    record->typeState = NULL;
    if (record->xmlFile != NULL) {
        CastrelFile_Release(record->xmlFile);
        record->xmlFile = NULL;
    }
    ReleaseHandleField(record->continuationJob);
    ReleaseHandleField(record->saveJob);
    DropLock(record->mutex);
    record->mutex = NULL;
    if (record->flags & CASTREL_HANDLE_FLAG_TOP_LEVEL) {
        if (record->dudoContext != NULL) {
            Dudo_FreeCtx(record->dudoContext);
        }
        if (record->writeContext != NULL) {
            Dudo_FreeCtx(record->writeContext);
        }
    }
    record->dudoContext = record->writeContext = NULL;
    free(record->dudoPath);
    free(record->writePath);
    record->dudoPath = record->writePath = NULL;
    DynBufArray_Destroy(&record->cachedIntIds);
    DynBufArray_Destroy(&record->cachedIntValues);
    CastrelEvents_FreeSubscribers(record);
    if (record->original != NULL) {
        CastrelHandleState *original = record->original;
        CastrelLockHandleState(original);
        original->workingCopy = NULL;
        CastrelUnlockHandleState(original);
        record->original = NULL;
    }
    if (record->workingCopy != NULL) {
        CastrelDeleteHandle(record->workingCopy->handleId);
    }
    ReleaseHandleField(record->hostHandle);
    if (pendingJob != 0) {
        QuibJob_FinishAsynchOpResultsFromOneVM(pendingJob);
        Quib_ReleaseHandle(pendingJob);
    }

    {
        TableLock guard;
        record->handleType = CASTREL_HANDLE_TYPE_NONE;
        record->nextLink = table.freeList;
        table.freeList = record;
        if (table.liveCount > 0) {
            table.liveCount--;
        }
    }
    QuibAsyncOp_RunDelayedOps(waiting, CASTREL_DELAY_OLDER_HANDLE_GOING, TRUE);
}

}  // namespace

QuibError CastrelInitHandleTypes(void)
{
    if (!SyncRecMutex_Init(&table.lock, NULL)) {
        return QUIB_LOG_ERROR(QUIB_E_OUT_OF_MEMORY, NULL);
    }
    for (uint32 b = 0; b < table.blockCount; b++) {
        free(table.blocks[b]);
    }
    free(table.blocks);
    table.blocks = NULL;
    table.blockCount = table.slotCount = table.liveCount = 0;
    table.freeList = table.destroyList = NULL;
    table.idMask = 0;
    for (int32 type = 0; type < CASTREL_HANDLE_TYPE_COUNT; type++) {
        handleTypes[type] = CastrelHandleTypeInfo{"Unnamed", type, 0, {}, NULL};
    }
    SetTypeEntry(0, "Deleted", CASTREL_TYPE_FLAG_USABLE);
    SetTypeEntry(1, "Deleted", CASTREL_TYPE_FLAG_USABLE);
    SetTypeEntry(CASTREL_HANDLE_TYPE_HOST, "Host", 0x1);
    SetTypeEntry(CASTREL_HANDLE_TYPE_VM, "VM", 0x3);
    SetTypeEntry(CASTREL_HANDLE_TYPE_VMTEAM, "VMTeam", 0x3);
    QuibTeam_InitHandleType();
    SetTypeEntry(CASTREL_HANDLE_TYPE_LAN_SEGMENT, "LAN Segment", 0x1);
    CastrelVNet_InitHandleType();
    SetTypeEntry(CASTREL_HANDLE_TYPE_JOB, "Job", 0x1);
    QuibJob_InitHandleType();
    QuibVM_InitHandleType();
    SetTypeEntry(CASTREL_HANDLE_TYPE_SNAPSHOT, "Snapshot", 0x1);
    QuibSnapshot_InitHandleType();
    SetTypeEntry(CASTREL_HANDLE_TYPE_PROPERTY_LIST, "PropertyList", 0x1);
    SetTypeEntry(CASTREL_HANDLE_TYPE_CLIENT_METADATA, "ClientMetadata", 0x1);
    SetTypeEntry(CASTREL_HANDLE_TYPE_VD_BACKING, "VDBacking", 0x7);
    QuibDeviceBacking_InitHandleType();
    SetTypeEntry(CASTREL_HANDLE_TYPE_VM_DEVICE, "VMDevice", 0x7);
    QuibDevice_InitHandleType();
    SetTypeEntry(CASTREL_HANDLE_TYPE_HOST_OBJECT, "HostObject", 0x1);
    CastrelHostObject_InitHandleType();
    CastrelInstallPropertyTables();
    QuibMetaData_InstallTypeOps();
    CastrelPropertyList_InstallTypeOps();
    table.initialised = true;
    return QUIB_OK;
}

const CastrelHandleTypeInfo *CastrelGetHandleTypeInfo(int32 type)
{
    return CastrelGetMutableHandleTypeInfo(type);
}

CastrelHandleTypeInfo *CastrelGetMutableHandleTypeInfo(int32 type)
{
    if (type < 0 || type >= CASTREL_HANDLE_TYPE_COUNT) {
        return NULL;
    }
    return &handleTypes[type];
}

const CastrelHandleOps *CastrelGetVMOps(const CastrelHandleState *record)
{
    return record != NULL && record->handleType == CASTREL_HANDLE_TYPE_VM ? record->ops : NULL;
}

void Quib_SetHandleIdMask(uint32 mask)
{
    TableLock guard;
    table.idMask = mask;
}

void CastrelHandleTable_SetSlotLimit(uint32 limit)
{
    TableLock guard;
    table.slotLimit = limit < CASTREL_HANDLE_MAX_SLOTS ? limit : CASTREL_HANDLE_MAX_SLOTS;
}

uint32 CastrelHandleTable_LiveCount(void)
{
    TableLock guard;
    return table.liveCount;
}

uint32 CastrelHandleTable_SlotCount(void)
{
    TableLock guard;
    return table.slotCount;
}

Bool CastrelHandleTable_IsInitialised(void)
{
    return table.initialised;
}

CastrelHandleState *CastrelAllocateHandle(int32 type, CastrelFile *xmlFile,
                                          CastrelHandleState *parent, QuibHandle *outId)
{
    if (type < 0 || type >= CASTREL_HANDLE_TYPE_COUNT) {
        QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
        return NULL;
    }
    CastrelHandleLock *lock = parent != NULL ? parent->mutex : NewLock();
    if (lock == NULL) {
        return NULL;
    }
    CastrelHandleState *record;
    {
        TableLock guard;
        if (table.freeList == NULL && !GrowTable()) {
            QUIB_LOG_ERROR(QUIB_E_TOO_MANY_HANDLES, NULL);
            if (parent == NULL) {
                DropLock(lock);
            }
            return NULL;
        }
        record = table.freeList;
        table.freeList = record->nextLink;
        PrepareRecord(record, type, xmlFile);
        if (parent != NULL) {
            AtomicAdd(lock->shareCount, 1);
        } else {
            record->flags |= CASTREL_HANDLE_FLAG_TOP_LEVEL;
        }
        record->mutex = lock;
        table.liveCount++;
    }
    if (parent != NULL) {
        CastrelLockHandleState(parent);
        record->parent = parent;
        CastrelUnlockHandleState(parent);
    }
    if (outId != NULL) {
        *outId = record->handleId;
    }
    return record;
}

CastrelHandleState *CastrelSDKGetHandleState(QuibHandle handle, int32 expectedType,
                                             void **outTypeState)
{
    bool acceptDeleted = (expectedType & CASTREL_LOOKUP_ACCEPT_DELETED) != 0;
    expectedType &= ~CASTREL_LOOKUP_ACCEPT_DELETED;
    if (!table.initialised) {
        return NULL;
    }
    TableLock guard;
    uint32 index = handle & ~table.idMask & ~CASTREL_HANDLE_GENERATION_MASK;
    if (index == 0 || index >= table.slotCount ||
        index / CASTREL_HANDLE_BLOCK_SIZE >= table.blockCount) {
        QUIB_LOG("CastrelSDKGetHandleState. Invalid handle id. handleId = %d\n", handle);
        return NULL;
    }
    CastrelHandleState *record =
        &table.blocks[index / CASTREL_HANDLE_BLOCK_SIZE][index % CASTREL_HANDLE_BLOCK_SIZE];
    if (record->handleId != handle) {
        const char *format = AtomicLoad(record->refCount) != 0
                                 ? "%s: handle mismatch in use, paramId=%d, objectId=%d\n"
                                 : "%s: handle mismatch destroyed, paramId=%d, objectId=%d\n";
        Log(format, "CastrelSDKGetHandleState", handle, record->handleId);
        Log("%s: paramGenNo=%d, objectGenNo=%d, index=%d\n", "CastrelSDKGetHandleState",
            GenerationOf(handle), GenerationOf(record->handleId), IndexOf(handle));
        return NULL;
    }
    if (CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DELETED) && !acceptDeleted &&
        expectedType != CASTREL_HANDLE_TYPE_ANY) {
        QUIB_LOG("CastrelSDKGetHandleState. Tried to open a zombie handle. handleId = %d\n",
                 handle);
        return NULL;
    }
    if (record->handleType == CASTREL_HANDLE_TYPE_NONE) {
        QUIB_LOG("CastrelSDKGetHandleState. Tried to open a deleted handle. handleId = %d\n",
                 handle);
        return NULL;
    }
    if (expectedType > CASTREL_HANDLE_TYPE_ANY && expectedType != record->handleType) {
        QUIB_LOG(
            "CastrelSDKGetHandleState. Tried to open a handle with the wrong type. "
            "Expected %d, actual = %d\n",
            expectedType, record->handleType);
        return NULL;
    }
    if (outTypeState != NULL) {
        if (record->typeState == NULL) {
            return NULL;
        }
        *outTypeState = record->typeState;
    }
    return record;
}

void CastrelScheduleHandleDestroy(CastrelHandleState *record)
{
    {
        TableLock guard;
        CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DELETED);
        record->nextLink = table.destroyList;
        table.destroyList = record;
    }
    CastrelAsyncOp_WakeWorker();
}

void CastrelScheduleHandleDestroyOnce(CastrelHandleState *record)
{
    {
        TableLock guard;
        if (CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED)) {
            return;
        }
        CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED);
    }
    CastrelScheduleHandleDestroy(record);
}

void CastrelScheduleHandleDestroyFlagged(CastrelHandleState *record)
{
    {
        TableLock guard;
        CastrelHandleSetFlags(record, CASTREL_HANDLE_FLAG_DISCONNECTED);
    }
    CastrelScheduleHandleDestroy(record);
}

void CastrelReapHandles(void)
{
    while (CastrelHandleState *record = PopDestroyList()) {
        const CastrelHandleOps *ops = &handleTypes[record->handleType].ops;
        if (ops->disconnect != NULL && record->typeState != NULL &&
            !CastrelHandleHasFlags(record, CASTREL_HANDLE_FLAG_DISCONNECTED)) {
            ops->disconnect(record, 0);  // schedules the record again when it is done
            continue;
        }
        DestroyRecord(record);
    }
}

void CastrelReleaseVMBackEndDataOfHost(QuibHandle hostHandle)
{
    TableLock guard;
    for (uint32 index = 1; index < table.slotCount; index++) {
        CastrelHandleState *record =
            &table.blocks[index / CASTREL_HANDLE_BLOCK_SIZE][index % CASTREL_HANDLE_BLOCK_SIZE];
        if (record->handleType == CASTREL_HANDLE_TYPE_VM && record->hostHandle == hostHandle) {
            VERIFY(record->backEndData == NULL);  // no VM back-end is installed yet
        }
    }
}

void CastrelHandleTable_ForEach(const std::function<bool(CastrelHandleState *)> &visit)
{
    TableLock guard;
    for (uint32 index = 1; index < table.slotCount; index++) {
        if (!visit(&table.blocks[index / CASTREL_HANDLE_BLOCK_SIZE]
                                [index % CASTREL_HANDLE_BLOCK_SIZE])) {
            return;
        }
    }
}

void CastrelHandleTable_SetConfigPath(CastrelHandleState *record, char *path)
{
    char *old;
    {
        TableLock guard;
        old = record->configPath;
        record->configPath = path;
    }
    free(old);
}
