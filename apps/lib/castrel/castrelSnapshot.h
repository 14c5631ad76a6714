// Snapshot handles (type 7) and the VM's snapshot tree they report from: the handle state,
// the refresh of the tree and of one handle's copy, navigation, batches and the host check.
//
// Locks: the typed getters run with the snapshot handle locked; everything that reads the
// VM's tree takes the VM handle's lock itself (recursive), so it may run under a VM lock.
#pragma once

#include "castrelHandles.h"
#include "vm_basic_types.h"

struct CastrelVM;
struct SnapshotInfo;
struct SnapshotInfoEntry;
struct SnapshotInfoVPlay;
struct SnapshotStringList;

// Snapshot types of the tree and the power state each restores.
#define CASTREL_SNAPSHOT_TYPE_POWERED_OFF 0
#define CASTREL_SNAPSHOT_TYPE_POWERED_ON 1
#define CASTREL_SNAPSHOT_TYPE_SUSPENDED 2
#define CASTREL_SNAPSHOT_TYPE_SCREENSHOT 3

// Flag of the navigation calls: screenshot entries count too.
#define QUIB_SNAPSHOT_INCLUDE_SCREENSHOTS 0x10

// Snapshot properties.
enum {
    QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME = 4200,
    QUIB_PROPERTY_SNAPSHOT_DESCRIPTION = 4201,
    QUIB_PROPERTY_SNAPSHOT_UID = 4202,
    QUIB_PROPERTY_SNAPSHOT_PARENT_UID = 4203,
    QUIB_PROPERTY_SNAPSHOT_CREATE_TIME = 4204,
    QUIB_PROPERTY_SNAPSHOT_POWERSTATE = 4205,
    QUIB_PROPERTY_SNAPSHOT_IS_CURRENT = 4206,
    QUIB_PROPERTY_SNAPSHOT_IS_REPLAYABLE = 4207,
    QUIB_PROPERTY_SNAPSHOT_HAS_CLONES = 4208,
    QUIB_PROPERTY_SNAPSHOT_CLONES = 4209,
    QUIB_PROPERTY_SNAPSHOT_HAS_INDEPENDENT_DISKS = 4210,
    QUIB_PROPERTY_SNAPSHOT_ELAPSED_TIME = 4211,
    QUIB_PROPERTY_TIMEMARKER_EIP = 4213,
    QUIB_PROPERTY_TIMEMARKER_ECX = 4214,
    QUIB_PROPERTY_TIMEMARKER_BRANCHCOUNT = 4215,
    QUIB_PROPERTY_SNAPSHOT_LOG_PATH = 4216,
    QUIB_PROPERTY_OMBRIX_SNAPSHOT_TYPE = 4217,
    QUIB_PROPERTY_SNAPSHOT_REPLAY_SCREENSHOT_PATH = 4218,
    QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS = 4219,
    QUIB_PROPERTY_SNAPSHOT_SESSION_NAME = 4220,
};

// One replay session of a snapshot, copied from its tree entry.
struct CastrelSnapshotReplaySession {
    char *sessionName;
    char *fileName;
    int64 elapsedTime;
    int64 branchCount;
    int64 eip;
    int64 ecx;
    CastrelSnapshotReplaySession *next;
};

typedef void (*CastrelSnapshotBackEndRelease)(uint32 backEndData);

// The type state of a snapshot handle: a copy of its tree entry as of the last refresh.
struct CastrelSnapshot {
    CastrelHandleState *handleState;
    QuibHandle vmHandle;  // referenced
    int32 uid;
    void *backEndObject;
    uint32 type;
    char *fileName;
    char *displayName;
    char *description;
    uint32 powerState;
    int32 parentUid;  // -1 for a root
    int64 createTime;
    Bool isCurrent;
    uint32 numChildren;  // screenshot entries included
    uint32 numScreenshotChildren;
    uint32 clientFlags;
    uint32 backEndData;
    CastrelSnapshotBackEndRelease backEndRelease;
    Bool hasIndependentDisks;
    Bool disksLoaded;
    uint32 numDisks;
    SnapshotStringList *diskFileNames;
    SnapshotStringList *diskNodeNames;
    CastrelSnapshotReplaySession *replaySessions;
    SnapshotStringList *clones;
};

