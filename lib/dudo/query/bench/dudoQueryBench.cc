// A filtered query over N VM elements (name, powerState, memSize each) against the same
// selection from an equivalent SQLite table, both producing the matching element paths.
// SQLite runs first; the DUDO query prints its time over SQLite's as xSqlite.
// Then a writer's set of one node: alone first, then while another thread runs that query
// over the tree again and again; the second prints its time over the first as xAlone (a
// query holding the lock for its whole run would make it about the run's length).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "benchRatio.h"
#include "dudoCtx.h"
#include "dudoQuery.h"

namespace {

// Must select the same rows as the WHERE clause in BM_SqliteQuery. With the generators below it
// keeps half the elements: 499 of 1000 and 5000 of 10000, which the "matches" counters of both
// sides should show.
const char kFilter[] = "$powerState = on AND $memSize > 1024";

// Cycles through 256 to 4096 in steps of 256. The filter is strict: i = 3 gives 1024 and fails, i
// = 4 gives 1280 and passes.
int MemSize(int i)
{
    return 256 * (i % 16 + 1);
}

// The period of 3 shares no factor with the 16 of MemSize, so every pairing of state and size
// occurs.
const char *PowerState(int i)
{
    return i % 3 == 0 ? "off" : "on";
}

void DeclareNode(DudoDbH db, const char *path, DudoDataType type, const char *defaultValue = NULL)
{
    DudoSchemaInfo info = {};
    info.flags = DUDO_FLAG_PEER_READ;
    info.dataType = type;
    info.defaultValue = defaultValue;
    DudoAddSchemaNode(db, path, &info);
}

// Owns a database filled with count elements and one context on it. Copying is deleted because the
// destructor frees both handles; other contexts on db() have to be freed before the tree goes.
class VmTree {
public:
    explicit VmTree(int count)
    {
        Dudo_AllocDb(&db_);
        DeclareNode(db_, "/vm/", DUDO_TYPE_NONE);
        DeclareNode(db_, "/vm/#/", DUDO_TYPE_NONE);
        DeclareNode(db_, "/vm/#/name/", DUDO_TYPE_STR);
        DeclareNode(db_, "/vm/#/powerState/", DUDO_TYPE_STR);
        DeclareNode(db_, "/vm/#/memSize/", DUDO_TYPE_INT, "0");
        Dudo_AllocCtx(db_, &ctx_);
        // One transaction around all the sets, so the tree is filled by a single commit.
        Dudo_BeginTransaction(ctx_);
        for (int i = 1; i <= count; i++) {
            char path[64];
            snprintf(path, sizeof path, "/vm/#%d/name", i);
            Dudo_Set(ctx_, path, ("vm" + std::to_string(i)).c_str());
            snprintf(path, sizeof path, "/vm/#%d/powerState", i);
            Dudo_Set(ctx_, path, PowerState(i));
            snprintf(path, sizeof path, "/vm/#%d/memSize", i);
            Dudo_SetInt(ctx_, path, MemSize(i));
        }
        Dudo_EndTransaction(ctx_, TRUE);
    }
    ~VmTree()
    {
        // The context goes before the database it was allocated on.
        Dudo_FreeCtx(ctx_);
        Dudo_ReleaseDb(db_);
    }
    VmTree(const VmTree &) = delete;
    VmTree &operator=(const VmTree &) = delete;

