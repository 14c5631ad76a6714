// The callback tree: an offset path tree whose node values are lists of registrations, and
// the matching of committed changes against it.
#include <string.h>

#include "dudoCb.h"
#include "dudoPath.h"
#include "vm_assert.h"

namespace {

template <class T>
T *At(const OffPathTree *tree, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(tree->pool.heap, offset);
}

void FreeItems(OffContainer *tree, uintptr_t head)
{
    OffKeyList_FreeAll(&tree->pool, (MemOffset)head);
}

// A concrete element node made below a template carries the template's registrations.
Bool CopyItems(OffPathTree *tree, uintptr_t head, uintptr_t *copy)
{
    MemOffset first = 0;
    MemOffset *link = &first;
    for (MemOffset off = (MemOffset)head; off != 0; off = At<DudoCbtreeItem>(tree, off)->next) {
        const DudoCbtreeItem *item = At<DudoCbtreeItem>(tree, off);
        DudoCbtreeItem *copyItem = OffKeyList_NewNode(&tree->pool, item->key, item->value);
        if (copyItem == NULL) {
            OffKeyList_FreeAll(&tree->pool, first);
            return FALSE;
        }
        *link = MemPool_PtrToOffset(tree->pool.heap, copyItem);
        link = &copyItem->next;
    }
    *copy = first;
    return TRUE;
}

Bool AddItem(OffPathTree *tree, uintptr_t head, void *registration, uintptr_t *newHead)
{
    const DudoCbtreeItem *reg = (const DudoCbtreeItem *)registration;
    DudoCbtreeItem *item = OffKeyList_NewNode(&tree->pool, reg->key, reg->value);
    if (item == NULL) {
        return FALSE;
    }
    item->next = (MemOffset)head;
    *newHead = MemPool_PtrToOffset(tree->pool.heap, item);
    return TRUE;
}

Bool RemoveItem(OffPathTree *tree, uintptr_t head, void *registration, uintptr_t *newHead)
{
    MemOffset key = ((const DudoCbtreeItem *)registration)->key;
    MemOffset first = 0;
    if (!OffKeyList_Remove(&tree->pool, (MemOffset)head, key, &first)) {
        return FALSE;
    }
    *newHead = first;
    return TRUE;
}

OffPathTree *Tree(DudoDbH db)
{
    return DudoAt<OffPathTree>(db, db->_db->callbacks);
}

DudoCbtreeItem ItemFor(DudoDbH db, DudoCtxCallback *cb, _DudoCtx *ctx)
{
    return DudoCbtreeItem{DudoOffset(db, cb), DudoOffset(db, ctx), 0};
}

// The length of the command element an unset lies in ("/a/cmd/##5/" of "/a/cmd/##5/op/"), 0
// when the change is not an unset below a "##" element.
size_t CommandElementLength(const DudoUpdateRecord *update, const char *path)
{
    const char *key =
        update->info.action == DUDO_ACTION_UNSET ? DudoPathFindNewElement(path) : NULL;
    if (key == NULL) {
        return 0;
    }
    const char *end = strchr(key, '/');
    return end == NULL ? strlen(path) : (size_t)(end - path) + 1;
}

// The command element's own watchers: registrations on the element or below it.
bool WatchesElement(DudoDbH db, const DudoCtxCallback *cb, const char *path, size_t length)
{
    const char *watched = DudoAt<const char>(db, cb->path);
    size_t n = cb->pathLen;
    if (n < length || strncmp(watched, path, length) != 0) {
        return false;
    }
    return path[length - 1] == '/' || (n > length && watched[length] == '/');
}

// OffPathTree_FindMatch through the memo of the path matched last. Called with the lock held.
OffPathTreeNode *FindMatch(DudoDbH db, const OffPathTree *tree, const char *path, Bool *exact)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoMatchMemo *memo = &db->_db->matchMemo;
    // The memo's path holds no NUL, so the compare stops where a shorter path ends.
    if (memo->filled && memo->epoch == db->_db->callbacksEpoch &&
        strncmp(memo->path, path, memo->pathLen) == 0 && path[memo->pathLen] == '\0') {
        *exact = memo->exact;
        return DudoAt<OffPathTreeNode>(db, memo->node);
    }
    size_t len = strlen(path);
    OffPathTreeNode *node = OffPathTree_FindMatch(tree, path, exact);
    memo->filled = len < sizeof memo->path;
    if (memo->filled) {
        memcpy(memo->path, path, len);
        memo->pathLen = (uint32)len;
        memo->exact = *exact ? 1 : 0;
        memo->epoch = db->_db->callbacksEpoch;
        memo->node = DudoOffset(db, node);
    }
    return node;
}

}  // namespace

