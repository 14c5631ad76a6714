// Commit throughput of the database: single sets, each in a transaction of its own, and one
// transaction of 1,000 sets into stores of 10k and 100k values. A std::map of strings is the
// upper bound of a plain ordered store; SQLite in memory with INSERT OR REPLACE in one
// transaction is a transactional store of a different kind.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "dudoDb.h"

namespace {

// Serves both as the size of the fill transactions and as the number of sets in a timed batch, and
// it scales the reported item counts.
const size_t kBatch = 1000;

// Elements are numbered from 1 in hexadecimal without padding, so index 9 gives "/t/#a/v/". Index
// order is therefore not key order: "#10" sorts before "#2". All the stores use this list, which
// keeps their keys the same.
std::vector<std::string> Paths(size_t n)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; i++) {
        char path[64];
        snprintf(path, sizeof path, "/t/#%zx/v/", i + 1);
        paths.push_back(path);
    }
    return paths;
}

// Differs from the "changed" that the benchmarks write, so the first set of a key really alters
// it.
std::string Value(size_t i)
{
    return "value-" + std::to_string(i);
}

// A database with the schema /t/#/v/ and its first n elements stored.
class DudoStore {
public:
    explicit DudoStore(size_t n) : paths_(Paths(n))
    {
        Dudo_AllocDb(&db_);
        // The two parent nodes are added while the data type is still zero; it becomes a string
        // type only for the leaf that holds the values.
        DudoSchemaInfo info = {};
        info.flags = DUDO_FLAG_PEER_READ;
        DudoAddSchemaNode(db_, "/t/", &info);
        DudoAddSchemaNode(db_, "/t/#/", &info);
        info.dataType = DUDO_TYPE_STR;
        DudoAddSchemaNode(db_, "/t/#/v/", &info);
        Dudo_AllocCtx(db_, &ctx_);
        // Fills in transactions of at most kBatch sets; 2,500 elements would take 1,000, 1,000 and
        // 500.
        for (size_t start = 0; start < n; start += kBatch) {
            Dudo_BeginTransaction(ctx_);
            for (size_t i = start; i < n && i < start + kBatch; i++) {
                Dudo_Set(ctx_, paths_[i].c_str(), Value(i).c_str());
            }
            Dudo_EndTransaction(ctx_, TRUE);
        }
    }
    ~DudoStore()
    {
        // The context belongs to the database, so it goes first.
        Dudo_FreeCtx(ctx_);
        Dudo_ReleaseDb(db_);
    }

    DudoCtxH ctx() { return ctx_; }
    const std::vector<std::string> &paths() const { return paths_; }

private:
    DudoDbH db_;
    DudoCtxH ctx_;
    std::vector<std::string> paths_;
};

// Holds the same keys and values in an in-memory table. The statements are prepared once, so the
// timed loops do not include parsing SQL.
class SqliteStore {
public:
    explicit SqliteStore(size_t n) : paths_(Paths(n))
    {
        sqlite3_open(":memory:", &db_);
        sqlite3_exec(db_, "CREATE TABLE t (path TEXT PRIMARY KEY, value TEXT)", NULL, NULL, NULL);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t VALUES (?1, ?2)", -1, &insert_, NULL);
        sqlite3_prepare_v2(db_, "BEGIN", -1, &begin_, NULL);
        sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, NULL);
        // One transaction around the whole fill; otherwise every insert would commit by itself.
        Begin();
        for (size_t i = 0; i < n; i++) {
            Set(paths_[i], Value(i));
        }
        Commit();
    }
    ~SqliteStore()
    {
        // Statements are finalized first, because sqlite3_close refuses to close a connection that
        // still has some.
        sqlite3_finalize(insert_);
        sqlite3_finalize(begin_);
        sqlite3_finalize(commit_);
        sqlite3_close(db_);
    }

    void Begin() { Step(begin_); }
    void Commit() { Step(commit_); }
    void Set(const std::string &path, const std::string &value)
    {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the path must stay valid
        // while the statement runs; callers pass elements of paths_. The value may be a temporary
        // and is copied.
        sqlite3_bind_text(insert_, 1, path.c_str(), (int)path.size(), SQLITE_STATIC);
        sqlite3_bind_text(insert_, 2, value.c_str(), (int)value.size(), SQLITE_TRANSIENT);
        Step(insert_);
    }
    const std::vector<std::string> &paths() const { return paths_; }

