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

// Whether path, len bytes long, holds "/##". Its "#" are few (one an element), each found by
// the library's scan for a byte.
bool HoldsNewElementMark(const char *path, size_t len)
{
    const char *end = path + len;
    for (const char *p = path; (p = (const char *)memchr(p, '#', (size_t)(end - p))) != NULL;
         p++) {
        if (p > path && p[-1] == '/' && p + 1 < end && p[1] == '#') {
            return true;
        }
    }
    return false;
}

// The length of the command element an unset lies in ("/a/cmd/##5/" of "/a/cmd/##5/op/"), 0
// when the change is not an unset below a "##" element; len is the path's.
size_t CommandElementLength(const DudoUpdateRecord *update, const char *path, size_t len)
{
    // Most paths hold no "##" component, which tells at once.
    if (update->info.action != DUDO_ACTION_UNSET ||
        (path[0] != '#' && !HoldsNewElementMark(path, len))) {
        return 0;
    }
    const char *key = DudoPathFindNewElement(path);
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

// The number of leading bytes a and b share among their first n.
size_t SharedBytes(const char *a, const char *b, size_t n)
{
    size_t i = 0;
    for (; i + sizeof(uint64) <= n; i += sizeof(uint64)) {
        uint64 x, y;
        memcpy(&x, a + i, sizeof x);
        memcpy(&y, b + i, sizeof y);
        if (x != y) {
            return i + (size_t)__builtin_ctzll(x ^ y) / 8;  // little-endian: the first byte
        }
    }
    while (i < n && a[i] == b[i]) {
        i++;
    }
    return i;
}

// OffPathTree_FindMatch of path, len bytes long, resumed from the walk of the path matched
// last where both paths share its first components. Called with the lock held.
OffPathTreeNode *FindMatch(DudoDbH db, const OffPathTree *tree, const char *path, size_t len,
                           Bool *exact)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoMatchMemo *memo = &db->_db->matchMemo;
    if (len == 0 || len >= sizeof memo->path) {
        memo->filled = 0;
        return OffPathTree_FindMatch(tree, path, exact);
    }
    // Both paths hold a NUL at their length: shared bytes past the shorter one's end mean
    // equal paths.
    size_t shared = 0;
    uint32 depth = 0;
    if (memo->filled && memo->epoch == db->_db->callbacksEpoch) {
        shared = SharedBytes(memo->path, path, (len < memo->pathLen ? len : memo->pathLen) + 1);
        while (depth < memo->depth && memo->ends[depth] <= shared) {
            depth++;
        }
        // The component the last walk found no node for is this path's too.
        if (depth == memo->depth && !memo->exact && memo->stopEnd <= shared) {
            *exact = FALSE;
            return DudoAt<OffPathTreeNode>(db, memo->nodes[depth - 1]);
        }
    }
    memcpy(memo->path + shared, path + shared, len + 1 - shared);
    memo->pathLen = (uint32)len;
    memo->epoch = db->_db->callbacksEpoch;
    memo->filled = 1;
    memo->silent = 0;  // until the match of this walk tells
    if (depth == 0) {
        // The first character stands for the root.
        memo->nodes[0] = DudoOffset(db, OffPathTree_Root(tree));
        memo->ends[0] = 1;
        depth = 1;
    }
    OffPathTreeNode *node = DudoAt<OffPathTreeNode>(db, memo->nodes[depth - 1]);
    // The walk ends at the text's end or at an empty component.
    size_t at = memo->ends[depth - 1];
    if (at > len) {
        at = len;
    }
    for (;;) {
        const char *slash = (const char *)memchr(path + at, '/', len - at);
        size_t end = slash != NULL ? (size_t)(slash - path) : len;
        if (end == at) {
            memo->exact = 1;
            break;
        }
        OffPathTreeNode *next = OffPathTree_MatchChild(tree, node, path + at, end - at);
        if (next == NULL) {
            memo->exact = 0;
            memo->stopEnd = (uint16)(end + 1);
            break;
        }
        if (depth == DUDO_MATCH_MEMO_DEPTH) {
            memo->filled = 0;  // deeper than the memo holds: walked in full
            return OffPathTree_FindMatch(tree, path, exact);
        }
        node = next;
        memo->nodes[depth] = DudoOffset(db, node);
        memo->ends[depth] = (uint16)(end + 1);
        depth++;
        at = path[end] == '/' ? end + 1 : end;
    }
    memo->depth = (uint16)depth;
    *exact = memo->exact;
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
    if (!CbtreeHasRegistrations(db)) {
        return DUDO_S_OK;  // no registration anywhere
    }
    Bool exact = FALSE;
    const char *path = DudoUpdatePath(&db->mp, update);
    // A change committed alone, as a set outside a transaction is, is often its path's next
    // one, and a list's are in path order: each resumes the walk before it, alone or not.
    (void)alone;
    size_t len = strlen(path);
    OffPathTreeNode *node = FindMatch(db, tree, path, len, &exact);
    // A command element's removal, or of a node in it, is written for everyone (a connection
    // carries it to its peer) but reaches only the element's own watchers (its issuer hears
    // its status go); the watchers of the command list and of the trees above it do not see
    // commands go.
    size_t element = CommandElementLength(update, path, len);
    // Whether a registration on the way watches a subtree, a removed one aside: it stays
    // removed, and one added changes the epoch.
    bool watched = false;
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
            watched = watched || (!reg->removed && (reg->flags & DUDO_CB_SUBTREE));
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
    // The memo holds this walk, or one that ended at the same missing component.
    if (!exact) {
        db->_db->matchMemo.silent = !watched;
    }
    return DUDO_S_OK;
}
