// Fixed-size chained hash table from a text or integer key to one pointer-sized value.
// An atomic table allows concurrent lookups, inserts and value replacement without a lock;
// deletion and clearing are never safe against concurrent use.
#pragma once

#include "vm_basic_types.h"

#define HASH_KEY_STRING 0         // text key, compared with strcmp
#define HASH_KEY_STRING_NOCASE 1  // text key, compared with strcasecmp
#define HASH_KEY_INT 2            // pointer-sized integer key, compared by value
#define HASH_KEY_TYPE_MASK 7

#define HASH_FLAG_ATOMIC 8     // buckets and values change only by compare-and-swap/exchange
#define HASH_FLAG_COPY_KEY 16  // the table keeps (and frees) its own copy of text keys

struct HashTable;

// Called on each value the table drops.
typedef void (*HashTableFreeEntryFn)(void *clientData);
// Called per entry by HashTable_ForEach; a non-zero result stops the walk.
typedef int (*HashTableForEachCallback)(const char *keyStr, void *clientData, void *userData);

// numEntries must be a power of two, at least 2.
HashTable *HashTable_Alloc(uint32 numEntries, int keyType, HashTableFreeEntryFn fn);
// Returns the table at *var, creating and publishing it first when *var is NULL.
HashTable *HashTable_AllocOnce(HashTable **var, uint32 numEntries, int keyType,
                               HashTableFreeEntryFn fn);
void HashTable_Free(HashTable *ht);
void HashTable_Clear(HashTable *ht);

Bool HashTable_Insert(HashTable *ht, const void *keyStr, void *clientData);
void *HashTable_LookupOrInsert(HashTable *ht, const void *keyStr, void *clientData);
// TRUE when an existing value was replaced, FALSE when the pair was inserted.
Bool HashTable_ReplaceOrInsert(HashTable *ht, const void *keyStr, void *clientData);
Bool HashTable_ReplaceIfEqual(HashTable *ht, const void *keyStr, void *oldClientData,
                              void *newClientData);
Bool HashTable_Lookup(const HashTable *ht, const void *keyStr, void **clientData);
Bool HashTable_Delete(HashTable *ht, const void *keyStr);

size_t HashTable_GetNumElements(const HashTable *ht);
// A malloc'ed array of all values in iteration order; NULL and 0 for an empty table.
void HashTable_ToArray(const HashTable *ht, void ***clientDatas, size_t *size);
int HashTable_ForEach(const HashTable *ht, HashTableForEachCallback cb, void *userData);
