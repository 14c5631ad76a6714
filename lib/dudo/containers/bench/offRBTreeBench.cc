// The offset red-black tree against std::map and std::multimap on the same keys.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "offRBTree.h"

namespace {

// Path-like keys in random order.
std::vector<std::string> Keys(size_t n)
{
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; i++) {
        char key[64];
        // The first part is i modulo 97 in hexadecimal, the last is i in decimal: 42 gives
        // "/vm/#2a/cfg/dev42/" and 100 gives "/vm/#3/cfg/dev100/". The decimal part makes every
        // key distinct, so the map and the multimap end up with equally many entries.
        snprintf(key, sizeof key, "/vm/#%zx/cfg/dev%zu/", i % 97, i);
        keys.push_back(key);
    }
    // The fixed seed gives every benchmark with the same count the same key order.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
    return keys;
}

// A tree of the keys, each valued by its place among them.
OffRBTree *TreeOf(const std::vector<std::string> &keys)
{
    OffRBTree *tree = OffRBTree_Create();
    for (size_t i = 0; i < keys.size(); i++) {
        OffRBTree_Insert(tree, keys[i].c_str(), i);
    }
    return tree;
}

void BM_OffRBTreeInsert(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(state.range(0));
    for (auto _ : state) {
        OffRBTree *tree = OffRBTree_Create();
        for (size_t i = 0; i < keys.size(); i++) {
            OffRBTree_Insert(tree, keys[i].c_str(), i);
        }
        benchmark::DoNotOptimize(OffRBTree_Count(tree));
        // Only building the tree is timed; freeing its nodes is kept out of the result.
        state.PauseTiming();
        OffRBTree_Destroy(tree);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

template <class Map>
void BM_StdInsert(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(state.range(0));
    for (auto _ : state) {
        // On the heap rather than a local, so that the destructor runs at the delete, while the
        // timer is paused.
        auto *map = new Map;
        for (size_t i = 0; i < keys.size(); i++) {
            map->emplace(keys[i], i);
        }
        benchmark::DoNotOptimize(map->size());
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_OffRBTreeFind(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(state.range(0));
    OffRBTree *tree = TreeOf(keys);
    for (auto _ : state) {
        // Every lookup hits, and the keys come in the shuffled order in which they were inserted.
        for (const std::string &k : keys) {
            benchmark::DoNotOptimize(OffRBTree_Find(tree, k.c_str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    OffRBTree_Destroy(tree);
}

template <class Map>
void BM_StdFind(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(state.range(0));
    Map map;
    for (size_t i = 0; i < keys.size(); i++) {
        map.emplace(keys[i], i);
    }
    for (auto _ : state) {
        for (const std::string &k : keys) {
            benchmark::DoNotOptimize(map.find(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// Walks the subtree of every array element the way the database does: from the lower
// bound of the prefix up to the lower bound of its range end.
const char *const kPrefixes[] = {"/vm/#1/", "/vm/#2a/", "/vm/#5f/", "/vm/#0/"};
// Each end is the prefix with its closing '/' replaced by '0', the next character in ASCII, so in
// byte order it follows every key under the prefix. "/vm/#1/" thus ends at "/vm/#10", which still
// sorts before "/vm/#10/cfg/dev16/" and leaves that element out. Entries pair up by index with
// kPrefixes.
const char *const kRangeEnds[] = {"/vm/#10", "/vm/#2a0", "/vm/#5f0", "/vm/#00"};

void BM_OffRBTreeRangeWalk(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(state.range(0));
    OffRBTree *tree = TreeOf(keys);
    size_t visited = 0;
    for (auto _ : state) {
        for (size_t p = 0; p < 4; p++) {
            // The end is looked up once per walk, so each step compares node pointers and not key
            // strings.
            OffRBTreeNode *end = OffRBTree_LowerBound(tree, kRangeEnds[p]);
            for (OffRBTreeNode *n = OffRBTree_LowerBound(tree, kPrefixes[p]); n != end;
                 n = OffRBTree_Next(tree, n)) {
                benchmark::DoNotOptimize(n->value);
                visited++;
            }
        }
    }
    // The count already spans all iterations, so it is not multiplied by them. With 65536 keys one
    // iteration visits 2703 nodes: 676 each for #1, #2a and #0, and 675 for #5f.
    state.SetItemsProcessed(visited);
    OffRBTree_Destroy(tree);
}

void BM_StdMultimapRangeWalk(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(state.range(0));
    std::multimap<std::string, uintptr_t> map;
    for (size_t i = 0; i < keys.size(); i++) {
        map.emplace(keys[i], i);
    }
    size_t visited = 0;
    for (auto _ : state) {
        for (size_t p = 0; p < 4; p++) {
            auto end = map.lower_bound(kRangeEnds[p]);
            // Same bounds as the tree's walk, so both visit the same keys.
            for (auto it = map.lower_bound(kPrefixes[p]); it != end; ++it) {
                benchmark::DoNotOptimize(it->second);
                visited++;
            }
        }
    }
    state.SetItemsProcessed(visited);
}

typedef std::map<std::string, uintptr_t> StdMap;
typedef std::multimap<std::string, uintptr_t> StdMultimap;

// Searches near the node found last, as the store's transaction makes them, each for a key
// just above the one the argument's count of keys on (back, when negative), against the
// tree's search from the root and a std::map's lower_bound of the same keys.
const size_t kNearKeys = 1 << 13;

// Builds 1024 queries by stepping through the sorted keys, wrapping at either end. The keys must
// number at least kNearKeys, since the position is used as an index unchecked.
std::vector<std::string> NearQueries(const std::vector<std::string> &keys, long step)
{
    std::vector<std::string> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> queries;
    size_t at = 0;
    for (size_t i = 0; i < 1024; i++) {
        // Adding kNearKeys before the modulo keeps a backward step from going below zero: from 0,
        // a step of -3 gives 8189, then 8186.
        at = (at + kNearKeys + step % (long)kNearKeys) % kNearKeys;
        // Keys end in '/', so the appended "0" makes a string that is no key and sorts between
        // this key and the next. The lower bound is therefore the following key, never an exact
        // match.
        queries.push_back(sorted[at] + "0");
    }
    return queries;
}

// The near searches of the queries by search, each from the answer of the last.
template <class Search>
void SearchNear(benchmark::State &state, Search search)
{
    std::vector<std::string> keys = Keys(kNearKeys);
    std::vector<std::string> queries = NearQueries(keys, state.range(0));
    OffRBTree *tree = TreeOf(keys);
    // The first search has no earlier answer to start from and passes NULL. The hint then lives on
    // across iterations, so the first query of a pass starts from the answer to the last query of
    // the pass before.
    OffRBTreeNode *hint = NULL;
    for (auto _ : state) {
        for (const std::string &q : queries) {
            OffRBTreeNode *n = search(tree, hint, q.c_str());
            // A query beyond the last key has no node as its answer; the previous hint is kept
            // then, so the next search still has a place to start.
            hint = n != NULL ? n : hint;
            benchmark::DoNotOptimize(n);
        }
    }
    state.SetItemsProcessed(state.iterations() * queries.size());
    OffRBTree_Destroy(tree);
}

void BM_OffRBTreeSearchNear(benchmark::State &state)
{
    SearchNear(state, OffRBTree_LowerBoundNear);
}

// The search with its steps next to the hint inline, as the store's transaction makes it.
void BM_OffRBTreeSeekNearHint(benchmark::State &state)
{
    SearchNear(state, [](const OffRBTree *tree, const OffRBTreeNode *hint, const char *key) {
        // The search reports through this whether it met the key itself; the benchmark has no use
        // for it.
        Bool found;
        return OffRBTree_SeekNearHint(tree, hint, key, &found);
    });
}

// The baseline for the hinted searches: same tree and queries, but each search ignores the
// previous answer. The step here changes only which nodes follow one another.
void BM_OffRBTreeSearchFromRoot(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(kNearKeys);
    std::vector<std::string> queries = NearQueries(keys, state.range(0));
    OffRBTree *tree = TreeOf(keys);
    for (auto _ : state) {
        for (const std::string &q : queries) {
            benchmark::DoNotOptimize(OffRBTree_LowerBound(tree, q.c_str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * queries.size());
    OffRBTree_Destroy(tree);
}

void BM_StdSearchFromRoot(benchmark::State &state)
{
    std::vector<std::string> keys = Keys(kNearKeys);
    std::vector<std::string> queries = NearQueries(keys, state.range(0));
    // Built from the same shuffled keys as the offset tree, before the timed loop.
    StdMap map;
    for (size_t i = 0; i < keys.size(); i++) {
        map.emplace(keys[i], i);
    }
    for (auto _ : state) {
        for (const std::string &q : queries) {
            benchmark::DoNotOptimize(map.lower_bound(q));
        }
    }
    state.SetItemsProcessed(state.iterations() * queries.size());
}

// For the insert and find benchmarks the argument is the number of keys, 1024 or 65536.
BENCHMARK(BM_OffRBTreeInsert)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK_TEMPLATE(BM_StdInsert, StdMap)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK_TEMPLATE(BM_StdInsert, StdMultimap)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_OffRBTreeFind)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK_TEMPLATE(BM_StdFind, StdMap)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK_TEMPLATE(BM_StdFind, StdMultimap)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_OffRBTreeRangeWalk)->Arg(1 << 16);
// Here the argument is the step between queries, while the tree stays at 8192 keys. Small steps
// land close to the hint, 2500 crosses almost a third of the keys, and negative steps search
// backwards. The four search benchmarks share one list of steps so that their results line up.
BENCHMARK(BM_OffRBTreeSearchNear)->Arg(1)->Arg(3)->Arg(12)->Arg(200)->Arg(2500)->Arg(-3)->Arg(-200);
BENCHMARK(BM_OffRBTreeSeekNearHint)->Arg(1)->Arg(3)->Arg(12)->Arg(200)->Arg(2500)->Arg(-3)->Arg(-200);
BENCHMARK(BM_OffRBTreeSearchFromRoot)->Arg(1)->Arg(3)->Arg(12)->Arg(200)->Arg(2500)->Arg(-3)->Arg(-200);
BENCHMARK(BM_StdSearchFromRoot)->Arg(1)->Arg(3)->Arg(12)->Arg(200)->Arg(2500)->Arg(-3)->Arg(-200);
BENCHMARK(BM_StdMultimapRangeWalk)->Arg(1 << 16);

}  // namespace
