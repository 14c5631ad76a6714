#include "dudoUpdate.h"

#include <string.h>

namespace {

template <class T>
T *At(const MemPool *heap, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(heap->heap, offset);
}

MemOffset OffsetOf(const MemPool *heap, const void *ptr)
{
    return MemPool_PtrToOffset(heap->heap, ptr);
}

void FreePendingValue(OffContainer *tree, uintptr_t value)
{
    DudoPendingUpdateFreeOffset(&tree->pool, (MemOffset)value);
}

// A copy of text in the heap; FALSE only when a non-NULL text could not be copied.
bool DupOrNull(MemPool *heap, const char *text, char **copy)
{
    *copy = DudoPoolStrdup(heap, text);
    return text == NULL || *copy != NULL;
}

}  // namespace

char *DudoPoolStrdup(MemPool *pool, const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    size_t len = strlen(text);
    char *copy = (char *)pool->Malloc(pool, len + 1);
    if (copy != NULL) {
        memcpy(copy, text, len + 1);
    }
    return copy;
}

void DudoPoolFree(MemPool *pool, void *ptr)
{
    pool->Free(pool, ptr);
}

void DudoPoolFreeOffset(MemPool *pool, MemOffset offset)
{
    pool->Free(pool, At<void>(pool, offset));
}

DudoCallbackReg *DudoCallbackRegAlloc(MemPool *heap, void *fn, uint32 flags, Bool isCompletion)
{
    DudoCallbackReg *reg = (DudoCallbackReg *)heap->Calloc(heap, 1, sizeof *reg);
    if (reg == NULL) {
        return NULL;
    }
    reg->fn = fn;
    reg->flags = isCompletion ? flags | DUDO_CB_LIST : flags;
    reg->isCompletion = isCompletion;
    if (reg->flags & DUDO_CB_LIST) {
        OffRBTree *tree = OffRBTree_CreateWithPool(heap);
        if (tree == NULL) {
            heap->Free(heap, reg);
            return NULL;
        }
        OffRBTree_SetFreeWithHandleFn(tree, FreePendingValue);
        reg->pendingTree = OffsetOf(heap, tree);
    }
    return reg;
}

void DudoCallbackRegFree(MemPool *heap, DudoCallbackReg *reg)
{
    if (reg == NULL) {
        return;
    }
    OffRBTree_Destroy(At<OffRBTree>(heap, reg->pendingTree));
    heap->Free(heap, reg);
}

DudoRet DudoCallbackQueueUpdate(MemPool *heap, DudoCallbackReg *reg, const DudoUpdateRecord *change)
{
    reg->pending = 1;
    if (!(reg->flags & DUDO_CB_LIST)) {
        return DUDO_S_OK;
    }
    OffRBTree *tree = At<OffRBTree>(heap, reg->pendingTree);
    const char *path = DudoUpdatePath(heap, change);
    const char *value = DudoUpdateValue(heap, change);
    OffRBTreeNode *node = OffRBTree_Find(tree, path);
    if (node != NULL) {
        char *copy;
        if (!DupOrNull(heap, value, &copy)) {
            return DUDO_E_NO_MEMORY;
        }
        DudoPendingUpdate *pending = At<DudoPendingUpdate>(heap, (MemOffset)node->value);
        DudoPoolFreeOffset(heap, pending->value);
        pending->action = change->info.action;
        pending->value = OffsetOf(heap, copy);
        pending->version = change->version;
        pending->status = change->status;
        pending->cookie = change->cookie;
        return DUDO_S_OK;
    }
    DudoPendingUpdate *pending = DudoPendingUpdateAlloc(
        heap, change->info.action, value, change->version, change->status, change->cookie);
    if (pending == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    if (OffRBTree_Insert(tree, path, OffsetOf(heap, pending)) == NULL) {
        DudoPendingUpdateFree(heap, pending);
        return DUDO_E_NO_MEMORY;
    }
    return DUDO_S_OK;
}

DudoUpdateRecord *DudoUpdateRecordAlloc(MemPool *heap, DudoAction action, const char *path,
                                        const char *value, uint64 version, DudoRet status,
                                        void *cookie)
{
    DudoUpdateRecord *record = (DudoUpdateRecord *)heap->Calloc(heap, 1, sizeof *record);
    if (record == NULL) {
        return NULL;
    }
    char *pathCopy;
    char *valueCopy = NULL;
    if (!DupOrNull(heap, path, &pathCopy) || !DupOrNull(heap, value, &valueCopy)) {
        DudoPoolFree(heap, pathCopy);
        heap->Free(heap, record);
        return NULL;
    }
    record->info.action = action;
    record->info.path = pathCopy;
    record->info.value = valueCopy;
    record->pathOffset = OffsetOf(heap, pathCopy);
    record->valueOffset = OffsetOf(heap, valueCopy);
    record->version = version;
    record->status = status;
    record->cookie = cookie;
    return record;
}

void DudoUpdateRecordFree(MemPool *heap, DudoUpdateRecord *record)
{
    if (record == NULL) {
        return;
    }
    DudoPoolFreeOffset(heap, record->pathOffset);
    DudoPoolFreeOffset(heap, record->valueOffset);
    heap->Free(heap, record);
}

DudoPendingUpdate *DudoPendingUpdateAlloc(MemPool *heap, DudoAction action, const char *value,
                                          uint64 version, DudoRet status, void *cookie)
{
    DudoPendingUpdate *update = (DudoPendingUpdate *)heap->Calloc(heap, 1, sizeof *update);
    if (update == NULL) {
        return NULL;
    }
    char *copy;
    if (!DupOrNull(heap, value, &copy)) {
        heap->Free(heap, update);
        return NULL;
    }
    update->action = action;
    update->value = OffsetOf(heap, copy);
    update->version = version;
    update->status = status;
    update->cookie = cookie;
    return update;
}

void DudoPendingUpdateFree(MemPool *heap, DudoPendingUpdate *update)
{
    if (update == NULL) {
        return;
    }
    DudoPoolFreeOffset(heap, update->value);
    heap->Free(heap, update);
}

void DudoPendingUpdateFreeOffset(MemPool *heap, MemOffset update)
{
    DudoPendingUpdateFree(heap, At<DudoPendingUpdate>(heap, update));
}

void DudoUpdateLink(const MemPool *heap, DudoUpdateRecord *prev, DudoUpdateRecord *record)
{
    record->info.next = NULL;
    record->nextOffset = 0;
    if (prev != NULL) {
        prev->info.next = &record->info;
        prev->nextOffset = OffsetOf(heap, record);
    }
}
