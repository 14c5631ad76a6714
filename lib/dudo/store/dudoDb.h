// The database: a handle per address space over one shared record that holds the tuple
// store, the schema store, the tables of cross-references, mounts and connections, the
// callback tree, the contexts, the work-queue pool and the database lock. Every link inside
// the record is an offset from the pool's heap base.
#pragma once

#include <string.h>

#include "dudoSync.h"
#include "dudoUpdate.h"
#include "dudolib.h"
#include "mempool.h"
#include "offPathTree.h"
#include "offRBTree.h"
#include "wqPool.h"

struct _DudoDb;

// A schema node found by its schema path.
struct DudoSchemaMemo {
    uint32 hash;     // of the schema path
    uint32 len;      // of the schema path
    MemOffset node;  // node of the schema tree; 0 for an empty slot
};

// Four slots per hash bucket (a cache line's worth), the one used last first: room for nearly
// every node of a VM's whole schema (some ten thousand), which each declaration puts in.
#define DUDO_SCHEMA_MEMO_SLOTS 32768
#define DUDO_SCHEMA_MEMO_WAYS 4

// The elements of one array share their schema node: the parent of the element path looked
// up last, and the node it led to.
struct DudoElementMemo {
    MemOffset node;  // 0 when empty
    uint8 hashes;    // "#" or "##" elements
    uint32 parentLen;
    char parent[DUDO_PATH_BUF_SIZE];
};

// A one-of's branch known declared, a slot each, two to a bucket: the one-of's schema record
// (0 for an empty slot) and the branch's name, put in as the branch is found or, into an empty
// slot, declared. The loads of a VM's devices name the same few branches of the same one-ofs
// over and over. A slot holds while its record does: the schema loses a node only when its
// declaration fails, which empties them all.
#define DUDO_BRANCH_MEMO_SLOTS 1024
#define DUDO_BRANCH_MEMO_NAME 28
struct DudoBranchMemo {
    MemOffset record;
    uint32 len;
    char name[DUDO_BRANCH_MEMO_NAME];
};

// The first components ("/name/") of the XREF table's keys: a path under none of them has no
// XREF on its way. count is DUDO_XREF_HEADS_UNKNOWN until counted after a change of the
// table, and DUDO_XREF_HEADS_MANY when they do not fit (or a key is "/").
struct DudoXrefHeads {
    int32 count;
    uint8 len[8];
    MemOffset key[8];  // keys of the table that begin with each head
};

// The walk of the callback tree for the path of the change matched last: the node the root
// and each component found, and where the walk ended. A change whose path begins with the
// same components resumes it there while the tree stays as it was then (epoch, the tree's
// change count): a list's changes come in path order, each mostly its neighbour's but for
// its last components.
#define DUDO_MATCH_MEMO_DEPTH 128
struct DudoMatchMemo {
    uint8 filled;
    uint8 exact;     // every component found a node
    uint16 depth;    // nodes[0] is the root's, nodes[i] the i-th component's
    uint16 stopEnd;  // without exact: ends of the component that found none
    // Without exact: no registration of the node found or of those above it watches a
    // subtree, so that no change below the bytes through stopEnd reaches one.
    uint8 silent;
    uint32 pathLen;
    uint64 epoch;
    // The bytes of the path through the terminator ('/' or NUL) of the root's character and
    // of each component: a path that shares them reaches the same node.
    uint16 ends[DUDO_MATCH_MEMO_DEPTH];
    MemOffset nodes[DUDO_MATCH_MEMO_DEPTH];
    char path[DUDO_PATH_BUF_SIZE];
};

