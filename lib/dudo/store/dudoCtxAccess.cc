// Path resolution, the access step through which every read and write of a node passes,
// the one-of and security checks, and navigation in a context's view.
#include <string.h>

#include <string>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "dudoReadView.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Cross-references followed on one path before it counts as a loop.
const int kMaxXrefHops = 1000;

const char *Text(const char *s)
{
    return s == NULL ? "" : s;
}

Bool CopyPath(const char *path, char *out)
{
    size_t len = strlen(path);
    if (len > DUDO_PATH_MAX_LEN) {
        return FALSE;
    }
    memmove(out, path, len + 1);
    return TRUE;
}

// DudoPathJoin into out, whatever buffer the join answered with.
Bool JoinInto(const char *base, const char *rel, char *out)
{
    char buf[DUDO_PATH_BUF_SIZE];
    const char *joined = DudoPathJoin(base, rel, buf);
    return joined != NULL && CopyPath(joined, out);
}

// Offset just after the n-th "/" of path, or the path's length: from one "/" to the next.
size_t CutAfterSlashes(const char *path, size_t n)
{
    const char *at = path;
    for (; n > 0; n--) {
        const char *slash = strchr(at, '/');
        if (slash == NULL) {
            return (size_t)(at - path) + strlen(at);
        }
        at = slash + 1;
    }
    return (size_t)(at - path);
}

// The first node of the transaction txn, which has entries, at or after path, sought near the
// one found last; *found tells whether its key is path. Inline in the search of each access.
__attribute__((always_inline)) inline OffRBTreeNode *SeekInTxn(DudoCtxH ctx, OffRBTree *txn,
                                                               const char *path, Bool *found)
{
    OffRBTreeNode *hint = DudoAt<OffRBTreeNode>(ctx->db, ctx->_ctx->txnHint);
    OffRBTreeNode *node = OffRBTree_SeekNearHint(txn, hint, path, found);
    if (node != NULL) {
        ctx->_ctx->txnHint = DudoOffset(ctx->db, node);
    }
    return node;
}

// SeekInTxn of any transaction; *found, when asked, tells whether the node's key is path.
__attribute__((noinline)) OffRBTreeNode *TxnLowerBound(DudoCtxH ctx, const char *path,
                                                       Bool *found = NULL)
{
    Bool equal;
    Bool *isKey = found != NULL ? found : &equal;
    *isKey = FALSE;
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    return OffRBTree_Count(txn) == 0 || path == NULL ? NULL : SeekInTxn(ctx, txn, path, isKey);
}

// TxnLowerBound that leaves the hint where it was: for a look-up aside from the entries the
// caller goes on to set, which are sought next.
OffRBTreeNode *TxnLowerBoundAside(DudoCtxH ctx, const char *path)
{
    MemOffset hint = ctx->_ctx->txnHint;
    OffRBTreeNode *node = TxnLowerBound(ctx, path);
    ctx->_ctx->txnHint = hint;
    return node;
}

DudoTxnIndex *TxnIndexOf(DudoCtxH ctx)
{
    return DudoAt<DudoTxnIndex>(ctx->db, ctx->_ctx->txnIndex);
}

inline bool SlotTaken(const DudoTxnIndex *index, const DudoTxnIndex::Slot *slot)
{
    return slot->gen == index->gen;
}

// Every slot empty; the slots are cleared only when the generations come round again.
void EmptyTxnIndex(DudoTxnIndex *index)
{
    index->used = 0;
    if (++index->gen == 0) {
        memset(index->slots, 0, (index->mask + 1) * sizeof index->slots[0]);
        index->gen = 1;
    }
}

// Puts node, whose path key has the hash, into the index, unless a node of the same path is
// there already: that one came first.
void IndexPut(DudoCtxH ctx, DudoTxnIndex *index, uint32 hash, const OffRBTreeNode *node,
              const char *key)
{
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    for (uint32 i = hash & index->mask;; i = (i + 1) & index->mask) {
        DudoTxnIndex::Slot *slot = &index->slots[i];
        if (!SlotTaken(index, slot)) {
            slot->hash = hash;
            slot->gen = index->gen;
            slot->node = DudoOffset(ctx->db, node);
            index->used++;
            return;
        }
        if (slot->hash == hash &&
            strcmp(OffRBTree_Key(txn, DudoAt<OffRBTreeNode>(ctx->db, slot->node)), key) == 0) {
            return;
        }
    }
}

// An empty index table of slots slots (a power of two) in place of the context's; NULL, with
// none kept, without memory.
DudoTxnIndex *NewTxnIndex(DudoCtxH ctx, uint32 slots)
{
    MemPool *mp = &ctx->db->mp;
    mp->Free(mp, TxnIndexOf(ctx));
    DudoTxnIndex *index =
        (DudoTxnIndex *)mp->Malloc(mp, sizeof *index + slots * sizeof index->slots[0]);
    ctx->_ctx->txnIndex = DudoOffset(ctx->db, index);
    if (index != NULL) {
        index->mask = slots - 1;
        index->indexed = -1;
        index->used = 0;
        index->gen = 1;
        memset(index->slots, 0, slots * sizeof index->slots[0]);
    }
    return index;
}

// The index filled with the count entries of the transaction's tree, in key order, in a table
// at most half full; NULL without memory.
DudoTxnIndex *FillTxnIndex(DudoCtxH ctx, int32 count)
{
    DudoTxnIndex *index = TxnIndexOf(ctx);
    uint32 slots = 256;
    while (slots < 2 * (uint32)count + 2) {
        slots *= 2;
    }
    // A table far larger than the transaction needs, kept from a bigger one, is made again.
    if (index == NULL || index->mask + 1 < slots || index->mask + 1 > 8 * slots) {
        index = NewTxnIndex(ctx, slots);
        if (index == NULL) {
            return NULL;
        }
    } else {
        EmptyTxnIndex(index);
    }
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    for (OffRBTreeNode *n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
        const char *key = OffRBTree_Key(txn, n);
        IndexPut(ctx, index, DudoPathHash(key, strlen(key)), n, key);
    }
    index->indexed = count;
    return index;
}

// The index in a table twice as large; NULL, with none kept, without memory.
DudoTxnIndex *GrowTxnIndex(DudoCtxH ctx, DudoTxnIndex *index)
{
    MemPool *mp = &ctx->db->mp;
    uint32 slots = 2 * (index->mask + 1);
    DudoTxnIndex *grown =
        (DudoTxnIndex *)mp->Malloc(mp, sizeof *grown + slots * sizeof grown->slots[0]);
    if (grown != NULL) {
        grown->mask = slots - 1;
        grown->indexed = index->indexed;
        grown->used = index->used;
        grown->gen = 1;
        memset(grown->slots, 0, slots * sizeof grown->slots[0]);
        // The paths are distinct already: each goes to the first free slot of its probe.
        for (uint32 i = 0; i <= index->mask; i++) {
            const DudoTxnIndex::Slot *from = &index->slots[i];
            if (SlotTaken(index, from)) {
                uint32 j = from->hash & grown->mask;
                while (SlotTaken(grown, &grown->slots[j])) {
                    j = (j + 1) & grown->mask;
                }
                grown->slots[j] = *from;
                grown->slots[j].gen = grown->gen;
            }
        }
    }
    mp->Free(mp, index);
    ctx->_ctx->txnIndex = DudoOffset(ctx->db, grown);
    return grown;
}

// The index of the transaction's entries when it wants one, filled when it does not hold
// them all; NULL otherwise.
DudoTxnIndex *LiveTxnIndex(DudoCtxH ctx, int32 count)
{
    if (!ctx->_ctx->txnIndexWanted) {
        return NULL;
    }
    DudoTxnIndex *index = TxnIndexOf(ctx);
    return index != NULL && index->indexed == count ? index : FillTxnIndex(ctx, count);
}

// The first node of path (len bytes) in the transaction of count entries, found through the
// index into *out (NULL for none), with the path's hash in *pathHash; FALSE, with nothing
// found, when the transaction has no index.
bool IndexFind(DudoCtxH ctx, int32 count, const char *path, size_t len, OffRBTreeNode **out,
               uint32 *pathHash = NULL)
{
    DudoTxnIndex *index = LiveTxnIndex(ctx, count);
    if (index == NULL) {
        return false;
    }
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    uint32 hash = DudoPathHash(path, len);
    if (pathHash != NULL) {
        *pathHash = hash;
    }
    for (uint32 i = hash & index->mask;; i = (i + 1) & index->mask) {
        const DudoTxnIndex::Slot *slot = &index->slots[i];
        if (!SlotTaken(index, slot)) {
            *out = NULL;
            return true;
        }
        OffRBTreeNode *node = DudoAt<OffRBTreeNode>(ctx->db, slot->node);
        if (slot->hash == hash && strcmp(OffRBTree_Key(txn, node), path) == 0) {
            // Searches near the hint go on from it, as after a search of the tree.
            ctx->_ctx->txnHint = slot->node;
            *out = node;
            return true;
        }
    }
}

// Adds a new node to an index that held every entry before it: one of the tree, or of a run
// (pending, with the node, of the run's nodes, which the tree counts once the run is linked,
// before anything reads the transaction). An index stays at most half full.
__attribute__((noinline)) void AddToIndex(DudoCtxH ctx, const OffRBTreeNode *node, const char *key,
                                          size_t len, const DudoCtxLookup *lookup, int32 pending)
{
    DudoTxnIndex *index = TxnIndexOf(ctx);
    int32 count = OffRBTree_Count(DudoCtxTxnTree(ctx)) + pending;
    if (index == NULL || index->indexed != count - 1) {
        return;
    }
    if (2 * (index->used + 1) > index->mask + 1 && (index = GrowTxnIndex(ctx, index)) == NULL) {
        return;
    }
    bool known = lookup != NULL && lookup->hashKnown;
    IndexPut(ctx, index, known ? lookup->pathHash : DudoPathHash(key, len), node, key);
    index->indexed = count;
}

}  // namespace

void DudoCtxPrimeTxnIndex(DudoCtxH ctx)
{
    DudoTxnIndex *index = TxnIndexOf(ctx);
    if (index != NULL && index->indexed != 0) {
        ASSERT(OffRBTree_Count(DudoCtxTxnTree(ctx)) == 0);
        EmptyTxnIndex(index);
        index->indexed = 0;
    }
}

void DudoCtxLinkRun(DudoCtxH ctx, OffRBTreeRun *run)
{
    if (run->last != NULL) {
        ctx->_ctx->txnHint = DudoOffset(ctx->db, run->last);
        DudoCtxTookEntries(ctx, run->nodes);
        OffRBTree_LinkRun(DudoCtxTxnTree(ctx), run);
    }
}

