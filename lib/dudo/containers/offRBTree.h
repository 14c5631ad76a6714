// Red-black trees from keys to pointer-sized values, kept in pool memory with offset links.
// Equal keys are kept in insertion order, a node keeps its address while it is in the tree,
// and walking needs no stack. Three key kinds:
//   OffRBTree        strings, byte order (strcmp)
//   OffRBTreeInt     signed 32-bit integers, numeric order
//   OffRBTreePrefix  "/"-separated paths; a key ending in "/" equals every path below it
// Every operation returns NULL where the tree's sentinel would stand.
#pragma once

#include <string.h>

#include "mempool.h"

struct OffRBTreeHeader {
    MemOffset root;  // the sentinel when empty
    MemOffset nil;   // the sentinel
    int32 count;
    MemOffset last;    // the node with the highest key, 0 when empty
    MemOffset blocks;  // OffRBTreeBlocks of a tree that keeps its blocks, 0 for none
};

// The blocks a tree keeps (OffRBTree_KeepBlocks): each size, in steps of
// OFF_RBTREE_BLOCK_STEP up to OFF_RBTREE_BLOCK_STEPS of them, is carved from chunks of the
// tree's pool and goes to a free list of its size when its node leaves the tree; the chunks go
// back to the pool with the tree. A block is a step multiple long, as its chunk's start.
enum { OFF_RBTREE_BLOCK_STEP = 16, OFF_RBTREE_BLOCK_STEPS = 32 };
struct OffRBTreeBlocks {
    MemOffset chunks;  // the last chunk taken, the one before in its first word
    MemOffset carve;   // the next block to carve in the last chunk
    MemOffset end;     // of that chunk
    uint32 chunkSize;  // of the next chunk
    MemOffset freeBlocks[OFF_RBTREE_BLOCK_STEPS];  // by steps - 1, linked through their first word
};

struct OffRBTreeNode {
    MemOffset parent;
    MemOffset left;
    MemOffset right;
    uint32 color;   // 1 red, 0 black
    uint8 owned;    // freed with the tree; 2: one block with its key; 3: such a block, not freed;
                    // 4: a block of OffRBTree_NewBlock with its key
    uint8 steps;    // of a block of OffRBTree_NewBlock that its tree keeps; 0 for a pool's own
    MemOffset key;  // offset of the key copy
    uintptr_t value;
};

struct OffRBTreeIntNode {
    MemOffset parent;
    MemOffset left;
    MemOffset right;
    uint32 color;
    uint8 owned;
    int32 key;
    uintptr_t value;
};

struct OffRBTree : OffContainer {};
struct OffRBTreeInt : OffContainer {};
struct OffRBTreePrefix : OffContainer {};

// The number of nodes, 0 for a handle without a header; inline, as the store asks it on every
// commit.
static inline int32 OffRBTreeCount(const OffContainer *tree)
{
    if (tree == NULL || tree->header == NULL) {
        return 0;
    }
    return ((const OffRBTreeHeader *)tree->header)->count;
}

OffRBTree *OffRBTree_Create(void);
OffRBTree *OffRBTree_CreateWithPool(const MemPool *pool);
Bool OffRBTree_Init(OffRBTree *tree);
void OffRBTree_Destroy(OffRBTree *tree);
static inline int32 OffRBTree_Count(const OffRBTree *tree)
{
    return OffRBTreeCount(tree);
}
OffFreeValueFn OffRBTree_SetFreeFn(OffRBTree *tree, OffFreeValueFn fn);
OffFreeValueWithHandleFn OffRBTree_SetFreeWithHandleFn(OffRBTree *tree,
                                                       OffFreeValueWithHandleFn fn);
