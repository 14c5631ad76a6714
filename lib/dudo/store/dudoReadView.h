// Read views: the set values of one stored subtree, gathered in one walk in key order, that
// answer a context's reads of those nodes on one thread without a search of the store each.
#pragma once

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

// For the getters, called with the lock held: TRUE when the calling thread's open view of ctx
// answers the read of abs (absolute, joined as the getters join it), with the node's value in
// *value (valid while the lock is held) and, when unset is given, *unset FALSE.
bool DudoReadViewAnswer(DudoCtxH ctx, const char *abs, const char **value, Bool *unset);
