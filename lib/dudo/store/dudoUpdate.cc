/*
 * Makes and frees the heap records that describe changes, and keeps for each callback registration
 * a queue of pending changes, one per path. A change enters through DudoCallbackQueueUpdate, which
 * replaces the value of an entry with the same path or adds a new block to the registration's
 * tree. The tree node, the record and the first strings share that block, so the tree must let go
 * of a node before its block is freed or reused. DudoCallbackRelease keeps one used block as the
 * registration's spare, and the next new path takes it if it is large enough. Records hold their
 * strings and values both as pointers and as heap offsets, which have to change together.
 */
#include "dudoUpdate.h"

#include <string.h>

namespace {

// Must stay a power of two, because MakePending rounds with a bit mask.
const size_t kSizeStep = 32;

// Code below relies on offset 0 coming back as NULL, as for a registration without a spare block
// or a tree.
template <class T>
T *At(const MemPool *heap, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(heap->heap, offset);
}

MemOffset OffsetOf(const MemPool *heap, const void *ptr)
{
    return MemPool_PtrToOffset(heap->heap, ptr);
}

// A copy of text in the heap; FALSE only when a non-NULL text could not be copied.
bool DupOrNull(MemPool *heap, const char *text, char **copy)
{
    *copy = DudoPoolStrdup(heap, text);
    return text == NULL || *copy != NULL;
}

// Copies path and value (either may be NULL) to at, one after the other, as *pathCopy and
// *valueCopy; pathSize and valueSize count their NULs, 0 for NULL.
void PlaceStrings(char *at, const char *path, size_t pathSize, const char *value,
                  size_t valueSize, char **pathCopy, char **valueCopy)
{
    *pathCopy = path == NULL ? NULL : (char *)memcpy(at, path, pathSize);
    *valueCopy = value == NULL ? NULL : (char *)memcpy(at + pathSize, value, valueSize);
}

// Sets a record's fields; path and value are the heap copies it points to.
void Fill(const MemPool *heap, DudoUpdateRecord *record, DudoAction action, char *path,
          char *value, uint64 version, DudoRet status, void *cookie)
{
    // The links and the flags are not touched, so callers clear the record before filling it.
    record->info.action = action;
    record->info.path = path;
    record->info.value = value;
    record->pathOffset = OffsetOf(heap, path);
    record->valueOffset = OffsetOf(heap, value);
    record->version = version;
    record->status = status;
    record->cookie = cookie;
}

// Frees the pending change's value unless the block holds it, and leaves it without.
void FreeValue(MemPool *heap, DudoPendingUpdate *update)
{
    // A value placed with the block at its making goes when the block goes; one brought by a later
    // change has its own allocation. Clearing both forms afterwards lets a second call find
    // nothing to free.
    MemOffset value = update->record.valueOffset;
    if (value != 0 && value != update->inlineValue) {
        heap->Free(heap, At<void>(heap, value));
    }
    update->record.valueOffset = 0;
    update->record.info.value = NULL;
}

// A pending change in the registration's spare block when it is large enough, else in a new
// one (reg may be NULL).
DudoPendingUpdate *MakePending(MemPool *heap, DudoCallbackReg *reg, DudoAction action,
                               const char *path, const char *value, uint64 version,
                               DudoRet status, void *cookie)
{
    size_t pathSize = strlen(path) + 1;
    size_t valueSize = value == NULL ? 0 : strlen(value) + 1;
    size_t size = sizeof(DudoPendingUpdate) + pathSize + valueSize;
    // The size is kept in 32 bits, so the limit leaves room for rounding up by as much as 31.
    if (size > UINT32_MAX - kSizeStep) {
        return NULL;
    }
    DudoPendingUpdate *update = reg == NULL ? NULL : At<DudoPendingUpdate>(heap, reg->spare);
    if (update != NULL && update->size >= size) {
        // The block now belongs to the caller, and the registration must forget it. Its full
        // capacity is carried over rather than the size needed, so a large block is still known as
        // large after a short change.
        reg->spare = 0;
        size = update->size;
    } else {
        // Room for values a little longer, which a later change may bring.
        size = (size + kSizeStep - 1) & ~(kSizeStep - 1);
        update = (DudoPendingUpdate *)heap->Malloc(heap, size);
        if (update == NULL) {
            return NULL;
        }
    }
    // This clears the header, its size field included, which is why the size is held in a local
    // and written back.
    memset(update, 0, sizeof *update);
    update->size = (uint32)size;
    char *pathCopy;
    char *valueCopy;
    PlaceStrings((char *)(update + 1), path, pathSize, value, valueSize, &pathCopy, &valueCopy);
    Fill(heap, &update->record, action, pathCopy, valueCopy, version, status, cookie);
    // Remembers which value lies in the block, so that FreeValue can tell it from one allocated
    // later.
    update->inlineValue = update->record.valueOffset;
    return update;
}

}  // namespace