OffRBTreeNode *OffRBTree_Insert(OffRBTree *tree, const char *key, uintptr_t value);
OffRBTreeNode *OffRBTree_InsertNode(OffRBTree *tree, const char *key, OffRBTreeNode *node);
OffRBTreeNode *OffRBTree_Find(const OffRBTree *tree, const char *key);
OffRBTreeNode *OffRBTree_LowerBound(const OffRBTree *tree, const char *key);
OffRBTreeNode *OffRBTree_UpperBound(const OffRBTree *tree, const char *key);
OffRBTreeNode *OffRBTree_First(const OffRBTree *tree);
// The node after node in key order, NULL after the last, for nodes of every kind of tree (its
// links are never 0: a missing child is the sentinel), by the tree's pool base and sentinel, for
// a walk that reads them once. Inline, as the walks over a whole tree, a commit's among them,
// step from node to node.
template <class Node>
static inline Node *OffRBTreeNextAt(uintptr_t base, MemOffset nil, const Node *node)
{
    if (node->right != nil) {
        const Node *x = (const Node *)(base + node->right);
        while (x->left != nil) {
            x = (const Node *)(base + x->left);
        }
        return (Node *)x;
    }
    MemOffset x = (uintptr_t)node - base;
    for (MemOffset y = node->parent; y != nil;) {
        const Node *p = (const Node *)(base + y);
        if (p->right != x) {
            return (Node *)p;
        }
        x = y;
        y = p->parent;
    }
    return NULL;
}
// OffRBTreeNextAt of a node of tree.
template <class Node>
static inline Node *OffRBTreeNextOf(const OffContainer *tree, const Node *node)
{
    return OffRBTreeNextAt((uintptr_t)tree->pool.heap,
                           ((const OffRBTreeHeader *)tree->header)->nil, node);
}
static inline OffRBTreeNode *OffRBTree_Next(const OffRBTree *tree, const OffRBTreeNode *node)
{
    return tree == NULL || tree->header == NULL || node == NULL ? NULL
                                                                : OffRBTreeNextOf(tree, node);
}
OffRBTreeNode *OffRBTree_Prev(const OffRBTree *tree, const OffRBTreeNode *node);
void OffRBTree_Remove(OffRBTree *tree, OffRBTreeNode *node);
void OffRBTree_RemoveRange(OffRBTree *tree, OffRBTreeNode *from, OffRBTreeNode *to);
void OffRBTree_Clear(OffRBTree *tree);
// Empties a tree whose nodes are all lent blocks and whose values need no freeing, at once:
// no node is visited and the free function is not called. Inline, as every commit and
// delivery empties its maps so.
static inline void OffRBTree_ForgetLent(OffRBTree *tree)
{
    if (tree != NULL && tree->header != NULL) {
        OffRBTreeHeader *header = (OffRBTreeHeader *)tree->header;
        header->root = header->nil;
        header->count = 0;
        header->last = 0;
    }
}
// The node with the highest key, NULL for an empty tree; inline, as the one node of a single
// change's map is found so.
static inline OffRBTreeNode *OffRBTree_Last(const OffRBTree *tree)
{
    if (OffRBTree_Count(tree) == 0) {
        return NULL;
    }
    const OffRBTreeHeader *header = (const OffRBTreeHeader *)tree->header;
    return (OffRBTreeNode *)MemPool_OffsetToPtr(tree->pool.heap, header->last);
}
// The node's key, kept in the tree's pool.
static inline const char *OffRBTree_Key(const OffRBTree *tree, const OffRBTreeNode *node)
{
    return (const char *)MemPool_OffsetToPtr(tree->pool.heap, node->key);
}
// LowerBound and Find (the first node with the key) for keys near hint, a node of the tree
// or NULL: a few steps in key order from it, then a climb from there until an ancestor
// brackets the key and a descent below it, so that a far key costs no search from the root
// on top.
OffRBTreeNode *OffRBTree_LowerBoundNear(const OffRBTree *tree, const OffRBTreeNode *hint,
                                        const char *key);
OffRBTreeNode *OffRBTree_FindNear(const OffRBTree *tree, const OffRBTreeNode *hint,
                                  const char *key);
// OffRBTree_SeekNear of a key in a tree that has nodes.
OffRBTreeNode *OffRBTree_SeekNearNonEmpty(const OffRBTree *tree, const OffRBTreeNode *hint,
                                          const char *key, Bool *found);
