#include "dudoDb.h"

#include <sched.h>
#include <string.h>

#include <vector>

#include "dudoCb.h"
#include "dudoCtx.h"
#include "dudoPath.h"
#include "log.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

void FreeTuple(OffContainer *tree, uintptr_t value)
{
    MemPool *mp = &tree->pool;
    DudoTuple *tuple = (DudoTuple *)MemPool_OffsetToPtr(mp->heap, value);
    // The tuple itself goes with its node's block.
    if (tuple != NULL && !tuple->valueInline) {
        mp->Free(mp, MemPool_OffsetToPtr(mp->heap, tuple->value));
    }
}

void FreeSchemaValue(OffContainer *tree, uintptr_t value)
{
    DudoSchemaRecordFree(&tree->pool,
                         (DudoSchemaRecord *)MemPool_OffsetToPtr(tree->pool.heap, value));
}

void FreeStringValue(OffContainer *tree, uintptr_t value)
{
    tree->pool.Free(&tree->pool, MemPool_OffsetToPtr(tree->pool.heap, value));
}

// Frees the record and everything in it; the lock only when it was initialised.
void DestroyRecord(DudoDbH db, _DudoDb *record, Bool lockReady)
{
    OffPathTree_Destroy(DudoAt<OffPathTree>(db, record->callbacks));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, record->tuples));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, record->schema));
    OffRBTreePrefix_Destroy(DudoAt<OffRBTreePrefix>(db, record->xrefs));
    OffRBTreePrefix_Destroy(DudoAt<OffRBTreePrefix>(db, record->mounts));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, record->connections));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, record->copyRoots));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, record->peerSchemas));
    if (record->workQueues != 0) {
        WQPool wq = {db->mp, 0, db->addrSpaceId, DudoAt<WQPoolRecord>(db, record->workQueues)};
        WQPool_Destroy(&wq);
    }
    db->mp.Free(&db->mp, DudoAt<char>(db, record->name));
    if (lockReady) {
        SyncRecMutex_Destroy(&record->lock);
    }
    db->mp.Free(&db->mp, record);
}

// Creates every container of the record; FALSE when memory runs out.
Bool CreateContainers(DudoDbH db, _DudoDb *record, const char *name)
{
    MemPool *mp = &db->mp;
    OffRBTree *tuples = OffRBTree_CreateWithPool(mp);
    record->tuples = DudoOffset(db, tuples);
    OffRBTree *schema = OffRBTree_CreateWithPool(mp);
    record->schema = DudoOffset(db, schema);
    OffRBTreePrefix *xrefs = OffRBTreePrefix_CreateWithPool(mp);
    record->xrefs = DudoOffset(db, xrefs);
    record->mounts = DudoOffset(db, OffRBTreePrefix_CreateWithPool(mp));
    record->connections = DudoOffset(db, OffRBTree_CreateWithPool(mp));
    record->copyRoots = DudoOffset(db, OffRBTree_CreateWithPool(mp));
    record->copyRootsStale = 0;  // no schema, no copy
    OffRBTree *peerSchemas = OffRBTree_CreateWithPool(mp);
    record->peerSchemas = DudoOffset(db, peerSchemas);
    if (peerSchemas != NULL) {
        OffRBTree_SetFreeWithHandleFn(peerSchemas, FreeStringValue);
    }
    record->callbacks = DudoOffset(db, CbtreeCreate(mp));
    WQPool wq = {db->mp, 0, db->addrSpaceId, NULL};
    if (WQPool_Init(&wq, name) == DUDO_S_OK) {
        record->workQueues = DudoOffset(db, wq.pool);
    }
    if (name != NULL) {
        record->name = DudoOffset(db, DudoPoolStrdup(mp, name));
    }
    // The stored nodes' blocks are kept by their tree: a commit's new nodes are carved one
    // after the other, and a node unset leaves its block for the next of its size.
    if (tuples != NULL) {
        OffRBTree_SetFreeWithHandleFn(tuples, FreeTuple);
        if (!OffRBTree_KeepBlocks(tuples)) {
            return FALSE;
        }
    }
    if (schema != NULL) {
        OffRBTree_SetFreeWithHandleFn(schema, FreeSchemaValue);
    }
    if (xrefs != NULL) {
        OffRBTreePrefix_SetFreeWithHandleFn(xrefs, FreeStringValue);
    }
    return record->tuples != 0 && record->schema != 0 && record->xrefs != 0 &&
           record->mounts != 0 && record->connections != 0 && record->copyRoots != 0 &&
           record->peerSchemas != 0 &&
           record->callbacks != 0 && record->workQueues != 0 && (name == NULL || record->name != 0);
}

