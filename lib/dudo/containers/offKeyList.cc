/*
 * Builds, frees and edits offset-linked lists, turning each offset into a pointer just before use;
 * no lock is held across a walk, only inside the pool's own hooks.
 */
#include "offKeyList.h"

static OffKeyListNode *NodeAt(const MemPool *pool, MemOffset offset)
{
    return (OffKeyListNode *)MemPool_OffsetToPtr(pool->heap, offset);
}

OffKeyListNode *OffKeyList_NewNode(MemPool *pool, MemOffset key, MemOffset value)
{
    OffKeyListNode *node = (OffKeyListNode *)pool->Malloc(pool, sizeof *node);
    if (node != NULL) {
        node->key = key;
        node->value = value;
        node->next = 0;
    }
    return node;
}

void OffKeyList_FreeAll(MemPool *pool, MemOffset head)
{
    for (OffKeyListNode *node = NodeAt(pool, head); node != NULL;) {
        // Read before Free, since the node's memory goes back to the pool.
        OffKeyListNode *next = NodeAt(pool, node->next);
        pool->Free(pool, node);
        node = next;
    }
}

Bool OffKeyList_Remove(MemPool *pool, MemOffset head, MemOffset key, MemOffset *newHead)
{
    if (key == 0) {
        return FALSE;
    }
    *newHead = head;
    OffKeyListNode *prev = NULL;
    for (OffKeyListNode *node = NodeAt(pool, head); node != NULL;
         prev = node, node = NodeAt(pool, node->next)) {
        if (node->key != key) {
            continue;
        }
        // The first node has no predecessor to relink, so the head itself moves: removing A from
        // A, B yields B's offset.
        if (prev == NULL) {
            *newHead = node->next;
        } else {
            prev->next = node->next;
        }
        pool->Free(pool, node);
        return TRUE;
    }
    return FALSE;
}
