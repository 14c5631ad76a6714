// The database: a handle per address space over one shared record that holds the tuple
// store, the schema store, the tables of cross-references, mounts and connections, the
// callback tree, the contexts, the work-queue pool and the database lock. Every link inside
// the record is an offset from the pool's heap base.
#pragma once

#include "dudoSync.h"
#include "dudoUpdate.h"
#include "dudolib.h"
#include "mempool.h"
#include "offPathTree.h"
#include "offRBTree.h"
#include "wqPool.h"

struct _DudoDb;

struct DudoDb {
    MemPool mp;
    IDudoSecPolicy *secPolicy;
    uint8 ownInterface;
    int32 addrSpaceId;
    _DudoDb *_db;
};

struct _DudoDb {
    MemOffset tuples;       // OffRBTree: absolute path -> DudoTuple
    MemOffset schema;       // OffRBTree: schema path -> DudoSchemaRecord
    MemOffset xrefs;        // OffRBTreePrefix: schema path of an XREF node -> fixed target
    MemOffset mounts;       // OffRBTreePrefix: local path -> DudoCnx
    MemOffset connections;  // OffRBTree: connection path -> DudoCnx
    MemOffset callbacks;    // OffPathTree of callback registrations
    MemOffset contexts;     // first _DudoCtx; linked through their next
    MemOffset workQueues;   // WQPoolRecord
    uint64 nextArrayKey;
    SyncRecMutex lock;
    MemOffset name;
    int32 refCount;
    int32 nextAddrSpaceId;
    int32 debugLevel;
    DudoDebugFn debugFn;
    DudoSynchronicity synchronicity;
};

// The stored state of one concrete path. isSet 0 is a tombstone that keeps the version of
// an unset node.
struct DudoTuple {
    MemOffset value;  // 0 for no value; an empty text is stored as none
    uint64 version;
    uint8 isSet;
    uint32 policyCache[2];
};

struct DudoSchemaRecord {
    uint32 flags;
    DudoDataType dataType;
    MemOffset defaultValue;
    MemOffset xrefPath;
    MemOffset enumTags;  // array of enumTagsSize offsets
    int32 enumTagsSize;
    MemOffset baseRoot;
    MemOffset subRoot;
};

enum DudoDbWhich {
    DUDO_DB_TUPLES = 0,
    DUDO_DB_SCHEMA = 1,
};

typedef int (*DudoDbForEachFn)(void *data, const char *path, const char *key, uintptr_t record);

struct _DudoCtx;
struct DudoCnx;

template <class T>
static inline T *DudoAt(const DudoDb *db, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(db->mp.heap, offset);
}

static inline MemOffset DudoOffset(const DudoDb *db, const void *ptr)
{
    return MemPool_PtrToOffset(db->mp.heap, ptr);
}

static inline OffRBTree *DudoDbTuples(const DudoDb *db)
{
    return DudoAt<OffRBTree>(db, db->_db->tuples);
}

static inline OffRBTree *DudoDbSchemaTree(const DudoDb *db)
{
    return DudoAt<OffRBTree>(db, db->_db->schema);
}

static inline DudoTuple *DudoTupleOf(const DudoDb *db, const OffRBTreeNode *node)
{
    return node == NULL ? NULL : DudoAt<DudoTuple>(db, (MemOffset)node->value);
}

static inline const char *DudoTupleValue(const DudoDb *db, const DudoTuple *tuple)
{
    return tuple == NULL ? NULL : DudoAt<const char>(db, tuple->value);
}

static inline DudoTuple *DudoDbFindTuple(const DudoDb *db, const char *path)
{
    return DudoTupleOf(db, OffRBTree_Find(DudoDbTuples(db), path));
}

// A temporary handle over the database's work-queue pool.
WQPool DudoDbWorkQueues(DudoDbH db);

// Handles and the record.
void DudoDbHandleInit(DudoDbH db, const MemPool *pool, IDudoSecPolicy *policy, MemOffset record,
                      Bool ownInterface);
void Dudo_AssignAddrSpaceId(DudoDbH db);
DudoRet DudoDbInit(DudoDbH db, const char *name);
void DudoDbDestroy(DudoDbH db, _DudoDb *record);
void DudoDbHandleDrop(DudoDbH db);
void DudoDbSetDebugLevel(DudoDbH db, int32 level);
void DudoDbSetDebugFn(DudoDbH db, DudoDebugFn fn);
// Calls the debug function when the debug level is above minLevel.
void DudoDbDebugHook(DudoDbH db, int32 minLevel);

// The database lock, with the security policy's lock taken before it.
void DudoDbLock(DudoDbH db);
void DudoDbUnlock(DudoDbH db);
// Whether the calling thread holds the database lock.
Bool DudoDbIsLockedByCaller(DudoDbH db);

// Tuples; called with the lock held.
DudoRet DudoDbSetTuple(DudoDbH db, DudoAction action, const char *path, uint64 version,
                       const char *value);
void DudoDbDeleteSubtree(DudoDbH db, const char *path);
// Takes the lock for the whole walk.
DudoRet DudoDbForEach(DudoDbH db, const char *path, DudoDbWhich which, DudoDbForEachFn fn,
                      void *data);
DudoRet DudoDbSignalCtx(DudoDbH db, _DudoCtx *ctx);

// Declares the database's own /db/ tree right after the root node.
DudoRet DudoDbDeclSchema(DudoDbH db);

// Schema store.
DudoRet DudoAddSchema(DudoDbH db, const char *path, const DudoSchemaInfo *info, Bool verify);
DudoRet DudoAddSchemaNode(DudoDbH db, const char *path, const DudoSchemaInfo *info);
DudoRet DudoCheckSchemaNode(DudoDbH db, const char *path, const DudoSchemaInfo *info);
DudoRet DudoDbCheckDataType(DudoDbH db, const DudoSchemaRecord *record, const char *path,
                            const char *value);
// Called with the lock held.
DudoRet DudoDbFindSchema(DudoDbH db, const char *path, DudoSchemaRecord **record);
Bool DudoDbSchemaExists(DudoDbH db, const char *path);
DudoRet DudoDbCheckFlags(DudoDbH db, const char *path, uint32 mask);
DudoRet DudoDbSetSchemaFlags(DudoDbH db, const char *path, uint32 flags);
DudoRet DudoDbCopySchemaSubtree(DudoDbH db, const char *target, const char *source);
DudoRet DudoSchemaInfoFromStore(DudoDbH db, const DudoSchemaRecord *record, MemPool *pool,
                                DudoSchemaInfo *info);
void DudoSchemaInfoRelease(MemPool *pool, DudoSchemaInfo *info);
void DudoSchemaRecordFree(MemPool *pool, DudoSchemaRecord *record);

// Commit of update lists.
DudoRet DudoDbCommit(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx, DudoCnx *cnx, Bool async,
                     Bool *applied);
DudoRet DudoDbApplyUpdates(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx);
DudoRet DudoDbNotify(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx);

// Matches one applied change against the callback tree and queues it on every registration
// it reaches; called with the lock held.
DudoRet CbtreeMatch(DudoDbH db, DudoUpdateRecord *update, MemOffset ctx);
