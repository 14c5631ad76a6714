// Contexts: creation, cloning and release, their parameters, their current path and their
// attachment to an event loop.
#include <stdlib.h>
#include <string.h>

#include "dudoCb.h"
#include "dudoCtx.h"
#include "dudoPath.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Lets log calls print a string that may be absent, since NULL for a %s is undefined behaviour.
const char *Text(const char *s)
{
    return s == NULL ? "(null)" : s;
}

// DudoCtxAlloc also calls this on a half-built record, so any reference may still be 0. The
// context must not be in the database's list by then, because the record itself is freed last.
void ReleaseInternal(DudoDbH db, _DudoCtx *c)
{
    MemPool *mp = &db->mp;
    DudoPoolFreeOffset(mp, c->name);
    DudoPoolFreeOffset(mp, c->curPath);
    DudoPoolFreeOffset(mp, c->user);
    mp->Free(mp, DudoAt<DudoCtxReadMemo>(db, c->readMemo));
    mp->Free(mp, DudoAt<DudoCtxSkippedElements>(db, c->skippedElements));
    mp->Free(mp, DudoAt<DudoCtxUnsetCover>(db, c->unsetCover));
    mp->Free(mp, DudoAt<DudoCtxOneofMemo>(db, c->oneofMemo));
    mp->Free(mp, DudoAt<DudoSchemaWalk>(db, c->schemaWalk));
    mp->Free(mp, DudoAt<DudoTxnIndex>(db, c->txnIndex));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, c->txnTree));
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, c->txnSetKeys));
    DudoCtxFreeTxnChunks(db, c, FALSE);  // after the entries have left their map
    mp->Free(mp, c);
}

// A context is two blocks from the database heap: the handle, with plain pointers such as db and
// the callbacks, and the record, which refers to everything by offset. On failure *out is not
// written and no database reference is held.
DudoRet DudoCtxAlloc(DudoDbH db, const char *user, DudoCtxH *out)
{
    if (db == NULL || out == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    MemPool *mp = &db->mp;
    DudoCtxH ctx = (DudoCtxH)mp->Calloc(mp, 1, sizeof *ctx);
    _DudoCtx *c = (_DudoCtx *)mp->Calloc(mp, 1, sizeof *c);
    // One of the two allocations may have succeeded alone, so both pointers are handed back.
    if (ctx == NULL || c == NULL) {
        mp->Free(mp, ctx);
        mp->Free(mp, c);
        return DUDO_E_NO_MEMORY;
    }
    ctx->db = db;
    ctx->ownInterface = 1;
    ctx->_ctx = c;
    OffRBTree *txn = OffRBTree_CreateWithPool(mp);
    c->txnTree = DudoOffset(db, txn);
    c->txnSetKeys = DudoOffset(db, OffRBTree_CreateWithPool(mp));
    // Room for any path, so that changing the current path copies into it.
    char *curPath = (char *)mp->Malloc(mp, DUDO_PATH_BUF_SIZE);
    if (curPath != NULL) {
        // Even a new context keeps the rule that the current path is absolute and ends with "/":
        // the root is both, with length 1.
        strcpy(curPath, "/");
        c->curPathLen = 1;
    }
    c->curPath = DudoOffset(db, curPath);
    c->user = DudoOffset(db, DudoPoolStrdup(mp, user));
    // A user offset of 0 is a failure only when a user was asked for; without one it simply means
    // none.
    if (txn == NULL || c->curPath == 0 || (user != NULL && c->user == 0)) {
        ReleaseInternal(db, c);
        mp->Free(mp, ctx);
        return DUDO_E_NO_MEMORY;
    }
    OffRBTree_SetFreeWithHandleFn(txn, DudoTxnEntryFreeValue);
    // Taken once nothing can fail any more, so the error returns above have no reference to give
    // back. Dudo_FreeCtx releases it.
    Dudo_AddRefDb(db);
    DudoDbLock(db);
    c->next = db->_db->contexts;
    db->_db->contexts = DudoOffset(db, c);
    DudoDbUnlock(db);
    *out = ctx;
    return DUDO_S_OK;
}

// Called with the database lock held. Walking the links rather than the records makes the head no
// special case: with A, B, C listed and B to go, link stops at A's next, which then receives C's
// offset. A record that is not listed changes nothing.
void UnlinkCtx(DudoDbH db, _DudoCtx *c)
{
    MemOffset target = DudoOffset(db, c);
    MemOffset *link = &db->_db->contexts;
    while (*link != 0 && *link != target) {
        link = &DudoAt<_DudoCtx>(db, *link)->next;
    }
    if (*link == target) {
        *link = c->next;
    }
}

// Replaces the heap string at *slot with a copy of value; FALSE when the copy failed.
Bool ReplaceString(DudoDbH db, MemOffset *slot, const char *value)
{
    // The copy is made before the old string is freed, so value may point into that old string. If
    // the copy fails the old string is gone all the same and the slot becomes 0.
    char *copy = DudoPoolStrdup(&db->mp, value);
    DudoPoolFreeOffset(&db->mp, *slot);
    *slot = DudoOffset(db, copy);
    // A NULL value clears the slot on purpose and counts as success.
    return value == NULL || copy != NULL;
}

}  // namespace