    DudoDbH db() { return db_; }
    DudoCtxH ctx() { return ctx_; }

private:
    DudoDbH db_ = NULL;
    DudoCtxH ctx_ = NULL;
};

// Times execution plus the collecting of paths; filling the tree and parsing happen once, before
// the loop.
void BM_DudoQuery(benchmark::State &state)
{
    VmTree vms((int)state.range(0));
    DudoQuery *query = DudoQuery_Alloc();
    DudoQueryError error = {};
    std::string text = std::string("SELECT FROM $/vm/# WHERE ") + kFilter;
    if (DudoQuery_Parse(query, text.c_str(), &error) != DUDO_S_OK) {
        state.SkipWithError("parse failed");
    }
    size_t matches = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        if (DudoQuery_Execute(query, vms.ctx(), &error) < 0) {
            state.SkipWithError("query failed");
            break;
        }
        char path[DUDO_PATH_BUF_SIZE];
        // Paths are copied into strings just as on the SQLite side, so both pay the same cost for
        // their results.
        std::vector<std::string> found;
        while (DudoQuery_NextResult(query, path) == DUDO_S_OK) {
            found.emplace_back(path);
        }
        matches = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    // Compares with what BM_SqliteQuery kept under the same key, so that benchmark has to run
    // earlier in the same process.
    run.CompareTo(benchratio::WithArg("sqlite", state), "xSqlite");
    DudoQuery_Free(query);
    state.counters["matches"] = (double)matches;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The table has no index besides its primary key, so the select scans every row. Preparing the
// statement stays outside the loop, like the parse on the other side.
void BM_SqliteQuery(benchmark::State &state)
{
    sqlite3 *db = NULL;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE vm (key INTEGER PRIMARY KEY, name TEXT, powerState TEXT, "
                 "memSize INTEGER)",
                 NULL, NULL, NULL);
    sqlite3_exec(db, "BEGIN", NULL, NULL, NULL);
    sqlite3_stmt *insert = NULL;
    sqlite3_prepare_v2(db, "INSERT INTO vm VALUES (?, ?, ?, ?)", -1, &insert, NULL);
    for (int i = 1; i <= state.range(0); i++) {
        std::string name = "vm" + std::to_string(i);
        sqlite3_bind_int(insert, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the name, whose string ends with this pass; the
        // states are literals and can be bound as SQLITE_STATIC.
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, PowerState(i), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, MemSize(i));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
    sqlite3_stmt *select = NULL;
    sqlite3_prepare_v2(db, "SELECT key FROM vm WHERE powerState = 'on' AND memSize > 1024", -1,
                       &select, NULL);
    size_t matches = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        std::vector<std::string> found;
        while (sqlite3_step(select) == SQLITE_ROW) {
            char path[DUDO_PATH_BUF_SIZE];
            // Turns the key into an element path, so this side yields paths as well and not bare
            // numbers.
            snprintf(path, sizeof path, "/vm/#%d/", sqlite3_column_int(select, 0));
            found.emplace_back(path);
        }
        // Rewinds the statement; the next iteration then runs the select from its first row.
        sqlite3_reset(select);
        matches = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    run.KeepAs(benchratio::WithArg("sqlite", state));
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.counters["matches"] = (double)matches;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Registered ahead of BM_DudoQuery because benchmarks run in order of registration and the ratio
// needs this result.
BENCHMARK(BM_SqliteQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DudoQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Sets one node from its own context, with another thread querying the tree meanwhile when
// withQuery is set.
void WriterBesideQueries(benchmark::State &state, bool withQuery)
{
    VmTree vms((int)state.range(0));
    DudoCtxH writer = NULL;
    DudoCtxH reader = NULL;
    Dudo_AllocCtx(vms.db(), &writer);
    Dudo_AllocCtx(vms.db(), &reader);
    DudoQuery *query = DudoQuery_Alloc();
    DudoQueryError error = {};
    std::string text = std::string("SELECT FROM $/vm/# WHERE ") + kFilter;
    DudoQuery_Parse(query, text.c_str(), &error);
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    // The thread is started in both modes and ends at once without withQuery, so the join below
    // serves both. After the start, query, reader and error belong to this thread until it is
    // joined.
    std::thread querying([&] {
        while (withQuery && !stop) {
            DudoQuery_Execute(query, reader, &error);
            runs++;
        }
    });
    // runs rises after an execution has finished, so timing begins with at least one complete
    // query done and the loop going on.
    while (withQuery && runs == 0) {  // the queries are under way
        std::this_thread::yield();
    }
    benchratio::Run run(state);
    int i = 0;
    for (auto _ : state) {
        // The value differs from the previous one on each pass (1, 2, up to 4095, then 0), so no
        // set repeats what is stored. Element 1 is "on", so it also moves in and out of the
        // filter.
        Dudo_SetInt(writer, "/vm/#1/memSize", ++i % 4096);
    }
    if (withQuery) {
        run.CompareTo(benchratio::WithArg("writerAlone", state), "xAlone");
    } else {
        run.KeepAs(benchratio::WithArg("writerAlone", state));
    }
    stop = true;
    // Joined before the query and the reader context are freed, since the thread uses both; runs
    // is final from here on.
    querying.join();
    state.counters["queryRuns"] = (double)runs;
    DudoQuery_Free(query);
    Dudo_FreeCtx(reader);
    Dudo_FreeCtx(writer);
}

void BM_WriterAlone(benchmark::State &state)
{
    WriterBesideQueries(state, false);
}
// Comes before BM_WriterBesideLongQuery, which reads the time kept here, and uses the same
// argument.
BENCHMARK(BM_WriterAlone)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_WriterBesideLongQuery(benchmark::State &state)
{
    WriterBesideQueries(state, true);
}
BENCHMARK(BM_WriterBesideLongQuery)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