#define DUDO_XREF_HEADS_UNKNOWN (-1)
#define DUDO_XREF_HEADS_MANY (-2)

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
    uint32 lockWaiters;     // atomic: threads blocked in DudoDbLock
    uint32 contendedTakes;  // atomic: times one of them got the lock
    MemOffset name;
    int32 refCount;
    int32 nextAddrSpaceId;
    int32 debugLevel;
    DudoDebugFn debugFn;
    DudoSynchronicity synchronicity;
    // The schema tree's nodes by schema path, which every access looks up: a slot holds
    // while its node stays in the tree, whatever else the schema gains.
    DudoSchemaMemo schemaMemo[DUDO_SCHEMA_MEMO_SLOTS];
    uint64 schemaEpoch;  // counts those changes: what callers remember holds while it stays
    DudoXrefHeads xrefHeads;
    DudoElementMemo elementMemo;
    DudoBranchMemo branchMemo[DUDO_BRANCH_MEMO_SLOTS];
    // The tuple node found last: reads of one subtree follow each other in key order, and
    // searching near it saves the walk from the root. 0 after a tuple is removed.
    MemOffset tupleHint;
    // The node the last set added and the one after it (0 for none), while treeEpoch stays
    // what that set left: a commit's next new path, in key order, mostly goes between them.
    MemOffset addedNode;
    MemOffset addedNext;
    uint64 addedEpoch;
    // The tuples the commit being applied doomed that none of its writes took yet, or more:
    // none left, its end drops nothing.
    uint32 doomedLeft;
    // Counts changes of the tuple and schema stores, atomically: a walk that reads between
    // holds of the lock knows by it whether what it found still holds.
    uint64 treeEpoch;
    // OffRBTree: the schema path of each copied subtree's top node (its records below are
    // left out), kept as each declaration adds one; refilled from the schema tree while
    // copyRootsStale (after a failed declaration of a copy or a failed insert).
    MemOffset copyRoots;
    uint8 copyRootsStale;
    uint64 callbacksEpoch;  // counts changes of the callback tree
    DudoMatchMemo matchMemo;
    // OffRBTree: schema root -> DudoPeerSchema, the bytes of the last SCHEMA body received for
    // it whose every node was declared.
    MemOffset peerSchemas;
};

// A SCHEMA body as it came over a connection.
struct DudoPeerSchema {
    uint32 length;
    uint8 bytes[];
};

// What the tuple and schema stores have changed since; readable without the lock.
static inline uint64 DudoDbTreeEpoch(const DudoDb *db)
{
    return __atomic_load_n(&db->_db->treeEpoch, __ATOMIC_ACQUIRE);
}

