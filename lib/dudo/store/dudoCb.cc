// Change callbacks of contexts: registration, delivery passes on the context's event loop,
// suspension, and waiting for a node to reach a value.
#include <stdlib.h>
#include <string.h>

#include "dudoCb.h"
#include "dudoCnxOps.h"
#include "dudoPath.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

namespace {

const char *Text(const char *s)
{
    return s == NULL ? "(null)" : s;
}

// A registration's path is kept in its block, after it.
void FreeCtxCallback(DudoDbH db, DudoCtxCallback *cb)
{
    DudoCallbackRegFree(&db->mp, DudoCtxCallbackReg(db, cb));
    db->mp.Free(&db->mp, cb);
}

// Takes the registration at *link out of the callback tree and the context's list, and
// frees it; a tree failure leaves it in both. Called with the lock held.
Bool RemoveCtxCallback(DudoDbH db, MemOffset *link)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, *link);
    const char *path = DudoCtxCallbackPath(db, cb);
    if (!CbtreeRemove(db, path, cb)) {
        Warning("FAILED : cbtree remove failed for %s\n", path);
        return FALSE;
    }
    *link = cb->next;
    FreeCtxCallback(db, cb);
    return TRUE;
}

// Registers at path (absolute, in directory form, pathLen long) when its schema exists. Called
// with the lock held.
DudoRet RegisterLocked(DudoCtxH ctx, const char *path, size_t pathLen, uint32 flags, void *fn,
                       Bool isCompletion)
{
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    MemPool *mp = &db->mp;
    MemOffset schema;
    if (DudoDbFindSchemaNode(db, path, &schema) != DUDO_S_OK) {
        return DUDO_E_NO_SCHEMA;
    }
    DudoCallbackReg *reg = DudoCallbackRegAlloc(mp, fn, flags, isCompletion);
    DudoCtxCallback *cb = (DudoCtxCallback *)mp->Calloc(mp, 1, sizeof *cb + pathLen + 1);
    if (reg == NULL || cb == NULL) {
        DudoCallbackRegFree(mp, reg);
        mp->Free(mp, cb);
        return DUDO_E_NO_MEMORY;
    }
    char *copy = (char *)(cb + 1);
    memcpy(copy, path, pathLen + 1);
    cb->reg = DudoOffset(db, reg);
    cb->path = DudoOffset(db, copy);
    cb->pathLen = (uint32)pathLen;
    if (!CbtreeInsert(db, copy, cb, ctx->_ctx)) {
        Warning("FAILED : CbtreeInsert for %s\n", path);
        FreeCtxCallback(db, cb);
        return DUDO_E_NO_MEMORY;
    }
    cb->next = ctx->_ctx->callbacks;
    ctx->_ctx->callbacks = DudoOffset(db, cb);
    return DUDO_S_OK;
}

void WarnRegisterFailed(DudoRet ret, const char *given, const char *abs)
{
    Warning("Dudo_RegisterCallback failed: %s (%s)\n",
            ret == DUDO_E_INVALID_PATH ? Text(given) : abs, Dudo_GetErrorText(ret));
}

DudoRet RegisterInt(DudoCtxH ctx, const char *path, uint32 flags, void *fn, Bool isCompletion)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    size_t len = 0;
    DudoRet ret = DudoCtxJoin(ctx, path, abs, &len);
    if (ret == DUDO_S_OK) {
        DudoDbLock(ctx->db);
        ret = RegisterLocked(ctx, abs, len, flags, fn, isCompletion);
        DudoDbUnlock(ctx->db);
    }
    if (ret < 0) {
        WarnRegisterFailed(ret, path, abs);
    }
    return ret;
}

DudoRet UnregisterInt(DudoCtxH ctx, const char *path, void *fn, Bool isCompletion)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    DudoDbH db = ctx->db;
    DudoDbLock(db);
    ret = DUDO_S_FALSE;
    for (MemOffset *link = &ctx->_ctx->callbacks; *link != 0;
         link = &DudoAt<DudoCtxCallback>(db, *link)->next) {
        DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, *link);
        DudoCallbackReg *reg = DudoCtxCallbackReg(db, cb);
        // A registration already removed during this delivery does not count again.
        if (reg->removed || reg->fn != fn || reg->isCompletion != isCompletion ||
            strcmp(DudoCtxCallbackPath(db, cb), abs) != 0) {
            continue;
        }
        if (ctx->_ctx->deliverDepth > 0) {
            reg->removed = 1;  // the delivery pass frees it when it unwinds
            ret = DUDO_S_OK;
        } else {
            ret = RemoveCtxCallback(db, link) ? DUDO_S_OK : DUDO_E_NO_MEMORY;
        }
        break;
    }
    DudoDbUnlock(db);
    return ret;
}

