/*
 * Tests a chained hash table with string, caseless string or integer keys, optional copying of
 * keys and an atomic mode for several threads. Most single-threaded tests build their tables
 * through Table, which frees them at scope end, and watch the values the table releases through
 * the shared list gFreed. Values are small numbers cast to pointers, so they own no memory. The
 * concurrency tests release eight threads together at a barrier, join them and then check that
 * they agree on the result.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "hashTable.h"

namespace {

// Carries a number in the pointer itself. Such a value must not be dereferenced or passed to free.
#define VALUE(n) ((void *)(uintptr_t)(n))
#define INT_KEY(n) ((const void *)(uintptr_t)(n))

// Records every value handed to the table's free function.
std::vector<void *> gFreed;

void RecordFreed(void *clientData)
{
    gFreed.push_back(clientData);
}

// Owns the table for one scope. A copy would free the same table twice, so it must not be copied.
struct Table {
    HashTable *ht;
    Table(uint32 numEntries, int keyType, HashTableFreeEntryFn fn = NULL)
        : ht(HashTable_Alloc(numEntries, keyType, fn))
    {
        // Each new Table empties the shared record, so a test that checks gFreed must not create
        // another one in between.
        gFreed.clear();
    }
    ~Table() { HashTable_Free(ht); }
};

int AppendKey(const char *keyStr, void *, void *keys)
{
    *(std::string *)keys += std::string(keyStr) + " ";
    // Zero tells ForEach to go on with the next entry.
    return 0;
}

// For integer keys the callback's key argument is the number itself, not the address of a text, so
// it is converted and not read.
int AppendIntKey(const char *keyStr, void *, void *keys)
{
    *(std::string *)keys += std::to_string((uintptr_t)keyStr) + " ";
    return 0;
}

void *LookupValue(HashTable *ht, const void *key)
{
    // Starts as a value that no test stores, so a failed lookup cannot pass for a stored one.
    void *value = VALUE(0xdead);
    EXPECT_TRUE(HashTable_Lookup(ht, key, &value));
    return value;
}

// Plain and atomic tables share every single-threaded behaviour.
class HashTableModes : public testing::TestWithParam<int> {};
// The parameter is or'ed into the key type of each table, where 0 leaves the table plain.
INSTANTIATE_TEST_SUITE_P(Flags, HashTableModes, testing::Values(0, HASH_FLAG_ATOMIC),
                         [](const auto &info) { return info.param ? "Atomic" : "Plain"; });

}  // namespace

TEST(HashTableDeathTest, BucketCountMustBeAPowerOfTwo)
{
    // The count 1 is refused as well, although it is 2 to the power 0. Two buckets are accepted,
    // as DeleteFromAnyPlaceOfAChain shows.
    for (uint32 count : {0u, 1u, 3u, 100u, 0x80000001u}) {
        // The statement runs in a child process, so its exit does not end the loop here.
        EXPECT_EXIT(HashTable_Alloc(count, HASH_KEY_STRING, NULL), testing::ExitedWithCode(255),
                    "^HashTable_Alloc only takes powers of 2 \n")
            << count;
    }
}

TEST(HashTableDeathTest, UnknownKeyTypeStopsAtFirstHash)
{
    // The key type 5 passes Alloc unnoticed; only hashing a key finds it. The insert happens in a
    // child process, so this table is still there to be freed.
    HashTable *ht = HashTable_Alloc(8, 5, NULL);
    EXPECT_EXIT(HashTable_Insert(ht, "key", NULL), testing::ExitedWithCode(255),
                "^NOT_REACHED .*hashTable.cc:[0-9]+\n");
    HashTable_Free(ht);
}

TEST_P(HashTableModes, InsertKeepsTheFirstValue)
{
    Table t(16, HASH_KEY_STRING | GetParam());
    EXPECT_TRUE(HashTable_Insert(t.ht, "key", VALUE(1)));
    EXPECT_FALSE(HashTable_Insert(t.ht, "key", VALUE(2)));
    EXPECT_EQ(LookupValue(t.ht, "key"), VALUE(1));
    EXPECT_EQ(HashTable_GetNumElements(t.ht), 1u);
    // A null output pointer asks only whether the key is present.
    EXPECT_FALSE(HashTable_Lookup(t.ht, "other", NULL));
    EXPECT_TRUE(HashTable_Lookup(t.ht, "key", NULL));

    // Returns the value that is in the table afterwards: the stored 1 for a known key, while the
    // offered 3 is dropped, and the offered 4 for a new key.
    EXPECT_EQ(HashTable_LookupOrInsert(t.ht, "key", VALUE(3)), VALUE(1));
    EXPECT_EQ(HashTable_LookupOrInsert(t.ht, "new", VALUE(4)), VALUE(4));
    EXPECT_EQ(HashTable_GetNumElements(t.ht), 2u);
}

TEST(HashTable, KeyComparison)
{
    struct {
        int keyType;
        const void *first, *second;
        bool sameKey;
    } cases[] = {
        {HASH_KEY_STRING, "Foo", "FOO", false},
        {HASH_KEY_STRING, "Foo", "Foo", true},
        {HASH_KEY_STRING_NOCASE, "Foo", "FOO", true},
        {HASH_KEY_STRING_NOCASE, "Foo", "Fooo", false},
        {HASH_KEY_STRING_NOCASE | HASH_FLAG_ATOMIC, "dictionary.Key", "DICTIONARY.KEY", true},
        {HASH_KEY_INT, INT_KEY(42), INT_KEY(42), true},
        {HASH_KEY_INT, INT_KEY(0), INT_KEY(1), false},
        // Same 32-bit hash, different keys.
        {HASH_KEY_INT, INT_KEY(1), INT_KEY(0x100000001), false},
    };
    for (const auto &c : cases) {
        Table t(8, c.keyType);
        ASSERT_TRUE(HashTable_Insert(t.ht, c.first, VALUE(1)));
        // The second insert succeeds only if the table sees a different key. Then there are two
        // entries and the lookup finds 2; otherwise the first value stays.
        EXPECT_EQ(HashTable_Insert(t.ht, c.second, VALUE(2)), !c.sameKey) << c.keyType;
        EXPECT_EQ(HashTable_GetNumElements(t.ht), c.sameKey ? 1u : 2u) << c.keyType;
        EXPECT_EQ(LookupValue(t.ht, c.second), c.sameKey ? VALUE(1) : VALUE(2)) << c.keyType;
    }
}

TEST(HashTable, IterationFollowsBucketsThenNewestFirst)
{
    const char *names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    const char *shouted[] = {"ALPHA", "Beta", "GAMMA", "delta", "Epsilon", "ZETA", "eta", "THETA"};
    // This order follows from the hash function, the bucket count of 8 and the order of insertion.
    // A change to one of them can change the strings expected here.
    const char *expected = "theta beta eta alpha zeta delta epsilon gamma ";
    const char *expectedShouted = "THETA Beta eta ALPHA ZETA delta Epsilon GAMMA ";

    Table text(8, HASH_KEY_STRING);
    Table nocase(8, HASH_KEY_STRING_NOCASE);
    for (size_t i = 0; i < ARRAYSIZE(names); i++) {
        HashTable_Insert(text.ht, names[i], NULL);
        // The shouted names come out in the same order as the lower-case ones, so case does not
        // affect the bucket, and each key keeps the spelling it was inserted with.
        HashTable_Insert(nocase.ht, shouted[i], NULL);
    }
    std::string order;
    HashTable_ForEach(text.ht, AppendKey, &order);
    EXPECT_EQ(order, expected);
    order.clear();
    HashTable_ForEach(nocase.ht, AppendKey, &order);
    EXPECT_EQ(order, expectedShouted);

    Table ints(8, HASH_KEY_INT);
    for (uintptr_t k = 1; k <= 10; k++) {
        HashTable_Insert(ints.ht, INT_KEY(k), VALUE(k * 100));
    }
    order.clear();
    HashTable_ForEach(ints.ht, AppendIntKey, &order);
    EXPECT_EQ(order, "8 4 2 1 7 5 3 9 10 6 ");

    void **values;
    size_t count;
    HashTable_ToArray(ints.ht, &values, &count);
    ASSERT_EQ(count, 10u);
    // The array follows the same order as ForEach: key 8 came first and key 6 last, which gives
    // 800 and 600.
    EXPECT_EQ(values[0], VALUE(800));
    EXPECT_EQ(values[9], VALUE(600));
    // The array belongs to the caller, while the values in it are still those of the table.
    free(values);
}

TEST(HashTable, CopiedKeysOutliveTheCallersKey)
{
    Table copying(16, HASH_KEY_STRING | HASH_FLAG_COPY_KEY);
    Table borrowing(16, HASH_KEY_STRING);
    char *key = strdup("transient");
    HashTable_Insert(copying.ht, key, VALUE(1));
    HashTable_Insert(borrowing.ht, key, VALUE(1));

    const char *stored = NULL;
    // Captures nothing, so that it converts to a plain function pointer; the result travels
    // through the last argument instead.
    auto storedKey = [](const char *keyStr, void *, void *out) {
        *(const char **)out = keyStr;
        return 0;
    };
    HashTable_ForEach(borrowing.ht, storedKey, &stored);
    EXPECT_EQ(stored, key);  // the caller's own pointer
    // This table still points at the caller's key, so the entry has to go before the key is freed.
    HashTable_Delete(borrowing.ht, key);

    free(key);
    // The caller's key is gone by now, so the lookup can only match the table's own copy.
    EXPECT_TRUE(HashTable_Lookup(copying.ht, "transient", NULL));
    EXPECT_TRUE(HashTable_Delete(copying.ht, "transient"));  // frees the copy (checked by ASan)
}

TEST(HashTable, CopyKeyFlagLeavesIntegerKeysAlone)
{
    // Copying the key as a string would read from address 7, so the flag must have no effect on
    // integer keys.
    Table t(16, HASH_KEY_INT | HASH_FLAG_COPY_KEY);
    EXPECT_TRUE(HashTable_Insert(t.ht, INT_KEY(7), VALUE(70)));
    EXPECT_EQ(LookupValue(t.ht, INT_KEY(7)), VALUE(70));
}

TEST_P(HashTableModes, ReplaceOrInsertHandsTheOldValueToTheFreeFunction)
{
    Table t(16, HASH_KEY_STRING | GetParam(), RecordFreed);
    // The result tells whether a value was replaced, so it is false for a new key.
    EXPECT_FALSE(HashTable_ReplaceOrInsert(t.ht, "k", VALUE(1)));
    EXPECT_TRUE(gFreed.empty());
    EXPECT_TRUE(HashTable_ReplaceOrInsert(t.ht, "k", VALUE(2)));
    EXPECT_EQ(gFreed, std::vector<void *>{VALUE(1)});
    EXPECT_EQ(LookupValue(t.ht, "k"), VALUE(2));
    EXPECT_EQ(HashTable_GetNumElements(t.ht), 1u);

    // Storing the value that is already there must not free it.
    EXPECT_TRUE(HashTable_ReplaceOrInsert(t.ht, "k", VALUE(2)));
    EXPECT_EQ(gFreed.size(), 1u);
}

TEST_P(HashTableModes, ReplaceIfEqual)
{
    struct {
        const char *key;
        void *oldValue, *newValue;
        bool replaced;
        // NULL means that the key must still be absent: a replace that finds no entry does not
        // insert one.
        void *expectedValue;
        std::vector<void *> expectedFreed;
    } cases[] = {
        {"absent", VALUE(1), VALUE(2), false, NULL, {}},
        {"k", VALUE(9), VALUE(2), false, VALUE(1), {}},
        {"k", VALUE(1), VALUE(2), true, VALUE(2), {VALUE(1)}},
        {"k", VALUE(1), VALUE(1), true, VALUE(1), {}},
    };
    for (const auto &c : cases) {
        Table t(16, HASH_KEY_STRING | GetParam(), RecordFreed);
        HashTable_Insert(t.ht, "k", VALUE(1));
        EXPECT_EQ(HashTable_ReplaceIfEqual(t.ht, c.key, c.oldValue, c.newValue), c.replaced);
        // A mismatch frees neither value. Replacing 1 by 1 counts as a replacement but frees
        // nothing, because the value is still in the table.
        EXPECT_EQ(gFreed, c.expectedFreed);
        if (c.expectedValue != NULL) {
            EXPECT_EQ(LookupValue(t.ht, c.key), c.expectedValue);
        } else {
            EXPECT_FALSE(HashTable_Lookup(t.ht, c.key, NULL));
        }
    }
}

TEST_P(HashTableModes, DeleteFromAnyPlaceOfAChain)
{
    // Two buckets: ten keys make long chains.
    for (uintptr_t victim = 1; victim <= 10; victim++) {
        Table t(2, HASH_KEY_INT | GetParam(), RecordFreed);
        for (uintptr_t k = 1; k <= 10; k++) {
            HashTable_Insert(t.ht, INT_KEY(k), VALUE(k * 10));
        }
        EXPECT_TRUE(HashTable_Delete(t.ht, INT_KEY(victim)));
        EXPECT_FALSE(HashTable_Delete(t.ht, INT_KEY(victim)));
        // Holds the victim's value alone, for example 30 for key 3: the second Delete found
        // nothing and freed nothing.
        EXPECT_EQ(gFreed, std::vector<void *>{VALUE(victim * 10)});
        EXPECT_EQ(HashTable_GetNumElements(t.ht), 9u);
        for (uintptr_t k = 1; k <= 10; k++) {
            // The other nine keys must still be found, which shows that taking out an entry did
            // not cut off the rest of its chain.
            EXPECT_EQ(HashTable_Lookup(t.ht, INT_KEY(k), NULL), k != victim) << victim << " " << k;
        }
    }
}

TEST_P(HashTableModes, ClearAndFreeDropEveryValue)
{
    // Handled without Table because the test has to look at the record after the table is freed.
    HashTable *ht =
        HashTable_Alloc(4, HASH_KEY_STRING | HASH_FLAG_COPY_KEY | GetParam(), RecordFreed);
    gFreed.clear();
    HashTable_Insert(ht, "a", VALUE(1));
    HashTable_Insert(ht, "b", VALUE(2));
    HashTable_Clear(ht);
    // Only the number is checked, since the order in which the values are released depends on the
    // buckets.
    EXPECT_EQ(gFreed.size(), 2u);
    EXPECT_EQ(HashTable_GetNumElements(ht), 0u);
    EXPECT_FALSE(HashTable_Lookup(ht, "a", NULL));

    EXPECT_TRUE(HashTable_Insert(ht, "a", VALUE(3)));  // still usable after clearing
    HashTable_Free(ht);
    EXPECT_EQ(gFreed.back(), VALUE(3));
    EXPECT_EQ(gFreed.size(), 3u);
}

TEST(HashTable, ForEachStopsAtTheFirstNonZeroResult)
{
    Table t(8, HASH_KEY_INT);
    for (uintptr_t k = 1; k <= 5; k++) {
        HashTable_Insert(t.ht, INT_KEY(k), NULL);
    }
    int calls = 0;
    // Counts its calls through the client data and returns 7 on the second. ForEach passes the 7
    // on and leaves the other three entries unvisited.
    auto secondReturnsSeven = [](const char *, void *, void *calls) {
        return ++*(int *)calls == 2 ? 7 : 0;
    };
    EXPECT_EQ(HashTable_ForEach(t.ht, secondReturnsSeven, &calls), 7);
    EXPECT_EQ(calls, 2);

    calls = 0;
    auto count = [](const char *, void *, void *calls) {
        ++*(int *)calls;
        return 0;
    };
    EXPECT_EQ(HashTable_ForEach(t.ht, count, &calls), 0);
    EXPECT_EQ(calls, 5);
}

TEST(HashTable, ToArrayOfAnEmptyTable)
{
    Table t(8, HASH_KEY_STRING);
    // Starts as a non-null pointer, and the count as 99, so the checks prove that ToArray sets
    // both for an empty table.
    void **values = (void **)&t;
    size_t count = 99;
    HashTable_ToArray(t.ht, &values, &count);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(HashTableConcurrency, AllocOnceGivesEveryThreadTheSameTable)
{
    const int kThreads = 8;
    HashTable *shared = NULL;
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed.
    std::vector<HashTable *> seen(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            // Lets the threads go at the same moment, so that they really compete to create the
            // table.
            start.arrive_and_wait();
            seen[i] = HashTable_AllocOnce(&shared, 64, HASH_KEY_INT | HASH_FLAG_ATOMIC, NULL);
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    ASSERT_NE(shared, nullptr);
    for (HashTable *ht : seen) {
        EXPECT_EQ(ht, shared);
    }
    // Once the table exists it is returned as it is, even though this call asks for a table
    // without the atomic flag.
    EXPECT_EQ(HashTable_AllocOnce(&shared, 64, HASH_KEY_INT, NULL), shared);
    HashTable_Free(shared);  // the losers' tables were freed (ASan reports leaks otherwise)
}

TEST(HashTableConcurrency, LookupOrInsertAgreesOnOneValuePerKey)
{
    const int kThreads = 8;
    const int kKeys = 2000;
    // Each key text lives for one loop pass only, so the table has to keep its own copies.
    HashTable *ht =
        HashTable_Alloc(64, HASH_KEY_STRING | HASH_FLAG_ATOMIC | HASH_FLAG_COPY_KEY, NULL);
    std::vector<std::vector<void *>> got(kThreads, std::vector<void *>(kKeys));
    std::atomic<int> inserts{0};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int k = 0; k < kKeys; k++) {
                std::string key = "key" + std::to_string(k);
                // Unique for each thread and key, and not null: thread 1 offers 2001 for key 0.
                // Getting this value back therefore means that this thread's insert won.
                void *mine = VALUE(i * kKeys + k + 1);
                got[i][k] = HashTable_LookupOrInsert(ht, key.c_str(), mine);
                inserts += got[i][k] == mine;
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    // The threads make 16000 calls, but each of the 2000 keys may have just one winner.
    EXPECT_EQ(inserts.load(), kKeys);
    EXPECT_EQ(HashTable_GetNumElements(ht), (size_t)kKeys);
    for (int k = 0; k < kKeys; k++) {
        std::string key = "key" + std::to_string(k);
        void *value = LookupValue(ht, key.c_str());
        for (int i = 0; i < kThreads; i++) {
            ASSERT_EQ(got[i][k], value) << key << " thread " << i;
        }
    }
    HashTable_Free(ht);
}

TEST(HashTableConcurrency, ReplaceIfEqualLosesNoUpdate)
{
    const int kThreads = 8;
    const int kIncrements = 2000;
    HashTable *ht = HashTable_Alloc(8, HASH_KEY_INT | HASH_FLAG_ATOMIC, NULL);
    // The entry must exist before the threads start, because ReplaceIfEqual does not create one.
    HashTable_Insert(ht, INT_KEY(1), VALUE(0));
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < kIncrements; n++) {
                void *seen;
                do {
                    // Reads the current value and stores it plus one only if it is still the same.
                    // If another thread got in between, the replace fails and the loop reads
                    // again.
                    HashTable_Lookup(ht, INT_KEY(1), &seen);
                } while (
                    !HashTable_ReplaceIfEqual(ht, INT_KEY(1), seen, VALUE((uintptr_t)seen + 1)));
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    // 8 threads times 2000 increments make 16000; an overwritten increment would leave a smaller
    // number.
    EXPECT_EQ(LookupValue(ht, INT_KEY(1)), VALUE(kThreads * kIncrements));
    HashTable_Free(ht);
}