private:
    // None of these statements returns rows, so one step runs it to the end. The reset makes it
    // ready for the next use.
    void Step(sqlite3_stmt *statement)
    {
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }

    sqlite3 *db_;
    sqlite3_stmt *insert_;
    sqlite3_stmt *begin_;
    sqlite3_stmt *commit_;
    std::vector<std::string> paths_;
};

std::map<std::string, std::string> MapStore(const std::vector<std::string> &paths)
{
    std::map<std::string, std::string> store;
    for (size_t i = 0; i < paths.size(); i++) {
        store[paths[i]] = Value(i);
    }
    return store;
}

void BM_DudoSingleSetCommit(benchmark::State &state)
{
    DudoStore store(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps around, so any number of iterations stays within the stored keys and the
        // store does not grow.
        const std::string &path = store.paths()[i++ % store.paths().size()];
        if (Dudo_Set(store.ctx(), path.c_str(), "changed") != DUDO_S_OK) {
            state.SkipWithError("set failed");
            // After SkipWithError the loop has to be left by hand.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DudoBatchCommit(benchmark::State &state)
{
    DudoStore store(state.range(0));
    // Carried over from batch to batch. The step 7919 shares no factor with 10,000 or 100,000, so
    // every key is visited once before any repeats, and the 1,000 sets of a batch hit different
    // keys. With 10,000 keys the sequence begins 7919, 5838, 3757.
    size_t next = 0;
    for (auto _ : state) {
        Dudo_BeginTransaction(store.ctx());
        for (size_t k = 0; k < kBatch; k++) {
            // Spread over the store rather than one dense run of keys.
            next = (next + 7919) % store.paths().size();
            Dudo_Set(store.ctx(), store.paths()[next].c_str(), "changed");
        }
        if (Dudo_EndTransaction(store.ctx(), TRUE) != DUDO_S_OK) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    // Counts sets, not commits, so the rate compares directly with the single-set benchmarks.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MapSingleSet(benchmark::State &state)
{
    std::vector<std::string> paths = Paths(state.range(0));
    std::map<std::string, std::string> store = MapStore(paths);
    size_t i = 0;
    for (auto _ : state) {
        // The key exists already, so this replaces a value and the map keeps its size.
        store.insert_or_assign(paths[i++ % paths.size()], "changed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MapBatch(benchmark::State &state)
{
    std::vector<std::string> paths = Paths(state.range(0));
    std::map<std::string, std::string> store = MapStore(paths);
    size_t next = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < kBatch; k++) {
            // The same stride as in the other batch benchmarks, so all of them touch the same keys
            // in the same order.
            next = (next + 7919) % paths.size();
            store.insert_or_assign(paths[next], "changed");
        }
        // Uses the map after each batch to keep the work observable to the compiler.
        benchmark::DoNotOptimize(store.size());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SqliteSingleSetCommit(benchmark::State &state)
{
    SqliteStore store(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        // The transaction is explicit, so each iteration runs three statements: begin, insert and
        // commit.
        store.Begin();
        store.Set(store.paths()[i++ % store.paths().size()], "changed");
        store.Commit();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteBatchCommit(benchmark::State &state)
{
    SqliteStore store(state.range(0));
    size_t next = 0;
    for (auto _ : state) {
        store.Begin();
        for (size_t k = 0; k < kBatch; k++) {
            next = (next + 7919) % store.paths().size();
            store.Set(store.paths()[next], "changed");
        }
        store.Commit();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_DudoSingleSetCommit)->Arg(10000);
BENCHMARK(BM_MapSingleSet)->Arg(10000);
BENCHMARK(BM_SqliteSingleSetCommit)->Arg(10000);
// Batches run at both store sizes, which shows how the cost of the same 1,000 sets grows with the
// store.
BENCHMARK(BM_DudoBatchCommit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapBatch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteBatchCommit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
