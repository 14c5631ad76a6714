// Transactions: opening, turning the transaction map into one update list, committing it,
// and the operations that commit in a transaction of their own.
#include <string.h>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "vm_assert.h"

namespace {

// The four groups of an update list, joined in this order: plain removals reach the store
// first, then removals of array elements, then values, and local element removals last.
enum UpdateGroup {
    GROUP_UNSET = 0,
    GROUP_UNSET_ELEMENT,
    GROUP_VALUES,
    GROUP_LOCAL_UNSET,
    GROUP_COUNT,
};

struct UpdateList {
    DudoUpdateRecord *head[GROUP_COUNT] = {};
    DudoUpdateRecord *tail[GROUP_COUNT] = {};

    // Puts record after prev, the tail of its group (NULL: the group is empty so far). Records
    // come in key order, as the walk of the transaction's entries gives them. The record's own
    // links are left as they are: the next record of its group writes them, or join.
    void append(const void *heap, UpdateGroup group, DudoUpdateRecord *prev,
                DudoUpdateRecord *record)
    {
        record->keyAbove = prev != NULL;
        if (prev != NULL) {
            prev->info.next = &record->info;
            prev->nextOffset = (uintptr_t)record - (uintptr_t)heap;
        } else {
            head[group] = record;
        }
    }

    // Ends every group's list, for lists freed without being joined.
    void endGroups(const MemPool *mp)
    {
        for (int g = 0; g < GROUP_COUNT; g++) {
            if (tail[g] != NULL) {
                DudoUpdateLink(mp, NULL, tail[g]);
            }
        }
    }

