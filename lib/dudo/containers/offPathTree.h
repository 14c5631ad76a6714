// A tree of named nodes addressed by separator-delimited paths, kept in pool memory with
// offset links; each node holds one pointer-sized value and counts the registrations held
// at and below it. Array aware: "#" and "##" are templates of the elements "#key" and
// "##key" beside them. A registration added under a template reaches every existing element,
// a new element starts as a copy of its template, and a lookup falls back to the template.
// Values get their meaning from the three hooks and the handle's free function.
#pragma once

#include "mempool.h"
#include "offSortedArray.h"

struct OffPathTree;

typedef Bool (*OffPathTreeCloneFn)(OffPathTree *tree, uintptr_t value, uintptr_t *copy);
// The value that results from adding (removing) a registration to (from) a value; remove
// gives FALSE when the registration is not in the value.
typedef Bool (*OffPathTreeAddFn)(OffPathTree *tree, uintptr_t value, void *registration,
                                 uintptr_t *newValue);
typedef Bool (*OffPathTreeRemoveFn)(OffPathTree *tree, uintptr_t value, void *registration,
                                    uintptr_t *newValue);

#define OFF_PATH_TREE_MEMO_DEPTH 16
#define OFF_PATH_TREE_MEMO_TEXT 256

// The walk of the last path added from the root, up to its first template component: the
// node of each component and where the component ends in the text. Taking a node out of
// the tree empties it.
struct OffPathTreeAddMemo {
    MemOffset nodes[OFF_PATH_TREE_MEMO_DEPTH];
    uint16 ends[OFF_PATH_TREE_MEMO_DEPTH];
    uint16 depth;
    char text[OFF_PATH_TREE_MEMO_TEXT];  // the path's bytes up to the last end, that one too
};

struct OffPathTreeHeader {
    MemOffset root;
    int32 count;  // nodes, the root included
    char separator;
    uintptr_t defaultValue;  // of nodes made only to complete a path; never cloned or freed
    int32 childCapacity;
    int32 childGrowBy;
    OffPathTreeAddMemo addMemo;
};

// A node and its name are one allocation; the children are a vector of node offsets sorted
// by strcmp of their names, made with the second child: until then children holds the
// offset of the only child, if any.
struct OffPathTreeNode {
    MemOffset parent;    // 0 for the root and for a node not yet attached
    MemOffset children;  // the vector, or the only child while childCapacity is 0
    MemOffset name;      // the text stored after the node
    uintptr_t value;
    int32 refCount;  // registrations at and below this node
    int32 childCount;
    int32 childCapacity;
};

struct OffPathTree : OffContainer {
    OffPathTreeCloneFn cloneValue;
    OffPathTreeAddFn addValue;
    OffPathTreeRemoveFn removeValue;
};

Bool OffPathTree_Init(OffPathTree *tree, char separator, uintptr_t defaultValue,
                      int32 childCapacity, int32 childGrowBy);
void OffPathTree_Destroy(OffPathTree *tree);
int32 OffPathTree_Count(const OffPathTree *tree);
// Inline: a change's match starts at the root and walks a node's ancestors through these.
static inline OffPathTreeNode *OffPathTree_Root(const OffPathTree *tree)
{
    if (tree == NULL || tree->header == NULL) {
        return NULL;
    }
    MemOffset root = ((const OffPathTreeHeader *)tree->header)->root;
    return (OffPathTreeNode *)MemPool_OffsetToPtr(tree->pool.heap, root);
}
static inline OffPathTreeNode *OffPathTree_Parent(const OffPathTree *tree,
                                                  const OffPathTreeNode *node)
{
    return node == NULL ? NULL
                        : (OffPathTreeNode *)MemPool_OffsetToPtr(tree->pool.heap, node->parent);
}
const char *OffPathTree_GetName(const OffPathTree *tree, const OffPathTreeNode *node);
static inline uintptr_t OffPathTree_GetValue(const OffPathTree *, const OffPathTreeNode *node)
{
    return node == NULL ? 0 : node->value;
}
void OffPathTree_SetValue(OffPathTree *tree, OffPathTreeNode *node, uintptr_t value);
static inline int32 OffPathTree_RefCount(const OffPathTree *, const OffPathTreeNode *node)
{
    return node == NULL ? 0 : node->refCount;
}
int32 OffPathTree_ChildCount(const OffPathTree *tree, const OffPathTreeNode *node);
OffPathTreeNode *OffPathTree_ChildAt(const OffPathTree *tree, const OffPathTreeNode *node,
                                     int32 index);
OffPathTreeNode *OffPathTree_FindChild(const OffPathTree *tree, const OffPathTreeNode *node,
                                       const char *name);
// The first character of a path stands for the root; the walk ends at the end of the text
// or at an empty component.
OffPathTreeNode *OffPathTree_Lookup(const OffPathTree *tree, const char *path);
OffPathTreeNode *OffPathTree_FindMatch(const OffPathTree *tree, const char *path, Bool *exact);
// One step of FindMatch's walk: the child of node the component of len bytes at name leads
// to, its own node or, for an element, its template's; NULL for none.
OffPathTreeNode *OffPathTree_MatchChild(const OffPathTree *tree, const OffPathTreeNode *node,
                                        const char *name, size_t len);
OffPathTreeNode *OffPathTree_AddPath(OffPathTree *tree, const char *path, void *registration);
Bool OffPathTree_RemovePath(OffPathTree *tree, const char *path, void *registration);
void OffPathTree_RemoveNode(OffPathTree *tree, OffPathTreeNode *node);