Bool Freeing(_DudoCtx *c)
{
    return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE) == DUDO_CTX_FREEING;
}

Bool Held(_DudoCtx *c, const DudoCallbackReg *reg)
{
    return c->suspendCount != 0 && (reg->flags & DUDO_CB_HOLD);
}

// The changes of the first concrete instance of the registered path (watched) in the map, as
// a list of update records, taken out of the map: the records are the pending changes
// themselves. A single change is its own group; *slashes caches watched's count of '/', 0
// until it is needed. Called with the lock held.
DudoUpdateRecord *TakeGroup(DudoDbH db, OffRBTree *map, const char *watched, size_t *slashes)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (OffRBTree_Count(map) == 1) {
        OffRBTreeNode *n = OffRBTree_Last(map);
        DudoUpdateRecord *record = &DudoAt<DudoPendingUpdate>(db, (MemOffset)n->value)->record;
        record->info.path = DudoUpdatePath(&db->mp, record);
        record->info.value = DudoUpdateValue(&db->mp, record);
        DudoUpdateLink(&db->mp, NULL, record);
        OffRBTree_ForgetLent(map);
        return record;
    }
    OffRBTreeNode *n = OffRBTree_First(map);
    if (*slashes == 0) {
        *slashes = DudoPathCountSlashes(watched);
    }
    const char *group = OffRBTree_Key(map, n);
    size_t cut = 0;
    for (size_t left = *slashes; group[cut] != '\0' && left > 0; cut++) {
        left -= group[cut] == '/';
    }
    // The instance's changes are the keys that begin with its path, the first among them.
    DudoUpdateRecord *head = NULL;
    DudoUpdateRecord *tail = NULL;
    do {
        DudoUpdateRecord *record = &DudoAt<DudoPendingUpdate>(db, (MemOffset)n->value)->record;
        // The pointers are this address space's, whoever queued the change.
        record->info.path = DudoUpdatePath(&db->mp, record);
        record->info.value = DudoUpdateValue(&db->mp, record);
        DudoUpdateLink(&db->mp, tail, record);
        head = head == NULL ? record : head;
        tail = record;
        n = OffRBTree_Next(map, n);
    } while (n != NULL && strncmp(OffRBTree_Key(map, n), group, cut) == 0);
    // The tree lends its nodes: a group that runs to its end is all of it, forgotten at once.
    if (n == NULL) {
        OffRBTree_ForgetLent(map);
        return head;
    }
    for (DudoUpdateRecord *r = head; r != NULL; r = DudoUpdateNext(&db->mp, r)) {
        OffRBTree_Remove(map, &DudoPendingOf(r)->node);
    }
    return head;
}

// Called with the lock held.
void ReleaseRecords(DudoDbH db, DudoCallbackReg *reg, DudoUpdateRecord *list)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    while (list != NULL) {
        DudoUpdateRecord *next = DudoUpdateNext(&db->mp, list);
        DudoCallbackRelease(&db->mp, reg, DudoPendingOf(list));
        list = next;
    }
}

// Calls the registration once per concrete instance of its path that has queued changes.
// Called with the lock held, which it gives back around each callback; FALSE when the
// context was freed by a callback.
Bool ServeList(DudoCtxH ctx, DudoCtxCallback *cb, DudoCallbackReg *reg)
{
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    _DudoCtx *c = ctx->_ctx;
    OffRBTree *map = DudoAt<OffRBTree>(db, reg->pendingTree);
    size_t slashes = 0;
    reg->pending = 0;
    while (OffRBTree_Count(map) > 0 && !reg->removed) {
        DudoUpdateRecord *list = TakeGroup(db, map, DudoCtxCallbackPath(db, cb), &slashes);
        DudoDbUnlock(db);
        if (reg->isCompletion) {
            if (ctx->cbCompletionFn != NULL) {
                ctx->cbCompletionFn(ctx->cbCtx, reg->fn, list->cookie, list->status);
            }
        } else if (ctx->cbFn != NULL) {
            ctx->cbFn(ctx->cbCtx, reg->fn, &list->info);
        }
        DudoDbLock(db);
        ReleaseRecords(db, reg, list);
        if (Freeing(c)) {
            return FALSE;
        }
        if (Held(c, reg)) {
            reg->pending = 1;  // the rest waits for a pass after the resume
            break;
        }
    }
    return TRUE;
}