// Gives the snapshot handle type its operations (and the local back-end's snapshot table).
void QuibSnapshot_InitHandleType(void);
void CastrelSnapshotInitOps(CastrelHandleOps *ops);
const CastrelHandleOps *CastrelGetSnapshotOps(const CastrelHandleState *record);

// A handle for (VM, uid) with one reference for the caller; an existing live one is reused.
QuibError QuibSnapshot_Create(CastrelHandleState *vmRecord, void *backEndObject, int32 uid,
                              QuibHandle *outSnapshot);
void CastrelSnapshotDestroy(void *snapshot);
QuibError CastrelUpdateDynamicSnapshotState(CastrelSnapshot *snapshot);
QuibError QuibUpdateVmSnapshotTree(CastrelVM *vm, Bool force);
// Key of CastrelSnapshotMatches.
struct CastrelSnapshotKey {
    QuibHandle vmHandle;
    int32 uid;
};
Bool CastrelSnapshotMatches(CastrelHandleState *record, void *key);
QuibError CastrelSnapshotCheckVM(QuibHandle vmHandle, QuibHandle snapshotHandle);
void CastrelSnapshotSetBackEnd(QuibHandle snapshotHandle, void *backEndObject, uint32 backEndData,
                               CastrelSnapshotBackEndRelease release, const char *displayName,
                               const char *description);
uint32 CastrelSnapshotGetBackEndData(QuibHandle snapshotHandle);
// The snapshot record of a live snapshot handle, or NULL.
CastrelSnapshot *CastrelSnapshotOfHandle(QuibHandle snapshotHandle, CastrelHandleState **outRecord);

// Typed property operations (the property dispatch holds the handle's lock).
QuibError QuibSnapshot_GetStringProperty(CastrelHandleState *record, int propertyId, char **value);
QuibError QuibSnapshot_GetIntegerProperty(CastrelHandleState *record, int propertyId, int32 *value);
QuibError QuibSnapshot_SetIntegerProperty(CastrelHandleState *record, int propertyId, int32 value);
QuibError QuibSnapshot_GetBoolProperty(CastrelHandleState *record, int propertyId, Bool *value);
QuibError QuibSnapshot_GetHandleProperty(CastrelHandleState *record, int propertyId,
                                         QuibHandle *value);
QuibError QuibSnapshot_GetInt64Property(CastrelHandleState *record, int propertyId, int64 *value);

// Navigation; out handles and counts are 0 on every failure.
QuibError QuibSnapshot_GetNumChildrenEx(QuibHandle snapshot, uint32 flags, int32 *outCount);
QuibError QuibSnapshot_GetNumChildren(QuibHandle snapshot, int32 *outCount);
QuibError QuibSnapshot_GetChildEx(QuibHandle snapshot, uint32 flags, int32 index,
                                  QuibHandle *outChild);
QuibError QuibSnapshot_GetChild(QuibHandle snapshot, int32 index, QuibHandle *outChild);
QuibError QuibSnapshot_GetParent(QuibHandle snapshot, QuibHandle *outParent);

QuibError QuibVM_GetNumRootSnapshots(QuibHandle vm, int32 *outCount);
QuibError QuibVM_GetRootSnapshot(QuibHandle vm, int32 index, QuibHandle *outSnapshot);
QuibError QuibVM_GetCurrentSnapshot(QuibHandle vm, QuibHandle *outSnapshot);
QuibError QuibVM_GetSnapshotByUid(QuibHandle vm, int32 uid, QuibHandle *outSnapshot);
// A display name (whole, any case) or a path of names separated by '/' or '\'.
QuibError QuibVM_GetNamedSnapshot(QuibHandle vm, const char *name, QuibHandle *outSnapshot);
// Fills the caller's job with one JOB_RESULT_SNAPSHOT_NAME per entry.
void QuibVM_ListSnapshots(QuibHandle vm, QuibHandle job);
QuibError QuibVM_BeginSnapshotBatch(QuibHandle vm);
QuibError QuibVM_EndSnapshotBatch(QuibHandle vm);
QuibError CastrelVMCheckSnapshotSupport(CastrelVM *vm);

// The tree entry of uid in array order, or -1 (a VM without a tree has no entries).
int32 CastrelSnapshotTreeFind(const SnapshotInfo *info, int32 uid);
// The index of the parent of entry index, or -1 when it is a root or its parent index lies
// outside the tree.
int32 CastrelSnapshotTreeParent(const SnapshotInfo *info, int32 index);
