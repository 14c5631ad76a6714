// Records of change delivery, kept in the database heap and linked by offsets: callback
// registrations, the pending change of one path, and update records, the changes of an
// update list as the store and the callbacks see them.
#pragma once

#include "dudolib.h"
#include "mempool.h"
#include "offRBTree.h"

struct DudoCallbackReg {
    void *fn;
    uint32 flags;
    uint8 isCompletion;
    uint8 pending;
    MemOffset pendingTree;  // OffRBTree from absolute path to DudoPendingUpdate; DUDO_CB_LIST
    uint8 removed;
    // A delivered change's block kept for the next change: the change is queued on the
    // committing thread and let go on the delivering one.
    MemOffset spare;
};

struct DudoUpdateRecord {
    DudoUpdateInfo info;  // pointer form of the links below, filled for policies and callbacks
    MemOffset nextOffset;
    MemOffset pathOffset;
    MemOffset valueOffset;
    uint64 version;
    uint8 skip;
    uint8 stringsInBlock;  // path and value lie in the record's own block
    uint8 valueChecked;    // the writer's type check of the value holds while schemaEpoch does
    // The path sorts above the path of the list's record before it, as the records of one
    // group of a transaction's list do.
    uint8 keyAbove;
    DudoRet status;
    // The value lies right before the path in one block, the bytes from one to the other its
    // room, as a transaction entry's own value does: a new stored node copies both at once.
    uint8 valueBeforePath;
    // The commit's version check found no tuple for the path, in the gap between stored paths
    // that the path of the record before fell in: made for every record of a list the check
    // searched, and read only while the stores stand as it saw them (DudoTupleRun::gapsEpoch).
    uint8 inGap;
    uint32 pathLen;  // the path's length as its maker knew it, 0 for not known
    void *cookie;
    // The path's schema record as of schemaEpoch when the writer knew it (0: look it up).
    MemOffset schema;
    uint64 schemaEpoch;
    // The path's stored tuple the writer found, or the commit's checks did, while the stores
    // stay as they were at treeEpoch (0: search for it).
    MemOffset tuple;
    uint64 treeEpoch;
};

// The last queued change of one path: the update record a delivery hands on as it is, in one
// block with its node in the registration's pending tree, its path and the value it came
// with. The tree lends the node: taking the change out of the tree frees nothing.
struct DudoPendingUpdate {
    DudoUpdateRecord record;
    OffRBTreeNode node;
    MemOffset inlineValue;  // the value kept in the block, 0 for none
    uint32 size;            // of the block
};

DudoCallbackReg *DudoCallbackRegAlloc(MemPool *heap, void *fn, uint32 flags, Bool isCompletion);
void DudoCallbackRegFree(MemPool *heap, DudoCallbackReg *reg);
DudoRet DudoCallbackQueueUpdate(MemPool *heap, DudoCallbackReg *reg,
                                const DudoUpdateRecord *change);

// A record with copies of path and value, all in one block.
DudoUpdateRecord *DudoUpdateRecordAlloc(MemPool *heap, DudoAction action, const char *path,
                                        const char *value, uint64 version, DudoRet status,
                                        void *cookie);
// Frees the record with its strings.
void DudoUpdateRecordFree(MemPool *heap, DudoUpdateRecord *record);

DudoPendingUpdate *DudoPendingUpdateAlloc(MemPool *heap, DudoAction action, const char *path,
                                          const char *value, uint64 version, DudoRet status,
                                          void *cookie);
void DudoPendingUpdateFree(MemPool *heap, DudoPendingUpdate *update);
// Lets a delivered change go: its block becomes the registration's spare unless the spare is
// as large. Called with the database lock held.
void DudoCallbackRelease(MemPool *heap, DudoCallbackReg *reg, DudoPendingUpdate *update);
// The pending change whose record a delivery took out of its tree.
static inline DudoPendingUpdate *DudoPendingOf(DudoUpdateRecord *record)
{
    return (DudoPendingUpdate *)record;
}

char *DudoPoolStrdup(MemPool *pool, const char *text);
void DudoPoolFree(MemPool *pool, void *ptr);
void DudoPoolFreeOffset(MemPool *pool, MemOffset offset);

// The record's strings and successor through its offsets.
static inline const char *DudoUpdatePath(const MemPool *heap, const DudoUpdateRecord *u)
{
    return (const char *)MemPool_OffsetToPtr(heap->heap, u->pathOffset);
}

static inline const char *DudoUpdateValue(const MemPool *heap, const DudoUpdateRecord *u)
{
    return (const char *)MemPool_OffsetToPtr(heap->heap, u->valueOffset);
}

static inline DudoUpdateRecord *DudoUpdateNext(const MemPool *heap, const DudoUpdateRecord *u)
{
    return (DudoUpdateRecord *)MemPool_OffsetToPtr(heap->heap, u->nextOffset);
}

// Links record after prev (or makes it the head when prev is NULL), in both forms; inline,
// as every commit and delivery links its records.
static inline void DudoUpdateLink(const MemPool *heap, DudoUpdateRecord *prev,
                                  DudoUpdateRecord *record)
{
    record->info.next = NULL;
    record->nextOffset = 0;
    if (prev != NULL) {
        prev->info.next = &record->info;
        prev->nextOffset = MemPool_PtrToOffset(heap->heap, record);
    }
}