    DudoUpdateRecord *join(const MemPool *mp)
    {
        DudoUpdateRecord *first = NULL;
        DudoUpdateRecord *last = NULL;
        for (int g = 0; g < GROUP_COUNT; g++) {
            if (head[g] == NULL) {
                continue;
            }
            if (last == NULL) {
                first = head[g];
            } else {
                last->info.next = &head[g]->info;
                last->nextOffset = MemPool_PtrToOffset(mp->heap, head[g]);
            }
            last = tail[g];
        }
        if (last != NULL) {
            DudoUpdateLink(mp, NULL, last);
        }
        return first;
    }
};

UpdateGroup GroupOf(const DudoTxnEntry *entry, const char *path)
{
    if (entry->isLocalArrayUnset) {
        return GROUP_LOCAL_UNSET;
    }
    if (entry->action == DUDO_ACTION_UNSET) {
        return DudoPathIsArrayElement(path) ? GROUP_UNSET_ELEMENT : GROUP_UNSET;
    }
    return GROUP_VALUES;
}

void FreeList(MemPool *mp, DudoUpdateRecord *list, Bool withStrings)
{
    while (list != NULL) {
        DudoUpdateRecord *next = DudoUpdateNext(mp, list);
        if (withStrings) {
            DudoUpdateRecordFree(mp, list);
        } else {
            mp->Free(mp, list);
        }
        list = next;
    }
}

void FreeGroups(MemPool *mp, UpdateList *groups, Bool withStrings)
{
    groups->endGroups(mp);
    for (int g = 0; g < GROUP_COUNT; g++) {
        FreeList(mp, groups->head[g], withStrings);
    }
}

// What a record takes of its entry whoever made it: the writer's flags and what it found.
inline void TakeEntryFacts(DudoUpdateRecord *record, const DudoTxnEntry *entry)
{
    record->info.isLocalArrayUnset = entry->isLocalArrayUnset;
    record->info.isTestAndSet = entry->isTestAndSet;
    record->valueChecked = entry->valueChecked;
    record->schema = entry->schema;
    record->schemaEpoch = entry->schemaEpoch;
    record->tuple = entry->tuple;
    record->treeEpoch = entry->treeEpoch;
}

// A synchronous commit's record of an entry, in its slot of the block of all of them: it shares
// the map's strings, and every field is set here but the links and keyAbove, which the list
// sets, and the version check's inGap mark, which the check writes before it reads it. The
// store's heap is the caller's, read once for all the records.
inline void FillRecord(const void *heap, DudoUpdateRecord *record, const char *path,
                       const DudoTxnEntry *entry)
{
    record->info.action = entry->action;
    record->info.path = path;
    record->info.value = (const char *)MemPool_OffsetToPtr(heap, entry->value);
    record->pathOffset = (uintptr_t)path - (uintptr_t)heap;  // an entry's path is never NULL
    record->valueOffset = entry->value;
    record->version = entry->version;
    record->skip = 0;
    record->stringsInBlock = 0;
    record->status = 0;
    record->cookie = NULL;
    // An entry's own value lies in its room, right before its path.
    record->valueBeforePath = entry->valueInline;
    record->pathLen = entry->pathLen;
    ASSERT(!entry->valueInline || record->info.value + entry->inlineSize == path);
    TakeEntryFacts(record, entry);
}

// A synchronous commit's record of the only entry, a list of its own.
inline void FillLoneRecord(const MemPool *mp, DudoUpdateRecord *record, const char *path,
                           const DudoTxnEntry *entry)
{
    FillRecord(mp->heap, record, path, entry);
    record->keyAbove = 0;
    DudoUpdateLink(mp, NULL, record);
}

// An asynchronous commit's record of an entry, with copies of its strings; NULL without memory.
DudoUpdateRecord *CopiedRecord(DudoCtxH ctx, const char *path, const DudoTxnEntry *entry,
                               void *cookie)
{
    DudoUpdateRecord *record =
        DudoUpdateRecordAlloc(&ctx->db->mp, entry->action, path, DudoTxnEntryValue(ctx, entry),
                              entry->version, 0, cookie);
    if (record != NULL) {
        TakeEntryFacts(record, entry);
    }
    return record;
}

// The records of the count entries from first on, in key order, each made by make (NULL without
// memory; given the store's heap) and put in its group; false when one is not made. One walk for
// either kind of record, the loop made for each.
template <class Make>
bool GroupRecords(DudoCtxH ctx, OffRBTree *txn, OffRBTreeNode *first, int32 count,
                  UpdateList *groups, Make make)
{
    const MemPool *mp = &ctx->db->mp;
    // The count bounds the walk: the last node's successor is not sought. A node of the tree
    // holds a key and an entry, reached without the tests for offset 0; the map was made in the
    // store's heap, the base of both.
    ASSERT(txn->pool.heap == mp->heap);
    uintptr_t heap = (uintptr_t)mp->heap;
    // Making records changes no link of the tree.
    const MemOffset nil = ((const OffRBTreeHeader *)txn->header)->nil;
    // The tail of the group of the last record is kept out of the table while records of that
    // group follow, as a transaction's sets do.
    UpdateGroup run = GROUP_VALUES;
    DudoUpdateRecord *runTail = NULL;
    bool made = true;
    OffRBTreeNode *n = first;
    for (int32 i = 0; i < count; i++, n = i < count ? OffRBTreeNextAt(heap, nil, n) : NULL) {
        const char *path = (const char *)(heap + n->key);
        const DudoTxnEntry *entry = (const DudoTxnEntry *)(heap + (MemOffset)n->value);
        DudoUpdateRecord *record = make((const void *)heap, i, path, entry);
        if (record == NULL) {
            made = false;
            break;
        }
        UpdateGroup group = GroupOf(entry, path);
        if (group != run) {
            groups->tail[run] = runTail;
            run = group;
            runTail = groups->tail[group];
        }
        groups->append((const void *)heap, group, runTail, record);
        runTail = record;
    }
    groups->tail[run] = runTail;
    return made;
}

// The context's transaction closed; what it held is gone already.
inline void CloseTransaction(_DudoCtx *c)
{
    c->txnSetKeysLive = 0;
    c->txnHint = 0;
    c->inTxn = 0;
    c->txnDirty = 0;
}

void ResetTransaction(DudoCtxH ctx)
{
    // Both maps' nodes lie in the chunks; only a value kept apart is freed on its own, and
    // the nodes are then forgotten unvisited.
    OffRBTree_ForgetLent(DudoCtxTxnSetKeys(ctx));
    ctx->_ctx->txnSetKeyHint = 0;
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    if (ctx->_ctx->txnValuesApart) {
        for (OffRBTreeNode *n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
            DudoTxnEntryFreeValue(txn, n->value);
        }
    }
    OffRBTree_ForgetLent(txn);
    DudoCtxForgetTxnIndex(ctx);
    DudoCtxForgetTxnMemos(ctx);
    ctx->_ctx->txnSetEntries = 0;
    ctx->_ctx->txnElementChanges++;
    ctx->_ctx->txnValuesApart = 0;
    // The first chunk alone, the one the context keeps, is only emptied.
    DudoTxnChunk *chunk = DudoAt<DudoTxnChunk>(ctx->db, ctx->_ctx->txnChunks);
    if (chunk != NULL && chunk->next == 0) {
        chunk->used = 0;
    } else {
        DudoCtxFreeTxnChunks(ctx->db, ctx->_ctx, TRUE);
    }
    CloseTransaction(ctx->_ctx);
}

// Whether a commit of Dudo_EndTransaction waits for its peers.
bool CommitsSynchronously(DudoDbH db)
{
    return Dudo_GetSynchronicity(db) == DUDO_SYNCHRONOUS_ENABLED;
}

// A synchronous commit's records are one block, freed as one after it; the block is not
// cleared first, as each record is filled whole. In the caller's hold of the lock (held), a
// list under a mount is left to a commit after it: DUDO_S_FALSE.
DudoRet CommitTransaction(DudoCtxH ctx, Bool async, void *cookie, Bool held)
{
    MemPool *mp = &ctx->db->mp;
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    // A single record, as a set outside a transaction makes, lives on the stack.
    DudoUpdateRecord one;
    DudoUpdateRecord *block = NULL;
    int32 count = OffRBTree_Count(txn);
    if (!async && count == 1) {
        block = &one;
    } else if (!async && count > 0) {
        block = (DudoUpdateRecord *)mp->Malloc(mp, (size_t)count * sizeof *block);
        if (block == NULL) {
            return DUDO_E_NO_MEMORY;
        }
    }
    UpdateList groups;
    DudoUpdateRecord *list = NULL;
    // The only node of a single set is the last; a single record is its own list, whatever its
    // group.
    OffRBTreeNode *n = count == 1 ? OffRBTree_Last(txn) : OffRBTree_First(txn);
    if (count == 1) {
        const char *path = OffRBTree_Key(txn, n);
        const DudoTxnEntry *entry = DudoTxnEntryOf(ctx, n);
        if (async) {
            list = CopiedRecord(ctx, path, entry, cookie);
            if (list == NULL) {
                return DUDO_E_NO_MEMORY;
            }
            DudoUpdateLink(mp, NULL, list);
        } else {
            list = block;
            FillLoneRecord(mp, list, path, entry);
        }
    } else if (count > 1) {
        bool made = async ? GroupRecords(ctx, txn, n, count, &groups,
                                         [&](const void *, int32, const char *path,
                                             const DudoTxnEntry *entry) {
                                             return CopiedRecord(ctx, path, entry, cookie);
                                         })
                          : GroupRecords(ctx, txn, n, count, &groups,
                                         [&](const void *heap, int32 i, const char *path,
                                             const DudoTxnEntry *entry) {
                                             FillRecord(heap, &block[i], path, entry);
                                             return &block[i];
                                         });
        if (!made) {
            FreeGroups(mp, &groups, async);
            return DUDO_E_NO_MEMORY;
        }
        list = groups.join(mp);
    }
    Bool applied = FALSE;
    DudoRet ret = held ? DudoDbCommitUnmounted(ctx->db, list, ctx, &applied)
                       : DudoDbCommit(ctx->db, list, ctx, NULL, async, &applied);
    if (async && (ret < 0 || applied || (held && ret == DUDO_S_FALSE))) {
        FreeList(mp, list, TRUE);
    }
    if (block != &one) {
        mp->Free(mp, block);
    }
    return ret;
}

}  // namespace

