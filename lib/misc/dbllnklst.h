// Intrusive circular doubly linked lists. A record embeds a DblLnkLst_Links; a list is one
// DblLnkLst_Links serving as head. An element that belongs to no list is a ring of one.
#pragma once

#include "vm_basic_types.h"

struct DblLnkLst_Links {
    DblLnkLst_Links *prev;
    DblLnkLst_Links *next;
};

static inline void DblLnkLst_Init(DblLnkLst_Links *l)
{
    l->prev = l;
    l->next = l;
}

// Exchanges the predecessors of l1 and l2: joins two rings (the ring of l2 lands before l1)
// or splits one (l1 .. l2's predecessor, and l2 .. l1's predecessor).
static inline void DblLnkLstExchangePrev(DblLnkLst_Links *l1, DblLnkLst_Links *l2)
{
    DblLnkLst_Links *p = l1->prev;
    DblLnkLst_Links *q = l2->prev;
    p->next = l2;
    l1->prev = q;
    q->next = l1;
    l2->prev = p;
}

static inline void DblLnkLst_Link(DblLnkLst_Links *l1, DblLnkLst_Links *l2)
{
    DblLnkLstExchangePrev(l1, l2);
}

static inline void DblLnkLst_Unlink(DblLnkLst_Links *l1, DblLnkLst_Links *l2)
{
    DblLnkLstExchangePrev(l1, l2);
}

static inline void DblLnkLst_Unlink1(DblLnkLst_Links *l)
{
    DblLnkLst_Unlink(l, l->next);
}

static inline Bool DblLnkLst_IsLinked(const DblLnkLst_Links *l)
{
    return l->prev != l;
}

static inline void DblLnkLst_LinkFirst(DblLnkLst_Links *head, DblLnkLst_Links *l)
{
    DblLnkLst_Link(head->next, l);
}

static inline void DblLnkLst_LinkLast(DblLnkLst_Links *head, DblLnkLst_Links *l)
{
    DblLnkLst_Link(head, l);
}