// SeekNearNonEmpty of a key above below's, a node of the tree: the climb SeekNearHint leaves to
// a call.
OffRBTreeNode *OffRBTree_SeekNearAbove(const OffRBTree *tree, const OffRBTreeNode *below,
                                       const char *key, Bool *found);
// SeekNearNonEmpty of a key not above above's, a node of the tree, c the key's strcmp with
// above's: the steps SeekNearHint leaves to a call when the key is not after the hint.
OffRBTreeNode *OffRBTree_SeekNearBelow(const OffRBTree *tree, const OffRBTreeNode *above,
                                       const char *key, int c, Bool *found);
// SeekNearNonEmpty with the steps next to a hint inline: a key after the hint's, at the end or
// before the next node, as keys that come in order mostly are, is answered without a call; a
// key not after it is left to SeekNearBelow with its compare. strcmp's order is the tree's; a
// build whose tree compares by hand leaves it all to SeekNearNonEmpty.
static inline OffRBTreeNode *OffRBTree_SeekNearHint(const OffRBTree *tree,
                                                    const OffRBTreeNode *hint, const char *key,
                                                    Bool *found)
{
#ifdef OFF_RBTREE_COMPARE_BY_HAND
    return OffRBTree_SeekNearNonEmpty(tree, hint, key, found);
#else
    if (hint == NULL) {
        return OffRBTree_SeekNearNonEmpty(tree, hint, key, found);
    }
    int c = strcmp(key, OffRBTree_Key(tree, hint));
    if (c <= 0) {
        return OffRBTree_SeekNearBelow(tree, hint, key, c, found);
    }
    uintptr_t base = (uintptr_t)tree->pool.heap;
    if ((uintptr_t)hint - base == ((const OffRBTreeHeader *)tree->header)->last) {
        *found = FALSE;
        return NULL;
    }
    OffRBTreeNode *next = OffRBTreeNextOf(tree, hint);
    c = strcmp(key, (const char *)(base + next->key));
    if (c > 0) {
        return OffRBTree_SeekNearAbove(tree, next, key, found);
    }
    *found = c == 0;
    return next;
#endif
}
// LowerBoundNear that tells in *found whether the node's key is key, with no compare more.
// Inline: an empty tree, as a fresh store's or a new transaction's, is answered without a call.
static inline OffRBTreeNode *OffRBTree_SeekNear(const OffRBTree *tree, const OffRBTreeNode *hint,
                                                const char *key, Bool *found)
{
    *found = FALSE;
    return OffRBTree_Count(tree) == 0 || key == NULL
               ? NULL
               : OffRBTree_SeekNearNonEmpty(tree, hint, key, found);
}
// Insert without a search, for a caller that has found where key goes: position (NULL for
// the end) is the first node whose key is above key.
OffRBTreeNode *OffRBTree_InsertBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                      const char *key, uintptr_t value);
// InsertBefore of a node the caller made in one block of the tree's pool with its key inside:
// the tree takes the key as it is and frees the block as one when the node goes.
OffRBTreeNode *OffRBTree_InsertBlockBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                           OffRBTreeNode *node, const char *key, uintptr_t value);
// InsertBlockBefore of a block the caller keeps: the tree never frees it, and the caller frees
// it only once the node has left the tree.
OffRBTreeNode *OffRBTree_InsertLentBlockBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                               OffRBTreeNode *node, const char *key,
                                               uintptr_t value);