// NULL comes back both for a NULL text and for lack of memory; a caller that must tell them apart
// looks at text, as DupOrNull does.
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

// A completion registration is always given the list flag and hence a tree. Without that flag
// pendingTree stays 0 and changes are merely noted in pending. NULL means no memory, with nothing
// left allocated.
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
        reg->pendingTree = OffsetOf(heap, tree);
    }
    return reg;
}

void DudoCallbackRegFree(MemPool *heap, DudoCallbackReg *reg)
{
    if (reg == NULL) {
        return;
    }
    OffRBTree *tree = At<OffRBTree>(heap, reg->pendingTree);
    if (tree != NULL) {
        // The tree lends its nodes: they are chained, the tree forgets them, then they go.
        DudoUpdateRecord *head = NULL;
        // Stepping to the next node needs the current one intact, so no block is freed during this
        // walk. The blocks are chained through info.next instead, which comes out in reverse key
        // order; for freeing, the order does not matter.
        for (OffRBTreeNode *n = OffRBTree_First(tree); n != NULL; n = OffRBTree_Next(tree, n)) {
            DudoUpdateRecord *record = &At<DudoPendingUpdate>(heap, (MemOffset)n->value)->record;
            record->info.next = head == NULL ? NULL : &head->info;
            head = record;
        }
        // Has to come before the blocks are freed: the nodes lie inside them, and the tree would
        // otherwise still refer to freed memory.
        OffRBTree_ForgetLent(tree);
        while (head != NULL) {
            // Read before the free, since the link lies in the block that is about to go.
            DudoUpdateRecord *next = (DudoUpdateRecord *)head->info.next;
            DudoPendingUpdateFree(heap, DudoPendingOf(head));
            head = next;
        }
    }
    OffRBTree_Destroy(tree);
    DudoPendingUpdateFree(heap, At<DudoPendingUpdate>(heap, reg->spare));
    heap->Free(heap, reg);
}