OffPathTree *CbtreeCreate(MemPool *mp)
{
    OffPathTree *tree = (OffPathTree *)mp->Calloc(mp, 1, sizeof *tree);
    if (tree == NULL) {
        return NULL;
    }
    tree->pool = *mp;
    tree->selfAllocated = 1;
    tree->freeValueWithHandle = FreeItems;
    tree->cloneValue = CopyItems;
    tree->addValue = AddItem;
    tree->removeValue = RemoveItem;
    if (!OffPathTree_Init(tree, '/', 0, 10, 10)) {
        mp->Free(mp, tree);
        return NULL;
    }
    return tree;
}

Bool CbtreeInsert(DudoDbH db, const char *path, DudoCtxCallback *cb, _DudoCtx *ctx)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    db->_db->callbacksEpoch++;  // a failed insert may still have changed the tree
    DudoCbtreeItem item = ItemFor(db, cb, ctx);
    return OffPathTree_AddPath(Tree(db), path, &item) != NULL;
}

Bool CbtreeRemove(DudoDbH db, const char *path, DudoCtxCallback *cb)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    db->_db->callbacksEpoch++;
    DudoCbtreeItem item = ItemFor(db, cb, NULL);
    return OffPathTree_RemovePath(Tree(db), path, &item);
}

DudoRet CbtreeMatch(DudoDbH db, DudoUpdateRecord *update, MemOffset ctx, bool alone)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffPathTree *tree = Tree(db);
    if (OffPathTree_RefCount(tree, OffPathTree_Root(tree)) == 0) {
        return DUDO_S_OK;  // no registration anywhere
    }
    Bool exact = FALSE;
    const char *path = DudoUpdatePath(&db->mp, update);
    // A change committed alone, as a set outside a transaction is, is often its path's next
    // one; the paths of a longer list would only churn the memo.
    OffPathTreeNode *node =
        alone ? FindMatch(db, tree, path, &exact) : OffPathTree_FindMatch(tree, path, &exact);
    // A command element's removal, or of a node in it, is written for everyone (a connection
    // carries it to its peer) but reaches only the element's own watchers (its issuer hears
    // its status go); the watchers of the command list and of the trees above it do not see
    // commands go.
    size_t element = CommandElementLength(update, path);
    // The deepest matching node fires every registration on an exact match; it and its
    // ancestors fire those that watch their subtree.
    for (Bool atChange = exact; node != NULL;
         node = OffPathTree_Parent(tree, node), atChange = FALSE) {
        MemOffset off = (MemOffset)OffPathTree_GetValue(tree, node);
        for (; off != 0; off = DudoAt<DudoCbtreeItem>(db, off)->next) {
            DudoCbtreeItem *item = DudoAt<DudoCbtreeItem>(db, off);
            DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, item->key);
            DudoCallbackReg *reg = DudoCtxCallbackReg(db, cb);
            _DudoCtx *owner = DudoAt<_DudoCtx>(db, item->value);
            if (reg->removed || (!atChange && !(reg->flags & DUDO_CB_SUBTREE)) ||
                (item->value == ctx && owner->noCbFeedback) ||
                (element != 0 && !(reg->flags & DUDO_CB_MIRROR) &&
                 !WatchesElement(db, cb, path, element))) {
                continue;
            }
            DudoRet ret = DudoCallbackQueueUpdate(&db->mp, reg, update);
            if (ret < 0) {
                return ret;
            }
            owner->pending = 1;
        }
    }
    return DUDO_S_OK;
}
