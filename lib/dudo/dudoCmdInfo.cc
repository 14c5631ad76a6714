// Connection keys of command elements and the state dumps of a database.
#include "dudoCmdInfo.h"

#include <string.h>

#include "dudoCb.h"
#include "dudoTrace.h"
#include "log.h"

DudoRet DudoCmdCnxId(const char *path, char *buf)
{
    if (buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // Emptied before the path is looked at, so every later failure leaves a terminated, empty
    // string.
    buf[0] = '\0';
    const char *element = path == NULL ? NULL : strstr(path, "/##");
    if (element == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    const char *key = element + 3;
    size_t len = strcspn(key, "/_");
    // For "/a/##k7_12/b" the scan stops after 2 characters at the underscore and the key is "k7".
    // "##12/b" stops at the slash and "##_5" has length 0, so neither has a key. The length limit
    // leaves room for the terminator.
    if (key[len] != '_' || len == 0 || len >= DUDO_PATH_BUF_SIZE) {
        return DUDO_S_FALSE;
    }
    memcpy(buf, key, len);
    buf[len] = '\0';
    return DUDO_S_OK;
}

DudoRet DudoCmdIsCnxElement(const char *path)
{
    char key[DUDO_PATH_BUF_SIZE];
    return DudoCmdCnxId(path, key);
}

namespace {

int32 PendingCount(DudoDbH db, const DudoCallbackReg *reg)
{
    // Offset 0 means that no tree exists, which counts as nothing pending.
    return reg->pendingTree == 0 ? 0 : OffRBTree_Count(DudoAt<OffRBTree>(db, reg->pendingTree));
}

// Follows offsets through the database, so it runs under the lock Dudo_DumpDb holds.
void DumpContext(DudoDbH db, int number, _DudoCtx *ctx, Bool verbose)
{
    int32 statements = ctx->txnTree == 0 ? 0 : OffRBTree_Count(DudoAt<OffRBTree>(db, ctx->txnTree));
    const char *name = DudoAt<const char>(db, ctx->name);
    Warning("Context(%2d)=%p stmts=%-8d name=%s\n", number, (void *)ctx, statements,
            name == NULL ? "(null)" : name);
    for (MemOffset o = ctx->callbacks; o != 0; o = DudoAt<DudoCtxCallback>(db, o)->next) {
        DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, o);
        int32 updates = PendingCount(db, DudoCtxCallbackReg(db, cb));
        // A brief dump keeps only the callbacks with updates waiting; a verbose one lists idle
        // ones too.
        if (verbose || updates > 0) {
            Warning("   updates=%-8d path=%s\n", updates, DudoCtxCallbackPath(db, cb));
        }
    }
}

void DumpCbtreeNode(const OffPathTree *tree, const OffPathTreeNode *node, int depth)
{
    // The empty string padded to 2 * depth makes the indentation: depth 3 gives 6 spaces.
    Warning("%*s%s(%d) ", 2 * depth, "", OffPathTree_GetName(tree, node),
            OffPathTree_RefCount(tree, node));
    const MemPool *mp = &tree->pool;
    // A node's value is the offset of its first item, and the items chain on through next until 0.
    for (MemOffset o = (MemOffset)OffPathTree_GetValue(tree, node); o != 0;) {
        const DudoCbtreeItem *item = (const DudoCbtreeItem *)MemPool_OffsetToPtr(mp->heap, o);
        const DudoCtxCallback *cb =
            (const DudoCtxCallback *)MemPool_OffsetToPtr(mp->heap, item->ctxCallback);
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

// Takes no lock itself, so the caller must keep the tree from changing during the walk.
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
    // Held for the whole dump, so the totals and the contexts listed below them describe the same
    // state.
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
        // DUDO_S_FALSE must not pass through: the callers test only for negative results and would
        // go on to use a buffer that was never filled.
        return DUDO_E_INVALID_ARG;  // no command element, or one made locally
    }
    int n = snprintf(buf, DUDO_PATH_BUF_SIZE, "/db/connection/#%s/tag/", key);
    // snprintf returns the full length even when it cuts the text, so a result equal to the buffer
    // size already means a lost character. The fixed text takes 21 characters, so a key may have
    // at most DUDO_PATH_BUF_SIZE - 22.
    return n < DUDO_PATH_BUF_SIZE ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

}  // namespace

// For a command under "/##k7_12/" the value goes to "/db/connection/#k7/tag/". A path without a
// connection key fails before the store is touched.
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