OffRBTreeNode *RangeEnd(OffRBTree *tree, const char *path)
{
    char end[DUDO_PATH_BUF_SIZE];
    return DudoPathRangeEnd(path, end) == NULL ? NULL : OffRBTree_LowerBound(tree, end);
}

}  // namespace

const DudoPeerSchema *DudoDbPeerSchema(DudoDbH db, const char *schemaRoot)
{
    OffRBTreeNode *node = OffRBTree_Find(DudoAt<OffRBTree>(db, db->_db->peerSchemas), schemaRoot);
    return node == NULL ? NULL : DudoAt<DudoPeerSchema>(db, (MemOffset)node->value);
}

Bool DudoDbKeepPeerSchema(DudoDbH db, const char *schemaRoot, const uint8 *bytes, uint32 length)
{
    OffRBTree *kept = DudoAt<OffRBTree>(db, db->_db->peerSchemas);
    DudoPeerSchema *body =
        (DudoPeerSchema *)db->mp.Malloc(&db->mp, sizeof(DudoPeerSchema) + length);
    if (body == NULL) {
        return FALSE;
    }
    body->length = length;
    memcpy(body->bytes, bytes, length);
    OffRBTreeNode *node = OffRBTree_Find(kept, schemaRoot);
    if (node != NULL) {
        db->mp.Free(&db->mp, DudoAt<DudoPeerSchema>(db, (MemOffset)node->value));
        node->value = DudoOffset(db, body);
        return TRUE;
    }
    if (OffRBTree_Insert(kept, schemaRoot, DudoOffset(db, body)) == NULL) {
        db->mp.Free(&db->mp, body);
        return FALSE;
    }
    return TRUE;
}

WQPool DudoDbWorkQueues(DudoDbH db)
{
    return WQPool{db->mp, 0, db->addrSpaceId, DudoAt<WQPoolRecord>(db, db->_db->workQueues)};
}

void DudoDbHandleInit(DudoDbH db, const MemPool *pool, IDudoSecPolicy *policy, MemOffset record,
                      Bool ownInterface)
{
    db->mp = *pool;
    db->ownInterface = ownInterface;
    db->_db = (_DudoDb *)MemPool_OffsetToPtr(pool->heap, record);
    db->secPolicy = policy;
    if (policy != NULL) {
        policy->AddRef(policy);
    }
    if (db->_db != NULL) {
        Dudo_AddRefDb(db);
        Dudo_AssignAddrSpaceId(db);
    }
}

void Dudo_AssignAddrSpaceId(DudoDbH db)
{
    db->addrSpaceId = __atomic_fetch_add(&db->_db->nextAddrSpaceId, 1, __ATOMIC_ACQ_REL);
}