// Entries with one path are merged: setting /a to "1" and then to "2" before delivery leaves one
// entry with "2" and the later version, status and cookie. The strings are copied, so change stays
// the caller's.
DudoRet DudoCallbackQueueUpdate(MemPool *heap, DudoCallbackReg *reg, const DudoUpdateRecord *change)
{
    // Set before anything can fail, so a registration is marked pending even when the entry itself
    // finds no memory.
    reg->pending = 1;
    if (!(reg->flags & DUDO_CB_LIST)) {
        return DUDO_S_OK;
    }
    OffRBTree *tree = At<OffRBTree>(heap, reg->pendingTree);
    const char *path = DudoUpdatePath(heap, change);
    const char *value = DudoUpdateValue(heap, change);
    // A drained map, as between deliveries, is not searched.
    Bool found = FALSE;
    OffRBTreeNode *node =
        OffRBTree_Count(tree) == 0 ? NULL : OffRBTree_SeekNear(tree, NULL, path, &found);
    if (found) {
        char *copy;
        // The copy is made before the old value is dropped; without memory the queued entry stays
        // whole.
        if (!DupOrNull(heap, value, &copy)) {
            return DUDO_E_NO_MEMORY;
        }
        DudoPendingUpdate *pending = At<DudoPendingUpdate>(heap, (MemOffset)node->value);
        DudoUpdateRecord *record = &pending->record;
        FreeValue(heap, pending);
        // The path is left alone: it is equal anyway, and the tree uses the entry's own string as
        // its key.
        record->info.action = change->info.action;
        record->info.value = copy;
        record->valueOffset = OffsetOf(heap, copy);
        record->version = change->version;
        record->status = change->status;
        record->cookie = change->cookie;
        return DUDO_S_OK;
    }
    DudoPendingUpdate *pending =
        MakePending(heap, reg, change->info.action, path, value, change->version, change->status,
                    change->cookie);
    if (pending == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    // When the path was not found, node is the place the search ended at, which spares a second
    // search. The key points into the new block and the node's value is that block's offset, by
    // which later lookups get back to the record.
    if (OffRBTree_InsertLentBlockBefore(tree, node, &pending->node, pending->record.info.path,
                                        OffsetOf(heap, pending)) == NULL) {
        DudoPendingUpdateFree(heap, pending);
        return DUDO_E_NO_MEMORY;
    }
    return DUDO_S_OK;
}

// Record and strings are one allocation, the path right behind the record and the value behind the
// path. Either string may be NULL and then takes no room.
DudoUpdateRecord *DudoUpdateRecordAlloc(MemPool *heap, DudoAction action, const char *path,
                                        const char *value, uint64 version, DudoRet status,
                                        void *cookie)
{
    size_t pathSize = path == NULL ? 0 : strlen(path) + 1;
    size_t valueSize = value == NULL ? 0 : strlen(value) + 1;
    DudoUpdateRecord *record =
        (DudoUpdateRecord *)heap->Malloc(heap, sizeof *record + pathSize + valueSize);
    if (record == NULL) {
        return NULL;
    }
    memset(record, 0, sizeof *record);
    char *pathCopy;
    char *valueCopy;
    PlaceStrings((char *)(record + 1), path, pathSize, value, valueSize, &pathCopy, &valueCopy);
    Fill(heap, record, action, pathCopy, valueCopy, version, status, cookie);
    // Tells DudoUpdateRecordFree that the strings go with the block; freeing them on their own
    // would hand the pool pointers it never gave out.
    record->stringsInBlock = 1;
    // The path "/a/b" has size 5 and length 4. A NULL or empty path, or one too long for 32 bits,
    // is recorded as 0.
    record->pathLen = pathSize > 1 && pathSize - 1 <= UINT32_MAX ? (uint32)(pathSize - 1) : 0;
    return record;
}

void DudoUpdateRecordFree(MemPool *heap, DudoUpdateRecord *record)
{
    if (record == NULL) {
        return;
    }
    if (!record->stringsInBlock) {
        DudoPoolFreeOffset(heap, record->pathOffset);
        DudoPoolFreeOffset(heap, record->valueOffset);
    }
    heap->Free(heap, record);
}

// With no registration there is no spare to take, so the block is always a new one.
DudoPendingUpdate *DudoPendingUpdateAlloc(MemPool *heap, DudoAction action, const char *path,
                                          const char *value, uint64 version, DudoRet status,
                                          void *cookie)
{
    return MakePending(heap, NULL, action, path, value, version, status, cookie);
}

// The path needs no free of its own, as it always lies in the block. The block must be out of any
// tree by now, because its node goes too.
void DudoPendingUpdateFree(MemPool *heap, DudoPendingUpdate *update)
{
    if (update == NULL) {
        return;
    }
    FreeValue(heap, update);
    heap->Free(heap, update);
}

// Takes ownership of update, whose node must already have left the tree. With a spare of 224
// bytes, an update of 256 replaces it, while one of 224 or less is freed.
void DudoCallbackRelease(MemPool *heap, DudoCallbackReg *reg, DudoPendingUpdate *update)
{
    // The larger block stays, so that values which grow still find room.
    DudoPendingUpdate *spare = At<DudoPendingUpdate>(heap, reg->spare);
    if (spare != NULL && spare->size >= update->size) {
        DudoPendingUpdateFree(heap, update);
        return;
    }
    DudoPendingUpdateFree(heap, spare);
    // A value allocated apart must go now, since MakePending clears the header on reuse and its
    // offset would be lost.
    FreeValue(heap, update);
    reg->spare = OffsetOf(heap, update);
}
