/*
 * Implements a chained hash table whose bucket count is fixed at creation. A key is hashed to a
 * bucket, and that bucket's singly linked chain is searched with the comparison the key type calls
 * for. The inserting calls share one find-or-add routine that pushes a new entry at the chain
 * head, by compare-and-swap when the table is atomic. Deleting and clearing unlink an entry first
 * and then release its memory, a copied key and, through the callback, its value. Readers walk the
 * chains without a lock, so entries may be unlinked only while no other thread uses the table.
 */
#include "hashTable.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <bit>
#include <new>
#include <vector>

#include "utilMem.h"
#include "vm_assert.h"

// One link of a bucket's chain. While other threads can reach the entry only clientData may
// change, hence the atomic; HashTable_Delete rewrites next and so needs the table to itself.
struct HashTableEntry {
    HashTableEntry *next;  // fixed before the entry is published
    const void *keyStr;    // text pointer, or the integer key itself
    std::atomic<void *> clientData;
};

struct HashTable {
    uint32 numEntries;
    // Base-2 logarithm of numEntries (10 for 1024 buckets), the shift with which HashTableBucket
    // folds a hash.
    uint32 numBits;
    int keyType;
    Bool atomic;
    Bool copyKey;
    // May be NULL; values then stay the caller's business when entries go.
    HashTableFreeEntryFn freeEntryFn;
    std::atomic<HashTableEntry *> *buckets;
    // Counted atomically so that concurrent inserts into an atomic table lose no count.
    std::atomic<size_t> numElements;
};

// The mask test clears the lowest set bit, which leaves zero just for a power of two: 12 & 11 is 8
// and is refused, 16 & 15 is 0 and passes. The bucket mask and shift depend on it.
HashTable *HashTable_Alloc(uint32 numEntries, int keyType, HashTableFreeEntryFn fn)
{
    // One bucket would leave nothing to fold the hash onto.
    if (numEntries < 2 || (numEntries & (numEntries - 1)) != 0) {
        Panic("%s only takes powers of 2 \n", "HashTable_Alloc");
    }
    HashTable *ht = new (Util_SafeMalloc(sizeof *ht)) HashTable;
    ht->numEntries = numEntries;
    ht->numBits = __builtin_ctz(numEntries);
    ht->keyType = keyType & HASH_KEY_TYPE_MASK;
    ht->atomic = (keyType & HASH_FLAG_ATOMIC) != 0;
    // Integer keys are values, never copied.
    ht->copyKey = (keyType & HASH_FLAG_COPY_KEY) != 0 && ht->keyType != HASH_KEY_INT;
    ht->freeEntryFn = fn;
    ht->buckets =
        (std::atomic<HashTableEntry *> *)Util_SafeMalloc(numEntries * sizeof *ht->buckets);
    for (uint32 i = 0; i < numEntries; i++) {
        // The array comes as raw memory, so every atomic has to be constructed; NULL marks an
        // empty chain.
        new (&ht->buckets[i]) std::atomic<HashTableEntry *>(NULL);
    }
    ht->numElements.store(0, std::memory_order_relaxed);
    return ht;
}