DudoRet DudoDbInit(DudoDbH db, const char *name)
{
    _DudoDb *record = (_DudoDb *)db->mp.Calloc(&db->mp, 1, sizeof *record);
    if (record == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    if (!CreateContainers(db, record, name)) {
        DestroyRecord(db, record, FALSE);
        db->_db = NULL;
        return DUDO_E_NO_MEMORY;
    }
    record->synchronicity = DUDO_SYNCHRONOUS_ENABLED;
    db->_db = record;

    char lockName[DUDO_PATH_BUF_SIZE + 64];
    if (name != NULL) {
        Str_Snprintf(lockName, sizeof lockName, "%s/dbMx%d.%p", name, db->addrSpaceId,
                     (void *)&record->lock);
    }
    if (!SyncRecMutex_Init(&record->lock, name != NULL ? lockName : NULL)) {
        DestroyRecord(db, record, FALSE);
        db->_db = NULL;
        return DUDO_E_FAIL;
    }

    DudoSchemaInfo root = {};
    root.flags = DUDO_FLAG_PEER_READ;
    root.dataType = DUDO_TYPE_NONE;
    DudoRet ret = DudoAddSchemaNode(db, "/", &root);
    if (ret >= 0) {
        ret = DudoDbDeclSchema(db);
    }
    if (ret < 0) {
        DudoDbDestroy(db, record);
        db->_db = NULL;
        return ret;
    }
    Dudo_AssignAddrSpaceId(db);
    return DUDO_S_OK;
}

void DudoDbDestroy(DudoDbH db, _DudoDb *record)
{
    DestroyRecord(db, record, TRUE);
}

void DudoDbHandleDrop(DudoDbH db)
{
    if (db->secPolicy != NULL) {
        IDudoSecPolicy *policy = db->secPolicy;
        db->secPolicy = NULL;
        policy->Release(policy);
    }
    if (db->_db != NULL) {
        Dudo_ReleaseDb(db);
    }
}

DudoRet Dudo_AllocDb(DudoDbH *db)
{
    MemPool pool;
    MemPool_InitMalloc(&pool);
    return Dudo_AllocDbEx(&pool, NULL, db);
}

DudoRet Dudo_AllocDbEx(const MemPool *pool, const char *name, DudoDbH *out)
{
    MemPool mp = *pool;
    DudoDbH db = (DudoDbH)mp.Calloc(&mp, 1, sizeof *db);
    if (db == NULL) {
        *out = NULL;
        return DUDO_E_NO_MEMORY;
    }
    DudoDbHandleInit(db, pool, NULL, 0, TRUE);
    DudoRet ret = DudoDbInit(db, name);
    if (ret < 0) {
        DudoDbHandleDrop(db);
        mp.Free(&mp, db);
        *out = NULL;
        return ret;
    }
    Dudo_AddRefDb(db);
    *out = db;
    return DUDO_S_OK;
}

int32 Dudo_AddRefDb(DudoDbH db)
{
    return __atomic_add_fetch(&db->_db->refCount, 1, __ATOMIC_ACQ_REL);
}

int32 Dudo_ReleaseDb(DudoDbH db)
{
    _DudoDb *record = db->_db;
    int32 count = __atomic_sub_fetch(&record->refCount, 1, __ATOMIC_ACQ_REL);
    if (count != 0) {
        return count;
    }
    // References taken and dropped during the teardown must not start it again.
    __atomic_store_n(&record->refCount, 1, __ATOMIC_RELEASE);

    DudoDbLock(db);
    IDudoSecPolicy *policy = db->secPolicy;
    db->secPolicy = NULL;
    DudoDbUnlock(db);
    if (policy != NULL) {
        policy->Lock(policy, FALSE);
        policy->Release(policy);
    }
    DudoDbDestroy(db, record);
    db->_db = NULL;
    if (db->ownInterface) {
        MemPool mp = db->mp;
        memset(db, 0, sizeof *db);
        mp.Free(&mp, db);
    }
    return 0;
}

DudoRet Dudo_SetSecPolicy(DudoDbH db, IDudoSecPolicy *policy)
{
    VERIFY(policy != NULL);
    policy->Lock(policy, TRUE);
    VERIFY(SyncRecMutex_Lock(&db->_db->lock));
    VERIFY(db->secPolicy == NULL);
    policy->AddRef(policy);
    __atomic_store_n(&db->secPolicy, policy, __ATOMIC_RELEASE);
    DudoDbUnlock(db);
    return DUDO_S_OK;
}

IDudoSecPolicy *Dudo_GetSecPolicy(DudoDbH db)
{
    return DudoDbSecPolicy(db);
}

void DudoDbSetDebugLevel(DudoDbH db, int32 level)
{
    Log("Debug level changing: Old: %d : New: %d\n", db->_db->debugLevel, level);
    db->_db->debugLevel = level;
}

void DudoDbSetDebugFn(DudoDbH db, DudoDebugFn fn)
{
    db->_db->debugFn = fn;
}

void DudoDbDebugHook(DudoDbH db, int32 minLevel)
{
    if (db->_db->debugLevel > minLevel && db->_db->debugFn != NULL) {
        db->_db->debugFn();
    }
}

void Dudo_SetSynchronicity(DudoDbH db, DudoSynchronicity synchronicity)
{
    db->_db->synchronicity = synchronicity;
}

DudoSynchronicity Dudo_GetSynchronicity(DudoDbH db)
{
    return db->_db->synchronicity;
}

uintptr_t Dudo_GetDbOffset(DudoDbH db)
{
    return db->_db == NULL ? 0 : DudoOffset(db, db->_db);
}

namespace {

// A policy installed while this thread waited for the database lock must be locked first;
// a policy that changes after it was locked is a programming error.
__attribute__((noinline)) void LockWithPolicy(DudoDbH db)
{
    for (;;) {
        IDudoSecPolicy *policy = Dudo_GetSecPolicy(db);
        if (policy != NULL) {
            policy->Lock(policy, TRUE);
        }
        if (!SyncRecMutex_Trylock(&db->_db->lock)) {
            __atomic_add_fetch(&db->_db->lockWaiters, 1, __ATOMIC_SEQ_CST);
            VERIFY(SyncRecMutex_Lock(&db->_db->lock));
            __atomic_sub_fetch(&db->_db->lockWaiters, 1, __ATOMIC_SEQ_CST);
            __atomic_add_fetch(&db->_db->contendedTakes, 1, __ATOMIC_SEQ_CST);
        }
        IDudoSecPolicy *now = Dudo_GetSecPolicy(db);
        if (now == policy) {
            return;
        }
        VERIFY(policy == NULL);
        VERIFY(SyncRecMutex_Unlock(&db->_db->lock));
    }
}

}  // namespace

// Without a policy, an uncontended lock is taken here; anything else takes the loop above.
void DudoDbLock(DudoDbH db)
{
    if (DudoDbSecPolicy(db) == NULL && SyncRecMutex_Trylock(&db->_db->lock)) {
        if (DudoDbSecPolicy(db) == NULL) {
            return;
        }
        // A policy installed meanwhile was not locked first.
        VERIFY(SyncRecMutex_Unlock(&db->_db->lock));
    }
    LockWithPolicy(db);
}

Bool DudoDbIsLockedByCaller(DudoDbH db)
{
    return SyncRecMutex_IsHeldByCaller(&db->_db->lock);
}

Bool DudoDbPassLock(DudoDbH db)
{
    _DudoDb *record = db->_db;
    ASSERT(DudoDbIsLockedByCaller(db));
    if (record->lock.refCount != 1 ||
        __atomic_load_n(&record->lockWaiters, __ATOMIC_SEQ_CST) == 0) {
        return FALSE;
    }
    uint32 takes = __atomic_load_n(&record->contendedTakes, __ATOMIC_SEQ_CST);
    DudoDbUnlock(db);
    // A waiter is counted until it holds the lock, so one of them takes it.
    while (__atomic_load_n(&record->contendedTakes, __ATOMIC_SEQ_CST) == takes) {
        sched_yield();
    }
    DudoDbLock(db);
    return TRUE;
}

namespace {

// The loops this thread signalled while it held a database's lock, woken once it gives that
// lock back: a loop woken before would block on it at once, and wake a second time.
// Kept by the database record, not the handle: the lock is one for every handle of a
// database, so the signalling handle need not be the one whose unlock gives it back.
struct DeferredWake {
    const _DudoDb *record;
    WQPoolEntry *entry;
};
thread_local std::vector<DeferredWake> deferredWakes;

__attribute__((noinline)) void WakeDeferred(DudoDbH db)
{
    // Most often the one loop signalled, woken without shifting the others.
    if (deferredWakes.size() == 1 && deferredWakes[0].record == db->_db) {
        WQPoolEntry *entry = deferredWakes[0].entry;
        deferredWakes.clear();
        WQPool_Wake(entry);
        return;
    }
    for (size_t i = 0; i < deferredWakes.size();) {
        if (deferredWakes[i].record != db->_db) {
            i++;
            continue;
        }
        WQPoolEntry *entry = deferredWakes[i].entry;
        deferredWakes.erase(deferredWakes.begin() + (long)i);
        WQPool_Wake(entry);
    }
}

}  // namespace

// The policy is read while the lock is still held: the one this thread locked with it, not one
// that a thread waiting for the lock installs as soon as it is free.
// Whether the lock is given back is told by its count, read while it is held.
void DudoDbUnlock(DudoDbH db)
{
    IDudoSecPolicy *policy = DudoDbSecPolicy(db);
    Bool releases = SyncRecMutex_HeldOnce(&db->_db->lock);
    VERIFY(SyncRecMutex_Unlock(&db->_db->lock));
    if (policy != NULL) {
        policy->Lock(policy, FALSE);
    }
    if (releases && !deferredWakes.empty()) {
        WakeDeferred(db);
    }
}

// A tuple's path lies in its block after its tree node, the tuple and the value's room; each
// component is gone through from one "/" to the next.
void DudoTupleNoteComponents(const DudoDb *db, DudoTuple *tuple)
{
    const OffRBTreeNode *node = (const OffRBTreeNode *)tuple - 1;
    const char *path = OffRBTree_Key(DudoDbTuples(db), node);
    size_t len = strlen(path);
    bool plain = len > 0 && path[len - 1] == '/';
    size_t lastElement = 0;
    size_t lastStart = 0;
    for (const char *slash = (const char *)memchr(path, '/', len); slash != NULL;) {
        size_t i = (size_t)(slash - path) + 1;
        if (i == len) {
            break;
        }
        lastStart = i;
        if (path[i] == '/') {
            plain = false;
        } else if (path[i] == '#') {
            lastElement = i;
            size_t hashes = path[i + 1] == '#' ? 2 : 1;
            plain = plain && (unsigned char)path[i + hashes] >= '0';
        }
        slash = (const char *)memchr(path + i, '/', len - i);
    }
    tuple->lastElement = (uint8)lastElement;
    // The last component, its "/" left out, is an element's when it begins with "#".
    tuple->isElement = lastElement != 0 && lastElement == lastStart;
    tuple->plainKey = plain;
    tuple->noted = 1;
}

namespace {

// The first tuple node not before path, found by a compare with each side of the gap the last
// added node went into while the tree stands as that set left it; otherwise searched near the
// hint.
OffRBTreeNode *TupleLowerBound(DudoDbH db, const char *path)
{
    _DudoDb *record = db->_db;
    if (record->addedNode != 0 && record->addedEpoch == DudoDbTreeEpoch(db)) {
        OffRBTree *tuples = DudoDbTuples(db);
        OffRBTreeNode *next = DudoAt<OffRBTreeNode>(db, record->addedNext);
        if (strcmp(OffRBTree_Key(tuples, DudoAt<OffRBTreeNode>(db, record->addedNode)), path) < 0 &&
            (next == NULL || strcmp(path, OffRBTree_Key(tuples, next)) <= 0)) {
            if (next != NULL) {
                record->tupleHint = record->addedNext;
            }
            return next;
        }
    }
    return DudoDbTupleLowerBound(db, path);
}

// A tuple's block begins with its tree node.
OffRBTreeNode *TupleNode(DudoTuple *tuple)
{
    return (OffRBTreeNode *)tuple - 1;
}

// A new tuple of path in one block of the tuple tree: the tree node, the tuple, the room of its
// value (size bytes with the NUL, 0 for none), which it holds, and the path, whose copy *key
// gives. NULL when memory fails.
DudoTuple *NewTuple(DudoDbH db, const char *path, const char *value, size_t size,
                    const char **key)
{
    size_t room = (size + 7) & ~(size_t)7;
    size_t pathSize = strlen(path) + 1;
    char *block = (char *)OffRBTree_NewBlock(
        DudoDbTuples(db), sizeof(OffRBTreeNode) + sizeof(DudoTuple) + room + pathSize);
    if (block == NULL) {
        return NULL;
    }
    DudoTuple *tuple = (DudoTuple *)(block + sizeof(OffRBTreeNode));
    char *copy = (char *)(tuple + 1) + room;
    memcpy(copy, path, pathSize);
    *key = copy;
    memset(tuple, 0, sizeof *tuple);
    tuple->inlineSize = (uint32)room;
    if (size != 0) {
        memcpy(tuple + 1, value, size);
        tuple->valueInline = 1;
        tuple->value = DudoOffset(db, tuple + 1);
    }
    return tuple;
}

// Opens the run's gap at path, its first set's, which u is: above every stored path, or
// below the first stored one after it when that is not its own and the writer found no tuple.
// A tuple found for the path is kept by u while the stores stay as they are, for its write.
bool OpenGap(DudoDbH db, DudoTupleRun *run, DudoUpdateRecord *u, const char *path)
{
    run->before = NULL;
    if (DudoDbAboveStored(db, path)) {
        return true;
    }
    if (u->tuple != 0) {
        return false;
    }
    OffRBTreeNode *at = TupleLowerBound(db, path);
    if (at != NULL && strcmp(OffRBTree_Key(DudoDbTuples(db), at), path) == 0) {
        u->tuple = (MemOffset)at->value;
        u->treeEpoch = DudoDbTreeEpoch(db);
        return false;
    }
    // Not above every stored path: a stored one follows.
    ASSERT(at != NULL);
    run->before = at;
    return at != NULL;
}

}  // namespace

namespace {

// memcpy of n bytes from a block into another, inline for the few dozen that a tuple's value
// and path mostly take, by moves from either end: a few sizes of n, each taken in one branch
// that keeps being taken as the values of a run come.
inline void CopyBytes(char *to, const char *from, size_t n)
{
    typedef char Bytes16 __attribute__((vector_size(16)));
    if (n > 64 && n <= 128) {
        Util_CopyEnds<Bytes16, 4>(to, from, n);
    } else if (n > 32 && n <= 64) {
        Util_CopyEnds<Bytes16, 2>(to, from, n);
    } else if (n >= 16 && n <= 32) {
        Util_CopyEnds<Bytes16>(to, from, n);
    } else {
        memcpy(to, from, n);
    }
}

// DudoDbAppendTuples from *from on in the open gap, below a stored node (kBelow) or above every
// one: a loop of each kind, as a first load's run is long. Below a stored node, *from is known
// to lie below it when the gap was just opened at it (opened), and so is each record after it
// that the version check found in the gap of the one before while the stores still stand as
// it saw them (marked).
template <bool kBelow>
DudoRet AppendInGap(DudoDbH db, DudoTupleRun *run, DudoUpdateRecord **from, uint64 epoch,
                    bool writersHold, bool opened = false, bool marked = false)
{
    OffRBTree *tuples = DudoDbTuples(db);
    OffRBTreeBlocks *blocks = OffRBTree_KeptBlocks(tuples);
    uintptr_t heap = (uintptr_t)db->mp.heap;
    // The path, a list's record always has, and the links, by offsets known not to be 0, which
    // are no NULL pointers.
    auto at = [heap](MemOffset off) {
        char *p = (char *)(heap + off);
        if (p == NULL) {
            __builtin_unreachable();
        }
        return p;
    };
    const uint64 schemaEpoch = db->_db->schemaEpoch;
    const char *end = kBelow ? OffRBTree_Key(tuples, run->before) : NULL;
    // Every record since the last one taken sorts above the one before it.
    bool chained = false;
    // The record lies below end: the first one when the gap was opened at it, and each after
    // it while the marks hold.
    bool below = opened;
    const bool marks = kBelow && marked;
    DudoUpdateRecord *u = *from;
    for (; u != NULL; u = u->nextOffset == 0 ? NULL : (DudoUpdateRecord *)at(u->nextOffset),
                      below = below && marks && u != NULL && u->inGap) {
        chained = chained && u->keyAbove;
        if (u->info.action == DUDO_ACTION_GET || u->skip) {
            continue;
        }
        if (u->info.action != DUDO_ACTION_SET ||
            (writersHold && u->tuple != 0 && u->treeEpoch == epoch)) {
            break;
        }
        const char *path = at(u->pathOffset);
        if (!chained && run->last != NULL && strcmp(path, run->last) <= 0) {
            break;
        }
        if (kBelow && !below && strcmp(path, end) >= 0) {
            break;
        }
        ASSERT(!kBelow || strcmp(path, end) < 0);
        ASSERT(run->last == NULL || strcmp(path, run->last) > 0);
        ASSERT(u->pathLen == 0 || u->pathLen == strlen(path));
        size_t pathSize = (u->pathLen != 0 ? u->pathLen : strlen(path)) + 1;
        const char *value = u->valueOffset == 0 ? NULL : at(u->valueOffset);
        // The value and its room, copied with the path where they lie before it; an empty text
        // is stored as none. size counts the bytes copied from value: its room and the path
        // where they lie before it, else the value with its NUL (0 for none).
        size_t room;
        size_t size;
        if (u->valueBeforePath) {
            room = (size_t)(path - value);
            size = room + pathSize;
        } else {
            size = value != NULL && value[0] != '\0' ? strlen(value) + 1 : 0;
            room = (size + 7) & ~(size_t)7;
        }
        char *block = (char *)OffRBTree_NewBlockFrom(
            tuples, blocks, sizeof(OffRBTreeNode) + sizeof(DudoTuple) + room + pathSize);
        if (block == NULL) {
            *from = u;
            return DUDO_E_NO_MEMORY;
        }
        DudoTuple *tuple = (DudoTuple *)(block + sizeof(OffRBTreeNode));
        char *inlined = (char *)(tuple + 1);
        char *key = inlined + room;
        bool hasValue;
        if (u->valueBeforePath) {
            CopyBytes(inlined, value, size);
            hasValue = value[0] != '\0';
        } else {
            memcpy(key, path, pathSize);
            if (size != 0) {
                memcpy(inlined, value, size);
            }
            hasValue = size != 0;
        }
        MemOffset schema = u->schemaEpoch == schemaEpoch ? u->schema : 0;
        *tuple = DudoTuple{};
        tuple->value = hasValue ? (MemOffset)((uintptr_t)inlined - heap) : 0;
        tuple->version = u->version;
        tuple->isSet = 1;
        tuple->valueInline = hasValue;
        tuple->inlineSize = (uint32)room;
        tuple->schema = schema;
        tuple->schemaEpoch = schema != 0 ? schemaEpoch : 0;
        OffRBTree_RunAppendNewBlock(tuples, &run->run, (OffRBTreeNode *)block, key,
                                    (uintptr_t)tuple - heap);
        run->last = key;
        chained = true;
    }
    *from = u;
    return DUDO_S_OK;
}

}  // namespace

DudoRet DudoDbAppendTuples(DudoDbH db, DudoTupleRun *run, DudoUpdateRecord **from, uint64 epoch,
                           bool writersHold)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (run->last == NULL) {
        // The gap is opened at the first set, past the gets and skipped updates before it.
        DudoUpdateRecord *u = *from;
        while (u != NULL && (u->info.action == DUDO_ACTION_GET || u->skip)) {
            u = DudoUpdateNext(&db->mp, u);
        }
        *from = u;
        if (u == NULL || u->info.action != DUDO_ACTION_SET ||
            (writersHold && u->tuple != 0 && u->treeEpoch == epoch) ||
            !OpenGap(db, run, u, DudoUpdatePath(&db->mp, u))) {
            return DUDO_S_OK;
        }
        if (run->before != NULL) {
            bool marked = run->gapsEpoch != 0 && run->gapsEpoch == DudoDbTreeEpoch(db);
            return AppendInGap<true>(db, run, from, epoch, writersHold, true, marked);
        }
    }
    return run->before == NULL ? AppendInGap<false>(db, run, from, epoch, writersHold)
                               : AppendInGap<true>(db, run, from, epoch, writersHold);
}

