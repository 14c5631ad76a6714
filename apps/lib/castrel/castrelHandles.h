// The process-wide handle table: numbered handles to the automation library's objects, their
// records, the handle types and their operations, reference counts and deferred destruction.
//
// Lock order: a record's lock may be held while the table lock is taken (lookups, scheduling),
// never the reverse: nothing locks a record while it holds the table lock. Allocation links
// the parent and CastrelFindHandle adds its reference only after releasing the table lock.
// Between records, a VM's lock comes before a job's: the engine runs an operation with its VM
// locked and the operation may finish its job there. Nothing locks a VM while it holds a job,
// so a handle value read from a list (a job's result) gets its reference without the lock of
// the record it names (CastrelAddRefHeldHandle).
#pragma once

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "dudolib.h"
#include "dynbuf.h"
#include "syncRecMutex.h"
#include "vm_basic_types.h"

typedef uint32 QuibHandle;
#define QUIB_INVALID_HANDLE 0

struct CastrelFile;
struct Dictionary;

#define CASTREL_HANDLE_INDEX_MASK 0xFFFFFu
#define CASTREL_HANDLE_GENERATION_SHIFT 20
#define CASTREL_HANDLE_GENERATION_MASK 0xF00000u
#define CASTREL_HANDLE_BLOCK_SIZE 64
#define CASTREL_HANDLE_MAX_SLOTS (1u << 20)

// Expected-type bit of CastrelSDKGetHandleState: deleted records are accepted.
#define CASTREL_LOOKUP_ACCEPT_DELETED 0x1000000

enum {
    CASTREL_HANDLE_TYPE_NONE = 0,
    CASTREL_HANDLE_TYPE_ANY = 1,
    CASTREL_HANDLE_TYPE_HOST = 2,
    CASTREL_HANDLE_TYPE_VM = 3,
    CASTREL_HANDLE_TYPE_VMTEAM = 4,
    CASTREL_HANDLE_TYPE_LAN_SEGMENT = 5,
    CASTREL_HANDLE_TYPE_JOB = 6,
    CASTREL_HANDLE_TYPE_SNAPSHOT = 7,
    CASTREL_HANDLE_TYPE_PROPERTY_LIST = 9,
    CASTREL_HANDLE_TYPE_CLIENT_METADATA = 11,
    CASTREL_HANDLE_TYPE_VD_BACKING = 12,
    CASTREL_HANDLE_TYPE_VM_DEVICE = 13,
    CASTREL_HANDLE_TYPE_HOST_OBJECT = 14,
    CASTREL_HANDLE_TYPE_COUNT = 15,
};

// Flags of CastrelHandleState.flags.
#define CASTREL_HANDLE_FLAG_DELETED 0x1
#define CASTREL_HANDLE_FLAG_DESTROY_SCHEDULED 0x2
// A device handle that an update of the VM's devices has not confirmed yet.
#define CASTREL_HANDLE_FLAG_DEVICE_STALE 0x4
#define CASTREL_HANDLE_FLAG_NO_EVENTS 0x10
#define RUXI_CLIENT_SHARES_DUDO_CONTEXT 0x20
#define CASTREL_HANDLE_FLAG_TOP_LEVEL 0x40
#define CASTREL_HANDLE_FLAG_DISCONNECTED 0x80
#define CASTREL_HANDLE_FLAG_CONFIG_LOADED 0x100
#define CASTREL_HANDLE_FLAG_JOB_COMPLETED_REPORTED 0x200
#define CASTREL_HANDLE_FLAG_USER_CONTEXT_SET 0x400

// Type flags.
#define CASTREL_TYPE_FLAG_USABLE 0x1
#define CASTREL_TYPE_FLAG_PERSISTENT 0x2
#define CASTREL_TYPE_FLAG_DEVICE_PATHS 0x4

struct CastrelHandleState;
struct CastrelPropertyDef;