// Whichever thread swaps its table into the NULL variable first wins, and the others return that
// table. The size, key type and callback arguments count only for the call that creates it.
HashTable *HashTable_AllocOnce(HashTable **var, uint32 numEntries, int keyType,
                               HashTableFreeEntryFn fn)
{
    std::atomic_ref<HashTable *> shared(*var);
    HashTable *existing = shared.load(std::memory_order_acquire);
    if (existing != NULL) {
        return existing;
    }
    HashTable *mine = HashTable_Alloc(numEntries, keyType, fn);
    if (shared.compare_exchange_strong(existing, mine, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        return mine;
    }
    // The failed exchange has put the winner's pointer into existing. This thread's table was
    // never published and holds no entries, so freeing it calls no callback.
    HashTable_Free(mine);
    return existing;
}

// Mixes the key into 32 bits, then folds them down to a bucket index. With 256 buckets the key "a"
// (0x61) rotates to 0xC20, and folding gives 0x20 ^ 0x0C = 0x2C, bucket 44.
static uint32 HashTableBucket(const HashTable *ht, const void *keyStr)
{
    uint32 h = 0;
    switch (ht->keyType) {
        case HASH_KEY_STRING:
            for (const unsigned char *c = (const unsigned char *)keyStr; *c != '\0'; c++) {
                h = std::rotl(h ^ *c, 5);
            }
            break;
        case HASH_KEY_STRING_NOCASE:
            for (const unsigned char *c = (const unsigned char *)keyStr; *c != '\0'; c++) {
                // Case has to be folded here as in strcasecmp, or equal keys would land in
                // different buckets and never meet.
                h = std::rotl(h ^ (uint32)tolower(*c), 5);
            }
            break;
        case HASH_KEY_INT:
            // Keys that differ only above bit 31 share a bucket; the full comparison in
            // HashTableKeysEqual still tells them apart.
            h = (uint32)(uintptr_t)keyStr * 48271u;
            break;
        default:
            NOT_REACHED();
    }
    uint32 mask = ht->numEntries - 1;
    while (h > mask) {
        h = (h & mask) ^ (h >> ht->numBits);
    }
    return h;
}

static Bool HashTableKeysEqual(const HashTable *ht, const void *a, const void *b)
{
    switch (ht->keyType) {
        case HASH_KEY_STRING:
            return strcmp((const char *)a, (const char *)b) == 0;
        case HASH_KEY_STRING_NOCASE:
            return strcasecmp((const char *)a, (const char *)b) == 0;
        default:
            return a == b;
    }
}

// Starts from a given entry rather than a bucket, so that an insert searches exactly the chain
// whose head it later compares against.
static HashTableEntry *HashTableFindInChain(const HashTable *ht, HashTableEntry *e,
                                            const void *keyStr)
{
    while (e != NULL && !HashTableKeysEqual(ht, e->keyStr, keyStr)) {
        e = e->next;
    }
    return e;
}

static HashTableEntry *HashTableFind(const HashTable *ht, const void *keyStr)
{
    uint32 bucket = HashTableBucket(ht, keyStr);
    // The acquire pairs with the release that published the head, so the entry's key and link are
    // seen filled in.
    return HashTableFindInChain(ht, ht->buckets[bucket].load(std::memory_order_acquire), keyStr);
}

static HashTableEntry *HashTableNewEntry(const HashTable *ht, const void *keyStr, void *clientData)
{
    HashTableEntry *e = new (Util_SafeMalloc(sizeof *e)) HashTableEntry;
    e->next = NULL;
    // Without a copy the table keeps the caller's pointer: that text must stay unchanged for as
    // long as the entry lives.
    e->keyStr = ht->copyKey ? Util_SafeStrdup((const char *)keyStr) : keyStr;
    e->clientData.store(clientData, std::memory_order_relaxed);
    return e;
}

// Frees the entry and a copied key; the value goes to freeEntryFn only when dropValue.
static void HashTableFreeEntry(const HashTable *ht, HashTableEntry *e, Bool dropValue)
{
    if (ht->copyKey) {
        free((void *)e->keyStr);
    }
    if (dropValue && ht->freeEntryFn != NULL) {
        ht->freeEntryFn(e->clientData.load(std::memory_order_acquire));
    }
    free(e);
}

// Returns the key's entry, adding one with clientData as the new chain head when absent.
static HashTableEntry *HashTableInsertOrFind(HashTable *ht, const void *keyStr, void *clientData,
                                             Bool *inserted)
{
    std::atomic<HashTableEntry *> *bucket = &ht->buckets[HashTableBucket(ht, keyStr)];
    HashTableEntry *prepared = NULL;
    HashTableEntry *head = bucket->load(std::memory_order_acquire);
    for (;;) {
        HashTableEntry *found = HashTableFindInChain(ht, head, keyStr);
        if (found != NULL) {
            if (prepared != NULL) {
                // FALSE keeps freeEntryFn away from clientData, which still belongs to the caller
                // because it was not stored.
                HashTableFreeEntry(ht, prepared, FALSE);
            }
            *inserted = FALSE;
            return found;
        }
        if (prepared == NULL) {
            prepared = HashTableNewEntry(ht, keyStr, clientData);
        }
        // Set again on each attempt, since a failed exchange has changed head; the entry itself is
        // allocated once and reused.
        prepared->next = head;
        if (!ht->atomic) {
            bucket->store(prepared, std::memory_order_release);
            break;
        }
        // On failure head is reloaded: another thread may have inserted this very key.
        if (bucket->compare_exchange_weak(head, prepared, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            break;
        }
    }
    ht->numElements.fetch_add(1, std::memory_order_relaxed);
    *inserted = TRUE;
    return prepared;
}

// The value that was replaced goes to freeEntryFn, unless it is the new value itself.
static void HashTableDropReplaced(const HashTable *ht, void *oldValue, void *newValue)
{
    // Storing the same pointer again must not free a value the table still holds.
    if (ht->freeEntryFn != NULL && oldValue != newValue) {
        ht->freeEntryFn(oldValue);
    }
}

static void HashTableReplaceValue(const HashTable *ht, HashTableEntry *e, void *clientData)
{
    if (ht->atomic && ht->freeEntryFn == NULL) {
        e->clientData.store(clientData, std::memory_order_release);
        return;
    }
    // The exchange hands each displaced value to exactly one thread, so concurrent replacements do
    // not free the same one twice.
    void *old = e->clientData.exchange(clientData, std::memory_order_acq_rel);
    HashTableDropReplaced(ht, old, clientData);
}

// On FALSE the stored value is untouched and clientData remains the caller's.
Bool HashTable_Insert(HashTable *ht, const void *keyStr, void *clientData)
{
    Bool inserted;
    HashTableInsertOrFind(ht, keyStr, clientData, &inserted);
    return inserted;
}

// Returns the value the table holds for the key. If that differs from clientData, the caller's
// value was not stored and is still the caller's to release.
void *HashTable_LookupOrInsert(HashTable *ht, const void *keyStr, void *clientData)
{
    Bool inserted;
    HashTableEntry *e = HashTableInsertOrFind(ht, keyStr, clientData, &inserted);
    return inserted ? clientData : e->clientData.load(std::memory_order_acquire);
}

Bool HashTable_ReplaceOrInsert(HashTable *ht, const void *keyStr, void *clientData)
{
    Bool inserted;
    HashTableEntry *e = HashTableInsertOrFind(ht, keyStr, clientData, &inserted);
    if (inserted) {
        return FALSE;
    }
    HashTableReplaceValue(ht, e, clientData);
    return TRUE;
}

// Compares the stored pointer, not what it points to, and never inserts. A missing key and a
// different current value both give FALSE.
Bool HashTable_ReplaceIfEqual(HashTable *ht, const void *keyStr, void *oldClientData,
                              void *newClientData)
{
    HashTableEntry *e = HashTableFind(ht, keyStr);
    if (e == NULL) {
        return FALSE;
    }
    void *expected = oldClientData;
    if (!e->clientData.compare_exchange_strong(expected, newClientData,
                                               std::memory_order_acq_rel)) {
        return FALSE;
    }
    HashTableDropReplaced(ht, oldClientData, newClientData);
    return TRUE;
}

Bool HashTable_Lookup(const HashTable *ht, const void *keyStr, void **clientData)
{
    HashTableEntry *e = HashTableFind(ht, keyStr);
    if (e == NULL) {
        return FALSE;
    }
    // A NULL clientData makes this a pure presence test. The return value is what tells a missing
    // key from a stored NULL.
    if (clientData != NULL) {
        *clientData = e->clientData.load(std::memory_order_acquire);
    }
    return TRUE;
}

Bool HashTable_Delete(HashTable *ht, const void *keyStr)
{
    std::atomic<HashTableEntry *> *bucket = &ht->buckets[HashTableBucket(ht, keyStr)];
    HashTableEntry *prev = NULL;
    HashTableEntry *e = bucket->load(std::memory_order_acquire);
    while (e != NULL && !HashTableKeysEqual(ht, e->keyStr, keyStr)) {
        prev = e;
        e = e->next;
    }
    if (e == NULL) {
        return FALSE;
    }
    // No predecessor means the match is the chain head, so the bucket itself must move on.
    if (prev == NULL) {
        bucket->store(e->next, std::memory_order_release);
    } else {
        prev->next = e->next;
    }
    ht->numElements.fetch_sub(1, std::memory_order_relaxed);
    HashTableFreeEntry(ht, e, TRUE);
    return TRUE;
}

void HashTable_Clear(HashTable *ht)
{
    for (uint32 i = 0; i < ht->numEntries; i++) {
        // Detached first, so a freeEntryFn that looks at the table sees no dropped entry.
        HashTableEntry *e = ht->buckets[i].exchange(NULL, std::memory_order_acq_rel);
        while (e != NULL) {
            // Read before the entry is freed, as the link goes with it.
            HashTableEntry *next = e->next;
            ht->numElements.fetch_sub(1, std::memory_order_relaxed);
            HashTableFreeEntry(ht, e, TRUE);
            e = next;
        }
    }
}

void HashTable_Free(HashTable *ht)
{
    if (ht == NULL) {
        return;
    }
    HashTable_Clear(ht);
    free(ht->buckets);
    ht->~HashTable();
    free(ht);
}

size_t HashTable_GetNumElements(const HashTable *ht)
{
    return ht->numElements.load(std::memory_order_relaxed);
}

// For integer keys the callback's keyStr is the number itself and must not be read as text. The
// callback must not delete the current entry, whose link is read afterwards.
int HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb, void *userData)
{
    for (uint32 i = 0; i < ht->numEntries; i++) {
        for (HashTableEntry *e = ht->buckets[i].load(std::memory_order_acquire); e != NULL;
             e = e->next) {
            int result = cb((const char *)e->keyStr, e->clientData.load(std::memory_order_acquire),
                            userData);
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}

static int HashTableCollectValue(const char *, void *clientData, void *values)
{
    ((std::vector<void *> *)values)->push_back(clientData);
    return 0;
}

// The size is taken from the collected values rather than the element counter, so array and count
// agree even when inserts run alongside. The values still belong to the table.
void HashTable_ToArray(const HashTable *ht, void ***clientDatas, size_t *size)
{
    std::vector<void *> values;
    HashTable_ForEach(ht, HashTableCollectValue, &values);
    *size = values.size();
    *clientDatas = NULL;
    if (!values.empty()) {
        *clientDatas = (void **)Util_SafeMalloc(values.size() * sizeof(void *));
        memcpy(*clientDatas, values.data(), values.size() * sizeof(void *));
    }
}