void DudoDbLinkTuples(DudoDbH db, DudoTupleRun *run)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (run->last == NULL) {
        return;
    }
    MemOffset last = DudoOffset(db, run->run.last);
    DudoDbTreeChanged(db);
    OffRBTree_LinkRunBefore(DudoDbTuples(db), &run->run, run->before);
    run->last = NULL;
    // As the last of the tuples set one by one would have left them.
    db->_db->tupleHint = last;
    db->_db->addedNode = last;
    db->_db->addedNext = DudoOffset(db, run->before);
    db->_db->addedEpoch = DudoDbTreeEpoch(db);
}

DudoRet DudoDbSetTuple(DudoDbH db, DudoAction action, const char *path, uint64 version,
                       const char *value, const DudoSchemaRecord *schema, DudoTuple *stored)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffRBTree *tuples = DudoDbTuples(db);
    if (action == DUDO_ACTION_GET) {
        return DUDO_S_FALSE;
    }
    // A commit applies its updates in path order: a new one's place is told by the gap the one
    // before went into, or sought near it, before the tree's change count moves for this set;
    // a new tuple goes in where the search stopped.
    OffRBTreeNode *at = NULL;
    bool placed = stored == NULL && (version != 0 || action != DUDO_ACTION_UNSET) &&
                  (action != DUDO_ACTION_UNSET || !DudoPathIsArrayElement(path));
    if (placed) {
        at = TupleLowerBound(db, path);
    }
    DudoDbTreeChanged(db);
    if (version == 0 && action == DUDO_ACTION_UNSET) {
        db->_db->tupleHint = 0;
        OffRBTreeNode *end = RangeEnd(tuples, path);
        for (OffRBTreeNode *n = OffRBTree_LowerBound(tuples, path); n != NULL && n != end;) {
            OffRBTreeNode *next = OffRBTree_Next(tuples, n);
            DudoTuple *tuple = DudoTupleOf(db, n);
            if (!tuple->isSet) {
                OffRBTree_Remove(tuples, n);
            } else {
                tuple->version = 0;
            }
            n = next;
        }
        return DUDO_S_OK;
    }
    if (action == DUDO_ACTION_UNSET && DudoPathIsArrayElement(path)) {
        DudoDbDeleteSubtree(db, path);
        return DUDO_S_OK;
    }

    size_t size = value != NULL && value[0] != '\0' ? strlen(value) + 1 : 0;
    ASSERT(placed || stored != NULL);
    DudoTuple *tuple = stored;
    char *copy = NULL;
    if (tuple == NULL && at != NULL && strcmp(OffRBTree_Key(tuples, at), path) == 0) {
        tuple = DudoTupleOf(db, at);
    }
    if (tuple != NULL) {
        if (size != 0 && size <= tuple->inlineSize) {
            copy = (char *)(tuple + 1);
        } else if (size != 0) {
            copy = (char *)db->mp.Malloc(&db->mp, size);
            if (copy == NULL) {
                return DUDO_E_NO_MEMORY;
            }
        }
        if (copy != NULL) {
            memmove(copy, value, size);
        }
        if (!tuple->valueInline) {
            DudoPoolFreeOffset(&db->mp, tuple->value);
        }
        tuple->valueInline = copy == (char *)(tuple + 1);
        if (tuple->doomed && db->_db->doomedLeft > 0) {
            db->_db->doomedLeft--;
        }
        tuple->doomed = 0;
    } else {
        const char *key;
        tuple = NewTuple(db, path, value, size, &key);
        if (tuple == NULL) {
            return DUDO_E_NO_MEMORY;
        }
        copy = DudoAt<char>(db, tuple->value);
        OffRBTreeNode *node = OffRBTree_InsertNewBlockBefore(tuples, at, TupleNode(tuple), key,
                                                             DudoOffset(db, tuple));
        if (node == NULL) {
            OffRBTree_FreeBlock(tuples, TupleNode(tuple));
            return DUDO_E_NO_MEMORY;
        }
        db->_db->tupleHint = DudoOffset(db, node);
        db->_db->addedNode = DudoOffset(db, node);
        db->_db->addedNext = DudoOffset(db, at);
        db->_db->addedEpoch = DudoDbTreeEpoch(db);
    }
    tuple->value = DudoOffset(db, copy);
    tuple->version = version;
    tuple->isSet = action != DUDO_ACTION_UNSET;
    if (schema != NULL) {
        tuple->schema = DudoOffset(db, schema);
        tuple->schemaEpoch = db->_db->schemaEpoch;
    }
    return DUDO_S_OK;
}