// The 23 operation slots of a type; NULL means "not supported". Back-ends extend the table
// with slots of their own after these.
struct CastrelHandleOps {
    QuibError (*getStringProperty)(CastrelHandleState *, int propertyId, char **value);
    QuibError (*setStringProperty)(CastrelHandleState *, int propertyId, const char *value);
    QuibError (*getIntegerProperty)(CastrelHandleState *, int propertyId, int32 *value);
    QuibError (*setIntegerProperty)(CastrelHandleState *, int propertyId, int32 value);
    QuibError (*getBoolProperty)(CastrelHandleState *, int propertyId, Bool *value);
    QuibError (*setBoolProperty)(CastrelHandleState *, int propertyId, Bool value);
    QuibError (*getHandleProperty)(CastrelHandleState *, int propertyId, QuibHandle *value);
    QuibError (*setHandleProperty)(CastrelHandleState *, int propertyId, QuibHandle value);
    QuibError (*getInt64Property)(CastrelHandleState *, int propertyId, int64 *value);
    QuibError (*setInt64Property)(CastrelHandleState *, int propertyId, int64 value);
    QuibError (*getBlobProperty)(CastrelHandleState *, int propertyId, int32 *length,
                                 uint8 **value);
    QuibError (*setBlobProperty)(CastrelHandleState *, int propertyId, int32 length,
                                 const uint8 *value);
    QuibError (*getPointerProperty)(CastrelHandleState *, int propertyId, void **value);
    QuibError (*setPointerProperty)(CastrelHandleState *, int propertyId, void *value);
    QuibError (*reloadState)(CastrelHandleState *, Bool *pending);
    QuibError (*initWorkingCopy)(CastrelHandleState *original, CastrelHandleState *copy, int flag);
    QuibError (*discardWorkingCopy)(CastrelHandleState *);
    QuibError (*beforeMakePersistent)(CastrelHandleState *);
    QuibError (*commitWorkingCopy)(CastrelHandleState *, int commit, Bool *pending);
    QuibError (*afterOriginalSaved)(CastrelHandleState *);
    QuibError (*disconnect)(CastrelHandleState *, int flag);
    void (*freeTypeState)(void *typeState);
    void (*allEventsDelivered)(CastrelHandleState *);
};

struct CastrelHandleTypeInfo {
    const char *name;
    int32 type;
    uint32 typeFlags;
    CastrelHandleOps ops;
    const CastrelPropertyDef *propertyDefs;
};

// A lock shared by a top-level record and every record created under it.
struct CastrelHandleLock {
    SyncRecMutex mutex;
    int32 shareCount;  // atomic
};

// One slot of the table. The index part of handleId never changes.
struct CastrelHandleState {
    QuibHandle handleId;
    int32 handleType;  // 0 while the slot is free
    int32 refCount;    // atomic
    void *typeState;
    uint32 flags;
    CastrelHandleLock *mutex;
    int32 lockDepth;
    CastrelFile *xmlFile;
    void *xmlNode;
    char *dudoPath;
    DudoCtxH dudoContext;
    DudoCtxH writeContext;
    char *writePath;
    DynBufArray cachedIntIds;
    DynBufArray cachedIntValues;
    const CastrelHandleOps *ops;
    const CastrelPropertyDef *propertyDefs;
    uint64 userContext;
    CastrelHandleState *parent;
    QuibHandle hostHandle;
    uint8 isWorkingCopy;
    int32 changeState;
    uint8 commitChanges;
    QuibHandle continuationJob;
    QuibHandle saveJob;
    CastrelHandleState *original;
    CastrelHandleState *workingCopy;
    void *subscribers;
    int32 queuedEventCount;  // atomic
    void *eventQueueHead;
    void *eventQueueTail;
    uint32 repairPending;
    QuibHandle repairJob;
    int32 repairPosition;
    uint32 propertyCacheMask;
    QuibPropertyList *propertyCache;
    char *configPath;
    Dictionary *configDict;
    void *backEndData;
    QuibHandle metadataHandle;
    void *delayedOps[2];  // head and tail
    CastrelHandleState *nextLink;
    int32 readOnlyCopy;
    int32 generation;
    uint8 deliveringEvents;  // a thread is calling the queue's subscribers; under the lock
};

// Flags change atomically: the table lock and the record's lock both set them.
inline void CastrelHandleSetFlags(CastrelHandleState *record, uint32 bits)
{
    __atomic_fetch_or(&record->flags, bits, __ATOMIC_ACQ_REL);
}
inline void CastrelHandleClearFlags(CastrelHandleState *record, uint32 bits)
{
    __atomic_fetch_and(&record->flags, ~bits, __ATOMIC_ACQ_REL);
}
inline bool CastrelHandleHasFlags(const CastrelHandleState *record, uint32 bits)
{
    return (__atomic_load_n(&record->flags, __ATOMIC_ACQUIRE) & bits) != 0;
}

QuibError CastrelInitHandleTypes(void);
const CastrelHandleTypeInfo *CastrelGetHandleTypeInfo(int32 type);
// The type entry, for the modules that fill their type's operations and property table.
CastrelHandleTypeInfo *CastrelGetMutableHandleTypeInfo(int32 type);
const CastrelHandleOps *CastrelGetVMOps(const CastrelHandleState *record);
void Quib_SetHandleIdMask(uint32 mask);

// A new record with one reference, or NULL (the table is full, or no lock could be made).
CastrelHandleState *CastrelAllocateHandle(int32 type, CastrelFile *xmlFile,
                                          CastrelHandleState *parent, QuibHandle *outId);
// The live record of handle, or NULL; neither locks it nor adds a reference.
CastrelHandleState *CastrelSDKGetHandleState(QuibHandle handle, int32 expectedType,
                                             void **outTypeState);
