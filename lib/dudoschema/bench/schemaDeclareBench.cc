// Declaring the whole host and VM schema into a fresh database, against a plain loop of
// schema adds that declares as many nodes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hostServicesSchema.h"
#include "benchRatio.h"
#include "dudoDb.h"
#include "dudoSchemaDecl.h"

namespace {

constexpr const char *kBaseline = "plainAdds";
// Each group takes kLeavesPerParent + 1 nodes, the parent included, so parents fall on the indexes
// 0, 101, 202 and so on.
constexpr size_t kLeavesPerParent = 100;

size_t SchemaNodes(DudoDbH db)
{
    size_t count = 0;
    // The walk hands &count to the callback as data, and each visited node adds one to it.
    DudoDbForEach(
        db, "/", DUDO_DB_SCHEMA,
        [](void *data, const char *, const char *, uintptr_t) {
            ++*(size_t *)data;
            return 0;
        },
        &count);
    return count;
}

// The result needs reading only once, after the walk: the first failure stays in state.ret,
// nothing more is declared after it, and a negative value means failure.
DudoRet DeclareAll(DudoDbH db)
{
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    DudoSchemaTable_Declare(&state, &hostservices::kDatabase);
    return state.ret;
}

// The number of nodes the whole declaration adds to a fresh database.
size_t DeclaredNodes()
{
    DudoDbH db = NULL;
    Dudo_AllocDb(&db);
    // Counted before declaring, so that whatever a new database already holds drops out of the
    // difference.
    size_t fresh = SchemaNodes(db);
    DeclareAll(db);
    size_t declared = SchemaNodes(db) - fresh;
    Dudo_ReleaseDb(db);
    return declared;
}

// The same count of nodes as parents of kLeavesPerParent string leaves each, below "/".
struct PlainNode {
    std::string parent;
    std::string name;
    DudoDataType type;
};

// Names carry the node's index, so no two are alike. With count 250, n0, n101 and n202 become
// parents below "/"; n1 goes below "/n0/", and the last parent gets only the 47 leaves n203 to
// n249. A count of 0 gives an empty list.
std::vector<PlainNode> PlainNodes(size_t count)
{
    std::vector<PlainNode> nodes;
    std::string parent;
    while (nodes.size() < count) {
        size_t index = nodes.size();
        std::string name(1, 'n');
        name += std::to_string(index);
        if (index % (kLeavesPerParent + 1) == 0) {
            nodes.push_back({"/", name, DUDO_TYPE_NONE});
            parent.assign(1, '/');
            parent += name;
            parent += '/';
        } else {
            nodes.push_back({parent, name, DUDO_TYPE_STR});
        }
    }
    return nodes;
}

void BM_PlainSchemaAdds(benchmark::State &state)
{
    // Built before the timed loop, so that neither the counting declaration nor the string
    // building is measured. Allocating and releasing the database is timed in both benchmarks.
    const std::vector<PlainNode> nodes = PlainNodes(DeclaredNodes());
    benchratio::Run run(state);
    for (auto _ : state) {
        DudoDbH db = NULL;
        Dudo_AllocDb(&db);
        for (const PlainNode &node : nodes) {
            DudoSchema_AddNode(db, node.parent.c_str(), node.name.c_str(), 1, node.type, NULL);
        }
        Dudo_ReleaseDb(db);
    }
    run.KeepAs(kBaseline);
    state.counters["nodes"] = (double)nodes.size();
}
// Registered ahead of BM_DeclareHostAndVMSchema, because benchmarks run in registration order by
// default and that one compares itself to the baseline named here.
BENCHMARK(BM_PlainSchemaAdds)->Unit(benchmark::kMillisecond);

void BM_DeclareHostAndVMSchema(benchmark::State &state)
{
    const size_t nodes = DeclaredNodes();
    benchratio::Run run(state);
    for (auto _ : state) {
        DudoDbH db = NULL;
        Dudo_AllocDb(&db);
        if (DeclareAll(db) < 0) {
            state.SkipWithError("declaration failed");
        }
        Dudo_ReleaseDb(db);
    }
    run.CompareTo(kBaseline, "overPlainAdds");
    state.counters["nodes"] = (double)nodes;
}
BENCHMARK(BM_DeclareHostAndVMSchema)->Unit(benchmark::kMillisecond);

}  // namespace
