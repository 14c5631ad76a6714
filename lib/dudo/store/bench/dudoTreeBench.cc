// Whole-subtree work over an array of 2,000 elements, each with three stored values and three
// declared nodes left unset: unsetting the array's subtree, and reading it into a transaction.
// A std::map of strings, where the same work is erasing or copying the key range, is the
// upper bound of a plain ordered store.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "dudoDb.h"

namespace {

const char *const kStored[] = {"a/", "b/", "c/"};
// Must keep holding every leaf of kStored, since values are set only below declared nodes; "d/",
// "e/" and "f/" are the ones that stay unset.
const char *const kDeclared[] = {"a/", "b/", "c/", "d/", "e/", "f/"};

// Yields three paths per element, with keys counted from 1: 2,000 elements give 6,000 paths,
// "/t/#1/a/" to "/t/#2000/c/". The order is numeric, whereas a std::map sorts "/t/#10/" before
// "/t/#2/".
std::vector<std::string> Paths(size_t elements)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < elements; i++) {
        for (const char *leaf : kStored) {
            char path[64];
            snprintf(path, sizeof path, "/t/#%zu/%s", i + 1, leaf);
            paths.push_back(path);
        }
    }
    return paths;
}

class DudoTree {
public:
    explicit DudoTree(size_t elements) : paths_(Paths(elements))
    {
        Dudo_AllocDb(&db_);
        DudoSchemaInfo info = {};
        info.flags = DUDO_FLAG_PEER_READ;
        DudoAddSchemaNode(db_, "/t/", &info);
        DudoAddSchemaNode(db_, "/t/#/", &info);
        // The same info served the two container nodes with a zero data type; setting it only now
        // makes just the leaves strings.
        info.dataType = DUDO_TYPE_STR;
        for (const char *leaf : kDeclared) {
            DudoAddSchemaNode(db_, ("/t/#/" + std::string(leaf)).c_str(), &info);
        }
        Dudo_AllocCtx(db_, &ctx_);
    }
    ~DudoTree()
    {
        // The context was allocated from the database, so it goes first.
        Dudo_FreeCtx(ctx_);
        Dudo_ReleaseDb(db_);
    }

    // Sets all paths in one transaction and reports whether its commit returned DUDO_S_OK. It can
    // be called again to refill the tree after an unset.
    bool Fill()
    {
        Dudo_BeginTransaction(ctx_);
        for (const std::string &path : paths_) {
            Dudo_Set(ctx_, path.c_str(), "value");
        }
        return Dudo_EndTransaction(ctx_, TRUE) == DUDO_S_OK;
    }

    DudoCtxH ctx() { return ctx_; }
    const std::vector<std::string> &paths() const { return paths_; }

private:
    DudoDbH db_;
    DudoCtxH ctx_;
    std::vector<std::string> paths_;
};

std::map<std::string, std::string> MapTree(const std::vector<std::string> &paths)
{
    std::map<std::string, std::string> tree;
    for (const std::string &path : paths) {
        tree[path] = "value";
    }
    return tree;
}

void BM_DudoUnsetSubtree(benchmark::State &state)
{
    DudoTree tree(state.range(0));
    for (auto _ : state) {
        // The unset empties the tree, so each iteration needs a new fill, kept out of the measured
        // time.
        state.PauseTiming();
        bool filled = tree.Fill();
        state.ResumeTiming();
        if (!filled || Dudo_Unset(tree.ctx(), "/t/") != DUDO_S_OK) {
            state.SkipWithError("unset failed");
            break;
        }
    }
    // An item is an array element, not a stored value: 2,000 an iteration, though 6,000 values go.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DudoReadTree(benchmark::State &state)
{
    DudoTree tree(state.range(0));
    if (!tree.Fill()) {
        state.SkipWithError("fill failed");
        return;
    }
    for (auto _ : state) {
        Dudo_BeginTransaction(tree.ctx());
        DudoRet ret = Dudo_ReadTree(tree.ctx(), "/t/");
        // Ending with FALSE commits nothing, so one fill serves all iterations and each read
        // starts in a new transaction. It comes before the check of ret so that a failed read
        // leaves no transaction open.
        Dudo_EndTransaction(tree.ctx(), FALSE);
        if (ret != DUDO_S_OK) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapEraseRange(benchmark::State &state)
{
    std::vector<std::string> paths = Paths(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::map<std::string, std::string> tree = MapTree(paths);
        state.ResumeTiming();
        // '0' follows '/' in ASCII, so "/t0" is the first possible key after all that begin with
        // "/t/", and the half-open range covers the whole subtree.
        tree.erase(tree.lower_bound("/t/"), tree.lower_bound("/t0"));
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapCopyRange(benchmark::State &state)
{
    std::map<std::string, std::string> tree = MapTree(Paths(state.range(0)));
    for (auto _ : state) {
        // The copy is also destroyed inside the timed loop, so the result includes freeing its
        // nodes.
        std::map<std::string, std::string> copy(tree.lower_bound("/t/"), tree.lower_bound("/t0"));
        benchmark::DoNotOptimize(copy.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arg(2000) is what state.range(0) returns; each store benchmark is followed by its map
// counterpart.
BENCHMARK(BM_DudoUnsetSubtree)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapEraseRange)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DudoReadTree)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapCopyRange)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
