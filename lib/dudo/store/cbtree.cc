// The callback tree: an offset path tree whose node values are lists of registrations, and
// the matching of committed changes against it.
#include <string.h>

#include "dudoCb.h"
#include "vm_assert.h"

namespace {

template <class T>
T *At(const OffPathTree *tree, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(tree->pool.heap, offset);
}

void FreeItems(OffContainer *tree, uintptr_t head)
{
    MemPool *mp = &tree->pool;
    for (MemOffset off = (MemOffset)head; off != 0;) {
        DudoCbtreeItem *item = (DudoCbtreeItem *)MemPool_OffsetToPtr(mp->heap, off);
        off = item->next;
        mp->Free(mp, item);
    }
}

DudoCbtreeItem *CopyItem(OffPathTree *tree, const DudoCbtreeItem *item, MemOffset next)
{
    MemPool *mp = &tree->pool;
    DudoCbtreeItem *copy = (DudoCbtreeItem *)mp->Calloc(mp, 1, sizeof *copy);
    if (copy != NULL) {
        copy->ctxCallback = item->ctxCallback;
        copy->ctx = item->ctx;
        copy->next = next;
    }
    return copy;
}

// A concrete element node made below a template carries the template's registrations.
Bool CopyItems(OffPathTree *tree, uintptr_t head, uintptr_t *copy)
{
    MemOffset first = 0;
    MemOffset *link = &first;
    for (MemOffset off = (MemOffset)head; off != 0; off = At<DudoCbtreeItem>(tree, off)->next) {
        DudoCbtreeItem *item = CopyItem(tree, At<DudoCbtreeItem>(tree, off), 0);
        if (item == NULL) {
            FreeItems(tree, first);
            return FALSE;
        }
        *link = MemPool_PtrToOffset(tree->pool.heap, item);
        link = &item->next;
    }
    *copy = first;
    return TRUE;
}

Bool AddItem(OffPathTree *tree, uintptr_t head, void *registration, uintptr_t *newHead)
{
    DudoCbtreeItem *item = CopyItem(tree, (const DudoCbtreeItem *)registration, (MemOffset)head);
    if (item == NULL) {
        return FALSE;
    }
    *newHead = MemPool_PtrToOffset(tree->pool.heap, item);
    return TRUE;
}

Bool RemoveItem(OffPathTree *tree, uintptr_t head, void *registration, uintptr_t *newHead)
{
    MemOffset target = ((const DudoCbtreeItem *)registration)->ctxCallback;
    MemOffset first = (MemOffset)head;
    for (MemOffset *link = &first; *link != 0; link = &At<DudoCbtreeItem>(tree, *link)->next) {
        DudoCbtreeItem *item = At<DudoCbtreeItem>(tree, *link);
        if (item->ctxCallback == target) {
            *link = item->next;
            tree->pool.Free(&tree->pool, item);
            *newHead = first;
            return TRUE;
        }
    }
    return FALSE;
}

OffPathTree *Tree(DudoDbH db)
{
    return DudoAt<OffPathTree>(db, db->_db->callbacks);
}

DudoCbtreeItem ItemFor(DudoDbH db, DudoCtxCallback *cb, _DudoCtx *ctx)
{
    return DudoCbtreeItem{DudoOffset(db, cb), DudoOffset(db, ctx), 0};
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
    DudoCbtreeItem item = ItemFor(db, cb, ctx);
    return OffPathTree_AddPath(Tree(db), path, &item) != NULL;
}

Bool CbtreeRemove(DudoDbH db, const char *path, DudoCtxCallback *cb)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoCbtreeItem item = ItemFor(db, cb, NULL);
    return OffPathTree_RemovePath(Tree(db), path, &item);
}

DudoRet CbtreeMatch(DudoDbH db, DudoUpdateRecord *update, MemOffset ctx)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffPathTree *tree = Tree(db);
    Bool exact = FALSE;
    OffPathTreeNode *node = OffPathTree_FindMatch(tree, DudoUpdatePath(&db->mp, update), &exact);
    // The deepest matching node fires every registration on an exact match; it and its
    // ancestors fire those that watch their subtree.
    for (Bool atChange = exact; node != NULL;
         node = OffPathTree_Parent(tree, node), atChange = FALSE) {
        MemOffset off = (MemOffset)OffPathTree_GetValue(tree, node);
        for (; off != 0; off = DudoAt<DudoCbtreeItem>(db, off)->next) {
            DudoCbtreeItem *item = DudoAt<DudoCbtreeItem>(db, off);
            DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, item->ctxCallback);
            DudoCallbackReg *reg = DudoCtxCallbackReg(db, cb);
            _DudoCtx *owner = DudoAt<_DudoCtx>(db, item->ctx);
            if (reg->removed || (!atChange && !(reg->flags & DUDO_CB_SUBTREE)) ||
                (item->ctx == ctx && owner->noCbFeedback)) {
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
