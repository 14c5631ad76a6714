// The work-queue pool of a database: work registered with an event loop in one address space
// and signalled from any thread runs later on that loop. Every event loop gets one entry whose
// descriptor the loop watches; each piece of work is a member of it. A named pool's entry
// wakes through a wait queue, which other address spaces can reach; an unnamed pool lives in
// one process and its entry rings a pipe kept for the entry's life. Signals set a flag and
// wake the entry; several signals before the loop runs collapse into one call.
#pragma once

#include "dudoSync.h"
#include "dudotypes.h"
#include "mempool.h"

typedef void (*WQPoolFn)(void *clientData);

struct WQPoolRecord {
    MemOffset name;
    MemOffset entries;
    SyncRecMutex lock;
    uint8 destroyPending;
};

struct WQPoolMember;

struct WQPoolEntry {
    MemOffset next;
    int32 addrSpaceId;
    SyncWaitQ waitQueue;  // named pools
    int bell[2];          // unnamed pools: read and write end of the wake-up pipe, or -1
    uint32 rung;          // a wake-up byte is in the bell and not yet consumed
    IDudoPoll *poll;
    int descriptor;
    WQPoolMember *members;
    int32 callbackDepth;
    uint32 key;
    int32 refCount;
    MemPool mp;  // the owner's pool words, to rebuild a handle inside the loop callback
    MemOffset poolRecord;
};

struct WQPoolMember {
    MemOffset entry;
    uint32 signalled;
    WQPoolMember *next;
    WQPoolMember *prev;
    WQPoolFn fn;
    void *clientData;
    uint8 removePending;
};

// A handle over a pool record; databases build one on the stack whenever they need it.
struct WQPool {
    MemPool mp;
    uint8 selfAllocated;
    int32 addrSpaceId;
    WQPoolRecord *pool;
};

DudoRet WQPool_Create(const MemPool *mp, const char *name, WQPool **handle);
DudoRet WQPool_Init(WQPool *handle, const char *name);
void WQPool_Destroy(WQPool *handle);
// Members are named by their offset in the pool, so any address space can signal them.
// A loop that refuses to watch a new entry's queue gives its refusal, and nothing is added.
DudoRet WQPool_AddMember(WQPool *handle, IDudoPoll *poll, WQPoolFn fn, void *clientData,
                         MemOffset *member);
DudoRet WQPool_RemoveMember(WQPool *handle, MemOffset member);
DudoRet WQPool_Signal(WQPool *handle, MemOffset member);
// WQPool_Signal in two steps, for a caller that holds a lock the member's loop takes as soon as
// it wakes: Mark sets the member's flag and returns its entry, kept alive (NULL for a named
// pool, whose entry it wakes at once); Wake, once the lock is given back, wakes the entry's loop
// and lets the entry go.
WQPoolEntry *WQPool_Mark(WQPool *handle, MemOffset member);
DudoRet WQPool_Wake(WQPoolEntry *entry);
DudoRet WQPool_GetPoll(WQPool *handle, MemOffset member, IDudoPoll **poll);
void WQPoolLock(WQPool *handle);
void WQPoolUnlock(WQPool *handle);
