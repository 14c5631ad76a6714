// A singly linked list of key/value nodes in a pool's heap, linked by heap offsets so that it
// stays valid wherever the heap is mapped. A list is named by the offset of its first node;
// 0 is the empty list and, in next, the end.
//
// The words are pointer-sized like every offset of the containers: in the default pool the
// heap base is 0 and offsets are addresses.
#pragma once

#include "mempool.h"

struct OffKeyListNode {
    MemOffset key;  // compared for equality only; 0 is never matched
    MemOffset value;
    MemOffset next;
};

// One unlinked node (next 0) from the pool's Malloc; NULL when it returns NULL.
OffKeyListNode *OffKeyList_NewNode(MemPool *pool, MemOffset key, MemOffset value);
// Frees every node of the list through the pool's Free.
void OffKeyList_FreeAll(MemPool *pool, MemOffset head);
// Unlinks and frees the node nearest the head whose key equals key. TRUE when one went; then
// *newHead is the list's head to store. Key 0 removes nothing and leaves *newHead alone.
Bool OffKeyList_Remove(MemPool *pool, MemOffset head, MemOffset key, MemOffset *newHead);