DudoRet Dudo_AllocCtx(DudoDbH db, DudoCtxH *ctx)
{
    return DudoCtxAlloc(db, NULL, ctx);
}

DudoRet Dudo_AllocCtxAsUser(DudoDbH db, const char *user, DudoCtxH *ctx)
{
    return DudoCtxAlloc(db, user, ctx);
}

// The clone starts as a fresh context at "/" without user, and each flag carries over one part of
// the source. Transaction entries and the name are not copied.
DudoRet Dudo_CloneCtx(DudoCtxH ctx, uint32 flags, DudoCtxH *out)
{
    if (ctx == NULL || out == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    const char *user =
        (flags & DUDO_CLONE_USER) ? DudoCtxString(ctx, ctx->_ctx->user) : (const char *)NULL;
    DudoCtxH clone;
    DudoRet ret = DudoCtxAlloc(ctx->db, user, &clone);
    if (ret < 0) {
        *out = NULL;
        return ret;
    }
    if (flags & DUDO_CLONE_CALLBACKS) {
        clone->cbFn = ctx->cbFn;
        clone->cbCtx = ctx->cbCtx;
        clone->waitCbFn = ctx->waitCbFn;
        clone->_ctx->noCbFeedback = ctx->_ctx->noCbFeedback;
        clone->_ctx->priv = ctx->_ctx->priv;
    }
    if (flags & DUDO_CLONE_CURRENT_PATH) {
        ret = Dudo_SetCurrentPath(clone, DudoCtxString(ctx, ctx->_ctx->curPath));
    }
    if (flags & DUDO_CLONE_POLL) {
        // Set here too, so that a clone asking for the poll but not the callbacks still gets the
        // wait function.
        clone->waitCbFn = ctx->waitCbFn;
        IDudoPoll *poll = Dudo_GetPollInterface(ctx);
        if (poll != NULL) {
            ret = Dudo_PollRegister(clone, poll);
            // Dudo_GetPollInterface hands out an interface the caller has to release, whether or
            // not the registration worked.
            poll->Release(poll);
        }
    }
    if (ret < 0) {
        // The clone is already listed and holds a database reference, so it needs the full release
        // and not just a free of its memory.
        Dudo_FreeCtx(clone);
        clone = NULL;
    }
    *out = clone;
    return ret;
}

void Dudo_FreeCtx(DudoCtxH ctx)
{
    if (ctx == NULL) {
        return;
    }
    ASSERT_BUG(0, ctx->_ctx != NULL);
    _DudoCtx *c = ctx->_ctx;
    // When a delivery pass is active, this runs twice. The first call unregisters, swaps
    // DELIVERING for FREEING and returns; the pass then calls again, finds FREEING, skips the
    // unregistering and goes on to the release.
    if (__atomic_load_n(&c->state, __ATOMIC_ACQUIRE) != DUDO_CTX_FREEING) {
        Dudo_PollUnregister(ctx);
    }
    // A delivery pass running further up this stack completes the release.
    if (__atomic_exchange_n(&c->state, DUDO_CTX_FREEING, __ATOMIC_ACQ_REL) == DUDO_CTX_DELIVERING) {
        return;
    }
    // Kept in a local because the handle may be wiped and freed before the last uses of the
    // database below.
    DudoDbH db = ctx->db;
    DudoDbLock(db);
    DudoCtxDropCallbacks(ctx);
    UnlinkCtx(db, c);
    DudoDbUnlock(db);
    ReleaseInternal(db, c);
    // DudoCtxAlloc sets this for handles it allocated; with 0 the handle's memory is left to
    // whoever provided it.
    if (ctx->ownInterface) {
        memset(ctx, 0, sizeof *ctx);
        db->mp.Free(&db->mp, ctx);
    }
    // Has to come last: the context's blocks belong to this database's heap, and this may be the
    // reference that keeps it alive.
    Dudo_ReleaseDb(db);
}

DudoRet Dudo_SetCtxParam(DudoCtxH ctx, DudoCtxParam param, uintptr_t value)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    _DudoCtx *c = ctx->_ctx;
    switch (param) {
        case DUDO_P_CALLBACK_FN:
            ctx->cbFn = (DudoCbFn)value;
            break;
        case DUDO_P_CALLBACK_CTX:
            ctx->cbCtx = (void *)value;
            break;
        case DUDO_P_NO_CB_FEEDBACK:
            c->noCbFeedback = (uint8)value;
            break;
        case DUDO_P_WAIT_CB_FN:
            ctx->waitCbFn = (DudoWaitCbFn)value;
            break;
        case DUDO_P_CTX_NAME:
            // A failed copy leaves the context without name.
            DudoDbLock(ctx->db);
            ReplaceString(ctx->db, &c->name, (const char *)value);
            DudoDbUnlock(ctx->db);
            break;
        case DUDO_P_PRIV:
            // Only the lowest bit is written, and any nonzero value sets it: priv 6 becomes 7 with
            // value 8, and 7 goes back to 6 with value 0. DudoCtxCheckReadAccess skips the
            // security policy while the bit is set.
            c->priv = value != 0 ? (c->priv | 1) : (c->priv & ~1u);
            break;
        case DUDO_P_COMPLETION_FN:
            ctx->cbCompletionFn = (DudoCompletionCbFn)value;
            break;
        default:
            return DUDO_E_INVALID_ARG;
    }
    return DUDO_S_OK;
}