// Makes the tree keep the blocks of OffRBTree_NewBlock that it can; FALSE when memory fails.
// A kept block freed stays with the tree for a block of its size: what the tree holds is the
// peak of its blocks, size by size, until the tree goes.
Bool OffRBTree_KeepBlocks(OffRBTree *tree);
// NewBlock past its free list and its last chunk's room.
OffRBTreeNode *OffRBTree_NewBlockSlow(OffRBTree *tree, size_t size);
// The blocks the tree keeps, NULL for none: what NewBlockFrom takes, for a caller that makes
// many blocks of one tree in a row.
static inline OffRBTreeBlocks *OffRBTree_KeptBlocks(const OffRBTree *tree)
{
    const OffRBTreeHeader *header = tree != NULL ? (const OffRBTreeHeader *)tree->header : NULL;
    return header == NULL ? NULL
                          : (OffRBTreeBlocks *)MemPool_OffsetToPtr(tree->pool.heap, header->blocks);
}
// NewBlock of a tree whose kept blocks are blocks (OffRBTree_KeptBlocks).
static inline OffRBTreeNode *OffRBTree_NewBlockFrom(OffRBTree *tree, OffRBTreeBlocks *blocks,
                                                    size_t size)
{
    // A size from a node's up to the largest step's, in one unsigned compare.
    const size_t kLargest = (size_t)OFF_RBTREE_BLOCK_STEP * OFF_RBTREE_BLOCK_STEPS;
    if (__builtin_expect(
            blocks == NULL || size - sizeof(OffRBTreeNode) > kLargest - sizeof(OffRBTreeNode), 0)) {
        return OffRBTree_NewBlockSlow(tree, size);
    }
    size_t steps = (size + OFF_RBTREE_BLOCK_STEP - 1) / OFF_RBTREE_BLOCK_STEP;
    uintptr_t heap = (uintptr_t)tree->pool.heap;
    OffRBTreeNode *block;
    MemOffset *head = &blocks->freeBlocks[steps - 1];
    // A listed block and the room of a chunk lie at offsets not 0.
    if (*head != 0) {
        block = (OffRBTreeNode *)(heap + *head);
        memcpy(head, block, sizeof(MemOffset));
    } else if (blocks->end - blocks->carve >= steps * OFF_RBTREE_BLOCK_STEP) {
        block = (OffRBTreeNode *)(heap + blocks->carve);
        blocks->carve += steps * OFF_RBTREE_BLOCK_STEP;
    } else {
        return OffRBTree_NewBlockSlow(tree, size);
    }
    block->steps = (uint8)steps;
    return block;
}
// A block of at least size bytes, whose first bytes are a node, for InsertNewBlockBefore: one the
// tree keeps when it can, otherwise one of its pool. NULL when memory fails. Inline, as a
// commit takes one a new node: the head of its size's free list, or the last chunk's next.
static inline OffRBTreeNode *OffRBTree_NewBlock(OffRBTree *tree, size_t size)
{
    return OffRBTree_NewBlockFrom(tree, OffRBTree_KeptBlocks(tree), size);
}
// Gives back a block of NewBlock that never went into the tree.
void OffRBTree_FreeBlock(OffRBTree *tree, OffRBTreeNode *block);
// InsertBlockBefore of a block of NewBlock with its key inside: when the node goes, the block
// goes back to where it came from.
OffRBTreeNode *OffRBTree_InsertNewBlockBefore(OffRBTree *tree, const OffRBTreeNode *position,
                                              OffRBTreeNode *node, const char *key,
                                              uintptr_t value);