// A directory-form path's subtree is the run of keys that begin with it, found near the last
// tuple sought: the elements of a commit follow each other.
void DudoDbDeleteSubtree(DudoDbH db, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffRBTree *tuples = DudoDbTuples(db);
    DudoDbTreeChanged(db);
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] != '/') {
        db->_db->tupleHint = 0;
        OffRBTree_RemoveRange(tuples, OffRBTree_LowerBound(tuples, path), RangeEnd(tuples, path));
        return;
    }
    OffRBTreeNode *n = DudoDbTupleLowerBound(db, path);
    while (n != NULL && DudoPathStartsWith(OffRBTree_Key(tuples, n), path, len)) {
        OffRBTreeNode *next = OffRBTree_Next(tuples, n);
        OffRBTree_Remove(tuples, n);
        n = next;
    }
    db->_db->tupleHint = DudoOffset(db, n);
}

void DudoDbDoomSubtree(DudoDbH db, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffRBTree *tuples = DudoDbTuples(db);
    DudoDbTreeChanged(db);
    size_t len = strlen(path);
    OffRBTreeNode *n = DudoDbTupleLowerBound(db, path);
    for (; n != NULL && DudoPathStartsWith(OffRBTree_Key(tuples, n), path, len);
         n = OffRBTree_Next(tuples, n)) {
        DudoTuple *tuple = DudoTupleOf(db, n);
        db->_db->doomedLeft += !tuple->doomed;
        tuple->doomed = 1;
        tuple->policyCache[0] = tuple->policyCache[1] = 0;
        tuple->schema = 0;
        tuple->schemaEpoch = 0;
    }
    // The node after the subtree, where the writes and the next element that follow it in
    // the commit's order are sought from.
    db->_db->tupleHint = DudoOffset(db, n);
}

