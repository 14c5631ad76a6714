/*
 * Runs queued work on event loops: WQPool_AddMember ties a function to its loop's entry,
 * WQPool_Signal raises the member's flag and wakes the entry, and WQPoolLoopCallback then calls
 * the flagged functions on the loop. The pool's recursive lock guards the entry and member lists,
 * while flags and reference counts are atomic, so signalling takes no pool lock. A process-wide
 * registry turns the key a loop hands back into an entry. Where both locks are held the pool's is
 * taken first; the callback gives the registry's back before taking the pool's. Removal asked for
 * during a callback is marked and finished when the outermost callback ends.
 */
#include "wqPool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "offRBTree.h"
#include "str.h"
#include "vm_assert.h"

namespace {

// The process's table from key to entry. The loop callback gets only the key, so an entry
// that has gone away is simply not found.
struct WQKeyRegistry {
    SyncMutex mutex;
    OffRBTreeInt *tree;
    // The key handed out last; RegistryAdd searches upwards from it.
    uint32 counter;
    // The entry looked up last, as a loop's every wake-up asks the same key; 0 for none.
    uint32 lastKey;
    // Means something only while lastKey is not 0; RegistryRemove clears both before the entry can
    // be freed.
    WQPoolEntry *lastEntry;
};

// Made on first use and then kept, so a pointer loaded from here stays valid.
std::atomic<WQKeyRegistry *> gKeyRegistry;

void RegistryFree(WQKeyRegistry *registry)
{
    if (registry == NULL) {
        return;
    }
    SyncMutex_Destroy(&registry->mutex);
    OffRBTreeInt_Destroy(registry->tree);
    free(registry);
}

WQKeyRegistry *RegistryCreate()
{
    WQKeyRegistry *registry = (WQKeyRegistry *)calloc(1, sizeof *registry);
    if (registry == NULL) {
        return NULL;
    }
    registry->tree = OffRBTreeInt_Create();
    if (registry->tree == NULL || !SyncMutex_Init(&registry->mutex, NULL)) {
        OffRBTreeInt_Destroy(registry->tree);
        free(registry);
        return NULL;
    }
    return registry;
}

// Without the registry no loop could ever run its work again.
__attribute__((noinline)) WQKeyRegistry *RegistryMake()
{
    WQKeyRegistry *registry = NULL;
    WQKeyRegistry *fresh = RegistryCreate();
    VERIFY(fresh != NULL);
    // Threads may race to make the first registry. The loser's exchange fails and loads the
    // winner's pointer into registry, so the loser frees its own, still empty one and both use the
    // same table.
    if (!gKeyRegistry.compare_exchange_strong(registry, fresh, std::memory_order_acq_rel)) {
        RegistryFree(fresh);
        return registry;
    }
    return fresh;
}

// Inline: every wake-up of a loop looks its entry up here.
inline WQKeyRegistry *RegistryGet()
{
    WQKeyRegistry *registry = gKeyRegistry.load(std::memory_order_acquire);
    return registry != NULL ? registry : RegistryMake();
}

void RegistryLock(WQKeyRegistry *registry)
{
    VERIFY(SyncMutex_Lock(&registry->mutex));
}

void RegistryUnlock(WQKeyRegistry *registry)
{
    VERIFY(SyncMutex_Unlock(&registry->mutex));
}

// Called with the registry locked.
DudoRet RegistryAdd(WQKeyRegistry *registry, WQPoolEntry *entry)
{
    // Key 0 stands for no key, and after a wrap old keys may still be in use. From 0xFFFFFFFF the
    // counter goes to 0, which is skipped, then to 1, and on to 2 if 1 is taken.
    do {
        registry->counter++;
    } while (registry->counter == 0 ||
             OffRBTreeInt_Find(registry->tree, (int32)registry->counter) != NULL);
    // Keys above 0x7FFFFFFF turn negative in the tree; each find and insert uses the same cast, so
    // they still match.
    if (OffRBTreeInt_Insert(registry->tree, (int32)registry->counter, (uintptr_t)entry) == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    entry->key = registry->counter;
    return DUDO_S_OK;
}

// Called with the registry locked.
WQPoolEntry *RegistryLookup(WQKeyRegistry *registry, uint32 key)
{
    if (key != 0 && key == registry->lastKey) {
        return registry->lastEntry;
    }
    // A miss leaves the remembered entry as it was, so a stale key does not push out the live one.
    OffRBTreeIntNode *node = OffRBTreeInt_Find(registry->tree, (int32)key);
    if (node == NULL) {
        return NULL;
    }
    registry->lastKey = key;
    registry->lastEntry = (WQPoolEntry *)node->value;
    return registry->lastEntry;
}

// Removes the key only while it still belongs to this entry.
void RegistryRemove(WQKeyRegistry *registry, WQPoolEntry *entry)
{
    RegistryLock(registry);
    OffRBTreeIntNode *node = OffRBTreeInt_Find(registry->tree, (int32)entry->key);
    // EntryDestroy calls this again after WQPool_RemoveMember has done so, and by then the counter
    // may have wrapped and given the key to another entry.
    if (node != NULL && (WQPoolEntry *)node->value == entry) {
        OffRBTreeInt_Remove(registry->tree, node);
        if (registry->lastKey == entry->key) {
            registry->lastKey = 0;
            registry->lastEntry = NULL;
        }
    }
    RegistryUnlock(registry);
}

// The key itself travels in the pointer, which is never dereferenced; the callback casts it back
// to uint32. Register and Unregister are given the same value.
void *KeyData(uint32 key)
{
    return (void *)(uintptr_t)key;
}

// Offsets count from the heap of the caller's own MemPool, so a record in shared memory can be
// followed from an address space that maps it elsewhere.
template <class T>
T *At(const MemPool *mp, MemOffset offset)
{
    return (T *)MemPool_OffsetToPtr(mp->heap, offset);
}

MemOffset OffsetOf(const MemPool *mp, const void *ptr)
{
    return MemPool_PtrToOffset(mp->heap, ptr);
}

void WQPoolLoopCallback(void *clientData);

Bool HasBell(const WQPoolEntry *entry)
{
    return entry->bell[0] >= 0;
}

// Closes the descriptor the loop watched and, for an unnamed pool, the bell.
void CloseWakeUp(WQPoolEntry *entry)
{
    if (HasBell(entry)) {
        close(entry->bell[0]);
        close(entry->bell[1]);
        // For a bell, descriptor is the same number as bell[0], so it is already closed here and
        // must not go to SyncWaitQ_Remove.
        entry->bell[0] = entry->bell[1] = -1;
    } else if (entry->descriptor >= 0) {
        SyncWaitQ_Remove(&entry->waitQueue, entry->descriptor);
    }
    entry->descriptor = -1;
}

// Writes the wake-up byte unless one is already waiting to be consumed.
Bool RingBell(WQPoolEntry *entry)
{
    // The first signal turns 0 into 1 and writes; a second one before the loop has run finds 1 and
    // counts as delivered, since the waiting byte will wake the loop for both.
    if (__atomic_exchange_n(&entry->rung, 1, __ATOMIC_ACQ_REL) != 0) {
        return TRUE;
    }
    ssize_t n;
    do {
        n = write(entry->bell[1], "X", 1);
    } while (n < 0 && errno == EINTR);
    // EAGAIN means the pipe is full, so its read end is readable and the loop wakes anyway.
    return n == 1 || (n < 0 && errno == EAGAIN);
}

// Takes the entry apart in an order that matters: first the key, so a late callback finds nothing,
// then the loop's registration, and only then the descriptor it was watching.
void EntryDestroy(WQPoolEntry *entry)
{
    if (entry->key != 0) {
        RegistryRemove(RegistryGet(), entry);
    }
    if (entry->poll != NULL) {
        entry->poll->Unregister(entry->poll, DUDO_POLL_READ, WQPoolLoopCallback,
                                KeyData(entry->key));
        entry->poll->Release(entry->poll);
    }
    CloseWakeUp(entry);
    // The pool words lie inside the entry, so a copy is needed to free the entry itself.
    MemPool mp = entry->mp;
    for (WQPoolMember *m = entry->members; m != NULL;) {
        WQPoolMember *next = m->next;
        mp.Free(&mp, m);
        m = next;
    }
    SyncWaitQ_Destroy(&entry->waitQueue);
    mp.Free(&mp, entry);
}

// Drops one reference: the list's, a running callback's or one taken by WQPool_Mark. Its callers
// give the pool lock back first, because the last release destroys the entry and calls into the
// loop.
void EntryRelease(WQPoolEntry *entry)
{
    if (__atomic_sub_fetch(&entry->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
        EntryDestroy(entry);
    }
}

// Called with the pool locked.
void UnlinkEntry(WQPool *handle, WQPoolEntry *entry)
{
    MemOffset target = OffsetOf(&handle->mp, entry);
    // link points at the offset that leads to the current entry, first the list head and then each
    // next field, so removing the first entry needs no special case. An entry that is not in the
    // list leaves the others untouched.
    MemOffset *link = &handle->pool->entries;
    while (*link != 0 && *link != target) {
        link = &At<WQPoolEntry>(&handle->mp, *link)->next;
    }
    if (*link == target) {
        *link = entry->next;
    }
    entry->next = 0;
}

// Called with the pool locked.
WQPoolEntry *FindEntry(WQPool *handle, IDudoPoll *poll)
{
    for (MemOffset off = handle->pool->entries; off != 0;) {
        WQPoolEntry *entry = At<WQPoolEntry>(&handle->mp, off);
        // A poll pointer means something only in its own address space; another one may hold an
        // equal pointer for a different loop, so both must match.
        if (entry->addrSpaceId == handle->addrSpaceId && entry->poll == poll) {
            return entry;
        }
        off = entry->next;
    }
    return NULL;
}

const char *PoolName(const WQPool *handle)
{
    return At<const char>(&handle->mp, handle->pool->name);
}

// Undoes an entry that the loop never took: the loop holds no registration to drop.
DudoRet EntryDiscard(WQPoolEntry *entry, DudoRet failure)
{
    entry->poll->Release(entry->poll);
    // With poll cleared, EntryDestroy skips Unregister and a second Release. A key already given
    // out is still taken back there.
    entry->poll = NULL;
    EntryDestroy(entry);
    return failure;
}

// A new entry for the loop, registered with it and linked first in the pool; called with the
// pool locked. On failure nothing of the entry is left and the failure is returned.
DudoRet EntryCreate(WQPool *handle, IDudoPoll *poll, WQPoolEntry **created)
{
    WQKeyRegistry *registry = RegistryGet();
    WQPoolEntry *entry = (WQPoolEntry *)handle->mp.Calloc(&handle->mp, 1, sizeof *entry);
    if (entry == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    entry->addrSpaceId = handle->addrSpaceId;
    entry->descriptor = -1;
    // Calloc left zeros, and 0 is a valid descriptor, so absence has to be written as -1.
    entry->bell[0] = entry->bell[1] = -1;
    entry->mp = handle->mp;
    const char *poolName = PoolName(handle);
    if (poolName != NULL) {
        // The 64 spare bytes take the suffix: 10 characters of fixed text, up to 11 for the id, a
        // dot and the address.
        char name[DUDO_PATH_BUF_SIZE + 64];
        Str_Snprintf(name, sizeof name, "%s/wqppollWQ%d.%p", poolName, handle->addrSpaceId,
                     (void *)&entry->waitQueue);
        if (!SyncWaitQ_Init(&entry->waitQueue, name)) {
            handle->mp.Free(&handle->mp, entry);
            return DUDO_E_NO_MEMORY;
        }
    } else if (pipe2(entry->bell, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Nothing but the block exists yet, so it is freed directly and not through EntryDiscard,
        // which expects a held poll.
        handle->mp.Free(&handle->mp, entry);
        return DUDO_E_NO_MEMORY;
    }
    entry->poll = poll;
    poll->AddRef(poll);
    entry->descriptor = HasBell(entry) ? entry->bell[0] : SyncWaitQ_Add(&entry->waitQueue);
    if (entry->descriptor < 0) {
        return EntryDiscard(entry, DUDO_E_FAIL);
    }

    // The count is set before the lock is given back, so a callback that finds the key adds its
    // reference to 1 and not to 0.
    RegistryLock(registry);
    DudoRet ret = RegistryAdd(registry, entry);
    entry->refCount = 1;
    RegistryUnlock(registry);
    if (ret != DUDO_S_OK) {
        return EntryDiscard(entry, ret);
    }

    // A loop out of room (or with no implementation) refuses; the caller gets the refusal.
    ret = poll->Register(poll, DUDO_POLL_READ, WQPoolLoopCallback, KeyData(entry->key),
                         entry->descriptor);
    if (ret != DUDO_S_OK) {
        // A positive result is a refusal too, but callers may test only for negative codes: 1
        // becomes DUDO_E_FAIL, while a negative code passes unchanged.
        return EntryDiscard(entry, ret < 0 ? ret : DUDO_E_FAIL);
    }
    entry->poolRecord = OffsetOf(&handle->mp, handle->pool);
    // Linking comes last, so the failure paths above have nothing to unlink.
    entry->next = handle->pool->entries;
    handle->pool->entries = OffsetOf(&handle->mp, entry);
    *created = entry;
    return DUDO_S_OK;
}

// Consumes every wake-up before any work runs, so a signal during the work wakes the loop
// again. The bell stays registered: it is emptied, then may ring again.
void RearmEntry(WQPoolEntry *entry)
{
    if (HasBell(entry)) {
        // Only a signal that finds the flag clear writes: one read empties the bell.
        char bytes[16];
        ssize_t n;
        do {
            n = read(entry->bell[0], bytes, sizeof bytes);
        } while (n < 0 && errno == EINTR);
        // The flag is cleared after the read. Cleared before it, a new signal could write a byte
        // that the read swallows, leaving rung at 1 over an empty pipe, and no later signal would
        // write again. A signal between the two steps writes nothing, but its member flag is
        // already up and RunSignalled sees it.
        __atomic_exchange_n(&entry->rung, 0, __ATOMIC_ACQ_REL);
        return;
    }
    // A wait queue gives out a descriptor with each Add, so the loop's registration is dropped and
    // made again for the new one.
    entry->poll->Unregister(entry->poll, DUDO_POLL_READ, WQPoolLoopCallback, KeyData(entry->key));
    SyncWaitQ_Remove(&entry->waitQueue, entry->descriptor);
    entry->descriptor = SyncWaitQ_Add(&entry->waitQueue);
    // A callback has nobody to return a failure to, and an entry without a registration would
    // never wake again, so both steps must succeed.
    VERIFY(entry->descriptor >= 0);
    VERIFY(entry->poll->Register(entry->poll, DUDO_POLL_READ, WQPoolLoopCallback,
                                 KeyData(entry->key), entry->descriptor) == DUDO_S_OK);
}

// The member list and removal marks are read under the pool's lock, held by the caller and
// given back around each member function; while callbackDepth is raised no member leaves the
// list.
void RunSignalled(WQPool *handle, WQPoolEntry *entry)
{
    for (WQPoolMember *m = entry->members; m != NULL; m = m->next) {
        // The flag is cleared before the call, not after. Three signals before the pass give one
        // call; a fourth during that call sets the flag again and wakes the loop for another.
        if (!m->removePending && __atomic_exchange_n(&m->signalled, 0, __ATOMIC_ACQ_REL) != 0) {
            // Without the lock the function may run long, and other threads can add, remove or
            // signal members meanwhile.
            WQPoolUnlock(handle);
            m->fn(m->clientData);
            WQPoolLock(handle);
        }
    }
}

void WQPoolLoopCallback(void *clientData)
{
    WQKeyRegistry *registry = RegistryGet();
    RegistryLock(registry);
    WQPoolEntry *entry = RegistryLookup(registry, (uint32)(uintptr_t)clientData);
    if (entry != NULL) {
        // Taken under the registry's lock, which RegistryRemove needs as well, so the entry cannot
        // be freed between the lookup and its use.
        __atomic_add_fetch(&entry->refCount, 1, __ATOMIC_ACQ_REL);
    }
    RegistryUnlock(registry);
    if (entry == NULL) {
        return;
    }

    // One lock for the wake-up, given back only around the member functions.
    WQPool handle = {entry->mp, 0, entry->addrSpaceId,
                     At<WQPoolRecord>(&entry->mp, entry->poolRecord)};
    WQPoolLock(&handle);
    entry->callbackDepth++;
    RearmEntry(entry);
    RunSignalled(&handle, entry);
    Bool destroyPool = FALSE;
    // A member function may run the loop again and nest a callback. Only the outermost sweeps, as
    // the outer passes still stand on list members.
    if (--entry->callbackDepth == 0) {
        for (WQPoolMember *m = entry->members; m != NULL;) {
            WQPoolMember *next = m->next;
            if (m->removePending) {
                // With the depth back at 0 this call really unlinks and frees the member; next was
                // read beforehand for that reason. The pool lock is taken a second time here,
                // which its recursive kind allows.
                WQPool_RemoveMember(&handle, OffsetOf(&handle.mp, m));
            }
            m = next;
        }
        destroyPool = handle.pool->destroyPending;
    }
    WQPoolUnlock(&handle);

    // The sweep may have removed the last member and dropped the list's reference, so this can be
    // the one that destroys the entry.
    EntryRelease(entry);
    if (destroyPool) {
        // The handle on the stack has selfAllocated 0, so only the record is freed, not the
        // handle.
        WQPool_Destroy(&handle);
    }
}

}  // namespace

DudoRet WQPool_Create(const MemPool *mp, const char *name, WQPool **handle)
{
    MemPool pool = *mp;
    WQPool *h = (WQPool *)pool.Calloc(&pool, 1, sizeof *h);
    if (h == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    h->mp = *mp;
    h->selfAllocated = 1;
    h->addrSpaceId = -1;
    DudoRet ret = WQPool_Init(h, name);
    if (ret < 0) {
        // Init sets the pool field only on success, so here it is still NULL and Destroy frees
        // just the handle.
        WQPool_Destroy(h);
        return ret;
    }
    *handle = h;
    return ret;
}

// Expects mp and addrSpaceId to be set in the handle already: the first supplies the memory, the
// second goes into the lock's name. A failure frees whatever was allocated and leaves handle->pool
// alone.
DudoRet WQPool_Init(WQPool *handle, const char *name)
{
    MemPool *mp = &handle->mp;
    WQPoolRecord *record = (WQPoolRecord *)mp->Calloc(mp, 1, sizeof *record);
    if (record == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    char *nameCopy = NULL;
    if (name != NULL) {
        size_t len = strlen(name);
        nameCopy = (char *)mp->Malloc(mp, len + 1);
        if (nameCopy == NULL) {
            mp->Free(mp, record);
            return DUDO_E_NO_MEMORY;
        }
        memcpy(nameCopy, name, len + 1);
    }
    char lockName[DUDO_PATH_BUF_SIZE + 64];
    if (name != NULL) {
        Str_Snprintf(lockName, sizeof lockName, "%s/wqpoolMx%d.%p", name, handle->addrSpaceId,
                     (void *)&record->lock);
    }
    if (!SyncRecMutex_Init(&record->lock, name != NULL ? lockName : NULL)) {
        mp->Free(mp, nameCopy);
        mp->Free(mp, record);
        return DUDO_E_FAIL;
    }
    record->name = OffsetOf(mp, nameCopy);
    handle->pool = record;
    return DUDO_S_OK;
}

// With entries still linked the record is only marked, and an outermost callback that ends and
// sees the mark calls this again. The handle lets go of the record in both cases.
void WQPool_Destroy(WQPool *handle)
{
    if (handle == NULL) {
        return;
    }
    WQPoolRecord *record = handle->pool;
    if (record != NULL) {
        WQPoolLock(handle);
        Bool empty = record->entries == 0;
        if (!empty) {
            record->destroyPending = 1;
        }
        WQPoolUnlock(handle);
        if (empty) {
            SyncRecMutex_Destroy(&record->lock);
            handle->mp.Free(&handle->mp, At<char>(&handle->mp, record->name));
            handle->mp.Free(&handle->mp, record);
        }
        handle->pool = NULL;
    }
    if (handle->selfAllocated) {
        // Copied out because the words describing the pool are part of the block being freed.
        MemPool mp = handle->mp;
        mp.Free(&mp, handle);
    }
}

DudoRet WQPool_AddMember(WQPool *handle, IDudoPoll *poll, WQPoolFn fn, void *clientData,
                         MemOffset *member)
{
    if (poll == NULL || fn == NULL) {
        return DUDO_E_INVALID_POINTER;
    }
    // Held from the search to the insertion, so two threads adding work for the same loop share
    // one entry.
    WQPoolLock(handle);
    WQPoolEntry *entry = FindEntry(handle, poll);
    if (entry == NULL) {
        DudoRet ret = EntryCreate(handle, poll, &entry);
        if (ret != DUDO_S_OK) {
            WQPoolUnlock(handle);
            return ret;
        }
    }
    WQPoolMember *m = (WQPoolMember *)handle->mp.Calloc(&handle->mp, 1, sizeof *m);
    if (m == NULL) {
        // An entry without members is one this call has just made, since removing the last member
        // also unlinks its entry. It is taken back; an entry with other members stays.
        Bool orphan = entry->members == NULL;
        if (orphan) {
            UnlinkEntry(handle, entry);
        }
        WQPoolUnlock(handle);
        if (orphan) {
            EntryRelease(entry);
        }
        return DUDO_E_NO_MEMORY;
    }
    m->entry = OffsetOf(&handle->mp, entry);
    m->fn = fn;
    m->clientData = clientData;
    // New members go to the front, so one added by a running member function is not reached by the
    // pass under way.
    m->next = entry->members;
    if (entry->members != NULL) {
        entry->members->prev = m;
    }
    entry->members = m;
    *member = OffsetOf(&handle->mp, m);
    WQPoolUnlock(handle);
    return DUDO_S_OK;
}

DudoRet WQPool_RemoveMember(WQPool *handle, MemOffset member)
{
    WQPoolMember *m = At<WQPoolMember>(&handle->mp, member);
    WQPoolLock(handle);
    WQPoolEntry *entry = At<WQPoolEntry>(&handle->mp, m->entry);
    if (entry->addrSpaceId != handle->addrSpaceId) {
        WQPoolUnlock(handle);
        return DUDO_E_WRONG_PROCESS;
    }
    // RunSignalled may be standing on this member, so it is only marked: it is not called again,
    // and the outermost callback removes it.
    if (entry->callbackDepth > 0) {
        m->removePending = 1;
        WQPoolUnlock(handle);
        return DUDO_S_OK;
    }
    if (m->prev != NULL) {
        m->prev->next = m->next;
    } else {
        entry->members = m->next;
    }
    if (m->next != NULL) {
        m->next->prev = m->prev;
    }
    handle->mp.Free(&handle->mp, m);
    Bool lastMember = entry->members == NULL;
    if (lastMember) {
        UnlinkEntry(handle, entry);
        // The key goes while the lock is held, so later wake-ups find nothing, although a callback
        // or a Mark may keep the entry itself alive for a while.
        RegistryRemove(RegistryGet(), entry);
    }
    WQPoolUnlock(handle);
    if (lastMember) {
        EntryRelease(entry);
    }
    return DUDO_S_OK;
}

// Works from any address space and takes no pool lock, so the member must stay in the pool for the
// length of the call.
DudoRet WQPool_Signal(WQPool *handle, MemOffset member)
{
    WQPoolMember *m = At<WQPoolMember>(&handle->mp, member);
    WQPoolEntry *entry = At<WQPoolEntry>(&handle->mp, m->entry);
    // The flag goes up before the wake-up. The other way round, the loop could use up the wake-up,
    // find no flag and leave the work waiting.
    __atomic_store_n(&m->signalled, 1, __ATOMIC_RELEASE);
    Bool woken = HasBell(entry) ? RingBell(entry) : SyncWaitQ_WakeUp(&entry->waitQueue);
    return woken ? DUDO_S_OK : DUDO_E_FAIL;
}

WQPoolEntry *WQPool_Mark(WQPool *handle, MemOffset member)
{
    WQPoolMember *m = At<WQPoolMember>(&handle->mp, member);
    WQPoolEntry *entry = At<WQPoolEntry>(&handle->mp, m->entry);
    __atomic_store_n(&m->signalled, 1, __ATOMIC_RELEASE);
    if (!HasBell(entry)) {
        // A named pool's entry may be another address space's: it is woken now.
        SyncWaitQ_WakeUp(&entry->waitQueue);
        return NULL;
    }
    // Keeps the pipe open until WQPool_Wake, even if the member is removed in between.
    __atomic_add_fetch(&entry->refCount, 1, __ATOMIC_ACQ_REL);
    return entry;
}

// Called once for each entry WQPool_Mark returned, and not with its NULL, as the entry is used
// unchecked. It rings before releasing, because the release may close the pipe.
DudoRet WQPool_Wake(WQPoolEntry *entry)
{
    Bool woken = RingBell(entry);
    EntryRelease(entry);
    return woken ? DUDO_S_OK : DUDO_E_FAIL;
}

// Hands out the loop with a reference added under the lock, which the caller has to release.
// Another address space is refused, as the pointer is meaningless there.
DudoRet WQPool_GetPoll(WQPool *handle, MemOffset member, IDudoPoll **poll)
{
    WQPoolMember *m = At<WQPoolMember>(&handle->mp, member);
    WQPoolLock(handle);
    WQPoolEntry *entry = At<WQPoolEntry>(&handle->mp, m->entry);
    if (entry->addrSpaceId != handle->addrSpaceId) {
        WQPoolUnlock(handle);
        return DUDO_E_WRONG_PROCESS;
    }
    entry->poll->AddRef(entry->poll);
    *poll = entry->poll;
    WQPoolUnlock(handle);
    return DUDO_S_OK;
}

// The lock is recursive: the same thread may take it again, but needs one WQPoolUnlock for each
// time.
void WQPoolLock(WQPool *handle)
{
    VERIFY(SyncRecMutex_Lock(&handle->pool->lock));
}

void WQPoolUnlock(WQPool *handle)
{
    VERIFY(SyncRecMutex_Unlock(&handle->pool->lock));
}