DudoRet Dudo_BeginTransaction(DudoCtxH ctx)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (ctx->_ctx->inTxn) {
        return DUDO_E_IN_TRANSACTION;
    }
    DudoDbLock(ctx->db);
    DudoCtxBeginLocked(ctx);
    DudoDbUnlock(ctx->db);
    return DUDO_S_OK;
}

void DudoCtxBeginLocked(DudoCtxH ctx)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    ctx->_ctx->inTxn = 1;
    ctx->_ctx->txnElementChanges++;
    ctx->_ctx->txnSetEntries = 0;
    DudoCtxForgetTxnMemos(ctx);
}

DudoRet DudoCtxEndTransaction(DudoCtxH ctx, DudoTxnEndMode mode, void *cookie)
{
    _DudoCtx *c = ctx->_ctx;
    if (!c->inTxn) {
        return mode == DUDO_TXN_ABORT ? DUDO_S_FALSE : DUDO_E_NOT_IN_TRANSACTION;
    }
    DudoRet ret = DUDO_S_OK;
    if (mode != DUDO_TXN_ABORT && c->txnDirty) {
        ret = CommitTransaction(ctx, mode == DUDO_TXN_COMMIT_ASYNC, cookie, FALSE);
    }
    ResetTransaction(ctx);
    return ret;
}

DudoRet Dudo_EndTransaction(DudoCtxH ctx, Bool commit)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (!commit) {
        return DudoCtxEndTransaction(ctx, DUDO_TXN_ABORT, NULL);
    }
    return DudoCtxEndTransaction(
        ctx, CommitsSynchronously(ctx->db) ? DUDO_TXN_COMMIT : DUDO_TXN_COMMIT_ASYNC, NULL);
}

DudoRet DudoCtxCommitHeld(DudoCtxH ctx)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    _DudoCtx *c = ctx->_ctx;
    ASSERT(c->inTxn);
    DudoRet ret = DUDO_S_OK;
    if (c->txnDirty) {
        ret = CommitTransaction(ctx, !CommitsSynchronously(ctx->db), NULL, TRUE);
        if (ret == DUDO_S_FALSE) {
            return ret;  // still open, for Dudo_EndTransaction
        }
    }
    ResetTransaction(ctx);
    return ret;
}

