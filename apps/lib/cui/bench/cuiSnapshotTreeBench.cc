// A refresh of a 500-snapshot tree through the tree back-end (one read transaction, the nodes
// and their links), against raw reads of the same nodes of every element.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <map>
#include <string>

#include "benchRatio.h"
#include "cuiSnapshot.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMSnapshotDUDO.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kHolder = "/vm/#holder/snapshot/tree/#1/";
const int kSnapshots = 500;
// The keys each node reads.
const char *const kKeys[] = {"snapshotUID", "sibling",    "firstChild",
                             "clientFlags", "type",       "displayName",
                             "description", "createTime", "hasIndependentDisks"};

// The trailing slash matters because callers append bare key names: ElementPath(3) + "type" gives
// "/vm/#abc/snapshot/tree/#3/type".
std::string ElementPath(int i)
{
    return kVM + "snapshot/tree/#" + std::to_string(i) + "/";
}

// A tree of ten top-level snapshots with 49 children each.
void Publish(ombrix::test::CuiTestDb &db)
{
    Dudo_BeginTransaction(db.peer);
    // The holder lies outside kVM's path. BM_Refresh builds its root snapshot on it, while the
    // published elements hang from snapshot/top.
    db.Set(kHolder + "snapshotUID", "1");
    db.Set(kVM + "snapshot/top", ElementPath(1));
    for (int i = 1; i <= kSnapshots; i++) {
        std::string e = ElementPath(i);
        // Indices run in blocks of 50: elements 1, 51, 101 and so on to 451 are top-level, and the
        // 49 after each are its children.
        bool top = (i - 1) % 50 == 0;
        db.Set(e + "snapshotUID", std::to_string(i));
        db.Set(e + "type", "poweredOff");
        db.Set(e + "displayName", "Snapshot " + std::to_string(i));
        db.Set(e + "createTime", "1700000000000000");
        // Element 401 links to 451, but 451 gets no sibling, since 501 would lie past the last
        // element.
        if (top && i + 50 <= kSnapshots) {
            db.Set(e + "sibling", ElementPath(i + 50));
        }
        if (top) {
            db.Set(e + "firstChild", ElementPath(i + 1));
        } else if (i % 50 != 0) {
            // Children are chained one to the next, 2 to 3 and so on up to 49 to 50. An index
            // divisible by 50 ends its block; a link from it would run into the next top-level
            // element.
            db.Set(e + "sibling", ElementPath(i + 1));
        }
    }
    Dudo_EndTransaction(db.peer, TRUE);
}

void BM_RawGets(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    Publish(db);
    char value[256];
    benchratio::Run run(state);
    for (auto _ : state) {
        Dudo_BeginTransaction(db.peer);
        for (int i = 1; i <= kSnapshots; i++) {
            std::string e = ElementPath(i);
            for (const char *key : kKeys) {
                // Keys that Publish never writes, such as description, are asked for too.
                Dudo_Get(db.peer, (e + key).c_str(), value, sizeof value);
            }
            benchmark::DoNotOptimize(value);
        }
        Dudo_EndTransaction(db.peer, FALSE);
    }
    run.KeepAs("raw");
}
BENCHMARK(BM_RawGets)->Unit(benchmark::kMillisecond);

void BM_Refresh(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ombrix::test::CuiTestDb db;
    Publish(db);
    cui::VM vm(kVM.c_str());
    sigc::signal<void> cfgVersionChanged;
    cui::VMSnapshotTreeDUDO tree(db.root, kVM.c_str(), castrel::Handle(), &vm, cfgVersionChanged,
                                 true);
    benchratio::Run run(state);
    for (auto _ : state) {
        cui::Snapshot root(new cui::VMSnapshotDUDO(db.root, kHolder.c_str()), nullptr);
        std::map<int, cui::Snapshot *> byUID;
        benchmark::DoNotOptimize(tree.Refresh(&root, byUID, {}));
        // A refresh counts only if it rebuilt the published shape: 500 entries by UID, without the
        // holder's root, and ten children under that root.
        if (byUID.size() != kSnapshots || root.GetChildren().size() != 10) {
            abort();
        }
        // The map holds plain pointers, so its snapshots are deleted on each pass, inside the
        // timed loop and while root still exists.
        for (auto &entry : byUID) {
            delete entry.second;
        }
    }
    run.CompareTo("raw", "vsRaw");
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

}  // namespace