// DUDO_P_COMPLETION_FN can be set but not read back; it ends in the default case as an invalid
// argument.
DudoRet Dudo_GetCtxParam(DudoCtxH ctx, DudoCtxParam param, uintptr_t *value)
{
    if (ctx == NULL || value == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    _DudoCtx *c = ctx->_ctx;
    switch (param) {
        case DUDO_P_CALLBACK_FN:
            *value = (uintptr_t)ctx->cbFn;
            break;
        case DUDO_P_CALLBACK_CTX:
            *value = (uintptr_t)ctx->cbCtx;
            break;
        case DUDO_P_NO_CB_FEEDBACK:
            *value = c->noCbFeedback;
            break;
        case DUDO_P_WAIT_CB_FN:
            *value = (uintptr_t)ctx->waitCbFn;
            break;
        case DUDO_P_CTX_NAME:
            // The caller gets a pointer into the database heap, not a copy. It lasts until the
            // name is set again or the context is freed.
            DudoDbLock(ctx->db);
            *value = (uintptr_t)DudoCtxString(ctx, c->name);
            DudoDbUnlock(ctx->db);
            break;
        case DUDO_P_PRIV:
            *value = c->priv & 1;
            break;
        default:
            return DUDO_E_INVALID_ARG;
    }
    return DUDO_S_OK;
}

DudoDbH Dudo_GetDb(DudoCtxH ctx)
{
    return ctx == NULL ? NULL : ctx->db;
}

// The copy comes from heap when one is given, else from the C heap, and the caller frees it
// accordingly. Without a user the call succeeds and leaves *user untouched, so callers should
// preset it.
DudoRet Dudo_GetCtxUser(DudoCtxH ctx, MemPool *heap, char **user)
{
    const char *principal = DudoCtxString(ctx, ctx->_ctx->user);
    if (principal == NULL) {
        return DUDO_S_OK;
    }
    char *copy = heap != NULL ? DudoPoolStrdup(heap, principal) : strdup(principal);
    if (copy == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    *user = copy;
    return DUDO_S_OK;
}

// The same value that stands for this context in the database's context list.
uintptr_t Dudo_GetCtxOffset(DudoCtxH ctx)
{
    return DudoOffset(ctx->db, ctx->_ctx);
}

void Dudo_FreeSchemaInfo(DudoDbH db, DudoSchemaInfo *info)
{
    DudoSchemaInfoRelease(&db->mp, info);
}

DudoRet DudoCtxPollRegister(DudoCtxH ctx, IDudoPoll *poll, WQPoolFn fn, void *arg)
{
    // A context has room for one member, so an earlier registration goes first, and its pollCbFn
    // and pollCbData with it. If adding the new member fails, the context is left unregistered.
    Dudo_PollUnregister(ctx);
    WQPool wq = DudoDbWorkQueues(ctx->db);
    MemOffset member;
    DudoRet ret = WQPool_AddMember(&wq, poll, fn, arg, &member);
    if (ret < 0) {
        return ret;
    }
    DudoDbLock(ctx->db);
    ctx->_ctx->workQueue = member;
    DudoDbUnlock(ctx->db);
    return DUDO_S_OK;
}

DudoRet Dudo_PollUnregister(DudoCtxH ctx)
{
    if (ctx->_ctx->workQueue == 0) {
        return DUDO_S_OK;
    }
    ctx->pollCbFn = NULL;
    ctx->pollCbData = NULL;
    DudoDbLock(ctx->db);
    MemOffset member = ctx->_ctx->workQueue;
    // Cleared before the member is removed, so that a repeated call finds 0 and returns at once.
    ctx->_ctx->workQueue = 0;
    DudoDbUnlock(ctx->db);
    WQPool wq = DudoDbWorkQueues(ctx->db);
    return WQPool_RemoveMember(&wq, member);
}

IDudoPoll *Dudo_GetPollInterface(DudoCtxH ctx)
{
    if (ctx->_ctx->workQueue == 0) {
        return NULL;
    }
    WQPool wq = DudoDbWorkQueues(ctx->db);
    IDudoPoll *poll = NULL;
    // A nonzero workQueue has to name a live member, so a failed look-up is treated as a broken
    // invariant, not as an error to return.
    VERIFY(WQPool_GetPoll(&wq, ctx->_ctx->workQueue, &poll) == DUDO_S_OK);
    return poll;
}

void Dudo_SetDebugLevel(DudoCtxH ctx, int32 level)
{
    DudoDbSetDebugLevel(ctx->db, level);
}

void Dudo_SetDebugFn(DudoCtxH ctx, DudoDebugFn fn)
{
    DudoDbSetDebugFn(ctx->db, fn);
}

// The new path is worked out in a local buffer and stored only after the join, the
// cross-references and the schema look-up have all succeeded; any failure leaves the current path
// as it was.
DudoRet Dudo_SetCurrentPath(DudoCtxH ctx, const char *path)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DudoDbH db = ctx->db;
    char abs[DUDO_PATH_BUF_SIZE];
    size_t absLen = 0;
    DudoRet ret = DudoCtxJoin(ctx, path, abs, &absLen);
    if (ret == DUDO_S_OK) {
        DudoDbLock(db);
        DudoSchemaRecord *schema;
        bool moved = false;
        ret = DudoCtxResolveXrefsTo(ctx, abs, &schema, &moved, absLen);
        // A followed cross-reference rewrote abs, so the length from the join no longer fits it.
        if (moved) {
            absLen = strlen(abs);
        }
        // Resolving may already have met the schema node; only otherwise is a search needed, which
        // also refuses paths the schema does not have.
        if (ret == DUDO_S_OK && schema == NULL) {
            ret = DudoDbFindSchema(db, abs, &schema);
        }
        DudoDbUnlock(db);
    }
    if (ret == DUDO_S_OK) {
        DudoCtxKeepCurrentPath(ctx, abs, absLen);
    }
    if (ret < 0) {
        DudoDbDebugHook(db, 0);
        Warning("Dudo_SetCurrentPath Failed: %s (%s)\n", Text(path), Dudo_GetErrorText(ret));
    }
    return ret;
}

// buf needs room for DUDO_PATH_BUF_SIZE bytes, as no length is passed; the copy includes the
// closing "/".
DudoRet Dudo_GetCurrentPath(DudoCtxH ctx, char *buf)
{
    strcpy(buf, DudoCtxString(ctx, ctx->_ctx->curPath));
    return DUDO_S_OK;
}

DudoRet Dudo_GetAbsPath(DudoCtxH ctx, const char *path, char *buf)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret == DUDO_S_OK) {
        DudoDbLock(ctx->db);
        ret = DudoCtxResolveXrefs(ctx, abs);
        DudoDbUnlock(ctx->db);
    }
    // buf is written on success only.
    if (ret == DUDO_S_OK) {
        strcpy(buf, abs);
    }
    return ret;
}

