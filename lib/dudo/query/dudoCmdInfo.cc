// Connection keys of command elements, who issued a command, and the state dumps of a
// database.
#include "dudoCmdInfo.h"

#include <string.h>

#include <stdlib.h>

#include "dudoCb.h"
#include "dudoCnx.h"
#include "dudoTrace.h"
#include "log.h"
#include "vm_assert.h"

// The key is the text between "/##" and the first "_" of that component: "/vm/##12_7/op" gives
// "12". A component without "_", such as "/##7/", gives DUDO_S_FALSE, and a path without "/##" is
// an invalid argument.
DudoRet DudoCmdCnxId(const char *path, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // Emptied before the path is looked at, so buf holds a valid string on the failing returns
    // below too.
    buf[0] = '\0';
    const char *element = path == NULL ? NULL : strstr(path, "/##");
    if (element == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    const char *key = element + 3;
    size_t len = strcspn(key, "/_");
    // Stopping at "/" or at the end means there is no key, and "##_5" has an empty one. The length
    // limit leaves room for the terminator.
    if (key[len] != '_' || len == 0 || len >= DUDO_PATH_BUF_SIZE) {
        return DUDO_S_FALSE;
    }
    memcpy(buf, key, len);
    buf[len] = '\0';
    return DUDO_S_OK;
}

// Answers with the codes of DudoCmdCnxId and drops the key. Compare with DUDO_S_OK: that means
// yes, while DUDO_S_FALSE means a command element without a key.
DudoRet DudoCmdIsCnxElement(const char *path)
{
    char key[DUDO_PATH_BUF_SIZE];
    return DudoCmdCnxId(path, key);
}

namespace {

int32 PendingCount(DudoDbH db, const DudoCallbackReg *reg)
{
    return reg->pendingTree == 0 ? 0 : OffRBTree_Count(DudoAt<OffRBTree>(db, reg->pendingTree));
}

// Prints one line for the context, then its callbacks; unless verbose, only those with pending
// updates. The caller holds the database lock while the lists are walked.
void DumpContext(DudoDbH db, int number, _DudoCtx *ctx, Bool verbose)
{
    int32 statements = ctx->txnTree == 0 ? 0 : OffRBTree_Count(DudoAt<OffRBTree>(db, ctx->txnTree));
    const char *name = DudoAt<const char>(db, ctx->name);
    Warning("Context(%2d)=%p stmts=%-8d name=%s\n", number, (void *)ctx, statements,
            name == NULL ? "(null)" : name);
    for (MemOffset o = ctx->callbacks; o != 0; o = DudoAt<DudoCtxCallback>(db, o)->next) {
        DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, o);
        int32 updates = PendingCount(db, DudoCtxCallbackReg(db, cb));
        if (verbose || updates > 0) {
            Warning("   updates=%-8d path=%s\n", updates, DudoCtxCallbackPath(db, cb));
        }
    }
}

// Prints the node and its callbacks on one line, indented two columns per level, then recurses
// into the children.
void DumpCbtreeNode(const OffPathTree *tree, const OffPathTreeNode *node, int depth)
{
    Warning("%*s%s(%d) ", 2 * depth, "", OffPathTree_GetName(tree, node),
            OffPathTree_RefCount(tree, node));
    const MemPool *mp = &tree->pool;
    for (MemOffset o = (MemOffset)OffPathTree_GetValue(tree, node); o != 0;) {
        // Only the tree is at hand, so offsets are resolved against the heap of its own pool;
        // item->key is itself the offset of a callback.
        const DudoCbtreeItem *item = (const DudoCbtreeItem *)MemPool_OffsetToPtr(mp->heap, o);
        const DudoCtxCallback *cb =
            (const DudoCtxCallback *)MemPool_OffsetToPtr(mp->heap, item->key);
        const char *path = (const char *)MemPool_OffsetToPtr(mp->heap, cb->path);
        Warning(" [ %s,%p ]", path != NULL ? path : "", MemPool_OffsetToPtr(mp->heap, cb->reg));
        o = item->next;
    }
    Warning("\n");
    for (int32 i = 0; i < OffPathTree_ChildCount(tree, node); i++) {
        DumpCbtreeNode(tree, OffPathTree_ChildAt(tree, node, i), depth + 1);
    }
}

}  // namespace

void CbtreeDump(const OffPathTree *tree)
{
    if (tree == NULL) {
        return;
    }
    DumpCbtreeNode(tree, OffPathTree_Root(tree), 0);
    Warning("Size = %d\n", OffPathTree_Count(tree));
}

