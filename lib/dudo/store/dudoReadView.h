// Read views: the set values of one stored subtree, gathered in one walk in key order, that
// answer a context's reads of those nodes on one thread without a search of the store each.
#pragma once

#include "dudoDb.h"
#include "dudolib.h"

typedef struct DudoReadView *DudoReadViewH;

// Opens a view of the subtree at path (joined to the current path) for the calling thread's
// reads through ctx: while it is open, a getter or Dudo_IsUnset of a node the view holds is
// answered from it, with what the store would answer. A read the view cannot answer (a node
// it does not hold, a read in a transaction or under a security policy) goes to the store, and
// a change of the store since the view was gathered makes it gather again first. Views are
// closed in the reverse order of their opening, on the thread that opened them.
DudoRet Dudo_OpenReadView(DudoCtxH ctx, const char *path, DudoReadViewH *view);
// NULL is accepted, and does nothing.
void Dudo_CloseReadView(DudoReadViewH view);
// TRUE when the store has not changed since the view was opened: every read made through its
// context since then, answered by the view or by the store, saw one state of the store.
bool Dudo_ReadViewUnchanged(DudoReadViewH view);

// TRUE when no node at or below path (joined to the view's context's current path as the
// getters join it) is stored, as the view, gathered at the store's present state, tells.
// FALSE when one is, or when the view cannot tell (the path is outside it, the store changed
// since it gathered, a transaction is open on its context). Without the lock.
bool Dudo_ReadViewHoldsNoneBelow(DudoReadViewH view, const char *path);
// Dudo_ReadViewHoldsNoneBelow of a node that has no children, as the schema declares a value:
// TRUE when the node at path is not stored; FALSE when it is, or where the view cannot tell.
// Nodes below path are not looked for: the one look-up costs a fraction of the search below.
bool Dudo_ReadViewHoldsNoneAt(DudoReadViewH view, const char *path);

// Dudo_GetNextSibling of an array's element or template (joined to the view's context's
// current path as the getters join it), as the view tells it: TRUE with the next element,
// relative to the current path, in buf and DUDO_S_OK, or DUDO_S_FALSE past the last one, in
// *ret. FALSE when the view cannot tell: the path is outside it or no element's, the store
// changed since it gathered, a transaction or a security policy is in force, or the array
// lies behind a cross-reference or in a copied schema subtree.
bool Dudo_ReadViewNextElement(DudoReadViewH view, const char *path, char *buf, DudoRet *ret);

// A stored node of an array's element, as Dudo_ReadViewEachElement hands it out.
struct DudoReadViewElementNode {
    const char *element;  // relative to the current path, as Dudo_ReadViewNextElement gives it
    bool first;           // the first node of its element
    const char *node;     // below the element, ending in "/" ("" for the element's own node)
    size_t nodeLen;
    bool plain;         // a getter of the node reads value, and needs nothing else
    const char *value;  // when plain, what a getter reads (NULL for none)
};

// The walk of Dudo_ReadViewNextElement from an array's template (as "dev/#", joined to the
// view's context's current path as the getters join it) to its end in one pass, with each
// element's stored nodes: TRUE with each(data, node) called for every stored node below each
// element in the store's order, the elements in the walk's order, but for the nodes below one
// for which each returned FALSE, which the walk passes over (below an element's own node, the
// rest of the element); FALSE, with each not called, where Dudo_ReadViewNextElement would not
// tell the walk.
bool Dudo_ReadViewEachElement(DudoReadViewH view, const char *path,
                              bool (*each)(void *data, const DudoReadViewElementNode *node),
                              void *data);

struct DudoCtxLookup;

// The getters' read of path (as they are given it) without the lock: TRUE when the view holds
// a value set at the node, in *value (valid while the view stays as it is), and the store has
// not changed since the view gathered it.
bool DudoReadViewGet(DudoCtxH ctx, const char *path, const char **value);

// The store's look-ups through the calling thread's open view of ctx, called with the lock
// held; abs is absolute, joined as the getters join it. TRUE when the view tells the node's
// tuple: *tuple, or NULL where none is stored.
bool DudoReadViewSeek(DudoCtxH ctx, const char *abs, DudoTuple **tuple);
// The first stored node at or after abs, when the view tells it: TRUE with it in *node (NULL
// for none).
bool DudoReadViewLowerBound(DudoCtxH ctx, const char *abs, OffRBTreeNode **node);
// The getters' read of abs: TRUE when the view answers it, with the node's value in *value
// (valid while the lock is held) and, when unset is given, *unset FALSE; else FALSE, with the
// tuple the view tells put into *lookup as sought.
bool DudoReadViewAnswer(DudoCtxH ctx, const char *abs, DudoCtxLookup *lookup, const char **value,
                        Bool *unset);
// The views open on the calling thread, the one opened last first.
extern constinit thread_local DudoReadView *dudoOpenReadViews;

// Whether the calling thread has a view open: a thread without one has no look-up answered by
// a view, nor a view gathered again by one.
static inline bool DudoReadViewsOpen()
{
    return dudoOpenReadViews != NULL;
}

// DudoDbSeekTuple through the view where it tells the node's tuple.
static inline DudoTuple *DudoReadViewSeekTuple(DudoCtxH ctx, const char *abs)
{
    DudoTuple *tuple;
    return DudoReadViewSeek(ctx, abs, &tuple) ? tuple : DudoDbSeekTuple(ctx->db, abs);
}

// DudoDbTupleLowerBound through the view where it tells the node.
static inline OffRBTreeNode *DudoReadViewTupleLowerBound(DudoCtxH ctx, const char *abs)
{
    OffRBTreeNode *node;
    return DudoReadViewLowerBound(ctx, abs, &node) ? node : DudoDbTupleLowerBound(ctx->db, abs);
}
