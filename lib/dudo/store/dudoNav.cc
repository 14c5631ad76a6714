// Tree navigation through a context: children and siblings, array counts, traversal of a
// subtree, reading a subtree into a transaction, copying one into another context's
// transaction, and counting stored nodes.
#include <string.h>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "str.h"
#include "vm_assert.h"

namespace {

typedef DudoRet (*NavStepFn)(DudoCtxH ctx, const char *path, char *out);

// Joins and resolves path and runs one step under the lock; found is absolute.
DudoRet NavFind(DudoCtxH ctx, const char *path, char *found, NavStepFn step)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    DudoDbLock(ctx->db);
    ret = DudoCtxResolveXrefs(ctx, abs);
    if (ret == DUDO_S_OK) {
        ret = step(ctx, abs, found);
    }
    DudoDbUnlock(ctx->db);
    return ret;
}

// NavFind, with the result handed back relative to the current path.
DudoRet NavStep(DudoCtxH ctx, const char *path, char *buf, NavStepFn step)
{
    if (ctx == NULL || buf == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char found[DUDO_PATH_BUF_SIZE];
    DudoRet ret = NavFind(ctx, path, found, step);
    if (ret == DUDO_S_OK) {
        ret = Dudo_MakeRelativePath(found, DudoCtxString(ctx, ctx->_ctx->curPath), buf);
    }
    return ret;
}

// The resolved element path of an element operation; DUDO_E_INVALID_ARG for other paths.
DudoRet ElementPath(DudoCtxH ctx, const char *path, char *abs)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DudoRet ret = Dudo_GetAbsPath(ctx, path, abs);
    if (ret == DUDO_S_OK && !DudoPathIsArrayElement(abs)) {
        ret = DUDO_E_INVALID_ARG;
    }
    return ret;
}

struct CopyState {
    DudoCtxH destination;
    size_t sourceLen;
    const char *target;
    DudoRet ret;
};

int CopyTuple(void *data, const char *, const char *key, uintptr_t record)
{
    CopyState *state = (CopyState *)data;
    DudoCtxH dst = state->destination;
    DudoTuple *tuple = DudoAt<DudoTuple>(dst->db, (MemOffset)record);
    if (!tuple->isSet) {
        return 0;
    }
    char path[DUDO_PATH_BUF_SIZE];
    if (Str_Snprintf(path, sizeof path, "%s%s", state->target, key + state->sourceLen) < 0) {
        state->ret = DUDO_E_INVALID_PATH;
        return -1;
    }
    // A stored destination is written over its current version, as a set would be.
    DudoTuple *stored = DudoDbFindTuple(dst->db, path);
    uint64 version = stored != NULL ? stored->version + 1 : 1;
    state->ret = DudoCtxTxnSet(dst, path, DudoTupleValue(dst->db, tuple), version);
    return state->ret < 0 ? -1 : 0;
}

// The tuples (or schema nodes) whose keys begin with path.
int32 CountRange(OffRBTree *tree, const char *path)
{
    if (strcmp(path, "/") == 0) {
        return OffRBTree_Count(tree);
    }
    char end[DUDO_PATH_BUF_SIZE];
    if (DudoPathRangeEnd(path, end) == NULL) {
        return 0;
    }
    OffRBTreeNode *last = OffRBTree_LowerBound(tree, end);
    int32 count = 0;
    for (OffRBTreeNode *n = OffRBTree_LowerBound(tree, path); n != NULL && n != last;
         n = OffRBTree_Next(tree, n)) {
        count++;
    }
    return count;
}

// The absolute start of a traversal, which must have a schema node.
DudoRet TraversalStart(DudoCtxH ctx, const char *path, char *start)
{
    if (path == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DudoRet ret = Dudo_GetAbsPath(ctx, path, start);
    if (ret < 0) {
        return ret;
    }
    return DudoDbSchemaExists(ctx->db, start) ? DUDO_S_OK : DUDO_E_INVALID_ARG;
}

}  // namespace

DudoRet Dudo_GetFirstChild(DudoCtxH ctx, const char *path, char *buf)
{
    return NavStep(ctx, path, buf, DudoCtxFirstChild);
}

DudoRet Dudo_GetNextSibling(DudoCtxH ctx, const char *path, char *buf)
{
    return NavStep(ctx, path, buf, DudoCtxNextSibling);
}

DudoRet DudoCtxFindNextSibling(DudoCtxH ctx, const char *path, char *out)
{
    return NavFind(ctx, path, out, DudoCtxNextSibling);
}