namespace {

// Inline: every new entry passes here, and most contexts have no index.
inline void IndexAdded(DudoCtxH ctx, const OffRBTreeNode *node, const char *key, size_t len,
                       const DudoCtxLookup *lookup, int32 pending = 0)
{
    if (ctx->_ctx->txnIndex != 0) {
        AddToIndex(ctx, node, key, len, lookup, pending);
    }
}

DudoTxnEntry *FindTxnEntry(DudoCtxH ctx, const char *path)
{
    OffRBTreeNode *node;
    if (IndexFind(ctx, OffRBTree_Count(DudoCtxTxnTree(ctx)), path, strlen(path), &node)) {
        return DudoTxnEntryOf(ctx, node);
    }
    Bool found;
    node = TxnLowerBound(ctx, path, &found);
    return found ? DudoTxnEntryOf(ctx, node) : NULL;
}

// The look-up's search for the path's entry; one that finds none keeps where a new entry
// would go, so that making it takes no second search. Inline: a set in its own transaction
// finds it empty.
// SeekTxnEntry through the index; FALSE, with nothing sought, when there is none.
__attribute__((noinline)) bool SeekIndexed(DudoCtxH ctx, const char *path, int32 count,
                                           DudoCtxLookup *lookup)
{
    OffRBTreeNode *node;
    size_t len = lookup->pathLen != 0 ? lookup->pathLen : strlen(path);
    if (!IndexFind(ctx, count, path, len, &node, &lookup->pathHash)) {
        return false;
    }
    lookup->entry = DudoTxnEntryOf(ctx, node);
    lookup->entrySought = true;
    lookup->hashKnown = true;
    // Where a new entry goes is sought when it is made.
    lookup->entriesThen = 0;
    return true;
}

inline void SeekTxnEntry(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup)
{
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    int32 count = OffRBTree_Count(txn);
    if (ctx->_ctx->txnIndexWanted && SeekIndexed(ctx, path, count, lookup)) {
        return;
    }
    // An empty transaction, as a set in its own begins with, has nothing to search.
    Bool found = FALSE;
    OffRBTreeNode *node = count > 0 ? SeekInTxn(ctx, txn, path, &found) : NULL;
    lookup->entry = found ? DudoTxnEntryOf(ctx, node) : NULL;
    lookup->entrySought = true;
    if (!found) {
        lookup->entryNext = node;
        lookup->entriesThen = count + 1;
    }
}

// The position of a new entry of path: after any entry of the same path, as OffRBTree_Insert
// would place it. A look-up whose search found none tells it while the transaction has
// gained no entry since (entries leave only when it ends).
inline OffRBTreeNode *TxnPositionOf(DudoCtxH ctx, const char *path, const DudoCtxLookup *lookup)
{
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    if (lookup != NULL && lookup->entriesThen == OffRBTree_Count(txn) + 1) {
        return lookup->entryNext;
    }
    Bool found;
    OffRBTreeNode *position = TxnLowerBound(ctx, path, &found);
    while (found && position != NULL && strcmp(OffRBTree_Key(txn, position), path) == 0) {
        position = OffRBTree_Next(txn, position);
    }
    return position;
}

static_assert(sizeof(OffRBTreeNode) % 8 == 0, "a set key's node is cut as it is");

// A fresh chunk of the transaction for a block of size bytes, after full, the one in use
// (NULL for none): the first, which the context keeps, is a small one, the others at least
// kTxnChunkSize bytes. NULL without memory.
DudoTxnChunk *NewTxnChunk(DudoCtxH ctx, DudoTxnChunk *full, size_t size)
{
    const size_t kTxnChunkSize = 16384;
    // A context made for a short exchange allocates its first chunk and frees it soon: at
    // 1032 bytes or less, the C library serves it from its per-thread cache, not its bins.
    const size_t kFirstChunkSize = 1032 - sizeof(DudoTxnChunk);
    MemPool *mp = &ctx->db->mp;
    _DudoCtx *c = ctx->_ctx;
    size_t least = full == NULL ? kFirstChunkSize : kTxnChunkSize;
    size_t data = size > least ? size : least;
    DudoTxnChunk *fresh = (DudoTxnChunk *)mp->Malloc(mp, sizeof *fresh + data);
    if (fresh == NULL) {
        return NULL;
    }
    fresh->next = c->txnChunks;
    fresh->used = 0;
    fresh->size = (uint32)data;
    c->txnChunks = DudoOffset(ctx->db, fresh);
    return fresh;
}

// A block of size bytes (a multiple of 8) cut from the transaction's chunks, which grow by a
// chunk when full; NULL without memory. Its memory goes when the transaction ends.
inline char *CutTxnBlock(DudoCtxH ctx, size_t size)
{
    MemOffset last = ctx->_ctx->txnChunks;
    DudoTxnChunk *chunk = DudoAt<DudoTxnChunk>(ctx->db, last);
    if (last == 0 || chunk->size - chunk->used < size) {
        chunk = NewTxnChunk(ctx, chunk, size);
        if (chunk == NULL) {
            return NULL;
        }
    }
    char *block = (char *)(chunk + 1) + chunk->used;
    chunk->used += (uint32)size;
    return block;
}

// The path of an entry: every entry is cut in one block right after its node of the
// transaction tree.
const char *EntryKey(DudoCtxH ctx, const DudoTxnEntry *entry)
{
    const OffRBTreeNode *node = (const OffRBTreeNode *)entry - 1;
    return OffRBTree_Key(DudoCtxTxnTree(ctx), node);
}

// The set key's node of the entry at a node of the transaction tree, or NULL.
OffRBTreeNode *SetKeyAt(DudoCtxH ctx, const OffRBTreeNode *node)
{
    return DudoAt<OffRBTreeNode>(ctx->db, DudoTxnEntryOf(ctx, node)->setKey);
}

// Where the entry's set key goes (before *position, NULL for the end) when a neighbour of
// its node in the transaction tells it: the set keys run in the entries' order, so the key of
// a set entry right after it follows it, and one right before it precedes it.
bool SetKeyPositionByNeighbour(DudoCtxH ctx, const DudoTxnEntry *entry, OffRBTreeNode **position)
{
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    OffRBTree *keys = DudoCtxTxnSetKeys(ctx);
    const OffRBTreeNode *node = (const OffRBTreeNode *)entry - 1;
    OffRBTreeNode *after = OffRBTree_Next(txn, node);
    if (after == NULL || SetKeyAt(ctx, after) != NULL) {
        *position = after == NULL ? NULL : SetKeyAt(ctx, after);
        return true;
    }
    OffRBTreeNode *before = OffRBTree_Prev(txn, node);
    if (before == NULL || SetKeyAt(ctx, before) != NULL) {
        *position = before == NULL ? OffRBTree_First(keys)
                                   : OffRBTree_Next(keys, SetKeyAt(ctx, before));
        return true;
    }
    return false;
}

// Puts the entry among the set keys in node, a block of the transaction's chunks, under the
// entry's own path: at the end for keys added in order, else beside a set neighbour or where
// the search near the key added last puts it.
void AddSetKey(DudoCtxH ctx, DudoTxnEntry *entry, const char *key, char *node, bool atEnd)
{
    OffRBTree *keys = DudoCtxTxnSetKeys(ctx);
    OffRBTreeNode *position = NULL;
    if (!atEnd && !SetKeyPositionByNeighbour(ctx, entry, &position)) {
        OffRBTreeNode *hint = DudoAt<OffRBTreeNode>(ctx->db, ctx->_ctx->txnSetKeyHint);
        position = OffRBTree_LowerBoundNear(keys, hint, key);
    }
    OffRBTreeNode *added = OffRBTree_InsertLentBlockBefore(keys, position, (OffRBTreeNode *)node,
                                                           key, DudoOffset(ctx->db, entry));
    entry->setKey = DudoOffset(ctx->db, added);
    ctx->_ctx->txnSetKeyHint = entry->setKey;
}

// Empties the set keys, which are no longer live.
void ForgetSetKeys(DudoCtxH ctx)
{
    OffRBTree_ForgetLent(DudoCtxTxnSetKeys(ctx));
    ctx->_ctx->txnSetKeyHint = 0;
}

// Keeps the entry among the set keys of the transaction exactly while it is set, once the
// keys are live; FALSE, with nothing changed, without memory.
bool NoteSetState(DudoCtxH ctx, DudoTxnEntry *entry, bool isSet)
{
    if (!ctx->_ctx->txnSetKeysLive) {
        return true;
    }
    if (isSet && entry->setKey == 0) {
        char *node = CutTxnBlock(ctx, sizeof(OffRBTreeNode));
        if (node == NULL) {
            return false;
        }
        AddSetKey(ctx, entry, EntryKey(ctx, entry), node, false);
    } else if (!isSet && entry->setKey != 0) {
        // Its node stays in the chunks until the transaction ends.
        OffRBTree_Remove(DudoCtxTxnSetKeys(ctx), DudoAt<OffRBTreeNode>(ctx->db, entry->setKey));
        if (ctx->_ctx->txnSetKeyHint == entry->setKey) {
            ctx->_ctx->txnSetKeyHint = 0;
        }
        entry->setKey = 0;
    }
    return true;
}

// Whether the path, len bytes long, names an array element: its last component begins with
// "#".
inline bool ElementPath(const char *path, size_t len)
{
    size_t end = len > 0 && path[len - 1] == '/' ? len - 1 : len;
    const char *slash = end == 0 ? NULL : (const char *)memrchr(path, '/', end);
    size_t start = slash == NULL ? 0 : (size_t)(slash - path) + 1;
    return start < end && path[start] == '#';
}

// Counts a change of the entry of path (len bytes), made or changed in its action, for the
// element walk's memo, which it ends when the path is an element's.
inline void NoteEntryChange(DudoCtxH ctx, const char *path, size_t len)
{
    if (ctx->_ctx->skippedElements != 0 && ElementPath(path, len)) {
        ctx->_ctx->txnElementChanges++;
    }
}

// A new entry is one block: the transaction tree's node, the entry, room for its value, the
// path, and the node of its set key while those are live, cut from the transaction's chunks.
// A read's entry keeps room for a short value, which the set that often follows puts there.
// Inlined into the access step, through which every set and every node of a subtree read
// makes its entry.
__attribute__((always_inline)) inline DudoRet MakeTxnEntry(DudoCtxH ctx, const char *path,
                                                           DudoAction action, const char *value,
                                                           uint64 version, Bool isSet,
                                                           Bool localArrayUnset, DudoTxnEntry **out,
                                                           const DudoCtxLookup *lookup)
{
    size_t valueSize = value == NULL ? 0 : strlen(value) + 1;
    // Read before any write, so that a caller that tested it inlines one way only.
    OffRBTreeRun *run = lookup != NULL ? lookup->run : NULL;
    DudoDbH db = ctx->db;
    _DudoCtx *c = ctx->_ctx;
    const size_t kReadRoom = 16;
    size_t room = (valueSize + 7) & ~(size_t)7;
    if (action == DUDO_ACTION_GET && room < kReadRoom) {
        room = kReadRoom;
    }
    bool lengthKnown = lookup != NULL && lookup->pathLen != 0;
    size_t pathSize = (lengthKnown ? lookup->pathLen : strlen(path)) + 1;
    size_t size = sizeof(OffRBTreeNode) + sizeof(DudoTxnEntry) + room + pathSize;
    size = (size + 7) & ~(size_t)7;
    bool setKey = isSet && c->txnSetKeysLive;
    char *block = CutTxnBlock(ctx, size + (setKey ? sizeof(OffRBTreeNode) : 0));
    if (block == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    // The entry is filled whole before the copies, in one run of stores that no call splits.
    DudoTxnEntry *entry = (DudoTxnEntry *)(block + sizeof(OffRBTreeNode));
    char *copy = (char *)(entry + 1);
    char *key = copy + room;
    *entry = DudoTxnEntry{};
    entry->action = action;
    entry->value = value != NULL ? DudoOffset(db, copy) : 0;
    entry->valueInline = value != NULL;
    entry->inlineSize = (uint32)room;
    entry->version = version;
    entry->isSet = isSet;
    entry->isLocalArrayUnset = localArrayUnset;
    entry->pathLen = (uint32)(pathSize - 1);
    memcpy(key, path, pathSize);
    if (value != NULL) {
        memcpy(copy, value, valueSize);
    }
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    if (run != NULL) {
        ASSERT(!setKey);
        OffRBTree_RunAppend(txn, run, (OffRBTreeNode *)block, key, DudoOffset(db, entry));
        IndexAdded(ctx, (OffRBTreeNode *)block, key, pathSize - 1, lookup, run->nodes);
    } else {
        OffRBTreeNode *node = OffRBTree_InsertLentBlockBefore(
            txn, TxnPositionOf(ctx, path, lookup), (OffRBTreeNode *)block, key,
            DudoOffset(db, entry));
        if (node == NULL) {
            return DUDO_E_NO_MEMORY;
        }
        c->txnHint = DudoOffset(db, node);
        IndexAdded(ctx, node, key, pathSize - 1, lookup);
    }
    if (setKey) {
        AddSetKey(ctx, entry, key, block + size, false);
    }
    c->txnSetEntries += isSet ? 1 : 0;
    NoteEntryChange(ctx, key, pathSize - 1);
    *out = entry;
    return DUDO_S_OK;
}

DudoRet NewTxnEntry(DudoCtxH ctx, const char *path, DudoAction action, const char *value,
                    uint64 version, Bool isSet, Bool localArrayUnset, DudoTxnEntry **out,
                    const DudoCtxLookup *lookup = NULL)
{
    return MakeTxnEntry(ctx, path, action, value, version, isSet, localArrayUnset, out, lookup);
}

// A write over an entry already in the transaction keeps its version: versions are taken
// when a node is first touched. A value that fits the entry's room goes there.
DudoRet RewriteTxnEntry(DudoCtxH ctx, DudoTxnEntry *entry, DudoAction action,
                        const char *value, Bool localArrayUnset)
{
    MemPool *mp = &ctx->db->mp;
    bool copies = value != DudoTxnEntryValue(ctx, entry);
    size_t size = copies && value != NULL ? strlen(value) + 1 : 0;
    bool inRoom = size != 0 && size <= entry->inlineSize;
    char *copy = NULL;
    if (size != 0 && !inRoom) {
        copy = (char *)mp->Malloc(mp, size);
        if (copy == NULL) {
            return DUDO_E_NO_MEMORY;
        }
        memcpy(copy, value, size);
        ctx->_ctx->txnValuesApart = 1;
    }
    if (!NoteSetState(ctx, entry, action == DUDO_ACTION_SET)) {
        DudoPoolFree(mp, copy);
        return DUDO_E_NO_MEMORY;
    }
    if (copies) {
        if (!entry->valueInline) {
            DudoPoolFreeOffset(mp, entry->value);
        }
        if (inRoom) {
            copy = (char *)(entry + 1);
            memmove(copy, value, size);
        }
        entry->value = DudoOffset(ctx->db, copy);
        entry->valueInline = inRoom;
    }
    if (entry->action == DUDO_ACTION_GET) {
        entry->isTestAndSet = 1;
    }
    if (entry->action != action && ctx->_ctx->skippedElements != 0) {
        const char *key = EntryKey(ctx, entry);
        NoteEntryChange(ctx, key, strlen(key));
    }
    ctx->_ctx->txnSetEntries += (action == DUDO_ACTION_SET) - (int32)entry->isSet;
    entry->action = action;
    entry->isSet = action == DUDO_ACTION_SET;
    entry->isLocalArrayUnset = localArrayUnset;
    entry->valueChecked = 0;
    return DUDO_S_OK;
}

DudoRet ReadDefault(DudoCtxH ctx, const DudoSchemaRecord *schema, const char *path,
                    const char **value, char *xrefBuf)
{
    const char *baseRoot = DudoCtxString(ctx, schema->baseRoot);
    if (baseRoot == NULL) {
        *value = DudoCtxString(ctx, schema->defaultValue);
        return DUDO_S_FALSE;
    }
    // A node of a copied schema subtree defaults to the node it was copied from.
    char source[DUDO_PATH_BUF_SIZE];
    if (DudoPathToCopySource(baseRoot, DudoCtxString(ctx, schema->subRoot), path, source) == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    DudoCtxLookup lookup = {};
    DudoRet ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, source, &lookup, value, xrefBuf);
    return ret < 0 ? ret : DUDO_S_FALSE;
}

bool IsTemplate(const char *path)
{
    char leaf[DUDO_PATH_BUF_SIZE];
    return DudoPathSplit(path, NULL, leaf) && (strcmp(leaf, "#") == 0 || strcmp(leaf, "##") == 0);
}

// The element that path lies in below its parent, the first start bytes of path: the parent
// + its next component + "/", and its length. 0 when that component is not an element; no
// element sorts after such a component.
size_t ElementOf(const char *path, size_t start, char *out)
{
    if (path[start] != '#') {
        return 0;
    }
    const char *slash = strchr(path + start, '/');
    size_t len = slash == NULL ? strlen(path) : (size_t)(slash - path) + 1;
    if (len > DUDO_PATH_MAX_LEN) {
        return 0;
    }
    memcpy(out, path, len);
    out[len] = '\0';
    return len;
}

// Makes the set keys of the transaction live: FALSE when they do not fit in memory.
bool BuildSetKeys(DudoCtxH ctx)
{
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    for (OffRBTreeNode *n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
        DudoTxnEntry *entry = DudoTxnEntryOf(ctx, n);
        if (!entry->isSet) {
            continue;
        }
        char *node = CutTxnBlock(ctx, sizeof(OffRBTreeNode));
        if (node == NULL) {
            ForgetSetKeys(ctx);
            for (n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
                DudoTxnEntryOf(ctx, n)->setKey = 0;
            }
            return false;
        }
        AddSetKey(ctx, entry, OffRBTree_Key(txn, n), node, true);
    }
    ctx->_ctx->txnSetKeysLive = 1;
    return true;
}

// The element below parent of the first set entry of the transaction at or after from, in
// out ("" for none); one before the stored element is all that matters, so the search ends
// there. A transaction that reads many elements holds many entries that are not set: once
// one search has passed a few dozen, the set keys are kept apart and looked up alone.
void FirstSetElement(DudoCtxH ctx, const char *from, const char *parent, const char *stored,
                     char *out)
{
    const int kStepsBeforeKeys = 32;
    size_t parentLen = strlen(parent);
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    OffRBTree *keys = DudoCtxTxnSetKeys(ctx);
    bool live = ctx->_ctx->txnSetKeysLive;
    OffRBTree *tree = live ? keys : txn;
    int steps = 0;
    out[0] = '\0';
    if (ctx->_ctx->txnSetEntries == 0) {
        return;  // as after a subtree's unset, before anything is set again
    }
    // Near the last entry or set key placed: the elements a load walks lie by those it sets.
    OffRBTreeNode *first =
        live ? OffRBTree_LowerBoundNear(
                   keys, DudoAt<OffRBTreeNode>(ctx->db, ctx->_ctx->txnSetKeyHint), from)
             : TxnLowerBoundAside(ctx, from);
    for (OffRBTreeNode *n = first; n != NULL; n = OffRBTree_Next(tree, n)) {
        const char *key = OffRBTree_Key(tree, n);
        if (!DudoPathIsPrefix(parent, key) || key[parentLen] != '#' ||
            (stored[0] != '\0' && strcmp(key, stored) >= 0)) {
            return;
        }
        if ((live || DudoTxnEntryOf(ctx, n)->isSet) && ElementOf(key, parentLen, out)) {
            return;
        }
        out[0] = '\0';
        if (!live && ++steps == kStepsBeforeKeys && BuildSetKeys(ctx)) {
            FirstSetElement(ctx, key, parent, stored, out);
            return;
        }
    }
}

// The slot of the skipped elements that tells the stored elements of parent from from on:
// the same array, a from not before its own and not past the stored element it found, with
// the stores and the transaction's element entries as they were. NULL for none.
const DudoCtxSkippedElements::Slot *SkippedElementsFor(DudoCtxH ctx, const char *parent,
                                                       const char *from)
{
    _DudoCtx *c = ctx->_ctx;
    DudoCtxSkippedElements *skipped = DudoAt<DudoCtxSkippedElements>(ctx->db, c->skippedElements);
    if (skipped == NULL || !c->inTxn) {
        return NULL;
    }
    uint64 epoch = DudoDbTreeEpoch(ctx->db);
    for (const DudoCtxSkippedElements::Slot &slot : skipped->slots) {
        if (slot.elementChanges == c->txnElementChanges && slot.treeEpoch == epoch &&
            strcmp(slot.parent, parent) == 0 && strcmp(slot.from, from) <= 0 &&
            (slot.stored[0] == '\0' || strcmp(from, slot.stored) <= 0)) {
            return &slot;
        }
    }
    return NULL;
}

// The context's block of a T at *offset, made zeroed the first time; NULL without memory.
template <typename T>
T *ContextBlock(DudoCtxH ctx, MemOffset *offset)
{
    if (*offset == 0) {
        MemPool *mp = &ctx->db->mp;
        *offset = DudoOffset(ctx->db, mp->Calloc(mp, 1, sizeof(T)));
    }
    return DudoAt<T>(ctx->db, *offset);
}

// Keeps what a walk of the open transaction found among the stored elements of parent from
// from on, in the slot of the array or the one filled longest ago; nothing without memory.
void KeepSkippedElements(DudoCtxH ctx, const char *parent, const char *from, const char *stored)
{
    _DudoCtx *c = ctx->_ctx;
    DudoCtxSkippedElements *skipped =
        ContextBlock<DudoCtxSkippedElements>(ctx, &c->skippedElements);
    if (skipped == NULL) {
        return;
    }
    const uint32 kSlots = ARRAYSIZE(skipped->slots);
    DudoCtxSkippedElements::Slot *slot = NULL;
    for (DudoCtxSkippedElements::Slot &s : skipped->slots) {
        if (strcmp(s.parent, parent) == 0) {
            slot = &s;
        }
    }
    if (slot == NULL) {
        slot = &skipped->slots[skipped->next];
        skipped->next = (skipped->next + 1) % kSlots;
    }
    slot->treeEpoch = DudoDbTreeEpoch(ctx->db);
    slot->elementChanges = c->txnElementChanges;
    strcpy(slot->parent, parent);
    strcpy(slot->from, from);
    strcpy(slot->stored, stored);
}

// Whether every stored element of parent, the first of them key's, has an unset entry in
// the transaction (the subtree it unset last holds parent, and their schema node is there).
bool CoveredElements(DudoCtxH ctx, const char *parent, const char *key)
{
    char element[DUDO_PATH_BUF_SIZE];
    DudoSchemaRecord *schema;
    return DudoCtxUnsetCovers(ctx, parent) && DudoPathIsPrefix(parent, key) &&
           ElementOf(key, strlen(parent), element) != 0 &&
           DudoDbFindSchema(ctx->db, element, &schema) == DUDO_S_OK;
}

// The next element of the same array among the stored elements not unset in the
// transaction and the elements set in it. An element unset in the transaction is passed
// over whole, in one seek past its subtree.
DudoRet NextOwnElement(DudoCtxH ctx, const char *from, const char *parent, char *out)
{
    DudoDbH db = ctx->db;
    OffRBTree *tuples = DudoDbTuples(db);
    char stored[DUDO_PATH_BUF_SIZE] = "";
    char past[DUDO_PATH_BUF_SIZE];
    const DudoCtxSkippedElements::Slot *walk = SkippedElementsFor(ctx, parent, from);
    OffRBTreeNode *first = NULL;
    if (walk != NULL) {
        strcpy(stored, walk->stored);
    } else {
        first = DudoReadViewTupleLowerBound(ctx, from);
        if (first != NULL && CoveredElements(ctx, parent, OffRBTree_Key(tuples, first))) {
            first = NULL;  // every stored one is unset: the transaction's own are looked at
        }
    }
    int32 passed = 0;
    for (OffRBTreeNode *n = first; n != NULL; n = DudoReadViewTupleLowerBound(ctx, past)) {
        const char *key = OffRBTree_Key(tuples, n);
        if (!DudoPathIsPrefix(parent, key) || !ElementOf(key, strlen(parent), stored)) {
            stored[0] = '\0';
            break;
        }
        if (!ctx->_ctx->inTxn) {
            break;
        }
        DudoTxnEntry *entry = FindTxnEntry(ctx, stored);
        if (entry == NULL || entry->action != DUDO_ACTION_UNSET) {
            break;
        }
        if (DudoPathRangeEnd(stored, past) == NULL) {
            return DUDO_E_INVALID_PATH;
        }
        stored[0] = '\0';
        passed++;
    }
    // Kept where the walk passed elements over: one that passed none took one search.
    if (walk == NULL && passed > 0) {
        KeepSkippedElements(ctx, parent, from, stored);
    }
    char inTxn[DUDO_PATH_BUF_SIZE] = "";
    if (ctx->_ctx->inTxn) {
        FirstSetElement(ctx, from, parent, stored, inTxn);
    }
    const char *next = stored;
    if (next[0] == '\0' || (inTxn[0] != '\0' && strcmp(inTxn, next) < 0)) {
        next = inTxn;
    }
    if (next[0] == '\0') {
        return DUDO_S_FALSE;
    }
    strcpy(out, next);
    return DUDO_S_OK;
}

DudoRet NextElement(DudoCtxH ctx, const char *path, const char *parent, char *out);

// The next element of the array a copied schema subtree was copied from, mapped into the
// copy: 0 with the element, 1 when the array is not in a copy or its source has none after.
DudoRet NextSourceElement(DudoCtxH ctx, const char *path, const char *parent, char *out)
{
    DudoSchemaRecord *schema;
    if (DudoDbFindSchema(ctx->db, path, &schema) != DUDO_S_OK || schema->baseRoot == 0) {
        return DUDO_S_FALSE;
    }
    char source[DUDO_PATH_BUF_SIZE];
    char sourceParent[DUDO_PATH_BUF_SIZE];
    char next[DUDO_PATH_BUF_SIZE];
    if (DudoPathToCopySource(DudoCtxString(ctx, schema->baseRoot),
                             DudoCtxString(ctx, schema->subRoot), path, source) == NULL ||
        DudoPathParent(source, sourceParent) == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    DudoRet ret = NextElement(ctx, source, sourceParent, next);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    return JoinInto(parent, next + strlen(sourceParent), out) ? DUDO_S_OK : DUDO_E_INVALID_PATH;
}

// The next element of the same array in the context's view; an array inside a copied
// schema subtree shows its own elements and those of its source in one order.
DudoRet NextElement(DudoCtxH ctx, const char *path, const char *parent, char *out)
{
    char from[DUDO_PATH_BUF_SIZE];
    char own[DUDO_PATH_BUF_SIZE];
    char copied[DUDO_PATH_BUF_SIZE];
    if (DudoPathRangeEnd(path, from) == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    DudoRet ownRet = NextOwnElement(ctx, from, parent, own);
    DudoRet copiedRet = NextSourceElement(ctx, path, parent, copied);
    if (copiedRet < 0) {
        return copiedRet;
    }
    const char *next = ownRet == DUDO_S_OK ? own : NULL;
    if (copiedRet == DUDO_S_OK && (next == NULL || strcmp(copied, next) < 0)) {
        next = copied;
    }
    if (next == NULL) {
        return DUDO_S_FALSE;
    }
    strcpy(out, next);
    return DUDO_S_OK;
}

DudoRet UnsetNode(DudoCtxH ctx, const char *path)
{
    DudoCtxLookup lookup = {};
    const char *value = NULL;
    char scratch[DUDO_PATH_BUF_SIZE];
    return DudoCtxAccess(ctx, DUDO_ACTION_UNSET, FALSE, path, &lookup, &value, scratch);
}

// The declared sibling after path, by schema order alone.
DudoRet NextNamedSibling(DudoCtxH ctx, const char *path, const char *parent, char *out)
{
    char schemaPath[DUDO_PATH_BUF_SIZE];
    char parentSchema[DUDO_PATH_BUF_SIZE];
    char from[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetSchemaPath(path, schemaPath) != DUDO_S_OK ||
        Dudo_GetSchemaPath(parent, parentSchema) != DUDO_S_OK ||
        DudoPathRangeEnd(schemaPath, from) == NULL) {
        return DUDO_E_INVALID_PATH;
    }
    OffRBTree *schema = DudoDbSchemaTree(ctx->db);
    OffRBTreeNode *n = OffRBTree_LowerBound(schema, from);
    if (n == NULL || !DudoPathIsPrefix(parentSchema, OffRBTree_Key(schema, n))) {
        return DUDO_S_FALSE;
    }
    return JoinInto(parent, OffRBTree_Key(schema, n) + strlen(parentSchema), out)
               ? DUDO_S_OK
               : DUDO_E_INVALID_PATH;
}

// A template stands for its existing elements; after them, and for an array without
// elements, the walk goes on with the declared siblings of the template.
DudoRet ExpandTemplate(DudoCtxH ctx, char *node)
{
    char parent[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DUDO_S_OK;
    while (ret == DUDO_S_OK && IsTemplate(node)) {
        if (DudoPathParent(node, parent) == NULL) {
            return DUDO_E_INVALID_PATH;
        }
        ret = NextElement(ctx, node, parent, node);
        if (ret == DUDO_S_FALSE) {
            ret = NextNamedSibling(ctx, node, parent, node);
        }
    }
    return ret;
}

}  // namespace

DudoRet DudoCtxWalkFirstChild(DudoCtxH ctx, const char *node, char *out)
{
    DudoRet ret = DudoCtxFirstChild(ctx, node, out);
    return ret == DUDO_S_OK ? ExpandTemplate(ctx, out) : ret;
}

DudoRet DudoCtxWalkNextSibling(DudoCtxH ctx, const char *path, char *out)
{
    DudoRet ret = DudoCtxNextSibling(ctx, path, out);
    char parent[DUDO_PATH_BUF_SIZE];
    char leaf[DUDO_PATH_BUF_SIZE];
    if (ret == DUDO_S_FALSE && DudoPathSplit(path, parent, leaf) && leaf[0] == '#') {
        char templatePath[DUDO_PATH_BUF_SIZE];
        Dudo_JoinPath(parent, strncmp(leaf, "##", 2) == 0 ? "##" : "#", templatePath);
        ret = NextNamedSibling(ctx, templatePath, parent, out);
    }
    return ret == DUDO_S_OK ? ExpandTemplate(ctx, out) : ret;
}

DudoRet DudoCtxNextSchemaSibling(DudoCtxH ctx, const char *path, char *out)
{
    char parent[DUDO_PATH_BUF_SIZE];
    if (DudoPathParent(path, parent) == NULL) {
        return DUDO_S_FALSE;
    }
    return NextNamedSibling(ctx, path, parent, out);
}

void DudoCtxKeepUnsetCover(DudoCtxH ctx, const char *path)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    size_t len = strlen(path);
    if (len >= DUDO_PATH_BUF_SIZE) {
        DudoCtxForgetUnsetCover(ctx);
        return;
    }
    DudoCtxUnsetCover *cover = ContextBlock<DudoCtxUnsetCover>(ctx, &ctx->_ctx->unsetCover);
    if (cover == NULL) {
        return;
    }
    cover->treeEpoch = DudoDbTreeEpoch(ctx->db);
    cover->schemaEpoch = ctx->db->_db->schemaEpoch;
    cover->rootLen = len;
    memcpy(cover->root, path, len + 1);
    cover->valid = TRUE;
}

void DudoCtxForgetUnsetCover(DudoCtxH ctx)
{
    DudoCtxUnsetCover *cover = DudoAt<DudoCtxUnsetCover>(ctx->db, ctx->_ctx->unsetCover);
    if (cover != NULL) {
        cover->valid = FALSE;
    }
}

void DudoCtxForgetKeptMemos(DudoCtxH ctx)
{
    DudoCtxForgetUnsetCover(ctx);
    DudoCtxOneofMemo *memo = DudoAt<DudoCtxOneofMemo>(ctx->db, ctx->_ctx->oneofMemo);
    if (memo != NULL) {
        for (DudoCtxOneofMemo::Slot &slot : memo->slots) {
            slot.valid = FALSE;
        }
    }
}

Bool DudoCtxUnsetCovers(DudoCtxH ctx, const char *path)
{
    const _DudoCtx *c = ctx->_ctx;
    const DudoCtxUnsetCover *cover = DudoAt<DudoCtxUnsetCover>(ctx->db, c->unsetCover);
    if (cover == NULL || !cover->valid || !c->inTxn ||
        cover->treeEpoch != DudoDbTreeEpoch(ctx->db) ||
        cover->schemaEpoch != ctx->db->_db->schemaEpoch) {
        return FALSE;
    }
    size_t len = cover->rootLen;
    return strncmp(path, cover->root, len) == 0 &&
           (path[len] == '\0' || path[len] == '/' || (len > 0 && cover->root[len - 1] == '/'));
}

// Another unset would find the stored nodes below the path with their unset entries, and
// rewrite those and the transaction's other entries of the path and below it (their keys
// end in "/"), all plain unsets, as they are.
Bool DudoCtxUnsetAgain(DudoCtxH ctx, const char *path)
{
    if (!DudoCtxUnsetCovers(ctx, path)) {
        return FALSE;
    }
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    char below[DUDO_PATH_BUF_SIZE];
    size_t len = strlen(path);
    if (len + 2 > sizeof below) {
        return FALSE;
    }
    memcpy(below, path, len);
    if (len == 0 || below[len - 1] != '/') {
        below[len++] = '/';
    }
    below[len] = '\0';
    for (const OffRBTreeNode *n = TxnLowerBoundAside(ctx, below);
         n != NULL && strncmp(OffRBTree_Key(txn, n), below, len) == 0; n = OffRBTree_Next(txn, n)) {
        const DudoTxnEntry *entry = DudoTxnEntryOf(ctx, n);
        if (entry->action != DUDO_ACTION_UNSET || entry->isLocalArrayUnset) {
            return FALSE;
        }
    }
    return TRUE;
}

DudoRet DudoCtxTxnSet(DudoCtxH ctx, const char *path, const char *value, uint64 version)
{
    DudoTxnEntry *entry = FindTxnEntry(ctx, path);
    DudoRet ret = entry != NULL ? RewriteTxnEntry(ctx, entry, DUDO_ACTION_SET, value, FALSE)
                                : NewTxnEntry(ctx, path, DUDO_ACTION_SET, value, version, TRUE,
                                              FALSE, &entry);
    if (ret == DUDO_S_OK) {
        ctx->_ctx->txnDirty = 1;
    }
    return ret;
}

void DudoCtxFreeTxnChunks(DudoDbH db, _DudoCtx *c, Bool keepOne)
{
    MemPool *mp = &db->mp;
    DudoTxnChunk *kept = NULL;
    for (DudoTxnChunk *chunk = DudoAt<DudoTxnChunk>(db, c->txnChunks); chunk != NULL;) {
        DudoTxnChunk *next = DudoAt<DudoTxnChunk>(db, chunk->next);
        if (keepOne && next == NULL) {
            kept = chunk;  // the first one made
        } else {
            mp->Free(mp, chunk);
        }
        chunk = next;
    }
    if (kept != NULL) {
        kept->next = 0;
        kept->used = 0;
    }
    c->txnChunks = DudoOffset(db, kept);
}

void DudoTxnEntryFreeValue(OffContainer *tree, uintptr_t value)
{
    MemPool *mp = &tree->pool;
    DudoTxnEntry *entry = (DudoTxnEntry *)MemPool_OffsetToPtr(mp->heap, value);
    // The entry itself goes with its node's block.
    if (entry != NULL && !entry->valueInline) {
        DudoPoolFreeOffset(mp, entry->value);
    }
}

DudoRet DudoCtxJoinRelative(DudoCtxH ctx, const char *path, char *out, size_t *len)
{
    const char *base = DudoCtxString(ctx, ctx->_ctx->curPath);
    // Most relative paths lie below the current one, which ends with "/": two copies into
    // out, unless the path is out itself.
    if (path != NULL && path[0] != '/' && (path < out || path >= out + DUDO_PATH_BUF_SIZE)) {
        size_t joinedLen = DudoPathJoinDownward(base, ctx->_ctx->curPathLen, path, out);
        if (joinedLen != 0) {
            if (len != NULL) {
                *len = joinedLen;
            }
            return DUDO_S_OK;
        }
    }
    const char *joined = DudoPathJoinWithLength(base, path, out, len);
    if (joined == NULL || (joined != out && !CopyPath(joined, out))) {
        return DUDO_E_INVALID_PATH;
    }
    return DUDO_S_OK;
}

namespace {

// The schema record of path (pathLen long, 0 when unknown) found along the context's schema
// walk, made on first use; the plain look-up without memory for it. Inline: each set takes it.
__attribute__((always_inline)) inline DudoRet FindSchemaAlong(DudoCtxH ctx, const char *path,
                                                              size_t pathLen,
                                                              DudoSchemaRecord **record)
{
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoSchemaWalk *walk = ContextBlock<DudoSchemaWalk>(ctx, &ctx->_ctx->schemaWalk);
    if (walk == NULL) {
        return DudoDbFindSchema(db, path, record);
    }
    MemOffset node;
    DudoRet ret =
        DudoDbFindSchemaNodeAlong(db, path, pathLen != 0 ? pathLen : strlen(path), walk, &node);
    if (ret == DUDO_S_OK) {
        *record = DudoAt<DudoSchemaRecord>(db, (MemOffset)DudoAt<OffRBTreeNode>(db, node)->value);
    }
    return ret;
}

// The XREF entry covering the path's schema path, as its schema node (left in *schema, or
// NULL) records it where it has one; NULL for none, or for a path too long to have a schema
// path.
OffRBTreeNode *CoveringXref(DudoDbH db, const char *path, bool *invalid, DudoSchemaRecord **schema)
{
    DudoRet ret = DudoDbFindSchema(db, path, schema);
    *invalid = ret == DUDO_E_INVALID_PATH;
    if (ret != DUDO_S_OK) {
        *schema = NULL;
    }
    if (ret != DUDO_E_NO_SCHEMA) {
        return ret == DUDO_S_OK ? DudoAt<OffRBTreeNode>(db, (*schema)->xref) : NULL;
    }
    char schemaPath[DUDO_PATH_BUF_SIZE];
    DudoPathSchemaOf(path, schemaPath);
    return DudoDbFindCoveringXref(db, schemaPath);
}

}  // namespace

DudoRet DudoCtxResolveXrefs(DudoCtxH ctx, char *path)
{
    DudoSchemaRecord *schema;
    return DudoCtxResolveXrefsTo(ctx, path, &schema);
}

namespace {

// DudoCtxResolveXrefsTo of a path whose own look-up gave found and *schema, with a
// cross-reference that may cover it.
__attribute__((noinline)) DudoRet FollowXrefs(DudoCtxH ctx, char *path, DudoSchemaRecord **schema,
                                              bool *moved, DudoRet found)
{
    DudoDbH db = ctx->db;
    OffRBTreePrefix *xrefs = DudoAt<OffRBTreePrefix>(db, db->_db->xrefs);
    for (int hops = 0;; hops++) {
        if (hops > 0) {
            if (OffRBTreePrefix_Count(xrefs) == 0) {
                return DUDO_S_OK;
            }
            found = FindSchemaAlong(ctx, path, 0, schema);
        }
        // A declared node names the cross-reference that covers it; the heads of the
        // references answer for the others.
        OffRBTreeNode *xref;
        if (found == DUDO_S_OK) {
            xref = DudoAt<OffRBTreeNode>(db, (*schema)->xref);
        } else if (!DudoDbXrefMayCover(db, path)) {
            *schema = NULL;
            return DUDO_S_OK;
        } else {
            bool invalid;
            xref = CoveringXref(db, path, &invalid, schema);
            if (invalid) {
                return DUDO_E_INVALID_PATH;
            }
        }
        if (xref == NULL) {
            return DUDO_S_OK;
        }
        *schema = NULL;
        if (hops + 1 >= kMaxXrefHops) {
            return DUDO_E_CIRCULAR_XREF;
        }
        size_t cut = CutAfterSlashes(path, DudoPathCountSlashes(OffRBTreePrefix_Key(xrefs, xref)));
        char head[DUDO_PATH_BUF_SIZE];
        char rest[DUDO_PATH_BUF_SIZE];
        memcpy(head, path, cut);
        head[cut] = '\0';
        strcpy(rest, path + cut);

        char target[DUDO_PATH_BUF_SIZE];
        const char *fixed = DudoAt<const char>(db, (MemOffset)xref->value);
        if (fixed != NULL) {
            strcpy(target, fixed);
        } else if (rest[0] == '\0') {
            return DUDO_S_OK;  // the node itself is meant
        } else {
            DudoCtxLookup lookup = {};
            const char *value = NULL;
            char scratch[DUDO_PATH_BUF_SIZE];
            DudoRet ret =
                DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, head, &lookup, &value, scratch);
            if (ret < 0) {
                return ret;
            }
            if (ret == DUDO_S_FALSE || value == NULL || value[0] == '\0') {
                return DUDO_E_NULL_XREF;
            }
            strcpy(target, value);
        }
        char targetPath[DUDO_PATH_BUF_SIZE];
        if (!JoinInto(head, target, targetPath) || !JoinInto(targetPath, rest, path)) {
            return DUDO_E_INVALID_PATH;
        }
        if (moved != NULL) {
            *moved = true;
        }
    }
}

// DudoCtxResolveXrefsTo, inline in the resolve of each value operation.
__attribute__((always_inline)) inline DudoRet ResolveXrefs(DudoCtxH ctx, char *path,
                                                           DudoSchemaRecord **schema, bool *moved,
                                                           size_t pathLen)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoDbH db = ctx->db;
    *schema = NULL;
    if (moved != NULL) {
        *moved = false;
    }
    if (OffRBTreePrefix_Count(DudoAt<OffRBTreePrefix>(db, db->_db->xrefs)) == 0) {
        return DUDO_S_OK;
    }
    // Most paths have a schema node that no cross-reference covers.
    DudoRet found = FindSchemaAlong(ctx, path, pathLen, schema);
    if (found == DUDO_S_OK && (*schema)->xref == 0) {
        return DUDO_S_OK;
    }
    return FollowXrefs(ctx, path, schema, moved, found);
}

}  // namespace

DudoRet DudoCtxResolveXrefsTo(DudoCtxH ctx, char *path, DudoSchemaRecord **schema, bool *moved,
                              size_t pathLen)
{
    return ResolveXrefs(ctx, path, schema, moved, pathLen);
}

namespace {

// Whether path (len bytes, 0 when unknown) lies in the context's subtree without tuples.
__attribute__((always_inline)) inline bool InTupleGap(DudoCtxH ctx, const char *path, size_t len)
{
    DudoCtxTupleGap *gap = &ctx->_ctx->tupleGap;
    if (gap->len == 0 || gap->treeEpoch != DudoDbTreeEpoch(ctx->db)) {
        return false;
    }
    // The subtree's path ends with "/" after its last component, whose last byte, tested
    // first, tells most other paths apart. A path of unknown length is compared no further
    // than its end.
    size_t n = gap->len;
    bool in = len != 0
                  ? len > n && path[n - 2] == gap->path[n - 2] && memcmp(path, gap->path, n) == 0
                  : strncmp(path, gap->path, n) == 0 && path[n] != '\0';
    gap->answered |= in;
    return in;
}

// After a search of path (len bytes, 0 when unknown) that found no tuple: keeps the widest
// subtree above the path's node that holds neither stored neighbour of the path, where no
// stored key lies. Where such subtrees answer no search, as the new elements of a store or the
// unstored nodes among stored ones make them, they are sought ever more seldom. Out of line:
// the paths of a load that are not stored lie mostly in a subtree found once.
__attribute__((noinline)) void KeepTupleGap(DudoCtxH ctx, const char *path, size_t len)
{
    DudoDbH db = ctx->db;
    DudoCtxTupleGap *gap = &ctx->_ctx->tupleGap;
    if (gap->sought && !gap->answered) {
        gap->backoff = gap->backoff == 0 ? 1 : gap->backoff < 256 ? 2 * gap->backoff : 256;
        gap->skip = gap->backoff - 1;
        gap->sought = false;
        return;
    }
    gap->backoff = gap->answered ? 0 : gap->backoff;
    gap->sought = true;
    gap->answered = false;
    gap->len = 0;
    len = len != 0 ? len : strlen(path);
    OffRBTree *tuples = DudoDbTuples(db);
    OffRBTreeNode *above = DudoDbTupleLowerBound(db, path);
    OffRBTreeNode *below = above != NULL ? OffRBTree_Prev(tuples, above) : OffRBTree_Last(tuples);
    const char *next = above != NULL ? OffRBTree_Key(tuples, above) : NULL;
    const char *last = below != NULL ? OffRBTree_Key(tuples, below) : NULL;
    // Each ancestor's path ends with a "/" before the path's own last component; the root holds
    // every key.
    size_t head = 0;
    size_t end = len > 0 && path[len - 1] == '/' ? len - 1 : len;
    for (const char *slash; end > 1 && (slash = (const char *)memrchr(path, '/', end)) != NULL;) {
        size_t cut = (size_t)(slash - path) + 1;
        if (cut <= 1 || (next != NULL && strncmp(next, path, cut) == 0) ||
            (last != NULL && strncmp(last, path, cut) == 0)) {
            break;
        }
        head = cut;
        end = cut - 1;
    }
    if (head != 0) {
        memcpy(gap->path, path, head);
        gap->len = (uint32)head;
        gap->treeEpoch = DudoDbTreeEpoch(db);
    }
}

// The look-up's search for the path's stored tuple: none in a store without tuples, as a first
// load fills, or in the subtree without tuples a search found, on a thread without a view,
// which the search through it would gather again.
__attribute__((always_inline)) inline void FindTuple(DudoCtxH ctx, const char *path,
                                                     DudoCtxLookup *lookup)
{
    if (DudoReadViewsOpen()) {
        lookup->tuple = DudoReadViewSeekTuple(ctx, path);
    } else if (OffRBTree_Count(DudoDbTuples(ctx->db)) == 0 ||
               InTupleGap(ctx, path, lookup->pathLen)) {
        lookup->tuple = NULL;
    } else {
        lookup->tuple = DudoDbSeekTuple(ctx->db, path);
        DudoCtxTupleGap *gap = &ctx->_ctx->tupleGap;
        if (lookup->tuple == NULL && gap->skip != 0) {
            gap->skip--;
        } else if (lookup->tuple == NULL) {
            KeepTupleGap(ctx, path, lookup->pathLen);
        }
    }
    lookup->tupleSought = true;
}

// FindTuple out of line, so that the callers that find the tuple made keep a short frame.
__attribute__((noinline)) void SeekTuple(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup)
{
    FindTuple(ctx, path, lookup);
}

// A new entry keeps the stored tuple its look-up found, while the store stands as it was.
inline void KeepTuple(DudoDbH db, DudoTxnEntry *entry, const DudoCtxLookup *lookup)
{
    if (lookup->tuple != NULL) {
        entry->tuple = DudoOffset(db, lookup->tuple);
        entry->treeEpoch = DudoDbTreeEpoch(db);
    }
}

// An entry keeps its schema record, and whether its value was checked, while the schema holds.
inline void KeepSchema(DudoDbH db, DudoTxnEntry *entry, const DudoCtxLookup *lookup,
                       bool checked)
{
    entry->valueChecked = checked;
    entry->schema = DudoOffset(db, lookup->schema);
    entry->schemaEpoch = db->_db->schemaEpoch;
}

// The set's entry made as the look-up's direct entry, as the access step makes one in the
// transaction; its value, checked, is the caller's.
__attribute__((noinline)) DudoRet FillDirectEntry(DudoCtxH ctx, const char *value, uint64 version,
                                                  DudoCtxLookup *lookup)
{
    DudoDbH db = ctx->db;
    DudoTxnEntry *entry = lookup->direct;
    *entry = DudoTxnEntry{};
    entry->action = DUDO_ACTION_SET;
    entry->value = DudoOffset(db, value);
    entry->version = version;
    entry->isSet = 1;
    ctx->_ctx->txnSetEntries++;
    KeepTuple(db, entry, lookup);
    KeepSchema(db, entry, lookup, true);
    lookup->entry = entry;
    ctx->_ctx->txnDirty = 1;
    return DUDO_S_OK;
}

DudoSchemaRecord *KeptBy(DudoDbH db, const DudoCtxLookup *lookup)
{
    const DudoTxnEntry *entry = lookup->entry;
    if (entry != NULL && entry->schema != 0 && entry->schemaEpoch == db->_db->schemaEpoch) {
        return DudoAt<DudoSchemaRecord>(db, entry->schema);
    }
    return lookup->tuple != NULL ? DudoTupleSchema(db, lookup->tuple) : NULL;
}

// DudoCtxKeptSchema, inline in the resolve of each value operation.
__attribute__((always_inline)) inline DudoSchemaRecord *KeptSchema(DudoCtxH ctx, const char *path,
                                                                   DudoCtxLookup *lookup)
{
    if (ctx->_ctx->inTxn && lookup->entry == NULL && !lookup->entrySought) {
        SeekTxnEntry(ctx, path, lookup);
    }
    if (lookup->entry == NULL && lookup->tuple == NULL && !lookup->tupleSought) {
        FindTuple(ctx, path, lookup);
    }
    return KeptBy(ctx->db, lookup);
}

}  // namespace

DudoSchemaRecord *DudoCtxKeptSchema(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup)
{
    return KeptSchema(ctx, path, lookup);
}

DudoRet DudoCtxFindLookupSchema(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup)
{
    lookup->schema = KeptBy(ctx->db, lookup);
    return lookup->schema != NULL ? DUDO_S_OK
                                  : FindSchemaAlong(ctx, path, lookup->pathLen, &lookup->schema);
}

namespace {

void KeepOneof(DudoCtxH ctx, const char *node, size_t nodeLen, const char *child, size_t childLen,
               uint32 slashes, uint32 next, const DudoTxnEntry *entry);

// Keeps a one-of just set in the transaction to branch, a child's name, as the checks of the
// nodes set below it next would keep it.
__attribute__((noinline)) void KeepSetOneof(DudoCtxH ctx, const char *path,
                                            const DudoCtxLookup *lookup, const char *branch)
{
    const size_t pathLen = lookup->pathLen != 0 ? lookup->pathLen : strlen(path);
    const size_t branchLen = branch == NULL ? 0 : (size_t)(strchrnul(branch, '/') - branch);
    if (pathLen == 0 || path[pathLen - 1] != '/' || branchLen == 0 || branch[branchLen] != '\0' ||
        branchLen >= DUDO_PATH_BUF_SIZE) {
        return;
    }
    KeepOneof(ctx, path, pathLen, branch, branchLen,
              (uint32)DudoPathCountSlashesOfLength(path, pathLen), lookup->schema->oneofSlashes,
              lookup->entry);
}

// DudoCtxAccess, inline where the action is known: a set takes none of a read's or an unset's
// steps.
__attribute__((always_inline)) inline DudoRet Access(DudoCtxH ctx, DudoAction action,
                                                     Bool localArrayUnset, const char *path,
                                                     DudoCtxLookup *lookup, const char **value,
                                                     char *xrefBuf)
{
    DudoDbH db = ctx->db;
    _DudoCtx *c = ctx->_ctx;
    if (lookup->schema == NULL) {
        DudoRet ret = DudoCtxLookupSchema(ctx, path, lookup);
        if (ret < 0) {
            return ret;
        }
    }
    const DudoSchemaRecord *schema = lookup->schema;

    const char *newValue = NULL;
    char relative[DUDO_PATH_BUF_SIZE];
    if (action == DUDO_ACTION_SET) {
        newValue = *value;
        // XREF values are stored relative to their own node.
        if (schema->dataType == DUDO_TYPE_XREF && newValue != NULL && newValue[0] == '/') {
            newValue = DudoPathRelativeNonEmpty(newValue, path, relative);
            if (newValue == NULL) {
                return DUDO_E_INVALID_PATH;
            }
        }
        // Any text is a string; a one-of's branch is sought along the context's schema walk,
        // from wherever the walk was left.
        DudoRet ret =
            schema->dataType == DUDO_TYPE_STR ? DUDO_S_OK
            : schema->dataType == DUDO_TYPE_ONEOF
                ? DudoDbCheckDataTypeAlong(db, schema, path, lookup->pathLen, newValue,
                                           ContextBlock<DudoSchemaWalk>(ctx, &c->schemaWalk))
                : DudoDbCheckDataType(db, schema, path, newValue);
        if (ret < 0) {
            return ret;
        }
    }

    if (c->inTxn && lookup->entry == NULL && !lookup->entrySought) {
        SeekTxnEntry(ctx, path, lookup);
    }
    const char *current = NULL;
    Bool isSet = FALSE;
    uint64 newVersion = 1;
    if (lookup->entry != NULL) {
        if (action != DUDO_ACTION_SET) {
            current = DudoTxnEntryValue(ctx, lookup->entry);
            isSet = action == DUDO_ACTION_GET && lookup->entry->isSet;
        }
    } else {
        if (lookup->tuple == NULL && !lookup->tupleSought) {
            SeekTuple(ctx, path, lookup);
        }
        if (lookup->tuple != NULL && !lookup->tuple->isSet && action == DUDO_ACTION_UNSET &&
            !DudoPathIsArrayElement(path)) {
            return DUDO_S_OK;  // already unset: its version stays, and no one hears of it
        }
        if (lookup->tuple != NULL) {
            if (action != DUDO_ACTION_SET) {
                current = DudoTupleValue(db, lookup->tuple);
            }
            isSet = action == DUDO_ACTION_GET ? lookup->tuple->isSet : action == DUDO_ACTION_SET;
            newVersion = lookup->tuple->version + 1;
        } else {
            if (action == DUDO_ACTION_UNSET && !DudoPathIsArrayElement(path)) {
                return DUDO_S_OK;  // nothing to unset
            }
            isSet = action == DUDO_ACTION_SET;
        }
    }

    if (action == DUDO_ACTION_GET) {
        DudoRet ret = DudoCtxCheckReadAccess(ctx, path, action, current, lookup->tuple);
        if (ret < 0) {
            return ret;
        }
    }

    // A set into an empty transaction of the caller's own, of the caller's value, goes into
    // the caller's entry, which keeps the caller's strings.
    if (lookup->direct != NULL && lookup->entry == NULL && action == DUDO_ACTION_SET &&
        !localArrayUnset && newValue != relative && OffRBTree_Count(DudoCtxTxnTree(ctx)) == 0) {
        ASSERT(c->inTxn);
        return FillDirectEntry(ctx, newValue, newVersion, lookup);
    }

    if (c->inTxn) {
        const char *entryValue = action == DUDO_ACTION_SET ? newValue : current;
        DudoRet ret;
        if (lookup->entry == NULL) {
            // A set's new entry is set, whatever was stored.
            ret = MakeTxnEntry(ctx, path, action, entryValue, newVersion,
                               action == DUDO_ACTION_SET || isSet, localArrayUnset,
                               &lookup->entry, lookup);
            if (ret >= 0) {
                KeepTuple(db, lookup->entry, lookup);
            }
        } else if (action != DUDO_ACTION_GET) {
            ret = RewriteTxnEntry(ctx, lookup->entry, action, entryValue, localArrayUnset);
        } else {
            ret = DUDO_S_OK;
        }
        if (ret < 0) {
            return ret;
        }
        if (lookup->entry != NULL) {
            DudoTxnEntry *entry = lookup->entry;
            // A set's value was checked above; a read keeps the mark while the schema holds.
            bool held = entry->valueChecked && entry->schemaEpoch == db->_db->schemaEpoch;
            KeepSchema(db, entry, lookup, action == DUDO_ACTION_SET || held);
            if (action == DUDO_ACTION_SET && schema->dataType == DUDO_TYPE_ONEOF) {
                KeepSetOneof(ctx, path, lookup, newValue);
            }
        }
        if (lookup->entry != NULL && action == DUDO_ACTION_GET) {
            current = DudoTxnEntryValue(ctx, lookup->entry);
        }
    }

    if (action != DUDO_ACTION_GET) {
        if (c->inTxn) {
            c->txnDirty = 1;
        }
        return DUDO_S_OK;
    }
    if (!isSet && schema->dataType != DUDO_TYPE_NONE) {
        return ReadDefault(ctx, schema, path, value, xrefBuf);
    }
    if (schema->dataType == DUDO_TYPE_XREF && current != NULL && current[0] != '\0') {
        // Handed out absolute again.
        if (!JoinInto(path, current, xrefBuf)) {
            return DUDO_E_INVALID_PATH;
        }
        *value = xrefBuf;
        return DUDO_S_OK;
    }
    *value = current;
    return DUDO_S_OK;
}

}  // namespace

DudoRet DudoCtxAccess(DudoCtxH ctx, DudoAction action, Bool localArrayUnset, const char *path,
                      DudoCtxLookup *lookup, const char **value, char *xrefBuf)
{
    return Access(ctx, action, localArrayUnset, path, lookup, value, xrefBuf);
}

DudoRet DudoCtxAccessSet(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup, const char *value)
{
    return Access(ctx, DUDO_ACTION_SET, FALSE, path, lookup, &value, NULL);
}

DudoRet DudoCtxAskReadPolicy(DudoCtxH ctx, IDudoSecPolicy *policy, const char *path,
                             DudoAction action, const char *value, DudoTuple *tuple)
{
    DudoDbH db = ctx->db;
    DudoDbLock(db);
    if (tuple == NULL) {
        tuple = DudoDbSeekTuple(db, path);
    }
    DudoRet ret =
        policy->GetSecAccess(policy, DudoCtxString(ctx, ctx->_ctx->user), path, action, value,
                             ctx->_ctx->policyCache, tuple == NULL ? NULL : tuple->policyCache);
    DudoDbUnlock(db);
    return ret;
}

DudoRet DudoCtxCheckWriteAccess(DudoCtxH ctx, DudoUpdateRecord *updates)
{
    DudoDbH db = ctx->db;
    IDudoSecPolicy *policy = Dudo_GetSecPolicy(db);
    if ((ctx->_ctx->priv & 1) || policy == NULL || updates == NULL) {
        return DUDO_S_OK;
    }
    if (policy->CheckCommit == NULL) {
        return DUDO_S_FALSE;
    }
    DudoDbLock(db);
    for (DudoUpdateRecord *u = updates; u != NULL; u = DudoUpdateNext(&db->mp, u)) {
        DudoUpdateRecord *next = DudoUpdateNext(&db->mp, u);
        u->info.next = next == NULL ? NULL : &next->info;
        u->info.path = DudoUpdatePath(&db->mp, u);
        u->info.value = DudoUpdateValue(&db->mp, u);
    }
    DudoRet ret = policy->CheckCommit(policy, DudoCtxString(ctx, ctx->_ctx->user),
                                      ctx->_ctx->policyCache, &updates->info);
    DudoDbUnlock(db);
    return ret;
}

namespace {

// Fails when the one-of at node, whose look-up holds its schema node, does not select the
// branch child.
DudoRet CheckBranch(DudoCtxH ctx, const char *node, const char *child, DudoCtxLookup *lookup)
{
    const char *value = NULL;
    char scratch[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, node, lookup, &value, scratch);
    if (ret < 0) {
        return ret;
    }
    if (value == NULL || strcmp(value, child) != 0) {
        Log("DudoCtxCheckOneof: One-of: %s %s [%s]\n", node, child, Text(value));
        return DUDO_E_ONEOF_VIOLATION;
    }
    return DUDO_S_OK;
}

// Whether a one-of the memo holds is the one of path (pathLen long) at slashes "/", its branch
// path's, and its entry still holds that branch, set, with no read policy to ask: its next
// one-of in *next. Only the entry is read, as the access step reads it when its look-up finds
// it.
bool OneofHeld(DudoCtxH ctx, const char *path, size_t pathLen, uint32 slashes, uint32 *next)
{
    DudoDbH db = ctx->db;
    const DudoCtxOneofMemo *memo = DudoAt<DudoCtxOneofMemo>(db, ctx->_ctx->oneofMemo);
    if (memo == NULL || !ctx->_ctx->inTxn ||
        !((ctx->_ctx->priv & 1) || DudoDbSecPolicy(db) == NULL)) {
        return false;
    }
    for (const DudoCtxOneofMemo::Slot &slot : memo->slots) {
        if (!slot.valid || slot.slashes != slashes || slot.schemaEpoch != db->_db->schemaEpoch ||
            pathLen < slot.nodeLen + slot.childLen || memcmp(path, slot.node, slot.nodeLen) != 0 ||
            memcmp(path + slot.nodeLen, slot.child, slot.childLen) != 0) {
            continue;
        }
        char after = path[slot.nodeLen + slot.childLen];
        const DudoTxnEntry *entry = DudoAt<DudoTxnEntry>(db, slot.entry);
        const char *value = entry->isSet ? DudoTxnEntryValue(ctx, entry) : NULL;
        if ((after != '/' && after != '\0') || value == NULL || strcmp(value, slot.child) != 0) {
            return false;
        }
        *next = slot.nextSlashes;
        return true;
    }
    return false;
}

// Keeps the one-of at node (with its "/" count and its nearest one-of's) that a check found,
// or a set made, set to child through its entry, in the slot of the one-of or the one filled
// longest ago; nothing without memory.
void KeepOneof(DudoCtxH ctx, const char *node, size_t nodeLen, const char *child, size_t childLen,
               uint32 slashes, uint32 next, const DudoTxnEntry *entry)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoCtxOneofMemo *memo = ContextBlock<DudoCtxOneofMemo>(ctx, &ctx->_ctx->oneofMemo);
    if (memo == NULL) {
        return;
    }
    DudoCtxOneofMemo::Slot *slot = NULL;
    for (DudoCtxOneofMemo::Slot &kept : memo->slots) {
        if (kept.valid && kept.nodeLen == nodeLen && memcmp(kept.node, node, nodeLen) == 0) {
            slot = &kept;
        }
    }
    if (slot == NULL) {
        slot = &memo->slots[memo->next];
        memo->next = (memo->next + 1) % DUDO_CTX_ONEOF_SLOTS;
    }
    slot->schemaEpoch = ctx->db->_db->schemaEpoch;
    slot->slashes = slashes;
    slot->nextSlashes = next;
    slot->entry = DudoOffset(ctx->db, entry);
    memcpy(slot->node, node, nodeLen + 1);
    slot->nodeLen = nodeLen;
    memcpy(slot->child, child, childLen + 1);
    slot->childLen = childLen;
    slot->valid = TRUE;
}

// The enclosing one-ofs of a path with a schema node, each schema node naming the nearest one
// above it; FALSE for a path without one, which the climb through every ancestor checks.
Bool CheckMemoOneofs(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup, DudoRet *ret)
{
    if (DudoCtxLookupSchema(ctx, path, lookup) != DUDO_S_OK) {
        return FALSE;
    }
    *ret = DUDO_S_OK;
    const size_t pathLen = lookup->pathLen != 0 ? lookup->pathLen : strlen(path);
    // Each one-of is kept: the nodes set one after another lie below the same few.
    for (uint32 slashes = lookup->schema->oneofSlashes; slashes != 0 && *ret == DUDO_S_OK;) {
        if (OneofHeld(ctx, path, pathLen, slashes, &slashes)) {
            continue;
        }
        char node[DUDO_PATH_BUF_SIZE];
        char child[DUDO_PATH_BUF_SIZE];
        size_t cut = CutAfterSlashes(path, slashes);
        size_t childLen = strcspn(path + cut, "/");
        memcpy(node, path, cut);
        node[cut] = '\0';
        memcpy(child, path + cut, childLen);
        child[childLen] = '\0';
        // The one-of's entry or stored node, sought once for its schema node and its value.
        DudoCtxLookup branch = {};
        branch.schema = DudoCtxKeptSchema(ctx, node, &branch);
        if (branch.schema == NULL && FindSchemaAlong(ctx, node, cut, &branch.schema) != DUDO_S_OK) {
            return FALSE;
        }
        uint32 at = slashes;
        slashes = branch.schema->oneofSlashes;
        *ret = CheckBranch(ctx, node, child, &branch);
        if (*ret == DUDO_S_OK && ctx->_ctx->inTxn && branch.entry != NULL && branch.entry->isSet) {
            KeepOneof(ctx, node, cut, child, childLen, at, slashes, branch.entry);
        }
    }
    return TRUE;
}

}  // namespace