DudoRet DudoCtxCommitDirect(DudoCtxH ctx, const char *path, const DudoTxnEntry *entry)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    _DudoCtx *c = ctx->_ctx;
    ASSERT(c->inTxn && OffRBTree_Count(DudoCtxTxnTree(ctx)) == 0 && !c->txnValuesApart);
    // Held, the list is done with before the commit returns, whatever the synchronicity.
    DudoUpdateRecord one;
    FillLoneRecord(&ctx->db->mp, &one, path, entry);
    Bool applied;
    DudoRet ret = DudoDbCommitUnmounted(ctx->db, &one, ctx, &applied);
    if (ret == DUDO_S_FALSE) {
        // Under a mount: the set waits in the transaction for Dudo_EndTransaction.
        ret = DudoCtxTxnSet(ctx, path, DudoTxnEntryValue(ctx, entry), entry->version);
        if (ret == DUDO_S_OK) {
            return DUDO_S_FALSE;
        }
        ResetTransaction(ctx);
        return ret;
    }
    // The transaction holds no entry: there is nothing to forget or free.
    CloseTransaction(c);
    return ret;
}

DudoRet Dudo_EndTransactionAsync(DudoCtxH ctx, Bool commit, void *cookie)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoCtxEndTransaction(ctx, commit ? DUDO_TXN_COMMIT_ASYNC : DUDO_TXN_ABORT, cookie);
}

DudoRet Dudo_NotInTransaction(DudoCtxH ctx)
{
    return ctx->_ctx->inTxn ? 0 : 1;
}

DudoRet Dudo_SetInOwnTransaction(DudoCtxH ctx, const char *path, const char *value)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (ctx->_ctx->inTxn) {
        return Dudo_Set(ctx, path, value);
    }
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_Set(ctx, path, value);
    if (ret >= 0) {
        ret = Dudo_EndTransactionAsync(ctx, TRUE, NULL);
    }
    if (ret < 0) {
        Dudo_EndTransactionAsync(ctx, FALSE, NULL);
    }
    return ret;
}

// The list is built under the database lock and committed after it is released, so that a
// commit into a mounted subtree does not wait for its peer with the lock held.
DudoRet Dudo_CopyTreeCommit(DudoCtxH ctx, const char *source, const char *destination)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (ctx->_ctx->inTxn) {
        return DUDO_E_IN_TRANSACTION;
    }
    DudoDbH db = ctx->db;
    MemPool *mp = &db->mp;
    char from[DUDO_PATH_BUF_SIZE];
    char to[DUDO_PATH_BUF_SIZE];
    char end[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, source, from);
    if (ret == DUDO_S_OK) {
        ret = DudoCtxJoin(ctx, destination, to);
    }
    if (ret == DUDO_S_OK && DudoPathRangeEnd(from, end) == NULL) {
        ret = DUDO_E_INVALID_PATH;
    }
    if (ret < 0) {
        return ret;
    }

    DudoUpdateRecord *head = NULL;
    DudoUpdateRecord *tail = NULL;
    DudoDbLock(db);
    OffRBTree *tuples = DudoDbTuples(db);
    OffRBTreeNode *last = OffRBTree_LowerBound(tuples, end);
    for (OffRBTreeNode *n = OffRBTree_LowerBound(tuples, from); n != NULL && n != last;
         n = OffRBTree_Next(tuples, n)) {
        DudoTuple *tuple = DudoTupleOf(db, n);
        if (!tuple->isSet) {
            continue;  // an unset node stays unset in the copy
        }
        char rel[DUDO_PATH_BUF_SIZE];
        char path[DUDO_PATH_BUF_SIZE];
        ret = Dudo_MakeRelativePath(OffRBTree_Key(tuples, n), from, rel);
        if (ret == DUDO_S_OK) {
            ret = Dudo_JoinPath(to, rel, path);
        }
        if (ret < 0) {
            break;
        }
        DudoTuple *target = DudoDbFindTuple(db, path);
        DudoUpdateRecord *record =
            DudoUpdateRecordAlloc(mp, DUDO_ACTION_SET, path, DudoTupleValue(db, tuple),
                                  target == NULL ? 1 : target->version + 1, 0, NULL);
        if (record == NULL) {
            ret = DUDO_E_NO_MEMORY;
            break;
        }
        DudoUpdateLink(mp, tail, record);
        head = head == NULL ? record : head;
        tail = record;
    }
    DudoDbUnlock(db);

    if (ret == DUDO_S_OK) {
        ret = DudoDbCommit(db, head, ctx, NULL, FALSE, NULL);
    }
    FreeList(mp, head, TRUE);
    return ret;
}