// Lent blocks gathered in key order and linked into the tree at once, balanced in one pass
// instead of a rebalancing insert each. Until linked, its nodes are no part of the tree. Every
// OFF_RBTREE_RUN_BLOCK nodes are made one full subtree as they come, while they are fresh in
// the cache, and the node after them holds it: linking then places those nodes and subtrees.
enum { OFF_RBTREE_RUN_BLOCK = 127 };
// OffRBTreeNode::owned of a lent block with its key inside, as a run's nodes are.
enum { OFF_RBTREE_LENT_WITH_KEY = 3 };
// OffRBTreeNode::owned of a block of OffRBTree_NewBlock with its key inside.
enum { OFF_RBTREE_NEW_BLOCK = 4 };
struct OffRBTreeRun {
    OffRBTreeNode *first;  // of the nodes after the last subtree, chained through right links
    OffRBTreeNode *last;
    int32 loose;  // of the nodes from first on
    // The nodes that hold a subtree, in its left link, chained through their right links.
    OffRBTreeNode *holders;
    OffRBTreeNode *lastHolder;
    int32 nodes;  // all of the run's
};
// Makes the run's first OFF_RBTREE_RUN_BLOCK loose nodes a subtree held by the one after them.
void OffRBTree_RunBlock(OffRBTree *tree, OffRBTreeRun *run);
// Makes node, whose right link is 0, the last of the run; its key is above the keys before it in
// the run.
static inline void OffRBTree_RunChain(OffRBTree *tree, OffRBTreeRun *run, OffRBTreeNode *node)
{
    if (run->loose == 0) {
        run->first = node;
    } else {
        run->last->right = MemPool_PtrToOffset(tree->pool.heap, node);
    }
    run->last = node;
    run->nodes++;
    if (++run->loose > OFF_RBTREE_RUN_BLOCK) {
        OffRBTree_RunBlock(tree, run);
    }
}
// RunAppend of a node owned as told, of a block of steps (0: none the tree keeps). The node is
// made whole and stored at once.
static inline void OffRBTree_RunAppendOwned(OffRBTree *tree, OffRBTreeRun *run,
                                            OffRBTreeNode *node, const char *key,
                                            uintptr_t value, uint8 owned, uint8 steps)
{
    OffRBTreeNode made{};
    made.owned = owned;
    made.steps = steps;
    made.key = MemPool_PtrToOffset(tree->pool.heap, key);
    made.value = value;
    *node = made;
    OffRBTree_RunChain(tree, run, node);
}
// Makes node, a lent block of the tree's pool with its key inside, the last of the run; its key
// is above the keys before it in the run. Inline: a run is made a node at a time.
static inline void OffRBTree_RunAppend(OffRBTree *tree, OffRBTreeRun *run, OffRBTreeNode *node,
                                       const char *key, uintptr_t value)
{
    OffRBTree_RunAppendOwned(tree, run, node, key, value, OFF_RBTREE_LENT_WITH_KEY, 0);
}
// RunAppend of a block of OffRBTree_NewBlock, which goes back to where it came from when its
// node leaves the tree.
static inline void OffRBTree_RunAppendNewBlock(OffRBTree *tree, OffRBTreeRun *run,
                                               OffRBTreeNode *node, const char *key,
                                               uintptr_t value)
{
    OffRBTree_RunAppendOwned(tree, run, node, key, value, OFF_RBTREE_NEW_BLOCK, node->steps);
}
// Links the run's nodes, whose keys are all above the tree's, and empties the run. An empty
// tree takes them as one balanced tree.
void OffRBTree_LinkRun(OffRBTree *tree, OffRBTreeRun *run);
// LinkRun of a run whose keys lie between the key of before, a node of the tree, and that of
// the node before it (NULL: above every key, as LinkRun). A long run is linked where the tree
// is cut beside before and joined again around it, for less than an insert a node. No node of
// the tree moves.
void OffRBTree_LinkRunBefore(OffRBTree *tree, OffRBTreeRun *run, OffRBTreeNode *before);

OffRBTreeInt *OffRBTreeInt_Create(void);
OffRBTreeInt *OffRBTreeInt_CreateWithPool(const MemPool *pool);
Bool OffRBTreeInt_Init(OffRBTreeInt *tree);
void OffRBTreeInt_Destroy(OffRBTreeInt *tree);
static inline int32 OffRBTreeInt_Count(const OffRBTreeInt *tree)
{
    return OffRBTreeCount(tree);
}
OffFreeValueFn OffRBTreeInt_SetFreeFn(OffRBTreeInt *tree, OffFreeValueFn fn);
OffFreeValueWithHandleFn OffRBTreeInt_SetFreeWithHandleFn(OffRBTreeInt *tree,
                                                          OffFreeValueWithHandleFn fn);