// Works on the path's text: unlike Dudo_GetAbsPath it follows no cross-references.
DudoRet Dudo_GetRelPath(DudoCtxH ctx, const char *path, char *buf)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    return Dudo_MakeRelativePath(abs, DudoCtxString(ctx, ctx->_ctx->curPath), buf);
}

DudoRet Dudo_GetRelParentPath(DudoCtxH ctx, const char *path, char *buf)
{
    char abs[DUDO_PATH_BUF_SIZE];
    char parent[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    if (DudoPathParent(abs, parent) == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    return Dudo_MakeRelativePath(parent, DudoCtxString(ctx, ctx->_ctx->curPath), buf);
}

// Answers DUDO_S_OK or DUDO_S_FALSE only; a malformed path counts as not existing. An absolute
// path is checked as written, while a relative one has its cross-references followed first.
DudoRet Dudo_CheckSchemaPath(DudoCtxH ctx, const char *path)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret;
    if (path != NULL && path[0] == '/') {
        ret = Dudo_JoinPath(path, NULL, abs);
    } else {
        ret = Dudo_GetAbsPath(ctx, path, abs);
    }
    return ret == DUDO_S_OK && DudoDbSchemaExists(ctx->db, abs) ? DUDO_S_OK : DUDO_S_FALSE;
}

DudoRet Dudo_CheckAccess(DudoCtxH ctx, const char *path, DudoAction access)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, path, abs);
    if (ret == DUDO_S_OK) {
        DudoCtxH reader;
        char *value = NULL;
        // A separate context has none of ctx's open transaction, so the value shown to the policy
        // is not one ctx has set but not committed.
        ret = Dudo_AllocCtx(ctx->db, &reader);
        if (ret == DUDO_S_OK) {
            // Size -1 without a heap puts the copy on the C heap, hence the free below. Where
            // nothing is read, value stays NULL and the check is made with that.
            DudoCtxGet(reader, NULL, abs, &value, -1);
            Dudo_FreeCtx(reader);
            ret = DudoCtxCheckReadAccess(ctx, abs, access, value, NULL);
            free(value);
        }
    }
    // A refusal is an ordinary answer here, so only other errors are logged.
    if (ret < 0 && ret != DUDO_E_ACCESS_DENIED) {
        Warning("Unexpected error while checking access: %d\n", ret);
    }
    return ret;
}