void DudoDbDropDoomed(DudoDbH db, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffRBTree *tuples = DudoDbTuples(db);
    DudoDbTreeChanged(db);
    size_t len = strlen(path);
    OffRBTreeNode *n = DudoDbTupleLowerBound(db, path);
    while (n != NULL && DudoPathStartsWith(OffRBTree_Key(tuples, n), path, len)) {
        OffRBTreeNode *next = OffRBTree_Next(tuples, n);
        if (DudoTupleOf(db, n)->doomed) {
            OffRBTree_Remove(tuples, n);
            db->_db->doomedLeft -= db->_db->doomedLeft > 0;
        }
        n = next;
    }
    // The node after the subtree, which the next subtree's search starts from.
    db->_db->tupleHint = DudoOffset(db, n);
}

DudoRet DudoDbForEach(DudoDbH db, const char *path, DudoDbWhich which, DudoDbForEachFn fn,
                      void *data)
{
    DudoDbLock(db);
    OffRBTree *tree = which == DUDO_DB_TUPLES ? DudoDbTuples(db) : DudoDbSchemaTree(db);
    OffRBTreeNode *end = RangeEnd(tree, path);
    for (OffRBTreeNode *n = OffRBTree_LowerBound(tree, path); n != NULL && n != end;) {
        OffRBTreeNode *next = OffRBTree_Next(tree, n);
        if (fn(data, path, OffRBTree_Key(tree, n), n->value) < 0) {
            break;
        }
        n = next;
    }
    DudoDbUnlock(db);
    return DUDO_S_OK;
}

DudoRet DudoDbSignalCtx(DudoDbH db, _DudoCtx *ctx)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (ctx->workQueue != 0) {
        WQPool wq = DudoDbWorkQueues(db);
        WQPoolEntry *entry = WQPool_Mark(&wq, ctx->workQueue);
        if (entry != NULL) {
            deferredWakes.push_back({db->_db, entry});
        }
    }
    return DUDO_S_OK;
}