OffRBTreeIntNode *OffRBTreeInt_Insert(OffRBTreeInt *tree, int32 key, uintptr_t value);
OffRBTreeIntNode *OffRBTreeInt_InsertNode(OffRBTreeInt *tree, int32 key, OffRBTreeIntNode *node);
OffRBTreeIntNode *OffRBTreeInt_Find(const OffRBTreeInt *tree, int32 key);
OffRBTreeIntNode *OffRBTreeInt_LowerBound(const OffRBTreeInt *tree, int32 key);
OffRBTreeIntNode *OffRBTreeInt_UpperBound(const OffRBTreeInt *tree, int32 key);
OffRBTreeIntNode *OffRBTreeInt_First(const OffRBTreeInt *tree);
static inline OffRBTreeIntNode *OffRBTreeInt_Next(const OffRBTreeInt *tree,
                                                  const OffRBTreeIntNode *node)
{
    return tree == NULL || tree->header == NULL || node == NULL ? NULL
                                                                : OffRBTreeNextOf(tree, node);
}
OffRBTreeIntNode *OffRBTreeInt_Prev(const OffRBTreeInt *tree, const OffRBTreeIntNode *node);
void OffRBTreeInt_Remove(OffRBTreeInt *tree, OffRBTreeIntNode *node);
void OffRBTreeInt_RemoveRange(OffRBTreeInt *tree, OffRBTreeIntNode *from, OffRBTreeIntNode *to);
void OffRBTreeInt_Clear(OffRBTreeInt *tree);
int32 OffRBTreeInt_Key(const OffRBTreeInt *tree, const OffRBTreeIntNode *node);

OffRBTreePrefix *OffRBTreePrefix_Create(void);
OffRBTreePrefix *OffRBTreePrefix_CreateWithPool(const MemPool *pool);
Bool OffRBTreePrefix_Init(OffRBTreePrefix *tree);
void OffRBTreePrefix_Destroy(OffRBTreePrefix *tree);
static inline int32 OffRBTreePrefix_Count(const OffRBTreePrefix *tree)
{
    return OffRBTreeCount(tree);
}
OffFreeValueFn OffRBTreePrefix_SetFreeFn(OffRBTreePrefix *tree, OffFreeValueFn fn);
OffFreeValueWithHandleFn OffRBTreePrefix_SetFreeWithHandleFn(OffRBTreePrefix *tree,
                                                             OffFreeValueWithHandleFn fn);
OffRBTreeNode *OffRBTreePrefix_Insert(OffRBTreePrefix *tree, const char *key, uintptr_t value);
OffRBTreeNode *OffRBTreePrefix_InsertNode(OffRBTreePrefix *tree, const char *key,
                                          OffRBTreeNode *node);
OffRBTreeNode *OffRBTreePrefix_Find(const OffRBTreePrefix *tree, const char *key);
OffRBTreeNode *OffRBTreePrefix_LowerBound(const OffRBTreePrefix *tree, const char *key);
OffRBTreeNode *OffRBTreePrefix_UpperBound(const OffRBTreePrefix *tree, const char *key);
OffRBTreeNode *OffRBTreePrefix_First(const OffRBTreePrefix *tree);
static inline OffRBTreeNode *OffRBTreePrefix_Next(const OffRBTreePrefix *tree,
                                                  const OffRBTreeNode *node)
{
    return tree == NULL || tree->header == NULL || node == NULL ? NULL
                                                                : OffRBTreeNextOf(tree, node);
}
OffRBTreeNode *OffRBTreePrefix_Prev(const OffRBTreePrefix *tree, const OffRBTreeNode *node);
void OffRBTreePrefix_Remove(OffRBTreePrefix *tree, OffRBTreeNode *node);
void OffRBTreePrefix_RemoveRange(OffRBTreePrefix *tree, OffRBTreeNode *from, OffRBTreeNode *to);
void OffRBTreePrefix_Clear(OffRBTreePrefix *tree);
const char *OffRBTreePrefix_Key(const OffRBTreePrefix *tree, const OffRBTreeNode *node);