// Visits the context's registrations, newest first; FALSE when a callback freed the
// context. Called with the lock held, which is given back only around the callbacks.
// Unregistering during the pass only marks, so every entry stays valid.
Bool ServeRegistrations(DudoCtxH ctx)
{
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    _DudoCtx *c = ctx->_ctx;
    for (MemOffset off = c->callbacks; off != 0; off = DudoAt<DudoCtxCallback>(db, off)->next) {
        DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, off);
        DudoCallbackReg *reg = DudoCtxCallbackReg(db, cb);
        if (!reg->pending || reg->removed || Held(c, reg)) {
            continue;
        }
        if (reg->flags & DUDO_CB_LIST) {
            if (!ServeList(ctx, cb, reg)) {
                return FALSE;
            }
            continue;
        }
        reg->pending = 0;
        DudoDbUnlock(db);
        if (ctx->cbFn != NULL) {
            ctx->cbFn(ctx->cbCtx, reg->fn, NULL);
        }
        DudoDbLock(db);
        if (Freeing(c)) {
            return FALSE;
        }
    }
    return TRUE;
}

// Frees the registrations removed during the pass; called with the lock held.
void FreeRemoved(DudoCtxH ctx)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoDbH db = ctx->db;
    for (MemOffset *link = &ctx->_ctx->callbacks; *link != 0;) {
        DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, *link);
        if (DudoCtxCallbackReg(db, cb)->removed && RemoveCtxCallback(db, link)) {
            continue;
        }
        link = &cb->next;
    }
}

void DeliverFromLoop(void *ctx)
{
    Dudo_DeliverCallbacks((DudoCtxH)ctx);
}

// The connection whose broken state ends a wait: its entry is gone or its last error is
// negative.
DudoRet CheckConnection(DudoCtxH ctx, const char *cnxPath)
{
    if (Dudo_IsUnset(ctx, cnxPath) != 0) {
        return DUDO_E_PIPE_BROKEN;
    }
    char lastErrorPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(cnxPath, "lastError", lastErrorPath);
    int32 lastError = 0;
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetInt(ctx, lastErrorPath, &lastError);
    }
    if (ret < 0) {
        return ret;
    }
    return lastError < 0 ? DUDO_E_PIPE_BROKEN : DUDO_S_OK;
}

DudoRet WaitLoop(DudoCtxH ctx, const char *path, const char *value, Bool untilEqual,
                 const char *cnxPath, uintptr_t *waitArg)
{
    for (;;) {
        DudoRet ret = Dudo_TestEqual(ctx, path, value);
        if (ret < 0) {
            return ret;
        }
        if ((ret == DUDO_S_OK) == (untilEqual != FALSE)) {
            return DUDO_S_OK;
        }
        ctx->waitCbFn(waitArg);
        if (cnxPath[0] != '\0') {
            ret = CheckConnection(ctx, cnxPath);
            if (ret < 0) {
                return ret;
            }
        }
        if (*waitArg == 0) {
            return DUDO_S_FALSE;
        }
    }
}

void SetWaiting(DudoCtxH ctx, Bool on)
{
    DudoDbLock(ctx->db);
    ctx->_ctx->waiting = on;
    DudoDbUnlock(ctx->db);
}

}  // namespace

DudoRet Dudo_RegisterCallback(DudoCtxH ctx, const char *path, uint32 flags, void *fn)
{
    return RegisterInt(ctx, path, flags, fn, FALSE);
}

DudoRet Dudo_RegisterCompletionCallback(DudoCtxH ctx, const char *path, uint32 flags, void *fn)
{
    return RegisterInt(ctx, path, flags, fn, TRUE);
}