// Called with the lock held whenever either store changes: its holders are the only writers,
// so the count steps without a locked instruction.
static inline void DudoDbTreeChanged(DudoDb *db)
{
    uint64 *epoch = &db->_db->treeEpoch;
    __atomic_store_n(epoch, __atomic_load_n(epoch, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
}

// The stored state of one concrete path. isSet 0 is a tombstone that keeps the version of
// an unset node. A tuple lives in one block with its tree node and path: the node, the tuple,
// room for its first value and the path. A later value that fits that room goes there
// (valueInline); a longer one is a block of its own.
struct DudoTuple {
    MemOffset value;  // 0 for no value; an empty text is stored as none
    uint64 version;
    uint8 isSet;
    uint8 valueInline;
    // Dropped at the end of the commit whose element unset doomed it, unless a later write of
    // that commit takes it (DudoDbDoomSubtree).
    uint8 doomed : 1;
    // What the components of the path tell, worked out once by the first walk over the stored
    // keys that asks (noted): whether its last component is an element, whether every
    // component is one a walk takes as it is (ended by "/", not empty, an element's key not
    // below "0"), and where its last element's component begins (0: it has none). In the
    // tuple's padding: a block of a tuple with a short path and value stays as small as the
    // C library's quickest bins take.
    uint8 noted : 1;
    uint8 isElement : 1;
    uint8 plainKey : 1;
    uint8 lastElement;
    uint32 inlineSize;  // the room right after the tuple, in bytes
    uint32 policyCache[2];
    // The node's schema record as of schemaEpoch, kept by the write that stored it (0: none).
    MemOffset schema;
    uint64 schemaEpoch;
};
static_assert(DUDO_PATH_MAX_LEN <= 255, "a component's offset fits a tuple's byte");
static_assert(sizeof(DudoTuple) == 48, "the component facts fit the tuple's padding");

struct DudoSchemaRecord {
    uint32 flags;
    DudoDataType dataType;
    MemOffset defaultValue;
    MemOffset xrefPath;
    MemOffset enumTags;  // array of enumTagsSize offsets
    int32 enumTagsSize;
    MemOffset baseRoot;
    MemOffset subRoot;
    // Fixed once the node is declared, as its ancestors are declared before it: the XREF
    // entry covering the path (0 for none) and the "/" count of the nearest one-of above it
    // (0 for none).
    MemOffset xref;
    uint32 oneofSlashes;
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

// Works out what the tuple's path's components tell; called with the lock held.
void DudoTupleNoteComponents(const DudoDb *db, DudoTuple *tuple);

// The tuple, with what its path's components tell worked out; called with the lock held.
static inline const DudoTuple *DudoTupleNoted(const DudoDb *db, DudoTuple *tuple)
{
    if (!tuple->noted) {
        DudoTupleNoteComponents(db, tuple);
    }
    return tuple;
}

// What Dudo_GetSecPolicy answers, inline for the reads that ask it each time.
static inline IDudoSecPolicy *DudoDbSecPolicy(const DudoDb *db)
{
    return __atomic_load_n(&db->secPolicy, __ATOMIC_ACQUIRE);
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

// The schema record the tuple keeps, while the schema is as it was when it was kept; NULL
// otherwise.
static inline DudoSchemaRecord *DudoTupleSchema(const DudoDb *db, const DudoTuple *tuple)
{
    return tuple->schemaEpoch == db->_db->schemaEpoch ? DudoAt<DudoSchemaRecord>(db, tuple->schema)
                                                      : NULL;
}

// The first tuple node at or after path, searched near the last one found; called with the
// lock held.
static inline OffRBTreeNode *DudoDbTupleLowerBound(const DudoDb *db, const char *path)
{
    OffRBTree *tuples = DudoDbTuples(db);
    OffRBTreeNode *hint = DudoAt<OffRBTreeNode>(db, db->_db->tupleHint);
    OffRBTreeNode *node = OffRBTree_LowerBoundNear(tuples, hint, path);
    if (node != NULL) {
        db->_db->tupleHint = DudoOffset(db, node);
    }
    return node;
}

static inline DudoTuple *DudoDbFindTuple(const DudoDb *db, const char *path)
{
    return DudoTupleOf(db, OffRBTree_Find(DudoDbTuples(db), path));
}

// DudoDbFindTuple near the last tuple found; called with the lock held.
static inline DudoTuple *DudoDbSeekTuple(const DudoDb *db, const char *path)
{
    OffRBTree *tuples = DudoDbTuples(db);
    OffRBTreeNode *hint = DudoAt<OffRBTreeNode>(db, db->_db->tupleHint);
    if (hint != NULL) {
        // A path has one tuple at most: the one found last, as a node read then written, needs
        // no search.
        int order = strcmp(path, OffRBTree_Key(tuples, hint));
        if (order == 0) {
            return DudoTupleOf(db, hint);
        }
        // The paths a load seeks that are not stored lie mostly in the gap just below the
        // hint, which stays the node after them.
        if (order < 0) {
            OffRBTreeNode *below = OffRBTree_Prev(tuples, hint);
            if (below == NULL || strcmp(path, OffRBTree_Key(tuples, below)) > 0) {
                return NULL;
            }
            hint = below;
        }
    }
    Bool found;
    OffRBTreeNode *node = hint != NULL ? OffRBTree_SeekNearHint(tuples, hint, path, &found)
                                       : OffRBTree_SeekNear(tuples, hint, path, &found);
    if (node != NULL) {
        db->_db->tupleHint = DudoOffset(db, node);
    }
    return found ? DudoTupleOf(db, node) : NULL;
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
// With the lock held once by the caller and other threads waiting for it, lets one of them
// take it before taking it back; TRUE when the lock was passed on (what was read under it
// may have changed). A long reader calls it between its steps.
Bool DudoDbPassLock(DudoDbH db);

// Tuples; called with the lock held. schema, when given, is the node's schema record, which
// the tuple keeps; stored, when given, is the path's tuple, which a write then takes unsought.
DudoRet DudoDbSetTuple(DudoDbH db, DudoAction action, const char *path, uint64 version,
                       const char *value, const DudoSchemaRecord *schema = NULL,
                       DudoTuple *stored = NULL);
// The new tuples of a commit's sets of paths in one gap between stored paths, in path order,
// made one by one. Above every stored path they are linked into the tuple tree at once (an
// empty tree takes them as one balanced tree) and are no part of it until then; below a stored
// path each goes in before that path's node as it is made. Zeroed before the first use.
struct DudoTupleRun {
    OffRBTreeRun run;
    const char *last;  // the path of the last one made, NULL for none
    // While last is set: the stored node the gap ends at, NULL above every stored one.
    OffRBTreeNode *before;
    // The stores' change count at which the records' inGap marks were made, 0 for none: a gap
    // opened while the stores still stand so needs no compare with its end for them.
    uint64 gapsEpoch;
};
// Whether path lies above every stored path, as a run of new tuples begins; called with the
// lock held.
static inline bool DudoDbAboveStored(const DudoDb *db, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(const_cast<DudoDb *>(db)));
    const OffRBTree *tuples = DudoDbTuples(db);
    const OffRBTreeNode *last = OffRBTree_Last(tuples);
    return last == NULL || strcmp(path, OffRBTree_Key(tuples, last)) > 0;
}
// DudoDbSetTuple of each set of a list from *from on while its path is a new one in the gap
// of stored paths the run's first lies in and above the run's, its tuple made into the run
// with the schema record the update keeps; the list's gets and skipped updates between them
// pass. The first set opens the gap: above every stored path; or, unless its writer found a
// tuple for it (most likely stored still), below the first stored path after it when that is
// not its own. With writersHold, a set whose writer found its tuple in the stores as they
// still are (their change count epoch) ends it as well. *from is left at the first update not
// taken (NULL at the list's end), also on failure. Called with the lock held.
DudoRet DudoDbAppendTuples(DudoDbH db, DudoTupleRun *run, DudoUpdateRecord **from, uint64 epoch,
                           bool writersHold);
// Links the run's tuples into the tuple tree, in their gap, and empties the run; called with
// the lock held.
void DudoDbLinkTuples(DudoDbH db, DudoTupleRun *run);
void DudoDbDeleteSubtree(DudoDbH db, const char *path);
// DudoDbDeleteSubtree of a directory-form path deferred within one commit: each tuple of the
// subtree is doomed, and DudoDbDropDoomed drops those the commit's later writes did not take.
// A write that takes one finds it as it would store it anew, without the policy's cache or a
// schema record. Called with the lock held.
void DudoDbDoomSubtree(DudoDbH db, const char *path);
void DudoDbDropDoomed(DudoDbH db, const char *path);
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
// Where a concrete path stands in the schema, recognised without working out its schema path:
// the path itself, or when it holds an element component (its last component, in a
// directory-form path, unless anyElement), the path up to that component, the element's "#"
// count and the bytes after the element's key. Zeroed before the first use.
struct DudoSchemaKey {
    uint64 schemaEpoch;
    uint8 hashes;
    size_t len;    // of the path up to the element's "#"
    size_t after;  // of the bytes after its key, which follow those in text
    char text[DUDO_PATH_BUF_SIZE];
};
// Whether path (len long) is the key's own, or one with its bytes before and after the
// element and the element's "#" count, a key of one component between them.
static inline bool DudoSchemaKeyFits(const DudoSchemaKey *key, uint64 schemaEpoch, const char *path,
                                     size_t len)
{
    size_t start = key->len;
    if (start == 0 || key->schemaEpoch != schemaEpoch) {
        return false;
    }
    if (key->hashes == 0) {
        return len == start && memcmp(key->text, path, start) == 0;
    }
    if (len < start + key->hashes + key->after || path[start] != '#' ||
        memcmp(key->text, path, start) != 0) {
        return false;
    }
    size_t end = len - key->after;
    size_t at = start + 1;
    if (key->hashes == 2 ? path[at++] != '#' : at < end && path[at] == '#') {
        return false;
    }
    for (; at < end; at++) {
        if (path[at] == '/') {
            return false;
        }
    }
    return memcmp(key->text + start, path + end, key->after) == 0;
}

// Takes the key from path; FALSE. Out of line: DudoSchemaKeyHolds' rarer half.
Bool DudoSchemaKeyTake(DudoDbH db, const char *path, size_t len, DudoSchemaKey *key,
                       bool anyElement);
// TRUE when path (len long) has the schema path of the key, as long as the schema has not
// changed since the key was taken; otherwise the key is taken from path and FALSE returned.
// anyElement: the element is the path's last component that holds a "#", wherever it lies.
// Inline, as the key mostly holds.
static inline Bool DudoSchemaKeyHolds(DudoDbH db, const char *path, size_t len, DudoSchemaKey *key,
                                      bool anyElement = false)
{
    return DudoSchemaKeyFits(key, db->_db->schemaEpoch, path, len)
               ? TRUE
               : DudoSchemaKeyTake(db, path, len, key, anyElement);
}

// Called with the lock held.
DudoRet DudoDbFindSchema(DudoDbH db, const char *path, DudoSchemaRecord **record);
// DudoDbFindSchema giving the node of the schema tree, whose key is the schema path.
DudoRet DudoDbFindSchemaNode(DudoDbH db, const char *path, MemOffset *node);
// The XREF entry covering a schema path, or NULL; called with the lock held.
OffRBTreeNode *DudoDbFindCoveringXref(DudoDbH db, const char *schemaPath);
// FALSE when no XREF can lie on the way to the path, a shortcut for DudoDbFindCoveringXref
// that needs no schema path; called with the lock held.
Bool DudoDbXrefMayCover(DudoDbH db, const char *path);
Bool DudoDbSchemaExists(DudoDbH db, const char *path);
// DUDO_E_ACCESS_DENIED when the path's schema node has none of the mask's flags. schema is the
// path's schema record as of schemaEpoch when the caller knew it (0: look it up).
DudoRet DudoDbCheckFlags(DudoDbH db, const char *path, MemOffset schema, uint64 schemaEpoch,
                         uint32 mask);
DudoRet DudoDbSetSchemaFlags(DudoDbH db, const char *path, uint32 flags);
// The SCHEMA body kept for schemaRoot, or NULL; called with the lock held. The schema only
// grows and keeps each node's description, so the same body again declares nothing new.
const DudoPeerSchema *DudoDbPeerSchema(DudoDbH db, const char *schemaRoot);
// Keeps a copy of a body all of whose nodes were declared below schemaRoot, in place of the
// one kept before; FALSE when memory fails (nothing is kept then). Called with the lock held.
Bool DudoDbKeepPeerSchema(DudoDbH db, const char *schemaRoot, const uint8 *bytes, uint32 length);
DudoRet DudoDbCopySchemaSubtree(DudoDbH db, const char *target, const char *source);
DudoRet DudoSchemaInfoFromStore(DudoDbH db, const DudoSchemaRecord *record, MemPool *pool,
                                DudoSchemaInfo *info);
void DudoSchemaInfoRelease(MemPool *pool, DudoSchemaInfo *info);
void DudoSchemaRecordFree(MemPool *pool, DudoSchemaRecord *record);

// Commit of update lists.
DudoRet DudoDbCommit(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx, DudoCnx *cnx, Bool async,
                     Bool *applied);
// DudoDbCommit of a context's list in the caller's hold of the lock, which it keeps: only a
// list under no mount is taken; DUDO_S_FALSE, with nothing done, for one that is not.
DudoRet DudoDbCommitUnmounted(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx, Bool *applied);
DudoRet DudoDbApplyUpdates(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx);
DudoRet DudoDbNotify(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx);

// Matches one applied change against the callback tree and queues it on every registration
// it reaches; called with the lock held. An unset below a "##" element reaches only the
// registrations on that element or below it, and mirrors. alone: the change is its list's
// only one, whose match the memo keeps.
DudoRet CbtreeMatch(DudoDbH db, DudoUpdateRecord *update, MemOffset ctx, bool alone);
// Whether any registration is in the callback tree, which a change can reach only then;
// called with the lock held. Inline, as every commit asks it.
static inline bool CbtreeHasRegistrations(const DudoDb *db)
{
    const OffPathTree *tree = DudoAt<OffPathTree>(db, db->_db->callbacks);
    return OffPathTree_RefCount(tree, OffPathTree_Root(tree)) != 0;
}
// Whether the match made last leaves every change below the component it found no node for
// unwatched: nothing there or above it watches a subtree, and the callback tree is as it was.
// Only a match or a change of the callback tree changes it. Called with the lock held.
static inline bool CbtreeMemoSilent(const DudoDb *db)
{
    ASSERT(DudoDbIsLockedByCaller(const_cast<DudoDb *>(db)));
    const DudoMatchMemo *memo = &db->_db->matchMemo;
    return memo->filled && !memo->exact && memo->silent &&
           memo->epoch == db->_db->callbacksEpoch;
}
// Whether no registration can reach a change of path, the memo being silent: path lies below
// the component the match made last found no node for. Most of a VM's tree is watched in few
// paths, and a list's changes come in path order. Called with the lock held; inline, as a
// commit asks it for each of its changes. The compare stops at either path's end.
static inline bool CbtreeUnwatched(const DudoDb *db, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(const_cast<DudoDb *>(db)));
    ASSERT(CbtreeMemoSilent(db));
    const DudoMatchMemo *memo = &db->_db->matchMemo;
    return strncmp(memo->path, path, memo->stopEnd) == 0;
}
// The registration flag of a connection's mirror of a subtree, which carries every change to
// the peer (beside the public DUDO_CB_* flags).
#define DUDO_CB_MIRROR 8u