DudoRet Dudo_GetArrayCount(DudoCtxH ctx, const char *path, int32 *count)
{
    char node[DUDO_PATH_BUF_SIZE];
    DudoRet ret = ElementPath(ctx, path, node);
    if (ret < 0 || count == NULL) {
        return ret < 0 ? ret : DUDO_E_INVALID_ARG;
    }
    int32 n = 0;
    DudoDbLock(ctx->db);
    while ((ret = DudoCtxNextSibling(ctx, node, node)) == DUDO_S_OK) {
        n += DudoPathIsArrayElement(node);
    }
    DudoDbUnlock(ctx->db);
    if (ret < 0) {
        return ret;
    }
    *count = n;
    return DUDO_S_OK;
}

DudoRet Dudo_IsLastSibling(DudoCtxH ctx, const char *path, Bool *isLast)
{
    char node[DUDO_PATH_BUF_SIZE];
    DudoRet ret = ElementPath(ctx, path, node);
    if (ret < 0 || isLast == NULL) {
        return ret < 0 ? ret : DUDO_E_INVALID_ARG;
    }
    DudoDbLock(ctx->db);
    ret = DudoCtxNextSibling(ctx, node, node);
    DudoDbUnlock(ctx->db);
    if (ret < 0) {
        return ret;
    }
    *isLast = ret == DUDO_S_FALSE;
    return DUDO_S_OK;
}

DudoRet Dudo_Traverse(DudoCtxH ctx, const char *path, DudoTraverseCbFn fn, void *data,
                      DudoTraversal order)
{
    if (ctx == NULL || fn == NULL ||
        (order != DUDO_TRAVERSE_PREORDER && order != DUDO_TRAVERSE_POSTORDER)) {
        return DUDO_E_INVALID_ARG;
    }
    char start[DUDO_PATH_BUF_SIZE];
    DudoRet ret = TraversalStart(ctx, path, start);
    return ret < 0 ? ret : DudoCtxTraverse(ctx, start, fn, data, order == DUDO_TRAVERSE_PREORDER);
}

DudoRet Dudo_ReadTree(DudoCtxH ctx, const char *path)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (!ctx->_ctx->inTxn) {
        return DUDO_E_NOT_IN_TRANSACTION;
    }
    DudoDbLock(ctx->db);
    char start[DUDO_PATH_BUF_SIZE];
    DudoRet ret = TraversalStart(ctx, path, start);
    if (ret == DUDO_S_OK) {
        ret = DudoCtxReadTree(ctx, start);
    }
    DudoDbUnlock(ctx->db);
    return ret;
}

DudoRet Dudo_CtxCopyTree(DudoCtxH source, DudoCtxH destination, const char *sourcePath,
                         const char *destinationPath)
{
    if (source == NULL || destination == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char from[DUDO_PATH_BUF_SIZE];
    char to[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(source, sourcePath, from);
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetAbsPath(destination, destinationPath, to);
    }
    if (ret < 0) {
        return ret;
    }
    if (source->db != destination->db) {
        return DUDO_E_INVALID_ARG;
    }
    if (!destination->_ctx->inTxn) {
        return DUDO_E_NOT_IN_TRANSACTION;
    }
    CopyState state = {destination, strlen(from), to, DUDO_S_OK};
    DudoDbForEach(source->db, from, DUDO_DB_TUPLES, CopyTuple, &state);
    return state.ret;
}

int32 Dudo_CountNodes(DudoDbH db, const char *path, Bool schema)
{
    char dir[DUDO_PATH_BUF_SIZE];
    if (db == NULL || path == NULL || Dudo_JoinPath("/", path, dir) != DUDO_S_OK) {
        return 0;
    }
    DudoDbLock(db);
    int32 count = CountRange(schema ? DudoDbSchemaTree(db) : DudoDbTuples(db), dir);
    DudoDbUnlock(db);
    return count;
}

DudoRet Dudo_IsNewElementSubtree(DudoCtxH ctx, const char *path)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (DudoPathIsFixed(path)) {
        return 0;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    char end[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    DudoDbLock(ctx->db);
    ret = DudoCtxResolveXrefs(ctx, abs);
    if (ret == DUDO_S_OK && DudoPathRangeEnd(abs, end) == NULL) {
        ret = DUDO_E_INVALID_PATH;
    }
    if (ret == DUDO_S_OK) {
        ret = 1;
        OffRBTree *tuples = DudoDbTuples(ctx->db);
        OffRBTreeNode *last = OffRBTree_LowerBound(tuples, end);
        for (OffRBTreeNode *n = OffRBTree_LowerBound(tuples, abs); n != NULL && n != last;
             n = OffRBTree_Next(tuples, n)) {
            if (DudoPathFindNewElement(OffRBTree_Key(tuples, n)) == NULL) {
                ret = 0;
                break;
            }
        }
    }
    DudoDbUnlock(ctx->db);
    return ret;
}