DudoRet Dudo_RegisterCallbacks(DudoCtxH ctx, const char *base, const DudoCallbackRow *rows,
                               size_t count)
{
    if (ctx == NULL || (rows == NULL && count != 0)) {
        return DUDO_E_INVALID_ARG;
    }
    char baseAbs[DUDO_PATH_BUF_SIZE];
    size_t baseLen = 0;
    DudoRet ret = DudoCtxJoin(ctx, base, baseAbs, &baseLen);
    if (ret < 0) {
        WarnRegisterFailed(ret, base, baseAbs);
        return ret;
    }
    DudoDbH db = ctx->db;
    DudoDbLock(db);
    char abs[DUDO_PATH_BUF_SIZE];
    const char *given = NULL;
    for (size_t i = 0; i < count && ret >= 0; i++) {
        given = rows[i].path;
        size_t len = DudoPathJoinDownward(baseAbs, baseLen, given, abs);
        if (len == 0) {
            // A path that climbs, is absolute or nears the limit takes the plain joins.
            char joined[DUDO_PATH_BUF_SIZE];
            const char *whole = DudoPathJoin(baseAbs, given, joined);
            ret = whole == NULL ? DUDO_E_INVALID_PATH : DudoCtxJoin(ctx, whole, abs, &len);
        }
        ret = ret < 0 ? ret : RegisterLocked(ctx, abs, len, rows[i].flags, rows[i].fn, FALSE);
    }
    DudoDbUnlock(db);
    if (ret < 0) {
        WarnRegisterFailed(ret, given, abs);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet Dudo_UnregisterCallback(DudoCtxH ctx, const char *path, void *fn)
{
    return UnregisterInt(ctx, path, fn, FALSE);
}

DudoRet Dudo_UnregisterCompletionCallback(DudoCtxH ctx, const char *path, void *fn)
{
    return UnregisterInt(ctx, path, fn, TRUE);
}

void DudoCtxDropCallbacks(DudoCtxH ctx)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoDbH db = ctx->db;
    _DudoCtx *c = ctx->_ctx;
    while (c->callbacks != 0) {
        DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, c->callbacks);
        // A registration the tree cannot let go of must not outlive its context there.
        VERIFY(CbtreeRemove(db, DudoCtxCallbackPath(db, cb), cb));
        c->callbacks = cb->next;
        FreeCtxCallback(db, cb);
    }
}

DudoRet Dudo_DeliverCallbacks(DudoCtxH ctx)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DudoDbH db = ctx->db;
    _DudoCtx *c = ctx->_ctx;
    int32 state = DUDO_CTX_IDLE;
    if (!__atomic_compare_exchange_n(&c->state, &state, DUDO_CTX_DELIVERING, FALSE,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) &&
        state == DUDO_CTX_FREEING) {
        // A pass further up this stack completes a release requested inside it.
        if (c->deliverDepth > 0) {
            return 1;
        }
        Dudo_FreeCtx(ctx);
        return 0;
    }
    // One lock for the pass, given back only around the callbacks.
    DudoDbLock(db);
    c->pending = 0;
    c->deliverDepth++;
    ServeRegistrations(ctx);
    if (--c->deliverDepth > 0) {
        DudoDbUnlock(db);
        return 1;
    }
    FreeRemoved(ctx);
    state = DUDO_CTX_DELIVERING;
    Bool freed = !__atomic_compare_exchange_n(&c->state, &state, DUDO_CTX_IDLE, FALSE,
                                              __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    if (!freed) {
        // Changes queued during the pass get a pass of their own.
        c->scheduled = 0;
        if (c->pending) {
            c->pending = 0;
            c->scheduled = 1;
            DudoDbSignalCtx(db, c);
        }
    }
    DudoDbUnlock(db);
    if (freed) {
        Dudo_FreeCtx(ctx);
        return 0;
    }
    return 1;
}

void Dudo_SuspendCallbacks(DudoCtxH ctx, Bool suspend)
{
    _DudoCtx *c = ctx->_ctx;
    // Unbalanced calls and nesting beyond the count's range are ignored.
    if (suspend) {
        if (c->suspendCount < UINT8_MAX) {
            c->suspendCount++;
        }
        return;
    }
    if (c->suspendCount == 0 || --c->suspendCount != 0) {
        return;
    }
    DudoDbLock(ctx->db);
    DudoDbSignalCtx(ctx->db, c);
    DudoDbUnlock(ctx->db);
}

DudoRet Dudo_PollRegister(DudoCtxH ctx, IDudoPoll *poll)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoCtxPollRegister(ctx, poll, DeliverFromLoop, ctx);
}

DudoRet Dudo_WaitForValue(DudoCtxH ctx, const char *path, const char *value, Bool untilEqual,
                          uintptr_t waitArg)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (ctx->waitCbFn == NULL) {
        return DUDO_E_NO_CALLBACK;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    char cnxPath[DUDO_PATH_BUF_SIZE];
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret == DUDO_S_OK) {
        ret = DudoDbMountConnection(ctx->db, abs, cnxPath);
    }
    if (ret < 0) {
        return ret;
    }
    if (ret == DUDO_S_FALSE) {
        cnxPath[0] = '\0';
    }
    Dudo_GetCurrentPath(ctx, saved);
    SetWaiting(ctx, TRUE);
    ret = WaitLoop(ctx, abs, value, untilEqual, cnxPath, &waitArg);
    SetWaiting(ctx, FALSE);
    // The wait function may have run other code on this context.
    Dudo_SetCurrentPath(ctx, saved);
    return ret;
}