void CastrelLockHandleState(CastrelHandleState *record);
void CastrelUnlockHandleState(CastrelHandleState *record);
// Whether the calling thread holds record's lock; for the assertions of functions called with it.
Bool CastrelHandleStateIsLockedByCaller(const CastrelHandleState *record);
// Whether the calling thread holds any record's lock.
Bool CastrelHoldsAnyHandleState(void);
#define CASTREL_ASSERT_LOCKED(record) ASSERT(CastrelHandleStateIsLockedByCaller(record))

// Holds a record's lock for a scope (a NULL record holds nothing); Unlock lets it go early.
class CastrelHandleStateLock {
public:
    explicit CastrelHandleStateLock(CastrelHandleState *record) : record_(record)
    {
        if (record_ != NULL) {
            CastrelLockHandleState(record_);
        }
    }
    ~CastrelHandleStateLock() { Unlock(); }
    void Unlock()
    {
        if (record_ != NULL) {
            CastrelUnlockHandleState(record_);
            record_ = NULL;
        }
    }
    CastrelHandleStateLock(const CastrelHandleStateLock &) = delete;
    CastrelHandleStateLock &operator=(const CastrelHandleStateLock &) = delete;

private:
    CastrelHandleState *record_;
};

void Quib_AddRefHandleImpl(QuibHandle handle, const char *file, int line);
void Quib_AddRefHandle(QuibHandle handle);
// Adds a reference to a record that a reference held by the caller's list keeps alive; takes
// no lock of that record.
void CastrelAddRefHeldHandle(QuibHandle handle);
void Quib_ReleaseHandleImpl(QuibHandle handle, const char *file, int line);
void Quib_ReleaseHandle(QuibHandle handle);
Bool Quib_IsHandleDeleted(QuibHandle handle);
Bool Quib_IsValidHandle(QuibHandle handle);
int32 Quib_GetHandleRefCount(QuibHandle handle);
int32 Quib_GetHandleType(QuibHandle handle);
Bool Quib_IsWorkingCopy(QuibHandle handle);

void CastrelScheduleHandleDestroy(CastrelHandleState *record);
void CastrelScheduleHandleDestroyOnce(CastrelHandleState *record);
void CastrelScheduleHandleDestroyFlagged(CastrelHandleState *record);
void CastrelDeleteHandle(QuibHandle handle);
void CastrelReapHandles(void);

typedef Bool (*CastrelHandlePredicate)(CastrelHandleState *record, void *data);
// TRUE when predicate accepted a live record; that record gets a reference.
Bool CastrelFindHandle(int32 type, CastrelHandlePredicate predicate, void *data,
                       CastrelHandleState **outRecord);

// Path kinds of the lookups by path.
#define CASTREL_PATH_KIND_XML_FILE 1
#define CASTREL_PATH_KIND_DUDO 2
#define CASTREL_PATH_KIND_CONFIG 3

Bool Quib_GetExistingHandleForPathName(QuibHandle hostHandle, const char *path, int pathKind,
                                       int32 handleType, QuibHandle *outHandle);
struct CastrelAsyncOp;
// Delays op (with mask) until the VM handle of the configuration path goes: one whose last
// reference is gone, or with dyingOnly FALSE any. FALSE, op untouched, when there is none.
Bool CastrelDelayUntilHandleGoes(QuibHandle hostHandle, const char *path, Bool dyingOnly,
                                 CastrelAsyncOp *op, uint32 mask);
QuibError Quib_GetDUDOInfo(QuibHandle handle, Bool clone, DudoCtxH *outContext, char **outPath,
                           char **outWritePath);

QuibError Quib_LockHandleFile(QuibHandle handle, Bool exclusive);
QuibError Quib_UnlockHandleFile(QuibHandle handle, Bool exclusive);
Bool Quib_IsHandleFileLocked(QuibHandle handle, Bool exclusive);
const char *CastrelHandleGetFileName(const CastrelHandleState *record);
QuibError Quib_MakeHandlePersistent(QuibHandle handle, const char *path);

// Loads configPath into configDict (flag 0x100 on success).
QuibError Quib_ReadConfigFile(CastrelHandleState *record);
// A job whose completion continues the record's save.
QuibError CastrelCreateCompletionJob(CastrelHandleState *record);
void CastrelReleaseVMBackEndDataOfHost(QuibHandle hostHandle);

// For tests and diagnostics: the number of live handles and of slots.
uint32 CastrelHandleTable_LiveCount(void);
uint32 CastrelHandleTable_SlotCount(void);
Bool CastrelHandleTable_IsInitialised(void);
// Lowers the slot limit (never above the id's 20 index bits), so tests reach it quickly.
void CastrelHandleTable_SetSlotLimit(uint32 limit);