namespace {

// The enclosing one-ofs of a node without value; out of line, with its buffers.
__attribute__((noinline)) DudoRet CheckUnsetOneofs(DudoCtxH ctx, const char *path,
                                                   DudoCtxLookup *lookup)
{
    DudoDbH db = ctx->db;
    // A node without value lives only inside the branch each enclosing one-of selects.
    DudoRet ret;
    if (CheckMemoOneofs(ctx, path, lookup, &ret)) {
        return ret;
    }
    char node[DUDO_PATH_BUF_SIZE];
    char child[DUDO_PATH_BUF_SIZE];
    strcpy(node, path);
    DudoSchemaRecord *schema;
    while (DudoCtxEnclosingOneof(db, node, child, &schema)) {
        DudoCtxLookup branch = {};
        branch.schema = schema;
        ret = CheckBranch(ctx, node, child, &branch);
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

}  // namespace

namespace {

// Whether the look-up's entry, or its tuple where the transaction has none, holds a value.
inline bool SoughtIsSet(const DudoCtxLookup *lookup)
{
    return lookup->entry != NULL ? lookup->entry->isSet
                                 : lookup->tuple != NULL && lookup->tuple->isSet;
}

// The one-of check of a look-up that holds the node's entry, or its tuple where the
// transaction has none, as far as they are there; isSet is SoughtIsSet of it.
__attribute__((always_inline)) inline DudoRet CheckSoughtOneof(DudoCtxH ctx, const char *path,
                                                               DudoCtxLookup *lookup, bool isSet)
{
    if (isSet) {
        return DUDO_S_OK;
    }
    // Most nodes lie in no one-of, as their schema node tells.
    if (lookup->schema != NULL && lookup->schema->oneofSlashes == 0) {
        return DUDO_S_OK;
    }
    return CheckUnsetOneofs(ctx, path, lookup);
}

// DudoCtxCheckOneof, inline in the resolve of each value operation.
__attribute__((always_inline)) inline DudoRet CheckOneof(DudoCtxH ctx, const char *path,
                                                         DudoCtxLookup *lookup)
{
    if (ctx->_ctx->inTxn && lookup->entry == NULL && !lookup->entrySought) {
        SeekTxnEntry(ctx, path, lookup);
    }
    if (lookup->entry == NULL && lookup->tuple == NULL && !lookup->tupleSought) {
        SeekTuple(ctx, path, lookup);
    }
    return CheckSoughtOneof(ctx, path, lookup, SoughtIsSet(lookup));
}

}  // namespace

DudoRet DudoCtxCheckOneof(DudoCtxH ctx, const char *path, DudoCtxLookup *lookup)
{
    return CheckOneof(ctx, path, lookup);
}

// A node whose entry or tuple keeps its schema record, or whose caller gave it, which tells
// that no cross-reference covers it, needs no look-up for them.
DudoRet DudoCtxResolve(DudoCtxH ctx, char *abs, DudoCtxLookup *lookup)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoSchemaRecord *kept = KeptSchema(ctx, abs, lookup);
    // Told before the cross-references are followed, which leave the entry and the tuple as
    // they are unless they move the path.
    const bool isSet = SoughtIsSet(lookup);
    if (kept != NULL && kept->xref == 0) {
        lookup->schema = kept;
    } else if (lookup->schema == NULL || lookup->schema->xref != 0) {
        bool moved;
        DudoRet ret = ResolveXrefs(ctx, abs, &lookup->schema, &moved, lookup->pathLen);
        if (ret < 0) {
            return ret;
        }
        if (moved) {
            DudoSchemaRecord *schema = lookup->schema;
            *lookup = DudoCtxLookup{};
            lookup->schema = schema;
            return CheckOneof(ctx, abs, lookup);
        }
    }
    // The node's entry and tuple were sought for its kept schema record.
    return CheckSoughtOneof(ctx, abs, lookup, isSet);
}

Bool DudoCtxEnclosingOneof(DudoDbH db, char *node, char *child, DudoSchemaRecord **schema)
{
    char parent[DUDO_PATH_BUF_SIZE];
    while (DudoPathSplit(node, parent, child)) {
        strcpy(node, parent);
        if (DudoDbFindSchema(db, node, schema) == DUDO_S_OK &&
            (*schema)->dataType == DUDO_TYPE_ONEOF) {
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

// TxnLowerBound of a new element's path. The entries set below the element made before it lie
// just before its place, the search hint on the last of them: a step or two from the hint
// finds it, where the near search climbs the tree.
OffRBTreeNode *ElementLowerBound(DudoCtxH ctx, const char *element)
{
    const int kSteps = 2;
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    OffRBTreeNode *n = DudoAt<OffRBTreeNode>(ctx->db, ctx->_ctx->txnHint);
    if (n == NULL || strcmp(OffRBTree_Key(txn, n), element) >= 0) {
        return TxnLowerBound(ctx, element);
    }
    for (int i = 0; i < kSteps; i++) {
        n = OffRBTree_Next(txn, n);
        if (n == NULL) {
            return NULL;
        }
        if (strcmp(OffRBTree_Key(txn, n), element) >= 0) {
            ctx->_ctx->txnHint = DudoOffset(ctx->db, n);
            return n;
        }
    }
    return TxnLowerBound(ctx, element);
}

}  // namespace

Bool DudoCtxElementFree(DudoCtxH ctx, const char *element)
{
    return DudoCtxElementFreeOfLength(ctx, element, strlen(element));
}

// Called with the lock held; both searches start near the last ones, as new elements of an
// array are made one after another. The keys below the element begin with its len bytes; its
// own key, the least of them, ends there.
Bool DudoCtxElementFreeOfLength(DudoCtxH ctx, const char *element, size_t len)
{
    ASSERT(strlen(element) == len);
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    if (ctx->_ctx->inTxn && OffRBTree_Count(txn) > 0) {
        OffRBTreeNode *first = ElementLowerBound(ctx, element);
        if (first != NULL && DudoPathStartsWith(OffRBTree_Key(txn, first), element, len)) {
            for (OffRBTreeNode *n = first;
                 n != NULL && DudoPathStartsWith(OffRBTree_Key(txn, n), element, len);
                 n = OffRBTree_Next(txn, n)) {
                if (DudoTxnEntryOf(ctx, n)->action == DUDO_ACTION_SET) {
                    return FALSE;
                }
            }
            if (OffRBTree_Key(txn, first)[len] == '\0' &&
                DudoTxnEntryOf(ctx, first)->action == DUDO_ACTION_UNSET) {
                return TRUE;
            }
        }
    }
    OffRBTree *tuples = DudoDbTuples(ctx->db);
    if (OffRBTree_Count(tuples) == 0) {
        return TRUE;
    }
    OffRBTreeNode *n = DudoDbTupleLowerBound(ctx->db, element);
    return n == NULL || !DudoPathStartsWith(OffRBTree_Key(tuples, n), element, len);
}

DudoRet DudoCtxFirstChild(DudoCtxH ctx, const char *path, char *out)
{
    char schemaPath[DUDO_PATH_BUF_SIZE];
    if (Dudo_GetSchemaPath(path, schemaPath) != DUDO_S_OK) {
        return DUDO_E_INVALID_PATH;
    }
    OffRBTree *schema = DudoDbSchemaTree(ctx->db);
    OffRBTreeNode *n = OffRBTree_UpperBound(schema, schemaPath);
    if (n == NULL || !DudoPathIsPrefix(schemaPath, OffRBTree_Key(schema, n))) {
        return DUDO_S_FALSE;
    }
    return JoinInto(path, OffRBTree_Key(schema, n) + strlen(schemaPath), out) ? DUDO_S_OK
                                                                              : DUDO_E_INVALID_PATH;
}

DudoRet DudoCtxNextSibling(DudoCtxH ctx, const char *path, char *out)
{
    char parent[DUDO_PATH_BUF_SIZE];
    char leaf[DUDO_PATH_BUF_SIZE];
    if (!DudoPathSplit(path, parent, leaf)) {
        return DUDO_S_FALSE;
    }
    if (leaf[0] == '#') {
        return NextElement(ctx, path, parent, out);
    }
    return NextNamedSibling(ctx, path, parent, out);
}

namespace {

// Whether the walk's element path, and every element of its array, needs no cross-reference
// followed, has a schema node and lies outside any copied schema subtree.
Bool PlainElement(DudoCtxH ctx, const char *element, size_t len, const DudoSchemaKey *key)
{
    DudoDbH db = ctx->db;
    char schemaPath[DUDO_PATH_BUF_SIZE];
    DudoSchemaRecord *schema;
    if (key->hashes == 0 || element[len - 1] != '/' || len > DUDO_PATH_MAX_LEN ||
        DudoPathSchemaOf(element, schemaPath) == SIZE_MAX ||
        DudoDbFindSchema(db, schemaPath, &schema) != DUDO_S_OK || schema->baseRoot != 0) {
        return FALSE;
    }
    OffRBTreePrefix *xrefs = DudoAt<OffRBTreePrefix>(db, db->_db->xrefs);
    return OffRBTreePrefix_Count(xrefs) == 0 || DudoDbFindCoveringXref(db, schemaPath) == NULL;
}

Bool PlainWalkStep(DudoCtxH ctx, const char *element, size_t len, DudoCtxElementWalk *walk)
{
    if (!DudoSchemaKeyHolds(ctx->db, element, len, &walk->element)) {
        walk->plain = PlainElement(ctx, element, len, &walk->element);
    }
    return walk->plain;
}

}  // namespace

namespace {

// The stored node the walk found element at, when element is the element it found last and
// neither the tree nor the schema has changed since: element is then plain as well, and its
// nodes follow that one.
OffRBTreeNode *WalkCursor(DudoCtxH ctx, const char *element, size_t len,
                          const DudoCtxElementWalk *walk)
{
    DudoDbH db = ctx->db;
    if (walk->cursor == 0 || walk->foundLen != len || walk->treeEpoch != DudoDbTreeEpoch(db) ||
        walk->element.schemaEpoch != db->_db->schemaEpoch) {
        return NULL;
    }
    OffRBTreeNode *n = DudoAt<OffRBTreeNode>(db, walk->cursor);
    return DudoPathStartsWith(OffRBTree_Key(DudoDbTuples(db), n), element, len) ? n : NULL;
}

// NextOwnElement outside a transaction: the element of the first stored node past element's
// subtree, found by stepping over the element's nodes from at when it is given, else by a
// search. parentLen is the length of the element's parent.
DudoRet NextStoredElement(DudoCtxH ctx, const char *element, size_t len, size_t parentLen,
                          OffRBTreeNode *at, DudoCtxElementWalk *walk, char *out)
{
    DudoDbH db = ctx->db;
    OffRBTree *tuples = DudoDbTuples(db);
    OffRBTreeNode *n = at;
    if (n != NULL) {
        do {
            n = OffRBTree_Next(tuples, n);
        } while (n != NULL && DudoPathStartsWith(OffRBTree_Key(tuples, n), element, len));
        if (n != NULL) {
            db->_db->tupleHint = DudoOffset(db, n);  // as the search would leave it
        }
    } else {
        char from[DUDO_PATH_BUF_SIZE];
        if (DudoPathRangeEnd(element, from) == NULL) {
            return DUDO_E_INVALID_PATH;
        }
        n = DudoDbTupleLowerBound(db, from);
    }
    walk->cursor = 0;
    if (n == NULL) {
        return DUDO_S_FALSE;
    }
    const char *key = OffRBTree_Key(tuples, n);
    size_t outLen =
        DudoPathStartsWith(key, element, parentLen) ? ElementOf(key, parentLen, out) : 0;
    if (outLen == 0) {
        return DUDO_S_FALSE;
    }
    // Its schema key is the walk's, unless it is of the other template.
    walk->foundPlain =
        key[outLen - 1] == '/' && (key[parentLen + 1] == '#' ? 2 : 1) == walk->element.hashes;
    if (walk->foundPlain) {
        walk->cursor = DudoOffset(db, n);
        walk->treeEpoch = DudoDbTreeEpoch(db);
        walk->foundLen = outLen;
    }
    return DUDO_S_OK;
}

}  // namespace

DudoRet DudoCtxFindNextElement(DudoCtxH ctx, const char *element, DudoCtxElementWalk *walk,
                               char *out)
{
    size_t len = strlen(element);
    bool inTxn = ctx->_ctx->inTxn;
    OffRBTreeNode *at = inTxn ? NULL : WalkCursor(ctx, element, len, walk);
    walk->foundPlain = FALSE;
    if (at == NULL && !PlainWalkStep(ctx, element, len, walk)) {
        return DudoCtxFindNextSibling(ctx, element, out);
    }
    if (!inTxn) {
        return NextStoredElement(ctx, element, len, walk->element.len, at, walk, out);
    }
    char parent[DUDO_PATH_BUF_SIZE];
    char from[DUDO_PATH_BUF_SIZE];
    memcpy(parent, element, walk->element.len);
    parent[walk->element.len] = '\0';
    return DudoPathRangeEnd(element, from) == NULL ? DUDO_E_INVALID_PATH
                                                   : NextOwnElement(ctx, from, parent, out);
}

DudoRet DudoCtxEnterElement(DudoCtxH ctx, const char *element, DudoCtxElementWalk *walk)
{
    bool known = walk->foundPlain && walk->element.schemaEpoch == ctx->db->_db->schemaEpoch;
    walk->foundPlain = FALSE;
    size_t len = strlen(element);
    walk->enteredAsGiven = known || PlainWalkStep(ctx, element, len, walk);
    if (!walk->enteredAsGiven) {
        return Dudo_SetCurrentPath(ctx, element);
    }
    DudoCtxKeepCurrentPath(ctx, element, len);
    return DUDO_S_OK;
}

namespace {

// Whether the tree has a key below path (path itself aside), looking from first on.
bool HasKeyBelow(OffRBTree *tree, OffRBTreeNode *first, const char *path)
{
    if (first != NULL && strcmp(OffRBTree_Key(tree, first), path) == 0) {
        first = OffRBTree_Next(tree, first);
    }
    return first != NULL && DudoPathIsPrefix(path, OffRBTree_Key(tree, first));
}

// Whether a stored node below path has anything to unset: a set one, or an unset one that
// lies in an array element below path (the element's unset drops it). Unset nodes elsewhere
// are passed over: unsetting them again does nothing. Called with the lock held.
bool HasTupleToUnsetBelow(DudoDbH db, const char *path)
{
    OffRBTree *tuples = DudoDbTuples(db);
    size_t len = strlen(path);
    for (OffRBTreeNode *n = DudoDbTupleLowerBound(db, path); n != NULL;
         n = OffRBTree_Next(tuples, n)) {
        const char *key = OffRBTree_Key(tuples, n);
        if (strncmp(key, path, len) != 0) {
            return false;
        }
        const char *rel = key + len;
        if (rel[0] != '\0' &&
            (DudoTupleOf(db, n)->isSet || rel[0] == '#' || strstr(rel, "/#") != NULL)) {
            return true;
        }
    }
    return false;
}

// The schema paths of the copied subtrees' top nodes, refilled after a change of the schema.
// Called with the lock held.
OffRBTree *CopyRoots(DudoDbH db)
{
    _DudoDb *record = db->_db;
    OffRBTree *roots = DudoAt<OffRBTree>(db, record->copyRoots);
    if (!record->copyRootsStale) {
        return roots;
    }
    OffRBTree_Clear(roots);
    OffRBTree *schema = DudoDbSchemaTree(db);
    OffRBTreeNode *n = OffRBTree_First(schema);
    while (n != NULL) {
        const char *key = OffRBTree_Key(schema, n);
        char end[DUDO_PATH_BUF_SIZE];
        if (DudoAt<DudoSchemaRecord>(db, (MemOffset)n->value)->baseRoot == 0) {
            n = OffRBTree_Next(schema, n);
        } else if (OffRBTree_Insert(roots, key, 0) == NULL || DudoPathRangeEnd(key, end) == NULL) {
            // Not kept: asked again next time.
            OffRBTree_Clear(roots);
            return NULL;
        } else {
            n = OffRBTree_LowerBound(schema, end);
        }
    }
    record->copyRootsStale = 0;
    return roots;
}

// Where a component of the directory-form relative path is an array's template: 0 for none,
// 1 for the last one only, 2 for one before it.
int ArrayIn(const char *rel)
{
    int found = 0;
    for (const char *c = rel; *c != '\0'; c = strchr(c, '/') + 1) {
        if (found != 0) {
            return 2;
        }
        found = *c == '#' ? 1 : 0;
        if (strchr(c, '/') == NULL) {
            break;
        }
    }
    return found;
}

// Whether the walk below node can reach anything to unset: a stored node or an entry of the
// open transaction below it, or an element that a copied schema subtree shows from its
// source. Called with the lock held. Without a stored node or an entry below it, an array
// below node has no element of its own, so only the copies met before any array can show one.
bool MayHoldNodesBelow(DudoCtxH ctx, const char *node, int copies = 0)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoDbH db = ctx->db;
    if (HasTupleToUnsetBelow(db, node)) {
        return true;
    }
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    if (ctx->_ctx->inTxn && HasKeyBelow(txn, TxnLowerBound(ctx, node), node)) {
        return true;
    }
    char schemaPath[DUDO_PATH_BUF_SIZE];
    DudoSchemaRecord *record;
    if (Dudo_GetSchemaPath(node, schemaPath) != DUDO_S_OK ||
        DudoDbFindSchema(db, schemaPath, &record) != DUDO_S_OK) {
        return true;
    }
    if (copies >= 8) {
        return true;
    }
    if (record->baseRoot != 0) {
        // The whole copy shows its source: what the source holds below its own node.
        char source[DUDO_PATH_BUF_SIZE];
        return DudoPathToCopySource(DudoCtxString(ctx, record->baseRoot),
                                    DudoCtxString(ctx, record->subRoot), node, source) == NULL ||
               MayHoldNodesBelow(ctx, source, copies + 1);
    }
    OffRBTree *roots = CopyRoots(db);
    if (roots == NULL) {
        return true;
    }
    size_t schemaLen = strlen(schemaPath);
    for (OffRBTreeNode *n = OffRBTree_UpperBound(roots, schemaPath);
         n != NULL && DudoPathIsPrefix(schemaPath, OffRBTree_Key(roots, n));
         n = OffRBTree_Next(roots, n)) {
        const char *rel = OffRBTree_Key(roots, n) + schemaLen;
        int array = ArrayIn(rel);
        char copy[DUDO_PATH_BUF_SIZE];
        if (array == 1 || (array == 0 && (!JoinInto(node, rel, copy) ||
                                          MayHoldNodesBelow(ctx, copy, copies + 1)))) {
            return true;
        }
    }
    return false;
}

// Whether the nodes below start that the walk of DudoCtxUnsetSubtree reaches are exactly the
// stored ones it can tell from their keys: nothing of the open transaction at or below start,
// no copied schema subtree (whose arrays show their source's elements) at or above start nor
// reached below it, and every stored key below it in directory form with elements the
// templates' searches find. A copy below an array is reached only through an element of that
// array, so it matters only where one is stored and entered: with elementsWhole, the walk
// enters no element below start, and the keys below one are passed over.
// With walked, keys in an element of an array below start that holds a copy are let be too,
// and those arrays given in it: the caller walks such elements the whole way.
struct CopyArrays {
    static const int kMost = 8;
    std::string paths[kMost];  // schema paths through their template
    int count = 0;
    // The array whose element was asked about last (its path, "/" ended) and the answer: the
    // elements of one array come one after another.
    std::string asked;
    bool askedHolds = false;
};

bool StoredKeysTellTheWalk(DudoCtxH ctx, const char *start, size_t len, bool elementsWhole,
                           CopyArrays *walked = NULL)
{
    DudoDbH db = ctx->db;
    if (len == 0 || start[len - 1] != '/') {
        return false;
    }
    if (ctx->_ctx->inTxn) {
        OffRBTreeNode *n = TxnLowerBound(ctx, start);
        if (n != NULL && DudoPathStartsWith(OffRBTree_Key(DudoCtxTxnTree(ctx), n), start, len)) {
            return false;
        }
    }
    char schemaPath[DUDO_PATH_BUF_SIZE];
    DudoSchemaRecord *record;
    size_t schemaLen = DudoPathSchemaOf(start, schemaPath);
    if (schemaLen == SIZE_MAX || DudoDbFindSchema(db, start, &record) != DUDO_S_OK ||
        record->baseRoot != 0) {
        return false;
    }
    OffRBTree *roots = CopyRoots(db);
    if (roots == NULL) {
        return false;
    }
    // The arrays below start that hold a copy, as schema paths through their template.
    CopyArrays own;
    CopyArrays &found = walked != NULL ? *walked : own;
    const int kArrays = CopyArrays::kMost;
    std::string *arrays = found.paths;
    int &arrayCount = found.count;
    for (OffRBTreeNode *r = OffRBTree_LowerBound(roots, schemaPath);
         r != NULL && DudoPathStartsWith(OffRBTree_Key(roots, r), schemaPath, schemaLen);
         r = OffRBTree_Next(roots, r)) {
        const char *root = OffRBTree_Key(roots, r);
        if (ArrayIn(root + schemaLen) != 2 || arrayCount == kArrays) {
            return false;
        }
        const char *c = root + schemaLen;
        while (c[0] != '#') {
            c = strchr(c, '/') + 1;
        }
        std::string array(root, (size_t)(strchr(c, '/') - root) + 1);
        if (arrayCount == 0 || arrays[arrayCount - 1] != array) {
            arrays[arrayCount++] = array;
        }
    }
    OffRBTree *tuples = DudoDbTuples(db);
    for (OffRBTreeNode *n = DudoDbTupleLowerBound(db, start); n != NULL;
         n = OffRBTree_Next(tuples, n)) {
        const char *key = OffRBTree_Key(tuples, n);
        if (!DudoPathStartsWith(key, start, len)) {
            break;
        }
        const char *c = key + len;
        size_t element = 0;  // with elementsWhole, the length of the first element on the way
        // Without elementsWhole, the tuple tells a key whose components the loop passes, which
        // the unset goes through again.
        if (!elementsWhole && DudoTupleNoted(db, DudoTupleOf(db, n))->plainKey) {
            c = "";
        }
        for (; *c != '\0' && element == 0; c = strchr(c, '/') + 1) {
            const char *slash = strchr(c, '/');
            if (slash == NULL || slash == c) {
                return false;
            }
            // A template's search starts after "#/" ("##/"): keys before "0" are not met.
            size_t hashes = c[0] != '#' ? 0 : c[1] == '#' ? 2 : 1;
            if (hashes != 0 && (unsigned char)c[hashes] < '0') {
                return false;
            }
            if (hashes != 0 && elementsWhole) {
                element = (size_t)(slash - key) + 1;
            }
        }
        if (element != 0) {
            OffRBTreeNode *next;
            while ((next = OffRBTree_Next(tuples, n)) != NULL &&
                   DudoPathStartsWith(OffRBTree_Key(tuples, next), key, element)) {
                n = next;
            }
            continue;
        }
        if (arrayCount > 0 && walked == NULL) {
            char keySchema[DUDO_PATH_BUF_SIZE];
            if (DudoPathSchemaOf(key, keySchema) == SIZE_MAX) {
                return false;
            }
            for (int i = 0; i < arrayCount; i++) {
                if (DudoPathIsPrefix(arrays[i].c_str(), keySchema)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Depth first, node before children, through the declared children and the existing array
// elements; nodes that do not exist are skipped by the access step, and a subtree that holds
// nothing to unset is not entered.
DudoRet WalkUnsetSubtree(DudoCtxH ctx, const char *start, Bool elementsWhole)
{
    char node[DUDO_PATH_BUF_SIZE];
    char next[DUDO_PATH_BUF_SIZE];
    strcpy(node, start);
    DudoRet ret = UnsetNode(ctx, node);
    while (ret >= 0) {
        bool enter = !(elementsWhole && DudoPathIsArrayElement(node)) && MayHoldNodesBelow(ctx, node);
        ret = enter ? DudoCtxWalkFirstChild(ctx, node, next) : DUDO_S_FALSE;
        if (ret == DUDO_S_OK) {
            strcpy(node, next);
            ret = UnsetNode(ctx, node);
            continue;
        }
        // Climb until a sibling is found or the walk is back at its start.
        while (ret >= 0) {
            if (strcmp(node, start) == 0) {
                return DUDO_S_OK;
            }
            ret = DudoCtxWalkNextSibling(ctx, node, next);
            if (ret == DUDO_S_OK) {
                strcpy(node, next);
                ret = UnsetNode(ctx, node);
                break;
            }
            if (ret >= 0 && DudoPathParent(node, node) == NULL) {
                ret = DUDO_E_INVALID_PATH;
            }
        }
    }
    return ret;
}

// The entries an unset of stored nodes makes in key order below start, gathered into a run
// when they all sort above the transaction's entries; linked when it goes, or before the
// transaction is read.
class UnsetRun {
public:
    UnsetRun(DudoCtxH ctx, const char *start) : ctx_(ctx)
    {
        OffRBTree *txn = DudoCtxTxnTree(ctx);
        const OffRBTreeNode *last = OffRBTree_Last(txn);
        usable_ = last == NULL || strcmp(OffRBTree_Key(txn, last), start) <= 0;
    }
    UnsetRun(const UnsetRun &) = delete;
    UnsetRun &operator=(const UnsetRun &) = delete;
    ~UnsetRun() { Link(); }

    // The lookup a new entry of the stored tuple (NULL for none) is made with: one that joins
    // the run, when there is one.
    const DudoCtxLookup *Lookup(DudoTuple *tuple)
    {
        lookup_.run = usable_ ? &run_ : NULL;
        lookup_.tuple = tuple;
        return &lookup_;
    }
    void Link() { DudoCtxLinkRun(ctx_, &run_); }

private:
    DudoCtxH ctx_;
    bool usable_;
    OffRBTreeRun run_ = {};
    DudoCtxLookup lookup_ = {};
};

// The transaction entry an unset of the stored node makes, as the access step makes it: the
// stored value kept, the next version, the node's schema record and its tuple.
DudoRet UnsetEntryOf(DudoCtxH ctx, const char *path, DudoTuple *tuple, DudoSchemaRecord *schema,
                     UnsetRun *run)
{
    DudoDbH db = ctx->db;
    DudoTxnEntry *entry;
    const DudoCtxLookup *lookup = run->Lookup(tuple);
    DudoRet ret =
        NewTxnEntry(ctx, path, DUDO_ACTION_UNSET, tuple == NULL ? NULL : DudoTupleValue(db, tuple),
                    tuple == NULL ? 1 : tuple->version + 1, FALSE, FALSE, &entry, lookup);
    if (ret == DUDO_S_OK) {
        KeepTuple(db, entry, lookup);
        entry->schema = DudoOffset(db, schema);
        entry->schemaEpoch = db->_db->schemaEpoch;
        ctx->_ctx->txnDirty = 1;
    }
    return ret;
}

// Whether the element's array is one of those that hold a copy.
bool IsWalkedArrayElement(CopyArrays &walked, const char *element, size_t len)
{
    if (walked.count == 0) {
        return false;
    }
    // An element's schema path is its array's with "#/" after it.
    size_t arrayLen = len > 0 ? len - 1 : 0;
    while (arrayLen > 0 && element[arrayLen - 1] != '/') {
        arrayLen--;
    }
    if (!walked.asked.empty() && walked.asked.compare(0, std::string::npos, element, arrayLen) == 0) {
        return walked.askedHolds;
    }
    char schemaPath[DUDO_PATH_BUF_SIZE];
    bool holds = false;
    if (DudoPathSchemaOfLength(element, len, schemaPath) != SIZE_MAX) {
        for (int i = 0; i < walked.count && !holds; i++) {
            holds = walked.paths[i] == schemaPath;
        }
    }
    walked.asked.assign(element, arrayLen);
    walked.askedHolds = holds;
    return holds;
}

// DudoCtxUnsetSubtree below start in one pass over the stored keys, for a start that
// StoredKeysTellTheWalk: each element with a stored node below it is unset (entered only
// without elementsWhole), and each set node in a subtree entered. A key whose schema node is
// gone is passed over, with all below it when it is an element, as the walk never meets it.
DudoRet UnsetStoredBelow(DudoCtxH ctx, const char *start, size_t len, Bool elementsWhole,
                         CopyArrays &walked)
{
    DudoDbH db = ctx->db;
    OffRBTree *tuples = DudoDbTuples(db);
    // The elements above the key at hand that have their entry, outermost first; an element's
    // component takes three bytes at least.
    const int kDepth = DUDO_PATH_BUF_SIZE / 3;
    size_t elementLen[kDepth];
    int depth = 0;
    char path[DUDO_PATH_BUF_SIZE];
    char past[DUDO_PATH_BUF_SIZE];
    OffRBTreeNode *n = DudoDbTupleLowerBound(db, start);
    if (n != NULL && strcmp(OffRBTree_Key(tuples, n), start) == 0) {
        n = OffRBTree_Next(tuples, n);  // start's own unset is made by the caller
    }
    UnsetRun run(ctx, start);
    while (n != NULL) {
        const char *key = OffRBTree_Key(tuples, n);
        if (!DudoPathStartsWith(key, start, len)) {
            break;
        }
        while (depth > 0 && !DudoPathStartsWith(key, path, elementLen[depth - 1])) {
            depth--;
        }
        size_t done = depth > 0 ? elementLen[depth - 1] : len;
        const char *skipPast = NULL;
        DudoTuple *tuple = DudoTupleOf(db, n);
        DudoTupleNoted(db, tuple);
        // The elements between those already unset and the key, each unset in turn; the
        // tuple tells a key without one past them.
        for (const char *c = tuple->lastElement < done ? "" : key + done;
             *c != '\0' && skipPast == NULL; c = strchr(c, '/') + 1) {
            if (c[0] != '#') {
                continue;
            }
            size_t end = (size_t)(strchr(c, '/') - key) + 1;
            memcpy(path, key, end);
            path[end] = '\0';
            DudoSchemaRecord *schema;
            if (depth == kDepth) {
                return DUDO_E_INVALID_PATH;
            }
            if (DudoDbFindSchema(db, path, &schema) != DUDO_S_OK) {
                skipPast = path;
                break;
            }
            if (!elementsWhole && IsWalkedArrayElement(walked, path, end)) {
                run.Link();  // the walk reads the transaction
                DudoRet ret = WalkUnsetSubtree(ctx, path, elementsWhole);
                if (ret < 0) {
                    return ret;
                }
                skipPast = path;
                break;
            }
            OffRBTreeNode *own = end == strlen(key) ? n : NULL;
            DudoRet ret = UnsetEntryOf(ctx, path, DudoTupleOf(db, own), schema, &run);
            if (ret < 0) {
                return ret;
            }
            elementLen[depth++] = end;
            if (elementsWhole) {
                skipPast = path;
            }
        }
        if (skipPast != NULL) {
            if (DudoPathRangeEnd(skipPast, past) == NULL) {
                return DUDO_E_INVALID_PATH;
            }
            n = DudoDbTupleLowerBound(db, past);
            continue;
        }
        if (tuple->isSet && !tuple->isElement) {
            DudoSchemaRecord *schema = DudoTupleSchema(db, tuple);
            if (schema != NULL || DudoDbFindSchema(db, key, &schema) == DUDO_S_OK) {
                DudoRet ret = UnsetEntryOf(ctx, key, tuple, schema, &run);
                if (ret < 0) {
                    return ret;
                }
            }
        }
        n = OffRBTree_Next(tuples, n);
    }
    return DUDO_S_OK;
}

// A set node's unset as the commit applies it: its next version, the value kept.
bool UnsetStored(DudoDbH db, const char *path, const DudoTuple *tuple)
{
    return DudoDbSetTuple(db, DUDO_ACTION_UNSET, path, tuple->version + 1,
                          DudoTupleValue(db, tuple)) == DUDO_S_OK;
}

}  // namespace

// The walk of WalkUnsetSubtree; where the stored keys tell what it would meet, they are gone
// through once instead, and only the elements of arrays that hold a copy are walked.
namespace {

DudoRet UnsetSubtree(DudoCtxH ctx, const char *start, Bool elementsWhole)
{
    size_t startLen = strlen(start);
    CopyArrays walked;
    if (StoredKeysTellTheWalk(ctx, start, startLen, false, &walked)) {
        DudoRet ret = UnsetNode(ctx, start);
        if (ret >= 0 && !(elementsWhole && DudoPathIsArrayElement(start))) {
            ret = UnsetStoredBelow(ctx, start, startLen, elementsWhole, walked);
        }
        return ret < 0 ? ret : DUDO_S_OK;
    }
    return WalkUnsetSubtree(ctx, start, elementsWhole);
}

}  // namespace

DudoRet DudoCtxUnsetSubtree(DudoCtxH ctx, const char *start, Bool elementsWhole)
{
    int32 before = OffRBTree_Count(DudoCtxTxnTree(ctx));
    if (before == 0) {
        DudoCtxPrimeTxnIndex(ctx);
    }
    DudoRet ret = UnsetSubtree(ctx, start, elementsWhole);
    int32 added = OffRBTree_Count(DudoCtxTxnTree(ctx)) - before;
    DudoCtxTookEntries(ctx, added);
    // A transaction that wants no index does not keep one up to date either.
    if (!ctx->_ctx->txnIndexWanted) {
        DudoCtxForgetTxnIndex(ctx);
    }
    return ret;
}

DudoRet DudoCtxDropUnseen(DudoCtxH ctx, const char *start)
{
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    size_t len = strlen(start);
    bool element = DudoPathIsArrayElement(start);
    DudoSchemaRecord *schema;
    if (!ctx->_ctx->inTxn || OffRBTree_Count(DudoCtxTxnTree(ctx)) != 0 || len == 0 ||
        start[len - 1] != '/' || DudoDbFindSchema(db, start, &schema) != DUDO_S_OK ||
        (!element && !StoredKeysTellTheWalk(ctx, start, len, true))) {
        return DUDO_S_FALSE;
    }
    OffRBTree *tuples = DudoDbTuples(db);
    bool changed = element;  // an element's unset is a change even where nothing is stored
    if (element) {
        DudoDbDeleteSubtree(db, start);
    } else {
        char path[DUDO_PATH_BUF_SIZE];
        OffRBTreeNode *n = DudoDbTupleLowerBound(db, start);
        while (n != NULL && DudoPathStartsWith(OffRBTree_Key(tuples, n), start, len)) {
            const char *key = OffRBTree_Key(tuples, n);
            const char *c = key + len;
            while (*c != '\0' && c[0] != '#') {
                c = strchr(c, '/') + 1;
            }
            if (*c != '\0') {
                // The first element on the way: dropped whole, or passed over when the walk
                // would not meet it.
                size_t end = (size_t)(strchr(c, '/') - key) + 1;
                memcpy(path, key, end);
                path[end] = '\0';
                bool drop = DudoDbFindSchema(db, path, &schema) == DUDO_S_OK;
                if (drop) {
                    DudoDbTreeChanged(db);
                    db->_db->tupleHint = 0;
                    changed = true;
                }
                do {
                    OffRBTreeNode *next = OffRBTree_Next(tuples, n);
                    if (drop) {
                        OffRBTree_Remove(tuples, n);
                    }
                    n = next;
                } while (n != NULL && DudoPathStartsWith(OffRBTree_Key(tuples, n), path, end));
                continue;
            }
            DudoTuple *tuple = DudoTupleOf(db, n);
            if (tuple->isSet && (DudoTupleSchema(db, tuple) != NULL ||
                                 DudoDbFindSchema(db, key, &schema) == DUDO_S_OK)) {
                if (!UnsetStored(db, key, tuple)) {
                    return DUDO_E_NO_MEMORY;
                }
                changed = true;
            }
            n = OffRBTree_Next(tuples, n);
        }
    }
    return changed ? DudoDbNotify(db, NULL, Dudo_GetCtxOffset(ctx)) : DUDO_S_OK;
}
