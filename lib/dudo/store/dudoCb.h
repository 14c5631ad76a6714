// Change-callback registrations of contexts and the callback tree that indexes them by path.
// Both live in the database heap and link by offsets.
#pragma once

#include "dudoCtx.h"
#include "offKeyList.h"
#include "offPathTree.h"

// One registration of a context; the context keeps them in a list, newest first.
struct DudoCtxCallback {
    MemOffset reg;   // DudoCallbackReg
    MemOffset path;  // absolute, ends with "/"
    uint32 pathLen;
    MemOffset next;
};

// An entry of a callback-tree node's list: the key is the DudoCtxCallback, the value the
// _DudoCtx of the registering context.
typedef OffKeyListNode DudoCbtreeItem;

// The database's callback tree, created with its item-list hooks in the pool.
OffPathTree *CbtreeCreate(MemPool *mp);
// Called with the database lock held.
Bool CbtreeInsert(DudoDbH db, const char *path, DudoCtxCallback *cb, _DudoCtx *ctx);
Bool CbtreeRemove(DudoDbH db, const char *path, DudoCtxCallback *cb);

static inline DudoCallbackReg *DudoCtxCallbackReg(DudoDbH db, const DudoCtxCallback *cb)
{
    return DudoAt<DudoCallbackReg>(db, cb->reg);
}

static inline const char *DudoCtxCallbackPath(DudoDbH db, const DudoCtxCallback *cb)
{
    return DudoAt<const char>(db, cb->path);
}

// Takes every registration of the context out of the callback tree and frees it with its
// queued changes; called with the database lock held when the context is released.
void DudoCtxDropCallbacks(DudoCtxH ctx);