void Dudo_DumpDb(DudoDbH db, Bool verbose)
{
    if (db == NULL) {
        return;
    }
    // Held for the whole dump, so the counts and the context list describe the same moment.
    DudoDbLock(db);
    _DudoDb *record = db->_db;
    Warning("\n*********************************************************\n");
    Warning("Dudo tuples=%d schema=%d xrefs=%d subs=%d cnxs=%d\n",
            OffRBTree_Count(DudoDbTuples(db)), OffRBTree_Count(DudoDbSchemaTree(db)),
            OffRBTreePrefix_Count(DudoAt<OffRBTreePrefix>(db, record->xrefs)),
            OffRBTreePrefix_Count(DudoAt<OffRBTreePrefix>(db, record->mounts)),
            OffRBTree_Count(DudoAt<OffRBTree>(db, record->connections)));
    int number = 1;
    for (MemOffset c = record->contexts; c != 0; c = DudoAt<_DudoCtx>(db, c)->next) {
        DumpContext(db, number++, DudoAt<_DudoCtx>(db, c), verbose);
    }
    DudoDbUnlock(db);
}

namespace {

// "/db/connection/#<key>/tag/" of the connection a command came through.
DudoRet CnxTagPath(const char *path, char *buf)
{
    char key[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCmdCnxId(path, key);
    if (ret != DUDO_S_OK) {
        // DUDO_S_FALSE becomes an error here because both callers test only for negative codes and
        // would otherwise go on with an unset buf.
        return DUDO_E_INVALID_ARG;  // no command element, or one made locally
    }
    int n = snprintf(buf, DUDO_PATH_BUF_SIZE, "/db/connection/#%s/tag/", key);
    // snprintf returns the length it needed, so a result of the buffer size or more means a cut
    // path, which is refused.
    return n < DUDO_PATH_BUF_SIZE ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

}  // namespace

DudoRet Dudo_SetCmdCnxTag(DudoCtxH ctx, const char *path, const char *value)
{
    char node[DUDO_PATH_BUF_SIZE];
    DudoRet ret = CnxTagPath(path, node);
    return ret < 0 ? ret : Dudo_Set(ctx, node, value);
}

DudoRet Dudo_GetCmdCnxTag(DudoCtxH ctx, const char *path, char **value)
{
    char node[DUDO_PATH_BUF_SIZE];
    DudoRet ret = CnxTagPath(path, node);
    return ret < 0 ? ret : Dudo_AllocGet(ctx, NULL, node, value);
}

namespace {

// "/db/connection/#<key>/" of the connection a command came through: 0, 1 when the command
// element has no connection key (or one too long to name a connection), DUDO_E_INVALID_ARG
// without "/##" element.
DudoRet CnxEntryPath(const char *path, char *buf)
{
    char key[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCmdCnxId(path, key);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    int n = snprintf(buf, DUDO_PATH_BUF_SIZE, "/db/connection/#%s/", key);
    return n < DUDO_PATH_BUF_SIZE ? DUDO_S_OK : DUDO_S_FALSE;
}

// The "user" node of the command element: the path up to the end of its first "##" component.
DudoRet CmdUserPath(const char *path, char *buf)
{
    // The path must contain "/##"; Dudo_GetCmdAuthInfo makes sure by calling CnxEntryPath first.
    const char *element = strstr(path, "/##");
    // For "/vm/##12_7/op" the element starts at 3 and its component is 6 long, so 3 + 1 + 6 = 10
    // characters are kept, giving "/vm/##12_7/user".
    int elementEnd = (int)(element - path + 1 + strcspn(element + 1, "/"));
    int n = snprintf(buf, DUDO_PATH_BUF_SIZE, "%.*s/user", elementEnd, path);
    return n < DUDO_PATH_BUF_SIZE ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

// The connection record of the entry, or NULL; called with the database lock held.
DudoCnx *FindCnx(DudoDbH db, const char *entry)
{
    // The returned pointer is good only while that lock is held, as another thread may remove the
    // connection afterwards.
    ASSERT(DudoDbIsLockedByCaller(db));
    OffRBTreeNode *node = OffRBTree_Find(DudoAt<OffRBTree>(db, db->_db->connections), entry);
    return node == NULL ? NULL : DudoAt<DudoCnx>(db, (MemOffset)node->value);
}

// Pairs with FreeIn: a text must be freed with the same heap it was copied with, NULL standing for
// malloc.
char *CopyIn(MemPool *heap, const char *text)
{
    return heap != NULL ? DudoPoolStrdup(heap, text) : strdup(text);
}

void FreeIn(MemPool *heap, char *text)
{
    if (heap != NULL) {
        DudoPoolFree(heap, text);
    } else {
        free(text);
    }
}

}  // namespace

// Fills cmdUser from the command's "user" node and user from the principal of the connection it
// came through. Both are copies that the caller owns.
DudoRet Dudo_GetCmdAuthInfo(DudoCtxH ctx, MemPool *heap, const char *path, DudoAuthInfo *info)
{
    if (ctx == NULL || path == NULL || info == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // Cleared first, so early error returns leave no stale pointers behind.
    info->user = NULL;
    info->cmdUser = NULL;
    char entry[DUDO_PATH_BUF_SIZE];
    DudoRet keyRet = CnxEntryPath(path, entry);
    if (keyRet < 0) {
        return keyRet;
    }
    char userPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = CmdUserPath(path, userPath);
    if (ret == DUDO_S_OK) {
        ret = Dudo_AllocGet(ctx, heap, userPath, &info->cmdUser);
    }
    if (ret < 0) {
        return ret;
    }
    DudoDbH db = ctx->db;
    DudoDbLock(db);
    DudoCnx *cnx = keyRet == DUDO_S_OK ? FindCnx(db, entry) : NULL;
    const char *principal = cnx == NULL ? NULL : DudoAt<const char>(db, cnx->principal);
    // A connection without a principal still counts as success, with user left NULL.
    ret = cnx == NULL ? DUDO_S_NO_SCHEMA : DUDO_S_OK;
    if (principal != NULL) {
        // Copied under the lock, because Dudo_SetCmdAuthInfo may free the stored string once it is
        // released.
        info->user = CopyIn(heap, principal);
        ret = info->user == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
    }
    DudoDbUnlock(db);
    if (ret == DUDO_S_NO_SCHEMA) {
        Warning("[Dudo_GetCmdAuthInfo] No connection\n");
    } else if (ret < 0) {
        // Only a failed copy takes cmdUser back; when there is no connection it stays with the
        // caller.
        FreeIn(heap, info->cmdUser);
        info->cmdUser = NULL;
    }
    return ret;
}

DudoRet Dudo_SetCmdAuthInfo(DudoCtxH ctx, const char *path, const DudoAuthInfo *info)
{
    if (ctx == NULL || path == NULL || info == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char entry[DUDO_PATH_BUF_SIZE];
    DudoRet ret = CnxEntryPath(path, entry);
    if (ret < 0) {
        return ret;
    }
    DudoDbH db = ctx->db;
    MemPool *mp = &db->mp;
    DudoDbLock(db);
    // A command without a key ends here as DUDO_E_NO_SCHEMA, an error, whereas the getter reports
    // a missing connection with a non-negative code.
    DudoCnx *cnx = ret == DUDO_S_OK ? FindCnx(db, entry) : NULL;
    if (cnx == NULL) {
        DudoDbUnlock(db);
        Warning("[Dudo_SetCmdAuthInfo] No connection\n");
        return DUDO_E_NO_SCHEMA;
    }
    // Two copies, since the connection and its context each free their own. A NULL user clears
    // both principals and is no failure.
    char *cnxUser = DudoPoolStrdup(mp, info->user);
    char *ctxUser = DudoPoolStrdup(mp, info->user);
    Bool copied = info->user == NULL || (cnxUser != NULL && ctxUser != NULL);
    if (!copied) {  // both go: no half-changed principal
        DudoPoolFree(mp, cnxUser);
        DudoPoolFree(mp, ctxUser);
        cnxUser = ctxUser = NULL;
    }
    // The old principal goes even when copying failed: the connection is then left with none and
    // does not keep the former one.
    DudoPoolFreeOffset(mp, cnx->principal);
    cnx->principal = DudoOffset(db, cnxUser);
    if (cnx->ctx != NULL) {
        _DudoCtx *c = cnx->ctx->_ctx;
        DudoPoolFreeOffset(mp, c->user);
        c->user = DudoOffset(db, ctxUser);
        memset(c->policyCache, 0, sizeof c->policyCache);  // judge the new principal afresh
    } else {
        // Without a context nobody takes over the second copy.
        DudoPoolFree(mp, ctxUser);
    }
    DudoDbUnlock(db);
    return copied ? DUDO_S_OK : DUDO_E_NO_MEMORY;
}

DudoRet Dudo_RemoveAllConnections(DudoDbH db)
{
    if (db == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // NULL takes the place of the entry path, so no single connection is named.
    return DudoCnx_RemoveConnection(db, NULL);
}
